#pragma once

// The server's start-up sequence: version pre-scan, command line, logging,
// the start-up lines, the shared services in their fixed order, the
// listener until the shutdown signal, and the exit status.

#include <string>
#include <vector>

namespace quayside::bin {

// Runs the whole server for `argv` (program name first) and returns the
// process's exit status. Output goes to standard output and error.
int run_server(const std::vector<std::string>& argv);

}  // namespace quayside::bin
