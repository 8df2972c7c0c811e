// The workbench's controls and files against the demo IED served on loopback: each control
// model operated through the panel, a refusal with its AddCause, cancel; a file listed,
// downloaded byte-equal, deleted, a missing one refused; a disturbance record fetched.
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "iec61850/client/connection_handle.h"
#include "iec61850/server/mms_server.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/workbench_support.h"
#include "tools/relvaro-ied/demo_model.h"
#include "ui/CRelvaroDlg.h"
#include "ui/TextTable.h"
#include "ui/workbench/ComtradePlot.h"
#include "ui/workbench/ControlsTab.h"
#include "ui/workbench/FilesTab.h"
#include "ui/workbench/WorkbenchWindow.h"

using relvaro::server::MmsServer;
using workbench::ControlsTab;
using workbench::FilesTab;
using workbench::WorkbenchWindow;

using gui::runAndWait;
using gui::statusOf;

namespace {

// Upper bound in milliseconds for every QTRY poll below; results from the loopback server arrive
// asynchronously, so texts and states are polled rather than read once.
constexpr int kWaitMs = 10000;

// Reads a whole file for a byte-for-byte comparison; a file that cannot be opened yields an empty
// array, so two unreadable files would compare equal, which is why the download check also
// requires non-empty contents.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// One demo IED and one server serve every test function (initTestCase/cleanupTestCase), while
// init/cleanup build a fresh dialog, connection and workbench window for each function, so tab
// state never carries over between functions.
class WorkbenchToolsTest : public QObject {
    Q_OBJECT

private:
    // Folder the server offers as its file store; the disturbance record is written here, so a
    // downloaded file can be compared with the local original.
    QTemporaryDir m_served;
    std::shared_ptr<relvaro::demo::DemoIed> m_ied;
    std::unique_ptr<MmsServer> m_server;
    std::unique_ptr<CRelvaroDlg> m_dlg;
    // Built on the connection of m_dlg's manager, so cleanup deletes it before m_dlg is reset.
    WorkbenchWindow* m_window = nullptr;
    // Path relative to the served folder as recordDisturbance returns it; the .dat sibling is
    // derived from it by replacing the extension.
    QString m_record;  // "COMTRADE/....cfg"

private slots:
    // The record folder is set and a record written before the server starts, so the file exists
    // before any client lists the folder; port 0 lets the system choose a free port, read back
    // later with port().
    void initTestCase() {
        QVERIFY(m_served.isValid());
        m_ied = relvaro::demo::makeDemoIed();
        m_ied->setRecordFolder(m_served.path().toStdString());
        m_record = QString::fromStdString(m_ied->recordDisturbance(1));
        QVERIFY(m_record.endsWith(QStringLiteral(".cfg")));
        relvaro::server::ServerOptions options;
        options.fileFolder = m_served.path().toStdString();
        m_server = std::make_unique<MmsServer>(m_ied, options);
        QVERIFY(m_server->start("127.0.0.1", 0));
    }
    void cleanupTestCase() { m_server->stop(); }

    // Language index 1 is set before the dialog is built because every expected text below is
    // English ("done", "refused"); cleanup restores 0. The connect goes through the dialog's own
    // handler with the server's actual port, as a user would connect.
    void init() {
        g_langIndex = 1;
        m_dlg = std::make_unique<CRelvaroDlg>();
        m_dlg->show();
        m_dlg->findChild<QLineEdit*>(QStringLiteral("IDC_SERVER_ADDR"))
            ->setText(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
        m_dlg->OnBnClickedConnect();
        // A non-null manager is the sign the connect succeeded; the window is then built on that
        // manager's connection.
        QVERIFY(m_dlg->manager());
        m_window = new WorkbenchWindow(*relvaro::client::clientConnection(m_dlg->manager()->m_connection),
                                       QStringLiteral("test"), m_dlg.get());
    }
    void cleanup() {
        delete m_window;
        m_dlg.reset();
        g_langIndex = 0;
    }

    // Each row is a GGIO1 output with a different control model; select is whether the Select
    // button must be enabled. With enhanced security the final outcome is the termination message,
    // so last differs from the plain operate result.
    void eachControlModel_data() {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("select");
        QTest::addColumn<QString>("last");  // the outcome once it is over
        QTest::newRow("direct") << "E1Q1CTRL/GGIO1.SPCSO1"
                                << "direct-with-normal-security" << false << "Operate E1Q1CTRL/GGIO1.SPCSO1: done";
        QTest::newRow("sbo") << "E1Q1CTRL/GGIO1.SPCSO2"
                             << "sbo-with-normal-security" << true << "Operate E1Q1CTRL/GGIO1.SPCSO2: done";
        QTest::newRow("direct enhanced") << "E1Q1CTRL/GGIO1.SPCSO3"
                                         << "direct-with-enhanced-security" << false << "Command terminated: success";
        QTest::newRow("sbo enhanced") << "E1Q1CTRL/GGIO1.SPCSO4"
                                      << "sbo-with-enhanced-security" << true << "Command terminated: success";
    }
    void eachControlModel() {
        QFETCH(QString, object);
        QFETCH(QString, model);
        QFETCH(bool, select);
        QFETCH(QString, last);
        ControlsTab* controls = m_window->controlsTab();
        QVERIFY(runAndWait(controls, [&] { m_window->openControls(QStringLiteral("E1Q1CTRL/GGIO1")); }));
        QVERIFY(controls->choose(object));
        QTreeWidgetItem* row = controls->objects()->currentItem();
        QCOMPARE(row->text(ControlsTab::Model), model);
        // The State column is filled after the object is chosen, so it is polled; each row starts
        // off because the run ends by operating back to off.
        QTRY_COMPARE_WITH_TIMEOUT(row->text(ControlsTab::State), QStringLiteral("off"), kWaitMs);
        QCOMPARE(controls->button(ControlsTab::Command::Select)->isEnabled(), select);
        // Without this, an Operate first asks in a modal box (see operateAsksFirst) and nothing
        // would be sent unanswered.
        controls->setConfirmOperate(false);
        // Index 1 of the value choice is "on", index 0 "off".
        controls->valueChoice()->setCurrentIndex(1);  // on
        if (select) {
            QVERIFY(runAndWait(controls, [&] { controls->run(ControlsTab::Command::Select); }));
            QCOMPARE(controls->outcome()->text(), QStringLiteral("Select %1: done").arg(object));
        }
        QSignalSpy shown(controls, &ControlsTab::finished);
        // Not wrapped in runAndWait: the outcome text is polled until it equals last, which for
        // enhanced security is the later termination text rather than the first response.
        controls->run(ControlsTab::Command::Operate);
        QTRY_COMPARE_WITH_TIMEOUT(controls->outcome()->text(), last, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(row->text(ControlsTab::State), QStringLiteral("on"), kWaitMs);

        // Back off again for the next run of the suite's model.
        controls->valueChoice()->setCurrentIndex(0);
        // SBO models need a fresh Select before this second Operate.
        if (select) QVERIFY(runAndWait(controls, [&] { controls->run(ControlsTab::Command::Select); }));
        controls->run(ControlsTab::Command::Operate);
        QTRY_COMPARE_WITH_TIMEOUT(row->text(ControlsTab::State), QStringLiteral("off"), kWaitMs);
    }

    // Two refusals: one from the IED's interlocking, one for an operate whose selection was
    // cancelled.
    void refusalsAndCancel() {
        ControlsTab* controls = m_window->controlsTab();
        controls->setConfirmOperate(false);
        // The earthing switch may not close: its interlocking says so, in the IED's words.
        QVERIFY(runAndWait(controls, [&] { m_window->openControls(QStringLiteral("E1Q1CTRL/CSWI4")); }));
        QVERIFY(controls->choose(QStringLiteral("E1Q1CTRL/CSWI4.Pos")));
        QCOMPARE(controls->valueChoice()->itemText(1), QStringLiteral("close"));
        controls->valueChoice()->setCurrentIndex(1);
        // Asking for the interlocking check is what makes the IED refuse this close; the IED test
        // OperatingASwitchMovesItsPosition shows the same switch closing when the check is not
        // asked.
        controls->interlockCheck()->setChecked(true);
        QVERIFY(runAndWait(controls, [&] { controls->run(ControlsTab::Command::Operate); }));
        QVERIFY2(controls->outcome()->text().contains(QStringLiteral("refused")),
                 qPrintable(controls->outcome()->text()));
        QVERIFY2(controls->outcome()->text().contains(QStringLiteral("blocked-by-interlocking")),
                 qPrintable(controls->outcome()->text()));

        // Select, cancel: an operate then needs a new selection.
        QVERIFY(runAndWait(controls, [&] { m_window->openControls(QStringLiteral("E1Q1CTRL/GGIO1")); }));
        QVERIFY(controls->choose(QStringLiteral("E1Q1CTRL/GGIO1.SPCSO2")));
        controls->valueChoice()->setCurrentIndex(1);
        QVERIFY(runAndWait(controls, [&] { controls->run(ControlsTab::Command::Select); }));
        QVERIFY(runAndWait(controls, [&] { controls->run(ControlsTab::Command::Cancel); }));
        QCOMPARE(controls->outcome()->text(), QStringLiteral("Cancel E1Q1CTRL/GGIO1.SPCSO2: done"));
        // The cancel removed the selection, so this operate must be refused by the IED.
        QVERIFY(runAndWait(controls, [&] { controls->run(ControlsTab::Command::Operate); }));
        QVERIFY2(controls->outcome()->text().contains(QStringLiteral("refused")),
                 qPrintable(controls->outcome()->text()));
        // The refused operate left the output as it was.
        QTRY_COMPARE_WITH_TIMEOUT(controls->objects()->currentItem()->text(ControlsTab::State), QStringLiteral("off"),
                                  kWaitMs);
    }

    // An operate asks first; "no" sends nothing; "do not ask again" holds for the connection.
    void operateAsksFirst() {
        ControlsTab* controls = m_window->controlsTab();
        QVERIFY(runAndWait(controls, [&] { m_window->openControls(QStringLiteral("E1Q1CTRL/GGIO1")); }));
        QVERIFY(controls->choose(QStringLiteral("E1Q1CTRL/GGIO1.SPCSO1")));
        controls->valueChoice()->setCurrentIndex(0);
        QString asked;
        // The handler is set up before run(), which is what opens the question; answering No must
        // leave the outcome empty.
        gui::whenModal<QMessageBox>([&](QMessageBox* box) {
            asked = box->text();
            box->button(QMessageBox::No)->click();
        });
        controls->run(ControlsTab::Command::Operate);
        QVERIFY(asked.contains(QStringLiteral("This operates real equipment")));
        QVERIFY(controls->outcome()->text().isEmpty());

        gui::whenModal<QMessageBox>([&](QMessageBox* box) {
            // Ticking the box's check box is the "do not ask again" choice; Yes then lets this
            // operate go out.
            box->checkBox()->setChecked(true);
            box->button(QMessageBox::Yes)->click();
        });
        QVERIFY(runAndWait(controls, [&] { controls->run(ControlsTab::Command::Operate); }));
        QCOMPARE(controls->outcome()->text(), QStringLiteral("Operate E1Q1CTRL/GGIO1.SPCSO1: done"));
        asked.clear();
        gui::whenModal<QMessageBox>([&](QMessageBox* box) {
            asked = box->text();
            box->button(QMessageBox::No)->click();
        });
        QVERIFY(runAndWait(controls, [&] { controls->run(ControlsTab::Command::Operate); }));
        // Had a question appeared, asked would hold its text; empty shows none was shown.
        QVERIFY(asked.isEmpty());
        QApplication::processEvents();  // the probe gives up on its own
    }

    void filesListDownloadDelete() {
        FilesTab* files = m_window->filesTab();
        QVERIFY(runAndWait(files, [&] { m_window->openFiles(); }));
        // The root listing shows the COMTRADE/ folder entry; listing that folder adds the record
        // files under their full relative paths.
        QVERIFY(files->item(QStringLiteral("COMTRADE/")));
        QVERIFY(runAndWait(files, [&] { files->list(QStringLiteral("COMTRADE/")); }));
        QTreeWidgetItem* cfg = files->item(m_record);
        QVERIFY(cfg);
        const QString local = QDir(m_served.path()).filePath(m_record);
        // The Size column may carry separators or units, so every non-digit is stripped before the
        // number is compared, e.g. "1,234 B" becomes 1234.
        QCOMPARE(cfg->text(FilesTab::Size).remove(QRegularExpression(QStringLiteral("[^0-9]"))).toLongLong(),
                 QFileInfo(local).size());

        QTemporaryDir target;
        QVERIFY(runAndWait(files, [&] { files->download(m_record, target.path()); }));
        // The download keeps only the file name, so the .cfg lands directly in target without its
        // COMTRADE/ folder.
        const QString fetched = QDir(target.path()).filePath(QFileInfo(m_record).fileName());
        QCOMPARE(contents(fetched), contents(local));
        QVERIFY(!contents(fetched).isEmpty());

        // A record opens from the server: .cfg and .dat fetched side by side.
        QSignalSpy record(files, &FilesTab::recordFetched);
        QVERIFY(runAndWait(files, [&] { files->openRecord(m_record); }));
        QCOMPARE(record.count(), 1);
        // The signal's first argument is the local path of the fetched .cfg.
        const QString cfgPath = record.first().first().toString();
        QCOMPARE(contents(cfgPath), contents(local));
        // Dropping the last 4 characters (".cfg") and appending ".dat" gives the data file fetched
        // beside it.
        QVERIFY(QFile::exists(cfgPath.left(cfgPath.size() - 4) + QStringLiteral(".dat")));
        // ... and is plotted in a window of its own: the demo's 6 currents and voltages, 2 binaries.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<workbench::ComtradePlot*>() != nullptr, kWaitMs);
        auto* plot = m_window->findChild<workbench::ComtradePlot*>();
        QVERIFY(plot->isVisible());
        QCOMPARE(plot->analogCount(), 6);
        QCOMPARE(plot->digitalCount(), 2);
        // Removed so the later check for no plot window sees only what the broken record produced.
        delete plot;

        // A record the reader refuses: the file and the reason in the status line, no window.
        {
            QFile broken(QDir(m_served.path()).filePath(QStringLiteral("COMTRADE/broken.cfg")));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write("station,device,1999\nnot a channel count\n");
            QFile data(QDir(m_served.path()).filePath(QStringLiteral("COMTRADE/broken.dat")));
            QVERIFY(data.open(QIODevice::WriteOnly));
        }
        QVERIFY(runAndWait(files, [&] { files->openRecord(QStringLiteral("COMTRADE/broken.cfg")); }));
        QVERIFY2(statusOf(*m_window).contains(QStringLiteral("broken.cfg:2:")), qPrintable(statusOf(*m_window)));
        QVERIFY(!m_window->findChild<workbench::ComtradePlot*>());

        // Missing: refused in words, nothing written.
        const QString missing = QStringLiteral("COMTRADE/none.cfg");
        // runAndWait still returns true for a failed download; the failure shows only in the
        // status line.
        QVERIFY(runAndWait(files, [&] { files->download(missing, target.path()); }));
        QVERIFY2(statusOf(*m_window).contains(QStringLiteral("failed")), qPrintable(statusOf(*m_window)));
        QVERIFY(!QFile::exists(QDir(target.path()).filePath(QStringLiteral("none.cfg"))));

        // Deleted on the server.
        QString dat = m_record;
        dat.replace(QStringLiteral(".cfg"), QStringLiteral(".dat"));
        QVERIFY(files->item(dat));
        // Removing it must drop the tree entry and the file in the served folder.
        QVERIFY(runAndWait(files, [&] { files->remove(dat); }));
        QVERIFY(!files->item(dat));
        QVERIFY(!QFile::exists(QDir(m_served.path()).filePath(dat)));
    }
};

QTEST_MAIN(WorkbenchToolsTest)
#include "workbench_tools_test.moc"
