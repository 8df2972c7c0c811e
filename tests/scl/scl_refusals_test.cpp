// SCL files that cannot be served: each refused with one line naming the file, the line of the
// fault and why, never a crash. The files are a small valid one changed in one place.
#include <gtest/gtest.h>

#include <string>

#include "iec61850/scl/scl_reader.h"

namespace relvaro {
namespace {

// Line numbers below refer to this text.
const std::string kValid = R"(<?xml version="1.0" encoding="UTF-8"?>
<SCL xmlns="http://www.iec.ch/61850/2003/SCL" version="2007" revision="B">
  <IED name="R1">
    <AccessPoint name="S1">
      <Server>
        <LDevice inst="LD0">
          <LN0 lnClass="LLN0" inst="" lnType="LN0">
            <DOI name="Beh"><DAI name="stVal"><Val>on</Val></DAI></DOI>
          </LN0>
        </LDevice>
      </Server>
    </AccessPoint>
  </IED>
  <DataTypeTemplates>
    <LNodeType id="LN0" lnClass="LLN0"><DO name="Beh" type="ENS"/><DO name="X" type="XT"/></LNodeType>
    <DOType id="ENS" cdc="ENS"><DA name="stVal" bType="Enum" type="Beh" fc="ST"/></DOType>
    <DOType id="XT" cdc="X"><DA name="v" bType="Struct" type="S1" fc="MX"/></DOType>
    <DAType id="S1"><BDA name="f" bType="FLOAT32"/></DAType>
    <EnumType id="Beh"><EnumVal ord="1">on</EnumVal></EnumType>
  </DataTypeTemplates>
</SCL>
)";

std::string changed(const std::string& from, const std::string& to, std::string text = kValid) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// DAType S1 -> T1 -> T2 -> ... -> Tn, all on the line of S1.
std::string chainOfTypes(int n) {
    // Builds S1 -> T1 -> ... -> Tn. For n = 40 that is S1 plus T1..T40, and only T40 ends in
    // FLOAT32, far past the 24-level cap the test expects. For n = 1 the loop does nothing and S1
    // points straight at a FLOAT32 T1.
    std::string types = R"(<DAType id="S1"><BDA name="f" bType="Struct" type="T1"/></DAType>)";
    for (int i = 1; i < n; ++i)
        types += "<DAType id=\"T" + std::to_string(i) + "\"><BDA name=\"f\" bType=\"Struct\" type=\"T" +
                 std::to_string(i + 1) + "\"/></DAType>";
    types += "<DAType id=\"T" + std::to_string(n) + "\"><BDA name=\"f\" bType=\"FLOAT32\"/></DAType>";
    return changed(R"(<DAType id="S1"><BDA name="f" bType="FLOAT32"/></DAType>)", types);
}

// The DOI of line 8 with its DAI under n levels of SDI, all on that line.
std::string nestedValue(int n) {
    std::string nested;
    for (int i = 0; i < n; ++i) nested += "<SDI name=\"s\">";
    nested += "<DAI name=\"stVal\"><Val>on</Val></DAI>";
    for (int i = 0; i < n; ++i) nested += "</SDI>";
    return changed(R"(<DAI name="stVal"><Val>on</Val></DAI>)", nested);
}

// Each case loads a text that must be refused. It checks the line, a fragment of the reason, and
// the form "refused.scd:<line>: ..." of the one-line text.
TEST(SclRefusals, OneLineWithFileLineAndReason) {
    const std::string s1 = R"(<BDA name="f" bType="FLOAT32"/>)";
    const std::string dataSetOf = R"(<DOI name="Beh">)";
    const struct {
        const char* what;
        std::string text;
        // Empty ied and ap leave the choice to the loader; TheValidTextLoads shows that "" picks
        // S1.
        const char* ied;
        const char* ap;
        int line;
        // Matched as a substring, not the whole reason. For the 30000-level nesting only the "SDI
        // Beh.s.s.s" prefix is checked, while the length cap is checked separately.
        const char* reason;
    } cases[] = {
        {"malformed XML", changed("</LN0>", "</LNx>"), "", "", 9, "malformed XML"},
        {"not SCL", "<?xml version=\"1.0\"?>\n<Substation/>\n", "", "", 2, "no SCL document"},
        {"no IED", changed("</IED>", "</Nothing>", changed("<IED name=\"R1\">", "<Nothing>")), "", "", 2,
         "no IED in the file"},
        {"IED without name", changed("<IED name=\"R1\">", "<IED>"), "", "", 3, "IED without name"},
        {"AccessPoint without name", changed("<AccessPoint name=\"S1\">", "<AccessPoint>"), "", "", 4,
         "AccessPoint without name"},
        {"several IEDs", changed("</IED>", "</IED><IED name=\"R2\"/>"), "", "", 2, "several IEDs (R1, R2)"},
        {"duplicate IED", changed("</IED>", "</IED><IED name=\"R1\"/>"), "", "", 13, "duplicate IED R1"},
        {"unknown IED", kValid, "R9", "", 2, "no IED R9 (the file has R1)"},
        {"unknown access point", kValid, "R1", "S9", 3, "IED R1 has no access point S9"},
        {"missing LNodeType", changed("lnType=\"LN0\"", "lnType=\"LNx\""), "", "", 7, "no LNodeType LNx"},
        {"missing DOType", changed("type=\"XT\"", "type=\"XQ\""), "", "", 15, "no DOType XQ"},
        {"missing DAType", changed("type=\"S1\"", "type=\"S9\""), "", "", 17, "no DAType S9"},
        {"missing EnumType", changed("type=\"Beh\"", "type=\"Bh\""), "", "", 16, "no EnumType Bh"},
        {"type containing itself", changed(s1, R"(<BDA name="f" bType="Struct" type="S1"/>)"), "", "", 18,
         "DAType S1 contains itself"},
        {"types containing each other",
         changed(
             s1,
             R"(<BDA name="f" bType="Struct" type="S2"/></DAType><DAType id="S2"><BDA name="g" bType="Struct" type="S1"/>)"),
         "", "", 18, "DAType S1 contains itself"},
        {"unknown bType", changed("FLOAT32", "FLOAT16"), "", "", 18, "unknown bType FLOAT16 of f"},
        {"duplicate data object", changed("<DO name=\"X\"", "<DO name=\"Beh\""), "", "", 15,
         "duplicate name Beh in LNodeType LN0"},
        {"name with a separator", changed(s1, R"(<BDA name="f$g" bType="FLOAT32"/>)"), "", "", 18,
         "name f$g holds a '$' or '.'"},
        {"duplicate DAType", changed("<EnumType", "<DAType id=\"S1\"/><EnumType"), "", "", 19, "duplicate DAType S1"},
        {"duplicate logical node", changed("</LN0>", "</LN0><LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"LN0\"/>"), "", "",
         9, "duplicate logical node LLN0 in R1LD0"},
        {"absurd count", changed(s1, R"(<BDA name="f" bType="FLOAT32" count="100000000"/>)"), "", "", 18,
         "count 100000000 of f exceeds the cap of 10000"},
        {"absurd number of values",
         changed(
             s1,
             R"(<BDA name="f" bType="Struct" type="S2" count="10000"/></DAType><DAType id="S2"><BDA name="g" bType="INT32" count="10000"/>)"),
         "", "", 18, "f holds more than 1000000 values"},
        {"absurd nesting", chainOfTypes(40), "", "", 18, "is nested deeper than 24 levels"},
        {"absurd instance nesting", nestedValue(30000), "", "", 8, "SDI Beh.s.s.s"},
        {"instance nesting past the types'", nestedValue(25), "", "", 8, "is nested deeper than 24 levels"},
        {"instance nesting within the types'", nestedValue(24), "", "", 8, "DAI Beh.s.s.s"},
        {"long name in a value's path",
         changed("<DAI name=\"stVal\">", "<DAI name=\"" + std::string(30000, 'x') + "\">"), "", "", 8, "DAI Beh.xxx"},
        {"long type name", changed("lnType=\"LN0\"", "lnType=\"" + std::string(30000, 'T') + "\""), "", "", 7,
         "no LNodeType TTT"},
        {"bad value", changed("<Val>on</Val>", "<Val>maybe</Val>"), "", "", 8,
         "Val of Beh.stVal: \"maybe\" is no value of EnumType Beh"},
        {"value for nothing", changed("<DAI name=\"stVal\">", "<DAI name=\"stVl\">"), "", "", 8,
         "DAI Beh.stVl names no attribute of LNodeType LN0"},
        {"data set member the model lacks",
         changed(dataSetOf, R"(<DataSet name="D"><FCDA ldInst="LD0" lnClass="LLN0" doName="Nope" fc="ST"/></DataSet>)" +
                                dataSetOf),
         "", "", 8, "FCDA names nothing the model serves: R1LD0/LLN0$ST$Nope"},
        {"report on no data set", changed(dataSetOf, R"(<ReportControl name="r" datSet="Nope"/>)" + dataSetOf), "", "",
         8, "ReportControl r: no DataSet Nope in LLN0"},
        {"absurd report instances",
         changed(dataSetOf, R"(<ReportControl name="r"><RptEnabled max="1000"/></ReportControl>)" + dataSetOf), "", "",
         8, "RptEnabled max 1000 is outside 1 to 99"},
    };
    for (const auto& c : cases) {
        const scl::SclModel loaded = scl::loadSclText(c.text, "refused.scd", c.ied, c.ap);
        EXPECT_FALSE(loaded.model) << c.what;
        // ASSERT rather than EXPECT, because the lines after it dereference error.
        ASSERT_TRUE(loaded.error) << c.what;
        EXPECT_EQ(loaded.error->line, c.line) << c.what << ": " << loaded.error->text();
        EXPECT_NE(loaded.error->reason.find(c.reason), std::string::npos) << c.what << ": " << loaded.error->text();
        // rfind(prefix, 0) == 0 tests "starts with". For the unknown-bType case the text must
        // begin "refused.scd:18: ".
        EXPECT_EQ(loaded.error->text().rfind("refused.scd:" + std::to_string(c.line) + ": ", 0), 0u) << c.what;
        // Keeps the single line short even when the input carries a 30000-character name or 30000
        // nested SDI.
        EXPECT_LE(loaded.error->text().size(), 500u) << c.what;
    }
}

// The unchanged text loads, also through an access point whose ServerAt names the first one.
TEST(SclRefusals, TheValidTextLoads) {
    const std::string text = changed("</IED>", R"(<AccessPoint name="S2"><ServerAt apName="S1"/></AccessPoint></IED>)");
    for (const char* ap : {"", "S1", "S2"}) {
        // An empty ap selects S1, the first access point.
        const scl::SclModel loaded = scl::loadSclText(text, "valid.scd", "", ap);
        ASSERT_TRUE(loaded.model) << loaded.error->text();
        // The domain name joins the IED name and the LDevice inst: "R1" + "LD0" gives "R1LD0".
        EXPECT_EQ(loaded.model->domainNames(), std::vector<std::string>{"R1LD0"});
        // apName reports what was asked for, so S2 stays S2 even though it serves through S1. Only
        // the empty request is reported as S1.
        EXPECT_EQ(loaded.apName, *ap ? ap : "S1");
    }
    const scl::SclIedList listed = scl::listIedsText(text, "valid.scd");
    ASSERT_EQ(listed.ieds.size(), 1u);
    // Both access points are listed, including the one that only points at another's server, with
    // S2 second.
    ASSERT_EQ(listed.ieds[0].accessPoints.size(), 2u);
    EXPECT_EQ(listed.ieds[0].accessPoints[1].name, "S2");
}

TEST(SclRefusals, AFileThatCannotBeRead) {
    // A path that cannot be opened is refused with no line number: the text is the path followed
    // by ": cannot be read".
    const scl::SclModel loaded = scl::loadScl("no/such/file.icd");
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.error->text(), "no/such/file.icd: cannot be read");
}

}  // namespace
}  // namespace relvaro
