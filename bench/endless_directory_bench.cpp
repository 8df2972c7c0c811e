// relvaro-bench-endless-directory: the client with its default bounds against a server whose
// name directory never ends: how long until the directory fetch gives up, and the client's
// peak memory meanwhile (the server runs in a child process, so the peak is the client's own).
// Loopback only; every case ends at a bound of the client's (60 s at the longest).
//
//   relvaro-bench-endless-directory names   10-character names, 5 000 a piece: the name bound
//   relvaro-bench-endless-directory bytes   1 000-character names, 60 a piece: the byte bound
//   relvaro-bench-endless-directory drip    one name a piece, every 4.5 s: the time bound
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "iec61850_client.h"
#include "tests/support/endless_directory_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using relvaro::test::EndlessDirectoryPeer;

long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The child: serves until the parent closes `stop`; writes the port to `ready`.
[[noreturn]] void serve(const EndlessDirectoryPeer::Options& options, int ready, int stop) {
    {
        EndlessDirectoryPeer peer(options);
        const std::uint16_t port = peer.port();
        if (write(ready, &port, sizeof port) != sizeof port) std::_Exit(1);
        char byte;
        while (read(stop, &byte, 1) > 0) {}
    }
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    EndlessDirectoryPeer::Options options;
    options.scope = EndlessDirectoryPeer::Scope::Variables;
    if (which == "names") {
        options.nameLength = 10;
        options.namesPerPiece = 5000;
    } else if (which == "bytes") {
        options.nameLength = 1000;
        options.namesPerPiece = 60;
    } else if (which == "drip") {
        options.namesPerPiece = 1;
        options.delay = std::chrono::milliseconds(4500);
    } else {
        std::fprintf(stderr, "usage: %s names|bytes|drip\n", argv[0]);
        return 2;
    }

    int ready[2];
    int stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(ready[0]);
        close(stop[1]);
        serve(options, ready[1], stop[0]);
    }
    close(ready[1]);
    close(stop[0]);
    std::uint16_t port = 0;
    if (read(ready[0], &port, sizeof port) != sizeof port || port == 0) return 1;

    const long before = peakKiB();
    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(connection, &error, "127.0.0.1", port);
    if (error != IED_ERROR_OK) {
        std::fprintf(stderr, "connect failed: %d\n", static_cast<int>(error));
        return 1;
    }
    const auto start = Clock::now();
    LinkedList devices = IedConnection_getLogicalDeviceList(connection, &error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = peakKiB();
    const bool kept = devices != nullptr;
    LinkedList_destroy(devices);
    IedConnection_destroy(connection);
    close(stop[1]);

    std::printf("%s: error %d after %.2f s, %s; peak RSS %.1f MiB (%.1f MiB before the fetch)\n", which.c_str(),
                static_cast<int>(error), seconds, kept ? "A LIST RETURNED" : "nothing kept",
                static_cast<double>(peak) / 1024, static_cast<double>(before) / 1024);
    return !kept && error != IED_ERROR_OK ? 0 : 1;
}
