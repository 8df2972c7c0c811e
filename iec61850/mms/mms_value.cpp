// The MmsValue C API over the C++ value record of mms_value_impl.h.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "iec61850/ber/ber.h"
#include "iec61850/mms/mms_value_internal.h"

// Frees every element this value owns, recursing through nested arrays and structures; null
// entries, which stay until set, are skipped harmlessly because deleting a null pointer does
// nothing.
sMmsValue::~sMmsValue() {
    for (MmsValue* element : elements) delete element;
}

namespace {

// 1984-01-01 00:00 UTC in milliseconds since 1970: the epoch of binary time.
constexpr std::uint64_t kBinaryTimeEpochMs = 441763200000ULL;

// The three integer-like types share the integer store, and a null value answers false, so callers
// need no separate null check.
bool isIntegerType(const MmsValue* v) {
    return v != nullptr && (v->type == MMS_INTEGER || v->type == MMS_UNSIGNED || v->type == MMS_BCD);
}

// All three text types keep their value in the same text member.
bool isStringType(const MmsValue* v) {
    return v != nullptr && (v->type == MMS_VISIBLE_STRING || v->type == MMS_STRING || v->type == MMS_GENERALIZED_TIME);
}

// Allocation failures end as NULL / no change: nothing may escape into C callers.
template <class F>
MmsValue* make(F&& fill, MmsType type) noexcept {
    // The value gets its type before fill runs, and any exception thrown by new or by fill becomes
    // a nullptr result.
    try {
        auto* value = new sMmsValue(type);
        fill(*value);
        return value;
    } catch (...) {
        return nullptr;
    }
}

void storeInteger(MmsValue* self, std::vector<std::uint8_t> octets) {
    auto& store = self->integer;
    // maxSize only grows: storing a 9-octet encoding raises it from 8 to 9, and a later 1-octet
    // value leaves it at 9.
    store.maxSize = std::max(store.maxSize, static_cast<int>(octets.size()));
    store.octets = std::move(octets);
}

// The integer's value, read as unsigned for MMS_UNSIGNED (tolerating a missing 00 prefix)
// and as two's complement otherwise; wider encodings than 8 value octets are cut.
std::uint64_t rawInteger(const MmsValue* self) {
    const auto& octets = self->integer.octets;
    if (octets.empty()) return 0;
    std::uint64_t value = 0;
    // Signed and BCD values with the top bit set start from all ones, so octets FF 7F become
    // ...FF7F, which is -129 as int64; an MMS_UNSIGNED 80 reads as 128.
    if (self->type != MMS_UNSIGNED && (octets[0] & 0x80)) value = ~std::uint64_t{0};
    // Each octet shifts the earlier ones left, so with more than 8 octets the leading ones fall
    // off the top of the 64 bits.
    for (std::uint8_t octet : octets) value = (value << 8) | octet;
    return value;
}

std::size_t integerSize(const MmsValue* self) { return self->integer.octets.size(); }

void setFloatValue(MmsValue* self, double value) {
    if (self == nullptr || self->type != MMS_FLOAT) return;
    // A single-width value is rounded through float so it stays exactly representable; a
    // double-width value is stored as given.
    self->real = self->exponentWidth == 8 ? static_cast<double>(static_cast<float>(value)) : value;
}

void setText(MmsValue* self, MmsType type, const char* string) noexcept {
    // The type must match exactly, so the visible-string setter cannot write into an MMS_STRING
    // value; a null string stores an empty text, and exceptions are swallowed.
    if (self == nullptr || self->type != type) return;
    try {
        self->text = string != nullptr ? string : "";
    } catch (...) {}
}

// Big-endian: the most significant byte goes into out[0].
void putUint32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t getUint32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

void setUtcMs(MmsValue* value, std::uint64_t ms) {
    // Seconds are cut to 32 bits, and octet 7, the time quality, is left as it was.
    const auto seconds = static_cast<std::uint32_t>(ms / 1000);
    // 24-bit binary fraction, rounded up so that reading it back gives the same milliseconds.
    const std::uint64_t fraction = (((ms % 1000) << 24) + 999) / 1000;
    putUint32(value->octets.data(), seconds);
    value->octets[4] = static_cast<std::uint8_t>(fraction >> 16);
    value->octets[5] = static_cast<std::uint8_t>(fraction >> 8);
    value->octets[6] = static_cast<std::uint8_t>(fraction);
}

// Integers compare by value, whatever their encoding length.
std::vector<std::uint8_t> canonicalInteger(const sAsn1PrimitiveValue& store, bool isUnsigned) {
    std::vector<std::uint8_t> octets = store.octets;
    // An unsigned value whose top bit is set gets a 00 prefix, so 80 and 00 80 both compare as 00
    // 80.
    if (isUnsigned && !octets.empty() && (octets[0] & 0x80)) octets.insert(octets.begin(), 0x00);
    std::size_t start = 0;
    // Drops a leading 00 or FF that only repeats the sign of the next octet: 00 00 7F becomes 7F,
    // and FF FF 80 becomes 80, both being the same number as before.
    while (start + 1 < octets.size() && ((octets[start] == 0x00 && !(octets[start + 1] & 0x80)) ||
                                         (octets[start] == 0xFF && (octets[start + 1] & 0x80))))
        ++start;
    return {octets.begin() + static_cast<std::ptrdiff_t>(start), octets.end()};
}

bool equalBits(const MmsValue* a, const MmsValue* b) {
    // Only the first bitSize bits are compared through the getter, so padding bits in the last
    // octet never matter.
    if (a->bitSize != b->bitSize) return false;
    for (int i = 0; i < a->bitSize; ++i)
        if (MmsValue_getBitStringBit(a, i) != MmsValue_getBitStringBit(b, i)) return false;
    return true;
}

// Copies every field whatever the type, then clones elements recursively, keeping null entries
// null; a throw deletes the partial copy, whose destructor frees the clones already added, and
// rethrows to MmsValue_clone.
MmsValue* cloneValue(const MmsValue* self) {
    auto* copy = new sMmsValue(self->type);
    copy->boolean = self->boolean;
    copy->bitSize = self->bitSize;
    copy->bits = self->bits;
    copy->booleanArray = self->booleanArray;
    copy->integer = self->integer;
    copy->real = self->real;
    copy->exponentWidth = self->exponentWidth;
    copy->octets = self->octets;
    copy->octetMaxSize = self->octetMaxSize;
    copy->text = self->text;
    copy->accessError = self->accessError;
    copy->elements.reserve(self->elements.size());
    try {
        for (const MmsValue* element : self->elements)
            copy->elements.push_back(element != nullptr ? cloneValue(element) : nullptr);
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

}  // namespace

extern "C" {

// --- construction ---------------------------------------------------------------------------

MmsValue* MmsValue_newBoolean(bool value) {
    // The constructors below return nullptr when allocation fails, and a value's type never
    // changes afterwards.
    return make([&](sMmsValue& v) { v.boolean = value; }, MMS_BOOLEAN);
}

MmsValue* MmsValue_newBitString(int bitSize) {
    return make(
        [&](sMmsValue& v) {
            // A negative size becomes 0, and the bits are packed into ceil(bitSize / 8) zeroed
            // octets, for example 13 bits in 2 octets.
            v.bitSize = std::max(bitSize, 0);
            v.bits.assign(static_cast<std::size_t>((v.bitSize + 7) / 8), 0);
        },
        MMS_BIT_STRING);
}

// Widened to int64 so both widths share one encoding path.
MmsValue* MmsValue_newIntegerFromInt32(int32_t value) { return MmsValue_newIntegerFromInt64(value); }

MmsValue* MmsValue_newIntegerFromInt64(int64_t value) {
    // The encoded octets become the integer store, and maxSize never drops below 8.
    return make([&](sMmsValue& v) { storeInteger(&v, relvaro::ber::encodeSigned(value)); }, MMS_INTEGER);
}

MmsValue* MmsValue_newUnsignedFromUint32(uint32_t value) {
    return make([&](sMmsValue& v) { storeInteger(&v, relvaro::ber::encodeUnsigned(value)); }, MMS_UNSIGNED);
}

MmsValue* MmsValue_newFloat(float value) {
    return make(
        [&](sMmsValue& v) {
            // Exponent width 8 marks a single-precision value; the float converts to double
            // exactly.
            v.exponentWidth = 8;
            v.real = value;
        },
        MMS_FLOAT);
}

MmsValue* MmsValue_newDouble(double value) {
    return make(
        [&](sMmsValue& v) {
            // Exponent width 11 marks double precision, so setFloatValue does not round this value
            // through float.
            v.exponentWidth = 11;
            v.real = value;
        },
        MMS_FLOAT);
}

MmsValue* MmsValue_newOctetString(int size, int maxSize) {
    return make(
        [&](sMmsValue& v) {
            // A negative size gives an empty string, and octetMaxSize is at least the length even
            // when maxSize is smaller or negative.
            const int length = std::max(size, 0);
            v.octets.assign(static_cast<std::size_t>(length), 0);
            v.octetMaxSize = std::max(length, maxSize);
        },
        MMS_OCTET_STRING);
}

MmsValue* MmsValue_newVisibleString(const char* string) {
    return make([&](sMmsValue& v) { v.text = string != nullptr ? string : ""; }, MMS_VISIBLE_STRING);
}

MmsValue* MmsValue_newMmsString(const char* string) {
    return make([&](sMmsValue& v) { v.text = string != nullptr ? string : ""; }, MMS_STRING);
}

MmsValue* MmsValue_newUtcTime(uint32_t timeval) {
    return make(
        [&](sMmsValue& v) {
            // Eight octets: four big-endian seconds, three binary-fraction octets and one
            // time-quality octet, all zero except the seconds.
            v.octets.assign(8, 0);
            v.octetMaxSize = 8;
            putUint32(v.octets.data(), timeval);
        },
        MMS_UTC_TIME);
}

MmsValue* MmsValue_newUtcTimeByMsTime(uint64_t timeval) {
    return make(
        [&](sMmsValue& v) {
            v.octets.assign(8, 0);
            v.octetMaxSize = 8;
            // The millisecond part goes into the fraction octets, and the quality octet stays
            // zero.
            setUtcMs(&v, timeval);
        },
        MMS_UTC_TIME);
}

MmsValue* MmsValue_newBinaryTime(bool timeOfDay) {
    return make(
        [&](sMmsValue& v) {
            // The 4-octet time-of-day form holds milliseconds of day only; the 6-octet form adds a
            // 16-bit day count after the epoch.
            v.octets.assign(timeOfDay ? 4 : 6, 0);
            v.octetMaxSize = static_cast<int>(v.octets.size());
        },
        MMS_BINARY_TIME);
}

MmsValue* MmsValue_newDataAccessError(MmsDataAccessError accessError) {
    return make([&](sMmsValue& v) { v.accessError = accessError; }, MMS_DATA_ACCESS_ERROR);
}

MmsValue* MmsValue_createEmptyStructure(int size) {
    // Every entry starts null until MmsValue_setElement fills it; a negative size gives an empty
    // structure.
    return make([&](sMmsValue& v) { v.elements.assign(static_cast<std::size_t>(std::max(size, 0)), nullptr); },
                MMS_STRUCTURE);
}

MmsValue* MmsValue_createEmptyArray(int size) {
    return make([&](sMmsValue& v) { v.elements.assign(static_cast<std::size_t>(std::max(size, 0)), nullptr); },
                MMS_ARRAY);
}

MmsValue* MmsValue_clone(const MmsValue* self) {
    // A null input and an allocation failure anywhere in the deep copy both give nullptr.
    if (self == nullptr) return nullptr;
    try {
        return cloneValue(self);
    } catch (...) {
        return nullptr;
    }
}

// Deleting a structure or array also deletes every element it owns.
void MmsValue_delete(MmsValue* self) { delete self; }

// --- inspection -----------------------------------------------------------------------------

MmsType MmsValue_getType(const MmsValue* self) { return self != nullptr ? self->type : MMS_DATA_ACCESS_ERROR; }

// Null and non-boolean values read as false, just like a stored false.
bool MmsValue_getBoolean(const MmsValue* self) { return self != nullptr && self->type == MMS_BOOLEAN && self->boolean; }

uint32_t MmsValue_getBitStringAsInteger(const MmsValue* self) {
    if (self == nullptr || self->type != MMS_BIT_STRING) return 0;
    // String bit i becomes integer bit i, so bits[0] = 0xA0 with bitSize 3 sets bits 0 and 2 and
    // gives 5; only the first 32 bits count.
    uint32_t value = 0;
    const int count = std::min(self->bitSize, 32);
    for (int i = 0; i < count; ++i)
        if (MmsValue_getBitStringBit(self, i)) value |= uint32_t{1} << i;
    return value;
}

int MmsValue_getBitStringSize(const MmsValue* self) {
    return self != nullptr && self->type == MMS_BIT_STRING ? self->bitSize : 0;
}

bool MmsValue_getBitStringBit(const MmsValue* self, int bitPos) {
    if (self == nullptr || self->type != MMS_BIT_STRING || bitPos < 0 || bitPos >= self->bitSize) return false;
    // Bit 0 is the MSB of bits[0], so bitPos 9 tests bits[1] & 0x40.
    return (self->bits[static_cast<std::size_t>(bitPos / 8)] & (0x80 >> (bitPos % 8))) != 0;
}

int32_t MmsValue_toInt32(const MmsValue* self) {
    // Encodings longer than 4 octets give 0 rather than a truncated value.
    if (!isIntegerType(self) || integerSize(self) > 4) return 0;
    return static_cast<int32_t>(rawInteger(self));
}

int64_t MmsValue_toInt64(const MmsValue* self) {
    if (!isIntegerType(self)) return 0;
    const auto& octets = self->integer.octets;
    // A 9-octet encoding is accepted only when its first octet is the 00 padding that rawInteger
    // shifts out.
    if (octets.size() > 9 || (octets.size() == 9 && octets[0] != 0x00)) return 0;
    return static_cast<int64_t>(rawInteger(self));
}

uint32_t MmsValue_toUint32(const MmsValue* self) {
    // Five octets allow the 00 prefix of an unsigned value, so 00 FF FF FF FF gives 4294967295; a
    // signed -1 stored as FF also gives 0xFFFFFFFF.
    if (!isIntegerType(self) || integerSize(self) > 5) return 0;
    return static_cast<uint32_t>(rawInteger(self));
}

float MmsValue_toFloat(const MmsValue* self) {
    if (self == nullptr || self->type != MMS_FLOAT) return 0.0f;
    return static_cast<float>(self->real);
}

double MmsValue_toDouble(const MmsValue* self) {
    if (self == nullptr || self->type != MMS_FLOAT) return 0.0;
    return self->real;
}

uint8_t MmsValue_getFloatExponentWidth(const MmsValue* self) {
    return self != nullptr && self->type == MMS_FLOAT ? self->exponentWidth : 0;
}

// The pointer refers to the value's own text and stays valid only until the text changes or the
// value is deleted; non-string types give nullptr.
const char* MmsValue_toString(const MmsValue* self) { return isStringType(self) ? self->text.c_str() : nullptr; }

uint32_t MmsValue_toUnixTimestamp(const MmsValue* self) {
    if (self == nullptr || self->type != MMS_UTC_TIME || self->octets.size() < 4) return 0;
    return getUint32(self->octets.data());
}

uint64_t MmsValue_getUtcTimeInMs(const MmsValue* self) {
    if (self == nullptr || self->type != MMS_UTC_TIME || self->octets.size() < 7) return 0;
    const auto& o = self->octets;
    const uint64_t fraction = (uint64_t{o[4]} << 16) | (uint64_t{o[5]} << 8) | o[6];
    // Example: fraction 0x800000 adds (0x800000 * 1000) >> 24 = 500 ms; the result rounds down,
    // which is why setUtcMs rounds up.
    return uint64_t{getUint32(o.data())} * 1000 + ((fraction * 1000) >> 24);
}

int MmsValue_getOctetStringSize(const MmsValue* self) {
    return self != nullptr && self->type == MMS_OCTET_STRING ? static_cast<int>(self->octets.size()) : 0;
}

const uint8_t* MmsValue_getOctetStringBuffer(const MmsValue* self) {
    return self != nullptr && self->type == MMS_OCTET_STRING ? self->octets.data() : nullptr;
}

uint64_t MmsValue_getBinaryTimeAsUtcMs(const MmsValue* self) {
    if (self == nullptr || self->type != MMS_BINARY_TIME || self->octets.size() < 4) return 0;
    const uint64_t msOfDay = getUint32(self->octets.data());
    // The 4-octet time-of-day form returns milliseconds of day, not a UTC instant.
    if (self->octets.size() < 6) return msOfDay;
    const uint64_t days = (uint64_t{self->octets[4]} << 8) | self->octets[5];
    // Example: day 1 at msOfDay 0 gives 441763200000 + 86400000 = 441849600000.
    return kBinaryTimeEpochMs + days * 86400000ULL + msOfDay;
}

void MmsValue_setBinaryTime(MmsValue* self, uint64_t timestamp) {
    if (self == nullptr || self->type != MMS_BINARY_TIME || self->octets.size() < 4) return;
    // Timestamps at or before the 1984 epoch all become day 0 at millisecond 0.
    const uint64_t sinceEpoch = timestamp > kBinaryTimeEpochMs ? timestamp - kBinaryTimeEpochMs : 0;
    const uint64_t days = sinceEpoch / 86400000ULL;
    const uint32_t msOfDay = static_cast<uint32_t>(sinceEpoch % 86400000ULL);
    for (int i = 0; i < 4; ++i)
        self->octets[static_cast<std::size_t>(i)] = static_cast<uint8_t>(msOfDay >> (24 - 8 * i));
    // The 4-octet form stores no day count; in the 6-octet form the day count is cut to its low 16
    // bits.
    if (self->octets.size() < 6) return;
    self->octets[4] = static_cast<uint8_t>(days >> 8);
    self->octets[5] = static_cast<uint8_t>(days);
}

int MmsValue_getArraySize(const MmsValue* self) {
    if (self == nullptr || (self->type != MMS_ARRAY && self->type != MMS_STRUCTURE)) return 0;
    // Arrays and structures keep their members in the same elements list.
    return static_cast<int>(self->elements.size());
}

MmsValue* MmsValue_getElement(const MmsValue* self, int index) {
    if (index < 0 || index >= MmsValue_getArraySize(self)) return nullptr;
    // Returns the stored pointer, which may be null for an unset entry and stays owned by self; a
    // null self fails the size check.
    return self->elements[static_cast<std::size_t>(index)];
}

MmsDataAccessError MmsValue_getDataAccessError(const MmsValue* self) {
    return self != nullptr && self->type == MMS_DATA_ACCESS_ERROR ? self->accessError : DATA_ACCESS_ERROR_SUCCESS;
}

bool MmsValue_equals(const MmsValue* self, const MmsValue* other) {
    if (self == other) return true;
    // The types must match exactly, so an MMS_INTEGER never equals an MMS_UNSIGNED with the same
    // number.
    if (self == nullptr || other == nullptr || self->type != other->type) return false;
    switch (self->type) {
        case MMS_ARRAY:
        case MMS_STRUCTURE:
            if (self->elements.size() != other->elements.size()) return false;
            for (std::size_t i = 0; i < self->elements.size(); ++i)
                if (!MmsValue_equals(self->elements[i], other->elements[i])) return false;
            return true;
        case MMS_BOOLEAN: return self->boolean == other->boolean;
        // The [14] boolean-array flag must also match, not only the bits.
        case MMS_BIT_STRING: return self->booleanArray == other->booleanArray && equalBits(self, other);
        case MMS_INTEGER:
        case MMS_UNSIGNED:
        case MMS_BCD: {
            const bool isUnsigned = self->type == MMS_UNSIGNED;
            // Both types are equal, so self's signedness applies to both encodings.
            return canonicalInteger(self->integer, isUnsigned) == canonicalInteger(other->integer, isUnsigned);
        }
        case MMS_FLOAT:
            if (self->exponentWidth != other->exponentWidth) return false;
            // Bit patterns, so that a NaN equals its own copy.
            return std::memcmp(&self->real, &other->real, sizeof(double)) == 0;
        case MMS_OCTET_STRING:
        case MMS_BINARY_TIME:
        case MMS_OBJ_ID:
        case MMS_UTC_TIME: return self->octets == other->octets;
        case MMS_VISIBLE_STRING:
        case MMS_STRING:
        case MMS_GENERALIZED_TIME: return self->text == other->text;
        case MMS_DATA_ACCESS_ERROR: return self->accessError == other->accessError;
    }
    // Reached only for a type value not named in the switch.
    return false;
}

// --- change ---------------------------------------------------------------------------------

void MmsValue_setBoolean(MmsValue* self, bool value) {
    if (self != nullptr && self->type == MMS_BOOLEAN) self->boolean = value;
}

void MmsValue_setBitStringBit(MmsValue* self, int bitPos, bool value) {
    if (self == nullptr || self->type != MMS_BIT_STRING || bitPos < 0 || bitPos >= self->bitSize) return;
    std::uint8_t& octet = self->bits[static_cast<std::size_t>(bitPos / 8)];
    // Same layout as the getter: bit 0 is mask 0x80 of bits[0].
    const auto mask = static_cast<std::uint8_t>(0x80 >> (bitPos % 8));
    octet = value ? static_cast<std::uint8_t>(octet | mask) : static_cast<std::uint8_t>(octet & ~mask);
}

void MmsValue_setInt8(MmsValue* self, int8_t value) { MmsValue_setInt64(self, value); }
void MmsValue_setInt16(MmsValue* self, int16_t value) { MmsValue_setInt64(self, value); }
// The narrower signed setters all widen to int64 and share one encoding path.
void MmsValue_setInt32(MmsValue* self, int32_t value) { MmsValue_setInt64(self, value); }

void MmsValue_setInt64(MmsValue* self, int64_t value) {
    if (!isIntegerType(self)) return;
    try {
        // The encoding is built before storeInteger runs, so a failed encoding leaves the old
        // octets, and the exception is swallowed.
        storeInteger(self, relvaro::ber::encodeSigned(value));
    } catch (...) {}
}

void MmsValue_setUint8(MmsValue* self, uint8_t value) { MmsValue_setUint32(self, value); }
void MmsValue_setUint16(MmsValue* self, uint16_t value) { MmsValue_setUint32(self, value); }

void MmsValue_setUint32(MmsValue* self, uint32_t value) {
    if (!isIntegerType(self)) return;
    try {
        // Accepted on any of the three integer types, not only MMS_UNSIGNED; maxSize can only
        // grow.
        storeInteger(self, relvaro::ber::encodeUnsigned(value));
    } catch (...) {}
}

void MmsValue_setFloat(MmsValue* self, float value) { setFloatValue(self, value); }
// setDouble on a single-width value rounds it to float, and setFloat on a double-width value keeps
// the float exactly.
void MmsValue_setDouble(MmsValue* self, double value) { setFloatValue(self, value); }

void MmsValue_setVisibleString(MmsValue* self, const char* string) { setText(self, MMS_VISIBLE_STRING, string); }
void MmsValue_setMmsString(MmsValue* self, const char* string) { setText(self, MMS_STRING, string); }

void MmsValue_setUtcTime(MmsValue* self, uint32_t timeval) {
    if (self == nullptr || self->type != MMS_UTC_TIME || self->octets.size() != 8) return;
    putUint32(self->octets.data(), timeval);
    // The value must be exactly 8 octets; the quality octet 7 is kept.
    self->octets[4] = self->octets[5] = self->octets[6] = 0;  // a new whole second
}

void MmsValue_setUtcTimeQuality(MmsValue* self, uint8_t timeQuality) {
    if (self == nullptr || self->type != MMS_UTC_TIME || self->octets.size() != 8) return;
    self->octets[7] = timeQuality;
}

void MmsValue_setOctetString(MmsValue* self, const uint8_t* buf, int size) {
    // buf may be null only with size 0, which empties the string; octetMaxSize grows when size is
    // larger than it.
    if (self == nullptr || self->type != MMS_OCTET_STRING || size < 0 || (buf == nullptr && size > 0)) return;
    try {
        self->octets.assign(buf, buf + size);
        self->octetMaxSize = std::max(self->octetMaxSize, size);
    } catch (...) {}
}

void MmsValue_setElement(MmsValue* self, int index, MmsValue* element) {
    // Storing the pointer that is already there is a no-op, so it is not deleted while still in
    // use.
    if (index < 0 || index >= MmsValue_getArraySize(self) || self->elements[static_cast<std::size_t>(index)] == element)
        return;
    // Self takes ownership of element and frees the old entry; passing null clears the slot, and
    // the caller must not delete element afterwards.
    delete self->elements[static_cast<std::size_t>(index)];
    self->elements[static_cast<std::size_t>(index)] = element;
}

// --- integer store ----------------------------------------------------------------------------

Asn1PrimitiveValue* MmsValue_getIntegerPart(MmsValue* self) { return isIntegerType(self) ? &self->integer : nullptr; }

int Asn1PrimitiveValue_getMaxSize(const Asn1PrimitiveValue* self) { return self != nullptr ? self->maxSize : 0; }

int Asn1PrimitiveValue_getSize(const Asn1PrimitiveValue* self) {
    return self != nullptr ? static_cast<int>(self->octets.size()) : 0;
}

}  // extern "C"
