// An IED served on loopback, mirrored through the client and compared with the model it should
// serve: nothing on the same model, and each purpose-made change found as exactly its kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "iec61850/scl/model_comparison.h"
#include "tests/scl_check/model_check_support.h"
#include "tools/relvaro-ied/demo_model.h"

namespace relvaro::scl {
namespace {

using mms::MmsValuePtr;
using model::IedModel;

// Each value names one change smallIed can make. None builds the reference model. ProcessValue
// changes only a status value, and comparison must not report it.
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

// These helpers wrap libiec61850 values in MmsValuePtr so that each test gets its values owned.
MmsValuePtr boolean(bool v) { return MmsValuePtr(MmsValue_newBoolean(v)); }
MmsValuePtr integer(int v) { return MmsValuePtr(MmsValue_newIntegerFromInt32(v)); }
MmsValuePtr unsignedValue(std::uint32_t v) { return MmsValuePtr(MmsValue_newUnsignedFromUint32(v)); }
MmsValuePtr visible(const char* s) { return MmsValuePtr(MmsValue_newVisibleString(s)); }
// Builds a bit string of size bits with only the listed positions set. For example, bits(6, {1,
// 5}) sets bits 1 and 5 of 6.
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
    // ReportSetting serves IntgPd as 5000 instead of 0. That makes it the only report setting that
    // differs.
    rcb.attribute("IntgPd", IEC61850_FC_RP, unsignedValue(change == Change::ReportSetting ? 5000 : 0));
    rcb.attribute("GI", IEC61850_FC_RP, boolean(false));

    auto& ggio = ld.logicalNode("GGIO1");
    auto& ind = ggio.dataObject("Ind1");
    // TypeChanged serves Ind1.stVal as INT32 instead of BOOLEAN. ProcessValue keeps the type and
    // only turns the value to true.
    if (change == Change::TypeChanged)
        ind.attribute("stVal", IEC61850_FC_ST, integer(0), false);
    else
        ind.attribute("stVal", IEC61850_FC_ST, boolean(change == Change::ProcessValue), false);
    ind.attribute("q", IEC61850_FC_ST, bits(13, {}), false);
    // AttributeAdded puts one more ST attribute under Ind1 only on the served side.
    if (change == Change::AttributeAdded) ind.attribute("extra", IEC61850_FC_ST, boolean(false), false);
    auto& spcso = ggio.dataObject("SPCSO1");
    spcso.attribute("stVal", IEC61850_FC_ST, boolean(false), false);
    // Two changes act on this one attribute. FcChanged moves ctlModel from CF to SP and keeps the
    // value 1. CtlModel keeps CF and serves 4.
    spcso.attribute("ctlModel", change == Change::FcChanged ? IEC61850_FC_SP : IEC61850_FC_CF,
                    integer(change == Change::CtlModel ? 4 : 1), false);

    // LogicalNodeRemoved leaves out MMXU1 together with its TotW.mag.f.
    if (change != Change::LogicalNodeRemoved)
        ld.logicalNode("MMXU1")
            .dataObject("TotW")
            .attribute("mag", IEC61850_FC_MX)
            .attribute("f", IEC61850_FC_MX, MmsValuePtr(MmsValue_newFloat(45.3f)), false);

    // DataSetMember replaces the second member, Ind1$q, with the whole Ind1 object. The first
    // member is the same in every model.
    model->addDataSet("IED1LD0", "LLN0$Events",
                      {{"IED1LD0", "GGIO1$ST$Ind1$stVal"},
                       {"IED1LD0", change == Change::DataSetMember ? "GGIO1$ST$Ind1" : "GGIO1$ST$Ind1$q"}});
    return model;
}

// Each case holds the single difference expected. detail defaults to empty because only the
// TypeChanged case carries one.
struct ChangeCase {
    const char* name;
    Change change;
    DifferenceKind kind;
    const char* reference;
    const char* expected;
    const char* actual;
    const char* detail = "";
};

// PrintTo makes gtest print a failing case by its name instead of the bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ModelCheck : public ::testing::TestWithParam<ChangeCase> {};

// The changed model is served and mirrored, then compared with a freshly built unchanged one.
// Exactly one difference must come back, so a change that also shows up under another kind fails
// the test.
TEST_P(ModelCheck, FindsTheChangeAsExactlyItsKind) {
    const ChangeCase& c = GetParam();
    const auto online = test::serveAndMirror(*smallIed(c.change));
    ASSERT_TRUE(online);
    const auto differences = compareModels(*smallIed(Change::None), *online);
    ASSERT_EQ(differences.size(), 1u) << differencesText(differences);
    EXPECT_EQ(differences[0], (Difference{c.kind, c.reference, c.expected, c.actual, c.detail}))
        << differencesText(differences);
}

// References take the form LD/LN.DO.DA[FC], and for FcChanged the FC shown is the expected CF. The
// last lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Changes, ModelCheck,
    ::testing::Values(ChangeCase{"LogicalNodeRemoved", Change::LogicalNodeRemoved, DifferenceKind::MissingLogicalNode,
                                 "IED1LD0/MMXU1", "", ""},
                      ChangeCase{"AttributeAdded", Change::AttributeAdded, DifferenceKind::ExtraDataAttribute,
                                 "IED1LD0/GGIO1.Ind1.extra[ST]", "", ""},
                      ChangeCase{"TypeChanged", Change::TypeChanged, DifferenceKind::TypeDiffers,
                                 "IED1LD0/GGIO1.Ind1.stVal[ST]", "BOOLEAN", "INT32",
                                 "a boolean against a 32-bit integer"},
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

// Both the unchanged model and one that differs only in Ind1.stVal's value must give the text "no
// differences\n".
TEST(ModelCheck, SameModelOrOtherProcessValuesGiveNoDifference) {
    for (Change change : {Change::None, Change::ProcessValue}) {
        const auto online = test::serveAndMirror(*smallIed(change));
        ASSERT_TRUE(online);
        EXPECT_EQ(differencesText(compareModels(*smallIed(Change::None), *online)), "no differences\n");
    }
}

TEST(ModelCheck, SmallAnswersTakeMoreReadsButMirrorTheSame) {
    server::ServerOptions options;
    // With answers capped at 600 bytes, the mirror has to split its reads, yet it must reach the
    // same model.
    options.maxPduSize = 600;  // the configuration reads go in three requests
    const auto online = test::serveAndMirror(*smallIed(Change::None), options);
    ASSERT_TRUE(online);
    EXPECT_EQ(differencesText(compareModels(*smallIed(Change::None), *online)), "no differences\n");
}

// The same argument, 2, goes to the served demo and to the expected model, so both sides describe
// one demo.
TEST(ModelCheck, MirroredDemoIsTheDemo) {
    const auto online = test::serveAndMirror(demo::makeDemoIed(2));
    ASSERT_TRUE(online);
    const auto differences = compareModels(demo::buildDemoModel(2), *online);
    EXPECT_TRUE(differences.empty()) << differencesText(differences);
    // And the mirror serves the same names and types as the demo.
    test::expectSameWalk(demo::buildDemoModel(2), *online);
}

// The demo as IEDs serve it that refuse reads above some depth with a data-access error: a
// read of "LN$FC" (and, with depth 3, of "LN$FC$DO") answers object-access-unsupported.
class RefusingDepthModel : public server::IedModel {
public:
    // depth_ is compared with the number of '$' in an item. Any read with fewer is refused. With
    // depth 2, "GGIO1" and "GGIO1$ST" are refused while "GGIO1$ST$Ind1" is read. With depth 3,
    // that last one is refused too.
    RefusingDepthModel(model::IedModel model, long depth) : server::IedModel(std::move(model)), depth_(depth) {}
    MmsValuePtr read(const std::string& domain, const std::string& item) override {
        if (std::count(item.begin(), item.end(), '$') < depth_)
            return MmsValuePtr(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_ACCESS_UNSUPPORTED));
        // Items deep enough are read as the base model serves them.
        return server::IedModel::read(domain, item);
    }

private:
    long depth_;
};

// IEDs that refuse a read of a whole FC, with a service error or a data-access error per value,
// are read object by object (attribute by attribute where objects are refused too): the same
// model, configuration values and all.
TEST(ModelCheck, ServersThatRefuseWholeFcReadsAreReadByParts) {
    // The one demo model is both the thing served in each case and the expected side of the
    // comparison.
    const model::IedModel demo = demo::buildDemoModel(1);
    server::ServerOptions refusing;
    // refuseNodeReads is the service-error case. The two RefusingDepthModel cases answer with a
    // data-access error per value instead.
    refusing.refuseNodeReads = true;
    const struct {
        const char* what;
        std::shared_ptr<server::IedModel> served;
        server::ServerOptions options;
    } cases[] = {
        {"service error", std::make_shared<server::IedModel>(demo), refusing},
        {"LN$FC refused", std::make_shared<RefusingDepthModel>(demo, 2), {}},
        {"LN$FC$DO refused", std::make_shared<RefusingDepthModel>(demo, 3), {}},
    };
    for (const auto& c : cases) {
        // Failures inside the loop are labelled with the case's what.
        SCOPED_TRACE(c.what);
        const auto online = test::serveAndMirror(c.served, c.options);
        ASSERT_TRUE(online);
        const auto differences = compareModels(demo, *online);
        EXPECT_TRUE(differences.empty()) << differencesText(differences);
    }
}

// A float gets an exponent width of 8 when 32 bits wide and 11 otherwise. The test cases use a
// negative size for up-to lengths and a positive one for fixed lengths, as their expected texts
// show: -13 reads as "up to 13 bits".
mms::TypeSpecification typeOf(MmsType kind, int size, std::vector<mms::TypeSpecification> elements = {},
                              const char* name = "") {
    mms::TypeSpecification type;
    type.type = kind;
    type.size = size;
    type.exponentWidth = kind == MMS_FLOAT ? (size == 32 ? 8 : 11) : 0;
    type.elements = std::move(elements);
    type.name = name;
    return type;
}

// Builds a zero or empty value of the given shape so the attribute can be served with it. An array
// repeats its single element type size times, while a structure takes one value per element.
MmsValuePtr valueOf(const mms::TypeSpecification& type) {
    switch (type.type) {
        case MMS_ARRAY:
        case MMS_STRUCTURE: {
            const bool array = type.type == MMS_ARRAY;
            const int count = array ? type.size : static_cast<int>(type.elements.size());
            MmsValuePtr value(array ? MmsValue_createEmptyArray(count) : MmsValue_createEmptyStructure(count));
            for (int i = 0; i < count; ++i)
                MmsValue_setElement(value.get(), i,
                                    valueOf(type.elements[array ? 0 : static_cast<std::size_t>(i)]).release());
            return value;
        }
        // std::abs gives a variable-length bit string, sized -13, a value of 13 bits.
        case MMS_BIT_STRING: return MmsValuePtr(MmsValue_newBitString(std::abs(type.size)));
        case MMS_INTEGER: return integer(0);
        case MMS_FLOAT: return MmsValuePtr(type.size == 32 ? MmsValue_newFloat(0) : MmsValue_newDouble(0));
        case MMS_VISIBLE_STRING: return visible("");
        // Any other kind is served as a boolean false.
        default: return boolean(false);
    }
}

// A type the file gives against the one served: the difference named in words, and none where
// the shapes are alike (a bit string of fixed size and one of up to that size).
TEST(ModelCheck, TypeDifferencesNamedInWords) {
    using T = mms::TypeSpecification;
    // Builds the shape of an array element: cVal with mag.f of the given width and, when withAng
    // is set, ang.f at 32 bits. The cases vary exactly one nested part through it.
    const auto cmv = [](int width, bool withAng) {
        std::vector<T> parts{typeOf(MMS_STRUCTURE, 0, {typeOf(MMS_FLOAT, width, {}, "f")}, "mag")};
        if (withAng) parts.push_back(typeOf(MMS_STRUCTURE, 0, {typeOf(MMS_FLOAT, 32, {}, "f")}, "ang"));
        return typeOf(MMS_STRUCTURE, 0, {typeOf(MMS_STRUCTURE, 0, std::move(parts), "cVal")});
    };
    // An empty line means no difference is expected. A fixed 13-bit string against one of up to 13
    // bits counts as alike in either order.
    const struct {
        T expected, online;
        std::string line;
    } cases[] = {
        {typeOf(MMS_BIT_STRING, -13), typeOf(MMS_BIT_STRING, 13), ""},
        {typeOf(MMS_BIT_STRING, 13), typeOf(MMS_BIT_STRING, -13), ""},
        {typeOf(MMS_BIT_STRING, -13), typeOf(MMS_BIT_STRING, 14),
         "expected BitString13, online BitString14 (up to 13 bits against 14 bits)"},
        {typeOf(MMS_VISIBLE_STRING, -255), typeOf(MMS_VISIBLE_STRING, 255),
         "expected VisString255, online VisStringFixed255 (variable length, up to 255 characters against fixed "
         "length of 255 characters)"},
        {typeOf(MMS_VISIBLE_STRING, -255), typeOf(MMS_VISIBLE_STRING, -129),
         "expected VisString255, online VisString129 (up to 255 characters against up to 129 characters)"},
        {typeOf(MMS_INTEGER, 8), typeOf(MMS_INTEGER, 32),
         "expected INT8, online INT32 (an 8-bit integer against a 32-bit integer)"},
        {typeOf(MMS_ARRAY, 4, {cmv(32, true)}), typeOf(MMS_ARRAY, 4, {cmv(64, true)}),
         "expected Array4 of Struct{cVal Struct{mag Struct{f FLOAT32}, ang Struct{f FLOAT32}}}, online Array4 of "
         "Struct{cVal Struct{mag Struct{f FLOAT64}, ang Struct{f FLOAT32}}} (cVal.mag.f of each element: a 32-bit "
         "float against a 64-bit float)"},
        {typeOf(MMS_ARRAY, 4, {cmv(32, true)}), typeOf(MMS_ARRAY, 4, {cmv(32, false)}),
         "expected Array4 of Struct{cVal Struct{mag Struct{f FLOAT32}, ang Struct{f FLOAT32}}}, online Array4 of "
         "Struct{cVal Struct{mag Struct{f FLOAT32}}} (cVal of each element: component ang missing online)"},
        {typeOf(MMS_ARRAY, 4, {cmv(32, true)}), typeOf(MMS_ARRAY, 3, {cmv(32, true)}),
         "expected Array4 of Struct{cVal Struct{mag Struct{f FLOAT32}, ang Struct{f FLOAT32}}}, online Array3 of "
         "Struct{cVal Struct{mag Struct{f FLOAT32}, ang Struct{f FLOAT32}}} (4 elements against 3 elements)"},
    };
    // Both sides get one MX attribute, LD/GGIO1.X.v, with the same path. Its value comes from
    // valueOf, and the declared type is the only thing that differs.
    const auto modelWith = [](const T& type) {
        auto model = std::make_shared<IedModel>();
        model->logicalDevice("LD")
            .logicalNode("GGIO1")
            .dataObject("X")
            .attribute("v", IEC61850_FC_MX, valueOf(type), false)
            .declareType(type);
        return model;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto online = test::serveAndMirror(*modelWith(c.online));
        ASSERT_TRUE(online);
        const std::string text = differencesText(compareModels(*modelWith(c.expected), *online));
        // A difference must come out as one line: the kind, the reference, then the case's line.
        EXPECT_EQ(text, c.line.empty() ? "no differences\n" : "type-differs LD/GGIO1.X.v[MX]: " + c.line + "\n");
    }
}

TEST(ModelCheck, JsonHasAStableShape) {
    const std::vector<Difference> differences{
        {DifferenceKind::ConfigurationValueDiffers, "LD/GGIO1.SPCSO1.ctlModel[CF]", "1", "4", ""}};
    // The expected JSON lists its keys in alphabetical order and keeps the empty detail as a key.
    EXPECT_EQ(
        differencesJson(differences).dump(),
        R"({"count":1,"differences":[{"actual":"4","detail":"","expected":"1","kind":"configuration-value-differs","reference":"LD/GGIO1.SPCSO1.ctlModel[CF]"}]})");
    // In the text form, an empty detail adds no parenthesis after "expected 1, online 4".
    EXPECT_EQ(differencesText(differences),
              "configuration-value-differs LD/GGIO1.SPCSO1.ctlModel[CF]: expected 1, online 4\n");
}

}  // namespace
}  // namespace relvaro::scl
