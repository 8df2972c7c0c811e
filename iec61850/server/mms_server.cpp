// The MMS server's networking: one acceptor, one io thread, one ServerAssociation per
// TCP connection.
#include "iec61850/server/mms_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <asio.hpp>

#include "iec61850/server/server_association.h"

namespace relvaro::server {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Counters {
    std::atomic<std::size_t> connections{0};
    std::atomic<std::uint64_t> acceptFailures{0};
    std::atomic<std::uint64_t> refusedConnections{0};
    std::atomic<std::uint64_t> evictedConnections{0};
    std::atomic<std::uint64_t> timedOutConnections{0};
    std::atomic<std::uint64_t> refusedAuthentications{0};
};

// Keep-alive finds peers that vanished without a word; the system's default of two hours
// before the first probe is shortened where the platform lets us.
void enableKeepAlive(tcp::socket& socket) {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(60), ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(10), ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>(3), ignored);
#endif
}

class Session : public std::enable_shared_from_this<Session> {
public:
    using Closed = std::function<void(const std::shared_ptr<Session>&)>;

    Session(tcp::socket socket, ServedModel& model, const ServerOptions& options, Counters& counters,
            std::uint64_t order, Closed onClosed)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          association_(model, options),
          associateTimeout_(options.associateTimeout),
          idleTimeout_(options.idleTimeout),
          counters_(counters),
          order_(order),
          onClosed_(std::move(onClosed)) {}

    void start() {
        asio::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        enableKeepAlive(socket_);
        armTimer(associateTimeout_);
        readMore();
    }

    bool associated() const { return association_.associated(); }
    std::uint64_t order() const { return order_; }

    // Sends the reports waiting for this association, unless its peer is behind with reading:
    // then they wait, and beyond the engine's bound they are dropped rather than queued here.
    void sendReports() {
        if (closed_ || queuedBytes_ > kMaxQueuedBytes) return;
        ber::Bytes reports = association_.takeReports();
        if (!reports.empty()) send(std::move(reports));
    }

    // Closes the socket; pending operations end with an error.
    void close() {
        if (closed_) return;
        closed_ = true;
        asio::error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        if (onClosed_) {
            auto onClosed = std::move(onClosed_);
            onClosed_ = nullptr;
            onClosed(shared_from_this());
        }
    }

private:
    // One deadline at a time: the association's, then (when set) the idle one, pushed on by
    // every read. A wait that finds its deadline moved on was overtaken and does nothing.
    void armTimer(std::chrono::milliseconds after) {
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this()](asio::error_code error) {
            if (error || self->closed_ || self->timer_.expiry() > Clock::now()) return;
            ++self->counters_.timedOutConnections;
            self->close();
        });
    }

    void readMore() {
        socket_.async_read_some(
            asio::buffer(buffer_),
            [self = shared_from_this()](asio::error_code error, std::size_t n) { self->onRead(error, n); });
    }

    void onRead(asio::error_code error, std::size_t n) {
        if (closed_) return;
        if (error) {
            close();
            return;
        }
        // Answers go into storage of answers already sent, not into fresh memory each time.
        ber::Bytes reply = std::move(spare_);
        reply.clear();
        try {
            association_.receive(ber::ByteView(buffer_.data(), n), reply);
        } catch (...) {
            close();  // whatever went wrong belongs to this association only
            return;
        }
        if (association_.associated()) {
            if (idleTimeout_.count() > 0)
                armTimer(idleTimeout_);
            else if (!keptOpen_)
                timer_.cancel();
            keptOpen_ = true;
        }
        if (!reply.empty())
            send(std::move(reply));
        else
            spare_ = std::move(reply);
        if (association_.closed()) {
            if (association_.authenticationRefused()) ++counters_.refusedAuthentications;
            if (queue_.empty()) close();  // otherwise closes once the queue is written
            return;
        }
        if (queuedBytes_ > kMaxQueuedBytes)
            readPaused_ = true;  // a peer that does not read its answers waits for them
        else
            readMore();
    }

    void send(ber::Bytes bytes) {
        queuedBytes_ += bytes.size();
        queue_.push_back(std::move(bytes));
        if (queue_.size() == 1) writeFront();
    }

    void writeFront() {
        asio::async_write(socket_, asio::buffer(queue_.front()),
                          [self = shared_from_this()](asio::error_code error, std::size_t) { self->onWritten(error); });
    }

    void onWritten(asio::error_code error) {
        if (closed_) return;
        if (error) {
            close();
            return;
        }
        queuedBytes_ -= queue_.front().size();
        if (queue_.front().capacity() <= kMaxSpareBytes && queue_.front().capacity() > spare_.capacity())
            spare_ = std::move(queue_.front());
        queue_.pop_front();
        if (!queue_.empty())
            writeFront();
        else if (association_.closed())
            close();
        if (readPaused_ && queuedBytes_ <= kMaxQueuedBytes && !closed_) {
            readPaused_ = false;
            readMore();
        }
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    ServerAssociation association_;
    const std::chrono::milliseconds associateTimeout_;
    const std::chrono::milliseconds idleTimeout_;
    Counters& counters_;
    const std::uint64_t order_;
    Closed onClosed_;
    std::array<std::uint8_t, 16384> buffer_{};
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
    std::deque<ber::Bytes> queue_;
    ber::Bytes spare_;  // a sent answer's storage, for the next
    static constexpr std::size_t kMaxSpareBytes = 256 << 10;
    std::size_t queuedBytes_ = 0;
    bool readPaused_ = false;
    bool keptOpen_ = false;  // the association deadline has been lifted
    bool closed_ = false;
};

// Pauses between accepts that keep failing (file descriptors used up, ...).
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(10);
constexpr auto kLongestAcceptPause = std::chrono::milliseconds(1000);

}  // namespace

struct MmsServer::Impl {
    std::shared_ptr<ServedModel> model;
    ServerOptions options;
    Counters counters;

    std::mutex lifecycle;  // start / stop
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> acceptPause;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    std::set<std::shared_ptr<Session>> sessions;  // touched on the io thread only
    std::uint64_t accepted = 0;                   // io thread only
    std::chrono::milliseconds pause{0};           // io thread only
    std::atomic<std::uint16_t> port{0};
    bool stopping = false;  // io thread only

    // Reports: the model's engine, woken on our io thread; its deadlines on one timer.
    ReportEngine* reports = nullptr;
    int reportObserver = 0;
    std::atomic<bool> reportFlushPosted{false};
    std::unique_ptr<asio::steady_timer> reportTimer;  // made when first needed
    bool reportTimerWaits = false;                    // io thread only

    // One report per turn of the loop: a block of a large data set with a short integrity
    // period keeps its turns, and every other association's requests get theirs in between.
    static constexpr std::size_t kReportsPerTurn = 1;

    void flushReports() {
        reportFlushPosted = false;
        if (stopping) return;
        for (const auto& session : sessions) session->sendReports();
        const auto due = reports->nextDeadline();
        if (!due) return;
        if (!reportTimer) reportTimer = std::make_unique<asio::steady_timer>(*io);
        if (reportTimerWaits && reportTimer->expiry() == *due) return;  // already waiting for it
        reportTimer->expires_at(*due);
        reportTimerWaits = true;
        reportTimer->async_wait([this](asio::error_code error) {
            if (error || stopping) return;
            reportTimerWaits = false;
            reports->poll(Clock::now(), kReportsPerTurn);
            flushReports();
        });
    }

    void accept() {
        acceptor->async_accept([this](asio::error_code error, tcp::socket socket) {
            if (stopping || !acceptor->is_open()) return;
            if (error && error != asio::error::connection_aborted) {
                ++counters.acceptFailures;
                acceptLater();
                return;
            }
            pause = std::chrono::milliseconds(0);
            if (!error) admit(std::move(socket));
            accept();
        });
    }

    void acceptLater() {
        pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
        // Made only when an accept fails: under Wine a timer kept idle for a server's whole
        // life made the next server of the same process hang.
        if (!acceptPause) acceptPause = std::make_unique<asio::steady_timer>(*io);
        acceptPause->expires_after(pause);
        acceptPause->async_wait([this](asio::error_code error) {
            if (!error && !stopping && acceptor->is_open()) accept();
        });
    }

    void admit(tcp::socket socket) {
        if (sessions.size() >= std::max<std::size_t>(options.maxAssociations, 1) && !evictOldestUnassociated()) {
            ++counters.refusedConnections;
            asio::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            return;
        }
        try {
            auto session = std::make_shared<Session>(std::move(socket), *model, options, counters, accepted++,
                                                     [this](const std::shared_ptr<Session>& s) {
                                                         sessions.erase(s);
                                                         counters.connections = sessions.size();
                                                     });
            sessions.insert(session);
            counters.connections = sessions.size();
            session->start();
        } catch (...) {
            // the connection is dropped; the server goes on
        }
    }

    // A connection that has not associated yet has proved nothing: it makes room first.
    bool evictOldestUnassociated() {
        std::shared_ptr<Session> oldest;
        for (const auto& session : sessions)
            if (!session->associated() && (!oldest || session->order() < oldest->order())) oldest = session;
        if (!oldest) return false;
        ++counters.evictedConnections;
        oldest->close();
        return true;
    }

    void closeAll() {
        stopping = true;
        asio::error_code ignored;
        if (acceptor) acceptor->close(ignored);
        if (acceptPause) acceptPause->cancel();
        if (reportTimer) reportTimer->cancel();
        auto open = std::move(sessions);
        sessions.clear();
        for (const auto& session : open) session->close();
        counters.connections = 0;
    }

    void run() {
        for (;;) {
            try {
                io->run();
                return;
            } catch (...) {
                // a handler threw; keep serving the others
            }
        }
    }
};

mms::ServerIdentity defaultServerIdentity() { return {"Relvaro", "Relvaro MMS server", RELVARO_PROJECT_VERSION}; }

MmsServer::MmsServer(std::shared_ptr<ServedModel> model, ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->model = std::move(model);
    impl_->options = options;
}

MmsServer::~MmsServer() { stop(); }

bool MmsServer::start(const std::string& host, std::uint16_t port) {
    std::lock_guard lock(impl_->lifecycle);
    if (impl_->thread.joinable() || !impl_->model) return false;

    auto io = std::make_unique<asio::io_context>(1);
    asio::error_code error;
    tcp::resolver resolver(*io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error || endpoints.empty()) return false;

    auto acceptor = std::make_unique<tcp::acceptor>(*io);
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    acceptor->open(endpoint.protocol(), error);
    if (!error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) return false;

    impl_->port = acceptor->local_endpoint(error).port();
    if (error) return false;
    impl_->io = std::move(io);
    impl_->acceptor = std::move(acceptor);
    impl_->stopping = false;
    impl_->work =
        std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(impl_->io->get_executor());
    impl_->accept();
    impl_->reports = impl_->model->reports();
    if (impl_->reports)
        impl_->reportObserver = impl_->reports->addObserver([impl = impl_.get()] {
            if (!impl->reportFlushPosted.exchange(true)) asio::post(*impl->io, [impl] { impl->flushReports(); });
        });
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    return true;
}

std::uint16_t MmsServer::port() const { return impl_->port; }

ServerStats MmsServer::stats() const {
    const Counters& c = impl_->counters;
    return ServerStats{c.connections,        c.acceptFailures,      c.refusedConnections,
                       c.evictedConnections, c.timedOutConnections, c.refusedAuthentications};
}

void MmsServer::stop() {
    std::lock_guard lock(impl_->lifecycle);
    if (!impl_->thread.joinable()) return;
    if (impl_->reports) impl_->reports->removeObserver(impl_->reportObserver);
    asio::post(*impl_->io, [impl = impl_.get()] { impl->closeAll(); });
    impl_->work.reset();
    impl_->thread.join();
    impl_->reports = nullptr;
    impl_->reportFlushPosted = false;
    impl_->reportTimer.reset();
    impl_->acceptPause.reset();
    impl_->acceptor.reset();
    impl_->io.reset();
    impl_->port = 0;
}

}  // namespace relvaro::server
