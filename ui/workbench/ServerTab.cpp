/*
 * Reads the connected server's identity and negotiated association parameters and shows them,
 * writes the server's live model to an SCL file, and checks the live model against an IED chosen
 * from an SCL file, with the differences listed in a filterable table that can be saved as text or
 * JSON. Every server or file access is posted to the window's worker with a QPointer to the tab,
 * and its results come back through deliver. The export and the check share the cancel flag held
 * in job_: beginProgress creates it, connectionLost sets it, and endJob clears it only for the job
 * that still owns it. The kind combo drives DifferenceFilter, and both exports write only the rows
 * the filter lets through.
 */
#include "ui/workbench/ServerTab.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "iec61850/client/client_connection.h"
#include "iec61850/common/mms_conformance.h"
#include "iec61850/scl/online_export.h"
#include "iec61850/scl/scl_reader.h"
#include "ui/CRelvaroDlg.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

namespace scl = relvaro::scl;
using relvaro::client::ClientConnection;
using scl::DifferenceKind;

namespace {

// Pairs a difference kind with its two-language label; DifferenceKindText searches kKinds
// linearly.
struct KindWords {
    DifferenceKind kind;
    TextPair words;
};

// A kind missing from this table is shown by its untranslated scl::kindName instead.
const KindWords kKinds[] = {
    {DifferenceKind::MissingLogicalDevice, {"缺少逻辑设备", "logical device missing"}},
    {DifferenceKind::ExtraLogicalDevice, {"多出逻辑设备", "extra logical device"}},
    {DifferenceKind::MissingLogicalNode, {"缺少逻辑节点", "logical node missing"}},
    {DifferenceKind::ExtraLogicalNode, {"多出逻辑节点", "extra logical node"}},
    {DifferenceKind::MissingDataObject, {"缺少数据对象", "data object missing"}},
    {DifferenceKind::ExtraDataObject, {"多出数据对象", "extra data object"}},
    {DifferenceKind::MissingDataAttribute, {"缺少数据属性", "data attribute missing"}},
    {DifferenceKind::ExtraDataAttribute, {"多出数据属性", "extra data attribute"}},
    {DifferenceKind::TypeDiffers, {"类型不同", "type differs"}},
    {DifferenceKind::FcDiffers, {"功能约束不同", "FC differs"}},
    {DifferenceKind::MissingDataSet, {"缺少数据集", "data set missing"}},
    {DifferenceKind::ExtraDataSet, {"多出数据集", "extra data set"}},
    {DifferenceKind::DataSetMembersDiffer, {"数据集成员不同", "data set members differ"}},
    {DifferenceKind::MissingReportControl, {"缺少报告控制块", "report control block missing"}},
    {DifferenceKind::ExtraReportControl, {"多出报告控制块", "extra report control block"}},
    {DifferenceKind::ReportSettingDiffers, {"报告设置不同", "report setting differs"}},
    {DifferenceKind::ConfigurationValueDiffers, {"配置值不同", "configuration value differs"}},
};

// Converts exactly text.size() bytes, so no terminating NUL is needed.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// On Windows the wide form keeps non-ASCII file names intact; elsewhere the UTF-8 bytes of the
// name are used as the narrow path.
std::filesystem::path PathOf(const QString& file) {
#ifdef _WIN32
    return std::filesystem::path(file.toStdWString());
#else
    return std::filesystem::path(file.toStdString());
#endif
}

// Empty server strings are shown as a dash, so a blank field cannot be mistaken for one that was
// never filled.
QString Dash(const QString& text) { return text.isEmpty() ? QStringLiteral("—") : text; }

QStringList NamesOf(const std::vector<std::string_view>& names) {
    QStringList list;
    for (std::string_view name : names) list << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    return list;
}

// What the association holds, read on the worker thread.
struct ServerFacts {
    // Kept apart from the values so that a failed identity read dashes only the vendor, model and
    // revision, while the association values still show.
    IedClientError identityError = IED_ERROR_OK;
    relvaro::mms::ServerIdentity identity;
    std::int32_t maxPduSize = 0;
    int outstanding = 0;
    relvaro::mms::InitiateParams initiate;
};

}  // namespace

// Uses the translated label when one exists, so the text follows the current language on each
// call.
QString DifferenceKindText(DifferenceKind kind) {
    for (const KindWords& entry : kKinds)
        if (entry.kind == kind) return Txt(entry.words);
    return QString::fromLatin1(scl::kindName(kind).data());
}

// ------------------------------------------------------------------------------------------
// Differences table

int DifferenceTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(differences_.size());
}

int DifferenceTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// Rows past the end give an empty value rather than indexing out of range.
QVariant DifferenceTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(differences_.size())) return {};
    const scl::Difference& difference = differences_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case Kind: return DifferenceKindText(difference.kind);
            case Object: return FromUtf8(difference.reference);
            case Expected: return FromUtf8(difference.expected);
            case Found: return FromUtf8(difference.actual);
            default: return {};
        }
    }
    // The kind tooltip gives the untranslated kind name; the Expected and Found tooltips repeat
    // the full text, so values cut short by the column width can still be read.
    if (role == Qt::ToolTipRole) {
        if (index.column() == Kind) return QString::fromLatin1(scl::kindName(difference.kind).data());
        if (index.column() == Expected) return FromUtf8(difference.expected);
        if (index.column() == Found) return FromUtf8(difference.actual);
    }
    return {};
}

QVariant DifferenceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The order must match the column enum Kind, Object, Expected, Found, because section indexes
    // this array directly.
    static const TextPair* const kHeaders[] = {&TX_COL_KIND, &TX_COL_OBJECT, &TX_COL_EXPECTED, &TX_COL_FOUND};
    return section >= 0 && section < ColumnCount ? Txt(*kHeaders[section]) : QVariant();
}

// A reset is used because the whole list is replaced; the filter proxy then re-reads every row.
void DifferenceTableModel::setDifferences(std::vector<scl::Difference> differences) {
    beginResetModel();
    differences_ = std::move(differences);
    endResetModel();
}

// Only the Kind column and the headers hold translated text, so only they are marked changed, and
// there is no row range to mark when the list is empty.
void DifferenceTableModel::retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (!differences_.empty()) emit dataChanged(index(0, Kind), index(rowCount() - 1, Kind));
}

void DifferenceFilter::setKind(std::optional<DifferenceKind> kind) {
    kind_ = kind;
    invalidateFilter();
}

// With no kind set, every row passes. The cast relies on the constructor having set a
// DifferenceTableModel as the source.
bool DifferenceFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const auto* model = static_cast<const DifferenceTableModel*>(sourceModel());
    return !kind_ || model->differences()[static_cast<std::size_t>(sourceRow)].kind == *kind_;
}

// ------------------------------------------------------------------------------------------
// The tab

ServerTab::ServerTab(WorkbenchWindow& window) : WorkbenchTab(nullptr), window_(window) {
    // Object names let each widget be found by name. The caption labels in labels_ stay empty
    // until retranslate fills them.
    setObjectName(QStringLiteral("ServerTab"));
    deviceLabel_ = new QLabel(this);
    QFont bold = deviceLabel_->font();
    bold.setBold(true);
    deviceLabel_->setFont(bold);
    refresh_ = new QPushButton(this);
    refresh_->setObjectName(QStringLiteral("ServerRefresh"));

    for (QLabel*& label : labels_) label = new QLabel(this);
    // Each value label shows a dash until the first read and can be selected with the mouse for
    // copying.
    const auto value = [this](const char* name) {
        auto* label = new QLabel(QStringLiteral("—"), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    vendorValue_ = value("ServerVendor");
    modelValue_ = value("ServerModel");
    revisionValue_ = value("ServerRevision");
    pduValue_ = value("ServerPduSize");
    outstandingValue_ = value("ServerOutstanding");
    nestingValue_ = value("ServerNesting");
    versionValue_ = value("ServerVersion");
    servicesValue_ = value("ServerServices");
    servicesValue_->setWordWrap(true);
    servicesValue_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    parametersValue_ = value("ServerParameters");

    identityBox_ = new QGroupBox(this);
    auto* identity = new QFormLayout(identityBox_);
    // Index order in labels_: 0 to 2 hold the identity captions, 3 to 6 the association captions,
    // and 7 the parameters caption, matching kCaptions in retranslate.
    identity->addRow(labels_[0], vendorValue_);
    identity->addRow(labels_[1], modelValue_);
    identity->addRow(labels_[2], revisionValue_);
    associationBox_ = new QGroupBox(this);
    auto* association = new QFormLayout(associationBox_);
    association->addRow(labels_[3], pduValue_);
    association->addRow(labels_[4], outstandingValue_);
    association->addRow(labels_[5], nestingValue_);
    association->addRow(labels_[6], versionValue_);
    servicesBox_ = new QGroupBox(this);
    auto* services = new QVBoxLayout(servicesBox_);
    services->addWidget(servicesValue_);
    auto* parameterRow = new QHBoxLayout;
    parameterRow->addWidget(labels_[7]);
    parameterRow->addWidget(parametersValue_, 1);
    services->addLayout(parameterRow);
    services->addStretch(1);

    sclBox_ = new QGroupBox(this);
    exportScl_ = new QPushButton(this);
    exportScl_->setObjectName(QStringLiteral("ServerExportScl"));
    fileLabel_ = new QLabel(this);
    fileName_ = new QLineEdit(this);
    fileName_->setObjectName(QStringLiteral("ServerSclFile"));
    fileName_->setReadOnly(true);
    browse_ = new QPushButton(this);
    browse_->setObjectName(QStringLiteral("ServerBrowse"));
    iedLabel_ = new QLabel(this);
    ied_ = new QComboBox(this);
    ied_->setObjectName(QStringLiteral("ServerIed"));
    ied_->setMinimumContentsLength(10);
    ied_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    check_ = new QPushButton(this);
    check_->setObjectName(QStringLiteral("ServerCheck"));
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("ServerSummary"));
    // Ignored horizontal size policy lets a long summary be clipped instead of widening the whole
    // row.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    filterLabel_ = new QLabel(this);
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("ServerKind"));
    kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    exportText_ = new QPushButton(this);
    exportText_->setObjectName(QStringLiteral("ServerExportText"));
    exportJson_ = new QPushButton(this);
    exportJson_->setObjectName(QStringLiteral("ServerExportJson"));

    // The view shows the proxy, not the model, so a view row number must be mapped through filter_
    // before indexing differences.
    model_ = new DifferenceTableModel(this);
    filter_ = new DifferenceFilter(this);
    filter_->setSourceModel(model_);
    view_ = NewTableView(this, "ServerDifferences", filter_);
    view_->setColumnWidth(DifferenceTableModel::Kind, 190);
    view_->setColumnWidth(DifferenceTableModel::Object, 380);
    view_->setColumnWidth(DifferenceTableModel::Expected, 200);

    auto* top = new QHBoxLayout;
    top->addWidget(deviceLabel_);
    top->addStretch(1);
    top->addWidget(exportScl_);
    top->addWidget(refresh_);
    auto* facts = new QHBoxLayout;
    facts->addWidget(identityBox_);
    facts->addWidget(associationBox_);
    facts->addWidget(servicesBox_, 1);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileLabel_);
    fileRow->addWidget(fileName_, 1);
    fileRow->addWidget(browse_);
    fileRow->addWidget(iedLabel_);
    fileRow->addWidget(ied_);
    fileRow->addWidget(check_);
    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(summary_, 1);
    resultRow->addWidget(filterLabel_);
    resultRow->addWidget(kind_);
    resultRow->addWidget(exportText_);
    resultRow->addWidget(exportJson_);
    auto* scl = new QVBoxLayout(sclBox_);
    scl->addLayout(fileRow);
    scl->addLayout(resultRow);
    scl->addWidget(view_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(facts);
    layout->addWidget(sclBox_, 1);

    connect(refresh_, &QPushButton::clicked, this, &ServerTab::refresh);
    connect(exportScl_, &QPushButton::clicked, this, [this] {
        // The button text doubles as the dialog title, with its trailing ellipsis removed.
        const QString path = QFileDialog::getSaveFileName(this, Txt(TX_EXPORT_SCL).remove(QStringLiteral("…")),
                                                          QString(), Txt(TX_SCL_FILES));
        if (!path.isEmpty()) exportScl(path);
    });
    connect(browse_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, Txt(TX_SCL_FILE), file_, Txt(TX_SCL_FILES));
        if (!path.isEmpty()) chooseFile(path);
    });
    connect(check_, &QPushButton::clicked, this, &ServerTab::check);
    // Each kind item carries the kind as an int in its data. The "All" item carries none, so its
    // invalid data clears the filter.
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant kind = kind_->currentData();
        filter_->setKind(kind.isValid() ? std::optional(static_cast<DifferenceKind>(kind.toInt())) : std::nullopt);
    });
    connect(exportText_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, Txt(TX_EXPORT_TEXT).remove(QStringLiteral("…")),
                                                          QString(), Txt(TX_TEXT_FILES));
        if (!path.isEmpty()) exportText(path);
    });
    connect(exportJson_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, Txt(TX_EXPORT_JSON).remove(QStringLiteral("…")),
                                                          QString(), Txt(TX_JSON_FILES));
        if (!path.isEmpty()) exportJson(path);
    });

    // Texts first, which also fills the kind choices with only "All"; then the buttons are enabled
    // for the current connection state.
    retranslate();
    updateButtons();
}

void ServerTab::retranslate() {
    refresh_->setText(Txt(TX_REFRESH));
    identityBox_->setTitle(Txt(TX_IDENTITY));
    associationBox_->setTitle(Txt(TX_NEGOTIATED));
    servicesBox_->setTitle(Txt(TX_SERVICES));
    sclBox_->setTitle(Txt(TX_SCL));
    static const TextPair* const kCaptions[] = {&TX_VENDOR,      &TX_MODEL,   &TX_REVISION,    &TX_MAX_PDU,
                                                &TX_OUTSTANDING, &TX_NESTING, &TX_MMS_VERSION, &TX_PARAMETERS};
    // The count of 8 must stay equal to the size of labels_ and kCaptions.
    for (int i = 0; i < 8; ++i) labels_[i]->setText(Txt(*kCaptions[i]));
    exportScl_->setText(Txt(TX_EXPORT_SCL));
    fileLabel_->setText(Txt(TX_SCL_FILE));
    browse_->setText(Txt(TX_BROWSE));
    iedLabel_->setText(Txt(TX_IED));
    check_->setText(Txt(TX_CHECK_SCL));
    filterLabel_->setText(Txt(TX_FILTER));
    exportText_->setText(Txt(TX_EXPORT_TEXT));
    exportJson_->setText(Txt(TX_EXPORT_JSON));
    // The kind choices are rebuilt because their labels embed translated kind names; showSummary
    // rewrites the summary only when a result exists.
    model_->retranslate();
    fillKindChoices();
    showSummary();
}

void ServerTab::connectionLost() {
    // Setting the running job's flag makes the export or check stop at its next cancelled() poll.
    // The job still calls endJob when its result arrives.
    if (job_) *job_ = true;
    for (QPushButton* button : {refresh_, exportScl_, check_}) button->setEnabled(false);
}

void ServerTab::updateButtons() {
    const bool online = !window_.lost();
    refresh_->setEnabled(online);
    exportScl_->setEnabled(online);
    // A check needs a live connection, a chosen file and at least one IED read from it. The
    // exports need only a stored result, so they stay usable offline.
    check_->setEnabled(online && !file_.isEmpty() && ied_->count() > 0);
    exportText_->setEnabled(result_.has_value());
    exportJson_->setEnabled(result_.has_value());
}

// Reads the new device's facts at once. The device name is also used later by chooseFile to
// preselect the matching IED.
void ServerTab::open(const QString& device) {
    device_ = device;
    deviceLabel_->setText(window_.address() + QStringLiteral("  (") + device + QLatin1Char(')'));
    refresh();
}

QString ServerTab::vendor() const { return vendorValue_->text(); }
QString ServerTab::modelName() const { return modelValue_->text(); }
QString ServerTab::revision() const { return revisionValue_->text(); }

void ServerTab::refresh() {
    // Does nothing once the connection is lost, because the worker job needs a connection.
    if (window_.lost()) return;
    window_.showStatus(Txt(TX_WORKING).arg(Txt(TX_READING_IDENTITY)));
    QPointer<ServerTab> self(this);
    window_.worker().post([self](ClientConnection& connection) {
        // The facts sit in a shared_ptr, so copying the delivery lambda does not copy the identity
        // strings.
        auto facts = std::make_shared<ServerFacts>();
        auto identity = connection.identity();
        facts->identityError = identity.error;
        facts->identity = std::move(identity.value);
        facts->maxPduSize = connection.maxPduSize();
        facts->outstanding = connection.maxOutstanding();
        facts->initiate = connection.initiateResponse();
        deliver(self, [self, facts] {
            // A failed identity read still updates the association values; only the three identity
            // fields fall back to dashes.
            self->identityRead_ = facts->identityError == IED_ERROR_OK;
            self->vendor_ = FromUtf8(facts->identity.vendorName);
            self->modelName_ = FromUtf8(facts->identity.modelName);
            self->revision_ = FromUtf8(facts->identity.revision);
            self->maxPduSize_ = facts->maxPduSize;
            self->outstanding_ = facts->outstanding;
            self->nesting_ = facts->initiate.dataStructureNestingLevel;
            self->version_ = facts->initiate.versionNumber;
            self->services_ = NamesOf(relvaro::common::supportedServiceNames(facts->initiate.servicesSupported));
            self->parameters_ = NamesOf(relvaro::common::parameterCbbNames(facts->initiate.parameterCbb));
            self->showAssociation();
            if (facts->identityError != IED_ERROR_OK)
                self->window_.showFailure(Txt(TX_READING_IDENTITY), facts->identityError);
            else
                self->window_.showStatus(Txt(TX_DONE).arg(Txt(TX_READING_IDENTITY)));
            emit self->finished();
        });
    });
}

void ServerTab::showAssociation() {
    vendorValue_->setText(identityRead_ ? Dash(vendor_) : QStringLiteral("—"));
    modelValue_->setText(identityRead_ ? Dash(modelName_) : QStringLiteral("—"));
    revisionValue_->setText(identityRead_ ? Dash(revision_) : QStringLiteral("—"));
    pduValue_->setText(QString::number(maxPduSize_));
    outstandingValue_->setText(QString::number(outstanding_));
    // A nesting level of 0 is shown as a dash, not as a number.
    nestingValue_->setText(nesting_ > 0 ? QString::number(nesting_) : QStringLiteral("—"));
    versionValue_->setText(QString::number(version_));
    servicesValue_->setText(services_.isEmpty() ? QStringLiteral("—") : services_.join(QStringLiteral(", ")));
    parametersValue_->setText(parameters_.isEmpty() ? QStringLiteral("—") : parameters_.join(QStringLiteral(", ")));
}

void ServerTab::endJob(const std::shared_ptr<std::atomic<bool>>& job) {
    // If a later export or check replaced job_ before this one ended, this earlier job leaves both
    // job_ and the progress display to the later one.
    if (job_ != job) return;  // a later job runs; the progress is its own
    job_.reset();
    window_.endProgress(job);
}

void ServerTab::exportScl(const QString& path) {
    if (window_.lost()) return;
    const QString what = Txt(TX_EXPORT_SCL).remove(QStringLiteral("…"));
    // The same flag is returned to this job, stored in job_ for connectionLost and captured by the
    // worker lambda.
    auto cancelled = job_ = window_.beginProgress(0);
    window_.showStatus(Txt(TX_WORKING).arg(Txt(TX_READING_MODEL)));
    QPointer<ServerTab> self(this);
    WorkbenchWorker* worker = &window_.worker();  // outlives the job: its end waits for it
    window_.worker().post([self, worker, cancelled, path, what](ClientConnection& connection) {
        scl::MirrorOptions options;
        // The export also stops when the worker itself is shutting down, not only when the user or
        // connectionLost cancels.
        options.cancelled = [cancelled, worker] { return cancelled->load() || worker->stopping(); };
        // Called on the worker for each step; every report is passed back through deliver before
        // it touches the window's progress.
        options.progress = [self, cancelled](std::size_t done, std::size_t total) {
            deliver(self, [self, cancelled, done, total] {
                self->window_.setProgress(cancelled, static_cast<int>(done), static_cast<int>(total));
            });
        };
        const scl::SclExport exported =
            scl::exportScl(connection, PathOf(path).string(), scl::SclWriteOptions{}, options);
        deliver(self, [self, cancelled, path, what, exported] {
            self->endJob(cancelled);
            // Checked in this order: cancellation, then a protocol error, then a file write error;
            // only when all three are clear is success reported, with the count of logical devices
            // and the IED name.
            if (exported.cancelled)
                self->window_.showStatus(Txt(TX_CANCELLED).arg(what));
            else if (exported.error != IED_ERROR_OK)
                self->window_.showFailure(what, exported.error);
            else if (!exported.writeError.empty())
                self->window_.showStatus(Txt(TX_FILE_NOT_WRITTEN).arg(QDir::toNativeSeparators(path)));
            else
                self->window_.showStatus(Txt(TX_EXPORTED)
                                             .arg(QDir::toNativeSeparators(path))
                                             .arg(exported.logicalDevices)
                                             .arg(FromUtf8(exported.iedName)));
            emit self->finished();
        });
    });
}

void ServerTab::chooseFile(const QString& path) {
    // The IED list is cleared and the buttons updated at once, so Check stays disabled until the
    // new list arrives.
    file_ = path;
    fileName_->setText(QDir::toNativeSeparators(path));
    ied_->clear();
    updateButtons();
    QPointer<ServerTab> self(this);
    // Read on the worker: a substation file may be large.
    window_.worker().post([self, path](ClientConnection&) {
        const scl::SclIedList list = scl::listIeds(PathOf(path));
        QStringList names;
        // Only IEDs with at least one access point are offered for checking.
        for (const scl::SclIed& ied : list.ieds)
            if (!ied.accessPoints.empty()) names << FromUtf8(ied.name);
        const QString error = list.error ? FromUtf8(list.error->text()) : QString();
        deliver(self, [self, path, names, error] {
            if (self->file_ != path) return;  // another file was chosen since
            if (!error.isEmpty()) {
                self->window_.showStatus(Txt(TX_FILE_NOT_READ).arg(error));
            } else {
                self->ied_->addItems(names);
                // The IED whose name the device's begins with (device names are IED name + instance).
                int best = -1;
                for (int i = 0; i < names.size(); ++i)
                    if (self->device_.startsWith(names[i]) && (best < 0 || names[i].size() > names[best].size()))
                        best = i;
                self->ied_->setCurrentIndex(names.isEmpty() ? -1 : std::max(best, 0));
            }
            self->updateButtons();
            emit self->finished();
        });
    });
}

void ServerTab::check() {
    // The same conditions that enable the Check button, checked again because the method can be
    // called directly.
    if (window_.lost() || file_.isEmpty() || ied_->count() == 0) return;
    const QString what = Txt(TX_CHECKING).arg(QFileInfo(file_).fileName());
    std::string host;
    // The port stays 102 unless SplitServerAddress sets another one from the address.
    int port = 102;
    CRelvaroDlg::SplitServerAddress(window_.address().toStdString(), host, port);
    auto cancelled = job_ = window_.beginProgress(0);
    window_.showStatus(Txt(TX_WORKING).arg(what));
    QPointer<ServerTab> self(this);
    WorkbenchWorker* worker = &window_.worker();  // outlives the job: its end waits for it
    // The file and IED name are captured now, so choosing another file while the check runs does
    // not change what is checked.
    window_.worker().post([self, worker, cancelled, what, path = file_, ied = ied_->currentText().toStdString(),
                           address = scl::IedAddress{host, port}](ClientConnection& connection) {
        // The SCL file is loaded on the worker. A read error ends the job early with the reader's
        // message and never touches the server.
        const scl::SclModel expected = scl::loadScl(PathOf(path), ied);
        if (expected.error) {
            deliver(self, [self, cancelled, error = FromUtf8(expected.error->text())] {
                self->endJob(cancelled);
                self->window_.showStatus(Txt(TX_FILE_NOT_READ).arg(error));
                emit self->finished();
            });
            return;
        }
        scl::CheckOptions options;
        options.mirror.cancelled = [cancelled, worker] { return cancelled->load() || worker->stopping(); };
        options.mirror.progress = [self, cancelled](std::size_t done, std::size_t total) {
            deliver(self, [self, cancelled, done, total] {
                self->window_.setProgress(cancelled, static_cast<int>(done), static_cast<int>(total));
            });
        };
        // The IED name from the loaded SCL overwrites the one in the result, so the summary and
        // the exports name the IED from the file.
        scl::IedCheckResult result = scl::checkIed(*expected.model, connection, address, options);
        result.iedName = expected.iedName;
        deliver(self, [self, cancelled, what, result] {
            self->endJob(cancelled);
            switch (result.status) {
                case scl::IedCheckStatus::Cancelled: self->window_.showStatus(Txt(TX_CANCELLED).arg(what)); break;
                // Unreachable and Failed both show the client error. Every other status goes
                // through showResult, including a check with no differences.
                case scl::IedCheckStatus::Unreachable:
                case scl::IedCheckStatus::Failed: self->window_.showFailure(what, result.clientError); break;
                default: self->showResult(result); break;
            }
            emit self->finished();
        });
    });
}

void ServerTab::showResult(scl::IedCheckResult result) {
    // The model is filled first, because fillKindChoices counts kinds from the model's list.
    model_->setDifferences(result.differences);
    result_ = std::move(result);
    fillKindChoices();
    showSummary();
    window_.showStatus(summary_->text());
    updateButtons();
}

void ServerTab::showSummary() {
    // Without a result the summary keeps its text; retranslate calls this before any check has
    // run.
    if (!result_) return;
    const QString ied = FromUtf8(result_->iedName);
    summary_->setText(result_->differences.empty() ? Txt(TX_CHECK_SAME).arg(ied)
                                                   : Txt(TX_CHECK_DIFFERS).arg(ied).arg(result_->differences.size()));
}

void ServerTab::fillKindChoices() {
    std::map<int, int> counts;
    // The std::map keeps kinds ordered by enum value. For example, three TypeDiffers rows give one
    // item "type differs (3)".
    for (const scl::Difference& difference : model_->differences()) ++counts[static_cast<int>(difference.kind)];
    const QVariant chosen = kind_->currentData();
    // Signals are blocked so clearing and refilling the combo does not run the filter lambda on
    // each intermediate index. The filter is set once, explicitly, at the end.
    kind_->blockSignals(true);
    kind_->clear();
    kind_->addItem(Txt(TX_ALL));
    for (const auto& [kind, count] : counts)
        kind_->addItem(QStringLiteral("%1 (%2)").arg(DifferenceKindText(static_cast<DifferenceKind>(kind))).arg(count),
                       kind);
    // The previous choice is found again by its kind. If that kind is no longer present, findData
    // gives -1 and "All" is selected.
    const int index = chosen.isValid() ? kind_->findData(chosen) : 0;
    kind_->setCurrentIndex(index < 0 ? 0 : index);
    kind_->blockSignals(false);
    const QVariant kind = kind_->currentData();
    filter_->setKind(kind.isValid() ? std::optional(static_cast<DifferenceKind>(kind.toInt())) : std::nullopt);
}

scl::IedCheckResult ServerTab::shownResult() const {
    // Keeps the result's other fields but replaces the differences with the rows the filter shows,
    // in the proxy's row order.
    scl::IedCheckResult shown = result_ ? *result_ : scl::IedCheckResult{};
    shown.differences.clear();
    for (int row = 0; row < filter_->rowCount(); ++row)
        shown.differences.push_back(
            model_->differences()[static_cast<std::size_t>(filter_->mapToSource(filter_->index(row, 0)).row())]);
    return shown;
}

bool ServerTab::save(const QString& path, const QByteArray& contents) {
    QFile file(path);
    // A short write counts as a failure just like a failed open; the file is truncated first.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()) {
        window_.showStatus(Txt(TX_FILE_NOT_WRITTEN).arg(QDir::toNativeSeparators(path)));
        return false;
    }
    window_.showStatus(Txt(TX_SAVED).arg(QDir::toNativeSeparators(path)));
    return true;
}

bool ServerTab::exportText(const QString& path) {
    if (!result_) return false;
    // Exports only what the table currently shows under the kind filter, not the full result.
    return save(path, QByteArray::fromStdString(scl::checkText(shownResult())));
}

// Same rule as exportText: without a result nothing is written and false is returned.
bool ServerTab::exportJson(const QString& path) {
    if (!result_) return false;
    return save(path, QByteArray::fromStdString(scl::checkJsonText(shownResult())));
}

}  // namespace workbench
