// One MMS connection: TCP, the ISO layers, the association, and a background receive thread
// that hands each answer to the request with the same invoke id. Several requests may be
// outstanding at once (up to the negotiated maximum); callers wait on their own request.
// A request is written on the caller's thread when nothing is queued before it and the socket
// takes it at once; otherwise the receive thread writes it after the queued ones.
// Unconfirmed PDUs (reports) carry no invoke id: they go to a listener of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/iso/authentication.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850_client.h"

namespace relvaro::client {

using ber::Bytes;
using ber::ByteView;

// The answer to one request: on IED_ERROR_OK the whole MMS PDU that carried the request's
// invoke id (a confirmed response, confirmed error or reject).
struct Reply {
    IedClientError error = IED_ERROR_OK;
    Bytes buffer;  // what holds the PDU (the TSDU it came in, not copied out of it)
    ByteView pdu;  // inside buffer

    Reply() = default;
    Reply(IedClientError e, Bytes b) : error(e), buffer(std::move(b)), pdu(buffer) {}
    Reply(IedClientError e, Bytes b, ByteView within) : error(e), buffer(std::move(b)), pdu(within) {}
    // The view follows the buffer to its new owner.
    Reply(const Reply& other) : error(other.error), buffer(other.buffer), pdu(rebased(other)) {}
    Reply(Reply&& other) noexcept : error(other.error), buffer(std::move(other.buffer)), pdu(other.pdu) {}
    Reply& operator=(const Reply& other) {
        if (this != &other) *this = Reply(other);
        return *this;
    }
    Reply& operator=(Reply&& other) noexcept {
        error = other.error;
        buffer = std::move(other.buffer);
        pdu = other.pdu;  // a moved vector keeps its storage
        return *this;
    }

private:
    ByteView rebased(const Reply& other) const {
        if (other.pdu.empty()) return {};
        return ByteView(buffer).subspan(static_cast<std::size_t>(other.pdu.data() - other.buffer.data()),
                                        other.pdu.size());
    }
};

// Why a server refused the association, as far as it said or showed.
enum class AssociationRefusal {
    None,                    // not refused (or the connect failed otherwise)
    Refused,                 // refused without a reason this client knows
    AuthenticationRequired,  // the server wants a password and none was sent
    AuthenticationFailed,    // the password was wrong
    MechanismNotRecognised,  // the server does not take the password mechanism
    // The server closed the connection at the association request without an answer: what
    // servers that refuse a password without a word do.
    ClosedAtRequest,
};
// One line, e.g. "the server refused the password".
const char* describe(AssociationRefusal refusal);

class Connection {
public:
    using Clock = std::chrono::steady_clock;
    // Builds the MMS PDU of a request for the given invoke id.
    using Encoder = std::function<Bytes(std::uint32_t invokeId)>;
    // Gets each unconfirmed MMS PDU on the receive thread, in arrival order. It must not throw,
    // nor wait for an answer on this connection (that answer would wait behind it).
    using UnconfirmedListener = std::function<void(ByteView mmsPdu)>;

    struct PendingRequest {
        std::uint32_t invokeId = 0;
        Clock::time_point deadline;
        bool done = false;
        Reply reply;
    };
    using Ticket = std::shared_ptr<PendingRequest>;

    struct Submitted {
        IedClientError error = IED_ERROR_OK;
        Ticket ticket;  // set on IED_ERROR_OK
    };

    Connection();
    ~Connection();  // drops the connection and ends the receive thread

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setRequestTimeout(std::chrono::milliseconds timeout);
    // Before the first connect: the receive thread reads it without a lock.
    void setUnconfirmedListener(UnconfirmedListener listener);

    // Before connect: the password the association request gives (the ACSE password
    // mechanism); none gives no authentication.
    void setPassword(std::optional<iso::Secret> password);
    // Why the last connect's association was refused.
    AssociationRefusal associationRefusal() const;

    // Resolves, connects, associates; the whole within the connect time-out.
    IedClientError connect(const std::string& host, int port);
    // Drops TCP without a release exchange; pending requests fail. Nothing when not connected.
    void close();
    bool connected() const;

    // Negotiated in the initiate exchange (valid once connected).
    std::int32_t maxPduSize() const;
    int maxOutstanding() const;
    // The server's initiate response as it came: what it claims (services supported, parameter
    // CBB, its own outstanding and nesting limits) besides what was negotiated above.
    mms::InitiateParams initiateResponse() const;

    // Sends a request; waits for a free slot (maxOutstanding) up to the request time-out.
    // notAfter caps the request's deadline (a bound on a whole series of requests).
    Submitted submit(const Encoder& encode, Clock::time_point notAfter = Clock::time_point::max());
    // Waits for the answer until the request's deadline (its submission + request time-out,
    // or notAfter when earlier).
    Reply await(const Ticket& ticket);
    // Waits until one of the tickets is done or the earliest deadline among them has passed
    // (that request then fails with IED_ERROR_TIMEOUT, as await would); returns its index,
    // whose reply await then hands over at once. tickets must not be empty.
    std::size_t awaitAny(const std::vector<Ticket>& tickets);
    // Gives up a request that nobody will await: its slot is free again and a late answer to
    // it is dropped.
    void abandon(const Ticket& ticket);
    // submit + await.
    Reply request(const Encoder& encode);

    // Builds the MMS PDU of request `index` of a series for the given invoke id.
    using IndexedEncoder = std::function<Bytes(std::size_t index, std::uint32_t invokeId)>;
    // Gets the reply of request `index`; false stops the series.
    using ReplyHandler = std::function<bool(std::size_t index, Reply reply)>;
    // Requests 0 .. count-1, as many outstanding as the association allows, the next one sent as
    // soon as a reply frees a slot. Each reply reaches onReply on the caller's thread as it
    // arrives, exactly once per request: a request that cannot be sent gets the error as its
    // reply, and unless it was only too large for the PDU (the connection gone, no slot in
    // time) so does every one not sent yet, without waiting. When onReply
    // returns false nothing more is sent or handed over and the requests in flight are abandoned.
    void pipeline(std::size_t count, const IndexedEncoder& encode, const ReplyHandler& onReply);

private:
    struct Session;
    enum class State { Closed, Connected };

    void teardown();
    void startReceive(Session& session);
    bool processFrames(Session& session);
    void dispatch(Session& session, ByteView mmsPdu);
    void connectionLost(Session& session);
    void failAllLocked(IedClientError error);
    void sendLocked(Bytes mmsPdu);
    void writeNext(Session& session);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Closed;
    std::unique_ptr<Session> session_;
    std::map<std::uint32_t, Ticket> pending_;
    std::uint32_t nextInvokeId_ = 1;
    UnconfirmedListener unconfirmedListener_;
    std::chrono::milliseconds connectTimeout_{10000};
    std::chrono::milliseconds requestTimeout_{5000};
    std::int32_t maxPduSize_ = 65000;
    int maxOutstanding_ = 1;
    mms::InitiateParams initiateResponse_;
    std::optional<iso::Secret> password_;
    AssociationRefusal refusal_ = AssociationRefusal::None;
};

}  // namespace relvaro::client
