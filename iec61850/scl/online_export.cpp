/*
 * Mirrors the connected IED's model and writes it as SCL to a sibling file ending in ".part". That
 * file is renamed over the target only after the write succeeded, and a failed write or rename
 * removes it. Mirror errors and cancellation are copied into the result first, and without a model
 * nothing is written.
 */
#include "iec61850/scl/online_export.h"

#include <filesystem>
#include <system_error>

namespace relvaro::scl {

SclExport exportScl(client::ClientConnection& connection, const std::string& file, const SclWriteOptions& writeOptions,
                    const MirrorOptions& mirrorOptions) {
    namespace fs = std::filesystem;
    SclExport result;
    const MirrorResult mirrored = mirrorOnlineModel(connection, mirrorOptions);
    result.error = mirrored.error;
    result.failedReference = mirrored.failedReference;
    result.cancelled = mirrored.cancelled;
    if (!mirrored.model) return result;
    const std::string part = file + ".part";
    std::error_code error;
    // writeSclFile may fail without a message; then a generic one naming the ".part" file is used.
    if (!writeSclFile(*mirrored.model, part, writeOptions, result.writeError)) {
        fs::remove(part, error);
        if (result.writeError.empty()) result.writeError = "cannot write " + part;
        return result;
    }
    fs::rename(part, file, error);
    if (error) {
        fs::remove(part, error);
        result.writeError = "cannot replace " + file + ": " + error.message();
        return result;
    }
    result.logicalDevices = mirrored.model->devices().size();
    result.iedName = writeOptions.iedName.empty() ? defaultIedName(*mirrored.model) : writeOptions.iedName;
    return result;
}

}  // namespace relvaro::scl
