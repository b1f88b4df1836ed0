#pragma once

// The Flight SQL service's view of the semantic engine (engine_port.h)
// over the real `sql::engine::Engine`.

#include <memory>

#include "flightsql/engine_port.h"
#include "sql/engine/engine.h"

namespace quayside::flightsql {

std::shared_ptr<FlightEngine> make_flight_engine(std::shared_ptr<const sql::engine::Engine> engine);

}  // namespace quayside::flightsql
