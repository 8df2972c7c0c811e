// The workbench: one modeless window per connection, beside the main window, with a tab per
// tool (values, trend, data sets, reports). It shares the main window's association, runs every
// request on its worker thread and shows outcomes in a status line of its own.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "iec61850_client.h"
#include "ui/TextTable.h"
#include "ui/workbench/WorkbenchWorker.h"

class QAbstractItemModel;
class QLabel;
class QTableView;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace relvaro::client {
class ClientConnection;
}

namespace workbench {

class ValuesTab;
class TrendTab;
class DataSetsTab;
class ReportsTab;
class ControlsTab;
class FilesTab;
class ServerTab;

// A read-only table of whole rows, one line per row, as the tools show their data.
QTableView* NewTableView(QWidget* parent, const char* name, QAbstractItemModel* model);

// The colour of a plot's index-th series: twelve that tell apart, where the charts' theme repeats
// after five.
QColor SeriesColor(int index);

// What every tab offers the window.
class WorkbenchTab : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void retranslate() = 0;
    // The connection is gone: stop timers and requests, keep what is shown.
    virtual void connectionLost() = 0;
};

class WorkbenchWindow : public QWidget {
    Q_OBJECT

public:
    // address: "host:port" as the user typed it, for the title and for resuming reports.
    WorkbenchWindow(relvaro::client::ClientConnection& connection, const QString& address, QWidget* parent);
    ~WorkbenchWindow() override;

    void openValues(const QString& nodeReference);
    void openDataSets(const QString& device);
    void openReports(const QString& reference);  // a device or a node
    void openControls(const QString& nodeReference);
    void openFiles();  // the server's file store
    void openServer(const QString& device);
    void retranslate();
    // Opens a COMTRADE record in a plot window of its own (closed with the workbench); a record
    // the reader refuses is named in the status line with the reason.
    void showRecord(const QString& cfgPath);

    const QString& address() const { return address_; }
    WorkbenchWorker& worker() { return *worker_; }
    bool lost() const { return lost_; }

    // The status line.
    void showStatus(const QString& text);
    // "<what> failed: <reason>"; a lost connection is shown as such instead.
    void showFailure(const QString& what, IedClientError error);

    // A long job: a progress bar with a Cancel button, which sets the returned flag. One job at a
    // time: beginning one gives up the one before, whose progress and end are then ignored.
    using ProgressJob = std::shared_ptr<std::atomic<bool>>;
    ProgressJob beginProgress(int total);
    void setProgress(const ProgressJob& job, int done, int total);
    void endProgress(const ProgressJob& job);

    ValuesTab* valuesTab() const { return values_; }
    TrendTab* trendTab() const { return trend_; }
    DataSetsTab* dataSetsTab() const { return dataSets_; }
    ReportsTab* reportsTab() const { return reports_; }
    ControlsTab* controlsTab() const { return controls_; }
    FilesTab* filesTab() const { return files_; }
    ServerTab* serverTab() const { return server_; }
    QTabWidget* tabs() const { return tabs_; }

private:
    // Adds a tool's tab; its title follows the language.
    void addTab(WorkbenchTab* tab, const TextPair& title);
    void checkConnection();
    void markLost();

    relvaro::client::ClientConnection& connection_;
    QString address_;
    bool lost_ = false;

    QTabWidget* tabs_ = nullptr;
    std::vector<std::pair<WorkbenchTab*, const TextPair*>> tools_;  // in tab order, with titles
    ValuesTab* values_ = nullptr;
    TrendTab* trend_ = nullptr;
    DataSetsTab* dataSets_ = nullptr;
    ReportsTab* reports_ = nullptr;
    ControlsTab* controls_ = nullptr;
    FilesTab* files_ = nullptr;
    ServerTab* server_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* watch_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    // Last: destroyed first, so that no job runs once the tabs begin to go.
    std::unique_ptr<WorkbenchWorker> worker_;
};

}  // namespace workbench
