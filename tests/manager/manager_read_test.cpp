// ReadValue: one read per call and the text rendering of every value type, against the
// project's own server on loopback.
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "iec61850/server/mms_server.h"
#include "tests/manager/manager_fixture.h"
#include "tests/support/platform_support.h"

namespace relvaro::test {
namespace {

// Runs with a given locale and time zone, and puts the process's back afterwards.
class ReadTest : public ServedIedTest {
protected:
    // Saves the locale and TZ before switching to "C" and UTC, and only then starts the served
    // IED, so the server and manager come up under the fixed settings. setlocale with null returns
    // a string that the next setlocale call may overwrite, so it is copied into a std::string.
    void SetUp() override {
        previousLocale_ = std::setlocale(LC_ALL, nullptr);
        // An unset TZ leaves previousTz_ empty, so teardown can tell an unset variable from one
        // set to empty text.
        if (const char* tz = std::getenv("TZ")) previousTz_ = tz;
        UseLocale("C");
        setTimeZone("UTC0");
        ServedIedTest::SetUp();
    }
    // Stops the served IED first, then restores the locale and zone, which reverses SetUp's order;
    // null goes to setTimeZone when TZ was unset at the start.
    void TearDown() override {
        ServedIedTest::TearDown();
        std::setlocale(LC_ALL, previousLocale_.c_str());
        setTimeZone(previousTz_ ? previousTz_->c_str() : nullptr);
    }
    // ASSERT_NE in a helper returns only from the helper, so a locale that can't be set records a
    // fatal failure but the calling test keeps running under the previous locale.
    static void UseLocale(const char* locale) { ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale; }

    std::string previousLocale_;
    std::optional<std::string> previousTz_;
};

// One read case: the reference, the functional constraint passed to ReadValue, and the text
// expected; the refusal test reuses expected as a trace label.
struct RenderCase {
    std::string reference;
    int fc;
    std::string expected;
};

// The text that ill-formed UTF-8 is expected to turn into.
const std::string kReplacement = "\xEF\xBF\xBD";

// Every case reads successfully, even types with no rendering and references the server answers
// with a data-access error; those give empty text.
TEST_F(ReadTest, RendersEveryType) {
    const std::vector<RenderCase> cases = {
        {"RELTEST/GGIO1.Bool.t", IEC61850_FC_ST, "1"},
        {"RELTEST/GGIO1.Bool.f", IEC61850_FC_ST, "0"},
        {"RELTEST/GGIO1.Bits.b2first", IEC61850_FC_ST, "1"},
        {"RELTEST/GGIO1.Bits.b2second", IEC61850_FC_ST, "2"},
        {"RELTEST/GGIO1.Bits.b13", IEC61850_FC_ST, "4097"},
        {"RELTEST/GGIO1.Bits.b32", IEC61850_FC_ST, "-1"},
        {"RELTEST/GGIO1.Int.i8", IEC61850_FC_SP, "-5"},
        {"RELTEST/GGIO1.Int.i16", IEC61850_FC_SP, "-30000"},
        {"RELTEST/GGIO1.Int.i32", IEC61850_FC_SP, "-2147483648"},
        {"RELTEST/GGIO1.Int.i64", IEC61850_FC_SP, "0"},
        {"RELTEST/GGIO1.Int.i64small", IEC61850_FC_SP, "-7"},
        {"RELTEST/GGIO1.Uns.u8", IEC61850_FC_SP, "255"},
        {"RELTEST/GGIO1.Uns.u16", IEC61850_FC_SP, "65535"},
        {"RELTEST/GGIO1.Uns.u32", IEC61850_FC_SP, "4294967295"},
        {"RELTEST/GGIO1.Flt.f32", IEC61850_FC_SP, "1.500000"},
        {"RELTEST/GGIO1.Flt.f64", IEC61850_FC_SP, "123456792.000000"},
        {"RELTEST/GGIO1.Flt.fmax", IEC61850_FC_SP, "340282346638528859811704183484516925440.000000"},
        {"RELTEST/GGIO1.Flt.fneg", IEC61850_FC_SP, "-0.250000"},
        {"RELTEST/GGIO1.Str.vis", IEC61850_FC_SP, "Hello, IED"},
        {"RELTEST/GGIO1.Str.mms", IEC61850_FC_SP, "Bay 1"},
        {"RELTEST/GGIO1.Str.zh", IEC61850_FC_SP, Cp936OnWindows("变电站", kZhCp936)},
        {"RELTEST/GGIO1.Str.bad", IEC61850_FC_SP, Cp936OnWindows("ab" + kReplacement + "c", "ab?c")},
        {"RELTEST/GGIO1.Str.long", IEC61850_FC_SP, kLongAscii},
        {"RELTEST/GGIO1.Str.longzh", IEC61850_FC_SP, Cp936OnWindows(kLongChinese, Repeat(kZhCp936, 50))},
        {"RELTEST/GGIO1.Time.t0", IEC61850_FC_ST, "1970-01-01 00:00:00"},
        {"RELTEST/GGIO1.Time.t2021", IEC61850_FC_ST, "2021-03-15 14:07:09"},
        // no rendering: empty text, still a successful read
        {"RELTEST/GGIO1.Other.oct", IEC61850_FC_SP, ""},
        {"RELTEST/GGIO1.Other.bin", IEC61850_FC_SP, ""},
        {"RELTEST/GGIO1.Other.arr", IEC61850_FC_SP, ""},
        {"RELTEST/GGIO1.Other.st", IEC61850_FC_SP, ""},
        {"RELTEST/GGIO1.Bool", IEC61850_FC_ST, ""},
        // data-access errors from the server
        {"RELTEST/GGIO1.Bool.nope", IEC61850_FC_ST, ""},
        {"RELTEST/GGIO1.Bool.t", IEC61850_FC_MX, ""},
        {"NOPE/GGIO1.Bool.t", IEC61850_FC_ST, ""},
        // without a constraint the part after the slash is the item name as it stands
        {"RELTEST/GGIO1$ST$Bool$t", IEC61850_FC_NONE, "1"},
        {"CRAFT/" + kItem62, IEC61850_FC_NONE, "62"},
        {"RELTEST/GGIO1.Bool.t", IEC61850_FC_NONE, ""},
    };
    // The sentinel proves ReadValue overwrites the text even when it has nothing to render, and
    // the counter proves each call sends exactly one read to the server.
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.reference);
        const int reads = counter_->reads;
        std::string value = "sentinel";
        EXPECT_TRUE(manager_->ReadValue(c.reference, c.fc, &value));
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(counter_->reads, reads + 1);
    }
}

// The decimal-comma locale must not reach the rendering: 1.5 still prints as "1.500000", not
// "1,500000". The STREQ check makes the test fail, not pass vacuously, where the locale's decimal
// point is not a comma; TearDown puts the locale back.
TEST_F(ReadTest, NumbersKeepTheirDecimalPointInADecimalCommaLocale) {
    UseLocale(kDecimalCommaLocale);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    std::string value;
    EXPECT_TRUE(manager_->ReadValue("RELTEST/GGIO1.Flt.f32", IEC61850_FC_SP, &value));
    EXPECT_EQ(value, "1.500000");
    EXPECT_TRUE(manager_->ReadValue("RELTEST/GGIO1.Flt.fneg", IEC61850_FC_SP, &value));
    EXPECT_EQ(value, "-0.250000");
}

struct ZoneCase {
    const char* tz;
    const char* item;
    const char* expected;
};

// POSIX TZ offsets count hours west of UTC, so "CST-8" is eight hours ahead: t0, midnight UTC,
// renders as 08:00 and t2021, 14:07:09 UTC, as 22:07:09; "EST5" is five hours behind, giving 19:00
// on 1969-12-31. TearDown restores the zone.
TEST_F(ReadTest, TimeInTheLocalZone) {
    const std::vector<ZoneCase> cases = {
        {"UTC0", "t0", "1970-01-01 00:00:00"},     {"CST-8", "t0", "1970-01-01 08:00:00"},
        {"CST-8", "t2021", "2021-03-15 22:07:09"}, {"EST5", "t0", "1969-12-31 19:00:00"},
        {"UTC0", "t2021", "2021-03-15 14:07:09"},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.item);
        setTimeZone(c.tz);
        std::string value;
        EXPECT_TRUE(manager_->ReadValue(std::string("RELTEST/GGIO1.Time.") + c.item, IEC61850_FC_ST, &value));
        EXPECT_EQ(value, c.expected);
    }
}

#ifndef _WIN32
// The 8-bit text is UTF-8 whatever the locale's code set: the window reads it as UTF-8.
TEST_F(ReadTest, StringsAreUtf8InEveryLocale) {
    const std::vector<RenderCase> cases = {
        {"RELTEST/GGIO1.Str.vis", IEC61850_FC_SP, "Hello, IED"},
        {"RELTEST/GGIO1.Str.zh", IEC61850_FC_SP, "变电站"},
        {"RELTEST/GGIO1.Str.bad", IEC61850_FC_SP, "ab" + kReplacement + "c"},
        {"RELTEST/GGIO1.Str.longzh", IEC61850_FC_SP, kLongChinese},
    };
    // The same UTF-8 expectations hold under both "C" and a GBK locale, so the result must not
    // depend on the locale's own code set.
    for (const char* locale : {"C", "zh_CN.GBK"}) {
        UseLocale(locale);
        for (const RenderCase& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.reference);
            std::string value;
            EXPECT_TRUE(manager_->ReadValue(c.reference, c.fc, &value));
            EXPECT_EQ(value, c.expected);
        }
    }
}
#endif

// Refused before anything is sent: false, the text untouched, no read on the server.
TEST_F(ReadTest, ReferencesRefusedBeforeSending) {
    // Limits, traced: "GGIO1.SP." is nine characters, and nine plus 54 gives the 63 after the
    // slash; 300 't's push the whole reference past 255. The expected field carries only the trace
    // label here.
    const std::vector<RenderCase> cases = {
        {"RELTESTGGIO1.Bool.t", IEC61850_FC_ST, "no slash"},
        {"RELTEST/GGIO1.Bool." + std::string(300, 't'), IEC61850_FC_ST, "beyond 255 characters"},
        {std::string(65, 'D') + "/GGIO1.Bool.t", IEC61850_FC_ST, "65 characters before the slash"},
        {"CRAFT/GGIO1.SP." + std::string(54, 'x'), IEC61850_FC_SP, "63 characters after the slash"},
        {"CRAFT/" + kItem63, IEC61850_FC_NONE, "63 characters after the slash, no constraint"},
        {"CRAFT/" + std::string(300, 'x'), IEC61850_FC_NONE, "300 characters after the slash, no constraint"},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string value = "kept";
        EXPECT_FALSE(manager_->ReadValue(c.reference, c.fc, &value));
        EXPECT_EQ(value, "kept");
    }
    // Checked once after the loop: zero reads in total since the fixture started, across all six
    // references.
    EXPECT_EQ(counter_->reads, 0);
}

TEST_F(ReadTest, LostConnectionFails) {
    std::string value;
    // This first read must succeed, so the later failure can only come from the stopped server.
    ASSERT_TRUE(manager_->ReadValue("RELTEST/GGIO1.Bool.t", IEC61850_FC_ST, &value));
    server_->stop();
    value = "kept";
    EXPECT_FALSE(manager_->ReadValue("RELTEST/GGIO1.Bool.t", IEC61850_FC_ST, &value));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(manager_->m_error, IED_ERROR_OK);  // later errors never reach the gate
}

}  // namespace
}  // namespace relvaro::test
