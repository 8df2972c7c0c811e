// relvaro-latency-proxy: forwards 127.0.0.1:LISTEN-PORT to 127.0.0.1:TARGET-PORT with a fixed
// added round trip (half of it each way), for trying the browser against the demo IED as if
// it were far away.
//
//   relvaro-latency-proxy TARGET-PORT RTT-MS
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/latency_proxy.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
extern "C" void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: relvaro-latency-proxy TARGET-PORT RTT-MS\n");
        return 2;
    }
    const long target = std::strtol(argv[1], nullptr, 10);
    const long rtt = std::strtol(argv[2], nullptr, 10);
    if (target <= 0 || target > 65535 || rtt < 0 || rtt > 10000) {
        std::fprintf(stderr, "relvaro-latency-proxy: a port from 1 to 65535 and a round trip from 0 to 10000 ms\n");
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    relvaro::bench::LatencyProxy proxy(static_cast<std::uint16_t>(target), std::chrono::milliseconds(rtt));
    std::printf("relvaro-latency-proxy: 127.0.0.1:%u -> 127.0.0.1:%ld, +%ld ms round trip\n",
                static_cast<unsigned>(proxy.port()), target, rtt);
    std::fflush(stdout);
    while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
