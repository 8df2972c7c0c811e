// For tests and benchmarks only: how a connection's first directory request fetches the name
// directory, and the bounds of that fetch and of file listings and transfers, beyond what the
// library-shaped API lets a caller set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "iec61850_client.h"

namespace relvaro::client {

// The order of the requests. The result is the same either way; only the waiting differs.
enum class DirectoryFetch {
    // Default: up to the negotiated number of outstanding requests, the devices' name lists
    // are asked for together, each device's continuations chained behind its last answer.
    Pipelined,
    // One request at a time: the domain list, then each device to its end, in order.
    Sequential,
};

// The bounds of one fetch, so that a server whose lists never end cannot take the client's
// memory or hold its caller for ever. Past a bound the fetch fails and keeps nothing: too many
// names or bytes of names give IED_ERROR_UNEXPECTED_VALUE_RECEIVED, too long IED_ERROR_TIMEOUT.
// Every request of the fetch still has its own request time-out as well.
struct DirectoryLimits {
    std::size_t maxNames = 1'000'000;                   // domain and variable names together
    std::size_t maxNameBytes = std::size_t{256} << 20;  // their characters together (256 MiB)
    std::chrono::milliseconds maxTime{60'000};          // from the first request to the last answer
};

// Each takes effect at the next directory fetch of the connection.
void setDirectoryFetch(IedConnection connection, DirectoryFetch order);
void setDirectoryLimits(IedConnection connection, const DirectoryLimits& limits);

// The bounds of one file listing or file transfer, so that a server whose listing or file never
// ends cannot take the client's memory or hold its caller for ever. Past a bound the call fails:
// too many entries or bytes give IED_ERROR_UNEXPECTED_VALUE_RECEIVED, too long IED_ERROR_TIMEOUT.
// Every request still has its own request time-out as well.
struct FileLimits {
    std::size_t maxEntries = 100'000;                  // of one listing
    std::size_t maxNameBytes = std::size_t{64} << 20;  // the listing's names together (64 MiB)
    std::uint64_t maxFileBytes = UINT32_MAX;           // of one file
    std::chrono::milliseconds maxTime{600'000};        // from the first request to the last answer
};

// Takes effect at the next file call of the connection.
void setFileLimits(IedConnection connection, const FileLimits& limits);

// When a time bound that starts now runs out, without overflowing for "for ever".
inline std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds budget) {
    const auto now = std::chrono::steady_clock::now();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    return budget >= left ? std::chrono::steady_clock::time_point::max() : now + budget;
}

}  // namespace relvaro::client
