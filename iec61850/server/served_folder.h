// The one folder whose files the server's file services give out. Every name a peer sends is
// resolved inside it or refused: no absolute names, no "..", no link that leads outside, no
// device or pipe; only regular files and folders are seen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iec61850/common/mms_errors.h"
#include "iec61850/mms/file_services.h"

namespace relvaro::server {

// Why a file request is refused: a code of the file class of service errors.
using FileError = common::FileCode;

class ServedFolder {
public:
    explicit ServedFolder(const std::filesystem::path& folder);

    struct Resolved {
        std::optional<FileError> error;  // none: found
        std::filesystem::path path;      // canonical, inside the folder (when no error)
        std::string name;                // the name as given, without a trailing '/'
    };
    // A file or folder of the served folder named by a peer: '/'-separated, relative to the
    // folder; "" is the folder itself.
    Resolved resolve(std::string_view name) const;

    // The entries of the folder named (or the file itself), sorted by name: files with their
    // size and time, folders as "name/" of size 0. Names carry the folder's name before them.
    std::vector<mms::DirectoryEntry> list(std::string_view name, std::optional<FileError>& error) const;

    // The same in two steps: the names alone, sorted, which costs a reading of the folder only,
    // then each entry's attributes when it is shown.
    struct Names {
        std::filesystem::path path;  // the folder (canonical), or the file named
        std::string prefix;          // before every name: the folder's name and '/'
        std::vector<std::string> names;
        bool file = false;
    };
    Names names(std::string_view name, std::optional<FileError>& error) const;
    // The entry of one of them as it is now; nullopt when it has gone or changed its kind.
    std::optional<mms::DirectoryEntry> entry(const Names& listing, const std::string& name) const;

    // When the folder named last changed (an entry added, removed or renamed); nullopt when it
    // cannot be told (or it is a file).
    std::optional<std::filesystem::file_time_type> changedAt(std::string_view name) const;

    // The file's size (capped at what a file size can carry) and modification time.
    static mms::FileAttributes attributesOf(const std::filesystem::path& file);

private:
    bool inside(const std::filesystem::path& canonical) const;
    static mms::FileAttributes attributesOf(const std::filesystem::path& file, bool regular);

    std::filesystem::path root_;  // canonical; empty when the folder does not exist
};

}  // namespace relvaro::server
