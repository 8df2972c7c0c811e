// The C++ connection behind a handle of the C API, for C++ code that is handed only the handle
// (the window's manager owns an IedConnection; its tools share that association).
#pragma once

#include "iec61850/client/client_connection.h"
#include "iec61850_client.h"

namespace relvaro::client {

// The handle's connection, owned by the handle (IedConnection_destroy ends it); null for null.
ClientConnection* clientConnection(IedConnection handle);

}  // namespace relvaro::client
