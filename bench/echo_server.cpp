/*
 * Runs a loopback TCP peer on its own thread that reads fixed-size requests and answers each with
 * a fixed number of 0x5A bytes, and times exchanges with it from a blocking client. The
 * constructor binds an OS-chosen port and queues the first accept before starting the thread that
 * runs the io_context. The destructor posts the shutdown onto that thread and joins it. Sessions
 * live through the shared_ptr their pending handlers hold, while the server keeps weak_ptrs so it
 * can close whichever are still open.
 */
#include "bench/echo_server.h"

#include <thread>
#include <vector>

#include <asio.hpp>

namespace relvaro::bench {

namespace {

using asio::ip::tcp;

struct EchoSession : std::enable_shared_from_this<EchoSession> {
    EchoSession(tcp::socket socket, std::size_t requestSize, std::size_t answerSize)
        : socket(std::move(socket)), request(requestSize), answer(answerSize, 0x5A) {}

    void serve() {
        // The handlers hold this reference, so the session lives as long as a read or write is
        // pending. Once a handler ends the chain, the last reference goes and the socket with it.
        auto keep = shared_from_this();
        asio::async_read(socket, asio::buffer(request), [this, keep](const asio::error_code& ec, std::size_t) {
            if (ec) return;
            asio::async_write(socket, asio::buffer(answer), [this, keep](const asio::error_code& e, std::size_t) {
                if (!e) serve();
            });
        });
    }

    tcp::socket socket;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> answer;
};

}  // namespace

struct EchoServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::size_t requestSize = 0;
    std::size_t answerSize = 0;
    std::vector<std::weak_ptr<EchoSession>> sessions;
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            // An error ends the accept chain; closing the acceptor in the destructor leads here.
            if (ec) return;
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<EchoSession>(std::move(socket), requestSize, answerSize);
            sessions.push_back(session);
            session->serve();
            accept();
        });
    }
};

EchoServer::EchoServer(std::size_t requestSize, std::size_t answerSize) : impl_(std::make_unique<Impl>()) {
    impl_->requestSize = requestSize;
    impl_->answerSize = answerSize;
    impl_->acceptor.open(tcp::v4());
    // Port 0 lets the OS choose a free port, which port() reads back.
    impl_->acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    impl_->acceptor.listen();
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

EchoServer::~EchoServer() {
    // Closing happens on the io thread, which uses the acceptor and sockets. The pending
    // operations then fail, no work remains, run() returns and join completes.
    asio::post(impl_->io, [this] {
        asio::error_code ignored;
        impl_->acceptor.close(ignored);
        for (auto& weak : impl_->sessions) {
            if (auto session = weak.lock()) session->socket.close(ignored);
        }
    });
    impl_->thread.join();
}

std::uint16_t EchoServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::chrono::nanoseconds> echoRoundTrips(std::uint16_t port, std::size_t requestSize,
                                                     std::size_t answerSize, int rounds) {
    asio::io_context io;
    tcp::socket socket(io);
    asio::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // Any failure, here or in a later round, returns an empty vector and discards the times
    // already taken.
    if (ec) return {};
    socket.set_option(tcp::no_delay(true), ec);
    std::vector<std::uint8_t> request(requestSize, 0xA5);
    std::vector<std::uint8_t> answer(answerSize);
    std::vector<std::chrono::nanoseconds> times(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        asio::write(socket, asio::buffer(request), ec);
        if (!ec) asio::read(socket, asio::buffer(answer), ec);
        if (ec) return {};
        times[static_cast<std::size_t>(i)] = std::chrono::steady_clock::now() - start;
    }
    return times;
}

}  // namespace relvaro::bench
