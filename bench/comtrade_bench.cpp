// relvaro-bench-comtrade: a COMTRADE record of 1 000 000 samples × 8 analogue channels (BINARY)
// written to a temporary folder, then read by the reader alone against a plain read of its data
// file, and opened and painted by the workbench's ComtradePlot on the offscreen platform; peak
// memory growth of each. Prints rows of docs/PERFORMANCE.md's table.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bench/bench_table.h"
#include "comtrade/comtrade_reader.h"
#include "ui/workbench/ComtradePlot.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace bench = relvaro::bench;

constexpr int kSamples = 1'000'000;
constexpr int kChannels = 8;
constexpr int kRuns = 3;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

// Peak resident set from here on (Linux resets VmHWM to the current size on "5").
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Three-phase currents and voltages at 50 Hz, 20 kHz sampling, a fault at 0.5 s.
fs::path writeRecord(const fs::path& dir) {
    fs::create_directories(dir);
    std::string cfg = "Bench,Recorder,1999\r\n8,8A,0D\r\n";
    const char* ids[kChannels] = {"IA", "IB", "IC", "IN", "VA", "VB", "VC", "VN"};
    for (int c = 0; c < kChannels; ++c)
        cfg += std::to_string(c + 1) + "," + ids[c] + ",,Feeder," + (c < 4 ? "A" : "kV") +
               ",0.01,0,0,-32767,32767,600,1,P\r\n";
    cfg += "50\r\n1\r\n20000," + std::to_string(kSamples) + "\r\n";
    cfg += "16/12/2026,10:00:00.000000\r\n16/12/2026,10:00:00.500000\r\nBINARY\r\n1\r\n";
    std::ofstream(dir / "bench.cfg", std::ios::binary) << cfg;

    std::vector<unsigned char> dat;
    dat.reserve(static_cast<std::size_t>(kSamples) * (8 + 2 * kChannels));
    const auto put = [&dat](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) dat.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    for (int n = 0; n < kSamples; ++n) {
        put(static_cast<std::uint32_t>(n + 1), 4);
        put(static_cast<std::uint32_t>(n * 50), 4);
        const double fault = n >= kSamples / 2 ? 4.0 : 1.0;
        for (int c = 0; c < kChannels; ++c) {
            const double phase = 2 * M_PI * 50 * n / 20000.0 - (c % 4) * 2 * M_PI / 3;
            const double peak = c < 4 ? 5000 * fault : 20000 / fault;
            put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(peak * std::sin(phase)))), 2);
        }
    }
    std::ofstream(dir / "bench.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(dat.data()), static_cast<std::streamsize>(dat.size()));
    return dir / "bench.cfg";
}

std::string mib(long kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Large blocks always mapped afresh and given back when freed: each run starts from the same
    // memory and pays its own page faults, and the peaks measured are each run's own.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    QApplication app(argc, argv);
    const fs::path dir =
        fs::temp_directory_path() / ("relvaro-bench-comtrade-" + std::to_string(QCoreApplication::applicationPid()));
    const fs::path cfg = writeRecord(dir);
    const auto datBytes = fs::file_size(fs::path(cfg).replace_extension(".dat"));
    const std::string what =
        "1 000 000 samples × 8 analogue channels (BINARY, " + std::to_string((datBytes + (1 << 19)) >> 20) + " MiB)";

    // The floor: the data file read into memory, nothing decoded.
    std::vector<double> floors, reads;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        std::ifstream in(fs::path(cfg).replace_extension(".dat"), std::ios::binary);
        std::string bytes(static_cast<std::size_t>(datBytes), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        floors.push_back(since(start));
        if (static_cast<std::uintmax_t>(in.gcount()) != datBytes) return 2;
    }
    // And the memory the samples take: the values and the times as doubles, allocated and written.
    std::vector<double> fills;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        std::vector<std::vector<double>> columns;
        for (int c = 0; c <= kChannels; ++c) columns.emplace_back(kSamples, 1.0);
        fills.push_back(since(start));
        if (columns.back().back() != 1.0) return 2;
    }
    long readerPeak = 0;
    for (int i = 0; i < kRuns; ++i) {
        const long before = statusKiB("VmRSS");
        resetPeak();
        const auto start = Clock::now();
        const auto result = relvaro::comtrade::read(cfg);
        reads.push_back(since(start));
        readerPeak = std::max(readerPeak, statusKiB("VmHWM") - before);
        if (!result.record) {
            std::fprintf(stderr, "%s\n", result.error->text().c_str());
            return 3;
        }
    }
    const double read = bench::median(reads), floor = bench::median(floors), fill = bench::median(fills);
    bench::row("COMTRADE: reading " + what, bench::formatSeconds(read),
               "floor " + bench::formatSeconds(floor + fill) + " (data file read " + bench::formatSeconds(floor) +
                   " + 9 × 1 000 000 doubles allocated and written " + bench::formatSeconds(fill) + ")",
               read / (floor + fill), "×", "measured", true);

    // The plot: open (read, ranges, decimation) and the first paint, then a zoom ×4 redrawn and painted.
    std::vector<double> opens, zooms;
    long plotPeak = 0;
    qsizetype points = 0;
    for (int i = 0; i < kRuns; ++i) {
        workbench::ComtradePlot plot;
        plot.resize(1200, 800);
        plot.show();
        settle();
        const long before = statusKiB("VmRSS");
        resetPeak();
        auto start = Clock::now();
        if (!plot.open(QString::fromStdString(cfg.string()))) return 4;
        plot.repaint();
        opens.push_back(since(start));
        plotPeak = std::max(plotPeak, statusKiB("VmHWM") - before);
        points = plot.pointsDrawn();
        start = Clock::now();
        plot.zoom(4, 0.5);
        plot.redraw();
        plot.repaint();
        zooms.push_back(since(start));
    }
    const double open = bench::median(opens), zoomed = bench::median(zooms);
    bench::row("COMTRADE: ComtradePlot open + first paint, same record (offscreen)", bench::formatSeconds(open),
               "reader alone " + bench::formatSeconds(read) + "; " + std::to_string(points) + " points drawn",
               open / read, "×", "measured", true);
    bench::row("COMTRADE: zoom ×4, decimated again and painted", bench::formatSeconds(zoomed),
               "open + first paint " + bench::formatSeconds(open), zoomed / open, "×", "measured", true);
    const long values = static_cast<long>(kSamples) * (kChannels + 1) * 8 / 1024;  // values and times as doubles
    bench::row("COMTRADE: peak memory growth, reader / plot", "+" + mib(readerPeak) + " / +" + mib(plotPeak),
               "samples as doubles " + mib(values), static_cast<double>(plotPeak) / values, "× (plot)", "measured",
               true);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
