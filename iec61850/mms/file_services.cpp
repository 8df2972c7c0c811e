// File services: fileOpen [72], fileRead [73], fileClose [74], fileDelete [76] and
// fileDirectory [77]. Their tag numbers take the long form: identifier 1F-based, then the number.
#include "iec61850/mms/file_services.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "iec61850/mms/pdu_parts.h"

namespace relvaro::mms {

namespace {

using ber::Reader;
using ber::Tlv;
using ber::Writer;
using parts::children;

// These numbers are passed to confirmedLongService and isLongService, which place them after the
// 1F-based identifier.
constexpr std::uint8_t kFileOpen = 72;
constexpr std::uint8_t kFileRead = 73;
constexpr std::uint8_t kFileClose = 74;
constexpr std::uint8_t kFileDelete = 76;
constexpr std::uint8_t kFileDirectory = 77;

// Universal tag used for the single name piece that is written.
constexpr std::uint8_t kGraphicStringTag = 0x19;

// Wraps the writer's bytes as the service element of a confirmed request carrying invokeId;
// responsePdu does the same for responses.
Bytes requestPdu(std::uint32_t invokeId, std::uint8_t number, bool constructed, const Writer& content) {
    return parts::confirmedLongService(parts::kConfirmedRequestTag, invokeId, number, constructed, content.bytes());
}

Bytes responsePdu(std::uint32_t invokeId, std::uint8_t number, bool constructed, const Writer& content) {
    return parts::confirmedLongService(parts::kConfirmedResponseTag, invokeId, number, constructed, content.bytes());
}

// FileName: SEQUENCE OF GraphicString, written as one string.
void encodeFileName(Writer& w, std::uint8_t tag, const std::string& name) {
    const auto list = w.begin(tag);
    w.string(kGraphicStringTag, name);
    w.end(list);
}

// Joins several pieces with '/', so "dir" and "a.cfg" give "dir/a.cfg". Empty content gives an
// empty name. Any piece that is neither a GraphicString nor a VisibleString fails.
std::optional<std::string> decodeFileName(ByteView content) {
    std::string name;
    Reader reader(content);
    Tlv piece;
    for (bool first = true; reader.next(piece); first = false) {
        if (!piece.is(kGraphicStringTag) && !piece.is(ber::kVisibleStringTag)) return std::nullopt;
        if (!first) name += '/';
        name += parts::text(piece.content);
    }
    if (reader.failed()) return std::nullopt;
    return name;
}

// Writes [1] around a size [0] and an optional lastModified [1], which is the GeneralizedTime
// text.
void encodeAttributes(Writer& w, const FileAttributes& attributes) {
    const auto element = w.begin(0xA1);
    w.unsignedInteger(0x80, attributes.size);
    if (attributes.lastModified) w.string(0x81, generalizedTime(*attributes.lastModified));
    w.end(element);
}

// The first field must be [0] and hold a 32-bit unsigned size. lastModified is read only when the
// second field is [1]; further fields are ignored.
std::optional<FileAttributes> decodeAttributes(ByteView content) {
    const auto fields = children(content);
    if (!fields || fields->empty() || !(*fields)[0].is(0x80)) return std::nullopt;
    FileAttributes attributes;
    const auto size = ber::decodeUnsigned32((*fields)[0].content);
    if (!size) return std::nullopt;
    attributes.size = *size;
    // A time we cannot read leaves the entry without one rather than losing it.
    if (fields->size() > 1 && (*fields)[1].is(0x81))
        attributes.lastModified = parseGeneralizedTime(parts::text((*fields)[1].content));
    return attributes;
}

// An entry is a SEQUENCE of the name in [0] followed by the attributes in [1].
void encodeEntry(Writer& w, const DirectoryEntry& entry) {
    const auto element = w.begin(ber::kSequenceTag);
    encodeFileName(w, 0xA0, entry.fileName);
    encodeAttributes(w, entry.attributes);
    w.end(element);
}

// A service element whose content is one Integer32 (fileRead and fileClose requests).
std::optional<std::int32_t> decodeFrsm(const Tlv& serviceElement, std::uint8_t number) {
    // fileRead and fileClose requests must use the primitive form of the long-form service tag.
    if (!parts::isLongService(serviceElement, number, false)) return std::nullopt;
    return ber::decodeInt32(serviceElement.content);
}

Bytes frsmRequest(std::uint32_t invokeId, std::uint8_t number, std::int32_t frsmId) {
    const Bytes content = ber::encodeSigned(frsmId);
    return parts::confirmedLongService(parts::kConfirmedRequestTag, invokeId, number, false, content);
}

// One octet more than a plain element, for the service number that follows the identifier octet.
std::size_t serviceElementSize(std::size_t contentSize) { return 1 + ber::elementSize(contentSize); }

// Size of the whole confirmed PDU: the invokeId INTEGER element plus the service element, wrapped
// in the outer tag.
std::size_t confirmedSize(std::uint32_t invokeId, std::size_t serviceSize) {
    return ber::elementSize(ber::elementSize(ber::encodeUnsigned(invokeId).size()) + serviceSize);
}

// The latest time GeneralizedTime's four-digit year can hold: 9999-12-31T23:59:59.999Z.
constexpr std::uint64_t kLastWritableMs = 253402300799999ULL;

}  // namespace

// --- fileDirectory ----------------------------------------------------------------------------

Bytes encodeFileDirectoryRequest(std::uint32_t invokeId, const FileDirectoryRequest& request) {
    // Each field is optional; when both are absent the service content is empty.
    Writer w;
    if (request.fileSpecification) encodeFileName(w, 0xA0, *request.fileSpecification);
    if (request.continueAfter) encodeFileName(w, 0xA1, *request.continueAfter);
    return requestPdu(invokeId, kFileDirectory, true, w);
}

// Unknown fields are skipped, and a repeated [0] or [1] overwrites the earlier value. One
// unreadable name rejects the whole request.
std::optional<FileDirectoryRequest> decodeFileDirectoryRequest(const ber::Tlv& serviceElement) {
    try {
        if (!parts::isLongService(serviceElement, kFileDirectory, true)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields) return std::nullopt;
        FileDirectoryRequest request;
        for (const Tlv& f : *fields) {
            if (!f.is(0xA0) && !f.is(0xA1)) continue;
            auto name = decodeFileName(f.content);
            if (!name) return std::nullopt;
            (f.is(0xA0) ? request.fileSpecification : request.continueAfter) = std::move(*name);
        }
        return request;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Bytes encodeFileDirectoryResponse(std::uint32_t invokeId, const FileDirectoryResponse& response) {
    Writer w;
    const auto list = w.begin(0xA0);  // [0] around the SEQUENCE OF, as decoders expect it
    const auto entries = w.begin(ber::kSequenceTag);
    for (const DirectoryEntry& entry : response.entries) encodeEntry(w, entry);
    w.end(entries);
    w.end(list);
    if (response.moreFollows) w.boolean(0x81, true);  // FALSE is the default, left out
    return responsePdu(invokeId, kFileDirectory, true, w);
}

std::optional<FileDirectoryResponse> decodeFileDirectoryResponse(const ber::Tlv& serviceElement) {
    try {
        if (!parts::isLongService(serviceElement, kFileDirectory, true)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields || fields->empty() || !(*fields)[0].is(0xA0)) return std::nullopt;
        FileDirectoryResponse response;
        // The list inside [0] as a SEQUENCE OF, or (from some peers) its entries right inside [0].
        ByteView list = (*fields)[0].content;
        // The inner SEQUENCE is taken as the list only if it is empty or its first child is itself
        // a SEQUENCE. Otherwise the SEQUENCE is a bare entry, and the [0] content itself is the
        // list.
        if (const auto inner = ber::decodeSingle(list); inner && inner->is(ber::kSequenceTag)) {
            Reader probe(inner->content);
            Tlv head;
            if (inner->content.empty() || (probe.next(head) && head.is(ber::kSequenceTag))) list = inner->content;
        }
        Reader entries(list);
        Tlv entry;
        while (entries.next(entry)) {
            // Each entry must be a SEQUENCE with [0] name then [1] attributes; extra trailing
            // fields are ignored.
            const auto parts = entry.is(ber::kSequenceTag) ? children(entry.content) : std::nullopt;
            if (!parts || parts->size() < 2 || !(*parts)[0].is(0xA0) || !(*parts)[1].is(0xA1)) return std::nullopt;
            auto name = decodeFileName((*parts)[0].content);
            const auto attributes = decodeAttributes((*parts)[1].content);
            if (!name || !attributes) return std::nullopt;
            response.entries.push_back({std::move(*name), *attributes});
        }
        if (entries.failed()) return std::nullopt;
        // Any [1] after the list sets moreFollows, and a later one wins. Other fields are ignored.
        for (std::size_t i = 1; i < fields->size(); ++i) {
            if (!(*fields)[i].is(0x81)) continue;
            const auto more = ber::decodeBoolean((*fields)[i].content);
            if (!more) return std::nullopt;
            response.moreFollows = *more;
        }
        return response;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Measures an entry by encoding it, so a caller can total entries against a PDU size limit.
std::size_t directoryEntrySize(const DirectoryEntry& entry) {
    Writer w;
    encodeEntry(w, entry);
    return w.bytes().size();
}

// entriesSize is the sum of directoryEntrySize results. It is wrapped in the SEQUENCE and then
// [0], and the extra 3 octets cover the moreFollows boolean before the service and confirmed
// headers are added.
std::size_t fileDirectoryResponseSize(std::uint32_t invokeId, std::size_t entriesSize) {
    return confirmedSize(invokeId, serviceElementSize(ber::elementSize(ber::elementSize(entriesSize)) + 3));
}

// --- fileOpen ---------------------------------------------------------------------------------

Bytes encodeFileOpenRequest(std::uint32_t invokeId, const FileOpenRequest& request) {
    // initialPosition is always written, even when it is zero.
    Writer w;
    encodeFileName(w, 0xA0, request.fileName);
    w.unsignedInteger(0x81, request.initialPosition);
    return requestPdu(invokeId, kFileOpen, true, w);
}

// The first two fields must be [0] name then [1] position, in that order; extra fields are
// ignored.
std::optional<FileOpenRequest> decodeFileOpenRequest(const ber::Tlv& serviceElement) {
    try {
        if (!parts::isLongService(serviceElement, kFileOpen, true)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields || fields->size() < 2 || !(*fields)[0].is(0xA0) || !(*fields)[1].is(0x81)) return std::nullopt;
        auto name = decodeFileName((*fields)[0].content);
        const auto position = ber::decodeUnsigned32((*fields)[1].content);
        if (!name || !position) return std::nullopt;
        return FileOpenRequest{std::move(*name), *position};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Writes frsmId as [0], followed by the [1] attributes.
Bytes encodeFileOpenResponse(std::uint32_t invokeId, const FileOpenResponse& response) {
    Writer w;
    w.integer(0x80, response.frsmId);
    encodeAttributes(w, response.attributes);
    return responsePdu(invokeId, kFileOpen, true, w);
}

std::optional<FileOpenResponse> decodeFileOpenResponse(const ber::Tlv& serviceElement) {
    try {
        if (!parts::isLongService(serviceElement, kFileOpen, true)) return std::nullopt;
        const auto fields = children(serviceElement.content);
        if (!fields || fields->size() < 2 || !(*fields)[0].is(0x80) || !(*fields)[1].is(0xA1)) return std::nullopt;
        const auto frsm = ber::decodeInt32((*fields)[0].content);
        const auto attributes = decodeAttributes((*fields)[1].content);
        if (!frsm || !attributes) return std::nullopt;
        return FileOpenResponse{*frsm, *attributes};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// --- fileRead ---------------------------------------------------------------------------------

Bytes encodeFileReadRequest(std::uint32_t invokeId, std::int32_t frsmId) {
    return frsmRequest(invokeId, kFileRead, frsmId);
}

std::optional<std::int32_t> decodeFileReadRequest(const ber::Tlv& serviceElement) {
    return decodeFrsm(serviceElement, kFileRead);
}

Bytes encodeFileReadResponse(std::uint32_t invokeId, ByteView data, bool moreFollows) {
    Writer w;
    w.primitive(0x80, data);
    if (!moreFollows) w.boolean(0x81, false);  // TRUE is the default, left out
    return responsePdu(invokeId, kFileRead, true, w);
}

// Produces the same bytes as encodeFileReadResponse around data already in answer, without copying
// it. The trailing FALSE is appended first. Then headers are prepended from the inside out, each
// closed size feeding the enclosing length.
void wrapFileReadResponse(std::uint32_t invokeId, bool moreFollows, ber::FrontWriter& answer) {
    if (!moreFollows) {
        const std::uint8_t last[] = {0x81, 0x01, 0x00};  // TRUE is the default, left out
        answer.append(last);
    }
    // The data length excludes the 3-octet trailer just appended.
    const std::size_t data = answer.size() - (moreFollows ? 0 : 3);
    std::size_t service = answer.prependHeader(0x80, data) + (moreFollows ? 0 : 3);
    // prependHeader writes the service number as if it were a tag, followed by the length. The
    // identifier octet is added separately below.
    service = answer.prependHeader(kFileRead, service);  // the number after 1F
    const std::uint8_t tag = ber::kContext | ber::kConstructed | 0x1F;
    answer.prepend(ByteView(&tag, 1));
    // Counts the identifier octet just prepended.
    ++service;
    const Bytes invoke = ber::encodeUnsigned(invokeId);
    answer.prepend(invoke);
    const std::size_t invokeSize = answer.prependHeader(ber::kIntegerTag, invoke.size());
    // The invokeId INTEGER precedes the service element inside the confirmed response.
    answer.prependHeader(parts::kConfirmedResponseTag, invokeSize + service);
}

// data is a view into serviceElement and is not copied. moreFollows stays TRUE unless a [1] says
// otherwise, and fields other than [1] after [0] are skipped.
std::optional<FileReadPiece> decodeFileReadPiece(const ber::Tlv& serviceElement) {
    if (!parts::isLongService(serviceElement, kFileRead, true)) return std::nullopt;
    Reader reader(serviceElement.content);
    Tlv field;
    if (!reader.next(field) || !field.is(0x80)) return std::nullopt;
    FileReadPiece piece{field.content, true};
    while (reader.next(field)) {
        if (!field.is(0x81)) continue;
        const auto more = ber::decodeBoolean(field.content);
        if (!more) return std::nullopt;
        piece.moreFollows = *more;
    }
    if (reader.failed()) return std::nullopt;
    return piece;
}

// Copies the data so the result outlives the PDU buffer.
std::optional<FileReadResponse> decodeFileReadResponse(const ber::Tlv& serviceElement) {
    try {
        const auto piece = decodeFileReadPiece(serviceElement);
        if (!piece) return std::nullopt;
        return FileReadResponse{Bytes(piece->data.begin(), piece->data.end()), piece->moreFollows};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Finds the largest data size n whose full response, including the 3-octet trailer, fits
// maxPduSize. Each step removes the overshoot; if n overshoots by 19, it drops by 19. Shorter data
// can shrink a length field, so this step may undershoot by an octet or two, and the second loop
// gives them back.
std::size_t fileReadCapacity(std::uint32_t invokeId, std::size_t maxPduSize) {
    const auto size = [&](std::size_t n) {
        return confirmedSize(invokeId, serviceElementSize(ber::elementSize(n) + 3));
    };
    std::size_t n = maxPduSize;
    while (n > 0 && size(n) > maxPduSize) {
        const std::size_t over = size(n) - maxPduSize;
        n = over < n ? n - over : 0;
    }
    // Stepping back may have crossed a length form's edge: take back what still fits.
    while (n > 0 && size(n + 1) <= maxPduSize) ++n;
    return n;
}

// --- fileClose and fileDelete -----------------------------------------------------------------

Bytes encodeFileCloseRequest(std::uint32_t invokeId, std::int32_t frsmId) {
    return frsmRequest(invokeId, kFileClose, frsmId);
}

std::optional<std::int32_t> decodeFileCloseRequest(const ber::Tlv& serviceElement) {
    return decodeFrsm(serviceElement, kFileClose);
}

// The close response is the primitive service tag with empty content, and decodeFileCloseResponse
// accepts nothing else.
Bytes encodeFileCloseResponse(std::uint32_t invokeId) { return responsePdu(invokeId, kFileClose, false, Writer()); }

bool decodeFileCloseResponse(const ber::Tlv& serviceElement) {
    return parts::isLongService(serviceElement, kFileClose, false) && serviceElement.content.empty();
}

// The name is written as a bare GraphicString, not wrapped like a FileName. The decoder reads it
// with decodeFileName, so several pieces are also accepted.
Bytes encodeFileDeleteRequest(std::uint32_t invokeId, const std::string& fileName) {
    Writer w;
    w.string(kGraphicStringTag, fileName);
    return requestPdu(invokeId, kFileDelete, true, w);
}

std::optional<std::string> decodeFileDeleteRequest(const ber::Tlv& serviceElement) {
    try {
        if (!parts::isLongService(serviceElement, kFileDelete, true)) return std::nullopt;
        return decodeFileName(serviceElement.content);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The delete response is the primitive service tag with empty content.
Bytes encodeFileDeleteResponse(std::uint32_t invokeId) { return responsePdu(invokeId, kFileDelete, false, Writer()); }

bool decodeFileDeleteResponse(const ber::Tlv& serviceElement) {
    return parts::isLongService(serviceElement, kFileDelete, false) && serviceElement.content.empty();
}

// --- GeneralizedTime --------------------------------------------------------------------------

std::string generalizedTime(std::uint64_t msSinceEpoch) {
    using namespace std::chrono;
    // Times past kLastWritableMs are written as that last writable instant.
    const sys_time<milliseconds> time{milliseconds(std::min(msSinceEpoch, kLastWritableMs))};
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    std::string out = text;
    // The fraction is added only when milliseconds are non-zero. For example, 1500 ms gives
    // "19700101000001.500Z" and 0 gives "19700101000000Z".
    if (const auto ms = clock.subseconds().count(); ms != 0) {
        std::snprintf(text, sizeof text, ".%03d", static_cast<int>(ms));
        out += text;
    }
    return out + 'Z';
}

// Accepts YYYYMMDDhhmmss, an optional '.' or ',' fraction, and then an optional 'Z' or ±hhmm; with
// no suffix the time is read as UTC. Seconds may be 60, which simply adds 60000 ms.
std::optional<std::uint64_t> parseGeneralizedTime(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    const auto number = [&](std::size_t digits) -> std::optional<int> {
        if (text.size() - at < digits) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at += digits;
        return value;
    };
    // The declarators run in order, so each number continues where the previous one stopped. Any
    // failure is caught by the check below.
    const auto y = number(4), mo = number(2), d = number(2), h = number(2), mi = number(2), s = number(2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    std::int64_t ms = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        int scale = 100;
        const std::size_t start = at;
        // Digits past the third add nothing once scale reaches 0, so ".1239" gives 123 ms.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            ms += (text[at] - '0') * scale;
            scale /= 10;
        }
        if (at == start) return std::nullopt;
    }
    std::int64_t offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        const auto oh = number(2), om = number(2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        // The offset is subtracted to reach UTC, so "+0100" moves the time back by 60 minutes.
        offsetMinutes = sign * (*oh * 60 + *om);
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    const std::int64_t total =
        ((days * 24 + *h) * 60 + *mi - offsetMinutes) * 60000 + static_cast<std::int64_t>(*s) * 1000 + ms;
    // Instants before the epoch or beyond kLastWritableMs are refused. For example,
    // "19700101000000+0100" gives -3600000 and fails.
    if (total < 0 || static_cast<std::uint64_t>(total) > kLastWritableMs) return std::nullopt;
    return static_cast<std::uint64_t>(total);
}

}  // namespace relvaro::mms
