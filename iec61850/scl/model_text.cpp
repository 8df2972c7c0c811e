/*
 * Turns MMS values, type specifications and '$'-separated object names into short texts for
 * difference reports. valueText works recursively: structures and arrays go through joined, which
 * calls valueText again for each element. The comparison uses these texts as the compared form of
 * configuration values and report settings. Changing a format therefore changes which values count
 * as equal, not only how they read.
 */
#include "iec61850/scl/model_text.h"

#include <charconv>
#include <cstdio>

namespace relvaro::scl {

namespace {

// An exponent width of 8 is printed as a float, anything else as a double. to_chars without a
// format gives the shortest text that reads back to the same value, so 0.1f prints as "0.1". Forty
// characters hold any such text.
std::string floatText(const MmsValue& value) {
    char text[40];
    const auto result = MmsValue_getFloatExponentWidth(&value) == 8
                            ? std::to_chars(text, text + sizeof text, MmsValue_toFloat(&value))
                            : std::to_chars(text, text + sizeof text, MmsValue_toDouble(&value));
    return std::string(text, result.ptr);
}

// A missing element prints as "?"; a structure holding true and 5 gives "{true, 5}".
std::string joined(const MmsValue& value, char open, char close) {
    std::string text(1, open);
    for (int i = 0; i < MmsValue_getArraySize(&value); ++i) {
        if (i > 0) text += ", ";
        const MmsValue* element = MmsValue_getElement(&value, i);
        text += element ? valueText(*element) : "?";
    }
    return text + close;
}

}  // namespace

std::string valueText(const MmsValue& value) {
    switch (MmsValue_getType(&value)) {
        case MMS_BOOLEAN: return MmsValue_getBoolean(&value) ? "true" : "false";
        case MMS_INTEGER: return std::to_string(MmsValue_toInt64(&value));
        // Read through MmsValue_toUint32, so the text is the 32-bit unsigned reading of the value.
        case MMS_UNSIGNED: return std::to_string(MmsValue_toUint32(&value));
        case MMS_FLOAT: return floatText(value);
        case MMS_VISIBLE_STRING:
        case MMS_STRING: {
            const char* text = MmsValue_toString(&value);
            // A null string gives empty text.
            return text ? text : "";
        }
        case MMS_BIT_STRING: {
            std::string bits;
            // Bits are written in index order, bit 0 first: three bits set, clear and set give
            // "101".
            for (int i = 0; i < MmsValue_getBitStringSize(&value); ++i)
                bits += MmsValue_getBitStringBit(&value, i) ? '1' : '0';
            return bits;
        }
        case MMS_OCTET_STRING: {
            std::string hex;
            const std::uint8_t* bytes = MmsValue_getOctetStringBuffer(&value);
            char pair[3];
            // Two lowercase hex digits per byte with no separator: bytes 0x0a and 0xff give
            // "0aff".
            for (int i = 0; i < MmsValue_getOctetStringSize(&value); ++i) {
                std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
                hex += pair;
            }
            return hex;
        }
        case MMS_UTC_TIME: return std::to_string(MmsValue_getUtcTimeInMs(&value)) + " ms";
        case MMS_BINARY_TIME: return std::to_string(MmsValue_getBinaryTimeAsUtcMs(&value)) + " ms";
        case MMS_STRUCTURE: return joined(value, '{', '}');
        case MMS_ARRAY: return joined(value, '[', ']');
        // Only the numeric access error code is shown.
        case MMS_DATA_ACCESS_ERROR: return "access error " + std::to_string(MmsValue_getDataAccessError(&value));
        default: return "?";
    }
}

// A negative size marks a variable-length string and is printed by magnitude. Size -255 gives
// "VisString255" and 64 gives "VisStringFixed64". Bit strings drop the sign, as firstGap treats
// both forms as alike.
std::string typeText(const mms::TypeSpecification& type) {
    const int bound = type.size < 0 ? -type.size : type.size;
    switch (type.type) {
        case MMS_BOOLEAN: return "BOOLEAN";
        case MMS_INTEGER: return "INT" + std::to_string(type.size);
        case MMS_UNSIGNED: return "INT" + std::to_string(type.size) + "U";
        case MMS_FLOAT: return "FLOAT" + std::to_string(type.size);
        case MMS_VISIBLE_STRING: return (type.size < 0 ? "VisString" : "VisStringFixed") + std::to_string(bound);
        case MMS_STRING: return (type.size < 0 ? "Unicode" : "UnicodeFixed") + std::to_string(bound);
        case MMS_OCTET_STRING: return (type.size < 0 ? "Octet" : "OctetFixed") + std::to_string(bound);
        case MMS_BIT_STRING: return "BitString" + std::to_string(bound);
        case MMS_UTC_TIME: return "Timestamp";
        case MMS_BINARY_TIME: return "BinaryTime" + std::to_string(type.size);
        case MMS_ARRAY:
            return "Array" + std::to_string(type.size) + " of " +
                   (type.elements.empty() ? "?" : typeText(type.elements[0]));
        case MMS_STRUCTURE: {
            std::string text = "Struct{";
            for (std::size_t i = 0; i < type.elements.size(); ++i) {
                if (i > 0) text += ", ";
                // Unnamed components are printed by type only, as in "Struct{INT32, mag
                // Struct{...}}".
                if (!type.elements[i].name.empty()) text += type.elements[i].name + ' ';
                text += typeText(type.elements[i]);
            }
            return text + '}';
        }
        default: return "?";
    }
}

// With a second '$', the text between the two is the FC and the rest is the path: domain LD with
// "LLN0$ST$Mod$stVal" gives "LD/LLN0.Mod.stVal[ST]". With only one '$', "LLN0$ST" gives
// "LD/LLN0[ST]"; with none, the item is joined as it stands.
std::string referenceOf(const std::string& domain, const std::string& item) {
    const auto first = item.find('$');
    if (first == std::string::npos) return domain + '/' + item;
    const auto second = item.find('$', first + 1);
    const std::string fc = item.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string path = item.substr(0, first);
    if (second != std::string::npos) {
        std::string rest = item.substr(second + 1);
        for (char& c : rest)
            if (c == '$') c = '.';
        path += '.' + rest;
    }
    return domain + '/' + path + '[' + fc + ']';
}

}  // namespace relvaro::scl
