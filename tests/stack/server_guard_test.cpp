// The server against idle and greedy peers on 127.0.0.1, with small limits: connections that
// never associate are closed, quiet associations only when asked, the connection limit makes
// room for real clients first, and accepts pause while the process is out of descriptors.
#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>

#include <filesystem>
#endif

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"

namespace relvaro::server {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

std::shared_ptr<NameListModel> model() {
    auto served = std::make_shared<NameListModel>();
    served->addDomain("LD", {"x"});
    served->setValue("LD", "x", MmsValuePtr(MmsValue_newIntegerFromInt32(7)));
    return served;
}

// Polls until done() holds; false when it still does not after `within`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// An associated client of the library.
struct Client {
    explicit Client(std::uint16_t port) : handle(IedConnection_create()) {
        IedConnection_connect(handle, &error, "127.0.0.1", port);
    }
    ~Client() { IedConnection_destroy(handle); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool reads() {
        IedClientError readError = IED_ERROR_UNKNOWN;
        MmsValuePtr value(IedConnection_readObject(handle, &readError, "LD/x", IEC61850_FC_NONE));
        return readError == IED_ERROR_OK && value && MmsValue_toInt32(value.get()) == 7;
    }

    IedConnection handle;
    IedClientError error = IED_ERROR_UNKNOWN;
};

// A raw TCP connection that sends what it is told and nothing else.
struct RawPeer {
    explicit RawPeer(std::uint16_t port) : socket(io) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }

    // Whether the server closes the connection within `within`.
    bool closedWithin(std::chrono::milliseconds within) {
        bool closed = false;
        std::array<std::uint8_t, 4096> buffer{};
        std::function<void()> readMore = [&] {
            socket.async_read_some(asio::buffer(buffer), [&](asio::error_code error, std::size_t) {
                if (!error)
                    readMore();
                else if (error != asio::error::operation_aborted)
                    closed = true;
            });
        };
        readMore();
        io.restart();
        io.run_for(within);
        asio::error_code ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();
        return closed;
    }

    asio::io_context io;
    tcp::socket socket;
};

TEST(ServerGuardTest, ClosesConnectionsThatDoNotAssociateInTime) {
    ServerOptions options;
    options.associateTimeout = 300ms;
    MmsServer server(model(), options);
    ASSERT_TRUE(server.start());

    Client client(server.port());  // associates at once, then stays quiet
    ASSERT_EQ(client.error, IED_ERROR_OK);
    RawPeer silent(server.port());
    RawPeer connectedOnly(server.port());
    asio::write(connectedOnly.socket, asio::buffer(iso::encodeConnectRequest({})));

    // One octet of a whole association every 50 ms: each arrives in time, the association does not.
    RawPeer dribbling(server.port());
    ber::Bytes association = iso::encodeConnectRequest({});
    for (const auto& tpkt : iso::encodeDataTpkts(iso::encodeAssociateRequest(mms::encodeInitiateRequest({})), 8192))
        association.insert(association.end(), tpkt.begin(), tpkt.end());
    bool dribbleCut = false;
    for (std::size_t i = 0; i < association.size() && !dribbleCut; ++i) {
        asio::error_code error;
        asio::write(dribbling.socket, asio::buffer(&association[i], 1), error);
        dribbleCut = error.operator bool();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(dribbleCut);

    EXPECT_TRUE(silent.closedWithin(10s));
    EXPECT_TRUE(connectedOnly.closedWithin(10s));
    EXPECT_TRUE(eventually([&] { return server.stats().timedOutConnections == 3; }));
    // Associations are kept however quiet they are, unless an idle time is set.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(client.reads());
    EXPECT_EQ(server.stats().connections, 1u);
}

TEST(ServerGuardTest, IdleTimeClosesQuietAssociationsOnly) {
    ServerOptions options;
    options.idleTimeout = 400ms;
    MmsServer server(model(), options);
    ASSERT_TRUE(server.start());
    Client quiet(server.port());
    Client busy(server.port());
    ASSERT_EQ(quiet.error, IED_ERROR_OK);
    ASSERT_EQ(busy.error, IED_ERROR_OK);

    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(busy.reads()) << i;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(eventually([&] { return server.stats().connections == 1; }));
    EXPECT_FALSE(quiet.reads());
    EXPECT_TRUE(busy.reads());
    EXPECT_EQ(server.stats().timedOutConnections, 1u);
}

TEST(ServerGuardTest, LimitMakesRoomForRealClientsThenRefuses) {
    ServerOptions options;
    options.maxAssociations = 3;
    MmsServer server(model(), options);
    ASSERT_TRUE(server.start());

    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawPeer>(server.port()));
    ASSERT_TRUE(eventually([&] { return server.stats().connections == 3; }));

    // Each real client takes the place of the oldest connection that has not associated.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        EXPECT_EQ(clients.back()->error, IED_ERROR_OK) << i;
        EXPECT_TRUE(idle[static_cast<std::size_t>(i)]->closedWithin(5s)) << i;
    }
    EXPECT_EQ(server.stats().evictedConnections, 3u);

    // Every place is held by an association: the next one is turned away at once.
    Client turnedAway(server.port());
    EXPECT_NE(turnedAway.error, IED_ERROR_OK);
    EXPECT_EQ(server.stats().refusedConnections, 1u);
    for (auto& client : clients) EXPECT_TRUE(client->reads());

    clients.pop_back();  // a place comes free
    ASSERT_TRUE(eventually([&] { return server.stats().connections == 2; }));
    Client next(server.port());
    EXPECT_EQ(next.error, IED_ERROR_OK);
    EXPECT_TRUE(next.reads());
}

#ifdef __linux__
// The descriptor limit that leaves exactly `free` descriptors to open.
rlim_t limitLeaving(int free) {
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.insert(std::stoi(entry.path().filename().string()));
    int limit = 0;
    for (; free > 0; ++limit)
        if (!open.count(limit)) --free;
    return static_cast<rlim_t>(limit);
}

TEST(ServerGuardTest, PausesAcceptsWhileOutOfDescriptors) {
    MmsServer server(model());
    ASSERT_TRUE(server.start());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);

    // Room for two more descriptors: a peer's socket and the server's end of it; the next
    // peer's connection waits in the listen queue, and every accept of it fails.
    asio::io_context io;
    std::vector<tcp::socket> peers;
    tcp::socket{io};  // the io context's own descriptors are made with its first socket
    rlimit low = saved;
    low.rlim_cur = limitLeaving(3);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int i = 0; i < 3; ++i) {
        tcp::socket peer(io);
        asio::error_code error;
        peer.connect({asio::ip::make_address("127.0.0.1"), server.port()}, error);
        if (error) break;  // out of descriptors on this side too
        peers.push_back(std::move(peer));
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(1500ms);
    const auto failures = server.stats().acceptFailures;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 20u) << "the accept loop retried without pause";
    // Once descriptors are free again, the waiting connection is served.
    EXPECT_TRUE(eventually([&] { return server.stats().connections == peers.size(); }));
    Client client(server.port());
    EXPECT_EQ(client.error, IED_ERROR_OK);
}
#endif

}  // namespace
}  // namespace relvaro::server
