// The main window without a server: start-up state, texts and language switch, failed
// connection attempts, layout on resizing, the about box, and the window's text helpers.
#include <atomic>

#include <QRegularExpression>
#include <QTest>

#include "app/CAboutDlg.h"
#include "res/resource.h"
#include "tests/gui/gui_support.h"
#include "tests/support/endless_directory_peer.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/platform_support.h"
#include "ui/CRelvaroDlg.h"
#include "ui/DialogUnits.h"
#include "ui/TextTable.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using gui::U;

namespace {

// Notes whether a label has been painted while its text was empty.
class EmptyPaintSpy : public QObject {
public:
    // Installs itself as the label's event filter, so the label must outlive the spy.
    explicit EmptyPaintSpy(QLabel* label) : m_label(label) { label->installEventFilter(this); }
    // Read by the peer's callback through load. It is atomic, as is the flag that callback sets.
    std::atomic<bool> seen{false};

protected:
    // Returns false, so the paint still happens. The flag is set only by a paint while the text is
    // empty, and it stays set.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_label && event->type() == QEvent::Paint && m_label->text().isEmpty()) seen = true;
        return false;
    }

private:
    QLabel* m_label;
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private:
    // Built from the same vendor macros and BuildDate as the window's title, so the two titles
    // differ only in the vendor name.
    static QString chineseTitle() {
        return U("Relvaro[" VENDOR_NAME_ZH "][" VENDOR_WEB_ADDRESS "][ Build: ") + QString::fromLatin1(BuildDate()) +
               QStringLiteral("(MBCS)]");
    }
    static QString englishTitle() {
        return U("Relvaro[" VENDOR_NAME_EN "][" VENDOR_WEB_ADDRESS "][ Build: ") + QString::fromLatin1(BuildDate()) +
               QStringLiteral("(MBCS)]");
    }

private slots:
    // g_langIndex is global and each language click flips it, so every test starts from 0, the
    // Chinese texts.
    void init() { g_langIndex = 0; }

    void startUpState() {
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        QVERIFY(c.complete());

        QCOMPARE(dlg.windowTitle(), chineseTitle());
        // BuildDate must read as a three-letter month, a day whose first character is a blank or 1
        // to 3, and a four-digit year.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}$"))
                    .match(QString::fromLatin1(BuildDate()))
                    .hasMatch());

        // The default host is a private IPv4 address, followed by the standard port.
        QCOMPARE(c.address->text(), U(DEFAULT_SERVER_HOST ":102"));
        // Accepts only 10.x, 172.16 to 172.31 and 192.168 hosts, and only port 102.
        QVERIFY(QRegularExpression(QStringLiteral(R"(^(10\.\d+|172\.(1[6-9]|2\d|3[01])|192\.168)\.\d+\.\d+:102$)"))
                    .match(c.address->text())
                    .hasMatch());

        QCOMPARE(c.label->text(), U("远程服务器:"));
        QCOMPARE(c.connect->text(), U("连接"));
        QCOMPARE(c.language->text(), U("中文"));
        QVERIFY(c.status->text().isEmpty());
        QCOMPARE(c.modelTree->topLevelItemCount(), 0);
        QCOMPARE(c.dataTree->topLevelItemCount(), 0);
        QVERIFY(c.address->isEnabled());
        QVERIFY(c.language->isEnabled());
        // Connect is the default button and the language button never takes that role on focus, so
        // Return connects.
        QVERIFY(c.connect->isDefault());
        QVERIFY(!c.language->autoDefault());
        QVERIFY(dlg.manager() == nullptr);
        QVERIFY(dlg.writeDialog() == nullptr);
        QCOMPARE(dlg.menuPoint(), QPoint(0, 0));
        QVERIFY(!dlg.windowIcon().isNull());
        QVERIFY(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    }

    void templateGeometry() {
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        // Template units are turned into pixels for the window's font, which must be 9 points for
        // the expected geometry to hold.
        const DialogUnits du(dlg.font());
        QCOMPARE(dlg.font().pointSize(), 9);

        // 722 by 331 template units is the whole client size.
        const QSize client = du.size(722, 331);
        QCOMPARE(dlg.size(), client);

        // Address row and status line at their template places.
        QCOMPARE(c.label->geometry(), du.rect(183, 8, 54, 8));
        QCOMPARE(c.address->geometry(), du.rect(237, 6, 228, 12));
        QCOMPARE(c.connect->geometry(), du.rect(472, 5, 32, 13));
        QCOMPARE(c.status->geometry(), du.rect(2, 317, 711, 13));
        QCOMPARE(c.language->geometry(), du.rect(689, 5, 32, 13));

        // The trees fill the client area, 40 pixels above its bottom.
        const QRect model = du.rect(2, 22, 238, 292);
        // The model tree keeps its template top and width. Its height is the client height less
        // its top less 40: a top of 40 px in a 600 px client gives 520.
        QCOMPARE(c.modelTree->geometry(), QRect(model.x(), model.y(), model.width(), client.height() - model.y() - 40));
        // The data tree starts 2 px past the model tree's width and runs to the right edge.
        QCOMPARE(c.dataTree->geometry(), QRect(model.width() + 2, du.y(22), client.width() - model.width() - 2,
                                               client.height() - du.y(22) - 40));

        // Showing the window at its template size moves nothing.
        const QRect status = c.status->geometry();
        dlg.show();
        // Waiting for exposure lets a resize from showing run before the status geometry is
        // compared.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(c.status->geometry(), status);
        QCOMPARE(c.language->geometry(), du.rect(689, 5, 32, 13));
    }

    void resizeRules_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(1600, 900);
        QTest::newRow("smaller") << QSize(900, 400);
        QTest::newRow("wide and low") << QSize(2000, 300);
    }

    // Records the geometry at template size, then checks which controls follow a new size and
    // which keep their place.
    void resizeRules() {
        QFETCH(QSize, size);
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        const QRect label = c.label->geometry();
        const QRect address = c.address->geometry();
        const QRect connect = c.connect->geometry();
        const QRect model = c.modelTree->geometry();
        const QRect data = c.dataTree->geometry();
        const QRect status = c.status->geometry();
        const QRect language = c.language->geometry();

        dlg.resize(size);
        QCOMPARE(dlg.size(), size);
        const int w = size.width();
        const int h = size.height();

        QCOMPARE(c.modelTree->geometry(), QRect(model.x(), model.y(), model.width(), h - model.y() - 40));
        QCOMPARE(c.dataTree->geometry(), QRect(model.width() + 2, data.y(), w - model.width() - 2, h - data.y() - 40));
        QCOMPARE(c.dataTree->geometry().right() + 1, w);
        // The status line keeps its x and height, sits 30 px above the bottom and is 10 px
        // narrower than the window. At 900x400 it is at y 370 and 890 wide.
        QCOMPARE(c.status->geometry(), QRect(status.x(), h - 30, w - 10, status.height()));
        // The language button is pinned to the right edge: at width 1600 its left is 1600 less its
        // width.
        QCOMPARE(c.language->geometry(),
                 QRect(w - language.width(), language.y(), language.width(), language.height()));
        QCOMPARE(c.language->geometry().right() + 1, w);

        QCOMPARE(c.label->geometry(), label);
        QCOMPARE(c.address->geometry(), address);
        QCOMPARE(c.connect->geometry(), connect);
    }

    void languageSwitch() {
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        QTest::mouseClick(c.language, Qt::LeftButton);
        // One click switches to English and a second one back, each time retranslating every text.
        QCOMPARE(g_langIndex, 1);
        QCOMPARE(c.label->text(), U("Remote Server:"));
        QCOMPARE(c.connect->text(), U("Connect"));
        QCOMPARE(c.language->text(), U("English"));
        QCOMPARE(dlg.windowTitle(), englishTitle());
        QCOMPARE(c.address->text(), U(DEFAULT_SERVER_HOST ":102"));

        QTest::mouseClick(c.language, Qt::LeftButton);
        QCOMPARE(g_langIndex, 0);
        QCOMPARE(c.label->text(), U("远程服务器:"));
        QCOMPARE(c.connect->text(), U("连接"));
        QCOMPARE(c.language->text(), U("中文"));
        QCOMPARE(dlg.windowTitle(), chineseTitle());
    }

    // The Connect/Stop button after a switch: Stop of the old language becomes Stop of the
    // new one; anything else becomes Connect of the new one.
    void languageSwitchStopRule_data() {
        QTest::addColumn<int>("startLanguage");
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<QString>("expected");
        // A Stop in the language in force becomes the other language's Stop. A Stop of the other
        // language, Connect, or any other text becomes the new language's Connect.
        QTest::newRow("zh Stop") << 0 << U("停止") << U("Stop");
        QTest::newRow("en Stop") << 1 << U("Stop") << U("停止");
        QTest::newRow("zh Connect") << 0 << U("连接") << U("Connect");
        QTest::newRow("en Connect") << 1 << U("Connect") << U("连接");
        QTest::newRow("zh shows English Stop") << 0 << U("Stop") << U("Connect");
        QTest::newRow("en shows Chinese Stop") << 1 << U("停止") << U("连接");
        QTest::newRow("other text") << 0 << U("xyz") << U("Connect");
    }

    void languageSwitchStopRule() {
        QFETCH(int, startLanguage);
        QFETCH(QString, buttonText);
        QFETCH(QString, expected);
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        if (startLanguage == 1) QTest::mouseClick(c.language, Qt::LeftButton);
        QCOMPARE(g_langIndex, startLanguage);

        // The text is set directly, so each row starts from its chosen text without connecting.
        c.connect->setText(buttonText);
        QTest::mouseClick(c.language, Qt::LeftButton);
        QCOMPARE(c.connect->text(), expected);
    }

    // A closed loopback port, or a port that reads as 0: the attempt fails, the failure text
    // shows in the language in force, and the window stays not connected.
    void connectFailure_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("portText");
        QTest::addColumn<QString>("failure");
        // A loopback port expected to be closed. The rows also try empty text and letters as the
        // port.
        const int closed = relvaro::test::closedLoopbackPort();
        QVERIFY(closed > 0);
        for (int language : {0, 1}) {
            const QString failure = language == 0 ? U("连接服务器失败") : U("conn server failed ...");
            const char* lang = language == 0 ? "zh" : "en";
            QTest::addRow("%s closed port", lang) << language << QString::number(closed) << failure;
            // Empty text and letters both read as port 0, as the splitServerAddress rows show, so
            // these attempts fail too.
            QTest::addRow("%s empty port", lang) << language << QString() << failure;
            QTest::addRow("%s letters", lang) << language << U("abc") << failure;
        }
    }

    void connectFailure() {
        QFETCH(int, language);
        QFETCH(QString, portText);
        QFETCH(QString, failure);
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        if (language == 1) QTest::mouseClick(c.language, Qt::LeftButton);
        // The button text before the attempt, which a failure must leave unchanged.
        const QString connectText = c.connect->text();

        c.address->setText(QStringLiteral("127.0.0.1:") + portText);
        QTest::mouseClick(c.connect, Qt::LeftButton);

        QCOMPARE(c.status->text(), failure);
        QCOMPARE(c.connect->text(), connectText);
        QVERIFY(c.address->isEnabled());
        QVERIFY(c.language->isEnabled());
        QCOMPARE(c.modelTree->topLevelItemCount(), 0);
        QCOMPARE(c.dataTree->topLevelItemCount(), 0);
        // The failed manager stays until the next attempt.
        QVERIFY(dlg.manager() != nullptr);
        // The manager keeps the parsed host and port, so toInt of empty text or letters gives the
        // same 0.
        QVERIFY(dlg.manager()->m_error != IED_ERROR_OK);
        QCOMPARE(dlg.manager()->m_host, std::string("127.0.0.1"));
        QCOMPARE(dlg.manager()->m_port, portText.toInt());

        // Switching the language leaves the status line as it was written.
        QTest::mouseClick(c.language, Qt::LeftButton);
        // The failure text is not retranslated, so it keeps the language in force when it was
        // written.
        QCOMPARE(c.status->text(), failure);

        // An empty address: the click only clears the status line.
        IEC61850Mgr* failed = dlg.manager();
        // With an empty address, the click clears the status line and keeps the failed manager,
        // without a new attempt.
        c.address->clear();
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QVERIFY(c.status->text().isEmpty());
        QVERIFY(dlg.manager() == failed);
        QVERIFY(c.address->isEnabled());
    }

    // Connect clears an earlier failure text on screen before its blocking attempt starts: when
    // the attempt reaches the peer, the peer looks whether the empty status line was painted.
    void statusClearedOnScreenBeforeConnecting() {
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QString failure = U("连接服务器失败");
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(relvaro::test::closedLoopbackPort()));
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QCOMPARE(c.status->text(), failure);
        // The failure text is painted before the spy is installed, so only the second click can
        // cause an empty-text paint.
        QCoreApplication::processEvents();  // the failure text is on screen

        EmptyPaintSpy spy(c.status);
        std::atomic<bool> clearedOnArrival{false};
        // When the connection arrives, the callback notes whether the empty status line has
        // already been painted. Because the connect blocks, that paint must happen before the
        // attempt starts.
        relvaro::test::HostilePeer peer([&](relvaro::test::PeerConnection& connection) {
            clearedOnArrival = spy.seen.load();
            connection.close();
        });
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QVERIFY(peer.waitDone());
        QVERIFY(peer.accepted());
        QVERIFY(clearedOnArrival);
        QCOMPARE(c.status->text(), failure);  // the peer's close failed the attempt
    }

    // A server whose device list never ends: the fetch gives up at the library's default bound
    // of 1 000 000 names, and the window stays not connected as after any failed fetch, with
    // no message.
    void endlessDirectoryLeavesTheWindowNotConnected() {
        // Names of 10 characters, 5000 to a piece and up to 400 pieces: 2 000 000 names, twice the
        // bound.
        relvaro::test::EndlessDirectoryPeer::Options options;
        options.nameLength = 10;
        options.namesPerPiece = 5000;
        options.maxPieces = 400;  // twice the bound: without it the window would connect
        relvaro::test::EndlessDirectoryPeer peer(options);
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        const QString connectText = c.connect->text();
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
        QTest::mouseClick(c.connect, Qt::LeftButton);

        // 200 pieces of 5000 names reach the bound, and the fetch stops there instead of reading
        // all 400.
        QCOMPARE(peer.endlessPieces(), std::size_t{200});  // with "LD": 1 000 001 names
        QVERIFY(c.status->text().isEmpty());
        QCOMPARE(c.connect->text(), connectText);
        QVERIFY(c.address->isEnabled());
        QVERIFY(c.language->isEnabled());
        QCOMPARE(c.modelTree->topLevelItemCount(), 0);
        QCOMPARE(c.dataTree->topLevelItemCount(), 0);
        QVERIFY(dlg.manager() != nullptr);
        // The error stays OK and the device list stays null, and no status text is written, unlike
        // the connect failures above.
        QCOMPARE(dlg.manager()->m_error, IED_ERROR_OK);
        QVERIFY(dlg.manager()->m_deviceList == nullptr);
    }

#ifdef Q_OS_WIN
    // Windows has the about item in the system menu: its command opens the modal box, and the
    // window's free area offers no menu.
    void aboutBoxFromSystemMenu() {
        // Only lifts nativeEvent's access, so the test can send the system-menu message directly.
        struct Window : CRelvaroDlg {
            using CRelvaroDlg::nativeEvent;
        };
        Window dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        QString aboutTitle;
        bool aboutModal = false;
        // The handler is set up before the message is sent, because the modal box blocks
        // nativeEvent until the handler clicks OK.
        gui::whenModal<CAboutDlg>([&](CAboutDlg* about) {
            aboutTitle = about->windowTitle();
            aboutModal = about->isModal();
            QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("IDOK")), Qt::LeftButton);
        });
        MSG msg{};
        msg.message = WM_SYSCOMMAND;
        msg.wParam = IDM_ABOUTBOX;
        qintptr result = -1;
        // A true return with result 0 means the window handled the about command itself.
        QVERIFY(dlg.nativeEvent("windows_generic_MSG", &msg, &result));
        QCOMPARE(result, qintptr(0));
        QCOMPARE(aboutTitle, U("关于 Relvaro"));
        QVERIFY(aboutModal);

        // 4,4 is on no child, so the event reaches the window's own free area.
        const QPoint free(4, 4);
        QVERIFY(dlg.childAt(free) == nullptr);
        const gui::PopupSeen none = gui::withPopup([&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, free, dlg.mapToGlobal(free));
            QApplication::sendEvent(&dlg, &event);
        });
        QVERIFY(!none.shown);
    }
#else
    // The about item lives in the context menu of the window's free area; the box is modal and
    // centred over the window.
    void aboutBoxFromFreeArea() {
        CRelvaroDlg dlg;
        gui::MainControls c(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        const QPoint free(4, 4);
        QVERIFY(dlg.childAt(free) == nullptr);

        QString aboutTitle;
        bool aboutModal = false;
        QRect aboutFrame;
        // The modal handler must be in place before the context event is sent, since the box opens
        // and blocks inside that send.
        const gui::PopupSeen seen = gui::withPopup(
            [&] {
                gui::whenModal<CAboutDlg>([&](CAboutDlg* about) {
                    aboutTitle = about->windowTitle();
                    aboutModal = about->isModal();
                    aboutFrame = about->frameGeometry();
                    auto* ok = about->findChild<QPushButton*>(QStringLiteral("IDOK"));
                    QVERIFY(ok);
                    QCOMPARE(ok->text(), U("确定"));
                    QTest::mouseClick(ok, Qt::LeftButton);
                });
                QContextMenuEvent event(QContextMenuEvent::Mouse, free, dlg.mapToGlobal(free));
                QApplication::sendEvent(&dlg, &event);
            },
            QStringLiteral("IDM_ABOUTBOX"));

        QVERIFY(seen.shown);
        // The menu holds just the about entry, & marking its accelerator.
        QCOMPARE(seen.texts, QStringList{U("关于 Relvaro(&A)...")});
        QCOMPARE(aboutTitle, U("关于 Relvaro"));
        QVERIFY(aboutModal);
        const QRect main = dlg.frameGeometry();
        // Centred means offset by half the size difference: a 300-wide box over a 1000-wide frame
        // starts 350 px from its left.
        QCOMPARE(aboutFrame.topLeft(), QPoint(main.left() + (main.width() - aboutFrame.width()) / 2,
                                              main.top() + (main.height() - aboutFrame.height()) / 2));
        // Clicking OK leaves no modal widget behind.
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // Over a control there is no about menu.
        const QPoint onStatus = c.status->geometry().center();
        // Over the status label the same event shows no menu.
        const gui::PopupSeen none = gui::withPopup([&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, onStatus, dlg.mapToGlobal(onStatus));
            QApplication::sendEvent(&dlg, &event);
        });
        QVERIFY(!none.shown);
    }
#endif

    void fcFromTag_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("fc");
        // Tags map to FC numbers 0 to 14 and 16 to 18. RP, lower case, missing brackets, empty
        // text and a trailing blank all give -1, so only an exact bracketed upper-case tag
        // matches.
        const struct {
            const char* tag;
            int fc;
        } rows[] = {{"[ST]", 0},  {"[MX]", 1},  {"[SP]", 2},  {"[SV]", 3},  {"[CF]", 4},  {"[DC]", 5},
                    {"[SG]", 6},  {"[SE]", 7},  {"[SR]", 8},  {"[OR]", 9},  {"[BL]", 10}, {"[EX]", 11},
                    {"[CO]", 12}, {"[US]", 13}, {"[MS]", 14}, {"[BR]", 16}, {"[LG]", 17}, {"[GO]", 18},
                    {"[RP]", -1}, {"[st]", -1}, {"ST", -1},   {"", -1},     {"[ST", -1},  {"[ST] ", -1}};
        for (const auto& row : rows) QTest::addRow("%s", row.tag) << QString::fromLatin1(row.tag) << row.fc;
    }

    void fcFromTag() {
        QFETCH(QString, tag);
        QFETCH(int, fc);
        QCOMPARE(static_cast<int>(CRelvaroDlg::FcFromTag(tag.toStdString())), fc);
    }

    void splitItemText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tag");
        QTest::newRow("attribute") << U("stVal[ST]") << U("stVal") << U("[ST]");
        QTest::newRow("data object") << U("Mod") << U("Mod") << QString();
        // Only the last bracket counts as the tag. Earlier brackets stay in the name.
        QTest::newRow("last bracket") << U("a[b][MX]") << U("a[b]") << U("[MX]");
        QTest::newRow("only tag") << U("[CO]") << QString() << U("[CO]");
        QTest::newRow("chinese name") << U("名称[DC]") << U("名称") << U("[DC]");
    }

    void splitItemText() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, tag);
        // Both parts start as old, so each row proves they are overwritten, even to empty text.
        std::string namePart = "old";
        std::string tagPart = "old";
        CRelvaroDlg::SplitItemText(text, namePart, tagPart);
        // The parts are the process's 8-bit text: UTF-8 on Linux, the ANSI code page on Windows.
        QCOMPARE(QString::fromLocal8Bit(namePart), name);
        QCOMPARE(QString::fromLocal8Bit(tagPart), tag);
    }

    // References of any length are composed whole, nothing is cut or overrun.
    void fullReferenceOfAnyLength() {
        TreeItemData record;
        record.reference = "LD/LN.DO";
        QCOMPARE(CRelvaroDlg::FullReference(record, "stVal"), std::string("LD/LN.DO.stVal"));

        // The reference is 306 characters. With the dot and the 400-character name the result is
        // 707 characters, and all of them must be there.
        record.reference = "LD/LN." + std::string(300, 'A');
        const std::string name(400, 'b');
        const std::string full = CRelvaroDlg::FullReference(record, name);
        QCOMPARE(full.size(), record.reference.size() + 1 + name.size());
        QCOMPARE(full, record.reference + "." + name);
    }

    void splitServerAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host and port") << U("127.0.0.1:10102") << U("127.0.0.1") << 10102;
        QTest::newRow("no colon") << U("127.0.0.1") << U("127.0.0.1") << 102;
        QTest::newRow("empty port") << U("127.0.0.1:") << U("127.0.0.1") << 0;
        QTest::newRow("letters") << U("127.0.0.1:abc") << U("127.0.0.1") << 0;
        QTest::newRow("second colon") << U("127.0.0.1:2404:9") << U("127.0.0.1") << 2404;
        QTest::newRow("digits then letters") << U("h:12ab") << U("h") << 12;
        QTest::newRow("leading blanks") << U("h:  77") << U("h") << 77;
        QTest::newRow("sign") << U("h:-5") << U("h") << -5;
        QTest::newRow("plus") << U("h:+6") << U("h") << 6;
        QTest::newRow("blank host kept") << U(" ied :1") << U(" ied ") << 1;
        QTest::newRow("empty host") << U(":5") << QString() << 5;
        // Rows show how the port is read: blanks and a sign are taken, reading stops at the first
        // non-digit, an overlarge number becomes 2147483647, and no colon gives 102. The host is
        // the text before the first colon, blanks kept.
        QTest::newRow("huge port") << U("h:99999999999999") << U("h") << 2147483647;
    }

    void splitServerAddress() {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(int, port);
        std::string h;
        // p starts at -42, so every row proves the port is written.
        int p = -42;
        CRelvaroDlg::SplitServerAddress(address.toStdString(), h, p);
        QCOMPARE(QString::fromStdString(h), host);
        QCOMPARE(p, port);
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
