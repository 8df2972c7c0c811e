#include "commands.h"
namespace relvaro::cli {
void addControlCommand(CLI::App&, CliContext&) {}
}
