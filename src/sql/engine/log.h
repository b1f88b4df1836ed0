#pragma once

// Named loggers of the engine: "semantic::sql::session",
// "semantic::sql::query_executor" (the server may register them first).

#include <spdlog/spdlog.h>

namespace quayside::sql::engine {

spdlog::logger& session_log();
spdlog::logger& query_executor_log();

}  // namespace quayside::sql::engine
