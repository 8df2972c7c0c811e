// What the files of the C surface share: the connection handle and how an error is handed out.
#pragma once

#include "iec61850/client/controls.h"
#include "iec61850/client/file_services.h"
#include "iec61850/client/ied_client.h"
#include "iec61850_client.h"

// IedConnection of the C surface: the C++ client behind it.
struct sIedConnection {
    relvaro::client::ControlReports controls;  // before client: outlives its receive thread
    relvaro::client::IedClient client;
    relvaro::client::FileLimits fileLimits;
};

namespace relvaro::client {

inline void setError(IedClientError* error, IedClientError value) {
    if (error != nullptr) *error = value;
}

}  // namespace relvaro::client
