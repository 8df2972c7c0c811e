// The physical floor of a request/answer round trip: a raw TCP peer on 127.0.0.1 that reads a
// request of a fixed size and answers with a fixed number of bytes, served the way the MMS
// server serves (one Asio thread), and a blocking client that times the exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace relvaro::bench {

class EchoServer {
public:
    EchoServer(std::size_t requestSize, std::size_t answerSize);
    ~EchoServer();

    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Connects to 127.0.0.1:port and times `rounds` exchanges of requestSize bytes out and
// answerSize bytes back; returns each exchange's duration in order (empty on a failure).
std::vector<std::chrono::nanoseconds> echoRoundTrips(std::uint16_t port, std::size_t requestSize,
                                                     std::size_t answerSize, int rounds);

}  // namespace relvaro::bench
