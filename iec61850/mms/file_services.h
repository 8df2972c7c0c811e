// The file services of MMS (ISO 9506-2) on which IEC 61850 file transfer travels: directory,
// open, read, close and delete. A FileName travels as a sequence of strings; here it is one
// text, the pieces joined with '/'. Times are milliseconds since 1970 (UTC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/mms/mms_pdu.h"

namespace relvaro::mms {

struct FileAttributes {
    std::uint32_t size = 0;
    std::optional<std::uint64_t> lastModified;
    bool operator==(const FileAttributes&) const = default;
};

struct DirectoryEntry {
    std::string fileName;
    FileAttributes attributes;
    bool operator==(const DirectoryEntry&) const = default;
};

struct FileDirectoryRequest {
    std::optional<std::string> fileSpecification;  // a folder or a file; absent: the top folder
    std::optional<std::string> continueAfter;
    bool operator==(const FileDirectoryRequest&) const = default;
};

struct FileDirectoryResponse {
    std::vector<DirectoryEntry> entries;
    bool moreFollows = false;  // DEFAULT FALSE when absent
};

struct FileOpenRequest {
    std::string fileName;
    std::uint32_t initialPosition = 0;
    bool operator==(const FileOpenRequest&) const = default;
};

struct FileOpenResponse {
    std::int32_t frsmId = 0;
    FileAttributes attributes;
};

struct FileReadResponse {
    Bytes data;
    bool moreFollows = true;  // DEFAULT TRUE when absent
};

Bytes encodeFileDirectoryRequest(std::uint32_t invokeId, const FileDirectoryRequest& request);
std::optional<FileDirectoryRequest> decodeFileDirectoryRequest(const ber::Tlv& serviceElement);
Bytes encodeFileDirectoryResponse(std::uint32_t invokeId, const FileDirectoryResponse& response);
std::optional<FileDirectoryResponse> decodeFileDirectoryResponse(const ber::Tlv& serviceElement);
// Encoded size of one entry inside the list, and of a whole response whose entries take
// entriesSize octets (moreFollows counted as present), for cutting a listing to a PDU size.
std::size_t directoryEntrySize(const DirectoryEntry& entry);
std::size_t fileDirectoryResponseSize(std::uint32_t invokeId, std::size_t entriesSize);

Bytes encodeFileOpenRequest(std::uint32_t invokeId, const FileOpenRequest& request);
std::optional<FileOpenRequest> decodeFileOpenRequest(const ber::Tlv& serviceElement);
Bytes encodeFileOpenResponse(std::uint32_t invokeId, const FileOpenResponse& response);
std::optional<FileOpenResponse> decodeFileOpenResponse(const ber::Tlv& serviceElement);

Bytes encodeFileReadRequest(std::uint32_t invokeId, std::int32_t frsmId);
std::optional<std::int32_t> decodeFileReadRequest(const ber::Tlv& serviceElement);
Bytes encodeFileReadResponse(std::uint32_t invokeId, ByteView data, bool moreFollows);
std::optional<FileReadResponse> decodeFileReadResponse(const ber::Tlv& serviceElement);
// The same response built around the file data that `answer` holds, where it lies: the octets
// of encodeFileReadResponse, the data not moved. Needs kFileReadHeadroom octets in front.
inline constexpr std::size_t kFileReadHeadroom = 32;
void wrapFileReadResponse(std::uint32_t invokeId, bool moreFollows, ber::FrontWriter& answer);
// The same decoding, the data a view into the element.
struct FileReadPiece {
    ByteView data;
    bool moreFollows = true;
};
std::optional<FileReadPiece> decodeFileReadPiece(const ber::Tlv& serviceElement);
// The most file data octets a read response may carry within maxPduSize (0: none fit).
std::size_t fileReadCapacity(std::uint32_t invokeId, std::size_t maxPduSize);

Bytes encodeFileCloseRequest(std::uint32_t invokeId, std::int32_t frsmId);
std::optional<std::int32_t> decodeFileCloseRequest(const ber::Tlv& serviceElement);
Bytes encodeFileCloseResponse(std::uint32_t invokeId);
bool decodeFileCloseResponse(const ber::Tlv& serviceElement);

Bytes encodeFileDeleteRequest(std::uint32_t invokeId, const std::string& fileName);
std::optional<std::string> decodeFileDeleteRequest(const ber::Tlv& serviceElement);
Bytes encodeFileDeleteResponse(std::uint32_t invokeId);
bool decodeFileDeleteResponse(const ber::Tlv& serviceElement);

// GeneralizedTime text of a UTC time ("YYYYMMDDHHMMSSZ", ".mmm" before the Z when there are
// milliseconds), and back (fractions and an offset from UTC are understood; without either
// the time is taken as UTC).
std::string generalizedTime(std::uint64_t msSinceEpoch);
std::optional<std::uint64_t> parseGeneralizedTime(std::string_view text);

}  // namespace relvaro::mms
