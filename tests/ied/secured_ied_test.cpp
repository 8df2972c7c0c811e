// The demo IED served with a password and read-only: our client with the right, a wrong and no
// password; a server that closes at the association request; what a read-only server serves and
// what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "iec61850/client/client_connection.h"
#include "iec61850/iso/iso_stack.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tests/support/hostile_peer.h"
#include "tools/relvaro-ied/demo_model.h"

namespace {

namespace fs = std::filesystem;
using relvaro::client::AssociationRefusal;
using relvaro::client::ClientConnection;
using relvaro::iso::Secret;
using relvaro::server::MmsServer;
using relvaro::server::ServerOptions;

// The wrong-password case below differs from this only in the case of its last letter.
constexpr const char* kPassword = "Bay-E1Q1 secret";

// Serves the demo IED with the given options on a free loopback port. EXPECT_TRUE is used because
// a fatal ASSERT cannot appear in a function that returns a value.
std::unique_ptr<MmsServer> serve(ServerOptions options) {
    auto server = std::make_unique<MmsServer>(relvaro::demo::makeDemoIed(), std::move(options));
    EXPECT_TRUE(server->start("127.0.0.1", 0));
    return server;
}

TEST(SecuredIed, PasswordRightWrongMissing) {
    ServerOptions options;
    options.password = Secret(std::string_view(kPassword));
    const auto server = serve(options);
    // A second server with default options, which asks for no password.
    const auto plain = serve({});

    const struct {
        const char* name;
        MmsServer* server;
        std::optional<std::string> password;
        IedClientError error;
        AssociationRefusal refusal;
    } cases[] = {
        {"right", server.get(), kPassword, IED_ERROR_OK, AssociationRefusal::None},
        {"wrong", server.get(), "Bay-E1Q1 secreT", IED_ERROR_CONNECTION_REJECTED,
         AssociationRefusal::AuthenticationFailed},
        {"empty", server.get(), "", IED_ERROR_CONNECTION_REJECTED, AssociationRefusal::AuthenticationFailed},
        {"missing", server.get(), std::nullopt, IED_ERROR_CONNECTION_REJECTED,
         AssociationRefusal::AuthenticationRequired},
        {"given to a server that asks none", plain.get(), kPassword, IED_ERROR_OK, AssociationRefusal::None},
    };
    // Each case uses a fresh connection. A password is set only when the optional holds one, so
    // "empty" sends an empty password while "missing" sends none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConnection connection;
        if (c.password) connection.setPassword(Secret(std::string_view(*c.password)));
        EXPECT_EQ(connection.connect("127.0.0.1", c.server->port()), c.error);
        EXPECT_EQ(connection.associationRefusal(), c.refusal);
        // A read after an accepted association shows the association actually serves requests.
        if (c.error == IED_ERROR_OK) {
            const auto value = connection.read("E1Q1CTRL/LLN0.Mod.stVal", IEC61850_FC_ST);
            EXPECT_EQ(value.error, IED_ERROR_OK);
        }
    }
    // Three refusals: wrong, empty and missing. The plain server's cases count on its own stats,
    // not on these.
    EXPECT_EQ(server->stats().refusedAuthentications, 3u);
}

// The C API's shapes: the parameter is copied, so it may go before the connect.
TEST(SecuredIed, PasswordThroughTheCApi) {
    ServerOptions options;
    options.password = Secret(std::string_view(kPassword));
    const auto server = serve(options);
    for (const bool givePassword : {true, false}) {
        SCOPED_TRACE(givePassword);
        IedConnection connection = IedConnection_create();
        if (givePassword) {
            AcseAuthenticationParameter auth = AcseAuthenticationParameter_create();
            AcseAuthenticationParameter_setAuthMechanism(auth, ACSE_AUTH_PASSWORD);
            std::string password = kPassword;
            // The setter takes a non-const char*, which the local string's data() supplies.
            AcseAuthenticationParameter_setPassword(auth, password.data());
            IsoConnectionParameters parameters =
                MmsConnection_getIsoConnectionParameters(IedConnection_getMmsConnection(connection));
            IsoConnectionParameters_setAcseAuthenticationParameter(parameters, auth);
            AcseAuthenticationParameter_destroy(auth);
        }
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connection, &error, "127.0.0.1", server->port());
        // Only the connection given the password is accepted. The other is rejected.
        EXPECT_EQ(error, givePassword ? IED_ERROR_OK : IED_ERROR_CONNECTION_REJECTED);
        IedConnection_destroy(connection);
    }
}

// Servers that refuse a password without a word close the connection after the AARQ.
TEST(SecuredIed, ClosedAtTheAssociationRequest) {
    // A peer that accepts the transport connection but never answers the association request. The
    // client must report this as ClosedAtRequest.
    relvaro::test::HostilePeer peer([](relvaro::test::PeerConnection& connection) {
        const auto request = connection.readTpkt();
        // Nothing arrived, or it could not be read: end the exchange without a reply.
        if (!request) return;
        // The COTP part starts after the 4-byte TPKT header.
        const auto cotp = relvaro::iso::decodeCotp(relvaro::iso::ByteView(*request).subspan(4));
        if (!cotp) return;
        connection.send(relvaro::iso::encodeConnectConfirm(cotp->connect, 1));
        // The association request is read and left unanswered; the peer's script ends here.
        connection.readTpkt();  // the association request, unanswered
    });
    ClientConnection connection;
    connection.setPassword(Secret(std::string_view("wrong")));
    EXPECT_EQ(connection.connect("127.0.0.1", peer.port()), IED_ERROR_CONNECTION_REJECTED);
    EXPECT_EQ(connection.associationRefusal(), AssociationRefusal::ClosedAtRequest);
}

TEST(SecuredIed, ReadOnlyServesReadsAndReportsRefusesChanges) {
    // The random seed in the folder name keeps runs with different seeds from sharing a folder.
    const fs::path folder = fs::temp_directory_path() /
                            ("relvaro-read-only-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(folder);
    // A real file, so that the refused deletion below can be checked by the file still being
    // there.
    std::ofstream(folder / "keep.txt") << "kept";
    ServerOptions options;
    options.readOnly = true;
    options.fileFolder = folder.string();
    const auto server = serve(options);

    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(connection, &error, "127.0.0.1", server->port());
    ASSERT_EQ(error, IED_ERROR_OK);

    // Served: reads, directories, file listing, report control blocks.
    MmsValue* position = IedConnection_readObject(connection, &error, "E1Q1CTRL/CSWI4.Pos.stVal", IEC61850_FC_ST);
    EXPECT_EQ(error, IED_ERROR_OK);
    LinkedList files = IedConnection_getFileDirectory(connection, &error, nullptr);
    EXPECT_EQ(error, IED_ERROR_OK);
    // Frees both the list and each directory entry it holds.
    LinkedList_destroyDeep(files, reinterpret_cast<LinkedListValueDeleteFunction>(FileDirectoryEntry_destroy));
    ClientReportControlBlock rcb =
        IedConnection_getRCBValues(connection, &error, "E1Q1CTRL/LLN0.RP.urcbEvents01", nullptr);
    ASSERT_EQ(error, IED_ERROR_OK);
    // Enabling reporting writes to a report control block, yet a read-only server still grants it.
    ClientReportControlBlock_setRptEna(rcb, true);
    IedConnection_setRCBValues(connection, &error, rcb, RCB_ELEMENT_RPT_ENA, true);
    EXPECT_EQ(error, IED_ERROR_OK);
    ClientReportControlBlock_destroy(rcb);

    // Refused with object-access-denied: writes, controls, data set definition, file deletion.
    MmsValue* deadband = MmsValue_newUnsignedFromUint32(500);
    IedConnection_writeObject(connection, &error, "E1Q1MEAS/MMXU1.TotW.db", IEC61850_FC_CF, deadband);
    // A configuration write must be refused with access denied.
    EXPECT_EQ(error, IED_ERROR_ACCESS_DENIED);
    MmsValue_delete(deadband);

    ControlObjectClient control = ControlObjectClient_create("E1Q1CTRL/CSWI4.Pos", connection);
    ASSERT_NE(control, nullptr);
    MmsValue* close = MmsValue_newBoolean(true);
    // The operate must fail. The position read again below must equal the first reading, so the
    // control changed nothing.
    EXPECT_FALSE(ControlObjectClient_operate(control, close, 0));
    MmsValue_delete(close);
    ControlObjectClient_destroy(control);
    MmsValue* after = IedConnection_readObject(connection, &error, "E1Q1CTRL/CSWI4.Pos.stVal", IEC61850_FC_ST);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(MmsValue_equals(position, after));
    MmsValue_delete(after);
    MmsValue_delete(position);

    LinkedList members = LinkedList_create();
    // LinkedList_add takes a non-const pointer. LinkedList_destroyStatic frees only the list
    // nodes, not the string literal.
    LinkedList_add(members, const_cast<char*>("E1Q1MEAS/MMXU1.TotW[MX]"));
    IedConnection_createDataSet(connection, &error, "E1Q1MEAS/LLN0.mine", members);
    EXPECT_EQ(error, IED_ERROR_ACCESS_DENIED);
    LinkedList_destroyStatic(members);

    IedConnection_deleteFile(connection, &error, "keep.txt");
    EXPECT_EQ(error, IED_ERROR_ACCESS_DENIED);
    // The refused deletion left the file in place.
    EXPECT_TRUE(fs::exists(folder / "keep.txt"));

    IedConnection_destroy(connection);
    // Removes the temporary folder along with keep.txt.
    fs::remove_all(folder);
}

}  // namespace
