// Shows the real window for a screenshot: serves a sample IED on loopback, connects to it,
// opens a node and selects an attribute, then prints READY and waits to be ended.
//   screenshot_demo zh|en
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"
#include "tests/gui/gui_support.h"
#include "ui/CRelvaroDlg.h"

using relvaro::mms::MmsValuePtr;
using relvaro::server::IedModel;
using relvaro::server::MmsServer;

namespace {

// Each helper wraps a newly created MMS value in MmsValuePtr, the type the model's attribute calls
// take.
MmsValuePtr int32(int v) { return MmsValuePtr(MmsValue_newIntegerFromInt32(v)); }
MmsValuePtr float32(float v) { return MmsValuePtr(MmsValue_newFloat(v)); }
MmsValuePtr boolean(bool v) { return MmsValuePtr(MmsValue_newBoolean(v)); }
MmsValuePtr bits(int size) { return MmsValuePtr(MmsValue_newBitString(size)); }
MmsValuePtr text(const char* v) { return MmsValuePtr(MmsValue_newVisibleString(v)); }
MmsValuePtr utc(unsigned v) { return MmsValuePtr(MmsValue_newUtcTime(v)); }

// Gives a data object a float under mag.f plus q and t, all with functional constraint MX. The
// two-argument attribute call returns the mag attribute, so f is nested under it.
void measured(IedModel::Node& node, const char* name, float value) {
    auto& mv = node.dataObject(name);
    mv.attribute("mag", IEC61850_FC_MX).attribute("f", IEC61850_FC_MX, float32(value));
    mv.attribute("q", IEC61850_FC_MX, bits(13));
    mv.attribute("t", IEC61850_FC_MX, utc(1700000000));
}

// Same shape as measured but under ST: stVal with the given value, plus q and t.
void status(IedModel::Node& node, const char* name, MmsValuePtr value) {
    auto& dobj = node.dataObject(name);
    dobj.attribute("stVal", IEC61850_FC_ST, std::move(value));
    dobj.attribute("q", IEC61850_FC_ST, bits(13));
    dobj.attribute("t", IEC61850_FC_ST, utc(1700000000));
}

// Builds two logical devices; the path IED1MEAS, MMXU1, TotW, mag, f is the one main selects
// later.
std::shared_ptr<IedModel> sampleIed() {
    auto model = std::make_shared<IedModel>();
    auto& prot = model->logicalDevice("IED1PROT");
    auto& lln0 = prot.logicalNode("LLN0");
    status(lln0, "Mod", int32(1));
    status(lln0, "Beh", int32(1));
    status(lln0, "Health", int32(1));
    auto& nam = lln0.dataObject("NamPlt");
    nam.attribute("vendor", IEC61850_FC_DC, text("Relvaro"));
    nam.attribute("swRev", IEC61850_FC_DC, text("1.0"));
    prot.logicalNode("LPHD1").dataObject("PhyHealth").attribute("stVal", IEC61850_FC_ST, int32(1));
    auto& ptoc = prot.logicalNode("PTOC1");
    status(ptoc, "Str", boolean(false));
    status(ptoc, "Op", boolean(false));
    ptoc.dataObject("StrVal").attribute("setMag", IEC61850_FC_SP).attribute("f", IEC61850_FC_SP, float32(600.0f));
    auto& xcbr = prot.logicalNode("XCBR1");
    status(xcbr, "Pos", bits(2));
    xcbr.dataObject("Pos").attribute("ctlModel", IEC61850_FC_CF, int32(1));
    status(xcbr, "BlkOpn", boolean(false));

    auto& meas = model->logicalDevice("IED1MEAS");
    status(meas.logicalNode("LLN0"), "Mod", int32(1));
    auto& mmxu = meas.logicalNode("MMXU1");
    measured(mmxu, "TotW", 1234.5f);
    measured(mmxu, "TotVAr", 87.25f);
    measured(mmxu, "Hz", 50.02f);
    auto& phV = mmxu.dataObject("PhV");
    for (const char* phase : {"phsA", "phsB", "phsC"}) {
        phV.dataObject(phase)
            .attribute("cVal", IEC61850_FC_MX)
            .attribute("mag", IEC61850_FC_MX)
            .attribute("f", IEC61850_FC_MX, float32(230.4f));
    }
    // MMTR1 is added with no data objects.
    meas.logicalNode("MMTR1");
    return model;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // No argument, or any argument other than "en", keeps the window's starting language.
    const bool english = argc > 1 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("en");

    MmsServer server(sampleIed());
    // Port 0 lets the system pick a free loopback port, read back through server.port(); exits
    // with 1 if the server cannot start.
    if (!server.start("127.0.0.1", 0)) return 1;

    CRelvaroDlg dlg;
    gui::MainControls c(dlg);
    dlg.move(0, 0);
    dlg.show();

    if (english) QTest::mouseClick(c.language, Qt::LeftButton);
    c.address->setText(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // The code reads the model tree straight after this click, so the tree must be filled by the
    // time the click returns; without a root item it exits with 2.
    QTest::mouseClick(c.connect, Qt::LeftButton);

    QTreeWidgetItem* root = c.modelTree->topLevelItem(0);
    if (!root) return 2;
    c.modelTree->expandItem(root);
    QTreeWidgetItem* device = gui::child(root, QStringLiteral("IED1MEAS"));
    // IED1PROT is expanded as well so both devices show in the screenshot.
    c.modelTree->expandItem(gui::child(root, QStringLiteral("IED1PROT")));
    c.modelTree->expandItem(device);
    QTreeWidgetItem* node = gui::child(device, QStringLiteral("MMXU1"));
    c.modelTree->setCurrentItem(node);
    // The double click on MMXU1 fills the data tree; if it stays empty the program exits with 3.
    gui::doubleClickItem(c.modelTree, node);

    QTreeWidgetItem* top = c.dataTree->topLevelItem(0);
    if (!top) return 3;
    c.dataTree->expandItem(top);
    QTreeWidgetItem* totW = gui::child(top, QStringLiteral("TotW"));
    c.dataTree->expandItem(totW);
    // Data tree items carry their functional constraint in brackets, so the lookup uses "mag[MX]"
    // rather than "mag".
    QTreeWidgetItem* mag = gui::child(totW, QStringLiteral("mag[MX]"));
    c.dataTree->expandItem(mag);
    c.dataTree->setCurrentItem(gui::child(mag, QStringLiteral("f[MX]")));
    c.dataTree->setFocus();

    // READY is printed 300 ms after the event loop starts, giving the window time to paint, and
    // the flush makes a reading process see it at once. app.exec() then runs until the program is
    // ended from outside.
    QTimer::singleShot(300, [] {
        std::printf("READY\n");
        std::fflush(stdout);
    });
    return app.exec();
}
