// For tests and benchmarks only: the order in which a connection's first directory request
// fetches the name directory. The result is the same either way; only the waiting differs.
#pragma once

#include "iec61850_client.h"

namespace relvaro::client {

enum class DirectoryFetch {
    // Default: up to the negotiated number of outstanding requests, the devices' name lists
    // are asked for together, each device's continuations chained behind its last answer.
    Pipelined,
    // One request at a time: the domain list, then each device to its end, in order.
    Sequential,
};

// Takes effect at the next directory fetch of the connection.
void setDirectoryFetch(IedConnection connection, DirectoryFetch order);

}  // namespace relvaro::client
