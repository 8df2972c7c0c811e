// ClientConnection::ask: the types and values of many objects with several requests in flight
// give what one request at a time gives, an error per object, never more requests outstanding
// than the association allows, and an end for every answer when the connection goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "iec61850/client/client_connection.h"
#include "iec61850/common/mms_errors.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/server/mms_server.h"
#include "tests/support/hostile_peer.h"
#include "tools/relvaro-ied/demo_model.h"

namespace {

namespace mms = relvaro::mms;
using relvaro::client::ClientConnection;
using relvaro::client::ObjectAnswer;
using relvaro::client::ObjectQuery;
using relvaro::server::MmsServer;
using relvaro::server::ServerOptions;
using relvaro::test::Bytes;
using relvaro::test::HostilePeer;
using relvaro::test::PeerConnection;
using Kind = ObjectQuery::Kind;

// What variableSpecification or read gives for the query, one request at a time.
ObjectAnswer sequential(ClientConnection& client, const ObjectQuery& query) {
    ObjectAnswer answer;
    if (query.kind == Kind::Type) {
        auto type = client.variableSpecification(query.reference, query.fc);
        answer.error = type.error;
        answer.type = std::move(type.value);
    } else {
        auto value = client.read(query.reference, query.fc);
        answer.error = value.error;
        answer.value = std::move(value.value);
    }
    return answer;
}

void expectSame(const ObjectAnswer& batch, const ObjectAnswer& one, const ObjectQuery& query) {
    SCOPED_TRACE(query.reference);
    ASSERT_EQ(batch.error, one.error);
    if (one.error != IED_ERROR_OK) return;
    if (query.kind == Kind::Type) {
        EXPECT_EQ(batch.type, one.type);
    } else {
        ASSERT_TRUE(batch.value && one.value);
        EXPECT_TRUE(MmsValue_equals(batch.value.get(), one.value.get()));
    }
}

TEST(ClientObjectQueries, EveryObjectOfTheDemoAsOneAtATime) {
    ServerOptions options;
    options.maxServOutstanding = 3;
    MmsServer server(relvaro::demo::makeDemoIed(1), options);
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    ClientConnection client;
    ASSERT_EQ(client.connect("127.0.0.1", server.port()), IED_ERROR_OK);
    ASSERT_EQ(client.maxOutstanding(), 3);

    // Every node, and the type and value of every variable under it (FC levels, objects,
    // attributes), with refused ones among them.
    std::vector<ObjectQuery> queries;
    const auto devices = client.logicalDevices();
    ASSERT_TRUE(devices.ok());
    for (const auto& device : devices.value) {
        for (const auto& node : client.logicalDeviceDirectory(device).value) {
            queries.push_back({Kind::Type, device + "/" + node, IEC61850_FC_NONE});
            for (const auto& variable : client.logicalNodeVariables(device + "/" + node).value) {
                const std::string reference = device + "/" + node + "$" + variable;
                queries.push_back({Kind::Type, reference, IEC61850_FC_NONE});
                // reading SBO selects: an action, not a value
                if (!reference.ends_with("$SBO")) queries.push_back({Kind::Value, reference, IEC61850_FC_NONE});
            }
        }
        queries.push_back({Kind::Type, device + "/NoSuchLN", IEC61850_FC_NONE});
        queries.push_back({Kind::Value, device + "/NoSuchLN.x", IEC61850_FC_ST});
    }
    queries.push_back({Kind::Type, "no slash", IEC61850_FC_ST});
    queries.push_back({Kind::Value, "LD/LN.a(x)", IEC61850_FC_ST});
    ASSERT_GT(queries.size(), 1000u);

    std::vector<ObjectAnswer> arrived(queries.size());
    std::vector<int> times(queries.size(), 0);
    client.ask(queries, [&](std::size_t index, ObjectAnswer answer) {
        ++times.at(index);
        arrived[index] = std::move(answer);
        return true;
    });
    EXPECT_TRUE(std::all_of(times.begin(), times.end(), [](int n) { return n == 1; }));
    const auto inOrder = client.ask(queries);
    ASSERT_EQ(inOrder.size(), queries.size());

    int refused = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const ObjectAnswer one = sequential(client, queries[i]);
        expectSame(arrived[i], one, queries[i]);
        expectSame(inOrder[i], one, queries[i]);
        if (one.error != IED_ERROR_OK) ++refused;
    }
    EXPECT_GE(refused, 3);  // the unknown nodes' types and the two bad references
}

// A peer that grants 5 outstanding requests, takes together whatever arrives within 50 ms and
// counts the most it held unanswered. It answers each type request with a type, refuses every
// fourth, and after `answers` answers breaks the connection.
class CountingPeer {
public:
    explicit CountingPeer(int answers) : answers_(answers), peer_([this](PeerConnection& c) { serve(c); }) {}
    std::uint16_t port() const { return peer_.port(); }
    int mostOutstanding() const { return mostOutstanding_; }
    bool waitDone() { return peer_.waitDone(); }

private:
    void serve(PeerConnection& c) {
        if (!c.associate()) return;
        int answered = 0;
        while (true) {
            std::vector<Bytes> batch;
            auto first = c.readPdu(std::chrono::seconds(5));
            if (!first) return;
            batch.push_back(std::move(*first));
            while (auto more = c.readPdu(std::chrono::milliseconds(50))) batch.push_back(std::move(*more));
            mostOutstanding_ = std::max(mostOutstanding_.load(), static_cast<int>(batch.size()));
            for (const Bytes& request : batch) {
                if (answered == answers_) return;  // the connection breaks
                const auto invokeId = relvaro::test::invokeIdOf(request);
                if (!invokeId) return;
                mms::VariableAccessAttributes attributes;
                attributes.type.type = MMS_BOOLEAN;
                const Bytes answer =
                    ++answered % 4 == 0
                        ? mms::encodeConfirmedError(*invokeId, relvaro::common::AccessCode::ObjectNonExistent)
                        : mms::encodeGetVariableAccessAttributesResponse(*invokeId, attributes);
                if (!c.sendPdu(answer)) return;
            }
        }
    }

    const int answers_;
    std::atomic<int> mostOutstanding_{0};
    HostilePeer peer_;
};

std::vector<ObjectQuery> typeQueries(int count) {
    std::vector<ObjectQuery> queries;
    for (int i = 0; i < count; ++i) queries.push_back({Kind::Type, "LD/LN" + std::to_string(i), IEC61850_FC_NONE});
    return queries;
}

TEST(ClientObjectQueries, NeverMoreInFlightThanGrantedAndAnErrorPerObject) {
    CountingPeer peer(1000);
    {
        ClientConnection client;
        ASSERT_EQ(client.connect("127.0.0.1", peer.port()), IED_ERROR_OK);
        const auto answers = client.ask(typeQueries(23));
        ASSERT_EQ(answers.size(), 23u);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // answered in order, so every fourth answer is the refusal
            EXPECT_EQ(answers[i].error, (i + 1) % 4 == 0 ? IED_ERROR_OBJECT_DOES_NOT_EXIST : IED_ERROR_OK) << i;
            if (answers[i].error == IED_ERROR_OK) {
                EXPECT_EQ(answers[i].type.type, MMS_BOOLEAN);
            }
        }
    }
    ASSERT_TRUE(peer.waitDone());
    EXPECT_EQ(peer.mostOutstanding(), 5);
}

TEST(ClientObjectQueries, LostConnectionEndsEveryPendingAnswer) {
    CountingPeer peer(7);
    ClientConnection client;
    client.setRequestTimeout(std::chrono::minutes(5));  // an answer waiting for its deadline would hang here
    ASSERT_EQ(client.connect("127.0.0.1", peer.port()), IED_ERROR_OK);
    std::vector<int> times(20, 0);
    std::vector<IedClientError> errors(20, IED_ERROR_UNKNOWN);
    client.ask(typeQueries(20), [&](std::size_t index, ObjectAnswer answer) {
        ++times.at(index);
        errors[index] = answer.error;
        return true;
    });
    EXPECT_TRUE(std::all_of(times.begin(), times.end(), [](int n) { return n == 1; }));
    for (std::size_t i = 0; i < 7; ++i) EXPECT_NE(errors[i], IED_ERROR_CONNECTION_LOST) << i;
    for (std::size_t i = 7; i < errors.size(); ++i)
        EXPECT_TRUE(errors[i] == IED_ERROR_CONNECTION_LOST || errors[i] == IED_ERROR_NOT_CONNECTED) << i;
    EXPECT_FALSE(client.connected());
}

TEST(ClientObjectQueries, StoppingEndsTheBatch) {
    CountingPeer peer(1000);
    ClientConnection client;
    ASSERT_EQ(client.connect("127.0.0.1", peer.port()), IED_ERROR_OK);
    int handed = 0;
    client.ask(typeQueries(30), [&](std::size_t, ObjectAnswer) { return ++handed < 3; });
    EXPECT_EQ(handed, 3);
    // the connection stays usable; late answers of the abandoned requests are dropped
    const auto again = client.ask(typeQueries(2));
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(again.size(), 2u);
}

}  // namespace
