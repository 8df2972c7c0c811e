// Numbers as text, independent of the locale: strtod's reading and printf's "%f" in the "C"
// locale.
#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "server/NumberText.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct ParseCase {
    const char* text;
    double expected;
};

// gtest calls PrintTo, found in this namespace, to show a case in failure messages; quoting the
// text keeps whitespace cases like " \t+7" readable.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseDecimalTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDecimalTest, ReadsLikeStrtodInTheCLocale) {
    const ParseCase& c = GetParam();
    const double value = ParseDecimal(c.text);
    // EXPECT_EQ counts -0.0 equal to 0.0, so the signbit check is what tells "-1e-400", an
    // underflow to -0.0, from "1e-400".
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
}

// Reading stops at the first character that can't continue a number: "2,5" gives 2 whatever the
// locale, "0x" and "0xg" give the 0 before the x, and "- 5" or "+-5" give 0. Out-of-range
// exponents give ±inf or ±0.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDecimalTest,
                         ::testing::Values(ParseCase{"2.5", 2.5}, ParseCase{" \t+7", 7.0}, ParseCase{"-0.25", -0.25},
                                           ParseCase{".5", 0.5}, ParseCase{"5.", 5.0}, ParseCase{"1e3", 1000.0},
                                           ParseCase{"-2.5E2", -250.0}, ParseCase{"12.9volts", 12.9},
                                           ParseCase{"2,5", 2.0}, ParseCase{"0x10", 16.0}, ParseCase{"0X1p4", 16.0},
                                           ParseCase{"-0x.8", -0.5}, ParseCase{"0x", 0.0}, ParseCase{"0xg", 0.0},
                                           ParseCase{"inf", kInf}, ParseCase{"-Infinity", -kInf},
                                           ParseCase{"1e400", kInf}, ParseCase{"-1e400", -kInf},
                                           ParseCase{"1e-400", 0.0}, ParseCase{"-1e-400", -0.0}, ParseCase{"abc", 0.0},
                                           ParseCase{"", 0.0}, ParseCase{"- 5", 0.0}, ParseCase{"+-5", 0.0}));

// NaN never equals itself, so it can't sit in the EXPECT_EQ table.
TEST(ParseDecimal, NotANumber) {
    EXPECT_TRUE(std::isnan(ParseDecimal("nan")));
    EXPECT_TRUE(std::isnan(ParseDecimal(" -NaN(1)")));
}

struct FormatCase {
    double value;
    const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.expected; }

class FormatFixed6Test : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatFixed6Test, PrintsLikePercentF) { EXPECT_EQ(FormatFixed6(GetParam().value), GetParam().expected); }

// -1e-7 rounds to zero at six places but keeps its minus sign, as %f does.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFixed6Test,
    ::testing::Values(FormatCase{1.5, "1.500000"}, FormatCase{-0.25, "-0.250000"}, FormatCase{0.0, "0.000000"},
                      FormatCase{static_cast<double>(0.1f), "0.100000"}, FormatCase{123456792.0, "123456792.000000"},
                      FormatCase{FLT_MAX, "340282346638528859811704183484516925440.000000"},
                      FormatCase{-1e-7, "-0.000000"}, FormatCase{kInf, "inf"}, FormatCase{-kInf, "-inf"}));

// %f of -DBL_MAX has a sign, 309 integer digits and ".000000", which is 1 + 309 + 7 = 317
// characters.
TEST(FormatFixed6, LargestDouble) {
    const std::string text = FormatFixed6(-DBL_MAX);
    EXPECT_EQ(text.size(), 1u + 309u + 7u);
    EXPECT_EQ(text.substr(0, 8), "-1797693");
    EXPECT_EQ(text.substr(text.size() - 7), ".000000");
}

}  // namespace
