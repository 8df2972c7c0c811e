// The server tab: the IED's identity and what its association negotiated and claims (PDU size,
// outstanding requests, services, parameters); the online model exported as an SCL file; the
// IED checked against its SCL file on the window's association, with the same engine and the
// same text and JSON as relvaro-cli's export-scl and check-scl, its differences in a table
// filtered by kind.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include "iec61850/scl/ied_check.h"
#include "ui/workbench/WorkbenchWindow.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace workbench {

// The kind of a difference in words.
QString DifferenceKindText(relvaro::scl::DifferenceKind kind);

class DifferenceTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Kind, Object, Expected, Found, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setDifferences(std::vector<relvaro::scl::Difference> differences);
    const std::vector<relvaro::scl::Difference>& differences() const { return differences_; }
    void retranslate();

private:
    std::vector<relvaro::scl::Difference> differences_;
};

// The differences of one kind, or all.
class DifferenceFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setKind(std::optional<relvaro::scl::DifferenceKind> kind);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<relvaro::scl::DifferenceKind> kind_;
};

class ServerTab : public WorkbenchTab {
    Q_OBJECT
public:
    explicit ServerTab(WorkbenchWindow& window);

    // device: where the tab was opened from; it picks the IED of a file with several.
    void open(const QString& device);
    void retranslate() override;
    void connectionLost() override;

    // Identity and association, read again.
    void refresh();
    // The online model written to path (replaced when it exists).
    void exportScl(const QString& path);
    // Takes path as the SCL file and lists its IEDs in the IED choice.
    void chooseFile(const QString& path);
    // The IED chosen in the file compared with the online model.
    void check();
    // The differences shown (those of the kind filtered), as check-scl writes them.
    bool exportText(const QString& path);
    bool exportJson(const QString& path);

    // What the identity and association fields show.
    QString vendor() const;
    QString modelName() const;
    QString revision() const;
    QStringList services() const { return services_; }
    QStringList parameters() const { return parameters_; }
    QComboBox* iedChoice() const { return ied_; }
    QComboBox* kindChoice() const { return kind_; }
    DifferenceTableModel* differences() const { return model_; }
    DifferenceFilter* filter() const { return filter_; }
    // The last check's result, when it ran to its end.
    const std::optional<relvaro::scl::IedCheckResult>& result() const { return result_; }

signals:
    // A command finished, well or not (tests wait for it).
    void finished();

private:
    void showResult(relvaro::scl::IedCheckResult result);
    void showSummary();
    void fillKindChoices();
    void showAssociation();
    void updateButtons();
    relvaro::scl::IedCheckResult shownResult() const;
    bool save(const QString& path, const QByteArray& contents);
    // Ends the window's progress when it is still this job's.
    void endJob(const std::shared_ptr<std::atomic<bool>>& job);

    WorkbenchWindow& window_;
    QString device_;
    QString file_;
    std::optional<relvaro::scl::IedCheckResult> result_;
    std::shared_ptr<std::atomic<bool>> job_;  // the long job running, if any

    // What was read, kept for retranslate().
    bool identityRead_ = false;
    QString vendor_, modelName_, revision_;
    std::int32_t maxPduSize_ = 0;
    int outstanding_ = 0, nesting_ = 0, version_ = 0;
    QStringList services_, parameters_;

    QLabel* deviceLabel_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QGroupBox* identityBox_ = nullptr;
    QGroupBox* associationBox_ = nullptr;
    QGroupBox* servicesBox_ = nullptr;
    QGroupBox* sclBox_ = nullptr;
    QLabel* labels_[8] = {};  // the forms' captions
    QLabel* vendorValue_ = nullptr;
    QLabel* modelValue_ = nullptr;
    QLabel* revisionValue_ = nullptr;
    QLabel* pduValue_ = nullptr;
    QLabel* outstandingValue_ = nullptr;
    QLabel* nestingValue_ = nullptr;
    QLabel* versionValue_ = nullptr;
    QLabel* servicesValue_ = nullptr;
    QLabel* parametersValue_ = nullptr;
    QPushButton* exportScl_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* iedLabel_ = nullptr;
    QComboBox* ied_ = nullptr;
    QPushButton* check_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* filterLabel_ = nullptr;
    QComboBox* kind_ = nullptr;
    QPushButton* exportText_ = nullptr;
    QPushButton* exportJson_ = nullptr;
    DifferenceTableModel* model_ = nullptr;
    DifferenceFilter* filter_ = nullptr;
    QTableView* view_ = nullptr;
};

}  // namespace workbench
