#include "flightsql/log.h"

#include <memory>
#include <mutex>

namespace quayside::flightsql {

spdlog::logger& flight_service_log() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::string name = "semantic::flightsql::flight_service";
    if (auto existing = spdlog::get(name)) return existing;
    auto created = spdlog::default_logger()->clone(name);
    spdlog::register_logger(created);
    return created;
  }();
  return *logger;
}

}  // namespace quayside::flightsql
