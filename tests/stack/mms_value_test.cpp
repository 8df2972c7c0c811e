// MmsValue C API: the accessor and setter rules that reading and writing rely on.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mms_value.h"

namespace {

// Lets unique_ptr release values through MmsValue_delete, so each test value is freed even when an
// ASSERT leaves the test early.
struct Deleter {
    void operator()(MmsValue* v) const { MmsValue_delete(v); }
};
using Value = std::unique_ptr<MmsValue, Deleter>;

// Both helpers read the integer's storage in octets: capacity is the buffer's maximum, used is the
// length of the encoding a setter chose.
int capacity(MmsValue* v) { return Asn1PrimitiveValue_getMaxSize(MmsValue_getIntegerPart(v)); }
int used(MmsValue* v) { return Asn1PrimitiveValue_getSize(MmsValue_getIntegerPart(v)); }

// Deleting a null value must return without effect.
TEST(MmsValue, DeleteOfNothingIsFine) { MmsValue_delete(nullptr); }

// setInt64 must store the shortest two's-complement form. For example, 127 fits one octet, but 128
// needs two (00 80), since 80 alone reads as -128, and -129 needs two (FF 7F). The narrower
// readers then truncate: 5000000000 read as uint32 is its low 32 bits, 5000000000 − 4294967296 =
// 705032704.
TEST(MmsValue, SignedSettersStoreShortestTwosComplement) {
    const struct {
        std::int64_t value;
        int octets;
        std::int32_t asInt32;    // 0 once the encoding is longer than 4 octets
        std::uint32_t asUint32;  // 0 once it is longer than 5
    } cases[] = {
        {0, 1, 0, 0},
        {-5, 1, -5, 0xFFFFFFFBu},
        {127, 1, 127, 127},
        {128, 2, 128, 128},
        {-129, 2, -129, 0xFFFFFF7Fu},
        {1000, 2, 1000, 1000},
        {std::numeric_limits<std::int32_t>::max(), 4, std::numeric_limits<std::int32_t>::max(), 0x7FFFFFFFu},
        {std::numeric_limits<std::int32_t>::min(), 4, std::numeric_limits<std::int32_t>::min(), 0x80000000u},
        {std::int64_t{1} << 31, 5, 0, 0x80000000u},
        {5000000000, 5, 0, 705032704u},
        {std::int64_t{1} << 39, 6, 0, 0},
        {std::numeric_limits<std::int64_t>::min(), 8, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case starts from a one-octet value, so every case shows the setter growing or
        // keeping the encoding.
        Value v(MmsValue_newIntegerFromInt32(77));
        MmsValue_setInt64(v.get(), c.value);
        EXPECT_EQ(used(v.get()), c.octets) << c.value;
        EXPECT_EQ(MmsValue_toInt64(v.get()), c.value) << c.value;
        EXPECT_EQ(MmsValue_toInt32(v.get()), c.asInt32) << c.value;
        EXPECT_EQ(MmsValue_toUint32(v.get()), c.asUint32) << c.value;
        // After setInt64 the buffer holds at least eight octets, enough for any int64.
        EXPECT_GE(capacity(v.get()), 8) << c.value;
        EXPECT_EQ(MmsValue_getType(v.get()), MMS_INTEGER);
    }
}

// Starting from a five-octet value, each narrow setter shrinks the encoding to what its value
// needs. 65000 (FD E8) has its top bit set, so it takes a leading zero octet and three octets in
// all.
TEST(MmsValue, NarrowSignedSettersKeepTheirSign) {
    Value v(MmsValue_newIntegerFromInt64(5000000000));
    MmsValue_setInt8(v.get(), -1);
    EXPECT_EQ(used(v.get()), 1);
    EXPECT_EQ(MmsValue_toInt32(v.get()), -1);
    MmsValue_setInt16(v.get(), -300);
    EXPECT_EQ(used(v.get()), 2);
    EXPECT_EQ(MmsValue_toInt32(v.get()), -300);
    MmsValue_setInt32(v.get(), 65000);
    EXPECT_EQ(used(v.get()), 3);
    EXPECT_EQ(MmsValue_toInt32(v.get()), 65000);
}

// Unsigned values also take a leading zero octet when the top bit is set: 255 needs two octets (00
// FF), 65535 needs three and 4294967295 needs five, while 127 stays at one.
TEST(MmsValue, UnsignedSetters) {
    const struct {
        std::uint32_t value;
        int octets;
    } cases[] = {{0, 1}, {127, 1}, {255, 2}, {300, 2}, {65535, 3}, {4294967295u, 5}};
    for (const auto& c : cases) {
        Value v(MmsValue_newUnsignedFromUint32(1));
        MmsValue_setUint32(v.get(), c.value);
        EXPECT_EQ(used(v.get()), c.octets) << c.value;
        EXPECT_EQ(MmsValue_toUint32(v.get()), c.value) << c.value;
        EXPECT_EQ(MmsValue_toInt64(v.get()), static_cast<std::int64_t>(c.value)) << c.value;
        EXPECT_GE(capacity(v.get()), 8);
        EXPECT_EQ(MmsValue_getType(v.get()), MMS_UNSIGNED);
    }
    // The narrow unsigned setters replace the value outright. 200 reads back as int32 200, not
    // −56, because it is stored with its leading zero octet.
    Value v(MmsValue_newUnsignedFromUint32(0));
    MmsValue_setUint16(v.get(), 65535);
    EXPECT_EQ(MmsValue_toUint32(v.get()), 65535u);
    MmsValue_setUint8(v.get(), 200);
    EXPECT_EQ(MmsValue_toUint32(v.get()), 200u);
    EXPECT_EQ(MmsValue_toInt32(v.get()), 200);
}

// Numeric, float and string setters on a boolean leave it untouched. The boolean exposes no
// integer part and no string.
TEST(MmsValue, SettersOfAnotherTypeChangeNothing) {
    Value b(MmsValue_newBoolean(true));
    MmsValue_setInt32(b.get(), 0);
    MmsValue_setDouble(b.get(), 0.0);
    MmsValue_setVisibleString(b.get(), "x");
    EXPECT_TRUE(MmsValue_getBoolean(b.get()));
    EXPECT_EQ(MmsValue_getIntegerPart(b.get()), nullptr);
    EXPECT_EQ(MmsValue_toString(b.get()), nullptr);

    Value s(MmsValue_newVisibleString("keep"));
    MmsValue_setMmsString(s.get(), "other");  // an MMS string setter on a visible string
    EXPECT_STREQ(MmsValue_toString(s.get()), "keep");
}

// Bit n of a bit string counts as 1 << n, and only bits 0 to 31 count. In a 40-bit string, bits 0
// and 31 give 0x80000001, while bits 32 and 39 give 0.
TEST(MmsValue, BitStringAsInteger) {
    const struct {
        int size;
        std::vector<int> set;
        std::uint32_t expected;
    } cases[] = {
        {2, {0}, 1u},
        {2, {1}, 2u},
        {13, {}, 0u},
        {13, {12}, 1u << 12},
        {32, {}, 0u},
        {40, {32, 39}, 0u},  // beyond the first 32 bits
        {40, {0, 31}, 0x80000001u},
    };
    for (const auto& c : cases) {
        Value v(MmsValue_newBitString(c.size));
        for (int bit : c.set) MmsValue_setBitStringBit(v.get(), bit, true);
        EXPECT_EQ(MmsValue_getBitStringAsInteger(v.get()), c.expected) << c.size;
        EXPECT_EQ(MmsValue_getBitStringSize(v.get()), c.size);
    }
    // With all 32 bits set the integer is 0xFFFFFFFF, which is −1 when reinterpreted as int32.
    Value all(MmsValue_newBitString(32));
    for (int bit = 0; bit < 32; ++bit) MmsValue_setBitStringBit(all.get(), bit, true);
    EXPECT_EQ(static_cast<std::int32_t>(MmsValue_getBitStringAsInteger(all.get())), -1);
    MmsValue_setBitStringBit(all.get(), 5, false);
    EXPECT_FALSE(MmsValue_getBitStringBit(all.get(), 5));
    EXPECT_TRUE(MmsValue_getBitStringBit(all.get(), 6));

    // A three-bit string has valid indexes 0 to 2, so both writes below must leave it at zero.
    Value small(MmsValue_newBitString(3));
    MmsValue_setBitStringBit(small.get(), 3, true);  // outside: ignored
    MmsValue_setBitStringBit(small.get(), -1, true);
    EXPECT_EQ(MmsValue_getBitStringAsInteger(small.get()), 0u);
    EXPECT_FALSE(MmsValue_getBitStringBit(small.get(), 3));
}

TEST(MmsValue, FloatWidths) {
    Value d(MmsValue_newDouble(123456789.0));
    EXPECT_EQ(MmsValue_getFloatExponentWidth(d.get()), 11);
    EXPECT_EQ(MmsValue_toFloat(d.get()), 123456792.0f);
    EXPECT_EQ(MmsValue_toDouble(d.get()), 123456789.0);

    Value f(MmsValue_newFloat(1.5f));
    EXPECT_EQ(MmsValue_getFloatExponentWidth(f.get()), 8);
    EXPECT_EQ(MmsValue_toFloat(f.get()), 1.5f);

    // setDouble keeps the value's own width.
    MmsValue_setDouble(f.get(), 0.1);
    // 0.1 is stored at single precision, so it reads back as the float nearest 0.1, widened, not
    // as the double 0.1.
    EXPECT_EQ(MmsValue_toDouble(f.get()), static_cast<double>(0.1f));
    EXPECT_EQ(MmsValue_getFloatExponentWidth(f.get()), 8);
    MmsValue_setDouble(d.get(), 0.1);
    EXPECT_EQ(MmsValue_toDouble(d.get()), 0.1);
    EXPECT_EQ(MmsValue_getFloatExponentWidth(d.get()), 11);

    MmsValue_setFloat(f.get(), FLT_MAX);
    EXPECT_EQ(MmsValue_toFloat(f.get()), FLT_MAX);
    MmsValue_setDouble(f.get(), 1e300);  // out of single range: rounds to infinity
    EXPECT_TRUE(std::isinf(MmsValue_toFloat(f.get())));
}

// Strings grow to any length, here 100000 characters. An empty string and a null pointer both read
// back as "". An MMS string keeps its non-ASCII octets exactly as given.
TEST(MmsValue, StringsOfAnyLength) {
    Value v(MmsValue_newVisibleString("ab"));
    const std::string longText(100000, 'x');
    MmsValue_setVisibleString(v.get(), longText.c_str());
    EXPECT_EQ(MmsValue_toString(v.get()), longText);
    MmsValue_setVisibleString(v.get(), "");
    EXPECT_STREQ(MmsValue_toString(v.get()), "");
    MmsValue_setVisibleString(v.get(), nullptr);
    EXPECT_STREQ(MmsValue_toString(v.get()), "");

    Value m(MmsValue_newMmsString("\xe4\xb8\xad\xe6\x96\x87"));
    EXPECT_EQ(MmsValue_getType(m.get()), MMS_STRING);
    EXPECT_STREQ(MmsValue_toString(m.get()), "\xe4\xb8\xad\xe6\x96\x87");
    MmsValue_setMmsString(m.get(), "abc");
    EXPECT_STREQ(MmsValue_toString(m.get()), "abc");
}

// A time set in seconds reads back as seconds × 1000 milliseconds. A time built from milliseconds
// keeps them exactly, even 4294967295999, the last millisecond of the largest 32-bit second count,
// while the Unix timestamp drops the remainder (ms / 1000).
TEST(MmsValue, UtcTime) {
    Value v(MmsValue_newUtcTime(0));
    EXPECT_EQ(MmsValue_toUnixTimestamp(v.get()), 0u);
    MmsValue_setUtcTime(v.get(), 1797387160u);
    EXPECT_EQ(MmsValue_toUnixTimestamp(v.get()), 1797387160u);
    EXPECT_EQ(MmsValue_getUtcTimeInMs(v.get()), 1797387160000u);

    for (std::uint64_t ms : {0ull, 1ull, 499ull, 999ull, 1797387160694ull, 4294967295999ull}) {
        Value t(MmsValue_newUtcTimeByMsTime(ms));
        EXPECT_EQ(MmsValue_getUtcTimeInMs(t.get()), ms);
        EXPECT_EQ(MmsValue_toUnixTimestamp(t.get()), ms / 1000);
    }
}

TEST(MmsValue, BinaryTimeAndOctetString) {
    Value day(MmsValue_newBinaryTime(true));
    Value full(MmsValue_newBinaryTime(false));
    EXPECT_EQ(MmsValue_getType(day.get()), MMS_BINARY_TIME);
    EXPECT_EQ(MmsValue_getBinaryTimeAsUtcMs(full.get()), 441763200000u);  // 1984-01-01

    // The new octet string reads as three octets, the last of them zero. Setting five octets
    // replaces both the size and the content.
    Value o(MmsValue_newOctetString(3, 8));
    EXPECT_EQ(MmsValue_getOctetStringSize(o.get()), 3);
    EXPECT_EQ(MmsValue_getOctetStringBuffer(o.get())[2], 0);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    MmsValue_setOctetString(o.get(), bytes, 5);
    ASSERT_EQ(MmsValue_getOctetStringSize(o.get()), 5);
    EXPECT_EQ(std::memcmp(MmsValue_getOctetStringBuffer(o.get()), bytes, 5), 0);
}

// setElement takes ownership and frees any element it replaces. Indexes outside 0 to size − 1 read
// as null. clone copies deeply, so changing the copy leaves the original at 5.
TEST(MmsValue, StructureOwnsItsElements) {
    Value s(MmsValue_createEmptyStructure(2));
    EXPECT_EQ(MmsValue_getArraySize(s.get()), 2);
    EXPECT_EQ(MmsValue_getElement(s.get(), 0), nullptr);
    MmsValue_setElement(s.get(), 0, MmsValue_newBoolean(true));
    MmsValue_setElement(s.get(), 1, MmsValue_newIntegerFromInt32(4));
    MmsValue_setElement(s.get(), 1, MmsValue_newIntegerFromInt32(5));  // frees the 4
    EXPECT_EQ(MmsValue_toInt32(MmsValue_getElement(s.get(), 1)), 5);
    EXPECT_EQ(MmsValue_getElement(s.get(), 2), nullptr);
    EXPECT_EQ(MmsValue_getElement(s.get(), -1), nullptr);

    Value copy(MmsValue_clone(s.get()));
    EXPECT_TRUE(MmsValue_equals(s.get(), copy.get()));
    MmsValue_setInt32(MmsValue_getElement(copy.get(), 1), 6);
    EXPECT_FALSE(MmsValue_equals(s.get(), copy.get()));
    EXPECT_EQ(MmsValue_toInt32(MmsValue_getElement(s.get(), 1)), 5);  // a deep copy

    Value array(MmsValue_createEmptyArray(2));
    EXPECT_EQ(MmsValue_getType(array.get()), MMS_ARRAY);
    MmsValue_setElement(array.get(), 0, MmsValue_newBoolean(true));
    MmsValue_setElement(array.get(), 1, MmsValue_newIntegerFromInt32(5));
    // The same two elements in an array and in a structure are not equal, so the container type is
    // compared too.
    EXPECT_FALSE(MmsValue_equals(s.get(), array.get()));
}

// Equality compares type as well as value. Integers from int32 and int64 are equal, but integer
// and unsigned are not, float and double are not, and visible and MMS strings are not. NaN equals
// NaN here, unlike floating-point ==, and bit strings of different sizes differ.
TEST(MmsValue, Equality) {
    // The helper deletes both operands after comparing, so the temporaries built inline are not
    // leaked.
    const auto eq = [](MmsValue* a, MmsValue* b) {
        const bool result = MmsValue_equals(a, b);
        MmsValue_delete(a);
        MmsValue_delete(b);
        return result;
    };
    EXPECT_TRUE(eq(MmsValue_newIntegerFromInt32(-5), MmsValue_newIntegerFromInt64(-5)));
    EXPECT_FALSE(eq(MmsValue_newIntegerFromInt32(5), MmsValue_newUnsignedFromUint32(5)));
    EXPECT_FALSE(eq(MmsValue_newFloat(1.5f), MmsValue_newDouble(1.5)));
    EXPECT_TRUE(eq(MmsValue_newFloat(NAN), MmsValue_newFloat(NAN)));
    EXPECT_FALSE(eq(MmsValue_newVisibleString("a"), MmsValue_newMmsString("a")));
    EXPECT_FALSE(eq(MmsValue_newBitString(3), MmsValue_newBitString(4)));
    EXPECT_TRUE(eq(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED),
                   MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED)));
    EXPECT_FALSE(eq(MmsValue_newUtcTime(1), MmsValue_newUtcTime(2)));
    Value one(MmsValue_newBoolean(false));
    // Comparing with a null value returns false.
    EXPECT_FALSE(MmsValue_equals(one.get(), nullptr));
}

// A data access error keeps its code, and the numeric and array accessors give 0 for it.
TEST(MmsValue, DataAccessError) {
    Value v(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT));
    EXPECT_EQ(MmsValue_getType(v.get()), MMS_DATA_ACCESS_ERROR);
    EXPECT_EQ(MmsValue_getDataAccessError(v.get()), DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
    EXPECT_EQ(MmsValue_toInt32(v.get()), 0);
    EXPECT_EQ(MmsValue_getArraySize(v.get()), 0);
}

}  // namespace
