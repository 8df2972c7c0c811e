// The inside of MmsValue, shared by the C API, the Data codec and the type descriptions of the mms folder only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mms_value.h"

// Two's-complement octets of an integer, unsigned or BCD value, most significant first.
struct sAsn1PrimitiveValue {
    std::vector<std::uint8_t> octets{0x00};
    int maxSize = 8;  // capacity in octets; never below 8
};

struct sMmsValue {
    MmsType type = MMS_BOOLEAN;

    bool boolean = false;

    // Bit string: bitSize bits, bit 0 the MSB of bits[0]. booleanArray marks the [14] form.
    int bitSize = 0;
    std::vector<std::uint8_t> bits;
    bool booleanArray = false;

    sAsn1PrimitiveValue integer;  // MMS_INTEGER, MMS_UNSIGNED, MMS_BCD

    // Float: 8 (single) or 11 (double); a single value is kept exactly representable as float.
    double real = 0.0;
    std::uint8_t exponentWidth = 8;

    // Octet string, binary time (4/6), utc time (8), objId (encoded sub-identifiers).
    std::vector<std::uint8_t> octets;
    int octetMaxSize = 0;

    // Visible string, MMS string (UTF-8), generalized time.
    std::string text;

    // Array and structure; owned, entries may be null until set.
    std::vector<MmsValue*> elements;

    MmsDataAccessError accessError = DATA_ACCESS_ERROR_SUCCESS;

    sMmsValue() = default;
    explicit sMmsValue(MmsType t) : type(t) {}
    sMmsValue(const sMmsValue&) = delete;
    sMmsValue& operator=(const sMmsValue&) = delete;
    ~sMmsValue();
};
