/*
 * Converts text between UTF-8, the platform's wide strings and, on Windows, code pages. Both UTF-8
 * directions are done by hand. Utf8ToWide checks each sequence byte by byte and puts U+FFFD in
 * place of ill-formed input. WideToUtf8 joins surrogate pairs where wchar_t has 16 bits, and
 * AppendCodePoint splits code points above U+FFFF into such pairs. On Windows the ANSI functions
 * go through the Win32 conversions with CP_ACP; elsewhere 8-bit text is taken as UTF-8. Each
 * function reads its input only up to the first zero character.
 */
#include "server/TextConversion.h"

#include <cstring>
#include <cwchar>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendCodePoint(std::wstring& out, char32_t cp) {
    if constexpr (sizeof(wchar_t) >= 4) {
        out.push_back(static_cast<wchar_t>(cp));
    } else {
        if (cp < 0x10000) {
            out.push_back(static_cast<wchar_t>(cp));
        } else {
            // Example: U+1F600 minus 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the high
            // surrogate 0xD83D, and its lower ten bits, 0x200, give the low surrogate 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
}

}  // namespace

// Decodes well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); every
// maximal ill-formed subsequence becomes one U+FFFD.
std::wstring Utf8ToWide(const std::string& utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.c_str());
    // strlen, not size(), so an embedded zero byte ends the input as the header promises.
    const size_t n = std::strlen(utf8.c_str());
    std::wstring out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        int trail = 0;
        char32_t cp = 0;
        // The narrowed bounds set below apply only to the first trail byte and are reset to 80..BF
        // after it.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the next byte
        // Lead bytes C0 and C1 could only begin overlong two-byte forms. They fall to the
        // replacement branch together with stray trail bytes and F5..FF.
        if (b >= 0xC2 && b <= 0xDF) {
            trail = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            trail = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;  // no overlong forms
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            trail = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            AppendCodePoint(out, kReplacement);
            ++i;
            continue;
        }
        ++i;
        bool complete = true;
        for (int k = 0; k < trail; ++k) {
            // i is not advanced past a bad byte, so it is read again as a lead byte. Example: E2
            // 82 41 gives one U+FFFD for E2 82, then 'A'.
            if (i >= n || s[i] < lo || s[i] > hi) {
                complete = false;  // the offending byte starts the next sequence
                break;
            }
            cp = (cp << 6) | (s[i] & 0x3F);
            ++i;
            lo = 0x80;
            hi = 0xBF;
        }
        AppendCodePoint(out, complete ? cp : kReplacement);
    }
    return out;
}

std::string WideToUtf8(const std::wstring& wide) {
    const size_t n = std::wcslen(wide.c_str());
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        auto cp = static_cast<char32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // Example: 0xD83D followed by 0xDE00 joins to 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, and ++i consumes the low half.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
        }
        // This catches a surrogate left unpaired by the check above. With 32-bit wchar_t it also
        // catches any value above U+10FFFF, so only valid scalar values are encoded below.
        if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = kReplacement;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

#ifdef _WIN32

std::string WideToCodePage(const std::wstring& wide, unsigned int codePage) {
    // A length of -1 counts the terminating zero, so a successful call returns at least 1. A
    // result of 0 means failure and gives the empty string.
    const int needed = WideCharToMultiByte(codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed == 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(needed));
    WideCharToMultiByte(codePage, 0, wide.c_str(), -1, buffer.data(), needed, nullptr, nullptr);
    // The last slot is set to zero explicitly, so the std::string constructor stops inside the
    // buffer.
    buffer[static_cast<size_t>(needed) - 1] = '\0';
    return std::string(buffer.data());
}

std::wstring CodePageToWide(const std::string& text, unsigned int codePage) {
    const int needed = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    if (needed == 0) return std::wstring();
    std::vector<wchar_t> buffer(static_cast<size_t>(needed));
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, buffer.data(), needed);
    buffer[static_cast<size_t>(needed) - 1] = L'\0';
    return std::wstring(buffer.data());
}

std::string WideToAnsi(const std::wstring& wide) { return WideToCodePage(wide, CP_ACP); }

std::string AnsiToUtf8(const std::string& ansi) { return WideToUtf8(CodePageToWide(ansi, CP_ACP)); }

#else

std::string WideToAnsi(const std::wstring& wide) { return WideToUtf8(wide); }

// The c_str() copy cuts the text at its first zero byte, the same rule the Windows branch follows.
std::string AnsiToUtf8(const std::string& ansi) { return std::string(ansi.c_str()); }

#endif

// Both steps report no errors, so bad UTF-8 turns into U+FFFD and then into whatever the code page
// makes of it.
std::string Utf8ToAnsi(const std::string& utf8) { return WideToAnsi(Utf8ToWide(utf8)); }
