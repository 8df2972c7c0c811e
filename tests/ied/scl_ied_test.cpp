// relvaro-ied with an SCL model: --simulate moves its measured values as the demo's move, the
// program serves the IED a file names, and refuses a file it cannot serve with one line on
// stderr and exit status 2.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "iec61850/scl/scl_reader.h"
#include "iec61850_client.h"
#include "tools/relvaro-ied/measurement_simulator.h"

#ifndef _WIN32
// Declared here so posix_spawn can hand the test's own environment to the child program.
extern char** environ;
#endif

namespace relvaro {
namespace {

// Joins the folder named by RELVARO_SCL_DATA_DIR with the file name, so "bay_ed2.icd" becomes
// "<folder>/bay_ed2.icd".
std::string dataFile(const std::string& name) { return std::string(RELVARO_SCL_DATA_DIR) + "/" + name; }

// Reads one item of the served model as a double. UTC time values come back as their millisecond
// count, so a time stamp can be compared with a number such as 1.7e12. Every other type goes
// through MmsValue_toDouble.
double number(server::IedModel& model, const std::string& domain, const std::string& item) {
    const mms::MmsValuePtr value = model.read(domain, item);
    return MmsValue_getType(value.get()) == MMS_UTC_TIME ? static_cast<double>(MmsValue_getUtcTimeInMs(value.get()))
                                                         : MmsValue_toDouble(value.get());
}

// Each of the three ticks must move the measured values and stamp their t attributes. A status
// value read after the loop must still hold its loaded value.
TEST(SclSimulation, MovesMeasuredMagnitudesAndStampsTheirTime) {
    const auto loaded = scl::loadScl(dataFile("bay_ed2.icd"));
    ASSERT_TRUE(loaded.model) << loaded.error->text();
    server::IedModel model(*loaded.model, server::kSwitchgearControls);
    demo::MeasurementSimulator simulator(model);
    EXPECT_EQ(simulator.size(), 4u);  // TotW.mag.f and PhV.phsA/B/C.cVal.mag.f; not the harmonics' array
    for (int second = 0; second < 3; ++second) {
        simulator.tick();
        const double totW = number(model, "BayMeasure", "MMXU1$MX$TotW$mag$f");
        // Unequal to 45.5 yet within 2% of it, that is between 44.59 and 46.41, so the value moved
        // but stayed near its level.
        EXPECT_NE(totW, 45.5);
        EXPECT_NEAR(totW, 45.5, 45.5 * 0.02);
        EXPECT_LE(std::fabs(number(model, "BayMeasure", "MMXU1$MX$PhV$phsB$cVal$mag$f")), 1.0);  // around zero
        // A millisecond count above 1.7e12 shows the stamp was taken from a clock, not left at
        // zero.
        EXPECT_GT(number(model, "BayMeasure", "MMXU1$MX$TotW$t"), 1.7e12);
        EXPECT_GT(number(model, "BayMeasure", "MMXU1$MX$PhV$phsC$t"), 1.7e12);
    }
    EXPECT_EQ(MmsValue_toInt32(model.read("SclBayCTRL", "XCBR1$ST$OpCnt$stVal").get()), 1287);  // status stays
}

#ifndef _WIN32
// A spawned child: its pid, where 0 means the spawn failed, and the read ends of the pipes
// carrying its stdout and stderr.
struct Spawned {
    pid_t pid = 0;
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
};

// Runs RELVARO_IED_PROGRAM with the given arguments, with the child's stdout and stderr redirected
// into two pipes. If a pipe cannot be made, the result keeps pid 0 and null streams, and the
// callers' ASSERT_GT(run.pid, 0) stops the test.
Spawned start(std::vector<std::string> arguments) {
    int out[2], err[2];
    Spawned run;
    if (pipe(out) != 0 || pipe(err) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // The program path becomes argv[0], as posix_spawn expects.
    arguments.insert(arguments.begin(), RELVARO_IED_PROGRAM);
    std::vector<char*> argv;
    // The pointers point into the strings of arguments, which outlive the posix_spawn call below.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) run.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends. Otherwise a read from the pipe would never see end of file,
    // because the parent itself would still hold a writer.
    close(out[1]);
    close(err[1]);
    run.out = fdopen(out[0], "r");
    run.err = fdopen(err[0], "r");
    return run;
}

// Reads the stream to end of file in chunks of up to 511 characters, then closes it. On a child's
// pipe this returns only once the child has exited or closed that output.
std::string rest(std::FILE* file) {
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) text += buffer;
    std::fclose(file);
    return text;
}

// Reaps the child. It returns the exit status, or -1 when the child did not exit normally, for
// example when a signal ended it.
int finish(Spawned& run) {
    int status = 0;
    waitpid(run.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each bad invocation must print exactly one line, path:line: message, on stderr. It must print
// nothing on stdout and exit with status 2.
TEST(SclIedProgram, RefusesAFileItCannotServeWithOneLine) {
    const std::string broken = testing::TempDir() + "relvaro-broken.icd";
    std::ofstream(broken) << "<?xml version=\"1.0\"?>\n<SCL>\n  <IED name=\"A\">\n</SCL>\n";
    const struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"--scl", broken}, broken + ":4: malformed XML: Start-end tags mismatch\n"},
        {{"--scl", dataFile("station.scd")},
         dataFile("station.scd") + ":5: several IEDs (IED1, IED2, IED3): name the one to serve\n"},
        {{"--scl", dataFile("station.scd"), "--ied", "IED2", "--ap", "S7"},
         dataFile("station.scd") + ":37: IED IED2 has no access point S7 with a server (it has S1)\n"},
    };
    for (const auto& c : cases) {
        Spawned run = start(c.arguments);
        ASSERT_GT(run.pid, 0);
        // Stdout is drained to its end before stderr is read. Both reach end of file once the
        // child exits.
        const std::string printed = rest(run.out);
        EXPECT_EQ(rest(run.err), c.line);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(finish(run), 2);
    }
}

TEST(SclIedProgram, ServesTheNamedIedAndSimulates) {
    // Port 0 lets the program take a free port. The test learns that port from the program's
    // "serving on" line.
    Spawned run = start({"--scl", dataFile("station.scd"), "--ied", "IED2", "--port", "0", "--no-files", "--simulate"});
    ASSERT_GT(run.pid, 0);
    char line[512];
    int port = 0;
    std::string printed;
    // Lines are read until one names the port. On any other line sscanf leaves port at 0, and the
    // rest of stdout is read after the child stops.
    while (port == 0 && std::fgets(line, sizeof line, run.out) != nullptr) {
        printed += line;
        std::sscanf(line, "relvaro-ied: serving on 127.0.0.1:%d", &port);
    }
    ASSERT_GT(port, 0) << printed;
    EXPECT_NE(printed.find("IED IED2 (access point S1)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("simulating 1 measured values"), std::string::npos) << printed;

    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(connection, &error, "127.0.0.1", static_cast<std::uint16_t>(port));
    ASSERT_EQ(error, IED_ERROR_OK);
    const mms::MmsValuePtr value(
        IedConnection_readObject(connection, &error, "IED2LD0/GGIO1.AnIn1.mag.f", IEC61850_FC_MX));
    ASSERT_EQ(error, IED_ERROR_OK);
    // The simulated value must lie within 2% of 20.5.
    EXPECT_NEAR(MmsValue_toFloat(value.get()), 20.5f, 20.5f * 0.02f);
    IedConnection_destroy(connection);

    // SIGTERM must end the program normally, with status 0. Its final "stopped" line is read only
    // after the program has exited.
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    EXPECT_EQ(finish(run), 0);
    EXPECT_NE(rest(run.out).find("relvaro-ied: stopped"), std::string::npos);
    // Stderr is closed unread; the test checks only stdout here.
    std::fclose(run.err);
}
#endif

}  // namespace
}  // namespace relvaro
