// export-scl: the model an online IED serves, mirrored and written as an SCL file, written
// beside the file and renamed over it only once whole (a failed export leaves no half file).
#pragma once

#include <cstddef>
#include <string>

#include "iec61850/client/client_connection.h"
#include "iec61850/scl/online_model.h"
#include "iec61850/scl/scl_writer.h"
#include "iec61850_client.h"

namespace relvaro::scl {

struct SclExport {
    IedClientError error = IED_ERROR_OK;  // of the mirror
    std::string failedReference;          // what the failed request asked for
    std::string writeError;               // the file could not be written
    bool cancelled = false;
    std::size_t logicalDevices = 0;
    std::string iedName;  // as written

    bool ok() const { return error == IED_ERROR_OK && writeError.empty() && !cancelled; }
};

// connection must be connected; it is only used, never closed. An existing file is replaced.
SclExport exportScl(client::ClientConnection& connection, const std::string& file,
                    const SclWriteOptions& writeOptions = {}, const MirrorOptions& mirrorOptions = {});

}  // namespace relvaro::scl
