// ReadJournal [65]: its tag number takes the long form (BF 41). Entries carry their variables
// as data: a tag [0] and the value [1] each.
#include "iec61850/mms/journal.h"

#include <new>

#include "iec61850/mms/data_codec.h"
#include "iec61850/mms/pdu_parts.h"

namespace relvaro::mms {

namespace {

using ber::Reader;
using ber::Tlv;
using ber::Writer;
using parts::children;

// Tag numbers above 30 need the long-form identifier, so this number is passed to
// confirmedLongService and isLongService rather than written as a one-octet tag.
constexpr std::uint8_t kReadJournal = 65;

constexpr std::uint64_t kUnixMsAt1984 = 441763200000ULL;
constexpr std::uint64_t kMsPerDay = 86400000ULL;
constexpr std::size_t kTimeOfDaySize = 6;

// The TimeOfDay is written big-endian: four octets of milliseconds of the day, then two of days.
// All six octets are always written, even for day 0.
void writeTime(Writer& w, std::uint8_t tag, const JournalTime& time) {
    const std::uint8_t octets[kTimeOfDaySize] = {
        static_cast<std::uint8_t>(time.msOfDay >> 24), static_cast<std::uint8_t>(time.msOfDay >> 16),
        static_cast<std::uint8_t>(time.msOfDay >> 8),  static_cast<std::uint8_t>(time.msOfDay),
        static_cast<std::uint8_t>(time.days >> 8),     static_cast<std::uint8_t>(time.days)};
    w.primitive(tag, octets);
}

// 6 octets, or 4 without a date (day 0).
std::optional<JournalTime> readTime(ByteView content) {
    // Only lengths 4 and 6 are accepted. msOfDay must stay below one day, so a value of 86400000
    // fails. The four-octet form leaves days at 0.
    if (content.size() != kTimeOfDaySize && content.size() != 4) return std::nullopt;
    JournalTime time;
    time.msOfDay =
        std::uint32_t{content[0]} << 24 | std::uint32_t{content[1]} << 16 | std::uint32_t{content[2]} << 8 | content[3];
    if (time.msOfDay >= kMsPerDay) return std::nullopt;
    if (content.size() == kTimeOfDaySize) time.days = static_cast<std::uint16_t>(content[4] << 8 | content[5]);
    return time;
}

// A CHOICE element [n] holding one of two primitive alternatives.
std::optional<Tlv> single(const Tlv& choice) {
    const auto inner = children(choice.content);
    if (!inner || inner->size() != 1) return std::nullopt;
    return (*inner)[0];
}

// The entry is entryId [0], an empty originatingApplication [1], then entryContent [2] with the
// occurrence time [0] and data [2] holding the variable list [1]. A variable whose value is null
// gets an empty value [1], which readEntry rejects because single needs exactly one child.
void writeEntry(Writer& w, const JournalEntry& entry) {
    const auto sequence = w.begin(ber::kSequenceTag);
    w.primitive(0x80, entry.entryId);
    const auto application = w.begin(0xA1);  // originatingApplication: an empty reference
    const auto reference = w.begin(ber::kSequenceTag);
    w.end(reference);
    w.end(application);
    const auto content = w.begin(0xA2);
    writeTime(w, 0x80, entry.occurrenceTime);
    const auto data = w.begin(0xA2);
    const auto variables = w.begin(0xA1);
    for (const JournalVariable& variable : entry.variables) {
        const auto info = w.begin(ber::kSequenceTag);
        w.string(0x80, variable.tag);
        const auto value = w.begin(0xA1);
        if (variable.value) encodeData(w, *variable.value);
        w.end(value);
        w.end(info);
    }
    w.end(variables);
    w.end(data);
    w.end(content);
    w.end(sequence);
}

// Fields are matched by tag in any order; unknown tags are skipped and a repeated field overwrites
// the earlier one. An entry needs an id and an occurrence time, or it fails.
std::optional<JournalEntry> readEntry(const Tlv& element) {
    if (!element.is(ber::kSequenceTag)) return std::nullopt;
    const auto fields = children(element.content);
    if (!fields) return std::nullopt;
    JournalEntry entry;
    bool haveId = false, haveContent = false;
    for (const Tlv& field : *fields) {
        if (field.is(0x80)) {
            entry.entryId.assign(field.content.begin(), field.content.end());
            haveId = true;
        } else if (field.is(0xA2)) {
            const auto parts = children(field.content);
            if (!parts) return std::nullopt;
            for (const Tlv& part : *parts) {
                if (part.is(0x80)) {
                    const auto time = readTime(part.content);
                    if (!time) return std::nullopt;
                    entry.occurrenceTime = *time;
                    haveContent = true;
                } else if (part.is(0xA2)) {  // data; an annotation [3] carries no variables
                    const auto data = children(part.content);
                    if (!data) return std::nullopt;
                    for (const Tlv& list : *data) {
                        if (!list.is(0xA1)) continue;  // the event [0] is passed over
                        const auto infos = children(list.content);
                        if (!infos) return std::nullopt;
                        for (const Tlv& info : *infos) {
                            const auto pair = children(info.content);
                            // Each variable must be a SEQUENCE of exactly two children: the tag
                            // [0] and the value [1].
                            if (!info.is(ber::kSequenceTag) || !pair || pair->size() != 2 || !(*pair)[0].is(0x80) ||
                                !(*pair)[1].is(0xA1))
                                return std::nullopt;
                            const auto value = single((*pair)[1]);
                            // A value that decodeData cannot read fails the whole entry, and with
                            // it the whole response.
                            MmsValuePtr decoded = value ? decodeData(*value) : nullptr;
                            if (!decoded) return std::nullopt;
                            entry.variables.push_back({parts::text((*pair)[0].content), std::move(decoded)});
                        }
                    }
                }
            }
        }
    }
    if (!haveId || !haveContent) return std::nullopt;
    return entry;
}

}  // namespace

// Times at or before the 1984 offset give day 0, ms 0. Days saturate at 0xFFFF while msOfDay stays
// the remainder of the day. Example: an input 90000000 ms past the offset gives days 1 and msOfDay
// 3600000.
JournalTime JournalTime::fromUnixMs(std::uint64_t unixMs) {
    const std::uint64_t since = unixMs > kUnixMsAt1984 ? unixMs - kUnixMsAt1984 : 0;
    JournalTime time;
    time.days = static_cast<std::uint16_t>(std::min<std::uint64_t>(since / kMsPerDay, 0xFFFF));
    time.msOfDay = static_cast<std::uint32_t>(since % kMsPerDay);
    return time;
}

// The multiplication is done in 64 bits because kMsPerDay is 64-bit, so even 0xFFFF days does not
// overflow.
std::uint64_t JournalTime::unixMs() const { return kUnixMsAt1984 + days * kMsPerDay + msOfDay; }

// The journal name [0] is always written. In the start [1] a time is preferred over an entry when
// both are set, and in the stop [2] endingTime is preferred over numberOfEntries. The entry to
// start after [5] carries both its time and its id.
Bytes encodeReadJournalRequest(std::uint32_t invokeId, const ReadJournalRequest& request) {
    Writer w;
    const auto name = w.begin(0xA0);
    encodeScopedName(w, request.journal);
    w.end(name);
    if (request.startingTime || request.startingEntry) {
        const auto start = w.begin(0xA1);
        if (request.startingTime)
            writeTime(w, 0x80, *request.startingTime);
        else
            w.primitive(0x81, *request.startingEntry);
        w.end(start);
    }
    if (request.endingTime || request.numberOfEntries) {
        const auto stop = w.begin(0xA2);
        if (request.endingTime)
            writeTime(w, 0x80, *request.endingTime);
        else
            w.integer(0x81, *request.numberOfEntries);
        w.end(stop);
    }
    if (request.after) {
        const auto after = w.begin(0xA5);
        writeTime(w, 0x80, request.after->time);
        w.primitive(0x81, request.after->entry);
        w.end(after);
    }
    return parts::confirmedLongService(parts::kConfirmedRequestTag, invokeId, kReadJournal, true, w.bytes());
}

std::optional<ReadJournalRequest> decodeReadJournalRequest(const ber::Tlv& serviceElement) {
    try {
        // ReadJournal must arrive as a constructed long-form element numbered 65.
        if (!parts::isLongService(serviceElement, kReadJournal, true)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        // The journal name [0] must come first; the other fields may follow in any order.
        if (!fields || fields->empty() || !(*fields)[0].is(0xA0)) return std::nullopt;
        const auto nameElement = single((*fields)[0]);
        const auto name = nameElement ? decodeScopedName(*nameElement) : std::nullopt;
        if (!name) return std::nullopt;
        ReadJournalRequest request;
        request.journal = *name;
        // A repeated start or stop field overwrites the member it sets. A start time and a start
        // entry from two separate [1] fields can both end up set.
        for (std::size_t i = 1; i < fields->size(); ++i) {
            const Tlv& field = (*fields)[i];
            if (field.is(0xA1) || field.is(0xA2)) {
                const auto choice = single(field);
                if (!choice) return std::nullopt;
                const bool start = field.is(0xA1);
                if (choice->is(0x80)) {
                    const auto time = readTime(choice->content);
                    if (!time) return std::nullopt;
                    (start ? request.startingTime : request.endingTime) = *time;
                } else if (choice->is(0x81) && start) {
                    request.startingEntry = Bytes(choice->content.begin(), choice->content.end());
                } else if (choice->is(0x81)) {
                    const auto count = ber::decodeInt32(choice->content);
                    if (!count) return std::nullopt;
                    request.numberOfEntries = *count;
                } else {
                    return std::nullopt;
                }
            } else if (field.is(0xA5)) {
                const auto parts = children(field.content);
                if (!parts || parts->size() != 2 || !(*parts)[0].is(0x80) || !(*parts)[1].is(0x81)) return std::nullopt;
                const auto time = readTime((*parts)[0].content);
                if (!time) return std::nullopt;
                request.after =
                    ReadJournalRequest::After{*time, Bytes((*parts)[1].content.begin(), (*parts)[1].content.end())};
            } else if (!field.is(0xA4)) {  // the list of variables is served whole
                return std::nullopt;
            }
        }
        return request;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Each entry is encoded as soon as it is added, so pduSize reflects it immediately.
void ReadJournalResponseBuilder::add(const JournalEntry& entry) { writeEntry(entries_, entry); }

// The entries are wrapped in the list [0]. Three octets are added for the moreFollows BOOLEAN
// (tag, length, value) and one for the extra identifier octet of the long-form service tag. Then
// the invoke id INTEGER and the envelope are added. The result counts moreFollows even when finish
// will leave it out.
std::size_t ReadJournalResponseBuilder::pduSize(std::uint32_t invokeId) const {
    const std::size_t list = ber::elementSize(entries_.bytes().size());
    const std::size_t service = 1 + ber::elementSize(list + 3);  // two identifier octets; moreFollows
    const std::size_t invoke = ber::elementSize(ber::encodeUnsigned(invokeId).size());
    return ber::elementSize(invoke + service);
}

Bytes ReadJournalResponseBuilder::finish(std::uint32_t invokeId, bool moreFollows) {
    Writer w;
    // The already-encoded entries become the content of the list [0] as they are.
    w.primitive(0xA0, entries_.bytes());
    if (moreFollows) w.boolean(0x81, true);  // FALSE is the default, left out
    // Resetting entries_ lets the same builder start the next response empty.
    entries_ = Writer();
    return parts::confirmedLongService(parts::kConfirmedResponseTag, invokeId, kReadJournal, true, w.bytes());
}

Bytes encodeReadJournalResponse(std::uint32_t invokeId, const ReadJournalResponse& response) {
    ReadJournalResponseBuilder builder;
    for (const JournalEntry& entry : response.entries) builder.add(entry);
    return builder.finish(invokeId, response.moreFollows);
}

// The first field must be the entry list [0]. A single bad entry fails the whole response.
std::optional<ReadJournalResponse> decodeReadJournalResponse(const ber::Tlv& serviceElement) {
    try {
        if (!parts::isLongService(serviceElement, kReadJournal, true)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields || fields->empty() || !(*fields)[0].is(0xA0)) return std::nullopt;
        ReadJournalResponse response;
        const auto entries = children((*fields)[0].content);
        if (!entries) return std::nullopt;
        for (const Tlv& element : *entries) {
            auto entry = readEntry(element);
            if (!entry) return std::nullopt;
            response.entries.push_back(std::move(*entry));
        }
        // Every later field must be a one-octet [1] BOOLEAN, and any nonzero octet counts as true.
        // When there are several, the last one wins; when there are none, moreFollows stays false.
        for (std::size_t i = 1; i < fields->size(); ++i) {
            const Tlv& field = (*fields)[i];
            if (!field.is(0x81) || field.content.size() != 1) return std::nullopt;
            response.moreFollows = field.content[0] != 0;
        }
        return response;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace relvaro::mms
