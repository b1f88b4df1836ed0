#include "sql/engine/log.h"

#include <memory>
#include <mutex>
#include <string>

#include "util/log.h"

namespace quayside::sql::engine {

namespace {

// Through util::log, so the server's filter and output reach the logger
// whenever it is first used.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name) { return util::log::logger(name); }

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
