// The IEC 61850 directory rules over a name directory, and the MMS names of references.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "iec61850/client/directory.h"
#include "iec61850/client/object_reference.h"

namespace relvaro::client {
namespace {

using Names = std::vector<std::string>;

// Unsorted, with duplicates, control blocks, look-alike node names and deeper levels.
const NameDirectory& sample() {
    // Built once on first use and shared by every test; the order PROT, EMPTY, CTRL is kept, as
    // are the duplicates "XCBR1" and "XCBR1$ST$Pos$stVal".
    static const NameDirectory directory{
        {"PROT",
         {"XCBR1",
          "LLN0",
          "XCBR1$ST",
          "XCBR1$ST$Pos",
          "XCBR1$ST$Pos$stVal",
          "XCBR1$ST$Pos$q",
          "XCBR1$CF$Pos",
          "XCBR1$CF$Pos$ctlModel",
          "XCBR1$CO$Pos",
          "XCBR1$CO$Pos$Oper",
          "XCBR1$CO$Pos$Oper$ctlVal",
          "XCBR1$ST$Pos$stVal",
          "XCBR1$MX$Pos",
          "XCBR1$MX$Pos$stVal",
          "XCBR1$BR$brcbA",
          "XCBR1$RP$urcbA",
          "XCBR1$GO$gocb1",
          "XCBR1$ST$BlkOpn",
          "XCBR1$ST$Pos$t",
          "XCBR10$ST$Loc",
          "XCBR1$ST$Pos$stVal$x$y",
          "XCBR1",
          "LLN0$ST$Mod",
          "LLN0$LG$log1"}},
        {"EMPTY", {}},
        {"CTRL", {"CSWI1", "CSWI1$ST$Pos"}},
    };
    return directory;
}

TEST(DirectoryRules, DeviceListIsTheDomainsInServerOrder) {
    // Devices keep server order and are not sorted; an empty directory gives an empty list.
    EXPECT_EQ(logicalDevices(sample()), (Names{"PROT", "EMPTY", "CTRL"}));
    EXPECT_TRUE(logicalDevices({}).empty());
}

// A reference to query, the error it must give, and the exact names in order; the names are empty
// for every error case.
struct Case {
    const char* reference;
    IedClientError error;
    Names names;
};

TEST(DirectoryRules, DeviceDirectory) {
    const std::vector<Case> cases{
        {"PROT", IED_ERROR_OK, {"XCBR1", "LLN0", "XCBR1"}},
        {"EMPTY", IED_ERROR_OK, {}},
        {"CTRL", IED_ERROR_OK, {"CSWI1"}},
        {"prot", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
        {"", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
    };
    for (const auto& c : cases) {
        const auto result = logicalDeviceDirectory(sample(), c.reference);
        EXPECT_EQ(result.error, c.error) << c.reference;
        EXPECT_EQ(result.names, c.names) << c.reference;
    }
}

TEST(DirectoryRules, NodeDirectoryOfDataObjects) {
    // XCBR1 gives Pos once even though it appears under ST, CF, CO and MX, while brcbA, urcbA and
    // gocb1 are left out; XCBR10 is a different node, not a prefix match; an unknown node or empty
    // node name gives IED_ERROR_OK with no names, but a missing '/' is invalid.
    const std::vector<Case> cases{
        // first occurrence order over every FC but RP, BR, GO; exact node name; three parts
        {"PROT/XCBR1", IED_ERROR_OK, {"Pos", "BlkOpn"}},
        {"PROT/XCBR10", IED_ERROR_OK, {"Loc"}},
        {"PROT/LLN0", IED_ERROR_OK, {"Mod", "log1"}},
        {"PROT/XCBR", IED_ERROR_OK, {}},
        {"PROT/", IED_ERROR_OK, {}},
        {"EMPTY/LLN0", IED_ERROR_OK, {}},
        {"NONE/XCBR1", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
        {"PROTXCBR1", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
        {"", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
    };
    for (const auto& c : cases) {
        const auto result = logicalNodeDirectory(sample(), c.reference, ACSI_CLASS_DATA_OBJECT);
        EXPECT_EQ(result.error, c.error) << c.reference;
        EXPECT_EQ(result.names, c.names) << c.reference;
    }
}

TEST(DirectoryRules, NodeDirectoryOfControlBlocks) {
    EXPECT_EQ(logicalNodeDirectory(sample(), "PROT/XCBR1", ACSI_CLASS_BRCB).names, Names{"brcbA"});
    EXPECT_EQ(logicalNodeDirectory(sample(), "PROT/XCBR1", ACSI_CLASS_URCB).names, Names{"urcbA"});
    EXPECT_EQ(logicalNodeDirectory(sample(), "PROT/XCBR1", ACSI_CLASS_GoCB).names, Names{"gocb1"});
    // The directory functions do not answer for data sets and report
    // IED_ERROR_SERVICE_NOT_SUPPORTED instead.
    EXPECT_EQ(logicalNodeDirectory(sample(), "PROT/XCBR1", ACSI_CLASS_DATA_SET).error, IED_ERROR_SERVICE_NOT_SUPPORTED);
}

TEST(DirectoryRules, DataDirectoryWithConstraints) {
    const std::vector<Case> cases{
        // one part more than the path, tagged, each name-and-tag once, first occurrence order
        {"PROT/XCBR1.Pos", IED_ERROR_OK, {"stVal[ST]", "q[ST]", "ctlModel[CF]", "Oper[CO]", "stVal[MX]", "t[ST]"}},
        {"PROT/XCBR1.Pos.Oper", IED_ERROR_OK, {"ctlVal[CO]"}},
        {"PROT/XCBR1.Pos.stVal", IED_ERROR_OK, {}},  // leaf (deeper names skip a level)
        {"PROT/XCBR1.Pos.stVal.x", IED_ERROR_OK, {"y[ST]"}},
        {"PROT/XCBR1",
         IED_ERROR_OK,
         {"Pos[ST]", "Pos[CF]", "Pos[CO]", "Pos[MX]", "brcbA[BR]", "urcbA[RP]", "gocb1[GO]", "BlkOpn[ST]"}},
        {"PROT/XCBR1.Pos.stVal[ST]", IED_ERROR_OK, {}},
        {"PROT/XCBR1.Nope", IED_ERROR_OK, {}},
        {"PROT/XCBR10.Loc", IED_ERROR_OK, {}},
        {"CTRL/CSWI1.Pos", IED_ERROR_OK, {}},
        {"PROT/XCBR1.Pos.", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
        {"PROT/XCBR1..Pos", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
        {"PROT/", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
        {"NONE/XCBR1.Pos", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
        {"XCBR1.Pos", IED_ERROR_OBJECT_REFERENCE_INVALID, {}},
    };
    for (const auto& c : cases) {
        const auto result = dataDirectory(sample(), c.reference);
        EXPECT_EQ(result.error, c.error) << c.reference;
        EXPECT_EQ(result.names, c.names) << c.reference;
    }
}

// Two domains named LD: only the first one counts, so LN$ST$other and the bare LN of the second
// are never seen, which is also why LD's device directory is empty.
TEST(DirectoryRules, PartsAreMatchedWholeAndCounted) {
    // Empty parts, a '.' inside a part, a name without node, a repeated domain name.
    const NameDirectory directory{
        {"LD",
         {"LN$ST$x", "LN$ST$$y", "LN$$w", "LN$ST$a$b$c", "LN$ST$a.b$d", "LN$ST$a$b$c", "$ST$z", "LN$MX$a$b$c",
          "LN$ST$a$b", "LNX$ST$v"}},
        {"LD", {"LN", "LN$ST$other"}},
    };
    // LN$$w has an empty FC part and is tagged "w[]"; LN$ST$$y has an empty data-object part and
    // is skipped.
    EXPECT_EQ(dataDirectory(directory, "LD/LN").names, (Names{"x[ST]", "w[]"}));
    EXPECT_EQ(logicalNodeDirectory(directory, "LD/LN", ACSI_CLASS_DATA_OBJECT).names, (Names{"x", "w"}));
    // LN$ST$a.b$d does not count under "a", because "a.b" is matched as one whole part; the
    // duplicate LN$ST$a$b$c shows up once, while the MX copy is a separate entry.
    EXPECT_EQ(dataDirectory(directory, "LD/LN.a").names, Names{"b[ST]"});
    EXPECT_EQ(dataDirectory(directory, "LD/LN.a.b").names, (Names{"c[ST]", "c[MX]"}));
    // An empty node name matches names that begin with '$', so $ST$z gives z.
    EXPECT_EQ(logicalNodeDirectory(directory, "LD/", ACSI_CLASS_DATA_OBJECT).names, Names{"z"});
    // A part of a reference is a whole part of a name: "LN$ST" is no node, even though
    // "LN$ST$a$b" begins with it.
    for (const char* reference : {"LD/LN.a$b", "LD/LN$ST.a", "LD/LN.a.b$c"}) {
        const auto result = dataDirectory(directory, reference);
        EXPECT_EQ(result.error, IED_ERROR_OK) << reference;
        EXPECT_TRUE(result.names.empty()) << reference;
    }
    EXPECT_TRUE(logicalNodeDirectory(directory, "LD/LN$ST", ACSI_CLASS_DATA_OBJECT).names.empty());
    EXPECT_TRUE(logicalDeviceDirectory(directory, "LD").names.empty());
}

TEST(DirectoryRules, ReferenceLengthLimit) {
    // A 64-character device plus "/N." plus 62 characters makes 129 characters, the longest
    // reference accepted; one more character is refused by each service.
    const std::string device(64, 'D');
    NameDirectory directory{{device, {"N$ST$" + std::string(59, 'x')}}};
    const std::string at129 = device + "/N." + std::string(62, 'x');
    ASSERT_EQ(at129.size(), 129u);
    EXPECT_EQ(dataDirectory(directory, at129).error, IED_ERROR_OK);
    EXPECT_EQ(dataDirectory(directory, at129 + "y").error, IED_ERROR_OBJECT_REFERENCE_INVALID);
    EXPECT_EQ(logicalNodeDirectory(directory, at129 + "y", ACSI_CLASS_DATA_OBJECT).error,
              IED_ERROR_OBJECT_REFERENCE_INVALID);
    // A 130-character device name is refused by the device directory too.
    EXPECT_EQ(logicalDeviceDirectory(directory, std::string(130, 'D')).error, IED_ERROR_OBJECT_REFERENCE_INVALID);
}

TEST(DirectoryRules, LargeDirectoriesKeepEveryDistinctName) {
    // 60 000 names, 50 000 distinct data objects, each listed under two constraints.
    NameDirectory directory{{"LD", {}}};
    auto& names = directory[0].variables;
    // ST holds DO0 through DO29999 and MX holds DO20000 through DO49999, so 10 000 overlap: 50 000
    // distinct data objects but 60 000 distinct name-and-FC pairs.
    for (int i = 0; i < 30000; ++i) names.push_back("LN$ST$DO" + std::to_string(i));
    for (int i = 20000; i < 50000; ++i) names.push_back("LN$MX$DO" + std::to_string(i));
    const auto objects = logicalNodeDirectory(directory, "LD/LN", ACSI_CLASS_DATA_OBJECT);
    ASSERT_EQ(objects.names.size(), 50000u);
    // First-occurrence order puts DO0 first and DO49999, the last MX-only name, at the end.
    EXPECT_EQ(objects.names.front(), "DO0");
    EXPECT_EQ(objects.names.back(), "DO49999");
    EXPECT_EQ(dataDirectory(directory, "LD/LN").names.size(), 60000u);
}

TEST(DirectoryRules, OneIndexAskedFromSeveralThreadsAtOnce) {
    // Each device is indexed when first asked about: threads asking at once all see it whole.
    NameDirectory directory = sample();
    directory.push_back({"BIG", {}});
    for (int i = 0; i < 20000; ++i) {
        directory.back().variables.push_back("LN$ST$DO" + std::to_string(i));
        directory.back().variables.push_back("LN$ST$DO" + std::to_string(i) + "$stVal");
    }
    directory.back().variables.push_back("LN");
    // The same twenty queries run against any index, covering every service on a large device and
    // on small ones, so the answers can be compared as a whole.
    const auto answers = [&](const DirectoryIndex& index) {
        std::vector<Names> seen;
        for (const char* device : {"BIG", "PROT", "CTRL", "EMPTY"}) {
            seen.push_back(index.logicalDeviceDirectory(device).names);
            seen.push_back(index.logicalNodeDirectory(std::string(device) + "/LN", ACSI_CLASS_DATA_OBJECT).names);
            seen.push_back(index.logicalNodeDirectory(std::string(device) + "/XCBR1", ACSI_CLASS_BRCB).names);
            seen.push_back(index.dataDirectory(std::string(device) + "/LN.DO19999").names);
            seen.push_back(index.dataDirectory(std::string(device) + "/XCBR1.Pos").names);
        }
        return seen;
    };
    // The reference answers come from a separate index used by this thread alone.
    const auto expected = answers(DirectoryIndex(directory));
    // BIG's only name with no '$' is LN, the node has 20 000 data objects, and DO19999 has a
    // single attribute under ST.
    ASSERT_EQ(expected[0], Names{"LN"});
    ASSERT_EQ(expected[1].size(), 20000u);
    ASSERT_EQ(expected[3], Names{"stVal[ST]"});
    const DirectoryIndex shared(directory);
    std::vector<std::vector<Names>> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes only to its own slot of seen, which is sized before any thread starts, so
    // the threads share nothing but the index.
    for (auto& each : seen) threads.emplace_back([&] { each = answers(shared); });
    for (auto& thread : threads) thread.join();
    for (const auto& each : seen) EXPECT_EQ(each, expected);
}

struct NameCase {
    const char* reference;
    FunctionalConstraint fc;
    IedClientError error;
    const char* domain;
    const char* item;
};

// With an FC, the FC is put after the node part and each '.' becomes '$'; with IEC61850_FC_NONE
// the item is passed through unchanged, dots included. A missing '/' is an invalid reference for
// any FC, and an FC value outside the enumeration is an invalid argument.
TEST(ObjectReferences, MmsNames) {
    const std::vector<NameCase> cases{
        {"LD/LN.DO.DA", IEC61850_FC_ST, IED_ERROR_OK, "LD", "LN$ST$DO$DA"},
        {"LD/LN.DO.DA.sub", IEC61850_FC_MX, IED_ERROR_OK, "LD", "LN$MX$DO$DA$sub"},
        {"LD/LN.DO", IEC61850_FC_GO, IED_ERROR_OK, "LD", "LN$GO$DO"},
        {"LD/LN", IEC61850_FC_CF, IED_ERROR_OK, "LD", "LN$CF"},
        {"LD/LN.DO.DA", IEC61850_FC_NONE, IED_ERROR_OK, "LD", "LN.DO.DA"},
        {"LD/LN$ST$DO", IEC61850_FC_NONE, IED_ERROR_OK, "LD", "LN$ST$DO"},
        {"LDLN.DO", IEC61850_FC_ST, IED_ERROR_OBJECT_REFERENCE_INVALID, "", ""},
        {"LDLN.DO", IEC61850_FC_NONE, IED_ERROR_OBJECT_REFERENCE_INVALID, "", ""},
        {"LD/LN.DO", static_cast<FunctionalConstraint>(77), IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT, "", ""},
    };
    for (const auto& c : cases) {
        const auto result = toMmsVariableName(c.reference, c.fc);
        EXPECT_EQ(result.error, c.error) << c.reference;
        if (c.error == IED_ERROR_OK) {
            EXPECT_EQ(result.name.domainId, c.domain) << c.reference;
            EXPECT_EQ(result.name.itemId, c.item) << c.reference;
        }
    }
}

TEST(ObjectReferences, LengthLimitsForEveryConstraint) {
    const std::string device64(64, 'D');
    const std::string rest62 = "LN." + std::string(59, 'x');
    struct Limit {
        std::string reference;
        bool accepted;
    };
    // A 64-character device with 62 characters after the '/' is accepted; a 65-character device,
    // 63 characters after the '/', or a 127-character part after the '/' is refused.
    const std::vector<Limit> limits{
        {device64 + "/" + rest62, true}, {device64 + "D/" + rest62, false},     {device64 + "/" + rest62 + "x", false},
        {"LD/" + rest62 + "x", false},   {"D/" + std::string(127, 'x'), false},
    };
    // The same limits hold for each constraint value from IEC61850_FC_NONE through IEC61850_FC_GO,
    // whether or not the FC adds its own part to the item.
    for (int fc = IEC61850_FC_NONE; fc <= IEC61850_FC_GO; ++fc) {
        for (const auto& limit : limits) {
            const auto result = toMmsVariableName(limit.reference, static_cast<FunctionalConstraint>(fc));
            // The FC and the reference length are printed so a failing case can be identified.
            EXPECT_EQ(result.error == IED_ERROR_OK, limit.accepted) << fc << " " << limit.reference.size();
            if (!limit.accepted) {
                EXPECT_EQ(result.error, IED_ERROR_OBJECT_REFERENCE_INVALID);
            }
        }
    }
}

}  // namespace
}  // namespace relvaro::client
