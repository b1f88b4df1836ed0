#include "flightsql/log.h"

#include <memory>
#include <mutex>

#include "util/log.h"

namespace quayside::flightsql {

spdlog::logger& flight_service_log() {
  // Through util::log, so the server's filter and output reach the logger
  // whenever it is first used.
  static const std::shared_ptr<spdlog::logger> logger = util::log::logger("semantic::flightsql::flight_service");
  return *logger;
}

}  // namespace quayside::flightsql
