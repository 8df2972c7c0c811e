// The trend tab: numeric attributes plotted against time. A series is either polled (its
// attribute read at the sampling period, all of them in one request) or fed (by the report
// log). Each keeps a bounded window of points; the plot follows time until the user zooms
// (wheel) or pans (drag), and exports its points as CSV.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include <QChartView>
#include <QPointF>

#include "ui/workbench/WorkbenchWindow.h"

class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class QValueAxis;

namespace workbench {

// Wheel zooms about the pointer, dragging pans; either stops following time.
class TrendChartView : public QChartView {
    Q_OBJECT
public:
    using QChartView::QChartView;

signals:
    void userMoved();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    QPointF last_;
};

class TrendTab : public WorkbenchTab {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxPoints = 3600;

    explicit TrendTab(WorkbenchWindow& window);
    ~TrendTab() override;

    void retranslate() override;
    void connectionLost() override;

    // Puts the points added since the last redraw on screen and follows time.
    void redraw();
    bool exportCsv(const QString& path) const;
    void resetZoom();

    std::size_t seriesCount() const { return series_.size(); }
    // Points kept for a series (name as listed), or 0.
    std::size_t pointCount(const QString& name) const;
    QChartView* chartView() const { return view_; }

public slots:
    // An attribute read at the sampling period; its name is "reference[FC]".
    void addPolledSeries(const QString& reference, int fc);
    // A series that feed() fills.
    void addFedSeries(const QString& name);
    // A point of a fed series (ignored for a name not added).
    void feed(const QString& name, qint64 msSinceEpoch, double value);

private:
    struct Series;
    Series* find(const QString& name) const;
    Series* add(const QString& name);
    void append(Series& series, qint64 ms, double value);
    void sample();
    void removeSelected();

    WorkbenchWindow& window_;
    std::vector<std::unique_ptr<Series>> series_;
    bool following_ = true;
    bool sampling_ = false;  // a sample is in flight

    TrendChartView* view_ = nullptr;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* valueAxis_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* periodLabel_ = nullptr;
    QSpinBox* period_ = nullptr;
    QPushButton* resetZoom_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* hint_ = nullptr;
    QTimer* sampleTimer_ = nullptr;
    QTimer* redrawTimer_ = nullptr;
};

}  // namespace workbench
