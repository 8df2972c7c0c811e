// The server's side of one association: COTP connect, session / presentation / ACSE
// association with the MMS initiate, then confirmed requests until the peer goes away.
#include "server_association.h"

#include <algorithm>

#include "mms/data_codec.h"
#include "mms/identify.h"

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

// Reject reasons.
constexpr int kRejectConfirmedRequest = 1;
constexpr int kRejectPduError = 5;
constexpr int kUnrecognizedService = 1;
constexpr int kInvalidArgument = 4;
constexpr int kInvalidPdu = 1;

// Confirmed-error for a name list of an unknown domain: definition / object-undefined.
constexpr mms::ServiceError kUndefinedDomain{2, 1};
// Confirmed-error for an answer that would not fit the negotiated PDU size: service / other,
// as reference servers answer it.
constexpr mms::ServiceError kAnswerTooLarge{4, 0};
// Confirmed-error for a read or write of a list that does not exist: access / object-non-existent.
constexpr mms::ServiceError kUnknownList{7, 2};

// What the server supports, as servicesSupportedCalled bits: getNameList (1), identify (2),
// read (4), write (5), getVariableAccessAttributes (6), defineNamedVariableList (11),
// getNamedVariableListAttributes (12), deleteNamedVariableList (13), conclude (83); with a
// served folder also fileOpen (72), fileRead (73), fileClose (74), fileDelete (76) and
// fileDirectory (77).
Bytes servicesSupported(bool files) {
    Bytes bits{0x03, 0x6E, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    if (files) bits[1 + 72 / 8] |= 0xEC;
    return bits;
}

// Its parameters: arrays (str1), structures (str2), named variables (vnam) and named variable
// lists (vlis); no alternate access (valt).
const Bytes kParameterCbb{0x05, 0xE1, 0x00};

// Encoded size of a getNameList response holding identifiers whose elements take
// `identifiersSize` bytes, counting the moreFollows element as if present.
std::size_t nameListResponseSize(std::uint32_t invokeId, std::size_t identifiersSize) {
    const std::size_t invoke = ber::elementSize(ber::encodeUnsigned(invokeId).size());
    const std::size_t body = ber::elementSize(ber::elementSize(identifiersSize) + 3);
    return ber::elementSize(invoke + body);
}

}  // namespace

ServerAssociation::ServerAssociation(ServedModel& model, const ServerOptions& options)
    : model_(model), options_(options), reassembler_(kMaxAssociateTsdu), dataSets_(model) {
    if (!options_.fileFolder.empty()) files_.emplace(options_.fileFolder, options_.maxOpenFiles);
}

Bytes ServerAssociation::receive(ByteView bytes) {
    Bytes out;
    if (state_ == State::Closed) return out;
    framer_.feed(bytes);
    Bytes tpdu;
    while (state_ != State::Closed) {
        const auto result = framer_.next(tpdu);
        if (result == iso::TpktFramer::Result::NeedMore) break;
        if (result == iso::TpktFramer::Result::Error) {
            state_ = State::Closed;
            break;
        }
        onTpdu(tpdu, out);
    }
    return out;
}

void ServerAssociation::onTpdu(const Bytes& tpdu, Bytes& out) {
    const auto cotp = iso::decodeCotp(tpdu);
    if (!cotp) {
        state_ = State::Closed;
        return;
    }
    if (state_ == State::AwaitConnect) {
        if (cotp->type != iso::CotpType::ConnectRequest) {
            state_ = State::Closed;
            return;
        }
        iso::CotpConnectParams accepted = cotp->connect;
        accepted.tpduSizeCode = std::clamp(accepted.tpduSizeCode, kMinTpduCode, kMaxTpduCode);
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
    if (!reassembler_.complete()) return;
    const Bytes tsdu = reassembler_.take();
    if (state_ == State::AwaitAssociate)
        onAssociate(tsdu, out);
    else
        onData(tsdu, out);
}

void ServerAssociation::onAssociate(const Bytes& tsdu, Bytes& out) {
    const auto request = iso::decodeAssociateRequest(tsdu);
    const auto initiate = request ? mms::decodeInitiateRequest(request->mmsPdu) : std::nullopt;
    if (!initiate) {
        state_ = State::Closed;
        return;
    }
    if (options_.refuseAssociation) {
        sendTsdu(iso::encodeAssociateRefuse(), out);
        state_ = State::Closed;
        return;
    }

    mms::InitiateParams response;
    const std::int32_t offered = std::max<std::int32_t>(options_.maxPduSize, 64);
    maxPduSize_ = initiate->localDetail > 0 ? std::min(initiate->localDetail, offered) : offered;
    response.localDetail = maxPduSize_;
    const std::int32_t outstanding = std::max<std::int32_t>(options_.maxServOutstanding, 1);
    response.maxServOutstandingCalling = std::clamp(initiate->maxServOutstandingCalling, 1, outstanding);
    response.maxServOutstandingCalled = std::clamp(initiate->maxServOutstandingCalled, 1, outstanding);
    response.dataStructureNestingLevel = initiate->dataStructureNestingLevel;
    response.versionNumber = 1;
    response.parameterCbb = kParameterCbb;
    response.servicesSupported = servicesSupported(files_.has_value());

    mmsContextId_ = request->params.mmsContextId;
    sendTsdu(iso::encodeAssociateAccept(mms::encodeInitiateResponse(response), *request), out);
    reassembler_ = iso::CotpReassembler(static_cast<std::size_t>(maxPduSize_) + kUserDataOverhead);
    state_ = State::Associated;
}

void ServerAssociation::onData(const Bytes& tsdu, Bytes& out) {
    const auto data = iso::decodeUserData(tsdu);
    if (!data || data->kind != iso::SpduKind::Data) {
        state_ = State::Closed;  // malformed, abort, finish, disconnect
        return;
    }
    if (data->mmsPdu.size() > static_cast<std::size_t>(maxPduSize_)) {
        // Larger than agreed: refused, and the association goes on.
        const auto pdu = mms::decodePdu(data->mmsPdu);
        sendMms(mms::encodeReject(pdu ? pdu->invokeId : std::nullopt, kRejectPduError, kInvalidPdu), out);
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
        if (!pdu->invokeId) {
            state_ = State::Closed;
            return;
        }
        const std::uint32_t invokeId = *pdu->invokeId;
        std::optional<Bytes> answer;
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
                answer = mms::encodeReject(invokeId, kRejectConfirmedRequest, kUnrecognizedService);
            else
                answer = files_->answer(*pdu, static_cast<std::size_t>(maxPduSize_));
            break;
        case mms::Service::GetNameList:
            if (auto request = mms::decodeGetNameListRequest(pdu->serviceElement)) answer = getNameList(invokeId, *request);
            break;
        case mms::Service::Read:
            if (auto request = mms::decodeReadRequest(pdu->serviceElement)) answer = read(invokeId, *request);
            break;
        case mms::Service::Write:
            if (auto request = mms::decodeWriteRequest(pdu->serviceElement)) answer = write(invokeId, *request);
            break;
        case mms::Service::GetNamedVariableListAttributes:
            if (auto name = mms::decodeGetVariableListAttributesRequest(pdu->serviceElement))
                answer = dataSets_.attributes(invokeId, *name);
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
            answer = mms::encodeReject(invokeId, kRejectConfirmedRequest, kUnrecognizedService);
            break;
        }
        sendMms(answer ? *answer : mms::encodeReject(invokeId, kRejectConfirmedRequest, kInvalidArgument), out);
        return;
    }
    case mms::PduType::ConcludeRequest:
        if (files_) files_->closeAll();
        sendMms(mms::encodeConcludeResponse(), out);
        return;
    case mms::PduType::Unconfirmed:
        return;
    default:
        sendMms(mms::encodeReject(pdu->invokeId, kRejectPduError, kInvalidPdu), out);
        return;
    }
}

Bytes ServerAssociation::identify(std::uint32_t invokeId) const {
    Bytes answer = mms::encodeIdentifyResponse(invokeId, options_.identity);
    if (answer.size() > static_cast<std::size_t>(maxPduSize_)) return mms::encodeConfirmedError(invokeId, kAnswerTooLarge);
    return answer;
}

Bytes ServerAssociation::getNameList(std::uint32_t invokeId, const mms::GetNameListRequest& request) {
    std::vector<std::string> names;
    if (request.objectClass == mms::kDomain && !request.domainId) {
        names = model_.domainNames();
    } else if ((request.objectClass == mms::kNamedVariable || request.objectClass == mms::kNamedVariableList) &&
               request.domainId) {
        const auto domains = model_.domainNames();
        if (std::find(domains.begin(), domains.end(), *request.domainId) == domains.end())
            return mms::encodeConfirmedError(invokeId, kUndefinedDomain);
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
        if (cursor != cursors_.end() && cursor->lastName == after && cursor->next <= names.size() &&
            cursor->next > 0 && names[cursor->next - 1] == after) {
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
    while (end < names.size()) {
        const std::size_t next = identifiersSize + ber::elementSize(names[end].size());
        if (nameListResponseSize(invokeId, next) > limit) break;
        identifiersSize = next;
        ++end;
    }
    if (end == start && start < names.size()) return mms::encodeConfirmedError(invokeId, kAnswerTooLarge);

    mms::GetNameListResponse response;
    response.identifiers.assign(names.begin() + static_cast<std::ptrdiff_t>(start),
                                names.begin() + static_cast<std::ptrdiff_t>(end));
    response.moreFollows = end < names.size();
    if (cursor != cursors_.end()) cursors_.erase(cursor);
    if (response.moreFollows) {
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
    if (request.variableList) {
        auto listed = dataSets_.members(*request.variableList);
        if (!listed) return mms::encodeConfirmedError(invokeId, kUnknownList);
        members = std::move(*listed);
        if (request.specificationWithResult) answer.echoVariableList(*request.variableList);
    }
    for (const auto& variable : request.variableList ? members : request.variables) {
        MmsValuePtr value;
        if (variable.alternateAccess)
            value.reset(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_ACCESS_UNSUPPORTED));
        else
            value = model_.read(variable.domainId, variable.itemId);
        answer.add(value.get());
        if (answer.pduSize(invokeId) > limit) return mms::encodeConfirmedError(invokeId, kAnswerTooLarge);
    }
    return answer.finish(invokeId);
}

Bytes ServerAssociation::write(std::uint32_t invokeId, const mms::WriteRequest& request) {
    std::vector<mms::ObjectName> members;
    if (request.variableList) {
        auto listed = dataSets_.members(*request.variableList);
        if (!listed) return mms::encodeConfirmedError(invokeId, kUnknownList);
        members = std::move(*listed);
    }
    const auto& variables = request.variableList ? members : request.variables;
    if (variables.size() != request.values.size())
        return mms::encodeReject(invokeId, kRejectConfirmedRequest, kInvalidArgument);
    std::vector<mms::WriteResult> results;
    results.reserve(variables.size());
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const auto& variable = variables[i];
        if (!request.values[i])
            results.push_back({false, DATA_ACCESS_ERROR_TYPE_UNSUPPORTED});
        else if (variable.alternateAccess)
            results.push_back({false, DATA_ACCESS_ERROR_OBJECT_ACCESS_UNSUPPORTED});
        else
            results.push_back(model_.write(variable.domainId, variable.itemId, *request.values[i]));
    }
    return mms::encodeWriteResponse(invokeId, results);
}

void ServerAssociation::sendMms(const Bytes& pdu, Bytes& out) { sendTsdu(iso::encodeUserData(pdu, mmsContextId_), out); }

void ServerAssociation::sendTsdu(const Bytes& tsdu, Bytes& out) {
    for (const Bytes& frame : iso::encodeDataTpkts(tsdu, tpduSize_)) out.insert(out.end(), frame.begin(), frame.end());
}

}  // namespace relvaro::server
