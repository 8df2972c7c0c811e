// The journals of a server's logs, kept in one SQLite database file: each entry as the
// ReadJournal answer carries it, with its identifier and time, so that a query hands out
// encoded entries as they are. Bounded per journal: past the bound the oldest entries go and
// are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "iec61850/ber/ber.h"

namespace relvaro::server {

class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredEntry {
    std::uint64_t entry = 0;   // 1, 2, ... per journal, never reused
    std::uint64_t unixMs = 0;  // its occurrence time
    ber::Bytes encoded;        // the JournalEntry element of a ReadJournal answer
};

// What a journal holds now.
struct JournalState {
    std::optional<StoredEntry> oldest;  // without encoded octets
    std::optional<StoredEntry> newest;  // without encoded octets
    std::uint64_t dropped = 0;          // entries that went past the bound
};

class JournalStore {
public:
    // Opens the file, creating it and its tables when new; throws JournalError naming the file
    // and SQLite's reason.
    JournalStore(const std::filesystem::path& file, std::size_t maxEntriesPerJournal);
    ~JournalStore();
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    // The next entry's identifier of a journal ("LD/LN$Log").
    std::uint64_t nextEntry(const std::string& journal);
    // Appends an entry made with nextEntry's identifier; the oldest go beyond the bound.
    void append(const std::string& journal, const StoredEntry& entry);

    // Entries in order from a time (inclusive) to a time (inclusive), or after an entry; at
    // most limit of them, and whether more follow.
    struct Query {
        std::optional<std::uint64_t> fromMs;
        std::optional<std::uint64_t> toMs;
        std::optional<std::uint64_t> afterEntry;
        std::size_t limit = 1000;
    };
    std::vector<StoredEntry> query(const std::string& journal, const Query& query, bool& moreFollow);

    JournalState state(const std::string& journal);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace relvaro::server
