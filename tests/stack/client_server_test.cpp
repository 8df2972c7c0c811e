// The client against the project's MMS server on 127.0.0.1: association, the name directory
// (continuation, duplicates, unsorted names), reads and writes of every type, refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iec61850/client/client_connection.h"
#include "iec61850/common/functional_constraints.h"
#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"
#include "iec61850_client.h"
#include "tests/support/linked_list_names.h"

namespace {

using relvaro::mms::MmsValuePtr;
using relvaro::server::MmsServer;
using relvaro::server::NameListModel;
using relvaro::server::ServerOptions;
using Names = std::vector<std::string>;

// This takes over a raw value so it is freed when the pointer goes.
MmsValuePtr own(MmsValue* value) { return MmsValuePtr(value); }

using relvaro::test::namesOf;

// Connecting is a separate step, so a connection that never connects can be tested. connect
// reports the outcome instead of storing it.
struct Client {
    IedConnection connection = IedConnection_create();
    ~Client() { IedConnection_destroy(connection); }
    IedClientError connect(std::uint16_t port) {
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connection, &error, "127.0.0.1", port);
        return error;
    }
};

struct Served {
    // The model is shared with the server, so domains added after start are served.
    // ConnectionLifecycle adds LD2 this way.
    std::shared_ptr<NameListModel> model = std::make_shared<NameListModel>();
    std::unique_ptr<MmsServer> server;
    std::uint16_t start(ServerOptions options = {}) {
        // Each call builds a new server that replaces the previous one. Port 0 lets the system
        // pick a free port, which port() then reports.
        server = std::make_unique<MmsServer>(model, options);
        EXPECT_TRUE(server->start("127.0.0.1", 0));
        return server->port();
    }
};

// Values of every MMS type the client can receive.
std::vector<std::pair<std::string, MmsValuePtr>> valuesOfEveryType() {
    std::vector<std::pair<std::string, MmsValuePtr>> values;
    // Each name has the form N$FC$rest. Characters 2 and 3 name the functional constraint that
    // ReadsEveryTypeAsServed reads it with.
    values.emplace_back("N$ST$bool$t", own(MmsValue_newBoolean(true)));
    values.emplace_back("N$ST$bool$f", own(MmsValue_newBoolean(false)));
    auto bits = own(MmsValue_newBitString(13));
    // With 13 bits and only the first and last set, an error in the bit order or in the unused-bit
    // count changes the value.
    MmsValue_setBitStringBit(bits.get(), 0, true);
    MmsValue_setBitStringBit(bits.get(), 12, true);
    values.emplace_back("N$ST$bits", std::move(bits));
    values.emplace_back("N$ST$int", own(MmsValue_newIntegerFromInt32(-5)));
    values.emplace_back("N$ST$int64", own(MmsValue_newIntegerFromInt64(5000000000LL)));
    values.emplace_back("N$ST$uint", own(MmsValue_newUnsignedFromUint32(4294967295u)));
    values.emplace_back("N$MX$float", own(MmsValue_newFloat(1.5f)));
    values.emplace_back("N$MX$double", own(MmsValue_newDouble(123456789.0)));
    auto octets = own(MmsValue_newOctetString(4, 8));
    const std::uint8_t raw[] = {0xDE, 0xAD, 0xBE, 0xEF};
    MmsValue_setOctetString(octets.get(), raw, 4);
    values.emplace_back("N$DC$octets", std::move(octets));
    values.emplace_back("N$DC$visible", own(MmsValue_newVisibleString("Relvaro")));
    // The bytes are above 0x7F, so this MMS string is not plain ASCII.
    values.emplace_back("N$DC$unicode", own(MmsValue_newMmsString("\xE5\x8F\x98\xE7\x94\xB5\xE7\xAB\x99")));
    values.emplace_back("N$ST$utc", own(MmsValue_newUtcTime(1700000000)));
    values.emplace_back("N$ST$binTime", own(MmsValue_newBinaryTime(false)));
    auto inner = own(MmsValue_createEmptyStructure(2));
    MmsValue_setElement(inner.get(), 0, MmsValue_newFloat(-0.25f));
    MmsValue_setElement(inner.get(), 1, MmsValue_newVisibleString("x"));
    auto outer = own(MmsValue_createEmptyStructure(2));
    // release hands inner to outer, which then owns it, so it is not freed twice.
    MmsValue_setElement(outer.get(), 0, inner.release());
    MmsValue_setElement(outer.get(), 1, MmsValue_newBoolean(true));
    values.emplace_back("N$MX$struct", std::move(outer));
    auto array = own(MmsValue_createEmptyArray(3));
    for (int i = 0; i < 3; ++i) MmsValue_setElement(array.get(), i, MmsValue_newIntegerFromInt32(i));
    values.emplace_back("N$SP$array", std::move(array));
    return values;
}

TEST(ClientServer, ReadsEveryTypeAsServed) {
    Served served;
    auto values = valuesOfEveryType();
    Names names;
    for (const auto& [name, value] : values) names.push_back(name);
    served.model->addDomain("LD", names);
    // The model gets clones, and the originals stay as expected values.
    for (const auto& [name, value] : values) served.model->setValue("LD", name, own(MmsValue_clone(value.get())));
    // This name contains dots instead of $, and only a read with IEC61850_FC_NONE reaches it.
    served.model->setValue("LD", "N.DO.dotted", own(MmsValue_newIntegerFromInt32(7)));
    Client client;
    ASSERT_EQ(client.connect(served.start()), IED_ERROR_OK);

    for (const auto& [name, expected] : values) {
        // "N$FC$a$b" is LD/N.a.b under FC
        const std::string fcText = name.substr(2, 2);
        std::string reference = "LD/N" + name.substr(4);
        for (auto& c : reference) c = c == '$' ? '.' : c;
        FunctionalConstraint fc = IEC61850_FC_NONE;
        // The scan finds the constraint whose name equals fcText. If none matches, fc stays
        // IEC61850_FC_NONE.
        for (int f = IEC61850_FC_ST; f <= IEC61850_FC_GO; ++f) {
            if (relvaro::common::fcName(static_cast<FunctionalConstraint>(f)) == fcText) {
                fc = static_cast<FunctionalConstraint>(f);
            }
        }
        IedClientError error = IED_ERROR_UNKNOWN;
        MmsValue* value = IedConnection_readObject(client.connection, &error, reference.c_str(), fc);
        EXPECT_EQ(error, IED_ERROR_OK) << reference;
        ASSERT_NE(value, nullptr) << reference;
        EXPECT_EQ(MmsValue_getType(value), MmsValue_getType(expected.get())) << reference;
        EXPECT_TRUE(MmsValue_equals(value, expected.get())) << reference;
        MmsValue_delete(value);
    }

    struct Special {
        const char* reference;
        FunctionalConstraint fc;
        MmsType type;
    };
    // A refused read still returns error OK and a value whose type is a data access error. With
    // IEC61850_FC_ST, the dotted name becomes an item the model does not have.
    const std::vector<Special> specials{
        {"LD/N.DO.dotted", IEC61850_FC_NONE, MMS_INTEGER},          // item sent unchanged
        {"LD/N.DO.dotted", IEC61850_FC_ST, MMS_DATA_ACCESS_ERROR},  // N$ST$DO$dotted
        {"LD/N.missing", IEC61850_FC_ST, MMS_DATA_ACCESS_ERROR},
        {"NOLD/N.int", IEC61850_FC_ST, MMS_DATA_ACCESS_ERROR},
    };
    for (const auto& special : specials) {
        IedClientError error = IED_ERROR_UNKNOWN;
        MmsValue* value = IedConnection_readObject(client.connection, &error, special.reference, special.fc);
        EXPECT_EQ(error, IED_ERROR_OK) << special.reference;
        ASSERT_NE(value, nullptr) << special.reference;
        EXPECT_EQ(MmsValue_getType(value), special.type) << special.reference;
        MmsValue_delete(value);
    }
}

TEST(ClientServer, WritesEveryWritableTypeAndMapsRefusals) {
    Served served;
    auto values = valuesOfEveryType();
    Names names;
    for (const auto& [name, value] : values) names.push_back(name);
    served.model->addDomain("LD", names);
    for (const auto& [name, value] : values) served.model->setValue("LD", name, own(MmsValue_clone(value.get())));
    // The model answers writes to these items with fixed errors, and the client must map each to
    // its own error code.
    served.model->setWriteResult("LD", "N$ST$gone", DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
    served.model->setWriteResult("LD", "N$ST$busy", DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE);
    served.model->setWriteResult("LD", "N$ST$bad", DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID);
    Client client;
    ASSERT_EQ(client.connect(served.start()), IED_ERROR_OK);

    struct Write {
        const char* reference;
        FunctionalConstraint fc;
        MmsValuePtr value;
        IedClientError error;
    };
    std::vector<Write> writes;
    writes.push_back({"LD/N.bool.t", IEC61850_FC_ST, own(MmsValue_newBoolean(false)), IED_ERROR_OK});
    writes.push_back({"LD/N.int", IEC61850_FC_ST, own(MmsValue_newIntegerFromInt32(1000)), IED_ERROR_OK});
    writes.push_back({"LD/N.int64", IEC61850_FC_ST, own(MmsValue_newIntegerFromInt64(-5000000000LL)), IED_ERROR_OK});
    writes.push_back({"LD/N.uint", IEC61850_FC_ST, own(MmsValue_newUnsignedFromUint32(300)), IED_ERROR_OK});
    writes.push_back({"LD/N.float", IEC61850_FC_MX, own(MmsValue_newFloat(0.1f)), IED_ERROR_OK});
    writes.push_back({"LD/N.double", IEC61850_FC_MX, own(MmsValue_newDouble(0.1)), IED_ERROR_OK});
    writes.push_back({"LD/N.visible", IEC61850_FC_DC, own(MmsValue_newVisibleString("")), IED_ERROR_OK});
    writes.push_back(
        {"LD/N.unicode", IEC61850_FC_DC, own(MmsValue_newMmsString("a longer text than before")), IED_ERROR_OK});
    writes.push_back({"LD/N.utc", IEC61850_FC_ST, own(MmsValue_newUtcTime(0)), IED_ERROR_OK});
    // N$MX$int is not in the model, and the expected result for writing it is access denied.
    writes.push_back({"LD/N.int", IEC61850_FC_ST, own(MmsValue_newVisibleString("1")), IED_ERROR_TYPE_INCONSISTENT});
    writes.push_back({"LD/N.int", IEC61850_FC_MX, own(MmsValue_newIntegerFromInt32(1)), IED_ERROR_ACCESS_DENIED});
    writes.push_back(
        {"LD/N.gone", IEC61850_FC_ST, own(MmsValue_newIntegerFromInt32(1)), IED_ERROR_OBJECT_DOES_NOT_EXIST});
    writes.push_back(
        {"LD/N.busy", IEC61850_FC_ST, own(MmsValue_newIntegerFromInt32(1)), IED_ERROR_TEMPORARILY_UNAVAILABLE});
    writes.push_back(
        {"LD/N.bad", IEC61850_FC_ST, own(MmsValue_newIntegerFromInt32(1)), IED_ERROR_OBJECT_VALUE_INVALID});
    for (const auto& write : writes) {
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_writeObject(client.connection, &error, write.reference, write.fc, write.value.get());
        EXPECT_EQ(error, write.error) << write.reference;
        // Only writes that succeeded are read back. Their value must then equal what was written.
        if (write.error != IED_ERROR_OK) continue;
        MmsValue* back = IedConnection_readObject(client.connection, &error, write.reference, write.fc);
        ASSERT_NE(back, nullptr) << write.reference;
        EXPECT_TRUE(MmsValue_equals(back, write.value.get())) << write.reference;
        MmsValue_delete(back);
    }
}

TEST(ClientServer, ValuesLargerThanOneTpduTravelInSegments) {
    Served served;
    served.model->addDomain("LD", {"N$DC$text"});
    served.model->setValue("LD", "N$DC$text", own(MmsValue_newMmsString("")));
    Client client;
    ASSERT_EQ(client.connect(served.start()), IED_ERROR_OK);
    // The text is 30000 characters. Writing it and reading it back equal requires the client to
    // send and reassemble it in pieces in both directions.
    const std::string text(30000, 'z');
    MmsValue* value = MmsValue_newMmsString(text.c_str());
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_writeObject(client.connection, &error, "LD/N.text", IEC61850_FC_DC, value);
    EXPECT_EQ(error, IED_ERROR_OK);
    MmsValue_delete(value);
    MmsValue* back = IedConnection_readObject(client.connection, &error, "LD/N.text", IEC61850_FC_DC);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(MmsValue_toString(back), text);
    MmsValue_delete(back);
}

TEST(ClientServer, DirectoryLargerThanOnePduComesInPieces) {
    Served served;
    // 300 domains of long names, and one domain of 6000 names with duplicates, unsorted.
    Names domains;
    // The suffixes run from 999 down to 700, all three digits long, so the list is in descending
    // order. The expected list is this order, not a sorted one.
    for (int i = 0; i < 300; ++i) domains.push_back("Device" + std::string(50, 'x') + std::to_string(999 - i));
    for (const auto& domain : domains) served.model->addDomain(domain, {"LLN0"});
    Names big;
    for (int i = 0; i < 2000; ++i) {
        // 7919 shares no factor with 2000, so i * 7919 % 2000 visits each of 0 to 1999 exactly
        // once in scrambled order. At i = 1 it gives LN1919.
        const std::string node = "LN" + std::to_string((i * 7919) % 2000);
        big.push_back(node);
        big.push_back(node + "$ST$Pos");
        big.push_back(node + "$ST$Pos$stVal");
    }
    big.push_back("LN5$ST$Pos");        // a duplicate data object
    big.push_back("LN5$ST$Pos$stVal");  // a duplicate attribute
    // The duplicates must appear once in the directories. The CF copy adds a second stVal under
    // another constraint.
    big.push_back("LN5$CF$Pos$stVal");  // the same name under another constraint
    served.model->addDomain("BIG", big);
    ServerOptions options;
    // The server's maximum PDU size is 1000, so every directory below needs several continued
    // requests.
    options.maxPduSize = 1000;
    Client client;
    ASSERT_EQ(client.connect(served.start(options)), IED_ERROR_OK);

    IedClientError error = IED_ERROR_UNKNOWN;
    Names expectedDevices = domains;
    expectedDevices.push_back("BIG");
    EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceList(client.connection, &error)), expectedDevices);
    EXPECT_EQ(error, IED_ERROR_OK);

    Names nodes;
    // The logical nodes are the names without $, in the order they were added.
    for (const auto& name : big) {
        if (name.find('$') == std::string::npos) nodes.push_back(name);
    }
    EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceDirectory(client.connection, &error, "BIG")), nodes);
    EXPECT_EQ(
        namesOf(IedConnection_getLogicalNodeDirectory(client.connection, &error, "BIG/LN5", ACSI_CLASS_DATA_OBJECT)),
        Names{"Pos"});
    EXPECT_EQ(namesOf(IedConnection_getDataDirectoryFC(client.connection, &error, "BIG/LN5.Pos")),
              (Names{"stVal[ST]", "stVal[CF]"}));
    EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceDirectory(client.connection, &error, domains[7].c_str())),
              Names{"LLN0"});
}

TEST(ClientServer, DirectoryIsKeptAfterTheServerIsGone) {
    Served served;
    served.model->addDomain("LD", {"LLN0", "LLN0$ST$Mod", "LLN0$ST$Mod$stVal"});
    Client client;
    ASSERT_EQ(client.connect(served.start()), IED_ERROR_OK);
    IedClientError error = IED_ERROR_UNKNOWN;
    EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceList(client.connection, &error)), Names{"LD"});
    // The directory was fetched by getLogicalDeviceList. After stop, directory queries are
    // answered from that copy with OK, while a read needs the server and fails.
    served.server->stop();

    EXPECT_EQ(namesOf(IedConnection_getDataDirectoryFC(client.connection, &error, "LD/LLN0.Mod")), Names{"stVal[ST]"});
    EXPECT_EQ(error, IED_ERROR_OK);
    EXPECT_EQ(IedConnection_readObject(client.connection, &error, "LD/LLN0.Mod.stVal", IEC61850_FC_ST), nullptr);
    EXPECT_NE(error, IED_ERROR_OK);
}

TEST(ClientServer, NegotiatesWhatTheServerOffers) {
    Served served;
    served.model->addDomain("LD", {});
    ServerOptions options;
    options.maxPduSize = 2000;
    options.maxServOutstanding = 2;
    relvaro::client::ClientConnection client;
    ASSERT_EQ(client.connect("127.0.0.1", served.start(options)), IED_ERROR_OK);
    // The client adopts the sizes the server offered, so the results must equal the server's
    // options.
    EXPECT_EQ(client.maxPduSize(), 2000);
    EXPECT_EQ(client.maxOutstanding(), 2);
    // A second connect on a connected client is refused and leaves the first connection as it was.
    EXPECT_EQ(client.connect("127.0.0.1", served.server->port()), IED_ERROR_ALREADY_CONNECTED);
}

TEST(ClientServer, ConnectionLifecycle) {
    Served served;
    served.model->addDomain("LD", {"LLN0"});
    const auto port = served.start();

    {  // never connected: requests refused, close and destroy harmless
        Client client;
        IedClientError error = IED_ERROR_OK;
        EXPECT_EQ(IedConnection_getLogicalDeviceList(client.connection, &error), nullptr);
        EXPECT_EQ(error, IED_ERROR_NOT_CONNECTED);
        EXPECT_EQ(IedConnection_readObject(client.connection, &error, "LD/LLN0.Mod", IEC61850_FC_ST), nullptr);
        EXPECT_EQ(error, IED_ERROR_NOT_CONNECTED);
        // Closing a client that never connected, and closing it twice, must be harmless.
        IedConnection_close(client.connection);
        IedConnection_close(client.connection);
    }
    {  // connect, close, connect again: a new directory fetch
        Client client;
        ASSERT_EQ(client.connect(port), IED_ERROR_OK);
        IedClientError error = IED_ERROR_UNKNOWN;
        EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceList(client.connection, &error)), Names{"LD"});
        IedConnection_close(client.connection);
        // After close, requests are refused as on a client that never connected.
        EXPECT_EQ(IedConnection_readObject(client.connection, &error, "LD/LLN0.Mod", IEC61850_FC_ST), nullptr);
        EXPECT_EQ(error, IED_ERROR_NOT_CONNECTED);
        // LD2 is added to the shared model between the two connections. Seeing it proves the
        // directory is fetched again on reconnect.
        served.model->addDomain("LD2", {});
        ASSERT_EQ(client.connect(port), IED_ERROR_OK);
        EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceList(client.connection, &error)), (Names{"LD", "LD2"}));
    }
    {  // refused association, refused TCP: non-zero, destroyable
        Served refusing;
        ServerOptions options;
        options.refuseAssociation = true;
        Client client;
        EXPECT_EQ(client.connect(refusing.start(options)), IED_ERROR_CONNECTION_REJECTED);
        const auto closedPort = refusing.server->port();
        // After stop, the port has no listener, so the TCP connect is refused. Port 0 cannot be
        // reached either.
        refusing.server->stop();
        Client other;
        EXPECT_NE(other.connect(closedPort), IED_ERROR_OK);
        EXPECT_NE(other.connect(0), IED_ERROR_OK);
    }
}

}  // namespace
