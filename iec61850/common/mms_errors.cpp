/*
 * Renders an MMS ServiceError as "class/code" text, such as "access/object-non-existent". kClasses
 * is indexed by the error-class tag number. Each of its entries pairs the class name with a span
 * over that class's code table, indexed by code. Classes with a single code share the one-entry
 * kOther table. Out-of-range numbers never index past a table: they print as numbers instead.
 */
#include "iec61850/common/mms_errors.h"

#include <array>
#include <span>
#include <string_view>

namespace relvaro::common {

namespace {

// `codes` views one of the namespace-scope arrays below, so those arrays outlive every ClassNames
// that refers to them.
struct ClassNames {
    std::string_view name;
    std::span<const std::string_view> codes;
};

constexpr std::array<std::string_view, 5> kVmdState{"other", "vmd-state-conflict", "vmd-operational-problem",
                                                    "domain-transfer-problem", "state-machine-id-invalid"};
constexpr std::array<std::string_view, 5> kApplicationReference{"other", "application-unreachable", "connection-lost",
                                                                "application-reference-invalid", "context-unsupported"};
constexpr std::array<std::string_view, 7> kDefinition{"other",
                                                      "object-undefined",
                                                      "invalid-address",
                                                      "type-unsupported",
                                                      "type-inconsistent",
                                                      "object-exists",
                                                      "object-attribute-inconsistent"};
constexpr std::array<std::string_view, 6> kResource{"other",
                                                    "memory-unavailable",
                                                    "processor-resource-unavailable",
                                                    "mass-storage-unavailable",
                                                    "capability-unavailable",
                                                    "capability-unknown"};
constexpr std::array<std::string_view, 6> kService{
    "other",    "primitives-out-of-sequence", "object-state-conflict",
    "pdu-size", "continuation-invalid",       "object-constraint-conflict"};
constexpr std::array<std::string_view, 4> kServicePreempt{"other", "timeout", "deadlock", "cancel"};
constexpr std::array<std::string_view, 2> kTimeResolution{"other", "unsupportable-time-resolution"};
constexpr std::array<std::string_view, 5> kAccess{"other", "object-access-unsupported", "object-non-existent",
                                                  "object-access-denied", "object-invalidated"};
// Shared by the initiate, conclude and cancel classes, whose only named code is 0.
constexpr std::array<std::string_view, 1> kOther{"other"};
// The file class is the last one, at class tag 11, and its table is the longest, with 10 codes.
constexpr std::array<std::string_view, 10> kFile{"other",
                                                 "filename-ambiguous",
                                                 "file-busy",
                                                 "filename-syntax-error",
                                                 "content-type-invalid",
                                                 "position-invalid",
                                                 "file-access-denied",
                                                 "file-non-existent",
                                                 "duplicate-filename",
                                                 "insufficient-space-in-filestore"};

// By class tag number.
const std::array<ClassNames, 12> kClasses{{
    {"vmd-state", kVmdState},
    {"application-reference", kApplicationReference},
    {"definition", kDefinition},
    {"resource", kResource},
    {"service", kService},
    {"service-preempt", kServicePreempt},
    {"time-resolution", kTimeResolution},
    {"access", kAccess},
    {"initiate", kOther},
    {"conclude", kOther},
    {"cancel", kOther},
    {"file", kFile},
}};

}  // namespace

// Class 7 with code 2 gives "access/object-non-existent", and class 7 with code 9 gives
// "access/9". Class 12 with code 1 gives "class 12/1".
std::string serviceErrorText(ServiceError error) {
    if (error.errorClass < 0 || error.errorClass >= static_cast<int>(kClasses.size()))
        return "class " + std::to_string(error.errorClass) + "/" + std::to_string(error.errorCode);
    const ClassNames& names = kClasses[static_cast<std::size_t>(error.errorClass)];
    std::string text(names.name);
    text += '/';
    // The code is checked against its own class's table, since the tables range from 1 to 10
    // entries.
    if (error.errorCode >= 0 && error.errorCode < static_cast<int>(names.codes.size()))
        text += names.codes[static_cast<std::size_t>(error.errorCode)];
    else
        text += std::to_string(error.errorCode);
    return text;
}

}  // namespace relvaro::common
