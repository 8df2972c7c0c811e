// Reads and writes of MMS named variables on a Connection, and how a server's answers map to
// client errors. The building blocks for requests of one's own (several outstanding at once
// through Connection::submit); ClientConnection offers the usual services over them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "iec61850/client/connection.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850_client.h"

namespace relvaro::client {

struct ValueResult {
    IedClientError error = IED_ERROR_OK;
    mms::MmsValuePtr value;  // set on IED_ERROR_OK
};

struct TypeResult {
    IedClientError error = IED_ERROR_OK;
    mms::TypeSpecification type;  // set on IED_ERROR_OK
};

// The type of one logical node (typed discovery).
struct NodeType {
    std::string device;
    std::string node;
    mms::TypeSpecification type;
};

// One read of a named variable; a server's data-access error comes back as such a value.
ValueResult readVariable(Connection& connection, const mms::ObjectName& name);
// The value in the answer to a read of one variable (readVariable's answer).
ValueResult valueOfReply(const Reply& reply);
// The type in the answer to a GetVariableAccessAttributes request.
IedClientError typeOfReply(const Reply& reply, mms::TypeSpecification& type);
// One read request of several variables; on IED_ERROR_OK, values holds one per variable (a
// refused one as a data-access-error value).
IedClientError readVariables(Connection& connection, const std::vector<mms::ObjectName>& names,
                             std::vector<mms::MmsValuePtr>& values);
// One write request of several variables; on IED_ERROR_OK, results holds one per variable.
IedClientError writeVariables(Connection& connection, const std::vector<mms::ObjectName>& names,
                              const std::vector<const MmsValue*>& values, std::vector<mms::WriteResult>& results);
// IED_ERROR_OK for a written variable, otherwise the error of the server's refusal.
IedClientError errorOfWriteResult(const mms::WriteResult& result);

// Maps a server's data-access error to the client error of the same meaning.
IedClientError errorOfDataAccess(MmsDataAccessError error);

// The error of an answer that is not the expected confirmed response: a confirmed error, a
// reject, or a response of another service (malformed).
IedClientError errorOfUnexpected(const mms::Pdu& pdu);

// Decodes the answer to a request for `service`; on success pdu holds the confirmed response.
IedClientError expectResponse(const Reply& reply, mms::Service service, std::optional<mms::Pdu>& pdu);

}  // namespace relvaro::client
