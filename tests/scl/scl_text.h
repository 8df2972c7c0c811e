// Values and types of the SCL tests in short, to compare with one string.
#pragma once

#include <cstdio>
#include <string>

#include "iec61850/mms/type_specification.h"
#include "mms_value.h"

namespace relvaro::test {

// A value in short: true, 12, u12, 1.5, b01, "text", o<octets>, t<ms>, bt<ms>, [..], {..}.
inline std::string textOf(const MmsValue* value) {
    // A null value becomes "null" rather than failing, so a missing element still compares as
    // text.
    if (value == nullptr) return "null";
    switch (MmsValue_getType(value)) {
        case MMS_BOOLEAN: return MmsValue_getBoolean(value) ? "true" : "false";
        case MMS_INTEGER: return std::to_string(MmsValue_toInt64(value));
        // Unsigned values carry a u prefix to tell them from integers: sboTimeout reads "u30000".
        case MMS_UNSIGNED: return "u" + std::to_string(MmsValue_toUint32(value));
        case MMS_FLOAT: {
            char text[32];
            // %g gives a short form such as 45.5, 1.25 or 0, with at most six significant digits.
            std::snprintf(text, sizeof text, "%g", MmsValue_toDouble(value));
            return text;
        }
        case MMS_BIT_STRING: {
            std::string bits = "b";
            // Bits are printed from index 0 up, so a 2-bit string with only bit 1 set prints
            // "b01".
            for (int i = 0; i < MmsValue_getBitStringSize(value); ++i)
                bits += MmsValue_getBitStringBit(value, i) ? '1' : '0';
            return bits;
        }
        case MMS_VISIBLE_STRING:
        case MMS_STRING: return "\"" + std::string(MmsValue_toString(value)) + "\"";
        // Only the octet count is shown, not the contents: an empty octet string prints "o0".
        case MMS_OCTET_STRING: return "o" + std::to_string(MmsValue_getOctetStringSize(value));
        case MMS_UTC_TIME: return "t" + std::to_string(MmsValue_getUtcTimeInMs(value));
        case MMS_BINARY_TIME: return "bt" + std::to_string(MmsValue_getBinaryTimeAsUtcMs(value));
        case MMS_ARRAY:
        case MMS_STRUCTURE: {
            // Arrays and structures are walked alike through element count and index, and differ
            // only in brackets: "[0,0,7,0]" versus "{62,3}".
            const bool array = MmsValue_getType(value) == MMS_ARRAY;
            std::string text = array ? "[" : "{";
            for (int i = 0; i < MmsValue_getArraySize(value); ++i)
                text += (i ? "," : "") + textOf(MmsValue_getElement(value, i));
            return text + (array ? "]" : "}");
        }
        case MMS_DATA_ACCESS_ERROR: return "error" + std::to_string(MmsValue_getDataAccessError(value));
        default: return "type" + std::to_string(MmsValue_getType(value));
    }
}

// A type in short: int8, uint32, float32, bits13, vstring255, ostring64, utc, btime6,
// array5 of {mag:{f:float32},...}.
inline std::string textOf(const mms::TypeSpecification& type) {
    // The sign of size is dropped, so -255 and 255 both print as 255.
    const std::string bound = std::to_string(type.size < 0 ? -type.size : type.size);
    switch (type.type) {
        case MMS_BOOLEAN: return "bool";
        case MMS_INTEGER: return "int" + bound;
        case MMS_UNSIGNED: return "uint" + bound;
        case MMS_FLOAT: return "float" + bound;
        case MMS_BIT_STRING: return "bits" + bound;
        case MMS_VISIBLE_STRING: return "vstring" + bound;
        case MMS_STRING: return "ustring" + bound;
        case MMS_OCTET_STRING: return "ostring" + bound;
        // No width is shown for UTC time.
        case MMS_UTC_TIME: return "utc";
        case MMS_BINARY_TIME: return "btime" + bound;
        // An array is its bound plus its first element type, e.g. "array5 of
        // {mag:{f:float32},ang:{f:float32}}". at(0) throws if no element type is present.
        case MMS_ARRAY: return "array" + bound + " of " + textOf(type.elements.at(0));
        case MMS_STRUCTURE: {
            std::string text = "{";
            for (const auto& element : type.elements)
                text += (text.size() > 1 ? "," : "") + element.name + ":" + textOf(element);
            return text + "}";
        }
        default: return "type" + std::to_string(type.type);
    }
}

}  // namespace relvaro::test
