#include "server/ValueText.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "mms_value.h"
#include "server/NumberText.h"
#include "server/TextConversion.h"

namespace {

// Size of the zero-filled buffer a number or a time is rendered into.
constexpr size_t kRenderBufferSize = 256;

// Truncation toward zero; a number outside the target's range gives the nearest end of it,
// not-a-number gives 0.
template <typename Int>
Int TruncateToward0(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = -static_cast<double>(std::numeric_limits<Int>::min());  // 2^(bits-1)
    if (value >= kLimit) return std::numeric_limits<Int>::max();
    if (value <= -kLimit) return std::numeric_limits<Int>::min();
    return static_cast<Int>(value);
}

// strtoul with base 10 for a 32-bit unsigned long: leading white space, an optional sign (a
// minus negates within the unsigned range), digits up to the first other character; 0 without
// digits; 4294967295 for any magnitude beyond it.
uint32_t ParseUnsigned32(const std::string& text) {
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || magnitude > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

}  // namespace

std::string RenderValue(const MmsValue* value) {
    char buffer[kRenderBufferSize] = {};
    switch (MmsValue_getType(value)) {
        case MMS_BOOLEAN:
            std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(MmsValue_getBoolean(value)));
            break;
        case MMS_BIT_STRING:
            std::snprintf(buffer, sizeof buffer, "%d",
                          static_cast<int>(static_cast<int32_t>(MmsValue_getBitStringAsInteger(value))));
            break;
        case MMS_INTEGER: std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(MmsValue_toInt32(value))); break;
        case MMS_UNSIGNED:
            std::snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(MmsValue_toUint32(value)));
            break;
        case MMS_FLOAT: return FormatFixed6(static_cast<double>(MmsValue_toFloat(value)));
        case MMS_VISIBLE_STRING:
        case MMS_STRING: {
            // Rendered whole: a converted text may be longer than the render buffer.
            const char* text = MmsValue_toString(value);
            return Utf8ToAnsi(std::string(text != nullptr ? text : ""));
        }
        case MMS_UTC_TIME: {
            const auto seconds = static_cast<std::time_t>(MmsValue_toUnixTimestamp(value));
            std::tm local{};
#ifdef _WIN32
            if (localtime_s(&local, &seconds) != 0) break;
#else
            tzset();  // follow the time zone as localtime does
            if (localtime_r(&seconds, &local) == nullptr) break;
#endif
            std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
            break;
        }
        default: break;
    }
    return std::string(buffer);
}

namespace {

// The integer store's capacity in octets; 0 when the value has none.
int IntegerCapacity(MmsValue* value) {
    const Asn1PrimitiveValue* part = MmsValue_getIntegerPart(value);
    return part != nullptr ? Asn1PrimitiveValue_getMaxSize(part) : 0;
}

void StoreSigned(MmsValue* value, const std::string& text) {
    const double number = ParseDecimal(text);
    const int capacity = IntegerCapacity(value);
    if (capacity >= 8) {
        MmsValue_setInt64(value, TruncateToward0<int64_t>(number));
    } else if (capacity >= 4) {
        MmsValue_setInt32(value, TruncateToward0<int32_t>(number));
    } else if (capacity >= 2) {
        MmsValue_setInt16(value, static_cast<int16_t>(TruncateToward0<int32_t>(number)));
    } else if (capacity == 1) {
        MmsValue_setInt8(value, static_cast<int8_t>(TruncateToward0<int32_t>(number)));
    }
}

void StoreUnsigned(MmsValue* value, const std::string& text) {
    const uint32_t number = ParseUnsigned32(text);
    const int capacity = IntegerCapacity(value);
    if (capacity >= 4) {
        MmsValue_setUint32(value, number);
    } else if (capacity >= 2) {
        MmsValue_setUint16(value, static_cast<uint16_t>(number));
    } else if (capacity == 1) {
        MmsValue_setUint8(value, static_cast<uint8_t>(number));
    }
}

}  // namespace

bool StoreValueText(MmsValue* value, const std::string& text) {
    switch (MmsValue_getType(value)) {
        case MMS_BOOLEAN:
            // atol's number; strtol is atol with a defined result beyond the range of long.
            MmsValue_setBoolean(value, std::strtol(text.c_str(), nullptr, 10) != 0);
            return true;
        case MMS_INTEGER: StoreSigned(value, text); return true;
        case MMS_UNSIGNED: StoreUnsigned(value, text); return true;
        case MMS_FLOAT: MmsValue_setDouble(value, ParseDecimal(text)); return true;
        case MMS_VISIBLE_STRING: MmsValue_setVisibleString(value, text.c_str()); return true;
        case MMS_STRING:
            // Unicode strings are UTF-8 on the wire; visible strings go as typed.
            MmsValue_setMmsString(value, AnsiToUtf8(text).c_str());
            return true;
        default: return false;
    }
}
