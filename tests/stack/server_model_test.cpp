// The models a server serves, called directly: naming and order of the directory, reads of
// every level, write results.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "iec61850/common/functional_constraints.h"
#include "iec61850/server/served_model.h"

namespace relvaro::server {
namespace {

// Each helper wraps a newly made value in an MmsValuePtr, so the tables can build values inline.
MmsValuePtr boolean(bool v) { return MmsValuePtr(MmsValue_newBoolean(v)); }
MmsValuePtr int32(int v) { return MmsValuePtr(MmsValue_newIntegerFromInt32(v)); }
MmsValuePtr uint32(unsigned v) { return MmsValuePtr(MmsValue_newUnsignedFromUint32(v)); }
MmsValuePtr float32(float v) { return MmsValuePtr(MmsValue_newFloat(v)); }
MmsValuePtr float64(double v) { return MmsValuePtr(MmsValue_newDouble(v)); }
MmsValuePtr bits(int size) { return MmsValuePtr(MmsValue_newBitString(size)); }
MmsValuePtr text(const char* v) { return MmsValuePtr(MmsValue_newVisibleString(v)); }
MmsValuePtr utc(std::uint32_t v) { return MmsValuePtr(MmsValue_newUtcTime(v)); }

// A compact rendering of a value for the tables below.
std::string show(const MmsValue* value) {
    // A null pointer, which a failed read could return, renders as "null" instead of crashing.
    if (!value) return "null";
    char buffer[64];
    switch (MmsValue_getType(value)) {
        // Structures render their elements in order inside braces, recursively. For example, Mod's
        // ST attributes give "{i:1,b13}".
        case MMS_STRUCTURE: {
            std::string out = "{";
            for (int i = 0; i < MmsValue_getArraySize(value); ++i) {
                if (i) out += ',';
                out += show(MmsValue_getElement(value, i));
            }
            return out + "}";
        }
        case MMS_BOOLEAN: return MmsValue_getBoolean(value) ? "true" : "false";
        case MMS_INTEGER: return "i:" + std::to_string(MmsValue_toInt64(value));
        case MMS_UNSIGNED: return "u:" + std::to_string(MmsValue_toUint32(value));
        case MMS_FLOAT:
            // An exponent width of 8 marks single precision ("f"), anything else is rendered as
            // double ("d"). %g drops trailing zeros, so 230.0f shows as "f:230" and 0.25 as
            // "d:0.25".
            std::snprintf(buffer, sizeof buffer, "%s:%g", MmsValue_getFloatExponentWidth(value) == 8 ? "f" : "d",
                          MmsValue_toDouble(value));
            return buffer;
        // Only the size of a bit string is shown, not its bits.
        case MMS_BIT_STRING: return "b" + std::to_string(MmsValue_getBitStringSize(value));
        case MMS_VISIBLE_STRING: return std::string("'") + MmsValue_toString(value) + "'";
        case MMS_UTC_TIME: return "utc:" + std::to_string(MmsValue_toUnixTimestamp(value));
        // The numeric data-access error code is shown, which is how the tables tell found values
        // from misses.
        case MMS_DATA_ACCESS_ERROR: return "err:" + std::to_string(MmsValue_getDataAccessError(value));
        default: return "type:" + std::to_string(MmsValue_getType(value));
    }
}

// LD0 / LLN0, MMXU1 (with a sub data object and structured attributes), Empty; LD1 / GGIO1.
std::shared_ptr<IedModel> sampleModel() {
    // The layout is built so the directory and read tests can check nesting, FC grouping and build
    // order.
    auto model = std::make_shared<IedModel>();
    auto& ld0 = model->logicalDevice("LD0");
    auto& lln0 = ld0.logicalNode("LLN0");
    auto& mod = lln0.dataObject("Mod");
    mod.attribute("stVal", IEC61850_FC_ST, int32(1));
    mod.attribute("q", IEC61850_FC_ST, bits(13));
    // The trailing false is what makes client writes to ctlModel be denied in WriteResults, while
    // setValue can still change it.
    mod.attribute("ctlModel", IEC61850_FC_CF, int32(1), false);
    lln0.dataObject("NamPlt").attribute("vendor", IEC61850_FC_DC, text("Relvaro"));

    // MMXU1 is added through the model rather than through ld0, and it is still listed under LD0
    // after LLN0.
    auto& mmxu = model->logicalNode(ld0, "MMXU1");
    auto& totW = mmxu.dataObject("TotW");
    // An attribute given no value is a structure. Adding to it nests further, giving TotW$mag$f.
    totW.attribute("mag", IEC61850_FC_MX).attribute("f", IEC61850_FC_MX, float32(1.5f));
    totW.attribute("q", IEC61850_FC_MX, bits(13));
    totW.attribute("t", IEC61850_FC_MX, utc(1700000000));
    auto& phV = mmxu.dataObject("PhV");
    // phsA is a sub data object. Its attributes nest three levels, giving
    // MMXU1$MX$PhV$phsA$cVal$mag$f.
    phV.dataObject("phsA")
        .attribute("cVal", IEC61850_FC_MX)
        .attribute("mag", IEC61850_FC_MX)
        .attribute("f", IEC61850_FC_MX, float32(230.0f));
    // PhV now has a CF leaf and an MX sub-object, so it appears under both MMXU1$CF and MMXU1$MX.
    phV.attribute("db", IEC61850_FC_CF, uint32(100));
    mmxu.dataObject("Beh").attribute("stVal", IEC61850_FC_ST, int32(1));
    // A node with no data objects is listed by itself and reads as an empty structure.
    ld0.logicalNode("Empty");

    auto& ggio = model->logicalDevice("LD1").logicalNode("GGIO1");
    ggio.dataObject("Ind1").attribute("stVal", IEC61850_FC_ST, boolean(false));
    ggio.dataObject("AnOut").attribute("setMag", IEC61850_FC_SP, float64(0.25));
    return model;
}

// Nodes come in build order (LLN0, MMXU1, Empty), and FC levels in alphabetical order (CF, DC,
// ST). Within an FC, data objects and attributes keep build order, such as TotW before PhV and
// stVal before q. A data object appears under an FC only if it has attributes of that FC.
TEST(IedModelTest, DirectoryListsEveryLevelPerFcInModelOrder) {
    auto model = sampleModel();
    EXPECT_EQ(model->domainNames(), (std::vector<std::string>{"LD0", "LD1"}));
    const std::vector<std::string> ld0{
        "LLN0",
        "LLN0$CF",
        "LLN0$CF$Mod",
        "LLN0$CF$Mod$ctlModel",
        "LLN0$DC",
        "LLN0$DC$NamPlt",
        "LLN0$DC$NamPlt$vendor",
        "LLN0$ST",
        "LLN0$ST$Mod",
        "LLN0$ST$Mod$stVal",
        "LLN0$ST$Mod$q",
        "MMXU1",
        "MMXU1$CF",
        "MMXU1$CF$PhV",
        "MMXU1$CF$PhV$db",
        "MMXU1$MX",
        "MMXU1$MX$TotW",
        "MMXU1$MX$TotW$mag",
        "MMXU1$MX$TotW$mag$f",
        "MMXU1$MX$TotW$q",
        "MMXU1$MX$TotW$t",
        "MMXU1$MX$PhV",
        "MMXU1$MX$PhV$phsA",
        "MMXU1$MX$PhV$phsA$cVal",
        "MMXU1$MX$PhV$phsA$cVal$mag",
        "MMXU1$MX$PhV$phsA$cVal$mag$f",
        "MMXU1$ST",
        "MMXU1$ST$Beh",
        "MMXU1$ST$Beh$stVal",
        "Empty",
    };
    EXPECT_EQ(model->variableNames("LD0"), ld0);
    EXPECT_EQ(model->variableNames("LD1"),
              (std::vector<std::string>{"GGIO1", "GGIO1$SP", "GGIO1$SP$AnOut", "GGIO1$SP$AnOut$setMag", "GGIO1$ST",
                                        "GGIO1$ST$Ind1", "GGIO1$ST$Ind1$stVal"}));
    // An unknown domain gives an empty list rather than an error.
    EXPECT_TRUE(model->variableNames("LD9").empty());
}

TEST(IedModelTest, FcLevelsComeInAlphabeticalOrderWhateverTheBuildOrder) {
    const std::vector<FunctionalConstraint> buildOrder{
        IEC61850_FC_ST, IEC61850_FC_MX, IEC61850_FC_SP, IEC61850_FC_SV, IEC61850_FC_CF, IEC61850_FC_DC, IEC61850_FC_SG,
        IEC61850_FC_SE, IEC61850_FC_SR, IEC61850_FC_OR, IEC61850_FC_BL, IEC61850_FC_EX, IEC61850_FC_CO, IEC61850_FC_US,
        IEC61850_FC_MS, IEC61850_FC_RP, IEC61850_FC_BR, IEC61850_FC_LG, IEC61850_FC_GO};
    IedModel model;
    auto& d = model.logicalDevice("LD").logicalNode("LN").dataObject("d");
    // Each attribute is named after its FC, for example "aST" for IEC61850_FC_ST.
    for (auto fc : buildOrder) d.attribute("a" + std::string(common::fcName(fc)), fc, int32(0));

    std::vector<std::string> fcLevels;
    for (const auto& name : model.variableNames("LD"))
        if (name.size() == 5) fcLevels.push_back(name.substr(3));
    EXPECT_EQ(fcLevels, (std::vector<std::string>{"BL", "BR", "CF", "CO", "DC", "EX", "GO", "LG", "MS", "MX", "OR",
                                                  "RP", "SE", "SG", "SP", "SR", "ST", "SV", "US"}));
    // Counts the node itself, then three names for each of the 19 FCs (FC level, data object,
    // attribute): 1 + 57 = 58.
    EXPECT_EQ(model.variableNames("LD").size(), 1 + 19 * 3);
}

TEST(IedModelTest, ReadsEveryLevel) {
    auto model = sampleModel();
    // Reading a node gives one structure per FC in alphabetical order, each holding only that FC's
    // attributes. For example, LLN0 gives CF {Mod {ctlModel}}, DC {NamPlt {vendor}} and ST {Mod
    // {stVal, q}}, which renders as {{{i:1}},{{'Relvaro'}},{{i:1,b13}}}. Names missing at any
    // level, empty segments and paths past a leaf all read as the same error value.
    const struct {
        const char* domain;
        const char* item;
        const char* expected;
    } cases[] = {
        {"LD0", "LLN0$ST$Mod$stVal", "i:1"},
        {"LD0", "LLN0$ST$Mod", "{i:1,b13}"},
        {"LD0", "LLN0$ST", "{{i:1,b13}}"},
        {"LD0", "LLN0", "{{{i:1}},{{'Relvaro'}},{{i:1,b13}}}"},
        {"LD0", "LLN0$CF$Mod", "{i:1}"},
        {"LD0", "MMXU1$MX$TotW", "{{f:1.5},b13,utc:1700000000}"},
        {"LD0", "MMXU1$MX$TotW$mag", "{f:1.5}"},
        {"LD0", "MMXU1$MX$TotW$mag$f", "f:1.5"},
        {"LD0", "MMXU1$MX$PhV", "{{{{f:230}}}}"},
        {"LD0", "MMXU1$CF$PhV", "{u:100}"},
        {"LD0", "Empty", "{}"},
        {"LD1", "GGIO1$SP$AnOut$setMag", "d:0.25"},
        {"LD1", "GGIO1$ST$Ind1$stVal", "false"},
        // missing: wrong FC for the node, unknown FC, unknown names, past a leaf, other domain
        {"LD0", "MMXU1$ST$TotW", "err:10"},
        {"LD0", "MMXU1$CF$PhV$phsA", "err:10"},
        {"LD0", "MMXU1$XX$TotW", "err:10"},
        {"LD0", "MMXU1$MX$TotW$nope", "err:10"},
        {"LD0", "LLN0$ST$Mod$stVal$x", "err:10"},
        {"LD0", "Empty$ST", "err:10"},
        {"LD0", "Nope", "err:10"},
        {"LD0", "", "err:10"},
        {"LD0", "LLN0$$Mod", "err:10"},
        {"LD0", "LLN0$ST$", "err:10"},
        {"LD1", "LLN0", "err:10"},
        {"LD9", "LLN0", "err:10"},
    };
    for (const auto& c : cases) {
        auto value = model->read(c.domain, c.item);
        EXPECT_EQ(show(value.get()), c.expected) << c.domain << "/" << c.item;
    }
}

TEST(IedModelTest, WriteResults) {
    // Only leaves accept client writes, and the new value must match the stored type exactly. That
    // includes float width (float64 into float32), bit-string size (12 against 13) and signedness
    // (int32 into unsigned). Structures, whole nodes and leaves marked not writable are denied.
    // Unknown names or a wrong FC are reported as nonexistent.
    const struct {
        const char* item;
        std::function<MmsValuePtr()> value;
        MmsDataAccessError result;  // SUCCESS: accepted
        const char* readBack;
    } cases[] = {
        {"LLN0$DC$NamPlt$vendor", [] { return text("other"); }, DATA_ACCESS_ERROR_SUCCESS, "'other'"},
        {"MMXU1$MX$TotW$mag$f", [] { return float32(2.5f); }, DATA_ACCESS_ERROR_SUCCESS, "f:2.5"},
        {"LLN0$ST$Mod$q", [] { return bits(13); }, DATA_ACCESS_ERROR_SUCCESS, "b13"},
        {"LLN0$ST$Mod$stVal", [] { return int32(-7); }, DATA_ACCESS_ERROR_SUCCESS, "i:-7"},
        {"LLN0$CF$Mod$ctlModel", [] { return int32(2); }, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED, "i:1"},
        {"MMXU1$MX$TotW$mag", [] { return float32(2.5f); }, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED, "{f:1.5}"},
        {"LLN0", [] { return int32(0); }, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED, nullptr},
        {"LLN0$ST$Mod$stVal", [] { return boolean(true); }, DATA_ACCESS_ERROR_TYPE_INCONSISTENT, "i:1"},
        {"MMXU1$MX$TotW$mag$f", [] { return float64(2.5); }, DATA_ACCESS_ERROR_TYPE_INCONSISTENT, "f:1.5"},
        {"LLN0$ST$Mod$q", [] { return bits(12); }, DATA_ACCESS_ERROR_TYPE_INCONSISTENT, "b13"},
        {"MMXU1$CF$PhV$db", [] { return int32(100); }, DATA_ACCESS_ERROR_TYPE_INCONSISTENT, "u:100"},
        {"MMXU1$MX$TotW$nope", [] { return int32(0); }, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT, nullptr},
        {"MMXU1$ST$TotW$q", [] { return bits(13); }, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT, nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh model, so an earlier accepted write, such as stVal set to -7,
        // does not change a later case's read-back.
        auto model = sampleModel();
        // The value returned by the lambda stays alive until the end of this full expression, so
        // the dereference is valid for the write call.
        const auto result = model->write("LD0", c.item, *c.value());
        EXPECT_EQ(result.success, c.result == DATA_ACCESS_ERROR_SUCCESS) << c.item;
        // The error is only compared when the write fails. On success it is not checked.
        if (!result.success) {
            EXPECT_EQ(result.error, c.result) << c.item;
        }
        // Cases with a null readBack skip the read. For the rest, a refused write must leave the
        // old value in place.
        if (c.readBack) {
            EXPECT_EQ(show(model->read("LD0", c.item).get()), c.readBack) << c.item;
        }
    }
    auto model = sampleModel();
    // A write to an unknown domain is reported as nonexistent.
    EXPECT_EQ(model->write("LD9", "LLN0$ST$Mod$stVal", *int32(1)).error, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
}

// A device takes only nodes and a node takes only data objects. A data object refuses a name it
// already uses and refuses the FC NONE. A leaf takes no children, and a structured MX attribute
// refuses children of another FC and data objects.
TEST(IedModelTest, BuilderRefusesMisplacedNodes) {
    IedModel model;
    auto& ld = model.logicalDevice("LD");
    auto& ln = ld.logicalNode("LN");
    auto& dobj = ln.dataObject("DO");
    auto& leaf = dobj.attribute("leaf", IEC61850_FC_ST, int32(0));
    auto& structure = dobj.attribute("s", IEC61850_FC_MX);

    EXPECT_THROW(ld.dataObject("x"), std::invalid_argument);
    EXPECT_THROW(ld.attribute("x", IEC61850_FC_ST), std::invalid_argument);
    EXPECT_THROW(ln.logicalNode("x"), std::invalid_argument);
    EXPECT_THROW(ln.attribute("x", IEC61850_FC_ST), std::invalid_argument);
    EXPECT_THROW(dobj.attribute("leaf", IEC61850_FC_ST), std::invalid_argument);
    EXPECT_THROW(dobj.attribute("x", IEC61850_FC_NONE), std::invalid_argument);
    EXPECT_THROW(dobj.dataObject("leaf"), std::invalid_argument);
    EXPECT_THROW(leaf.attribute("x", IEC61850_FC_ST), std::invalid_argument);
    EXPECT_THROW(structure.attribute("x", IEC61850_FC_ST), std::invalid_argument);
    EXPECT_THROW(structure.dataObject("x"), std::invalid_argument);

    // Containers are found again by name.
    EXPECT_EQ(&model.logicalDevice("LD"), &ld);
    EXPECT_EQ(&ld.logicalNode("LN"), &ln);
    EXPECT_EQ(&ln.dataObject("DO"), &dobj);
    EXPECT_EQ(model.domainNames().size(), 1u);
}

// setValue replaces a leaf whatever the new type and whatever the client write permission. It
// refuses structures, unknown names and a null value.
TEST(IedModelTest, SetValueReplacesLeavesOnly) {
    auto model = sampleModel();
    EXPECT_TRUE(model->setValue("LD0", "MMXU1$MX$TotW$mag$f", float64(3.0)));  // any type
    // The leaf now holds a double, so the structure read shows "d:3" where it showed "f:1.5".
    EXPECT_EQ(show(model->read("LD0", "MMXU1$MX$TotW").get()), "{{d:3},b13,utc:1700000000}");
    EXPECT_TRUE(model->setValue("LD0", "LLN0$CF$Mod$ctlModel", int32(4)));  // not writable by clients
    EXPECT_EQ(show(model->read("LD0", "LLN0$CF$Mod$ctlModel").get()), "i:4");
    EXPECT_FALSE(model->setValue("LD0", "MMXU1$MX$TotW$mag", float32(1)));
    EXPECT_FALSE(model->setValue("LD0", "MMXU1$MX$TotW$x", float32(1)));
    EXPECT_FALSE(model->setValue("LD0", "LLN0$ST$Mod$stVal", nullptr));
}

// While another thread keeps replacing the leaf, every read of its parent must show one whole
// value, either 1.5 or 2.5, and never anything else.
TEST(IedModelTest, SetValueWhileReading) {
    auto model = sampleModel();
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) model->setValue("LD0", "MMXU1$MX$TotW$mag$f", float32(i % 2 ? 1.5f : 2.5f));
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string seen = show(model->read("LD0", "MMXU1$MX$TotW$mag").get());
        ASSERT_TRUE(seen == "{f:1.5}" || seen == "{f:2.5}") << seen;
    }
    writer.join();
}

// Names are served exactly as given, including duplicates, an empty name, a 300-character name and
// names containing '$'. Every addDomain call appears in domainNames, even a repeat, but a repeated
// domain keeps serving its first list.
TEST(NameListModelTest, ServesNamesAsGiven) {
    NameListModel model;
    const std::vector<std::string> odd{"z", "a", "a", "", std::string(300, 'x'), "a$b$c", "LLN0"};
    model.addDomain("B", odd);
    model.addDomain("A", {"one"});
    model.addDomain("B", {"ignored"});
    EXPECT_EQ(model.domainNames(), (std::vector<std::string>{"B", "A", "B"}));
    EXPECT_EQ(model.variableNames("B"), odd);
    EXPECT_EQ(model.variableNames("A"), std::vector<std::string>{"one"});
    EXPECT_TRUE(model.variableNames("C").empty());
}

TEST(NameListModelTest, ScriptedReadsAndWrites) {
    // Builds the fixture anew, so each read or write case starts from the same state.
    auto makeModel = [] {
        auto model = std::make_shared<NameListModel>();
        model->addDomain("D", {"x", "y"});
        // Values can be set for listed names ("x") and for names not in the list ("f", "broken"),
        // and both are read back.
        model->setValue("D", "x", int32(5));
        model->setValue("D", "f", float32(1.0f));
        // A stored data-access-error value is returned by reads as it is, so "broken" reads as
        // that error, not as a miss.
        model->setValue("D", "broken", MmsValuePtr(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_HARDWARE_FAULT)));
        // A scripted write result decides what writes to that name return. "free" then accepts a
        // value of any type, and "locked" keeps answering with its error.
        model->setWriteResult("D", "locked", DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE);
        model->setWriteResult("D", "free", DATA_ACCESS_ERROR_SUCCESS);
        return model;
    };
    const struct {
        const char* item;
        const char* read;
    } reads[] = {{"x", "i:5"}, {"f", "f:1"}, {"broken", "err:1"}, {"y", "err:10"}, {"nope", "err:10"}};
    for (const auto& c : reads) EXPECT_EQ(show(makeModel()->read("D", c.item).get()), c.read) << c.item;
    EXPECT_EQ(show(makeModel()->read("E", "x").get()), "err:10");

    const struct {
        const char* item;
        std::function<MmsValuePtr()> value;
        MmsDataAccessError result;
        const char* readBack;
    } writes[] = {
        {"x", [] { return int32(6); }, DATA_ACCESS_ERROR_SUCCESS, "i:6"},
        {"x", [] { return text("6"); }, DATA_ACCESS_ERROR_TYPE_INCONSISTENT, "i:5"},
        {"f", [] { return float64(2.0); }, DATA_ACCESS_ERROR_TYPE_INCONSISTENT, "f:1"},
        {"y", [] { return int32(1); }, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED, "err:10"},
        {"locked", [] { return int32(1); }, DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE, "err:10"},
        {"free", [] { return text("any"); }, DATA_ACCESS_ERROR_SUCCESS, "'any'"},
    };
    for (const auto& c : writes) {
        auto model = makeModel();
        const auto result = model->write("D", c.item, *c.value());
        EXPECT_EQ(result.success, c.result == DATA_ACCESS_ERROR_SUCCESS) << c.item;
        if (!result.success) {
            EXPECT_EQ(result.error, c.result) << c.item;
        }
        // A successful write to a name with no prior value, such as "free", makes it readable. A
        // refused write leaves the read unchanged, so "locked" and "y" still read as missing.
        EXPECT_EQ(show(model->read("D", c.item).get()), c.readBack) << c.item;
    }
}

}  // namespace
}  // namespace relvaro::server
