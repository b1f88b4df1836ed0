#pragma once

// The Flight SQL service's logger, "semantic::flightsql::flight_service":
// the one registered under that name when the server set it up, else a copy
// of the default logger.

#include <spdlog/spdlog.h>

namespace quayside::flightsql {

spdlog::logger& flight_service_log();

}  // namespace quayside::flightsql
