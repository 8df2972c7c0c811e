// The server's side of one association: COTP connect, session / presentation / ACSE
// association with the MMS initiate, then confirmed requests until the peer goes away.
#include "iec61850/server/server_association.h"

#include <algorithm>
#include <iterator>

#include "iec61850/mms/data_codec.h"
#include "iec61850/mms/identify.h"
#include "iec61850/server/alternate_access.h"

namespace relvaro::server {

namespace {

using ber::Bytes;
using ber::ByteView;

// Largest TSDU accepted before the association (the association request).
constexpr std::size_t kMaxAssociateTsdu = 16384;
// Session and presentation headers around an MMS PDU stay well below this.
constexpr std::size_t kUserDataOverhead = 512;
// COTP class 0 TPDU size codes: 2^7 = 128 .. 2^13 = 8192.
constexpr std::uint8_t kMinTpduCode = 0x07;
constexpr std::uint8_t kMaxTpduCode = 0x0D;

// What the server supports, as servicesSupportedCalled bits: getNameList (1), identify (2),
// read (4), write (5), getVariableAccessAttributes (6), defineNamedVariableList (11),
// getNamedVariableListAttributes (12), deleteNamedVariableList (13), conclude (83); with a
// served folder also fileOpen (72), fileRead (73), fileClose (74), fileDelete (76) and
// fileDirectory (77); informationReport (79) when the model reports.
Bytes servicesSupported(bool files, bool reports) {
    // Bit n sits in octet 1 + n / 8 under mask 0x80 >> (n % 8). The offset of one skips the bit
    // string's leading octet, so the twelve octets here cover bits 0 to 87.
    Bytes bits{0x03, 0x6E, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // Bit 72 lands in octet 1 + 9 = 10, the same octet that bit 79 uses below. Both masks are
    // therefore ORed into that octet rather than assigned.
    if (files) bits[1 + 72 / 8] |= 0xEC;
    // For bit 79 this is octet 1 + 79 / 8 = 10 with mask 0x80 >> 7 = 0x01.
    if (reports) bits[1 + 79 / 8] |= 0x80 >> (79 % 8);
    return bits;
}

// Its parameters: arrays (str1), structures (str2), named variables (vnam), alternate access
// (valt) and named variable lists (vlis).
const Bytes kParameterCbb{0x05, 0xF1, 0x00};

// Encoded size of a getNameList response holding identifiers whose elements take
// `identifiersSize` bytes, counting the moreFollows element as if present.
std::size_t nameListResponseSize(std::uint32_t invokeId, std::size_t identifiersSize) {
    // Sizes nest from the inside out: first the invoke ID INTEGER element, then the identifiers
    // SEQUENCE plus a three-octet moreFollows BOOLEAN (tag, length, one content octet) wrapped in
    // the response element, then the whole inside the PDU element. Counting moreFollows even when
    // it is left out can only overestimate.
    const std::size_t invoke = ber::elementSize(ber::encodeUnsigned(invokeId).size());
    const std::size_t body = ber::elementSize(ber::elementSize(identifiersSize) + 3);
    return ber::elementSize(invoke + body);
}

// One BER header at data[at]: a one-octet tag, then the length (short or long form, the
// content possibly cut off); moves at to the content. False when the tag differs.
bool enterHeader(ByteView data, std::size_t& at, std::uint8_t tag, std::size_t& length) {
    // Only the tag and the first length octet must be present. The content is not required to fit,
    // which lets the head of a truncated TSDU still be walked.
    if (at + 2 > data.size() || data[at] != tag) return false;
    const std::uint8_t first = data[at + 1];
    at += 2;
    if (first < 0x80) {
        length = first;
        return true;
    }
    // In long form the low seven bits count the length octets. Zero (the indefinite form) and more
    // than four are refused, so the length fits 32 bits; for example, 0x82 0x01 0x00 gives 256.
    const std::size_t octets = first & 0x7F;
    if (octets == 0 || octets > 4 || at + octets > data.size()) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = length << 8 | data[at + i];
    at += octets;
    return true;
}

// The invoke ID of the confirmed request a cut-off TSDU starts with: session GIVE TOKENS and
// DATA TRANSFER without parameters, fully-encoded-data, one PDV of single-ASN1-type.
std::optional<std::uint32_t> invokeIdOfHead(ByteView tsdu) {
    // Only this exact four-octet session prefix is recognised. Any other session encoding yields
    // no invoke ID, and the reject then goes out without one.
    constexpr std::uint8_t kSessionHeader[] = {0x01, 0x00, 0x01, 0x00};
    if (tsdu.size() < sizeof kSessionHeader ||
        !std::equal(std::begin(kSessionHeader), std::end(kSessionHeader), tsdu.begin()))
        return std::nullopt;
    std::size_t at = sizeof kSessionHeader;
    std::size_t length = 0;
    if (!enterHeader(tsdu, at, 0x61, length) || !enterHeader(tsdu, at, ber::kSequenceTag, length) ||
        !enterHeader(tsdu, at, ber::kIntegerTag, length))
        return std::nullopt;
    // Skipping may run past the end of the TSDU; the next enterHeader then fails its bounds check.
    at += length;  // the presentation context
    // Two context tags follow, then the invoke ID INTEGER. Only that INTEGER's content must lie
    // within the data, so a TSDU cut off later still yields its invoke ID.
    if (!enterHeader(tsdu, at, 0xA0, length) || !enterHeader(tsdu, at, 0xA0, length) ||
        !enterHeader(tsdu, at, ber::kIntegerTag, length) || length > tsdu.size() - at)
        return std::nullopt;
    return ber::decodeUnsigned32(tsdu.subspan(at, length));
}

// What a read-only server refuses besides writes: the services that change what it serves.
bool changesServedState(mms::Service service) {
    // This is consulted only when readOnly is set. Writes are not listed here because writeOne
    // denies them per variable, after report control blocks have had their turn.
    return service == mms::Service::FileDelete || service == mms::Service::DefineNamedVariableList ||
           service == mms::Service::DeleteNamedVariableList;
}

}  // namespace

// The reassembler starts out bounded by kMaxAssociateTsdu for the association request. onAssociate
// replaces it once the PDU size has been negotiated.
ServerAssociation::ServerAssociation(ServedModel& model, const ServerOptions& options)
    : model_(model), options_(options), reassembler_(kMaxAssociateTsdu), dataSets_(model) {
    // Without a folder, files_ stays empty. File requests are then rejected as unrecognised, and
    // the file bits are left out of servicesSupported.
    if (!options_.fileFolder.empty()) files_.emplace(options_.fileFolder, options_.maxOpenFiles);
}

ServerAssociation::~ServerAssociation() {
    // reportClient_ stays zero until onAssociate attaches, so an association that never completed
    // detaches nothing. release() gets the same pointer that the control service's read and write
    // received.
    if (reports_ && reportClient_ != 0) reports_->detach(reportClient_);
    if (ControlService* controls = model_.controls()) controls->release(this);
}

Bytes ServerAssociation::takeReports() {
    Bytes out;
    // Nothing is returned before association or when the model has no report engine.
    if (!reports_ || state_ != State::Associated) return out;
    for (const Bytes& pdu : reports_->takeReports(reportClient_)) sendMms(pdu, out);
    return out;
}

Bytes ServerAssociation::receive(ByteView bytes) {
    Bytes out;
    receive(bytes, out);
    return out;
}

void ServerAssociation::receive(ByteView bytes, Bytes& out) {
    // Bytes that arrive after closure are dropped without being framed.
    if (state_ == State::Closed) return;
    framer_.feed(bytes);
    Bytes tpdu;
    // Every complete TPKT buffered so far is handled in turn. A TPDU that closes the association
    // stops the loop, so later frames in the same chunk are ignored.
    while (state_ != State::Closed) {
        const auto result = framer_.next(tpdu);
        if (result == iso::TpktFramer::Result::NeedMore) break;
        // A framing error cannot be resynchronised, so the association ends.
        if (result == iso::TpktFramer::Result::Error) {
            state_ = State::Closed;
            break;
        }
        onTpdu(tpdu, out);
    }
    // Reports that what came in made (a general interrogation, ...) follow its answer.
    if (reports_ && state_ == State::Associated)
        for (const Bytes& pdu : reports_->takeReports(reportClient_)) sendMms(pdu, out);
}

void ServerAssociation::onTpdu(const Bytes& tpdu, Bytes& out) {
    const auto cotp = iso::decodeCotp(tpdu);
    // An undecodable COTP TPDU closes the association in any state.
    if (!cotp) {
        state_ = State::Closed;
        return;
    }
    // Before the connection only a CR is accepted. Its confirm is the single reply that is not
    // user data.
    if (state_ == State::AwaitConnect) {
        if (cotp->type != iso::CotpType::ConnectRequest) {
            state_ = State::Closed;
            return;
        }
        iso::CotpConnectParams accepted = cotp->connect;
        // The peer's size code is kept within class 0 bounds: code 0x0A stays at 1024 octets, 0x10
        // drops to 0x0D (8192), and 0x05 rises to 0x07 (128).
        accepted.tpduSizeCode = std::clamp(accepted.tpduSizeCode, kMinTpduCode, kMaxTpduCode);
        // Every outgoing TSDU is split into TPDUs of this size from now on; until then tpduSize_
        // holds 8192.
        tpduSize_ = accepted.tpduSize();
        const Bytes confirm = iso::encodeConnectConfirm(accepted, 1);
        out.insert(out.end(), confirm.begin(), confirm.end());
        state_ = State::AwaitAssociate;
        return;
    }
    if (cotp->type != iso::CotpType::Data || !reassembler_.add(*cotp)) {
        state_ = State::Closed;  // DR, ER, a second CR, or a TSDU too large
        return;
    }
    // Non-final DT segments only accumulate here.
    if (!reassembler_.complete()) return;
    const bool overflowed = reassembler_.overflowed();
    Bytes tsdu = reassembler_.take();
    // An oversized association request has already closed the association at add() above, so
    // overflow only matters once associated.
    if (state_ == State::AwaitAssociate) {
        onAssociate(tsdu, out);
        iso::wipe(tsdu);  // it may hold a password
    } else if (overflowed) {
        // Larger than agreed, whatever its size: refused, and the association goes on.
        sendMms(mms::encodeReject(invokeIdOfHead(tsdu), common::reject_class::kPduError,
                                  common::reject_reason::kInvalidPdu),
                out);
    } else {
        onData(tsdu, out);
    }
}

void ServerAssociation::onAssociate(const Bytes& tsdu, Bytes& out) {
    // Failing to decode either the ACSE request or the MMS initiate inside it closes the
    // association without a reply.
    const auto request = iso::decodeAssociateRequest(tsdu);
    const auto initiate = request ? mms::decodeInitiateRequest(request->mmsPdu) : std::nullopt;
    if (!initiate) {
        state_ = State::Closed;
        return;
    }
    // Authentication is checked before refuseAssociation. A bad password is therefore reported as
    // such and sets authenticationRefused_ even when associations are refused anyway.
    if (const auto diagnostic = authenticationRefusal(request->params.authentication)) {
        sendTsdu(iso::encodeAssociateReject(*request, *diagnostic), out);
        authenticationRefused_ = true;
        state_ = State::Closed;
        return;
    }
    if (options_.refuseAssociation) {
        sendTsdu(iso::encodeAssociateRefuse(), out);
        state_ = State::Closed;
        return;
    }

    mms::InitiateParams response;
    // At least 64 is offered, and a positive localDetail from the peer may only lower it. For
    // example, option 65000 with peer 32000 gives 32000; a peer value of 0 gives the offer; option
    // 10 offers 64.
    const std::int32_t offered = std::max<std::int32_t>(options_.maxPduSize, 64);
    maxPduSize_ = initiate->localDetail > 0 ? std::min(initiate->localDetail, offered) : offered;
    response.localDetail = maxPduSize_;
    // Each outstanding-request count is clamped to the range 1 to the configured maximum, which is
    // itself at least 1. Peer 10 with option 5 gives 5; peer 0 gives 1.
    const std::int32_t outstanding = std::max<std::int32_t>(options_.maxServOutstanding, 1);
    response.maxServOutstandingCalling = std::clamp(initiate->maxServOutstandingCalling, 1, outstanding);
    response.maxServOutstandingCalled = std::clamp(initiate->maxServOutstandingCalled, 1, outstanding);
    response.dataStructureNestingLevel = initiate->dataStructureNestingLevel;
    response.versionNumber = 1;
    response.parameterCbb = kParameterCbb;
    // reports_ must be set before servicesSupported is built, so that the informationReport bit
    // matches whether the model reports.
    reports_ = model_.reports();
    response.servicesSupported = servicesSupported(files_.has_value(), reports_ != nullptr);

    // Every later user-data SPDU is sent in this presentation context.
    mmsContextId_ = request->params.mmsContextId;
    sendTsdu(iso::encodeAssociateAccept(mms::encodeInitiateResponse(response), *request), out);
    // The reassembler is replaced only after the accept is produced. Its limit adds
    // kUserDataOverhead for the session and presentation headers, and KeepHead keeps the start of
    // a TSDU that is too long so that onTpdu can still recover its invoke ID.
    reassembler_ = iso::CotpReassembler(static_cast<std::size_t>(maxPduSize_) + kUserDataOverhead,
                                        iso::CotpReassembler::Overflow::KeepHead);
    state_ = State::Associated;
    // The report engine is given the negotiated size. The returned id is the one that takeReports,
    // receive and the destructor use.
    if (reports_) reportClient_ = reports_->attach(maxPduSize_);
}

std::optional<int> ServerAssociation::authenticationRefusal(const iso::AcseAuthentication& offered) const {
    // With no configured password, every mechanism is accepted, including none.
    if (!options_.password) return std::nullopt;
    switch (offered.mechanism) {
        case iso::AuthenticationMechanism::None: return iso::acse_diagnostic::kAuthenticationRequired;
        case iso::AuthenticationMechanism::Other: return iso::acse_diagnostic::kAuthenticationMechanismNotRecognised;
        case iso::AuthenticationMechanism::Password: break;
    }
    // An offered password passes only when iso::sameSecret matches it against the configured one;
    // otherwise the failure diagnostic is returned.
    if (iso::sameSecret(options_.password->view(), offered.value.view())) return std::nullopt;
    return iso::acse_diagnostic::kAuthenticationFailure;
}

void ServerAssociation::onData(const Bytes& tsdu, Bytes& out) {
    const auto data = iso::decodeUserData(tsdu);
    if (!data || data->kind != iso::SpduKind::Data) {
        state_ = State::Closed;  // malformed, abort, finish, disconnect
        return;
    }
    // The reassembler's limit includes header slack, so an MMS PDU can still exceed maxPduSize_.
    // Such a PDU is refused here, carrying its invoke ID when the PDU decodes.
    if (data->mmsPdu.size() > static_cast<std::size_t>(maxPduSize_)) {
        // Larger than agreed: refused, and the association goes on.
        const auto pdu = mms::decodePdu(data->mmsPdu);
        sendMms(mms::encodeReject(pdu ? pdu->invokeId : std::nullopt, common::reject_class::kPduError,
                                  common::reject_reason::kInvalidPdu),
                out);
        return;
    }
    onMmsPdu(data->mmsPdu, out);
}

void ServerAssociation::onMmsPdu(const Bytes& bytes, Bytes& out) {
    const auto pdu = mms::decodePdu(bytes);
    if (!pdu) {
        state_ = State::Closed;
        return;
    }
    switch (pdu->type) {
        case mms::PduType::ConfirmedRequest: {
            // Without an invoke ID no answer could be matched to the request, so the association
            // ends.
            if (!pdu->invokeId) {
                state_ = State::Closed;
                return;
            }
            const std::uint32_t invokeId = *pdu->invokeId;
            // This stays empty when a request body fails to decode. The send below turns that into
            // an invalidArgument reject.
            std::optional<Bytes> answer;
            // The check runs before dispatch, so a read-only server never runs these handlers.
            if (options_.readOnly && changesServedState(pdu->service)) {
                sendMms(mms::encodeConfirmedError(invokeId, common::AccessCode::ObjectAccessDenied), out);
                return;
            }
            bool fileAnswered = false;  // the answer is in fileAnswer_
            switch (pdu->service) {
                case mms::Service::Identify:
                    if (mms::decodeIdentifyRequest(pdu->serviceElement)) answer = identify(invokeId);
                    break;
                case mms::Service::FileDirectory:
                case mms::Service::FileOpen:
                case mms::Service::FileRead:
                case mms::Service::FileClose:
                case mms::Service::FileDelete:
                    if (!files_)
                        answer = mms::encodeReject(invokeId, common::reject_class::kConfirmedRequest,
                                                   common::reject_reason::kUnrecognizedService);
                    else
                        fileAnswered = files_->answer(*pdu, static_cast<std::size_t>(maxPduSize_),
                                                      iso::kUserDataHeadroom, fileAnswer_);
                    break;
                case mms::Service::GetNameList:
                    if (auto request = mms::decodeGetNameListRequest(pdu->serviceElement))
                        answer = getNameList(invokeId, *request);
                    break;
                case mms::Service::Read:
                    if (auto request = mms::decodeReadRequest(pdu->serviceElement)) answer = read(invokeId, *request);
                    break;
                case mms::Service::Write:
                    if (auto request = mms::decodeWriteRequest(pdu->serviceElement)) answer = write(invokeId, *request);
                    break;
                case mms::Service::GetNamedVariableListAttributes:
                    if (auto name = mms::decodeGetVariableListAttributesRequest(pdu->serviceElement))
                        answer = dataSets_.attributes(invokeId, *name, static_cast<std::size_t>(maxPduSize_));
                    break;
                case mms::Service::DefineNamedVariableList:
                    if (auto request = mms::decodeDefineVariableListRequest(pdu->serviceElement))
                        answer = dataSets_.define(invokeId, *request);
                    break;
                case mms::Service::DeleteNamedVariableList:
                    if (auto request = mms::decodeDeleteVariableListRequest(pdu->serviceElement))
                        answer = dataSets_.remove(invokeId, *request);
                    break;
                case mms::Service::GetVariableAccessAttributes:
                    if (auto request = mms::decodeGetVariableAccessAttributesRequest(pdu->serviceElement))
                        answer = variableAccessAttributes(invokeId, *request);
                    break;
                default:
                    answer = mms::encodeReject(invokeId, common::reject_class::kConfirmedRequest,
                                               common::reject_reason::kUnrecognizedService);
                    break;
            }
            // On the wire come the control messages queued by writeOne, then the answer, then the
            // queued follow-ups. The queues are cleared only after sending, so each request's
            // extras leave with it.
            for (const Bytes& before : beforeAnswer_) sendMms(before, out);
            if (fileAnswered)
                sendMms(fileAnswer_, out);
            else
                sendMms(answer ? *answer
                               : mms::encodeReject(invokeId, common::reject_class::kConfirmedRequest,
                                                   common::reject_reason::kInvalidArgument),
                        out);
            for (const Bytes& after : afterAnswer_) sendMms(after, out);
            beforeAnswer_.clear();
            afterAnswer_.clear();
            return;
        }
        case mms::PduType::ConcludeRequest:
            // Conclude closes open files but leaves state_ unchanged, so later requests are still
            // handled.
            if (files_) files_->closeAll();
            sendMms(mms::encodeConcludeResponse(), out);
            return;
        case mms::PduType::Unconfirmed: return;
        default:
            // Any other PDU from the peer, such as a response, is rejected as an invalid PDU,
            // carrying its invoke ID when it has one.
            sendMms(
                mms::encodeReject(pdu->invokeId, common::reject_class::kPduError, common::reject_reason::kInvalidPdu),
                out);
            return;
    }
}

Bytes ServerAssociation::identify(std::uint32_t invokeId) const {
    Bytes answer = mms::encodeIdentifyResponse(invokeId, options_.identity);
    // An identity too long for the negotiated size yields a confirmed error instead.
    if (answer.size() > static_cast<std::size_t>(maxPduSize_))
        return mms::encodeConfirmedError(invokeId, common::ServiceCode::Other);
    return answer;
}

Bytes ServerAssociation::getNameList(std::uint32_t invokeId, const mms::GetNameListRequest& request) {
    std::vector<std::string> names;
    // Three scopes produce names: all domains (no domain given), the variables or data sets of one
    // known domain, and the data sets this association defined itself. An unknown domain is an
    // error rather than an empty list.
    if (request.objectClass == mms::kDomain && !request.domainId) {
        names = model_.domainNames();
    } else if ((request.objectClass == mms::kNamedVariable || request.objectClass == mms::kNamedVariableList) &&
               request.domainId) {
        const auto domains = model_.domainNames();
        if (std::find(domains.begin(), domains.end(), *request.domainId) == domains.end())
            return mms::encodeConfirmedError(invokeId, common::DefinitionCode::ObjectUndefined);
        names = request.objectClass == mms::kNamedVariable ? model_.variableNames(*request.domainId)
                                                           : model_.dataSets().names(*request.domainId);
    } else if (request.objectClass == mms::kNamedVariableList && request.associationSpecific) {
        names = dataSets_.ownNames();
    }
    // Any other class or scope (journals, ...) has no names here.

    const auto cursor = std::find_if(cursors_.begin(), cursors_.end(), [&](const Cursor& c) {
        return c.objectClass == request.objectClass && c.domain == request.domainId;
    });
    std::size_t start = 0;
    if (request.continueAfter) {
        const std::string& after = *request.continueAfter;
        // The cursor is used only while lastName still sits just before next. Otherwise the first
        // occurrence of the name is searched for, and a name that is not found gives start =
        // names.size(), an empty final answer. Example: with names A B C B D and a piece that
        // ended after the second B (next 4), the cursor resumes at D, whereas searching would
        // resume at C.
        if (cursor != cursors_.end() && cursor->lastName == after && cursor->next <= names.size() && cursor->next > 0 &&
            names[cursor->next - 1] == after) {
            start = cursor->next;
        } else {
            const auto found = std::find(names.begin(), names.end(), after);
            start = found == names.end() ? names.size() : static_cast<std::size_t>(found - names.begin()) + 1;
        }
    }

    // As many names as fit the negotiated PDU size; a name too long to fit even alone ends the
    // list with an error, since no answer may exceed that size.
    const std::size_t limit = static_cast<std::size_t>(maxPduSize_);
    std::size_t end = start;
    std::size_t identifiersSize = 0;
    // Names are taken while the estimated response size still fits within limit.
    while (end < names.size()) {
        const std::size_t next = identifiersSize + ber::elementSize(names[end].size());
        if (nameListResponseSize(invokeId, next) > limit) break;
        identifiersSize = next;
        ++end;
    }
    // This is the case where names remain but not even one of them fits.
    if (end == start && start < names.size()) return mms::encodeConfirmedError(invokeId, common::ServiceCode::Other);

    mms::GetNameListResponse response;
    response.identifiers.assign(names.begin() + static_cast<std::ptrdiff_t>(start),
                                names.begin() + static_cast<std::ptrdiff_t>(end));
    response.moreFollows = end < names.size();
    // The scope's old cursor is dropped. A new one is stored only when more names follow, so a
    // finished list leaves no cursor behind.
    if (cursor != cursors_.end()) cursors_.erase(cursor);
    if (response.moreFollows) {
        // At kMaxCursors the oldest cursor, at the front, is dropped first.
        if (cursors_.size() >= kMaxCursors) cursors_.erase(cursors_.begin());
        cursors_.push_back(Cursor{request.objectClass, request.domainId, names[end - 1], end});
    }
    return mms::encodeGetNameListResponse(invokeId, response);
}

Bytes ServerAssociation::read(std::uint32_t invokeId, const mms::ReadRequest& request) {
    // Given up as soon as it outgrows the negotiated size: nothing larger is ever built.
    const std::size_t limit = static_cast<std::size_t>(maxPduSize_);
    mms::ReadResponseBuilder answer;
    std::vector<mms::ObjectName> members;
    // A data-set read reads the set's members in order. An unknown data set fails the whole
    // request.
    if (request.variableList) {
        auto listed = dataSets_.members(*request.variableList);
        if (!listed) return mms::encodeConfirmedError(invokeId, common::AccessCode::ObjectNonExistent);
        members = std::move(*listed);
        // With specificationWithResult, the list name is echoed into the response.
        if (request.specificationWithResult) answer.echoVariableList(*request.variableList);
    }
    for (const auto& variable : request.variableList ? members : request.variables) {
        // With refuseNodeReads, an item ID holding fewer than two '$' fails the whole read.
        // LLN0$ST has one and is refused; LLN0$ST$Mod has two and is read.
        if (options_.refuseNodeReads && std::count(variable.itemId.begin(), variable.itemId.end(), '$') < 2)
            return mms::encodeConfirmedError(invokeId, common::ServiceCode::Other);
        MmsValuePtr value;
        ControlService* controls = model_.controls();
        std::optional<MmsValuePtr> selection;
        // Values come from readPart for alternate access. Otherwise the control service may supply
        // the value, and failing that it comes from the model.
        if (variable.alternateAccess)
            value = readPart(variable);
        else if (controls && (selection = controls->read(this, variable.domainId, variable.itemId)))
            value = std::move(*selection);
        else
            value = model_.read(variable.domainId, variable.itemId);
        answer.add(value.get());
        // The size is checked after each value is added. A read that grows too large stops at once
        // and answers with one error for the whole request.
        if (answer.pduSize(invokeId) > limit) return mms::encodeConfirmedError(invokeId, common::ServiceCode::Other);
    }
    return answer.finish(invokeId);
}

Bytes ServerAssociation::write(std::uint32_t invokeId, const mms::WriteRequest& request) {
    std::vector<mms::ObjectName> members;
    if (request.variableList) {
        auto listed = dataSets_.members(*request.variableList);
        if (!listed) return mms::encodeConfirmedError(invokeId, common::AccessCode::ObjectNonExistent);
        members = std::move(*listed);
    }
    const auto& variables = request.variableList ? members : request.variables;
    // Mismatched counts reject the request. Otherwise every variable gets its own result, and
    // later variables are still written after an earlier one fails.
    if (variables.size() != request.values.size())
        return mms::encodeReject(invokeId, common::reject_class::kConfirmedRequest,
                                 common::reject_reason::kInvalidArgument);
    std::vector<mms::WriteResult> results;
    results.reserve(variables.size());
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const auto& variable = variables[i];
        // A value that failed to decode is reported in its own entry without touching the model.
        if (!request.values[i])
            results.push_back({false, DATA_ACCESS_ERROR_TYPE_UNSUPPORTED});
        else if (variable.alternateAccess)
            results.push_back(writePart(variable, *request.values[i]));
        else
            results.push_back(writeOne(variable, *request.values[i]));
    }
    return mms::encodeWriteResponse(invokeId, results);
}

mms::WriteResult ServerAssociation::writeOne(const mms::ObjectName& variable, const MmsValue& value) {
    // Report control blocks are tried first, so they stay writable on a read-only server. readOnly
    // then denies everything else.
    if (reports_)
        if (auto result = reports_->write(reportClient_, variable.domainId, variable.itemId, value)) return *result;
    if (options_.readOnly) return {false, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED};
    if (ControlService* controls = model_.controls())
        if (auto outcome = controls->write(this, variable.domainId, variable.itemId, value)) {
            // Messages the control produced are queued for onMmsPdu, which sends them around the
            // write response.
            beforeAnswer_.insert(beforeAnswer_.end(), outcome->before.begin(), outcome->before.end());
            afterAnswer_.insert(afterAnswer_.end(), outcome->after.begin(), outcome->after.end());
            return outcome->result;
        }
    return model_.write(variable.domainId, variable.itemId, value);
}

MmsValuePtr ServerAssociation::readPart(const mms::ObjectName& variable) {
    // Alternate access with no steps at all is unsupported.
    if (variable.access.empty())
        return MmsValuePtr(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_ACCESS_UNSUPPORTED));
    MmsValuePtr whole = model_.read(variable.domainId, variable.itemId);
    // An access error on the whole value is passed on unchanged.
    if (!whole || MmsValue_getType(whole.get()) == MMS_DATA_ACCESS_ERROR) return whole;
    const auto type = model_.typeOf(variable.domainId, variable.itemId);
    // Selecting a part needs the declared type. A missing type or an unmatched part gives
    // object-non-existent.
    MmsValuePtr part = type ? selectPart(*whole, *type, variable.access) : nullptr;
    return part ? std::move(part) : MmsValuePtr(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT));
}

mms::WriteResult ServerAssociation::writePart(const mms::ObjectName& variable, const MmsValue& value) {
    if (variable.access.empty()) return {false, DATA_ACCESS_ERROR_OBJECT_ACCESS_UNSUPPORTED};
    // Components the model names itself are the variable's own names; what is left is a part of
    // one value, written back whole.
    mms::ObjectName target{variable.domainId, variable.itemId};
    auto step = variable.access.begin();
    // Leading component steps that name model variables are folded into the item ID. For example,
    // LLN0$ST with the steps Mod then stVal becomes LLN0$ST$Mod$stVal as long as each name is
    // typed. An index step or an untyped name stops the walk.
    for (; step != variable.access.end() && !step->index; ++step) {
        const std::string deeper = target.itemId + '$' + step->component;
        if (!model_.typeOf(target.domainId, deeper)) break;
        target.itemId = deeper;
    }
    // When every step named a variable, this is an ordinary write of that variable.
    if (step == variable.access.end()) return writeOne(target, value);
    MmsValuePtr whole = model_.read(target.domainId, target.itemId);
    const auto type = model_.typeOf(target.domainId, target.itemId);
    if (!whole || MmsValue_getType(whole.get()) == MMS_DATA_ACCESS_ERROR || !type)
        return {false, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT};
    // The remaining steps are applied inside the value read from the model. The changed whole is
    // then written back through writeOne, so report, read-only and control handling still apply.
    switch (replacePart(*whole, *type, {step, variable.access.end()}, value)) {
        case PartWrite::NoSuchPart: return {false, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT};
        case PartWrite::TypeInconsistent: return {false, DATA_ACCESS_ERROR_TYPE_INCONSISTENT};
        case PartWrite::Done: break;
    }
    return writeOne(target, *whole);
}

void ServerAssociation::sendMms(const Bytes& pdu, Bytes& out) {
    // The PDU is wrapped in session and presentation user data under the negotiated context, then
    // split into TPKTs.
    sendTsdu(iso::encodeUserData(pdu, mmsContextId_), out);
}

void ServerAssociation::sendMms(ber::FrontWriter& pdu, Bytes& out) {
    // The headers are written in front of the PDU already built in the writer.
    iso::prependUserData(pdu, mmsContextId_);
    iso::appendDataTpkts(pdu.view(), tpduSize_, out);
}

// The TSDU is split into DT TPDUs no larger than the negotiated tpduSize_.
void ServerAssociation::sendTsdu(const Bytes& tsdu, Bytes& out) { iso::appendDataTpkts(tsdu, tpduSize_, out); }

}  // namespace relvaro::server
