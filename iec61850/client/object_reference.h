// IEC 61850 object references and their MMS names: "LD/LN.DO.DA" under a functional
// constraint is the domain-specific variable LD / "LN$FC$DO$DA".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "iec61850/common/reference_limits.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850_client.h"

namespace relvaro::client {

using common::kMaxDomainNameLength;
using common::kMaxItemReferenceLength;
using common::kMaxObjectReferenceLength;

struct MmsVariableName {
    std::string domainId;
    std::string itemId;
};

struct VariableNameResult {
    IedClientError error = IED_ERROR_OK;
    MmsVariableName name;
};

// The MMS name of a data attribute (or of any node below a logical node) for read and write.
// Refused with IED_ERROR_OBJECT_REFERENCE_INVALID: longer than 129 characters, no slash, more
// than 64 characters before the slash or more than 62 after it (for every constraint). With
// IEC61850_FC_NONE the part after the slash is the item name unchanged.
VariableNameResult toMmsVariableName(std::string_view reference, FunctionalConstraint fc);

// The MMS name of a reference that may name a part of an array, as in "LD/LN.DO.arr(2).a.b":
// the variable is the name up to the array ("LN$FC$DO$arr"), and the index with the components
// after it are the alternate access (index 2, then "a", then "b"). A reference without "(n)" is
// toMmsVariableName's name with no access. Unbalanced parentheses, an index that is not a number,
// an empty component or anything else after ")" but "." or "(n)" are
// IED_ERROR_OBJECT_REFERENCE_INVALID.
struct VariableAccessResult {
    IedClientError error = IED_ERROR_OK;
    mms::ObjectName name;
};
VariableAccessResult toMmsVariableAccess(std::string_view reference, FunctionalConstraint fc);

// A reference split at its first slash: the logical device and the rest.
struct SplitReference {
    std::string_view device;
    std::string_view rest;
};
std::optional<SplitReference> splitAtSlash(std::string_view reference);

// For an MMS name "node$x": x; otherwise nullopt.
std::optional<std::string_view> nameUnderNode(std::string_view name, std::string_view node);

}  // namespace relvaro::client
