// The pipelined directory fetch (several devices' name lists asked for at once, continuations
// chained) gives exactly what the one-request-at-a-time fetch gives: the same lists, in the
// same order, and on any failure nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iec61850/client/client_tuning.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"
#include "iec61850_client.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/linked_list_names.h"

namespace {

namespace mms = relvaro::mms;
using relvaro::client::DirectoryFetch;
using relvaro::client::setDirectoryFetch;
using relvaro::server::MmsServer;
using relvaro::server::NameListModel;
using relvaro::server::ServerOptions;
using relvaro::test::Bytes;
using relvaro::test::HostilePeer;
using relvaro::test::PeerConnection;
using Names = std::vector<std::string>;

using relvaro::test::namesOf;

// Everything a user can see of a directory: the device list, then per device its directory
// and, for one node of it, the node and data directories.
struct Seen {
    IedClientError error = IED_ERROR_UNKNOWN;
    std::vector<Names> lists;
    bool operator==(const Seen&) const = default;
};

Seen look(IedConnection connection, const std::string& node, const std::string& data) {
    Seen seen;
    IedClientError error = IED_ERROR_UNKNOWN;
    seen.lists.push_back(namesOf(IedConnection_getLogicalDeviceList(connection, &error)));
    seen.error = error;
    if (error != IED_ERROR_OK) return seen;
    for (const std::string& device : Names(seen.lists.front())) {
        seen.lists.push_back(namesOf(IedConnection_getLogicalDeviceDirectory(connection, &error, device.c_str())));
        const std::string nodeReference = device + "/" + node;
        seen.lists.push_back(namesOf(
            IedConnection_getLogicalNodeDirectory(connection, &error, nodeReference.c_str(), ACSI_CLASS_DATA_OBJECT)));
        const std::string dataReference = device + "/" + data;
        seen.lists.push_back(namesOf(IedConnection_getDataDirectoryFC(connection, &error, dataReference.c_str())));
    }
    return seen;
}

struct Client {
    IedConnection connection = IedConnection_create();
    explicit Client(DirectoryFetch order, std::uint32_t timeoutMs = 5000) {
        setDirectoryFetch(connection, order);
        IedConnection_setConnectTimeout(connection, timeoutMs);
        IedConnection_setRequestTimeout(connection, timeoutMs);
    }
    ~Client() { IedConnection_destroy(connection); }
    IedClientError connect(std::uint16_t port) {
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connection, &error, "127.0.0.1", port);
        return error;
    }
};

// 13 devices (more than any window): empty, single names, hundreds of long names, duplicates,
// names out of order, names with and without '$'.
std::shared_ptr<NameListModel> craftedDirectory() {
    auto model = std::make_shared<NameListModel>();
    for (int d = 0; d < 13; ++d) {
        Names names;
        const int count = d == 0 ? 0 : d == 1 ? 1 : (d % 4 == 2 ? 400 : 7 * d);
        for (int i = 0; i < count; ++i) {
            const int n = (d % 3 == 0) ? count - i : i;  // some devices unsorted
            names.push_back("LN" + std::to_string(n % 9));
            names.push_back("LN" + std::to_string(n % 9) + "$ST$Do" + std::to_string(n % 50) + "$stVal");
            names.push_back("LN" + std::to_string(n % 9) + "$ST$Do" + std::to_string(n % 50));
            if (d % 4 == 2) names.push_back(std::string(60, static_cast<char>('a' + n % 26)) + std::to_string(i));
        }
        model->addDomain("DEV" + std::to_string(d), std::move(names));
    }
    return model;
}

TEST(ClientPipelinedDirectory, SameListsAsSequentialFromTheServer) {
    const auto model = craftedDirectory();
    for (const int outstanding : {1, 3, 5}) {
        SCOPED_TRACE(outstanding);
        ServerOptions options;
        options.maxPduSize = 1500;  // many pieces per device
        options.maxServOutstanding = outstanding;
        MmsServer server(model, options);
        ASSERT_TRUE(server.start("127.0.0.1", 0));
        Client sequential(DirectoryFetch::Sequential);
        Client pipelined(DirectoryFetch::Pipelined);
        ASSERT_EQ(sequential.connect(server.port()), IED_ERROR_OK);
        ASSERT_EQ(pipelined.connect(server.port()), IED_ERROR_OK);
        const Seen expected = look(sequential.connection, "LN3", "LN3.Do12");
        ASSERT_EQ(expected.error, IED_ERROR_OK);
        EXPECT_EQ(look(pipelined.connection, "LN3", "LN3.Do12"), expected);

        // and both are what the server holds, duplicates and order included
        ASSERT_EQ(expected.lists.front().size(), 13u);
        for (std::size_t d = 0; d < 13; ++d) {
            Names plain;
            for (const auto& name : model->variableNames("DEV" + std::to_string(d))) {
                if (name.find('$') == std::string::npos) plain.push_back(name);
            }
            EXPECT_EQ(expected.lists[1 + 3 * d], plain) << d;
        }
    }
}

// A peer that serves a directory in pieces of three names and answers each batch of requests
// that arrive together in reverse order. It counts the requests it holds unanswered, and can
// be told to fail one request of the first fetch.
class PipelinePeer {
public:
    enum class Failure { None, Reject, Silence, Drop };

    PipelinePeer(std::map<std::string, Names> devices, Failure failure)
        : devices_(std::move(devices)), failure_(failure), peer_([this](PeerConnection& c) { serve(c); }) {}

    std::uint16_t port() const { return peer_.port(); }
    int mostOutstanding() const { return mostOutstanding_; }
    int firstWave() const { return firstWave_; }
    bool waitDone() { return peer_.waitDone(); }

private:
    void serve(PeerConnection& c) {
        if (!c.associate()) return;
        while (true) {
            const bool afterDomains = domainsListed_;
            std::vector<Bytes> batch;
            auto request = c.readPdu(std::chrono::seconds(5));
            if (!request) return;
            batch.push_back(std::move(*request));
            // the first wave after the domain list: wait for all the client may send
            const int wanted = afterDomains && firstWave_ == 0 ? 5 : 64;
            const auto wait =
                afterDomains && firstWave_ == 0 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(30);
            while (static_cast<int>(batch.size()) < wanted) {
                auto more = c.readPdu(wait);
                if (!more) break;
                batch.push_back(std::move(*more));
            }
            if (afterDomains && firstWave_ == 0) firstWave_ = static_cast<int>(batch.size());
            mostOutstanding_ = std::max(mostOutstanding_.load(), static_cast<int>(batch.size()));
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                const auto pdu = mms::decodePdu(*it);
                const auto asked = pdu ? mms::decodeGetNameListRequest(pdu->serviceElement) : std::nullopt;
                if (!asked || !pdu->invokeId) return;
                if (!answer(c, *pdu->invokeId, *asked)) return;
            }
        }
    }

    // False ends the connection.
    bool answer(PeerConnection& c, std::uint32_t invokeId, const mms::GetNameListRequest& asked) {
        Names all;
        if (asked.domainId) {
            all = devices_.at(*asked.domainId);
            // the first fetch fails at a continuation of DEV4, with other requests in flight
            if (!failed_ && failure_ != Failure::None && *asked.domainId == "DEV4" && asked.continueAfter) {
                failed_ = true;
                if (failure_ == Failure::Silence) return true;
                if (failure_ == Failure::Drop) return false;
                return c.sendPdu(mms::encodeReject(invokeId, 1, 1));
            }
        } else {
            for (const auto& [name, names] : devices_) all.push_back(name);
        }
        std::size_t start = 0;
        if (asked.continueAfter) {
            start = static_cast<std::size_t>(std::find(all.begin(), all.end(), *asked.continueAfter) - all.begin()) + 1;
        }
        mms::GetNameListResponse piece;
        for (std::size_t i = start; i < all.size() && i < start + 3; ++i) piece.identifiers.push_back(all[i]);
        piece.moreFollows = start + 3 < all.size();  // absent, hence TRUE, when more follow
        if (!asked.domainId && !piece.moreFollows) domainsListed_ = true;
        return c.sendPdu(mms::encodeGetNameListResponse(invokeId, piece));
    }

    std::map<std::string, Names> devices_;
    Failure failure_;
    bool failed_ = false;
    bool domainsListed_ = false;
    std::atomic<int> mostOutstanding_{0};
    std::atomic<int> firstWave_{0};
    HostilePeer peer_;
};

// 8 devices of 0 to 14 unique names (std::map keeps them in name order).
std::map<std::string, Names> peerDirectory() {
    std::map<std::string, Names> devices;
    for (int d = 0; d < 8; ++d) {
        Names names;
        for (int i = 0; i < 2 * d; ++i) names.push_back("N" + std::to_string(d) + "_" + std::to_string(i));
        devices["DEV" + std::to_string(d)] = names;
    }
    return devices;
}

Seen expectedOf(const std::map<std::string, Names>& devices) {
    Seen seen;
    seen.error = IED_ERROR_OK;
    Names list;
    for (const auto& [name, names] : devices) list.push_back(name);
    seen.lists.push_back(list);
    for (const auto& [name, names] : devices) {
        seen.lists.push_back(names);
        seen.lists.push_back({});
        seen.lists.push_back({});
    }
    return seen;
}

TEST(ClientPipelinedDirectory, AnswersInAnyOrderGiveTheSameLists) {
    const auto devices = peerDirectory();
    for (const auto order : {DirectoryFetch::Sequential, DirectoryFetch::Pipelined}) {
        PipelinePeer peer(devices, PipelinePeer::Failure::None);
        {
            Client client(order);
            ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK);
            EXPECT_EQ(look(client.connection, "LN", "LN.DO"), expectedOf(devices));
        }
        ASSERT_TRUE(peer.waitDone());
        // never more than the 5 outstanding the peer granted; the pipelined fetch uses them
        EXPECT_LE(peer.mostOutstanding(), 5);
        EXPECT_EQ(peer.firstWave(), order == DirectoryFetch::Pipelined ? 5 : 1);
    }
}

TEST(ClientPipelinedDirectory, FailureMidFetchKeepsNothing) {
    const auto devices = peerDirectory();
    for (const auto failure : {PipelinePeer::Failure::Reject, PipelinePeer::Failure::Silence}) {
        SCOPED_TRACE(static_cast<int>(failure));
        PipelinePeer peer(devices, failure);
        {
            Client client(DirectoryFetch::Pipelined, 500);
            ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK);
            IedClientError error = IED_ERROR_OK;
            EXPECT_EQ(IedConnection_getLogicalDeviceDirectory(client.connection, &error, "DEV1"), nullptr);
            EXPECT_EQ(error,
                      failure == PipelinePeer::Failure::Reject ? IED_ERROR_SERVICE_NOT_SUPPORTED : IED_ERROR_TIMEOUT);
            // the next request fetches again, whole; late answers of the failed fetch are dropped.
            // The short time-out was only there to make the silence fail fast.
            IedConnection_setRequestTimeout(client.connection, 5000);
            EXPECT_EQ(look(client.connection, "LN", "LN.DO"), expectedOf(devices));
        }
        ASSERT_TRUE(peer.waitDone());
    }
}

TEST(ClientPipelinedDirectory, LostConnectionMidFetchKeepsNothing) {
    PipelinePeer peer(peerDirectory(), PipelinePeer::Failure::Drop);
    Client client(DirectoryFetch::Pipelined, 2000);
    ASSERT_EQ(client.connect(peer.port()), IED_ERROR_OK);
    IedClientError error = IED_ERROR_OK;
    EXPECT_EQ(IedConnection_getLogicalDeviceList(client.connection, &error), nullptr);
    EXPECT_EQ(error, IED_ERROR_CONNECTION_LOST);
    EXPECT_EQ(IedConnection_getLogicalDeviceDirectory(client.connection, &error, "DEV1"), nullptr);
    EXPECT_NE(error, IED_ERROR_OK);
}

}  // namespace
