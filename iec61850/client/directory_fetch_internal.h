// The fetch of a server's whole name directory that a connection's first directory request
// makes: all domain names, then each domain's variable names, every list to its end
// (continueAfter while more follow). All or nothing, and bounded by DirectoryLimits.
#pragma once

#include "iec61850/client/client_tuning.h"
#include "iec61850/client/connection.h"
#include "iec61850/client/directory.h"
#include "iec61850_client.h"

namespace relvaro::client {

// directory is set only on IED_ERROR_OK.
IedClientError fetchDirectory(Connection& connection, DirectoryFetch order, const DirectoryLimits& limits,
                              NameDirectory& directory);

}  // namespace relvaro::client
