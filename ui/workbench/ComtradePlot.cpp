/*
 * Shows a COMTRADE record read from a .cfg file as two stacked charts: analogue curves with one
 * value axis per unit on top, and digital channels as step traces below. The shared time axis is
 * either milliseconds after the trigger or the recorder's wall clock. open() loads the record and
 * works out its time span and each channel's value range. build() recreates the series and axes
 * for the record and the time base, and redraw() fills in only the visible samples, thinned to
 * about one bucket per pixel column. Zoom and pan change fromMs_ and toMs_ through
 * setVisibleRange, which queues one redraw on a zero-interval timer.
 */
#include "ui/workbench/ComtradePlot.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>

#include <QCategoryAxis>
#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include "comtrade/comtrade_reader.h"
#include "ui/workbench/ComtradeTexts.h"
#include "ui/workbench/WorkbenchWindow.h"

namespace workbench {

namespace ct = relvaro::comtrade;

namespace {

// Channel bands are 1.5 apart, so a step of height 1 leaves a gap of 0.5 to the next channel.
constexpr double kDigitalPitch = 1.5;  // a digital channel's band: its step is 1 high
// Caps the bucket count, which otherwise follows the plot width in pixels.
constexpr int kMaxBuckets = 4096;

// The points of one analogue channel over samples [first, last): every sample when they are
// few, otherwise the minimum and maximum of each bucket (a pixel column), in sample order.
void decimate(QList<QPointF>& out, const std::vector<double>& times, const std::vector<double>& values,
              std::size_t first, std::size_t last, double fromUs, double toUs, int buckets, double offsetUs,
              double originMs) {
    // Sample time in µs to chart x: milliseconds after the trigger plus the origin; with offset
    // 20000 µs and origin 0, a sample at 20500 µs lands at 0.5.
    const auto x = [&](std::size_t n) { return (times[n] - offsetUs) / 1000.0 + originMs; };
    // With 800 buckets, up to 3200 samples are drawn as they are; only larger ranges are reduced
    // to extremes per bucket.
    if (last - first <= static_cast<std::size_t>(buckets) * 4) {
        for (std::size_t n = first; n < last; ++n)
            if (std::isfinite(values[n])) out.append(QPointF(x(n), values[n]));
        return;
    }
    // Bucket width in µs over the visible range; the extra sample on either side falls into bucket
    // -1 or one past the last.
    const double width = (toUs - fromUs) / buckets;
    double current = std::numeric_limits<double>::quiet_NaN();
    std::size_t low = 0, high = 0;
    bool have = false;
    const auto flush = [&] {
        if (!have) return;
        // The minimum and maximum go out in sample order so the line never runs back in time; when
        // both are the same sample, it goes out once.
        const std::size_t a = std::min(low, high), b = std::max(low, high);
        out.append(QPointF(x(a), values[a]));
        if (b != a) out.append(QPointF(x(b), values[b]));
    };
    for (std::size_t n = first; n < last; ++n) {
        const double v = values[n];
        if (!std::isfinite(v)) continue;
        // floor keeps the sample just before fromUs in its own negative bucket instead of merging
        // it with bucket 0.
        const double bucket = std::floor((times[n] - fromUs) / width);
        // A new bucket writes out the previous one and starts with this sample as both its low and
        // its high.
        if (!have || bucket != current) {
            flush();
            current = bucket;
            low = high = n;
            have = true;
        } else if (v < values[low]) {
            low = n;
        } else if (v > values[high]) {
            high = n;
        }
    }
    // The last bucket is never followed by a change, so it is written out here.
    flush();
}

// The steps of one digital channel: a corner pair per change, at most two changes per bucket.
void steps(QList<QPointF>& out, const std::vector<double>& times, const std::vector<std::uint8_t>& bits,
           std::size_t first, std::size_t last, double fromUs, double toUs, int buckets, double offsetUs,
           double originMs, double base) {
    // An empty range gives no points, and bits[first] is not read.
    if (first >= last) return;
    const auto x = [&](std::size_t n) { return (times[n] - offsetUs) / 1000.0 + originMs; };
    const auto y = [&](std::uint8_t bit) { return base + (bit ? 1.0 : 0.0); };
    const double width = (toUs - fromUs) / buckets;
    // The trace starts at the first sample's level even when no change follows.
    out.append(QPointF(x(first), y(bits[first])));
    double lastBucket = std::numeric_limits<double>::quiet_NaN();
    int inBucket = 0;
    for (std::size_t n = first + 1; n < last; ++n) {
        if (bits[n] == bits[n - 1]) continue;
        const double bucket = std::floor((times[n] - fromUs) / width);
        // Once a bucket holds four points (two changes), further changes inside it are skipped, so
        // a fast-toggling channel adds at most four points per pixel column.
        if (bucket == lastBucket && inBucket >= 4) continue;
        if (bucket != lastBucket) {
            lastBucket = bucket;
            inBucket = 0;
        }
        // Two points at the same x, old level then new, make a vertical edge and so a square step.
        out.append(QPointF(x(n), y(bits[n - 1])));
        out.append(QPointF(x(n), y(bits[n])));
        inBucket += 2;
    }
    // The closing point carries the final level out to the last sample.
    out.append(QPointF(x(last - 1), y(bits[last - 1])));
}

// A tick interval of 1, 2 or 5 times a power of ten, about `count` to a span.
double tickInterval(double span, int count) {
    // Non-positive, NaN or infinite spans fall back to an interval of 1.
    const double raw = span / count;
    if (!(raw > 0) || !std::isfinite(raw)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double mantissa = raw / power;
    // Span 37 with count 5: raw 7.4, power 1, mantissa 7.4, so the interval is 5; span 0.9 with
    // count 8: raw 0.1125, power 0.1, so the interval is 0.1.
    return (mantissa < 1.5 ? 1 : mantissa < 3.5 ? 2 : mantissa < 7.5 ? 5 : 10) * power;
}

void hideFromLegend(QChart* chart, QLineSeries* series) {
    // Keeps the trigger line out of the legend; the markers exist only once the series has been
    // added to the chart.
    for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
}

QPen triggerPen() {
    QPen pen(QColor(200, 0, 0));
    pen.setStyle(Qt::DashLine);
    pen.setWidth(1);
    return pen;
}

}  // namespace

// One value axis per unit; each curve on its unit's axis.
struct ComtradePlot::Channel {
    // The channel's smallest and largest finite values; they stay +inf and -inf when it has none.
    double min = 0;
    double max = 0;
};

// ------------------------------------------------------------------------------------------
// Zoom and pan, along time only

void ComtradeChartView::wheelEvent(QWheelEvent* event) {
    const QRectF area = chart()->plotArea();
    // Cursor position across the plot area, from 0 at the left edge to 1 at the right; 0.5 when
    // the area has no width yet.
    const double at = area.width() > 0 ? (event->position().x() - area.left()) / area.width() : 0.5;
    // Wheel up divides the visible span by 1.25; wheel down divides it by 0.8, which widens it.
    emit zoomRequested(event->angleDelta().y() > 0 ? 1.25 : 0.8, std::clamp(at, 0.0, 1.0));
    event->accept();
}

void ComtradeChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only the left button drags; other buttons keep the view's default handling.
        dragging_ = true;
        last_ = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void ComtradeChartView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        const QRectF area = chart()->plotArea();
        const double dx = event->position().x() - last_.x();
        last_ = event->position();
        // Dragging right by a quarter of the plot width gives a share of -0.25, which brings
        // earlier times into view.
        if (area.width() > 0) emit panRequested(-dx / area.width());
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void ComtradeChartView::mouseReleaseEvent(QMouseEvent* event) {
    // The release is still passed on to the base view after dragging stops.
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QChartView::mouseReleaseEvent(event);
}

// ------------------------------------------------------------------------------------------
// The plot

ComtradePlot::ComtradePlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ComtradePlot"));
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("ComtradeSummary"));
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    timeBaseLabel_ = new QLabel(this);
    timeBaseBox_ = new QComboBox(this);
    timeBaseBox_->setObjectName(QStringLiteral("ComtradeTimeBase"));
    // Two placeholder items whose texts come from retranslate: index 0 is after-trigger, index 1
    // is absolute time.
    timeBaseBox_->addItems({QString(), QString()});
    resetZoom_ = new QPushButton(this);
    resetZoom_->setObjectName(QStringLiteral("ComtradeResetZoom"));
    export_ = new QPushButton(this);
    export_->setObjectName(QStringLiteral("ComtradeExport"));
    hint_ = new QLabel(this);

    auto* analogChart = new QChart;
    analogChart->legend()->setAlignment(Qt::AlignBottom);
    analogView_ = new ComtradeChartView(analogChart, this);
    analogView_->setObjectName(QStringLiteral("ComtradeAnalog"));
    analogView_->setRenderHint(QPainter::Antialiasing);
    auto* digitalChart = new QChart;
    digitalChart->legend()->hide();
    digitalView_ = new ComtradeChartView(digitalChart, this);
    digitalView_->setObjectName(QStringLiteral("ComtradeDigital"));

    auto* tools = new QHBoxLayout;
    tools->addWidget(timeBaseLabel_);
    tools->addWidget(timeBaseBox_);
    tools->addWidget(resetZoom_);
    tools->addWidget(export_);
    tools->addWidget(hint_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_);
    layout->addLayout(tools);
    layout->addWidget(analogView_, 3);
    // The analogue chart gets three times the digital chart's share of spare height.
    layout->addWidget(digitalView_, 1);

    redrawTimer_ = new QTimer(this);
    redrawTimer_->setSingleShot(true);
    // A single-shot, zero-interval timer merges every zoom, pan and resize made in one event-loop
    // turn into one redraw.
    redrawTimer_->setInterval(0);
    connect(redrawTimer_, &QTimer::timeout, this, &ComtradePlot::redraw);
    for (ComtradeChartView* view : {analogView_, digitalView_}) {
        connect(view, &ComtradeChartView::zoomRequested, this, &ComtradePlot::zoom);
        connect(view, &ComtradeChartView::panRequested, this, &ComtradePlot::pan);
    }
    // Queued: the charts finish their own layout first.
    connect(analogChart, &QChart::plotAreaChanged, this, &ComtradePlot::alignDigitalChart, Qt::QueuedConnection);
    connect(digitalChart, &QChart::plotAreaChanged, this, &ComtradePlot::alignDigitalChart, Qt::QueuedConnection);
    // The untouched margins, restored by build() before alignDigitalChart shifts them again.
    digitalMargins_ = digitalChart->margins();
    connect(resetZoom_, &QPushButton::clicked, this, &ComtradePlot::resetZoom);
    connect(timeBaseBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setTimeBase(index == 1 ? TimeBase::Absolute : TimeBase::AfterTrigger); });
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, Txt(TX_CT_EXPORT_CSV), QStringLiteral("record.csv"),
                                                          Txt(TX_CT_CSV_FILES));
        // A cancelled dialog gives an empty path and does nothing; a failed export is shown in the
        // summary line.
        if (!path.isEmpty() && !exportCsv(path)) summary_->setText(Txt(TX_CT_EXPORT_FAILED).arg(path));
    });

    // Texts come first, then build() sets up an empty after-trigger axis while no record is
    // loaded.
    retranslate();
    build();
}

ComtradePlot::~ComtradePlot() = default;

void ComtradePlot::retranslate() {
    timeBaseLabel_->setText(Txt(TX_CT_TIME_BASE));
    timeBaseBox_->setItemText(0, Txt(TX_CT_AFTER_TRIGGER));
    timeBaseBox_->setItemText(1, Txt(TX_CT_ABSOLUTE));
    resetZoom_->setText(Txt(TX_CT_RESET_ZOOM));
    export_->setText(Txt(TX_CT_EXPORT_CSV));
    hint_->setText(Txt(TX_CT_HINT));
    if (analogTime_)
        analogTime_->setTitleText(
            Txt(timeBase_ == TimeBase::Absolute ? TX_CT_AXIS_ABSOLUTE : TX_CT_AXIS_AFTER_TRIGGER));
    if (analogTrigger_) analogTrigger_->setName(Txt(TX_CT_TRIGGER));
    updateSummary();
}

void ComtradePlot::updateSummary() {
    // An error takes precedence over a record; with neither, the no-record text is shown.
    if (!error_.isEmpty()) {
        summary_->setText(Txt(TX_CT_REFUSED).arg(error_));
    } else if (!record_) {
        summary_->setText(Txt(TX_CT_NONE));
    } else {
        summary_->setText(Txt(TX_CT_SUMMARY)
                              .arg(QString::fromStdString(record_->station), QString::fromStdString(record_->device))
                              .arg(analogCount())
                              .arg(digitalCount())
                              .arg(sampleCount())
                              .arg(triggerText()));
    }
}

bool ComtradePlot::open(const QString& cfgPath) {
#ifdef Q_OS_WIN
    // On Windows the wide path keeps non-ASCII names intact; elsewhere encodeName uses the local
    // file-system encoding.
    ct::ReadResult result = ct::read(std::filesystem::path(cfgPath.toStdWString()));
#else
    ct::ReadResult result = ct::read(std::filesystem::path(QFile::encodeName(cfgPath).toStdString()));
#endif
    // A failed read also drops any record loaded before.
    if (!result.record) {
        clear();
        error_ = QString::fromStdString(result.error->text());
        updateSummary();
        return false;
    }
    error_.clear();
    record_ = std::make_unique<ct::Record>(std::move(*result.record));
    const ct::Record& r = *record_;
    const std::vector<double>& times = r.timesUs;
    // Sorted times let redraw find the visible range by binary search; unsorted ones make it pass
    // every sample each time.
    timesSorted_ = std::is_sorted(times.begin(), times.end());
    const double offset = r.triggerOffsetUs();
    if (times.empty()) {
        startMs_ = endMs_ = 0;
    } else {
        // Span in ms after the trigger: times 0 to 100000 µs with offset 20000 give -20 to 80.
        const auto [low, high] = std::minmax_element(times.begin(), times.end());
        startMs_ = (*low - offset) / 1000.0;
        endMs_ = (*high - offset) / 1000.0;
    }
    // An empty or single-instant record gets a 1 ms span, so the axes and setVisibleRange always
    // have a positive width.
    if (endMs_ <= startMs_) endMs_ = startMs_ + 1;
    analog_.clear();
    for (const ct::AnalogChannel& c : r.analog) {
        Channel channel;
        // A channel with no finite value keeps inf and -inf here; build then gives its axis -1 to
        // 1.
        channel.min = std::numeric_limits<double>::infinity();
        channel.max = -channel.min;
        for (double v : c.values) {
            if (!std::isfinite(v)) continue;
            channel.min = std::min(channel.min, v);
            channel.max = std::max(channel.max, v);
        }
        analog_.push_back(channel);
    }
    // The recorder's wall clock on the date-time axis (which shows local time) as written.
    using namespace std::chrono;
    // The trigger count is split into a day number and a time within the day, then rebuilt as a
    // local QDateTime with the same date and time fields. The date-time axis, which shows local
    // time, therefore displays the recorder's clock as written.
    const sys_time<microseconds> trigger{microseconds(r.triggerUs)};
    const auto day = floor<days>(trigger);
    const auto withinDay = duration_cast<microseconds>(trigger - day).count();
    const QDateTime local(QDate(1970, 1, 1).addDays(day.time_since_epoch().count()),
                          QTime::fromMSecsSinceStartOfDay(static_cast<int>(withinDay / 1000)));
    // The sub-millisecond rest is added back as a fraction: 3,723,456,789 µs into the day gives
    // 01:02:03.456 plus 0.789 ms.
    absoluteOriginMs_ = static_cast<double>(local.toMSecsSinceEpoch()) + static_cast<double>(withinDay % 1000) / 1000;

    // A newly opened record is shown over its whole span.
    fromMs_ = startMs_;
    toMs_ = endMs_;
    // build() first, because redraw() only fills the series that build() creates.
    build();
    updateSummary();
    redraw();
    return true;
}

void ComtradePlot::clear() {
    record_.reset();
    analog_.clear();
    error_.clear();
    // With everything at zero, build() leaves just the empty time axis, and redraw() returns at
    // once.
    startMs_ = endMs_ = fromMs_ = toMs_ = 0;
    build();
    updateSummary();
    redraw();
}

int ComtradePlot::analogCount() const { return record_ ? static_cast<int>(record_->analog.size()) : 0; }
int ComtradePlot::digitalCount() const { return record_ ? static_cast<int>(record_->digital.size()) : 0; }
qint64 ComtradePlot::sampleCount() const { return record_ ? static_cast<qint64>(record_->sampleCount()) : 0; }
qint64 ComtradePlot::firstSampleUs() const { return record_ ? record_->firstSampleUs : 0; }
qint64 ComtradePlot::triggerUs() const { return record_ ? record_->triggerUs : 0; }

QString ComtradePlot::triggerText() const {
    return record_ ? QString::fromStdString(ct::formatTime(record_->triggerUs)) : QString();
}

double ComtradePlot::xOf(double msAfterTrigger) const {
    // The absolute origin is the trigger's wall-clock time in ms since the epoch, so both time
    // bases put the trigger at the same relative place.
    return timeBase_ == TimeBase::Absolute ? msAfterTrigger + absoluteOriginMs_ : msAfterTrigger;
}

// Series and axes for the record and the time base; the points come with redraw().
void ComtradePlot::build() {
    QChart* analogChart = analogView_->chart();
    QChart* digitalChart = digitalView_->chart();
    for (QChart* chart : {analogChart, digitalChart}) {
        chart->removeAllSeries();
        for (QAbstractAxis* axis : chart->axes()) {
            // removeAxis hands the axis back to the caller, so it is deleted here; series removed
            // above are deleted by removeAllSeries.
            chart->removeAxis(axis);
            delete axis;
        }
    }
    analogSeries_.clear();
    digitalSeries_.clear();
    analogTrigger_ = digitalTrigger_ = nullptr;
    analogTime_ = digitalTime_ = nullptr;
    // Restoring the margins lets alignDigitalChart measure afresh against the new layout.
    digitalChart->setMargins(digitalMargins_);  // aligned again under the new curves

    const auto makeTimeAxis = [this](QChart* chart) -> QAbstractAxis* {
        QAbstractAxis* axis;
        if (timeBase_ == TimeBase::Absolute) {
            auto* dates = new QDateTimeAxis;
            dates->setFormat(QStringLiteral("HH:mm:ss.zzz"));
            dates->setTickCount(6);
            axis = dates;
        } else {
            auto* values = new QValueAxis;
            values->setTickCount(9);
            values->setLabelFormat(QStringLiteral("%.6g"));
            axis = values;
        }
        chart->addAxis(axis, Qt::AlignBottom);
        return axis;
    };
    analogTime_ = makeTimeAxis(analogChart);
    analogTime_->setTitleText(Txt(timeBase_ == TimeBase::Absolute ? TX_CT_AXIS_ABSOLUTE : TX_CT_AXIS_AFTER_TRIGGER));
    const bool digital = record_ && !record_->digital.empty();
    // The digital view appears only when there are digital channels; the analogue view is hidden
    // only when there are digital but no analogue channels.
    digitalView_->setVisible(digital);
    analogView_->setVisible(!digital || !record_->analog.empty());
    // Without a record, only the empty time axis remains.
    if (!record_) return;
    const ct::Record& r = *record_;

    // One value axis per unit, left and right by turns.
    std::map<std::string, QValueAxis*> units;
    std::map<std::string, std::pair<double, double>> ranges;
    for (std::size_t i = 0; i < r.analog.size(); ++i) {
        // try_emplace seeds a unit's range from its first channel, and the next two lines widen it
        // with every later channel of the same unit.
        auto& range = ranges.try_emplace(r.analog[i].unit, analog_[i].min, analog_[i].max).first->second;
        range.first = std::min(range.first, analog_[i].min);
        range.second = std::max(range.second, analog_[i].max);
    }
    QValueAxis* firstAxis = nullptr;
    for (std::size_t i = 0; i < r.analog.size(); ++i) {
        const std::string& unit = r.analog[i].unit;
        QValueAxis*& axis = units[unit];
        if (!axis) {
            axis = new QValueAxis;
            axis->setTitleText(QString::fromStdString(unit));
            auto [low, high] = ranges[unit];
            if (!std::isfinite(low) || !std::isfinite(high)) low = -1, high = 1;
            // A flat range is widened by 1 each way before the 5% margin; a unit range of 0 to 200
            // gets -10 to 210, with ticks every 50.
            if (high - low <= 0) low -= 1, high += 1;
            const double margin = (high - low) * 0.05;
            axis->setRange(low - margin, high + margin);
            axis->setTickType(QValueAxis::TicksDynamic);
            axis->setTickAnchor(0);
            axis->setTickInterval(tickInterval(high - low, 5));
            axis->setLabelFormat(QStringLiteral("%.6g"));
            // The size is read after the insert, so the first and third units go left and the
            // second and fourth go right.
            analogChart->addAxis(axis, units.size() % 2 == 1 ? Qt::AlignLeft : Qt::AlignRight);
            if (!firstAxis) firstAxis = axis;
        }
        auto* series = new QLineSeries;
        series->setName(QString::fromStdString(r.analog[i].id + " (" + unit + ")"));
        analogChart->addSeries(series);
        // Colours follow the channel index, as the digital series below do.
        series->setColor(SeriesColor(static_cast<int>(i)));
        series->attachAxis(analogTime_);
        series->attachAxis(axis);
        analogSeries_.append(series);
    }
    // The trigger line hangs on the first unit's axis; redraw stretches it over that axis's range.
    if (firstAxis) {
        analogTrigger_ = new QLineSeries;
        analogTrigger_->setName(Txt(TX_CT_TRIGGER));
        analogTrigger_->setPen(triggerPen());
        analogChart->addSeries(analogTrigger_);
        analogTrigger_->attachAxis(analogTime_);
        analogTrigger_->attachAxis(firstAxis);
    }

    if (digital) {
        digitalTime_ = makeTimeAxis(digitalChart);
        // Digital time labels appear only when there is no analogue chart above to carry them.
        digitalTime_->setLabelsVisible(r.analog.empty());
        auto* names = new QCategoryAxis;
        names->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        const std::size_t count = r.digital.size();
        // With 3 channels the range is -0.5 to 4.5, and the labels sit at 3.5, 2.0 and 0.5 for
        // channels 0, 1 and 2, in the middle of each step.
        names->setRange(-0.5, (static_cast<double>(count) - 1) * kDigitalPitch + 1.5);
        // The first channel on top.
        for (std::size_t i = count; i-- > 0;)
            names->append(QString::fromStdString(r.digital[i].id), (count - 1 - i) * kDigitalPitch + 0.5);
        digitalChart->addAxis(names, Qt::AlignLeft);
        for (std::size_t i = 0; i < count; ++i) {
            auto* series = new QLineSeries;
            series->setName(QString::fromStdString(r.digital[i].id));
            digitalChart->addSeries(series);
            series->setColor(SeriesColor(static_cast<int>(i)));
            series->attachAxis(digitalTime_);
            series->attachAxis(names);
            digitalSeries_.append(series);
        }
        digitalTrigger_ = new QLineSeries;
        digitalTrigger_->setPen(triggerPen());
        digitalChart->addSeries(digitalTrigger_);
        digitalTrigger_->attachAxis(digitalTime_);
        digitalTrigger_->attachAxis(names);
        // A little height per channel, within reason.
        digitalView_->setMinimumHeight(std::min<int>(80 + static_cast<int>(count) * 18, 260));
    }
    // Called after every series is added, because the legend markers exist only then.
    if (analogTrigger_) hideFromLegend(analogChart, analogTrigger_);
}

int ComtradePlot::buckets() const {
    // Uses the width of the visible analogue plot area, or else the digital one; the widget width
    // is the fallback before layout, and the result is clamped to 100..4096.
    const double width = analogView_->isVisible() && !analogSeries_.isEmpty()
                             ? analogView_->chart()->plotArea().width()
                             : digitalView_->chart()->plotArea().width();
    return std::clamp(static_cast<int>(width > 0 ? width : analogView_->width()), 100, kMaxBuckets);
}

void ComtradePlot::scheduleRedraw() {
    // A pending start is not restarted, so requests pile onto one redraw.
    if (!redrawTimer_->isActive()) redrawTimer_->start();
}

void ComtradePlot::redraw() {
    // Stopping the timer lets a direct call replace a queued redraw instead of repeating it.
    redrawTimer_->stop();
    pointsDrawn_ = 0;
    if (!record_) return;
    const ct::Record& r = *record_;
    const std::vector<double>& times = r.timesUs;
    const double offset = r.triggerOffsetUs();
    // Turns the visible ms back into record µs, the unit of timesUs.
    const double fromUs = fromMs_ * 1000 + offset;
    const double toUs = toMs_ * 1000 + offset;
    // The visible samples and one either side, so that curves run to the edges.
    std::size_t first = 0, last = times.size();
    if (timesSorted_) {
        first = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), fromUs) - times.begin());
        last = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), toUs) - times.begin());
        // One extra sample on each side lets the curves reach the plot edges.
        first = first > 0 ? first - 1 : 0;
        last = std::min(last + 1, times.size());
    }
    const int count = buckets();
    const double origin = timeBase_ == TimeBase::Absolute ? absoluteOriginMs_ : 0;
    QList<QPointF> points;
    for (qsizetype i = 0; i < analogSeries_.size(); ++i) {
        points.clear();
        decimate(points, times, r.analog[static_cast<std::size_t>(i)].values, first, last, fromUs, toUs, count, offset,
                 origin);
        pointsDrawn_ += points.size();
        analogSeries_[i]->replace(points);
    }
    const std::size_t digitalCount = r.digital.size();
    for (qsizetype i = 0; i < digitalSeries_.size(); ++i) {
        points.clear();
        // The reversed index puts channel 0 in the top band, matching its label.
        const double base = static_cast<double>(digitalCount - 1 - static_cast<std::size_t>(i)) * kDigitalPitch;
        steps(points, times, r.digital[static_cast<std::size_t>(i)].samples, first, last, fromUs, toUs, count, offset,
              origin, base);
        pointsDrawn_ += points.size();
        digitalSeries_[i]->replace(points);
    }
    const double triggerX = xOf(0);
    if (analogTrigger_) {
        // The second axis attached is the unit axis, because the time axis was attached first.
        auto* axis = qobject_cast<QValueAxis*>(analogTrigger_->attachedAxes().value(1));
        if (axis) analogTrigger_->replace({QPointF(triggerX, axis->min()), QPointF(triggerX, axis->max())});
    }
    if (digitalTrigger_)
        digitalTrigger_->replace({QPointF(triggerX, -0.5),
                                  QPointF(triggerX, (static_cast<double>(digitalCount) - 1) * kDigitalPitch + 1.5)});
    for (QAbstractAxis* axis : {analogTime_, digitalTime_}) {
        if (!axis) continue;
        if (timeBase_ == TimeBase::Absolute) {
            // Absolute ranges are rounded outward to whole milliseconds, because QDateTime holds
            // no finer time.
            axis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(xOf(fromMs_)))),
                           QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::ceil(xOf(toMs_)))));
        } else {
            auto* values = static_cast<QValueAxis*>(axis);
            values->setRange(fromMs_, toMs_);
            // Ticks are set again on every redraw so the interval follows the zoomed span.
            values->setTickType(QValueAxis::TicksDynamic);
            values->setTickAnchor(0);
            values->setTickInterval(tickInterval(toMs_ - fromMs_, 8));
        }
    }
}

void ComtradePlot::setTimeBase(TimeBase base) {
    if (base == timeBase_) return;
    timeBase_ = base;
    // Blocked so that setting the box does not come back here through currentIndexChanged.
    const QSignalBlocker block(timeBaseBox_);
    timeBaseBox_->setCurrentIndex(base == TimeBase::Absolute ? 1 : 0);
    // The axis type changes with the time base, so series and axes are rebuilt, not just refilled.
    build();
    redraw();
}

void ComtradePlot::setVisibleRange(double fromMs, double toMs) {
    // Empty, reversed and NaN ranges are ignored.
    if (!(toMs > fromMs)) return;
    // Never narrower than a microsecond, never wider than the record.
    const double span = endMs_ - startMs_;
    double width = std::clamp(toMs - fromMs, 0.001, span);
    // Record -20 to 80 ms, request 70 to 110: the width stays 40 and the start is pushed back to
    // 40, giving 40 to 80.
    fromMs = std::clamp(fromMs, startMs_, endMs_ - width);
    fromMs_ = fromMs;
    toMs_ = fromMs + width;
    scheduleRedraw();
}

void ComtradePlot::resetZoom() { setVisibleRange(startMs_, endMs_); }

void ComtradePlot::zoom(double factor, double at) {
    if (!record_ || factor <= 0) return;
    // The point under the cursor stays put: 0 to 100 ms at 0.5 with factor 1.25 gives width 80 and
    // pivot 50, so 10 to 90.
    const double width = (toMs_ - fromMs_) / factor;
    const double pivot = fromMs_ + (toMs_ - fromMs_) * at;
    setVisibleRange(pivot - width * at, pivot - width * at + width);
}

void ComtradePlot::pan(double share) {
    if (!record_) return;
    // The shift is a share of the visible span, so a drag moves the same fraction of the view at
    // every zoom level.
    const double shift = (toMs_ - fromMs_) * share;
    setVisibleRange(fromMs_ + shift, toMs_ + shift);
}

// The digital chart's plot area under the analogue one's, so that times line up: its margins
// take up the difference (its own layout keeps its axes and grid in place).
void ComtradePlot::alignDigitalChart() {
    if (digitalView_->isHidden() || analogSeries_.isEmpty()) return;
    const QRectF above = analogView_->chart()->plotArea();
    QChart* chart = digitalView_->chart();
    const QRectF own = chart->plotArea();
    if (above.width() <= 0 || own.width() <= 0) return;
    // If the analogue area starts at 60 and the digital one at 45, the left margin grows by 15.
    const int left = qRound(above.left() - own.left());
    const int right = qRound(own.right() - above.right());
    if (left == 0 && right == 0) return;
    QMargins margins = chart->margins();
    margins.setLeft(std::max(0, margins.left() + left));
    margins.setRight(std::max(0, margins.right() + right));
    // Margins are set only when they change; each change raises plotAreaChanged and queues this
    // again, so an unchanged result ends the cycle.
    if (margins != chart->margins()) chart->setMargins(margins);
}

void ComtradePlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width means a new bucket count, so the points are recomputed.
    if (record_) scheduleRedraw();  // as many buckets as the new width has pixels
}

bool ComtradePlot::exportCsv(const QString& path) const {
    if (!record_) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const ct::Record& r = *record_;
    std::string text = "time_ms";
    // The header names each channel, with the unit in parentheses when the channel has one.
    for (const auto& c : r.analog) text += "," + c.id + (c.unit.empty() ? "" : " (" + c.unit + ")");
    for (const auto& c : r.digital) text += "," + c.id;
    text += "\n";
    const double offset = r.triggerOffsetUs();
    char number[40];
    for (std::size_t n = 0; n < r.sampleCount(); ++n) {
        // Time in ms after the trigger, to six decimals, which is one microsecond.
        std::snprintf(number, sizeof number, "%.6f", (r.timesUs[n] - offset) / 1000.0);
        text += number;
        for (const auto& c : r.analog) {
            text += ',';
            // Non-finite values leave the field empty.
            if (std::isfinite(c.values[n])) {
                // The shortest text that reads back as the same value.
                const auto end = std::to_chars(number, number + sizeof number, c.values[n]).ptr;
                text.append(number, end);
            }
        }
        for (const auto& c : r.digital) text += c.samples[n] ? ",1" : ",0";
        text += '\n';
        // Writes the text out about every MiB, so memory stays bounded on long records.
        if (text.size() > (1 << 20)) {
            if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
                return false;
            text.clear();
        }
    }
    // Fails if the final write is short or the flush fails.
    return file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
           file.flush();
}

}  // namespace workbench
