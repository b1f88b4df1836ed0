#pragma once

// The shutdown signal: SIGINT or SIGTERM. Both are blocked in every thread
// from the start of main (block_shutdown_signals, before any thread exists),
// so they reach the process only through wait_for_shutdown_signal; once one
// has arrived, further ones stay pending and end nothing.

#include <spdlog/spdlog.h>

#include "util/result.h"

namespace quayside::bin {

// Blocks SIGINT and SIGTERM in the calling thread; threads started later
// inherit the mask.
Result<Unit, std::string> block_shutdown_signals();

// Waits for SIGINT or SIGTERM and logs which one arrived.
void wait_for_shutdown_signal(spdlog::logger& log);

}  // namespace quayside::bin
