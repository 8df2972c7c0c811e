// The MMS server on 127.0.0.1: the client library browses, reads and writes through it;
// several associations at once; a bad peer loses only its own association; stop and restart.
#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio.hpp>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tests/support/test_support.h"

namespace relvaro::server {
namespace {

// Wraps a new 32-bit integer MmsValue in an MmsValuePtr, the form that attribute() and the write
// tables below take.
MmsValuePtr int32(int v) { return MmsValuePtr(MmsValue_newIntegerFromInt32(v)); }

// Builds one logical device, BAY1, with LLN0 (Mod with stVal, q and ctlModel; NamPlt.vendor) and
// GGIO1.AnIn1 (mag.f and t). The browse, read and write tests depend on these values: stVal 1, f
// -0.5, t 1700000000 and vendor "Relvaro".
std::shared_ptr<IedModel> bayModel() {
    auto model = std::make_shared<IedModel>();
    auto& ld = model->logicalDevice("BAY1");
    auto& lln0 = ld.logicalNode("LLN0");
    auto& mod = lln0.dataObject("Mod");
    mod.attribute("stVal", IEC61850_FC_ST, int32(1));
    mod.attribute("q", IEC61850_FC_ST, MmsValuePtr(MmsValue_newBitString(13)));
    // ctlModel is the only attribute given false here, and the write table in the first test
    // expects a write to it to be refused with IED_ERROR_ACCESS_DENIED.
    mod.attribute("ctlModel", IEC61850_FC_CF, int32(1), false);
    lln0.dataObject("NamPlt").attribute("vendor", IEC61850_FC_DC, MmsValuePtr(MmsValue_newVisibleString("Relvaro")));
    auto& anIn = ld.logicalNode("GGIO1").dataObject("AnIn1");
    // attribute() returns the new node, so the chained call nests f inside mag, which is what the
    // reference "AnIn1.mag.f" reads.
    anIn.attribute("mag", IEC61850_FC_MX).attribute("f", IEC61850_FC_MX, MmsValuePtr(MmsValue_newFloat(-0.5f)));
    // t is declared after mag, so reading AnIn1 as a whole yields a two-element structure whose
    // element 1 is this timestamp.
    anIn.attribute("t", IEC61850_FC_MX, MmsValuePtr(MmsValue_newUtcTime(1700000000)));
    return model;
}

// An owned client connection.
struct Connection {
    // Ties the lifetime of one client handle to this object; every test leaves the destructor to
    // release it.
    Connection() : handle(IedConnection_create()) {}
    ~Connection() { IedConnection_destroy(handle); }
    // Copies are deleted so that a handle is destroyed only once; the multi-client test holds its
    // connections through unique_ptr.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    IedConnection handle;
};

// Copies each string of a client name list into a vector and then destroys the list, so the caller
// owns only the copies. The walk starts at the element after the head, because a LinkedList head
// carries no data.
std::vector<std::string> texts(LinkedList list) {
    std::vector<std::string> out;
    for (LinkedList e = LinkedList_getNext(list); e; e = LinkedList_getNext(e))
        out.emplace_back(static_cast<const char*>(LinkedList_getData(e)));
    LinkedList_destroy(list);
    return out;
}

TEST(ServerNetworkTest, ClientBrowsesReadsAndWrites) {
    MmsServer server(bayModel());
    // Port 0 lets the operating system pick a free port; port() then reports the port that was
    // bound, so it must not be 0.
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    ASSERT_NE(server.port(), 0);

    Connection c;
    // Starting from UNKNOWN means a connect that never sets the error still fails the assertion.
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(c.handle, &error, "127.0.0.1", server.port());
    ASSERT_EQ(error, IED_ERROR_OK);

    // Each browse result is compared as a whole vector, so both the names and their order are
    // checked.
    EXPECT_EQ(texts(IedConnection_getLogicalDeviceList(c.handle, &error)), std::vector<std::string>{"BAY1"});
    EXPECT_EQ(error, IED_ERROR_OK);
    EXPECT_EQ(texts(IedConnection_getLogicalDeviceDirectory(c.handle, &error, "BAY1")),
              (std::vector<std::string>{"LLN0", "GGIO1"}));
    EXPECT_EQ(texts(IedConnection_getLogicalNodeDirectory(c.handle, &error, "BAY1/LLN0", ACSI_CLASS_DATA_OBJECT)),
              (std::vector<std::string>{"Mod", "NamPlt"}));
    // ctlModel is listed first although it was declared last, so this check pins the server's
    // ordering rather than the declaration order.
    EXPECT_EQ(texts(IedConnection_getDataDirectoryFC(c.handle, &error, "BAY1/LLN0.Mod")),
              (std::vector<std::string>{"ctlModel[CF]", "stVal[ST]", "q[ST]"}));
    EXPECT_EQ(error, IED_ERROR_OK);

    // A leaf is read by its full dotted reference with FC MX; the server maps this reference to
    // the MMS name GGIO1$MX$AnIn1$mag$f.
    MmsValuePtr value(IedConnection_readObject(c.handle, &error, "BAY1/GGIO1.AnIn1.mag.f", IEC61850_FC_MX));
    ASSERT_EQ(error, IED_ERROR_OK);
    ASSERT_TRUE(value);
    EXPECT_FLOAT_EQ(MmsValue_toFloat(value.get()), -0.5f);

    // Reading the whole data object under MX returns a structure of mag and then t, so element 1
    // carries the timestamp 1700000000.
    value.reset(IedConnection_readObject(c.handle, &error, "BAY1/GGIO1.AnIn1", IEC61850_FC_MX));
    ASSERT_EQ(error, IED_ERROR_OK);
    ASSERT_EQ(MmsValue_getType(value.get()), MMS_STRUCTURE);
    EXPECT_EQ(MmsValue_getArraySize(value.get()), 2);
    EXPECT_EQ(MmsValue_toUnixTimestamp(MmsValue_getElement(value.get(), 1)), 1700000000u);

    // For an unknown object the service itself still succeeds, so the error stays OK; the failure
    // is carried as a data-access error inside the returned value.
    value.reset(IedConnection_readObject(c.handle, &error, "BAY1/GGIO1.Nope", IEC61850_FC_MX));
    ASSERT_EQ(error, IED_ERROR_OK);
    EXPECT_EQ(MmsValue_getDataAccessError(value.get()), DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);

    // Each row is one write paired with the client error it must produce. vendor (DC) is writable.
    // ctlModel is refused. A boolean sent to the integer stVal is type-inconsistent. An unknown
    // attribute does not exist.
    const struct {
        const char* reference;
        FunctionalConstraint fc;
        MmsValuePtr value;
        IedClientError expected;
    } writes[] = {
        {"BAY1/LLN0.NamPlt.vendor", IEC61850_FC_DC, MmsValuePtr(MmsValue_newVisibleString("written")), IED_ERROR_OK},
        {"BAY1/LLN0.Mod.ctlModel", IEC61850_FC_CF, int32(2), IED_ERROR_ACCESS_DENIED},
        {"BAY1/LLN0.Mod.stVal", IEC61850_FC_ST, MmsValuePtr(MmsValue_newBoolean(true)), IED_ERROR_TYPE_INCONSISTENT},
        {"BAY1/LLN0.Mod.nope", IEC61850_FC_ST, int32(2), IED_ERROR_OBJECT_DOES_NOT_EXIST},
    };
    for (const auto& w : writes) {
        IedConnection_writeObject(c.handle, &error, w.reference, w.fc, w.value.get());
        EXPECT_EQ(error, w.expected) << w.reference;
    }
    // Reading vendor back shows that the accepted write changed the model.
    value.reset(IedConnection_readObject(c.handle, &error, "BAY1/LLN0.NamPlt.vendor", IEC61850_FC_DC));
    ASSERT_EQ(error, IED_ERROR_OK);
    EXPECT_STREQ(MmsValue_toString(value.get()), "written");
}

TEST(ServerNetworkTest, ServesManyAssociationsAtOnce) {
    auto model = std::make_shared<NameListModel>();
    std::vector<std::string> names;
    // Makes 1000 GGIO names, each at four nesting levels, which gives 4000 MMS names in domain LD.
    for (int i = 0; i < 1000; ++i)
        for (const char* level : {"", "$ST", "$ST$Ind", "$ST$Ind$stVal"})
            names.push_back("GGIO" + std::to_string(i) + level);
    model->addDomain("LD", names);
    // Only this variable has a value. The read below reaches it through the reference
    // "LD/GGIO7.Ind.stVal" with FC ST.
    model->setValue("LD", "GGIO7$ST$Ind$stVal", int32(7));
    MmsServer server(model);
    // With no arguments the server picks its own address and port; port() gives the port that was
    // bound.
    ASSERT_TRUE(server.start());

    constexpr int kClients = 24;
    std::vector<std::unique_ptr<Connection>> connections;
    // All connections are opened one after another before any thread starts, so all 24
    // associations are open at the same time.
    for (int i = 0; i < kClients; ++i) {
        connections.push_back(std::make_unique<Connection>());
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connections.back()->handle, &error, "127.0.0.1", server.port());
        ASSERT_EQ(error, IED_ERROR_OK) << i;
    }
    // All open together; each fetches the directory and reads, from threads of their own.
    std::vector<int> ok(kClients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            IedClientError error = IED_ERROR_UNKNOWN;
            // The directory of LD must list exactly 1000 entries, which are the top-level GGIO
            // names and none of the 3000 deeper names.
            const auto devices = texts(IedConnection_getLogicalDeviceDirectory(connections[i]->handle, &error, "LD"));
            // An early return leaves ok[i] at 0, so the failure shows up in the comparison after
            // the threads are joined.
            if (error != IED_ERROR_OK || devices.size() != 1000) return;
            MmsValuePtr value(
                IedConnection_readObject(connections[i]->handle, &error, "LD/GGIO7.Ind.stVal", IEC61850_FC_ST));
            ok[i] = error == IED_ERROR_OK && value && MmsValue_toInt32(value.get()) == 7;
        });
    }
    // Every thread is joined before ok is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, std::vector<int>(kClients, 1));
}

// Sends bytes on a raw connection and reads until the server closes it.
std::size_t sendAndReadUntilClosed(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(bytes));
    std::size_t received = 0;
    std::array<std::uint8_t, 4096> buffer{};
    asio::error_code error;
    while (!error) received += socket.read_some(asio::buffer(buffer), error);
    return received;
}

TEST(ServerNetworkTest, ABadPeerLosesOnlyItsOwnAssociation) {
    MmsServer server(bayModel());
    ASSERT_TRUE(server.start());
    Connection good;
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(good.handle, &error, "127.0.0.1", server.port());
    ASSERT_EQ(error, IED_ERROR_OK);

    // Builds a complete connect-and-associate exchange, with the associate request split into
    // TPKTs of at most 8192 bytes. The server accepts the association without the test reading any
    // answer.
    std::vector<std::uint8_t> associated = iso::encodeConnectRequest({});
    for (const auto& tpkt : iso::encodeDataTpkts(iso::encodeAssociateRequest(mms::encodeInitiateRequest({})), 8192))
        associated.insert(associated.end(), tpkt.begin(), tpkt.end());
    // Puts a hostile tail after the valid handshake, so these bytes arrive on an association that
    // has already been accepted.
    auto then = [&](const std::vector<std::uint8_t>& tail) {
        auto bytes = associated;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    const std::vector<std::vector<std::uint8_t>> hostile{
        test::fromHex("474554202f20485454502f312e310d0a0d0a"),  // not TPKT at all
        test::fromHex("0300ffff02f080"),                        // a TPKT that never completes, then EOF below
        test::fromHex("0300000702f080"),                        // data before the connect
        then(test::fromHex("0300000b02f080ffffffff")),          // associated, then garbage user data
        then(test::fromHex("0300001702f08001000100610a3008020103a003ff0100")),  // garbage MMS PDU
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // This case must not wait for the close: the server would keep waiting for the rest of the
        // TPKT. The socket is simply dropped when its scope ends.
        if (i == 1) {
            // half a TPKT, then the peer goes away
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
            asio::write(socket, asio::buffer(hostile[i]));
            continue;
        }
        // Each of the other cases returns only if the server actually closes that bad connection.
        sendAndReadUntilClosed(server.port(), hostile[i]);  // returns once the server closed it
    }

    // The association opened before the hostile peers still answers, and it reads the stVal of 1
    // set by bayModel.
    MmsValuePtr value(IedConnection_readObject(good.handle, &error, "BAY1/LLN0.Mod.stVal", IEC61850_FC_ST));
    ASSERT_EQ(error, IED_ERROR_OK);
    EXPECT_EQ(MmsValue_toInt32(value.get()), 1);

    // A connection made after all the hostile peers is still accepted, which shows the server
    // still takes new connections.
    Connection late;
    IedConnection_connect(late.handle, &error, "127.0.0.1", server.port());
    EXPECT_EQ(error, IED_ERROR_OK);
}

TEST(ServerNetworkTest, AnswersPipelinedRequestsOfAPeerThatReadsLate) {
    auto model = std::make_shared<NameListModel>();
    std::vector<std::string> names;
    // Each of the 4000 names carries 40 padding characters, which makes every GetNameList answer
    // large.
    for (int i = 0; i < 4000; ++i) names.push_back("LN" + std::to_string(i) + "$ST$" + std::string(40, 'x'));
    model->addDomain("LD", names);
    MmsServer server(model);
    ASSERT_TRUE(server.start());

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    std::vector<std::uint8_t> bytes = iso::encodeConnectRequest({});
    auto append = [&](const std::vector<std::uint8_t>& tsdu) {
        for (const auto& tpkt : iso::encodeDataTpkts(tsdu, 8192)) bytes.insert(bytes.end(), tpkt.begin(), tpkt.end());
    };
    append(iso::encodeAssociateRequest(mms::encodeInitiateRequest({})));
    constexpr int kRequests = 48;  // about 3 MB of answers, none read until all are sent
    // Invoke ids run from 1 to 48 in order, and each request asks for the named-variable list of
    // LD.
    for (int i = 1; i <= kRequests; ++i)
        append(iso::encodeUserData(
            mms::encodeGetNameListRequest(static_cast<std::uint32_t>(i), {mms::kNamedVariable, "LD", std::nullopt})));
    // All requests are written before the first read, so the server's answers pile up on the
    // socket while it keeps taking requests.
    asio::write(socket, asio::buffer(bytes));

    iso::TpktFramer framer;
    // No single reassembled TSDU may exceed 1 << 20, that is 1048576 bytes.
    iso::CotpReassembler reassembler(1 << 20);
    std::vector<std::uint32_t> answered;
    std::array<std::uint8_t, 65536> buffer{};
    bool associated = false;
    // A read may hold part of a TPKT or several TPKTs; the framer keeps any partial frame until it
    // is completed by the next feed.
    while (answered.size() < kRequests) {
        asio::error_code error;
        const std::size_t n = socket.read_some(asio::buffer(buffer), error);
        ASSERT_FALSE(error) << error.message();
        framer.feed(ber::ByteView(buffer.data(), n));
        ber::Bytes tpdu;
        while (framer.next(tpdu) == iso::TpktFramer::Result::Frame) {
            auto cotp = iso::decodeCotp(tpdu);
            ASSERT_TRUE(cotp);
            // TPDUs that are not data, such as the connection confirm, are skipped.
            if (cotp->type != iso::CotpType::Data) continue;
            ASSERT_TRUE(reassembler.add(*cotp));
            // A TSDU can span several DT TPDUs; it is processed only once the last one has
            // arrived.
            if (!reassembler.complete()) continue;
            const ber::Bytes tsdu = reassembler.take();
            // The first complete TSDU must be the associate response, and it must be an
            // acceptance.
            if (!associated) {
                associated = iso::decodeAssociateResponse(tsdu).outcome == iso::AssociateOutcome::Accepted;
                ASSERT_TRUE(associated);
                continue;
            }
            const auto data = iso::decodeUserData(tsdu);
            ASSERT_TRUE(data);
            const auto pdu = mms::decodePdu(data->mmsPdu);
            ASSERT_TRUE(pdu && pdu->type == mms::PduType::ConfirmedResponse && pdu->invokeId);
            // Because answered must equal 1..48 in ascending order, the server has to answer in
            // the order of the requests.
            answered.push_back(*pdu->invokeId);
        }
    }
    std::vector<std::uint32_t> expected;
    for (int i = 1; i <= kRequests; ++i) expected.push_back(static_cast<std::uint32_t>(i));
    EXPECT_EQ(answered, expected);
}

// A request far beyond the negotiated PDU size (a megabyte, in DT segments) is rejected and the
// association goes on: the next request on the same connection is answered.
TEST(ServerNetworkTest, RejectsARequestOfAnySizeAndGoesOn) {
    MmsServer server(bayModel());
    ASSERT_TRUE(server.start());
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    std::vector<std::uint8_t> bytes = iso::encodeConnectRequest({});
    auto append = [&](const std::vector<std::uint8_t>& tsdu) {
        for (const auto& tpkt : iso::encodeDataTpkts(tsdu, 8192)) bytes.insert(bytes.end(), tpkt.begin(), tpkt.end());
    };
    append(iso::encodeAssociateRequest(mms::encodeInitiateRequest({})));
    // 80000 copies of the same name make the read request encode to more than a megabyte, as
    // asserted below.
    const std::vector<mms::ObjectName> many(80000, {"BAY1", "LLN0$ST$Mod$stVal"});
    append(iso::encodeUserData(mms::encodeReadRequest(1, {many, false})));
    append(iso::encodeUserData(mms::encodeReadRequest(2, {{{"BAY1", "LLN0$ST$Mod$stVal"}}, false})));
    ASSERT_GT(bytes.size(), 1000000u);
    // Writing on a separate thread lets the loop below read answers while the large request is
    // still being sent, so neither side stalls on full buffers. The write error is ignored; the
    // answers decide the test.
    std::thread writer([&] {
        asio::error_code ignored;
        asio::write(socket, asio::buffer(bytes), ignored);
    });

    iso::TpktFramer framer;
    iso::CotpReassembler reassembler(1 << 20);
    std::vector<mms::Pdu> answers;
    std::array<std::uint8_t, 65536> buffer{};
    bool associated = false;
    while (answers.size() < 2) {
        asio::error_code error;
        const std::size_t n = socket.read_some(asio::buffer(buffer), error);
        // A read error ends the loop, and the size assertion after the join reports what was
        // missing.
        if (error) break;
        framer.feed(ber::ByteView(buffer.data(), n));
        ber::Bytes tpdu;
        while (framer.next(tpdu) == iso::TpktFramer::Result::Frame) {
            auto cotp = iso::decodeCotp(tpdu);
            // Frames that do not decode, non-data TPDUs and incomplete TSDUs are all passed over
            // rather than asserted on.
            if (!cotp || cotp->type != iso::CotpType::Data || !reassembler.add(*cotp) || !reassembler.complete())
                continue;
            const ber::Bytes tsdu = reassembler.take();
            // The first complete TSDU is taken to be the associate response; unlike the previous
            // test, this one does not check it.
            if (!associated) {
                associated = true;
                continue;
            }
            const auto data = iso::decodeUserData(tsdu);
            const auto pdu = data ? mms::decodePdu(data->mmsPdu) : std::nullopt;
            if (pdu) answers.push_back(*pdu);
        }
    }
    // The writer is joined before any assertion, so it never outlives the socket it writes to.
    writer.join();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].type, mms::PduType::Reject);
    EXPECT_EQ(answers[0].reject.rejectClass, 5);
    // The reject names invoke id 1, the oversized read, and invoke id 2 is still answered normally
    // on the same association.
    EXPECT_EQ(answers[0].reject.originalInvokeId, std::optional<std::uint32_t>(1));
    EXPECT_EQ(answers[1].type, mms::PduType::ConfirmedResponse);
    EXPECT_EQ(answers[1].invokeId, std::optional<std::uint32_t>(2));
}

TEST(ServerNetworkTest, RefusesAssociationsWhenTold) {
    ServerOptions options;
    options.refuseAssociation = true;
    MmsServer server(bayModel(), options);
    ASSERT_TRUE(server.start());
    Connection c;
    // Starting from OK means the test passes only if connect actually reports the rejection.
    IedClientError error = IED_ERROR_OK;
    IedConnection_connect(c.handle, &error, "127.0.0.1", server.port());
    EXPECT_EQ(error, IED_ERROR_CONNECTION_REJECTED);
}

TEST(ServerNetworkTest, StopEndsAssociationsAndStartServesAgain) {
    MmsServer server(bayModel());
    ASSERT_TRUE(server.start());
    const std::uint16_t firstPort = server.port();

    MmsServer rival(bayModel());
    // A second server cannot bind the port that the first one holds.
    EXPECT_FALSE(rival.start("127.0.0.1", firstPort));  // taken

    Connection c;
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(c.handle, &error, "127.0.0.1", firstPort);
    ASSERT_EQ(error, IED_ERROR_OK);
    // A second stop() must be a no-op.
    server.stop();
    server.stop();  // twice is fine

    // stop() ended the association, so a read on the old connection fails.
    MmsValuePtr value(IedConnection_readObject(c.handle, &error, "BAY1/LLN0.Mod.stVal", IEC61850_FC_ST));
    EXPECT_NE(error, IED_ERROR_OK);

    // Restarting with no arguments may bind a different port, which is why the new connection uses
    // server.port().
    ASSERT_TRUE(server.start());
    Connection again;
    IedConnection_connect(again.handle, &error, "127.0.0.1", server.port());
    ASSERT_EQ(error, IED_ERROR_OK);
    value.reset(IedConnection_readObject(again.handle, &error, "BAY1/LLN0.Mod.stVal", IEC61850_FC_ST));
    EXPECT_EQ(error, IED_ERROR_OK);
    // the destructor stops with this association still open
}

}  // namespace
}  // namespace relvaro::server
