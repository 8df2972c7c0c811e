/*
 * FileService answers one association's MMS file requests over a ServedFolder. answer() decodes
 * the request and dispatches it; most services encode a whole PDU that is then appended to the
 * FrontWriter. read() instead writes file octets straight into the writer and wraps the headers
 * around them afterwards. Open files stay in open_, keyed by FRSM id, until close or closeAll. A
 * single cached Listing carries a directory listing across its continuation requests.
 */
#include "iec61850/server/file_service.h"

#include <algorithm>
#include <system_error>

namespace relvaro::server {

namespace {

namespace fs = std::filesystem;
using ber::Bytes;

Bytes fileError(std::uint32_t invokeId, FileError error) { return mms::encodeConfirmedError(invokeId, error); }

}  // namespace

// Going through std::u8string makes the path take the folder's bytes as UTF-8 rather than as the
// platform's narrow encoding.
FileService::FileService(const std::string& folder, std::size_t maxOpenFiles)
    : folder_(fs::path(std::u8string(folder.begin(), folder.end()))), maxOpenFiles_(maxOpenFiles) {}

bool FileService::answer(const mms::Pdu& request, std::size_t maxPduSize, std::size_t headroom,
                         ber::FrontWriter& answer) {
    // A request without an invokeId is answered with invokeId 0.
    const std::uint32_t invokeId = request.invokeId.value_or(0);
    const ber::Tlv& element = request.serviceElement;
    // encoded stays empty when decoding fails or the service is not a file service, and then
    // answer() returns false.
    std::optional<Bytes> encoded;
    switch (request.service) {
        case mms::Service::FileDirectory:
            if (const auto r = mms::decodeFileDirectoryRequest(element)) encoded = directory(invokeId, *r, maxPduSize);
            break;
        case mms::Service::FileOpen:
            if (const auto r = mms::decodeFileOpenRequest(element)) encoded = open(invokeId, *r);
            break;
        case mms::Service::FileRead:
            // A FileRead is always answered here, with data or an error, because read() writes
            // into the writer itself.
            if (const auto frsm = mms::decodeFileReadRequest(element)) {
                read(invokeId, *frsm, maxPduSize, headroom, answer);
                return true;
            }
            break;
        case mms::Service::FileClose:
            if (const auto frsm = mms::decodeFileCloseRequest(element)) encoded = close(invokeId, *frsm);
            break;
        case mms::Service::FileDelete:
            if (const auto name = mms::decodeFileDeleteRequest(element)) encoded = remove(invokeId, *name);
            break;
        default: break;
    }
    if (!encoded) return false;
    answer.start(headroom, 0);
    answer.append(*encoded);
    return true;
}

// A missing fileSpecification is passed to the folder as an empty name.
Bytes FileService::directory(std::uint32_t invokeId, const mms::FileDirectoryRequest& request, std::size_t maxPduSize) {
    const std::string name = request.fileSpecification.value_or("");
    const auto now = std::chrono::steady_clock::now();
    // A continuation of the listing under way goes on from its entries unless the folder changed.
    const bool goesOn = request.continueAfter && listing_ && listing_->name == name &&
                        now - listing_->readAt < kListingLife && listing_->changedAt &&
                        folder_.changedAt(name) == listing_->changedAt;
    if (!goesOn) {
        listing_.reset();
        std::optional<FileError> error;
        // The change stamp is taken before the names are read. A change made while the names are
        // being read then shows up as a mismatch on the next continuation.
        const auto changedAt = folder_.changedAt(name);
        auto names = folder_.names(name, error);
        // Reads are counted even when they fail.
        ++folderReads_;
        if (error) return fileError(invokeId, *error);
        listing_ = Listing{name, changedAt, now, std::move(names)};
    }
    const auto& names = listing_->names.names;
    const std::string& prefix = listing_->names.prefix;
    // Sorted by name, so a continuation goes on after the name even when it is gone meanwhile.
    auto next = names.begin();
    // names is compared with prefix + name, so the continuation point works even if that entry has
    // since gone. Example: prefix "d/", names {a, b, c}, continueAfter "d/b" gives c, and also
    // gives c if b was deleted.
    if (request.continueAfter) {
        const std::string& after = *request.continueAfter;
        next = std::upper_bound(names.begin(), names.end(), after,
                                [&](const std::string& a, const std::string& n) { return a < prefix + n; });
    }
    mms::FileDirectoryResponse response;
    std::size_t entriesSize = 0;
    for (; next != names.end(); ++next) {
        // Attributes are read only for the entries this piece shows.
        auto entry = folder_.entry(listing_->names, *next);
        if (!entry) continue;  // gone since the folder was read
        const std::size_t size = mms::directoryEntrySize(*entry);
        // The piece stops before the first entry that would push the whole response past
        // maxPduSize.
        if (mms::fileDirectoryResponseSize(invokeId, entriesSize + size) > maxPduSize) break;
        entriesSize += size;
        response.entries.push_back(std::move(*entry));
    }
    response.moreFollows = next != names.end();
    if (!response.moreFollows) listing_.reset();  // done: its memory goes
    // If not even one entry fits, a continuation would ask for the same entry again and again, so
    // the request is refused and the listing dropped.
    if (response.moreFollows && response.entries.empty()) {
        listing_.reset();
        return mms::encodeConfirmedError(invokeId, common::ServiceCode::Other);
    }
    return mms::encodeFileDirectoryResponse(invokeId, response);
}

Bytes FileService::open(std::uint32_t invokeId, const mms::FileOpenRequest& request) {
    const auto file = folder_.resolve(request.fileName);
    if (file.error) return fileError(invokeId, *file.error);
    std::error_code ec;
    // Checking with error_code means a failed check gives false instead of throwing, and is
    // refused like a folder.
    if (!fs::is_regular_file(file.path, ec)) return fileError(invokeId, FileError::AccessDenied);  // a folder
    if (open_.size() >= maxOpenFiles_)
        return mms::encodeConfirmedError(invokeId, common::ResourceCode::CapabilityUnavailable);
    const mms::FileAttributes attributes = ServedFolder::attributesOf(file.path);
    // A position equal to the size is allowed; a read from there gives no octets and more is
    // false.
    if (request.initialPosition > attributes.size) return fileError(invokeId, FileError::PositionInvalid);
    OpenFile opened{std::ifstream(file.path, std::ios::binary), file.path};
    if (!opened.stream) return fileError(invokeId, FileError::AccessDenied);
    opened.stream.seekg(request.initialPosition);
    while (nextFrsmId_ <= 0 || open_.count(nextFrsmId_) != 0) nextFrsmId_ = nextFrsmId_ <= 0 ? 1 : nextFrsmId_ + 1;
    const std::int32_t frsmId = nextFrsmId_++;
    open_.emplace(frsmId, std::move(opened));
    return mms::encodeFileOpenResponse(invokeId, {frsmId, attributes});
}

void FileService::read(std::uint32_t invokeId, std::int32_t frsmId, std::size_t maxPduSize, std::size_t headroom,
                       ber::FrontWriter& answer) {
    const auto refuse = [&](const Bytes& error) {
        answer.start(headroom, 0);
        answer.append(error);
    };
    const auto found = open_.find(frsmId);
    if (found == open_.end()) return refuse(fileError(invokeId, FileError::Other));
    // A capacity of zero means that not even one octet fits in a PDU of maxPduSize.
    const std::size_t capacity = mms::fileReadCapacity(invokeId, maxPduSize);
    if (capacity == 0) return refuse(mms::encodeConfirmedError(invokeId, common::ServiceCode::Other));
    std::ifstream& stream = found->second.stream;
    // The octets go once from the file to where they are sent from; the headers go in front.
    std::uint8_t* data = answer.start(headroom + mms::kFileReadHeadroom, capacity);
    stream.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(capacity));
    // A short read at end of file shrinks the data to what was actually read. Example: 1000 octets
    // with capacity 400 gives 400, 400, then 200.
    answer.truncate(static_cast<std::size_t>(stream.gcount()));
    // End of file during the read sets only eof and fail, so only bad() is treated as an error.
    if (stream.bad()) return refuse(fileError(invokeId, FileError::Other));
    // After a short read the stream is no longer good, so more is false. When the read ends
    // exactly at the end of the file, peek finds eof. Example: 800 octets with capacity 400 gives
    // more true, then false.
    const bool more = stream && stream.peek() != std::ifstream::traits_type::eof();
    mms::wrapFileReadResponse(invokeId, more, answer);
}

Bytes FileService::close(std::uint32_t invokeId, std::int32_t frsmId) {
    // Erasing the entry destroys its ifstream, which closes the file; an unknown id answers Other.
    if (open_.erase(frsmId) == 0) return fileError(invokeId, FileError::Other);
    return mms::encodeFileCloseResponse(invokeId);
}

Bytes FileService::remove(std::uint32_t invokeId, const std::string& name) {
    const auto file = folder_.resolve(name);
    if (file.error) return fileError(invokeId, *file.error);
    std::error_code ec;
    if (!fs::is_regular_file(file.path, ec)) return fileError(invokeId, FileError::AccessDenied);  // folders stay
    // A file is busy when any open FRSM holds the same resolved path.
    const bool busy =
        std::any_of(open_.begin(), open_.end(), [&](const auto& entry) { return entry.second.path == file.path; });
    if (busy) return fileError(invokeId, FileError::Busy);
    if (!fs::remove(file.path, ec) || ec) return fileError(invokeId, FileError::AccessDenied);
    // The cache is dropped even when the folder's change stamp still matches.
    listing_.reset();  // whatever the folder's clock says, the file is gone
    return mms::encodeFileDeleteResponse(invokeId);
}

}  // namespace relvaro::server
