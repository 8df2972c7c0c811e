// The data sets tab: a device's data sets with their members and FCs, values read on demand;
// a new persistent or association-specific data set built by picking members from the model;
// deleting one; the IED's refusals shown with their reason.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "iec61850/client/variable_access.h"
#include "ui/workbench/WorkbenchWindow.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace workbench {

// Asks for a data set's name, its scope and its members, picked from the device's nodes.
class NewDataSetDialog : public QDialog {
    Q_OBJECT
public:
    NewDataSetDialog(const QString& device, const std::vector<relvaro::client::NodeType>& nodes, QWidget* parent);

    // "LD/LN.name" or "@name"; empty while the name is missing.
    QString reference() const;
    // "LD/LN.DO[FC]" or "LD/LN.DO.DA[FC]", as picked.
    std::vector<std::string> members() const;

private:
    QString device_;
    QLineEdit* name_ = nullptr;
    QRadioButton* persistent_ = nullptr;
    QComboBox* node_ = nullptr;
    QTreeWidget* model_ = nullptr;
};

class DataSetsTab : public WorkbenchTab {
    Q_OBJECT
public:
    enum Column { Name, Fc, Value, ColumnCount };

    explicit DataSetsTab(WorkbenchWindow& window);

    void open(const QString& device);
    void retranslate() override;
    void connectionLost() override;

    // The commands, on a data set "LD/LN.name" or "@name".
    void readValues(const QString& reference);
    void create(const QString& reference, const std::vector<std::string>& members);
    void remove(const QString& reference);

    QTreeWidget* tree() const { return tree_; }

signals:
    void finished();

private:
    void list();
    QString selectedDataSet() const;
    void pickAndCreate();

    WorkbenchWindow& window_;
    QString device_;
    QStringList ownDataSets_;  // "@name" ones this association made (no directory lists them)

    QLabel* deviceLabel_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* read_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* delete_ = nullptr;
    QTreeWidget* tree_ = nullptr;
};

}  // namespace workbench
