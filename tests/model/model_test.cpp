// The model as data: control blocks and control models recognised where they are, copies that
// stand alone, and the data-class builders' control services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iec61850/model/control_blocks.h"
#include "iec61850/model/control_model.h"
#include "iec61850/model/data_classes.h"
#include "iec61850/model/ied_model.h"

namespace relvaro::model {
namespace {

using Node = IedModel::Node;

// LD with LLN0 holding an unbuffered and a buffered report control block, a log control block,
// a setting group control block and a DatSet under RP that is no block (it has no RptID).
IedModel blocks(const char* logEna) {
    // Both report blocks share the same settings, so only their name and buffered flag differ.
    IedModel model;
    Node& lln0 = model.logicalDevice("LD").logicalNode("LLN0");
    ReportControlSettings report;
    report.rptId = "events";
    report.dataSet = "LD/LLN0$Events";
    addReportControlBlock(lln0, "urcb01", false, report);
    addReportControlBlock(lln0, "brcb01", true, report);
    lln0.dataObject("Partial").attribute("DatSet", IEC61850_FC_RP, visibleString(""));
    // The attribute name comes from the parameter so the test can try both spellings.
    lln0.dataObject("Log").attribute(logEna, IEC61850_FC_LG, booleanValue(true));
    Node& sgcb = lln0.dataObject("SGCB");
    sgcb.attribute("NumOfSG", IEC61850_FC_SP, unsignedValue(4), false);
    sgcb.attribute("ActSG", IEC61850_FC_SP, unsignedValue(2), false);
    sgcb.attribute("EditSG", IEC61850_FC_SP, unsignedValue(0), false);
    sgcb.attribute("CnfEdit", IEC61850_FC_SP, booleanValue(false));
    sgcb.attribute("LActTm", IEC61850_FC_SP, timestampNow(), false);
    return model;
}

// Unbuffered blocks are listed under RP and buffered ones under BR, in the order added, and the
// partial DatSet is left out. Under either spelling of the log attribute exactly one log block is
// found, and attribute("LogEna") must find it.
TEST(ModelControlBlocks, EachKindIsFoundWhereItIs) {
    for (const char* logEna : {"LogEna", "logEna"}) {
        const IedModel model = blocks(logEna);
        std::vector<std::string> reports;
        for (const auto& block : reportControlBlocks(model))
            reports.push_back(block.domain + '/' + block.item() + ' ' + block.text("RptID"));
        EXPECT_EQ(reports, (std::vector<std::string>{"LD/LLN0$RP$urcb01 events", "LD/LLN0$BR$brcb01 events"}));

        const auto logs = logControlBlocks(model);
        ASSERT_EQ(logs.size(), 1u) << logEna;
        EXPECT_EQ(logs[0].item(), "LLN0$LG$Log");
        EXPECT_NE(logs[0].attribute("LogEna"), nullptr);

        // The group block is read from SGCB's attributes: NumOfSG 4 and ActSG 2 as built above.
        const auto groups = settingGroupControlBlocks(model);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].domain, "LD");
        EXPECT_EQ(groups[0].numOfSG, 4u);
        EXPECT_EQ(groups[0].actSG, 2u);
    }
}

// The value is a function so each iteration builds its own MmsValue for its own model; captureless
// lambdas convert to the function pointer. Anything but an integer naming a model under CF gives
// status-only: 7, the string "1", or an integer under SP.
TEST(ModelControlModel, ReadFromCtlModelUnderCf) {
    struct Case {
        const char* what;
        FunctionalConstraint fc;
        MmsValuePtr (*value)();
        ControlModel expected;
    };
    const Case cases[] = {
        {"direct", IEC61850_FC_CF, [] { return integerValue(1); }, CONTROL_MODEL_DIRECT_NORMAL},
        {"SBO enhanced", IEC61850_FC_CF, [] { return integerValue(4); }, CONTROL_MODEL_SBO_ENHANCED},
        {"no model's number", IEC61850_FC_CF, [] { return integerValue(7); }, CONTROL_MODEL_STATUS_ONLY},
        {"not an integer", IEC61850_FC_CF, [] { return visibleString("1"); }, CONTROL_MODEL_STATUS_ONLY},
        {"not under CF", IEC61850_FC_SP, [] { return integerValue(1); }, CONTROL_MODEL_STATUS_ONLY},
    };
    for (const Case& c : cases) {
        IedModel model;
        Node& object = model.logicalDevice("LD").logicalNode("GGIO1").dataObject("SPCSO1");
        object.attribute("ctlModel", c.fc, c.value());
        EXPECT_EQ(controlModelOf(object), c.expected) << c.what;
    }
}

// ctlModel decides which CO services the DPC gets: none for 0, Oper alone for 1, SBO for 2 and
// SBOw for 4 ahead of Oper and Cancel, and Cancel without a select for 3. Only a nonzero model
// makes the object controllable.
TEST(ModelDataClasses, ControlServicesFollowTheControlModel) {
    struct Case {
        int ctlModel;
        std::vector<std::string> services;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"Oper"}},
        {2, {"SBO", "Oper", "Cancel"}},
        {3, {"Oper", "Cancel"}},
        {4, {"SBOw", "Oper", "Cancel"}},
    };
    for (const Case& c : cases) {
        IedModel model;
        Node& ln = model.logicalDevice("LD").logicalNode("CSWI1");
        const Node& pos = addDpc(ln, "Pos", Dbpos::Off, c.ctlModel, "Breaker", nullptr);
        std::vector<std::string> services;
        // The vector comparison is ordered, so the order of the services is checked too.
        for (const auto& child : pos.children())
            if (child->fc() == IEC61850_FC_CO) services.push_back(child->name());
        EXPECT_EQ(services, c.services) << c.ctlModel;
        EXPECT_EQ(controlModelOf(pos), static_cast<ControlModel>(c.ctlModel));
        EXPECT_EQ(controllableObjects(model).size(), c.ctlModel == 0 ? 0u : 1u);
    }
}

// Changing a value and redefining the data set in the copy must leave the original's value false
// and its data set with one member, so nothing done to the copy may reach the original.
TEST(ModelCopy, StandsAlone) {
    IedModel original;
    addSps(original.logicalDevice("LD").logicalNode("GGIO1"), "Ind1", false);
    original.addDataSet("LD", "LLN0$Events", {{"LD", "GGIO1$ST$Ind1$stVal"}});
    IedModel copy = original;
    copy.find("LD", "GGIO1$ST$Ind1$stVal").node->replaceValue(booleanValue(true));
    copy.addDataSet("LD", "LLN0$Events", {});
    EXPECT_FALSE(MmsValue_getBoolean(original.read("LD", "GGIO1$ST$Ind1$stVal").get()));
    EXPECT_TRUE(MmsValue_getBoolean(copy.read("LD", "GGIO1$ST$Ind1$stVal").get()));
    EXPECT_EQ(original.findDataSet("LD", "LLN0$Events")->members.size(), 1u);
    EXPECT_EQ(copy.variableNames("LD"), original.variableNames("LD"));
}

}  // namespace
}  // namespace relvaro::model
