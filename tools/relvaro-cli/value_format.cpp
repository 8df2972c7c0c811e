#include "tools/relvaro-cli/value_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "server/ValueText.h"
#include "tools/relvaro-cli/cli_context.h"

namespace relvaro::cli {

namespace {

std::string hex(const MmsValue* value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const std::uint8_t* octets = MmsValue_getOctetStringBuffer(value);
    for (int i = 0; i < MmsValue_getOctetStringSize(value); ++i) {
        text += digits[octets[i] >> 4];
        text += digits[octets[i] & 0xf];
    }
    return text;
}

std::string bits(const MmsValue* value) {
    std::string text;
    for (int i = 0; i < MmsValue_getBitStringSize(value); ++i) text += MmsValue_getBitStringBit(value, i) ? '1' : '0';
    return text;
}

// A single-precision number as the shortest decimal that reads back as it (1.2, not
// 1.2000000476837158); a double as it is.
double jsonNumber(const MmsValue* value) {
    const double number = MmsValue_toDouble(value);
    if (MmsValue_getFloatExponentWidth(value) != 8) return number;
    const float single = MmsValue_toFloat(value);
    char text[32];
    for (int digits = 6; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(single));
        if (std::strtof(text, nullptr) == single) return std::strtod(text, nullptr);
    }
    return number;
}

}  // namespace

std::string valueText(const MmsValue* value) {
    if (value == nullptr) return "";
    switch (MmsValue_getType(value)) {
        case MMS_STRUCTURE:
        case MMS_ARRAY: {
            std::string text = "{";
            for (int i = 0; i < MmsValue_getArraySize(value); ++i) {
                if (i > 0) text += ", ";
                text += valueText(MmsValue_getElement(value, i));
            }
            return text + "}";
        }
        case MMS_OCTET_STRING: return hex(value);
        case MMS_BINARY_TIME: return isoUtc(MmsValue_getBinaryTimeAsUtcMs(value));
        case MMS_DATA_ACCESS_ERROR: return "<error: " + accessErrorText(MmsValue_getDataAccessError(value)) + ">";
        default: return RenderValue(value);
    }
}

nlohmann::json valueJson(const MmsValue* value) {
    if (value == nullptr) return nullptr;
    switch (MmsValue_getType(value)) {
        case MMS_STRUCTURE:
        case MMS_ARRAY: {
            auto elements = nlohmann::json::array();
            for (int i = 0; i < MmsValue_getArraySize(value); ++i)
                elements.push_back(valueJson(MmsValue_getElement(value, i)));
            return elements;
        }
        case MMS_BOOLEAN: return MmsValue_getBoolean(value);
        case MMS_BIT_STRING: return bits(value);
        case MMS_INTEGER: return MmsValue_toInt64(value);
        case MMS_UNSIGNED: return MmsValue_toUint32(value);
        case MMS_FLOAT: return jsonNumber(value);
        case MMS_OCTET_STRING: return hex(value);
        case MMS_VISIBLE_STRING:
        case MMS_STRING: {
            const char* text = MmsValue_toString(value);
            return text != nullptr ? text : "";
        }
        case MMS_UTC_TIME: return isoUtc(MmsValue_getUtcTimeInMs(value));
        case MMS_BINARY_TIME: return isoUtc(MmsValue_getBinaryTimeAsUtcMs(value));
        case MMS_DATA_ACCESS_ERROR: return {{"error", accessErrorText(MmsValue_getDataAccessError(value))}};
        default: return nullptr;
    }
}

std::string typeName(MmsType type) {
    switch (type) {
        case MMS_ARRAY: return "array";
        case MMS_STRUCTURE: return "structure";
        case MMS_BOOLEAN: return "boolean";
        case MMS_BIT_STRING: return "bit-string";
        case MMS_INTEGER: return "integer";
        case MMS_UNSIGNED: return "unsigned";
        case MMS_FLOAT: return "float";
        case MMS_OCTET_STRING: return "octet-string";
        case MMS_VISIBLE_STRING: return "visible-string";
        case MMS_GENERALIZED_TIME: return "generalized-time";
        case MMS_BINARY_TIME: return "binary-time";
        case MMS_BCD: return "bcd";
        case MMS_OBJ_ID: return "object-id";
        case MMS_STRING: return "mms-string";
        case MMS_UTC_TIME: return "utc-time";
        case MMS_DATA_ACCESS_ERROR: return "access-error";
    }
    return "unknown";
}

std::string specificationText(MmsVariableSpecification* type) {
    const MmsType kind = MmsVariableSpecification_getType(type);
    const int size = MmsVariableSpecification_getSize(type);
    switch (kind) {
        case MMS_ARRAY: return "array[" + std::to_string(size) + "]";
        case MMS_BIT_STRING:
        case MMS_INTEGER:
        case MMS_UNSIGNED:
        case MMS_FLOAT:
        case MMS_OCTET_STRING:
        case MMS_VISIBLE_STRING:
        case MMS_STRING: return typeName(kind) + "(" + std::to_string(size < 0 ? -size : size) + ")";
        default: return typeName(kind);
    }
}

nlohmann::json describedValue(const MmsValue* value) {
    return {{"type", typeName(MmsValue_getType(value))}, {"value", valueJson(value)}, {"text", valueText(value)}};
}

bool storeCommandLineText(MmsValue* value, const std::string& text) {
    const MmsType type = MmsValue_getType(value);
    if (type == MMS_BOOLEAN) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const char* on : {"true", "on", "1"})
            if (lower == on) {
                MmsValue_setBoolean(value, true);
                return true;
            }
        for (const char* off : {"false", "off", "0"})
            if (lower == off) {
                MmsValue_setBoolean(value, false);
                return true;
            }
        throw CliError("'" + text + "' is not a boolean (true/false, on/off, 1/0)", 2);
    }
    if (type == MMS_INTEGER || type == MMS_UNSIGNED || type == MMS_FLOAT) {
        char* end = nullptr;
        errno = 0;
        std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno == ERANGE) throw CliError("'" + text + "' is not a number", 2);
    }
    if (type != MMS_INTEGER && type != MMS_UNSIGNED && type != MMS_FLOAT && type != MMS_VISIBLE_STRING &&
        type != MMS_STRING)
        return false;
    return StoreValueText(value, text);
}

}  // namespace relvaro::cli
