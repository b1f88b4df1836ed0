// Corpus of the BigQuery language: input, expected tree and, where the
// extents matter, a cursor dump of types, field names and byte ranges.
// Invalid inputs are checked by the error flag only; the shape of an error
// tree is the runtime's business.
#include <gtest/gtest.h>

#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_bigquery(void);

namespace tarn::testing {
namespace {

struct CorpusCase {
  const char* name;
  std::string_view input;
  const char* tree;  // empty for invalid inputs
  bool has_error;
  const char* dump;  // empty when only the tree is checked
};

using namespace std::string_view_literals;

void RunCorpus(const CorpusCase* begin, const CorpusCase* end) {
  auto parser = MakeParser(tree_sitter_bigquery());
  for (const CorpusCase* c = begin; c != end; ++c) {
    auto tree = Parse(parser.get(), c->input);
    TSNode root = ts_tree_root_node(tree.get());
    EXPECT_EQ(ts_node_has_error(root), c->has_error) << c->name << "\n" << SExpr(tree.get());
    if (*c->tree) {
      EXPECT_EQ(SExpr(tree.get()), c->tree) << c->name;
    }
    if (*c->dump) {
      EXPECT_EQ(CursorDump(tree.get()), c->dump) << c->name;
    }
  }
}

#define SELECT_STRING(s) "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element " s ")))))"

const CorpusCase kStatementList[] = {
    {"two statements", "SELECT 1; SELECT 2;"sv, "", false, ""},
    {"missing final semicolon", "SELECT 1"sv, "", true, ""},
    {"semicolon alone", ";"sv, "", true, ""},
    {"empty statement between two", "SELECT 1;;"sv, "", true, ""},
    {"empty input", ""sv, "", true, ""},
    {"only comments", "-- a\n/* b */ # c\n"sv, "", true, ""},
    {"comment after the statement", "SELECT 1; -- done"sv, "", false, ""},
    {"comment among the tokens", "SELECT /* a */ 1;"sv, "", false, ""},
    {"block comments do not nest", "SELECT /* a /* b */ 1;"sv, "", false, ""},
    {"hash comment takes the next line after a bare hash", "#\nSELECT 1;\n"sv, "", true, ""},
    {"hash comment", "# note\nSELECT 1;"sv, "", false, ""},
    {"hash plus is no comment", "#+x\nSELECT 1;"sv, "", true, ""},
    {"hash at the end of the input", "SELECT 1; #"sv, "", true, ""},
    {"form feed is no whitespace", "SELECT\f1;"sv, "", true, ""},
};

const CorpusCase kStringLiterals[] = {
    {"single quotes", "SELECT 'abc';"sv, SELECT_STRING("(string_literal)"), false, ""},
};

TEST(BigQueryCorpus, StatementList) { RunCorpus(std::begin(kStatementList), std::end(kStatementList)); }
TEST(BigQueryCorpus, StringLiterals) { RunCorpus(std::begin(kStringLiterals), std::end(kStringLiterals)); }

}  // namespace
}  // namespace tarn::testing
