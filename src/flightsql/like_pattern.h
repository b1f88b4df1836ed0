#pragma once

// SQL LIKE over a whole name, as the catalog filters of clients use it: "%"
// matches any run of characters, "_" exactly one, a backslash makes the next
// character match itself; everything else matches itself, case-sensitively.

#include <string_view>

namespace quayside::flightsql {

bool like_matches(std::string_view pattern, std::string_view name);

}  // namespace quayside::flightsql
