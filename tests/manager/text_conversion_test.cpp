// The display conversion of server strings: UTF-8 -> wide -> 8-bit text of a codeset.
#include <clocale>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "TextConversion.h"

namespace {

#ifdef _WIN32
std::string ToCodeset(const std::string& utf8, const char* codeset)
{
    const unsigned int page = std::string(codeset) == "GBK" ? 936u : std::string(codeset) == "UTF-8" ? 65001u : 28591u;
    return WideToCodePage(Utf8ToWide(utf8), page);
}
#else
std::string ToCodeset(const std::string& utf8, const char* codeset)
{
    return WideToCodeset(Utf8ToWide(utf8), codeset);
}
#endif

std::string Repeat(const std::string& part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

struct CodesetCase {
    const char* what;
    const char* codeset;
    std::string utf8;
    std::string expected;
};

void PrintTo(const CodesetCase& c, std::ostream* os)
{
    *os << c.what;
}

class ToCodesetTest : public ::testing::TestWithParam<CodesetCase> {};

TEST_P(ToCodesetTest, Converts)
{
    const CodesetCase& c = GetParam();
    EXPECT_EQ(ToCodeset(c.utf8, c.codeset), c.expected) << c.what;
}

const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, ToCodesetTest,
    ::testing::Values(
        CodesetCase{"chinese to code page 936", "GBK", "变电站", "\xB1\xE4\xB5\xE7\xD5\xBE"},
        CodesetCase{"ascii unchanged", "GBK", "LD0/XCBR1.Pos stVal=1 ~!", "LD0/XCBR1.Pos stVal=1 ~!"},
        CodesetCase{"mixed", "GBK", "Q1断路器", "Q1\xB6\xCF\xC2\xB7\xC6\xF7"},
        CodesetCase{"euro sign of code page 936", "GBK", "€", "\x80"},
        CodesetCase{"character the code page lacks", "GBK", "a😀b", "a?b"},
        CodesetCase{"malformed utf-8 becomes the default character", "GBK", "a\xFF" "b", "a?b"},
        CodesetCase{"long text across conversion chunks", "GBK", Repeat("变", 3000), Repeat("\xB1\xE4", 3000)},
        CodesetCase{"empty", "GBK", "", ""},
        CodesetCase{"latin-1", "ISO-8859-1", "café 变", "caf\xE9 ?"},
        CodesetCase{"utf-8 well-formed passes", "UTF-8", "变电站😀", "变电站😀"},
        CodesetCase{"stray byte", "UTF-8", "a\xFF" "b", "a" + kReplacementUtf8 + "b"},
        CodesetCase{"truncated sequence: one replacement", "UTF-8", "a\xE5\x8F" "b", "a" + kReplacementUtf8 + "b"},
        CodesetCase{"truncated at the end", "UTF-8", "a\xE5\x8F", "a" + kReplacementUtf8},
        CodesetCase{"overlong form", "UTF-8", "\xC0\xAF", kReplacementUtf8 + kReplacementUtf8},
        CodesetCase{"encoded surrogate", "UTF-8", "\xED\xA0\x80", Repeat(kReplacementUtf8, 3)},
        CodesetCase{"above U+10FFFF", "UTF-8", "\xF4\x90\x80\x80", Repeat(kReplacementUtf8, 4)},
        CodesetCase{"lone continuation byte", "UTF-8", "\x80x", kReplacementUtf8 + "x"},
        CodesetCase{"text ends at its zero byte", "UTF-8", std::string("ab\0cd", 5), "ab"}));

#ifndef _WIN32
TEST(ToCodeset, UnknownCodesetKeepsAsciiOnly)
{
    EXPECT_EQ(WideToCodeset(Utf8ToWide("a变b"), "NO-SUCH-CODESET"), "a?b");
}
#endif

TEST(Utf8ToWide, DecodesCodePoints)
{
    const std::wstring wide = Utf8ToWide("a\xC3\xA9变😀");
    std::u32string points;
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char32_t>(wide[i]);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
        points.push_back(c);
    }
    EXPECT_EQ(points, (std::u32string{U'a', 0xE9, 0x53D8, 0x1F600}));
}

#ifndef _WIN32
// Utf8ToAnsi follows the codeset of the process's locale.
struct LocaleCase {
    const char* what;
    const char* locale;
    std::string utf8;
    std::string expected;
};

void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.locale << ": " << c.what;
}

class Utf8ToAnsiTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(Utf8ToAnsiTest, UsesLocaleCodeset)
{
    const LocaleCase& c = GetParam();
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale;
    const std::string result = Utf8ToAnsi(c.utf8);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(result, c.expected) << c.locale;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToAnsiTest,
    ::testing::Values(LocaleCase{"chinese", "C.UTF-8", "变电站", "变电站"},
                      LocaleCase{"malformed", "C.UTF-8", "bad\xFF", "bad" + kReplacementUtf8},
                      LocaleCase{"ascii", "C", "Hello, IED", "Hello, IED"},
                      LocaleCase{"chinese", "C", "变电站", "???"},
                      LocaleCase{"malformed", "C", "bad\xFF", "bad?"}));
#endif

}  // namespace
