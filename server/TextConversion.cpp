#include "TextConversion.h"

#include <cstring>
#include <cwchar>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#endif

#ifdef _WIN32

std::wstring Utf8ToWide(const std::string& utf8)
{
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (needed == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(static_cast<size_t>(needed));
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, buffer.data(), needed);
    buffer[static_cast<size_t>(needed) - 1] = L'\0';
    return std::wstring(buffer.data());
}

std::string WideToCodePage(const std::wstring& wide, unsigned int codePage)
{
    const int needed = WideCharToMultiByte(codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed == 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(needed));
    WideCharToMultiByte(codePage, 0, wide.c_str(), -1, buffer.data(), needed, nullptr, nullptr);
    buffer[static_cast<size_t>(needed) - 1] = '\0';
    return std::string(buffer.data());
}

std::string WideToAnsi(const std::wstring& wide)
{
    return WideToCodePage(wide, CP_ACP);
}

#else

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

void AppendCodePoint(std::wstring& out, char32_t cp)
{
    if constexpr (sizeof(wchar_t) >= 4) {
        out.push_back(static_cast<wchar_t>(cp));
    } else {
        if (cp < 0x10000) {
            out.push_back(static_cast<wchar_t>(cp));
        } else {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
}

}  // namespace

// Decodes well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); every
// maximal ill-formed subsequence becomes one U+FFFD.
std::wstring Utf8ToWide(const std::string& utf8)
{
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.c_str());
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
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the next byte
        if (b >= 0xC2 && b <= 0xDF) {
            trail = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            trail = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;  // no overlong forms
            if (b == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            trail = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            AppendCodePoint(out, kReplacement);
            ++i;
            continue;
        }
        ++i;
        bool complete = true;
        for (int k = 0; k < trail; ++k) {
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

std::string WideToCodeset(const std::wstring& wide, const char* codeset)
{
    const size_t length = std::wcslen(wide.c_str());
    std::string out;
    if (length == 0)
        return out;

    iconv_t cd = iconv_open(codeset ? codeset : "", "WCHAR_T");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (size_t i = 0; i < length; ++i) {
            const wchar_t c = wide[i];
            out.push_back(c >= 0 && c < 0x80 ? static_cast<char>(c) : kDefaultChar);
        }
        return out;
    }

    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(wide.c_str()));
    size_t inLeft = length * sizeof(wchar_t);
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (result != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (errno == EILSEQ && inLeft >= sizeof(wchar_t)) {
            // A character the codeset cannot hold: its default character instead.
            out.push_back(kDefaultChar);
            in += sizeof(wchar_t);
            inLeft -= sizeof(wchar_t);
            continue;
        }
        break;  // incomplete input: nothing more to convert
    }
    // Return a stateful encoding to its initial shift state.
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1))
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
    iconv_close(cd);

    // The text ends at its first zero byte, as a zero-terminated text would.
    const size_t zero = out.find('\0');
    if (zero != std::string::npos)
        out.resize(zero);
    return out;
}

std::string WideToAnsi(const std::wstring& wide)
{
    return WideToCodeset(wide, nl_langinfo(CODESET));
}

#endif

std::string Utf8ToAnsi(const std::string& utf8)
{
    return WideToAnsi(Utf8ToWide(utf8));
}
