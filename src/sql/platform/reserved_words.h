#pragma once
// Reserved words of the warehouses whose identifiers are written bare when
// they can be: such a word written bare breaks the statement or, worse,
// reads as something else (a column named current_date or null).
#include <string_view>

namespace quayside::sql::platform {

// The standard SQL words every such warehouse reserves, plus the words our
// own parser reads as clauses. `upper` is ASCII upper-case.
bool is_common_reserved_word(std::string_view upper);
bool is_db2_reserved_word(std::string_view upper);
bool is_netezza_reserved_word(std::string_view upper);

}  // namespace quayside::sql::platform
