// Pieces every MMS service codec shares: the confirmed envelope around a service element,
// the elements of a constructed one, a string's text, TRUE written the way peers write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/ber/ber.h"

namespace relvaro::mms::parts {

inline constexpr std::uint8_t kConfirmedRequestTag = 0xA0;
inline constexpr std::uint8_t kConfirmedResponseTag = 0xA1;

// A confirmed request or response PDU (pduTag) with its invoke id around service.
ber::Bytes confirmed(std::uint8_t pduTag, std::uint32_t invokeId, ber::ByteView service);
// The same around a context-specific service element whose tag number (below 128) takes the
// long form (the file services, ReadJournal), and whether an element is that service.
ber::Bytes confirmedLongService(std::uint8_t pduTag, std::uint32_t invokeId, std::uint8_t number, bool constructed,
                                ber::ByteView content);
bool isLongService(const ber::Tlv& element, std::uint8_t number, bool constructed);
// All elements of a constructed element, or nullopt when its content is malformed.
std::optional<std::vector<ber::Tlv>> children(ber::ByteView content);
std::string text(ber::ByteView content);
// A BOOLEAN as reference peers write it in requests and descriptions: 01 for TRUE.
void booleanOne(ber::Writer& w, std::uint8_t tag, bool value);

// The tag numbers (context class) of the Data CHOICE and of the TypeSpecification CHOICE: a
// number names the same type in both (typeName is the description's only, booleanArray the
// data's only).
namespace type_tags {
enum TypeTag : std::uint8_t {
    kTypeName = 0,
    kArray = 1,
    kStructure = 2,
    kBoolean = 3,
    kBitString = 4,
    kInteger = 5,
    kUnsigned = 6,
    kFloat = 7,
    kOctetString = 9,
    kVisibleString = 10,
    kGeneralizedTime = 11,
    kBinaryTime = 12,
    kBcd = 13,
    kBooleanArray = 14,
    kObjId = 15,
    kMmsString = 16,
    kUtcTime = 17,
};
inline constexpr std::uint8_t primitiveTag(TypeTag tag) { return static_cast<std::uint8_t>(ber::kContext | tag); }
inline constexpr std::uint8_t constructedTag(TypeTag tag) {
    return static_cast<std::uint8_t>(ber::kContext | ber::kConstructed | tag);
}
}  // namespace type_tags

}  // namespace relvaro::mms::parts
