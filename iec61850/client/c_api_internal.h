// Private to the client: what the files of the C API share, the handles' structs over the C++
// types and how an error is handed out.
#pragma once

#include <memory>

#include "iec61850/client/client_connection.h"
#include "iec61850/client/controls.h"
#include "iec61850/client/report_control_blocks.h"
#include "iec61850/client/reports.h"
#include "iec61850_client.h"

// IsoConnectionParameters and MmsConnection: views of their IedConnection's C++ connection.
struct sIsoConnectionParameters {
    relvaro::client::ClientConnection* connection = nullptr;
};
struct sMmsConnection {
    sIsoConnectionParameters parameters;
};

// IedConnection: the C++ connection.
struct sIedConnection {
    relvaro::client::ClientConnection connection;
    sMmsConnection mms{{&connection}};
};

// ClientReport: the report of a subscription made through the C API, valid while it lasts.
struct sClientReport {
    const relvaro::client::Report* report = nullptr;
};

// ClientReportControlBlock.
struct sClientReportControlBlock {
    relvaro::client::ReportControlBlock rcb;
};

// ControlObjectClient.
struct sControlObjectClient {
    std::unique_ptr<relvaro::client::ControlObject> control;
};

namespace relvaro::client {

inline void setError(IedClientError* error, IedClientError value) {
    if (error != nullptr) *error = value;
}

}  // namespace relvaro::client
