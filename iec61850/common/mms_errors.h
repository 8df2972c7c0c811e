// MMS errors by name (ISO 9506-2): the service error classes and the codes the stack sends or
// understands, the reject reasons, and their texts. Client and server use these names; a
// number pair stands nowhere else.
#pragma once

#include <string>

namespace relvaro::common {

// The errorClass choice of a ServiceError: its tag number.
// A table of numbers, several to a line.
// clang-format off
enum class MmsErrorClass : int {
    VmdState = 0, ApplicationReference = 1, Definition = 2, Resource = 3, Service = 4, ServicePreempt = 5,
    TimeResolution = 6, Access = 7, Initiate = 8, Conclude = 9, Cancel = 10, File = 11, Others = 12,
};
// clang-format on

// The codes the stack sends or reads, by class (a ServiceError's errorCode).
enum class DefinitionCode : int {
    ObjectUndefined = 1,
    TypeUnsupported = 3,
    ObjectExists = 5,
    ObjectAttributeInconsistent = 6
};
enum class ResourceCode : int { CapabilityUnavailable = 4 };
// service / other: also what reference servers answer when an answer would not fit the PDU size.
enum class ServiceCode : int { Other = 0 };
enum class AccessCode : int {
    ObjectAccessUnsupported = 1,
    ObjectNonExistent = 2,
    ObjectAccessDenied = 3,
    ObjectInvalidated = 4
};
// A table of numbers, several to a line.
// clang-format off
enum class FileCode : int {
    Other = 0, FilenameAmbiguous = 1, Busy = 2, NameSyntax = 3, ContentTypeInvalid = 4,
    PositionInvalid = 5, AccessDenied = 6, NonExistent = 7, DuplicateFilename = 8, InsufficientSpace = 9,
};
// clang-format on

// A ServiceError: the class's tag number and the code within it; made from a named code, or from
// the numbers of a PDU.
struct ServiceError {
    int errorClass = 0;
    int errorCode = 0;

    constexpr ServiceError() = default;
    constexpr ServiceError(int errorClass, int errorCode) : errorClass(errorClass), errorCode(errorCode) {}
    constexpr ServiceError(MmsErrorClass errorClass, int errorCode)
        : errorClass(static_cast<int>(errorClass)), errorCode(errorCode) {}
    constexpr ServiceError(DefinitionCode code) : ServiceError(MmsErrorClass::Definition, static_cast<int>(code)) {}
    constexpr ServiceError(ResourceCode code) : ServiceError(MmsErrorClass::Resource, static_cast<int>(code)) {}
    constexpr ServiceError(ServiceCode code) : ServiceError(MmsErrorClass::Service, static_cast<int>(code)) {}
    constexpr ServiceError(AccessCode code) : ServiceError(MmsErrorClass::Access, static_cast<int>(code)) {}
    constexpr ServiceError(FileCode code) : ServiceError(MmsErrorClass::File, static_cast<int>(code)) {}
    bool operator==(const ServiceError&) const = default;
};

// The rejectReason choice of a Reject (its tag number), and the reasons the stack uses.
namespace reject_class {
enum : int { kConfirmedRequest = 1, kConfirmedResponse = 2, kConfirmedError = 3, kUnconfirmed = 4, kPduError = 5 };
}  // namespace reject_class
namespace reject_reason {
// kUnrecognizedService and kInvalidArgument of confirmed-request, kInvalidPdu of pdu-error.
enum : int { kUnrecognizedService = 1, kInvalidArgument = 4, kInvalidPdu = 1 };
}  // namespace reject_reason

// "access/object-non-existent", "file/file-busy", ...; unknown numbers as numbers.
std::string serviceErrorText(ServiceError error);

}  // namespace relvaro::common
