// WriteValue: read the attribute as a template, parse the typed text into it, write it back;
// against the project's own server on loopback.
#include <clocale>
#include <cstdint>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "iec61850/server/mms_server.h"
#include "tests/manager/manager_fixture.h"

namespace relvaro::test {
namespace {

// Wrappers let each case name the stored type explicitly: Float32 and Float64 pick which exponent
// width ExpectStored checks, and Unsigned keeps a uint32_t apart from the int64_t alternative.
struct Float32 {
    float value;
};
struct Float64 {
    double value;
};
struct Unsigned {
    uint32_t value;
};
struct AnyValue {};  // what is stored is the platform's business; the write must just work

using Expected = std::variant<bool, int64_t, Unsigned, Float32, Float64, std::string, AnyValue>;

// One write case: the text handed to WriteValue and what a raw read must find afterwards.
struct WriteCase {
    std::string reference;
    int fc;
    std::string text;
    Expected stored;
};

// Checks the MMS type first and then the value; ASSERT failures return from this helper only. An
// AnyValue matches no branch, so only the non-null check runs for it.
void ExpectStored(const MmsValue* value, const Expected& expected) {
    ASSERT_NE(value, nullptr);
    if (const auto* b = std::get_if<bool>(&expected)) {
        ASSERT_EQ(MmsValue_getType(value), MMS_BOOLEAN);
        EXPECT_EQ(MmsValue_getBoolean(value), *b);
    } else if (const auto* i = std::get_if<int64_t>(&expected)) {
        ASSERT_EQ(MmsValue_getType(value), MMS_INTEGER);
        EXPECT_EQ(MmsValue_toInt64(value), *i);
    } else if (const auto* u = std::get_if<Unsigned>(&expected)) {
        ASSERT_EQ(MmsValue_getType(value), MMS_UNSIGNED);
        EXPECT_EQ(MmsValue_toUint32(value), u->value);
    } else if (const auto* f = std::get_if<Float32>(&expected)) {
        // An exponent width of 8 bits marks a single-precision float and 11 a double, so a write
        // that stored f32 as a double fails here.
        ASSERT_EQ(MmsValue_getType(value), MMS_FLOAT);
        EXPECT_EQ(MmsValue_getFloatExponentWidth(value), 8);
        // The expectation is widened the same way the stored single is when read through
        // MmsValue_toDouble, so 0.1f compares exactly instead of against the double 0.1.
        EXPECT_EQ(MmsValue_toDouble(value), static_cast<double>(f->value));
    } else if (const auto* d = std::get_if<Float64>(&expected)) {
        ASSERT_EQ(MmsValue_getType(value), MMS_FLOAT);
        EXPECT_EQ(MmsValue_getFloatExponentWidth(value), 11);
        EXPECT_EQ(MmsValue_toDouble(value), d->value);
    } else if (const auto* s = std::get_if<std::string>(&expected)) {
        // The string branch checks only that text is present and equal, not which MMS string type
        // holds it.
        ASSERT_NE(MmsValue_toString(value), nullptr);
        EXPECT_EQ(std::string(MmsValue_toString(value)), *s);
    }
}

using WriteTest = ServedIedTest;

// A boolean is true when the number read from the text, with any fraction dropped, is nonzero:
// "2", "-1" and " 7 volts" give true, while "true", "0.9" and "" give false. Integers accept
// exponent and hex forms, drop a fraction toward zero (12.9 to 12, -12.9 to -12) and give 0 for
// text with no number.
TEST_F(WriteTest, ParsesTheTextIntoTheAttributesType) {
    const std::string b = "RELTEST/GGIO1.Bool.w";
    const std::string i = "RELTEST/GGIO1.Int.i32";
    const std::string u = "RELTEST/GGIO1.Uns.u32";
    const std::string f32 = "RELTEST/GGIO1.Flt.f32";
    const std::string f64 = "RELTEST/GGIO1.Flt.f64";
    const std::string vis = "RELTEST/GGIO1.Str.vis";
    const std::string mms = "RELTEST/GGIO1.Str.mms";
    const int sp = IEC61850_FC_SP;
    // For u32, negatives wrap modulo 2^32 (-1 to 4294967295, -4294967295 to 1) while values above
    // the range saturate: 5000000000 stores 4294967295, not the 705032704 a wrap would give. A
    // space between sign and digits, as in "- 5", reads as 0.
    const std::vector<WriteCase> cases = {
        {b, sp, "1", true},
        {b, sp, "0", false},
        {b, sp, "2", true},
        {b, sp, "-1", true},
        {b, sp, "true", false},
        {b, sp, " 7 volts", true},
        {b, sp, "0.9", false},
        {b, sp, "", false},
        {i, sp, "1000", int64_t{1000}},
        {i, sp, "-5", int64_t{-5}},
        {i, sp, "12.9", int64_t{12}},
        {i, sp, "-12.9", int64_t{-12}},
        {i, sp, "1e3", int64_t{1000}},
        {i, sp, "abc", int64_t{0}},
        {i, sp, "5000000000", int64_t{5000000000LL}},
        {i, sp, "-5000000000", int64_t{-5000000000LL}},
        {i, sp, "  42abc", int64_t{42}},
        {i, sp, "0x10", int64_t{16}},
        {i, sp, "1e30", AnyValue{}},
        {i, sp, "-1e30", AnyValue{}},
        {i, sp, "nan", AnyValue{}},
        {i, sp, "-inf", AnyValue{}},
        {u, sp, "4294967295", Unsigned{4294967295u}},
        {u, sp, "300", Unsigned{300}},
        {u, sp, "-1", Unsigned{4294967295u}},
        {u, sp, "-4294967295", Unsigned{1}},
        {u, sp, "5000000000", Unsigned{4294967295u}},
        {u, sp, "99999999999999999999999", Unsigned{4294967295u}},
        {u, sp, " +7", Unsigned{7}},
        {u, sp, "12.9", Unsigned{12}},
        {u, sp, "abc", Unsigned{0}},
        {u, sp, "- 5", Unsigned{0}},
        {f32, sp, "0.1", Float32{0.1f}},
        {f32, sp, "-2.5e2", Float32{-250.0f}},
        {f32, sp, "abc", Float32{0.0f}},
        {f64, sp, "0.1", Float64{0.1}},
        {f64, sp, "123456789.123", Float64{123456789.123}},
        {vis, sp, "", std::string()},
        {vis, sp, kLongAscii + "+more", kLongAscii + "+more"},
        {vis, sp, "x", std::string("x")},
        // Unicode strings reach the server as UTF-8, visible strings as typed.
        {mms, sp, Cp936OnWindows("变电站", kZhCp936), std::string("变电站")},
        {mms, sp, Cp936OnWindows("北京", "\xB1\xB1\xBE\xA9"), std::string("北京")},
        {mms, sp, "\xB1\xE4\xB5\xE7", Cp936OnWindows("\xB1\xE4\xB5\xE7", "变电")},  // not UTF-8: unchanged elsewhere
        {vis, sp, "\xB1\xE4\xB5\xE7", std::string("\xB1\xE4\xB5\xE7")},
    };
    // The counters are sampled per case, so reads made by ReadRaw in the previous iteration don't
    // count; each WriteValue must add exactly one read, for the template, and one write.
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.reference + " <- \"" + c.text + "\"");
        const int reads = counter_->reads;
        const int writes = counter_->writes;
        EXPECT_TRUE(manager_->WriteValue(c.reference, c.fc, c.text));
        EXPECT_EQ(counter_->reads, reads + 1);
        EXPECT_EQ(counter_->writes, writes + 1);
        // ReadRaw gives the stored MmsValue itself, so the check sees its type and exact value
        // rather than rendered text.
        ExpectStored(ReadRaw(c.reference, static_cast<FunctionalConstraint>(c.fc)).get(), c.stored);
    }
}

// Plain ServedIedTest does not restore the locale, so the test saves it and puts it back itself
// before the checks. Under a comma locale "2.5" must still give 2.5, not stop at the point and
// give 2.
TEST_F(WriteTest, NumbersAreReadWithADecimalPointInADecimalCommaLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, kDecimalCommaLocale), nullptr) << kDecimalCommaLocale;
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_TRUE(manager_->WriteValue("RELTEST/GGIO1.Flt.f32", IEC61850_FC_SP, "2.5"));
    EXPECT_TRUE(manager_->WriteValue("RELTEST/GGIO1.Flt.f64", IEC61850_FC_SP, "-2.5e2"));
    EXPECT_TRUE(manager_->WriteValue("RELTEST/GGIO1.Int.i32", IEC61850_FC_SP, "12.9"));
    std::setlocale(LC_ALL, previous.c_str());
    ExpectStored(ReadRaw("RELTEST/GGIO1.Flt.f32", IEC61850_FC_SP).get(), Float32{2.5f});
    ExpectStored(ReadRaw("RELTEST/GGIO1.Flt.f64", IEC61850_FC_SP).get(), Float64{-250.0});
    ExpectStored(ReadRaw("RELTEST/GGIO1.Int.i32", IEC61850_FC_SP).get(), int64_t{12});
}

// The same reference exists under SP and CF; writing with SP must change only the SP attribute,
// leaving the CF one at 10.
TEST_F(WriteTest, TheConstraintPassedInChoosesTheAttribute) {
    EXPECT_TRUE(manager_->WriteValue("CRAFT/GGIO1.Dual.v", IEC61850_FC_SP, "99"));
    ExpectStored(ReadRaw("CRAFT/GGIO1.Dual.v", IEC61850_FC_SP).get(), int64_t{99});
    ExpectStored(ReadRaw("CRAFT/GGIO1.Dual.v", IEC61850_FC_CF).get(), int64_t{10});
}

struct RefusedCase {
    std::string reference;
    int fc;
    int reads;  // reads that reached the server; no write ever does
};

// Types with no parse are refused after the template read, so they cost one read; malformed or
// overlong references are refused before any read. No case writes, and writes is checked against
// zero from the fixture's start.
TEST_F(WriteTest, RefusedWithoutWriting) {
    const std::vector<RefusedCase> cases = {
        // types that cannot be written: one read, no write
        {"RELTEST/GGIO1.Bits.b2first", IEC61850_FC_ST, 1},
        {"RELTEST/GGIO1.Bits.b32", IEC61850_FC_ST, 1},
        {"RELTEST/GGIO1.Other.oct", IEC61850_FC_SP, 1},
        {"RELTEST/GGIO1.Other.bin", IEC61850_FC_SP, 1},
        {"RELTEST/GGIO1.Time.t0", IEC61850_FC_ST, 1},
        {"RELTEST/GGIO1.Other.arr", IEC61850_FC_SP, 1},
        {"RELTEST/GGIO1.Other.st", IEC61850_FC_SP, 1},
        {"RELTEST/GGIO1.Bool", IEC61850_FC_ST, 1},
        {"RELTEST/GGIO1.Bool.nope", IEC61850_FC_ST, 1},  // data-access error
        // references turned away before the read
        {"RELTESTGGIO1.Bool.w", IEC61850_FC_SP, 0},
        {"RELTEST/GGIO1.Bool." + std::string(300, 'w'), IEC61850_FC_SP, 0},
        {"CRAFT/" + kItem63, IEC61850_FC_NONE, 0},
        {"CRAFT/" + std::string(300, 'x'), IEC61850_FC_NONE, 0},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.reference);
        const int reads = counter_->reads;
        EXPECT_FALSE(manager_->WriteValue(c.reference, c.fc, "1"));
        EXPECT_EQ(counter_->reads, reads + c.reads);
        EXPECT_EQ(counter_->writes, 0);
    }
}

TEST_F(WriteTest, WithoutAConstraintTheItemNameIsSentAsItStands) {
    EXPECT_TRUE(manager_->WriteValue("CRAFT/" + kItem62, IEC61850_FC_NONE, "-62"));
    ExpectStored(ReadRaw("CRAFT/" + kItem62, IEC61850_FC_NONE).get(), int64_t{-62});
}

// The write reaches the server, one write counted, but is refused, so WriteValue returns false and
// the value stays 1.
TEST_F(WriteTest, ServerRefusalIsFalse) {
    EXPECT_FALSE(manager_->WriteValue("RELTEST/GGIO1.Ro.val", IEC61850_FC_SP, "5"));
    EXPECT_EQ(counter_->writes, 1);
    ExpectStored(ReadRaw("RELTEST/GGIO1.Ro.val", IEC61850_FC_SP).get(), int64_t{1});
}

// Unlike the read test there is no earlier successful call here; the server is stopped before the
// first write, and m_error still stays IED_ERROR_OK.
TEST_F(WriteTest, LostConnectionFails) {
    server_->stop();
    EXPECT_FALSE(manager_->WriteValue("RELTEST/GGIO1.Int.i32", IEC61850_FC_SP, "1"));
    EXPECT_EQ(manager_->m_error, IED_ERROR_OK);
}

}  // namespace
}  // namespace relvaro::test
