#pragma once
// Column aliases Oracle and Netezza cannot take (longer than 128 bytes, or
// holding a double quote) get new names, in their declarations and in every
// reference; and Oracle's table aliases are written without AS.
#include <string>

#include "sqlparser/ast.h"

namespace quayside::sql::platform::alias_repair {

// Whether an alias must be renamed.
bool is_invalid_alias(const sqlparser::Ident& alias);

void rewrite_invalid_aliases(sqlparser::Statement& statement);

// The statement's text with no AS between a table and its alias.
std::string format_without_table_alias_as(const sqlparser::Statement& statement);

}  // namespace quayside::sql::platform::alias_repair
