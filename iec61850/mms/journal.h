// The ReadJournal service of MMS (ISO 9506-2): the entries of a journal (an IEC 61850 log),
// by time range or after a given entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/mms/mms_pdu.h"

namespace relvaro::mms {

// TimeOfDay with its date: milliseconds since midnight and days since 1984-01-01 (6 octets).
struct JournalTime {
    std::uint32_t msOfDay = 0;
    std::uint16_t days = 0;
    bool operator==(const JournalTime&) const = default;

    // Milliseconds since 1970-01-01 UTC; times before 1984 give 1984-01-01.
    static JournalTime fromUnixMs(std::uint64_t unixMs);
    std::uint64_t unixMs() const;
};

struct ReadJournalRequest {
    ScopedName journal;
    // rangeStartSpecification: a time, or an entry to start at.
    std::optional<JournalTime> startingTime = std::nullopt;
    std::optional<Bytes> startingEntry = std::nullopt;
    // rangeStopSpecification: a time, or a number of entries.
    std::optional<JournalTime> endingTime = std::nullopt;
    std::optional<std::int32_t> numberOfEntries = std::nullopt;
    // entryToStartAfter: the entries after this one (its time and identifier).
    struct After {
        JournalTime time;
        Bytes entry;
        bool operator==(const After&) const = default;
    };
    std::optional<After> after = std::nullopt;
};

// One variable of an entry: a tag (an MMS name such as "LD/LN$ST$Pos$stVal") and its value.
struct JournalVariable {
    std::string tag;
    MmsValuePtr value;
};

struct JournalEntry {
    Bytes entryId;
    JournalTime occurrenceTime;
    std::vector<JournalVariable> variables;
};

struct ReadJournalResponse {
    std::vector<JournalEntry> entries;
    bool moreFollows = false;
};

Bytes encodeReadJournalRequest(std::uint32_t invokeId, const ReadJournalRequest& request);
std::optional<ReadJournalRequest> decodeReadJournalRequest(const ber::Tlv& serviceElement);

// Built entry by entry, so that a server stops before the answer outgrows the PDU size.
class ReadJournalResponseBuilder {
public:
    void add(const JournalEntry& entry);
    // The size of the whole PDU if it were finished now with moreFollows set.
    std::size_t pduSize(std::uint32_t invokeId) const;
    Bytes finish(std::uint32_t invokeId, bool moreFollows);

private:
    ber::Writer entries_;
};

Bytes encodeReadJournalResponse(std::uint32_t invokeId, const ReadJournalResponse& response);
std::optional<ReadJournalResponse> decodeReadJournalResponse(const ber::Tlv& serviceElement);

}  // namespace relvaro::mms
