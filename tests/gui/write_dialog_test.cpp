// The write-value dialog on its own: texts by language, what OK, Enter and Escape do, and
// what reaches the callback.
#include <string>
#include <tuple>
#include <vector>

#include <QInputMethodEvent>
#include <QTest>

#include "tests/gui/gui_support.h"
#include "ui/CWriteValueDlg.h"
#include "ui/DialogUnits.h"
#include "ui/TextTable.h"

using gui::U;

namespace {

using Call = std::tuple<std::string, std::string, std::string>;

// Builds the dialog for a fixed reference and constraint tag; with withCallback each (reference,
// tag, value) handed to the callback is appended to calls, otherwise an empty WriteCallback is
// passed. The widgets are found by object name after Create().
struct Dialog {
    explicit Dialog(std::vector<Call>* calls, bool withCallback = true)
        : dlg(&owner, "IED1LD0/LLN0.Mod.stVal", "[ST]",
              withCallback ? WriteCallback([calls](std::string r, std::string t, std::string v) {
                  calls->emplace_back(std::move(r), std::move(t), std::move(v));
              })
                           : WriteCallback()) {
        dlg.Create();
        dlg.show();
        ok = dlg.findChild<QPushButton*>(QStringLiteral("IDOK"));
        label = dlg.findChild<QLabel*>(QStringLiteral("IDC_STATIC"));
        edit = dlg.findChild<QLineEdit*>(QStringLiteral("IDC_NEW_VALUE"));
    }

    // Declared before dlg so it exists when dlg is constructed with it as owner; members are
    // destroyed in reverse order, so dlg goes first.
    QWidget owner;
    CWriteValueDlg dlg;
    QPushButton* ok = nullptr;
    QLabel* label = nullptr;
    QLineEdit* edit = nullptr;
};

}  // namespace

class WriteDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Every test starts in language 0, whose texts are the Chinese ones.
    void init() { g_langIndex = 0; }

    void textsByLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("label");
        QTest::newRow("zh") << 0 << U("写值") << U("新值");
        QTest::newRow("en") << 1 << U("Wrtie Value") << U("New Value");
    }

    void textsByLanguage() {
        QFETCH(int, language);
        QFETCH(QString, caption);
        QFETCH(QString, label);
        g_langIndex = language;
        std::vector<Call> calls;
        Dialog d(&calls);
        QVERIFY(d.ok && d.label && d.edit);
        QVERIFY(QTest::qWaitForWindowExposed(&d.dlg));

        QCOMPARE(d.dlg.windowTitle(), caption);
        QCOMPARE(d.label->text(), label);
        // The OK text is the Chinese one in both languages.
        QCOMPARE(d.ok->text(), U("确定"));
        QVERIFY(d.ok->isDefault());
        QVERIFY(d.edit->text().isEmpty());
        QVERIFY(!d.dlg.isModal());
        // There is no cancel button; Escape is the only way to reject (escapeWritesNothing).
        QVERIFY(d.dlg.findChild<QPushButton*>(QStringLiteral("IDCANCEL")) == nullptr);

        // Template places in dialog units of the 8-point font.
        const DialogUnits du(d.dlg.font());
        QCOMPARE(d.dlg.font().pointSize(), 8);
        QCOMPARE(d.dlg.size(), du.size(229, 25));
        QCOMPARE(d.ok->geometry(), du.rect(180, 6, 42, 14));
        QCOMPARE(d.label->geometry(), du.rect(6, 8, 34, 8));
        QCOMPARE(d.edit->geometry(), du.rect(44, 5, 128, 14));
        QVERIFY(d.label->alignment() & Qt::AlignRight);

        // A language switch while the dialog is open changes none of its texts.
        g_langIndex = 1 - language;
        QCOMPARE(d.dlg.windowTitle(), caption);
        QCOMPARE(d.label->text(), label);
    }

    void focusStartsInTheEditBox() {
        std::vector<Call> calls;
        Dialog d(&calls);
        d.dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d.dlg));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(d.edit));
    }

    void emptyTextIsIgnored() {
        std::vector<Call> calls;
        Dialog d(&calls);
        QTest::mouseClick(d.ok, Qt::LeftButton);
        // Neither the OK click nor Enter with empty text calls back or closes the dialog; result()
        // stays 0.
        QTest::keyClick(d.edit, Qt::Key_Return);
        QVERIFY(calls.empty());
        QVERIFY(d.dlg.isVisible());
        QCOMPARE(d.dlg.result(), 0);
    }

    void enterHandsOverTheTypedText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("enter") << U("12") << true;
        QTest::newRow("ok button") << U("12") << false;
        // Leading and trailing blanks reach the callback unchanged.
        QTest::newRow("blanks kept") << U("  3.5 ") << true;
        QTest::newRow("chinese text") << U("北京") << false;
    }

    void enterHandsOverTheTypedText() {
        QFETCH(QString, typed);
        QFETCH(bool, byEnter);
        std::vector<Call> calls;
        Dialog d(&calls);
        bool ascii = true;
        // Text with any character at or above 0x80 is not typed with keyClicks but committed
        // through an input method event.
        for (QChar ch : typed) ascii = ascii && ch.unicode() < 0x80;
        if (ascii) {
            QTest::keyClicks(d.edit, typed);
        } else {
            // Chinese arrives as an input method commits it.
            QInputMethodEvent input;
            input.setCommitString(typed);
            QApplication::sendEvent(d.edit, &input);
        }
        QCOMPARE(d.edit->text(), typed);
        if (byEnter)
            QTest::keyClick(d.edit, Qt::Key_Return);
        else
            QTest::mouseClick(d.ok, Qt::LeftButton);

        QCOMPARE(calls.size(), std::size_t(1));
        QCOMPARE(std::get<0>(calls[0]), std::string("IED1LD0/LLN0.Mod.stVal"));
        QCOMPARE(std::get<1>(calls[0]), std::string("[ST]"));
        // The value arrives in the local 8-bit encoding, so it is decoded with fromLocal8Bit
        // before comparing with what was typed.
        QCOMPARE(QString::fromLocal8Bit(std::get<2>(calls[0]).c_str()), typed);
        QVERIFY(!d.dlg.isVisible());
        QCOMPARE(d.dlg.result(), int(QDialog::Accepted));
    }

    void escapeWritesNothing() {
        std::vector<Call> calls;
        Dialog d(&calls);
        QTest::keyClicks(d.edit, QStringLiteral("7"));
        QTest::keyClick(d.edit, Qt::Key_Escape);
        QVERIFY(calls.empty());
        QVERIFY(!d.dlg.isVisible());
        QCOMPARE(d.dlg.result(), int(QDialog::Rejected));
    }

    void withoutCallbackOkOnlyCloses() {
        // No callback is made, so no call vector is needed and nullptr is passed.
        Dialog d(nullptr, false);
        QTest::keyClicks(d.edit, QStringLiteral("1"));
        QTest::mouseClick(d.ok, Qt::LeftButton);
        QVERIFY(!d.dlg.isVisible());
    }
};

QTEST_MAIN(WriteDialogTest)
#include "write_dialog_test.moc"
