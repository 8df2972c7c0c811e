// The bounds of one directory fetch (names, bytes of names, time): a server whose lists never
// end, quickly or dripping each piece inside the request time-out, makes the fetch fail
// with the bound's error in either fetch order; nothing is kept, the next fetch starts afresh,
// and the browser's server access reports the failed device list as it reports any other.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "iec61850/client/client_tuning.h"
#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"
#include "iec61850_client.h"
#include "server/IEC61850Mgr.h"
#include "tests/support/endless_directory_peer.h"
#include "tests/support/linked_list_names.h"

namespace {

using relvaro::client::DirectoryFetch;
using relvaro::client::DirectoryLimits;
using relvaro::server::MmsServer;
using relvaro::server::NameListModel;
using relvaro::test::EndlessDirectoryPeer;
using relvaro::test::namesOf;
using Names = std::vector<std::string>;
using Scope = EndlessDirectoryPeer::Scope;
using namespace std::chrono_literals;

// Generous for a loaded machine under sanitizers; the dripping peer answers well inside it.
constexpr std::uint32_t kRequestTimeoutMs = 1000;

IedConnection connectTo(std::uint16_t port, DirectoryFetch order, const DirectoryLimits& limits) {
    IedConnection connection = IedConnection_create();
    IedConnection_setConnectTimeout(connection, kRequestTimeoutMs);
    IedConnection_setRequestTimeout(connection, kRequestTimeoutMs);
    relvaro::client::setDirectoryFetch(connection, order);
    relvaro::client::setDirectoryLimits(connection, limits);
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(connection, &error, "127.0.0.1", port);
    EXPECT_EQ(error, IED_ERROR_OK);
    return connection;
}

DirectoryLimits namesAtMost(std::size_t names) {
    DirectoryLimits limits;
    limits.maxNames = names;
    return limits;
}

DirectoryLimits bytesAtMost(std::size_t bytes) {
    DirectoryLimits limits;
    limits.maxNameBytes = bytes;
    return limits;
}

DirectoryLimits timeAtMost(std::chrono::milliseconds time) {
    DirectoryLimits limits;
    limits.maxTime = time;
    return limits;
}

struct BoundCase {
    const char* name;
    EndlessDirectoryPeer::Options peer;  // scope set per run
    DirectoryLimits limits;
    IedClientError expected;
};

// Each peer would end its list after 40 pieces: a fetch that succeeds has not met its bound.
const std::vector<BoundCase> kBounds{
    {"names", {Scope::Variables, 100, 8, 0ms, 1, 40}, namesAtMost(1000), IED_ERROR_UNEXPECTED_VALUE_RECEIVED},
    {"bytes", {Scope::Variables, 10, 1000, 0ms, 1, 40}, bytesAtMost(25000), IED_ERROR_UNEXPECTED_VALUE_RECEIVED},
    {"time, a piece every 0.3 s", {Scope::Variables, 1, 8, 300ms, 1, 40}, timeAtMost(1500ms), IED_ERROR_TIMEOUT},
};

TEST(ClientDirectoryBounds, EndlessListFailsAtItsBoundAndKeepsNothing) {
    for (const BoundCase& bound : kBounds) {
        for (const Scope scope : {Scope::Domains, Scope::Variables}) {
            for (const DirectoryFetch order : {DirectoryFetch::Sequential, DirectoryFetch::Pipelined}) {
                SCOPED_TRACE(std::string(bound.name) + (scope == Scope::Domains ? ", domains" : ", variables") +
                             (order == DirectoryFetch::Sequential ? ", sequential" : ", pipelined"));
                EndlessDirectoryPeer::Options options = bound.peer;
                options.scope = scope;
                EndlessDirectoryPeer peer(options);
                IedConnection connection = connectTo(peer.port(), order, bound.limits);

                IedClientError error = IED_ERROR_OK;
                EXPECT_EQ(IedConnection_getLogicalDeviceList(connection, &error), nullptr);
                EXPECT_EQ(error, bound.expected);
                EXPECT_GT(peer.endlessPieces(), 1u);
                EXPECT_LT(peer.endlessPieces(), options.maxPieces);  // the list had not ended

                // The next request fetches afresh (the peer now serves its small directory):
                // none of the endless names is left over.
                EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceDirectory(connection, &error, "LD")), Names{"LLN0"});
                EXPECT_EQ(error, IED_ERROR_OK);
                EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceList(connection, &error)), Names{"LD"});
                IedConnection_destroy(connection);
                EXPECT_TRUE(peer.waitDone());
            }
        }
    }
}

// A directory of exactly the bound is taken; one name or one byte more is not. The bounds
// count the domain names with the variable names.
TEST(ClientDirectoryBounds, BoundsAreInclusiveAndCountEveryName) {
    auto model = std::make_shared<NameListModel>();
    model->addDomain("LD1", {"LLN0", "LLN0$ST", "LLN0$ST$Mod"});
    model->addDomain("LD2", {"GGIO1"});
    constexpr std::size_t kNames = 6;
    constexpr std::size_t kBytes = 3 + 4 + 7 + 11 + 3 + 5;
    MmsServer server(model);
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    struct Case {
        DirectoryLimits limits;
        IedClientError expected;
    };
    const std::vector<Case> cases{
        {namesAtMost(kNames), IED_ERROR_OK},
        {namesAtMost(kNames - 1), IED_ERROR_UNEXPECTED_VALUE_RECEIVED},
        {bytesAtMost(kBytes), IED_ERROR_OK},
        {bytesAtMost(kBytes - 1), IED_ERROR_UNEXPECTED_VALUE_RECEIVED},
    };
    for (const DirectoryFetch order : {DirectoryFetch::Sequential, DirectoryFetch::Pipelined}) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(i);
            IedConnection connection = connectTo(server.port(), order, cases[i].limits);
            IedClientError error = IED_ERROR_UNKNOWN;
            const Names devices = namesOf(IedConnection_getLogicalDeviceList(connection, &error));
            EXPECT_EQ(error, cases[i].expected);
            EXPECT_EQ(devices, cases[i].expected == IED_ERROR_OK ? (Names{"LD1", "LD2"}) : Names{});
            IedConnection_destroy(connection);
        }
    }
}

// The browser's server access opened as the window opens it (with small bounds): the device
// list fails like any failed fetch, its list untouched and nothing kept.
TEST(ClientDirectoryBounds, ManagerReportsTheFailedDeviceList) {
    for (const BoundCase& bound : kBounds) {
        SCOPED_TRACE(bound.name);
        EndlessDirectoryPeer peer(bound.peer);
        {
            IEC61850Mgr manager("127.0.0.1", peer.port());
            manager.m_connection = connectTo(peer.port(), DirectoryFetch::Pipelined, bound.limits);
            manager.m_error = IED_ERROR_OK;
            std::vector<std::string> devices{"untouched"};
            EXPECT_FALSE(manager.GetLogicalDeviceList(devices));
            EXPECT_EQ(devices, Names{"untouched"});
            EXPECT_EQ(manager.m_deviceList, nullptr);
        }  // the manager closes and destroys its connection here
        EXPECT_TRUE(peer.waitDone());
    }
}

}  // namespace
