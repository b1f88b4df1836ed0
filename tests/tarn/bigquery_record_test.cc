// The BigQuery language record: its figures, the field names in their
// numbering, the alias names, the node kinds that share a public name and
// the statement kinds. Figures that follow from how the tables are built
// are printed beside the reference figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <cstring>
#include <vector>

#include "tarn/tarn_test_support.h"

// The tests compare the generated language record with the fixed lists below, partly through the
// runtime's functions and partly by reading the struct directly. They lean on the order of symbol
// ids: tokens come first, rules start at token_count, and alias names run from symbol_count up to
// the count the runtime reports. A loop's bounds therefore decide which kind of symbol it checks.
// Some checks go from list to record and others from record to list, so a grammar change usually
// needs the matching list or figure changed with it.
extern "C" const TSLanguage* tree_sitter_bigquery(void);

namespace tarn::testing {
namespace {

// Field ids are the names in alphabetical order, from 1.
const char* const kFields[] = {
    "alias", "alias_name", "argument", "argument_mode", "arguments", "assignment", "body", "capacity",
    "collection", "column", "column_name", "column_schema", "column_type", "condition", "connection",
    "constraint", "default", "default_expression", "else_result", "end", "exp", "expr", "expression",
    "field_name", "field_type", "from", "function", "group_by", "index", "item", "join", "join_condition",
    "key", "left", "limit", "load_option_list", "match_condition", "match_result", "materialized_view",
    "model", "name", "name_column", "named_window_from", "named_window_to", "new_column", "new_name", "not",
    "not_enforced", "not_null", "offset", "operator", "option", "order_by", "organization", "parameter",
    "policy", "procedure", "project", "reservation", "resource_name", "right", "sample_rate", "schema",
    "select_list", "set_operation", "start", "table_name", "to", "value", "variable", "variable_type",
    "view", "where", "with",
};

// Alias names that are no rule or token name of their own.
const char* const kAliases[] = {
    "between_from", "create_table_function_parameters", "else_statement", "language", "load_data_table_parameters",
    "merge_condition", "partition_columns", "pivot_column", "search_condition", "unpivot_value",
    "using_expression", "variable_type",
};

// The alternatives of query_statement.
const char* const kStatements[] = {
    "select_expr", "delete_statement", "insert_statement", "merge_statement", "truncate_table_statement",
    "update_statement", "assert_statement", "begin_end_statement", "begin_exception_end_statement",
    "break_statement", "call_statement", "case_statement", "continue_statement", "declare_statement",
    "execute_immediate_statement", "for_in_statement", "if_statement", "iterate_statement",
    "leave_statement", "loop_statement", "raise_statement", "repeat_statement", "return_satement",
    "set_statement", "while_statement", "create_apache_spark_stored_procedure",
    "create_assignment_statement", "create_capacity_statement", "create_external_table_statement",
    "create_function_statement", "create_google_sql_stored_procedure", "create_materialized_view_statement",
    "create_model_statement", "create_reservation_statement", "create_row_access_policy_statement",
    "create_schema_statement", "create_search_index_statement", "create_snapshot_table_statement",
    "create_table_clone_statement", "create_table_copy_statement", "create_table_function_statement",
    "create_table_like_statement", "create_table_statement", "create_view_statement",
    "alter_bi_capacity_set_options_statement", "alter_capacity_set_options_statement",
    "alter_column_drop_default_statement", "alter_column_drop_not_null_statement",
    "alter_column_set_data_type_statement", "alter_column_set_default_statement",
    "alter_column_set_options_statement", "alter_materialized_view_set_options_statement",
    "alter_model_statement", "alter_organization_set_options_statement",
    "alter_project_set_options_statement", "alter_reservation_set_options_statement",
    "alter_schema_statement", "alter_table_add_column_statement", "alter_table_add_constraint_statement",
    "alter_table_drop_column", "alter_table_drop_constraint", "alter_table_drop_primary_key",
    "alter_table_rename_column", "alter_table_rename_statement", "alter_table_set_default_collate",
    "alter_table_set_options_statement", "alter_view_set_options_statement", "drop_assignment_statement",
    "drop_capacity_statement", "drop_external_table_statement", "drop_function_statement",
    "drop_materialized_view_statement", "drop_model_statement", "drop_procedure_statement",
    "drop_reservation_statement", "drop_row_access_policy_statement", "drop_schema_statement",
    "drop_search_index_statement", "drop_snapshot_table_statement", "drop_table_function_statement",
    "drop_table_statement", "drop_view_statement", "export_data_statement", "export_model_statement",
    "grant_statement", "load_data_statement", "revoke_statement",
};

// Hidden rules the language is built from; any other hidden rule that is
// not a repetition is a helper the reference record does not have.
const std::set<std::string> kHiddenRules = {
    "_value_expression", "_value_expression_impl", "_object_expression", "_literal", "_literal_expression",
    "_select_clause", "_aliasable", "_kw_temp", "_tarnStatement", "_tarn_Expr", "_tarn_Primitive",
    "_tarn_SimpleExpr", "_tarn_Qualident", "_tarn_BlockForLoop_header", "_tarn_BlockExprBody",
    "_tarn_MapLiteralKeyValues", "_tarn_MapLiteralKeyExpr", "_tarn_MapLiteralKeyKeyword",
};

const TSLanguage* Language() { return tree_sitter_bigquery(); }

TEST(BigQueryRecord, Figures) {
  const TSLanguage* l = Language();
  // The struct's layout belongs to its version, and the reads through l below rely on that layout,
  // so this figure is the first to look at when others are off.
  EXPECT_EQ(ts_language_version(l), 14u);
  EXPECT_EQ(l->token_count, 525u);
  EXPECT_EQ(l->external_token_count, 3u);
  EXPECT_EQ(l->alias_count, 12u);
  EXPECT_EQ(l->field_count, 74u);
  // With no keyword function and no capture token, there is no second pass that turns a word into
  // a keyword; the main lexer has to tell them apart itself.
  EXPECT_EQ(l->keyword_lex_fn, nullptr);
  EXPECT_EQ(l->keyword_capture_token, 0u);
  // The runtime counts alias names as symbols too: 921 and 12 give 933.
  EXPECT_EQ(ts_language_symbol_count(l), l->symbol_count + l->alias_count);
  std::set<uint16_t> external_rows;
  // Many parse states share a row of allowed external tokens; the set keeps each row number once,
  // so the figure is the number of different rows in use.
  for (uint32_t s = 0; s < l->state_count; ++s) external_rows.insert(l->lex_modes[s].external_lex_state);
  EXPECT_EQ(external_rows.size(), 4u);
  for (TSSymbol s = 0; s < l->symbol_count; ++s) EXPECT_FALSE(l->symbol_metadata[s].supertype) << s;
  std::cout << "parse states: " << l->state_count << " (reference 6949)\n";

  // With 525 tokens, this leaves 396 symbols for the rules, including hidden ones and repetitions.
  EXPECT_EQ(l->symbol_count, 921u);
  // A hidden helper rule of our own would add a symbol the record does not
  // have; naming them shows where a wrong count comes from.
  std::vector<std::string> helpers;
  // Starting at token_count leaves hidden tokens out, as only rules can be helpers.
  for (TSSymbol s = l->token_count; s < l->symbol_count; ++s) {
    std::string name = ts_language_symbol_name(l, s);
    // A name with "_repeat" anywhere in it is passed over here, though it still counts towards the
    // 921 above.
    if (!l->symbol_metadata[s].visible && name.find("_repeat") == std::string::npos && !kHiddenRules.count(name))
      helpers.push_back(name);
  }
  // Comparing with an empty list, rather than checking the size, makes a failure print the names.
  EXPECT_EQ(helpers, std::vector<std::string>{});
}

TEST(BigQueryRecord, FieldNamesInTheirNumbering) {
  const TSLanguage* l = Language();
  // This must stop the test on a mismatch, because the loop below uses field ids to index the
  // list.
  ASSERT_EQ(std::size(kFields), l->field_count);
  // One side is made a std::string so that the text is compared and not the pointers. The order is
  // by byte, so "name_column" comes before "named_window_from": an underscore sorts ahead of a
  // lowercase letter.
  EXPECT_TRUE(std::is_sorted(std::begin(kFields), std::end(kFields), [](const char* a, const char* b) {
    return std::string(a) < b;
  }));
  // Id 0 means no field, hence the shift by one: id 1 is "alias" at index 0, and id 74 is "with"
  // at index 73.
  for (uint16_t id = 1; id <= l->field_count; ++id) {
    EXPECT_STREQ(ts_language_field_name_for_id(l, id), kFields[id - 1]) << id;
    // Looking the name up again also catches a duplicate, which the sort check lets through: one
    // name can give back only one id.
    EXPECT_EQ(ts_language_field_id_for_name(l, kFields[id - 1], strlen(kFields[id - 1])), id);
  }
}

TEST(BigQueryRecord, AliasNames) {
  const TSLanguage* l = Language();
  std::vector<std::string> aliases;
  // Alias names take the ids after the last rule, here 921 to 932.
  for (TSSymbol s = l->symbol_count; s < ts_language_symbol_count(l); ++s) {
    aliases.push_back(ts_language_symbol_name(l, s));
    EXPECT_EQ(ts_language_symbol_type(l, s), TSSymbolTypeRegular) << aliases.back();
  }
  // Alias ids need not follow the alphabet, so the names are sorted first; kAliases must stay in
  // alphabetical order to match.
  std::sort(aliases.begin(), aliases.end());
  EXPECT_EQ(aliases, std::vector<std::string>(std::begin(kAliases), std::end(kAliases)));
  // Aliases that reuse a rule or token name take that symbol's id.
  for (const char* reused : {"between_to", "create_function_body", "elseif_statement", "until"}) {
    TSSymbol s = Symbol(l, reused, true);
    // The runtime's look-up gives 0 for an unknown name, and 0 is the end-of-input symbol, so it
    // can't stand for a real match.
    EXPECT_NE(s, 0) << reused;
    EXPECT_LT(s, l->symbol_count) << reused;
  }
}

TEST(BigQueryRecord, KindsThatShareAName) {
  const TSLanguage* l = Language();
  std::map<std::string, std::vector<TSSymbol>> by_name;
  // Ids are added in rising order, so the front of each list is the lowest id with that name.
  for (TSSymbol s = 0; s < l->symbol_count; ++s) by_name[ts_language_symbol_name(l, s)].push_back(s);
  struct Group {
    const char* name;
    size_t members;
    bool tokens;
  };
  for (const Group& g : {Group{"user_type", 5, true}, Group{".", 2, true}, Group{"between_to", 2, false}}) {
    const auto& members = by_name[g.name];
    // Indexing the map with an absent name creates an empty list; stopping here keeps front()
    // below from being called on it.
    ASSERT_EQ(members.size(), g.members) << g.name;
    for (TSSymbol s : members) {
      EXPECT_EQ(s < l->token_count, g.tokens) << g.name;
      // Every member, the first included, must map to the lowest id, so that callers see one
      // public symbol for the shared name.
      EXPECT_EQ(l->public_symbol_map[s], members.front()) << g.name;
    }
  }
}

TEST(BigQueryRecord, StatementKinds) {
  const TSLanguage* l = Language();
  EXPECT_EQ(std::size(kStatements), 87u);
  // Each kind begins a statement: the start state has a goto on it. And
  // every rule named like a statement that begins one is in the table, but
  // the wrapper and the three forms that a CREATE FUNCTION statement holds.
  std::set<std::string> kinds(std::begin(kStatements), std::end(kStatements));
  // These four extend only the set used by the second loop. The first loop walks kStatements
  // itself, so they are not required to pass its checks.
  kinds.insert({"query_statement", "create_function_sql_udf_statement", "create_function_js_udf_statement",
                "create_remote_function_statement"});
  for (const char* name : kStatements) {
    TSSymbol s = Symbol(l, name, true);
    ASSERT_NE(s, 0) << name;
    EXPECT_GE(s, l->token_count) << name;
    EXPECT_TRUE(l->symbol_metadata[s].visible) << name;
    // State 1 is the start state; state 0 is kept for error recovery. The symbols here are rules,
    // so an entry means that the parser can go on after a complete statement of that kind.
    EXPECT_TRUE(HasAction(l, 1, s)) << name;
  }
  for (TSSymbol s = l->token_count; s < l->symbol_count; ++s) {
    std::string name = ts_language_symbol_name(l, s);
    // The suffix "_statement" is 10 characters long. Asking for more than 10 keeps the unsigned
    // subtraction from wrapping and requires something before the suffix. Kinds with other
    // endings, such as select_expr or alter_table_drop_column, are covered by the first loop
    // alone.
    bool statement_like = name.size() > 10 && name.compare(name.size() - 10, 10, "_statement") == 0;
    if (statement_like && HasAction(l, 1, s)) EXPECT_TRUE(kinds.count(name)) << name;
  }
}

}  // namespace
}  // namespace tarn::testing
