// COTP class 0 (ISO 8073): connection request / confirm, data with segmentation, disconnect.
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "iec61850/iso/iso_stack.h"

namespace relvaro::iso {

namespace {

// The TPDU codes are compared with the high nibble of the second header octet only, because
// decodeCotp masks that octet with 0xF0, so low-nibble bits never change the type.
constexpr std::uint8_t kCr = 0xE0;
constexpr std::uint8_t kCc = 0xD0;
constexpr std::uint8_t kDr = 0x80;
constexpr std::uint8_t kDt = 0xF0;
constexpr std::uint8_t kEr = 0x70;
// EOT is a flag in the third octet of a DT header. It is set only on the last segment of a TSDU.
constexpr std::uint8_t kEot = 0x80;

constexpr std::uint8_t kParamTpduSize = 0xC0;
constexpr std::uint8_t kParamCallingTsap = 0xC1;
constexpr std::uint8_t kParamCalledTsap = 0xC2;

constexpr std::uint8_t kMinSizeCode = 0x07;  // 128
constexpr std::uint8_t kMaxSizeCode = 0x10;  // 65536, used as 65531
constexpr std::size_t kMinTpduSize = 128;
// 65531 octets plus the 4-octet TPKT header make 65535, the largest length a TPKT's 16-bit field
// can hold.
constexpr std::size_t kMaxTpduSize = 65531;  // what fits one TPKT
constexpr std::size_t kDtHeaderSize = 3;
// The LI octet counts the octets after itself. 255 is refused, so a header is at most 255 octets
// including the LI.
constexpr std::size_t kMaxLengthIndicator = 254;

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Reads two octets big-endian. The caller must make sure at + 1 is inside data; decodeCotp does
// this by requiring li >= 6 before it reads the references at offsets 2 to 5.
std::uint16_t get16(ByteView data, std::size_t at) { return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]); }

void putParameter(Bytes& out, std::uint8_t code, ByteView value) {
    // The length is a single octet, so a longer value throws instead of wrapping.
    if (value.size() > 0xFF) throw std::length_error("COTP parameter too long");
    out.push_back(code);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// CR / CC: LI, code, dst-ref, src-ref, class 0, TPDU size, called TSAP, calling TSAP.
Bytes encodeConnectTpdu(std::uint8_t code, std::uint16_t dstRef, std::uint16_t srcRef, std::uint8_t sizeCode,
                        ByteView callingTsap, ByteView calledTsap) {
    // The LI is written as 0 here and filled in at the end, once all parameters are appended.
    Bytes tpdu{0, code};
    put16(tpdu, dstRef);
    put16(tpdu, srcRef);
    tpdu.push_back(0x00);  // class 0, no options
    // 128 octets is what an absent size means; leaving it out keeps a confirm that echoes the
    // longest TSAPs a request can carry within the 254 octets of its header.
    if (sizeCode != kMinSizeCode) putParameter(tpdu, kParamTpduSize, ByteView(&sizeCode, 1));
    if (!calledTsap.empty()) putParameter(tpdu, kParamCalledTsap, calledTsap);
    if (!callingTsap.empty()) putParameter(tpdu, kParamCallingTsap, callingTsap);
    // Example: size code 0x0D and two 2-octet TSAPs give 6 + 3 + 4 + 4 = 17 octets after the LI,
    // so LI = 17.
    if (tpdu.size() - 1 > kMaxLengthIndicator) throw std::length_error("COTP header too long");
    tpdu[0] = static_cast<std::uint8_t>(tpdu.size() - 1);
    return encodeTpkt(tpdu);
}

}  // namespace

std::size_t CotpConnectParams::tpduSize() const {
    if (tpduSizeCode >= kMaxSizeCode) return kMaxTpduSize;
    if (tpduSizeCode <= kMinSizeCode) return kMinTpduSize;
    // Example: code 0x0A gives 1 << 10 = 1024. Codes set by callers outside 7..0x10 are clamped
    // rather than refused.
    return std::size_t{1} << tpduSizeCode;
}

Bytes encodeConnectRequest(const CotpConnectParams& params) {
    return encodeConnectTpdu(kCr, params.dstRef, params.srcRef, params.tpduSizeCode, params.callingTsap,
                             params.calledTsap);
}

Bytes encodeConnectConfirm(const CotpConnectParams& request, std::uint16_t srcRef) {
    // The references are swapped: the request's src-ref becomes the confirm's dst-ref. The size
    // code and TSAPs are echoed unchanged, so the proposed size is accepted as is.
    return encodeConnectTpdu(kCc, request.srcRef, srcRef, request.tpduSizeCode, request.callingTsap,
                             request.calledTsap);
}

Bytes encodeDisconnectRequest(std::uint16_t dstRef, std::uint16_t srcRef) {
    // LI 6 covers the code, both references and the reason octet, so the TPDU is always 7 octets
    // before the TPKT header.
    Bytes tpdu{6, kDr};
    put16(tpdu, dstRef);
    put16(tpdu, srcRef);
    tpdu.push_back(0x00);  // reason not specified
    return encodeTpkt(tpdu);
}

std::optional<CotpTpdu> decodeCotp(ByteView tpdu) {
    if (tpdu.size() < 2) return std::nullopt;
    const std::size_t li = tpdu[0];
    // The LI must fit in the buffer. Octets after the header are allowed here because a DT carries
    // its user data there.
    if (li == 0 || li > kMaxLengthIndicator || li + 1 > tpdu.size()) return std::nullopt;
    const std::uint8_t code = tpdu[1] & 0xF0;
    CotpTpdu out;
    switch (code) {
        case kDt:
            // The user data is a view, not a copy, so it is valid only while the caller's tpdu
            // buffer lives.
            if (li != 2) return std::nullopt;  // class 0: no parameters, normal format
            out.type = CotpType::Data;
            out.endOfTsdu = (tpdu[2] & kEot) != 0;
            out.userData = tpdu.subspan(li + 1);
            return out;
        case kCr:
        case kCc: {
            // Six octets follow the LI (code, dst-ref, src-ref, class), so the parameters start at
            // offset 7.
            if (li < 6) return std::nullopt;
            out.type = code == kCr ? CotpType::ConnectRequest : CotpType::ConnectConfirm;
            out.connect.dstRef = get16(tpdu, 2);
            out.connect.srcRef = get16(tpdu, 4);
            // The struct's defaults are overwritten, so an absent size means 128 octets and an
            // absent TSAP means an empty one.
            out.connect.tpduSizeCode = kMinSizeCode;  // the size when none is given
            out.connect.callingTsap.clear();
            out.connect.calledTsap.clear();
            // Parameters: code, length, value; all within the header.
            const std::size_t end = li + 1;
            std::size_t p = 7;
            while (p < end) {
                // A parameter needs its code and length octets. A truncated one, or a length that
                // runs past the header, rejects the whole TPDU.
                if (end - p < 2) return std::nullopt;
                const std::uint8_t param = tpdu[p];
                const std::size_t length = tpdu[p + 1];
                p += 2;
                if (length > end - p) return std::nullopt;
                const ByteView value = tpdu.subspan(p, length);
                p += length;
                switch (param) {
                    case kParamTpduSize:
                        // A size code outside 7..0x10 is refused, not clamped. If a parameter
                        // appears twice, the later value wins.
                        if (length != 1 || value[0] < kMinSizeCode || value[0] > kMaxSizeCode) return std::nullopt;
                        out.connect.tpduSizeCode = value[0];
                        break;
                    case kParamCallingTsap: out.connect.callingTsap.assign(value.begin(), value.end()); break;
                    case kParamCalledTsap: out.connect.calledTsap.assign(value.begin(), value.end()); break;
                    default: break;  // options of other classes: not ours
                }
            }
            if (tpdu.size() > end) return std::nullopt;  // class 0 CR/CC carry no user data
            return out;
        }
        case kDr:
            // DR and ER are checked only for their minimum length; their references and reason are
            // not decoded.
            if (li < 6) return std::nullopt;
            out.type = CotpType::DisconnectRequest;
            return out;
        case kEr:
            if (li < 4) return std::nullopt;
            out.type = CotpType::Error;
            return out;
        // Unknown codes give Other rather than nullopt, so a caller can tell an unsupported TPDU
        // from a malformed one.
        default: out.type = CotpType::Other; return out;
    }
}

std::vector<Bytes> encodeDataTpkts(ByteView tsdu, std::size_t tpduSize) {
    // The clamp leaves at least one data octet per frame. For example, a tpduSize of 0 becomes 4,
    // which gives a chunk of 1.
    tpduSize = std::clamp<std::size_t>(tpduSize, kDtHeaderSize + 1, kMaxTpduSize);
    const std::size_t chunk = tpduSize - kDtHeaderSize;
    std::vector<Bytes> out;
    out.reserve(tsdu.size() / chunk + 1);
    std::size_t offset = 0;
    // Because this is a do-while, an empty TSDU still produces one DT frame with EOT and no data.
    do {
        const std::size_t size = std::min(chunk, tsdu.size() - offset);
        Bytes frame;
        frame.reserve(kTpktHeaderSize + kDtHeaderSize + size);
        appendDataTpkts(tsdu.subspan(offset, size), tpduSize, frame);
        // Only the last frame carries EOT.
        if (offset + size != tsdu.size()) frame[kTpktHeaderSize + 2] = 0x00;
        out.push_back(std::move(frame));
        offset += size;
    } while (offset < tsdu.size());
    return out;
}

void appendDataTpkts(ByteView tsdu, std::size_t tpduSize, Bytes& out) {
    tpduSize = std::clamp<std::size_t>(tpduSize, kDtHeaderSize + 1, kMaxTpduSize);
    const std::size_t chunk = tpduSize - kDtHeaderSize;
    // The frame count is used only to reserve space. Example: (10000 + 8188) / 8189 = 2 frames.
    const std::size_t frames = tsdu.empty() ? 1 : (tsdu.size() + chunk - 1) / chunk;
    out.reserve(out.size() + tsdu.size() + frames * (kTpktHeaderSize + kDtHeaderSize));
    std::size_t offset = 0;
    do {
        const std::size_t size = std::min(chunk, tsdu.size() - offset);
        const bool last = offset + size == tsdu.size();
        // The TPKT length includes its own header: 4 + 3 + size, which is at most 65535 after the
        // clamp.
        const std::size_t length = kTpktHeaderSize + kDtHeaderSize + size;
        const std::uint8_t header[] = {
            0x03, 0x00, static_cast<std::uint8_t>(length >> 8),       static_cast<std::uint8_t>(length & 0xFF),
            0x02, kDt,  static_cast<std::uint8_t>(last ? kEot : 0x00)};
        out.insert(out.end(), std::begin(header), std::end(header));
        out.insert(out.end(), tsdu.begin() + static_cast<std::ptrdiff_t>(offset),
                   tsdu.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
    } while (offset < tsdu.size());
}

bool CotpReassembler::add(const CotpTpdu& dataTpdu) {
    if (complete_) {  // the previous TSDU was not taken: start a new one
        tsdu_.clear();
        complete_ = false;
        overflowed_ = false;
    }
    // tsdu_ never exceeds maxTsduSize_, so the subtraction cannot wrap.
    const std::size_t room = maxTsduSize_ - tsdu_.size();
    // A TPDU that is not DT, or under Fail a segment that does not fit, discards the partial TSDU
    // and frees its storage. Under KeepHead an oversized segment carries on below.
    if (dataTpdu.type != CotpType::Data || (dataTpdu.userData.size() > room && overflow_ == Overflow::Fail)) {
        tsdu_.clear();
        tsdu_.shrink_to_fit();
        overflowed_ = false;
        return false;
    }
    // A TSDU of several segments gets its whole room at once rather than growing by copies.
    if (tsdu_.empty() && !dataTpdu.endOfTsdu && tsdu_.capacity() < maxTsduSize_) tsdu_.reserve(maxTsduSize_);
    const std::size_t kept = std::min(room, dataTpdu.userData.size());
    // Under KeepHead only what fits is stored. Example: maximum 100, 90 held, a 30-octet segment:
    // 10 octets are kept and overflowed_ is set. Later segments then have room 0 and store
    // nothing.
    if (kept < dataTpdu.userData.size()) overflowed_ = true;
    tsdu_.insert(tsdu_.end(), dataTpdu.userData.begin(), dataTpdu.userData.begin() + static_cast<std::ptrdiff_t>(kept));
    // If the caller does not call take() after the EOT segment, the next add() drops this TSDU and
    // starts a new one.
    complete_ = dataTpdu.endOfTsdu;
    return true;
}

Bytes CotpReassembler::take() {
    Bytes out = std::move(tsdu_);
    // The moved-from vector is left valid but unspecified; clear() makes it surely empty.
    tsdu_.clear();
    complete_ = false;
    overflowed_ = false;
    return out;
}

}  // namespace relvaro::iso
