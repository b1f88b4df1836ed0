#include "sql/engine/log.h"

#include <memory>
#include <mutex>
#include <string>

namespace quayside::sql::engine {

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

spdlog::logger& session_log() {
  static const std::shared_ptr<spdlog::logger> logger = named_logger("semantic::sql::session");
  return *logger;
}

spdlog::logger& query_executor_log() {
  static const std::shared_ptr<spdlog::logger> logger = named_logger("semantic::sql::query_executor");
  return *logger;
}

}  // namespace quayside::sql::engine
