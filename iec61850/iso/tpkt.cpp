// TPKT (RFC 1006): a 4-byte header carrying the length of one COTP TPDU over TCP.
#include <algorithm>
#include <stdexcept>

#include "iec61850/iso/iso_stack.h"

namespace relvaro::iso {

namespace {
// Each TPKT starts with this version octet; the second octet is written as zero.
constexpr std::uint8_t kTpktVersion = 3;
constexpr std::size_t kMinTpktSize = 7;  // header + the shortest COTP TPDU (DT)
constexpr std::size_t kMaxTpktLength = 0xFFFF;
}  // namespace

// The length field counts the 4-byte header too, so a 20-byte TPDU gives 03 00 00 18. Throws if
// the total would exceed 65535.
Bytes encodeTpkt(ByteView tpdu) {
    const std::size_t length = tpdu.size() + kTpktHeaderSize;
    if (length > kMaxTpktLength) throw std::length_error("TPDU too large for one TPKT");
    Bytes out;
    out.reserve(length);
    out.push_back(kTpktVersion);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.insert(out.end(), tpdu.begin(), tpdu.end());
    return out;
}

// Once the framer is broken, prepare returns an empty span and the bytes are dropped.
void TpktFramer::feed(ByteView bytes) {
    const std::span<std::uint8_t> room = prepare(bytes.size());
    if (room.empty()) return;
    std::copy(bytes.begin(), bytes.end(), room.begin());
    commit(bytes.size());
}

// Returns room for size bytes at the end of the buffer; the caller fills it and then calls commit.
// Unread bytes are moved to the front once half the buffer has been consumed or the new bytes
// would not fit. This move invalidates any view previously returned by next.
std::span<std::uint8_t> TpktFramer::prepare(std::size_t size) {
    if (broken_) return {};  // nothing after a broken header is worth keeping
    if (start_ == end_) {
        start_ = end_ = 0;
    } else if (start_ > 0 && (start_ >= end_ / 2 || end_ + size > buffer_.size())) {
        // What was read goes; the partial TPKT left moves to the front.
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
    if (end_ + size > buffer_.size()) buffer_.resize(end_ + size);
    return std::span<std::uint8_t>(buffer_.data() + end_, size);
}

void TpktFramer::commit(std::size_t received) {
    if (broken_) return;
    // The clamp stops end_ from moving past the buffer if more is committed than was prepared.
    end_ = std::min(end_ + received, buffer_.size());
}

TpktFramer::Result TpktFramer::next(Bytes& tpdu) {
    ByteView view;
    const Result result = next(view);
    if (result == Result::Frame) tpdu.assign(view.begin(), view.end());
    return result;
}

// Error is sticky, because nothing here resets broken_. A Frame view points into the buffer and
// stays valid only until the next prepare or feed.
TpktFramer::Result TpktFramer::next(ByteView& tpdu) {
    if (broken_) return Result::Error;
    const std::size_t available = end_ - start_;
    if (available < kTpktHeaderSize) return Result::NeedMore;
    const std::uint8_t* header = buffer_.data() + start_;
    const std::size_t length = static_cast<std::size_t>(header[2]) << 8 | header[3];
    // A wrong version, a length shorter than the smallest TPDU, or a length over maxTpktSize_
    // means the stream cannot be resynchronised, so the buffer's memory is released.
    if (header[0] != kTpktVersion || length < kMinTpktSize || length > maxTpktSize_) {
        broken_ = true;
        buffer_.clear();
        buffer_.shrink_to_fit();
        start_ = end_ = 0;
        return Result::Error;
    }
    // The length includes the header, so the whole frame must be buffered before it is returned.
    if (available < length) return Result::NeedMore;
    tpdu = ByteView(buffer_.data() + start_ + kTpktHeaderSize, length - kTpktHeaderSize);
    start_ += length;  // the next feed() drops what was read
    return Result::Frame;
}

}  // namespace relvaro::iso
