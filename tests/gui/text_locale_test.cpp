// Chinese text through the window whatever the 8-bit text is (UTF-8 in any locale off Windows,
// the ANSI code page 936 on Windows): a server string shows as its characters, and typed
// Chinese reaches the server as UTF-8.
#include <clocale>
#include <memory>
#include <string>

#include <QInputMethodEvent>
#include <QTest>

#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"
#include "tests/gui/gui_support.h"
#include "tests/support/platform_support.h"
#include "ui/CRelvaroDlg.h"
#include "ui/CWriteValueDlg.h"

using gui::U;
using relvaro::mms::MmsValuePtr;
using relvaro::server::IedModel;
using relvaro::server::MmsServer;

namespace {

// Builds an MMS string from UTF-8 bytes and hands it to the owning pointer.
MmsValuePtr unicode(const char* utf8) { return MmsValuePtr(MmsValue_newMmsString(utf8)); }

// Reads an item of SUBST straight from the model. A missing value or one without text gives an
// empty string, so a failed write fails the comparison.
std::string storedText(IedModel& model, const std::string& item) {
    MmsValuePtr value = model.read("SUBST", item);
    const char* text = value ? MmsValue_toString(value.get()) : nullptr;
    return text ? text : "";
}

}  // namespace

class TextLocaleTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<IedModel> m_model;
    std::unique_ptr<MmsServer> m_server;
    // The locale in force at start. cleanup restores it after every row, because rows switch it.
    std::string m_startLocale;

private slots:
    void initTestCase() {
        // Two DC texts under SUBST/LLN0.NamPlt: d is only read, while dU is read, overwritten and
        // read again.
        m_model = std::make_shared<IedModel>();
        auto& namPlt = m_model->logicalDevice("SUBST").logicalNode("LLN0").dataObject("NamPlt");
        namPlt.attribute("d", IEC61850_FC_DC, unicode("变电站"));
        namPlt.attribute("dU", IEC61850_FC_DC, unicode("北京 Bay 1"));
        m_server = std::make_unique<MmsServer>(m_model);
        QVERIFY(m_server->start("127.0.0.1", 0));
        m_startLocale = std::setlocale(LC_ALL, nullptr);
    }

    void cleanupTestCase() { m_server->stop(); }

    // Runs after each row, so a row's setlocale cannot leak into the next row.
    void cleanup() { std::setlocale(LC_ALL, m_startLocale.c_str()); }

    void readAndWriteChinese_data() {
        QTest::addColumn<QString>("locale");  // empty: the process's own
#ifdef _WIN32
        // On Windows the single row keeps the process locale and checks instead that the ANSI code
        // page is 936.
        QTest::newRow("code page 936") << QString();
#else
        QTest::newRow("zh_CN.GBK") << U("zh_CN.GBK");
        QTest::newRow("C") << U("C");
        QTest::newRow("C.UTF-8") << U("C.UTF-8");
#endif
    }

    void readAndWriteChinese() {
        QFETCH(QString, locale);
        if (locale.isEmpty())
            QCOMPARE(relvaro::test::ansiCodePage(), 936u);
        else
            QVERIFY2(std::setlocale(LC_ALL, locale.toLatin1().constData()) != nullptr,
                     "locale missing: scripts/setup-deps.sh makes it");
        // Each row resets dU to the same text, since an earlier row has written a new one.
        QVERIFY(m_model->setValue("SUBST", "LLN0$DC$NamPlt$dU", unicode("北京 Bay 1")));

        CRelvaroDlg dlg;
        dlg.show();
        gui::MainControls c(dlg);
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QTreeWidgetItem* root = c.modelTree->topLevelItem(0);
        QVERIFY(root);
        gui::clickExpander(c.modelTree, root);
        // Double-clicking LLN0 fills the data tree with its data objects, which the next steps
        // expand.
        gui::doubleClickItem(c.modelTree, gui::itemAt(c.modelTree, {U("LogicalDevices"), U("SUBST"), U("LLN0")}));
        QTreeWidgetItem* top = c.dataTree->topLevelItem(0);
        QVERIFY(top);
        gui::clickExpander(c.dataTree, top);
        QTreeWidgetItem* namPlt = gui::child(top, U("NamPlt"));
        QVERIFY(namPlt);
        gui::clickExpander(c.dataTree, namPlt);

        gui::clickItem(c.dataTree, gui::child(namPlt, U("d[DC]")));
        QCOMPARE(c.status->text(), U("SUBST/LLN0.NamPlt.d: 变电站"));

        QTreeWidgetItem* dU = gui::child(namPlt, U("dU[DC]"));
        gui::clickItem(c.dataTree, dU);
        QCOMPARE(c.status->text(), U("SUBST/LLN0.NamPlt.dU: 北京 Bay 1"));

        // Chinese typed through an input method, as a user enters it.
        QVERIFY(gui::rightClickItem(c.dataTree, dU, U("ID_WRITE_VALUE_ZH")).shown);
        // The write dialog opens from dU's context menu.
        auto* edit = dlg.writeDialog()->findChild<QLineEdit*>(QStringLiteral("IDC_NEW_VALUE"));
        QInputMethodEvent input;
        input.setCommitString(U("南京站"));
        // A commit-string input method event enters the whole text at once, as a composed entry,
        // not as separate key clicks.
        QApplication::sendEvent(edit, &input);
        QTest::keyClick(edit, Qt::Key_Return);
        // The stored value is compared as fixed bytes, so the row passes only if the server
        // received UTF-8 whatever the row's locale.
        QCOMPARE(storedText(*m_model, "LLN0$DC$NamPlt$dU"), std::string("\xE5\x8D\x97\xE4\xBA\xAC\xE7\xAB\x99"));

        // Clicking d and then dU again writes the status line anew for dU, after the write.
        gui::clickItem(c.dataTree, gui::child(namPlt, U("d[DC]")));
        gui::clickItem(c.dataTree, dU);
        QCOMPARE(c.status->text(), U("SUBST/LLN0.NamPlt.dU: 南京站"));
    }
};

QTEST_MAIN(TextLocaleTest)
#include "text_locale_test.moc"
