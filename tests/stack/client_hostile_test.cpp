// The client against a scripted peer that answers late, wrongly, partly or not at all: every
// request ends with the right error within its time-out and the connection stays destroyable.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850_client.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/linked_list_names.h"

namespace {

using relvaro::test::Bytes;
using relvaro::test::HostilePeer;
using relvaro::test::invokeIdOf;
using relvaro::test::PeerConnection;
using relvaro::test::wrapPdu;
namespace mms = relvaro::mms;
namespace iso = relvaro::iso;
using Names = std::vector<std::string>;

// RefusedReferencesSendNothing compares all bytes the peer received against this sum, so any
// request that got sent would show as extra bytes.
constexpr std::size_t kAssociationBytes = 22 + 187;  // the client's CR and association request

using relvaro::test::namesOf;

// Connect and request time-outs of 300 ms let the silent cases end quickly.
struct Client {
    IedConnection connection = IedConnection_create();
    Client() {
        IedConnection_setConnectTimeout(connection, 300);
        IedConnection_setRequestTimeout(connection, 300);
    }
    ~Client() { IedConnection_destroy(connection); }
    IedClientError connect(std::uint16_t port) {
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connection, &error, "127.0.0.1", port);
        return error;
    }
};

// The value is freed right after encoding, so callers pass a freshly made value and keep nothing
// to free.
Bytes readResponse(std::uint32_t id, MmsValue* value) {
    Bytes pdu = mms::encodeReadResponse(id, {value});
    MmsValue_delete(value);
    return pdu;
}

// Puts the four-octet TPKT header in front: version 3, a reserved zero, then the length including
// the header in two octets, high first; a 10-octet TPDU gives length 14, octets 0x00 0x0E.
Bytes tpkt(Bytes tpdu) {
    const std::size_t length = tpdu.size() + 4;
    tpdu.insert(tpdu.begin(), {0x03, 0x00, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    return tpdu;
}

// The user data of a wrapped PDU (after TPKT and DT header), for hand-made segmentation.
Bytes userDataOf(const Bytes& wrapped) { return Bytes(wrapped.begin() + 7, wrapped.end()); }

using Answer = std::function<void(PeerConnection&, std::uint32_t invokeId)>;

struct ReadCase {
    const char* name;
    Answer answer;
    IedClientError expected;
};

// Each case gets its own peer, which associates, reads one request, answers it through the case
// script using the request's invoke id, and then waits for the client to close.
TEST(ClientHostile, ReadAnswers) {
    const std::vector<ReadCase> cases{
        {"silent", [](PeerConnection&, std::uint32_t) {}, IED_ERROR_TIMEOUT},
        {"wrong invoke id only",
         [](PeerConnection& c, std::uint32_t id) { c.sendPdu(readResponse(id + 100, MmsValue_newBoolean(true))); },
         IED_ERROR_TIMEOUT},
        {"wrong invoke id, then the right one",
         [](PeerConnection& c, std::uint32_t id) {
             c.sendPdu(readResponse(id + 1, MmsValue_newBoolean(false)));
             c.sendPdu(readResponse(id, MmsValue_newBoolean(true)));
         },
         IED_ERROR_OK},
        {"unsolicited PDUs, then the answer",
         [](PeerConnection& c, std::uint32_t id) {
             c.sendPdu(Bytes{0xA3, 0x03, 0xA0, 0x01, 0x00});    // unconfirmed
             c.sendPdu(Bytes{0x30, 0x00});                      // not MMS at all
             c.sendPdu(mms::encodeReject(std::nullopt, 5, 1));  // reject of nothing
             c.sendPdu(readResponse(id, MmsValue_newBoolean(true)));
         },
         IED_ERROR_OK},
        {"answer in two segments",
         [](PeerConnection& c, std::uint32_t id) {
             // Splits the user data of one wrapped response between two DT TPDUs: the first with
             // the end-of-TSDU bit clear (0x00), the last with it set (0x80), so the client has to
             // join them before decoding.
             const Bytes data = userDataOf(wrapPdu(readResponse(id, MmsValue_newBoolean(true))));
             const auto half = static_cast<std::ptrdiff_t>(data.size() / 2);
             Bytes first{0x02, 0xF0, 0x00};
             first.insert(first.end(), data.begin(), data.begin() + half);
             Bytes last{0x02, 0xF0, 0x80};
             last.insert(last.end(), data.begin() + half, data.end());
             c.send(tpkt(first));
             c.send(tpkt(last));
         },
         IED_ERROR_OK},
        {"closed mid-answer",
         [](PeerConnection& c, std::uint32_t id) {
             const Bytes whole = wrapPdu(readResponse(id, MmsValue_newBoolean(true)));
             // Only the first 10 octets of the frame go out before the close.
             c.send(Bytes(whole.begin(), whole.begin() + 10));
             c.close();
         },
         IED_ERROR_CONNECTION_LOST},
        {"closed without answer", [](PeerConnection& c, std::uint32_t) { c.close(); }, IED_ERROR_CONNECTION_LOST},
        {"truncated TPKT, then silence",
         [](PeerConnection& c, std::uint32_t id) {
             const Bytes whole = wrapPdu(readResponse(id, MmsValue_newBoolean(true)));
             // The last three octets are held back, so the TPKT length promises more than arrives
             // and the client waits until the time-out.
             c.send(Bytes(whole.begin(), whole.end() - 3));
         },
         IED_ERROR_TIMEOUT},
        {"TPKT larger than the TPDU size",
         [](PeerConnection& c, std::uint32_t) {
             // A DT TPDU of 9000 octets, 9004 with its TPKT header; the client has to drop the
             // connection rather than accept it.
             Bytes dt{0x02, 0xF0, 0x80};
             dt.resize(9000, 0x00);
             c.send(tpkt(dt));
         },
         IED_ERROR_CONNECTION_LOST},
        {"TPKT of another version",
         [](PeerConnection& c, std::uint32_t id) {
             Bytes whole = wrapPdu(readResponse(id, MmsValue_newBoolean(true)));
             // The TPKT version octet is changed from 3 to 4.
             whole[0] = 0x04;
             c.send(whole);
         },
         IED_ERROR_CONNECTION_LOST},
        {"TPKT length below its header",
         [](PeerConnection& c, std::uint32_t) {
             // A TPKT length of 3 is shorter than its own four-octet header.
             c.send(Bytes{0x03, 0x00, 0x00, 0x03});
         },
         IED_ERROR_CONNECTION_LOST},
        {"session abort",
         [](PeerConnection& c, std::uint32_t) {
             // The abort goes out in data TPKTs of at most 8192 octets, as a real peer would send
             // it.
             for (const auto& t : iso::encodeDataTpkts(iso::encodeAbort(), 8192)) c.send(t);
         },
         IED_ERROR_CONNECTION_LOST},
        {"COTP disconnect", [](PeerConnection& c, std::uint32_t) { c.send(iso::encodeDisconnectRequest(1, 0)); },
         IED_ERROR_CONNECTION_LOST},
        {"confirmed error",
         [](PeerConnection& c, std::uint32_t id) {
             c.sendPdu(mms::encodeConfirmedError(id, {7, 2}));
         },
         IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {"reject of the request", [](PeerConnection& c, std::uint32_t id) { c.sendPdu(mms::encodeReject(id, 1, 4)); },
         IED_ERROR_UNKNOWN},
        {"read response without results",
         [](PeerConnection& c, std::uint32_t id) {
             c.sendPdu(Bytes{0xA1, 0x07, 0x02, 0x01, static_cast<std::uint8_t>(id), 0xA4, 0x02, 0xA1, 0x00});
         },
         IED_ERROR_MALFORMED_MESSAGE},
        {"read response with an undecodable result",
         [](PeerConnection& c, std::uint32_t id) {
             c.sendPdu(
                 Bytes{0xA1, 0x09, 0x02, 0x01, static_cast<std::uint8_t>(id), 0xA4, 0x04, 0xA1, 0x02, 0x9F, 0x7F});
         },
         IED_ERROR_MALFORMED_MESSAGE},
        {"read response with two results",
         [](PeerConnection& c, std::uint32_t id) {
             // Two results answer a read of one variable.
             MmsValue* a = MmsValue_newBoolean(true);
             MmsValue* b = MmsValue_newBoolean(false);
             c.sendPdu(mms::encodeReadResponse(id, {a, b}));
             MmsValue_delete(a);
             MmsValue_delete(b);
         },
         IED_ERROR_MALFORMED_MESSAGE},
        {"response of another service",
         [](PeerConnection& c, std::uint32_t id) { c.sendPdu(mms::encodeWriteResponse(id, {mms::WriteResult{}})); },
         IED_ERROR_MALFORMED_MESSAGE},
    };
    for (const auto& c : cases) {
        // The peer is declared before the client, so the client is destroyed first at the end of
        // each round.
        HostilePeer peer([&](PeerConnection& connection) {
            if (!connection.associate()) return;
            const auto request = connection.readPdu();
            if (!request || !invokeIdOf(*request)) return;
            c.answer(connection, *invokeIdOf(*request));
            connection.waitForClose();
        });
        Client client;
        ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK) << c.name;
        IedClientError error = IED_ERROR_OK;
        MmsValue* value = IedConnection_readObject(client.connection, &error, "LD/LN.DO.DA", IEC61850_FC_ST);
        EXPECT_EQ(error, c.expected) << c.name;
        // A value comes back exactly when the expected outcome is success.
        EXPECT_EQ(value != nullptr, c.expected == IED_ERROR_OK) << c.name;
        if (value != nullptr) {
            // Each successful case answers the matching invoke id with true, so false would mean
            // the decoy sent under another id was taken.
            EXPECT_TRUE(MmsValue_getBoolean(value)) << c.name;
        }
        MmsValue_delete(value);
        // a lost connection refuses further requests at once
        if (c.expected == IED_ERROR_CONNECTION_LOST) {
            EXPECT_EQ(IedConnection_readObject(client.connection, &error, "LD/LN.DO.DA", IEC61850_FC_ST), nullptr);
            EXPECT_EQ(error, IED_ERROR_NOT_CONNECTED) << c.name;
        }
    }
}

struct WriteCase {
    const char* name;
    Answer answer;
    IedClientError expected;
};

TEST(ClientHostile, WriteAnswers) {
    // Builds an answer that sends a write response with the given results, one per variable
    // written.
    auto results = [](std::vector<mms::WriteResult> list) {
        return [list](PeerConnection& c, std::uint32_t id) { c.sendPdu(mms::encodeWriteResponse(id, list)); };
    };
    const std::vector<WriteCase> cases{
        {"accepted", results({{true, DATA_ACCESS_ERROR_SUCCESS}}), IED_ERROR_OK},
        {"access denied", results({{false, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED}}), IED_ERROR_ACCESS_DENIED},
        {"non-existent", results({{false, DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT}}), IED_ERROR_OBJECT_DOES_NOT_EXIST},
        {"type inconsistent", results({{false, DATA_ACCESS_ERROR_TYPE_INCONSISTENT}}), IED_ERROR_TYPE_INCONSISTENT},
        {"hardware fault", results({{false, DATA_ACCESS_ERROR_HARDWARE_FAULT}}), IED_ERROR_HARDWARE_FAULT},
        {"two results", results({{true, DATA_ACCESS_ERROR_SUCCESS}, {true, DATA_ACCESS_ERROR_SUCCESS}}),
         IED_ERROR_MALFORMED_MESSAGE},
        {"no results", results({}), IED_ERROR_MALFORMED_MESSAGE},
        {"confirmed error",
         [](PeerConnection& c, std::uint32_t id) {
             c.sendPdu(mms::encodeConfirmedError(id, {7, 3}));
         },
         IED_ERROR_ACCESS_DENIED},
        {"silent", [](PeerConnection&, std::uint32_t) {}, IED_ERROR_TIMEOUT},
    };
    for (const auto& c : cases) {
        HostilePeer peer([&](PeerConnection& connection) {
            if (!connection.associate()) return;
            const auto request = connection.readPdu();
            if (!request || !invokeIdOf(*request)) return;
            c.answer(connection, *invokeIdOf(*request));
            connection.waitForClose();
        });
        Client client;
        ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK) << c.name;
        IedClientError error = IED_ERROR_OK;
        // The test frees its value itself once the write call has returned.
        MmsValue* value = MmsValue_newIntegerFromInt32(1);
        IedConnection_writeObject(client.connection, &error, "LD/LN.DO.DA", IEC61850_FC_SP, value);
        MmsValue_delete(value);
        EXPECT_EQ(error, c.expected) << c.name;
    }
}

struct ConnectCase {
    const char* name;
    std::function<void(PeerConnection&)> script;
    IedClientError expected;
};

TEST(ClientHostile, FailedAssociations) {
    // Reads the connection request, confirms it, reads the association request, and answers that
    // with the given TSDU in data TPKTs of at most 8192 octets.
    auto afterConfirm = [](Bytes tsdu) {
        return [tsdu](PeerConnection& c) {
            c.readTpkt();
            c.send(relvaro::test::connectConfirmFrame());
            c.readTpkt();
            for (const auto& t : iso::encodeDataTpkts(tsdu, 8192)) c.send(t);
            c.waitForClose();
        };
    };
    const std::vector<ConnectCase> cases{
        {"silent", [](PeerConnection& c) { c.waitForClose(); }, IED_ERROR_TIMEOUT},
        {"confirm, then silent",
         [](PeerConnection& c) {
             c.readTpkt();
             c.send(relvaro::test::connectConfirmFrame());
             c.waitForClose();
         },
         IED_ERROR_TIMEOUT},
        {"closed at once", [](PeerConnection& c) { c.close(); }, IED_ERROR_CONNECTION_REJECTED},
        {"disconnect instead of confirm",
         [](PeerConnection& c) {
             c.readTpkt();
             c.send(iso::encodeDisconnectRequest(1, 0));
             c.waitForClose();
         },
         IED_ERROR_CONNECTION_REJECTED},
        {"garbage instead of confirm",
         [](PeerConnection& c) {
             c.readTpkt();
             c.send(Bytes{0x03, 0x00, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04});
             c.waitForClose();
         },
         IED_ERROR_CONNECTION_REJECTED},
        {"association refused", afterConfirm(iso::encodeAssociateRefuse()), IED_ERROR_CONNECTION_REJECTED},
        {"association aborted", afterConfirm(iso::encodeAbort()), IED_ERROR_CONNECTION_REJECTED},
        {"association answered with data", afterConfirm(iso::encodeUserData(Bytes{0xA9, 0x00})),
         IED_ERROR_CONNECTION_REJECTED},
        {"closed during the association",
         [](PeerConnection& c) {
             c.readTpkt();
             c.send(relvaro::test::connectConfirmFrame());
             c.readTpkt();
             c.close();
         },
         IED_ERROR_CONNECTION_REJECTED},
    };
    // After any failed association, the connection must refuse requests with
    // IED_ERROR_NOT_CONNECTED.
    for (const auto& c : cases) {
        HostilePeer peer(c.script);
        Client client;
        EXPECT_EQ(client.connect(peer.port()), c.expected) << c.name;
        IedClientError error = IED_ERROR_OK;
        EXPECT_EQ(IedConnection_getLogicalDeviceList(client.connection, &error), nullptr) << c.name;
        EXPECT_EQ(error, IED_ERROR_NOT_CONNECTED) << c.name;
    }
}

TEST(ClientHostile, RefusedReferencesSendNothing) {
    // The peer only associates and waits; everything it receives is recorded and checked at the
    // end.
    HostilePeer peer([](PeerConnection& c) {
        if (c.associate()) c.waitForClose();
    });
    {
        Client client;
        ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK);
        // rest62 is "LN.DO." (6 characters) plus 56, so 62 characters, which bounds the part after
        // the slash in the cases below.
        const std::string device64(64, 'D');
        const std::string rest62 = "LN.DO." + std::string(56, 'x');
        const std::vector<std::string> refused{
            device64 + "D/" + rest62,       // 65 before the slash
            device64 + "/" + rest62 + "x",  // 63 after it
            "LD/" + rest62 + "x",
            "LDLN.DO.DA",  // no slash
            "",
        };
        for (const auto& reference : refused) {
            for (const auto fc : {IEC61850_FC_ST, IEC61850_FC_CF, IEC61850_FC_NONE}) {
                IedClientError error = IED_ERROR_OK;
                EXPECT_EQ(IedConnection_readObject(client.connection, &error, reference.c_str(), fc), nullptr);
                EXPECT_EQ(error, IED_ERROR_OBJECT_REFERENCE_INVALID) << reference << " " << fc;
                MmsValue* value = MmsValue_newBoolean(true);
                IedConnection_writeObject(client.connection, &error, reference.c_str(), fc, value);
                MmsValue_delete(value);
                EXPECT_EQ(error, IED_ERROR_OBJECT_REFERENCE_INVALID) << reference << " " << fc;
            }
        }
        // 3 + 127 = 130 characters.
        const std::string long130 = "LD/" + std::string(127, 'x');
        IedClientError error = IED_ERROR_OK;
        EXPECT_EQ(IedConnection_getDataDirectoryFC(client.connection, &error, long130.c_str()), nullptr);
        EXPECT_EQ(error, IED_ERROR_OBJECT_REFERENCE_INVALID);
        EXPECT_EQ(
            IedConnection_getLogicalNodeDirectory(client.connection, &error, long130.c_str(), ACSI_CLASS_DATA_OBJECT),
            nullptr);
        EXPECT_EQ(error, IED_ERROR_OBJECT_REFERENCE_INVALID);
    }
    // The client's block has ended, so the connection is destroyed before the peer's received
    // bytes are counted.
    ASSERT_TRUE(peer.waitDone());
    EXPECT_EQ(peer.received().size(), kAssociationBytes);
}

TEST(ClientHostile, FailedDirectoryFetchKeepsNothing) {
    std::atomic<int> requests{0};
    HostilePeer peer([&](PeerConnection& c) {
        if (!c.associate()) return;
        // first fetch: domains answered in two pieces (the first without moreFollows), then
        // the first domain's names rejected; second fetch: everything answered
        for (int round = 0; round < 2; ++round) {
            auto request = c.readPdu();
            if (!request) return;
            // Each round handles two requests for the device list and two for device contents:
            // four in the first round and four in the second, eight in all.
            ++requests;
            const std::uint8_t id = static_cast<std::uint8_t>(*invokeIdOf(*request));
            c.sendPdu(Bytes{0xA1, 0x0A, 0x02, 0x01, id, 0xA1, 0x05, 0xA0, 0x03, 0x1A, 0x01, 'A'});
            request = c.readPdu();
            if (!request) return;
            ++requests;
            const auto pdu = mms::decodePdu(*request);
            const auto getNameList = pdu ? mms::decodeGetNameListRequest(pdu->serviceElement) : std::nullopt;
            // If the second list request does not continue after "A", the peer stops and the count
            // stays below eight.
            if (!getNameList || getNameList->continueAfter != std::optional<std::string>("A")) return;
            c.sendPdu(mms::encodeGetNameListResponse(*pdu->invokeId, {{"B"}, false}));
            for (const char* domain : {"A", "B"}) {
                request = c.readPdu();
                if (!request) return;
                ++requests;
                const auto id2 = *invokeIdOf(*request);
                // In the first round the second domain's names are rejected, which fails the whole
                // first fetch.
                if (round == 0 && domain[0] == 'B') {
                    c.sendPdu(mms::encodeReject(id2, 1, 1));
                    break;
                }
                c.sendPdu(mms::encodeGetNameListResponse(id2, {{std::string("LN") + domain}, false}));
            }
        }
        c.waitForClose();
    });
    {
        Client client;
        ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK);
        IedClientError error = IED_ERROR_OK;
        // The first fetch fails partway, and nothing from it may be kept.
        EXPECT_EQ(IedConnection_getLogicalDeviceDirectory(client.connection, &error, "A"), nullptr);
        EXPECT_NE(error, IED_ERROR_OK);
        // The second fetch gets the whole model; the directory calls after it send no requests,
        // since the count stays at eight, and the unknown device "C" is refused without a request.
        EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceList(client.connection, &error)), (Names{"A", "B"}));
        EXPECT_EQ(error, IED_ERROR_OK);
        EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceDirectory(client.connection, &error, "B")), Names{"LNB"});
        EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceDirectory(client.connection, &error, "A")), Names{"LNA"});
        EXPECT_EQ(IedConnection_getLogicalDeviceDirectory(client.connection, &error, "C"), nullptr);
        EXPECT_EQ(error, IED_ERROR_OBJECT_REFERENCE_INVALID);
    }
    ASSERT_TRUE(peer.waitDone());
    EXPECT_EQ(requests, 8);
}

TEST(ClientHostile, OutstandingRequestsGetTheirOwnAnswers) {
    constexpr int kRequests = 3;
    // The peer reads all three requests before answering any of them, so all three are outstanding
    // at once.
    HostilePeer peer([](PeerConnection& c) {
        if (!c.associate()) return;
        std::vector<Bytes> requests;
        for (int i = 0; i < kRequests; ++i) {
            auto request = c.readPdu();
            if (!request) return;
            requests.push_back(std::move(*request));
        }
        // answers in reverse order; each value is the length of the item name asked for
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            const auto pdu = mms::decodePdu(*it);
            const auto read = pdu ? mms::decodeReadRequest(pdu->serviceElement) : std::nullopt;
            if (!read || read->variables.empty()) return;
            c.sendPdu(readResponse(*pdu->invokeId,
                                   MmsValue_newIntegerFromInt32(static_cast<int>(read->variables[0].itemId.size()))));
        }
        c.waitForClose();
    });
    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(connection, &error, "127.0.0.1", peer.port());
    ASSERT_EQ(error, IED_ERROR_OK);
    // Each thread writes only its own index; -1 stays where no valid answer came.
    std::vector<int> values(kRequests, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        threads.emplace_back([&, i] {
            // The three references end in x, xx and xxx, so each thread expects its own length
            // back.
            const std::string reference = "LD/LN.DO" + std::string(static_cast<std::size_t>(i + 1), 'x');
            IedClientError e = IED_ERROR_UNKNOWN;
            MmsValue* value = IedConnection_readObject(connection, &e, reference.c_str(), IEC61850_FC_ST);
            if (e == IED_ERROR_OK && value != nullptr) values[static_cast<std::size_t>(i)] = MmsValue_toInt32(value);
            MmsValue_delete(value);
        });
    }
    // All threads finish before the connection is destroyed, since they share it by reference.
    for (auto& thread : threads) thread.join();
    IedConnection_destroy(connection);
    EXPECT_EQ(values, (std::vector<int>{9, 10, 11}));  // "LN$ST$DO" + x, xx, xxx
}

}  // namespace
