// Connection, error gate and the four directory operations of IEC61850Mgr against the
// project's own server on loopback.
#include <chrono>
#include <functional>
#include <thread>

#include <asio/ip/tcp.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "iec61850/server/mms_server.h"
#include "tests/manager/manager_fixture.h"
#include "tests/support/platform_support.h"

namespace relvaro::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using DirectoryTest = ServedIedTest;

// The server's device names are appended after the caller's existing "kept" entry. The order is
// RELTEST and RELPROT from the IED model, then EMPTYLD, CRAFT and the long device from the crafted
// model, because CountingModel lists each model's domains in turn.
TEST_F(DirectoryTest, DeviceListAppendsServerOrderAndKeepsTheLibraryList) {
    std::vector<std::string> names{"kept"};
    ASSERT_TRUE(manager_->GetLogicalDeviceList(names));
    EXPECT_THAT(names, ElementsAre("kept", "RELTEST", "RELPROT", "EMPTYLD", "CRAFT", kLongDevice));
    // The fetch also leaves the device list held in the manager.
    EXPECT_NE(manager_->m_deviceList, nullptr);
}

// Once the device list is fetched, the three directory operations cause no further request, so the
// server's request total stays where the fetch left it.
TEST_F(DirectoryTest, LaterDirectoryQuestionsCauseNoServerTraffic) {
    std::vector<std::string> devices;
    ASSERT_TRUE(manager_->GetLogicalDeviceList(devices));
    const int afterFetch = counter_->total();
    NameMap map;
    EXPECT_TRUE(manager_->GetLogicalDeviceDirectory("RELPROT", map));
    EXPECT_TRUE(manager_->GetLogicalNodeDirectory("RELPROT", "XCBR1", map));
    EXPECT_TRUE(manager_->GetDataDirectory("RELPROT/XCBR1", "Pos", map));
    EXPECT_EQ(counter_->total(), afterFetch);
}

// Selects which of the three directory methods RunCase calls.
enum class Op { Device, Node, Data };

// One directory question: first is the device or parent reference, second the child name, and
// names the children expected under key.
struct DirectoryCase {
    const char* what;
    Op op;
    std::string first;
    std::string second;  // unused for Op::Device
    bool result;
    std::string key;  // the one entry a true result adds
    std::vector<std::string> names;
};

// Calls the method chosen by op. The final return is reached only for a value outside the enum.
bool RunCase(IEC61850Mgr& manager, const DirectoryCase& c, NameMap& map) {
    switch (c.op) {
        case Op::Device: return manager.GetLogicalDeviceDirectory(c.first, map);
        case Op::Node: return manager.GetLogicalNodeDirectory(c.first, c.second, map);
        case Op::Data: return manager.GetDataDirectory(c.first, c.second, map);
    }
    return false;
}

// Reference lengths are traced from the fixture. A long device of 100 characters, a slash and a
// 28-character node make 129 and are accepted, while a 29-character node makes 130 and is refused.
// A data reference of 100, plus 1, plus 24 node characters, plus ".Pos", also makes 129, and a
// 25-character node makes 130. Data children carry their functional constraint in brackets.
const std::vector<DirectoryCase> kDirectoryCases = {
    {"device nodes in server order", Op::Device, "RELPROT", "", true, "RELPROT", {"LLN0", "XCBR1"}},
    {"device without nodes", Op::Device, "EMPTYLD", "", true, "EMPTYLD", {}},
    {"unknown device", Op::Device, "NOPE", "", false, "", {}},
    {"node data objects",
     Op::Node,
     "RELTEST",
     "GGIO1",
     true,
     "RELTEST/GGIO1",
     {"Bool", "Int", "Uns", "Flt", "Str", "Other", "Ro", "Bits", "Time"}},
    {"node reference of 129 characters", Op::Node, kLongDevice, kNode28, true, kLongDevice + "/" + kNode28, {"Pos"}},
    {"node reference of 130 characters", Op::Node, kLongDevice, kNode29, false, "", {}},
    {"node reference beyond 255 characters", Op::Node, std::string(300, 'L'), "LLN0", false, "", {}},
    {"node of an unknown device", Op::Node, "NOPE", "XCBR1", false, "", {}},
    {"children tagged in order of first occurrence",
     Op::Data,
     "RELPROT/XCBR1",
     "Pos",
     true,
     "RELPROT/XCBR1.Pos",
     {"ctlModel[CF]", "stVal[ST]", "q[ST]"}},
    {"structured attribute", Op::Data, "RELTEST/GGIO1.Other", "st", true, "RELTEST/GGIO1.Other.st", {"a[SP]", "b[SP]"}},
    {"leaf attribute", Op::Data, "RELPROT/XCBR1.Pos", "stVal", true, "RELPROT/XCBR1.Pos.stVal", {}},
    {"name still carrying its tag",
     Op::Data,
     "RELPROT/XCBR1.Pos",
     "stVal[ST]",
     true,
     "RELPROT/XCBR1.Pos.stVal[ST]",
     {}},
    {"empty name", Op::Data, "RELPROT/XCBR1.Pos", "", false, "", {}},
    {"data reference of 129 characters",
     Op::Data,
     kLongDevice + "/" + kNode28.substr(0, 24),
     "Pos",
     true,
     kLongDevice + "/" + kNode28.substr(0, 24) + ".Pos",
     {}},
    {"data reference of 130 characters", Op::Data, kLongDevice + "/" + kNode28.substr(0, 25), "Pos", false, "", {}},
    {"parent reference beyond 255 characters", Op::Data, "RELPROT/XCBR1." + std::string(300, 'p'), "q", false, "", {}},
    {"data object of an unknown device", Op::Data, "NOPE/XCBR1", "Pos", false, "", {}},
};

// The device list is fetched first because the directory answers come from it. A true result must
// add exactly the one key with its names; a false result must leave a fresh map empty.
TEST_F(DirectoryTest, DirectoryCases) {
    std::vector<std::string> devices;
    ASSERT_TRUE(manager_->GetLogicalDeviceList(devices));
    for (const DirectoryCase& c : kDirectoryCases) {
        SCOPED_TRACE(c.what);
        NameMap map;
        EXPECT_EQ(RunCase(*manager_, c, map), c.result);
        if (c.result)
            EXPECT_EQ(map, (NameMap{{c.key, c.names}}));
        else
            EXPECT_THAT(map, IsEmpty());
    }
}

// Keys already present keep their old names, even where the server holds other children, and
// unrelated keys stay too.
TEST_F(DirectoryTest, AnExistingKeyKeepsItsEntry) {
    std::vector<std::string> devices;
    ASSERT_TRUE(manager_->GetLogicalDeviceList(devices));
    const NameMap before{{"RELPROT", {"old"}}, {"RELPROT/XCBR1", {"old"}}, {"RELPROT/XCBR1.Pos", {}}, {"A", {"other"}}};
    NameMap map = before;
    EXPECT_TRUE(manager_->GetLogicalDeviceDirectory("RELPROT", map));
    EXPECT_TRUE(manager_->GetLogicalNodeDirectory("RELPROT", "XCBR1", map));
    EXPECT_TRUE(manager_->GetDataDirectory("RELPROT/XCBR1", "Pos", map));
    // The map must equal its starting value exactly, including the unrelated key "A".
    EXPECT_EQ(map, before);
}

// A server with no domains still gives a successful list call with no names.
TEST(DirectoryEmptyServer, NoDevicesIsASuccess) {
    server::MmsServer server(std::make_shared<NameListModel>());
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    IEC61850Mgr manager("127.0.0.1", server.port());
    OpenConnection(manager);
    ASSERT_EQ(manager.m_error, IED_ERROR_OK);
    std::vector<std::string> names;
    EXPECT_TRUE(manager.GetLogicalDeviceList(names));
    EXPECT_THAT(names, IsEmpty());
}

// A failed fetch must not touch the caller's list and must leave no held device list.
TEST_F(DirectoryTest, FailedDirectoryFetchLeavesTheListUntouched) {
    server_->stop();  // the connection is lost before the first directory request
    std::vector<std::string> names{"kept"};
    EXPECT_FALSE(manager_->GetLogicalDeviceList(names));
    EXPECT_THAT(names, ElementsAre("kept"));
    EXPECT_EQ(manager_->m_deviceList, nullptr);
}

// --- the error gate ----------------------------------------------------------------------

// Every operation of a manager whose gate is closed: false, outputs untouched.
void ExpectEverythingRefused(IEC61850Mgr& manager) {
    // Every operation below must return false and leave its output as it was: the list, the map
    // and the read value.
    std::vector<std::string> names{"kept"};
    EXPECT_FALSE(manager.GetLogicalDeviceList(names));
    EXPECT_THAT(names, ElementsAre("kept"));
    const NameMap before{{"x", {"y"}}};
    NameMap map = before;
    EXPECT_FALSE(manager.GetLogicalDeviceDirectory("RELPROT", map));
    EXPECT_FALSE(manager.GetLogicalNodeDirectory("RELPROT", "XCBR1", map));
    EXPECT_FALSE(manager.GetDataDirectory("RELPROT/XCBR1", "Pos", map));
    EXPECT_EQ(map, before);
    std::string value = "kept";
    EXPECT_FALSE(manager.ReadValue("RELPROT/XCBR1.Pos.stVal", IEC61850_FC_ST, &value));
    EXPECT_EQ(value, "kept");
    // A write must be refused as well, even though it has no output to check.
    EXPECT_FALSE(manager.WriteValue("RELPROT/XCBR1.Pos.stVal", IEC61850_FC_ST, "0"));
}

// One way for the opening step to fail: the server refuses the association, or no server listens
// on the port at all.
struct GateCase {
    const char* what;
    bool serverRefuses;  // a server that answers every association with a refusal
    bool nothingListening;
};

// In each case the opening step fails with an error. Every operation is then refused, the error
// stays as set, and no request reaches the counting model.
TEST(ErrorGate, RefusedOpeningStepClosesEveryOperation) {
    const std::vector<GateCase> cases = {
        {"association refused", true, false},
        {"nothing listening", false, true},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto counter = std::make_shared<CountingModel>(std::vector<std::shared_ptr<ServedModel>>{BuildIedModel()});
        server::ServerOptions options;
        options.refuseAssociation = c.serverRefuses;
        server::MmsServer server(counter, options);
        ASSERT_TRUE(server.start("127.0.0.1", 0));
        auto manager =
            std::make_unique<IEC61850Mgr>("127.0.0.1", c.nothingListening ? closedLoopbackPort() : server.port());
        OpenConnection(*manager);
        ASSERT_NE(manager->m_error, IED_ERROR_OK);
        const IedClientError error = manager->m_error;
        ExpectEverythingRefused(*manager);
        EXPECT_EQ(manager->m_error, error);
        // The counting model saw none of the refused operations.
        EXPECT_EQ(counter->total(), 0);
        manager.reset();  // releases the connection object it never connected
    }
}

// The connection is open, but a non-OK m_error alone must stop every operation before it reaches
// the server, and must leave no device list behind.
TEST_F(DirectoryTest, TheGateAloneKeepsRequestsFromTheServer) {
    manager_->m_error = IED_ERROR_CONNECTION_REJECTED;  // the connection itself is up
    ExpectEverythingRefused(*manager_);
    EXPECT_EQ(counter_->total(), 0);
    EXPECT_EQ(manager_->m_deviceList, nullptr);
}

// Before the opening step, the manager holds only its host and port, with no connection object and
// no device list, and it refuses everything.
TEST(ErrorGate, ClosedBeforeTheOpeningStep) {
    IEC61850Mgr manager("127.0.0.1", 102);
    EXPECT_EQ(manager.m_host, "127.0.0.1");
    EXPECT_EQ(manager.m_port, 102);
    EXPECT_EQ(manager.m_connection, nullptr);
    EXPECT_EQ(manager.m_deviceList, nullptr);
    ExpectEverythingRefused(manager);
}

// --- connect, stop, connect again ----------------------------------------------------------

// True once done() holds; false when it still does not after a few seconds.
bool Eventually(const std::function<bool()>& done) {
    // Polls up to 500 times at 10 ms, about five seconds, then checks once more for the result.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// The thread count once it settles at expected (a thread that has been joined may linger in
// the system's list for a moment).
int ThreadCountSettlingAt(int expected) {
    // The wait's result is ignored. The count actually seen is returned, so a failing expectation
    // shows the real number.
    Eventually([&] { return threadCount() == expected; });
    return threadCount();
}

// A connected manager must add exactly one thread, and ending it must remove that thread again. A
// second connect must return to the same count.
TEST(Connection, StopEndsTheReceiveThreadBeforeTheNextConnect) {
    server::MmsServer server(BuildIedModel());
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    // The baseline after a first session of the server, bare TCP without a client thread: its
    // timers run from then on, and asio on Windows serves them from a thread of their own that
    // lives as long as the server.
    {
        // A bare TCP connection opened and closed at the end of this scope. The two waits see the
        // server count it and then drop it.
        asio::io_context io;
        asio::ip::tcp::socket peer(io);
        peer.connect({asio::ip::address_v4::loopback(), server.port()});
        ASSERT_TRUE(Eventually([&] { return server.stats().connections == 1; }));
    }
    ASSERT_TRUE(Eventually([&] { return server.stats().connections == 0; }));
    // This thread count is the baseline that each later count is compared with.
    const int idle = threadCount();

    auto first = std::make_unique<IEC61850Mgr>("127.0.0.1", server.port());
    OpenConnection(*first);
    ASSERT_EQ(first->m_error, IED_ERROR_OK);
    std::vector<std::string> names;
    ASSERT_TRUE(first->GetLogicalDeviceList(names));
    // A connected manager adds exactly one thread to the baseline.
    const int connected = ThreadCountSettlingAt(idle + 1);
    EXPECT_EQ(connected, idle + 1);

    first.reset();  // Stop
    // Back at the baseline, so destroying the manager ended its thread before the next connect.
    EXPECT_EQ(ThreadCountSettlingAt(idle), idle);

    auto second = std::make_unique<IEC61850Mgr>("127.0.0.1", server.port());
    OpenConnection(*second);
    ASSERT_EQ(second->m_error, IED_ERROR_OK);
    names.clear();
    EXPECT_TRUE(second->GetLogicalDeviceList(names));
    // The second session reaches the same thread count as the first.
    EXPECT_EQ(ThreadCountSettlingAt(connected), connected);

    second.reset();
    // Destroying the second manager brings the thread count back to the baseline once more.
    EXPECT_EQ(ThreadCountSettlingAt(idle), idle);
}

}  // namespace
}  // namespace relvaro::test
