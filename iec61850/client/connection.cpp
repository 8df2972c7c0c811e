#include "iec61850/client/connection.h"

#include <algorithm>
#include <array>
#include <deque>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"

namespace relvaro::client {

namespace {

using asio::ip::tcp;

constexpr std::size_t kProposedTpduSize = 8192;
constexpr std::size_t kTsduOverhead = 4096;  // session + presentation around the largest MMS PDU
constexpr std::uint8_t kUnconfirmedPduTag = 0xA3;
// Octets asked of the socket at once: a whole answer of the largest PDU size in a few reads.
constexpr std::size_t kReceiveSize = 65536;

const mms::InitiateParams kProposal{};

}  // namespace

struct Connection::Session {
    asio::io_context io;
    tcp::socket socket{io};
    iso::TpktFramer framer{65535};
    iso::CotpReassembler reassembler{static_cast<std::size_t>(kProposal.localDetail) + kTsduOverhead};
    std::array<std::uint8_t, 16384> readBuffer{};
    // The send lock: TPKTs not yet written, in order. While it is not empty the receive thread
    // writes its front (one asynchronous write at a time); while it is empty a caller may
    // write on its own thread.
    std::mutex sendMutex;
    std::deque<Bytes> writeQueue;
    bool directWrites = false;  // the socket is non-blocking: callers may write without waiting
    std::size_t tpduSize = kProposedTpduSize;
    bool peerClosed = false;  // the connect phase's read found the connection closed by the peer
    std::thread thread;

    // Connect phase (caller's thread, before the receive thread exists): runs the io context
    // until done is set or the deadline passes; on time-out cancels and drains the operation.
    bool runUntil(const bool& done, Clock::time_point deadline) {
        io.restart();
        while (!done && Clock::now() < deadline) {
            if (io.run_one_until(deadline) == 0 && io.stopped()) break;
        }
        if (done) return true;
        asio::error_code ignored;
        socket.close(ignored);
        io.restart();
        io.run();
        return false;
    }

    IedClientError write(ByteView bytes, Clock::time_point deadline) {
        bool done = false;
        asio::error_code ec;
        asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                          [&](const asio::error_code& e, std::size_t) {
                              ec = e;
                              done = true;
                          });
        if (!runUntil(done, deadline)) return IED_ERROR_TIMEOUT;
        return ec ? IED_ERROR_CONNECTION_REJECTED : IED_ERROR_OK;
    }

    // The next COTP TPDU of the connect phase.
    IedClientError readTpdu(Bytes& tpdu, Clock::time_point deadline) {
        while (true) {
            switch (framer.next(tpdu)) {
                case iso::TpktFramer::Result::Frame: return IED_ERROR_OK;
                case iso::TpktFramer::Result::Error: return IED_ERROR_CONNECTION_REJECTED;
                case iso::TpktFramer::Result::NeedMore: break;
            }
            bool done = false;
            asio::error_code ec;
            std::size_t received = 0;
            socket.async_read_some(asio::buffer(readBuffer), [&](const asio::error_code& e, std::size_t n) {
                ec = e;
                received = n;
                done = true;
            });
            if (!runUntil(done, deadline)) return IED_ERROR_TIMEOUT;
            if (ec) {
                peerClosed = ec == asio::error::eof || ec == asio::error::connection_reset;
                return IED_ERROR_CONNECTION_REJECTED;
            }
            framer.feed(ByteView(readBuffer.data(), received));
        }
    }

    // The next whole TSDU (reassembled DT segments) of the connect phase.
    IedClientError readTsdu(Bytes& tsdu, Clock::time_point deadline) {
        Bytes tpdu;
        while (true) {
            if (const IedClientError error = readTpdu(tpdu, deadline); error != IED_ERROR_OK) return error;
            if (tpdu.size() > tpduSize) return IED_ERROR_CONNECTION_REJECTED;
            const auto cotp = iso::decodeCotp(tpdu);
            if (!cotp || cotp->type != iso::CotpType::Data || !reassembler.add(*cotp)) {
                return IED_ERROR_CONNECTION_REJECTED;
            }
            if (reassembler.complete()) {
                tsdu = reassembler.take();
                return IED_ERROR_OK;
            }
        }
    }
};

namespace {

// Host name resolution may block in the system resolver far beyond any time-out. It runs on a
// thread of its own that the caller abandons when its deadline passes.
std::vector<tcp::endpoint> resolve(const std::string& host, std::uint16_t port,
                                   Connection::Clock::time_point deadline) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) return {tcp::endpoint(address, port)};

    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<tcp::endpoint> endpoints;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, host, port] {
            std::vector<tcp::endpoint> found;
            try {
                asio::io_context io;
                tcp::resolver resolver(io);
                asio::error_code error;
                const auto results = resolver.resolve(host, std::to_string(port), error);
                if (!error) {
                    for (const auto& entry : results) found.push_back(entry.endpoint());
                }
            } catch (...) {}
            std::lock_guard lock(shared->mutex);
            shared->endpoints = std::move(found);
            shared->finished = true;
            shared->done.notify_all();
        }).detach();
    } catch (...) {
        return {};
    }
    std::unique_lock lock(shared->mutex);
    shared->done.wait_until(lock, deadline, [&] { return shared->finished; });
    return shared->endpoints;
}

AssociationRefusal refusalOf(const std::optional<int>& diagnostic) {
    if (!diagnostic) return AssociationRefusal::Refused;
    switch (*diagnostic) {
        case iso::acse_diagnostic::kAuthenticationRequired: return AssociationRefusal::AuthenticationRequired;
        case iso::acse_diagnostic::kAuthenticationFailure: return AssociationRefusal::AuthenticationFailed;
        case iso::acse_diagnostic::kAuthenticationMechanismNotRecognised:
            return AssociationRefusal::MechanismNotRecognised;
        default: return AssociationRefusal::Refused;
    }
}

}  // namespace

const char* describe(AssociationRefusal refusal) {
    switch (refusal) {
        case AssociationRefusal::None: return "the association was not refused";
        case AssociationRefusal::Refused: return "the server refused the association";
        case AssociationRefusal::AuthenticationRequired: return "the server requires a password";
        case AssociationRefusal::AuthenticationFailed: return "the server refused the password";
        case AssociationRefusal::MechanismNotRecognised: return "the server does not take password authentication";
        case AssociationRefusal::ClosedAtRequest:
            return "the server closed the connection at the association request (a wrong or missing password?)";
    }
    return "the server refused the association";
}

Connection::Connection() = default;

Connection::~Connection() { teardown(); }

void Connection::setConnectTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    connectTimeout_ = timeout;
}

void Connection::setRequestTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    requestTimeout_ = timeout;
}

void Connection::setUnconfirmedListener(UnconfirmedListener listener) { unconfirmedListener_ = std::move(listener); }

void Connection::setPassword(std::optional<iso::Secret> password) {
    std::lock_guard lock(mutex_);
    password_ = std::move(password);
}

AssociationRefusal Connection::associationRefusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

bool Connection::connected() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Connected;
}

std::int32_t Connection::maxPduSize() const {
    std::lock_guard lock(mutex_);
    return maxPduSize_;
}

int Connection::maxOutstanding() const {
    std::lock_guard lock(mutex_);
    return maxOutstanding_;
}

mms::InitiateParams Connection::initiateResponse() const {
    std::lock_guard lock(mutex_);
    return initiateResponse_;
}

IedClientError Connection::connect(const std::string& host, int port) {
    std::chrono::milliseconds timeout;
    iso::AssociationParams association;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Connected) return IED_ERROR_ALREADY_CONNECTED;
        timeout = connectTimeout_;
        refusal_ = AssociationRefusal::None;
        if (password_) association.authentication = {iso::AuthenticationMechanism::Password, *password_};
    }
    teardown();  // what is left of a lost connection
    if (port <= 0 || port > 65535 || host.empty()) return IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
    const auto deadline = Clock::now() + timeout;

    const auto endpoints = resolve(host, static_cast<std::uint16_t>(port), deadline);
    if (endpoints.empty()) return Clock::now() >= deadline ? IED_ERROR_TIMEOUT : IED_ERROR_CONNECTION_REJECTED;

    auto session = std::make_unique<Session>();
    Session& s = *session;
    {
        bool done = false;
        asio::error_code ec;
        asio::async_connect(s.socket, endpoints, [&](const asio::error_code& e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
        if (!s.runUntil(done, deadline)) return IED_ERROR_TIMEOUT;
        if (ec) return IED_ERROR_CONNECTION_REJECTED;
        s.socket.set_option(tcp::no_delay(true), ec);
    }

    // COTP connection
    iso::CotpConnectParams cotp;
    if (auto error = s.write(iso::encodeConnectRequest(cotp), deadline); error != IED_ERROR_OK) return error;
    Bytes tpdu;
    if (auto error = s.readTpdu(tpdu, deadline); error != IED_ERROR_OK) return error;
    const auto confirm = iso::decodeCotp(tpdu);
    if (!confirm || confirm->type != iso::CotpType::ConnectConfirm) return IED_ERROR_CONNECTION_REJECTED;
    s.tpduSize = std::clamp<std::size_t>(confirm->connect.tpduSize(), 128, kProposedTpduSize);
    s.framer.setMaxTpktSize(s.tpduSize + iso::kTpktHeaderSize);

    // Association with the MMS initiate exchange
    {
        Bytes request = iso::encodeAssociateRequest(mms::encodeInitiateRequest(kProposal), association);
        auto tpkts = iso::encodeDataTpkts(request, s.tpduSize);
        iso::wipe(request);  // these may hold the password
        IedClientError error = IED_ERROR_OK;
        for (Bytes& tpkt : tpkts) {
            if (error == IED_ERROR_OK) error = s.write(tpkt, deadline);
            iso::wipe(tpkt);
        }
        if (error != IED_ERROR_OK) return error;
    }
    Bytes tsdu;
    if (auto error = s.readTsdu(tsdu, deadline); error != IED_ERROR_OK) {
        if (s.peerClosed) {
            std::lock_guard lock(mutex_);
            refusal_ = AssociationRefusal::ClosedAtRequest;
        }
        return error;
    }
    const iso::AssociateResponse response = iso::decodeAssociateResponse(tsdu);
    if (response.outcome == iso::AssociateOutcome::Rejected) {
        std::lock_guard lock(mutex_);
        refusal_ = refusalOf(response.diagnostic);
    }
    if (response.outcome != iso::AssociateOutcome::Accepted) return IED_ERROR_CONNECTION_REJECTED;
    const auto initiate = mms::decodeInitiateResponse(response.mmsPdu);
    if (!initiate) return IED_ERROR_CONNECTION_REJECTED;

    std::lock_guard lock(mutex_);
    maxPduSize_ =
        initiate->localDetail > 0 ? std::min(initiate->localDetail, kProposal.localDetail) : kProposal.localDetail;
    maxOutstanding_ = std::clamp(initiate->maxServOutstandingCalling, 1, kProposal.maxServOutstandingCalling);
    initiateResponse_ = *initiate;
    pending_.clear();
    {
        // A caller's own write must never wait for the peer: what the socket does not take at
        // once goes to the receive thread's queue.
        asio::error_code ec;
        s.socket.non_blocking(true, ec);
        s.directWrites = !ec;
    }
    session_ = std::move(session);
    state_ = State::Connected;
    startReceive(s);
    s.io.restart();
    try {
        s.thread = std::thread([&s] { s.io.run(); });
    } catch (...) {
        state_ = State::Closed;
        session_.reset();
        return IED_ERROR_UNKNOWN;
    }
    return IED_ERROR_OK;
}

void Connection::startReceive(Session& s) {
    // Received straight into the framer's buffer.
    const std::span<std::uint8_t> room = s.framer.prepare(kReceiveSize);
    s.socket.async_read_some(asio::buffer(room.data(), room.size()),
                             [this, &s](const asio::error_code& ec, std::size_t n) {
                                 if (ec) {
                                     connectionLost(s);
                                     return;
                                 }
                                 s.framer.commit(n);
                                 if (!processFrames(s)) {
                                     connectionLost(s);
                                     return;
                                 }
                                 startReceive(s);
                             });
}

// False when the peer broke the protocol or ended the connection.
bool Connection::processFrames(Session& s) {
    ByteView tpdu;  // in the framer's buffer; the TSDU in the reassembler's, kept between answers
    while (true) {
        switch (s.framer.next(tpdu)) {
            case iso::TpktFramer::Result::NeedMore: return true;
            case iso::TpktFramer::Result::Error: return false;
            case iso::TpktFramer::Result::Frame: break;
        }
        if (tpdu.size() > s.tpduSize) return false;
        const auto cotp = iso::decodeCotp(tpdu);
        if (!cotp || cotp->type != iso::CotpType::Data) return false;
        if (!s.reassembler.add(*cotp)) return false;
        if (!s.reassembler.complete()) continue;
        const auto data = iso::viewUserData(s.reassembler.tsdu());
        if (!data || data->kind != iso::SpduKind::Data) return false;
        dispatch(s, data->mmsPdu);
    }
}

void Connection::dispatch(Session& s, ByteView mmsPdu) {
    if (!mmsPdu.empty() && mmsPdu.front() == kUnconfirmedPduTag) {
        if (unconfirmedListener_) unconfirmedListener_(mmsPdu);
        return;  // never an answer, whatever it holds
    }
    const auto pdu = mms::decodePdu(mmsPdu);
    if (!pdu || !pdu->invokeId) return;  // nothing to attribute it to
    switch (pdu->type) {
        case mms::PduType::ConfirmedResponse:
        case mms::PduType::ConfirmedError:
        case mms::PduType::Reject: break;
        default: return;
    }
    const std::uint32_t invokeId = *pdu->invokeId;
    {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(invokeId);
        if (it == pending_.end()) return;  // late or unknown: dropped
        // The answer keeps the TSDU it came in: the PDU is not copied out of it.
        it->second->reply = Reply{IED_ERROR_OK, s.reassembler.take(), mmsPdu};
        it->second->done = true;
        pending_.erase(it);
    }
    // After unlocking, so that the woken caller does not wait for the mutex at once. The
    // condition variable outlives this thread (teardown joins it first).
    changed_.notify_all();
}

void Connection::failAllLocked(IedClientError error) {
    for (auto& [id, ticket] : pending_) {
        ticket->reply = Reply{error, {}};
        ticket->done = true;
    }
    pending_.clear();
    changed_.notify_all();
}

void Connection::connectionLost(Session& s) {
    {
        std::lock_guard lock(mutex_);
        if (session_.get() == &s && state_ == State::Connected) {
            state_ = State::Closed;
            failAllLocked(IED_ERROR_CONNECTION_LOST);
        }
    }
    asio::error_code ignored;
    s.socket.close(ignored);
}

void Connection::teardown() {
    std::unique_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Connected) {
            state_ = State::Closed;
            failAllLocked(IED_ERROR_CONNECTION_LOST);
        }
        session = std::move(session_);
    }
    if (!session) return;
    session->io.stop();
    if (session->thread.joinable()) session->thread.join();
    asio::error_code ignored;
    session->socket.close(ignored);
}

void Connection::close() { teardown(); }

// Runs on the caller's thread under mutex_ while connected, so the socket stays open during a
// direct write (it is closed only after state_ has left Connected under mutex_).
void Connection::sendLocked(Bytes mmsPdu) {
    Session& s = *session_;
    auto tpkts = iso::encodeDataTpkts(iso::encodeUserData(mmsPdu), s.tpduSize);
    std::lock_guard sendLock(s.sendMutex);
    std::size_t written = 0;  // whole TPKTs
    if (s.writeQueue.empty() && s.directWrites) {
        // Nothing queued, so no write is in progress: write here, as far as the socket takes it
        // without waiting (one thread wake-up less per request than handing it over).
        while (written < tpkts.size()) {
            Bytes& tpkt = tpkts[written];
            asio::error_code ec;
            const std::size_t n = s.socket.write_some(asio::buffer(tpkt), ec);
            if (n == tpkt.size()) {
                ++written;
                continue;
            }
            // Partly written, would block, or failed: the rest goes to the receive thread,
            // whose write reports a failure as a lost connection.
            tpkt.erase(tpkt.begin(), tpkt.begin() + static_cast<std::ptrdiff_t>(n));
            break;
        }
        if (written == tpkts.size()) return;
    }
    const bool idle = s.writeQueue.empty();
    for (std::size_t i = written; i < tpkts.size(); ++i) s.writeQueue.push_back(std::move(tpkts[i]));
    if (idle) {
        asio::post(s.io, [this, &s] {
            if (s.socket.is_open()) writeNext(s);
        });
    }
}

// Runs on the receive thread; writes the queue's front, then the rest in order. Callers only
// append while the queue is not empty, which leaves the front in place (std::deque).
void Connection::writeNext(Session& s) {
    const Bytes* front = nullptr;
    {
        std::lock_guard sendLock(s.sendMutex);
        front = &s.writeQueue.front();
    }
    asio::async_write(s.socket, asio::buffer(*front), [this, &s](const asio::error_code& ec, std::size_t) {
        if (ec) {
            connectionLost(s);
            return;
        }
        bool more = false;
        {
            std::lock_guard sendLock(s.sendMutex);
            s.writeQueue.pop_front();
            more = !s.writeQueue.empty();
        }
        if (more) writeNext(s);
    });
}

Connection::Submitted Connection::submit(const Encoder& encode, Clock::time_point notAfter) {
    Submitted result;
    std::unique_lock lock(mutex_);
    const auto deadline = std::min(Clock::now() + requestTimeout_, notAfter);
    if (!changed_.wait_until(lock, deadline, [&] {
            return state_ != State::Connected || static_cast<int>(pending_.size()) < maxOutstanding_;
        })) {
        result.error = IED_ERROR_TIMEOUT;
        return result;
    }
    if (state_ != State::Connected) {
        result.error = IED_ERROR_NOT_CONNECTED;
        return result;
    }
    std::uint32_t invokeId = nextInvokeId_;
    while (pending_.count(invokeId) != 0) ++invokeId;
    nextInvokeId_ = invokeId + 1;

    auto ticket = std::make_shared<PendingRequest>();
    ticket->invokeId = invokeId;
    ticket->deadline = deadline;
    Bytes pdu = encode(invokeId);
    if (pdu.empty() || pdu.size() > static_cast<std::size_t>(maxPduSize_)) {
        result.error = IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
        return result;
    }
    pending_.emplace(invokeId, ticket);
    sendLocked(std::move(pdu));
    result.ticket = std::move(ticket);
    return result;
}

Reply Connection::await(const Ticket& ticket) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, ticket->deadline, [&] { return ticket->done; })) {
        pending_.erase(ticket->invokeId);
        ticket->done = true;
        ticket->reply = Reply{IED_ERROR_TIMEOUT, {}};
        changed_.notify_all();  // a slot is free again
    }
    return std::move(ticket->reply);
}

std::size_t Connection::awaitAny(const std::vector<Ticket>& tickets) {
    std::unique_lock lock(mutex_);
    while (true) {
        std::size_t earliest = 0;
        for (std::size_t i = 0; i < tickets.size(); ++i) {
            if (tickets[i]->done) return i;
            if (tickets[i]->deadline < tickets[earliest]->deadline) earliest = i;
        }
        const Ticket& first = tickets[earliest];
        if (changed_.wait_until(lock, first->deadline) == std::cv_status::timeout && !first->done &&
            Clock::now() >= first->deadline) {
            pending_.erase(first->invokeId);
            first->done = true;
            first->reply = Reply{IED_ERROR_TIMEOUT, {}};
            changed_.notify_all();  // a slot is free again
            return earliest;
        }
    }
}

void Connection::abandon(const Ticket& ticket) {
    std::lock_guard lock(mutex_);
    if (ticket->done) return;
    pending_.erase(ticket->invokeId);
    ticket->done = true;
    ticket->reply = Reply{IED_ERROR_TIMEOUT, {}};
    changed_.notify_all();
}

Reply Connection::request(const Encoder& encode) {
    Submitted submitted = submit(encode);
    if (submitted.error != IED_ERROR_OK) return Reply{submitted.error, {}};
    return await(submitted.ticket);
}

void Connection::pipeline(std::size_t count, const IndexedEncoder& encode, const ReplyHandler& onReply) {
    const std::size_t window = static_cast<std::size_t>(std::max(1, maxOutstanding()));
    std::vector<Ticket> inFlight;
    std::vector<std::size_t> indexOf;  // per ticket in flight: its request
    // Whatever ends the series (onReply stopping or throwing), nobody awaits what is in flight.
    struct AbandonLeft {
        Connection& connection;
        std::vector<Ticket>& tickets;
        ~AbandonLeft() {
            for (const auto& ticket : tickets) connection.abandon(ticket);
        }
    } abandonLeft{*this, inFlight};
    std::size_t next = 0;
    IedClientError gone = IED_ERROR_OK;  // once set, what every request not sent yet gets
    while (next < count || !inFlight.empty()) {
        while (next < count && inFlight.size() < window) {
            const std::size_t index = next++;
            IedClientError error = gone;
            if (error == IED_ERROR_OK) {
                Submitted submitted = submit([&](std::uint32_t invokeId) { return encode(index, invokeId); });
                if (submitted.error == IED_ERROR_OK) {
                    inFlight.push_back(std::move(submitted.ticket));
                    indexOf.push_back(index);
                    continue;
                }
                // Too large for the PDU fails that request alone; anything else, every later one.
                error = submitted.error;
                if (error != IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT) gone = error;
            }
            if (!onReply(index, Reply{error, {}})) return;
        }
        if (inFlight.empty()) continue;
        const std::size_t done = awaitAny(inFlight);
        Reply reply = await(inFlight[done]);
        const std::size_t index = indexOf[done];
        inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(done));
        indexOf.erase(indexOf.begin() + static_cast<std::ptrdiff_t>(done));
        if (!onReply(index, std::move(reply))) return;
    }
}

}  // namespace relvaro::client
