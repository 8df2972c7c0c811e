// The association: session CONNECT / ACCEPT / REFUSE carrying presentation CP / CPA / CPR
// carrying ACSE AARQ / AARE carrying the MMS initiate PDUs.
#include "iec61850/iso/iso_internal.h"

namespace relvaro::iso {

using namespace detail;

namespace {

// The mode selector holds [0] mode-value. Only normal mode, 1, is ever written or accepted.
constexpr std::uint8_t kModeSelector = 0xA0;
constexpr std::uint8_t kModeValue = 0x80;
constexpr std::int64_t kNormalMode = 1;
constexpr std::uint8_t kNormalModeParameters = 0xA2;
constexpr std::uint8_t kCallingSelector = 0x81;
constexpr std::uint8_t kCalledSelector = 0x82;
constexpr std::uint8_t kRespondingSelector = 0x83;
constexpr std::uint8_t kContextDefinitionList = 0xA4;
constexpr std::uint8_t kContextResultList = 0xA5;
// Has the same octet as the AARE tag, but it is only read inside presentation normal-mode
// parameters.
constexpr std::uint8_t kFullyEncodedData = ber::kApplication | ber::kConstructed | 1;  // 61
constexpr std::uint8_t kResultValue = 0x80;
constexpr std::uint8_t kResultTransferSyntax = 0x81;
constexpr std::uint8_t kResultProviderReason = 0x82;

// These are the result and provider-reason values of a context result. A reason is sent only with
// provider rejection.
constexpr std::int64_t kAcceptance = 0;
constexpr std::int64_t kProviderRejection = 2;
constexpr std::int64_t kAbstractSyntaxNotSupported = 1;
constexpr std::int64_t kTransferSyntaxesNotSupported = 2;

// User data of a CONNECT beyond this goes into Extended User Data.
constexpr std::size_t kMaxConnectUserData = 512;

// Written first in both the CP and the CPA. The decoders refuse a PPDU whose mode selector
// isNormalMode does not accept.
void writeModeSelector(ber::Writer& writer) {
    const auto mode = writer.begin(kModeSelector);
    writer.integer(kModeValue, kNormalMode);
    writer.end(mode);
}

// Each proposed context offers exactly one transfer syntax, the basic encoding, which the peer's
// readContextDefinition turns into berOffered.
void writeContextDefinition(ber::Writer& writer, std::uint32_t id, ByteView abstractSyntax) {
    const auto item = writer.begin(ber::kSequenceTag);
    writer.integer(ber::kIntegerTag, id);
    writer.primitive(ber::kOidTag, abstractSyntax);
    const auto transferSyntaxes = writer.begin(ber::kSequenceTag);
    writer.primitive(ber::kOidTag, kOidBerTransferSyntax);
    writer.end(transferSyntaxes);
    writer.end(item);
}

// An accepted result names the transfer syntax, while a rejected one carries the provider reason
// instead, never both.
void writeContextResult(ber::Writer& writer, std::int64_t result, std::int64_t providerReason) {
    const auto item = writer.begin(ber::kSequenceTag);
    writer.integer(kResultValue, result);
    if (result == kAcceptance)
        writer.primitive(kResultTransferSyntax, kOidBerTransferSyntax);
    else
        writer.integer(kResultProviderReason, providerReason);
    writer.end(item);
}

bool isSupportedAbstractSyntax(ByteView oid) {
    return sameBytes(oid, kOidAcseAbstractSyntax) || sameBytes(oid, kOidMmsAbstractSyntax);
}

// The result of each proposed context (both accepted when none were listed).
void writeContextResults(ber::Writer& writer, const AssociateRequest& request) {
    // With no listed contexts, two acceptances are written. Otherwise there is one result per
    // proposed context, in the order proposed.
    const auto results = writer.begin(kContextResultList);
    if (request.contexts.empty()) {
        writeContextResult(writer, kAcceptance, 0);
        writeContextResult(writer, kAcceptance, 0);
    }
    for (const auto& context : request.contexts) {
        // The abstract syntax is checked first, so a context that is both unknown and lacks BER
        // reports reason 1, not 2.
        if (!isSupportedAbstractSyntax(context.abstractSyntax))
            writeContextResult(writer, kProviderRejection, kAbstractSyntaxNotSupported);
        else if (!context.berOffered)
            writeContextResult(writer, kProviderRejection, kTransferSyntaxesNotSupported);
        else
            writeContextResult(writer, kAcceptance, 0);
    }
    writer.end(results);
}

// A mode-selector holding normal mode.
bool isNormalMode(ByteView modeSelectorContent) {
    // Only the first mode-value decides. A missing or undecodable one counts as not normal mode.
    ber::Reader reader(modeSelectorContent);
    ber::Tlv field;
    while (reader.next(field)) {
        if (field.is(kModeValue)) {
            const auto mode = ber::decodeSigned(field.content);
            return mode && *mode == kNormalMode;
        }
    }
    return false;
}

// The user data parameter of a CONNECT / ACCEPT and the selectors beside it.
struct SessionConnectFields {
    // The selector views are empty when the parameter is absent.
    ByteView callingSelector;
    ByteView calledSelector;
    // Set from either User Data or Extended User Data, whichever appears last.
    std::optional<ByteView> userData;
};

std::optional<SessionConnectFields> readConnectFields(ByteView parameters) {
    const auto units = readSessionParameters(parameters);
    if (!units) return std::nullopt;
    SessionConnectFields out;
    for (const auto& unit : *units) {
        switch (unit.code) {
            case kPiCallingSessionSelector: out.callingSelector = unit.value; break;
            case kPiCalledSessionSelector: out.calledSelector = unit.value; break;
            case kPiUserData:
            case kPiExtendedUserData: out.userData = unit.value; break;
            default: break;
        }
    }
    return out;
}

// Requires the fields in fixed order: id, abstract syntax, then the transfer-syntax list. Any
// other shape, or a trailing element, fails the context and with it the whole request.
std::optional<ProposedContext> readContextDefinition(ByteView content) {
    ber::Reader reader(content);
    ber::Tlv field;
    ProposedContext out;
    if (!reader.next(field) || !field.is(ber::kIntegerTag)) return std::nullopt;
    const auto id = decodeUint32(field.content);
    if (!id) return std::nullopt;
    out.id = *id;
    if (!reader.next(field) || !field.is(ber::kOidTag)) return std::nullopt;
    out.abstractSyntax.assign(field.content.begin(), field.content.end());
    if (!reader.next(field) || !field.is(ber::kSequenceTag)) return std::nullopt;
    ber::Reader syntaxes(field.content);
    ber::Tlv syntax;
    while (syntaxes.next(syntax)) {
        if (!syntax.is(ber::kOidTag)) return std::nullopt;
        // Other transfer syntaxes may appear but do not count. berOffered stays false when BER is
        // missing.
        if (sameBytes(syntax.content, kOidBerTransferSyntax)) out.berOffered = true;
    }
    if (syntaxes.failed() || !reader.atEnd()) return std::nullopt;
    return out;
}

// Copies out of the received buffer so that the decoded results do not depend on it.
Bytes makeBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// AARE inside fully-encoded-data (CPA or CPR user data).
std::optional<Aare> readAareFromUserData(ByteView fullyEncodedContent) {
    const auto data = readFullyEncodedData(fullyEncodedContent);
    if (!data) return std::nullopt;
    return decodeAare(data->data);
}

// With an AARE, its MMS PDU, if any, and its diagnostic are kept, so an initiate error sent by the
// peer reaches the caller.
AssociateResponse rejected(const std::optional<Aare>& aare = std::nullopt) {
    AssociateResponse out;
    out.outcome = AssociateOutcome::Rejected;
    if (aare && aare->mmsPdu) out.mmsPdu = makeBytes(*aare->mmsPdu);
    if (aare) out.diagnostic = aare->diagnostic;
    return out;
}

// CPR-PPDU: rejected; keeps the MMS PDU and diagnostic of an AARE it may carry.
AssociateResponse readCpr(ByteView content) {
    // The first fully-encoded-data whose AARE decodes wins. An undecodable one is passed over and
    // the search continues.
    ber::Reader reader(content);
    ber::Tlv field;
    while (reader.next(field)) {
        if (field.is(kFullyEncodedData)) {
            const auto aare = readAareFromUserData(field.content);
            if (aare) return rejected(aare);
        }
    }
    return rejected();
}

// A REFUSE: its reason code "rejected by the called SS-user" (2) may carry the user's CPR.
AssociateResponse readRefuse(ByteView parameters) {
    constexpr std::uint8_t kRejectedWithUserData = 0x02;
    const auto units = readSessionParameters(parameters);
    if (!units) return rejected();
    for (const auto& unit : *units) {
        // Needs code 2 followed by at least one octet of CPR. Code 0, as encodeAssociateRefuse
        // sends it, or a bare code reads as a plain rejection.
        if (unit.code != kPiReasonCode || unit.value.size() < 2 || unit.value[0] != kRejectedWithUserData) continue;
        const auto ppdu = ber::decodeSingle(unit.value.subspan(1));
        // A CPR is a SEQUENCE, unlike the CPA's SET.
        if (ppdu && ppdu->is(ber::kSequenceTag)) return readCpr(ppdu->content);
    }
    return rejected();
}

}  // namespace

// Builds the PDUs inside out, AARQ then CP then CONNECT, because each layer needs the finished
// bytes of the one it wraps.
Bytes encodeAssociateRequest(ByteView mmsInitiateRequest, const AssociationParams& params) {
    Bytes aarq = encodeAarq(params, mmsInitiateRequest);

    ber::Writer cp;
    const auto set = cp.begin(ber::kSetTag);
    writeModeSelector(cp);
    const auto normal = cp.begin(kNormalModeParameters);
    if (!params.callingPresentationSelector.empty()) cp.primitive(kCallingSelector, params.callingPresentationSelector);
    if (!params.calledPresentationSelector.empty()) cp.primitive(kCalledSelector, params.calledPresentationSelector);
    const auto list = cp.begin(kContextDefinitionList);
    // The ACSE context precedes MMS, though the decoder finds them by abstract syntax, not by
    // position.
    writeContextDefinition(cp, params.acseContextId, kOidAcseAbstractSyntax);
    writeContextDefinition(cp, params.mmsContextId, kOidMmsAbstractSyntax);
    cp.end(list);
    writeFullyEncodedData(cp, params.acseContextId, aarq);
    cp.end(normal);
    cp.end(set);
    Bytes ppdu = cp.take();

    Bytes parameters;
    appendConnectAcceptItems(parameters);
    if (!params.callingSessionSelector.empty())
        appendSessionParameter(parameters, kPiCallingSessionSelector, params.callingSessionSelector);
    if (!params.calledSessionSelector.empty())
        appendSessionParameter(parameters, kPiCalledSessionSelector, params.calledSessionSelector);
    // For example, a 600-octet CP goes into Extended User Data, while one of 512 octets or fewer
    // goes into User Data.
    appendSessionParameter(parameters, ppdu.size() <= kMaxConnectUserData ? kPiUserData : kPiExtendedUserData, ppdu);
    Bytes spdu = encodeSpdu(kSpduConnect, parameters);
    // The steps on the way may hold a password.
    wipe(aarq);
    wipe(ppdu);
    wipe(parameters);
    return spdu;
}

std::optional<AssociateRequest> decodeAssociateRequest(ByteView tsdu) {
    const auto spdu = readSpdu(tsdu);
    // Only a CONNECT with nothing after its parameters is accepted.
    if (!spdu || spdu->si != kSpduConnect || !spdu->rest.empty()) return std::nullopt;
    const auto session = readConnectFields(spdu->parameters);
    if (!session || !session->userData) return std::nullopt;

    AssociateRequest out;
    out.params.callingSessionSelector = makeBytes(session->callingSelector);
    out.params.calledSessionSelector = makeBytes(session->calledSelector);
    // The presentation selectors are set below only when the CP carries them. Clearing them here
    // keeps absent ones empty, not at AssociationParams's starting values.
    out.params.callingPresentationSelector.clear();
    out.params.calledPresentationSelector.clear();

    const auto cp = ber::decodeSingle(*session->userData);
    if (!cp || !cp->is(ber::kSetTag)) return std::nullopt;
    bool normalMode = false;
    std::optional<ByteView> normalParameters;
    ber::Reader cpReader(cp->content);
    ber::Tlv field;
    // Fields may come in any order, and for a repeated field the last occurrence counts.
    while (cpReader.next(field)) {
        if (field.is(kModeSelector))
            normalMode = isNormalMode(field.content);
        else if (field.is(kNormalModeParameters))
            normalParameters = field.content;
    }
    if (cpReader.failed() || !normalMode || !normalParameters) return std::nullopt;

    std::optional<ByteView> userData;
    ber::Reader reader(*normalParameters);
    while (reader.next(field)) {
        if (field.is(kCallingSelector)) {
            out.params.callingPresentationSelector = makeBytes(field.content);
        } else if (field.is(kCalledSelector)) {
            out.params.calledPresentationSelector = makeBytes(field.content);
        } else if (field.is(kContextDefinitionList)) {
            ber::Reader items(field.content);
            ber::Tlv item;
            while (items.next(item)) {
                // One malformed context definition rejects the whole request instead of being
                // skipped.
                if (!item.is(ber::kSequenceTag)) return std::nullopt;
                auto context = readContextDefinition(item.content);
                if (!context) return std::nullopt;
                out.contexts.push_back(std::move(*context));
            }
            if (items.failed()) return std::nullopt;
        } else if (field.is(kFullyEncodedData)) {
            userData = field.content;
        }
    }
    if (reader.failed() || !userData) return std::nullopt;

    // Both ACSE and MMS must be on offer, in the basic encoding.
    bool haveAcse = false;
    bool haveMms = false;
    // The first BER-capable context of each abstract syntax is taken. For example, contexts 1
    // (ACSE) and 3 (MMS) set acseContextId 1 and mmsContextId 3, and a later second MMS context is
    // ignored.
    for (const auto& context : out.contexts) {
        if (!context.berOffered) continue;
        if (!haveAcse && sameBytes(context.abstractSyntax, kOidAcseAbstractSyntax)) {
            out.params.acseContextId = context.id;
            haveAcse = true;
        } else if (!haveMms && sameBytes(context.abstractSyntax, kOidMmsAbstractSyntax)) {
            out.params.mmsContextId = context.id;
            haveMms = true;
        }
    }
    if (!haveAcse || !haveMms) return std::nullopt;

    const auto pdv = readFullyEncodedData(*userData);
    // The AARQ must arrive under the ACSE context chosen above.
    if (!pdv || pdv->contextId != out.params.acseContextId) return std::nullopt;
    const auto aarq = decodeAarq(pdv->data);
    if (!aarq) return std::nullopt;
    out.params.calledApTitle = aarq->calledApTitle;
    out.params.calledAeQualifier = aarq->calledAeQualifier;
    out.params.callingApTitle = aarq->callingApTitle;
    out.params.callingAeQualifier = aarq->callingAeQualifier;
    out.params.authentication = std::move(aarq->authentication);
    out.mmsPdu = makeBytes(aarq->mmsPdu);
    return out;
}

// Mirrors the request: AARE inside CPA inside ACCEPT, reusing the context ids and the called
// selectors that decodeAssociateRequest recorded.
Bytes encodeAssociateAccept(ByteView mmsInitiateResponse, const AssociateRequest& request) {
    const Bytes aare = encodeAare(request.params.mmsContextId, mmsInitiateResponse);

    ber::Writer cpa;
    const auto set = cpa.begin(ber::kSetTag);
    writeModeSelector(cpa);
    const auto normal = cpa.begin(kNormalModeParameters);
    // The responding selector echoes the called presentation selector.
    if (!request.params.calledPresentationSelector.empty())
        cpa.primitive(kRespondingSelector, request.params.calledPresentationSelector);
    writeContextResults(cpa, request);
    writeFullyEncodedData(cpa, request.params.acseContextId, aare);
    cpa.end(normal);
    cpa.end(set);

    Bytes parameters;
    appendConnectAcceptItems(parameters);
    if (!request.params.calledSessionSelector.empty())
        appendSessionParameter(parameters, kPiCalledSessionSelector, request.params.calledSessionSelector);
    // Always User Data, whatever its size, unlike the CONNECT.
    appendSessionParameter(parameters, kPiUserData, cpa.bytes());
    return encodeSpdu(kSpduAccept, parameters);
}

Bytes encodeAssociateReject(const AssociateRequest& request, int diagnostic) {
    // CPR normal-mode parameters: the contexts' results as an accept would give them (the
    // refusal is the user's, not the provider's), and the AARE.
    ber::Writer cpr;
    // This is a bare SEQUENCE without the mode selector or normal-mode wrapper of a CPA. The
    // peer's readCpr reads its fields directly.
    const auto sequence = cpr.begin(ber::kSequenceTag);
    if (!request.params.calledPresentationSelector.empty())
        cpr.primitive(kRespondingSelector, request.params.calledPresentationSelector);
    writeContextResults(cpr, request);
    writeFullyEncodedData(cpr, request.params.acseContextId, encodeAareReject(diagnostic));
    cpr.end(sequence);

    const std::uint8_t releaseTransport = 0x01;
    Bytes reason{0x02};  // rejected by the called SS-user, its data follows
    const Bytes& ppdu = cpr.bytes();
    // The reason code and the CPR bytes share one parameter, the layout readRefuse expects.
    reason.insert(reason.end(), ppdu.begin(), ppdu.end());
    Bytes parameters;
    appendSessionParameter(parameters, kPiTransportDisconnect, ByteView(&releaseTransport, 1));
    appendSessionParameter(parameters, kPiReasonCode, reason);
    return encodeSpdu(kSpduRefuse, parameters);
}

// A refusal with no presentation or ACSE content. The peer's readRefuse sees reason 0 and reports
// a plain rejection without a diagnostic.
Bytes encodeAssociateRefuse() {
    const std::uint8_t releaseTransport = 0x01;
    const std::uint8_t rejectedByUser = 0x00;
    Bytes parameters;
    appendSessionParameter(parameters, kPiTransportDisconnect, ByteView(&releaseTransport, 1));
    appendSessionParameter(parameters, kPiReasonCode, ByteView(&rejectedByUser, 1));
    return encodeSpdu(kSpduRefuse, parameters);
}

AssociateResponse decodeAssociateResponse(ByteView tsdu) {
    // A default response stands for anything unparseable, kept apart from rejected(), which marks
    // a well-formed refusal.
    const AssociateResponse malformed;
    const auto spdu = readSpdu(tsdu);
    if (!spdu) return malformed;
    if (spdu->si == kSpduRefuse) return readRefuse(spdu->parameters);
    // An ABORT counts as a rejection without a diagnostic.
    if (spdu->si == kSpduAbort) return rejected();
    if (spdu->si != kSpduAccept || !spdu->rest.empty()) return malformed;
    const auto session = readConnectFields(spdu->parameters);
    if (!session || !session->userData) return malformed;

    const auto ppdu = ber::decodeSingle(*session->userData);
    if (!ppdu) return malformed;
    // A CPR inside an ACCEPT's user data is also read as a rejection.
    if (ppdu->is(ber::kSequenceTag)) return readCpr(ppdu->content);
    if (!ppdu->is(ber::kSetTag)) return malformed;

    bool normalMode = false;
    std::optional<ByteView> normalParameters;
    ber::Reader cpaReader(ppdu->content);
    ber::Tlv field;
    while (cpaReader.next(field)) {
        if (field.is(kModeSelector))
            normalMode = isNormalMode(field.content);
        else if (field.is(kNormalModeParameters))
            normalParameters = field.content;
    }
    if (cpaReader.failed() || !normalMode || !normalParameters) return malformed;

    // Any result other than acceptance marks refusal, but parsing continues so the AARE's
    // diagnostic can still be kept.
    bool contextRefused = false;
    std::optional<ByteView> userData;
    ber::Reader reader(*normalParameters);
    while (reader.next(field)) {
        if (field.is(kContextResultList)) {
            ber::Reader items(field.content);
            ber::Tlv item;
            while (items.next(item)) {
                if (!item.is(ber::kSequenceTag)) return malformed;
                ber::Reader parts(item.content);
                ber::Tlv part;
                // Only the result value is checked; the transfer syntax or reason after it is not
                // read.
                if (!parts.next(part) || !part.is(kResultValue)) return malformed;
                const auto value = ber::decodeSigned(part.content);
                if (!value) return malformed;
                if (*value != kAcceptance) contextRefused = true;
            }
            if (items.failed()) return malformed;
        } else if (field.is(kFullyEncodedData)) {
            userData = field.content;
        }
    }
    if (reader.failed()) return malformed;
    // Without user data, a refused context still reads as a rejection, but an all-accepted CPA
    // lacking an AARE is malformed.
    if (!userData) return contextRefused ? rejected() : malformed;
    const auto aare = readAareFromUserData(*userData);
    if (!aare) return malformed;
    // A non-zero AARE result or any refused context rejects, keeping the AARE's MMS PDU and
    // diagnostic.
    if (aare->result != 0 || contextRefused) return rejected(aare);
    // An acceptance must carry a non-empty MMS initiate response.
    if (!aare->mmsPdu || aare->mmsPdu->empty()) return malformed;
    AssociateResponse out;
    out.outcome = AssociateOutcome::Accepted;
    out.mmsPdu = makeBytes(*aare->mmsPdu);
    return out;
}

}  // namespace relvaro::iso
