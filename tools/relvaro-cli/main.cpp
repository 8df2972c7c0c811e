// relvaro-cli: every IEC 61850 client service at the command line (see cli.h, docs/CLI.md).
#include <iostream>

#include "tools/relvaro-cli/cli.h"

int main(int argc, char** argv) { return relvaro::cli::runCli(argc, argv, std::cout, std::cerr); }
