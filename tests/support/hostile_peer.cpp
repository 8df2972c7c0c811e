/*
 * Implements the scripted peer on one asio io_context that only the peer's thread runs. Each
 * blocking call starts one async operation and runs the context in short slices until its
 * completion flag is set, its deadline passes or the destructor sets stopping. PeerConnection
 * reads through a pending buffer that cuts the byte stream into TPKTs, joins DT segments into a
 * TSDU and strips the session and presentation layers with a minimal BER reader. Every received
 * byte is also copied under the mutex into received for the test thread; wrapPdu builds the same
 * framing in reverse.
 */
#include "tests/support/hostile_peer.h"

#include <array>

#include <asio.hpp>

#include "tests/support/test_support.h"

namespace relvaro::test {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Short slices let the loop notice stopping and the deadline soon after they change.
constexpr auto kSlice = std::chrono::milliseconds(20);

void appendLength(Bytes& out, std::size_t length) {
    // Definite-length BER: the short form below 128, otherwise 0x81 with one octet or 0x82 with
    // two; for example, 300 becomes 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
}

Bytes element(std::uint8_t tag, ByteView content) {
    Bytes out{tag};
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Reads the tag and length at pos; content bounds in [start, end). False when malformed.
bool readElement(ByteView data, std::size_t pos, std::uint8_t& tag, std::size_t& start, std::size_t& end) {
    // The tag and the first length octet must both be present.
    if (pos + 2 > data.size()) return false;
    tag = data[pos];
    std::size_t length = data[pos + 1];
    start = pos + 2;
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        // Only long forms with one or two octets are accepted, and those octets must lie inside
        // data; for example, 82 01 2C after the tag gives length 300 and start = pos + 4.
        if (octets == 0 || octets > 2 || start + octets > data.size()) return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = length << 8 | data[start + i];
        start += octets;
    }
    end = start + length;
    // end is the position just past the content, which is where a following sibling element
    // begins.
    return end <= data.size();
}

}  // namespace

struct HostilePeer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::socket socket{io};
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
    // The mutex guards only received, which the test thread copies through received() while the
    // peer thread appends to it.
    mutable std::mutex mutex;
    Bytes received;
    Bytes pending;  // received bytes not yet consumed by readTpkt
    // DT segments collect here across readTpkt calls until a segment with EOT completes the TSDU.
    Bytes dataTsdu;

    // Runs the io context until flag is set, the deadline passes or the peer stops; then cancels
    // what is still under way. True when the operation completed, also while it was being
    // cancelled: on Windows a read can still finish with data then, which must not be lost.
    bool runUntil(const bool& flag, Clock::time_point deadline) {
        io.restart();
        while (!flag && !stopping && Clock::now() < deadline) {
            io.run_one_for(kSlice);
            // The context stops once it runs out of work; restarting lets the next slice dispatch
            // again.
            if (io.stopped()) io.restart();
        }
        if (flag) return true;
        // After a time-out or stop, the pending operation is cancelled and the context is run
        // until its handler has been called. The handlers capture locals of the caller by
        // reference, so they must not run after the caller returns.
        asio::error_code ignored;
        socket.cancel(ignored);
        acceptor.cancel(ignored);
        io.restart();
        while (!flag && io.run_one() > 0) {}
        return flag;
    }

    // Appends whatever arrives within the deadline; false on close, stop or time-out.
    bool receiveMore(Clock::time_point deadline) {
        std::array<std::uint8_t, 4096> buffer{};
        bool finished = false;
        asio::error_code ec;
        std::size_t n = 0;
        // The handler writes into locals of this frame; runUntil makes sure it has run before this
        // function returns.
        socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& e, std::size_t k) {
            ec = e;
            n = k;
            finished = true;
        });
        if (!runUntil(finished, deadline) || ec) return false;
        // pending is consumed only by readTpkt on this thread, while received keeps a full copy
        // for the test thread.
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        std::lock_guard lock(mutex);
        received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        return true;
    }
};

HostilePeer::HostilePeer(Script script) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    // Port 0 lets the system choose a port, which is read back before the thread starts, so port()
    // is valid once the constructor returns.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl.acceptor.open(endpoint.protocol());
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl.acceptor.bind(endpoint);
    impl.acceptor.listen();
    port_ = impl.acceptor.local_endpoint().port();
    thread_ = std::thread([this, script = std::move(script)] {
        Impl& impl = *impl_;
        bool acceptedFlag = false;
        asio::error_code ec;
        impl.acceptor.async_accept(impl.socket, [&](const asio::error_code& e) {
            ec = e;
            acceptedFlag = true;
        });
        // The wait for a connection has no deadline; only stopping ends it. The socket and
        // acceptor are closed on every path, and done is set last, so waitDone returns only after
        // the connection is closed.
        if (impl.runUntil(acceptedFlag, Clock::time_point::max()) && !ec) {
            accepted_ = true;
            PeerConnection connection(impl);
            script(connection);
        }
        asio::error_code ignored;
        impl.socket.close(ignored);
        impl.acceptor.close(ignored);
        impl.done = true;
    });
}

HostilePeer::~HostilePeer() {
    // Setting stopping ends every runUntil loop and waitForClose within a slice, so join returns
    // even when the client never connects or never closes.
    impl_->stopping = true;
    if (thread_.joinable()) thread_.join();
}

Bytes HostilePeer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

bool HostilePeer::waitDone(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!impl_->done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return impl_->done;
}

std::optional<Bytes> PeerConnection::readTpkt(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // The TPKT header holds a 16-bit big-endian length that includes the header; for example,
        // 03 00 00 16 announces 22 bytes. A length below 4 is never taken as a packet, so reading
        // continues until close, stop or the deadline.
        if (impl_.pending.size() >= 4) {
            const std::size_t length = static_cast<std::size_t>(impl_.pending[2]) << 8 | impl_.pending[3];
            if (length >= 4 && impl_.pending.size() >= length) {
                Bytes tpkt(impl_.pending.begin(), impl_.pending.begin() + static_cast<std::ptrdiff_t>(length));
                impl_.pending.erase(impl_.pending.begin(), impl_.pending.begin() + static_cast<std::ptrdiff_t>(length));
                return tpkt;
            }
        }
        if (!impl_.receiveMore(deadline)) return std::nullopt;
    }
}

std::optional<Bytes> PeerConnection::readPdu(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each TPKT gets what is left of the one overall deadline, at least 1 ms, so a TSDU of
        // many segments still ends within timeout.
        auto tpkt = readTpkt(std::max(remaining, std::chrono::milliseconds(1)));
        // TPKT(4) + DT: LI, F0, EOT flag
        if (!tpkt || tpkt->size() < 7 || (*tpkt)[5] != 0xF0) return std::nullopt;
        // Byte 4 is the DT length indicator, which counts the header bytes after it, so user data
        // starts at 5 + LI; for 02 F0 80 that is byte 7.
        const std::size_t dataStart = 5 + (*tpkt)[4];
        if (dataStart > tpkt->size()) return std::nullopt;
        impl_.dataTsdu.insert(impl_.dataTsdu.end(), tpkt->begin() + static_cast<std::ptrdiff_t>(dataStart),
                              tpkt->end());
        // Without the EOT bit (0x80 of byte 6), the segment is only stored and the next TPKT is
        // read.
        if (((*tpkt)[6] & 0x80) == 0) continue;
        Bytes tsdu = std::move(impl_.dataTsdu);
        // Clearing after the move leaves dataTsdu in a known empty state for the next TSDU.
        impl_.dataTsdu.clear();
        // session GT + DT (01 00 01 00), then 61 { 30 { 02 01 03, A0 { PDU } } }
        if (tsdu.size() < 4) return std::nullopt;
        const ByteView view(tsdu);
        std::uint8_t tag = 0;
        std::size_t start = 0;
        std::size_t end = 0;
        // The first four session bytes are skipped before descending into 61 and 30. The A0
        // element is read starting at the end of the 02 element, as its sibling, and its content
        // is returned as the PDU.
        if (!readElement(view, 4, tag, start, end) || tag != 0x61) return std::nullopt;
        if (!readElement(view, start, tag, start, end) || tag != 0x30) return std::nullopt;
        if (!readElement(view, start, tag, start, end) || tag != 0x02) return std::nullopt;
        if (!readElement(view, end, tag, start, end) || tag != 0xA0) return std::nullopt;
        return Bytes(tsdu.begin() + static_cast<std::ptrdiff_t>(start),
                     tsdu.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

bool PeerConnection::send(ByteView bytes) {
    bool finished = false;
    asio::error_code ec;
    asio::async_write(impl_.socket, asio::buffer(bytes.data(), bytes.size()),
                      [&](const asio::error_code& e, std::size_t) {
                          ec = e;
                          finished = true;
                      });
    // async_write completes only after every byte is written, or fails; the send is limited to 5
    // s.
    return impl_.runUntil(finished, Clock::now() + std::chrono::seconds(5)) && !ec;
}

bool PeerConnection::sendPdu(ByteView mmsPdu) { return send(wrapPdu(mmsPdu)); }

bool PeerConnection::associate() {
    // The contents of the client's frames are not checked, only that each one arrived.
    if (!readTpkt()) return false;  // CR
    if (!send(connectConfirmFrame())) return false;
    if (!readTpkt()) return false;  // association request
    return send(associateAcceptFrame());
}

void PeerConnection::waitForClose() {
    std::array<std::uint8_t, 4096> buffer{};
    while (!impl_.stopping) {
        bool finished = false;
        asio::error_code ec;
        std::size_t n = 0;
        impl_.socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& e, std::size_t k) {
            ec = e;
            n = k;
            finished = true;
        });
        // Data read here goes only to received, not to pending, so a later readTpkt does not see
        // it.
        if (!impl_.runUntil(finished, Clock::time_point::max()) || ec) return;
        std::lock_guard lock(impl_.mutex);
        impl_.received.insert(impl_.received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

void PeerConnection::close() {
    asio::error_code ignored;
    // Shutting down before closing ends both directions, so the client sees the connection end.
    impl_.socket.shutdown(tcp::socket::shutdown_both, ignored);
    impl_.socket.close(ignored);
}

Bytes connectConfirmFrame() { return recordedFrame("session", 6); }
Bytes associateAcceptFrame() { return recordedFrame("session", 9); }

Bytes wrapPdu(ByteView mmsPdu) {
    Bytes pdv{0x02, 0x01, 0x03};
    const Bytes single = element(0xA0, mmsPdu);
    pdv.insert(pdv.end(), single.begin(), single.end());
    const Bytes presentation = element(0x61, element(0x30, pdv));
    // The fixed prefix is a TPKT header whose length is patched below, DT 02 F0 80 with EOT, and
    // the four session bytes 01 00 01 00.
    Bytes out{0x03, 0x00, 0x00, 0x00, 0x02, 0xF0, 0x80, 0x01, 0x00, 0x01, 0x00};
    out.insert(out.end(), presentation.begin(), presentation.end());
    // The length covers the whole frame, header included; for example, 40 bytes gives 00 28.
    out[2] = static_cast<std::uint8_t>(out.size() >> 8);
    out[3] = static_cast<std::uint8_t>(out.size());
    return out;
}

std::optional<std::uint32_t> invokeIdOf(ByteView mmsPdu) {
    std::uint8_t tag = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    if (!readElement(mmsPdu, 0, tag, start, end) || tag != 0xA0) return std::nullopt;
    // The first element inside the A0 request must be an INTEGER of 1 to 4 content octets, read
    // big-endian as unsigned; for example, 02 01 05 gives 5.
    if (!readElement(mmsPdu, start, tag, start, end) || tag != 0x02 || end - start > 4 || end == start) {
        return std::nullopt;
    }
    std::uint32_t id = 0;
    for (std::size_t i = start; i < end; ++i) id = id << 8 | mmsPdu[i];
    return id;
}

}  // namespace relvaro::test
