// The workbench's server tab against the demo IED served on loopback: the menu item, the
// identity and association, SCL export, the check against the exported file and a changed copy
// (the same results, text and JSON as the CLI's engine), the filter by kind.
#include <memory>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "iec61850/scl/ied_check.h"
#include "iec61850/scl/scl_reader.h"
#include "iec61850/server/mms_server.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/workbench_support.h"
#include "tools/relvaro-ied/demo_model.h"
#include "ui/CRelvaroDlg.h"
#include "ui/TextTable.h"
#include "ui/workbench/ServerTab.h"
#include "ui/workbench/WorkbenchWindow.h"

using gui::U;
using relvaro::scl::DifferenceKind;
using relvaro::server::MmsServer;
using workbench::ServerTab;
using workbench::WorkbenchWindow;

using gui::runAndWait;
using gui::statusOf;

namespace {

constexpr int kWaitMs = 20000;

// Returns the whole file, or an empty array when it cannot be opened, so a missing file shows up
// as a failed comparison or search rather than an error.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opens for writing and every byte is written, so a short write counts as
// a failure.
bool writeAll(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

}  // namespace

// The demo IED and its MMS server are shared by all test functions and are started once in
// initTestCase. Each test builds its own dialog through connectWindow, and cleanup destroys that
// dialog. Files exported by the tests go to m_dir.
class WorkbenchServerTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<relvaro::demo::DemoIed> m_ied;
    std::unique_ptr<MmsServer> m_server;
    std::unique_ptr<CRelvaroDlg> m_dlg;
    QTemporaryDir m_dir;

    // Builds a fresh dialog and points it at the server's real port, which has to be read back
    // because the server was started on port 0. It clicks Connect and then expands the model
    // tree's root so that devices can be found by path. The controls are returned even when no
    // root appeared; callers check the items they need.
    gui::MainControls connectWindow() {
        m_dlg = std::make_unique<CRelvaroDlg>();
        m_dlg->show();
        gui::MainControls c(*m_dlg);
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
        QTest::mouseClick(c.connect, Qt::LeftButton);
        if (QTreeWidgetItem* root = c.modelTree->topLevelItem(0)) gui::clickExpander(c.modelTree, root);
        return c;
    }

    // The demo's measurement device under the LogicalDevices node; null when the tree was not
    // filled.
    QTreeWidgetItem* device(gui::MainControls& c) {
        return gui::itemAt(c.modelTree, {QStringLiteral("LogicalDevices"), QStringLiteral("E1Q1MEAS")});
    }

    // The server tab opened through the device's menu, its first read done.
    ServerTab* openServer(gui::MainControls& c) {
        QTreeWidgetItem* item = device(c);
        if (!item) return nullptr;
        // The server action is chosen by its object name, so opening the tab works in either
        // language.
        gui::rightClickItem(c.modelTree, item, QStringLiteral("ID_WORKBENCH_SERVER"));
        WorkbenchWindow* window = m_dlg->workbenchWindow();
        if (!window) return nullptr;
        ServerTab* tab = window->serverTab();
        // The menu must have brought the server tab to the front; a window that only exists is not
        // enough.
        if (window->tabs()->currentWidget() != tab) return nullptr;
        // The first read may finish before the spy is attached. A vendor other than the
        // placeholder dash then also counts as done, so a finished signal missed that way does not
        // fail the test.
        return runAndWait(tab, [] {}) || tab->vendor() != QStringLiteral("—") ? tab : nullptr;
    }

    // The demo's own model exported by the tab.
    QString exportDemo(ServerTab* tab) {
        const QString path = m_dir.filePath(QStringLiteral("demo.cid"));
        // Removed first so that the existence check below proves this export wrote the file, not
        // an earlier run.
        QFile::remove(path);
        // An empty result means failure: either finished never came or no file appeared.
        return runAndWait(tab, [&] { tab->exportScl(path); }) && QFile::exists(path) ? path : QString();
    }

    // What check-scl's engine says over a connection of its own, as the CLI runs it.
    relvaro::scl::IedCheckResult cliCheck(const QString& path) {
        // The SCL file is loaded separately and checked over a second connection to the same
        // server, apart from the tab's own connection.
        const relvaro::scl::SclModel expected = relvaro::scl::loadScl(path.toStdString());
        relvaro::scl::IedCheckResult result =
            relvaro::scl::checkIed(*expected.model, relvaro::scl::IedAddress{"127.0.0.1", m_server->port()});
        // checkIed receives only the model and the address, so the IED name is copied from the
        // file. The text and JSON rendered from this result can then be compared byte for byte
        // with the tab's exports.
        result.iedName = expected.iedName;
        return result;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_ied = relvaro::demo::makeDemoIed();
        m_server = std::make_unique<MmsServer>(m_ied);
        // Port 0 lets the system choose a free port; connectWindow and cliCheck read it back
        // through port().
        QVERIFY(m_server->start("127.0.0.1", 0));
    }
    void cleanupTestCase() { m_server->stop(); }
    // Every test starts with language index 1; the tests that need Chinese set index 0 themselves.
    void init() { g_langIndex = 1; }
    void cleanup() { m_dlg.reset(); }

    void deviceMenuOffersTheServer_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("text");
        // Each row pairs a language index with the menu text expected in it: index 0 is Chinese
        // and index 1 is English.
        QTest::newRow("zh") << 0 << U("服务器…");
        QTest::newRow("en") << 1 << U("Server…");
    }
    void deviceMenuOffersTheServer() {
        QFETCH(int, language);
        QFETCH(QString, text);
        g_langIndex = language;
        gui::MainControls c = connectWindow();
        QTreeWidgetItem* item = device(c);
        QVERIFY(item);
        const gui::PopupSeen seen = gui::rightClickItem(c.modelTree, item);
        // The action is found by object name, and the text at the same index is compared, so the
        // translation checked is that action's own.
        const qsizetype at = seen.names.indexOf(QStringLiteral("ID_WORKBENCH_SERVER"));
        QVERIFY(at >= 0);
        QCOMPARE(seen.texts.value(at), text);
    }

    void identityAndAssociation() {
        gui::MainControls c = connectWindow();
        ServerTab* tab = openServer(c);
        QVERIFY(tab);
        const relvaro::mms::ServerIdentity identity = relvaro::server::defaultServerIdentity();
        QCOMPARE(tab->vendor(), QString::fromStdString(identity.vendorName));
        QCOMPARE(tab->modelName(), QString::fromStdString(identity.modelName));
        QCOMPARE(tab->revision(), QString::fromStdString(identity.revision));
        QVERIFY(!tab->vendor().isEmpty());
        // The PDU size is parsed from the label's text; text that is not a number parses as 0 and
        // fails the check.
        QVERIFY(tab->findChild<QLabel*>(QStringLiteral("ServerPduSize"))->text().toInt() > 0);
        for (const char* service : {"getNameList", "identify", "read", "write", "defineNamedVariableList", "conclude"})
            QVERIFY2(tab->services().contains(QString::fromLatin1(service)), service);
        // The exact parameter names, in the order the demo server reports them.
        QCOMPARE(tab->parameters(), QStringList({"str1", "str2", "vnam", "valt", "vlis"}));
    }

    void exportAndCheck() {
        gui::MainControls c = connectWindow();
        ServerTab* tab = openServer(c);
        QVERIFY(tab);
        WorkbenchWindow& window = *m_dlg->workbenchWindow();

        // Exported: a file the SCL reader takes, with the demo's devices.
        const QString exported = exportDemo(tab);
        QVERIFY2(!exported.isEmpty(), qPrintable(statusOf(window)));
        QVERIFY2(statusOf(window).startsWith(QStringLiteral("Exported")), qPrintable(statusOf(window)));
        const relvaro::scl::SclModel read = relvaro::scl::loadScl(exported.toStdString());
        QVERIFY(!read.error);
        // Compared with a freshly built demo model, so the export must carry as many devices as
        // the demo has.
        QCOMPARE(read.model->devices().size(), relvaro::demo::buildDemoModel().devices().size());

        // Its own file: no differences.
        QVERIFY(runAndWait(tab, [&] { tab->chooseFile(exported); }));
        // The exported file names one IED, so the IED choice holds exactly one entry.
        QCOMPARE(tab->iedChoice()->count(), 1);
        QVERIFY(runAndWait(tab, [&] { tab->check(); }));
        QVERIFY2(tab->result().has_value(), qPrintable(statusOf(window)));
        QCOMPARE(tab->result()->status, relvaro::scl::IedCheckStatus::Ok);
        QCOMPARE(tab->differences()->rowCount(), 0);

        // A changed copy: a setting's value, and a data object the file no longer has.
        QByteArray text = readAll(exported);
        QVERIFY(text.contains("<Val>30000</Val>"));
        QVERIFY(text.contains("<DO name=\"WacTrg\" type=\"DO_INS_Beh\" />"));
        // Replaces only the first occurrence: 16 is the length of "<Val>30000</Val>", so any other
        // value of 30000 in the file stays as it is.
        text.replace(text.indexOf("<Val>30000</Val>"), 16, "<Val>12345</Val>");
        // This removes the line for WacTrg, so the server now holds a data object that the file
        // lacks.
        text.replace("<DO name=\"WacTrg\" type=\"DO_INS_Beh\" />", "");
        const QString changed = m_dir.filePath(QStringLiteral("changed.cid"));
        QVERIFY(writeAll(changed, text));
        QVERIFY(runAndWait(tab, [&] { tab->chooseFile(changed); }));
        QVERIFY(runAndWait(tab, [&] { tab->check(); }));
        QCOMPARE(tab->result()->status, relvaro::scl::IedCheckStatus::Differs);
        const auto& rows = tab->differences()->differences();
        // Builds a Difference with the given kind, reference and values and an empty last field,
        // and looks for an equal one among the rows.
        const auto has = [&](DifferenceKind kind, const std::string& reference, const std::string& expected,
                             const std::string& actual) {
            return std::find(rows.begin(), rows.end(),
                             relvaro::scl::Difference{kind, reference, expected, actual, {}}) != rows.end();
        };
        // Expected is the file's 12345 and actual is the server's 30000. The reference ends with
        // the FC in brackets.
        QVERIFY(has(DifferenceKind::ConfigurationValueDiffers, "E1Q1CTRL/CSWI1.Pos.sboTimeout[CF]", "12345", "30000"));
        // The object exists on the server but not in the file, so it is reported as extra and
        // carries no values.
        QVERIFY(has(DifferenceKind::ExtraDataObject, "E1Q1MEAS/LPHD1.WacTrg", "", ""));
        // The count in the status line is the full number of rows, which may be more than the two
        // differences checked above.
        QCOMPARE(statusOf(window), QStringLiteral("E1Q1 differs from the SCL file: %1 differences").arg(rows.size()));

        // The same as the CLI's engine finds on its own connection, in its text and JSON.
        const relvaro::scl::IedCheckResult cli = cliCheck(changed);
        // The tab's list and the CLI engine's list must match element by element and in the same
        // order.
        QCOMPARE(tab->result()->differences, cli.differences);
        const QString textFile = m_dir.filePath(QStringLiteral("check.txt"));
        const QString jsonFile = m_dir.filePath(QStringLiteral("check.json"));
        QVERIFY(tab->exportText(textFile));
        QVERIFY(tab->exportJson(jsonFile));
        // Each export must equal, byte for byte, the output of the CLI's renderer applied to the
        // CLI's result.
        QCOMPARE(readAll(textFile), QByteArray::fromStdString(relvaro::scl::checkText(cli)));
        QCOMPARE(readAll(jsonFile), QByteArray::fromStdString(relvaro::scl::checkJsonText(cli)));

        // Filtered by kind: the table and the exports keep that kind only.
        QComboBox* kinds = tab->kindChoice();
        // findData gives -1 when the kind is missing; the kind must be present at an index greater
        // than 0.
        const int extra = kinds->findData(static_cast<int>(DifferenceKind::ExtraDataObject));
        QVERIFY(extra > 0);
        kinds->setCurrentIndex(extra);
        // Only one row may be a kind other than extra data object. With the two rows asserted
        // above, for example, one row remains after filtering.
        QCOMPARE(tab->filter()->rowCount(), static_cast<int>(rows.size()) - 1);
        for (int row = 0; row < tab->filter()->rowCount(); ++row)
            QCOMPARE(tab->filter()->index(row, workbench::DifferenceTableModel::Kind).data().toString(),
                     QStringLiteral("extra data object"));
        QVERIFY(tab->exportJson(jsonFile));
        const QByteArray json = readAll(jsonFile);
        // The count in the JSON follows the filter, not the full result.
        QVERIFY(json.contains("\"count\": " + QByteArray::number(rows.size() - 1)));
        QVERIFY(!json.contains("configuration-value-differs"));
        QVERIFY(tab->exportText(textFile));
        // The text export names each row's kind followed by a space, so counting that key counts
        // the filtered rows.
        QCOMPARE(readAll(textFile).count("extra-data-object "), static_cast<qsizetype>(rows.size()) - 1);

        // The words follow the language.
        g_langIndex = 0;
        // Retranslating renders the kind names in Chinese, while the filter keeps the same kind
        // value as its current data.
        window.retranslate();
        QCOMPARE(tab->filter()->index(0, workbench::DifferenceTableModel::Kind).data().toString(), U("多出数据对象"));
        QCOMPARE(tab->kindChoice()->currentData().toInt(), static_cast<int>(DifferenceKind::ExtraDataObject));
    }

    // Files that cannot be read, in the status line in the window's language.
    void unreadableFiles() {
        // Chinese is set so that the status messages can be checked in that language.
        g_langIndex = 0;
        gui::MainControls c = connectWindow();
        ServerTab* tab = openServer(c);
        QVERIFY(tab);
        WorkbenchWindow& window = *m_dlg->workbenchWindow();
        // A missing file still ends with finished. The status then reports that the file cannot be
        // read, and no IED is offered.
        QVERIFY(runAndWait(tab, [&] { tab->chooseFile(m_dir.filePath(QStringLiteral("absent.scd"))); }));
        QVERIFY2(statusOf(window).startsWith(U("SCL 文件无法读取")), qPrintable(statusOf(window)));
        QCOMPARE(tab->iedChoice()->count(), 0);
        // The target folder does not exist: the tab still finishes, and the status reports that it
        // cannot write.
        QVERIFY(runAndWait(tab, [&] { tab->exportScl(m_dir.filePath(QStringLiteral("no/such/folder/x.cid"))); }));
        QVERIFY2(statusOf(window).startsWith(U("无法写入")), qPrintable(statusOf(window)));
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test, calling init before it
// and cleanup after it.
QTEST_MAIN(WorkbenchServerTest)
#include "workbench_server_test.moc"
