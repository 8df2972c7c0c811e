/*
 * Gives the numeric control vocabulary of IEC 61850 the hyphenated names engineers read, and
 * classifies control models. Each name table is indexed by the enumeration's numeric value. One
 * bounds-checked lookUp template turns any value outside a table into an empty view instead of
 * reading past the array. controlModelOf checks a raw ctlModel integer against the first and last
 * model before it casts.
 */
#include "iec61850/common/control_vocabulary.h"

#include <array>

namespace relvaro::common {

namespace {

// The position is the ControlModel value, so status-only sits at 0 and sbo-with-enhanced-security
// at 4, the same range controlModelOf accepts.
constexpr std::array<std::string_view, 5> kControlModels{"status-only", "direct-with-normal-security",
                                                         "sbo-with-normal-security", "direct-with-enhanced-security",
                                                         "sbo-with-enhanced-security"};

// The position is the ControlAddCause value, so inserting or moving an entry shifts every later
// name; values of 28 and above get an empty name.
constexpr std::array<std::string_view, 28> kAddCauses{
    "unknown",
    "not-supported",
    "blocked-by-switching-hierarchy",
    "select-failed",
    "invalid-position",
    "position-reached",
    "parameter-change-in-execution",
    "step-limit",
    "blocked-by-mode",
    "blocked-by-process",
    "blocked-by-interlocking",
    "blocked-by-synchrocheck",
    "command-already-in-execution",
    "blocked-by-health",
    "1-of-n-control",
    "abortion-by-cancel",
    "time-limit-over",
    "abortion-by-trip",
    "object-not-selected",
    "object-already-selected",
    "no-access-authority",
    "ended-with-overshoot",
    "abortion-due-to-deviation",
    "abortion-by-communication-loss",
    "abortion-by-command",
    "none",
    "inconsistent-parameters",
    "locked-by-other-client",
};

// From DATA_ACCESS_ERROR_OBJECT_INVALIDATED (0) on.
constexpr std::array<std::string_view, 13> kDataAccessErrors{"object-invalidated",
                                                             "hardware-fault",
                                                             "temporarily-unavailable",
                                                             "object-access-denied",
                                                             "object-undefined",
                                                             "invalid-address",
                                                             "type-unsupported",
                                                             "type-inconsistent",
                                                             "object-attribute-inconsistent",
                                                             "object-access-unsupported",
                                                             "object-non-existent",
                                                             "object-value-invalid",
                                                             "unknown"};

// The comparison is done in int, so a negative enum value is rejected rather than converted to a
// huge size_t index.
template <std::size_t N>
std::string_view lookUp(const std::array<std::string_view, N>& names, int index) {
    return index >= 0 && index < static_cast<int>(N) ? names[static_cast<std::size_t>(index)] : std::string_view{};
}

}  // namespace

std::optional<ControlModel> controlModelOf(int ctlModel) {
    // For example, 4 gives the enhanced SBO model, while 5 or -1 give nullopt.
    if (ctlModel < CONTROL_MODEL_STATUS_ONLY || ctlModel > CONTROL_MODEL_SBO_ENHANCED) return std::nullopt;
    return static_cast<ControlModel>(ctlModel);
}

bool selectsBeforeOperate(ControlModel model) {
    return model == CONTROL_MODEL_SBO_NORMAL || model == CONTROL_MODEL_SBO_ENHANCED;
}

// This test is independent of selectsBeforeOperate; sbo-with-enhanced-security satisfies both.
bool enhancedSecurity(ControlModel model) {
    return model == CONTROL_MODEL_DIRECT_ENHANCED || model == CONTROL_MODEL_SBO_ENHANCED;
}

std::string_view controlModelName(ControlModel model) { return lookUp(kControlModels, static_cast<int>(model)); }

std::string_view addCauseName(ControlAddCause cause) { return lookUp(kAddCauses, static_cast<int>(cause)); }

// Values below 0 and from 13 up give an empty view.
std::string_view dataAccessErrorName(MmsDataAccessError error) {
    return lookUp(kDataAccessErrors, static_cast<int>(error));
}

}  // namespace relvaro::common
