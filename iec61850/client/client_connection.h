// The C++ client API: one association with an IEC 61850 server and every service the client
// offers on it, with typed results (Result<T>: the error and, on IED_ERROR_OK, the value).
//
// Public headers of the client (include these; the *_internal.h ones are the client's own):
//   client_connection.h      ClientConnection, Result<T>: the services
//   connection_handle.h      the ClientConnection behind a C IedConnection handle
//   reports.h                Report, ReportSubscription (and the dispatcher behind them)
//   report_control_blocks.h  ReportControlBlock, RcbElement, rcbMask
//   controls.h               ControlObject
//   connection.h             Connection: the MMS core, for requests of one's own (pipelining)
//   variable_access.h        reads and writes of MMS variables on a Connection, NodeType
//   data_sets.h, file_services.h, directory.h, object_reference.h, client_tuning.h: the
//                            services and rules ClientConnection uses, on a Connection
// The C API (iec61850_client.h) is a thin shell over ClientConnection.
//
// Threading: a ClientConnection may be used from several threads at once; requests of
// different threads run side by side (up to what the server allows outstanding). One thread
// per connection receives: report handlers and control termination handlers run on it, one at
// a time. They must not throw, nor wait for an answer on the same connection (that answer would
// wait behind them).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iec61850/client/client_tuning.h"
#include "iec61850/client/connection.h"
#include "iec61850/client/controls.h"
#include "iec61850/client/file_services.h"
#include "iec61850/client/report_control_blocks.h"
#include "iec61850/client/reports.h"
#include "iec61850/client/variable_access.h"
#include "iec61850/mms/file_services.h"
#include "iec61850/mms/identify.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850_client.h"

namespace relvaro::client {

class IedClient;

// value is meaningful on IED_ERROR_OK only.
template <typename T>
struct Result {
    IedClientError error = IED_ERROR_OK;
    T value{};

    bool ok() const { return error == IED_ERROR_OK; }
    explicit operator bool() const { return ok(); }
};

using Names = Result<std::vector<std::string>>;

struct DataSetMembers {
    std::vector<std::string> members;  // "LD/LN.DO.DA[FC]"
    bool deletable = false;
    // Also on an error: the server refused the directory as larger than the PDU size allows.
    bool tooLarge = false;
};

// One question of a batch (ClientConnection::ask): the type or the value of one object,
// reference and fc as variableSpecification and read take them.
struct ObjectQuery {
    enum class Kind { Type, Value };
    Kind kind = Kind::Type;
    std::string reference;
    FunctionalConstraint fc = IEC61850_FC_NONE;
};

// The answer to one query: what variableSpecification or read would have returned for it.
struct ObjectAnswer {
    IedClientError error = IED_ERROR_OK;
    mms::TypeSpecification type;  // Kind::Type
    mms::MmsValuePtr value;       // Kind::Value
};

class ClientConnection {
public:
    // Closed, with a connect time-out of 10 s and a request time-out of 5 s.
    ClientConnection();
    // Closes and ends the receive thread; no handler runs any more once it returns.
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setRequestTimeout(std::chrono::milliseconds timeout);
    // Before connect: the password of the association (ACSE password mechanism), or none.
    void setPassword(std::optional<iso::Secret> password);
    // Why the last connect's association was refused, as far as the server said or showed.
    AssociationRefusal associationRefusal() const;
    // A new connection starts without a name directory.
    IedClientError connect(const std::string& host, int port);
    // Drops TCP without a release exchange; pending requests fail.
    void close();
    bool connected() const;
    // Negotiated at connect.
    std::int32_t maxPduSize() const;
    int maxOutstanding() const;
    // What the server's initiate response claimed (services supported, parameter CBB, ...).
    mms::InitiateParams initiateResponse() const;

    // The MMS core, for requests of one's own (several outstanding through submit/await).
    Connection& connection();

    // --- directory: the first request fetches the whole name directory and keeps it ---------
    Names logicalDevices();
    Names logicalDeviceDirectory(std::string_view device);
    // Data sets and logs are asked of the server each time ("LN$name" written name).
    Names logicalNodeDirectory(std::string_view nodeReference, ACSIClass acsiClass);
    // "x[FC]" of every attribute under "LD/LN.a.b".
    Names dataDirectoryFc(std::string_view dataReference);
    // Every variable name "LN$x" of the node, written x, in server order.
    Names logicalNodeVariables(std::string_view nodeReference);
    // The device's data sets, as "LN$name", asked of the server.
    Names dataSets(const std::string& device);

    // --- types and values ---------------------------------------------------------------------
    // With IEC61850_FC_NONE the part after the slash is taken as the MMS item ("LD/LN": the node).
    Result<mms::TypeSpecification> variableSpecification(std::string_view reference, FunctionalConstraint fc);
    // Every node of the device (or of every device), in directory order, pipelined; all or nothing.
    Result<std::vector<NodeType>> logicalNodeTypes(std::string_view device);
    Result<std::vector<NodeType>> logicalNodeTypes();
    // The types of several variables (domain-specific MMS names), pipelined; all or nothing.
    Result<std::vector<mms::TypeSpecification>> variableSpecifications(const std::vector<mms::ObjectName>& names);
    // Every query's answer, up to maxOutstanding() requests in flight, the next one sent as soon
    // as an answer frees a slot. onAnswer gets each answer on the calling thread as it arrives
    // (index: the query's place in queries). Each query has its own error: a refused object
    // fails its answer alone, a lost connection every answer still due. onAnswer returning false
    // stops the batch (no answer follows), as does an exception, which reaches the caller.
    using AnswerHandler = std::function<bool(std::size_t index, ObjectAnswer answer)>;
    void ask(const std::vector<ObjectQuery>& queries, const AnswerHandler& onAnswer);
    // The same, every answer in the order of queries.
    std::vector<ObjectAnswer> ask(const std::vector<ObjectQuery>& queries);
    // A server's data-access error is a value of type MMS_DATA_ACCESS_ERROR with IED_ERROR_OK.
    Result<mms::MmsValuePtr> read(std::string_view reference, FunctionalConstraint fc);
    IedClientError write(std::string_view reference, FunctionalConstraint fc, const MmsValue& value);
    // One request of several MMS variables; one value per name.
    Result<std::vector<mms::MmsValuePtr>> readVariables(const std::vector<mms::ObjectName>& names);

    // --- data sets: "LD/LN.name" (or "@name" for the association's own) --------------------
    Result<DataSetMembers> dataSetDirectory(std::string_view reference);
    // Values too large for one answer are read in pieces (see client::readDataSet).
    Result<std::vector<mms::MmsValuePtr>> readDataSet(std::string_view reference);
    IedClientError defineDataSet(std::string_view reference, const std::vector<std::string>& members);
    // value: whether the server deleted it.
    Result<bool> deleteDataSet(std::string_view reference);
    // One result per member once the server answered, whatever the results.
    Result<std::vector<mms::WriteResult>> writeDataSet(std::string_view reference,
                                                       const std::vector<const MmsValue*>& values);

    // --- reports ------------------------------------------------------------------------------
    // With no FC in the reference, an unbuffered block is looked for first, then a buffered one.
    Result<ReportControlBlock> readRcb(const std::string& rcbReference);
    // The attributes of mask (rcbMask) in the order servers expect; each one needs a value.
    IedClientError writeRcb(const ReportControlBlock& rcb, std::uint32_t mask, bool singleRequest = true);
    // Reports of the block (RptID rptId, or the block's own reference without one) reach handler
    // on the receive thread until the subscription goes. A later subscription of the same block
    // replaces it.
    [[nodiscard]] ReportSubscription subscribe(const std::string& rcbReference, std::optional<std::string> rptId,
                                               ReportDispatcher::Handler handler);
    ReportDispatcher& reports();

    // --- controls -----------------------------------------------------------------------------
    // Reads ctlModel and the CO type of "LD/LN.DO"; not for status-only objects.
    Result<std::unique_ptr<ControlObject>> control(const std::string& objectReference);

    // --- identity and files -------------------------------------------------------------------
    Result<mms::ServerIdentity> identity();
    // nullopt or "": the server's top folder.
    Result<std::vector<mms::DirectoryEntry>> fileDirectory(const std::optional<std::string>& directory = {});
    // Hands every piece to onPiece until the file ends or onPiece returns false; value: the
    // octets handed over (also on an error).
    Result<std::uint64_t> getFile(const std::string& name, const FilePieceHandler& onPiece);
    IedClientError deleteFile(const std::string& name);

    // --- bounds (tests and benchmarks) ----------------------------------------------------------
    void setDirectoryFetch(DirectoryFetch order);
    void setDirectoryLimits(const DirectoryLimits& limits);
    void setFileLimits(const FileLimits& limits);
    FileLimits fileLimits() const;

private:
    ControlReports controls_;  // before client_: outlives its receive thread
    std::unique_ptr<IedClient> client_;
    mutable std::mutex limitsMutex_;
    FileLimits fileLimits_;  // under limitsMutex_
};

}  // namespace relvaro::client
