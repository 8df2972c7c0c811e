/*
 * Encodes and decodes BER tag-length-value elements. Writer appends elements front to back:
 * begin() reserves one length octet, and end() widens it once the content is known. FrontWriter
 * lays the content down first in a preallocated buffer, then puts the headers of the enclosing
 * elements into the headroom left in front of it. Reader walks one level of a buffer, checking
 * every tag and length against the octets that remain, and latches a failure on malformed input.
 * The decode functions turn an element's content into integers or booleans and return nullopt when
 * the octets do not fit.
 */
#include "iec61850/ber/ber.h"

#include <cstring>
#include <stdexcept>

namespace relvaro::ber {

// The content starts at offset headroom. For example, start(6, 100) holds 106 octets, returns a
// pointer to offset 6, and size() is 100. The pointer stays usable only until something
// reallocates bytes_, such as append().
std::uint8_t* FrontWriter::start(std::size_t headroom, std::size_t size) {
    // resize() keeps the storage; only growth beyond it clears octets.
    bytes_.resize(headroom + size);
    begin_ = headroom;
    return bytes_.data() + begin_;
}

void FrontWriter::truncate(std::size_t size) {
    // A size that is not smaller is ignored, so truncate only shrinks. Resizing to begin_ + size
    // keeps the headroom in front untouched.
    if (size < this->size()) bytes_.resize(begin_ + size);
}

// Goes through vector::insert and may reallocate, which invalidates the pointer returned by
// start().
void FrontWriter::append(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

void FrontWriter::prepend(ByteView bytes) {
    // Throwing before begin_ moves leaves the held octets and the remaining headroom unchanged.
    if (bytes.size() > begin_) throw std::length_error("no room in front of the content");
    begin_ -= bytes.size();
    // An empty span may have a null data(), so memcpy is skipped for it.
    if (!bytes.empty()) std::memcpy(bytes_.data() + begin_, bytes.data(), bytes.size());
}

std::size_t FrontWriter::prependHeader(std::uint8_t tag, std::size_t contentLength) {
    // Room for the tag, the long-form count octet and up to sizeof(size_t) length octets.
    std::uint8_t header[2 + sizeof(std::size_t)];
    std::size_t count = 0;
    header[count++] = tag;
    // Below 0x80 the short form is used: a single octet holds the length.
    if (contentLength < 0x80) {
        header[count++] = static_cast<std::uint8_t>(contentLength);
    } else {
        std::size_t octets = 0;
        // Counts the significant octets. For 300 that is 2, so the header is tag 0x82 0x01 0x2C.
        for (std::size_t rest = contentLength; rest > 0; rest >>= 8) ++octets;
        header[count++] = static_cast<std::uint8_t>(0x80 | octets);
        while (octets > 0) header[count++] = static_cast<std::uint8_t>(contentLength >> (8 * --octets));
    }
    prepend(ByteView(header, count));
    // Returns the element's total size. For the example above that is 300 + 4 = 304, which is the
    // contentLength to pass for the element that encloses it.
    return contentLength + count;
}

void appendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t octets[sizeof(std::size_t)];
    int count = 0;
    // Collects the octets least significant first, then pushes them back in reverse. For example,
    // 200 gives 0x81 0xC8.
    while (length > 0) {
        octets[count++] = static_cast<std::uint8_t>(length & 0xFF);
        length >>= 8;
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) out.push_back(octets[--count]);
}

std::size_t elementSize(std::size_t contentLength) {
    // Starts at 1 for the first length octet and adds one octet per significant length octet in
    // the long form, mirroring appendLength. For example, 300 gives 1 + 3 + 300 = 304.
    std::size_t lengthOctets = 1;
    if (contentLength >= 0x80)
        for (std::size_t rest = contentLength; rest > 0; rest >>= 8) ++lengthOctets;
    return 1 + lengthOctets + contentLength;
}

Bytes encodeSigned(std::int64_t value) {
    Bytes octets;
    // Writes all eight octets big-endian, then strips the redundant ones below.
    for (int shift = 56; shift >= 0; shift -= 8) octets.push_back(static_cast<std::uint8_t>(value >> shift));
    // Drop leading octets that only repeat the sign of the next one.
    std::size_t start = 0;
    // At least one octet always remains. For example, -1 reduces to {0xFF}, 128 to {0x00, 0x80}
    // because the 0x80 would otherwise read as negative, and 0 to {0x00}.
    while (start + 1 < octets.size()) {
        const std::uint8_t cur = octets[start];
        const bool nextNegative = (octets[start + 1] & 0x80) != 0;
        if ((cur == 0x00 && !nextNegative) || (cur == 0xFF && nextNegative))
            ++start;
        else
            break;
    }
    return Bytes(octets.begin() + static_cast<std::ptrdiff_t>(start), octets.end());
}

Bytes encodeUnsigned(std::uint64_t value) {
    Bytes octets;
    // Nine octets in all, so a value with the top bit set keeps a 00 sign octet. For example, 255
    // encodes as 00 FF and UINT64_MAX as 00 followed by eight FF.
    octets.push_back(0x00);  // room for the sign octet
    for (int shift = 56; shift >= 0; shift -= 8) octets.push_back(static_cast<std::uint8_t>(value >> shift));
    std::size_t start = 0;
    while (start + 1 < octets.size() && octets[start] == 0x00 && (octets[start + 1] & 0x80) == 0) ++start;
    return Bytes(octets.begin() + static_cast<std::ptrdiff_t>(start), octets.end());
}

void Writer::primitive(std::uint8_t tag, ByteView content) {
    out_.push_back(tag);
    appendLength(out_, content.size());
    out_.insert(out_.end(), content.begin(), content.end());
}

void Writer::integer(std::uint8_t tag, std::int64_t value) { primitive(tag, encodeSigned(value)); }

void Writer::unsignedInteger(std::uint8_t tag, std::uint64_t value) { primitive(tag, encodeUnsigned(value)); }

void Writer::boolean(std::uint8_t tag, bool value) {
    const std::uint8_t octet = value ? 0xFF : 0x00;
    primitive(tag, ByteView(&octet, 1));
}

void Writer::string(std::uint8_t tag, std::string_view text) {
    primitive(tag, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Writer::null(std::uint8_t tag) { primitive(tag, {}); }

void Writer::raw(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

// Returns the offset where the content starts, just after the placeholder length octet. Each mark
// must be closed with end() after its content is written, inner elements before outer ones.
std::size_t Writer::begin(std::uint8_t tag) {
    out_.push_back(tag);
    out_.push_back(0);  // placeholder for a short-form length
    return out_.size();
}

void Writer::end(std::size_t mark) {
    // The long form inserts octets at mark and shifts everything after it. Marks taken earlier lie
    // before that point and stay valid; marks inside the element would not.
    const std::size_t length = out_.size() - mark;
    if (length < 0x80) {
        out_[mark - 1] = static_cast<std::uint8_t>(length);
        return;
    }
    Bytes lengthOctets;
    appendLength(lengthOctets, length);
    // For 200 octets of content, the placeholder becomes 0x81 and 0xC8 is inserted at mark in
    // front of the content.
    out_[mark - 1] = lengthOctets[0];
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(mark), lengthOctets.begin() + 1, lengthOctets.end());
}

bool Reader::next(Tlv& out) {
    // failed_ is sticky, so after one malformed element every later call returns false. A failure
    // leaves pos_ where it was.
    if (failed_ || atEnd()) return false;
    const std::size_t start = pos_;
    const std::size_t size = data_.size();
    std::size_t p = pos_;

    const std::uint8_t id = data_[p++];
    Tlv tlv;
    tlv.identifier = id;
    // The top two bits give the class, bit 0x20 marks a constructed element, and the low five bits
    // give the tag number.
    tlv.tagClass = id & 0xC0;
    tlv.constructed = (id & kConstructed) != 0;
    tlv.number = id & 0x1F;
    // Low bits of 0x1F select the high-tag-number form: base-128 octets follow, and a clear top
    // bit ends the sequence.
    if (tlv.number == 0x1F) {
        std::uint32_t number = 0;
        for (int count = 0;; ++count) {
            if (p >= size || count >= 4) {  // tag numbers beyond 28 bits are not ours
                failed_ = true;
                return false;
            }
            const std::uint8_t octet = data_[p++];
            number = (number << 7) | (octet & 0x7F);
            if ((octet & 0x80) == 0) break;
        }
        tlv.number = number;
    }

    if (p >= size) {
        failed_ = true;
        return false;
    }
    std::size_t length = data_[p++];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        // Indefinite (0) and lengths wider than 4 octets are refused.
        if (count == 0 || count > 4 || count > size - p) {
            failed_ = true;
            return false;
        }
        length = 0;
        // At most four octets, so the value fits even a 32-bit size_t.
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data_[p++];
    }
    // Compares against the remaining octets rather than computing p + length, which cannot
    // overflow.
    if (length > size - p) {
        failed_ = true;
        return false;
    }
    tlv.content = data_.subspan(p, length);
    pos_ = p + length;
    tlv.whole = data_.subspan(start, pos_ - start);
    out = tlv;
    return true;
}

std::optional<Tlv> decodeSingle(ByteView data) {
    Reader reader(data);
    Tlv tlv;
    // Trailing octets after the first element make the whole buffer invalid.
    if (!reader.next(tlv) || !reader.atEnd()) return std::nullopt;
    return tlv;
}

std::optional<std::int64_t> decodeSigned(ByteView content) {
    if (content.empty() || content.size() > 8) return std::nullopt;
    // Seeding all ones for a negative first octet sign-extends the result. For example, {0xFF,
    // 0x7F} gives -129.
    std::uint64_t value = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (std::uint8_t octet : content) value = (value << 8) | octet;
    return static_cast<std::int64_t>(value);
}

std::optional<std::uint64_t> decodeUnsigned(ByteView content) {
    if (content.empty() || (content[0] & 0x80)) return std::nullopt;
    // Nine octets are allowed only with a leading 00 sign octet, matching encodeUnsigned. For
    // example, 00 FF..FF decodes to UINT64_MAX.
    if (content.size() > 9 || (content.size() == 9 && content[0] != 0)) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t octet : content) value = (value << 8) | octet;
    return value;
}

std::optional<bool> decodeBoolean(ByteView content) {
    if (content.size() != 1) return std::nullopt;
    return content[0] != 0;
}

std::optional<std::uint32_t> decodeUnsigned32(ByteView content) {
    const auto value = decodeUnsigned(content);
    // Rejects anything that decodeUnsigned refuses or that exceeds 32 bits.
    if (!value || *value > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int32_t> decodeInt32(ByteView content) {
    const auto value = decodeSigned(content);
    // Values outside the int32 range are refused rather than truncated.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

}  // namespace relvaro::ber
