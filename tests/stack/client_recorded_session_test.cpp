// The client against a replay of the recorded server: every frame the client sends must equal
// the recorded client frame, and what it makes of the answers must equal what was seen then.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "iec61850_client.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/linked_list_names.h"
#include "tests/support/test_support.h"

namespace {

using relvaro::test::HostilePeer;
using relvaro::test::PeerConnection;
using relvaro::test::recordedFrame;
using relvaro::test::toHex;

// Returns frame number `frame` of the recording named "session"; the peer uses these both as the
// frames the client must send and as the answers it sends back.
relvaro::test::Bytes recorded(int frame) { return recordedFrame("session", frame); }

using relvaro::test::namesOf;

// Builds one line of the walk in the layout of kExpectedWalk: the key, a colon, each name after a
// single space, then a newline. An empty list gives just "key:\n". For example, joined("LDs",
// {"simpleIOGenericIO"}) gives "LDs: simpleIOGenericIO\n".
std::string joined(const std::string& key, const std::vector<std::string>& names) {
    std::string line = key + ":";
    for (const auto& name : names) line += " " + name;
    return line + "\n";
}

// What the reference client saw of this server.
const char* const kExpectedWalk = R"(LDs: simpleIOGenericIO
simpleIOGenericIO: GGIO1 LLN0 LPHD1
simpleIOGenericIO/GGIO1: Mod SPCSO1 SPCSO2 SPCSO3 SPCSO4 NamPlt AnIn1 AnIn2 AnIn3 AnIn4 Beh Health Ind1 Ind2 Ind3 Ind4
simpleIOGenericIO/GGIO1.Mod: ctlModel[CF] q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.SPCSO1: ctlModel[CF] Oper[CO] ctlNum[ST] origin[ST] q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.SPCSO2: ctlModel[CF] Oper[CO] q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.SPCSO3: ctlModel[CF] Oper[CO] q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.SPCSO4: ctlModel[CF] Oper[CO] q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.NamPlt: d[DC] swRev[DC] vendor[DC]
simpleIOGenericIO/GGIO1.AnIn1: mag[MX] q[MX] t[MX]
simpleIOGenericIO/GGIO1.AnIn2: mag[MX] q[MX] t[MX]
simpleIOGenericIO/GGIO1.AnIn3: mag[MX] q[MX] t[MX]
simpleIOGenericIO/GGIO1.AnIn4: mag[MX] q[MX] t[MX]
simpleIOGenericIO/GGIO1.Beh: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.Health: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.Ind1: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.Ind2: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.Ind3: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/GGIO1.Ind4: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/LLN0: Mod NamPlt Beh Health
simpleIOGenericIO/LLN0.Mod: ctlModel[CF] q[ST] stVal[ST] t[ST]
simpleIOGenericIO/LLN0.NamPlt: configRev[DC] d[DC] swRev[DC] vendor[DC] ldNs[EX]
simpleIOGenericIO/LLN0.Beh: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/LLN0.Health: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/LPHD1: PhyNam PhyHealth Proxy
simpleIOGenericIO/LPHD1.PhyNam: vendor[DC]
simpleIOGenericIO/LPHD1.PhyHealth: q[ST] stVal[ST] t[ST]
simpleIOGenericIO/LPHD1.Proxy: q[ST] stVal[ST] t[ST]
)";

TEST(ClientRecordedSession, SendsTheRecordedFramesAndSeesWhatTheReferenceSaw) {
    std::mutex mutex;
    std::vector<std::string> mismatches;
    // client frames 4, 8, 10, 12, ..., 32; each answered by the next recorded frame
    std::vector<int> clientFrames{4, 8};
    // Adds 10, 12, …, 32 to 4 and 8, making 14 client frames. The peer expects them strictly in
    // this order.
    for (int frame = 10; frame <= 32; frame += 2) clientFrames.push_back(frame);

    // The peer checks each client frame byte for byte against the recording. On the first missing
    // or differing frame it records the hex and stops answering. The mutex guards mismatches
    // because the test thread reads them at the end.
    HostilePeer peer([&](PeerConnection& connection) {
        for (int frame : clientFrames) {
            const auto sent = connection.readTpkt();
            const auto expected = recorded(frame);
            if (!sent || *sent != expected) {
                std::lock_guard lock(mutex);
                mismatches.push_back("frame " + std::to_string(frame) + ": " + (sent ? toHex(*sent) : "nothing"));
                return;
            }
            // Frame 4 is answered by frame 6; every other client frame f is answered by f + 1. For
            // example, 8 gets 9 and 32 gets 33.
            connection.send(recorded(frame == 4 ? 6 : frame + 1));
        }
        // Holding the connection open until the client closes keeps the peer's work unfinished
        // until the close, so waitDone reflects the whole session.
        connection.waitForClose();
    });

    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    // The connect exchange is compared as well, since the first frame the peer reads is frame 4.
    IedConnection_connect(connection, &error, "127.0.0.1", peer.port());
    ASSERT_EQ(error, IED_ERROR_OK);

    // The requests below run in the same nested order as the lines of kExpectedWalk: device list,
    // then each device's nodes, each node's data objects, and each object's attributes. Any extra
    // or reordered request would be sent out of step with the recording and show up as a mismatch.
    std::string walk;
    const auto devices = namesOf(IedConnection_getLogicalDeviceList(connection, &error));
    ASSERT_EQ(error, IED_ERROR_OK);
    walk += joined("LDs", devices);
    for (const auto& device : devices) {
        const auto nodes = namesOf(IedConnection_getLogicalDeviceDirectory(connection, &error, device.c_str()));
        walk += joined(device, nodes);
        for (const auto& node : nodes) {
            const std::string nodeRef = device + "/" + node;
            const auto objects = namesOf(
                IedConnection_getLogicalNodeDirectory(connection, &error, nodeRef.c_str(), ACSI_CLASS_DATA_OBJECT));
            walk += joined(nodeRef, objects);
            for (const auto& object : objects) {
                const std::string objectRef = nodeRef + "." + object;
                // The names from getDataDirectoryFC carry their functional constraint in brackets,
                // as in "stVal[ST]", which is what the expected text compares against.
                walk +=
                    joined(objectRef, namesOf(IedConnection_getDataDirectoryFC(connection, &error, objectRef.c_str())));
            }
        }
    }
    EXPECT_EQ(walk, kExpectedWalk);

    struct Read {
        const char* reference;
        FunctionalConstraint fc;
        MmsType type;
    };
    // Every read expects IED_ERROR_OK, including the one for the nonexistent object. That server
    // refusal arrives as a value of type MMS_DATA_ACCESS_ERROR, not as a client error.
    const std::vector<Read> reads{
        {"simpleIOGenericIO/GGIO1.SPCSO1.stVal", IEC61850_FC_ST, MMS_BOOLEAN},
        {"simpleIOGenericIO/GGIO1.AnIn1.mag.f", IEC61850_FC_MX, MMS_FLOAT},
        {"simpleIOGenericIO/GGIO1.AnIn1.q", IEC61850_FC_MX, MMS_BIT_STRING},
        {"simpleIOGenericIO/GGIO1.AnIn1.t", IEC61850_FC_MX, MMS_UTC_TIME},
        {"simpleIOGenericIO/GGIO1.NamPlt.vendor", IEC61850_FC_DC, MMS_VISIBLE_STRING},
        {"simpleIOGenericIO/GGIO1.SPCSO1.ctlModel", IEC61850_FC_CF, MMS_INTEGER},
        {"simpleIOGenericIO/GGIO1.AnIn1", IEC61850_FC_MX, MMS_STRUCTURE},
        {"simpleIOGenericIO/GGIO1.Nope.stVal", IEC61850_FC_ST, MMS_DATA_ACCESS_ERROR},
    };
    for (const auto& read : reads) {
        MmsValue* value = IedConnection_readObject(connection, &error, read.reference, read.fc);
        EXPECT_EQ(error, IED_ERROR_OK) << read.reference;
        ASSERT_NE(value, nullptr) << read.reference;
        EXPECT_EQ(MmsValue_getType(value), read.type) << read.reference;
        if (read.type == MMS_DATA_ACCESS_ERROR) {
            EXPECT_EQ(MmsValue_getDataAccessError(value), DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
        }
        // AnIn1 under MX is a structure of three parts, matching "mag[MX] q[MX] t[MX]" in the
        // walk.
        if (read.type == MMS_STRUCTURE) {
            EXPECT_EQ(MmsValue_getArraySize(value), 3);
        }
        MmsValue_delete(value);
    }

    MmsValue* vendor = MmsValue_newVisibleString("Relvaro test");
    IedConnection_writeObject(connection, &error, "simpleIOGenericIO/GGIO1.NamPlt.vendor", IEC61850_FC_DC, vendor);
    EXPECT_EQ(error, IED_ERROR_OK);
    MmsValue_delete(vendor);
    MmsValue* ctlModel = MmsValue_newIntegerFromInt32(2);
    // The recorded answer refuses this CF write, so the client must map it to
    // IED_ERROR_ACCESS_DENIED, while the DC write above succeeds.
    IedConnection_writeObject(connection, &error, "simpleIOGenericIO/GGIO1.SPCSO1.ctlModel", IEC61850_FC_CF, ctlModel);
    EXPECT_EQ(error, IED_ERROR_ACCESS_DENIED);
    MmsValue_delete(ctlModel);

    // Closing lets the peer's waitForClose return, so waitDone can finish.
    IedConnection_close(connection);
    IedConnection_destroy(connection);
    EXPECT_TRUE(peer.waitDone());
    std::lock_guard lock(mutex);
    // Mismatches are reported only after the peer has finished, so the list is complete by this
    // point.
    for (const auto& mismatch : mismatches) ADD_FAILURE() << mismatch;
}

}  // namespace
