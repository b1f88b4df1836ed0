// Shared by the tests of the SQL builds: the three languages and a compact
// rendering of expression trees.
#pragma once

#include <string>
#include <string_view>

#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_postgres(void);
extern "C" const TSLanguage* tree_sitter_redshift(void);
extern "C" const TSLanguage* tree_sitter_snowflake(void);

namespace tarn::testing::sql {

struct Build {
  const char* name;
  const TSLanguage* (*language)();
};

inline const Build kBuilds[] = {
    {"postgres", tree_sitter_postgres},
    {"redshift", tree_sitter_redshift},
    {"snowflake", tree_sitter_snowflake},
};

// A node as a short text: leaves, names and literals by their text, binary
// expressions as "(left op right)", keywords by their text, every other
// node as type[children], with "field=" before children that carry a field
// other than the binary operands.
std::string Shape(TSNode node, std::string_view text);

// The first select item of the first statement, in the form of Shape; the
// text of the whole tree's S-expression when the parse has an error.
std::string FirstItem(const TSLanguage* language, std::string_view text);

// The first statement (the child of the first query_statement), in the form
// of Shape; "error: " and the S-expression when the parse has an error.
std::string FirstStatement(const TSLanguage* language, std::string_view text);

// Every leaf of the tree in order, as "type 'text'" joined by spaces
// (anonymous types quoted as "\"x\""); comments included.
std::string Leaves(const TSTree* tree, std::string_view text);

bool ParsesCleanly(const TSLanguage* language, std::string_view text);

}  // namespace tarn::testing::sql
