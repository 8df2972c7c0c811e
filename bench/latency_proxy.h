// A latency proxy on 127.0.0.1: every connection accepted is forwarded to a target port on
// 127.0.0.1, and every byte is delivered half a round trip after it arrived, in each
// direction, in the order it arrived. There is no bandwidth limit; only the delay is added.
//
// The kernel here has no netem, so this is how the benchmarks put a WAN between the client and
// the server. The TCP handshake itself is not delayed (the proxy accepts at once): the figures
// count the round trips of the protocol above TCP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace relvaro::bench {

class LatencyProxy {
public:
    // Listens on 127.0.0.1 with a port the system picks and serves on a thread of its own.
    LatencyProxy(std::uint16_t targetPort, std::chrono::microseconds roundTrip);
    ~LatencyProxy();  // closes every connection and joins the thread

    LatencyProxy(const LatencyProxy&) = delete;
    LatencyProxy& operator=(const LatencyProxy&) = delete;

    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace relvaro::bench
