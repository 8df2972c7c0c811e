// Identify [2]: a NULL request; the response names vendor [0], model [1] and revision [2].
#include "iec61850/mms/identify.h"

#include <new>

#include "iec61850/mms/pdu_parts.h"

namespace relvaro::mms {

namespace {

constexpr std::uint8_t kIdentifyRequestTag = 0x82;
constexpr std::uint8_t kIdentifyResponseTag = 0xA2;

}  // namespace

// The NULL service element goes inside a confirmed-request envelope, after the invoke id INTEGER
// that parts::confirmed writes.
Bytes encodeIdentifyRequest(std::uint32_t invokeId) {
    ber::Writer w;
    w.null(kIdentifyRequestTag);
    return parts::confirmed(parts::kConfirmedRequestTag, invokeId, w.bytes());
}

// A NULL with any content octets is refused, so only the zero-length element counts as a request.
bool decodeIdentifyRequest(const ber::Tlv& serviceElement) {
    return serviceElement.is(kIdentifyRequestTag) && serviceElement.content.empty();
}

Bytes encodeIdentifyResponse(std::uint32_t invokeId, const ServerIdentity& identity) {
    ber::Writer w;
    const auto service = w.begin(kIdentifyResponseTag);
    w.string(0x80, identity.vendorName);
    w.string(0x81, identity.modelName);
    w.string(0x82, identity.revision);
    w.end(service);
    return parts::confirmed(parts::kConfirmedResponseTag, invokeId, w.bytes());
}

std::optional<ServerIdentity> decodeIdentifyResponse(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kIdentifyResponseTag)) return std::nullopt;
        const auto fields = parts::children(serviceElement.content);
        // At least three fields are needed, and the first three must be vendor [0], model [1] and
        // revision [2] in that order. Any later fields are not read.
        if (!fields || fields->size() < 3 || !(*fields)[0].is(0x80) || !(*fields)[1].is(0x81) || !(*fields)[2].is(0x82))
            return std::nullopt;
        // The text is copied octet for octet, with no check of its character set.
        return ServerIdentity{parts::text((*fields)[0].content), parts::text((*fields)[1].content),
                              parts::text((*fields)[2].content)};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace relvaro::mms
