// relvaro-cli as a function, so that tests run it in-process.
#pragma once

#include <ostream>

namespace relvaro::cli {

// Runs one command line (argv[0] is the program's name); returns the exit status: 0 on success,
// non-zero after one line "relvaro-cli: <reason>" on err.
int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace relvaro::cli
