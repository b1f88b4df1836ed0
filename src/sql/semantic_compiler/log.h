#pragma once

// Debug records of the fan-out modules, under their module targets. The
// texts are built only when a debug record would be written.

#include <spdlog/spdlog.h>

namespace quayside::sql::semantic_compiler {

spdlog::logger& fanout_log();                    // "semantic::sql::semantic_compiler::fanout"
spdlog::logger& fanout_planner_log();            // "...::fanout_aggregate_planner"
spdlog::logger& fanout_rewrite_optimizer_log();  // "...::fanout_rewrite_optimizer"

}  // namespace quayside::sql::semantic_compiler
