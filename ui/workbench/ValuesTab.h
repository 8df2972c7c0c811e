// The values tab: every attribute of one logical node in a table (reference, FC, type, value,
// quality and time of its data object), read by FC in as few requests as the server allows,
// refreshed on demand or at an interval, filtered by FC and text; a changed value is marked for
// a moment; a double click writes; numeric attributes go to the trend.
#pragma once

#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include "iec61850/mms/type_specification.h"
#include "ui/workbench/ValueRows.h"
#include "ui/workbench/WorkbenchWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace workbench {

class AttributeTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Reference, Fc, Type, Value, Quality, Time, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // New rows: a new node, or a type that changed.
    void setRows(std::vector<AttributeRow> rows);
    // The same rows read again: changed values are marked for a moment.
    void updateRows(std::vector<AttributeRow> rows);
    // Unmarks the rows marked longer ago than the mark lasts.
    void expireMarks();
    void retranslate();

    const std::vector<AttributeRow>& rows() const { return rows_; }
    bool marked(int row) const;

private:
    std::vector<AttributeRow> rows_;
    std::vector<qint64> markedAt_;  // ms; 0 when not marked
};

// Rows of one FC (or all) whose reference holds a text.
class AttributeFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setFc(int fc);  // -1: all
    void setText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int fc_ = -1;
    QString text_;
};

struct NodeRead;

class ValuesTab : public WorkbenchTab {
    Q_OBJECT
public:
    explicit ValuesTab(WorkbenchWindow& window);

    // Shows the node "LD/LN" and reads it.
    void open(const QString& nodeReference);
    void refresh();
    void retranslate() override;
    void connectionLost() override;

    const QString& node() const { return node_; }
    AttributeTableModel* model() const { return model_; }
    AttributeFilter* filter() const { return filter_; }
    QTableView* view() const { return view_; }
    bool busy() const { return busy_; }
    // Writes text into the attribute of a source row, as the write dialog parses it.
    void writeRow(int row, const QString& text);

signals:
    void addToTrend(const QString& reference, int fc);
    // A read or write finished (tests wait for it).
    void finished();

private:
    // withProgress: a first read, with progress and cancel; announce: its outcome goes to the
    // status line (not for automatic refreshes, which would hide what the other tabs say).
    void read(bool withProgress, bool announce);
    void showRead(const std::shared_ptr<NodeRead>& result, bool withProgress, bool announce);
    void onDoubleClick(const QModelIndex& index);
    void addSelectedToTrend();
    void fillFcChoices();

    WorkbenchWindow& window_;
    QString node_;
    std::shared_ptr<const relvaro::mms::TypeSpecification> type_;  // of node_, once read
    bool busy_ = false;
    quint64 generation_ = 0;  // a read for an earlier node is dropped

    AttributeTableModel* model_ = nullptr;
    AttributeFilter* filter_ = nullptr;
    QLabel* nodeLabel_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QCheckBox* auto_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QLabel* filterLabel_ = nullptr;
    QComboBox* fcChoice_ = nullptr;
    QLineEdit* text_ = nullptr;
    QPushButton* trend_ = nullptr;
    QTableView* view_ = nullptr;
    QTimer* autoTimer_ = nullptr;
    QTimer* markTimer_ = nullptr;
};

}  // namespace workbench
