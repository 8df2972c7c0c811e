// Private to the client: the core behind ClientConnection. The IEC 61850 client services on one
// connection: the name directory (fetched once, then answered from the copy), reads and writes
// of data attributes, and the reports it receives.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iec61850/client/client_tuning.h"
#include "iec61850/client/connection.h"
#include "iec61850/client/directory.h"
#include "iec61850/client/reports.h"
#include "iec61850/client/variable_access.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850_client.h"

namespace relvaro::client {

class IedClient {
public:
    IedClient();

    Connection& connection() { return connection_; }
    ReportDispatcher& reports() { return reports_; }

    // A new connection starts without a name directory.
    IedClientError connect(const std::string& host, int port);
    void close() { connection_.close(); }

    NamesResult logicalDevices();
    NamesResult logicalDeviceDirectory(std::string_view device);
    // Data sets (ACSI_CLASS_DATA_SET) and logs (ACSI_CLASS_LOG) come from the server's current
    // lists of the device's named variable lists and journals ("LN$name"), not from the copy.
    NamesResult logicalNodeDirectory(std::string_view nodeReference, ACSIClass acsiClass);
    NamesResult dataDirectory(std::string_view dataReference);

    // Every variable name "LN$x" of the node, written x, in server order.
    NamesResult logicalNodeVariables(std::string_view nodeReference);

    // GetVariableAccessAttributes of "LD/LN.DO.DA" under fc; with IEC61850_FC_NONE the item is
    // taken as written ("LD/LN": the whole node).
    TypeResult variableSpecification(std::string_view reference, FunctionalConstraint fc);
    // The type of every logical node of the device, in directory order: up to the negotiated
    // number of outstanding requests asked for together; all or nothing.
    IedClientError logicalNodeTypes(std::string_view device, std::vector<NodeType>& types);
    // The same for every device of the directory, the requests of all devices in one stream.
    IedClientError logicalNodeTypes(std::vector<NodeType>& types);
    // The type of each named variable, as many requests outstanding as the server allows; all
    // or nothing.
    IedClientError variableSpecifications(const std::vector<mms::ObjectName>& names,
                                          std::vector<mms::TypeSpecification>& types);

    // A reference may name a part of an array ("LD/LN.DO.arr(2).a"), sent as alternate access;
    // a server's refusal, of the whole variable or of a part, comes back as a data-access-error value.
    ValueResult read(std::string_view reference, FunctionalConstraint fc);
    IedClientError write(std::string_view reference, FunctionalConstraint fc, const MmsValue& value);

    // How the next directory fetch orders its requests, and its bounds (tests and benchmarks).
    void setDirectoryFetch(DirectoryFetch order) { fetchOrder_ = order; }
    void setDirectoryLimits(const DirectoryLimits& limits);

private:
    // Fetches the directory on first use; holds directoryMutex_ while it does.
    IedClientError withDirectory(const std::function<void(const DirectoryIndex&)>& use);
    // Data sets or logs: the device's named variable list or journal names "LN$x" under the
    // node, written x; asked for now, not kept.
    NamesResult namesUnderNode(std::string_view nodeReference, ACSIClass acsiClass);
    // Fills in the type of each node named in types, pipelined as logicalNodeTypes says.
    IedClientError fetchTypesPipelined(std::vector<NodeType>& types);

    ReportDispatcher reports_;  // before connection_: outlives its receive thread
    Connection connection_;
    std::atomic<DirectoryFetch> fetchOrder_{DirectoryFetch::Pipelined};
    std::mutex directoryMutex_;
    DirectoryLimits limits_;  // under directoryMutex_
    std::optional<NameDirectory> directory_;
    std::optional<DirectoryIndex> index_;  // of directory_, made with it (each device indexed on first use)
};

}  // namespace relvaro::client
