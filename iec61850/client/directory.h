// The name directory of one server (every domain with its variable names, in server order)
// and the IEC 61850 directory rules answered from it. Pure functions: no network here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "iec61850_client.h"

namespace relvaro::client {

struct DomainNames {
    std::string name;
    std::vector<std::string> variables;  // server order, as sent
};

using NameDirectory = std::vector<DomainNames>;

struct NamesResult {
    IedClientError error = IED_ERROR_OK;
    std::vector<std::string> names;
};

// The domain names in server order.
std::vector<std::string> logicalDevices(const NameDirectory& directory);

// The device's variable names without '$', in server order.
NamesResult logicalDeviceDirectory(const NameDirectory& directory, std::string_view device);

// For "LD/LN" and ACSI_CLASS_DATA_OBJECT: the DO of every "LN$FC$DO" whose FC is not RP, BR
// or GO, each once, in order of first occurrence. Control-block classes list the names under
// their constraint (BRCB: BR, URCB: RP, LCB: LG, GoCB: GO, MSVCB: MS, USVCB: US, SGCB: SP).
NamesResult logicalNodeDirectory(const NameDirectory& directory, std::string_view nodeReference,
                                 ACSIClass acsiClass);

// For "LD/LN.a.b": the last part x of every "LN$FC$a$b$x", written "x[FC]", each name-and-tag
// once, in order of first occurrence.
NamesResult dataDirectory(const NameDirectory& directory, std::string_view dataReference);

}  // namespace relvaro::client
