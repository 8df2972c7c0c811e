// The model and its values at the command line: tree, read, write, watch, data sets; the
// one-line failures and every subcommand's help.
#include "tests/cli/cli_fixture.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {
namespace {

// Each listed subcommand must exit with 0 on --help and print both a Usage line and an Example
// line that name it.
TEST_F(CliTest, EverySubcommandHasHelpWithAnExample) {
    for (const char* command :
         {"tree", "read", "write", "watch", "datasets", "dataset", "report", "control", "identify", "files", "get"}) {
        SCOPED_TRACE(command);
        const CliRun help = run({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Usage: relvaro-cli " + std::string(command)), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Example: relvaro-cli " + std::string(command)), std::string::npos) << help.out;
    }
}

TEST_F(CliTest, FailuresEndWithOneLineAndTheirStatus) {
    // The server starts on port 0 so that the system picks a free port. The object is destroyed
    // when the block ends, leaving a port nothing listens on for the connection-refused case
    // below.
    std::uint16_t closedPort = 0;
    {
        server::MmsServer closed(model_);
        ASSERT_TRUE(closed.start("127.0.0.1", 0));
        closedPort = closed.port();
    }
    const std::string closedHost = "127.0.0.1:" + std::to_string(closedPort);
    // Status 1 is expected where the server or the connection fails, and 2 where the arguments
    // themselves are wrong. The first read pairs a good reference with a bad one and must still
    // fail, naming only the bad one. Port 70000 is beyond the 16-bit range.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string reason;
    } cases[] = {
        {{"read", "HOST", "E1Q1CTRL/LLN0.Mod.stVal[ST]", "E1Q1CTRL/LLN0.Nope.stVal[ST]"},
         1,
         "E1Q1CTRL/LLN0.Nope.stVal[ST]: object-non-existent"},
        {{"read", "HOST", "E1Q1CTRL/LLN0.Mod.stVal"},
         2,
         "'E1Q1CTRL/LLN0.Mod.stVal' needs its functional constraint, e.g. LD/LN.DO.DA[ST]"},
        {{"read", "HOST", "E1Q1CTRL/LLN0.Mod.stVal[XX]"},
         2,
         "'E1Q1CTRL/LLN0.Mod.stVal[XX]': unknown functional constraint"},
        {{"read", closedHost, "E1Q1CTRL/LLN0.Mod.stVal[ST]"},
         1,
         "cannot connect to " + closedHost + ": connection refused or association rejected"},
        {{"read", "127.0.0.1:70000", "E1Q1CTRL/LLN0.Mod.stVal[ST]"}, 2, "bad port in '127.0.0.1:70000'"},
        {{"write", "HOST", "E1Q1CTRL/LLN0.Mod.stVal[ST]", "2"}, 1, "E1Q1CTRL/LLN0.Mod.stVal[ST]: access denied"},
        {{"write", "HOST", "E1Q1CTRL/LLN0.Mod[ST]", "2"},
         1,
         "E1Q1CTRL/LLN0.Mod[ST]: a structure value cannot be written as text"},
        {{"dataset", "HOST", "E1Q1CTRL/LLN0.Nope"}, 1, "E1Q1CTRL/LLN0.Nope: object-non-existent"},
        {{"read", "HOST"}, 2, "REF is required (see --help)"},
        {{"frobnicate"}, 2, "A subcommand is required (see --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.reason);
        const CliRun failed = run(c.arguments);
        // Every failure must leave stdout empty, with only the reason and status given to
        // expectOneLineError.
        expectOneLineError(failed, c.status, c.reason);
        EXPECT_EQ(failed.out, "");
    }
}

TEST_F(CliTest, ReadPrintsValuesAsTheWindowDoes) {
    const CliRun text = run({"read", "HOST", "E1Q1PROT/PTOC1.StrVal.setMag.f[SP]", "E1Q1CTRL/LLN0.NamPlt.vendor[DC]",
                             "E1Q1CTRL/CSWI1.Pos.stSeld[ST]"});
    // These lines follow the rendering rules: a float with six decimals (1.2 becomes 1.200000), a
    // string as it is, a boolean as 0 or 1.
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "E1Q1PROT/PTOC1.StrVal.setMag.f[SP] = 1.200000\n"
              "E1Q1CTRL/LLN0.NamPlt.vendor[DC] = Relvaro\n"
              "E1Q1CTRL/CSWI1.Pos.stSeld[ST] = 0\n");

    // A structure is keyed by its components' names; the text names them too.
    const CliRun json = run({"read", "HOST", "E1Q1MEAS/MMXU1.TotW[MX]", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto totW = json.json()[0];
    EXPECT_EQ(totW["type"], "structure");
    // The raw JSON value compares equal to 45.3, while the text shows six decimals of the 32-bit
    // float, 45.299999. rfind(..., 0) == 0 is a starts-with test because the time part varies.
    EXPECT_EQ(totW["value"]["mag"]["f"], 45.3);
    EXPECT_EQ(totW["value"]["q"], "0000000000000");
    EXPECT_TRUE(totW["value"]["t"].is_string());
    EXPECT_EQ(totW["text"].get<std::string>().rfind("{mag: {f: 45.299999}, q: good, t: ", 0), 0u) << totW["text"];
}

// Values whose attribute tells their type are named in the text; JSON keeps the raw value.
TEST_F(CliTest, ReadNamesPositionsQualityEnumerationsAndOptionBits) {
    // Builds a bit string of size bits with the given bit numbers set, owned by the returned
    // MmsValuePtr.
    const auto bits = [](std::initializer_list<int> set, int size) {
        mms::MmsValuePtr value(MmsValue_newBitString(size));
        for (int bit : set) MmsValue_setBitStringBit(value.get(), bit, true);
        return value;
    };
    const struct {
        const char* domain;
        const char* item;  // set to value first, when given
        mms::MmsValuePtr value;
        std::string reference;
        std::string text;
        // The raw bit strings are written bit 0 first, so a 2-bit value with only bit 0 set is
        // "10". The rows with a null domain read the value the model already holds.
        nlohmann::json raw;
    } cases[] = {
        {"E1Q1CTRL", "XCBR1$ST$Pos$stVal", bits({0}, 2), "E1Q1CTRL/XCBR1.Pos.stVal[ST]", "on", "10"},
        {"E1Q1CTRL", "XCBR1$ST$Pos$stVal", bits({1}, 2), "E1Q1CTRL/XCBR1.Pos.stVal[ST]", "off", "01"},
        {"E1Q1CTRL", "XCBR1$ST$Pos$stVal", bits({}, 2), "E1Q1CTRL/XCBR1.Pos.stVal[ST]", "intermediate", "00"},
        {"E1Q1CTRL", "XCBR1$ST$Pos$stVal", bits({0, 1}, 2), "E1Q1CTRL/XCBR1.Pos.stVal[ST]", "bad", "11"},
        {"E1Q1CTRL", "XCBR1$ST$Pos$q", bits({}, 13), "E1Q1CTRL/XCBR1.Pos.q[ST]", "good", "0000000000000"},
        {"E1Q1CTRL", "XCBR1$ST$Pos$q", bits({1, 6, 7}, 13), "E1Q1CTRL/XCBR1.Pos.q[ST]", "invalid (failure, old-data)",
         "0100001100000"},
        {"E1Q1CTRL", "XCBR1$ST$Pos$q", bits({0, 1, 5}, 13), "E1Q1CTRL/XCBR1.Pos.q[ST]", "questionable (oscillatory)",
         "1100010000000"},
        {"E1Q1CTRL", "XCBR1$ST$Pos$q", bits({11}, 13), "E1Q1CTRL/XCBR1.Pos.q[ST]", "good (test)", "0000000000010"},
        {nullptr, nullptr, nullptr, "E1Q1CTRL/LLN0.Mod.stVal[ST]", "on", 1},
        {nullptr, nullptr, nullptr, "E1Q1CTRL/LLN0.Mod.Oper.ctlVal[CO]", "on", 1},
        {nullptr, nullptr, nullptr, "E1Q1CTRL/CSWI1.Pos.ctlModel[CF]", "sbo-with-enhanced-security", 4},
        {nullptr, nullptr, nullptr, "E1Q1CTRL/CSWI1.Pos.origin.orCat[ST]", "station-control", 2},
        {nullptr, nullptr, nullptr, "E1Q1MEAS/MMXU1.TotW.units.SIUnit[CF]", "W", 62},
        {nullptr, nullptr, nullptr, "E1Q1MEAS/MMXU1.TotW.units.multiplier[CF]", "M", 6},
        {nullptr, nullptr, nullptr, "E1Q1CTRL/CSWI1.Pos.Oper.Check[CO]", "none", "00"},
        {nullptr, nullptr, nullptr, "E1Q1CTRL/LLN0.urcbEvents01.OptFlds[RP]", "seqNum+timeStamp+dataSet+configRef",
         "0110100010"},
        {nullptr, nullptr, nullptr, "E1Q1CTRL/LLN0.urcbEvents01.TrgOps[RP]", "dchg+qchg+gi", "011001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference + " " + c.text);
        if (c.item != nullptr)
            ASSERT_TRUE(model_->setValue(c.domain, c.item, mms::MmsValuePtr(MmsValue_clone(c.value.get()))));
        EXPECT_EQ(run({"read", "HOST", c.reference}).out, c.reference + " = " + c.text + "\n");
        const auto json = run({"read", "HOST", c.reference, "--json"}).json()[0];
        // The same text must appear in the plain line and in the JSON "text", while "value" keeps
        // the raw bits or number.
        EXPECT_EQ(json["text"], c.text);
        EXPECT_EQ(json["value"], c.raw);
    }
}

TEST_F(CliTest, WriteTakesTextOfTheAttributesType) {
    constexpr const char* kGeneral = "E1Q1PROT/PTRC1.Tr.general[ST]";
    const struct {
        const char* reference;
        const char* text;
        const char* written;
    } cases[] = {
        {"E1Q1PROT/PTOC1.StrVal.setMag.f[SP]", "2.5", "2.500000"},
        {"E1Q1PROT/PTOC1.OpDlTmms.setVal[SP]", "450.9", "450"},  // truncated toward zero
        {kGeneral, "true", "1"},
        {kGeneral, "OFF", "0"},
        {kGeneral, "On", "1"},
        {kGeneral, "0", "0"},
        {kGeneral, "1", "1"},
        {kGeneral, "False", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " " + c.text);
        const CliRun written = run({"write", "HOST", c.reference, c.text});
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(written.out, std::string(c.reference) + " = " + c.written + "\n");
        // A fresh read must print the same line, so the written value really reached the server.
        EXPECT_EQ(run({"read", "HOST", c.reference}).out, written.out);
    }

    // Text that is no value of the type is refused and nothing written.
    const struct {
        const char* reference;
        const char* text;
        std::string reason;
    } refusals[] = {
        {kGeneral, "yes", "'yes' is not a boolean (true/false, on/off, 1/0)"},
        {kGeneral, "2", "'2' is not a boolean (true/false, on/off, 1/0)"},
        {"E1Q1PROT/PTOC1.OpDlTmms.setVal[SP]", "abc", "'abc' is not a number"},
        {"E1Q1PROT/PTOC1.StrVal.setMag.f[SP]", "", "'' is not a number"},
    };
    // Each refusal exits with 2 and prints nothing on stdout. The value read before must still be
    // there afterwards. "2" is refused for a boolean even though it is a number.
    for (const auto& c : refusals) {
        SCOPED_TRACE(std::string(c.reference) + " " + c.text);
        const std::string before = run({"read", "HOST", c.reference}).out;
        const CliRun refused = run({"write", "HOST", c.reference, c.text});
        expectOneLineError(refused, 2, c.reason);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(run({"read", "HOST", c.reference}).out, before);
    }
}

// Finds an element of a JSON array by its "name".
const nlohmann::json& named(const nlohmann::json& array, const std::string& name) {
    for (const auto& element : array)
        if (element["name"] == name) return element;
    // On a miss, a static null JSON is returned and ADD_FAILURE marks the test failed without
    // stopping it, so the caller's chained lookups still run.
    static const nlohmann::json none;
    ADD_FAILURE() << "no " << name;
    return none;
}

TEST_F(CliTest, TreeShowsTheModelWithTypesAndValues) {
    const CliRun text = run({"tree", "HOST", "--types", "--values"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");  // no progress line where stderr is no terminal
    EXPECT_EQ(text.out.rfind("E1Q1CTRL\n  LLN0\n", 0), 0u) << text.out.substr(0, 200);
    // Each tree level indents two more spaces: device at 0, node at 2, object at 4, attribute at
    // 6, sub-attribute at 8. An array prints as one line with its element type and all its values.
    for (const char* line : {"\nE1Q1PROT\n", "\n  PTOC1\n", "\n    StrVal\n", "\n      setMag[SP] structure\n",
                             "\n        f[SP] float(32) = 1.200000\n", "\n      stVal[ST] integer(32) = on\n",
                             // an array's elements are no nodes of the tree: their type goes with it
                             "\n      phsAHar[MX] array[13] of structure{mag: structure{f: float(32)}, ang: "
                             "structure{f: float(32)}} = {{mag: {f: 100.000000}, ang: {f: 0.000000}}, {mag: "})
        EXPECT_NE(text.out.find(line), std::string::npos) << line;

    const CliRun json = run({"tree", "HOST", "--json", "--types", "--values"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto devices = json.json()["devices"];
    // The model has exactly three logical devices. The named() lookups below then walk devices,
    // nodes, objects and attributes in turn.
    ASSERT_EQ(devices.size(), 3u);
    const auto& ptoc = named(named(devices, "E1Q1PROT")["nodes"], "PTOC1");
    const auto& setMag = named(named(ptoc["objects"], "StrVal")["attributes"], "setMag");
    EXPECT_EQ(setMag["fc"], "SP");
    EXPECT_EQ(setMag["type"], "structure");
    EXPECT_EQ(
        setMag["attributes"][0],
        (nlohmann::json{{"name", "f"}, {"fc", "SP"}, {"type", "float(32)"}, {"value", 1.2}, {"text", "1.200000"}}));

    // Without --types and --values: names and FCs only.
    const auto plain = run({"tree", "HOST", "--json"}).json();
    const auto& plainSetMag =
        named(named(named(named(plain["devices"], "E1Q1PROT")["nodes"], "PTOC1")["objects"], "StrVal")["attributes"],
              "setMag");
    // Without the flags, an attribute carries only name, fc and its child attributes, with no
    // type, value or text keys.
    EXPECT_EQ(plainSetMag,
              (nlohmann::json{{"name", "setMag"}, {"fc", "SP"}, {"attributes", {{{"name", "f"}, {"fc", "SP"}}}}}));
}

TEST_F(CliTest, WatchPrintsTheFirstValuesAndThenChanges) {
    const char* kMode = "E1Q1CTRL/LLN0.Mod.stVal[ST]";
    const char* kTotW = "E1Q1MEAS/MMXU1.TotW.mag.f[MX]";
    // Three polls 1 ms apart give only two lines: the first poll prints both references, and the
    // unchanged polls after it print nothing.
    const CliRun still = run({"watch", "HOST", kMode, kTotW, "--interval", "1", "--count", "3", "--json"});
    ASSERT_EQ(still.status, 0) << still.err;
    const auto lines = still.jsonLines();
    ASSERT_EQ(lines.size(), 2u);  // nothing changed after the first poll
    EXPECT_EQ(lines[0]["reference"], "E1Q1CTRL/LLN0.Mod.stVal");
    EXPECT_EQ(lines[0]["value"], 1);
    EXPECT_EQ(lines[1]["fc"], "MX");
    // Only the length of the time is checked against the sample form (24 characters, ending in Z),
    // since its value depends on the clock.
    EXPECT_EQ(lines[0]["time"].get<std::string>().size(), std::string("2026-12-16T14:02:10.123Z").size());

    // Each poll sees a new value when the measurement moves in between.
    std::atomic<bool> moving{true};
    // The ticker advances the model every 2 ms, so each poll 50 ms apart sees a changed
    // measurement. The flag is atomic because the thread reads it while the test writes it.
    std::thread ticker([&] {
        while (moving) {
            model_->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const CliRun csv = run({"watch", "HOST", kTotW, "--interval", "50", "--count", "3", "--csv"});
    // The ticker is stopped and joined only after run returns, so the values keep moving through
    // all three polls.
    moving = false;
    ticker.join();
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream rows(csv.out);
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "time,reference,fc,value");
    int changes = 0;
    while (std::getline(rows, row)) {
        ++changes;
        EXPECT_NE(row.find("Z,E1Q1MEAS/MMXU1.TotW.mag.f,MX,"), std::string::npos) << row;
    }
    // Three changed polls give three rows after the header, each holding a UTC time followed by
    // reference, fc and value.
    EXPECT_EQ(changes, 3);
}

TEST_F(CliTest, DataSetsAndTheirMembers) {
    const CliRun list = run({"datasets", "HOST", "E1Q1CTRL"});
    EXPECT_EQ(list.out, "E1Q1CTRL/LLN0.Events\nE1Q1CTRL/LLN0.Interlocking\n");
    const CliRun all = run({"datasets", "HOST", "--json"});
    ASSERT_EQ(all.status, 0) << all.err;
    // Across all devices there are six data sets, and each JSON entry of the listing holds only
    // its reference.
    EXPECT_EQ(all.json().size(), 6u);
    EXPECT_EQ(all.json()[0], (nlohmann::json{{"reference", "E1Q1CTRL/LLN0.Events"}}));

    const CliRun text = run({"dataset", "HOST", "E1Q1CTRL/LLN0.Interlocking"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("E1Q1CTRL/CILO1.EnaOpn.stVal[ST] = 1\n", 0), 0u) << text.out;
    const CliRun json = run({"dataset", "HOST", "E1Q1CTRL/LLN0.Interlocking", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto dataSet = json.json();
    EXPECT_EQ(dataSet["reference"], "E1Q1CTRL/LLN0.Interlocking");
    EXPECT_EQ(dataSet["deletable"], false);
    // A member entry holds reference, fc, type, raw value and text, in the same shape as read
    // --json.
    ASSERT_EQ(dataSet["members"].size(), 8u);
    EXPECT_EQ(dataSet["members"][0], (nlohmann::json{{"reference", "E1Q1CTRL/CILO1.EnaOpn.stVal"},
                                                     {"fc", "ST"},
                                                     {"type", "boolean"},
                                                     {"value", true},
                                                     {"text", "1"}}));
}

// A data set whose directory exceeds the negotiated PDU size: dataset and check-scl say so,
// naming the size, instead of losing the connection.
TEST_F(CliTest, DataSetsTooLargeForOneAnswerGiveTheReason) {
    const std::string file = (folder_ / "demo.cid").string();
    // The SCL file is exported before the huge data set is added, so check-scl later compares it
    // with a server that holds one more data set.
    ASSERT_EQ(run({"export-scl", "HOST", file, "--ied", "E1Q1"}).status, 0);
    // Ten thousand copies of one member push the directory answer past the 65000-octet limit named
    // in the reason.
    model_->dataSets().add("E1Q1CTRL", "LLN0$Huge",
                           std::vector<mms::ObjectName>(10000, {"E1Q1CTRL", "XCBR1$ST$Pos$stVal"}));
    const std::string reason =
        "the server refuses its directory as larger than the negotiated PDU size of 65000 octets, and MMS "
        "cannot fetch a directory in pieces";
    expectOneLineError(run({"dataset", "HOST", "E1Q1CTRL/LLN0.Huge"}), 1, "E1Q1CTRL/LLN0.Huge: " + reason);
    const CliRun checked = run({"check-scl", "HOST", file});
    EXPECT_EQ(checked.status, 3);
    EXPECT_NE(checked.err.find("reading E1Q1CTRL/LLN0.Huge failed (" + reason + ")"), std::string::npos) << checked.err;
    // A normal data set still succeeds afterwards, so the oversized answer did not cost the
    // connection.
    EXPECT_EQ(run({"dataset", "HOST", "E1Q1CTRL/LLN0.Interlocking"}).status, 0);
}

// Control characters (C0, DEL and two-byte C1), ill-formed bytes and truncated sequences print as
// \xNN per byte. Well-formed UTF-8 and a literal backslash pass unchanged.
TEST(PrintableText, ControlCharactersAndBrokenUtf8Escaped) {
    const struct {
        std::string text;
        std::string printed;
    } cases[] = {
        {"LLN0$Events", "LLN0$Events"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"a\nb\r\t", "a\\x0ab\\x0d\\x09"},
        {"a\x7f", "a\\x7f"},
        {"\xc2\x9b"
         "1m",
         "\\xc2\\x9b1m"},                                          // C1 CSI
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
        {"\xc3\x28\xff", "\\xc3(\\xff"},
        {"\xe2\x82", "\\xe2\\x82"},  // cut short
        {"C:\\x", "C:\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(printableText(c.text), c.printed) << c.printed;
    // With the second argument true, a newline passes through while ESC is still escaped.
    EXPECT_EQ(printableText("a\nb\x1b", true), "a\nb\\x1b");
}

// Names from the server reach the terminal escaped.
TEST_F(CliTest, NamesFromTheServerArePrintedEscaped) {
    // The data set name holds ESC and a newline. The listing prints it escaped on one line after
    // the two ordinary data sets.
    model_->dataSets().add("E1Q1CTRL", "LLN0$\x1b[2J\nx", {{"E1Q1CTRL", "LLN0$ST$Mod$stVal"}});
    const CliRun list = run({"datasets", "HOST", "E1Q1CTRL"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "E1Q1CTRL/LLN0.Events\nE1Q1CTRL/LLN0.Interlocking\nE1Q1CTRL/LLN0.\\x1b[2J\\x0ax\n");
}

}  // namespace
}  // namespace relvaro::cli
