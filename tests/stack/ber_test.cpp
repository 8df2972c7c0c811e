// BER writer and bounded reader: lengths, integers, tags and hostile input.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "iec61850/ber/ber.h"
#include "tests/support/test_support.h"

namespace ber = relvaro::ber;
using relvaro::test::fromHex;
using relvaro::test::toHex;

namespace {

// Each length below 128 takes one octet. From 128 on, the first octet is 0x80 plus the count of
// length octets that follow, so 256 gives 82 then 01 00, and 0x7FFFFFFF needs four octets, hence
// 84.
TEST(Ber, LengthOctets) {
    const struct {
        std::size_t length;
        const char* hex;
    } cases[] = {
        {0, "00"},       {127, "7f"},       {128, "8180"},       {255, "81ff"},
        {256, "820100"}, {65535, "82ffff"}, {65536, "83010000"}, {0x7FFFFFFF, "847fffffff"},
    };
    for (const auto& c : cases) {
        ber::Bytes out;
        ber::appendLength(out, c.length);
        EXPECT_EQ(toHex(out), c.hex) << c.length;
    }
}

// The sizes span the one-octet limit (127 against 128) and reach three length octets (70000). The
// writer can only size each enclosing header once its inner content is complete, and the reader
// must still find all three levels.
TEST(Ber, ConstructedElementGetsLongLengthAfterTheFact) {
    for (std::size_t size : {0u, 127u, 128u, 300u, 70000u}) {
        ber::Writer w;
        const auto outer = w.begin(0x30);
        const auto inner = w.begin(0xA1);
        w.primitive(0x04, ber::Bytes(size, 0x5A));
        w.end(inner);
        w.end(outer);
        const auto bytes = w.take();

        const auto whole = ber::decodeSingle(bytes);
        ASSERT_TRUE(whole) << size;
        const auto a1 = ber::decodeSingle(whole->content);
        ASSERT_TRUE(a1 && a1->is(0xA1)) << size;
        const auto octets = ber::decodeSingle(a1->content);
        ASSERT_TRUE(octets && octets->is(0x04)) << size;
        EXPECT_EQ(octets->content.size(), size);
        // For size 0, back() is not called and the comparison of 0x5A with itself passes.
        EXPECT_EQ(size ? octets->content.back() : 0x5A, 0x5A);
    }
}

// Signed content is the shortest two's complement form. 128 gets a leading 00 so its top bit is
// not read as a sign, and -129 needs ff7f because 7f alone would be positive. Every case is also
// decoded back to its value.
TEST(Ber, SignedIntegers) {
    const struct {
        std::int64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "0080"},
        {-1, "ff"},
        {-128, "80"},
        {-129, "ff7f"},
        {65000, "00fde8"},
        {std::numeric_limits<std::int32_t>::max(), "7fffffff"},
        {std::numeric_limits<std::int32_t>::min(), "80000000"},
        {std::int64_t{1} << 31, "0080000000"},
        {std::numeric_limits<std::int64_t>::max(), "7fffffffffffffff"},
        {std::numeric_limits<std::int64_t>::min(), "8000000000000000"},
    };
    for (const auto& c : cases) {
        const auto octets = ber::encodeSigned(c.value);
        EXPECT_EQ(toHex(octets), c.hex) << c.value;
        EXPECT_EQ(ber::decodeSigned(octets), c.value) << c.value;
    }
}

// Unsigned values are encoded as positive INTEGER content, so any value whose top bit is set gains
// a leading 00. That is why 2^64-1 takes nine octets and still decodes.
TEST(Ber, UnsignedIntegers) {
    const struct {
        std::uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {127, "7f"},
        {255, "00ff"},
        {0xFFFFFFFFu, "00ffffffff"},
        {std::numeric_limits<std::uint64_t>::max(), "00ffffffffffffffff"},
    };
    for (const auto& c : cases) {
        const auto octets = ber::encodeUnsigned(c.value);
        EXPECT_EQ(toHex(octets), c.hex) << c.value;
        EXPECT_EQ(ber::decodeUnsigned(octets), c.value) << c.value;
    }
}

// Empty content and any value that cannot fit the 64-bit result are refused rather than truncated.
// A boolean must be exactly one octet, so 00 00 fails and 01 decodes as true.
TEST(Ber, IntegerContentOutOfRange) {
    EXPECT_FALSE(ber::decodeSigned({}));
    EXPECT_FALSE(ber::decodeSigned(fromHex("010000000000000000")));  // 9 octets
    EXPECT_FALSE(ber::decodeUnsigned({}));
    EXPECT_FALSE(ber::decodeUnsigned(fromHex("80")));                  // negative
    EXPECT_FALSE(ber::decodeUnsigned(fromHex("01ffffffffffffffff")));  // 2^64 and more
    EXPECT_FALSE(ber::decodeBoolean(fromHex("0000")));
    EXPECT_EQ(ber::decodeBoolean(fromHex("01")), true);
}

// Each case must fail on the first next(), leave the reader failed so that later calls fail too,
// and be refused by decodeSingle as well.
TEST(Ber, ReaderRefusesMalformedElements) {
    const struct {
        const char* what;
        const char* hex;
    } cases[] = {
        {"content shorter than its length", "0405010203"},
        {"length 2^31", "04848000000041"},
        {"length 2^32-1", "0484ffffffff41"},
        {"length of five octets", "04850000000001aa"},
        {"indefinite length", "30800000"},
        {"length octets cut off", "048201"},
        {"no length", "04"},
        {"multi-octet tag cut off", "1f81"},
        {"tag number beyond 28 bits", "1f8181818101 00"},
    };
    for (const auto& c : cases) {
        const auto bytes = fromHex(c.hex);
        ber::Reader reader(bytes);
        ber::Tlv tlv;
        EXPECT_FALSE(reader.next(tlv)) << c.what;
        EXPECT_TRUE(reader.failed()) << c.what;
        EXPECT_FALSE(reader.next(tlv)) << c.what;  // stays failed
        EXPECT_FALSE(ber::decodeSingle(fromHex(c.hex))) << c.what;
    }
}

// The outer 30 04 holds 04 04 01 02. The inner header claims four octets but only two remain
// inside its parent, so the reader of outer.content must fail even though the whole buffer has
// more octets after it.
TEST(Ber, ReaderBoundsInnerElementsByTheirParent) {
    // The inner element claims 4 octets; its parent holds 2 of them, the buffer goes on.
    const auto bytes = fromHex(
        "300404040102"
        "03040506");
    ber::Reader top(bytes);
    ber::Tlv outer;
    ASSERT_TRUE(top.next(outer));
    ber::Reader inner(outer.content);
    ber::Tlv tlv;
    EXPECT_FALSE(inner.next(tlv));
    EXPECT_TRUE(inner.failed());
}

// The identifier octet splits into class (top two bits), constructed flag and number. Low five
// bits of 1f mean the number follows in base-128 octets, so bf 81 00 gives 1*128+0 = 128 and 9f 1e
// gives 30.
TEST(Ber, TagForms) {
    const struct {
        const char* hex;
        std::uint8_t tagClass;
        bool constructed;
        std::uint32_t number;
        std::size_t contentSize;
    } cases[] = {
        {"0201ff", ber::kUniversal, false, 2, 1},
        {"a10100", ber::kContext, true, 1, 1},
        {"9f1e00", ber::kContext, false, 30, 0},
        {"bf810000", ber::kContext, true, 128, 0},
        {"5fffffff7f00", ber::kApplication, false, 0x0FFFFFFF, 0},
        {"048103aabbcc", ber::kUniversal, false, 4, 3},  // long form where short would do
    };
    for (const auto& c : cases) {
        const auto bytes = fromHex(c.hex);
        const auto tlv = ber::decodeSingle(bytes);
        ASSERT_TRUE(tlv) << c.hex;
        EXPECT_EQ(tlv->tagClass, c.tagClass) << c.hex;
        EXPECT_EQ(tlv->constructed, c.constructed) << c.hex;
        EXPECT_EQ(tlv->number, c.number) << c.hex;
        EXPECT_EQ(tlv->content.size(), c.contentSize) << c.hex;
    }
    // A multi-octet tag is not mistaken for the single octet it starts with.
    const auto longTag = fromHex("bf810000");
    // The element starts with bf, but its tag number is 128, so is(0xBF) must not match.
    EXPECT_FALSE(ber::decodeSingle(longTag)->is(0xBF));
}

TEST(Ber, DecodeSingleRefusesTrailingOctets) {
    // decodeSingle needs exactly one element filling the buffer. 02 01 05 is complete, so the
    // trailing ff makes it fail, and an empty buffer holds no element at all.
    EXPECT_FALSE(ber::decodeSingle(fromHex("020105ff")));
    EXPECT_FALSE(ber::decodeSingle({}));
}

TEST(Ber, ReaderWalksSiblingsAndReportsTheEnd) {
    // There are three siblings: 02 01 05, the empty 80 00, and a1 02 holding 05 00. The reader
    // ends with next() returning false without setting failed(), and position() then equals the
    // buffer size.
    const auto bytes = fromHex("0201058000a1020500");
    ber::Reader reader(bytes);
    ber::Tlv tlv;
    std::vector<std::uint8_t> identifiers;
    while (reader.next(tlv)) identifiers.push_back(tlv.identifier);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(identifiers, (std::vector<std::uint8_t>{0x02, 0x80, 0xA1}));
    EXPECT_EQ(reader.position(), bytes.size());
}

}  // namespace
