// Each basic type of SCL (bType) as the MMS type it is served with, and the values a Val gives
// it or is refused with.
#include <gtest/gtest.h>

#include <string>

#include "iec61850/scl/scl_reader.h"
#include "tests/scl/scl_text.h"

namespace relvaro {
namespace {

using test::textOf;

// An IED whose LLN0.X.v [ST] has the bType, type attributes and Val given.
std::string withAttribute(const std::string& bType, const std::string& val) {
    // Only Enum gets a type attribute, which names the EnumType E written below. Every other bType
    // is written with no type attribute, so the DA has the same shape in every case.
    const std::string type = bType == "Enum" ? R"( type="E")" : "";
    return R"(<SCL xmlns="http://www.iec.ch/61850/2003/SCL">
<IED name="T"><AccessPoint name="A"><Server><LDevice inst="L"><LN0 lnClass="LLN0" inst="" lnType="N"/></LDevice></Server></AccessPoint></IED>
<DataTypeTemplates><LNodeType id="N" lnClass="LLN0"><DO name="X" type="D"/></LNodeType>
<DOType id="D" cdc="X"><DA name="v" fc="ST" bType=")" +
           bType + "\"" + type + "><Val>" + val + R"(</Val></DA></DOType>
<EnumType id="E"><EnumVal ord="-2">minus</EnumVal><EnumVal ord="200">big</EnumVal></EnumType></DataTypeTemplates>
</SCL>)";
}

// Each case gives the bType and the Val written into the file, then the text of the MMS type the
// attribute is served with and the text of the value read back.
TEST(SclTypes, EachBasicTypeServedWithItsValue) {
    const struct {
        const char* bType;
        const char* val;
        const char* type;
        const char* value;
    } cases[] = {
        {"BOOLEAN", "true", "bool", "true"},
        {"INT8", "-128", "int8", "-128"},
        {"INT16", "32767", "int16", "32767"},
        {"INT32", " -5 ", "int32", "-5"},
        {"INT64", "-9000000000", "int64", "-9000000000"},
        {"INT8U", "255", "uint8", "u255"},
        {"INT16U", "65535", "uint16", "u65535"},
        {"INT32U", "4294967295", "uint32", "u4294967295"},
        {"FLOAT32", "1.5", "float32", "1.5"},
        {"FLOAT64", "0.1", "float64", "0.1"},
        {"Enum", "big", "int32", "200"},  // an ordinal beyond 8 bits widens the integer
        {"Dbpos", "bad-state", "bits2", "b11"},
        {"Tcmd", "higher", "bits2", "b10"},
        {"Quality", "0000000000001", "bits13", "b0000000000001"},
        {"Check", "01", "bits2", "b01"},
        {"Timestamp", "2026-12-16T10:59:00.123Z", "utc", "t1797418740123"},
        {"EntryTime", "2026-12-16T10:59:00.123Z", "btime6", "bt1797418740123"},
        {"VisString32", "abc", "vstring32", "\"abc\""},
        {"VisString65", "", "vstring65", "\"\""},
        {"ObjRef", "LD/LLN0.Mod", "vstring129", "\"LD/LLN0.Mod\""},
        {"Currency", "EUR", "vstring3", "\"EUR\""},
        {"Unicode255", "变电站", "ustring255", "\"变电站\""},
        {"Octet64", "HMI1", "ostring64", "o4"},
        {"EntryID", "", "ostring8", "o8"},
    };
    // Each case loads a file of its own, so a failure in one case cannot carry over into the next.
    for (const auto& c : cases) {
        const scl::SclModel loaded = scl::loadSclText(withAttribute(c.bType, c.val), "types.icd");
        // gtest streams the message only when the assertion fails, so loaded.error is dereferenced
        // only when no model came back.
        ASSERT_TRUE(loaded.model) << c.bType << ": " << loaded.error->text();
        // The domain "TL" joins the IED name T with the LDevice inst L. The item follows the MMS
        // LN$FC$DO$DA path.
        const auto type = loaded.model->typeOf("TL", "LLN0$ST$X$v");
        ASSERT_TRUE(type) << c.bType;
        EXPECT_EQ(textOf(*type), c.type) << c.bType;
        // In the expected texts, a u prefix marks an unsigned value, b a bit string, o an octet
        // string with its length, and t or bt a time. Strings are quoted. For example, Octet64
        // "HMI1" reads as o4.
        EXPECT_EQ(textOf(loaded.model->read("TL", "LLN0$ST$X$v").get()), c.value) << c.bType;
    }
}

TEST(SclTypes, ValuesOutsideTheirTypeAreRefusedWithTheirLine) {
    const struct {
        const char* bType;
        // val is a std::string so that cases can build values of 33 and 65 characters.
        std::string val;
        const char* reason;
    } cases[] = {
        {"BOOLEAN", "yes", "\"yes\" is no BOOLEAN"},
        {"INT8", "128", "\"128\" is no INT8"},
        {"INT8U", "-1", "\"-1\" is no INT8U"},
        {"INT32U", "4294967296", "is no INT32U"},
        {"INT32", "12abc", "is no INT32"},
        {"FLOAT32", "1e39", "is no FLOAT32"},
        {"FLOAT64", "nan", "is no FLOAT64"},
        {"Enum", "small", "\"small\" is no value of EnumType E"},
        {"Dbpos", "middle", "\"middle\" is no Dbpos"},
        {"Quality", "0101", "is 13 bits (0 and 1)"},
        {"Timestamp", "yesterday", "is no time"},
        {"EntryTime", "1970-01-01T00:00:00Z", "is no time"},  // binary times start in 1984
        {"VisString32", std::string(33, 'x'), "longer than 32 characters"},
        {"VisString32", "tab\there", "not visible text"},
        {"Octet64", std::string(65, 'o'), "longer than 64 octets"},
    };
    for (const auto& c : cases) {
        const scl::SclModel loaded = scl::loadSclText(withAttribute(c.bType, c.val), "types.icd");
        // The Val is printed with the bType because several cases share a bType.
        ASSERT_TRUE(loaded.error) << c.bType << " " << c.val;
        EXPECT_EQ(loaded.error->line, 4) << loaded.error->text();
        // This is a substring match: some cases give only the end of the reason, such as "is no
        // INT32U" without the quoted value.
        EXPECT_NE(loaded.error->reason.find(c.reason), std::string::npos) << loaded.error->text();
    }
}

}  // namespace
}  // namespace relvaro
