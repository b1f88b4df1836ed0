#include "sql/semantic_compiler/log.h"

#include <memory>
#include <mutex>
#include <string>

namespace quayside::sql::semantic_compiler {

namespace {
std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::default_logger()->clone(name);
  spdlog::register_logger(logger);
  return logger;
}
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
