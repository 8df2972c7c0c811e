/*
 * Lists a device's data sets in a tree, with one top-level row per data set and one child row per
 * member, and reads the members' values when a set's row is first expanded or when Read is
 * pressed. Every connection call runs in a job posted to window_.worker(). Its result comes back
 * through deliver() with a QPointer to the tab, so the tree is only touched on the UI side and
 * only while the tab still exists. Creating and deleting a set end in a fresh list(). The "@" sets
 * made here are kept in ownDataSets_ and given a directory request in every listing, next to the
 * names the device returns. Each finished operation emits finished().
 */
#include "ui/workbench/DataSetsTab.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "iec61850/client/client_connection.h"
#include "mms_value.h"
#include "ui/workbench/ValueRows.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

using relvaro::client::ClientConnection;
using relvaro::client::NodeType;

namespace {

// Set on top-level rows only. Holds the data set reference, which selectedDataSet, readValues and
// the expand handler compare to find a set's row.
constexpr int kReferenceRole = Qt::UserRole;
// Used only in the dialog. Holds the full member reference with its FC, which members() returns
// for each checked row.
constexpr int kMemberRole = Qt::UserRole + 1;

// One directory result, carried from the worker job to the UI. A row whose error is not OK is left
// out of the tree.
struct DataSetListing {
    QString reference;
    bool deletable = false;
    QStringList members;
    IedClientError error = IED_ERROR_OK;
};

}  // namespace

// ------------------------------------------------------------------------------------------
// New data set

NewDataSetDialog::NewDataSetDialog(const QString& device, const std::vector<NodeType>& nodes, QWidget* parent)
    : QDialog(parent), device_(device) {
    // Builds one combo entry and one top-level row per logical node. Under each node, for each FC,
    // it adds a checkable row per data object and, for a structured object, one per attribute. For
    // example, device "LD0", node "MMXU1", FC "MX" and object "TotW" give the row "TotW[MX]" with
    // the member "LD0/MMXU1.TotW[MX]".
    setWindowTitle(Txt(TX_NEW_DATA_SET));
    resize(560, 600);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("DataSetName"));
    persistent_ = new QRadioButton(Txt(TX_PERSISTENT), this);
    auto* association = new QRadioButton(Txt(TX_ASSOCIATION), this);
    persistent_->setChecked(true);
    node_ = new QComboBox(this);
    model_ = new QTreeWidget(this);
    model_->setHeaderHidden(true);
    for (const NodeType& node : nodes) {
        node_->addItem(QString::fromStdString(node.node));
        auto* nodeItem = new QTreeWidgetItem(model_, QStringList(QString::fromStdString(node.node)));
        for (const auto& fcType : node.type.elements) {
            // FCs that IsControlBlockFc accepts get no rows, so they cannot be picked as members.
            if (IsControlBlockFc(fcType.name)) continue;
            const QString fc = QString::fromStdString(fcType.name);
            for (const auto& object : fcType.elements) {
                const QString base = device + QLatin1Char('/') + QString::fromStdString(node.node) + QLatin1Char('.') +
                                     QString::fromStdString(object.name);
                auto* objectItem = new QTreeWidgetItem(nodeItem, QStringList(QString::fromStdString(object.name) +
                                                                             QLatin1Char('[') + fc + QLatin1Char(']')));
                // Setting a check state makes the row checkable. No tristate flag is set, so an
                // object and its attributes are checked independently, and each checked row
                // becomes its own member.
                objectItem->setCheckState(0, Qt::Unchecked);
                objectItem->setData(0, kMemberRole, base + QLatin1Char('[') + fc + QLatin1Char(']'));
                // Only structures get attribute rows; any other object can be picked only as a
                // whole.
                if (object.type != MMS_STRUCTURE) continue;
                for (const auto& attribute : object.elements) {
                    auto* attributeItem = new QTreeWidgetItem(
                        objectItem,
                        QStringList(QString::fromStdString(attribute.name) + QLatin1Char('[') + fc + QLatin1Char(']')));
                    attributeItem->setCheckState(0, Qt::Unchecked);
                    attributeItem->setData(0, kMemberRole,
                                           base + QLatin1Char('.') + QString::fromStdString(attribute.name) +
                                               QLatin1Char('[') + fc + QLatin1Char(']'));
                }
            }
        }
    }
    // The node combo only matters for a persistent set, so it is greyed out while the association
    // scope is chosen; reference() ignores it then.
    connect(association, &QRadioButton::toggled, node_, [this](bool on) { node_->setEnabled(!on); });

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(Txt(TX_DATA_SET_NAME), this));
    nameRow->addWidget(name_, 1);
    auto* scopeRow = new QHBoxLayout;
    scopeRow->addWidget(persistent_);
    scopeRow->addWidget(node_);
    scopeRow->addWidget(association);
    scopeRow->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addLayout(scopeRow);
    layout->addWidget(new QLabel(Txt(TX_PICK_MEMBERS), this));
    layout->addWidget(model_, 1);
    layout->addWidget(buttons);
}

// For example, the name " Meas1 " with the persistent scope, node "LLN0" and device "LD0" gives
// "LD0/LLN0.Meas1"; with the association scope it gives "@Meas1". A blank name gives an empty
// string, which pickAndCreate treats as nothing to create.
QString NewDataSetDialog::reference() const {
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) return {};
    // The two radio buttons share this dialog as parent, so they are exclusive: not persistent
    // means association.
    if (!persistent_->isChecked()) return QLatin1Char('@') + name;
    return device_ + QLatin1Char('/') + node_->currentText() + QLatin1Char('.') + name;
}

// The members come out in the tree's pre-order, node by node, and that order is passed unchanged
// to defineDataSet.
std::vector<std::string> NewDataSetDialog::members() const {
    std::vector<std::string> picked;
    for (QTreeWidgetItemIterator it(model_, QTreeWidgetItemIterator::Checked); *it; ++it)
        picked.push_back((*it)->data(0, kMemberRole).toString().toStdString());
    return picked;
}

// ------------------------------------------------------------------------------------------
// The tab

DataSetsTab::DataSetsTab(WorkbenchWindow& window) : WorkbenchTab(nullptr), window_(window) {
    // The buttons get their texts in retranslate(), which is called at the end.
    setObjectName(QStringLiteral("DataSetsTab"));
    deviceLabel_ = new QLabel(this);
    QFont bold = deviceLabel_->font();
    bold.setBold(true);
    deviceLabel_->setFont(bold);
    refresh_ = new QPushButton(this);
    read_ = new QPushButton(this);
    create_ = new QPushButton(this);
    delete_ = new QPushButton(this);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("DataSets"));
    tree_->setColumnCount(ColumnCount);
    tree_->setColumnWidth(Name, 380);
    tree_->setColumnWidth(Fc, 80);
    tree_->setUniformRowHeights(true);

    auto* top = new QHBoxLayout;
    top->addWidget(deviceLabel_);
    top->addStretch(1);
    for (QPushButton* button : {refresh_, read_, create_, delete_}) top->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tree_, 1);

    connect(refresh_, &QPushButton::clicked, this, &DataSetsTab::list);
    connect(read_, &QPushButton::clicked, this, [this] {
        // Read acts on the data set of the current row, whether that is the set's own row or one
        // of its members.
        if (const QString reference = selectedDataSet(); !reference.isEmpty()) readValues(reference);
    });
    connect(create_, &QPushButton::clicked, this, &DataSetsTab::pickAndCreate);
    connect(delete_, &QPushButton::clicked, this, [this] {
        const QString reference = selectedDataSet();
        if (reference.isEmpty()) return;
        // Deletes only after the user confirms with Yes.
        if (QMessageBox::question(this, Txt(TX_DELETE), Txt(TX_DELETE_DATA_SET).arg(reference)) == QMessageBox::Yes)
            remove(reference);
    });
    // Reads a set's values lazily, the first time its top-level row is expanded. An empty Value
    // column on the first member means not yet read. After a successful read that column holds
    // text, so expanding again does not read again until list() rebuilds the tree.
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!item->parent() && item->childCount() > 0 && item->child(0)->text(Value).isEmpty())
            readValues(item->data(0, kReferenceRole).toString());
    });

    retranslate();
}

// The header labels follow the Column order: Name, Fc, Value.
void DataSetsTab::retranslate() {
    refresh_->setText(Txt(TX_REFRESH));
    read_->setText(Txt(TX_READ_VALUES));
    create_->setText(Txt(TX_NEW_DATA_SET));
    delete_->setText(Txt(TX_DELETE));
    tree_->setHeaderLabels({Txt(TX_COL_REFERENCE), Txt(TX_COL_FC), Txt(TX_COL_VALUE)});
}

// Disables the buttons; nothing in this tab enables them again.
void DataSetsTab::connectionLost() {
    for (QPushButton* button : {refresh_, read_, create_, delete_}) button->setEnabled(false);
}

// Switching to another device forgets the remembered "@" sets. Reopening the same device keeps
// them.
void DataSetsTab::open(const QString& device) {
    if (device != device_) ownDataSets_.clear();
    device_ = device;
    deviceLabel_->setText(device);
    list();
}

void DataSetsTab::list() {
    // Does nothing without a device or after the connection is lost.
    if (device_.isEmpty() || window_.lost()) return;
    window_.showStatus(Txt(TX_WORKING).arg(device_));
    QPointer<DataSetsTab> self(this);
    // The job gets copies of the device name and of ownDataSets_, so the worker never reads the
    // tab's members.
    window_.worker().post([self, device = device_.toStdString(), own = ownDataSets_](ClientConnection& connection) {
        auto names = connection.dataSets(device);
        std::vector<DataSetListing> listings;
        QStringList references;
        for (const std::string& name : names.value) {
            std::string reference = device + "/" + name;
            // Only the first '$' becomes '.'. For example, the name "LLN0$Meas1" on device "LD0"
            // gives "LD0/LLN0.Meas1".
            if (const auto dollar = reference.find('$'); dollar != std::string::npos) reference[dollar] = '.';
            references << QString::fromStdString(reference);
        }
        // The remembered "@" sets are appended after the device's own sets, so they are listed
        // last.
        references << own;
        for (const QString& reference : references) {
            DataSetListing listing;
            listing.reference = reference;
            // One directory request per set. All of them run on the worker before anything is
            // shown.
            auto directory = connection.dataSetDirectory(reference.toStdString());
            listing.error = directory.error;
            listing.deletable = directory.value.deletable;
            for (const std::string& member : directory.value.members) listing.members << QString::fromStdString(member);
            listings.push_back(std::move(listing));
        }
        // Only an error in listing the names fails the whole refresh. Errors for single sets are
        // dropped when the rows are built.
        deliver(self, [self, error = names.error, listings] {
            // The tree is cleared first, so after a failure it stays empty.
            self->tree_->clear();
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(self->device_, error);
                emit self->finished();
                return;
            }
            for (const DataSetListing& listing : listings) {
                if (listing.error != IED_ERROR_OK) continue;  // an own one that is gone
                auto* item = new QTreeWidgetItem(self->tree_, QStringList(listing.reference));
                item->setData(0, kReferenceRole, listing.reference);
                // A set's row shows in its Value column whether the server allows deleting it.
                item->setText(Value, listing.deletable ? Txt(TX_DELETABLE) : Txt(TX_FIXED));
                for (const QString& member : listing.members) {
                    // Each member is split into its reference and FC. Its Value column is left
                    // empty, which is what marks it as unread for the expand handler.
                    const auto [reference, fc] = SplitFcReference(member);
                    new QTreeWidgetItem(item, {reference, fc, QString()});
                }
            }
            self->window_.showStatus(Txt(TX_DONE).arg(self->device_));
            emit self->finished();
        });
    });
}

// Climbs from the current row to its top-level row. Returns an empty string when nothing is
// current.
QString DataSetsTab::selectedDataSet() const {
    QTreeWidgetItem* item = tree_->currentItem();
    while (item && item->parent()) item = item->parent();
    return item ? item->data(0, kReferenceRole).toString() : QString();
}

// The member names are collected from the tree before the job is posted, so each value can be
// labelled by position. If the set has no row, the list stays empty and every value gets an empty
// label.
void DataSetsTab::readValues(const QString& reference) {
    if (window_.lost()) return;
    const QString what = Txt(TX_READ_VALUES) + QLatin1Char(' ') + reference;
    QPointer<DataSetsTab> self(this);
    QStringList members;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (item->data(0, kReferenceRole).toString() != reference) continue;
        for (int m = 0; m < item->childCount(); ++m) members << item->child(m)->text(Name);
    }
    window_.worker().post([self, reference, what, members](ClientConnection& connection) {
        auto values = connection.readDataSet(reference.toStdString());
        QStringList texts;
        // Values are matched to members by index; a value beyond the known members gets an empty
        // name.
        if (values.ok())
            for (std::size_t i = 0; i < values.value.size(); ++i)
                texts << CompactText(
                    values.value[i].get(), nullptr,
                    static_cast<qsizetype>(i) < members.size() ? members[static_cast<qsizetype>(i)] : QString());
        deliver(self, [self, reference, what, error = values.error, texts] {
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(what, error);
                emit self->finished();
                return;
            }
            // Every row with this reference is updated. When there are fewer texts than members,
            // the remaining rows keep their old text.
            for (int i = 0; i < self->tree_->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = self->tree_->topLevelItem(i);
                if (item->data(0, kReferenceRole).toString() != reference) continue;
                for (int m = 0; m < item->childCount() && m < texts.size(); ++m)
                    item->child(m)->setText(Value, texts[m]);
                // The row is expanded to show the values. The expand handler does not read again,
                // because the first member now has text.
                item->setExpanded(true);
            }
            self->window_.showStatus(Txt(TX_DONE).arg(what));
            emit self->finished();
        });
    });
}

void DataSetsTab::create(const QString& reference, const std::vector<std::string>& members) {
    if (window_.lost()) return;
    // The "…" is removed from the New data set text so the caption reads as a plain label in
    // status and failure messages.
    const QString what = Txt(TX_NEW_DATA_SET).remove(QStringLiteral("…")) + QLatin1Char(' ') + reference;
    QPointer<DataSetsTab> self(this);
    window_.worker().post([self, reference, members, what](ClientConnection& connection) {
        // The members go to defineDataSet in the order the dialog returned them.
        const IedClientError error = connection.defineDataSet(reference.toStdString(), members);
        deliver(self, [self, reference, what, error] {
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(what, error);
                emit self->finished();
                return;
            }
            // Only "@" sets are remembered, and each only once, because the device's own list
            // already includes persistent sets.
            if (reference.startsWith(QLatin1Char('@')) && !self->ownDataSets_.contains(reference))
                self->ownDataSets_ << reference;
            // On success, finished() is left to the listing that follows.
            self->list();
        });
    });
}

// A delete the server answers without error but reports as not done is shown as access denied.
void DataSetsTab::remove(const QString& reference) {
    if (window_.lost()) return;
    const QString what = Txt(TX_DELETE) + QLatin1Char(' ') + reference;
    QPointer<DataSetsTab> self(this);
    window_.worker().post([self, reference, what](ClientConnection& connection) {
        auto deleted = connection.deleteDataSet(reference.toStdString());
        const IedClientError error =
            deleted.ok() && !deleted.value ? IED_ERROR_ACCESS_DENIED : deleted.error;  // the server kept it
        deliver(self, [self, reference, what, error] {
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(what, error);
                emit self->finished();
                return;
            }
            // A deleted "@" set is forgotten, so the next listing does not ask for it.
            self->ownDataSets_.removeAll(reference);
            self->list();
        });
    });
}

// Fetches the device's node types on the worker, then opens the modal dialog on the UI side with
// those types and the device_ current at delivery.
void DataSetsTab::pickAndCreate() {
    if (device_.isEmpty() || window_.lost()) return;
    QPointer<DataSetsTab> self(this);
    window_.worker().post([self, device = device_.toStdString()](ClientConnection& connection) {
        auto nodes = connection.logicalNodeTypes(device);
        deliver(self,
                [self, error = nodes.error, nodes = std::make_shared<std::vector<NodeType>>(std::move(nodes.value))] {
                    if (error != IED_ERROR_OK) {
                        self->window_.showFailure(Txt(TX_NEW_DATA_SET), error);
                        return;
                    }
                    NewDataSetDialog dialog(self->device_, *nodes, self);
                    // exec() runs a nested event loop during which the tab may be destroyed, so
                    // self is checked again before it is used.
                    if (dialog.exec() != QDialog::Accepted || !self) return;
                    const QString reference = dialog.reference();
                    const std::vector<std::string> members = dialog.members();
                    // Nothing is created when the name is blank or no member is checked.
                    if (reference.isEmpty() || members.empty()) return;
                    self->create(reference, members);
                });
    });
}

}  // namespace workbench
