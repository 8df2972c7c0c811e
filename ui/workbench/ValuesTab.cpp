/*
 * Shows one logical node's attributes in a filterable table, reads them on the worker thread and
 * writes single attributes back. open resets the tab and starts a read. read posts a job that gets
 * the node's type once (whole, or object by object), reads its FC structures with fallbacks,
 * flattens them into rows with appendRows and delivers a NodeRead to showRead on the window's
 * side. A generation counter drops answers for a node no longer shown, and busy_ keeps refreshes
 * from overlapping. A first read replaces the model's rows; later reads update them in place, so
 * changed values are highlighted briefly until a timer clears the marks.
 */
#include "ui/workbench/ValuesTab.h"

#include <algorithm>
#include <functional>
#include <set>

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "iec61850/client/client_connection.h"
#include "iec61850/common/functional_constraints.h"
#include "mms_value.h"
#include "server/ValueText.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

using relvaro::client::ClientConnection;
using relvaro::mms::MmsValuePtr;
using relvaro::mms::ObjectName;
using relvaro::mms::TypeSpecification;

namespace {

// How long a changed value stays highlighted; the tab's 250 ms timer calls expireMarks, which
// clears marks at least this old.
constexpr qint64 kMarkMs = 1500;
// Bounds the table whatever the server's type claims.
constexpr std::size_t kMaxRows = 500000;

// A string_view carries its own length, so the conversion is given the size and does not look for
// a terminator.
QString FcText(FunctionalConstraint fc) {
    const std::string_view name = relvaro::common::fcName(fc);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

// What a read of a node hands back to the window.
struct NodeRead {
    // Copied from generation_ when the job is posted; showRead ignores a result whose generation
    // is no longer current.
    quint64 generation = 0;
    IedClientError error = IED_ERROR_OK;
    std::shared_ptr<const TypeSpecification> type;
    // Set when this read fetched the type, which tells showRead to replace the rows and rebuild
    // the FC choices instead of updating in place.
    bool typeIsNew = false;
    bool cancelled = false;
    // The cancel flag of the read, handed back to endProgress when the read had a progress bar.
    std::shared_ptr<std::atomic<bool>> job;  // its progress
    std::vector<AttributeRow> rows;
};

// ------------------------------------------------------------------------------------------
// Table model

int AttributeTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AttributeTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant AttributeTableModel::data(const QModelIndex& index, int role) const {
    // Guards against indices from a view that has not yet seen a reset.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const AttributeRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case Reference: return row.reference;
            case Fc: return FcText(row.fc);
            case Type: return row.type;
            case Value: return row.value;
            case Quality: return row.quality;
            case Time: return row.time;
            default: return {};
        }
    }
    // Highlights the value cell while the row's change mark is still set.
    if (role == Qt::BackgroundRole && index.column() == Value && marked(index.row()))
        return QBrush(QColor(255, 236, 153));
    // Quality text is shown in a warning colour whenever it is set and differs from the translated
    // "good" text.
    if (role == Qt::ForegroundRole && index.column() == Quality && !row.quality.isEmpty() &&
        row.quality != Txt({"好", "good"}))
        return QBrush(QColor(176, 0, 32));
    return {};
}

QVariant AttributeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The pointer order must match the column enum, from Reference to Time.
    static const TextPair* const kHeaders[] = {&TX_COL_REFERENCE, &TX_COL_FC,      &TX_COL_TYPE,
                                               &TX_COL_VALUE,     &TX_COL_QUALITY, &TX_COL_TIME};
    return section >= 0 && section < ColumnCount ? Txt(*kHeaders[section]) : QVariant();
}

// A full reset; markedAt_ gets one zero per row, and zero means not marked.
void AttributeTableModel::setRows(std::vector<AttributeRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    markedAt_.assign(rows_.size(), 0);
    endResetModel();
}

// Updates in place only when the shape is unchanged: the same row count and the same reference at
// each index; any difference falls back to setRows. Only the Value to Time columns of the span
// from the first to the last changed row are signalled, e.g. changes in rows 4 and 9 emit one
// dataChanged covering rows 4 to 9.
void AttributeTableModel::updateRows(std::vector<AttributeRow> rows) {
    if (rows.size() != rows_.size()) {
        setRows(std::move(rows));
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        AttributeRow& old = rows_[i];
        AttributeRow& fresh = rows[i];
        if (old.reference != fresh.reference) {  // another shape after all
            setRows(std::move(rows));
            return;
        }
        // Only a change of value text marks the row; a change of quality or time repaints it
        // without a highlight.
        const bool changed = old.value != fresh.value;
        if (changed) markedAt_[i] = now;
        if (changed || old.quality != fresh.quality || old.time != fresh.time) {
            if (first < 0) first = static_cast<int>(i);
            last = static_cast<int>(i);
        }
        // Replaced even when the texts are equal, so raw and number follow the latest read.
        old = std::move(fresh);
    }
    if (first >= 0) emit dataChanged(index(first, Value), index(last, Time));
}

// Clears every mark at least kMarkMs old and repaints the Value cells from the first to the last
// cleared row.
void AttributeTableModel::expireMarks() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < markedAt_.size(); ++i) {
        if (markedAt_[i] != 0 && now - markedAt_[i] >= kMarkMs) {
            markedAt_[i] = 0;
            if (first < 0) first = static_cast<int>(i);
            last = static_cast<int>(i);
        }
    }
    if (first >= 0) emit dataChanged(index(first, Value), index(last, Value));
}

bool AttributeTableModel::marked(int row) const {
    return row >= 0 && row < static_cast<int>(markedAt_.size()) && markedAt_[static_cast<std::size_t>(row)] != 0;
}

// Asks the view again for headers and every cell after a language change, which also rechecks the
// quality colour against the new "good" text.
void AttributeTableModel::retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// ------------------------------------------------------------------------------------------
// Filter

void AttributeFilter::setFc(int fc) {
    // A negative fc_ means every FC; invalidateFilter makes the proxy evaluate all rows again.
    fc_ = fc;
    invalidateFilter();
}

void AttributeFilter::setText(const QString& text) {
    text_ = text;
    invalidateFilter();
}

// The cast relies on the constructor having set an AttributeTableModel as the source. A row passes
// when its FC matches, if one is chosen, and its reference contains the text, ignoring case.
bool AttributeFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const auto* model = static_cast<const AttributeTableModel*>(sourceModel());
    const AttributeRow& row = model->rows()[static_cast<std::size_t>(sourceRow)];
    if (fc_ >= 0 && row.fc != fc_) return false;
    return text_.isEmpty() || row.reference.contains(text_, Qt::CaseInsensitive);
}

// ------------------------------------------------------------------------------------------
// Reading a node (on the worker thread)

namespace {

// One FC structure to read: component indexes the node's type, and value stays null until ReadNode
// fills it.
struct FcPart {
    FunctionalConstraint fc;
    std::size_t component;  // in the node's type
    MmsValuePtr value;
};

// The node's type put together object by object, for a node whose whole type does not fit one
// answer: the directory's "FC$DO" names, each object's type asked for on its own.
relvaro::client::Result<TypeSpecification> NodeTypeByObjects(ClientConnection& connection, const std::string& node,
                                                             const std::atomic<bool>& cancelled,
                                                             const std::function<void(int, int)>& progress) {
    // Builds a structure with one component per FC, in the order each FC first appears in the
    // directory, and puts each object's type under its FC.
    relvaro::client::Result<TypeSpecification> result;
    auto names = connection.logicalNodeVariables(node);
    if (!names.ok()) {
        result.error = names.error;
        return result;
    }
    result.value.type = MMS_STRUCTURE;
    std::vector<std::pair<std::size_t, std::string>> objects;  // FC component, object name
    for (const std::string& name : names.value) {
        const auto dollar = name.find('$');
        // Keeps only names with exactly one "$", the FC$DO form; deeper names are skipped.
        if (dollar == std::string::npos || name.find('$', dollar + 1) != std::string::npos) continue;
        const std::string fc = name.substr(0, dollar);
        auto component = std::find_if(result.value.elements.begin(), result.value.elements.end(),
                                      [&](const TypeSpecification& e) { return e.name == fc; });
        if (component == result.value.elements.end()) {
            TypeSpecification fcType;
            fcType.type = MMS_STRUCTURE;
            fcType.name = fc;
            result.value.elements.push_back(std::move(fcType));
            component = result.value.elements.end() - 1;
        }
        // Control-block FCs still get an empty component, but no types are asked for their
        // objects.
        if (!IsControlBlockFc(fc))
            objects.emplace_back(static_cast<std::size_t>(component - result.value.elements.begin()),
                                 name.substr(dollar + 1));
    }
    // All in flight together, as many as the server allows; the bar moves and a cancel takes
    // effect as the answers arrive.
    const std::string device = node.substr(0, node.find('/'));
    const std::string nodeName = node.substr(node.find('/') + 1);
    std::vector<relvaro::client::ObjectQuery> queries;
    for (const auto& [component, object] : objects)
        queries.push_back({relvaro::client::ObjectQuery::Kind::Type,
                           device + "/" + nodeName + "$" + result.value.elements[component].name + "$" + object,
                           IEC61850_FC_NONE});
    // Indexed like the queries, so answers that come back in any order land in their own slot.
    std::vector<TypeSpecification> types(objects.size());
    std::size_t typed = 0;
    // Returning false stops the batch: the first error is kept in result.error, and a cancel takes
    // effect after the current answer.
    connection.ask(queries, [&](std::size_t i, relvaro::client::ObjectAnswer answer) {
        if (answer.error != IED_ERROR_OK) {
            result.error = answer.error;
            return false;
        }
        types[i] = std::move(answer.type);
        progress(static_cast<int>(++typed), static_cast<int>(objects.size()));
        return !cancelled;
    });
    // Returns before any object type is attached, so an error or a cancel leaves the FC components
    // empty.
    if (result.error != IED_ERROR_OK || cancelled) return result;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const auto& [component, object] = objects[i];
        // Each type takes its object's name from the directory entry.
        types[i].name = object;
        result.value.elements[component].elements.push_back(std::move(types[i]));
    }
    return result;
}

// The node's FC structures in one request; when the server refuses that (an answer too large
// for the PDU, or a server that reads no whole FC), each FC alone, then each data object alone.
IedClientError ReadNode(ClientConnection& connection, const std::string& device, const std::string& node,
                        const TypeSpecification& type, std::vector<FcPart>& parts, const std::atomic<bool>& cancelled,
                        const std::function<void(int, int)>& progress) {
    // First tries one request for every FC structure, and accepts it only when it answers one
    // value per part.
    std::vector<ObjectName> names;
    for (const FcPart& part : parts) names.push_back({device, node + "$" + type.elements[part.component].name});
    auto all = connection.readVariables(names);
    if (all.ok() && all.value.size() == parts.size()) {
        for (std::size_t i = 0; i < parts.size(); ++i) parts[i].value = std::move(all.value[i]);
        return IED_ERROR_OK;
    }
    // A lost connection ends the read at once instead of trying the slower fallbacks.
    if (!connection.connected()) return IED_ERROR_CONNECTION_LOST;

    // Progress counts data objects, so reading a whole FC advances by its object count and
    // per-object reads advance by one.
    int total = 0;
    for (const FcPart& part : parts) total += static_cast<int>(type.elements[part.component].elements.size());
    int done = 0;
    for (FcPart& part : parts) {
        const TypeSpecification& fcType = type.elements[part.component];
        auto whole = connection.read(device + "/" + node + "$" + fcType.name, IEC61850_FC_NONE);
        // A whole-FC answer counts only when it is a structure; anything else, such as an error
        // value, falls back to per-object reads.
        if (whole.ok() && MmsValue_getType(whole.value.get()) == MMS_STRUCTURE) {
            part.value = std::move(whole.value);
            done += static_cast<int>(fcType.elements.size());
            progress(done, total);
            continue;
        }
        if (!connection.connected()) return IED_ERROR_CONNECTION_LOST;
        // A cancel returns success; parts not yet read keep null values and their rows show no
        // values.
        if (cancelled) return IED_ERROR_OK;
        // An empty structure sized to the FC's objects, filled by query index as the answers
        // arrive.
        MmsValuePtr structure(MmsValue_createEmptyStructure(static_cast<int>(fcType.elements.size())));
        std::vector<relvaro::client::ObjectQuery> queries;
        for (const TypeSpecification& element : fcType.elements)
            queries.push_back({relvaro::client::ObjectQuery::Kind::Value,
                               device + "/" + node + "$" + fcType.name + "$" + element.name, IEC61850_FC_NONE});
        bool lost = false;
        connection.ask(queries, [&](std::size_t i, relvaro::client::ObjectAnswer one) {
            if (one.error != IED_ERROR_OK && !connection.connected()) {
                lost = true;
                return false;
            }
            // A failed object while still connected becomes an access-denied error element, so the
            // structure stays complete and the other objects still show.
            MmsValue* element = one.error == IED_ERROR_OK
                                    ? one.value.release()
                                    : MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);
            MmsValue_setElement(structure.get(), static_cast<int>(i), element);
            progress(++done, total);
            return !cancelled;
        });
        if (lost) return IED_ERROR_CONNECTION_LOST;
        if (cancelled) return IED_ERROR_OK;
        part.value = std::move(structure);
    }
    return IED_ERROR_OK;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// The tab

ValuesTab::ValuesTab(WorkbenchWindow& window) : WorkbenchTab(nullptr), window_(window) {
    // Object names let each control be found by name through Qt's object lookup.
    setObjectName(QStringLiteral("ValuesTab"));
    model_ = new AttributeTableModel(this);
    filter_ = new AttributeFilter(this);
    filter_->setSourceModel(model_);

    nodeLabel_ = new QLabel(this);
    nodeLabel_->setObjectName(QStringLiteral("ValuesNode"));
    QFont bold = nodeLabel_->font();
    bold.setBold(true);
    nodeLabel_->setFont(bold);
    refresh_ = new QPushButton(this);
    refresh_->setObjectName(QStringLiteral("ValuesRefresh"));
    auto_ = new QCheckBox(this);
    auto_->setObjectName(QStringLiteral("ValuesAutoRefresh"));
    interval_ = new QSpinBox(this);
    interval_->setObjectName(QStringLiteral("ValuesInterval"));
    // The auto-refresh interval in seconds, 1 to 3600, starting at 2.
    interval_->setRange(1, 3600);
    interval_->setValue(2);
    filterLabel_ = new QLabel(this);
    fcChoice_ = new QComboBox(this);
    fcChoice_->setObjectName(QStringLiteral("ValuesFc"));
    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("ValuesText"));
    text_->setClearButtonEnabled(true);
    trend_ = new QPushButton(this);
    trend_->setObjectName(QStringLiteral("ValuesAddToTrend"));

    // The view shows the filter proxy, so view rows must be mapped back to model rows.
    view_ = NewTableView(this, "ValuesTable", filter_);
    view_->setColumnWidth(AttributeTableModel::Reference, 300);
    view_->setColumnWidth(AttributeTableModel::Fc, 70);
    view_->setColumnWidth(AttributeTableModel::Type, 100);
    view_->setColumnWidth(AttributeTableModel::Value, 170);
    view_->setColumnWidth(AttributeTableModel::Quality, 120);

    auto* top = new QHBoxLayout;
    top->addWidget(nodeLabel_);
    top->addStretch(1);
    top->addWidget(refresh_);
    top->addWidget(auto_);
    top->addWidget(interval_);
    auto* second = new QHBoxLayout;
    second->addWidget(filterLabel_);
    second->addWidget(fcChoice_);
    second->addWidget(text_, 1);
    second->addWidget(trend_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(second);
    layout->addWidget(view_, 1);

    autoTimer_ = new QTimer(this);
    markTimer_ = new QTimer(this);
    // Checks marks four times a second, so a highlight lasts between kMarkMs and kMarkMs plus 250
    // ms.
    markTimer_->setInterval(250);
    connect(markTimer_, &QTimer::timeout, model_, &AttributeTableModel::expireMarks);
    markTimer_->start();
    // A tick is skipped while a read is still running; timed reads show no progress bar and no
    // status message.
    connect(autoTimer_, &QTimer::timeout, this, [this] {
        if (!busy_) read(false, false);
    });
    connect(refresh_, &QPushButton::clicked, this, &ValuesTab::refresh);
    // Auto refresh starts only while the connection is not lost; seconds are converted to
    // milliseconds for the timer.
    connect(auto_, &QCheckBox::toggled, this, [this](bool on) {
        if (on && !window_.lost())
            autoTimer_->start(interval_->value() * 1000);
        else
            autoTimer_->stop();
    });
    // Restarts only a timer that is already running, so changing the interval never turns auto
    // refresh on.
    connect(interval_, &QSpinBox::valueChanged, this, [this](int seconds) {
        if (autoTimer_->isActive()) autoTimer_->start(seconds * 1000);
    });
    // The "All" item carries no data and maps to -1, meaning every FC.
    connect(fcChoice_, &QComboBox::currentIndexChanged, this,
            [this] { filter_->setFc(fcChoice_->currentData().isValid() ? fcChoice_->currentData().toInt() : -1); });
    connect(text_, &QLineEdit::textChanged, filter_, &AttributeFilter::setText);
    connect(trend_, &QPushButton::clicked, this, &ValuesTab::addSelectedToTrend);
    connect(view_, &QTableView::doubleClicked, this, &ValuesTab::onDoubleClick);

    retranslate();
}

void ValuesTab::retranslate() {
    refresh_->setText(Txt(TX_REFRESH));
    auto_->setText(Txt(TX_AUTO_REFRESH));
    interval_->setSuffix(Txt(TX_SECONDS));
    filterLabel_->setText(Txt(TX_FILTER));
    trend_->setText(Txt(TX_ADD_TO_TREND));
    // Item 0 is always "All", because fillFcChoices adds it first.
    if (fcChoice_->count() > 0) fcChoice_->setItemText(0, Txt(TX_ALL));
    model_->retranslate();
}

// Stops auto reads and disables the controls that would start one; the mark timer keeps running.
void ValuesTab::connectionLost() {
    autoTimer_->stop();
    auto_->setChecked(false);
    for (QWidget* control : {static_cast<QWidget*>(refresh_), static_cast<QWidget*>(auto_)}) control->setEnabled(false);
}

// Bumping the generation makes showRead ignore any read still pending for the previous node.
// Clearing busy_ keeps that read from blocking this one, and resetting type_ forces a new type
// fetch, so the rows are replaced.
void ValuesTab::open(const QString& nodeReference) {
    node_ = nodeReference;
    type_.reset();
    ++generation_;
    busy_ = false;
    nodeLabel_->setText(nodeReference);
    model_->setRows({});
    read(true, true);
}

void ValuesTab::refresh() {
    if (!node_.isEmpty() && !busy_) read(false, true);
}

// The node must have the form "LD/LN"; without a slash nothing is read and busy_ is left as it
// was.
void ValuesTab::read(bool withProgress, bool announce) {
    if (window_.lost()) return;
    const std::string node = node_.toStdString();
    const auto slash = node.find('/');
    if (slash == std::string::npos) return;
    busy_ = true;
    const std::string device = node.substr(0, slash);
    const std::string nodeName = node.substr(slash + 1);
    // With a progress bar the cancel flag comes from the window; otherwise the read gets a flag of
    // its own.
    auto cancelled = withProgress ? window_.beginProgress(0) : std::make_shared<std::atomic<bool>>(false);
    if (withProgress) window_.showStatus(Txt(TX_WORKING).arg(Txt(TX_READING_NODE).arg(node_)));
    // A QPointer becomes null if the tab is destroyed before the job answers.
    QPointer<ValuesTab> self(this);
    // type_ is copied as a shared pointer, so the worker uses it without touching the tab's
    // members.
    window_.worker().post([self, node, device, nodeName, type = type_, cancelled, generation = generation_,
                           withProgress, announce](ClientConnection& connection) {
        // The bar moves by whole percents: one repaint per step, not per request.
        int shownPercent = -1;
        const auto progress = [&](int done, int total) {
            // Sends only when the whole percent changes, e.g. with 400 objects about once every 4
            // answers.
            if (!withProgress || total <= 0 || done * 100 / total == shownPercent) return;
            shownPercent = done * 100 / total;
            deliver(self, [self, cancelled, done, total] { self->window_.setProgress(cancelled, done, total); });
        };
        auto result = std::make_shared<NodeRead>();
        result->generation = generation;
        result->job = cancelled;
        result->type = type;
        if (!result->type) {
            // Asks for the whole type first, and goes object by object only when that fails while
            // the connection is still up.
            auto fetched = connection.variableSpecification(node, IEC61850_FC_NONE);
            if (!fetched.ok() && connection.connected())
                fetched = NodeTypeByObjects(connection, node, *cancelled, progress);
            // A type that is not a structure cannot hold FC components and is reported as an
            // unexpected value.
            if (!fetched.ok() || fetched.value.type != MMS_STRUCTURE) {
                result->error = fetched.ok() ? IED_ERROR_UNEXPECTED_VALUE_RECEIVED : fetched.error;
                deliver(self,
                        [self, result, withProgress, announce] { self->showRead(result, withProgress, announce); });
                return;
            }
            result->type = std::make_shared<const TypeSpecification>(std::move(fetched.value));
            result->typeIsNew = true;
        }
        std::vector<FcPart> parts;
        // Only components whose names the library knows as FCs, and that are not control blocks,
        // are read.
        for (std::size_t i = 0; i < result->type->elements.size(); ++i) {
            const auto fc = relvaro::common::fcFromName(result->type->elements[i].name);
            if (fc && !IsControlBlockFc(result->type->elements[i].name)) parts.push_back({*fc, i, nullptr});
        }
        result->error = ReadNode(connection, device, nodeName, *result->type, parts, *cancelled, progress);
        result->cancelled = *cancelled;
        // Rows are built only on success; a cancelled read still builds rows from whatever was
        // read.
        if (result->error == IED_ERROR_OK)
            for (const FcPart& part : parts)
                appendRows(node, part.fc, result->type->elements[part.component], part.value.get(), result->rows,
                           kMaxRows);
        deliver(self, [self, result, withProgress, announce] { self->showRead(result, withProgress, announce); });
    });
}

void ValuesTab::showRead(const std::shared_ptr<NodeRead>& result, bool withProgress, bool announce) {
    // A stale result changes nothing, since open already reset busy_ for the newer node.
    if (result->generation != generation_) return;
    busy_ = false;
    if (withProgress) window_.endProgress(result->job);
    // A failed read also turns auto refresh off, so the same error is not repeated on every tick.
    if (result->error != IED_ERROR_OK) {
        window_.showFailure(Txt(TX_READING_NODE).arg(node_), result->error);
        autoTimer_->stop();
        auto_->setChecked(false);
        emit finished();
        return;
    }
    type_ = result->type;
    // A new type means a new row shape: the rows replace the model and the FC choices are rebuilt.
    // Otherwise the update marks the values that changed.
    if (result->typeIsNew) {
        model_->setRows(std::move(result->rows));
        fillFcChoices();
    } else {
        model_->updateRows(std::move(result->rows));
    }
    if (result->cancelled)
        window_.showStatus(Txt(TX_CANCELLED).arg(Txt(TX_READING_NODE).arg(node_)));
    else if (announce)
        window_.showStatus(Txt(TX_NODE_READ).arg(node_).arg(model_->rowCount()));
    emit finished();
}

// Lists, in the order of kFunctionalConstraints, only the FCs that occur in the rows. A previous
// choice is kept if it is still listed, otherwise "All" is chosen. Signals are blocked during the
// rebuild, so the filter is set once at the end.
void ValuesTab::fillFcChoices() {
    std::set<int> present;
    for (const AttributeRow& row : model_->rows()) present.insert(row.fc);
    const QVariant chosen = fcChoice_->currentData();
    fcChoice_->blockSignals(true);
    fcChoice_->clear();
    fcChoice_->addItem(Txt(TX_ALL));
    for (const FunctionalConstraint fc : relvaro::common::kFunctionalConstraints) {
        if (present.count(fc)) fcChoice_->addItem(FcText(fc), static_cast<int>(fc));
    }
    const int index = chosen.isValid() ? fcChoice_->findData(chosen) : 0;
    fcChoice_->setCurrentIndex(index < 0 ? 0 : index);
    fcChoice_->blockSignals(false);
    filter_->setFc(fcChoice_->currentData().isValid() ? fcChoice_->currentData().toInt() : -1);
}

void ValuesTab::onDoubleClick(const QModelIndex& index) {
    // The clicked index belongs to the proxy and is mapped back to a model row.
    const int row = filter_->mapToSource(index).row();
    if (row < 0 || window_.lost()) return;
    const AttributeRow& attribute = model_->rows()[static_cast<std::size_t>(row)];
    // Rows without a read value cannot be edited, because the raw value serves as the template for
    // the write.
    if (!attribute.raw) return;
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, Txt(TX_WRITE_TITLE), Txt(TX_NEW_VALUE_OF).arg(attribute.reference),
                              QLineEdit::Normal, QString::fromLocal8Bit(RenderValue(attribute.raw.get())), &ok);
    if (ok) writeRow(row, text);
}

void ValuesTab::writeRow(int row, const QString& text) {
    // The bounds are checked again, since the rows may have been replaced while the dialog was
    // open.
    if (row < 0 || row >= model_->rowCount() || window_.lost()) return;
    const AttributeRow& attribute = model_->rows()[static_cast<std::size_t>(row)];
    const QString what = Txt(TX_WRITE_TITLE) + QLatin1Char(' ') + attribute.reference;
    // Parses into a clone of the raw value, so the row keeps what was read; the clone keeps its
    // type. A failed parse ends with a "not writable" status and no request.
    MmsValuePtr value(attribute.raw ? MmsValue_clone(attribute.raw.get()) : nullptr);
    const QByteArray local = text.toLocal8Bit();
    if (!value ||
        !StoreValueText(value.get(), std::string(local.constData(), static_cast<std::size_t>(local.size())))) {
        window_.showStatus(Txt(TX_NOT_WRITABLE).arg(attribute.reference));
        emit finished();
        return;
    }
    auto shared = std::make_shared<MmsValuePtr>(std::move(value));
    QPointer<ValuesTab> self(this);
    window_.worker().post([self, reference = attribute.reference.toStdString(), fc = attribute.fc, shared, what,
                           text](ClientConnection& connection) {
        // Writes with the row's FC.
        const IedClientError error = connection.write(reference, fc, **shared);
        deliver(self, [self, error, what, text, reference] {
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(what, error);
                emit self->finished();
                return;
            }
            self->window_.showStatus(Txt(TX_WRITTEN).arg(QString::fromStdString(reference), text));
            // After a successful write the node is read again quietly, so the new value shows up
            // with its change mark.
            self->read(false, false);
        });
    });
}

void ValuesTab::addSelectedToTrend() {
    // Selected rows come as proxy indices and are mapped to model rows; only rows with a number
    // are sent to the trend.
    const QModelIndexList selected = view_->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected) {
        const int row = filter_->mapToSource(index).row();
        const AttributeRow& attribute = model_->rows()[static_cast<std::size_t>(row)];
        if (attribute.number) emit addToTrend(attribute.reference, attribute.fc);
    }
}

}  // namespace workbench
