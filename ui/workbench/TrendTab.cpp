/*
 * Plots numeric attributes against time in a chart, beside a list of series, a sampling period and
 * buttons to reset the zoom, remove series and export CSV. Polled series are read together: each
 * timer tick gathers the MMS names of the polled series whose reference converts, posts one
 * readVariables to the window's worker, and the reply is delivered back to the tab, which appends
 * finite numbers at the reply time. Fed series get points only through feed(). Appending marks a
 * series dirty. A 250 ms redraw timer copies dirty points into their lines and, while following_
 * holds, fits both axes to all points. A wheel or drag on the chart view emits userMoved, which
 * clears following_ until resetZoom.
 */
#include "ui/workbench/TrendTab.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include "iec61850/client/client_connection.h"
#include "iec61850/client/object_reference.h"
#include "iec61850/common/functional_constraints.h"
#include "ui/workbench/ValueRows.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

using relvaro::client::ClientConnection;

namespace {
// Points that arrive faster than this are batched into one replace per series at the next redraw.
constexpr int kRedrawMs = 250;
}

// Owned by series_; line is created with the chart as parent, handed to the chart by addSeries,
// and deleted explicitly in removeSelected.
struct TrendTab::Series {
    QString name;
    std::string reference;  // polled series only
    FunctionalConstraint fc = IEC61850_FC_NONE;
    bool polled = false;
    // Bounded by kMaxPoints in append, oldest dropped first.
    std::deque<QPointF> points;  // x: ms since 1970, y: the value
    QLineSeries* line = nullptr;
    // Set by append, cleared by redraw once the points are copied into line.
    bool dirty = false;
};

// ------------------------------------------------------------------------------------------
// Zoom and pan

void TrendChartView::wheelEvent(QWheelEvent* event) {
    // Only the sign of the vertical delta counts, so a fast scroll still zooms by one step.
    const qreal factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    const QRectF area = chart()->plotArea();
    const QPointF at = event->position();
    // Zooms about the pointer: the rectangle shrinks or grows around it.
    QRectF rect(0, 0, area.width() / factor, area.height() / factor);
    // Example: an 800x600 area centred at (400,300), pointer at (200,100), factor 1.25 gives a
    // 640x480 rectangle centred at (360,260); the pointer stays a quarter of the way across, as
    // before.
    rect.moveCenter(at + (area.center() - at) / factor);
    chart()->zoomIn(rect);
    emit userMoved();
    event->accept();
}

// A left press starts a pan and is consumed; other buttons go to QChartView.
void TrendChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        last_ = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        const QPointF delta = event->position() - last_;
        last_ = event->position();
        // x is negated so the content follows the pointer; y keeps its sign because screen y runs
        // downward while values run upward.
        chart()->scroll(-delta.x(), delta.y());
        emit userMoved();
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event) {
    // The release still goes to the base class after ending the drag.
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QChartView::mouseReleaseEvent(event);
}

// ------------------------------------------------------------------------------------------
// The tab

TrendTab::TrendTab(WorkbenchWindow& window) : WorkbenchTab(nullptr), window_(window) {
    setObjectName(QStringLiteral("TrendTab"));
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    timeAxis_ = new QDateTimeAxis(chart);
    timeAxis_->setFormat(QStringLiteral("HH:mm:ss"));
    timeAxis_->setTickCount(7);
    valueAxis_ = new QValueAxis(chart);
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(valueAxis_, Qt::AlignLeft);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Until points arrive, the axes show the last minute and 0..1.
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(now - 60000), QDateTime::fromMSecsSinceEpoch(now));
    valueAxis_->setRange(0, 1);

    view_ = new TrendChartView(chart, this);
    view_->setObjectName(QStringLiteral("TrendChart"));
    view_->setRenderHint(QPainter::Antialiasing);
    // Any zoom or pan stops redraw from refitting the axes.
    connect(view_, &TrendChartView::userMoved, this, [this] { following_ = false; });

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("TrendSeries"));
    list_->setMaximumWidth(340);
    list_->setMinimumWidth(300);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    periodLabel_ = new QLabel(this);
    period_ = new QSpinBox(this);
    period_->setObjectName(QStringLiteral("TrendPeriod"));
    // At most 3600 s, which is 3,600,000 ms once multiplied for the timer and fits in an int.
    period_->setRange(1, 3600);
    period_->setValue(1);
    resetZoom_ = new QPushButton(this);
    remove_ = new QPushButton(this);
    export_ = new QPushButton(this);
    export_->setObjectName(QStringLiteral("TrendExport"));
    hint_ = new QLabel(this);
    hint_->setWordWrap(true);

    auto* side = new QVBoxLayout;
    side->addWidget(list_, 1);
    auto* periodRow = new QHBoxLayout;
    periodRow->addWidget(periodLabel_);
    periodRow->addWidget(period_, 1);
    side->addLayout(periodRow);
    side->addWidget(resetZoom_);
    side->addWidget(remove_);
    side->addWidget(export_);
    side->addWidget(hint_);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(side);

    sampleTimer_ = new QTimer(this);
    connect(sampleTimer_, &QTimer::timeout, this, &TrendTab::sample);
    connect(period_, &QSpinBox::valueChanged, this, [this](int seconds) {
        // Only a running timer is restarted; a stopped one picks up the new period when
        // addPolledSeries starts it.
        if (sampleTimer_->isActive()) sampleTimer_->start(seconds * 1000);
    });
    redrawTimer_ = new QTimer(this);
    redrawTimer_->setInterval(kRedrawMs);
    connect(redrawTimer_, &QTimer::timeout, this, &TrendTab::redraw);
    // Runs for the tab's whole life, with or without a connection, so fed series keep drawing.
    redrawTimer_->start();
    connect(resetZoom_, &QPushButton::clicked, this, &TrendTab::resetZoom);
    connect(remove_, &QPushButton::clicked, this, &TrendTab::removeSelected);
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, Txt(TX_EXPORT_CSV), QStringLiteral("trend.csv"), Txt(TX_CSV_FILES));
        // An empty path means the dialog was cancelled and nothing is reported.
        if (!path.isEmpty() && !exportCsv(path)) window_.showStatus(Txt(TX_FAILED).arg(Txt(TX_EXPORT_CSV), path));
    });

    retranslate();
}

TrendTab::~TrendTab() = default;

void TrendTab::retranslate() {
    periodLabel_->setText(Txt(TX_SAMPLE_EVERY));
    period_->setSuffix(Txt(TX_SECONDS));
    resetZoom_->setText(Txt(TX_RESET_ZOOM));
    remove_->setText(Txt(TX_REMOVE_SERIES));
    export_->setText(Txt(TX_EXPORT_CSV));
    hint_->setText(Txt(TX_TREND_HINT));
}

// Polling restarts only when addPolledSeries is called again while the window is connected; fed
// series are unaffected.
void TrendTab::connectionLost() { sampleTimer_->stop(); }

// Linear search by display name; names stay unique because every caller of add checks find first.
TrendTab::Series* TrendTab::find(const QString& name) const {
    for (const auto& series : series_) {
        if (series->name == name) return series.get();
    }
    return nullptr;
}

TrendTab::Series* TrendTab::add(const QString& name) {
    auto series = std::make_unique<Series>();
    series->name = name;
    series->line = new QLineSeries(view_->chart());
    series->line->setName(name);
    view_->chart()->addSeries(series->line);
    // The colour follows the series' position at creation.
    series->line->setColor(SeriesColor(static_cast<int>(series_.size())));
    series->line->attachAxis(timeAxis_);
    series->line->attachAxis(valueAxis_);
    list_->addItem(name);
    series_.push_back(std::move(series));
    return series_.back().get();
}

void TrendTab::addPolledSeries(const QString& reference, int fc) {
    const std::string_view fcText = relvaro::common::fcName(static_cast<FunctionalConstraint>(fc));
    const QString name =
        reference + QLatin1Char('[') + QString::fromLatin1(fcText.data(), fcText.size()) + QLatin1Char(']');
    // The same reference with the same FC is added only once.
    if (find(name)) return;
    Series* series = add(name);
    series->polled = true;
    series->reference = reference.toStdString();
    series->fc = static_cast<FunctionalConstraint>(fc);
    // The first polled series starts the timer and samples at once instead of waiting a whole
    // period.
    if (!sampleTimer_->isActive() && !window_.lost()) {
        sampleTimer_->start(period_->value() * 1000);
        sample();
    }
}

void TrendTab::addFedSeries(const QString& name) {
    if (!find(name)) add(name);
}

void TrendTab::feed(const QString& name, qint64 msSinceEpoch, double value) {
    if (Series* series = find(name)) append(*series, msSinceEpoch, value);
}

void TrendTab::append(Series& series, qint64 ms, double value) {
    // NaN and infinities are dropped so the axis fitting in redraw sees finite values only.
    if (!std::isfinite(value)) return;
    series.points.emplace_back(static_cast<qreal>(ms), value);
    while (series.points.size() > kMaxPoints) series.points.pop_front();
    series.dirty = true;
}

std::size_t TrendTab::pointCount(const QString& name) const {
    const Series* series = find(name);
    return series ? series->points.size() : 0;
}

void TrendTab::sample() {
    // A tick while a read is in flight is skipped, not queued, so requests never overlap.
    if (sampling_ || window_.lost()) return;
    std::vector<relvaro::mms::ObjectName> names;
    QStringList seriesNames;
    for (const auto& series : series_) {
        if (!series->polled) continue;
        const auto variable = relvaro::client::toMmsVariableAccess(series->reference, series->fc);
        // A reference that does not convert is skipped silently on every tick.
        if (variable.error != IED_ERROR_OK) continue;
        names.push_back(variable.name);
        seriesNames << series->name;
    }
    // With no polled series left, for example after removal, polling stops until addPolledSeries
    // starts it again.
    if (names.empty()) {
        sampleTimer_->stop();
        return;
    }
    sampling_ = true;
    // The QPointer becomes null if the tab is destroyed while the read is in flight.
    QPointer<TrendTab> self(this);
    // Runs on the worker with its connection; names and seriesNames are captured by value, so
    // later changes to series_ do not affect the request.
    window_.worker().post([self, names, seriesNames](ClientConnection& connection) {
        auto values = connection.readVariables(names);
        // One timestamp for every value of the request, taken when the reply arrives.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::vector<std::optional<double>> numbers;
        if (values.ok())
            for (const auto& value : values.value) numbers.push_back(NumberOf(value.get()));
        deliver(self, [self, error = values.error, numbers, seriesNames, now] {
            // Cleared before the error check so that the next tick tries again after a failure.
            self->sampling_ = false;
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(Txt(TX_TAB_TREND), error);
                return;
            }
            // Values are matched to series by name, not by position in series_, because series may
            // be added or removed while the read is in flight; a value for a removed series is
            // dropped.
            for (std::size_t i = 0; i < numbers.size() && i < static_cast<std::size_t>(seriesNames.size()); ++i) {
                if (Series* series = self->find(seriesNames[static_cast<qsizetype>(i)]); series && numbers[i])
                    self->append(*series, now, *numbers[i]);
            }
        });
    });
}

void TrendTab::redraw() {
    bool any = false;
    for (const auto& series : series_) {
        if (!series->dirty) continue;
        // The whole window of points is copied, not only the new ones.
        series->line->replace(QList<QPointF>(series->points.begin(), series->points.end()));
        series->dirty = false;
        any = true;
    }
    // Without new points, or after the user zoomed or panned, the axes stay as they are.
    if (!any || !following_) return;
    qreal minX = std::numeric_limits<qreal>::max();
    qreal maxX = std::numeric_limits<qreal>::lowest();
    qreal minY = minX;
    qreal maxY = maxX;
    for (const auto& series : series_) {
        for (const QPointF& point : series->points) {
            minX = std::min(minX, point.x());
            maxX = std::max(maxX, point.x());
            minY = std::min(minY, point.y());
            maxY = std::max(maxY, point.y());
        }
    }
    // No points in any series leaves the limits inverted.
    if (minX > maxX) return;
    // The time span is at least one second: a single point at t gives t-1000..t.
    if (maxX - minX < 1000) minX = maxX - 1000;
    // Example: values 10..30 give a margin of 1, so 9..31; a flat 200 gives 10; a flat 0 gives
    // 0.5, so -0.5..0.5.
    const qreal margin = maxY > minY ? (maxY - minY) * 0.05 : std::max<qreal>(std::abs(maxY) * 0.05, 0.5);
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(minX)),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(maxX)));
    valueAxis_->setRange(minY - margin, maxY + margin);
    valueAxis_->applyNiceNumbers();  // round ticks
}

void TrendTab::resetZoom() {
    following_ = true;
    // Marking every series dirty lets redraw pass its check and refit even when nothing new
    // arrived.
    for (const auto& series : series_) series->dirty = true;
    redraw();
}

void TrendTab::removeSelected() {
    for (QListWidgetItem* item : list_->selectedItems()) {
        const QString name = item->text();
        auto it = std::find_if(series_.begin(), series_.end(), [&](const auto& s) { return s->name == name; });
        if (it != series_.end()) {
            view_->chart()->removeSeries((*it)->line);
            // removeSeries hands ownership back, so the line is deleted here.
            delete (*it)->line;
            series_.erase(it);
        }
        delete item;
    }
}

bool TrendTab::exportCsv(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
    QTextStream out(&file);
    // One row per point, grouped by series rather than merged by time.
    out << "time,series,value\n";
    for (const auto& series : series_) {
        QString name = series->name;
        // Quotes in the name are doubled, as CSV requires inside a quoted field.
        name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        for (const QPointF& point : series->points)
            out << LocalTimeText(static_cast<qint64>(point.x())) << ",\"" << name << "\","
                << QString::number(point.y(), 'g', 17) << '\n';
    }
    out.flush();
    // Write errors surface on the file only after the stream is flushed.
    return file.error() == QFileDevice::NoError;
}

}  // namespace workbench
