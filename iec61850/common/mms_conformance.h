// The bits of the initiate exchange's servicesSupported and parameterCBB, by name: what a peer
// claims to serve and which variable access features it has.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace relvaro::common {

// The names of the bits set in a bit string as the initiate PDU carries it (the unused-bits
// octet first, then the bits from the most significant one of each octet): "getNameList",
// "read", ...; "str1", "vnam", ... A set bit without a name is given as "bit N".
std::vector<std::string_view> supportedServiceNames(std::span<const std::uint8_t> bitString);
std::vector<std::string_view> parameterCbbNames(std::span<const std::uint8_t> bitString);

}  // namespace relvaro::common
