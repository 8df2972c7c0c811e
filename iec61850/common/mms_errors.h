// MMS errors by name (ISO 9506-2): the service error classes and the codes the stack sends or
// understands, the reject reasons, and their texts. Client and server use these names; a
// number pair stands nowhere else.
#pragma once

#include <string>

namespace relvaro::common {

// The errorClass choice of a ServiceError: its tag number.
enum class MmsErrorClass : int {
    VmdState = 0,
    ApplicationReference = 1,
    Definition = 2,
    Resource = 3,
    Service = 4,
    ServicePreempt = 5,
    TimeResolution = 6,
    Access = 7,
    Initiate = 8,
    Conclude = 9,
    Cancel = 10,
    File = 11,
    Others = 12,
};

// A ServiceError: the class's tag number and the code within it.
struct ServiceError {
    int errorClass = 0;
    int errorCode = 0;

    constexpr ServiceError() = default;
    constexpr ServiceError(int errorClass, int errorCode) : errorClass(errorClass), errorCode(errorCode) {}
    constexpr ServiceError(MmsErrorClass errorClass, int errorCode)
        : errorClass(static_cast<int>(errorClass)), errorCode(errorCode) {}
    bool operator==(const ServiceError&) const = default;
};

namespace mms_error {

// definition
inline constexpr ServiceError kObjectUndefined{MmsErrorClass::Definition, 1};
inline constexpr ServiceError kTypeUnsupported{MmsErrorClass::Definition, 3};
inline constexpr ServiceError kObjectExists{MmsErrorClass::Definition, 5};
inline constexpr ServiceError kObjectAttributeInconsistent{MmsErrorClass::Definition, 6};
// resource
inline constexpr ServiceError kCapabilityUnavailable{MmsErrorClass::Resource, 4};
// service: other, as reference servers answer a request whose answer would not fit the PDU size
inline constexpr ServiceError kServiceOther{MmsErrorClass::Service, 0};
// access
inline constexpr ServiceError kObjectAccessUnsupported{MmsErrorClass::Access, 1};
inline constexpr ServiceError kObjectNonExistent{MmsErrorClass::Access, 2};
inline constexpr ServiceError kObjectAccessDenied{MmsErrorClass::Access, 3};
inline constexpr ServiceError kObjectInvalidated{MmsErrorClass::Access, 4};
// file (the served folder's FileError holds the whole class)
inline constexpr ServiceError kFileBusy{MmsErrorClass::File, 2};
inline constexpr ServiceError kFileAccessDenied{MmsErrorClass::File, 6};
inline constexpr ServiceError kFileNonExistent{MmsErrorClass::File, 7};

}  // namespace mms_error

// The rejectReason choice of a Reject (its tag number), and the reasons the stack uses.
namespace reject_class {
inline constexpr int kConfirmedRequest = 1;
inline constexpr int kConfirmedResponse = 2;
inline constexpr int kConfirmedError = 3;
inline constexpr int kUnconfirmed = 4;
inline constexpr int kPduError = 5;
}  // namespace reject_class
namespace reject_reason {
inline constexpr int kUnrecognizedService = 1;  // confirmed-request
inline constexpr int kInvalidArgument = 4;      // confirmed-request
inline constexpr int kInvalidPdu = 1;           // pdu-error
}  // namespace reject_reason

// "access/object-non-existent", "file/file-busy", ...; unknown numbers as numbers.
std::string serviceErrorText(ServiceError error);

}  // namespace relvaro::common
