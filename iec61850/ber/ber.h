// BER (X.690) encoding and bounded decoding of tag-length-value elements.
//
// The decoder never trusts a length: every element is bounded by the buffer that encloses
// it, and anything malformed makes next() return false instead of reading past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace relvaro::ber {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Identifier octet pieces, for composing single-octet tags: e.g. kContext | kConstructed | 1.
inline constexpr std::uint8_t kUniversal = 0x00;
inline constexpr std::uint8_t kApplication = 0x40;
inline constexpr std::uint8_t kContext = 0x80;
inline constexpr std::uint8_t kPrivate = 0xC0;
inline constexpr std::uint8_t kConstructed = 0x20;

// Universal tags used by the stack.
inline constexpr std::uint8_t kBooleanTag = 0x01;
inline constexpr std::uint8_t kIntegerTag = 0x02;
inline constexpr std::uint8_t kBitStringTag = 0x03;
inline constexpr std::uint8_t kOctetStringTag = 0x04;
inline constexpr std::uint8_t kNullTag = 0x05;
inline constexpr std::uint8_t kOidTag = 0x06;
inline constexpr std::uint8_t kExternalTag = 0x28;  // [UNIVERSAL 8] constructed
inline constexpr std::uint8_t kVisibleStringTag = 0x1A;
inline constexpr std::uint8_t kSequenceTag = 0x30;
inline constexpr std::uint8_t kSetTag = 0x31;

// Appends BER elements to a byte vector. Tags are given as their single identifier octet.
class Writer {
public:
    Writer() = default;
    explicit Writer(Bytes initial) : out_(std::move(initial)) {}

    void primitive(std::uint8_t tag, ByteView content);
    void integer(std::uint8_t tag, std::int64_t value);           // shortest two's complement
    void unsignedInteger(std::uint8_t tag, std::uint64_t value);  // leading 00 where the top bit is set
    void boolean(std::uint8_t tag, bool value);                   // FF / 00
    void string(std::uint8_t tag, std::string_view text);
    void null(std::uint8_t tag);
    void raw(ByteView bytes);  // already encoded elements

    // Constructed element: begin() writes the tag, end() fills in the length.
    std::size_t begin(std::uint8_t tag);
    void end(std::size_t mark);

    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

// Builds an element back to front: its content first, then the identifier and length octets of
// each enclosing element put in front of it once its length is known, so that a large content
// (a piece of a file) is written once where it is sent from. The storage is kept from one use
// to the next.
class FrontWriter {
public:
    // Starts over with room for `headroom` octets in front of `size` content octets; returns
    // where the content goes.
    std::uint8_t* start(std::size_t headroom, std::size_t size);
    void truncate(std::size_t size);  // the content turned out shorter
    void append(ByteView bytes);      // after what is held
    // In front of what is held; throws std::length_error beyond the room left.
    void prepend(ByteView bytes);
    // The identifier (one octet) and length octets of an element whose content is everything
    // held from its first octet for contentLength octets; returns contentLength plus them.
    std::size_t prependHeader(std::uint8_t tag, std::size_t contentLength);
    std::size_t size() const { return bytes_.size() - begin_; }
    ByteView view() const { return ByteView(bytes_).subspan(begin_); }

private:
    Bytes bytes_;
    std::size_t begin_ = 0;
};

// Length octets for a given content length.
void appendLength(Bytes& out, std::size_t length);
// Encoded size of an element with a one-octet tag and contentLength octets of content.
std::size_t elementSize(std::size_t contentLength);

// Minimal two's-complement content octets of a signed / unsigned integer.
Bytes encodeSigned(std::int64_t value);
Bytes encodeUnsigned(std::uint64_t value);

struct Tlv {
    std::uint8_t identifier = 0;  // first identifier octet as sent
    std::uint8_t tagClass = 0;    // kUniversal, kApplication, kContext or kPrivate
    bool constructed = false;
    std::uint32_t number = 0;  // tag number (multi-octet forms decoded)
    ByteView content;          // the value octets
    ByteView whole;            // identifier, length and value

    // True for a single-octet identifier equal to tag (e.g. 0xA1).
    bool is(std::uint8_t tag) const { return identifier == tag && number < 31; }
};

// Walks the elements of one buffer (one level; descend with Reader{tlv.content}).
class Reader {
public:
    explicit Reader(ByteView data) : data_(data) {}

    bool atEnd() const { return pos_ >= data_.size(); }
    // The next element; false at the end or on malformed input (then failed() is true).
    bool next(Tlv& out);
    bool failed() const { return failed_; }
    std::size_t position() const { return pos_; }

private:
    ByteView data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Decodes one element that must fill the buffer exactly.
std::optional<Tlv> decodeSingle(ByteView data);

// Content decoders; nullopt when the content does not fit the type.
std::optional<std::int64_t> decodeSigned(ByteView content);       // 1..8 octets
std::optional<std::uint64_t> decodeUnsigned(ByteView content);    // 1..9 octets, non-negative
std::optional<bool> decodeBoolean(ByteView content);              // exactly 1 octet
std::optional<std::uint32_t> decodeUnsigned32(ByteView content);  // decodeUnsigned within 32 bits
std::optional<std::int32_t> decodeInt32(ByteView content);        // decodeSigned within 32 bits

}  // namespace relvaro::ber
