/*
 * Builds the workbench window: seven tabs over one connection, a shared status line, a progress
 * bar with a cancel button, and a timer that watches the connection. Tabs report through
 * showStatus and showFailure and run long jobs between beginProgress and endProgress; the flag
 * beginProgress returns both identifies the current job and carries its cancellation, so calls
 * made for an older job are ignored. Once the connection is found lost, markLost fixes the loss
 * message in the status line and tells every tab, and nothing here clears that state. Signals from
 * the values and reports tabs feed the trend tab and bring it to the front.
 */
#include "ui/workbench/WorkbenchWindow.h"

#include <iterator>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "iec61850/client/client_connection.h"
#include "ui/workbench/ComtradePlot.h"
#include "ui/workbench/ControlsTab.h"
#include "ui/workbench/DataSetsTab.h"
#include "ui/workbench/FilesTab.h"
#include "ui/workbench/ReportsTab.h"
#include "ui/workbench/ServerTab.h"
#include "ui/workbench/TrendTab.h"
#include "ui/workbench/ValuesTab.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

namespace {
// Period of the connection poll in ms: a loss shows within about a second even if no request
// fails.
constexpr int kConnectionWatchMs = 1000;
}

// Shared table setup: whole rows selected, no in-place editing, no row numbers, rows one text line
// high plus 6 px, the last column filling the width.
QTableView* NewTableView(QWidget* parent, const char* name, QAbstractItemModel* model) {
    auto* view = new QTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

QColor SeriesColor(int index) {
    static const QRgb kColors[] = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b,
                                   0xe377c2, 0x17becf, 0x7f7f7f, 0xbcbd22, 0x393b79, 0x637939};
    constexpr int kCount = static_cast<int>(std::size(kColors));
    // Wraps any index, negative ones too, into the table: with 12 colours, 13 gives the second and
    // -1 gives the last, as (-1 % 12) is -1, plus 12 is 11.
    return QColor(kColors[((index % kCount) + kCount) % kCount]);
}

// The worker is built on the same connection before any tab; each tab gets the window itself, and
// the order of the addTab calls is the order of the tabs on screen.
WorkbenchWindow::WorkbenchWindow(relvaro::client::ClientConnection& connection, const QString& address, QWidget* parent)
    : QWidget(parent, Qt::Window),
      connection_(connection),
      address_(address),
      worker_(std::make_unique<WorkbenchWorker>(connection)) {
    setObjectName(QStringLiteral("Workbench"));
    resize(1000, 640);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("WorkbenchTabs"));
    addTab(values_ = new ValuesTab(*this), TX_TAB_VALUES);
    addTab(trend_ = new TrendTab(*this), TX_TAB_TREND);
    addTab(dataSets_ = new DataSetsTab(*this), TX_TAB_DATA_SETS);
    addTab(reports_ = new ReportsTab(*this), TX_TAB_REPORTS);
    addTab(controls_ = new ControlsTab(*this), TX_TAB_CONTROLS);
    addTab(files_ = new FilesTab(*this), TX_TAB_FILES);
    addTab(server_ = new ServerTab(*this), TX_TAB_SERVER);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("WorkbenchStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress_ = new QProgressBar(this);
    progress_->setMaximumWidth(200);
    progress_->hide();
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("WorkbenchCancel"));
    cancel_->hide();
    // Sets the current job's flag; with no job running the pointer is null and a click does
    // nothing.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (cancelled_) *cancelled_ = true;
    });

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(progress_);
    statusRow->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(statusRow);

    connect(files_, &FilesTab::recordFetched, this, &WorkbenchWindow::showRecord);
    connect(values_, &ValuesTab::addToTrend, trend_, &TrendTab::addPolledSeries);
    connect(reports_, &ReportsTab::addToTrend, trend_, &TrendTab::addFedSeries);
    connect(reports_, &ReportsTab::trendPoint, trend_, &TrendTab::feed);
    // The same addToTrend signals also switch to the trend tab; Qt calls slots in the order they
    // were connected, so the series is added first.
    connect(values_, &ValuesTab::addToTrend, this, [this] { tabs_->setCurrentWidget(trend_); });
    connect(reports_, &ReportsTab::addToTrend, this, [this] { tabs_->setCurrentWidget(trend_); });

    watch_ = new QTimer(this);
    watch_->setInterval(kConnectionWatchMs);
    connect(watch_, &QTimer::timeout, this, &WorkbenchWindow::checkConnection);
    watch_->start();

    // Last, once every widget it puts text on exists.
    retranslate();
}

WorkbenchWindow::~WorkbenchWindow() {
    // The worker first (its running job may still post to the tabs), then the tabs' own
    // subscriptions with them.
    worker_.reset();
}

void WorkbenchWindow::addTab(WorkbenchTab* tab, const TextPair& title) {
    tabs_->addTab(tab, Txt(title));
    // Only the title's address is kept; the TextPairs are namespace-scope constants, so it stays
    // valid, and retranslate renders it again in the current language.
    tools_.emplace_back(tab, &title);
}

void WorkbenchWindow::openValues(const QString& nodeReference) {
    tabs_->setCurrentWidget(values_);
    values_->open(nodeReference);
}

void WorkbenchWindow::openDataSets(const QString& device) {
    tabs_->setCurrentWidget(dataSets_);
    dataSets_->open(device);
}

void WorkbenchWindow::openReports(const QString& reference) {
    tabs_->setCurrentWidget(reports_);
    reports_->open(reference);
}

void WorkbenchWindow::openControls(const QString& nodeReference) {
    tabs_->setCurrentWidget(controls_);
    controls_->open(nodeReference);
}

void WorkbenchWindow::openFiles() {
    tabs_->setCurrentWidget(files_);
    files_->open();
}

void WorkbenchWindow::openServer(const QString& device) {
    tabs_->setCurrentWidget(server_);
    server_->open(device);
}

void WorkbenchWindow::showRecord(const QString& cfgPath) {
    // A child of the window, so retranslate finds it, yet shown as a window of its own;
    // WA_DeleteOnClose frees it when it is closed.
    auto* plot = new ComtradePlot(this);
    plot->setWindowFlag(Qt::Window);
    plot->setAttribute(Qt::WA_DeleteOnClose);
    // A file that does not open is reported in the status line and the plot is freed at once,
    // never shown.
    if (!plot->open(cfgPath)) {
        showStatus(plot->errorText());
        delete plot;
        return;
    }
    plot->setWindowTitle(QFileInfo(cfgPath).fileName() + QStringLiteral(" - ") + address_);
    plot->resize(1100, 700);
    plot->show();
}

void WorkbenchWindow::retranslate() {
    setWindowTitle(Txt(TX_WORKBENCH) + QStringLiteral(" - ") + address_);
    cancel_->setText(Txt(TX_CANCEL));
    for (const auto& [tab, title] : tools_) {
        tabs_->setTabText(tabs_->indexOf(tab), Txt(*title));
        tab->retranslate();
    }
    for (ComtradePlot* plot : findChildren<ComtradePlot*>(QString(), Qt::FindDirectChildrenOnly)) plot->retranslate();
    // Renders the loss message again in the new language, which the status line would otherwise
    // keep in the old one.
    if (lost_) status_->setText(Txt(TX_CONNECTION_LOST));
}

void WorkbenchWindow::showStatus(const QString& text) {
    if (lost_) return;  // the loss stays in view
    status_->setStyleSheet(QString());
    status_->setText(text);
}

void WorkbenchWindow::showFailure(const QString& what, IedClientError error) {
    // A connection error, or any error while the connection is already down, becomes the loss
    // state instead of a failure text.
    if (error == IED_ERROR_CONNECTION_LOST || error == IED_ERROR_NOT_CONNECTED || !connection_.connected()) {
        markLost();
        return;
    }
    showStatus(Txt(TX_FAILED).arg(what, ErrorText(error)));
}

std::shared_ptr<std::atomic<bool>> WorkbenchWindow::beginProgress(int total) {
    if (cancelled_) *cancelled_ = true;  // one long job at a time: the one before is given up
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    progress_->setRange(0, total);
    progress_->setValue(0);
    progress_->show();
    cancel_->show();
    return cancelled_;
}

void WorkbenchWindow::setProgress(const ProgressJob& job, int done, int total) {
    // A job that is no longer current, replaced by a later beginProgress or already ended,
    // compares unequal and changes nothing.
    if (job != cancelled_) return;
    progress_->setRange(0, total);
    progress_->setValue(done);
}

void WorkbenchWindow::endProgress(const ProgressJob& job) {
    if (job != cancelled_) return;
    cancelled_.reset();
    progress_->hide();
    cancel_->hide();
}

void WorkbenchWindow::checkConnection() {
    if (!lost_ && !connection_.connected()) markLost();
}

void WorkbenchWindow::markLost() {
    if (lost_) return;
    lost_ = true;
    watch_->stop();
    if (cancelled_) *cancelled_ = true;
    // endProgress with the current flag always matches, even when it is null, so the bar and the
    // button are hidden in either case.
    endProgress(cancelled_);
    status_->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
    status_->setText(Txt(TX_CONNECTION_LOST));
    // Each tab is told once, since lost_ is never reset here.
    for (const auto& tool : tools_) tool.first->connectionLost();
}

}  // namespace workbench
