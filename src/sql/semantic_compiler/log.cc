#include "sql/semantic_compiler/log.h"

#include <memory>
#include <mutex>
#include <string>

#include "util/log.h"

namespace quayside::sql::semantic_compiler {

namespace {
// Through util::log, so the server's filter and output reach the logger
// whenever it is first used.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name) { return util::log::logger(name); }
}  // namespace

spdlog::logger& fanout_log() {
  static const auto logger = named_logger("semantic::sql::semantic_compiler::fanout");
  return *logger;
}

spdlog::logger& fanout_planner_log() {
  static const auto logger = named_logger("semantic::sql::semantic_compiler::fanout_aggregate_planner");
  return *logger;
}

spdlog::logger& fanout_rewrite_optimizer_log() {
  static const auto logger = named_logger("semantic::sql::semantic_compiler::fanout_rewrite_optimizer");
  return *logger;
}

}  // namespace quayside::sql::semantic_compiler
