// A scripted raw TCP peer on 127.0.0.1 for tests of bad input: it accepts one connection and
// runs a script that reads, answers, stays silent or breaks the connection as it likes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace relvaro::test {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

class PeerConnection;

class HostilePeer {
public:
    using Script = std::function<void(PeerConnection&)>;

    // Listens on 127.0.0.1 with a port the system picks; accepts one connection and runs script
    // on it (on the peer's own thread). The connection is closed when the script returns.
    explicit HostilePeer(Script script);
    // Stops waiting operations and joins the thread.
    ~HostilePeer();

    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::uint16_t port() const { return port_; }
    bool accepted() const { return accepted_; }
    // Every byte received from the client so far.
    Bytes received() const;
    // Waits until the script has returned; false when it has not within timeout.
    bool waitDone(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    friend class PeerConnection;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

class PeerConnection {
public:
    // One whole TPKT (header included); nullopt when the client closed, the peer is stopping
    // or nothing came within timeout.
    std::optional<Bytes> readTpkt(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The MMS PDU of the client's next data TSDU (DT segments joined, session and presentation
    // removed).
    std::optional<Bytes> readPdu(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool send(ByteView bytes);
    // Wraps an MMS PDU the way the recorded server does: TPKT, DT, session, presentation.
    bool sendPdu(ByteView mmsPdu);
    // Answers the client's CR and association with the recorded CC and accept. False when the
    // client did not send both.
    bool associate();
    // Returns when the client closes the connection or the peer stops.
    void waitForClose();
    void close();

private:
    friend class HostilePeer;
    explicit PeerConnection(HostilePeer::Impl& impl) : impl_(impl) {}
    HostilePeer::Impl& impl_;
};

// Helpers for scripts.
Bytes connectConfirmFrame();                               // the recorded server's COTP CC (TPKT included)
Bytes associateAcceptFrame();                              // its association accept (PDU size 65000, 5 outstanding)
Bytes wrapPdu(ByteView mmsPdu);                            // TPKT + DT(EOT) + session + presentation
std::optional<std::uint32_t> invokeIdOf(ByteView mmsPdu);  // of a confirmed request

}  // namespace relvaro::test
