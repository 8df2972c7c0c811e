/*
 * Implements the client side of MMS Identify and the file services over a Connection: each
 * function encodes a request, waits for its answer, checks it with expectResponse, then decodes
 * the service element. fileDirectory and getFile loop over pieces. All requests in one call share
 * a single deadline taken from FileLimits::maxTime, passed through requestBefore. Count and size
 * limits are checked as each piece arrives, before it is kept. getFile must open the file first,
 * because reads and the final close all name the frsmId that the open answer returns.
 */
#include "iec61850/client/file_services.h"

#include "iec61850/client/variable_access.h"

namespace relvaro::client {

namespace {

using Clock = Connection::Clock;

// One request answered no later than deadline (nor later than its own time-out).
Reply requestBefore(Connection& connection, const Connection::Encoder& encode, Clock::time_point deadline) {
    // A failed submit, such as one after the deadline has passed, comes back as a Reply carrying
    // that error, so callers check every answer the same way through expectResponse.
    const auto submitted = connection.submit(encode, deadline);
    if (submitted.error != IED_ERROR_OK) return Reply{submitted.error, {}};
    return connection.await(submitted.ticket);
}

}  // namespace

// Identify goes through connection.request rather than requestBefore, so no call-wide deadline
// bounds it, only whatever that request applies.
IdentityResult serverIdentity(Connection& connection) {
    IdentityResult result;
    const Reply reply = connection.request([](std::uint32_t id) { return mms::encodeIdentifyRequest(id); });
    std::optional<mms::Pdu> pdu;
    if ((result.error = expectResponse(reply, mms::Service::Identify, pdu)) != IED_ERROR_OK) return result;
    auto identity = mms::decodeIdentifyResponse(pdu->serviceElement);
    if (!identity) {
        result.error = IED_ERROR_MALFORMED_MESSAGE;
        return result;
    }
    result.identity = std::move(*identity);
    return result;
}

FileDirectoryResult fileDirectory(Connection& connection, const std::optional<std::string>& directory,
                                  const FileLimits& limits) {
    FileDirectoryResult result;
    const auto deadline = deadlineAfter(limits.maxTime);
    mms::FileDirectoryRequest request;
    // An empty name is left out of the request exactly as nullopt is, so both ask for the server's
    // top folder.
    if (directory && !directory->empty()) request.fileSpecification = directory;
    std::size_t nameBytes = 0;
    for (;;) {
        const Reply reply = requestBefore(
            connection, [&](std::uint32_t id) { return mms::encodeFileDirectoryRequest(id, request); }, deadline);
        std::optional<mms::Pdu> pdu;
        if ((result.error = expectResponse(reply, mms::Service::FileDirectory, pdu)) != IED_ERROR_OK) break;
        auto piece = mms::decodeFileDirectoryResponse(pdu->serviceElement);
        if (!piece) {
            result.error = IED_ERROR_MALFORMED_MESSAGE;
            break;
        }
        for (const auto& entry : piece->entries) nameBytes += entry.fileName.size();
        // Checked before appending, so entries never grow past maxEntries; nameBytes already
        // includes the names of the piece being judged.
        if (result.entries.size() + piece->entries.size() > limits.maxEntries || nameBytes > limits.maxNameBytes) {
            result.error = IED_ERROR_UNEXPECTED_VALUE_RECEIVED;
            break;
        }
        result.entries.insert(result.entries.end(), std::make_move_iterator(piece->entries.begin()),
                              std::make_move_iterator(piece->entries.end()));
        if (!piece->moreFollows) return result;
        // A continuation must move on, or it would be asked for again and again.
        if (piece->entries.empty() || request.continueAfter == result.entries.back().fileName) {
            result.error = IED_ERROR_UNEXPECTED_VALUE_RECEIVED;
            break;
        }
        request.continueAfter = result.entries.back().fileName;
    }
    // Every error path breaks to here, so a caller only ever sees entries together with
    // IED_ERROR_OK.
    result.entries.clear();
    return result;
}

IedClientError getFile(Connection& connection, const std::string& name, const FileLimits& limits,
                       const FilePieceHandler& onPiece, std::uint64_t& bytes) {
    bytes = 0;
    const auto deadline = deadlineAfter(limits.maxTime);
    const Reply opened = requestBefore(
        connection,
        [&](std::uint32_t id) {
            // Opened at offset 0; the frsmId in the answer identifies the open file for every read
            // and for the close.
            return mms::encodeFileOpenRequest(id, {name, 0});
        },
        deadline);
    std::optional<mms::Pdu> pdu;
    if (const auto error = expectResponse(opened, mms::Service::FileOpen, pdu); error != IED_ERROR_OK) return error;
    const auto file = mms::decodeFileOpenResponse(pdu->serviceElement);
    if (!file) return IED_ERROR_MALFORMED_MESSAGE;

    IedClientError error = IED_ERROR_OK;
    for (;;) {
        Reply reply = requestBefore(
            connection, [&](std::uint32_t id) { return mms::encodeFileReadRequest(id, file->frsmId); }, deadline);
        if ((error = expectResponse(reply, mms::Service::FileRead, pdu)) != IED_ERROR_OK) break;
        const auto piece = mms::decodeFileReadPiece(pdu->serviceElement);
        if (!piece) {
            error = IED_ERROR_MALFORMED_MESSAGE;
            break;
        }
        // Compared against the room left rather than bytes plus size, so the sum cannot overflow
        // and bytes never exceeds maxFileBytes; with a limit of 1000 and bytes at 900, a 150-octet
        // piece fails since 150 > 100.
        if (piece->data.size() > limits.maxFileBytes - bytes) {
            error = IED_ERROR_UNEXPECTED_VALUE_RECEIVED;
            break;
        }
        bytes += piece->data.size();
        // Handed over where it arrived: the octets lie in reply.buffer, which is ours to lend.
        const std::span<std::uint8_t> data(const_cast<std::uint8_t*>(piece->data.data()), piece->data.size());
        // An empty piece is not handed over; a false from onPiece ends the reads with error still
        // OK, so the file is still closed.
        if ((!data.empty() && !onPiece(data)) || !piece->moreFollows) break;
    }
    // A server that stopped answering is not waited for once more.
    if (error != IED_ERROR_TIMEOUT && error != IED_ERROR_CONNECTION_LOST) {
        const Reply closed =
            connection.request([&](std::uint32_t id) { return mms::encodeFileCloseRequest(id, file->frsmId); });
        const IedClientError closeError = expectResponse(closed, mms::Service::FileClose, pdu);
        // The close's result is reported only when the transfer itself succeeded; otherwise the
        // earlier error is kept.
        if (error == IED_ERROR_OK) error = closeError;
    }
    return error;
}

IedClientError deleteFile(Connection& connection, const std::string& name) {
    const Reply reply = connection.request([&](std::uint32_t id) { return mms::encodeFileDeleteRequest(id, name); });
    std::optional<mms::Pdu> pdu;
    return expectResponse(reply, mms::Service::FileDelete, pdu);
}

}  // namespace relvaro::client
