// Controls by name: control models, AddCause and data access errors as engineers read them
// ("sbo-with-enhanced-security", "blocked-by-interlocking", "object-non-existent").
#pragma once

#include <optional>
#include <string_view>

#include "iec61850_common.h"
#include "mms_common.h"

namespace relvaro::common {

// The components of LastApplError, by position: {CntrlObj, Error, Origin, ctlNum, AddCause}.
namespace last_appl_error {
enum : int { kCntrlObj = 0, kError = 1, kOrigin = 2, kCtlNum = 3, kAddCause = 4 };
}  // namespace last_appl_error

// The bits of an operation's Check: synchrocheck first, then interlock-check.
enum : int { kSynchroCheckBit = 0, kInterlockCheckBit = 1 };

// The control model a ctlModel value stands for; nullopt outside 0..4.
std::optional<ControlModel> controlModelOf(int ctlModel);
// Whether a control model selects before it operates, and whether it has enhanced security
// (a CommandTermination ends each operation).
bool selectsBeforeOperate(ControlModel model);
bool enhancedSecurity(ControlModel model);
// "status-only", "direct-with-normal-security", ...; empty outside the enumeration.
std::string_view controlModelName(ControlModel model);
// "unknown", "not-supported", ..., "locked-by-other-client"; empty outside the enumeration.
std::string_view addCauseName(ControlAddCause cause);
// "object-non-existent", ...; empty for the success values and numbers outside the enumeration.
std::string_view dataAccessErrorName(MmsDataAccessError error);

}  // namespace relvaro::common
