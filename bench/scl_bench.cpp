// relvaro-bench-scl: the SCL engine on the scaled demo IED (14 bays by default): the export
// written, read back, and check-scl (mirror and comparison) at 0 and 20 ms added round trip,
// with the requests several at a time and one at a time. Loopback only.
//
//   relvaro-bench-scl [BAYS]
//
// Loading also gives the growth of the process's peak memory (getrusage, Linux) and pugixml's
// own parse of the same text, the floor of any reader on it.
#include <sys/resource.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/latency_proxy.h"
#include "iec61850/scl/ied_check.h"
#include "iec61850/scl/scl_reader.h"
#include "iec61850/scl/scl_writer.h"
#include "iec61850/server/mms_server.h"
#include "tools/relvaro-ied/demo_model.h"

namespace {

using namespace relvaro;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int bays = argc > 1 ? std::atoi(argv[1]) : 14;
    const auto demo = demo::makeDemoIed(bays);
    server::MmsServer server(demo);
    if (!server.start("127.0.0.1", 0)) {
        std::fprintf(stderr, "relvaro-bench-scl: cannot serve on 127.0.0.1\n");
        return 1;
    }
    std::printf("| figure (demo IED, %d bays) | measured |\n|---|---|\n", bays);

    auto start = Clock::now();
    const std::string text = scl::writeScl(demo->model());
    std::printf("| export written (%zu KB) | %.1f ms |\n", text.size() / 1024, secondsSince(start) * 1e3);
    const long peakBefore = peakKiB();
    start = Clock::now();
    const scl::SclModel loaded = scl::loadSclText(text, "demo.cid");
    const double loadSeconds = secondsSince(start);
    const long peakAfter = peakKiB();
    if (loaded.error) {
        std::fprintf(stderr, "relvaro-bench-scl: %s\n", loaded.error->text().c_str());
        return 1;
    }
    double parseSeconds = 0;
    {
        pugi::xml_document document;
        start = Clock::now();
        document.load_buffer(text.data(), text.size());
        parseSeconds = secondsSince(start);
    }
    std::printf("| export read into a model | %.1f ms (pugixml's parse alone %.1f ms: %.1f×) |\n", loadSeconds * 1e3,
                parseSeconds * 1e3, loadSeconds / parseSeconds);
    std::printf("| peak memory growth while reading | %.1f MiB (%.1f× the file) |\n", (peakAfter - peakBefore) / 1024.0,
                (peakAfter - peakBefore) * 1024.0 / static_cast<double>(text.size()));

    for (const int roundTripMs : {0, 20}) {
        relvaro::bench::LatencyProxy proxy(server.port(), std::chrono::milliseconds(roundTripMs));
        for (const std::size_t inFlight : {std::size_t{8}, std::size_t{1}}) {
            scl::CheckOptions options;
            options.mirror.concurrentRequests = inFlight;
            start = Clock::now();
            const scl::IedCheckResult result =
                scl::checkIed(*loaded.model, {"127.0.0.1", roundTripMs == 0 ? server.port() : proxy.port()}, options);
            const double seconds = secondsSince(start);
            if (result.status != scl::IedCheckStatus::Ok) {
                std::fprintf(stderr, "relvaro-bench-scl: %s\n", scl::summaryLine(result).c_str());
                return 1;
            }
            std::printf("| check-scl, +%d ms round trip, %zu request%s in flight | %.2f s |\n", roundTripMs, inFlight,
                        inFlight == 1 ? "" : "s", seconds);
        }
    }
    return 0;
}
