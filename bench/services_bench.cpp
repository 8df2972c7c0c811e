/*
 * Times the MMS server's control and file services and prints table rows with row(), each against
 * a floor built from the same client or from raw TCP. controlRoundTrips serves a one-bay demo IED
 * and times enhanced-security select-before-operate cycles, either directly or through a
 * LatencyProxy held by a Path. At 0 ms it compares them with single-attribute reads, and at 20 ms
 * with a floor counted in round trips. fileTransfer serves a RecordFolder of random octets,
 * fetches it, checks the bytes and compares the time with EchoServer exchanges, charging the CPU
 * of the server's new threads read from /proc. serveFiles and fetchFile put the server and the
 * client in separate processes.
 */
#include "bench/services_bench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_table.h"
#include "bench/echo_server.h"
#include "bench/latency_proxy.h"
#include "iec61850/mms/file_services.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tools/relvaro-ied/demo_model.h"

namespace relvaro::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A connection to 127.0.0.1:port, closed with the object; null when it failed.
struct Client {
    IedConnection connection = IedConnection_create();
    explicit Client(std::uint16_t port) {
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_connect(connection, &error, "127.0.0.1", port);
        // On failure the handle is destroyed here and set to null, so the destructor skips it and
        // callers must test connection before use.
        if (error != IED_ERROR_OK) {
            IedConnection_destroy(connection);
            connection = nullptr;
        }
    }
    ~Client() {
        if (connection) IedConnection_destroy(connection);
    }
};

// The server's port, or a latency proxy's in front of it.
struct Path {
    std::optional<LatencyProxy> proxy;
    std::uint16_t port;
    // With no added delay no proxy is made, so the 0 ms figures measure the server port directly;
    // otherwise the proxy lives as long as the Path and port becomes its listening port.
    Path(std::uint16_t serverPort, int delayMs) : port(serverPort) {
        if (delayMs > 0) {
            proxy.emplace(serverPort, std::chrono::milliseconds(delayMs));
            port = proxy->port();
        }
    }
};

// Seconds of each select-with-value + operate + CommandTermination of the demo's breaker control
// (ctlModel 4), opening and closing in turn; nullopt on a failure.
std::optional<std::vector<double>> sboEnhancedCycles(std::uint16_t port, int rounds) {
    Client client(port);
    if (!client.connection) return std::nullopt;
    ControlObjectClient control = ControlObjectClient_create("E1Q1CTRL/CSWI1.Pos", client.connection);
    if (!control) return std::nullopt;
    // The handler bumps this count through its context pointer; each cycle compares it against the
    // value read before the cycle started.
    std::atomic<int> terminations{0};
    ControlObjectClient_setCommandTerminationHandler(
        control, [](void* count, ControlObjectClient) { static_cast<std::atomic<int>*>(count)->fetch_add(1); },
        &terminations);
    std::vector<double> cycles;
    // The first operate therefore sends false (open), and each later cycle flips it, so the
    // breaker alternates open and closed.
    bool close = false;  // the breaker starts closed
    for (int i = 0; i < rounds; ++i) {
        const int before = terminations;
        MmsValue* value = MmsValue_newBoolean(close);
        const auto start = Clock::now();
        // Short-circuit: operate is only sent if the select with value succeeded.
        bool done =
            ControlObjectClient_selectWithValue(control, value) && ControlObjectClient_operate(control, value, 0);
        // Polls every 20 µs for up to 5 s for the termination, so the wait adds little to a cycle
        // that is otherwise well under a millisecond on loopback.
        const auto until = start + std::chrono::seconds(5);
        while (done && terminations == before && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        // The cycle time runs from the select until the termination is seen, not just until the
        // operate's answer.
        const double seconds = Seconds(Clock::now() - start).count();
        MmsValue_delete(value);
        // A failed select or operate, or no termination within 5 s, discards the whole run rather
        // than recording a partial cycle.
        if (!done || terminations == before) {
            ControlObjectClient_destroy(control);
            return std::nullopt;
        }
        cycles.push_back(seconds);
        close = !close;
    }
    ControlObjectClient_destroy(control);
    return cycles;
}

// Seconds of `exchanges` raw TCP request / answer exchanges (64 B out, `answer` back), through
// a latency proxy when delayMs > 0; the median of `runs`.
std::optional<double> rawExchanges(std::size_t answer, int exchanges, int delayMs, int runs) {
    // The echo server expects 64-octet requests and sends `answer` octets back for each one.
    EchoServer echo(64, answer);
    Path path(echo.port(), delayMs);
    std::vector<double> totals;
    for (int r = 0; r < runs; ++r) {
        // Each call returns one duration per exchange; an empty result is taken as failure. The
        // per-run total is the sum of those durations.
        const auto times = echoRoundTrips(path.port, 64, answer, exchanges);
        if (times.empty()) return std::nullopt;
        double total = 0;
        for (const auto& d : times) total += Seconds(d).count();
        totals.push_back(total);
    }
    // The median of the runs damps outliers; with runs = 9 it is the fifth-fastest total.
    return median(totals);
}

// Seconds of each read of one attribute.
std::optional<std::vector<double>> readRoundTrips(std::uint16_t port, int rounds) {
    Client client(port);
    if (!client.connection) return std::nullopt;
    std::vector<double> reads;
    for (int i = 0; i < rounds; ++i) {
        IedClientError error = IED_ERROR_UNKNOWN;
        const auto start = Clock::now();
        MmsValue* value =
            IedConnection_readObject(client.connection, &error, "E1Q1CTRL/CSWI1.Pos.stVal", IEC61850_FC_ST);
        // The time is recorded before the error check, but any failed read makes the whole result
        // nullopt.
        reads.push_back(Seconds(Clock::now() - start).count());
        MmsValue_delete(value);
        if (error != IED_ERROR_OK) return std::nullopt;
    }
    return reads;
}

}  // namespace

bool controlRoundTrips() {
    // A single bay is enough, since only the breaker control E1Q1CTRL/CSWI1.Pos and its stVal are
    // used.
    auto model = demo::makeDemoIed(1);
    server::MmsServer server(model);
    if (!server.start("127.0.0.1", 0)) return false;
    // Select with value and operate are one round trip each; the termination follows the
    // operate's answer without one.
    constexpr int kTrips = 2;
    // The 0 ms median is kept for the 20 ms floor, which relies on the loop visiting 0 before 20.
    double atZero = 0;
    for (const int delayMs : {0, 20}) {
        Path path(server.port(), delayMs);
        // 500 cycles at 0 ms, but only 20 at 20 ms, where each cycle costs at least 40 ms of added
        // delay.
        const auto cycles = sboEnhancedCycles(path.port, delayMs == 0 ? 500 : 20);
        if (!cycles) return false;
        const std::optional<double> cycle = median(*cycles);
        const std::string label =
            "Control, select-before-operate with enhanced security (select with value, operate, "
            "CommandTermination), median +" +
            std::to_string(delayMs) + " ms RTT";
        if (delayMs == 0) {
            atZero = *cycle;
            const auto reads = readRoundTrips(path.port, 500);
            if (!reads) return false;
            const std::optional<double> read = median(*reads);
            // Passes when a cycle costs at most 1.5 × two reads. Example: with a 0.10 ms read and
            // a 0.25 ms cycle, the ratio is 0.25 / 0.20 = 1.25×, which passes.
            row(label + ": time / 2 reads", formatSeconds(*cycle), "2 × read " + formatSeconds(*read),
                *cycle / (kTrips * *read), "×", "≤ 1.5×", *cycle <= 1.5 * kTrips * *read);
            // The first control of the connection included: a first-time cost shows here.
            const double slowest = *std::max_element(cycles->begin(), cycles->end());
            // The index of the slowest cycle, printed 1-based, shows whether the connection's
            // first control was the slow one.
            const auto at = std::max_element(cycles->begin(), cycles->end()) - cycles->begin();
            // The reads' own tail on the same machine at the same time, for comparison.
            const double slowestRead = *std::max_element(reads->begin(), reads->end());
            row("Control, the same, slowest of " + std::to_string(cycles->size()) + " +0 ms RTT: slowest / median",
                formatSeconds(slowest) + " (control " + std::to_string(at + 1) + ")",
                "median " + formatSeconds(*cycle) + "; reads: slowest of 500 " + formatSeconds(slowestRead) +
                    ", median " + formatSeconds(*read),
                slowest / *cycle, "×", "measured", true);
            // At 0 ms only the two rows above are printed; the floor row applies only to added
            // delay.
            continue;
        }
        // Example: atZero 0.3 ms at 20 ms gives 2 × 20 ms + 0.3 ms = 40.3 ms; a 45 ms median is
        // then 1.12× and passes.
        const double floor = kTrips * delayMs * 1e-3 + atZero;
        row(label + ": time / floor", formatSeconds(*cycle),
            "floor " + formatSeconds(floor) + " (" + std::to_string(kTrips) + " RT × " + std::to_string(delayMs) +
                " ms + " + formatSeconds(atZero) + " at 0 ms)",
            *cycle / floor, "×", "≤ 1.5×", *cycle / floor <= 1.5);
    }
    return true;
}

namespace {

// 8 << 20 is 8 MiB, which is 8 388 608 octets.
constexpr std::size_t kFileSize = 8 << 20;

// A temporary folder holding record.dat, kFileSize random octets; removed with the object.
struct RecordFolder {
    // A random suffix keeps concurrent runs from sharing, and then deleting, the same folder.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("relvaro-bench-files-" + std::to_string(std::random_device{}()));
    std::vector<char> content = std::vector<char>(kFileSize);
    RecordFolder() {
        std::error_code error;
        // The error_code overloads here and in the destructor report failures instead of throwing,
        // which matters above all in a destructor.
        std::filesystem::create_directories(path, error);
        // A fixed seed makes the file the same on every run; the content also stays in memory so
        // fetched bytes can be compared with it.
        std::mt19937 random(7);
        for (auto& c : content) c = static_cast<char>(random());
        std::ofstream(path / "record.dat", std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ~RecordFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

// CPU time so far of each of this process's threads, in nanoseconds (Linux: schedstat).
std::map<std::string, std::uint64_t> threadCpu() {
    std::map<std::string, std::uint64_t> cpu;
    std::error_code error;
    // If /proc/self/task can't be read, the iterator ends at once and the map comes back empty.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        std::uint64_t ns = 0;
        // The first field of schedstat is the thread's time on the CPU in nanoseconds; the map is
        // keyed by thread id, and threads whose file can't be read are left out.
        if (stat >> ns) cpu[task.path().filename().string()] = ns;
    }
    return cpu;
}

}  // namespace

int serveFiles() {
    RecordFolder folder;
    server::ServerOptions options;
    options.fileFolder = folder.path.string();
    server::MmsServer server(demo::makeDemoIed(1), options);
    if (!server.start("127.0.0.1", 0)) return 1;
    // The port is flushed at once so a parent reading the pipe sees it before this process blocks
    // on stdin.
    std::printf("port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    std::string line;
    // Blocks until stdin ends; the server and the folder are then destroyed on return.
    while (std::getline(std::cin, line)) {}
    return 0;
}

int fetchFile(int port, int times) {
    Client client(static_cast<std::uint16_t>(port));
    if (!client.connection) return 1;
    std::uint64_t total = 0;
    for (int i = 0; i < times; ++i) {
        IedClientError error = IED_ERROR_UNKNOWN;
        std::uint64_t bytes = 0;
        // The callback adds up only the octet counts and keeps no data, so the client's own work
        // is what gets measured.
        IedConnection_getFile(
            client.connection, &error, "record.dat",
            [](void* into, std::uint8_t*, std::uint32_t n) {
                *static_cast<std::uint64_t*>(into) += n;
                return true;
            },
            &bytes);
        // A fetch of any length other than kFileSize counts as failure, just as an error does.
        if (error != IED_ERROR_OK || bytes != kFileSize) return 1;
        total += bytes;
    }
    std::printf("%d fetches of %zu bytes, %llu in all\n", times, kFileSize, static_cast<unsigned long long>(total));
    return 0;
}

bool fileTransfer() {
    constexpr std::size_t kSize = kFileSize;
    const RecordFolder folder;
    const std::vector<char>& content = folder.content;

    server::ServerOptions options;
    options.fileFolder = folder.path.string();
    // Thread ids taken before the server starts; any id that shows up after start is attributed to
    // the server.
    const auto threadsBefore = threadCpu();
    server::MmsServer server(demo::makeDemoIed(1), options);
    bool ok = server.start("127.0.0.1", 0);
    // The server's io thread: the one its start made.
    std::vector<std::string> serverThreads;
    for (const auto& [id, ns] : threadCpu())
        if (threadsBefore.count(id) == 0) serverThreads.push_back(id);
    // Sums the current CPU time of those threads, skipping any that have since exited.
    const auto serverCpu = [&] {
        const auto now = threadCpu();
        std::uint64_t ns = 0;
        for (const auto& id : serverThreads)
            if (const auto it = now.find(id); it != now.end()) ns += it->second;
        return ns;
    };

    // Open, one read per piece, close; each a round trip.
    const std::size_t piece = mms::fileReadCapacity(1000, static_cast<std::size_t>(options.maxPduSize));
    // Open and close, plus one read per piece, rounded up. With a piece of 60 000 octets, say,
    // that is ceil(8 388 608 / 60 000) = 140 reads, so 142 trips.
    const int trips = 2 + static_cast<int>((kSize + piece - 1) / piece);
    for (const int delayMs : {0, 20}) {
        // A failed start skips both delays, and the function returns false.
        if (!ok) break;
        Path path(server.port(), delayMs);
        Client client(path.port);
        if (!client.connection) {
            ok = false;
            break;
        }
        std::vector<double> times;
        const std::uint64_t cpuBefore = serverCpu();
        // Nine fetches at 0 ms for a median, but one at 20 ms, where a fetch alone costs trips ×
        // 20 ms.
        const int rounds = delayMs == 0 ? 9 : 1;
        for (int r = 0; r < rounds && ok; ++r) {
            std::vector<char> fetched;
            fetched.reserve(kSize);  // the client's cost, not the growth of this buffer
            IedClientError fetchError = IED_ERROR_UNKNOWN;
            const auto start = Clock::now();
            IedConnection_getFile(
                client.connection, &fetchError, "record.dat",
                [](void* into, std::uint8_t* buffer, std::uint32_t bytes) {
                    auto& v = *static_cast<std::vector<char>*>(into);
                    v.insert(v.end(), buffer, buffer + bytes);
                    return true;
                },
                &fetched);
            times.push_back(Seconds(Clock::now() - start).count());
            // Every fetch is compared octet by octet with the written content, and the loop stops
            // at the first mismatch or error.
            ok = fetchError == IED_ERROR_OK && fetched == content;
        }
        if (!ok) break;
        // The server's CPU in seconds divided by the MiB fetched: rounds × 8, e.g. 9 × 8 = 72 MiB
        // at 0 ms.
        const double cpuPerMiB = static_cast<double>(serverCpu() - cpuBefore) * 1e-9 / (rounds * (kSize >> 20));
        const double t = median(times);
        const std::string label = "File fetch, 8 MiB (" + std::to_string(trips) + " RT: open, " +
                                  std::to_string(trips - 2) + " reads of " + std::to_string(piece) + " B, close) +" +
                                  std::to_string(delayMs) + " ms RTT";
        if (delayMs == 0) {
            // The same bytes over raw TCP: in one exchange (the transport's own cost), and in as
            // many request / answer exchanges as the fetch has pieces (the cost of the pattern).
            const auto whole = rawExchanges(kSize, 1, 0, 9);
            const auto pieces = rawExchanges(piece, trips - 2, 0, 9);
            if (!whole || !pieces) {
                ok = false;
                break;
            }
            // MiB/s is kSize / t / 2^20; for example t = 0.05 s gives 160 MiB/s. The row passes
            // when the fetch takes at most 3× the single raw transfer.
            row(label + ": time / raw TCP",
                formatSeconds(t) + " (" + std::to_string(static_cast<int>(kSize / t / (1 << 20))) + " MiB/s)",
                "raw TCP " + formatSeconds(*whole) + " in one transfer, " + formatSeconds(*pieces) + " in " +
                    std::to_string(trips - 2) + " exchanges of " + std::to_string(piece) + " B",
                t / *whole, "×", "≤ 3×", t / *whole <= 3);
            // The server's io thread alone (schedstat), over all the fetches at 0 ms.
            row("File fetch, 8 MiB +0 ms RTT: server CPU per MiB / fetch time per MiB",
                formatSeconds(cpuPerMiB) + " per MiB", "fetch " + formatSeconds(t / (kSize >> 20)) + " per MiB",
                cpuPerMiB / (t / (kSize >> 20)), "×", "measured", true);
        } else {
            // The proxy adds its own time to every exchange on this busy machine: the floor is
            // the same exchanges of raw TCP through it.
            const auto raw = rawExchanges(piece, trips, delayMs, 1);
            if (!raw) {
                ok = false;
                break;
            }
            row(label + ": time / raw TCP exchanges through the same proxy", formatSeconds(t),
                "raw TCP " + formatSeconds(*raw) + " (" + std::to_string(trips) + " exchanges; " +
                    std::to_string(trips) + " RT × " + std::to_string(delayMs) +
                    " ms = " + formatSeconds(trips * delayMs * 1e-3) + ")",
                t / *raw, "×", "≤ 1.2×", t / *raw <= 1.2);
        }
    }
    server.stop();
    return ok;
}

}  // namespace relvaro::bench
