// export-scl, check-scl and check-scd from the command line: the demo exported and checked
// against its own file, a changed copy and a broken one; three IEDs of a substation checked at
// once, one of them differing.
#include <fstream>
#include <iterator>

#include "iec61850/scl/scl_reader.h"
#include "tests/cli/cli_fixture.h"

namespace relvaro::cli {
namespace {

// RELVARO_SCL_TEST_DATA_DIR is a macro supplied at build time. The SCD names the three IEDs
// FeederA, FeederB and Incomer.
const std::string kSubstation = std::string(RELVARO_SCL_TEST_DATA_DIR) + "/substation_three_ieds.scd";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The file is read in binary, so the comparison of two exports sees every byte unchanged.
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream is closed, and its data flushed, at the end of this statement, before
    // the CLI opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(CliTest, ExportedModelChecksCleanAndEveryChangeIsReported) {
    const std::string file = (folder_ / "demo.cid").string();
    const CliRun exported = run({"export-scl", "HOST", file, "--ied", "E1Q1"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, file + ": 3 logical devices of IED E1Q1\n");
    // A second export to the same path without --force is a usage error (status 2), and the first
    // file stays.
    expectOneLineError(run({"export-scl", "HOST", file}), 2, file + " exists; add --force to overwrite it");

    const CliRun same = run({"check-scl", "HOST", file});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "E1Q1  " + host_ + "  OK\n");

    // LLN0.Mod's control model changed in the file: exactly that, in text and JSON.
    std::string text = readFile(file);
    // The search for "<Val>" starts at the ctlModel DAI, so it finds that attribute's value and
    // not an earlier one.
    const auto at = text.find("<Val>", text.find("<DAI name=\"ctlModel\">"));
    ASSERT_NE(at, std::string::npos);
    // Exactly 12 characters are replaced, the length of "<Val>2</Val>". This overwrites a
    // one-digit value such as the online 1 expected below, and nothing around it.
    text.replace(at, 12, "<Val>2</Val>");
    const std::string changed = (folder_ / "changed.cid").string();
    writeFile(changed, text);
    const CliRun differs = run({"check-scl", "HOST", changed});
    EXPECT_EQ(differs.out, "E1Q1  " + host_ +
                               "  1 difference\n"
                               "configuration-value-differs E1Q1CTRL/LLN0.Mod.ctlModel[CF]: expected 2, online 1\n");
    // A difference prints its report on out and also ends with status 1 and one error line.
    expectOneLineError(differs, 1, "E1Q1 differs from " + changed + " (1 difference)");
    const auto json = run({"check-scl", "HOST", changed, "--json"}).json();
    EXPECT_EQ(json["status"], "differs");
    EXPECT_EQ(json["differences"][0]["kind"], "configuration-value-differs");

    // An IED that refuses reading a whole FC is read object by object: exported and checked alike.
    server::ServerOptions refusing;
    refusing.refuseNodeReads = true;
    // strict serves the same model_ as the fixture's server, only with whole-FC reads refused.
    server::MmsServer strict(model_, refusing);
    ASSERT_TRUE(strict.start("127.0.0.1", 0));
    const std::string strictHost = "127.0.0.1:" + std::to_string(strict.port());
    const std::string strictFile = (folder_ / "strict.cid").string();
    EXPECT_EQ(run({"export-scl", strictHost, strictFile, "--ied", "E1Q1"}).status, 0);
    // Byte-equal exports show that reading object by object gives the same model as reading whole
    // FCs.
    EXPECT_EQ(readFile(strictFile), readFile(file));
    EXPECT_EQ(run({"check-scl", strictHost, file}).out, "E1Q1  " + strictHost + "  OK\n");
    strict.stop();

    // A file that cannot be read, and an IED that cannot be reached: not checked (3).
    const std::string broken = (folder_ / "broken.cid").string();
    // Cutting the text at 300 characters ends the XML mid-document. The error names the file and
    // line ("…:8: malformed XML"), and rfind(…, 0) == 0 checks only that prefix.
    writeFile(broken, text.substr(0, 300));
    const CliRun unreadable = run({"check-scl", "HOST", broken});
    EXPECT_EQ(unreadable.status, 3);
    EXPECT_EQ(unreadable.err.rfind("relvaro-cli: " + broken + ":8: malformed XML", 0), 0u) << unreadable.err;
    const std::uint16_t port = server_->port();
    // Destroying the fixture's server closes its port, so the address below has nobody listening.
    // The reset in TearDown then has nothing left to do.
    server_.reset();
    // --timeout 2000 bounds how long the connection attempt may wait before the run gives up with
    // status 3.
    const CliRun unreachable = run({"check-scl", "127.0.0.1:" + std::to_string(port), file, "--timeout", "2000"});
    EXPECT_EQ(unreachable.status, 3);
    EXPECT_EQ(unreachable.out, "");
}

// Loads one named IED from the substation file and serves it with the switchgear control set. A
// load error is recorded as a test failure.
std::shared_ptr<server::IedModel> substationIed(const std::string& name) {
    scl::SclModel loaded = scl::loadScl(kSubstation, name);
    EXPECT_FALSE(loaded.error) << loaded.error->text();
    return std::make_shared<server::IedModel>(*loaded.model, server::kSwitchgearControls);
}

TEST_F(CliTest, SubstationCheckedAtOnceOneLinePerIed) {
    // FeederA and FeederB on two ports of 127.0.0.1, Incomer on 127.0.0.2 at the file's address.
    server::MmsServer feederA(substationIed("FeederA"));
    auto changed = substationIed("FeederB");
    // FeederB's online ctlModel is set to 4, so it differs from its SCD entry by exactly this one
    // value.
    changed->setValue("FeederBLD0", "GGIO1$CF$SPCSO1$ctlModel", server::MmsValuePtr(MmsValue_newIntegerFromInt32(4)));
    server::MmsServer feederB(changed);
    server::MmsServer incomer(substationIed("Incomer"));
    ASSERT_TRUE(feederA.start("127.0.0.1", 0));
    ASSERT_TRUE(feederB.start("127.0.0.1", 0));
    // Incomer gets no --address below, so the CLI takes its host from the SCD, where it is
    // 127.0.0.2. Only the port comes from the command line.
    ASSERT_TRUE(incomer.start("127.0.0.2", 0));
    const std::string a = "127.0.0.1:" + std::to_string(feederA.port());
    const std::string b = "127.0.0.1:" + std::to_string(feederB.port());
    const std::string c = "127.0.0.2:" + std::to_string(incomer.port());

    // --address overrides the SCD's address for each named IED. --port supplies the ephemeral port
    // for the IED left at its file address.
    const CliRun all = run({"check-scd", kSubstation, "--address", "FeederA=" + a, "--address", "FeederB=" + b,
                            "--port", std::to_string(incomer.port())});
    EXPECT_EQ(all.out, "FeederA  " + a + "  OK\nFeederB  " + b + "  1 difference\nIncomer  " + c + "  OK\n");
    // One differing IED out of three is enough for status 1. The summary counts it against the
    // total checked.
    expectOneLineError(all, 1, "1 of 3 IEDs differ from " + kSubstation + " or could not be checked");

    // --only limits the check to FeederA, so the JSON lists one IED and the differing FeederB does
    // not affect the status.
    const CliRun one = run({"check-scd", kSubstation, "--only", "FeederA", "--address", "FeederA=" + a, "--json"});
    EXPECT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(one.json()["ieds"].size(), 1u);
    EXPECT_EQ(one.json()["ieds"][0]["status"], "ok");

    // An --address value without "=" is refused as a usage error (status 2), quoting the value
    // given.
    expectOneLineError(run({"check-scd", kSubstation, "--address", "FeederA"}), 2,
                       "--address wants IED=HOST[:PORT], not 'FeederA'");
}

}  // namespace
}  // namespace relvaro::cli
