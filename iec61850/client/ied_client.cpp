/*
 * Translates server answers into client errors and carries out IedClient's directory queries and
 * single-variable reads and writes. Directory queries pass through withDirectory, which, under
 * directoryMutex_, fetches the name directory and builds its index on first use, then hands the
 * index to a callback. connect drops both when the connection is down, so a new session fetches
 * them again. Reads and writes turn a reference into an MMS name, send one request through
 * Connection::request with an encoder that receives the invoke id, and check the reply with
 * expectResponse before decoding.
 */
#include "iec61850/client/ied_client_internal.h"

#include <algorithm>

#include "iec61850/client/directory_fetch_internal.h"
#include "iec61850/client/object_reference.h"

namespace relvaro::client {

// Any code not listed here becomes IED_ERROR_UNKNOWN. Success maps to IED_ERROR_OK, so a caller
// that already knows the access failed has to handle that case itself, as errorOfWriteResult does.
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

namespace {

// The service errors a client error names; any other is IED_ERROR_UNKNOWN.
constexpr struct {
    common::ServiceError error;
    IedClientError client;
} kServiceErrors[] = {
    {common::AccessCode::ObjectAccessUnsupported, IED_ERROR_OBJECT_ACCESS_UNSUPPORTED},
    {common::AccessCode::ObjectNonExistent, IED_ERROR_OBJECT_DOES_NOT_EXIST},
    {common::AccessCode::ObjectAccessDenied, IED_ERROR_ACCESS_DENIED},
    {common::AccessCode::ObjectInvalidated, IED_ERROR_OBJECT_INVALIDATED},
    {common::DefinitionCode::ObjectUndefined, IED_ERROR_OBJECT_UNDEFINED},
    {common::DefinitionCode::TypeUnsupported, IED_ERROR_TYPE_UNSUPPORTED},
    {common::DefinitionCode::ObjectExists, IED_ERROR_OBJECT_EXISTS},
    {common::DefinitionCode::ObjectAttributeInconsistent, IED_ERROR_OBJECT_ATTRIBUTE_INCONSISTENT},
    {common::FileCode::Busy, IED_ERROR_TEMPORARILY_UNAVAILABLE},
    {common::FileCode::AccessDenied, IED_ERROR_ACCESS_DENIED},
    {common::FileCode::NonExistent, IED_ERROR_OBJECT_DOES_NOT_EXIST},
};

}  // namespace

// A confirmed error is looked up in kServiceErrors and the first entry that matches wins. For a
// reject, only an unrecognized service on a confirmed request is told apart. Any other PDU, such
// as a confirmed response for a different service, counts as malformed.
IedClientError errorOfUnexpected(const mms::Pdu& pdu) {
    switch (pdu.type) {
        case mms::PduType::ConfirmedError:
            for (const auto& known : kServiceErrors)
                if (known.error == pdu.error) return known.client;
            return IED_ERROR_UNKNOWN;
        case mms::PduType::Reject:
            if (pdu.reject.rejectClass == common::reject_class::kConfirmedRequest &&
                pdu.reject.reason == common::reject_reason::kUnrecognizedService)
                return IED_ERROR_SERVICE_NOT_SUPPORTED;
            return IED_ERROR_UNKNOWN;
        default: return IED_ERROR_MALFORMED_MESSAGE;
    }
}

// A transport error passes through before any decoding. Otherwise pdu is left holding the decoded
// answer, or nullopt if decoding failed, even when an error is returned. The answer is OK only
// when it is a confirmed response to the same service that was asked.
IedClientError expectResponse(const Reply& reply, mms::Service service, std::optional<mms::Pdu>& pdu) {
    if (reply.error != IED_ERROR_OK) return reply.error;
    pdu = mms::decodePdu(reply.pdu);
    if (!pdu) return IED_ERROR_MALFORMED_MESSAGE;
    if (pdu->type == mms::PduType::ConfirmedResponse && pdu->service == service) return IED_ERROR_OK;
    return errorOfUnexpected(*pdu);
}

IedClient::IedClient() {
    // Every unconfirmed PDU the connection receives goes to reports_ as raw bytes. The lambda
    // captures this, so it relies on the client staying alive.
    connection_.setUnconfirmedListener([this](ByteView mmsPdu) { reports_.receive(mmsPdu); });
}

IedClientError IedClient::connect(const std::string& host, int port) {
    {
        std::lock_guard lock(directoryMutex_);
        // A connect while already connected keeps the cached directory. Resetting both members
        // together under the lock keeps index_ from outliving the directory it was built over. The
        // lock is released before connecting, so directory users do not wait on a slow connect.
        if (!connection_.connected()) {
            index_.reset();
            directory_.reset();
        }
    }
    return connection_.connect(host, port);
}

void IedClient::setDirectoryLimits(const DirectoryLimits& limits) {
    std::lock_guard lock(directoryMutex_);
    limits_ = limits;
}

IedClientError IedClient::withDirectory(const std::function<void(const DirectoryIndex&)>& use) {
    std::lock_guard lock(directoryMutex_);
    if (!index_) {  // set last: a directory without its index is fetched again
        // The directory is fetched into a local, so a failed fetch leaves directory_ and index_ as
        // they were and never calls use.
        NameDirectory fetched;
        if (const auto error = fetchDirectory(connection_, fetchOrder_, limits_, fetched); error != IED_ERROR_OK) {
            return error;
        }
        directory_ = std::move(fetched);
        // The index is built over the stored member, not over the moved-from local, so it has to
        // come after the move.
        index_.emplace(*directory_);
    }
    // The callback runs with directoryMutex_ held. Because std::mutex is not recursive, the
    // callback must not call back into withDirectory.
    use(*index_);
    return IED_ERROR_OK;
}

NamesResult IedClient::logicalDevices() {
    NamesResult result;
    result.error =
        withDirectory([&](const DirectoryIndex& d) { result.names = client::logicalDevices(d.directory()); });
    return result;
}

NamesResult IedClient::logicalDeviceDirectory(std::string_view device) {
    NamesResult result;
    const auto error = withDirectory([&](const DirectoryIndex& d) { result = d.logicalDeviceDirectory(device); });
    // On an error the callback never ran, so result is still default and gets the error here.
    if (error != IED_ERROR_OK) result = NamesResult{error, {}};
    return result;
}

NamesResult IedClient::logicalNodeDirectory(std::string_view nodeReference, ACSIClass acsiClass) {
    NamesResult result;
    // The length is checked before either path, so an overlong reference triggers no fetch or
    // request.
    if (nodeReference.size() > kMaxObjectReferenceLength) return NamesResult{IED_ERROR_OBJECT_REFERENCE_INVALID, {}};
    // Data sets and logs skip the cached directory and are asked of the server each time.
    if (acsiClass == ACSI_CLASS_DATA_SET || acsiClass == ACSI_CLASS_LOG)
        return namesUnderNode(nodeReference, acsiClass);
    const auto error =
        withDirectory([&](const DirectoryIndex& d) { result = d.logicalNodeDirectory(nodeReference, acsiClass); });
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

// Sends a Read of exactly one variable. The connection supplies the invoke id to the encoder.
ValueResult readVariable(Connection& connection, const mms::ObjectName& name) {
    mms::ReadRequest request;
    request.variables.push_back(name);
    return valueOfReply(
        connection.request([&](std::uint32_t invokeId) { return mms::encodeReadRequest(invokeId, request); }));
}

ValueResult valueOfReply(const Reply& reply) {
    ValueResult result;
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::Read, pdu); error != IED_ERROR_OK) {
        result.error = error;
        return result;
    }
    auto values = mms::decodeReadResponse(pdu->serviceElement);
    // There must be exactly one non-null value. A refusal of that variable decodes as a
    // data-access-error value, not null, so it passes through as a success that the caller
    // inspects.
    if (!values || values->size() != 1 || !values->front()) {
        result.error = IED_ERROR_MALFORMED_MESSAGE;
        return result;
    }
    result.value = std::move(values->front());
    return result;
}

// values is cleared first, so it is empty on every error. The result is all or nothing: the count
// must match names, and a single null entry makes the whole answer malformed.
IedClientError readVariables(Connection& connection, const std::vector<mms::ObjectName>& names,
                             std::vector<mms::MmsValuePtr>& values) {
    values.clear();
    mms::ReadRequest request;
    request.variables = names;
    const Reply reply =
        connection.request([&](std::uint32_t invokeId) { return mms::encodeReadRequest(invokeId, request); });
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::Read, pdu); error != IED_ERROR_OK) return error;
    auto decoded = mms::decodeReadResponse(pdu->serviceElement);
    if (!decoded || decoded->size() != names.size() ||
        std::any_of(decoded->begin(), decoded->end(), [](const mms::MmsValuePtr& value) { return !value; }))
        return IED_ERROR_MALFORMED_MESSAGE;
    values = std::move(*decoded);
    return IED_ERROR_OK;
}

IedClientError writeVariables(Connection& connection, const std::vector<mms::ObjectName>& names,
                              const std::vector<const MmsValue*>& values, std::vector<mms::WriteResult>& results) {
    results.clear();
    const Reply reply =
        connection.request([&](std::uint32_t invokeId) { return mms::encodeWriteRequest(invokeId, names, values); });
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(reply, mms::Service::Write, pdu); error != IED_ERROR_OK) return error;
    auto decoded = mms::decodeWriteResponse(pdu->serviceElement);
    // Only the count is checked. A refusal of an individual variable stays in results for the
    // caller to turn into an error.
    if (!decoded || decoded->size() != names.size()) return IED_ERROR_MALFORMED_MESSAGE;
    results = std::move(*decoded);
    return IED_ERROR_OK;
}

IedClientError errorOfWriteResult(const mms::WriteResult& result) {
    if (result.success) return IED_ERROR_OK;
    const IedClientError error = errorOfDataAccess(result.error);
    // A failed result whose code maps to OK becomes IED_ERROR_UNKNOWN, so a failed write is never
    // reported as success.
    return error == IED_ERROR_OK ? IED_ERROR_UNKNOWN : error;
}

ValueResult IedClient::read(std::string_view reference, FunctionalConstraint fc) {
    const VariableAccessResult variable = toMmsVariableAccess(reference, fc);
    if (variable.error != IED_ERROR_OK) return ValueResult{variable.error, nullptr};
    // A refusal, of the whole variable or of a part such as an index beyond the array, stays a
    // data-access-error value: callers render it.
    return readVariable(connection_, variable.name);
}

IedClientError IedClient::write(std::string_view reference, FunctionalConstraint fc, const MmsValue& value) {
    const VariableAccessResult variable = toMmsVariableAccess(reference, fc);
    if (variable.error != IED_ERROR_OK) return variable.error;
    std::vector<mms::WriteResult> results;
    // writeVariables succeeds only when results has as many entries as names, which is one here,
    // so front() is safe.
    const IedClientError error = writeVariables(connection_, {variable.name}, {&value}, results);
    return error != IED_ERROR_OK ? error : errorOfWriteResult(results.front());
}

}  // namespace relvaro::client
