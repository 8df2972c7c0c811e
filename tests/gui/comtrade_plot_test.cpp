// The COMTRADE plot on a record the demo IED's recorder writes: what it shows, zoom in step on
// both charts, the CSV export, and a malformed record refused with its reason.
#include <cmath>
#include <filesystem>
#include <fstream>

#include <QAbstractAxis>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include "comtrade/comtrade_reader.h"
#include "tools/relvaro-ied/comtrade.h"
#include "ui/workbench/ComtradePlot.h"

namespace demo = relvaro::demo::comtrade;
using workbench::ComtradePlot;

namespace {

// 16/12/2026 10:00:00.000250 UTC
constexpr std::int64_t kFirstUs = 1'797'415'200'000'250;
// The trigger is 100 ms after the first sample. At 4000 samples per second that is sample 400,
// where the digital channels switch and where the CSV test reads row 401.
constexpr std::int64_t kTriggerUs = kFirstUs + 100'000;  // 100 ms in

// Builds a record whose three analogue channels carry identical sine samples and whose two digital
// channels are 0 before sample 400 and 1 from it on. `samples` sets the length of every channel.
demo::Record demoRecord(int samples) {
    demo::Record record;
    record.station = "Demo";
    record.device = "RelvaroIED";
    // 4000 samples per second gives 0.25 ms between samples, the step the visible-range,
    // decimation and CSV checks all compute with.
    record.sampleRate = 4000;
    record.firstSampleUs = kFirstUs;
    record.triggerUs = kTriggerUs;
    for (auto [id, unit] : {std::pair{"IA", "A"}, {"IB", "A"}, {"VA", "kV"}}) {
        demo::AnalogChannel channel{id, "A", "Feeder", unit, 1, 1, {}};
        for (int n = 0; n < samples; ++n) channel.samples.push_back(100 * std::sin(n * 0.0785));
        record.analog.push_back(channel);
    }
    for (const char* id : {"TRIP", "CB"}) {
        demo::DigitalChannel channel{id, "", "Breaker", false, {}};
        // Switching at n >= 400 makes sample 399 read 0 and sample 400 read 1, which the CSV test
        // checks in rows 400 and 401.
        for (int n = 0; n < samples; ++n) channel.samples.push_back(n >= 400);
        record.digital.push_back(channel);
    }
    return record;
}

// Packs the first horizontal value axis into a rectangle whose x is the axis minimum and whose
// width is its span, with height fixed at 1, so two charts' ranges compare with one QCOMPARE. A
// view without a value axis gives an empty rectangle.
QRectF horizontalRange(QChartView* view) {
    auto* axis = qobject_cast<QValueAxis*>(view->chart()->axes(Qt::Horizontal).value(0));
    return axis ? QRectF(axis->min(), 0, axis->max() - axis->min(), 1) : QRectF();
}

}  // namespace

// QTEST_MAIN runs each private slot as one test on a single object, so every test writes its files
// under the same temporary directory with its own base name.
class ComtradePlotTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    // Writes the demo record under `name` and returns the path of its .cfg file, or an empty
    // string when the write fails.
    QString write(const char* name, int samples) {
        const std::filesystem::path base = std::filesystem::path(dir_.path().toStdString()) / name;
        if (!demo::write(demoRecord(samples), base)) return {};
        return QString::fromStdString(base.string() + ".cfg");
    }

private slots:
    void showsTheRecordAsTheFileSays() {
        ComtradePlot plot;
        plot.resize(900, 600);
        plot.show();
        QVERIFY(plot.open(write("small", 2000)));
        QCOMPARE(plot.analogCount(), 3);
        QCOMPARE(plot.digitalCount(), 2);
        QCOMPARE(plot.sampleCount(), 2000);
        QCOMPARE(plot.triggerUs(), kTriggerUs);
        QCOMPARE(plot.firstSampleUs(), kFirstUs);
        QCOMPARE(plot.triggerText(), QStringLiteral("16/12/2026,10:00:00.100250"));
        QVERIFY(plot.findChild<QLabel*>(QStringLiteral("ComtradeSummary"))->text().contains(plot.triggerText()));
        QVERIFY(plot.errorText().isEmpty());
        // The whole record in view: 100 ms before the trigger to its last sample.
        QCOMPARE(plot.visibleFromMs(), -100.0);
        // The last sample, 1999, lies 1999 × 0.25 = 499.75 ms after the first, and so 399.75 ms
        // after the trigger.
        QCOMPARE(plot.visibleToMs(), 1999 * 0.25 - 100);
    }

    void zoomMovesBothChartsAndResets() {
        ComtradePlot plot;
        plot.resize(900, 600);
        plot.show();
        // Waits for the window to be exposed so the plot area has its laid-out geometry before its
        // centre is used as the wheel position.
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QVERIFY(plot.open(write("zoom", 2000)));
        auto* analog = plot.findChild<QChartView*>(QStringLiteral("ComtradeAnalog"));
        auto* digital = plot.findChild<QChartView*>(QStringLiteral("ComtradeDigital"));
        const QRectF full = horizontalRange(analog);

        const QPoint middle = analog->chart()->plotArea().center().toPoint();
        // A vertical angle delta of +120 is one wheel notch; the zoom must leave less than 90% of
        // the full width in view.
        QWheelEvent wheel(middle, analog->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(analog->viewport(), &wheel);
        // QTRY polls, since the range may change only after events are processed.
        QTRY_VERIFY(horizontalRange(analog).width() < full.width() * 0.9);
        QCOMPARE(horizontalRange(digital), horizontalRange(analog));

        // Dragging 100 pixels to the left on the digital chart moves its range, and the analogue
        // chart must follow to the same range.
        QTest::mousePress(digital->viewport(), Qt::LeftButton, {}, QPoint(400, 50));
        QTest::mouseMove(digital->viewport(), QPoint(300, 50));
        QTest::mouseRelease(digital->viewport(), Qt::LeftButton, {}, QPoint(300, 50));
        QTRY_COMPARE(horizontalRange(analog), horizontalRange(digital));

        plot.findChild<QPushButton*>(QStringLiteral("ComtradeResetZoom"))->click();
        QTRY_COMPARE(horizontalRange(analog), full);
        QCOMPARE(horizontalRange(digital), full);
    }

    // A long record is drawn from a bounded number of points, and zooming in shows every sample.
    void longRecordsAreDecimated() {
        ComtradePlot plot;
        plot.resize(900, 600);
        QVERIFY(plot.open(write("long", 200000)));
        // The bound allows 2 × 4200 points for each of the three analogue channels and 8 for each
        // of the two digital ones; on failure the actual count is printed.
        QVERIFY2(plot.pointsDrawn() < 3 * 2 * 4200 + 2 * 8, qPrintable(QString::number(plot.pointsDrawn())));
        // 41 samples of each channel and one either side; the digital ones change at the trigger:
        // their start, two corners, their end.
        plot.setVisibleRange(0, 10);
        plot.redraw();
        QCOMPARE(plot.pointsDrawn(), 3 * (41 + 2) + 2 * 4);
    }

    void exportsEverySampleAsCsv() {
        ComtradePlot plot;
        QVERIFY(plot.open(write("csv", 800)));
        const QString path = dir_.filePath(QStringLiteral("record.csv"));
        QVERIFY(plot.exportCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Splitting on '\n' leaves an empty element after the final newline: 1 header + 800
        // samples + 1 = 802.
        QCOMPARE(lines.size(), 800 + 2);  // the header, the samples, the last line's end
        QCOMPARE(lines[0], QByteArray("time_ms,IA (A),IB (A),VA (kV),TRIP,CB"));
        QCOMPARE(lines[1].split(',')[0], QByteArray("-100.000000"));
        // Row 0 is the header, so row 401 holds sample 400, the trigger, at time 0.
        const QList<QByteArray> trigger = lines[401].split(',');
        QCOMPARE(trigger[0], QByteArray("0.000000"));
        // The exported text must parse back to the value the reader holds for the same sample.
        QCOMPARE(trigger[1].toDouble(), plot.record()->analog[0].values[400]);
        QCOMPARE(trigger[4], QByteArray("1"));
        QCOMPARE(lines[400].split(',')[4], QByteArray("0"));
    }

    void malformedRecordIsRefusedWithItsReason() {
        const QString cfg = write("bad", 10);
        {
            std::ofstream out(cfg.toStdString(), std::ios::binary | std::ios::trunc);
            out << "Demo,RelvaroIED,1999\r\n6,3A,2D\r\n";
        }
        ComtradePlot plot;
        // A good record is open first, so the checks below show that a refused open also clears
        // what was loaded: counts drop to 0 and export fails.
        QVERIFY(plot.open(write("good", 10)));
        QVERIFY(!plot.open(cfg));
        QCOMPARE(plot.errorText(), cfg + QStringLiteral(":2: 6 channels are not 3 analogue and 2 digital"));
        QVERIFY(plot.findChild<QLabel*>(QStringLiteral("ComtradeSummary"))->text().contains(plot.errorText()));
        QCOMPARE(plot.analogCount(), 0);
        QCOMPARE(plot.sampleCount(), 0);
        QVERIFY(!plot.exportCsv(dir_.filePath(QStringLiteral("none.csv"))));
    }
};

QTEST_MAIN(ComtradePlotTest)
#include "comtrade_plot_test.moc"
