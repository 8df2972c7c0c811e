// Every subcommand family of relvaro-cli adds its subcommands to the program here; runCli calls
// each once. A family keeps its options in objects the App owns and throws CliError to fail.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/relvaro-cli/cli_context.h"

namespace relvaro::cli {

void addTreeCommand(CLI::App& app, CliContext& context);      // tree
void addDataCommands(CLI::App& app, CliContext& context);     // read, write, watch
void addDataSetCommands(CLI::App& app, CliContext& context);  // datasets, dataset
void addReportCommand(CLI::App& app, CliContext& context);    // report
void addControlCommand(CLI::App& app, CliContext& context);   // control
void addServerCommands(CLI::App& app, CliContext& context);   // identify, files, get
void addSclCommands(CLI::App& app, CliContext& context);      // export-scl, check-scl, check-scd

}  // namespace relvaro::cli
