#include "client/ied_client.h"

#include <algorithm>
#include <iterator>

#include "client/object_reference.h"

namespace relvaro::client {

namespace {

constexpr int kAccessErrorClass = 7;
constexpr int kRejectConfirmedRequest = 1;
constexpr int kRejectUnrecognizedService = 1;

}  // namespace

IedClientError expectResponse(const Reply& reply, mms::Service service, std::optional<mms::Pdu>& pdu) {
    if (reply.error != IED_ERROR_OK) return reply.error;
    pdu = mms::decodePdu(reply.pdu);
    if (!pdu) return IED_ERROR_MALFORMED_MESSAGE;
    if (pdu->type == mms::PduType::ConfirmedResponse && pdu->service == service) return IED_ERROR_OK;
    return errorOfUnexpected(*pdu);
}

IedClientError errorOfDataAccess(MmsDataAccessError error) {
    switch (error) {
        case DATA_ACCESS_ERROR_SUCCESS: return IED_ERROR_OK;
        case DATA_ACCESS_ERROR_OBJECT_INVALIDATED: return IED_ERROR_OBJECT_INVALIDATED;
        case DATA_ACCESS_ERROR_HARDWARE_FAULT: return IED_ERROR_HARDWARE_FAULT;
        case DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE: return IED_ERROR_TEMPORARILY_UNAVAILABLE;
        case DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED: return IED_ERROR_ACCESS_DENIED;
        case DATA_ACCESS_ERROR_OBJECT_UNDEFINED: return IED_ERROR_OBJECT_UNDEFINED;
        case DATA_ACCESS_ERROR_INVALID_ADDRESS: return IED_ERROR_INVALID_ADDRESS;
        case DATA_ACCESS_ERROR_TYPE_UNSUPPORTED: return IED_ERROR_TYPE_UNSUPPORTED;
        case DATA_ACCESS_ERROR_TYPE_INCONSISTENT: return IED_ERROR_TYPE_INCONSISTENT;
        case DATA_ACCESS_ERROR_OBJECT_ATTRIBUTE_INCONSISTENT: return IED_ERROR_OBJECT_ATTRIBUTE_INCONSISTENT;
        case DATA_ACCESS_ERROR_OBJECT_ACCESS_UNSUPPORTED: return IED_ERROR_OBJECT_ACCESS_UNSUPPORTED;
        case DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT: return IED_ERROR_OBJECT_DOES_NOT_EXIST;
        case DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID: return IED_ERROR_OBJECT_VALUE_INVALID;
        default: return IED_ERROR_UNKNOWN;
    }
}

IedClientError errorOfUnexpected(const mms::Pdu& pdu) {
    switch (pdu.type) {
        case mms::PduType::ConfirmedError:
            if (pdu.error.errorClass == kAccessErrorClass) {
                switch (pdu.error.errorCode) {  // ServiceError access codes
                    case 1: return IED_ERROR_OBJECT_ACCESS_UNSUPPORTED;
                    case 2: return IED_ERROR_OBJECT_DOES_NOT_EXIST;
                    case 3: return IED_ERROR_ACCESS_DENIED;
                    case 4: return IED_ERROR_OBJECT_INVALIDATED;
                    default: break;
                }
            }
            return IED_ERROR_UNKNOWN;
        case mms::PduType::Reject:
            if (pdu.reject.rejectClass == kRejectConfirmedRequest && pdu.reject.reason == kRejectUnrecognizedService) {
                return IED_ERROR_SERVICE_NOT_SUPPORTED;
            }
            return IED_ERROR_UNKNOWN;
        default:
            return IED_ERROR_MALFORMED_MESSAGE;
    }
}

IedClientError IedClient::connect(const std::string& host, int port) {
    {
        std::lock_guard lock(directoryMutex_);
        if (!connection_.connected()) {
            index_.reset();
            directory_.reset();
        }
    }
    return connection_.connect(host, port);
}

namespace {

// Takes one getNameList answer: its names go to the end of names; more tells whether another
// piece follows, request.continueAfter is set for it. An empty piece cannot advance
// continueAfter: it ends the list.
IedClientError takeNamePiece(const Reply& reply, mms::GetNameListRequest& request, std::vector<std::string>& names,
                             bool& more) {
    more = false;
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::GetNameList, pdu); error != IED_ERROR_OK) return error;
    auto response = mms::decodeGetNameListResponse(pdu->serviceElement);
    if (!response) return IED_ERROR_MALFORMED_MESSAGE;
    if (response->identifiers.empty()) return IED_ERROR_OK;
    request.continueAfter = response->identifiers.back();
    if (names.empty()) {
        names = std::move(response->identifiers);
    } else {
        names.insert(names.end(), std::make_move_iterator(response->identifiers.begin()),
                     std::make_move_iterator(response->identifiers.end()));
    }
    more = response->moreFollows;
    return IED_ERROR_OK;
}

Connection::Encoder nameListEncoder(const mms::GetNameListRequest& request) {
    return [&request](std::uint32_t invokeId) { return mms::encodeGetNameListRequest(invokeId, request); };
}

}  // namespace

IedClientError IedClient::fetchNameList(int objectClass, const std::optional<std::string>& domain,
                                        std::vector<std::string>& names) {
    mms::GetNameListRequest request;
    request.objectClass = objectClass;
    request.domainId = domain;
    bool more = true;
    while (more) {
        const Reply reply = connection_.request(nameListEncoder(request));
        if (const auto error = takeNamePiece(reply, request, names, more); error != IED_ERROR_OK) return error;
    }
    return IED_ERROR_OK;
}

IedClientError IedClient::fetchVariablesPipelined(NameDirectory& directory) {
    struct Chain {
        std::size_t device = 0;
        mms::GetNameListRequest request;
        Connection::Ticket ticket;
    };
    // Chains live in a fixed array: each one's encoder refers to its request.
    const std::size_t window = static_cast<std::size_t>(std::max(1, connection_.maxOutstanding()));
    std::vector<Chain> chains(std::min(window, directory.size()));
    std::vector<std::size_t> active;  // indexes into chains, in flight
    std::vector<Connection::Ticket> tickets;
    std::size_t nextDevice = 0;

    const auto abandonAll = [&] {
        for (const std::size_t c : active) connection_.abandon(chains[c].ticket);
    };
    const auto send = [&](Chain& chain) {
        Connection::Submitted submitted = connection_.submit(nameListEncoder(chain.request));
        chain.ticket = std::move(submitted.ticket);
        // The domain list came over this connection just before: if it is gone now, it was lost
        // during the fetch, whichever request noticed first.
        return submitted.error == IED_ERROR_NOT_CONNECTED ? IED_ERROR_CONNECTION_LOST : submitted.error;
    };
    const auto startDevice = [&](std::size_t c) {
        Chain& chain = chains[c];
        chain.device = nextDevice++;
        chain.request = mms::GetNameListRequest{};
        chain.request.objectClass = mms::kNamedVariable;
        chain.request.domainId = directory[chain.device].name;
        return send(chain);
    };

    for (std::size_t c = 0; c < chains.size(); ++c) {
        if (const auto error = startDevice(c); error != IED_ERROR_OK) {
            abandonAll();
            return error;
        }
        active.push_back(c);
    }
    while (!active.empty()) {
        tickets.clear();
        for (const std::size_t c : active) tickets.push_back(chains[c].ticket);
        const std::size_t done = connection_.awaitAny(tickets);
        const std::size_t c = active[done];
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(done));
        Chain& chain = chains[c];
        const Reply reply = connection_.await(chain.ticket);
        bool more = false;
        IedClientError error = takeNamePiece(reply, chain.request, directory[chain.device].variables, more);
        if (error == IED_ERROR_OK) {
            if (more) {
                error = send(chain);
            } else if (nextDevice < directory.size()) {
                error = startDevice(c);
            } else {
                continue;
            }
        }
        if (error != IED_ERROR_OK) {
            abandonAll();
            return error;
        }
        active.push_back(c);
    }
    return IED_ERROR_OK;
}

IedClientError IedClient::withDirectory(const std::function<void(const DirectoryIndex&)>& use) {
    std::lock_guard lock(directoryMutex_);
    if (!index_) {  // set last: a directory without its index is fetched again
        NameDirectory fetched;
        std::vector<std::string> domains;
        if (const auto error = fetchNameList(mms::kDomain, std::nullopt, domains); error != IED_ERROR_OK) {
            return error;
        }
        fetched.reserve(domains.size());
        for (auto& domain : domains) fetched.push_back(DomainNames{std::move(domain), {}});
        if (fetchOrder_ == DirectoryFetch::Sequential) {
            for (auto& entry : fetched) {
                if (const auto error = fetchNameList(mms::kNamedVariable, entry.name, entry.variables);
                    error != IED_ERROR_OK) {
                    return error;
                }
            }
        } else if (const auto error = fetchVariablesPipelined(fetched); error != IED_ERROR_OK) {
            return error;
        }
        directory_ = std::move(fetched);
        index_.emplace(*directory_);
    }
    use(*index_);
    return IED_ERROR_OK;
}

NamesResult IedClient::logicalDevices() {
    NamesResult result;
    result.error = withDirectory([&](const DirectoryIndex& d) { result.names = client::logicalDevices(d.directory()); });
    return result;
}

NamesResult IedClient::logicalDeviceDirectory(std::string_view device) {
    NamesResult result;
    const auto error = withDirectory([&](const DirectoryIndex& d) { result = d.logicalDeviceDirectory(device); });
    if (error != IED_ERROR_OK) result = NamesResult{error, {}};
    return result;
}

NamesResult IedClient::logicalNodeDirectory(std::string_view nodeReference, ACSIClass acsiClass) {
    NamesResult result;
    if (nodeReference.size() > kMaxObjectReferenceLength) return NamesResult{IED_ERROR_OBJECT_REFERENCE_INVALID, {}};
    if (acsiClass == ACSI_CLASS_DATA_SET || acsiClass == ACSI_CLASS_LOG) return namesUnderNode(nodeReference, acsiClass);
    const auto error = withDirectory(
        [&](const DirectoryIndex& d) { result = d.logicalNodeDirectory(nodeReference, acsiClass); });
    if (error != IED_ERROR_OK) result = NamesResult{error, {}};
    return result;
}

NamesResult IedClient::dataDirectory(std::string_view dataReference) {
    NamesResult result;
    if (dataReference.size() > kMaxObjectReferenceLength) return NamesResult{IED_ERROR_OBJECT_REFERENCE_INVALID, {}};
    const auto error = withDirectory([&](const DirectoryIndex& d) { result = d.dataDirectory(dataReference); });
    if (error != IED_ERROR_OK) result = NamesResult{error, {}};
    return result;
}

ValueResult IedClient::read(std::string_view reference, FunctionalConstraint fc) {
    ValueResult result;
    const VariableNameResult name = toMmsVariableName(reference, fc);
    if (name.error != IED_ERROR_OK) {
        result.error = name.error;
        return result;
    }
    mms::ReadRequest request;
    request.variables.push_back(mms::ObjectName{name.name.domainId, name.name.itemId});
    const Reply reply =
        connection_.request([&](std::uint32_t invokeId) { return mms::encodeReadRequest(invokeId, request); });
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::Read, pdu); error != IED_ERROR_OK) {
        result.error = error;
        return result;
    }
    auto values = mms::decodeReadResponse(pdu->serviceElement);
    if (!values || values->size() != 1 || !values->front()) {
        result.error = IED_ERROR_MALFORMED_MESSAGE;
        return result;
    }
    result.value = std::move(values->front());
    return result;
}

IedClientError IedClient::write(std::string_view reference, FunctionalConstraint fc, const MmsValue& value) {
    const VariableNameResult name = toMmsVariableName(reference, fc);
    if (name.error != IED_ERROR_OK) return name.error;
    const std::vector<mms::ObjectName> variables{mms::ObjectName{name.name.domainId, name.name.itemId}};
    const std::vector<const MmsValue*> values{&value};
    const Reply reply = connection_.request(
        [&](std::uint32_t invokeId) { return mms::encodeWriteRequest(invokeId, variables, values); });
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::Write, pdu); error != IED_ERROR_OK) return error;
    const auto results = mms::decodeWriteResponse(pdu->serviceElement);
    if (!results || results->size() != 1) return IED_ERROR_MALFORMED_MESSAGE;
    const mms::WriteResult& outcome = results->front();
    if (outcome.success) return IED_ERROR_OK;
    const IedClientError error = errorOfDataAccess(outcome.error);
    return error == IED_ERROR_OK ? IED_ERROR_UNKNOWN : error;
}

}  // namespace relvaro::client
