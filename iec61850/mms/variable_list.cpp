// Named variable list services: define [11], getAttributes [12], delete [13].
#include "iec61850/mms/variable_list.h"

#include <new>

#include "iec61850/mms/pdu_parts.h"

namespace relvaro::mms {

namespace {

using ber::Reader;
using ber::Tlv;
using ber::Writer;

using parts::children;
using parts::kConfirmedRequestTag;
using parts::kConfirmedResponseTag;
// Context-specific constructed tags carry the service number in the low bits: 0xA0 | 11 = 0xAB
// (define), 12 = 0xAC (getAttributes), 13 = 0xAD (delete). The define response is primitive [11],
// so it has no children.
constexpr std::uint8_t kDefineTag = 0xAB;
constexpr std::uint8_t kDefineResponseTag = 0x8B;  // NULL
constexpr std::uint8_t kAttributesTag = 0xAC;
constexpr std::uint8_t kDeleteTag = 0xAD;

// Wraps the finished service element into a confirmed PDU of the given tag, so every encoder below
// builds only its own service element and then calls this.
Bytes confirmed(std::uint8_t pduTag, std::uint32_t invokeId, const Writer& service) {
    return parts::confirmed(pduTag, invokeId, service.bytes());
}

}  // namespace

Bytes encodeGetVariableListAttributesRequest(std::uint32_t invokeId, const ScopedName& name) {
    Writer w;
    // The scoped name is written between begin and end, so it is nested inside the [12] element.
    const auto service = w.begin(kAttributesTag);
    encodeScopedName(w, name);
    w.end(service);
    return confirmed(kConfirmedRequestTag, invokeId, w);
}

std::optional<ScopedName> decodeGetVariableListAttributesRequest(const ber::Tlv& serviceElement) {
    // The result is nullopt when the tag is not [12], when the content cannot be read as one
    // element, or when that element is not a scoped name.
    if (!serviceElement.is(kAttributesTag)) return std::nullopt;
    const auto name = ber::decodeSingle(serviceElement.content);
    return name ? decodeScopedName(*name) : std::nullopt;
}

Bytes encodeGetVariableListAttributesResponse(std::uint32_t invokeId, const VariableListAttributes& attributes) {
    Writer w;
    const auto service = w.begin(kAttributesTag);
    // The field order is deletable as [0] BOOLEAN, then members as [1]; the response decoder below
    // depends on this order.
    parts::booleanOne(w, 0x80, attributes.deletable);
    encodeVariableList(w, 0xA1, attributes.members);
    w.end(service);
    return confirmed(kConfirmedResponseTag, invokeId, w);
}

std::optional<VariableListAttributes> decodeGetVariableListAttributesResponse(const ber::Tlv& serviceElement) {
    // Member lists come from the wire, so a list too large to allocate is reported as nullopt, the
    // same as malformed input, instead of throwing.
    try {
        if (!serviceElement.is(kAttributesTag)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        // Only the first two fields are checked. Trailing fields are tolerated and ignored, so
        // [0], [1], [2] decodes but [1], [0] does not.
        if (!fields || fields->size() < 2 || !(*fields)[0].is(0x80) || !(*fields)[1].is(0xA1)) return std::nullopt;
        const auto deletable = ber::decodeBoolean((*fields)[0].content);
        auto members = decodeVariableList((*fields)[1]);
        if (!deletable || !members) return std::nullopt;
        return VariableListAttributes{*deletable, std::move(*members)};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Bytes encodeDefineVariableListRequest(std::uint32_t invokeId, const DefineVariableListRequest& request) {
    Writer w;
    const auto service = w.begin(kDefineTag);
    encodeScopedName(w, request.name);
    encodeVariableList(w, 0xA0, request.members);
    w.end(service);
    return confirmed(kConfirmedRequestTag, invokeId, w);
}

std::optional<DefineVariableListRequest> decodeDefineVariableListRequest(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kDefineTag)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        // Exactly two fields are required. Only the second field's tag is checked here; the name's
        // form is left to decodeScopedName.
        if (!fields || fields->size() != 2 || !(*fields)[1].is(0xA0)) return std::nullopt;
        auto name = decodeScopedName((*fields)[0]);
        auto members = decodeVariableList((*fields)[1]);
        if (!name || !members) return std::nullopt;
        return DefineVariableListRequest{std::move(*name), std::move(*members)};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Bytes encodeDefineVariableListResponse(std::uint32_t invokeId) {
    Writer w;
    // The define response has no content of its own: just the [11] NULL inside the confirmed
    // response.
    w.null(kDefineResponseTag);
    return confirmed(kConfirmedResponseTag, invokeId, w);
}

Bytes encodeDeleteVariableListRequest(std::uint32_t invokeId, const DeleteVariableListRequest& request) {
    Writer w;
    const auto service = w.begin(kDeleteTag);
    w.integer(0x80, request.scope);  // sent even when specific (the default), as peers do
    // Names are sent only for the specific scope, as a [1] container, even when the vector is
    // empty. Other scopes omit the container entirely.
    if (request.scope == DeleteVariableListRequest::kSpecific) {
        const auto names = w.begin(0xA1);
        for (const ScopedName& name : request.names) encodeScopedName(w, name);
        w.end(names);
    }
    // The domain is written whenever it is set, whatever the scope.
    if (request.domainId) w.string(0x82, *request.domainId);
    w.end(service);
    return confirmed(kConfirmedRequestTag, invokeId, w);
}

std::optional<DeleteVariableListRequest> decodeDeleteVariableListRequest(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kDeleteTag)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields) return std::nullopt;
        DeleteVariableListRequest request;
        // Fields may come in any order and unknown tags are skipped. A repeated [0] overwrites the
        // scope, and a repeated [1] appends more names. With no [0] field, the scope stays at
        // kSpecific.
        for (const Tlv& f : *fields) {
            if (f.is(0x80)) {
                const auto scope = ber::decodeSigned(f.content);
                // Scopes outside 0..3 are rejected. For example, a scope of 4 or -1 makes the
                // whole request nullopt.
                if (!scope || *scope < DeleteVariableListRequest::kSpecific || *scope > DeleteVariableListRequest::kVmd)
                    return std::nullopt;
                request.scope = static_cast<int>(*scope);
            } else if (f.is(0xA1)) {
                const auto names = children(f.content);
                if (!names) return std::nullopt;
                for (const Tlv& element : *names) {
                    auto name = decodeScopedName(element);
                    // A single malformed name rejects the whole request rather than being dropped.
                    if (!name) return std::nullopt;
                    request.names.push_back(std::move(*name));
                }
            } else if (f.is(0x82)) {
                request.domainId = parts::text(f.content);
            }
        }
        return request;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Bytes encodeDeleteVariableListResponse(std::uint32_t invokeId, const DeleteVariableListResponse& response) {
    Writer w;
    const auto service = w.begin(kDeleteTag);
    // matched is written as [0] and deleted as [1]; the decoder requires exactly these two fields
    // in this order.
    w.unsignedInteger(0x80, response.matched);
    w.unsignedInteger(0x81, response.deleted);
    w.end(service);
    return confirmed(kConfirmedResponseTag, invokeId, w);
}

std::optional<DeleteVariableListResponse> decodeDeleteVariableListResponse(const ber::Tlv& serviceElement) {
    if (!serviceElement.is(kDeleteTag)) return std::nullopt;
    const auto fields = children(serviceElement.content);
    if (!fields || fields->size() != 2 || !(*fields)[0].is(0x80) || !(*fields)[1].is(0x81)) return std::nullopt;
    const auto matched = ber::decodeUnsigned32((*fields)[0].content);
    const auto deleted = ber::decodeUnsigned32((*fields)[1].content);
    // Either count failing to decode as a 32-bit unsigned value rejects the response.
    if (!matched || !deleted) return std::nullopt;
    return DeleteVariableListResponse{*matched, *deleted};
}

}  // namespace relvaro::mms
