// The display conversion of server strings: UTF-8 -> wide -> the process's 8-bit text.
#include <clocale>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "server/TextConversion.h"

namespace {

// Concatenates part the given number of times; zero or negative counts give empty text.
std::string Repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

struct ConversionCase {
    const char* what;
    std::string input;
    std::string expected;
};

// The what label names the case in gtest's output, so failures don't print raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.what; }

const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

// Through wide text and back to UTF-8: well-formed text unchanged, ill-formed input replaced.
class Utf8RoundTripTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf8RoundTripTest, Converts) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(WideToUtf8(Utf8ToWide(c.input)), c.expected) << c.what;
}

// Replacement counts: a two-byte truncated sequence yields one replacement, but an overlong form,
// an encoded surrogate and a code point above U+10FFFF yield one per byte: two, three and four. An
// embedded zero byte ends the input, so the five-byte string gives "ab".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8RoundTripTest,
    ::testing::Values(ConversionCase{"well-formed passes", "变电站😀 café", "变电站😀 café"},
                      ConversionCase{"ascii unchanged", "LD0/XCBR1.Pos stVal=1 ~!", "LD0/XCBR1.Pos stVal=1 ~!"},
                      ConversionCase{"empty", "", ""},
                      ConversionCase{"long text", Repeat("变", 3000), Repeat("变", 3000)},
                      ConversionCase{"stray byte",
                                     "a\xFF"
                                     "b",
                                     "a" + kReplacementUtf8 + "b"},
                      ConversionCase{"truncated sequence: one replacement",
                                     "a\xE5\x8F"
                                     "b",
                                     "a" + kReplacementUtf8 + "b"},
                      ConversionCase{"truncated at the end", "a\xE5\x8F", "a" + kReplacementUtf8},
                      ConversionCase{"overlong form", "\xC0\xAF", kReplacementUtf8 + kReplacementUtf8},
                      ConversionCase{"encoded surrogate", "\xED\xA0\x80", Repeat(kReplacementUtf8, 3)},
                      ConversionCase{"above U+10FFFF", "\xF4\x90\x80\x80", Repeat(kReplacementUtf8, 4)},
                      ConversionCase{"lone continuation byte", "\x80x", kReplacementUtf8 + "x"},
                      ConversionCase{"text ends at its zero byte", std::string("ab\0cd", 5), "ab"}));

// Where wchar_t is 2 bytes, code points above U+FFFF arrive as surrogate pairs, so the loop
// recombines them before comparing. For U+1F600 the pair is 0xD83D, 0xDE00: (0x3D << 10) + 0x200 +
// 0x10000 = 0x1F600.
TEST(Utf8ToWide, DecodesCodePoints) {
    const std::wstring wide = Utf8ToWide("a\xC3\xA9变😀");
    std::u32string points;
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char32_t>(wide[i]);
        // A high surrogate in the last position is kept as it is, since no following unit exists
        // to combine with.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
        points.push_back(c);
    }
    EXPECT_EQ(points, (std::u32string{U'a', 0xE9, 0x53D8, 0x1F600}));
}

// Lone surrogates, high or low, become the replacement. 0x110000 fits only in a 4-byte wchar_t, so
// that case runs only there.
TEST(WideToUtf8, InvalidCodePointsAreReplaced) {
    EXPECT_EQ(WideToUtf8(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}), "a" + kReplacementUtf8 + "b");
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0xDC00)}), kReplacementUtf8);
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0x110000)}), kReplacementUtf8);
    }
}

#ifdef _WIN32
// The ANSI side on Windows: the code page's bytes, its default character where it has none.
struct CodePageCase {
    const char* what;
    unsigned int codePage;
    std::string utf8;
    std::string expected;
};

void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.codePage << ": " << c.what; }

class ToCodePageTest : public ::testing::TestWithParam<CodePageCase> {};

// Converts through wide text into the given code page's bytes.
TEST_P(ToCodePageTest, Converts) {
    const CodePageCase& c = GetParam();
    EXPECT_EQ(WideToCodePage(Utf8ToWide(c.utf8), c.codePage), c.expected) << c.what;
}

// Characters the code page lacks become its default character, as the "?" in the 28591 case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToCodePageTest,
    ::testing::Values(CodePageCase{"chinese", 936, "变电站", "\xB1\xE4\xB5\xE7\xD5\xBE"},
                      CodePageCase{"ascii unchanged", 936, "LD0/XCBR1.Pos stVal=1 ~!", "LD0/XCBR1.Pos stVal=1 ~!"},
                      CodePageCase{"mixed", 936, "Q1断路器", "Q1\xB6\xCF\xC2\xB7\xC6\xF7"},
                      CodePageCase{"euro sign of code page 936", 936, "€", "\x80"},
                      CodePageCase{"long text", 936, Repeat("变", 3000), Repeat("\xB1\xE4", 3000)},
                      CodePageCase{"empty", 936, "", ""}, CodePageCase{"latin-1", 28591, "café 变", "caf\xE9 ?"}));

// Typed text on its way to a Unicode string: from the code page to UTF-8.
TEST(CodePageToWide, BackToUtf8) {
    // The reverse path, code page bytes to wide and on to UTF-8; empty input gives empty output.
    EXPECT_EQ(WideToUtf8(CodePageToWide("\xB1\xB1\xBE\xA9 Q1", 936)), "北京 Q1");
    EXPECT_EQ(WideToUtf8(CodePageToWide("caf\xE9", 28591)), "café");
    EXPECT_EQ(WideToUtf8(CodePageToWide("", 936)), "");
}
#else
// Off Windows the text passes through unchanged, apart from stopping at an embedded zero byte.
TEST(AnsiToUtf8, TheTextIsUtf8Already) {
    EXPECT_EQ(AnsiToUtf8("北京 Q1"), "北京 Q1");
    EXPECT_EQ(AnsiToUtf8(std::string("ab\0cd", 5)), "ab");
}

// Elsewhere the 8-bit text is UTF-8 whatever the locale: Qt reads it as UTF-8 there.
struct LocaleCase {
    const char* what;
    const char* locale;
    std::string utf8;
    std::string expected;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale << ": " << c.what; }

class Utf8ToAnsiTest : public ::testing::TestWithParam<LocaleCase> {};

// setlocale's returned string is copied because a later call may overwrite it; the locale is
// restored before the comparison so a failing expectation can't leave it changed for later tests.
TEST_P(Utf8ToAnsiTest, GivesUtf8InEveryLocale) {
    const LocaleCase& c = GetParam();
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale << " missing: scripts/setup-deps.sh makes it";
    const std::string result = Utf8ToAnsi(c.utf8);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(result, c.expected) << c.locale;
}

// Every locale, including a GBK one and plain "C", expects the same UTF-8 output, even for an
// emoji, and malformed bytes still become the replacement.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToAnsiTest,
                         ::testing::Values(LocaleCase{"chinese", "C.UTF-8", "变电站", "变电站"},
                                           LocaleCase{"malformed", "C.UTF-8", "bad\xFF", "bad" + kReplacementUtf8},
                                           LocaleCase{"ascii", "C", "Hello, IED", "Hello, IED"},
                                           LocaleCase{"chinese", "C", "变电站", "变电站"},
                                           LocaleCase{"malformed", "C", "bad\xFF", "bad" + kReplacementUtf8},
                                           LocaleCase{"chinese", "zh_CN.GBK", "变电站", "变电站"},
                                           LocaleCase{"emoji", "zh_CN.GBK", "a😀b", "a😀b"}));
#endif

}  // namespace
