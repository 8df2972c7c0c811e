// Controls by name: control models, AddCause and data access errors as engineers read them
// ("sbo-with-enhanced-security", "blocked-by-interlocking", "object-non-existent").
#pragma once

#include <optional>
#include <string_view>

#include "iec61850_common.h"
#include "mms_common.h"

namespace relvaro::common {

// The control model a ctlModel value stands for; nullopt outside 0..4.
std::optional<ControlModel> controlModelOf(int ctlModel);
// "status-only", "direct-with-normal-security", ...; empty outside the enumeration.
std::string_view controlModelName(ControlModel model);
// "unknown", "not-supported", ..., "locked-by-other-client"; empty outside the enumeration.
std::string_view addCauseName(ControlAddCause cause);
// "object-non-existent", ...; empty for the success values and numbers outside the enumeration.
std::string_view dataAccessErrorName(MmsDataAccessError error);

}  // namespace relvaro::common
