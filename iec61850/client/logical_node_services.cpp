// What a logical node holds beyond the data-object directory: its variable names, and the data
// sets and logs whose names the server lists per device.
#include "iec61850/client/data_sets.h"
#include "iec61850/client/ied_client_internal.h"
#include "iec61850/client/object_reference.h"

namespace relvaro::client {

NamesResult IedClient::logicalNodeVariables(std::string_view nodeReference) {
    NamesResult result;
    const auto error = withDirectory([&](const DirectoryIndex& d) { result = d.logicalNodeVariables(nodeReference); });
    if (error != IED_ERROR_OK) result = NamesResult{error, {}};
    return result;
}

NamesResult IedClient::namesUnderNode(std::string_view nodeReference, ACSIClass acsiClass) {
    // The device must be one of the directory's, as for every other class.
    const auto split = splitAtSlash(nodeReference);
    if (!split) return NamesResult{IED_ERROR_OBJECT_REFERENCE_INVALID, {}};
    if (const NamesResult device = logicalDeviceDirectory(split->device); device.error != IED_ERROR_OK)
        return NamesResult{device.error, {}};

    // Objects that live under a logical node by name "LN$x".
    const int objectClass = acsiClass == ACSI_CLASS_DATA_SET ? mms::kNamedVariableList : mms::kJournal;
    const NamesResult names = deviceObjectNames(connection_, objectClass, std::string(split->device));
    if (names.error != IED_ERROR_OK) return NamesResult{names.error, {}};

    NamesResult result;
    const std::string_view node = split->rest;
    for (const std::string& name : names.names)
        if (const auto under = nameUnderNode(name, node)) result.names.emplace_back(*under);
    return result;
}

}  // namespace relvaro::client
