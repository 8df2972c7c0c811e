/*
 * Maps peer-supplied '/'-separated UTF-8 names onto paths under one canonical root and lists
 * folders for the file services. resolve checks the name's syntax component by component, joins it
 * onto the root, canonicalizes the result and checks that it is still inside the root. names and
 * entry split a listing into two passes: a cheap sorted pass over the names, then a per-entry pass
 * that reads attributes and checks the entry's kind and link target again, because the folder may
 * change between the two. list runs both passes at once. Every filesystem call uses the error_code
 * overloads, so failures come back as FileError values and nothing throws.
 */
#include "iec61850/server/served_folder.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace relvaro::server {

namespace fs = std::filesystem;

namespace {

// resolve refuses longer names as NameSyntax before it parses any component.
constexpr std::size_t kMaxNameLength = 1024;
// A listing stops there: a folder of millions of files must not take the server's memory.
constexpr std::size_t kMaxListed = 100000;

// Peers' names are UTF-8 whatever the platform's own encoding of paths.
fs::path fromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The u8string is copied into a std::string one byte at a time, so the UTF-8 bytes are kept
// unchanged.
std::string toUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Characters no served name may hold: separators and drive or stream marks of other systems,
// control characters.
bool forbidden(char c) { return c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20; }

}  // namespace

// The root is canonical so that inside() can compare it element by element with canonical paths. A
// missing folder, or a path that is not a directory, leaves root_ empty, and resolve then answers
// every well-formed name with NonExistent.
ServedFolder::ServedFolder(const fs::path& folder) {
    std::error_code ec;
    root_ = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(root_, ec)) root_.clear();
}

// Paths are compared by element, not by character: with root /srv/files, /srv/files/a/b is inside,
// because the mismatch reaches root_.end(). /srv/filesX is outside, because "files" differs from
// "filesX".
bool ServedFolder::inside(const fs::path& canonical) const {
    const auto [r, c] = std::mismatch(root_.begin(), root_.end(), canonical.begin(), canonical.end());
    (void)c;
    return r == root_.end();
}

// The checks run in order: characters and length first, then absolute names, then each component.
// Only after that does the filesystem decide, so a malformed name gets NameSyntax even when the
// root is missing.
ServedFolder::Resolved ServedFolder::resolve(std::string_view name) const {
    Resolved out;
    if (name.size() > kMaxNameLength || std::any_of(name.begin(), name.end(), forbidden)) {
        out.error = FileError::NameSyntax;
        return out;
    }
    if (!name.empty() && name.front() == '/') {
        out.error = FileError::AccessDenied;  // absolute: not ours to give
        return out;
    }
    // Only one trailing '/' is dropped, so "a/b/" names a/b. "a//" becomes "a/", which ends in an
    // empty component and is refused as NameSyntax.
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    out.name = std::string(name);
    fs::path path = root_;
    // Example "a/b": at=0 gives slash=1 and part "a"; at=2 gives slash=3 (npos capped at the size)
    // and part "b"; then at=4 ends the loop. An empty name skips the loop, so path stays the root.
    for (std::size_t at = 0; !name.empty() && at <= name.size();) {
        const std::size_t slash = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, slash - at);
        // ".." is refused outright, even where it would stay inside the folder.
        if (part == "..") {
            out.error = FileError::AccessDenied;
            return out;
        }
        if (part.empty() || part == ".") {
            out.error = FileError::NameSyntax;
            return out;
        }
        path /= fromUtf8(part);
        at = slash + 1;
    }
    if (root_.empty()) {
        out.error = FileError::NonExistent;
        return out;
    }
    std::error_code ec;
    // weakly_canonical follows links in the part of the path that exists and tolerates a missing
    // tail. A missing file therefore still passes the inside check, and the status check below
    // reports it as NonExistent.
    const fs::path canonical = fs::weakly_canonical(path, ec);
    if (ec) {
        out.error = FileError::NonExistent;
        return out;
    }
    if (!inside(canonical)) {
        out.error = FileError::AccessDenied;  // a link that leads out of the folder
        return out;
    }
    const auto status = fs::status(canonical, ec);
    if (ec || !fs::exists(status)) {
        out.error = FileError::NonExistent;
        return out;
    }
    // status follows links, so this judges a link's target. Devices, pipes and sockets are
    // refused.
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
        out.error = FileError::AccessDenied;
        return out;
    }
    out.path = canonical;
    return out;
}

// If the type cannot be read, the path is treated as not a regular file and its size is left at
// the default.
mms::FileAttributes ServedFolder::attributesOf(const fs::path& file) {
    std::error_code ec;
    return attributesOf(file, fs::is_regular_file(file, ec));
}

// A resolve error, a file, or a failure to read the time all give nullopt.
std::optional<fs::file_time_type> ServedFolder::changedAt(std::string_view name) const {
    const Resolved folder = resolve(name);
    std::error_code ec;
    if (folder.error || !fs::is_directory(folder.path, ec)) return std::nullopt;
    const auto written = fs::last_write_time(folder.path, ec);
    if (ec) return std::nullopt;
    return written;
}

// The size is capped: a 5 GiB file reports 4294967295. The time is converted from file_clock to
// milliseconds on the system clock. A time before the system clock's epoch comes out negative and
// leaves lastModified at its default.
mms::FileAttributes ServedFolder::attributesOf(const fs::path& file, bool regular) {
    mms::FileAttributes attributes;
    std::error_code ec;
    if (regular) {
        const auto size = fs::file_size(file, ec);
        attributes.size = ec ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
    }
    const auto written = fs::last_write_time(file, ec);
    if (!ec) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::file_clock::to_sys(written).time_since_epoch())
                            .count();
        if (ms >= 0) attributes.lastModified = static_cast<std::uint64_t>(ms);
    }
    return attributes;
}

// Entries that vanish or change their kind between the two passes are skipped without an error.
std::vector<mms::DirectoryEntry> ServedFolder::list(std::string_view name, std::optional<FileError>& error) const {
    std::vector<mms::DirectoryEntry> entries;
    const Names listing = names(name, error);
    if (error) return entries;
    for (const std::string& entryName : listing.names)
        if (auto entry = this->entry(listing, entryName)) entries.push_back(std::move(*entry));
    return entries;
}

ServedFolder::Names ServedFolder::names(std::string_view name, std::optional<FileError>& error) const {
    Names listing;
    const Resolved folder = resolve(name);
    error = folder.error;
    if (error) return listing;
    listing.path = folder.path;
    std::error_code ec;
    // A name that resolves to a file gives a one-name listing with no prefix, and entry() then
    // reads the file itself.
    if (fs::is_regular_file(folder.path, ec)) {
        listing.file = true;
        listing.names.push_back(folder.name);
        return listing;
    }
    // For the folder "logs" the prefix is "logs/", so entries come out as "logs/a.txt". The root
    // itself gives no prefix.
    listing.prefix = folder.name.empty() ? "" : folder.name + "/";
    fs::directory_iterator it(folder.path, ec);
    if (ec) {
        error = FileError::AccessDenied;
        return listing;
    }
    // The listing stops silently at kMaxListed names. increment(ec) turns a read error in
    // mid-listing into ec instead of an exception.
    for (; it != fs::directory_iterator() && listing.names.size() < kMaxListed; it.increment(ec)) {
        std::string leaf = toUtf8(it->path().filename());
        if (std::any_of(leaf.begin(), leaf.end(), forbidden)) continue;  // could not be named back
        // The type comes with the listing; only a link is followed, and kept when it stays inside.
        std::error_code entryError;
        fs::file_type type = it->symlink_status(entryError).type();
        if (entryError) continue;
        // A broken link, or one whose target lies outside the root, is dropped. Any other link
        // takes the type of its target.
        if (type == fs::file_type::symlink) {
            const fs::path canonical = fs::canonical(it->path(), entryError);
            if (entryError || !inside(canonical)) continue;
            type = fs::status(canonical, entryError).type();
            if (entryError) continue;
        }
        // Folders carry a trailing '/' so that entry() can tell the kinds apart. Anything that is
        // neither a folder nor a regular file is left out.
        if (type == fs::file_type::directory)
            listing.names.push_back(std::move(leaf) + "/");
        else if (type == fs::file_type::regular)
            listing.names.push_back(std::move(leaf));
    }
    // A read error while listing discards the names gathered so far, so a partial listing is never
    // returned.
    if (ec) {
        error = FileError::AccessDenied;
        listing.names.clear();
        return listing;
    }
    // The prefix is common to all: sorting without it is sorting by the names shown.
    std::sort(listing.names.begin(), listing.names.end());
    return listing;
}

// The trailing '/' records the kind the name had when it was listed. If the entry is no longer of
// that kind, or its link now leads outside the root, the result is nullopt.
std::optional<mms::DirectoryEntry> ServedFolder::entry(const Names& listing, const std::string& name) const {
    std::error_code ec;
    if (listing.file) {
        if (!fs::is_regular_file(listing.path, ec)) return std::nullopt;
        return mms::DirectoryEntry{name, attributesOf(listing.path, true)};
    }
    const bool folder = !name.empty() && name.back() == '/';
    fs::path path = listing.path / fromUtf8(folder ? std::string_view(name).substr(0, name.size() - 1) : name);
    fs::file_type type = fs::symlink_status(path, ec).type();
    if (ec) return std::nullopt;
    if (type == fs::file_type::symlink) {
        path = fs::canonical(path, ec);
        if (ec || !inside(path)) return std::nullopt;
        type = fs::status(path, ec).type();
        if (ec) return std::nullopt;
    }
    if (folder && type == fs::file_type::directory)
        return mms::DirectoryEntry{listing.prefix + name, {0, attributesOf(path, false).lastModified}};
    if (!folder && type == fs::file_type::regular)
        return mms::DirectoryEntry{listing.prefix + name, attributesOf(path, true)};
    return std::nullopt;
}

}  // namespace relvaro::server
