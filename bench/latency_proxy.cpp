/*
 * Delays each direction of every accepted loopback connection by half a round trip before passing
 * its bytes on to the target port. The acceptor makes one shared Link per connection, holding both
 * sockets and two Pipes, one per direction. Each Pipe reads, queues a copy stamped with its due
 * time, and writes the queue front once it is due, one write at a time. Handlers hold copies of
 * the Link's shared_ptr so it outlives every pending operation, and all of them run on the one io
 * thread, so Pipe state takes no locks.
 */
#include "bench/latency_proxy.h"

#include <deque>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace relvaro::bench {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Link;

// One direction of a link: reads what arrives, keeps it with its due time, writes it when due.
struct Pipe {
    // due is the read time plus the fixed delay, so due times never decrease along the queue and
    // sending from the front keeps both arrival order and timing.
    struct Chunk {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    Pipe(Link& link, tcp::socket& from, tcp::socket& to, Clock::duration delay)
        : link(link), from(from), to(to), delay(delay), timer(from.get_executor()) {}

    void read();
    void writeFront();

    Link& link;
    tcp::socket& from;
    tcp::socket& to;
    Clock::duration delay;
    asio::steady_timer timer;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
    std::deque<Chunk> queue;
    // Set from writeFront until a write completes with the queue empty; it keeps one timer wait or
    // async_write per direction, so writes on to never overlap.
    bool writing = false;
    bool ended = false;  // the source has closed its sending side
};

// server takes client's executor and both Pipes bind references to the sockets, so these members
// must stay declared in this order.
struct Link : std::enable_shared_from_this<Link> {
    Link(tcp::socket client, Clock::duration delay)
        : client(std::move(client)),
          server(this->client.get_executor()),
          up(*this, this->client, server, delay),
          down(*this, server, this->client, delay) {}

    // Cancelling makes every pending read, write and wait complete with an error; the Link is
    // freed when the last handler drops its copy. Errors are ignored, so the aborted reads may
    // call this again.
    void close() {
        asio::error_code ignored;
        client.close(ignored);
        server.close(ignored);
        up.timer.cancel();
        down.timer.cancel();
    }

    tcp::socket client;
    tcp::socket server;
    Pipe up;    // client -> server
    Pipe down;  // server -> client
};

void Pipe::read() {
    auto keep = link.shared_from_this();
    from.async_read_some(asio::buffer(buffer), [this, keep](const asio::error_code& ec, std::size_t n) {
        if (ec) {
            ended = true;
            if (ec != asio::error::eof) {
                link.close();
                return;
            }
            // With a write in flight, the half close waits until the write completion has emptied
            // the queue.
            if (!writing) {
                asio::error_code ignored;
                to.shutdown(tcp::socket::shutdown_send, ignored);
            }
            return;
        }
        // With a 20 ms round trip, delay is 10 ms: bytes read at t go out at t + 10 ms, after
        // everything read before them.
        queue.push_back(Chunk{Clock::now() + delay, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n)});
        if (!writing) writeFront();
        read();
    });
}

void Pipe::writeFront() {
    writing = true;
    auto keep = link.shared_from_this();
    auto write = [this, keep] {
        // The buffer stays valid while reads push more chunks, since deque::push_back keeps
        // references to existing elements; only this completion pops.
        asio::async_write(to, asio::buffer(queue.front().bytes), [this, keep](const asio::error_code& ec, std::size_t) {
            if (ec) {
                link.close();
                return;
            }
            queue.pop_front();
            if (!queue.empty()) {
                writeFront();
                return;
            }
            writing = false;
            if (ended) {
                asio::error_code ignored;
                to.shutdown(tcp::socket::shutdown_send, ignored);
            }
        });
    };
    // Requires a non-empty queue; a chunk already due, e.g. after a long write, skips the timer.
    if (queue.front().due <= Clock::now()) {
        write();
        return;
    }
    timer.expires_at(queue.front().due);
    timer.async_wait([this, keep, write](const asio::error_code& ec) {
        if (ec) return;
        write();
    });
}

}  // namespace

struct LatencyProxy::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::endpoint target;
    Clock::duration delay;
    std::vector<std::weak_ptr<Link>> links;
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            if (ec) return;
            auto link = std::make_shared<Link>(std::move(socket), delay);
            links.push_back(link);
            // Reading starts only once the target answers; no_delay keeps Nagle's algorithm from
            // holding small chunks past their due time.
            link->server.async_connect(target, [this, link](const asio::error_code& e) {
                if (e) {
                    link->close();
                    return;
                }
                asio::error_code ignored;
                link->client.set_option(tcp::no_delay(true), ignored);
                link->server.set_option(tcp::no_delay(true), ignored);
                link->up.read();
                link->down.read();
            });
            accept();
        });
    }
};

LatencyProxy::LatencyProxy(std::uint16_t targetPort, std::chrono::microseconds roundTrip)
    : impl_(std::make_unique<Impl>()) {
    const auto loopback = asio::ip::make_address("127.0.0.1");
    impl_->target = tcp::endpoint(loopback, targetPort);
    // E.g. a 20 ms round trip gives 10 ms each way, so a request and its answer together gain 20
    // ms.
    impl_->delay = std::chrono::duration_cast<Clock::duration>(roundTrip) / 2;
    impl_->acceptor.open(tcp::v4());
    impl_->acceptor.bind(tcp::endpoint(loopback, 0));
    impl_->acceptor.listen();
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Closing runs on the io thread rather than beside its handlers; once they finish, run has no work
// left and join returns.
LatencyProxy::~LatencyProxy() {
    asio::post(impl_->io, [this] {
        asio::error_code ignored;
        impl_->acceptor.close(ignored);
        for (auto& weak : impl_->links) {
            if (auto link = weak.lock()) link->close();
        }
    });
    impl_->thread.join();
}

std::uint16_t LatencyProxy::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace relvaro::bench
