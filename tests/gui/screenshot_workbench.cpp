// The workbench for screenshots under a display (see take_workbench_screenshots.sh); not a test.
// Serves the demo IED on loopback with its values moving, connects the real window, opens each
// tool with something to show, and has ImageMagick's import take each tab with its frame.
//   screenshot_workbench zh|en OUTPUT-DIR
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "iec61850/server/mms_server.h"
#include "tests/gui/gui_support.h"
#include "tools/relvaro-ied/demo_model.h"
#include "ui/CRelvaroDlg.h"
#include "ui/workbench/ComtradePlot.h"
#include "ui/workbench/ControlsTab.h"
#include "ui/workbench/DataSetsTab.h"
#include "ui/workbench/FilesTab.h"
#include "ui/workbench/ReportsTab.h"
#include "ui/workbench/ServerTab.h"
#include "ui/workbench/TrendTab.h"
#include "ui/workbench/ValuesTab.h"
#include "ui/workbench/WorkbenchWindow.h"

using relvaro::server::MmsServer;

namespace {

// Steps run one after another, each after its delay.
struct Script {
    // Each entry pairs a delay in milliseconds with its step. The delay counts from the end of the
    // step before it, so a step fires after the sum of all delays up to and including its own.
    std::vector<std::pair<int, std::function<void()>>> steps;
    // Index of the next step to schedule. run advances it before the timer is set, so each step
    // runs exactly once.
    std::size_t next = 0;
    void then(int delayMs, std::function<void()> step) { steps.emplace_back(delayMs, std::move(step)); }
    // Schedules only the next step. That step's timer callback runs it and then calls run again,
    // so the steps form one chain on the event loop instead of all being queued at once. With
    // delays 300, 1500 and 2200, the third step fires about 4000 ms after run.
    void run() {
        if (next >= steps.size()) return;
        auto& [delay, step] = steps[next++];
        // The callback holds a reference into the steps vector and a pointer to this Script. Every
        // then call must therefore come before run, and the Script must live until the loop ends,
        // as it does in main where exec returns last.
        QTimer::singleShot(delay, [this, &step] {
            step();
            run();
        });
    }
};

// Takes the window with its frame by grabbing the root window and cropping it to frameGeometry, so
// the window must be unobscured there. execute blocks until import exits. A frame of 1180x700 at
// 60,40 gives the crop 1180x700+60+40.
void shoot(QWidget& window, const QString& path) {
    const QRect frame = window.frameGeometry();
    const QString crop =
        QStringLiteral("%1x%2+%3+%4").arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y());
    // +repage drops the crop offset from the saved image.
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 QStringLiteral("-crop"), crop, QStringLiteral("+repage"), path});
    // Each path is printed and flushed as soon as its file is written, so a calling script sees
    // the shots one by one.
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}

}  // namespace

// Needs the language and the output directory, and otherwise exits with 64. Any first argument
// other than en gives the Chinese texts.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 64;
    const bool english = QString::fromLocal8Bit(argv[1]) == QStringLiteral("en");
    // out keeps %1 for the tab name: with en, OUT/workbench-%1-en.png later becomes
    // OUT/workbench-values-en.png.
    const QString out = QString::fromLocal8Bit(argv[2]) +
                        (english ? QStringLiteral("/workbench-%1-en.png") : QStringLiteral("/workbench-%1-zh.png"));

    // A trip's disturbance record in the served folder, for the files tab and the plot.
    QTemporaryDir served;
    auto ied = relvaro::demo::makeDemoIed();
    ied->setRecordFolder(served.path().toStdString());
    // The record is written before the server starts, so the files tab finds it in the served
    // folder. The returned string is what openRecord gets near the end of the script.
    const QString record = QString::fromStdString(ied->recordDisturbance(1));
    relvaro::server::ServerOptions options;
    options.fileFolder = served.path().toStdString();
    MmsServer server(ied, options);
    // Port 0 lets the system pick a free port, and server.port() reads it back for the address
    // field.
    if (!server.start("127.0.0.1", 0)) return 1;
    QTimer ticks;
    // One tick a second keeps the demo values moving for the values, trend and reports shots.
    QObject::connect(&ticks, &QTimer::timeout, [&] { ied->tick(); });
    ticks.start(1000);

    CRelvaroDlg dlg;
    gui::MainControls c(dlg);
    dlg.move(0, 0);
    dlg.show();
    // Switching to English before connecting makes every later text, including the workbench's,
    // English.
    if (english) QTest::mouseClick(c.language, Qt::LeftButton);
    c.address->setText(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // The click is expected to fill the model tree. Exit codes 2 and 3 mark a missing root or a
    // missing MMXU1 node.
    QTest::mouseClick(c.connect, Qt::LeftButton);
    QTreeWidgetItem* root = c.modelTree->topLevelItem(0);
    if (!root) return 2;
    c.modelTree->expandItem(root);
    QTreeWidgetItem* device = gui::child(root, QStringLiteral("E1Q1MEAS"));
    c.modelTree->expandItem(device);
    QTreeWidgetItem* node = gui::child(device, QStringLiteral("MMXU1"));
    if (!node) return 3;

    // Set by the first step and used by every later one, so that step must stay first.
    workbench::WorkbenchWindow* window = nullptr;
    Script script;
    script.then(300, [&] {
        // The values entry of MMXU1's context menu opens the workbench, which the dialog then
        // hands out.
        gui::rightClickItem(c.modelTree, node, QStringLiteral("ID_WORKBENCH_VALUES"));
        window = dlg.workbenchWindow();
        window->resize(1180, 700);
        window->move(60, 40);
        auto* values = window->valuesTab();
        values->findChild<QCheckBox*>(QStringLiteral("ValuesAutoRefresh"))->setChecked(true);
    });
    script.then(1500, [&] {
        auto* values = window->valuesTab();
        auto* fc = values->findChild<QComboBox*>(QStringLiteral("ValuesFc"));
        fc->setCurrentIndex(fc->findText(QStringLiteral("MX")));
        // The three measurements are put on the trend through the values tab's addToTrend signal,
        // each with functional constraint MX.
        for (const char* reference :
             {"E1Q1MEAS/MMXU1.TotW.mag.f", "E1Q1MEAS/MMXU1.TotVAr.mag.f", "E1Q1MEAS/MMXU1.A.phsA.cVal.mag.f"})
            emit values->addToTrend(QString::fromLatin1(reference), IEC61850_FC_MX);
        window->tabs()->setCurrentWidget(values);
    });
    script.then(2200, [&] { shoot(*window, out.arg(QStringLiteral("values"))); });
    // The 9 s wait lets the trend gather about nine one-second ticks before its tab is shown and
    // its zoom reset.
    script.then(9000, [&] {
        window->tabs()->setCurrentWidget(window->trendTab());
        window->trendTab()->resetZoom();
    });
    script.then(800, [&] { shoot(*window, out.arg(QStringLiteral("trend"))); });
    script.then(200, [&] { window->openDataSets(QStringLiteral("E1Q1MEAS")); });
    script.then(1200, [&] { window->dataSetsTab()->readValues(QStringLiteral("E1Q1MEAS/LLN0.Measurements")); });
    script.then(1200, [&] { shoot(*window, out.arg(QStringLiteral("datasets"))); });
    script.then(200, [&] { window->openReports(QStringLiteral("E1Q1MEAS")); });
    script.then(1500, [&] {
        auto* reports = window->reportsTab();
        reports->select(QStringLiteral("E1Q1MEAS/LLN0.BR.brcbEvents01"));
        // An integrity period of 2000 ms, with 6 s before the shot, leaves time for several
        // reports to arrive.
        reports->integrityPeriod()->setValue(2000);
        reports->enableSelected();
    });
    script.then(6000, [&] { shoot(*window, out.arg(QStringLiteral("reports"))); });
    // The server tab, checked against a changed copy of the demo's own export.
    const QString exported = QDir::temp().filePath(QStringLiteral("relvaro-screenshot-server.cid"));
    const QString changed = QDir::temp().filePath(QStringLiteral("relvaro-screenshot-server-changed.cid"));
    script.then(200, [&] {
        window->openServer(QStringLiteral("E1Q1MEAS"));
        window->serverTab()->exportScl(exported);
    });
    // The 3 s wait gives the export time to finish. If the file cannot be read, the step ends and
    // no changed file is chosen.
    script.then(3000, [&] {
        QFile in(exported);
        if (!in.open(QIODevice::ReadOnly)) return;
        QByteArray text = in.readAll();
        // Three edits give the check differences to show: only the first 30000 value, every
        // matching description, and one DO declaration that is removed. 16 is the length of the
        // replaced tag.
        text.replace(text.indexOf("<Val>30000</Val>"), 16, "<Val>12345</Val>");
        text.replace("<Val>Circuit breaker Q0</Val>", "<Val>Circuit breaker Q9</Val>");
        text.replace("<DO name=\"WacTrg\" type=\"DO_INS_Beh\" />", "");
        QFile copy(changed);
        if (copy.open(QIODevice::WriteOnly)) copy.write(text);
        copy.close();
        window->serverTab()->chooseFile(changed);
    });
    script.then(1000, [&] { window->serverTab()->check(); });
    script.then(4000, [&] { shoot(*window, out.arg(QStringLiteral("server"))); });
    script.then(100, [&] {
        QFile::remove(exported);
        QFile::remove(changed);
    });
    // The controls of the earthing switch: closing it is refused by its interlocking.
    script.then(200, [&] { window->openControls(QStringLiteral("E1Q1CTRL/CSWI4")); });
    script.then(1500, [&] {
        auto* controls = window->controlsTab();
        controls->choose(QStringLiteral("E1Q1CTRL/CSWI4.Pos"));
        // The value at index 1 is operated with the interlock check set, so the shot shows the
        // switch's reply.
        controls->valueChoice()->setCurrentIndex(1);
        controls->interlockCheck()->setChecked(true);
        // Confirmation is turned off so run operates without waiting for a confirming answer.
        controls->setConfirmOperate(false);
        controls->run(workbench::ControlsTab::Command::Operate);
    });
    script.then(1500, [&] { shoot(*window, out.arg(QStringLiteral("controls"))); });
    // The files tab with the record's folder open, then the record plotted.
    script.then(200, [&] { window->openFiles(); });
    // Lists COMTRADE/ first. The next step expands that item only if the listing produced it.
    script.then(800, [&] { window->filesTab()->list(QStringLiteral("COMTRADE/")); });
    script.then(800, [&] {
        if (QTreeWidgetItem* folder = window->filesTab()->item(QStringLiteral("COMTRADE/"))) folder->setExpanded(true);
    });
    script.then(500, [&] { shoot(*window, out.arg(QStringLiteral("files"))); });
    script.then(200, [&] { window->filesTab()->openRecord(record); });
    script.then(2500, [&] {
        // The plot is looked up among the workbench's children and given the same frame as the
        // other shots. If no plot opened, this step and its shot are skipped.
        if (auto* plot = window->findChild<workbench::ComtradePlot*>()) {
            plot->move(60, 40);
            plot->resize(1180, 700);
        }
    });
    script.then(1500, [&] {
        if (auto* plot = window->findChild<workbench::ComtradePlot*>())
            shoot(*plot, out.arg(QStringLiteral("comtrade")));
    });
    // Quitting ends exec. The server, the IED and the temporary folder are then destroyed in
    // reverse order of construction.
    script.then(200, [&] { app.quit(); });
    script.run();
    return app.exec();
}
