// check-scl and check-scd against IEDs served from SCL files on loopback: a file served and
// checked against itself shows nothing; three IEDs of one substation checked at once, one of
// them serving another control model, one summary line each.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "iec61850/scl/ied_check.h"
#include "iec61850/scl/online_export.h"
#include "iec61850/scl/scl_reader.h"
#include "iec61850/scl/scl_writer.h"
#include "iec61850/server/mms_server.h"
#include "tests/scl_check/model_check_support.h"

namespace relvaro::scl {
namespace {

// The data directory is given to the build as RELVARO_SCL_TEST_DATA_DIR.
const std::string kDataDir = RELVARO_SCL_TEST_DATA_DIR;
const std::string kSubstation = kDataDir + "/substation_three_ieds.scd";

// An empty ied is passed on to loadScl as is. The error text is read only when the load failed.
std::shared_ptr<model::IedModel> load(const std::string& file, const std::string& ied = {}) {
    SclModel loaded = loadScl(file, ied);
    EXPECT_FALSE(loaded.error) << loaded.error->text();
    return loaded.model;
}

// The file's IED as relvaro-ied --scl serves it.
std::shared_ptr<server::IedModel> served(const std::string& file, const std::string& ied = {}) {
    // The model is served with server::kSwitchgearControls.
    return std::make_shared<server::IedModel>(*load(file, ied), server::kSwitchgearControls);
}

TEST(CheckScl, ServedFileCheckedAgainstItselfShowsNothing) {
    const std::string file = kDataDir + "/bay_ed2.icd";
    server::MmsServer server(served(file));
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    // The file is checked against the server started from that same file, so the status must be
    // Ok. On failure, the error and every difference are printed.
    const IedCheckResult result = checkIed(*load(file), {"127.0.0.1", server.port()});
    EXPECT_EQ(result.status, IedCheckStatus::Ok) << result.error << differencesText(result.differences);
}

// The check and the export on an association the caller holds (the workbench's), which stays
// open; given up, they leave no result and no file.
TEST(CheckScl, OnAnAssociationHeldAndCancelled) {
    const std::string file = kDataDir + "/bay_ed2.icd";
    server::MmsServer server(served(file));
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    client::ClientConnection connection;
    ASSERT_EQ(connection.connect("127.0.0.1", server.port()), IED_ERROR_OK);
    const IedAddress address{"127.0.0.1", server.port()};
    const auto expected = load(file);
    EXPECT_EQ(checkIed(*expected, connection, address).status, IedCheckStatus::Ok);
    // A check on an association the caller holds must leave that association connected.
    EXPECT_TRUE(connection.connected());

    const std::string exported = ::testing::TempDir() + "relvaro-held-export.cid";
    const SclExport written = exportScl(connection, exported);
    ASSERT_TRUE(written.ok()) << written.writeError;
    // The export must write one logical device for each device the file has.
    EXPECT_EQ(written.logicalDevices, expected->devices().size());
    EXPECT_FALSE(loadScl(exported).error);
    std::filesystem::remove(exported);

    // The counter is held in a shared_ptr so every copy of the lambda shares it. With 0 allowed,
    // the first question already cancels. With 3 allowed, calls 0 to 2 pass and the fourth
    // cancels.
    for (const int allowed : {0, 3}) {  // given up before the first request, then during the types
        CheckOptions options;
        auto asked = std::make_shared<std::atomic<int>>(0);
        options.mirror.cancelled = [asked, allowed] { return (*asked)++ >= allowed; };
        const IedCheckResult result = checkIed(*expected, connection, address, options);
        EXPECT_EQ(result.status, IedCheckStatus::Cancelled) << allowed;
        EXPECT_TRUE(result.differences.empty());
        // The export reuses options.mirror, whose counter the check has already taken past
        // allowed, so the export cancels on its first question.
        const SclExport given = exportScl(connection, exported, {}, options.mirror);
        EXPECT_TRUE(given.cancelled);
        EXPECT_FALSE(std::filesystem::exists(exported));
        // A cancelled export must leave neither the file nor its .part file behind.
        EXPECT_FALSE(std::filesystem::exists(exported + ".part"));
    }
    EXPECT_TRUE(connection.connected());
}

TEST(CheckScl, ExportOfAServedFileServedAgainWalksAsTheFile) {
    const std::string file = kDataDir + "/bay_ed2.icd";
    const auto exported = test::serveAndMirror(*load(file));
    ASSERT_TRUE(exported);
    const SclModel again = loadSclText(writeScl(*exported), "exported.cid");
    ASSERT_FALSE(again.error) << again.error->text();
    test::expectSameWalk(*load(file), *again.model);
    const auto differences = compareModels(*load(file), *test::serveAndMirror(*again.model));
    EXPECT_TRUE(differences.empty()) << differencesText(differences);
}

TEST(CheckScd, ChecksEveryIedAtOnceOneOfThemDiffering) {
    // FeederA and FeederB on two ports of 127.0.0.1, Incomer on 127.0.0.2 at the file's address.
    server::MmsServer feederA(served(kSubstation, "FeederA"));
    auto changed = served(kSubstation, "FeederB");
    // FeederB is served with ctlModel 4 where its file has 1, which should produce its single
    // difference.
    changed->setValue("FeederBLD0", "GGIO1$CF$SPCSO1$ctlModel", server::MmsValuePtr(MmsValue_newIntegerFromInt32(4)));
    server::MmsServer feederB(changed);
    server::MmsServer incomer(served(kSubstation, "Incomer"));
    ASSERT_TRUE(feederA.start("127.0.0.1", 0));
    ASSERT_TRUE(feederB.start("127.0.0.1", 0));
    ASSERT_TRUE(incomer.start("127.0.0.2", 0));

    CheckOptions options;
    // An IED given no address in the call is reached at the file's address, with the port set
    // here. Only Incomer needs this.
    options.filePort = incomer.port();
    // An empty list of names means every IED is checked. The map gives FeederA and FeederB the
    // addresses of their test servers.
    const SubstationCheck check = checkSubstation(
        kSubstation, {}, {{"FeederA", {"127.0.0.1", feederA.port()}}, {"FeederB", {"127.0.0.1", feederB.port()}}},
        options);
    ASSERT_FALSE(check.error) << check.error->text();
    std::vector<std::string> lines;
    // There is one summary line per IED, in the order check.ieds gives them: the name, then the
    // address and port, then OK or a count of differences.
    for (const auto& result : check.ieds) lines.push_back(summaryLine(result));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"FeederA  127.0.0.1:" + std::to_string(feederA.port()) + "  OK",
                                        "FeederB  127.0.0.1:" + std::to_string(feederB.port()) + "  1 difference",
                                        "Incomer  127.0.0.2:" + std::to_string(incomer.port()) + "  OK"}));
    ASSERT_EQ(check.ieds[1].differences.size(), 1u);
    EXPECT_EQ(check.ieds[1].differences[0], (Difference{DifferenceKind::ConfigurationValueDiffers,
                                                        "FeederBLD0/GGIO1.SPCSO1.ctlModel[CF]", "1", "4", ""}));
    // The differing IED has the status "differs" in the JSON.
    EXPECT_EQ(substationJson(check)["ieds"][1]["status"], "differs");
}

TEST(CheckScd, OnlyTheNamedIedsAndTheUnreachableOnesSaySo) {
    // A port nobody listens on: one just given up by a server.
    std::uint16_t closed = 0;
    {
        server::MmsServer gone(served(kSubstation, "FeederA"));
        ASSERT_TRUE(gone.start("127.0.0.1", 0));
        closed = gone.port();
    }
    CheckOptions options;
    // The timeout bounds how long the unreachable IED can hold up the check.
    options.connectTimeout = std::chrono::milliseconds(2000);
    const SubstationCheck check =
        checkSubstation(kSubstation, {"FeederB"}, {{"FeederB", {"127.0.0.1", closed}}}, options);
    ASSERT_FALSE(check.error);
    ASSERT_EQ(check.ieds.size(), 1u);
    EXPECT_EQ(check.ieds[0].iedName, "FeederB");
    EXPECT_EQ(check.ieds[0].status, IedCheckStatus::Unreachable);

    // An unknown IED name makes the whole check fail with an error that names it, instead of
    // giving a result for that IED.
    const SubstationCheck unknown = checkSubstation(kSubstation, {"NoSuchIed"}, {}, options);
    ASSERT_TRUE(unknown.error);
    EXPECT_NE(unknown.error->reason.find("NoSuchIed"), std::string::npos);
}

}  // namespace
}  // namespace relvaro::scl
