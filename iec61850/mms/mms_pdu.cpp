// MMS PDUs: envelope, initiate, errors, getNameList, read and write.
#include "iec61850/mms/mms_pdu.h"

#include <algorithm>
#include <array>
#include <new>

#include "iec61850/mms/data_codec.h"
#include "iec61850/mms/name_list.h"
#include "iec61850/mms/pdu_parts.h"

namespace relvaro::mms {

namespace parts {

// All confirmed encoders in this module end here. The already-encoded service element follows the
// invoke id INTEGER, inside the given PDU tag.
Bytes confirmed(std::uint8_t pduTag, std::uint32_t invokeId, ByteView service) {
    ber::Writer w;
    const auto pdu = w.begin(pduTag);
    w.unsignedInteger(ber::kIntegerTag, invokeId);
    w.raw(service);
    w.end(pdu);
    return w.take();
}

Bytes confirmedLongService(std::uint8_t pduTag, std::uint32_t invokeId, std::uint8_t number, bool constructed,
                           ByteView content) {
    // The identifier is built by hand: context class, the constructed bit when asked, and all five
    // low bits set so that the number follows in the next octet. Only one number octet is written,
    // so `number` must be below 128 to stay valid BER.
    Bytes element{static_cast<std::uint8_t>(ber::kContext | (constructed ? ber::kConstructed : 0) | 0x1F), number};
    ber::appendLength(element, content.size());
    element.insert(element.end(), content.begin(), content.end());
    return confirmed(pduTag, invokeId, element);
}

// Matches class, constructed flag and number, and also requires that the identifier used the long
// form.
bool isLongService(const ber::Tlv& element, std::uint8_t number, bool constructed) {
    return element.tagClass == ber::kContext && element.constructed == constructed && element.number == number &&
           (element.identifier & 0x1F) == 0x1F;
}

// Returns every child element, or nullopt when any of them is malformed. Empty content gives an
// empty vector.
std::optional<std::vector<ber::Tlv>> children(ByteView content) {
    std::vector<ber::Tlv> out;
    ber::Reader reader(content);
    ber::Tlv tlv;
    while (reader.next(tlv)) out.push_back(tlv);
    if (reader.failed()) return std::nullopt;
    return out;
}

// The octets are copied as they are, with no character-set check.
std::string text(ByteView content) {
    return std::string(reinterpret_cast<const char*>(content.data()), content.size());
}

// Always writes exactly one content octet, 0x01 or 0x00.
void booleanOne(ber::Writer& w, std::uint8_t tag, bool value) {
    const std::uint8_t octet = value ? 0x01 : 0x00;
    w.primitive(tag, ByteView(&octet, 1));
}

}  // namespace parts

namespace {

using ber::Reader;
using ber::Tlv;
using ber::Writer;
using parts::children;
using parts::confirmed;
using parts::text;

// MMSpdu CHOICE tags.
using parts::kConfirmedRequestTag;
using parts::kConfirmedResponseTag;
constexpr std::uint8_t kConfirmedErrorTag = 0xA2;
constexpr std::uint8_t kRejectTag = 0xA4;
constexpr std::uint8_t kInitiateRequestTag = 0xA8;
constexpr std::uint8_t kInitiateResponseTag = 0xA9;
constexpr std::uint8_t kConcludeRequestTag = 0x8B;
constexpr std::uint8_t kConcludeResponseTag = 0x8C;

constexpr std::uint8_t kGetNameListTag = 0xA1;
constexpr std::uint8_t kReadTag = 0xA4;
constexpr std::uint8_t kWriteTag = 0xA5;

// How many elements of one-octet tags follow one another in content (a quick walk over the
// length octets, to reserve a list once); 0 when it cannot tell, the decoder then finds out.
std::size_t countElements(ByteView content) {
    std::size_t count = 0;
    std::size_t p = 0;
    while (p < content.size()) {
        if ((content[p] & 0x1F) == 0x1F || content.size() - p < 2) return 0;
        std::size_t length = content[p + 1];
        p += 2;
        if (length & 0x80) {
            const std::size_t octets = length & 0x7F;
            if (octets == 0 || octets > 4 || octets > content.size() - p) return 0;
            length = 0;
            for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | content[p++];
        }
        if (length > content.size() - p) return 0;
        p += length;
        ++count;
    }
    return count;
}

// Codes outside the known range map to unknown instead of failing the decode.
MmsDataAccessError accessErrorFrom(std::int64_t code) {
    if (code < DATA_ACCESS_ERROR_OBJECT_INVALIDATED || code > DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID)
        return DATA_ACCESS_ERROR_UNKNOWN;
    return static_cast<MmsDataAccessError>(code);
}

// --- initiate ---------------------------------------------------------------------------

Bytes encodeInitiate(std::uint8_t tag, const InitiateParams& p) {
    Writer w;
    const auto pdu = w.begin(tag);
    if (p.localDetail > 0) w.integer(0x80, p.localDetail);
    w.integer(0x81, p.maxServOutstandingCalling);
    w.integer(0x82, p.maxServOutstandingCalled);
    if (p.dataStructureNestingLevel > 0) w.integer(0x83, p.dataStructureNestingLevel);
    const auto detail = w.begin(0xA4);
    w.integer(0x80, p.versionNumber);
    w.primitive(0x81, p.parameterCbb);
    w.primitive(0x82, p.servicesSupported);
    w.end(detail);
    w.end(pdu);
    return w.take();
}

// The whole input must decode as one element with the expected tag. localDetail and nesting level
// read as 0 when absent. Both maxServOutstanding fields and the detail [4] are required.
std::optional<InitiateParams> decodeInitiate(std::uint8_t tag, ByteView pdu) {
    const auto whole = ber::decodeSingle(pdu);
    if (!whole || !whole->is(tag)) return std::nullopt;
    const auto fields = children(whole->content);
    if (!fields) return std::nullopt;
    InitiateParams p;
    p.localDetail = 0;
    p.dataStructureNestingLevel = 0;
    bool calling = false, called = false, detail = false;
    for (const Tlv& f : *fields) {
        if (f.is(0xA4)) {
            const auto parts = children(f.content);
            if (!parts) return std::nullopt;
            bool version = false, cbb = false, services = false;
            for (const Tlv& part : *parts) {
                if (part.is(0x80)) {
                    const auto v = ber::decodeInt32(part.content);
                    if (!v) return std::nullopt;
                    p.versionNumber = *v;
                    version = true;
                } else if (part.is(0x81) || part.is(0x82)) {
                    // The first octet of BIT STRING content is the count of unused bits, so it
                    // must be between 0 and 7. Empty content has no such octet and is refused.
                    if (part.content.empty() || part.content[0] > 7) return std::nullopt;
                    (part.is(0x81) ? p.parameterCbb : p.servicesSupported)
                        .assign(part.content.begin(), part.content.end());
                    (part.is(0x81) ? cbb : services) = true;
                }
            }
            // Version, parameterCbb and servicesSupported are all required inside the detail.
            // Other parts there are ignored.
            if (!version || !cbb || !services) return std::nullopt;
            detail = true;
            continue;
        }
        std::int32_t* target = f.is(0x80)   ? &p.localDetail
                               : f.is(0x81) ? &p.maxServOutstandingCalling
                               : f.is(0x82) ? &p.maxServOutstandingCalled
                               : f.is(0x83) ? &p.dataStructureNestingLevel
                                            : nullptr;
        if (target == nullptr) continue;  // extensions we do not use
        const auto v = ber::decodeInt32(f.content);
        if (!v) return std::nullopt;
        *target = *v;
        if (f.is(0x81)) calling = true;
        if (f.is(0x82)) called = true;
    }
    if (!calling || !called || !detail) return std::nullopt;
    return p;
}

// failure [0] carrying the DataAccessError code as an INTEGER.
void encodeAccessError(Writer& w, MmsDataAccessError error) { w.integer(0x80, error); }

}  // namespace

// --- names ------------------------------------------------------------------------------

void encodeScopedName(Writer& w, const ScopedName& name) {
    // vmd-specific [0] and aa-specific [2] carry the item id as one string. domain-specific [1] is
    // a SEQUENCE of two VisibleStrings, domain first and item second.
    switch (name.scope) {
        case ScopedName::Scope::Vmd: w.string(0x80, name.itemId); break;
        case ScopedName::Scope::Association: w.string(0x82, name.itemId); break;
        case ScopedName::Scope::Domain: {
            const auto domain = w.begin(0xA1);
            w.string(ber::kVisibleStringTag, name.domainId);
            w.string(ber::kVisibleStringTag, name.itemId);
            w.end(domain);
            break;
        }
    }
}

std::optional<ScopedName> decodeScopedName(const Tlv& element) {
    ScopedName name;
    // Item ids are taken as text without checks of length or characters.
    if (element.is(0x80) || element.is(0x82)) {
        name.scope = element.is(0x80) ? ScopedName::Scope::Vmd : ScopedName::Scope::Association;
        name.itemId = text(element.content);
        return name;
    }
    if (!element.is(0xA1)) return std::nullopt;
    const auto ids = children(element.content);
    if (!ids || ids->size() != 2 || !(*ids)[0].is(ber::kVisibleStringTag) || !(*ids)[1].is(ber::kVisibleStringTag))
        return std::nullopt;
    name.domainId = text((*ids)[0].content);
    name.itemId = text((*ids)[1].content);
    return name;
}

namespace {

// AlternateAccess (ISO 9506-2): the steps nested as the reference client nests them, each but
// the last a selectAlternateAccess [0] {component [0] | index [1], alternateAccess}, the last a
// selectAccess (component [1] | index [2]).
void encodeAccessSteps(Writer& w, const AccessStep* step, const AccessStep* end) {
    // One nesting level per step; `step` must not equal `end`, because encodeVariableList calls
    // this only for a non-empty access. Example: steps {"q", index 3} give A0 { 80 "q", 30 { 82 3
    // } }: the first step is a selectAlternateAccess with a component, and the last is a bare
    // index.
    const bool last = step + 1 == end;
    const std::uint8_t componentTag = last ? 0x81 : 0x80;
    const std::uint8_t indexTag = last ? 0x82 : 0x81;
    std::size_t select = 0;
    if (!last) select = w.begin(0xA0);
    if (step->index)
        w.unsignedInteger(indexTag, *step->index);
    else
        w.string(componentTag, step->component);
    if (!last) {
        const auto rest = w.begin(ber::kSequenceTag);
        encodeAccessSteps(w, step + 1, end);
        w.end(rest);
        w.end(select);
    }
}

// The steps of an AlternateAccess's contents; false for anything but one selection per level
// of components and indices.
bool decodeAccessSteps(ByteView content, std::vector<AccessStep>& steps) {
    // The walk stops at 64 levels; a deeper chain returns false. Steps are pushed as they are
    // found, so on failure `steps` holds a partial list that the caller has to clear.
    constexpr int kMaxAccessDepth = 64;  // as data nesting
    for (int depth = 0; depth < kMaxAccessDepth; ++depth) {
        const auto selections = children(content);
        if (!selections || selections->size() != 1) return false;
        const Tlv& selection = (*selections)[0];
        const auto step = [&](const Tlv& element, std::uint8_t componentTag, std::uint8_t indexTag) {
            if (element.is(componentTag)) {
                steps.push_back({text(element.content), std::nullopt});
                return true;
            }
            const auto index = element.is(indexTag) ? ber::decodeUnsigned(element.content) : std::nullopt;
            // Indices beyond 32 bits are refused, because AccessStep keeps a uint32_t.
            if (!index || *index > 0xFFFFFFFFu) return false;
            steps.push_back({"", static_cast<std::uint32_t>(*index)});
            return true;
        };
        // A selection without the [0] wrapper is the last level, so its result ends the walk.
        if (!selection.is(0xA0)) return step(selection, 0x81, 0x82);
        const auto parts = children(selection.content);
        if (!parts || parts->size() != 2 || !step((*parts)[0], 0x80, 0x81) || !(*parts)[1].is(ber::kSequenceTag))
            return false;
        content = (*parts)[1].content;
    }
    return false;
}

}  // namespace

// Every ObjectName is written as a domain-specific name. The alternate access [5] is written only
// when there are steps; the alternateAccess flag itself is not consulted here.
void encodeVariableList(Writer& w, std::uint8_t tag, const std::vector<ObjectName>& variables) {
    const auto list = w.begin(tag);
    for (const ObjectName& name : variables) {
        const auto entry = w.begin(ber::kSequenceTag);
        const auto spec = w.begin(0xA0);  // variableSpecification: name
        encodeScopedName(w, {ScopedName::Scope::Domain, name.domainId, name.itemId});
        w.end(spec);
        if (!name.access.empty()) {
            const auto access = w.begin(0xA5);
            encodeAccessSteps(w, name.access.data(), name.access.data() + name.access.size());
            w.end(access);
        }
        w.end(entry);
    }
    w.end(list);
}

// Domain-specific names only; an entry with an alternate access is marked as such.
std::optional<std::vector<ObjectName>> decodeVariableList(const Tlv& list) {
    try {
        const auto entries = children(list.content);
        if (!entries) return std::nullopt;
        std::vector<ObjectName> names;
        names.reserve(entries->size());
        for (const Tlv& entry : *entries) {
            if (!entry.is(ber::kSequenceTag)) return std::nullopt;
            const auto parts = children(entry.content);
            if (!parts || parts->empty() || !(*parts)[0].is(0xA0)) return std::nullopt;
            const auto element = ber::decodeSingle((*parts)[0].content);
            const auto name = element ? decodeScopedName(*element) : std::nullopt;
            if (!name || name->scope != ScopedName::Scope::Domain) return std::nullopt;
            ObjectName variable{name->domainId, name->itemId};
            const auto access =
                std::find_if(parts->begin() + 1, parts->end(), [](const Tlv& part) { return part.is(0xA5); });
            variable.alternateAccess = access != parts->end();
            // When the steps cannot be decoded, the entry is still kept, with alternateAccess true
            // and an empty access, so a caller can tell it was present but not understood.
            if (variable.alternateAccess && !decodeAccessSteps(access->content, variable.access))
                variable.access.clear();
            names.push_back(std::move(variable));
        }
        return names;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace {

// A VariableAccessSpecification: listOfVariable [0] or variableListName [1].
void encodeAccessSpecification(Writer& w, const std::vector<ObjectName>& variables,
                               const std::optional<ScopedName>& variableList) {
    // A set variableList wins, and `variables` is then ignored.
    if (variableList) {
        const auto spec = w.begin(0xA1);
        encodeScopedName(w, *variableList);
        w.end(spec);
    } else {
        encodeVariableList(w, 0xA0, variables);
    }
}

// Only one of the two outputs is written; the other keeps whatever the caller put there.
bool decodeAccessSpecification(const Tlv& spec, std::vector<ObjectName>& variables,
                               std::optional<ScopedName>& variableList) {
    if (spec.is(0xA1)) {
        const auto element = ber::decodeSingle(spec.content);
        variableList = element ? decodeScopedName(*element) : std::nullopt;
        return variableList.has_value();
    }
    if (!spec.is(0xA0)) return false;
    auto names = decodeVariableList(spec);
    if (!names) return false;
    variables = std::move(*names);
    return true;
}

}  // namespace

// --- initiate ---------------------------------------------------------------------------

Bytes encodeInitiateRequest(const InitiateParams& params) { return encodeInitiate(kInitiateRequestTag, params); }
Bytes encodeInitiateResponse(const InitiateParams& params) { return encodeInitiate(kInitiateResponseTag, params); }

// Only allocation failure is caught; malformed input already gives nullopt from decodeInitiate.
std::optional<InitiateParams> decodeInitiateRequest(ByteView pdu) {
    try {
        return decodeInitiate(kInitiateRequestTag, pdu);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<InitiateParams> decodeInitiateResponse(ByteView pdu) {
    try {
        return decodeInitiate(kInitiateResponseTag, pdu);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// --- envelope ---------------------------------------------------------------------------

std::optional<Pdu> decodePdu(ByteView bytes) {
    const auto whole = ber::decodeSingle(bytes);
    // Only context-class tags numbered up to 13 are accepted; a larger number makes the whole
    // input fail rather than come back as Other.
    if (!whole || whole->tagClass != ber::kContext || whole->number > 13) return std::nullopt;
    Pdu pdu;
    Reader reader(whole->content);
    Tlv first;
    switch (whole->identifier) {
        case kConfirmedRequestTag:
        case kConfirmedResponseTag: {
            pdu.type =
                whole->identifier == kConfirmedRequestTag ? PduType::ConfirmedRequest : PduType::ConfirmedResponse;
            // The invoke id must come first and fit in 32 bits; the service element must follow
            // and be context class.
            if (!reader.next(first) || !first.is(ber::kIntegerTag)) return std::nullopt;
            pdu.invokeId = ber::decodeUnsigned32(first.content);
            if (!pdu.invokeId || !reader.next(pdu.serviceElement) || pdu.serviceElement.tagClass != ber::kContext)
                return std::nullopt;
            // The service element itself stays undecoded in the Pdu for the service-specific
            // decoders. Numbers not listed come back as Service::Other, still as a valid Pdu.
            switch (pdu.serviceElement.number) {
                case 1: pdu.service = Service::GetNameList; break;
                case 2: pdu.service = Service::Identify; break;
                case 4: pdu.service = Service::Read; break;
                case 5: pdu.service = Service::Write; break;
                case 6: pdu.service = Service::GetVariableAccessAttributes; break;
                case 11: pdu.service = Service::DefineNamedVariableList; break;
                case 12: pdu.service = Service::GetNamedVariableListAttributes; break;
                case 13: pdu.service = Service::DeleteNamedVariableList; break;
                case 65: pdu.service = Service::ReadJournal; break;
                case 72: pdu.service = Service::FileOpen; break;
                case 73: pdu.service = Service::FileRead; break;
                case 74: pdu.service = Service::FileClose; break;
                case 76: pdu.service = Service::FileDelete; break;
                case 77: pdu.service = Service::FileDirectory; break;
                default: pdu.service = Service::Other; break;
            }
            return pdu;
        }
        // Expects invoke id [0] and serviceError [2], whose errorClass [0] holds one primitive
        // choice: its tag number is the class and its content the code. Example: class 2, code 1
        // arrives as A0 { 82 01 01 }. Fields with other tags are skipped, and both the invoke id
        // and the error are required.
        case kConfirmedErrorTag: {
            pdu.type = PduType::ConfirmedError;
            bool haveError = false;
            Tlv f;
            while (reader.next(f)) {
                if (f.is(0x80)) {
                    pdu.invokeId = ber::decodeUnsigned32(f.content);
                    if (!pdu.invokeId) return std::nullopt;
                } else if (f.is(0xA2)) {
                    const auto parts = children(f.content);
                    if (!parts || parts->empty() || !(*parts)[0].is(0xA0)) return std::nullopt;
                    const auto cls = ber::decodeSingle((*parts)[0].content);
                    if (!cls || cls->tagClass != ber::kContext || cls->constructed) return std::nullopt;
                    const auto code = ber::decodeInt32(cls->content);
                    if (!code) return std::nullopt;
                    pdu.error.errorClass = static_cast<int>(cls->number);
                    pdu.error.errorCode = *code;
                    haveError = true;
                }
            }
            if (reader.failed() || !pdu.invokeId || !haveError) return std::nullopt;
            return pdu;
        }
        // The original invoke id [0] is optional. The first primitive context element numbered 1
        // or above gives the class (its number) and the reason (its content). Once the reason is
        // found, later fields are ignored, including a [0] that comes after it.
        case kRejectTag: {
            pdu.type = PduType::Reject;
            bool haveReason = false;
            Tlv f;
            while (reader.next(f)) {
                if (f.is(0x80) && !haveReason) {
                    pdu.invokeId = ber::decodeUnsigned32(f.content);
                    if (!pdu.invokeId) return std::nullopt;
                    pdu.reject.originalInvokeId = pdu.invokeId;
                } else if (f.tagClass == ber::kContext && !f.constructed && f.number >= 1 && !haveReason) {
                    const auto reason = ber::decodeInt32(f.content);
                    if (!reason) return std::nullopt;
                    pdu.reject.rejectClass = static_cast<int>(f.number);
                    pdu.reject.reason = *reason;
                    haveReason = true;
                }
            }
            if (reader.failed() || !haveReason) return std::nullopt;
            return pdu;
        }
        // These come back with only the type set; the initiate parameters are decoded separately
        // from the raw bytes by decodeInitiateRequest or decodeInitiateResponse.
        case kInitiateRequestTag: pdu.type = PduType::InitiateRequest; return pdu;
        case kInitiateResponseTag: pdu.type = PduType::InitiateResponse; return pdu;
        case 0xAA: pdu.type = PduType::InitiateError; return pdu;
        case kConcludeRequestTag: pdu.type = PduType::ConcludeRequest; return pdu;
        case kConcludeResponseTag: pdu.type = PduType::ConcludeResponse; return pdu;
        // Only the first element inside is kept, as the service element for decoders such as
        // decodeInformationReport.
        case 0xA3:
            pdu.type = PduType::Unconfirmed;
            if (!reader.next(pdu.serviceElement)) return std::nullopt;
            return pdu;
        default: pdu.type = PduType::Other; return pdu;
    }
}

Bytes encodeConfirmedError(std::uint32_t invokeId, ServiceError error) {
    Writer w;
    const auto pdu = w.begin(kConfirmedErrorTag);
    w.unsignedInteger(0x80, invokeId);
    const auto serviceError = w.begin(0xA2);
    const auto errorClass = w.begin(0xA0);
    // Masking keeps the class in the low five bits of a one-octet tag, so classes 0 to 30
    // round-trip through decodePdu. Larger values collide with other numbers or with the long-form
    // marker.
    w.integer(static_cast<std::uint8_t>(ber::kContext | (error.errorClass & 0x1F)), error.errorCode);
    w.end(errorClass);
    w.end(serviceError);
    w.end(pdu);
    return w.take();
}

Bytes encodeReject(std::optional<std::uint32_t> originalInvokeId, int rejectClass, int reason) {
    Writer w;
    const auto pdu = w.begin(kRejectTag);
    if (originalInvokeId) w.unsignedInteger(0x80, *originalInvokeId);
    // Same five-bit rule as for the error class: the reject class is the tag number of the reason.
    w.integer(static_cast<std::uint8_t>(ber::kContext | (rejectClass & 0x1F)), reason);
    w.end(pdu);
    return w.take();
}

// Two octets: the tag and a zero length, with no content.
Bytes encodeConcludeRequest() { return {kConcludeRequestTag, 0x00}; }
Bytes encodeConcludeResponse() { return {kConcludeResponseTag, 0x00}; }

// --- getNameList ------------------------------------------------------------------------

Bytes encodeGetNameListRequest(std::uint32_t invokeId, const GetNameListRequest& request) {
    Writer w;
    const auto service = w.begin(kGetNameListTag);
    const auto objectClass = w.begin(0xA0);
    w.integer(0x80, request.objectClass);
    w.end(objectClass);
    // The object scope prefers a domain [1] over association-specific [2]; with neither set it is
    // vmd-specific [0].
    const auto scope = w.begin(0xA1);
    if (request.domainId)
        w.string(0x81, *request.domainId);
    else if (request.associationSpecific)
        w.null(0x82);
    else
        w.null(0x80);
    w.end(scope);
    if (request.continueAfter) w.string(0x82, *request.continueAfter);
    w.end(service);
    return confirmed(kConfirmedRequestTag, invokeId, w.bytes());
}

Bytes encodeGetNameListResponse(std::uint32_t invokeId, const GetNameListResponse& response) {
    Writer w;
    const auto service = w.begin(kGetNameListTag);
    const auto list = w.begin(0xA0);
    // Identifiers go into the list [0] as VisibleStrings, in the order given.
    for (const std::string& name : response.identifiers) w.string(ber::kVisibleStringTag, name);
    w.end(list);
    if (!response.moreFollows) w.boolean(0x81, false);  // TRUE is the default, left out
    w.end(service);
    return confirmed(kConfirmedResponseTag, invokeId, w.bytes());
}

std::optional<GetNameListRequest> decodeGetNameListRequest(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kGetNameListTag)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields) return std::nullopt;
        GetNameListRequest request;
        bool haveClass = false, haveScope = false;
        // Fields may come in any order and unknown ones are skipped. A repeated field overwrites
        // the earlier value.
        for (const Tlv& f : *fields) {
            if (f.is(0xA0)) {
                const auto cls = ber::decodeSingle(f.content);
                if (!cls || !cls->is(0x80)) return std::nullopt;  // only the basic object classes
                const auto v = ber::decodeInt32(cls->content);
                if (!v) return std::nullopt;
                request.objectClass = *v;
                haveClass = true;
            } else if (f.is(0xA1)) {
                const auto scope = ber::decodeSingle(f.content);
                if (!scope) return std::nullopt;
                // A vmd-specific scope [0] leaves both domainId and associationSpecific unset.
                if (scope->is(0x81))
                    request.domainId = text(scope->content);
                else if (scope->is(0x82))
                    request.associationSpecific = true;
                else if (!scope->is(0x80))
                    return std::nullopt;
                haveScope = true;
            } else if (f.is(0x82)) {
                request.continueAfter = text(f.content);
            }
        }
        // Object class and scope are required; continueAfter is optional.
        if (!haveClass || !haveScope) return std::nullopt;
        return request;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace {

// Walks a getNameList response: each name to add(content), then moreFollows; false when malformed.
template <typename Reserve, typename Add>
bool walkGetNameListResponse(const Tlv& serviceElement, bool& moreFollows, Reserve&& reserve, Add&& add) {
    // `reserve` gets the estimated name count (0 when unknown) and the list's octet size before
    // any name is added. On failure, `moreFollows` may be unchanged or may already be set to true,
    // depending on where the walk stopped.
    if (!serviceElement.is(kGetNameListTag)) return false;
    const auto fields = children(serviceElement.content);
    if (!fields || fields->empty() || !(*fields)[0].is(0xA0)) return false;
    const ByteView list = (*fields)[0].content;
    reserve(countElements(list), list.size());
    Reader names(list);
    Tlv name;
    while (names.next(name)) {
        if (!name.is(ber::kVisibleStringTag)) return false;
        add(name.content);
    }
    if (names.failed()) return false;
    moreFollows = true;
    // Fields other than [1] after the list are skipped; the last [1] wins, and with none
    // moreFollows stays true.
    for (std::size_t i = 1; i < fields->size(); ++i) {
        if (!(*fields)[i].is(0x81)) continue;
        const auto more = ber::decodeBoolean((*fields)[i].content);
        if (!more) return false;
        moreFollows = *more;
    }
    return true;
}

}  // namespace

std::optional<GetNameListResponse> decodeGetNameListResponse(const ber::Tlv& serviceElement) {
    try {
        GetNameListResponse response;
        const bool ok = walkGetNameListResponse(
            serviceElement, response.moreFollows,
            [&](std::size_t names, std::size_t) { response.identifiers.reserve(names); },
            [&](ByteView name) { response.identifiers.push_back(text(name)); });
        if (!ok) return std::nullopt;
        return response;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Names are appended after those already in `names`. On any failure, allocation included, the list
// is truncated back to its earlier size, so it keeps only what it held before. `moreFollows` is
// meaningful only when true is returned.
bool appendGetNameListResponse(const ber::Tlv& serviceElement, NameList& names, bool& moreFollows) {
    const std::size_t before = names.size();
    try {
        const bool ok = walkGetNameListResponse(
            serviceElement, moreFollows,
            // The list's octets bound its names' characters.
            [&](std::size_t count, std::size_t octets) { names.reserve(before + count, names.textSize() + octets); },
            [&](ByteView name) {
                names.push_back(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
            });
        if (ok) return true;
    } catch (const std::bad_alloc&) {}
    names.truncate(before);
    return false;
}

// --- read / write -----------------------------------------------------------------------

Bytes encodeReadRequest(std::uint32_t invokeId, const ReadRequest& request) {
    Writer w;
    const auto service = w.begin(kReadTag);
    // Written with parts::booleanOne, so a TRUE always carries the octet 0x01.
    if (request.specificationWithResult) parts::booleanOne(w, 0x80, true);  // FALSE is the default
    const auto spec = w.begin(0xA1);
    encodeAccessSpecification(w, request.variables, request.variableList);
    w.end(spec);
    w.end(service);
    return confirmed(kConfirmedRequestTag, invokeId, w.bytes());
}

// Same mapping as encodeAccessResult: null becomes object-non-existent, and an error value becomes
// its own code.
void ReadResponseBuilder::add(const MmsValue* result) {
    if (result == nullptr)
        encodeAccessError(results_, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
    else if (MmsValue_getType(result) == MMS_DATA_ACCESS_ERROR)
        encodeAccessError(results_, MmsValue_getDataAccessError(result));
    else
        encodeData(results_, *result);
}

// Nothing is built here: the results list [1] is wrapped once, added to the echoed specification,
// then the read element, the invoke id INTEGER and the envelope are each accounted for.
std::size_t ReadResponseBuilder::pduSize(std::uint32_t invokeId) const {
    const std::size_t service =
        ber::elementSize(specification_.bytes().size() + ber::elementSize(results_.bytes().size()));
    const std::size_t invoke = ber::elementSize(ber::encodeUnsigned(invokeId).size());
    return ber::elementSize(invoke + service);
}

void ReadResponseBuilder::echoVariableList(const ScopedName& name) {
    // Any earlier echoed name is replaced, not added to.
    specification_ = Writer();
    const auto spec = specification_.begin(0xA0);
    const auto listName = specification_.begin(0xA1);
    encodeScopedName(specification_, name);
    specification_.end(listName);
    specification_.end(spec);
}

// The echoed specification goes before the results list. Both writers are reset so that the
// builder can start the next response.
Bytes ReadResponseBuilder::finish(std::uint32_t invokeId) {
    Writer w;
    const auto service = w.begin(kReadTag);
    w.raw(specification_.bytes());
    const auto list = w.begin(0xA1);
    w.raw(results_.bytes());
    w.end(list);
    w.end(service);
    results_ = Writer();
    specification_ = Writer();
    return confirmed(kConfirmedResponseTag, invokeId, w.bytes());
}

Bytes encodeReadResponse(std::uint32_t invokeId, const std::vector<const MmsValue*>& results) {
    ReadResponseBuilder builder;
    for (const MmsValue* result : results) builder.add(result);
    return builder.finish(invokeId);
}

namespace {

// Values that are null are left out of the data list. Booleans are written with the TrueOctet::One
// option of encodeData.
Bytes encodeWrite(std::uint32_t invokeId, const std::vector<ObjectName>& variables,
                  const std::optional<ScopedName>& variableList, const std::vector<const MmsValue*>& values) {
    Writer w;
    const auto service = w.begin(kWriteTag);
    encodeAccessSpecification(w, variables, variableList);
    const auto data = w.begin(0xA0);
    for (const MmsValue* value : values)
        if (value != nullptr) encodeData(w, *value, TrueOctet::One);
    w.end(data);
    w.end(service);
    return confirmed(kConfirmedRequestTag, invokeId, w.bytes());
}

}  // namespace

Bytes encodeWriteRequest(std::uint32_t invokeId, const std::vector<ObjectName>& variables,
                         const std::vector<const MmsValue*>& values) {
    return encodeWrite(invokeId, variables, std::nullopt, values);
}

Bytes encodeWriteRequest(std::uint32_t invokeId, const ScopedName& variableList,
                         const std::vector<const MmsValue*>& values) {
    return encodeWrite(invokeId, {}, variableList, values);
}

Bytes encodeWriteResponse(std::uint32_t invokeId, const std::vector<WriteResult>& results) {
    Writer w;
    const auto service = w.begin(kWriteTag);
    // One result per entry, in order: success as NULL [1], failure as [0] with its code.
    for (const WriteResult& result : results) {
        if (result.success)
            w.null(0x81);
        else
            encodeAccessError(w, result.error);
    }
    w.end(service);
    return confirmed(kConfirmedResponseTag, invokeId, w.bytes());
}

std::optional<ReadRequest> decodeReadRequest(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kReadTag)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields) return std::nullopt;
        ReadRequest request;
        bool haveSpec = false;
        // Fields may come in any order and unknown ones are skipped. The [1] wraps exactly one
        // VariableAccessSpecification, and it is required.
        for (const Tlv& f : *fields) {
            if (f.is(0x80)) {
                const auto with = ber::decodeBoolean(f.content);
                if (!with) return std::nullopt;
                request.specificationWithResult = *with;
            } else if (f.is(0xA1)) {
                const auto spec = ber::decodeSingle(f.content);
                if (!spec || !decodeAccessSpecification(*spec, request.variables, request.variableList))
                    return std::nullopt;
                haveSpec = true;
            }
        }
        if (!haveSpec) return std::nullopt;
        return request;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::vector<MmsValuePtr>> decodeReadResponse(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kReadTag)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields) return std::nullopt;
        // The first [1] field is taken as the results list and returned; nothing after it is
        // looked at. No [1] at all gives nullopt.
        for (const Tlv& f : *fields) {
            if (!f.is(0xA1)) continue;  // the optional variable access specification
            std::vector<MmsValuePtr> results;
            Reader reader(f.content);
            Tlv result;
            while (reader.next(result)) {
                MmsValuePtr value;
                // Failure codes out of range become unknown through accessErrorFrom instead of
                // failing the response.
                if (result.is(0x80)) {
                    const auto code = ber::decodeSigned(result.content);
                    if (!code) return std::nullopt;
                    value.reset(MmsValue_newDataAccessError(accessErrorFrom(*code)));
                } else {
                    value = decodeData(result);
                }
                if (!value) return std::nullopt;
                results.push_back(std::move(value));
            }
            if (reader.failed()) return std::nullopt;
            return results;
        }
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<WriteRequest> decodeWriteRequest(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kWriteTag)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        // The specification must be the first field and the data list [0] the second. Further
        // fields are ignored.
        if (!fields || fields->size() < 2 || !(*fields)[1].is(0xA0)) return std::nullopt;
        WriteRequest request;
        if (!decodeAccessSpecification((*fields)[0], request.variables, request.variableList)) return std::nullopt;
        Reader reader((*fields)[1].content);
        Tlv data;
        while (reader.next(data)) {
            MmsValuePtr value = decodeData(data);
            if (!value) return std::nullopt;
            request.values.push_back(std::move(value));
        }
        // For a listOfVariable there must be exactly one value per variable. A named variable list
        // accepts any number of values.
        if (reader.failed() || (!request.variableList && request.values.size() != request.variables.size()))
            return std::nullopt;
        return request;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::vector<WriteResult>> decodeWriteResponse(const ber::Tlv& serviceElement) {
    try {
        if (!serviceElement.is(kWriteTag)) return std::nullopt;
        std::vector<WriteResult> results;
        Reader reader(serviceElement.content);
        Tlv result;
        // Every element must be a success or a failure, or the whole response fails. An empty
        // service element gives an empty vector.
        while (reader.next(result)) {
            if (result.is(0x81)) {
                results.push_back({});
            } else if (result.is(0x80)) {
                const auto code = ber::decodeSigned(result.content);
                if (!code) return std::nullopt;
                results.push_back({false, accessErrorFrom(*code)});
            } else {
                return std::nullopt;
            }
        }
        if (reader.failed()) return std::nullopt;
        return results;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace relvaro::mms
