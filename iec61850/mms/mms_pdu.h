// MMS PDUs (ISO 9506-2) that the client and server exchange: the envelope (confirmed
// request / response / error, reject, initiate, conclude) and the bodies of getNameList,
// read and write. Encoders return whole MMS PDUs; decoders are bounded and return nullopt
// on anything malformed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/common/mms_errors.h"
#include "mms_value.h"

namespace relvaro::mms {

using ber::Bytes;
using ber::ByteView;

struct MmsValueDeleter {
    void operator()(MmsValue* value) const { MmsValue_delete(value); }
};
using MmsValuePtr = std::unique_ptr<MmsValue, MmsValueDeleter>;

// --- initiate ---------------------------------------------------------------------------

// Defaults are what the reference client proposes. localDetail and dataStructureNestingLevel
// are optional: 0 leaves them out, and a decoded PDU without them gives 0.
struct InitiateParams {
    std::int32_t localDetail = 65000;  // max MMS PDU size
    std::int32_t maxServOutstandingCalling = 5;
    std::int32_t maxServOutstandingCalled = 5;
    std::int32_t dataStructureNestingLevel = 10;
    std::int32_t versionNumber = 1;
    Bytes parameterCbb{0x05, 0xF1, 0x00};  // bit string content, unused-bits octet first
    Bytes servicesSupported{0x03, 0xEE, 0x1C, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x79, 0xEF, 0x18};
};

Bytes encodeInitiateRequest(const InitiateParams& params);
Bytes encodeInitiateResponse(const InitiateParams& params);
std::optional<InitiateParams> decodeInitiateRequest(ByteView pdu);   // the whole PDU (A8 ...)
std::optional<InitiateParams> decodeInitiateResponse(ByteView pdu);  // the whole PDU (A9 ...)

// --- envelope ---------------------------------------------------------------------------

enum class PduType {
    ConfirmedRequest,
    ConfirmedResponse,
    ConfirmedError,
    Unconfirmed,
    Reject,
    InitiateRequest,
    InitiateResponse,
    InitiateError,
    ConcludeRequest,
    ConcludeResponse,
    Other
};

// A table of numbers, several to a line.
// clang-format off
enum class Service {
    GetNameList = 1, Identify = 2, Read = 4, Write = 5, GetVariableAccessAttributes = 6,
    DefineNamedVariableList = 11, GetNamedVariableListAttributes = 12, DeleteNamedVariableList = 13,
    ReadJournal = 65, FileOpen = 72, FileRead = 73, FileClose = 74, FileDelete = 76, FileDirectory = 77, Other = -1,
};
// clang-format on

using ServiceError = common::ServiceError;

struct RejectInfo {
    std::optional<std::uint32_t> originalInvokeId;
    int rejectClass = 0;  // tag number of the rejectReason choice
    int reason = 0;
};

struct Pdu {
    PduType type = PduType::Other;
    std::optional<std::uint32_t> invokeId;  // confirmed request/response/error; reject's original id
    Service service = Service::Other;       // confirmed request/response
    ber::Tlv serviceElement;                // the service's element (views into the decoded buffer)
    ServiceError error;                     // ConfirmedError
    RejectInfo reject;                      // Reject
};

// Decodes the envelope; the service body stays a view into pdu.
std::optional<Pdu> decodePdu(ByteView pdu);

Bytes encodeConfirmedError(std::uint32_t invokeId, ServiceError error);
Bytes encodeReject(std::optional<std::uint32_t> originalInvokeId, int rejectClass, int reason);
Bytes encodeConcludeRequest();
Bytes encodeConcludeResponse();

// --- getNameList ------------------------------------------------------------------------

enum ObjectClass { kNamedVariable = 0, kNamedVariableList = 2, kJournal = 8, kDomain = 9 };

struct GetNameListRequest {
    int objectClass = kNamedVariable;
    std::optional<std::string> domainId;  // domain-specific scope; vmd-specific when empty
    std::optional<std::string> continueAfter;
    bool associationSpecific = false;  // the association's own names (domainId empty)
};

struct GetNameListResponse {
    std::vector<std::string> identifiers;
    bool moreFollows = true;  // DEFAULT TRUE when absent
};

Bytes encodeGetNameListRequest(std::uint32_t invokeId, const GetNameListRequest& request);
Bytes encodeGetNameListResponse(std::uint32_t invokeId, const GetNameListResponse& response);
std::optional<GetNameListRequest> decodeGetNameListRequest(const ber::Tlv& serviceElement);
std::optional<GetNameListResponse> decodeGetNameListResponse(const ber::Tlv& serviceElement);

// --- read / write -----------------------------------------------------------------------

// One step of an alternate access: a component of a structure, or an element of an array.
struct AccessStep {
    std::string component;  // when no index
    std::optional<std::uint32_t> index;
    bool operator==(const AccessStep&) const = default;
};

struct ObjectName {  // domain-specific name
    std::string domainId;
    std::string itemId;
    // Decoded requests: the entry asked for part of the variable (an alternate access).
    bool alternateAccess = false;
    // The part asked for, step by step: decoded when alternateAccess holds only components
    // and indices (empty for ranges, all elements and the like); encoded when not empty.
    std::vector<AccessStep> access = {};
};

// An ObjectName of any scope, as named variable lists are named.
struct ScopedName {
    enum class Scope { Vmd, Domain, Association };
    Scope scope = Scope::Domain;
    std::string domainId;  // Domain scope only
    std::string itemId;
    bool operator==(const ScopedName&) const = default;
};

// A read or write names its variables one by one, or names a named variable list.
struct ReadRequest {
    std::vector<ObjectName> variables;
    bool specificationWithResult = false;
    std::optional<ScopedName> variableList = std::nullopt;  // instead of variables
};

struct WriteRequest {
    std::vector<ObjectName> variables;
    std::vector<MmsValuePtr> values;
    std::optional<ScopedName> variableList = std::nullopt;  // instead of variables
};

// One result of a write: success, or the server's data-access error.
struct WriteResult {
    bool success = true;
    MmsDataAccessError error = DATA_ACCESS_ERROR_SUCCESS;
};

Bytes encodeReadRequest(std::uint32_t invokeId, const ReadRequest& request);
// A value of type MMS_DATA_ACCESS_ERROR is sent as a failure.
Bytes encodeReadResponse(std::uint32_t invokeId, const std::vector<const MmsValue*>& results);

// A read response built result by result, so that a server can give up as soon as the answer
// outgrows what its peer accepts instead of building it whole first.
class ReadResponseBuilder {
public:
    // A value of type MMS_DATA_ACCESS_ERROR is sent as a failure, nullptr as object-non-existent.
    void add(const MmsValue* result);
    // The size of the whole PDU if it were finished now.
    std::size_t pduSize(std::uint32_t invokeId) const;
    Bytes finish(std::uint32_t invokeId);
    // The answer to a read of a named variable list with specificationWithResult repeats the
    // list's name before the results.
    void echoVariableList(const ScopedName& name);

private:
    ber::Writer results_;
    ber::Writer specification_;
};

// ObjectName elements of any scope: vmd-specific [0], domain-specific [1], aa-specific [2].
void encodeScopedName(ber::Writer& w, const ScopedName& name);
std::optional<ScopedName> decodeScopedName(const ber::Tlv& element);
// A listOfVariable (SEQUENCE OF { variableSpecification name }) with domain-specific names.
void encodeVariableList(ber::Writer& w, std::uint8_t tag, const std::vector<ObjectName>& variables);
std::optional<std::vector<ObjectName>> decodeVariableList(const ber::Tlv& list);
// Booleans go as the reference clients write them: 01 for TRUE.
Bytes encodeWriteRequest(std::uint32_t invokeId, const std::vector<ObjectName>& variables,
                         const std::vector<const MmsValue*>& values);
Bytes encodeWriteRequest(std::uint32_t invokeId, const ScopedName& variableList,
                         const std::vector<const MmsValue*>& values);
Bytes encodeWriteResponse(std::uint32_t invokeId, const std::vector<WriteResult>& results);

std::optional<ReadRequest> decodeReadRequest(const ber::Tlv& serviceElement);
// Failures come back as MMS_DATA_ACCESS_ERROR values.
std::optional<std::vector<MmsValuePtr>> decodeReadResponse(const ber::Tlv& serviceElement);
std::optional<WriteRequest> decodeWriteRequest(const ber::Tlv& serviceElement);
std::optional<std::vector<WriteResult>> decodeWriteResponse(const ber::Tlv& serviceElement);

}  // namespace relvaro::mms
