/*
 * Shows the report control blocks of a logical device or node, lets the user read, enable, disable
 * or trigger a GI on them, and logs the reports that arrive. Each job on the connection runs in a
 * closure posted to the window's worker, and its results come back through deliver. open lists the
 * URCB and BRCB names and passes them to readBlocks, which fills the tree one row at a time
 * through showBlock. enableSelected subscribes before it writes the block, and the subscription's
 * handler adds rows to the shared inbox. A 100 ms timer drains that inbox into the ReportLogModel
 * and sends trend points, and the last entry ID seen per address and block is kept for the life of
 * the process so that a buffered block can be resumed.
 */
#include "ui/workbench/ReportsTab.h"

#include <algorithm>

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "iec61850/client/client_connection.h"
#include "iec61850/common/functional_constraints.h"
#include "mms_value.h"
#include "ui/workbench/ValueRows.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

using relvaro::client::ClientConnection;
using relvaro::client::RcbElement;
using relvaro::client::rcbMask;
using relvaro::client::ReportControlBlock;
using relvaro::client::ReportSubscription;
using relvaro::mms::TypeSpecification;

namespace {

// The inbox is drained ten times a second, so many reports arriving close together cost one model
// update.
constexpr int kDrainMs = 100;
// Member types fetched for naming a report's values; a larger data set shows values unnamed.
constexpr std::size_t kMaxTypedMembers = 1000;

// Pairs a bit of a bitmask with the short name shown for it in the block columns, the checkboxes
// and the reason column.
struct Flag {
    int flag;
    const char* name;
};
const Flag kTriggers[] = {{TRG_OPT_DATA_CHANGED, "dchg"},
                          {TRG_OPT_QUALITY_CHANGED, "qchg"},
                          {TRG_OPT_DATA_UPDATE, "dupd"},
                          {TRG_OPT_INTEGRITY, "period"},
                          {TRG_OPT_GI, "gi"}};
const Flag kOptions[] = {
    {RPT_OPT_SEQ_NUM, "seqNum"},   {RPT_OPT_TIME_STAMP, "timeStamp"},   {RPT_OPT_REASON_FOR_INCLUSION, "reasonCode"},
    {RPT_OPT_DATA_SET, "dataSet"}, {RPT_OPT_DATA_REFERENCE, "dataRef"}, {RPT_OPT_BUFFER_OVERFLOW, "bufOvfl"},
    {RPT_OPT_ENTRY_ID, "entryID"}, {RPT_OPT_CONF_REV, "confRev"}};
const Flag kReasons[] = {{IEC61850_REASON_DATA_CHANGE, "dchg"},
                         {IEC61850_REASON_QUALITY_CHANGE, "qchg"},
                         {IEC61850_REASON_DATA_UPDATE, "dupd"},
                         {IEC61850_REASON_INTEGRITY, "integrity"},
                         {IEC61850_REASON_GI, "GI"}};

// Joins the names of the set bits in table order: a flag value with the data-changed and GI bits
// gives "dchg gi". Bits not in the table are ignored, and zero gives an empty string.
template <std::size_t N>
QString FlagNames(int flags, const Flag (&table)[N]) {
    QStringList names;
    for (const Flag& entry : table) {
        if (flags & entry.flag) names << QString::fromLatin1(entry.name);
    }
    return names.join(QLatin1Char(' '));
}

// The last entry seen per "address|block", kept across workbenches so that a buffered block
// can be resumed after a reconnect.
std::map<QString, QByteArray>& LastEntries() {
    // A function-local static is created on first use and lives until the process ends. It is read
    // in enableSelected and written in drainInbox.
    static std::map<QString, QByteArray> entries;
    return entries;
}

QByteArray OctetsOf(const MmsValue* value) {
    // A null value or one that is not an octet string gives an empty array; otherwise its bytes
    // are copied.
    if (!value || MmsValue_getType(value) != MMS_OCTET_STRING) return {};
    return QByteArray(reinterpret_cast<const char*>(MmsValue_getOctetStringBuffer(value)),
                      MmsValue_getOctetStringSize(value));
}

std::vector<QString> BlockCells(const ReportControlBlock& rcb) {
    // There is one string per tree column, indexed by the Column enum, so showBlock can take
    // cells[column] directly.
    std::vector<QString> cells(ReportsTab::ColumnCount);
    cells[ReportsTab::Block] = QString::fromStdString(rcb.reference);
    cells[ReportsTab::RptId] = QString::fromUtf8(rcb.rptId() ? rcb.rptId() : "");
    cells[ReportsTab::DatSet] = QString::fromUtf8(rcb.dataSetReference() ? rcb.dataSetReference() : "");
    cells[ReportsTab::RptEna] = rcb.rptEna() ? QStringLiteral("true") : QStringLiteral("false");
    // A buffered block shows ResvTms, or nothing if it has none; an unbuffered block shows Resv as
    // true or false.
    cells[ReportsTab::Resv] = rcb.buffered ? (rcb.hasResvTms() ? QString::number(rcb.resvTms()) : QString())
                                           : (rcb.resv() ? QStringLiteral("true") : QStringLiteral("false"));
    cells[ReportsTab::TrgOps] = FlagNames(rcb.trgOps(), kTriggers);
    cells[ReportsTab::OptFlds] = FlagNames(rcb.optFlds(), kOptions);
    cells[ReportsTab::IntgPd] = QString::number(rcb.intgPd());
    cells[ReportsTab::BufTm] = QString::number(rcb.bufTm());
    cells[ReportsTab::ConfRev] = QString::number(rcb.confRev());
    cells[ReportsTab::SqNum] = QString::number(rcb.sqNum());
    cells[ReportsTab::EntryId] = QString::fromLatin1(OctetsOf(rcb.entryId()).toHex());
    return cells;
}

// A report's included members as log rows (on the receive thread).
std::vector<LogRow> RowsOf(const relvaro::client::Report& report, const QString& rcb,
                           const std::vector<QString>& members, const std::vector<TypeSpecification>& types) {
    std::vector<LogRow> rows;
    const auto time = report.timestampMs();
    // The report's own timestamp is used if it has one; otherwise the time of processing stands
    // in.
    const qint64 ms = time ? static_cast<qint64>(*time) : QDateTime::currentMSecsSinceEpoch();
    QString sequence = report.seqNum() ? QString::number(*report.seqNum()) : QString();
    // With seqNum 7, subSeqNum 2 gives "7.2". subSeqNum 0 gives "7" when it is the last segment
    // and "7.0" when more segments follow.
    if (report.subSeqNum() && (*report.subSeqNum() > 0 || report.moreSegmentsFollow()))
        sequence += QLatin1Char('.') + QString::number(*report.subSeqNum());
    const QString rptId = QString::fromStdString(report.rptId());
    const QByteArray entry = OctetsOf(report.entryId());
    const MmsValue* values = report.values();
    for (std::size_t i = 0; i < report.memberCount(); ++i) {
        const ReasonForInclusion reason = report.reason(i);
        // Members the report does not include produce no row, so a report can yield fewer rows
        // than the data set has members.
        if (reason == IEC61850_REASON_NOT_INCLUDED) continue;
        LogRow row;
        row.ms = ms;
        row.rcb = rcb;
        row.rptId = rptId;
        row.sequence = sequence;
        row.entryId = entry;
        // Naming order: the data set directory entry first, then the reference carried in the
        // report, then a 1-based "#n", for example "#3" for the third member.
        if (i < members.size())
            row.member = members[i];
        else if (!report.dataReference(i).empty())
            row.member = QString::fromStdString(report.dataReference(i));
        else
            row.member = QStringLiteral("#%1").arg(i + 1);
        // The reason column stays empty when the report carries no reasons for inclusion.
        row.reason = report.hasReasonForInclusion() ? FlagNames(reason, kReasons) : QString();
        // The element index is checked against the array size; a missing values array or element
        // passes null on.
        const MmsValue* value = values && static_cast<int>(i) < MmsValue_getArraySize(values)
                                    ? MmsValue_getElement(values, static_cast<int>(i))
                                    : nullptr;
        // A type is used only when the type list reaches this index. enableSelected keeps that
        // list either complete or empty.
        row.value = CompactText(value, i < types.size() ? &types[i] : nullptr, SplitFcReference(row.member).first);
        // The number is kept so drainInbox can send trend points without parsing the text again.
        row.number = FirstNumber(value);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// Builds the widgets and layouts, wires the buttons, starts the drain timer, and sets every text
// through retranslate.
ReportsTab::ReportsTab(WorkbenchWindow& window) : WorkbenchTab(nullptr), window_(window) {
    setObjectName(QStringLiteral("ReportsTab"));
    scopeLabel_ = new QLabel(this);
    QFont bold = scopeLabel_->font();
    bold.setBold(true);
    scopeLabel_->setFont(bold);

    blocks_ = new QTreeWidget(this);
    blocks_->setObjectName(QStringLiteral("ReportBlocks"));
    blocks_->setColumnCount(ColumnCount);
    blocks_->setRootIsDecorated(false);
    // These header labels are fixed protocol names; retranslate leaves them as they are.
    blocks_->setHeaderLabels({QStringLiteral("RCB"), QStringLiteral("RptID"), QStringLiteral("DatSet"),
                              QStringLiteral("RptEna"), QStringLiteral("Resv/ResvTms"), QStringLiteral("TrgOps"),
                              QStringLiteral("OptFlds"), QStringLiteral("IntgPd"), QStringLiteral("BufTm"),
                              QStringLiteral("ConfRev"), QStringLiteral("SqNum"), QStringLiteral("EntryID")});
    blocks_->setColumnWidth(Block, 260);
    blocks_->setColumnWidth(RptId, 200);
    blocks_->setColumnWidth(DatSet, 180);

    read_ = new QPushButton(this);
    enable_ = new QPushButton(this);
    enable_->setObjectName(QStringLiteral("ReportEnable"));
    disable_ = new QPushButton(this);
    gi_ = new QPushButton(this);
    triggersLabel_ = new QLabel(this);
    optionsLabel_ = new QLabel(this);
    for (const Flag& entry : kTriggers) {
        auto* box = new QCheckBox(QString::fromLatin1(entry.name), this);
        // Every trigger starts checked except dupd.
        box->setChecked(entry.flag != TRG_OPT_DATA_UPDATE);
        triggers_.emplace_back(entry.flag, box);
    }
    for (const Flag& entry : kOptions) {
        auto* box = new QCheckBox(QString::fromLatin1(entry.name), this);
        // Every option starts checked except dataRef.
        box->setChecked(entry.flag != RPT_OPT_DATA_REFERENCE);
        options_.emplace_back(entry.flag, box);
    }
    integrityLabel_ = new QLabel(this);
    integrity_ = new QSpinBox(this);
    // Both spin boxes take 0 to 3600000 ms, one hour. Integrity starts at 10 s and moves in 1 s
    // steps.
    integrity_->setRange(0, 3600000);
    integrity_->setSingleStep(1000);
    integrity_->setValue(10000);
    bufferLabel_ = new QLabel(this);
    bufTm_ = new QSpinBox(this);
    bufTm_->setRange(0, 3600000);
    bufTm_->setValue(0);
    giOnEnable_ = new QCheckBox(this);
    giOnEnable_->setChecked(true);
    resume_ = new QCheckBox(this);

    auto* settings = new QGridLayout;
    settings->addWidget(triggersLabel_, 0, 0);
    auto* triggerRow = new QHBoxLayout;
    for (auto& [flag, box] : triggers_) triggerRow->addWidget(box);
    triggerRow->addStretch(1);
    settings->addLayout(triggerRow, 0, 1, 1, 5);
    settings->addWidget(optionsLabel_, 1, 0);
    auto* optionRow = new QHBoxLayout;
    for (auto& [flag, box] : options_) optionRow->addWidget(box);
    optionRow->addStretch(1);
    settings->addLayout(optionRow, 1, 1, 1, 5);
    settings->addWidget(integrityLabel_, 2, 0);
    settings->addWidget(integrity_, 2, 1);
    settings->addWidget(bufferLabel_, 2, 2);
    settings->addWidget(bufTm_, 2, 3);
    settings->addWidget(giOnEnable_, 2, 4);
    settings->addWidget(resume_, 2, 5);
    settings->setColumnStretch(5, 1);

    auto* commands = new QHBoxLayout;
    commands->addWidget(scopeLabel_);
    commands->addStretch(1);
    for (QPushButton* button : {read_, enable_, disable_, gi_}) commands->addWidget(button);

    logLabel_ = new QLabel(this);
    logLabel_->setFont(bold);
    pause_ = new QCheckBox(this);
    clear_ = new QPushButton(this);
    filterText_ = new QLineEdit(this);
    filterText_->setClearButtonEnabled(true);
    trend_ = new QPushButton(this);
    export_ = new QPushButton(this);
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("ReportCounts"));

    log_ = new ReportLogModel(this);
    logFilter_ = new QSortFilterProxyModel(this);
    logFilter_->setSourceModel(log_);
    // Column -1 makes the filter text match in any column.
    logFilter_->setFilterKeyColumn(-1);
    logFilter_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    logView_ = NewTableView(this, "ReportLog", logFilter_);
    logView_->setColumnWidth(ReportLogModel::Time, 170);
    logView_->setColumnWidth(ReportLogModel::RptId, 190);
    logView_->setColumnWidth(ReportLogModel::Sequence, 70);
    logView_->setColumnWidth(ReportLogModel::EntryId, 130);
    logView_->setColumnWidth(ReportLogModel::Member, 230);
    logView_->setColumnWidth(ReportLogModel::Reason, 80);

    auto* logTools = new QHBoxLayout;
    logTools->addWidget(logLabel_);
    logTools->addWidget(counts_, 1);
    logTools->addWidget(filterText_);
    logTools->addWidget(pause_);
    logTools->addWidget(clear_);
    logTools->addWidget(trend_);
    logTools->addWidget(export_);

    auto* upper = new QWidget(this);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->addLayout(commands);
    upperLayout->addWidget(blocks_, 1);
    upperLayout->addLayout(settings);
    auto* lower = new QWidget(this);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addLayout(logTools);
    lowerLayout->addWidget(logView_, 1);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(upper);
    splitter->addWidget(lower);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);

    connect(read_, &QPushButton::clicked, this, &ReportsTab::readSelected);
    connect(enable_, &QPushButton::clicked, this, &ReportsTab::enableSelected);
    connect(disable_, &QPushButton::clicked, this, &ReportsTab::disableSelected);
    connect(gi_, &QPushButton::clicked, this, &ReportsTab::giSelected);
    // Clear goes straight to the model, which also resets its dropped count.
    connect(clear_, &QPushButton::clicked, log_, &ReportLogModel::clear);
    connect(filterText_, &QLineEdit::textChanged, logFilter_, &QSortFilterProxyModel::setFilterFixedString);
    connect(trend_, &QPushButton::clicked, this, &ReportsTab::addSelectedMemberToTrend);
    connect(export_, &QPushButton::clicked, this, &ReportsTab::exportLog);
    // The timer runs from construction on; pausing is handled inside drainInbox, not by stopping
    // it.
    drainTimer_ = new QTimer(this);
    drainTimer_->setInterval(kDrainMs);
    connect(drainTimer_, &QTimer::timeout, this, &ReportsTab::drainInbox);
    drainTimer_->start();

    retranslate();
}

ReportsTab::~ReportsTab() {
    // Before the connection goes: no handler runs once they are gone.
    subscriptions_.clear();
}

void ReportsTab::retranslate() {
    read_->setText(Txt(TX_READ_BLOCK));
    enable_->setText(Txt(TX_ENABLE));
    disable_->setText(Txt(TX_DISABLE));
    gi_->setText(Txt(TX_GI));
    triggersLabel_->setText(Txt(TX_TRIGGERS));
    optionsLabel_->setText(Txt(TX_OPTIONS));
    integrityLabel_->setText(Txt(TX_INTEGRITY_MS));
    bufferLabel_->setText(Txt(TX_BUFFER_MS));
    giOnEnable_->setText(Txt(TX_GI_ON_ENABLE));
    resume_->setText(Txt(TX_RESUME));
    logLabel_->setText(Txt(TX_REPORT_LOG));
    pause_->setText(Txt(TX_PAUSE));
    clear_->setText(Txt(TX_CLEAR));
    filterText_->setPlaceholderText(Txt(TX_FILTER));
    trend_->setText(Txt(TX_ADD_TO_TREND));
    export_->setText(Txt(TX_EXPORT_CSV));
    log_->retranslate();
}

// The commands are disabled, and rows already in the inbox are drained once more so they still
// appear.
void ReportsTab::connectionLost() {
    for (QPushButton* button : {read_, enable_, disable_, gi_}) button->setEnabled(false);
    drainInbox();
}

// A linear search over the checkboxes; a flag not in the table gives nullptr.
QCheckBox* ReportsTab::trigger(int flag) const {
    for (const auto& [f, box] : triggers_) {
        if (f == flag) return box;
    }
    return nullptr;
}

QCheckBox* ReportsTab::option(int flag) const {
    for (const auto& [f, box] : options_) {
        if (f == flag) return box;
    }
    return nullptr;
}

// The reference is either "LD" or "LD/LN". The tree is cleared first, and with the connection lost
// nothing is posted.
void ReportsTab::open(const QString& reference) {
    scope_ = reference;
    scopeLabel_->setText(reference);
    blocks_->clear();
    if (window_.lost()) return;
    window_.showStatus(Txt(TX_WORKING).arg(reference));
    // The closures carry a QPointer, which reads null once the tab has been destroyed.
    QPointer<ReportsTab> self(this);
    window_.worker().post([self, scope = reference.toStdString()](ClientConnection& connection) {
        std::vector<std::string> nodes;
        std::string device = scope;
        IedClientError error = IED_ERROR_OK;
        // "LD0/LLN0" gives device "LD0" and the single node "LLN0". "LD0" lists all nodes of the
        // device, and only that listing's error is kept.
        if (const auto slash = scope.find('/'); slash != std::string::npos) {
            device = scope.substr(0, slash);
            nodes.push_back(scope.substr(slash + 1));
        } else {
            auto listed = connection.logicalDeviceDirectory(scope);
            error = listed.error;
            nodes = std::move(listed.value);
        }
        QStringList references;
        for (const std::string& node : nodes) {
            // Each node is asked for URCB and BRCB names, and references are formed as
            // device/node.FC.name, for example "LD0/LLN0.BR.brcb01".
            for (const auto& [acsiClass, fc] : {std::pair{ACSI_CLASS_URCB, "RP"}, std::pair{ACSI_CLASS_BRCB, "BR"}}) {
                auto names = connection.logicalNodeDirectory(device + "/" + node, acsiClass);
                // A class whose listing fails is skipped without any message.
                if (!names.ok()) continue;
                for (const std::string& name : names.value)
                    references << QString::fromStdString(device + "/" + node + "." + fc + "." + name);
            }
        }
        deliver(self, [self, references, error] {
            // When the device listing fails, the failure is shown and no blocks are read.
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(self->scope_, error);
                emit self->finished();
                return;
            }
            for (const QString& reference : references) {
                auto* item = new QTreeWidgetItem(self->blocks_, QStringList(reference));
                item->setData(0, Qt::UserRole, reference);
            }
            // The first block is selected so the command buttons have a target straight away.
            if (self->blocks_->topLevelItemCount() > 0) self->blocks_->setCurrentItem(self->blocks_->topLevelItem(0));
            // Reading is a second posted job, and its closure emits finished.
            self->readBlocks(references);
        });
    });
}

void ReportsTab::readBlocks(const QStringList& references) {
    QPointer<ReportsTab> self(this);
    window_.worker().post([self, references](ClientConnection& connection) {
        // Only the first failing reference and its error are reported; later blocks are still
        // read.
        IedClientError firstError = IED_ERROR_OK;
        QString failed;
        for (const QString& reference : references) {
            auto rcb = connection.readRcb(reference.toStdString());
            if (!rcb.ok()) {
                if (firstError == IED_ERROR_OK) {
                    firstError = rcb.error;
                    failed = reference;
                }
                // Reading stops once the connection is gone, since the rest would fail as well.
                // Other errors move on to the next block.
                if (!connection.connected()) break;
                continue;
            }
            // Each block is delivered as soon as it is read, so the rows fill in while the loop
            // continues.
            deliver(self, [self, reference, cells = BlockCells(rcb.value)] { self->showBlock(reference, cells); });
        }
        // The count in the status text is the number of blocks requested, not the number read
        // successfully.
        deliver(self, [self, firstError, failed, count = references.size()] {
            if (firstError != IED_ERROR_OK)
                self->window_.showFailure(failed, firstError);
            else
                self->window_.showStatus(Txt(TX_DONE).arg(self->scope_ + QStringLiteral(": %1 RCB").arg(count)));
            emit self->finished();
        });
    });
}

void ReportsTab::showBlock(const QString& reference, const std::vector<QString>& cells) {
    for (int i = 0; i < blocks_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = blocks_->topLevelItem(i);
        // Rows are matched by the reference stored in UserRole, and column 0 keeps showing that
        // reference.
        if (item->data(0, Qt::UserRole).toString() != reference) continue;
        for (int column = 1; column < ColumnCount; ++column)
            item->setText(column, cells[static_cast<std::size_t>(column)]);
        QFont font = item->font(0);
        // A block is bold while this tab holds a subscription for it.
        font.setBold(subscriptions_.count(reference) > 0);
        item->setFont(0, font);
    }
}

// Returns false when no row has that reference, for example before open's results have arrived.
bool ReportsTab::select(const QString& rcbReference) {
    for (int i = 0; i < blocks_->topLevelItemCount(); ++i) {
        if (blocks_->topLevelItem(i)->data(0, Qt::UserRole).toString() == rcbReference) {
            blocks_->setCurrentItem(blocks_->topLevelItem(i));
            return true;
        }
    }
    return false;
}

QString ReportsTab::selectedBlock() const {
    const QTreeWidgetItem* item = blocks_->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

void ReportsTab::readSelected() {
    const QString reference = selectedBlock();
    if (!reference.isEmpty() && !window_.lost()) readBlocks({reference});
}

void ReportsTab::enableSelected() {
    const QString reference = selectedBlock();
    if (reference.isEmpty() || window_.lost()) return;
    int triggers = 0;
    // Each checked box adds its flag bit to the mask written to the block.
    for (const auto& [flag, box] : triggers_) triggers |= box->isChecked() ? flag : 0;
    int options = 0;
    for (const auto& [flag, box] : options_) options |= box->isChecked() ? flag : 0;
    // The key is "address|block". A stored entry is used only when resume is checked and an entry
    // has been seen.
    const auto entry = LastEntries().find(window_.address() + QLatin1Char('|') + reference);
    const QByteArray resumeFrom = resume_->isChecked() && entry != LastEntries().end() ? entry->second : QByteArray();
    // The spin boxes never go below zero, so the casts keep their values.
    const auto integrity = static_cast<std::uint32_t>(integrity_->value());
    const auto bufTm = static_cast<std::uint32_t>(bufTm_->value());
    const bool gi = giOnEnable_->isChecked();
    const QString what = Txt(TX_ENABLE) + QLatin1Char(' ') + reference;
    window_.showStatus(Txt(TX_WORKING).arg(what));
    // Any earlier subscription for this block is removed from the map before a new one is made.
    subscriptions_.erase(reference);
    // Naming a large data set's values takes a request per member: shown, and it may be given up.
    auto cancelled = window_.beginProgress(0);

    QPointer<ReportsTab> self(this);
    window_.worker().post([self, reference, triggers, options, integrity, bufTm, gi, resumeFrom, what, cancelled,
                           inbox = inbox_](ClientConnection& connection) {
        // Ends the progress, shows the failure and emits finished on the tab's side; "return
        // fail(...)" ends the job.
        const auto fail = [&](IedClientError error) {
            deliver(self, [self, cancelled, what, error] {
                self->window_.endProgress(cancelled);
                self->window_.showFailure(what, error);
                emit self->finished();
            });
        };
        auto read = connection.readRcb(reference.toStdString());
        if (!read.ok()) return fail(read.error);
        ReportControlBlock& rcb = read.value;

        // The data set's members name the values of each report.
        std::vector<QString> members;
        std::vector<TypeSpecification> types;
        std::string dataSet = rcb.dataSetReference() ? rcb.dataSetReference() : "";
        // Only the first '$' becomes '.': "LD0/LLN0$DS1" is asked for as "LD0/LLN0.DS1".
        if (const auto dollar = dataSet.find('$'); dollar != std::string::npos) dataSet[dollar] = '.';
        if (!dataSet.empty()) {
            // The directory's error is not checked; a failed read leaves the member list empty.
            auto directory = connection.dataSetDirectory(dataSet);
            for (const std::string& member : directory.value.members) members.push_back(QString::fromStdString(member));
            // Every member typed, or none: the types of all asked for together.
            if (!members.empty() && members.size() <= kMaxTypedMembers && !*cancelled) {
                std::vector<relvaro::client::ObjectQuery> queries;
                for (const QString& member : members) {
                    const auto [memberReference, fcName] = SplitFcReference(member);
                    // An FC name that is not recognized is sent as IEC61850_FC_NONE.
                    const auto fc = relvaro::common::fcFromName(fcName.toStdString());
                    queries.push_back({relvaro::client::ObjectQuery::Kind::Type, memberReference.toStdString(),
                                       fc ? *fc : IEC61850_FC_NONE});
                }
                types.resize(members.size());
                std::size_t typed = 0;
                // The callback runs once per answer. Returning false stops further answers, so an
                // error or a cancel ends the fetch.
                connection.ask(queries, [&](std::size_t index, relvaro::client::ObjectAnswer answer) {
                    if (answer.error != IED_ERROR_OK) return false;
                    types[index] = std::move(answer.type);
                    // Progress goes to the window every 20 types, at 20, 40, 60 and so on.
                    if (++typed % 20 == 0)
                        deliver(self, [self, cancelled, done = static_cast<int>(typed),
                                       total = static_cast<int>(members.size())] {
                            self->window_.setProgress(cancelled, done, total);
                        });
                    return !*cancelled;
                });
                // A partial answer drops every type, so member i is never paired with another
                // member's type.
                if (typed != members.size()) types.clear();
            }
            if (types.size() != members.size()) types.clear();
        }

        // An empty or missing RptID subscribes with no RptID given.
        const char* rptId = rcb.rptId();
        // The subscription exists before the block is enabled, so the reports the server sends on
        // enabling, the GI among them, already have a handler. The member names and types are
        // copied into the handler.
        auto subscription = std::make_shared<ReportSubscription>(
            connection.subscribe(rcb.reference, rptId && *rptId ? std::optional<std::string>(rptId) : std::nullopt,
                                 [inbox, reference, members, types](const relvaro::client::Report& report) {
                                     inbox->add(RowsOf(report, reference, members, types));
                                 }));

        rcb.setTrgOps(triggers);
        rcb.setOptFlds(options);
        rcb.setIntgPd(integrity);
        rcb.setBufTm(bufTm);
        // The settings go in one write. An unbuffered block is also reserved in the same write.
        std::uint32_t mask = rcbMask({RcbElement::TrgOps, RcbElement::OptFlds, RcbElement::IntgPd, RcbElement::BufTm});
        if (!rcb.buffered) {
            rcb.setResv(true);
            mask |= rcbMask({RcbElement::Resv});
        }
        // Only a buffered block takes an EntryID. Writing the last seen entry lets the server
        // resume after it.
        if (rcb.buffered && !resumeFrom.isEmpty()) {
            MmsValue* entry = MmsValue_newOctetString(0, resumeFrom.size());
            MmsValue_setOctetString(entry, reinterpret_cast<const std::uint8_t*>(resumeFrom.constData()),
                                    static_cast<int>(resumeFrom.size()));
            rcb.setEntryId(entry);
            MmsValue_delete(entry);
            mask |= rcbMask({RcbElement::EntryId});
        }
        // Enabling is a separate write after the settings. If it is refused, an unbuffered block's
        // reservation is given back and the result of that write is ignored.
        IedClientError error = connection.writeRcb(rcb, mask, true);
        if (error == IED_ERROR_OK) {
            rcb.setRptEna(true);
            error = connection.writeRcb(rcb, rcbMask({RcbElement::RptEna}), true);
            if (error != IED_ERROR_OK && !rcb.buffered) {
                rcb.setResv(false);
                (void)connection.writeRcb(rcb, rcbMask({RcbElement::Resv}), true);
            }
        }
        // The GI is requested only after enabling has succeeded.
        if (error == IED_ERROR_OK && gi) {
            rcb.setGI(true);
            error = connection.writeRcb(rcb, rcbMask({RcbElement::GI}), true);
        }
        // After any failure the subscription is reset before the failure is reported.
        if (error != IED_ERROR_OK) {
            subscription->reset();
            return fail(error);
        }
        // The block is read again for display; if that read fails, the row keeps its old cells.
        auto again = connection.readRcb(reference.toStdString());
        deliver(self, [self, cancelled, reference, subscription, what,
                       cells = again.ok() ? BlockCells(again.value) : std::vector<QString>()] {
            self->window_.endProgress(cancelled);
            // The subscription is moved into the map on the tab's side, keyed by reference, so
            // each block holds at most one.
            self->subscriptions_[reference] = std::move(*subscription);
            if (!cells.empty()) self->showBlock(reference, cells);
            self->window_.showStatus(Txt(TX_DONE).arg(what));
            emit self->finished();
        });
    });
}

void ReportsTab::disableSelected() {
    const QString reference = selectedBlock();
    if (reference.isEmpty() || window_.lost()) return;
    const QString what = Txt(TX_DISABLE) + QLatin1Char(' ') + reference;
    QPointer<ReportsTab> self(this);
    window_.worker().post([self, reference, what](ClientConnection& connection) {
        // Starting from a block built from the reference alone, the writes still go out if the
        // read fails; a successful read replaces it.
        ReportControlBlock rcb(reference.toStdString());
        auto read = connection.readRcb(reference.toStdString());
        if (read.ok()) rcb = std::move(read.value);
        // Servers refuse giving up a reservation while the block is enabled: disable first, and
        // release even if disabling was refused.
        rcb.setRptEna(false);
        IedClientError error = connection.writeRcb(rcb, rcbMask({RcbElement::RptEna}), true);
        if (!rcb.buffered) {
            rcb.setResv(false);
            const IedClientError released = connection.writeRcb(rcb, rcbMask({RcbElement::Resv}), true);
            // The reported error is the disable's if that failed, otherwise the release's.
            if (error == IED_ERROR_OK) error = released;
        }
        auto again = connection.readRcb(reference.toStdString());
        deliver(self,
                [self, reference, what, error, cells = again.ok() ? BlockCells(again.value) : std::vector<QString>()] {
                    // The subscription is dropped whether or not the server accepted the writes.
                    self->subscriptions_.erase(reference);
                    if (!cells.empty()) self->showBlock(reference, cells);
                    if (error != IED_ERROR_OK)
                        self->window_.showFailure(what, error);
                    else
                        self->window_.showStatus(Txt(TX_DONE).arg(what));
                    emit self->finished();
                });
    });
}

void ReportsTab::giSelected() {
    const QString reference = selectedBlock();
    if (reference.isEmpty() || window_.lost()) return;
    const QString what = Txt(TX_GI) + QLatin1Char(' ') + reference;
    QPointer<ReportsTab> self(this);
    window_.worker().post([self, reference, what](ClientConnection& connection) {
        // The GI is written to a block built from the reference alone, without reading it first.
        ReportControlBlock rcb(reference.toStdString());
        rcb.setGI(true);
        const IedClientError error = connection.writeRcb(rcb, rcbMask({RcbElement::GI}), true);
        deliver(self, [self, what, error] {
            if (error != IED_ERROR_OK)
                self->window_.showFailure(what, error);
            else
                self->window_.showStatus(Txt(TX_DONE).arg(what));
            emit self->finished();
        });
    });
}

void ReportsTab::drainInbox() {
    // While paused, rows stay in the inbox, which trims itself at kMaxRows and counts the rest as
    // dropped.
    if (pause_->isChecked()) return;
    std::uint64_t dropped = 0;
    std::vector<LogRow> rows = inbox_->take(dropped);
    if (rows.empty() && dropped == 0) return;
    for (const LogRow& row : rows) {
        // The last entry seen per address and block is stored so a later enable can resume from
        // it.
        if (!row.entryId.isEmpty()) LastEntries()[window_.address() + QLatin1Char('|') + row.rcb] = row.entryId;
        // Points are sent only for members already trended whose value parsed as a number.
        if (row.number && trended_.contains(row.member)) emit trendPoint(row.member, row.ms, *row.number);
    }
    QScrollBar* scroll = logView_->verticalScrollBar();
    // Within two steps of the end counts as the bottom; the view follows new rows only then, so
    // reading older rows is not disturbed.
    const bool atBottom = scroll->value() >= scroll->maximum() - 2;
    log_->append(std::move(rows), dropped);
    if (atBottom) logView_->scrollToBottom();
    // Shows the reports received so far and the rows held, plus the dropped count once it is above
    // zero.
    QString counts = Txt(TX_REPORTS_SEEN).arg(inbox_->reports()).arg(log_->rowCount());
    if (log_->dropped() > 0) counts += QLatin1Char(' ') + Txt(TX_ROWS_DROPPED).arg(log_->dropped());
    counts_->setText(counts);
}

void ReportsTab::addSelectedMemberToTrend() {
    const QModelIndexList selected = logView_->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected) {
        // Selected rows belong to the filter proxy and are mapped back to the model's rows.
        const LogRow& row = log_->row(logFilter_->mapToSource(index).row());
        // Rows with no number, or with a member already trended, are skipped. A new member gets
        // its first point at once.
        if (!row.number || trended_.contains(row.member)) continue;
        trended_ << row.member;
        emit addToTrend(row.member);
        emit trendPoint(row.member, row.ms, *row.number);
    }
}

void ReportsTab::exportLog() {
    const QString path =
        QFileDialog::getSaveFileName(this, Txt(TX_EXPORT_CSV), QStringLiteral("reports.csv"), Txt(TX_CSV_FILES));
    // An empty path means the dialog was cancelled; a failed export is shown in the status bar.
    if (!path.isEmpty() && !log_->exportCsv(path)) window_.showStatus(Txt(TX_FAILED).arg(Txt(TX_EXPORT_CSV), path));
}

}  // namespace workbench
