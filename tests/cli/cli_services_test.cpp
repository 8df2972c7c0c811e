// Reports, controls, identity and files at the command line.
#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "iec61850/iso/authentication.h"
#include "iec61850/server/served_model.h"

#include "tests/cli/cli_fixture.h"
#include "tools/relvaro-cli/cli_context.h"
#include "tools/relvaro-cli/report_inbox.h"

namespace relvaro::cli {
namespace {

// The unbuffered block is named in LD/LN.RP.name form. The rptId expected below shows the same
// block in MMS "$" form.
constexpr const char* kUrcb = "E1Q1CTRL/LLN0.RP.urcbEvents01";

TEST_F(CliTest, ReportPrintsWhatArrivesAndDisablesOnExit) {
    // A general interrogation: every member of the data set, with reason gi.
    const CliRun gi = run({"report", "HOST", kUrcb, "--gi", "--trgops", "dchg,gi", "--count", "1", "--json"});
    ASSERT_EQ(gi.status, 0) << gi.err;
    const auto reports = gi.jsonLines();
    ASSERT_EQ(reports.size(), 1u);
    const auto& report = reports[0];
    EXPECT_EQ(report["rcb"], kUrcb);
    EXPECT_EQ(report["rptId"], "E1Q1CTRL/LLN0$RP$urcbEvents01");
    EXPECT_EQ(report["dataSet"], "E1Q1CTRL/LLN0.Events");
    EXPECT_EQ(report["confRev"], 1);
    EXPECT_TRUE(report["seqNum"].is_number());
    // Only buffered blocks carry entry IDs, so an unbuffered report shows null here.
    EXPECT_TRUE(report["entryId"].is_null());  // unbuffered
    const CliRun members = run({"dataset", "HOST", "E1Q1CTRL/LLN0.Events", "--json"});
    // The report's members are compared position by position with the data set listing the
    // `dataset` command prints, so order matters as well as count.
    ASSERT_EQ(report["members"].size(), members.json()["members"].size());
    for (std::size_t i = 0; i < report["members"].size(); ++i) {
        EXPECT_EQ(report["members"][i]["reasons"], nlohmann::json::array({"gi"}));
        EXPECT_EQ(report["members"][i]["reference"], members.json()["members"][i]["reference"]);
    }
    // Disabled and released again.
    EXPECT_EQ(run({"read", "HOST", "E1Q1CTRL/LLN0.urcbEvents01.RptEna[RP]", "E1Q1CTRL/LLN0.urcbEvents01.Resv[RP]"}).out,
              "E1Q1CTRL/LLN0.urcbEvents01.RptEna[RP] = 0\nE1Q1CTRL/LLN0.urcbEvents01.Resv[RP] = 0\n");

    // Integrity reports on the server's timer, as text, from the buffered block too.
    const CliRun integrity = run(
        {"report", "HOST", "E1Q1CTRL/LLN0.BR.brcbEvents01", "--integrity", "20", "--trgops", "period", "--count", "2"});
    // --integrity 20 with trigger "period" lets the server's timer send the reports, and --count 2
    // waits for two of them.
    ASSERT_EQ(integrity.status, 0) << integrity.err;
    // The leading space anchors the match to the start of the report field, and seq=0 shows this
    // is the first report since enabling.
    EXPECT_NE(integrity.out.find(" report E1Q1CTRL/LLN0.BR.brcbEvents01 id=E1Q1CTRL/LLN0$BR$brcbEvents01 seq=0 "),
              std::string::npos)
        << integrity.out;
    // Reports from a buffered block carry an entry ID, printed as entry=.
    EXPECT_NE(integrity.out.find(" entry="), std::string::npos);
    // In text output each member is indented two spaces, with its trigger reason in parentheses.
    EXPECT_NE(integrity.out.find("\n  E1Q1CTRL/XCBR1.Pos.stVal[ST] = on (period)\n"), std::string::npos);

    // An unknown trigger name is a usage error (status 2), and the message lists the accepted
    // names.
    expectOneLineError(run({"report", "HOST", kUrcb, "--trgops", "dchg,often"}), 2,
                       "unknown trigger 'often' (dchg, qchg, dupd, period, gi)");
}

// A peer that keeps its block after the association ends, refuses giving up the reservation
// while the block is enabled, refuses GI (so that `report` stops right after enabling) and
// refuses the scripted writes.
class KeepingRcbPeer : public server::NameListModel {
public:
    // kBlock is the item name inside domain E1Q1CTRL, without the logical device prefix that kUrcb
    // carries.
    static constexpr const char* kBlock = "LLN0$RP$urcbEvents01";
    // Writes listed here, in write's "element=0/1" form, are denied.
    std::set<std::string> refused;  // "RptEna=0", "Resv=0"
    // Every write attempted is recorded in order, the denied ones included, so the test can check
    // the sequence the CLI used.
    std::vector<std::string> writes;

    // Reads one boolean element of the block; a missing value counts as false.
    bool flag(const std::string& element) {
        auto value = read("E1Q1CTRL", std::string(kBlock) + "$" + element);
        return value && MmsValue_getBoolean(value.get());
    }
    mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) override {
        // element is the last "$" segment of the item. For example, "LLN0$RP$urcbEvents01$RptEna"
        // gives "RptEna".
        const std::string element = item.substr(item.rfind('$') + 1);
        const bool flagValue = MmsValue_getType(&value) == MMS_BOOLEAN;
        // Boolean writes get "=1" or "=0" appended; other types are recorded by element name
        // alone, such as "DatSet".
        const std::string written = element + (flagValue ? (MmsValue_getBoolean(&value) ? "=1" : "=0") : "");
        // The write is recorded before it is judged, so denied attempts still show up in writes.
        writes.push_back(written);
        // GI is always denied, so `report --gi` fails right after enabling. Resv=0 is denied
        // whenever RptEna currently reads true, besides the writes listed in refused.
        if (element == "GI" || refused.contains(written) || (written == "Resv=0" && flag("RptEna")))
            return {false, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED};
        // Accepted writes are stored by the base model, so later flag reads see the new value.
        return NameListModel::write(domain, item, value);
    }
};

TEST_F(CliTest, ReportDisablesBeforeReleasingEvenWhenAStepIsRefused) {
    // Each case lists the writes to refuse, and RptEna and Resv as the peer holds them after the
    // run.
    const struct {
        std::set<std::string> refused;
        bool rptEna, resv;  // afterwards
    } cases[] = {
        {{}, false, false},
        {{"RptEna=0"}, true, true},  // still enabled: the release is tried and refused
        {{"Resv=0"}, false, true},
    };
    const std::string block = KeepingRcbPeer::kBlock;
    const std::vector<std::string> elements{"RptID", "RptEna", "Resv",   "DatSet", "ConfRev", "OptFlds",
                                            "BufTm", "SqNum",  "TrgOps", "IntgPd", "GI"};
    for (const auto& c : cases) {
        // The trace names the refused write, or "nothing refused" for the first case.
        SCOPED_TRACE(c.refused.empty() ? "nothing refused" : *c.refused.begin());
        auto peer = std::make_shared<KeepingRcbPeer>();
        // The peer is given the block itself and each of its elements as separate named variables.
        std::vector<std::string> names{block};
        for (const auto& element : elements) names.push_back(block + "$" + element);
        peer->addDomain("E1Q1CTRL", names);
        for (const auto& name : names) {
            // Each value is copied from the demo model, so the peer starts with the demo's block
            // as it stands.
            mms::MmsValuePtr value = model_->read("E1Q1CTRL", name);
            ASSERT_TRUE(value) << name;
            peer->setValue("E1Q1CTRL", name, std::move(value));
        }
        // No data set to look up.
        mms::MmsValuePtr whole = peer->read("E1Q1CTRL", block);
        // Element 3 of the whole block matches DatSet's place in the elements list. An empty name
        // leaves the CLI no data set to look up.
        MmsValue_setVisibleString(MmsValue_getElement(whole.get(), 3), "");
        // The edited structure is stored back as the block's whole value.
        peer->setValue("E1Q1CTRL", block, std::move(whole));
        peer->refused = c.refused;
        server::MmsServer server(peer, server::ServerOptions{});
        ASSERT_TRUE(server.start("127.0.0.1", 0));

        // The CLI writes GI=1 after enabling. The peer denies it, so the run must end with a
        // nonzero status.
        const CliRun report = run({"report", "127.0.0.1:" + std::to_string(server.port()), kUrcb, "--gi"});
        EXPECT_NE(report.status, 0);
        // Only the last three writes are checked: after the refused GI, RptEna=0 must come before
        // Resv=0 in every case.
        const std::vector<std::string> tail(peer->writes.end() - 3, peer->writes.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"GI=1", "RptEna=0", "Resv=0"}));
        // With RptEna=0 refused, the block stays enabled, so the Resv=0 rule in write denies the
        // release too and both flags stay true. With Resv=0 refused, the block is disabled but
        // still reserved.
        EXPECT_EQ(peer->flag("RptEna"), c.rptEna);
        EXPECT_EQ(peer->flag("Resv"), c.resv);
    }
}

TEST_F(CliTest, ControlOperatesEveryControlModel) {
    const struct {
        std::vector<std::string> arguments;
        std::string out;
        // Each case gives the command's text output and the stVal expected to read back
        // afterwards.
        std::string stVal;  // CSWI's Pos.stVal after it
    } cases[] = {
        {{"E1Q1CTRL/CSWI4.Pos", "true"}, "E1Q1CTRL/CSWI4.Pos: operated (direct-with-normal-security)\n", "on"},
        {{"E1Q1CTRL/CSWI2.Pos", "off", "--sbo"}, "E1Q1CTRL/CSWI2.Pos: operated (sbo-with-normal-security)\n", "off"},
        {{"E1Q1CTRL/CSWI3.Pos", "0"},
         "E1Q1CTRL/CSWI3.Pos: operated (direct-with-enhanced-security), CommandTermination+\n",
         "off"},
        {{"E1Q1CTRL/CSWI1.Pos", "false", "--sbo", "--test"},
         "E1Q1CTRL/CSWI1.Pos: operated (sbo-with-enhanced-security, test), CommandTermination+\n",
         "on" /* test: unchanged */},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> arguments{"control", "HOST"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun operated = run(arguments);
        EXPECT_EQ(operated.status, 0) << operated.err;
        EXPECT_EQ(operated.out, c.out);
        // stVal is read back through the CLI in a separate run, so the change must have reached
        // the served model.
        EXPECT_EQ(run({"read", "HOST", c.arguments[0] + ".stVal[ST]"}).out,
                  c.arguments[0] + ".stVal[ST] = " + c.stVal + "\n");
    }

    // CSWI1 is operated again with --sbo but without --test, this time with JSON output.
    const CliRun json = run({"control", "HOST", "E1Q1CTRL/CSWI1.Pos", "false", "--sbo", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.json(), (nlohmann::json{{"reference", "E1Q1CTRL/CSWI1.Pos"},
                                           {"controlModel", "sbo-with-enhanced-security"},
                                           {"ctlModel", 4},
                                           {"value", false},
                                           {"selected", true},
                                           {"test", false},
                                           {"termination", "positive"}}));
}

TEST_F(CliTest, ControlRefusalsNameTheirCause) {
    // CILO4 forbids closing CSWI4.
    model_->setValue("E1Q1CTRL", "CILO4$ST$EnaCls$stVal", mms::MmsValuePtr(MmsValue_newBoolean(false)));
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string reason;
    } cases[] = {
        {{"E1Q1CTRL/CSWI4.Pos", "true", "--interlock-check"},
         1,
         "E1Q1CTRL/CSWI4.Pos: operate refused: access denied, AddCause blocked-by-interlocking (10)"},
        {{"E1Q1CTRL/CSWI2.Pos", "true"}, 2, "E1Q1CTRL/CSWI2.Pos is sbo-with-normal-security: add --sbo"},
        {{"E1Q1CTRL/CSWI4.Pos", "yes"}, 2, "'yes' is not a boolean (true/false, on/off, 1/0)"},
        {{"E1Q1CTRL/XCBR1.Pos", "true"}, 1, "E1Q1CTRL/XCBR1.Pos: no controllable object (LD/LN.DO with ctlModel)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> arguments{"control", "HOST"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        expectOneLineError(run(arguments), c.status, c.reason);
    }
    // CSWI4 still reads off, so the refused close left it unchanged.
    EXPECT_EQ(run({"read", "HOST", "E1Q1CTRL/CSWI4.Pos.stVal[ST]"}).out, "E1Q1CTRL/CSWI4.Pos.stVal[ST] = off\n");
}

TEST_F(CliTest, IdentifyNamesTheServer) {
    // The model name comes from identity.modelName set in SetUp. The vendor and revision are not
    // set by the fixture.
    EXPECT_EQ(run({"identify", "HOST"}).out, "vendor:   Relvaro\nmodel:    cli-test\nrevision: 0.1.0\n");
    EXPECT_EQ(run({"identify", "HOST", "--json"}).json(),
              (nlohmann::json{{"vendor", "Relvaro"}, {"model", "cli-test"}, {"revision", "0.1.0"}}));
}

// The password comes from a file (never the command line); each refusal says which it was, and
// the password shows nowhere.
TEST_F(CliTest, PasswordFromAFileAndTheRefusalsNamed) {
    // The password contains a space; each check below searches both output streams for the full
    // text.
    const std::string password = "E1Q1 password";
    server::ServerOptions options;
    options.password = iso::Secret(std::string_view(password));
    server::MmsServer secured(model_, options);
    ASSERT_TRUE(secured.start("127.0.0.1", 0));
    const std::string address = "127.0.0.1:" + std::to_string(secured.port());
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return (folder_ / name).string();
    };
    // The "right" file ends in "\n" and still succeeds, so the line end is not part of the
    // password. "wrong" differs by one letter and ends in "\r\n". "empty" holds only a newline.
    const std::string right = write("right", password + "\n"), wrong = write("wrong", "E1Q1 passwort\r\n"),
                      empty = write("empty", "\n"), missing = (folder_ / "missing").string();
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {{"--password-file", right}, 0, ""},
        {{"--password-file", wrong}, 1, "the server refused the password"},
        {{}, 1, "the server requires a password"},
        {{"--password-file", empty}, 2, "holds no password"},
        {{"--password-file", missing}, 2, "cannot read the password file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"identify", address};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun result = run(arguments);
        SCOPED_TRACE(result.err);
        EXPECT_EQ(result.status, c.status);
        // For the success case the expected text is empty, and find matches it at position 0, so
        // this check always passes there.
        EXPECT_NE(result.err.find(c.error), std::string::npos);
        // The password must appear in neither stream, whatever the outcome.
        EXPECT_EQ(result.err.find(password), std::string::npos);
        EXPECT_EQ(result.out.find(password), std::string::npos);
    }
}

// Reads the whole file in binary, for byte-exact comparison with what was served.
std::string contentOf(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

TEST_F(CliTest, FilesAreListedAndFetchedByteEqual) {
    std::string content;
    // Because 7 and 256 share no factor, (i * 7) % 256 runs through every octet value in each 256
    // steps; for example, i = 37 gives 259 % 256 = 3.
    for (int i = 0; i < 70000; ++i) content += static_cast<char>((i * 7) % 256);  // several pieces, every octet
    std::filesystem::create_directories(folder_ / "served" / "records");
    std::ofstream(folder_ / "served" / "records" / "fault.dat", std::ios::binary) << content;

    const CliRun top = run({"files", "HOST"});
    ASSERT_EQ(top.status, 0) << top.err;
    // A top-level listing shows folders indented two spaces with a trailing "/".
    EXPECT_NE(top.out.find("  records/\n"), std::string::npos) << top.out;
    const CliRun listed = run({"files", "HOST", "records", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Listing "records" gives one entry, named by its path from the store root.
    ASSERT_EQ(listed.json().size(), 1u);
    EXPECT_EQ(listed.json()[0]["name"], "records/fault.dat");
    EXPECT_EQ(listed.json()[0]["size"], content.size());
    EXPECT_EQ(listed.json()[0]["folder"], false);
    EXPECT_TRUE(listed.json()[0]["lastModified"].is_string());

    const auto local = folder_ / "fetched.dat";
    const CliRun fetched = run({"get", "HOST", "records/fault.dat", local.string()});
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    // The octet count printed equals content.size(), which is 70000.
    EXPECT_EQ(fetched.out, "records/fault.dat -> " + local.string() + " (70000 octets)\n");
    EXPECT_EQ(contentOf(local), content);

    // An existing file stays unless --force; a missing remote file leaves nothing behind.
    std::ofstream(local, std::ios::binary | std::ios::trunc) << "mine";
    expectOneLineError(run({"get", "HOST", "records/fault.dat", local.string()}), 2,
                       local.string() + " exists; add --force to overwrite it");
    EXPECT_EQ(contentOf(local), "mine");
    const CliRun forced = run({"get", "HOST", "records/fault.dat", local.string(), "--force", "--json"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.json(),
              (nlohmann::json{{"remote", "records/fault.dat"}, {"local", local.string()}, {"size", 70000}}));
    EXPECT_EQ(contentOf(local), content);
    const auto missing = folder_ / "missing.dat";
    // A missing remote file ends with status 1 and the server's error name.
    expectOneLineError(run({"get", "HOST", "records/none.dat", missing.string()}), 1,
                       "records/none.dat: object-non-existent");
    // Neither the target nor its ".part" companion may exist after the failed fetch.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(missing.string() + ".part"));

    // Deleted on the server, once.
    const CliRun deleted = run({"files", "HOST", "--delete", "records/fault.dat"});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    // A delete prints one confirmation line, and the file disappears from the served folder.
    EXPECT_EQ(deleted.out, "records/fault.dat: deleted\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "served" / "records" / "fault.dat"));
    // A second delete of the same file finds nothing and fails with status 1.
    expectOneLineError(run({"files", "HOST", "--delete", "records/fault.dat"}), 1,
                       "records/fault.dat: object-non-existent");
}

TEST_F(CliTest, DataSetsCreatedReadAndDeleted) {
    constexpr const char* kMine = "E1Q1CTRL/LLN0.Mine";
    const CliRun created =
        run({"dataset", "HOST", kMine, "--create", "E1Q1CTRL/XCBR1.Pos[ST]", "E1Q1MEAS/MMXU1.TotW[MX]"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "E1Q1CTRL/LLN0.Mine: created with 2 members\n");
    const CliRun members = run({"dataset", "HOST", kMine, "--json"});
    ASSERT_EQ(members.status, 0) << members.err;
    EXPECT_EQ(members.json()["deletable"], true);
    // Member 1 is TotW, in the order given at creation. 45.3 is the magnitude the demo serves for
    // it.
    EXPECT_EQ(members.json()["members"][1]["value"]["mag"]["f"], 45.3);
    EXPECT_EQ(run({"dataset", "HOST", kMine, "--delete", "--json"}).json(),
              (nlohmann::json{{"reference", kMine}, {"deleted", true}}));
    // After the delete, Mine no longer appears in the listing of E1Q1CTRL's data sets.
    EXPECT_EQ(run({"datasets", "HOST", "E1Q1CTRL"}).out, "E1Q1CTRL/LLN0.Events\nE1Q1CTRL/LLN0.Interlocking\n");

    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string reason;
    } refusals[] = {
        {{"E1Q1CTRL/LLN0.Events", "--delete"},
         1,
         "E1Q1CTRL/LLN0.Events: not deleted (the server keeps it, or has none of that name)"},
        {{kMine, "--delete"}, 1, "E1Q1CTRL/LLN0.Mine: not deleted (the server keeps it, or has none of that name)"},
        {{kMine, "--create", "E1Q1CTRL/XCBR1.Nope[ST]"}, 1, "E1Q1CTRL/LLN0.Mine: object undefined"},
        {{kMine, "--create", "E1Q1CTRL/XCBR1.Pos"},
         2,
         "'E1Q1CTRL/XCBR1.Pos' needs its functional constraint, e.g. LD/LN.DO.DA[ST]"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> arguments{"dataset", "HOST"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        expectOneLineError(run(arguments), c.status, c.reason);
    }
}

// A buffered block keeps what happens while nobody listens: --resume with the last entry seen
// has it sent first, with the time it happened.
TEST_F(CliTest, ReportResumesABufferedBlockAfterTheLastEntrySeen) {
    constexpr const char* kBrcb = "E1Q1CTRL/LLN0.BR.brcbEvents01";
    const CliRun first = run({"report", "HOST", kBrcb, "--gi", "--count", "1", "--json"});
    ASSERT_EQ(first.status, 0) << first.err;
    // The entry ID of the first GI report is kept as the point to resume after.
    const std::string lastSeen = first.jsonLines().at(0)["entryId"].get<std::string>();
    // CSWI4 changes while no client holds the block, so only the buffered block can keep the
    // event.
    ASSERT_EQ(run({"control", "HOST", "E1Q1CTRL/CSWI4.Pos", "false"}).status, 0);
    // before is taken after the change. A report time no later than this shows the entry was kept
    // from earlier, not caused after resuming.
    const std::string before = isoUtc(nowMs());

    const CliRun resumed =
        run({"report", "HOST", kBrcb, "--resume", lastSeen, "--trgops", "dchg", "--count", "1", "--json"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const auto report = resumed.jsonLines().at(0);
    // The resumed report must be a newer entry than the one passed to --resume.
    EXPECT_NE(report["entryId"], lastSeen);
    EXPECT_LE(report["timestamp"].get<std::string>(), before);  // buffered, not happened since
    EXPECT_EQ(report["members"][0]["reference"], "E1Q1CTRL/CSWI4.Pos");
    EXPECT_EQ(report["members"][0]["reasons"], nlohmann::json::array({"dchg"}));

    // --resume on an unbuffered block is a usage error, status 2.
    expectOneLineError(run({"report", "HOST", "E1Q1CTRL/LLN0.RP.urcbEvents01", "--resume", lastSeen}), 2,
                       "E1Q1CTRL/LLN0.RP.urcbEvents01: --resume is for a buffered block (BR)");
    // "0x12" is refused as an EntryID: the CLI wants plain hex octets, in the form entry= prints.
    expectOneLineError(run({"report", "HOST", kBrcb, "--resume", "0x12"}), 2,
                       "'0x12' is no EntryID (hex octets, as a report's entry= shows it)");
}

// A report as the server sends it: the given data set, every member included.
client::Report reportOf(const std::string& dataSet, int members) {
    mms::ReportLayout layout;
    layout.rptId.reset(MmsValue_newVisibleString("id"));
    // Only the data set name bit is set in OptFlds, so the report carries its data set and no
    // other optional fields.
    layout.optFlds.reset(MmsValue_newBitString(10));
    MmsValue_setBitStringBit(layout.optFlds.get(), mms::kOptDataSetName, true);
    layout.dataSet.reset(MmsValue_newVisibleString(dataSet.c_str()));
    // Every inclusion bit is set, with one boolean value per member, so each member counts as
    // present.
    layout.inclusion.reset(MmsValue_newBitString(members));
    for (int i = 0; i < members; ++i) {
        MmsValue_setBitStringBit(layout.inclusion.get(), i, true);
        layout.values.emplace_back(MmsValue_newBoolean(true));
    }
    client::Report report("rcb");
    // update takes ownership of the layout's values; report then describes this single report.
    report.update(std::move(layout));
    return report;
}

// Reports that wait for a printer that does not keep up are bounded; the rest are counted.
TEST(ReportInboxTest, KeepsABoundedNumberAndCountsTheRest) {
    // The inbox holds at most 10 waiting reports.
    ReportInbox inbox("rcb", 10);
    const client::Report report = reportOf("LD/LLN0$Events", 2);
    // With 25 reports taken, 10 wait and the 15 that find no room are counted as dropped.
    for (int i = 0; i < 25; ++i) inbox.take(report);
    EXPECT_EQ(inbox.waiting(), 10u);
    EXPECT_EQ(inbox.dropped(), 15u);
    // next removes one waiting report. The take that follows fills the freed place, so dropped
    // stays at 15.
    ASSERT_TRUE(inbox.next());
    inbox.take(report);
    EXPECT_EQ(inbox.waiting(), 10u);
    EXPECT_EQ(inbox.dropped(), 15u);
}

// A report naming another data set than the block's is labelled with that data set's members;
// one naming a data set the server does not know is left unlabelled, with a note.
TEST_F(CliTest, ReportsAreLabelledByTheDataSetTheyName) {
    // This is a direct client connection to the fixture's server, outside runCli, used to look up
    // data set members.
    client::ClientConnection connection;
    ASSERT_EQ(connection.connect("127.0.0.1", server_->port()), IED_ERROR_OK);
    const auto interlocking = connection.dataSetDirectory("E1Q1CTRL/LLN0.Interlocking");
    ASSERT_EQ(interlocking.error, IED_ERROR_OK);
    // The fake report gets as many members as Interlocking has, so every member can be labelled.
    const int count = static_cast<int>(interlocking.value.members.size());
    // Labels default to the block's data set, Events. Reports that name another data set are
    // labelled by that data set's members instead.
    ReportLabels labels(connection, "E1Q1CTRL/LLN0.Events");
    ReportInbox inbox("rcb");
    // The report names its data set in MMS "$" form. The note checked below shows the dotted form.
    inbox.take(reportOf("E1Q1CTRL/LLN0$Interlocking", count));
    inbox.take(reportOf("E1Q1CTRL/LLN0$Nope", 1));

    // next returns reports in the order taken, so this first one is the Interlocking report.
    const auto labelled = reportRecord(*inbox.next(), labels);
    ASSERT_EQ(labelled["members"].size(), interlocking.value.members.size());
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(labelled["members"][i]["reference"].get<std::string>() + "[" +
                      labelled["members"][i]["fc"].get<std::string>() + "]",
                  interlocking.value.members[static_cast<std::size_t>(i)]);
    EXPECT_FALSE(labelled.contains("note"));

    const auto unknown = reportRecord(*inbox.next(), labels);
    ASSERT_EQ(unknown["members"].size(), 1u);
    EXPECT_TRUE(unknown["members"][0]["reference"].is_null());
    // A data set the server does not know leaves each reference null, and the note carries the
    // server's error.
    EXPECT_EQ(unknown["note"], "members of E1Q1CTRL/LLN0.Nope unknown (object-non-existent)");
}

// Ctrl+C while a file arrives: LOCAL.part is removed and the status is 130.
TEST_F(CliTest, GetInterruptedLeavesNoPartialFile) {
    // 3 << 20 is 3,145,728 bytes of 'x'.
    std::ofstream(folder_ / "served" / "big.bin", std::ios::binary) << std::string(3 << 20, 'x');
    server::ServerOptions small;
    small.fileFolder = (folder_ / "served").string();
    // A 1000-octet PDU limit splits the file into thousands of reads, leaving time to interrupt
    // mid-transfer.
    small.maxPduSize = 1000;  // thousands of pieces
    server::MmsServer server(model_, small);
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    const std::filesystem::path local = folder_ / "big.bin";
    const std::filesystem::path partial = folder_ / "big.bin.part";
    // A signal that comes late finds this handler again, not the default that ends the process.
    const auto previous = std::signal(SIGINT, [](int) {});
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        std::error_code ignored;
        // file_size with an error_code returns uintmax_t(-1) while the ".part" file does not
        // exist. The loop waits until it appears, or until the run has finished.
        while (!done && std::filesystem::file_size(partial, ignored) == static_cast<std::uintmax_t>(-1))
            std::this_thread::yield();
        // SIGINT is raised only once the ".part" file exists, so the interruption falls during the
        // transfer. done keeps it from being raised after get has already returned.
        if (!done) std::raise(SIGINT);
    });
    const CliRun got = run({"get", "127.0.0.1:" + std::to_string(server.port()), "big.bin", local.string()});
    // done is set before join, so the thread also ends if the ".part" file never appeared.
    done = true;
    interrupter.join();
    std::signal(SIGINT, previous);
    // An interrupted get ends with status 130 and names the ".part" file it removed.
    expectOneLineError(got, 130, "get interrupted; " + partial.string() + " removed");
    EXPECT_FALSE(std::filesystem::exists(partial));
    // Neither the partial file nor the final file is left behind.
    EXPECT_FALSE(std::filesystem::exists(local));
}

}  // namespace
}  // namespace relvaro::cli
