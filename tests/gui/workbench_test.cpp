// The workbench against the demo IED served on loopback: the model tree's menu, each tab's main
// path and its refusals, and the workbench closing with the connection.
#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include "iec61850/client/client_connection.h"
#include "iec61850/server/mms_server.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/workbench_support.h"
#include "tools/relvaro-ied/demo_model.h"
#include "ui/CRelvaroDlg.h"
#include "ui/TextTable.h"
#include "ui/workbench/DataSetsTab.h"
#include "ui/workbench/ReportLog.h"
#include "ui/workbench/ReportsTab.h"
#include "ui/workbench/TrendTab.h"
#include "ui/workbench/ValuesTab.h"
#include "ui/workbench/WorkbenchWindow.h"

using gui::U;
using relvaro::server::MmsServer;
using workbench::WorkbenchWindow;

using gui::runAndWait;
using gui::statusOf;

namespace {

// The timeout for the signal waits and QTRY polls in this file. runAndWait uses its own timeout
// from the workbench helpers.
constexpr int kWaitMs = 10000;

// Searches the source model's rows by full reference and gives -1 when there is none. The row
// numbers it returns are source rows, not rows of the filter.
int findRow(const workbench::AttributeTableModel& model, const QString& reference) {
    for (int i = 0; i < model.rowCount(); ++i) {
        if (model.rows()[static_cast<std::size_t>(i)].reference == reference) return i;
    }
    return -1;
}

// The first top-level item whose first column equals text, or null. The null case lets the QTRY
// loops wait for an item to appear or to disappear.
QTreeWidgetItem* topItem(QTreeWidget* tree, const QString& text) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
    }
    return nullptr;
}

}  // namespace

// Same setup as the server tests: one demo server for the whole case, and a fresh dialog per test
// that cleanup destroys.
class WorkbenchTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<relvaro::demo::DemoIed> m_ied;
    std::unique_ptr<MmsServer> m_server;
    std::unique_ptr<CRelvaroDlg> m_dlg;

    gui::MainControls connectWindow() {
        m_dlg = std::make_unique<CRelvaroDlg>();
        m_dlg->show();
        gui::MainControls c(*m_dlg);
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QTreeWidgetItem* root = c.modelTree->topLevelItem(0);
        if (root) gui::clickExpander(c.modelTree, root);
        return c;
    }

    // The path is given relative to LogicalDevices. When the path names a single device, that item
    // is also expanded.
    QTreeWidgetItem* modelItem(gui::MainControls& c, const QStringList& path) {
        QTreeWidgetItem* item = gui::itemAt(c.modelTree, QStringList(QStringLiteral("LogicalDevices")) + path);
        if (item && path.size() == 1) gui::clickExpander(c.modelTree, item);
        return item;
    }

    // Opens a tool through the model tree's menu.
    WorkbenchWindow* openTool(gui::MainControls& c, const QStringList& path, const QString& action) {
        QTreeWidgetItem* item = modelItem(c, path);
        if (!item) return nullptr;
        gui::rightClickItem(c.modelTree, item, action);
        return m_dlg->workbenchWindow();
    }

private slots:
    void initTestCase() {
        m_ied = relvaro::demo::makeDemoIed();
        m_server = std::make_unique<MmsServer>(m_ied);
        // Port 0 lets the system choose the port; connectWindow reads it back.
        QVERIFY(m_server->start("127.0.0.1", 0));
    }
    void cleanupTestCase() { m_server->stop(); }
    // Chinese is the default in this file; the tests that compare English text set index 1
    // themselves.
    void init() { g_langIndex = 0; }
    void cleanup() { m_dlg.reset(); }

    void menuPerItemKindAndLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("texts");
        // The root item gets no menu at all. A device offers four tools and a logical node offers
        // three.
        QTest::newRow("root zh") << 0 << QStringList() << QStringList();
        QTest::newRow("device zh") << 0 << QStringList{"E1Q1MEAS"}
                                   << QStringList{U("数据集…"), U("报告…"), U("文件…"), U("服务器…")};
        QTest::newRow("node zh") << 0 << QStringList{"E1Q1MEAS", "MMXU1"}
                                 << QStringList{U("数值…"), U("报告…"), U("控制…")};
        QTest::newRow("device en") << 1 << QStringList{"E1Q1MEAS"}
                                   << QStringList{U("Data sets…"), U("Reports…"), U("Files…"), U("Server…")};
        QTest::newRow("node en") << 1 << QStringList{"E1Q1MEAS", "MMXU1"}
                                 << QStringList{U("Values…"), U("Reports…"), U("Controls…")};
    }
    void menuPerItemKindAndLanguage() {
        QFETCH(int, language);
        QFETCH(QStringList, path);
        QFETCH(QStringList, texts);
        g_langIndex = language;
        gui::MainControls c = connectWindow();
        QTreeWidgetItem* item = path.isEmpty() ? c.modelTree->topLevelItem(0) : modelItem(c, path);
        QVERIFY(item);
        const gui::PopupSeen seen = gui::rightClickItem(c.modelTree, item);
        // The popup must appear exactly when some texts are expected.
        QCOMPARE(seen.shown, !texts.isEmpty());
        QCOMPARE(seen.texts, texts);
        // Opening the menu alone must not create the workbench window.
        QVERIFY(!m_dlg->workbenchWindow());
    }

    void noMenuWhenNotConnected() {
        gui::MainControls c = connectWindow();
        QTreeWidgetItem* device = modelItem(c, {"E1Q1MEAS"});
        QVERIFY(device);
        // The position is kept before disconnecting, because the item itself is gone after Stop.
        const QPoint at = gui::itemCenter(c.modelTree, device);
        // Stop empties the trees; whatever is under the mouse then offers nothing.
        QTest::mouseClick(c.connect, Qt::LeftButton);
        // The button reading 连接 again shows the dialog is disconnected.
        QCOMPARE(c.connect->text(), U("连接"));
        QVERIFY(!gui::withPopup([&] { gui::rightClickAt(c.modelTree, at); }).shown);
    }

    void valuesReadWriteAndTrend() {
        g_langIndex = 1;
        gui::MainControls c = connectWindow();
        WorkbenchWindow* window = openTool(c, {"E1Q1MEAS", "MMXU1"}, QStringLiteral("ID_WORKBENCH_VALUES"));
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(window->windowTitle().contains(QStringLiteral("Workbench")));
        QVERIFY(window->windowTitle().contains(c.address->text()));
        workbench::ValuesTab* values = window->valuesTab();
        QCOMPARE(window->tabs()->currentWidget(), values);
        // Also passes when the first read finished before the spy existed, as long as rows are
        // already there.
        QVERIFY(runAndWait(values, [] {}) || values->model()->rowCount() > 0);

        const auto& model = *values->model();
        // The magnitude row is used below for the read-only write and for the trend.
        const int magnitude = findRow(model, QStringLiteral("E1Q1MEAS/MMXU1.TotW.mag.f"));
        QVERIFY(magnitude >= 0);
        const auto& row = model.rows()[static_cast<std::size_t>(magnitude)];
        QCOMPARE(row.fc, IEC61850_FC_MX);
        QCOMPARE(row.type, QStringLiteral("FLOAT32"));
        QVERIFY(row.number.has_value());
        QCOMPARE(row.quality, QStringLiteral("good"));
        QVERIFY(!row.time.isEmpty());

        // Filters: by FC and by text.
        values->filter()->setFc(IEC61850_FC_CF);
        for (int i = 0; i < values->filter()->rowCount(); ++i)
            QCOMPARE(values->filter()->index(i, workbench::AttributeTableModel::Fc).data().toString(),
                     QStringLiteral("CF"));
        // -1 clears the FC filter. The lower-case text still matches TotW.mag, and only one row
        // matches it.
        values->filter()->setFc(-1);
        values->filter()->setText(QStringLiteral("totw.mag"));
        QCOMPARE(values->filter()->rowCount(), 1);
        values->filter()->setText(QString());

        // A measured value is read-only: the IED's reason is shown.
        QVERIFY(runAndWait(values, [&] { values->writeRow(magnitude, QStringLiteral("5")); }));
        QVERIFY2(statusOf(*window).contains(QStringLiteral("object-access-denied")), qPrintable(statusOf(*window)));

        // A deadband is a setting: written, read back, marked as changed.
        const int deadband = findRow(model, QStringLiteral("E1Q1MEAS/MMXU1.TotW.db"));
        QVERIFY(deadband >= 0);
        // The spy is attached before the write, so the write's finished signal cannot be missed.
        QSignalSpy done(values, &workbench::ValuesTab::finished);
        values->writeRow(deadband, QStringLiteral("777"));
        QVERIFY(done.wait(kWaitMs));
        // The write and its read-back may each signal finished. When the value is not there after
        // the first signal, the test waits for a second one.
        QVERIFY(model.rows()[static_cast<std::size_t>(deadband)].value == QStringLiteral("777") || done.wait(kWaitMs));
        QCOMPARE(model.rows()[static_cast<std::size_t>(deadband)].value, QStringLiteral("777"));
        QVERIFY(model.marked(deadband));

        // The trend samples what is added to it.
        workbench::TrendTab* trend = window->trendTab();
        // selectRow needs a row of the view, so the source row is mapped through the filter proxy.
        values->view()->selectRow(values->filter()->mapFromSource(model.index(magnitude, 0)).row());
        // The signal is emitted directly; the window must switch to the trend tab and hold one
        // series.
        emit values->addToTrend(row.reference, row.fc);
        QCOMPARE(window->tabs()->currentWidget(), trend);
        QCOMPARE(trend->seriesCount(), std::size_t(1));
        // The series key is the reference followed by the FC in brackets. Requiring at least two
        // points shows that sampling repeats over time.
        QTRY_VERIFY_WITH_TIMEOUT(trend->pointCount(QStringLiteral("E1Q1MEAS/MMXU1.TotW.mag.f[MX]")) >= 2, kWaitMs);
        const QString csv = QDir::temp().filePath(QStringLiteral("relvaro-trend-test.csv"));
        QVERIFY(trend->exportCsv(csv));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The first line is the header; the series name appears quoted in the data rows.
        QCOMPARE(lines.first(), QByteArray("time,series,value"));
        QVERIFY(lines.size() >= 3);
        QVERIFY(lines[1].contains("\"E1Q1MEAS/MMXU1.TotW.mag.f[MX]\""));
        file.remove();
    }

    void dataSetsListCreateDelete() {
        g_langIndex = 1;
        gui::MainControls c = connectWindow();
        WorkbenchWindow* window = openTool(c, {"E1Q1MEAS"}, QStringLiteral("ID_WORKBENCH_DATA_SETS"));
        QVERIFY(window);
        workbench::DataSetsTab* dataSets = window->dataSetsTab();
        QCOMPARE(window->tabs()->currentWidget(), dataSets);
        // Same guard as in the values test, against a first read that finished before the spy
        // existed.
        QVERIFY(runAndWait(dataSets, [] {}) || dataSets->tree()->topLevelItemCount() > 0);
        QTreeWidgetItem* measurements = topItem(dataSets->tree(), QStringLiteral("E1Q1MEAS/LLN0.Measurements"));
        QVERIFY(measurements);
        QVERIFY(measurements->childCount() > 0);
        QCOMPARE(measurements->child(0)->text(workbench::DataSetsTab::Fc), QStringLiteral("MX"));

        // The item is fetched again after the read instead of reusing the earlier pointer, since
        // the tree's items may be replaced.
        QVERIFY(runAndWait(dataSets, [&] { dataSets->readValues(QStringLiteral("E1Q1MEAS/LLN0.Measurements")); }));
        measurements = topItem(dataSets->tree(), QStringLiteral("E1Q1MEAS/LLN0.Measurements"));
        QVERIFY(!measurements->child(0)->text(workbench::DataSetsTab::Value).isEmpty());

        // An association's own data set, then a persistent one; both deleted again.
        for (const QString& reference : {QStringLiteral("@Mine"), QStringLiteral("E1Q1MEAS/LLN0.Picked")}) {
            QVERIFY(runAndWait(dataSets, [&] {
                dataSets->create(reference, {"E1Q1MEAS/MMXU1.TotW[MX]", "E1Q1MEAS/MMXU1.TotW.db[CF]"});
            }));
            // The new set is polled for in the tree rather than expected at finished.
            QTRY_VERIFY_WITH_TIMEOUT(topItem(dataSets->tree(), reference) != nullptr, kWaitMs);
            QCOMPARE(topItem(dataSets->tree(), reference)->childCount(), 2);
            QVERIFY(runAndWait(dataSets, [&] { dataSets->remove(reference); }));
            QTRY_VERIFY_WITH_TIMEOUT(topItem(dataSets->tree(), reference) == nullptr, kWaitMs);
        }

        // Refusals keep what is shown and say why.
        const int shown = dataSets->tree()->topLevelItemCount();
        // A member that does not exist, and then the removal of the demo's predefined set, must
        // each report a failure. The set count shown stays the same.
        QVERIFY(runAndWait(dataSets, [&] { dataSets->create(QStringLiteral("@Bad"), {"E1Q1MEAS/MMXU1.NoSuch[MX]"}); }));
        QVERIFY2(statusOf(*window).contains(QStringLiteral("failed")), qPrintable(statusOf(*window)));
        QVERIFY(runAndWait(dataSets, [&] { dataSets->remove(QStringLiteral("E1Q1MEAS/LLN0.Measurements")); }));
        QVERIFY2(statusOf(*window).contains(QStringLiteral("failed")), qPrintable(statusOf(*window)));
        QCOMPARE(dataSets->tree()->topLevelItemCount(), shown);
    }

    void reportsEnableGiDisable() {
        g_langIndex = 1;
        gui::MainControls c = connectWindow();
        WorkbenchWindow* window = openTool(c, {"E1Q1MEAS"}, QStringLiteral("ID_WORKBENCH_REPORTS"));
        QVERIFY(window);
        workbench::ReportsTab* reports = window->reportsTab();
        QVERIFY(runAndWait(reports, [] {}) || reports->blocks()->topLevelItemCount() > 0);
        const QString urcb = QStringLiteral("E1Q1MEAS/LLN0.RP.urcbEvents01");
        // The block list fills asynchronously, so selection is retried until the block is there.
        QTRY_VERIFY_WITH_TIMEOUT(reports->select(urcb), kWaitMs);
        // A non-empty RptId shows that the block's attributes have been read.
        QTRY_VERIFY_WITH_TIMEOUT(!reports->blocks()->currentItem()->text(workbench::ReportsTab::RptId).isEmpty(),
                                 kWaitMs);
        QCOMPARE(reports->blocks()->currentItem()->text(workbench::ReportsTab::RptEna), QStringLiteral("false"));

        // Another association holds the block: the refusal is shown, nothing subscribed.
        {
            // A second client reserves the URCB by writing only Resv through the mask, so the
            // tab's enable must be refused.
            relvaro::client::ClientConnection other;
            QCOMPARE(other.connect("127.0.0.1", m_server->port()), IED_ERROR_OK);
            relvaro::client::ReportControlBlock rcb(urcb.toStdString());
            rcb.setResv(true);
            QCOMPARE(other.writeRcb(rcb, relvaro::client::rcbMask({relvaro::client::RcbElement::Resv})), IED_ERROR_OK);
            QVERIFY(runAndWait(reports, [&] { reports->enableSelected(); }));
            QVERIFY2(statusOf(*window).contains(QStringLiteral("failed")), qPrintable(statusOf(*window)));
            QCOMPARE(reports->subscriptions(), std::size_t(0));
        }

        // Enabled with a GI: the data set's members arrive in the log, named.
        reports->giOnEnable()->setChecked(true);
        QVERIFY(runAndWait(reports, [&] { reports->enableSelected(); }));
        QCOMPARE(reports->subscriptions(), std::size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(reports->log()->rowCount() > 0, kWaitMs);
        const workbench::LogRow& first = reports->log()->row(0);
        QVERIFY(first.member.startsWith(QStringLiteral("E1Q1MEAS/")));
        QCOMPARE(first.reason, QStringLiteral("GI"));
        QCOMPARE(reports->blocks()->currentItem()->text(workbench::ReportsTab::RptEna), QStringLiteral("true"));

        // A GI on demand brings the members again.
        const int before = reports->log()->rowCount();
        QVERIFY(runAndWait(reports, [&] { reports->giSelected(); }));
        QTRY_VERIFY_WITH_TIMEOUT(reports->log()->rowCount() > before, kWaitMs);

        QVERIFY(runAndWait(reports, [&] { reports->disableSelected(); }));
        QCOMPARE(reports->subscriptions(), std::size_t(0));
        QCOMPARE(reports->blocks()->currentItem()->text(workbench::ReportsTab::RptEna), QStringLiteral("false"));
        // After disable, the block is neither enabled nor reserved.
        QCOMPARE(reports->blocks()->currentItem()->text(workbench::ReportsTab::Resv), QStringLiteral("false"));
    }

    void closesWithStopAndReconnect() {
        gui::MainControls c = connectWindow();
        // A QPointer becomes null when the window is deleted, so the test can see Stop destroy it.
        QPointer<WorkbenchWindow> window = openTool(c, {"E1Q1MEAS", "MMXU1"}, QStringLiteral("ID_WORKBENCH_REPORTS"));
        QVERIFY(window);
        QCOMPARE(c.connect->text(), U("停止"));
        QTest::mouseClick(c.connect, Qt::LeftButton);  // Stop
        QCOMPARE(c.connect->text(), U("连接"));
        QVERIFY(window.isNull());
        QVERIFY(!m_dlg->workbenchWindow());

        QTest::mouseClick(c.connect, Qt::LeftButton);  // connected again
        // A reconnect fills the tree again, so the root must be expanded before the menu can be
        // reached.
        gui::clickExpander(c.modelTree, c.modelTree->topLevelItem(0));
        window = openTool(c, {"E1Q1MEAS", "MMXU1"}, QStringLiteral("ID_WORKBENCH_VALUES"));
        QVERIFY(window);
        QVERIFY(runAndWait(window->valuesTab(), [] {}) || window->valuesTab()->model()->rowCount() > 0);
    }

    // A node whose type is too large for one answer is typed object by object, with progress.
    void valuesOfANodeTooLargeForOneAnswer() {
        // 2000 objects with two attributes each, named Ind0001 through Ind2000 by zero-padding to
        // four digits.
        auto ied = relvaro::demo::makeDemoIed();
        auto& big = ied->logicalDevice("BIGLD").logicalNode("GGIO1");
        for (int i = 1; i <= 2000; ++i) {
            auto& object = big.dataObject(QStringLiteral("Ind%1").arg(i, 4, 10, QLatin1Char('0')).toStdString());
            object.attribute("stVal", IEC61850_FC_ST, relvaro::mms::MmsValuePtr(MmsValue_newBoolean(i % 2 == 0)));
            object.attribute("q", IEC61850_FC_ST, relvaro::mms::MmsValuePtr(MmsValue_newBitString(13)));
        }
        MmsServer server(ied);
        QVERIFY(server.start("127.0.0.1", 0));
        relvaro::client::ClientConnection connection;
        QCOMPARE(connection.connect("127.0.0.1", server.port()), IED_ERROR_OK);
        // Asking for the whole node's type in one request fails, so the node really is too large
        // for one answer.
        QVERIFY(!connection.variableSpecification("BIGLD/GGIO1", IEC61850_FC_NONE).ok());

        g_langIndex = 1;
        // The window is built straight on a client connection of its own, without the dialog.
        WorkbenchWindow window(connection, QStringLiteral("big"), nullptr);
        workbench::ValuesTab* values = window.valuesTab();
        QVERIFY(runAndWait(values, [&] { window.openValues(QStringLiteral("BIGLD/GGIO1")); }));
        // 2000 objects × 2 attributes = 4000 rows.
        QCOMPARE(values->model()->rowCount(), 4000);
        const auto& model = *values->model();
        const int last = findRow(model, QStringLiteral("BIGLD/GGIO1.Ind2000.stVal"));
        QVERIFY(last >= 0);
        // Object 2000 is even, so its stVal was created true.
        QCOMPARE(model.rows()[static_cast<std::size_t>(last)].value, QStringLiteral("true"));
        QCOMPARE(statusOf(window), QStringLiteral("BIGLD/GGIO1: 4000 attributes"));
    }

    // Whatever the IED sends, the log and the inbox before it keep at most their bound, and
    // say how many rows went.
    void reportLogIsBounded() {
        constexpr std::size_t kMax = workbench::ReportLogModel::kMaxRows;
        workbench::ReportInbox inbox;
        // Three reports of kMax/2 + 10 rows each, 1.5·kMax + 30 in all. The inbox keeps kMax and
        // drops kMax/2 + 30; with a bound of 1000, for example, it keeps 1000 of 1530 rows.
        for (int report = 0; report < 3; ++report) inbox.add(std::vector<workbench::LogRow>(kMax / 2 + 10));
        std::uint64_t dropped = 0;
        // take() hands over the kept rows and reports the number dropped through its out
        // parameter.
        std::vector<workbench::LogRow> rows = inbox.take(dropped);
        QCOMPARE(rows.size(), kMax);
        QCOMPARE(dropped, std::uint64_t(kMax / 2 + 30));
        QCOMPARE(inbox.reports(), std::uint64_t(3));

        workbench::ReportLogModel log;
        rows.back().member = QStringLiteral("newest");
        // The log starts full, with "newest" as its last row. Seven more rows push out the seven
        // oldest, so the drop count grows by 7 and "newest" moves from kMax-1 to kMax-8.
        log.append(std::move(rows), dropped);
        log.append(std::vector<workbench::LogRow>(7));
        QCOMPARE(log.rowCount(), static_cast<int>(kMax));
        QCOMPARE(log.dropped(), std::uint64_t(kMax / 2 + 37));
        QCOMPARE(log.row(static_cast<int>(kMax) - 8).member, QStringLiteral("newest"));
    }

    void showsTheConnectionLoss() {
        // A separate server, so that stopping it leaves the shared server for the other tests.
        auto ied = relvaro::demo::makeDemoIed();
        auto server = std::make_unique<MmsServer>(ied);
        QVERIFY(server->start("127.0.0.1", 0));
        m_dlg = std::make_unique<CRelvaroDlg>();
        m_dlg->show();
        gui::MainControls c(*m_dlg);
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(server->port()));
        QTest::mouseClick(c.connect, Qt::LeftButton);
        gui::clickExpander(c.modelTree, c.modelTree->topLevelItem(0));
        WorkbenchWindow* window = openTool(c, {"E1Q1MEAS", "MMXU1"}, QStringLiteral("ID_WORKBENCH_VALUES"));
        QVERIFY(window);
        QVERIFY(runAndWait(window->valuesTab(), [] {}) || window->valuesTab()->model()->rowCount() > 0);
        const int rows = window->valuesTab()->model()->rowCount();

        server->stop();
        // The loss is noticed asynchronously, so lost() is polled.
        QTRY_VERIFY_WITH_TIMEOUT(window->lost(), kWaitMs);
        QCOMPARE(statusOf(*window), U("与服务器的连接已断开，请在主窗口重新连接"));
        window->valuesTab()->refresh();  // nothing is asked any more; what was shown stays
        QCOMPARE(window->valuesTab()->model()->rowCount(), rows);
        QCOMPARE(statusOf(*window), U("与服务器的连接已断开，请在主窗口重新连接"));
    }
};

QTEST_MAIN(WorkbenchTest)
#include "workbench_test.moc"
