#include "server/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The exponent written in the number [first, last) is negative: the number's magnitude is
// below 1 when it is out of range.
bool HasNegativeExponent(const char* first, const char* last, bool hex) {
    const char marker = hex ? 'p' : 'e';
    for (const char* p = first; p + 1 < last; ++p)
        if ((*p | 0x20) == marker) return p[1] == '-';
    return false;
}

}  // namespace

double ParseDecimal(const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + std::strlen(p);
    while (p < end && IsCSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // "0x" counts only with a hexadecimal digit after it, before or after the point.
    const bool hex = end - p > 2 && p[0] == '0' && (p[1] | 0x20) == 'x' &&
                     (IsHexDigit(p[2]) || (p[2] == '.' && end - p > 3 && IsHexDigit(p[3])));
    const char* first = hex ? p + 2 : p;
    if (first < end && *first == '-') return 0.0;  // from_chars would take a second sign
    double value = 0.0;
    const auto [last, error] =
        std::from_chars(first, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (error == std::errc::result_out_of_range)
        value = HasNegativeExponent(first, last, hex) ? 0.0 : std::numeric_limits<double>::infinity();
    else if (error != std::errc())
        return 0.0;
    return negative ? -value : value;
}

std::string FormatFixed6(double value) {
    // The longest is -DBL_MAX: 309 digits, the point and six decimals.
    char buffer[std::numeric_limits<double>::max_exponent10 + 16];
    const auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (error != std::errc()) return std::string();
    return std::string(buffer, last);
}
