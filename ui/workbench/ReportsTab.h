// The reports tab: every URCB and BRCB of a device (or node) with its settings read live;
// enabling one with the user's triggers, options, integrity period and GI, disabling it, a GI on
// demand, a buffered block resumed from the last entry seen (also after a reconnect); below,
// the live report log with pause, clear, filter and CSV export. Members' values feed the trend.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QSortFilterProxyModel>

#include "iec61850/client/reports.h"
#include "ui/workbench/ReportLog.h"
#include "ui/workbench/WorkbenchWindow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;
class QTreeWidget;

namespace workbench {

class ReportsTab : public WorkbenchTab {
    Q_OBJECT
public:
    enum Column {
        Block,
        RptId,
        DatSet,
        RptEna,
        Resv,
        TrgOps,
        OptFlds,
        IntgPd,
        BufTm,
        ConfRev,
        SqNum,
        EntryId,
        ColumnCount
    };

    explicit ReportsTab(WorkbenchWindow& window);
    ~ReportsTab() override;

    // Lists the blocks of "LD" or "LD/LN" and reads them.
    void open(const QString& reference);
    void retranslate() override;
    void connectionLost() override;

    // On the selected block (tests select it by reference).
    bool select(const QString& rcbReference);
    void readSelected();
    void enableSelected();
    void disableSelected();
    void giSelected();

    // Takes over what came in since the last call (the timer calls it).
    void drainInbox();

    QTreeWidget* blocks() const { return blocks_; }
    ReportLogModel* log() const { return log_; }
    QTableView* logView() const { return logView_; }
    std::size_t subscriptions() const { return subscriptions_.size(); }
    // Settings used by the next enabling.
    QCheckBox* trigger(int flag) const;
    QCheckBox* option(int flag) const;
    QSpinBox* integrityPeriod() const { return integrity_; }
    QCheckBox* giOnEnable() const { return giOnEnable_; }
    QCheckBox* resume() const { return resume_; }

signals:
    void addToTrend(const QString& name);
    void trendPoint(const QString& name, qint64 msSinceEpoch, double value);
    // A listing or a command finished (tests wait for it).
    void finished();

private:
    QString selectedBlock() const;
    void readBlocks(const QStringList& references);
    void showBlock(const QString& reference, const std::vector<QString>& cells);
    void addSelectedMemberToTrend();
    void exportLog();

    WorkbenchWindow& window_;
    QString scope_;
    std::shared_ptr<ReportInbox> inbox_ = std::make_shared<ReportInbox>();
    std::map<QString, relvaro::client::ReportSubscription> subscriptions_;
    QStringList trended_;  // members whose values feed the trend

    QLabel* scopeLabel_ = nullptr;
    QTreeWidget* blocks_ = nullptr;
    QPushButton* read_ = nullptr;
    QPushButton* enable_ = nullptr;
    QPushButton* disable_ = nullptr;
    QPushButton* gi_ = nullptr;
    QLabel* triggersLabel_ = nullptr;
    QLabel* optionsLabel_ = nullptr;
    std::vector<std::pair<int, QCheckBox*>> triggers_;
    std::vector<std::pair<int, QCheckBox*>> options_;
    QLabel* integrityLabel_ = nullptr;
    QSpinBox* integrity_ = nullptr;
    QLabel* bufferLabel_ = nullptr;
    QSpinBox* bufTm_ = nullptr;
    QCheckBox* giOnEnable_ = nullptr;
    QCheckBox* resume_ = nullptr;

    QLabel* logLabel_ = nullptr;
    QCheckBox* pause_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLineEdit* filterText_ = nullptr;
    QPushButton* trend_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* counts_ = nullptr;
    ReportLogModel* log_ = nullptr;
    QSortFilterProxyModel* logFilter_ = nullptr;
    QTableView* logView_ = nullptr;
    QTimer* drainTimer_ = nullptr;
};

}  // namespace workbench
