/*
 * Describes the SCL basic types in one table and maps each to an MMS type specification, a zero
 * default value and a parser for SCL value text. basicType looks a name up in kTypes; typeOf and
 * defaultValue switch on its kind. parseValue trims the text except for strings, checks range,
 * length or form, and returns null with reason set when the text does not fit. Sizes are bits for
 * numbers and bit strings, characters or octets for strings, and a negative size means a variable
 * length up to its absolute value.
 */
#include "iec61850/scl/scl_basic_types.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace relvaro::scl::detail {

namespace {

using Kind = BasicType::Kind;
using mms::MmsValuePtr;

// Double point positions and step commands, in the order of their two bits' value.
constexpr const char* kDbpos[] = {"intermediate-state", "off", "on", "bad-state"};
constexpr const char* kTcmd[] = {"stop", "lower", "higher", "reserved"};

// Each row gives the SCL name, kind, size and, for coded enums, the four literals; a final true
// marks a bit string of variable length.
constexpr BasicType kTypes[] = {
    {"BOOLEAN", Kind::Boolean, 0},
    {"INT8", Kind::Signed, 8},
    {"INT16", Kind::Signed, 16},
    {"INT24", Kind::Signed, 24},
    {"INT32", Kind::Signed, 32},
    {"INT64", Kind::Signed, 64},
    {"INT128", Kind::Signed, 128},
    {"INT8U", Kind::Unsigned, 8},
    {"INT16U", Kind::Unsigned, 16},
    {"INT24U", Kind::Unsigned, 24},
    {"INT32U", Kind::Unsigned, 32},
    {"FLOAT32", Kind::Float, 32},
    {"FLOAT64", Kind::Float, 64},
    {"Enum", Kind::Enum, 8},
    {"Dbpos", Kind::CodedEnum, 2, kDbpos},
    {"Tcmd", Kind::CodedEnum, 2, kTcmd},
    {"Quality", Kind::BitString, 13, nullptr, true},
    {"Check", Kind::BitString, 2, nullptr, true},
    {"TrgOps", Kind::BitString, 6, nullptr, true},
    {"OptFlds", Kind::BitString, 10, nullptr, true},
    {"SvOptFlds", Kind::BitString, 5},
    {"Timestamp", Kind::UtcTime, 0},
    {"EntryTime", Kind::BinaryTime, 6},
    {"VisString32", Kind::VisibleString, -32},
    {"VisString64", Kind::VisibleString, -64},
    {"VisString65", Kind::VisibleString, -65},
    {"VisString129", Kind::VisibleString, -129},
    {"VisString255", Kind::VisibleString, -255},
    {"ObjRef", Kind::VisibleString, -129},
    {"Currency", Kind::VisibleString, -3},
    {"Unicode255", Kind::UnicodeString, -255},
    {"Octet64", Kind::OctetString, -64},
    {"EntryID", Kind::OctetString, 8},
    {"Struct", Kind::Struct, 0},
};

// Two's complement when signed: 8 signed bits hold -128..127, 8 unsigned 0..255. At 64 bits every
// int64 fits signed and any non-negative one unsigned, so no shift by 64 is made.
bool fitsBits(std::int64_t v, int bits, bool isSigned) {
    if (bits >= 64) return isSigned || v >= 0;
    if (isSigned) return v >= -(std::int64_t{1} << (bits - 1)) && v < (std::int64_t{1} << (bits - 1));
    return v >= 0 && v < (std::int64_t{1} << bits);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t v = 0;
    // One leading '+' is dropped since from_chars does not accept it; the rest must be wholly an
    // int64, so "", "12a" and overflowing text give nullopt.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of blanks only gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "2026-12-16T10:59:00.123Z" (seconds' fraction and zone optional; UTC) in ms since 1970.
std::optional<std::uint64_t> parseTime(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    const std::string copy(text);
    // %n records how far sscanf read so the fraction and zone can be checked after the six fields.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return std::nullopt;
    if (year < 1970 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
    std::uint64_t ms = 0;
    // Up to three fraction digits become milliseconds and further digits are skipped: ".5" gives
    // 500, ".1239" gives 123; a '.' without digits is rejected.
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        int digits = 0;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            if (digits++ < 3) ms = ms * 10 + static_cast<std::uint64_t>(rest.front() - '0');
            rest.remove_prefix(1);
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 3; ++digits) ms *= 10;
    }
    // Only "Z" or nothing may follow the time.
    if (rest == "Z") rest = {};
    if (!rest.empty()) return std::nullopt;
    // Days since 1970 of a proleptic Gregorian date.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return static_cast<std::uint64_t>(((days * 24 + hour) * 60 + minute) * 60 + second) * 1000 + ms;
}

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so a character of two bytes
// counts once.
std::size_t codePoints(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

MmsValuePtr bitString(int size, unsigned bits) {  // bits: the first bit is the most significant
    MmsValuePtr v(MmsValue_newBitString(size));
    // bitString(2, 2) sets bit 0 and clears bit 1, giving "10", the literal at index 2.
    for (int i = 0; i < size; ++i) MmsValue_setBitStringBit(v.get(), i, ((bits >> (size - 1 - i)) & 1u) != 0);
    return v;
}

}  // namespace

// Exact, case-sensitive name match; nullptr for names not in the table.
const BasicType* basicType(std::string_view name) {
    for (const BasicType& type : kTypes)
        if (name == type.name) return &type;
    return nullptr;
}

mms::TypeSpecification typeOf(const BasicType& type, const EnumType* enumType) {
    mms::TypeSpecification spec;
    spec.size = type.size;
    switch (type.kind) {
        case Kind::Boolean: spec.type = MMS_BOOLEAN; break;
        case Kind::Signed: spec.type = MMS_INTEGER; break;
        case Kind::Unsigned: spec.type = MMS_UNSIGNED; break;
        case Kind::Float:
            spec.type = MMS_FLOAT;
            spec.exponentWidth = type.size == 32 ? 8 : 11;
            break;
        case Kind::Enum:
            spec.type = MMS_INTEGER;
            // An Enum is 8 bits unless its EnumType does not fit INT8, then 32; without an
            // EnumType it stays 8.
            spec.size = enumType == nullptr || enumType->fitsInt8 ? 8 : 32;
            break;
        case Kind::CodedEnum:
        case Kind::BitString:
            spec.type = MMS_BIT_STRING;
            // Variable-length bit strings get a negative size like strings; coded enums keep 2
            // fixed bits.
            if (type.variableLength) spec.size = -type.size;
            break;
        case Kind::UtcTime: spec.type = MMS_UTC_TIME; break;
        case Kind::BinaryTime: spec.type = MMS_BINARY_TIME; break;
        case Kind::VisibleString: spec.type = MMS_VISIBLE_STRING; break;
        case Kind::UnicodeString: spec.type = MMS_STRING; break;
        case Kind::OctetString: spec.type = MMS_OCTET_STRING; break;
        case Kind::Struct: spec.type = MMS_STRUCTURE; break;
    }
    return spec;
}

MmsValuePtr defaultValue(const BasicType& type) {
    switch (type.kind) {
        case Kind::Boolean: return MmsValuePtr(MmsValue_newBoolean(false));
        case Kind::Signed:
        case Kind::Enum:
            return MmsValuePtr(type.size > 32 ? MmsValue_newIntegerFromInt64(0) : MmsValue_newIntegerFromInt32(0));
        case Kind::Unsigned: return MmsValuePtr(MmsValue_newUnsignedFromUint32(0));
        case Kind::Float: return MmsValuePtr(type.size == 32 ? MmsValue_newFloat(0.0f) : MmsValue_newDouble(0.0));
        case Kind::CodedEnum:
        case Kind::BitString: return MmsValuePtr(MmsValue_newBitString(type.size));
        case Kind::UtcTime: return MmsValuePtr(MmsValue_newUtcTime(0));
        case Kind::BinaryTime: return MmsValuePtr(MmsValue_newBinaryTime(false));
        case Kind::VisibleString: return MmsValuePtr(MmsValue_newVisibleString(""));
        case Kind::UnicodeString: return MmsValuePtr(MmsValue_newMmsString(""));
        case Kind::OctetString:
            // A variable octet string starts empty with its maximum as capacity; a fixed one
            // starts with size zero octets.
            return MmsValuePtr(type.size < 0 ? MmsValue_newOctetString(0, -type.size)
                                             : MmsValue_newOctetString(type.size, type.size));
        case Kind::Struct: break;
    }
    // Struct has no basic value and gives nullptr.
    return nullptr;
}

MmsValuePtr parseValue(const BasicType& type, const EnumType* enumType, std::string_view raw, std::string& reason) {
    // String and octet string texts are kept as they are, so their spaces count.
    const std::string_view text =
        type.kind == Kind::VisibleString || type.kind == Kind::UnicodeString || type.kind == Kind::OctetString
            ? raw
            : trimmed(raw);
    const auto invalid = [&](const std::string& why) {
        // Quotes at most 64 characters of the raw text; the null value returned is every case's
        // failure signal.
        reason = "\"" + std::string(raw.substr(0, 64)) + "\" is " + why;
        return MmsValuePtr();
    };
    switch (type.kind) {
        case Kind::Boolean:
            if (text == "true" || text == "1") return MmsValuePtr(MmsValue_newBoolean(true));
            if (text == "false" || text == "0") return MmsValuePtr(MmsValue_newBoolean(false));
            return invalid("no BOOLEAN");
        case Kind::Signed:
        case Kind::Unsigned: {
            const auto v = parseInteger(text);
            const bool isSigned = type.kind == Kind::Signed;
            if (!v || !fitsBits(*v, type.size, isSigned)) return invalid(std::string("no ") + type.name);
            // fitsBits has already kept unsigned values within 32 bits.
            if (!isSigned) return MmsValuePtr(MmsValue_newUnsignedFromUint32(static_cast<std::uint32_t>(*v)));
            return MmsValuePtr(type.size > 32 ? MmsValue_newIntegerFromInt64(*v)
                                              : MmsValue_newIntegerFromInt32(static_cast<std::int32_t>(*v)));
        }
        case Kind::Float: {
            const std::string copy(text);
            char* end = nullptr;
            errno = 0;
            const double v = std::strtod(copy.c_str(), &end);
            // The whole text must convert, without range error or infinity; FLOAT32 also rejects
            // magnitudes above float's maximum, so "1e39" fails there but passes FLOAT64.
            if (copy.empty() || end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(v) ||
                (type.size == 32 && std::fabs(v) > std::numeric_limits<float>::max()))
                return invalid(std::string("no ") + type.name);
            return MmsValuePtr(type.size == 32 ? MmsValue_newFloat(static_cast<float>(v)) : MmsValue_newDouble(v));
        }
        case Kind::Enum: {
            if (enumType == nullptr) return invalid("an Enum without its EnumType");
            const auto found = enumType->ordinals.find(text);
            if (found == enumType->ordinals.end()) return invalid("no value of EnumType " + enumType->id);
            return MmsValuePtr(MmsValue_newIntegerFromInt32(found->second));
        }
        case Kind::CodedEnum:
            // The literal's index among the four is the two-bit value.
            for (unsigned i = 0; i < 4; ++i)
                if (text == type.literals[i]) return bitString(2, i);
            return invalid(std::string("no ") + type.name);
        case Kind::BitString: {
            // Exactly size characters of 0 and 1, the first character the first bit: a Quality
            // needs 13.
            if (static_cast<int>(text.size()) != type.size || text.find_first_not_of("01") != std::string_view::npos)
                return invalid(std::to_string(type.size) + " bits (0 and 1)");
            MmsValuePtr v(MmsValue_newBitString(type.size));
            for (int i = 0; i < type.size; ++i)
                MmsValue_setBitStringBit(v.get(), i, text[static_cast<std::size_t>(i)] == '1');
            return v;
        }
        case Kind::UtcTime:
        case Kind::BinaryTime: {
            const auto ms = parseTime(text);
            if (!ms || (type.kind == Kind::BinaryTime && *ms < 441763200000ULL))  // binary time starts in 1984
                return invalid("no time (YYYY-MM-DDThh:mm:ss.fffZ)");
            if (type.kind == Kind::UtcTime) return MmsValuePtr(MmsValue_newUtcTimeByMsTime(*ms));
            MmsValuePtr v(MmsValue_newBinaryTime(false));
            MmsValue_setBinaryTime(v.get(), *ms);
            return v;
        }
        case Kind::VisibleString:
        case Kind::UnicodeString: {
            const bool visible = type.kind == Kind::VisibleString;
            // Visible strings count bytes, Unicode strings code points, both against the absolute
            // bound: VisString255 allows 255.
            const std::size_t length = visible ? text.size() : codePoints(text);
            if (length > static_cast<std::size_t>(-type.size))
                return invalid("longer than " + std::to_string(-type.size) + " characters");
            if (visible)
                for (const char c : text)
                    if (c < 0x20 || c > 0x7E) return invalid("not visible text");
            const std::string copy(text);
            return MmsValuePtr(visible ? MmsValue_newVisibleString(copy.c_str()) : MmsValue_newMmsString(copy.c_str()));
        }
        case Kind::OctetString: {
            const int bound = type.size < 0 ? -type.size : type.size;
            if (static_cast<int>(text.size()) > bound)
                return invalid("longer than " + std::to_string(bound) + " octets");
            MmsValuePtr v = defaultValue(type);
            // A variable octet string takes the text's bytes as they are; a fixed one is padded
            // with zeros, so "ab" as an EntryID becomes 8 octets.
            if (type.size < 0) {
                const std::vector<std::uint8_t> bytes(text.begin(), text.end());
                MmsValue_setOctetString(v.get(), bytes.data(), static_cast<int>(bytes.size()));
            } else {
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(bound), 0);
                std::copy(text.begin(), text.end(), bytes.begin());
                MmsValue_setOctetString(v.get(), bytes.data(), bound);
            }
            return v;
        }
        case Kind::Struct: break;
    }
    // Struct reaches here, and so does any kind the switch does not return for.
    return invalid("no value of a structure");
}

}  // namespace relvaro::scl::detail
