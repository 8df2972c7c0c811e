// Named variable list services: define [11], getAttributes [12], delete [13].
#include "mms/variable_list.h"

#include <array>
#include <new>

namespace relvaro::mms {

namespace {

using ber::Reader;
using ber::Tlv;
using ber::Writer;

constexpr std::uint8_t kConfirmedRequestTag = 0xA0;
constexpr std::uint8_t kConfirmedResponseTag = 0xA1;
constexpr std::uint8_t kDefineTag = 0xAB;
constexpr std::uint8_t kDefineResponseTag = 0x8B;  // NULL
constexpr std::uint8_t kAttributesTag = 0xAC;
constexpr std::uint8_t kDeleteTag = 0xAD;

// Upper bound of names in one request or answer, whatever its length octets say.
constexpr std::size_t kMaxNames = 100000;

Bytes confirmed(std::uint8_t pduTag, std::uint32_t invokeId, const Writer& service) {
    Writer w;
    const auto pdu = w.begin(pduTag);
    w.unsignedInteger(ber::kIntegerTag, invokeId);
    w.raw(service.bytes());
    w.end(pdu);
    return w.take();
}

std::optional<std::vector<Tlv>> children(ber::ByteView content) {
    std::vector<Tlv> out;
    Reader reader(content);
    Tlv tlv;
    while (reader.next(tlv)) {
        if (out.size() >= kMaxNames) return std::nullopt;
        out.push_back(tlv);
    }
    if (reader.failed()) return std::nullopt;
    return out;
}

std::optional<std::uint32_t> unsigned32(ber::ByteView content) {
    const auto value = ber::decodeUnsigned(content);
    if (!value || *value > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

Bytes encodeGetVariableListAttributesRequest(std::uint32_t invokeId, const ScopedName& name) {
    Writer w;
    const auto service = w.begin(kAttributesTag);
    encodeScopedName(w, name);
    w.end(service);
    return confirmed(kConfirmedRequestTag, invokeId, w);
}

std::optional<ScopedName> decodeGetVariableListAttributesRequest(const ber::Tlv& serviceElement) {
    if (!serviceElement.is(kAttributesTag)) return std::nullopt;
    const auto name = ber::decodeSingle(serviceElement.content);
    return name ? decodeScopedName(*name) : std::nullopt;
}

Bytes encodeGetVariableListAttributesResponse(std::uint32_t invokeId, const VariableListAttributes& attributes) {
    Writer w;
    const auto service = w.begin(kAttributesTag);
    // TRUE as 01, as reference servers write this flag.
    w.primitive(0x80, std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(attributes.deletable ? 0x01 : 0x00)});
    encodeVariableList(w, 0xA1, attributes.members);
    w.end(service);
    return confirmed(kConfirmedResponseTag, invokeId, w);
}

std::optional<VariableListAttributes> decodeGetVariableListAttributesResponse(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kAttributesTag)) return std::nullopt;
        const auto fields = children(serviceElement.content);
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
    w.null(kDefineResponseTag);
    return confirmed(kConfirmedResponseTag, invokeId, w);
}

Bytes encodeDeleteVariableListRequest(std::uint32_t invokeId, const DeleteVariableListRequest& request) {
    Writer w;
    const auto service = w.begin(kDeleteTag);
    w.integer(0x80, request.scope);  // sent even when specific (the default), as peers do
    if (request.scope == DeleteVariableListRequest::kSpecific) {
        const auto names = w.begin(0xA1);
        for (const ScopedName& name : request.names) encodeScopedName(w, name);
        w.end(names);
    }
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
        for (const Tlv& f : *fields) {
            if (f.is(0x80)) {
                const auto scope = ber::decodeSigned(f.content);
                if (!scope || *scope < DeleteVariableListRequest::kSpecific || *scope > DeleteVariableListRequest::kVmd)
                    return std::nullopt;
                request.scope = static_cast<int>(*scope);
            } else if (f.is(0xA1)) {
                const auto names = children(f.content);
                if (!names) return std::nullopt;
                for (const Tlv& element : *names) {
                    auto name = decodeScopedName(element);
                    if (!name) return std::nullopt;
                    request.names.push_back(std::move(*name));
                }
            } else if (f.is(0x82)) {
                request.domainId = std::string(reinterpret_cast<const char*>(f.content.data()), f.content.size());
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
    w.unsignedInteger(0x80, response.matched);
    w.unsignedInteger(0x81, response.deleted);
    w.end(service);
    return confirmed(kConfirmedResponseTag, invokeId, w);
}

std::optional<DeleteVariableListResponse> decodeDeleteVariableListResponse(const ber::Tlv& serviceElement) {
    if (!serviceElement.is(kDeleteTag)) return std::nullopt;
    const auto fields = children(serviceElement.content);
    if (!fields || fields->size() != 2 || !(*fields)[0].is(0x80) || !(*fields)[1].is(0x81)) return std::nullopt;
    const auto matched = unsigned32((*fields)[0].content);
    const auto deleted = unsigned32((*fields)[1].content);
    if (!matched || !deleted) return std::nullopt;
    return DeleteVariableListResponse{*matched, *deleted};
}

}  // namespace relvaro::mms
