// A COMTRADE record drawn: the analogue channels as curves against time (one value axis per
// unit), the digital channels as steps in a second chart below, the trigger as a vertical line
// in both. The wheel zooms and dragging pans the time range of both charts together. Curves
// are decimated for drawing (the minimum and maximum of each pixel column over the visible
// range, recomputed on every zoom), so records of millions of samples stay quick.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QChartView>
#include <QList>
#include <QMargins>
#include <QPointF>
#include <QString>
#include <QWidget>

class QAbstractAxis;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;

namespace relvaro::comtrade {
struct Record;
}

namespace workbench {

// Wheel and drag move the time range only; the plot applies them to both of its charts.
class ComtradeChartView : public QChartView {
    Q_OBJECT
public:
    using QChartView::QChartView;

signals:
    // factor > 1 zooms in, about the point `at` (0 .. 1 across the plot area).
    void zoomRequested(double factor, double at);
    // Moves the range by this share of its width (positive: towards later times).
    void panRequested(double share);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    QPointF last_;
};

class ComtradePlot : public QWidget {
    Q_OBJECT
public:
    enum class TimeBase { AfterTrigger, Absolute };

    explicit ComtradePlot(QWidget* parent = nullptr);
    ~ComtradePlot() override;

    // Reads the record (the .cfg and the .dat beside it) and draws it. On failure the plot is
    // empty, shows the reason, and errorText() gives it ("file:line: reason").
    bool open(const QString& cfgPath);
    void clear();
    QString errorText() const { return error_; }

    // The whole record: a time column (ms after the trigger), then one column per analogue
    // channel (values as the record gives them, a missing sample empty), then per digital one.
    bool exportCsv(const QString& path) const;

    void retranslate();

    const relvaro::comtrade::Record* record() const { return record_.get(); }
    int analogCount() const;
    int digitalCount() const;
    qint64 sampleCount() const;
    qint64 firstSampleUs() const;  // microseconds since 1970 on the recorder's clock
    qint64 triggerUs() const;
    QString triggerText() const;  // dd/mm/yyyy,hh:mm:ss.ssssss as the record has it

    void setTimeBase(TimeBase base);
    TimeBase timeBase() const { return timeBase_; }

    // The visible time range, ms after the trigger.
    double visibleFromMs() const { return fromMs_; }
    double visibleToMs() const { return toMs_; }
    void setVisibleRange(double fromMs, double toMs);
    void resetZoom();
    void zoom(double factor, double at);  // as the wheel does
    void pan(double share);               // as dragging does

    // Recomputes the drawn points for the visible range now (zooming schedules it).
    void redraw();
    // Points handed to the charts by the last redraw, over all series.
    qsizetype pointsDrawn() const { return pointsDrawn_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Channel;

    void build();
    void scheduleRedraw();
    void alignDigitalChart();
    void updateSummary();
    double xOf(double msAfterTrigger) const;  // the chart's x for a time
    int buckets() const;

    std::unique_ptr<relvaro::comtrade::Record> record_;
    QString error_;
    std::vector<Channel> analog_;
    TimeBase timeBase_ = TimeBase::AfterTrigger;
    bool timesSorted_ = true;
    double startMs_ = 0;  // the record's extent, ms after the trigger
    double endMs_ = 0;
    double fromMs_ = 0;
    double toMs_ = 0;
    double absoluteOriginMs_ = 0;  // the trigger on a QDateTimeAxis showing the recorder's clock
    qsizetype pointsDrawn_ = 0;

    QLabel* summary_ = nullptr;
    QLabel* timeBaseLabel_ = nullptr;
    QComboBox* timeBaseBox_ = nullptr;
    QPushButton* resetZoom_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* hint_ = nullptr;
    ComtradeChartView* analogView_ = nullptr;
    ComtradeChartView* digitalView_ = nullptr;
    QList<QLineSeries*> analogSeries_;
    QList<QLineSeries*> digitalSeries_;
    QLineSeries* analogTrigger_ = nullptr;
    QLineSeries* digitalTrigger_ = nullptr;
    QAbstractAxis* analogTime_ = nullptr;
    QAbstractAxis* digitalTime_ = nullptr;
    QTimer* redrawTimer_ = nullptr;
    QMargins digitalMargins_;
};

}  // namespace workbench
