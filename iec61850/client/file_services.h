// Files and identity from the client's side: the server's identity (Identify), its file
// directory (every piece fetched, bounded), a file in pieces, and a file's deletion.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "iec61850/client/client_tuning.h"
#include "iec61850/client/connection.h"
#include "iec61850/mms/file_services.h"
#include "iec61850/mms/identify.h"
#include "iec61850_client.h"

namespace relvaro::client {

struct IdentityResult {
    IedClientError error = IED_ERROR_OK;
    mms::ServerIdentity identity;
};
IdentityResult serverIdentity(Connection& connection);

struct FileDirectoryResult {
    IedClientError error = IED_ERROR_OK;
    std::vector<mms::DirectoryEntry> entries;
};
// The entries of a folder ("" or nullopt: the server's top folder) or of one file, every
// continuation fetched.
FileDirectoryResult fileDirectory(Connection& connection, const std::optional<std::string>& directory,
                                  const FileLimits& limits);

// Hands every piece of the file to onPiece, in order, until the file ends or onPiece returns
// false; bytes counts the octets handed over. The file is closed again in every case the server
// still answers.
using FilePieceHandler = std::function<bool(std::span<std::uint8_t> piece)>;
IedClientError getFile(Connection& connection, const std::string& name, const FileLimits& limits,
                       const FilePieceHandler& onPiece, std::uint64_t& bytes);

IedClientError deleteFile(Connection& connection, const std::string& name);

}  // namespace relvaro::client
