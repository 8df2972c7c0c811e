// The window against an IED served on loopback: connect, the model tree, the data tree,
// reading on selection, the context menu, copy, write, Stop.
#include <atomic>
#include <memory>
#include <string>

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>

#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"
#include "tests/gui/gui_support.h"
#include "ui/CRelvaroDlg.h"
#include "ui/CWriteValueDlg.h"
#include "ui/TextTable.h"

using gui::U;
using relvaro::mms::MmsValuePtr;
using relvaro::server::IedModel;
using relvaro::server::MmsServer;
using relvaro::server::NameListModel;

namespace {

MmsValuePtr int32(int v) { return MmsValuePtr(MmsValue_newIntegerFromInt32(v)); }
MmsValuePtr float32(float v) { return MmsValuePtr(MmsValue_newFloat(v)); }
MmsValuePtr boolean(bool v) { return MmsValuePtr(MmsValue_newBoolean(v)); }
MmsValuePtr bits(int size) { return MmsValuePtr(MmsValue_newBitString(size)); }
MmsValuePtr text(const char* v) { return MmsValuePtr(MmsValue_newVisibleString(v)); }

// IED1LD0: LLN0 (Mod, NamPlt), MMXU1 (TotW, PhV with a sub data object); IED1LD1: GGIO1.
std::shared_ptr<IedModel> sampleModel() {
    auto model = std::make_shared<IedModel>();
    auto& ld0 = model->logicalDevice("IED1LD0");
    auto& lln0 = ld0.logicalNode("LLN0");
    auto& mod = lln0.dataObject("Mod");
    mod.attribute("stVal", IEC61850_FC_ST, int32(1));
    mod.attribute("q", IEC61850_FC_ST, bits(13));
    mod.attribute("ctlModel", IEC61850_FC_CF, int32(1));
    lln0.dataObject("NamPlt").attribute("vendor", IEC61850_FC_DC, text("Relvaro"));

    auto& mmxu = ld0.logicalNode("MMXU1");
    auto& totW = mmxu.dataObject("TotW");
    totW.attribute("mag", IEC61850_FC_MX).attribute("f", IEC61850_FC_MX, float32(1.5f));
    auto& phsA = mmxu.dataObject("PhV").dataObject("phsA");
    phsA.attribute("cVal", IEC61850_FC_MX)
        .attribute("mag", IEC61850_FC_MX)
        .attribute("f", IEC61850_FC_MX, float32(230.0f));

    auto& ld1 = model->logicalDevice("IED1LD1");
    ld1.logicalNode("GGIO1").dataObject("Ind1").attribute("stVal", IEC61850_FC_ST, boolean(false));
    return model;
}

// Serves another model and notes, for each request, whether the window showed the busy
// cursor meanwhile (the window's thread is blocked in the request while it is answered).
class CursorWatchingModel : public relvaro::server::ServedModel {
public:
    explicit CursorWatchingModel(std::shared_ptr<IedModel> inner) : m_inner(std::move(inner)) {}

    std::vector<std::string> domainNames() override { return note(m_inner->domainNames()); }
    std::vector<std::string> variableNames(const std::string& domain) override {
        return note(m_inner->variableNames(domain));
    }
    MmsValuePtr read(const std::string& domain, const std::string& item) override {
        return note(m_inner->read(domain, item));
    }
    relvaro::mms::WriteResult write(const std::string& domain, const std::string& item,
                                    const MmsValue& value) override {
        return note(m_inner->write(domain, item, value));
    }

    std::atomic<int> requests{0};
    std::atomic<int> busy{0};

private:
    template <typename T>
    T note(T result) {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        ++requests;
        if (cursor && cursor->shape() == Qt::WaitCursor) ++busy;
        return result;
    }

    std::shared_ptr<IedModel> m_inner;
};

int readInt(IedModel& model, const std::string& domain, const std::string& item) {
    MmsValuePtr value = model.read(domain, item);
    if (!value || MmsValue_getType(value.get()) != MMS_INTEGER) return -9999;
    return MmsValue_toInt32(value.get());
}

}  // namespace

class BrowseTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<IedModel> m_model;
    std::unique_ptr<MmsServer> m_server;
    std::unique_ptr<CRelvaroDlg> m_dlg;

    QString serverAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_server->port()); }

    // A shown window with the test server's address in the box.
    gui::MainControls openWindow() {
        m_dlg = std::make_unique<CRelvaroDlg>();
        m_dlg->show();
        gui::MainControls c(*m_dlg);
        c.address->setText(serverAddress());
        return c;
    }

    // Connects; expands the root and the device; double-clicks the node; expands its top item.
    QTreeWidgetItem* openNode(gui::MainControls& c, const QString& device, const QString& node) {
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QTreeWidgetItem* root = c.modelTree->topLevelItem(0);
        if (!root) return nullptr;
        gui::clickExpander(c.modelTree, root);
        QTreeWidgetItem* deviceItem = gui::child(root, device);
        if (!deviceItem) return nullptr;
        gui::clickExpander(c.modelTree, deviceItem);
        QTreeWidgetItem* nodeItem = gui::child(deviceItem, node);
        if (!nodeItem) return nullptr;
        gui::doubleClickItem(c.modelTree, nodeItem);
        QTreeWidgetItem* top = c.dataTree->topLevelItem(0);
        if (top) gui::clickExpander(c.dataTree, top);
        return top;
    }

private slots:
    void initTestCase() {
        m_model = sampleModel();
        m_server = std::make_unique<MmsServer>(m_model);
        QVERIFY(m_server->start("127.0.0.1", 0));
        QVERIFY(m_server->port() != 0);
    }

    void cleanupTestCase() { m_server->stop(); }

    void init() { g_langIndex = 0; }

    void cleanup() { m_dlg.reset(); }

    void connectFillsTheModelTreeLazily() {
        gui::MainControls c = openWindow();
        QTest::mouseClick(c.connect, Qt::LeftButton);

        QVERIFY(c.status->text().isEmpty());
        QCOMPARE(c.connect->text(), U("停止"));
        QVERIFY(!c.address->isEnabled());
        QVERIFY(!c.language->isEnabled());
        QVERIFY(m_dlg->manager() && m_dlg->manager()->m_error == IED_ERROR_OK);

        // One collapsed root with the devices in server order, none of them loaded yet.
        QCOMPARE(c.modelTree->topLevelItemCount(), 1);
        QTreeWidgetItem* root = c.modelTree->topLevelItem(0);
        QCOMPARE(root->text(0), U("LogicalDevices"));
        QVERIFY(!root->isExpanded());
        QCOMPARE(gui::childTexts(root), (QStringList{U("IED1LD0"), U("IED1LD1")}));
        QCOMPARE(root->child(0)->childCount(), 0);
        QCOMPARE(root->child(1)->childCount(), 0);
        QCOMPARE(CRelvaroDlg::ItemData(root)->kind, 0);
        QCOMPARE(CRelvaroDlg::ItemData(root->child(0))->kind, 1);
        QVERIFY(!CRelvaroDlg::ItemData(root->child(0))->loaded);
        QVERIFY(c.modelTree->currentItem() == nullptr);

        // Opening the root fetches the nodes of every device, one level ahead.
        gui::clickExpander(c.modelTree, root);
        QVERIFY(root->isExpanded());
        QCOMPARE(gui::childTexts(root->child(0)), (QStringList{U("LLN0"), U("MMXU1")}));
        QCOMPARE(gui::childTexts(root->child(1)), (QStringList{U("GGIO1")}));
        QVERIFY(CRelvaroDlg::ItemData(root->child(0))->loaded);
        QCOMPARE(CRelvaroDlg::ItemData(root->child(0)->child(0))->kind, 2);
        QCOMPARE(m_dlg->modelRecordCount(), std::size_t(1 + 2 + 3));

        // Collapsing and opening again adds nothing twice.
        gui::clickExpander(c.modelTree, root);
        QVERIFY(!root->isExpanded());
        gui::clickExpander(c.modelTree, root);
        QCOMPARE(root->child(0)->childCount(), 2);
        QCOMPARE(m_dlg->modelRecordCount(), std::size_t(6));

        // A double click on the root or a device leaves the data tree alone.
        gui::doubleClickItem(c.modelTree, root->child(1));
        QCOMPARE(c.dataTree->topLevelItemCount(), 0);
    }

    void dataTreeFillsOneLevelAhead() {
        gui::MainControls c = openWindow();
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QTreeWidgetItem* root = c.modelTree->topLevelItem(0);
        gui::clickExpander(c.modelTree, root);
        QTreeWidgetItem* device = root->child(0);
        gui::clickExpander(c.modelTree, device);
        gui::doubleClickItem(c.modelTree, gui::child(device, U("MMXU1")));

        // The node alone on top, collapsed and unselected, with its data objects below.
        QCOMPARE(c.dataTree->topLevelItemCount(), 1);
        QTreeWidgetItem* top = c.dataTree->topLevelItem(0);
        QCOMPARE(top->text(0), U("MMXU1"));
        QVERIFY(!top->isExpanded());
        QVERIFY(c.dataTree->currentItem() == nullptr);
        QCOMPARE(gui::childTexts(top), (QStringList{U("TotW"), U("PhV")}));
        QCOMPARE(CRelvaroDlg::ItemData(top)->kind, 1);
        QCOMPARE(CRelvaroDlg::ItemData(top)->reference, std::string("IED1LD0/MMXU1"));
        QVERIFY(CRelvaroDlg::ItemData(top)->loaded);
        QCOMPARE(top->child(0)->childCount(), 0);

        // Opening the node loads the children of each data object.
        gui::clickExpander(c.dataTree, top);
        QTreeWidgetItem* totW = gui::child(top, U("TotW"));
        QTreeWidgetItem* phV = gui::child(top, U("PhV"));
        QCOMPARE(gui::childTexts(totW), QStringList{U("mag[MX]")});
        QCOMPARE(gui::childTexts(phV), QStringList{U("phsA[MX]")});
        QCOMPARE(gui::child(phV, U("phsA[MX]"))->childCount(), 0);
        QCOMPARE(CRelvaroDlg::ItemData(totW)->kind, 3);
        QCOMPARE(CRelvaroDlg::ItemData(totW->child(0))->kind, 4);
        QCOMPARE(CRelvaroDlg::ItemData(totW->child(0))->reference, std::string("IED1LD0/MMXU1.TotW"));

        // A nested data object goes on down, each level one ahead.
        gui::clickExpander(c.dataTree, phV);
        QTreeWidgetItem* phsA = gui::child(phV, U("phsA[MX]"));
        QCOMPARE(gui::childTexts(phsA), QStringList{U("cVal[MX]")});
        gui::clickExpander(c.dataTree, phsA);
        QTreeWidgetItem* cVal = gui::child(phsA, U("cVal[MX]"));
        QCOMPARE(gui::childTexts(cVal), QStringList{U("mag[MX]")});
        QCOMPARE(CRelvaroDlg::ItemData(cVal->child(0))->reference, std::string("IED1LD0/MMXU1.PhV.phsA.cVal"));

        // Selecting the node or a data object reads nothing.
        c.status->setText(U("kept"));
        gui::clickItem(c.dataTree, top);
        gui::clickItem(c.dataTree, totW);
        QCOMPARE(c.status->text(), U("kept"));

        // Opening the node again rebuilds the tree from scratch, collapsed.
        gui::doubleClickItem(c.modelTree, gui::child(device, U("MMXU1")));
        QCOMPARE(c.dataTree->topLevelItemCount(), 1);
        top = c.dataTree->topLevelItem(0);
        QVERIFY(!top->isExpanded());
        QCOMPARE(gui::child(top, U("TotW"))->childCount(), 0);
        QCOMPARE(m_dlg->dataRecordCount(), std::size_t(3));
    }

    // The whole road of a user, in each language: open a node, read an attribute, the context
    // menu, copy, write.
    void browseReadCopyWrite_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("menuName");
        QTest::addColumn<QStringList>("menuTexts");
        QTest::addColumn<QString>("writeAction");
        QTest::addColumn<QString>("copyAction");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("newValue");
        QTest::newRow("zh") << 0 << U("IDR_POPUP_ZH") << QStringList{U("写值"), U("复制点名")} << U("ID_WRITE_VALUE_ZH")
                            << U("ID_COPY_NAME_ZH") << U("写值") << U("新值") << 12;
        QTest::newRow("en") << 1 << U("IDR_POPUP_EN") << QStringList{U("write value"), U("copy name")}
                            << U("ID_WRITE_VALUE_EN") << U("ID_COPY_NAME_EN") << U("Wrtie Value") << U("New Value")
                            << 34;
    }

    void browseReadCopyWrite() {
        QFETCH(int, language);
        QFETCH(QString, menuName);
        QFETCH(QStringList, menuTexts);
        QFETCH(QString, writeAction);
        QFETCH(QString, copyAction);
        QFETCH(QString, caption);
        QFETCH(QString, label);
        QFETCH(int, newValue);

        QVERIFY(m_model->setValue("IED1LD0", "LLN0$ST$Mod$stVal", int32(1)));
        gui::MainControls c = openWindow();
        if (language == 1) QTest::mouseClick(c.language, Qt::LeftButton);
        QCOMPARE(g_langIndex, language);

        QTreeWidgetItem* top = openNode(c, U("IED1LD0"), U("LLN0"));
        QVERIFY(top);
        QCOMPARE(c.connect->text(), Txt(TXT_STOP));
        QCOMPARE(gui::childTexts(top), (QStringList{U("Mod"), U("NamPlt")}));
        QTreeWidgetItem* mod = gui::child(top, U("Mod"));
        QCOMPARE(gui::childTexts(mod), (QStringList{U("ctlModel[CF]"), U("stVal[ST]"), U("q[ST]")}));
        gui::clickExpander(c.dataTree, mod);
        QTreeWidgetItem* stVal = gui::child(mod, U("stVal[ST]"));
        QCOMPARE(stVal->childCount(), 0);

        // Selecting an attribute shows "reference: value".
        gui::clickItem(c.dataTree, stVal);
        QCOMPARE(c.status->text(), U("IED1LD0/LLN0.Mod.stVal: 1"));
        QTreeWidgetItem* namPlt = gui::child(top, U("NamPlt"));
        gui::clickExpander(c.dataTree, namPlt);
        gui::clickItem(c.dataTree, gui::child(namPlt, U("vendor[DC]")));
        QCOMPARE(c.status->text(), U("IED1LD0/LLN0.NamPlt.vendor: Relvaro"));

        // A right click on an item with children selects it but shows no menu.
        const gui::PopupSeen none = gui::rightClickItem(c.dataTree, mod);
        QVERIFY(!none.shown);
        QCOMPARE(c.dataTree->currentItem(), mod);
        QCOMPARE(c.status->text(), U("IED1LD0/LLN0.NamPlt.vendor: Relvaro"));

        // A right click on empty space: no menu, the selection stays.
        const QPoint empty(c.dataTree->viewport()->width() - 2, c.dataTree->viewport()->height() - 2);
        QVERIFY(c.dataTree->itemAt(empty) == nullptr);
        QVERIFY(!gui::withPopup([&] { gui::rightClickAt(c.dataTree, empty); }).shown);
        QCOMPARE(c.dataTree->currentItem(), mod);
        // ... the mouse's own press and release included: the highlight stays too.
        QVERIFY(mod->isSelected());
        QTest::mouseClick(c.dataTree->viewport(), Qt::RightButton, Qt::NoModifier, empty);
        QCOMPARE(c.dataTree->currentItem(), mod);
        QVERIFY(mod->isSelected());

        // On a leaf: selected and read before the menu shows, the menu in the language in force.
        const gui::PopupSeen copyMenu = gui::rightClickItem(c.dataTree, stVal, copyAction);
        QVERIFY(copyMenu.shown);
        QCOMPARE(copyMenu.menuName, menuName);
        QCOMPARE(copyMenu.texts, menuTexts);
        QCOMPARE(c.dataTree->currentItem(), stVal);
        QCOMPARE(c.status->text(), U("IED1LD0/LLN0.Mod.stVal: 1"));
        QCOMPARE(m_dlg->menuPoint(), c.dataTree->viewport()->mapToGlobal(gui::itemCenter(c.dataTree, stVal)));
        QCOMPARE(QApplication::clipboard()->text(), U("IED1LD0/LLN0.Mod.stVal[ST]"));

        // Write: the dialog opens centred over the window, in the language in force.
        QVERIFY(gui::rightClickItem(c.dataTree, stVal, writeAction).shown);
        CWriteValueDlg* dlg = m_dlg->writeDialog();
        QVERIFY(dlg);
        QVERIFY(dlg->isVisible());
        QVERIFY(!dlg->isModal());
        QCOMPARE(dlg->parentWidget(), static_cast<QWidget*>(m_dlg.get()));
        QCOMPARE(dlg->windowTitle(), caption);
        QCOMPARE(dlg->findChild<QLabel*>(QStringLiteral("IDC_STATIC"))->text(), label);
        QCOMPARE(dlg->findChild<QPushButton*>(QStringLiteral("IDOK"))->text(), U("确定"));
        QCOMPARE(dlg->reference(), std::string("IED1LD0/LLN0.Mod.stVal"));
        QCOMPARE(dlg->fcTag(), std::string("[ST]"));
        const QRect main = m_dlg->frameGeometry();
        const QRect box = dlg->frameGeometry();
        QCOMPARE(box.topLeft(), QPoint(main.left() + (main.width() - box.width()) / 2,
                                       main.top() + (main.height() - box.height()) / 2));

        // The main window stays usable: selecting elsewhere does not change the dialog.
        gui::clickItem(c.dataTree, gui::child(mod, U("ctlModel[CF]")));
        QCOMPARE(c.status->text(), U("IED1LD0/LLN0.Mod.ctlModel: 1"));
        gui::clickItem(c.dataTree, stVal);
        QCOMPARE(c.status->text(), U("IED1LD0/LLN0.Mod.stVal: 1"));

        // An empty text is ignored; a typed one reaches the server.
        auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("IDC_NEW_VALUE"));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(dlg->isVisible());
        QCOMPARE(readInt(*m_model, "IED1LD0", "LLN0$ST$Mod$stVal"), 1);

        QTest::keyClicks(edit, QString::number(newValue));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(m_dlg->writeDialog(), dlg);  // kept, hidden, until the next write command
        QCOMPARE(readInt(*m_model, "IED1LD0", "LLN0$ST$Mod$stVal"), newValue);

        // The status line keeps the old value until the attribute is selected again.
        QCOMPARE(c.status->text(), U("IED1LD0/LLN0.Mod.stVal: 1"));
        gui::clickItem(c.dataTree, gui::child(mod, U("q[ST]")));
        gui::clickItem(c.dataTree, stVal);
        QCOMPARE(c.status->text(), QStringLiteral("IED1LD0/LLN0.Mod.stVal: %1").arg(newValue));

        // Stop: not connected, trees empty, in the language in force.
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QCOMPARE(c.connect->text(), Txt(TXT_CONNECT));
        QVERIFY(c.status->text().isEmpty());
        QVERIFY(c.address->isEnabled());
        QVERIFY(c.language->isEnabled());
        QCOMPARE(c.modelTree->topLevelItemCount(), 0);
        QCOMPARE(c.dataTree->topLevelItemCount(), 0);
        QVERIFY(m_dlg->manager() == nullptr);
        QCOMPARE(m_dlg->modelRecordCount(), std::size_t(0));
        QCOMPARE(m_dlg->dataRecordCount(), std::size_t(0));
    }

    void twoWriteDialogsInARow() {
        QVERIFY(m_model->setValue("IED1LD0", "LLN0$ST$Mod$stVal", int32(1)));
        gui::MainControls c = openWindow();
        QTreeWidgetItem* top = openNode(c, U("IED1LD0"), U("LLN0"));
        QVERIFY(top);
        QTreeWidgetItem* mod = gui::child(top, U("Mod"));
        gui::clickExpander(c.dataTree, mod);

        QVERIFY(gui::rightClickItem(c.dataTree, gui::child(mod, U("stVal[ST]")), U("ID_WRITE_VALUE_ZH")).shown);
        QPointer<CWriteValueDlg> first = m_dlg->writeDialog();
        QVERIFY(first && first->isVisible());

        // The second command destroys the first dialog, still open, and opens its own.
        QVERIFY(gui::rightClickItem(c.dataTree, gui::child(mod, U("ctlModel[CF]")), U("ID_WRITE_VALUE_ZH")).shown);
        QVERIFY(first.isNull());
        QPointer<CWriteValueDlg> second = m_dlg->writeDialog();
        QVERIFY(second && second->isVisible());
        QCOMPARE(second->reference(), std::string("IED1LD0/LLN0.Mod.ctlModel"));
        QCOMPARE(second->fcTag(), std::string("[CF]"));
        QCOMPARE(m_dlg->findChildren<CWriteValueDlg*>().size(), qsizetype(1));

        // Closed with Escape: nothing is written; the next command replaces it as well.
        auto* edit = second->findChild<QLineEdit*>(QStringLiteral("IDC_NEW_VALUE"));
        QTest::keyClicks(edit, QStringLiteral("3"));
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(!second->isVisible());
        QVERIFY(gui::rightClickItem(c.dataTree, gui::child(mod, U("stVal[ST]")), U("ID_WRITE_VALUE_ZH")).shown);
        QVERIFY(second.isNull());
        QCOMPARE(m_dlg->writeDialog()->reference(), std::string("IED1LD0/LLN0.Mod.stVal"));

        // A write confirmed after Stop goes nowhere.
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QVERIFY(m_dlg->manager() == nullptr);
        QVERIFY(m_dlg->writeDialog()->isVisible());
        edit = m_dlg->writeDialog()->findChild<QLineEdit*>(QStringLiteral("IDC_NEW_VALUE"));
        QTest::keyClicks(edit, QStringLiteral("77"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(readInt(*m_model, "IED1LD0", "LLN0$ST$Mod$stVal"), 1);
    }

    // While connected the language button is disabled; a switch all the same keeps the button
    // reading Stop, in the new language, and Stop still works.
    void languageWhileConnectedKeepsStop() {
        gui::MainControls c = openWindow();
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QCOMPARE(c.connect->text(), U("停止"));
        QVERIFY(!c.language->isEnabled());
        QTest::mouseClick(c.language, Qt::LeftButton);  // disabled: no effect
        QCOMPARE(g_langIndex, 0);

        m_dlg->OnBnClickedLanguage();
        QCOMPARE(c.connect->text(), U("Stop"));
        QCOMPARE(c.label->text(), U("Remote Server:"));
        QCOMPARE(c.modelTree->topLevelItemCount(), 1);

        QTest::mouseClick(c.connect, Qt::LeftButton);
        QCOMPARE(c.connect->text(), U("Connect"));
        QCOMPARE(c.modelTree->topLevelItemCount(), 0);
        QVERIFY(c.language->isEnabled());

        // Connect again: a new manager and a rebuilt tree.
        QTest::mouseClick(c.connect, Qt::LeftButton);
        QCOMPARE(c.connect->text(), U("Stop"));
        QCOMPARE(gui::childTexts(c.modelTree->topLevelItem(0)), (QStringList{U("IED1LD0"), U("IED1LD1")}));
    }

    // Names long enough that references and clipboard texts pass 255 characters: nothing is
    // cut, nothing overruns.
    void longReferences() {
        const std::string longObject(300, 'D');
        const std::string longAttribute(280, 'a');
        auto names = std::make_shared<NameListModel>();
        names->addDomain("LD", {"LLN0", "LLN0$ST", "LLN0$ST$" + longObject, "LLN0$ST$Mod",
                                "LLN0$ST$Mod$" + longAttribute, "LLN0$ST$Bare"});
        MmsServer server(names);
        QVERIFY(server.start("127.0.0.1", 0));

        gui::MainControls c = openWindow();
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(server.port()));
        QTreeWidgetItem* top = openNode(c, U("LD"), U("LLN0"));
        QVERIFY(top);
        const QString object = QString::fromStdString(longObject);
        QCOMPARE(gui::childTexts(top), (QStringList{object, U("Mod"), U("Bare")}));

        // A data object without attributes: a leaf; copy gives its reference, write opens nothing.
        QTreeWidgetItem* longItem = gui::child(top, object);
        QCOMPARE(longItem->childCount(), 0);
        QVERIFY(gui::rightClickItem(c.dataTree, longItem, U("ID_COPY_NAME_ZH")).shown);
        QCOMPARE(QApplication::clipboard()->text(), U("LD/LLN0.") + object);
        QVERIFY(gui::rightClickItem(c.dataTree, longItem, U("ID_WRITE_VALUE_ZH")).shown);
        QVERIFY(m_dlg->writeDialog() == nullptr);

        QTreeWidgetItem* bare = gui::child(top, U("Bare"));
        QVERIFY(gui::rightClickItem(c.dataTree, bare, U("ID_COPY_NAME_ZH")).shown);
        QCOMPARE(QApplication::clipboard()->text(), U("LD/LLN0.Bare"));

        // A long attribute: the status line shows the whole reference (the read is refused, so
        // nothing follows ": "), the clipboard the whole reference with its tag.
        QTreeWidgetItem* mod = gui::child(top, U("Mod"));
        const QString attribute = QString::fromStdString(longAttribute) + U("[ST]");
        QCOMPARE(gui::childTexts(mod), QStringList{attribute});
        QTreeWidgetItem* leaf = mod->child(0);
        const QString reference = U("LD/LLN0.Mod.") + QString::fromStdString(longAttribute);
        QVERIFY(reference.size() > 255);
        gui::clickItem(c.dataTree, leaf);
        QCOMPARE(c.status->text(), reference + U(": "));

        QVERIFY(gui::rightClickItem(c.dataTree, leaf, U("ID_COPY_NAME_ZH")).shown);
        QCOMPARE(QApplication::clipboard()->text(), reference + U("[ST]"));

        QVERIFY(gui::rightClickItem(c.dataTree, leaf, U("ID_WRITE_VALUE_ZH")).shown);
        QVERIFY(m_dlg->writeDialog());
        QCOMPARE(QString::fromStdString(m_dlg->writeDialog()->reference()), reference);
        auto* edit = m_dlg->writeDialog()->findChild<QLineEdit*>(QStringLiteral("IDC_NEW_VALUE"));
        QTest::keyClicks(edit, QStringLiteral("1"));
        QTest::keyClick(edit, Qt::Key_Return);  // refused by the manager; nothing to see
        QVERIFY(!m_dlg->writeDialog()->isVisible());

        m_dlg.reset();
        server.stop();
    }

    // Every request the window makes (connecting, listing, reading, writing) runs under the
    // busy cursor, which is gone again once the answer is in.
    void busyCursorDuringBlockingCalls() {
        auto watching = std::make_shared<CursorWatchingModel>(m_model);
        MmsServer server(watching);
        QVERIFY(server.start("127.0.0.1", 0));

        gui::MainControls c = openWindow();
        c.address->setText(QStringLiteral("127.0.0.1:%1").arg(server.port()));
        QTreeWidgetItem* top = openNode(c, U("IED1LD0"), U("LLN0"));
        QVERIFY(top);
        const int listing = watching->requests;
        QVERIFY(listing > 0);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);

        QTreeWidgetItem* mod = gui::child(top, U("Mod"));
        gui::clickExpander(c.dataTree, mod);
        gui::clickItem(c.dataTree, gui::child(mod, U("stVal[ST]")));
        QCOMPARE(c.status->text(), U("IED1LD0/LLN0.Mod.stVal: 1"));
        QVERIFY(gui::rightClickItem(c.dataTree, gui::child(mod, U("stVal[ST]")), U("ID_WRITE_VALUE_ZH")).shown);
        auto* edit = m_dlg->writeDialog()->findChild<QLineEdit*>(QStringLiteral("IDC_NEW_VALUE"));
        QTest::keyClicks(edit, QStringLiteral("1"));
        QTest::keyClick(edit, Qt::Key_Return);

        QVERIFY(watching->requests > listing + 2);  // a read, and the write's read and write
        QCOMPARE(watching->busy.load(), watching->requests.load());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);

        m_dlg.reset();
        server.stop();
    }

    // Closing the window while connected, with trees loaded and a write dialog open, releases
    // the connection, the records and the dialog (the leak checker of the sanitizer build
    // watches the rest).
    void closeWhileConnected() {
        gui::MainControls c = openWindow();
        QTreeWidgetItem* top = openNode(c, U("IED1LD0"), U("LLN0"));
        QVERIFY(top);
        QTreeWidgetItem* mod = gui::child(top, U("Mod"));
        gui::clickExpander(c.dataTree, mod);
        QVERIFY(gui::rightClickItem(c.dataTree, gui::child(mod, U("stVal[ST]")), U("ID_WRITE_VALUE_ZH")).shown);
        QPointer<CWriteValueDlg> write = m_dlg->writeDialog();
        QPointer<QTreeWidget> tree = c.dataTree;
        QVERIFY(m_dlg->modelRecordCount() > 0 && m_dlg->dataRecordCount() > 0);

        m_dlg->close();
        m_dlg.reset();
        QVERIFY(write.isNull());
        QVERIFY(tree.isNull());

        // The server is still there for the next window.
        gui::MainControls again = openWindow();
        QTest::mouseClick(again.connect, Qt::LeftButton);
        QCOMPARE(again.modelTree->topLevelItemCount(), 1);
    }
};

QTEST_MAIN(BrowseTest)
#include "browse_test.moc"
