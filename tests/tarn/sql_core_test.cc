// The Redshift-family SQL language in its three builds: queries and the
// statement frame.
#include <gtest/gtest.h>

#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_postgres(void);
extern "C" const TSLanguage* tree_sitter_redshift(void);
extern "C" const TSLanguage* tree_sitter_snowflake(void);

namespace tarn::testing {
namespace {

using namespace std::string_view_literals;

struct Build {
  const char* name;
  const TSLanguage* (*language)();
};

const Build kBuilds[] = {
    {"postgres", tree_sitter_postgres},
    {"redshift", tree_sitter_redshift},
    {"snowflake", tree_sitter_snowflake},
};

TEST(SqlFrame, OneSelectIsAStatementInEveryBuild) {
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    auto tree = Parse(parser.get(), "SELECT 1;");
    EXPECT_EQ(SExpr(tree.get()),
              "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list "
              "(select_list_element (integer_literal))))))")
        << b.name;
  }
}

}  // namespace
}  // namespace tarn::testing
