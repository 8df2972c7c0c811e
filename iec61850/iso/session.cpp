// Session kernel (ISO 8327): SPDU framing and parameters, and the data phase
// (GIVE TOKENS + DATA TRANSFER around presentation user data).
#include <stdexcept>

#include "iec61850/iso/iso_internal.h"

namespace relvaro::iso {

namespace detail {

namespace {
constexpr std::size_t kMaxShortLength = 254;
constexpr std::uint8_t kLongLengthMarker = 0xFF;
}  // namespace

// Lengths up to 254 take one octet; anything longer takes the 0xFF marker and two big-endian
// octets. For example, 200 gives C8 and 300 gives FF 01 2C. Values over 65535 cannot be written in
// that form and throw length_error.
void appendSessionLength(Bytes& out, std::size_t length) {
    if (length <= kMaxShortLength) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    if (length > 0xFFFF) throw std::length_error("session length beyond 65535");
    out.push_back(kLongLengthMarker);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
}

// Writes one parameter unit as code, LI, then value. Nested groups are built by writing inner
// parameters into their own buffer and then passing that buffer as the value.
void appendSessionParameter(Bytes& out, std::uint8_t code, ByteView value) {
    out.push_back(code);
    appendSessionLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

// The reserve of four extra octets covers the SI plus the longest three-octet LI.
Bytes encodeSpdu(std::uint8_t si, ByteView parameters) {
    Bytes out;
    out.reserve(parameters.size() + 4);
    out.push_back(si);
    appendSessionLength(out, parameters.size());
    out.insert(out.end(), parameters.begin(), parameters.end());
    return out;
}

namespace {
// Reads an LI at data[pos]; advances pos past it.
std::optional<std::size_t> readLength(ByteView data, std::size_t& pos) {
    if (pos >= data.size()) return std::nullopt;
    const std::uint8_t first = data[pos++];
    if (first != kLongLengthMarker) return first;
    // A 0xFF marker with fewer than two octets left is a truncated length. The subtraction cannot
    // wrap because pos is at most data.size() after the increment.
    if (data.size() - pos < 2) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(data[pos]) << 8 | data[pos + 1];
    pos += 2;
    return length;
}
}  // namespace

// The parameter area and the rest are views into data, so data must outlive the result. The rest
// holds whatever follows this SPDU, such as a concatenated SPDU or user information.
std::optional<Spdu> readSpdu(ByteView data) {
    if (data.empty()) return std::nullopt;
    std::size_t pos = 1;
    const auto length = readLength(data, pos);
    // The length is compared with the remaining size rather than computing pos + length, so a huge
    // LI cannot overflow.
    if (!length || *length > data.size() - pos) return std::nullopt;
    Spdu out;
    out.si = data[0];
    out.parameters = data.subspan(pos, *length);
    out.rest = data.subspan(pos + *length);
    return out;
}

// Splits a flat parameter area into code/value pairs without descending into groups. Empty input
// yields an empty list; any truncated unit makes the whole parse fail.
std::optional<std::vector<SessionParameter>> readSessionParameters(ByteView parameters) {
    std::vector<SessionParameter> out;
    std::size_t pos = 0;
    while (pos < parameters.size()) {
        const std::uint8_t code = parameters[pos++];
        const auto length = readLength(parameters, pos);
        if (!length || *length > parameters.size() - pos) return std::nullopt;
        out.push_back({code, parameters.subspan(pos, *length)});
        pos += *length;
    }
    return out;
}

// Writes a Connect Accept Item group holding the protocol-options and version-number parameters,
// followed by a separate session-requirement parameter.
void appendConnectAcceptItems(Bytes& out) {
    const std::uint8_t protocolOptions = 0x00;
    const std::uint8_t version2 = 0x02;
    Bytes item;
    appendSessionParameter(item, kPiProtocolOptions, ByteView(&protocolOptions, 1));
    appendSessionParameter(item, kPiVersionNumber, ByteView(&version2, 1));
    // The group's LI counts both nested parameters, because item is passed whole as the value.
    appendSessionParameter(out, kPiConnectAcceptItem, item);
    const std::uint8_t duplex[] = {0x00, 0x02};
    appendSessionParameter(out, kPiSessionRequirement, duplex);
}

}  // namespace detail

using namespace detail;

Bytes encodeUserData(ByteView mmsPdu) { return encodeUserData(mmsPdu, AssociationParams{}.mmsContextId); }

// The writer is seeded with the two token SPDUs, each with a zero LI, and the fully-encoded-data
// is appended after them.
Bytes encodeUserData(ByteView mmsPdu, std::uint32_t mmsContextId) {
    ber::Writer writer(Bytes{kSpduGiveTokens, 0x00, kSpduDataTransfer, 0x00});
    writeFullyEncodedData(writer, mmsContextId, mmsPdu);
    return writer.take();
}

// Builds the same framing as encodeUserData backwards, in front of an MMS PDU already in pdu. Each
// prependHeader returns the size of the element it closes, and that size becomes the length of the
// enclosing element, so the steps must run innermost first.
void prependUserData(ber::FrontWriter& pdu, std::uint32_t mmsContextId) {
    // This wraps everything currently in pdu, so pdu must hold only the MMS PDU when called.
    std::size_t single = pdu.prependHeader(0xA0, pdu.size());  // single-ASN1-type
    const Bytes context = ber::encodeSigned(mmsContextId);
    pdu.prepend(context);
    // The PDV-list content is the context-identifier INTEGER element plus the single-ASN1-type
    // element.
    const std::size_t pdvList =
        pdu.prependHeader(ber::kSequenceTag, pdu.prependHeader(ber::kIntegerTag, context.size()) + single);
    pdu.prependHeader(ber::kApplication | ber::kConstructed | 1, pdvList);  // fully-encoded-data
    const std::uint8_t tokens[] = {kSpduGiveTokens, 0x00, kSpduDataTransfer, 0x00};
    pdu.prepend(tokens);
}

// mmsPdu is a view into tsdu and is valid only while tsdu is.
std::optional<UserDataView> viewUserData(ByteView tsdu) {
    const auto first = readSpdu(tsdu);
    if (!first) return std::nullopt;
    UserDataView out;
    switch (first->si) {
        case kSpduGiveTokens: {
            // GIVE TOKENS then DATA TRANSFER; a lone DATA TRANSFER is taken too.
            ByteView userInformation = first->rest;
            // The code descends into a second SPDU only when its SI matches DATA TRANSFER.
            // Otherwise the rest is read directly as user information.
            if (!first->rest.empty() && first->rest[0] == kSpduDataTransfer) {
                const auto dt = readSpdu(first->rest);
                if (!dt) return std::nullopt;
                userInformation = dt->rest;
            }
            if (userInformation.empty()) return std::nullopt;
            const auto element = ber::decodeSingle(userInformation);
            if (!element || !element->is(ber::kApplication | ber::kConstructed | 1)) return std::nullopt;
            const auto data = readFullyEncodedData(element->content);
            if (!data) return std::nullopt;
            out.kind = SpduKind::Data;
            out.contextId = data->contextId;
            out.mmsPdu = data->data;
            return out;
        }
        // For these kinds only the kind is reported; parameters are not parsed, and contextId and
        // mmsPdu keep their defaults.
        case kSpduAbort: out.kind = SpduKind::Abort; return out;
        case kSpduFinish: out.kind = SpduKind::Finish; return out;
        case kSpduDisconnect: out.kind = SpduKind::Disconnect; return out;
        case kSpduRefuse: out.kind = SpduKind::Refuse; return out;
        default: out.kind = SpduKind::Other; return out;
    }
}

// Copies the PDU bytes so that the result no longer depends on tsdu.
std::optional<UserData> decodeUserData(ByteView tsdu) {
    const auto view = viewUserData(tsdu);
    if (!view) return std::nullopt;
    return UserData{view->kind, Bytes(view->mmsPdu.begin(), view->mmsPdu.end()), view->contextId};
}

Bytes encodeAbort() {
    const std::uint8_t releaseAndUserAbort = 0x03;  // transport connection released, user abort
    Bytes parameters;
    appendSessionParameter(parameters, kPiTransportDisconnect, ByteView(&releaseAndUserAbort, 1));
    return encodeSpdu(kSpduAbort, parameters);
}

}  // namespace relvaro::iso
