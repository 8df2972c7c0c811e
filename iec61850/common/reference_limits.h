// The lengths an IEC 61850 object reference may have on MMS: a domain name (the logical device)
// and an item name are MMS identifiers, and the whole reference is bounded by the standard.
#pragma once

#include <cstddef>
#include <string_view>

namespace relvaro::common {

inline constexpr std::size_t kMaxObjectReferenceLength = 129;
inline constexpr std::size_t kMaxDomainNameLength = 64;     // before the slash
inline constexpr std::size_t kMaxItemReferenceLength = 62;  // after the slash
inline constexpr std::size_t kMaxIdentifierLength = 64;

// An MMS identifier: 1 to 64 letters, digits, '_' and '$', not starting with a digit. Names a
// client brings that become visible to others are held to it.
constexpr bool isMmsIdentifier(std::string_view name) {
    if (name.empty() || name.size() > kMaxIdentifierLength || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
    }
    return true;
}

}  // namespace relvaro::common
