// The basic types of SCL (bType) as MMS types, their values when a file gives none, and their
// values from the text of a Val.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"

namespace relvaro::scl::detail {

// An EnumType: literal text to ordinal.
struct EnumType {
    std::string id;
    std::map<std::string, std::int32_t, std::less<>> ordinals;
    bool fitsInt8 = true;  // every ordinal; then it is served as an 8-bit integer
};

struct BasicType {
    enum class Kind {
        Boolean,
        Signed,
        Unsigned,
        Float,
        Enum,
        CodedEnum,
        BitString,
        UtcTime,
        BinaryTime,
        VisibleString,
        UnicodeString,
        OctetString,
        Struct
    };
    const char* name;
    Kind kind;
    // bits of an integer or a bit string, width of a float, octets of a binary time; the bound of
    // a string (negative: up to that many).
    int size;
    const char* const* literals = nullptr;  // CodedEnum: the four values' texts
    bool variableLength = false;            // BitString: described as up to size bits, as peers do
};

// The basic type of that bType name; null when there is none.
const BasicType* basicType(std::string_view name);

// The MMS type of a basic type (an Enum's width depends on its EnumType).
mms::TypeSpecification typeOf(const BasicType& type, const EnumType* enumType);

// The value of a basic type where nothing sets one: false, 0, empty, all bits clear.
mms::MmsValuePtr defaultValue(const BasicType& type);

// The value of a Val's text; null, with why in `reason`, when the text is no value of the type.
mms::MmsValuePtr parseValue(const BasicType& type, const EnumType* enumType, std::string_view text,
                            std::string& reason);

}  // namespace relvaro::scl::detail
