// An IED served on loopback, mirrored through the client and compared with the model it should
// serve: nothing on the same model, and each purpose-made change found as exactly its kind.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "iec61850/scl/model_comparison.h"
#include "tests/scl_check/model_check_support.h"
#include "tools/relvaro-ied/demo_model.h"

namespace relvaro::scl {
namespace {

using mms::MmsValuePtr;
using model::IedModel;

enum class Change {
    None,
    ProcessValue,
    LogicalNodeRemoved,
    AttributeAdded,
    TypeChanged,
    FcChanged,
    DataSetMember,
    ReportSetting,
    CtlModel
};

MmsValuePtr boolean(bool v) { return MmsValuePtr(MmsValue_newBoolean(v)); }
MmsValuePtr integer(int v) { return MmsValuePtr(MmsValue_newIntegerFromInt32(v)); }
MmsValuePtr unsignedValue(std::uint32_t v) { return MmsValuePtr(MmsValue_newUnsignedFromUint32(v)); }
MmsValuePtr visible(const char* s) { return MmsValuePtr(MmsValue_newVisibleString(s)); }
MmsValuePtr bits(int size, std::initializer_list<int> set) {
    MmsValuePtr v(MmsValue_newBitString(size));
    for (int bit : set) MmsValue_setBitStringBit(v.get(), bit, true);
    return v;
}

// A small IED with one thing of each kind, with `change` made to it.
std::shared_ptr<IedModel> smallIed(Change change) {
    auto model = std::make_shared<IedModel>();
    auto& ld = model->logicalDevice("IED1LD0");
    auto& lln0 = ld.logicalNode("LLN0");
    auto& mod = lln0.dataObject("Mod");
    mod.attribute("stVal", IEC61850_FC_ST, integer(1), false);
    mod.attribute("ctlModel", IEC61850_FC_CF, integer(0), false);
    lln0.dataObject("NamPlt").attribute("vendor", IEC61850_FC_DC, visible("Relvaro"), false);
    auto& rcb = lln0.dataObject("urcbEvents01");
    rcb.attribute("RptID", IEC61850_FC_RP, visible("IED1LD0/LLN0$RP$urcbEvents01"));
    rcb.attribute("RptEna", IEC61850_FC_RP, boolean(false));
    rcb.attribute("DatSet", IEC61850_FC_RP, visible("IED1LD0/LLN0$Events"));
    rcb.attribute("ConfRev", IEC61850_FC_RP, unsignedValue(1), false);
    rcb.attribute("OptFlds", IEC61850_FC_RP, bits(10, {1, 2, 4}));
    rcb.attribute("BufTm", IEC61850_FC_RP, unsignedValue(100));
    rcb.attribute("SqNum", IEC61850_FC_RP, unsignedValue(0), false);
    rcb.attribute("TrgOps", IEC61850_FC_RP, bits(6, {1, 5}));
    rcb.attribute("IntgPd", IEC61850_FC_RP, unsignedValue(change == Change::ReportSetting ? 5000 : 0));
    rcb.attribute("GI", IEC61850_FC_RP, boolean(false));

    auto& ggio = ld.logicalNode("GGIO1");
    auto& ind = ggio.dataObject("Ind1");
    if (change == Change::TypeChanged)
        ind.attribute("stVal", IEC61850_FC_ST, integer(0), false);
    else
        ind.attribute("stVal", IEC61850_FC_ST, boolean(change == Change::ProcessValue), false);
    ind.attribute("q", IEC61850_FC_ST, bits(13, {}), false);
    if (change == Change::AttributeAdded) ind.attribute("extra", IEC61850_FC_ST, boolean(false), false);
    auto& spcso = ggio.dataObject("SPCSO1");
    spcso.attribute("stVal", IEC61850_FC_ST, boolean(false), false);
    spcso.attribute("ctlModel", change == Change::FcChanged ? IEC61850_FC_SP : IEC61850_FC_CF,
                    integer(change == Change::CtlModel ? 4 : 1), false);

    if (change != Change::LogicalNodeRemoved)
        ld.logicalNode("MMXU1")
            .dataObject("TotW")
            .attribute("mag", IEC61850_FC_MX)
            .attribute("f", IEC61850_FC_MX, MmsValuePtr(MmsValue_newFloat(45.3f)), false);

    model->addDataSet("IED1LD0", "LLN0$Events",
                      {{"IED1LD0", "GGIO1$ST$Ind1$stVal"},
                       {"IED1LD0", change == Change::DataSetMember ? "GGIO1$ST$Ind1" : "GGIO1$ST$Ind1$q"}});
    return model;
}

struct ChangeCase {
    const char* name;
    Change change;
    DifferenceKind kind;
    const char* reference;
    const char* expected;
    const char* actual;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ModelCheck : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ModelCheck, FindsTheChangeAsExactlyItsKind) {
    const ChangeCase& c = GetParam();
    const auto online = test::serveAndMirror(*smallIed(c.change));
    ASSERT_TRUE(online);
    const auto differences = compareModels(*smallIed(Change::None), *online);
    ASSERT_EQ(differences.size(), 1u) << differencesText(differences);
    EXPECT_EQ(differences[0], (Difference{c.kind, c.reference, c.expected, c.actual})) << differencesText(differences);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ModelCheck,
    ::testing::Values(ChangeCase{"LogicalNodeRemoved", Change::LogicalNodeRemoved, DifferenceKind::MissingLogicalNode,
                                 "IED1LD0/MMXU1", "", ""},
                      ChangeCase{"AttributeAdded", Change::AttributeAdded, DifferenceKind::ExtraDataAttribute,
                                 "IED1LD0/GGIO1.Ind1.extra[ST]", "", ""},
                      ChangeCase{"TypeChanged", Change::TypeChanged, DifferenceKind::TypeDiffers,
                                 "IED1LD0/GGIO1.Ind1.stVal[ST]", "BOOLEAN", "INT32"},
                      ChangeCase{"FcChanged", Change::FcChanged, DifferenceKind::FcDiffers,
                                 "IED1LD0/GGIO1.SPCSO1.ctlModel[CF]", "CF", "SP"},
                      ChangeCase{"DataSetMember", Change::DataSetMember, DifferenceKind::DataSetMembersDiffer,
                                 "IED1LD0/LLN0.Events", "IED1LD0/GGIO1.Ind1.stVal[ST], IED1LD0/GGIO1.Ind1.q[ST]",
                                 "IED1LD0/GGIO1.Ind1.stVal[ST], IED1LD0/GGIO1.Ind1[ST]"},
                      ChangeCase{"ReportSetting", Change::ReportSetting, DifferenceKind::ReportSettingDiffers,
                                 "IED1LD0/LLN0.urcbEvents01.IntgPd", "0", "5000"},
                      ChangeCase{"CtlModel", Change::CtlModel, DifferenceKind::ConfigurationValueDiffers,
                                 "IED1LD0/GGIO1.SPCSO1.ctlModel[CF]", "1", "4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelCheck, SameModelOrOtherProcessValuesGiveNoDifference) {
    for (Change change : {Change::None, Change::ProcessValue}) {
        const auto online = test::serveAndMirror(*smallIed(change));
        ASSERT_TRUE(online);
        EXPECT_EQ(differencesText(compareModels(*smallIed(Change::None), *online)), "no differences\n");
    }
}

TEST(ModelCheck, SmallAnswersTakeMoreReadsButMirrorTheSame) {
    server::ServerOptions options;
    options.maxPduSize = 600;  // the configuration reads go in three requests
    const auto online = test::serveAndMirror(*smallIed(Change::None), options);
    ASSERT_TRUE(online);
    EXPECT_EQ(differencesText(compareModels(*smallIed(Change::None), *online)), "no differences\n");
}

TEST(ModelCheck, MirroredDemoIsTheDemo) {
    const auto online = test::serveAndMirror(demo::makeDemoIed(2));
    ASSERT_TRUE(online);
    const auto differences = compareModels(demo::buildDemoModel(2), *online);
    EXPECT_TRUE(differences.empty()) << differencesText(differences);
    // And the mirror serves the same names and types as the demo.
    test::expectSameWalk(demo::buildDemoModel(2), *online);
}

TEST(ModelCheck, JsonHasAStableShape) {
    const std::vector<Difference> differences{
        {DifferenceKind::ConfigurationValueDiffers, "LD/GGIO1.SPCSO1.ctlModel[CF]", "1", "4"}};
    EXPECT_EQ(
        differencesJson(differences).dump(),
        R"({"count":1,"differences":[{"actual":"4","expected":"1","kind":"configuration-value-differs","reference":"LD/GGIO1.SPCSO1.ctlModel[CF]"}]})");
    EXPECT_EQ(differencesText(differences),
              "configuration-value-differs LD/GGIO1.SPCSO1.ctlModel[CF]: expected 1, online 4\n");
}

}  // namespace
}  // namespace relvaro::scl
