#include "commands.h"
namespace relvaro::cli {
void addServerCommands(CLI::App&, CliContext&) {}
}
