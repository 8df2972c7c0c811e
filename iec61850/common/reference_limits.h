// The lengths an IEC 61850 object reference may have on MMS: a domain name (the logical device)
// and an item name are MMS identifiers, and the whole reference is bounded by the standard.
#pragma once

#include <cstddef>

namespace relvaro::common {

inline constexpr std::size_t kMaxObjectReferenceLength = 129;
inline constexpr std::size_t kMaxDomainNameLength = 64;     // before the slash
inline constexpr std::size_t kMaxItemReferenceLength = 62;  // after the slash

}  // namespace relvaro::common
