#include "tools/relvaro-cli/cli.h"

#include <iostream>

#ifdef _WIN32
#include <io.h>
#define RELVARO_ISATTY _isatty
#else
#include <unistd.h>
#define RELVARO_ISATTY isatty
#endif

#include "tools/relvaro-cli/cli_context.h"
#include "tools/relvaro-cli/commands.h"

namespace relvaro::cli {

namespace {

// One line for a command-line mistake: CLI11's own texts can span lines.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CliContext context{out, err, &err == &std::cerr && RELVARO_ISATTY(2) != 0};
    CLI::App app(
        "relvaro-cli: every IEC 61850 client service at the command line.\n"
        "Example: relvaro-cli read 127.0.0.1:10102 'E1Q1MEAS/MMXU1.TotW.mag.f[MX]'",
        "relvaro-cli");
    app.require_subcommand(1);
    // Options are spelt --x everywhere; on Windows CLI11 would also take /x, and with it a path
    // such as /data/station.scd for an option.
    app.allow_windows_style_options(false);
    addTreeCommand(app, context);
    addDataCommands(app, context);
    addDataSetCommands(app, context);
    addReportCommand(app, context);
    addControlCommand(app, context);
    addServerCommands(app, context);
    addSclCommands(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "relvaro-cli: " << firstLine(e.what()) << " (see --help)\n";
        return 2;
    } catch (const CliError& e) {
        context.progress("");
        err << "relvaro-cli: " << e.what() << '\n';
        return e.status();
    } catch (const std::exception& e) {  // e.g. a file system failure
        context.progress("");
        err << "relvaro-cli: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace relvaro::cli
