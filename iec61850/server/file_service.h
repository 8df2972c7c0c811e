// The file services of one association over the served folder: directory (in pieces that fit
// the PDU size, continued after a name), open, read (pieces that fit the PDU size), close and
// delete. Files stay open until closed, at most maxOpenFiles at once, and all close with the
// association.
//
// A listing reads the folder's names once, sorted, for its first piece, and each entry's
// attributes only when a piece shows it. Its continuations go on from those names while the
// folder stays unchanged and for kListingLife at most: a piece then costs what it holds, not a
// reading of the whole folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "iec61850/mms/file_services.h"
#include "iec61850/server/served_folder.h"

namespace relvaro::server {

class FileService {
public:
    FileService(const std::string& folder, std::size_t maxOpenFiles);

    // The answer to a file service request (fileOpen, fileRead, fileClose, fileDelete,
    // fileDirectory): a response or a confirmed error, put into `answer` with at least
    // `headroom` octets of room left in front of it; false when the request is malformed.
    bool answer(const mms::Pdu& request, std::size_t maxPduSize, std::size_t headroom, ber::FrontWriter& answer);
    void closeAll() { open_.clear(); }
    // How often a folder was read for a listing (for tests).
    std::uint64_t folderReads() const { return folderReads_; }

    static constexpr std::chrono::seconds kListingLife{10};

private:
    ber::Bytes directory(std::uint32_t invokeId, const mms::FileDirectoryRequest& request, std::size_t maxPduSize);
    ber::Bytes open(std::uint32_t invokeId, const mms::FileOpenRequest& request);
    // Reads the piece into the answer where it is sent from.
    void read(std::uint32_t invokeId, std::int32_t frsmId, std::size_t maxPduSize, std::size_t headroom,
              ber::FrontWriter& answer);
    ber::Bytes close(std::uint32_t invokeId, std::int32_t frsmId);
    ber::Bytes remove(std::uint32_t invokeId, const std::string& name);

    struct OpenFile {
        std::ifstream stream;
        std::filesystem::path path;
    };

    // The names of the listing under way, as read for its first piece.
    struct Listing {
        std::string name;  // the folder as asked for
        std::optional<std::filesystem::file_time_type> changedAt;
        std::chrono::steady_clock::time_point readAt;
        ServedFolder::Names names;
    };

    ServedFolder folder_;
    std::optional<Listing> listing_;
    std::uint64_t folderReads_ = 0;
    std::size_t maxOpenFiles_;
    std::map<std::int32_t, OpenFile> open_;
    std::int32_t nextFrsmId_ = 1;
};

}  // namespace relvaro::server
