// The IEC 61850 client services on one connection: the name directory (fetched once, then
// answered from the copy), reads and writes of data attributes.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_tuning.h"
#include "client/connection.h"
#include "client/directory.h"
#include "iec61850_client.h"
#include "mms/mms_pdu.h"

namespace relvaro::client {

struct ValueResult {
    IedClientError error = IED_ERROR_OK;
    mms::MmsValuePtr value;  // set on IED_ERROR_OK
};

class IedClient {
public:
    Connection& connection() { return connection_; }

    // A new connection starts without a name directory.
    IedClientError connect(const std::string& host, int port);
    void close() { connection_.close(); }

    NamesResult logicalDevices();
    NamesResult logicalDeviceDirectory(std::string_view device);
    NamesResult logicalNodeDirectory(std::string_view nodeReference, ACSIClass acsiClass);
    NamesResult dataDirectory(std::string_view dataReference);

    ValueResult read(std::string_view reference, FunctionalConstraint fc);
    IedClientError write(std::string_view reference, FunctionalConstraint fc, const MmsValue& value);

    // All names of one getNameList scope, following continueAfter while more follow.
    IedClientError fetchNameList(int objectClass, const std::optional<std::string>& domain,
                                 std::vector<std::string>& names);

    // How the next directory fetch orders its requests (tests and benchmarks).
    void setDirectoryFetch(DirectoryFetch order) { fetchOrder_ = order; }

private:
    // Fetches the directory on first use; holds directoryMutex_ while it does.
    IedClientError withDirectory(const std::function<void(const DirectoryIndex&)>& use);
    // Every device's variable names: up to maxOutstanding devices' lists asked for together,
    // each device's continuations chained; all or nothing.
    IedClientError fetchVariablesPipelined(NameDirectory& directory);

    Connection connection_;
    std::atomic<DirectoryFetch> fetchOrder_{DirectoryFetch::Pipelined};
    std::mutex directoryMutex_;
    std::optional<NameDirectory> directory_;
    std::optional<DirectoryIndex> index_;  // of directory_, built with it
};

// Maps a server's data-access error to the client error of the same meaning.
IedClientError errorOfDataAccess(MmsDataAccessError error);

// The error of an answer that is not the expected confirmed response: a confirmed error, a
// reject, or a response of another service (malformed).
IedClientError errorOfUnexpected(const mms::Pdu& pdu);

}  // namespace relvaro::client
