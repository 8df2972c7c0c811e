// relvaro-ied: a demo IED on the project's own MMS server, for trying Relvaro without hardware.
//
//   relvaro-ied [--host 127.0.0.1] [--port 10102] [--scale N] [--max-associations N] [--idle-timeout S]
//               [--files DIR | --no-files] [--scl FILE [--ied NAME] [--ap NAME] [--simulate]]
//               [--password-file FILE] [--read-only]
//
// Serves the sample bay model (demo_model.h), or one IED of an SCL file, until Ctrl+C or
// SIGTERM; measured values move on once a second (an SCL model's with --simulate), written
// values stay. The file services serve a folder, where the demo's disturbance recorders put
// their COMTRADE records.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "iec61850/iso/authentication.h"
#include "iec61850/scl/scl_reader.h"
#include "iec61850/server/mms_server.h"
#include "tools/relvaro-ied/demo_model.h"
#include "tools/relvaro-ied/measurement_simulator.h"

namespace {

// The signal handler sets this flag and the main loop polls it; a volatile sig_atomic_t is the
// type a handler may write.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag; the loop in main notices it within about 100 ms and shuts the server down.
extern "C" void onSignal(int) { g_stop = 1; }

void usage(std::FILE* out) {
    std::fprintf(
        out,
        "Usage: relvaro-ied [--host ADDRESS] [--port PORT] [--scale N] [--max-associations N]\n"
        "                   [--idle-timeout SECONDS] [--files DIR | --no-files]\n"
        "                   [--scl FILE [--ied NAME] [--ap NAME] [--simulate]]\n"
        "                   [--password-file FILE] [--read-only]\n"
        "Serves a demo IED (a 110 kV bay controller with protection), or an IED of an SCL file,\n"
        "over IEC 61850 / MMS.\n"
        "  --host ADDRESS            address to listen on (default 127.0.0.1, loopback only)\n"
        "  --port PORT               TCP port (default 10102; 0 lets the system choose)\n"
        "  --scale N                 serve N bays of 3 logical devices each (default 1), for large-IED trials\n"
        "  --max-associations N      clients served at once (default 100); one more is turned away\n"
        "  --idle-timeout SECONDS    close an association silent this long (default 0: never)\n"
        "  --files DIR               serve this folder's files over the file services; a trip\n"
        "                            (writing true to <bay>PROT/PTRC1.Tr.general) puts a COMTRADE\n"
        "                            record into DIR/COMTRADE (default: relvaro-ied in the temp folder)\n"
        "  --no-files                no file services and no records written\n"
        "  --scl FILE                serve an IED of this SCL file (ICD, CID, IID, SCD, SED) instead\n"
        "  --ied NAME                the IED to serve (needed when the file has several)\n"
        "  --ap NAME                 its access point (default: the first with a server)\n"
        "  --simulate                move the SCL model's measured values once a second\n"
        "  --password-file FILE      serve only associations that give the password on the first line\n"
        "                            of FILE (ACSE password authentication); others are refused\n"
        "  --read-only               serve reads, directories, data sets, reports and files, but refuse\n"
        "                            writes, controls, file deletion and data set changes\n"
        "Example: relvaro-ied --scl station.scd --ied IED2 --port 10103 --simulate\n");
}

// Accepts only a whole decimal string inside [min, max]. Empty text, trailing characters and
// out-of-range values return false and leave out unchanged. An overflowing value comes back from
// strtol clamped to LONG_MAX or LONG_MIN, which fails the range check.
bool parseNumber(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    long port = 10102;
    long scale = 1;
    relvaro::server::ServerOptions options;
    options.identity.modelName = "relvaro-ied";
    std::error_code noTemp;
    // On error temp_directory_path returns an empty path, so the default then becomes the relative
    // folder relvaro-ied under the working directory.
    std::filesystem::path files = std::filesystem::temp_directory_path(noTemp) / "relvaro-ied";
    std::string sclFile, iedName, apName;
    bool simulate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last falls through to the final else branch,
        // which prints the usage and exits with 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--host" && hasValue) {
            host = argv[++i];
        } else if (arg == "--port" && hasValue) {
            // Port 0 is allowed, and the port actually bound is printed later from server.port().
            if (!parseNumber(argv[++i], 0, 65535, port)) {
                std::fprintf(stderr, "relvaro-ied: --port wants a number from 0 to 65535\n");
                return 2;
            }
        } else if (arg == "--scale" && hasValue) {
            if (!parseNumber(argv[++i], 1, 1000, scale)) {
                std::fprintf(stderr, "relvaro-ied: --scale wants a number from 1 to 1000\n");
                return 2;
            }
        } else if (arg == "--max-associations" && hasValue) {
            long max = 0;
            if (!parseNumber(argv[++i], 1, 100000, max)) {
                std::fprintf(stderr, "relvaro-ied: --max-associations wants a number from 1 to 100000\n");
                return 2;
            }
            options.maxAssociations = static_cast<std::size_t>(max);
        } else if (arg == "--idle-timeout" && hasValue) {
            long seconds = 0;
            if (!parseNumber(argv[++i], 0, 86400, seconds)) {
                std::fprintf(stderr, "relvaro-ied: --idle-timeout wants seconds from 0 to 86400\n");
                return 2;
            }
            options.idleTimeout = std::chrono::seconds(seconds);
        } else if (arg == "--files" && hasValue) {
            // The last of --files and --no-files wins, so --files after --no-files turns the file
            // services back on.
            files = std::filesystem::path(argv[++i]);
        } else if (arg == "--no-files") {
            files.clear();
        } else if (arg == "--scl" && hasValue) {
            sclFile = argv[++i];
        } else if (arg == "--ied" && hasValue) {
            iedName = argv[++i];
        } else if (arg == "--ap" && hasValue) {
            apName = argv[++i];
        } else if (arg == "--simulate") {
            simulate = true;
        } else if (arg == "--password-file" && hasValue) {
            try {
                // Called before the secret is read, so the password is never in memory before that
                // step has run.
                relvaro::iso::keepOutOfCoreDumps();
                options.password = relvaro::iso::readSecretFile(argv[++i]);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "relvaro-ied: %s\n", e.what());
                return 2;
            }
        } else if (arg == "--read-only") {
            options.readOnly = true;
        } else {
            usage(stderr);
            return 2;
        }
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Checked after every argument is parsed, so the order of --scl relative to these options does
    // not matter.
    if (sclFile.empty() && (!iedName.empty() || !apName.empty() || simulate)) {
        std::fprintf(stderr, "relvaro-ied: --ied, --ap and --simulate go with --scl\n");
        return 2;
    }
    // model is what the server serves. demo is set only for the built-in model, so that tick and
    // setRecordFolder can reach it, and simulator exists only for an SCL model run with
    // --simulate.
    std::shared_ptr<relvaro::server::IedModel> model;
    std::shared_ptr<relvaro::demo::DemoIed> demo;
    std::unique_ptr<relvaro::demo::MeasurementSimulator> simulator;
    std::string served;
    if (sclFile.empty()) {
        demo = relvaro::demo::makeDemoIed(static_cast<int>(scale));
        model = demo;
        served = "demo IED";
    } else {
        // loadScl yields either a model or an error; the error text is printed and the exit status
        // is 2, the same as for bad arguments.
        relvaro::scl::SclModel loaded = relvaro::scl::loadScl(std::filesystem::path(sclFile), iedName, apName);
        if (!loaded.model) {
            std::fprintf(stderr, "%s\n", loaded.error->text().c_str());
            return 2;
        }
        // Switchgear known only from its file operates as switches do.
        model =
            std::make_shared<relvaro::server::IedModel>(std::move(*loaded.model), relvaro::server::kSwitchgearControls);
        // The simulator is given the model by reference and is declared after model, so it is
        // destroyed first.
        if (simulate) simulator = std::make_unique<relvaro::demo::MeasurementSimulator>(*model);
        served = "IED " + loaded.iedName + " (access point " + loaded.apName + ") of " + sclFile;
    }
    if (!files.empty()) {
        std::error_code ec;
        // Creates the served folder and its COMTRADE subfolder together. Failure exits with 1, the
        // status used for runtime failures rather than usage errors.
        std::filesystem::create_directories(files / "COMTRADE", ec);
        if (ec) {
            std::fprintf(stderr, "relvaro-ied: cannot create the folder %s: %s\n", files.string().c_str(),
                         ec.message().c_str());
            return 1;
        }
        // The path is copied as UTF-8 bytes, so fileFolder keeps the same bytes whatever the
        // platform's native path encoding.
        const std::u8string folder = files.u8string();
        options.fileFolder.assign(folder.begin(), folder.end());
        // Only the demo model records disturbances; an SCL model serves the folder without writing
        // any records.
        if (demo) demo->setRecordFolder(files);
    }
    // Counts the variable names of every domain before the server starts, for the startup line.
    const auto devices = model->domainNames();
    std::size_t names = 0;
    for (const std::string& device : devices) names += model->variableNames(device).size();
    relvaro::server::MmsServer server(model, options);
    // A port already in use, or an address that cannot be bound, ends the program with 1.
    if (!server.start(host, static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "relvaro-ied: cannot listen on %s:%ld (address in use or not available)\n", host.c_str(),
                     port);
        return 1;
    }
    std::string shown;
    // At most the first three device names are shown, followed by ", ..." when there are more.
    for (std::size_t i = 0; i < devices.size() && i < 3; ++i) shown += (i == 0 ? "" : ", ") + devices[i];
    if (devices.size() > 3) shown += ", ...";
    std::printf("relvaro-ied: %s, %zu logical devices (%s), %zu variable names\n", served.c_str(), devices.size(),
                shown.c_str(), names);
    if (simulator) std::printf("relvaro-ied: simulating %zu measured values\n", simulator->size());
    if (!files.empty())
        std::printf("relvaro-ied: file services and COMTRADE records in %s\n", options.fileFolder.c_str());
    if (options.password) std::printf("relvaro-ied: associations must give the password\n");
    if (options.readOnly) std::printf("relvaro-ied: read-only: writes, controls and deletions are refused\n");
    std::printf("relvaro-ied: serving on %s:%u - press Ctrl+C to stop\n", host.c_str(),
                static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    // next advances by exactly one second each time rather than being reset from now, so ticks
    // keep a one-second average rate. The 100 ms sleep means a tick can fire up to about 100 ms
    // late.
    auto next = Clock::now() + std::chrono::seconds(1);
    while (g_stop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (Clock::now() >= next) {
            if (demo) demo->tick();
            if (simulator) simulator->tick();
            next += std::chrono::seconds(1);
        }
    }
    // Reached only after a signal has set g_stop; the server is stopped before the program reports
    // and exits with 0.
    server.stop();
    std::printf("relvaro-ied: stopped\n");
    return 0;
}
