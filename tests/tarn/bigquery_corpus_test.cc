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
    {"two statements", "SELECT 1; SELECT 2;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))", false, ""},
    {"missing final semicolon", "SELECT 1"sv, "", true, ""},
    {"semicolon alone", ";"sv, "", true, ""},
    {"empty statement between two", "SELECT 1;;"sv, "", true, ""},
    {"empty input", ""sv, "", true, ""},
    {"only comments", "-- a\n/* b */ # c\n"sv, "", true, ""},
    {"comment after the statement", "SELECT 1; -- done"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) (comment))", false, ""},
    {"comment among the tokens", "SELECT /* a */ 1;"sv, "", false, ""},
    {"block comments do not nest", "SELECT /* a /* b */ 1;"sv, "", false, ""},
    {"a block comment without its end is a slash", "SELECT 1 /* 2;"sv, "", true, ""},
    {"line comment keeps the carriage return", "SELECT 1; -- x\r\n"sv, "", false,
     "source_file 0-16\n"
     "  query_statement 0-9\n"
     "    select_expr 0-8\n"
     "      select_expr_header 0-6\n"
     "        kw_select 0-6\n"
     "      select_list: select_list 7-8\n"
     "        select_list_element 7-8\n"
     "          integer_literal 7-8\n"
     "    \";\" 8-9\n"
     "  comment 10-15\n"},
    {"hash comment takes the next line after a bare hash", "#\nSELECT 1;\n"sv, "", true, ""},
    {"hash comment", "# note\nSELECT 1;"sv, "(source_file (comment) (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))", false, ""},
    {"hash plus is no comment", "#+x\nSELECT 1;"sv, "", true, ""},
    {"hash at the end of the input", "SELECT 1; #"sv, "", true, ""},
    {"form feed is no whitespace", "SELECT\f1;"sv, "", true, ""},
};

const CorpusCase kStringLiterals[] = {
    {"single quotes", "SELECT 'abc';"sv, SELECT_STRING("(string_literal)"),
     false,
         "source_file 0-13\n"
         "  query_statement 0-13\n"
         "    select_expr 0-12\n"
         "      select_expr_header 0-6\n"
         "        kw_select 0-6\n"
         "      select_list: select_list 7-12\n"
         "        select_list_element 7-12\n"
         "          string_literal 7-12\n"
         "    \";\" 12-13\n"},
    {"every quoting form", "SELECT \"a'b\", '''x''y''', r'\\d', B\"x\", rb'''x''', bR'x', '', \"\"\"\"\"\";"sv, "",
     false,
         "source_file 0-68\n"
         "  query_statement 0-68\n"
         "    select_expr 0-67\n"
         "      select_expr_header 0-6\n"
         "        kw_select 0-6\n"
         "      select_list: select_list 7-67\n"
         "        select_list_element 7-12\n"
         "          string_literal 7-12\n"
         "        \",\" 12-13\n"
         "        select_list_element 14-24\n"
         "          string_literal 14-24\n"
         "        \",\" 24-25\n"
         "        select_list_element 26-31\n"
         "          string_literal 26-31\n"
         "        \",\" 31-32\n"
         "        select_list_element 33-37\n"
         "          string_literal 33-37\n"
         "        \",\" 37-38\n"
         "        select_list_element 39-48\n"
         "          string_literal 39-48\n"
         "        \",\" 48-49\n"
         "        select_list_element 50-55\n"
         "          string_literal 50-55\n"
         "        \",\" 55-56\n"
         "        select_list_element 57-59\n"
         "          string_literal 57-59\n"
         "        \",\" 59-60\n"
         "        select_list_element 61-67\n"
         "          string_literal 61-67\n"
         "    \";\" 67-68\n"},
    {"escaped quote", "SELECT 'it\\'s', \"\\\"\";"sv, "",
     false,
         "source_file 0-21\n"
         "  query_statement 0-21\n"
         "    select_expr 0-20\n"
         "      select_expr_header 0-6\n"
         "        kw_select 0-6\n"
         "      select_list: select_list 7-20\n"
         "        select_list_element 7-14\n"
         "          string_literal 7-14\n"
         "        \",\" 14-15\n"
         "        select_list_element 16-20\n"
         "          string_literal 16-20\n"
         "    \";\" 20-21\n"},
    {"line feed after content", "SELECT 'abc\ndef';"sv, "", true, ""},
    {"line feed right after the quote", "SELECT '\nabc';"sv, "",
     false,
         "source_file 0-14\n"
         "  query_statement 0-14\n"
         "    select_expr 0-13\n"
         "      select_expr_header 0-6\n"
         "        kw_select 0-6\n"
         "      select_list: select_list 7-13\n"
         "        select_list_element 7-13\n"
         "          string_literal 7-13\n"
         "    \";\" 13-14\n"},
    {"unterminated at the end of the input", "SELECT 'abc"sv, "", true, ""},
    {"typed literals", "SELECT NUMERIC '1', BIGNUMERIC r'2', DATETIME '2020-01-01', TIMESTAMP \"x\", JSON '''{}''';"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (numeric_literal (kw_numeric) (string_literal))) (select_list_element (bignumeric_literal (kw_bignumeric) (string_literal))) (select_list_element (datetime_literal (kw_datetime) (string_literal))) (select_list_element (timestamp_literal (kw_timestamp) (string_literal))) (select_list_element (json_literal (kw_json) (string_literal)))))))", false, ""},
};

const CorpusCase kExpressions[] = {
    {"INTERVAL quantities and ranges", "SELECT INTERVAL 1 + 2 DAY + x, INTERVAL '1-2' YEAR TO MONTH;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (binary_expression left: (interval_literal (kw_interval) (binary_expression left: (integer_literal) right: (integer_literal)) (datetime_part (kw_day))) right: (object_identifier (simple_identifier)))) (select_list_element (interval_literal (kw_interval) (string_literal) (datetime_part (kw_year)) (kw_to) (datetime_part (kw_month))))))))", false, ""},
    {"array and struct literals and argument references", "SELECT [1, 2], ARRAY<INT64>[3], ARRAY[4], STRUCT(1 AS a, 'b'), STRUCT<x INT64>(5), $1, $ 2;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (array_literal (integer_literal) (integer_literal))) (select_list_element (array_literal (array_type (kw_array) (type (custom_type (object_identifier (simple_identifier))))) (integer_literal))) (select_list_element (array_literal (array_type (kw_array)) (integer_literal))) (select_list_element (struct_literal (struct_type (kw_struct)) (aliasable (integer_literal) (as_alias (kw_as) alias_name: (simple_identifier))) (aliasable (string_literal)))) (select_list_element (struct_literal (struct_type (kw_struct) (object_identifier (simple_identifier)) (type (custom_type (object_identifier (simple_identifier))))) (aliasable (integer_literal)))) (select_list_element (argument_reference_expression)) (select_list_element (argument_reference_expression))))))", false, ""},
    {"no empty array literal", "SELECT [];"sv, "", true, ""},
    {"no empty angle brackets", "SELECT ARRAY<>[1];"sv, "", true, ""},
    {"no empty struct literal", "SELECT STRUCT();"sv, "", true, ""},

    {"CASE with operand, branches and ELSE; a parenthesised query is a value", "SELECT CASE x WHEN 1 THEN 'a' WHEN 2 THEN (SELECT 1) ELSE NULL END;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (casewhen_expression (kw_case) expr: (object_identifier (simple_identifier)) (casewhen (kw_when) match_condition: (integer_literal) (kw_then) match_result: (queriable_expression (string_literal))) (casewhen (kw_when) match_condition: (integer_literal) (kw_then) match_result: (queriable_expression (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))) (caseelse (kw_else) else_result: (queriable_expression (null_literal (kw_null)))) (kw_end)))))))", false, ""},
    {"CASE results that are queries, one with its semicolon", "SELECT CASE WHEN a THEN (SELECT 1) LIMIT 1; ELSE SELECT 2 END FROM t;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (casewhen_expression (kw_case) (casewhen (kw_when) match_condition: (object_identifier (simple_identifier)) (kw_then) match_result: (queriable_expression (select_expr (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) limit: (limit_clause (kw_limit) (integer_literal))))) (caseelse (kw_else) else_result: (queriable_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (kw_end)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"CASE needs a WHEN branch", "SELECT CASE ELSE 1 END;"sv, "", true, ""},

    {"BETWEEN bounds", "SELECT x BETWEEN y = z AND w AND v, x NOT BETWEEN 1 AND z + 1;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (binary_expression left: (between_expression exp: (object_identifier (simple_identifier)) (kw_between) from: (between_from (binary_expression left: (object_identifier (simple_identifier)) right: (object_identifier (simple_identifier)))) (kw_and) to: (between_to (object_identifier (simple_identifier)))) operator: (kw_and) right: (object_identifier (simple_identifier)))) (select_list_element (between_expression exp: (object_identifier (simple_identifier)) (kw_not) (kw_between) from: (between_from (integer_literal)) (kw_and) to: (between_to (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal)))))))))", false, 
         "source_file 0-62\n"
         "  query_statement 0-62\n"
         "    select_expr 0-61\n"
         "      select_expr_header 0-6\n"
         "        kw_select 0-6\n"
         "      select_list: select_list 7-61\n"
         "        select_list_element 7-34\n"
         "          binary_expression 7-34\n"
         "            left: between_expression 7-28\n"
         "              exp: object_identifier 7-8\n"
         "                simple_identifier 7-8\n"
         "              kw_between 9-16\n"
         "              from: between_from 17-22\n"
         "                binary_expression 17-22\n"
         "                  left: object_identifier 17-18\n"
         "                    simple_identifier 17-18\n"
         "                  operator: \"=\" 19-20\n"
         "                  right: object_identifier 21-22\n"
         "                    simple_identifier 21-22\n"
         "              kw_and 23-26\n"
         "              to: between_to 27-28\n"
         "                object_identifier 27-28\n"
         "                  simple_identifier 27-28\n"
         "            operator: kw_and 29-32\n"
         "            right: object_identifier 33-34\n"
         "              simple_identifier 33-34\n"
         "        \",\" 34-35\n"
         "        select_list_element 36-61\n"
         "          between_expression 36-61\n"
         "            exp: object_identifier 36-37\n"
         "              simple_identifier 36-37\n"
         "            kw_not 38-41\n"
         "            kw_between 42-49\n"
         "            from: between_from 50-51\n"
         "              integer_literal 50-51\n"
         "            kw_and 52-55\n"
         "            to: between_to 56-61\n"
         "              binary_expression 56-61\n"
         "                left: object_identifier 56-57\n"
         "                  simple_identifier 56-57\n"
         "                operator: \"+\" 58-59\n"
         "                right: integer_literal 60-61\n"
         "    \";\" 61-62\n"},
    {"BETWEEN with OR in the lower bound", "SELECT x BETWEEN y OR z AND w;"sv, "", true, ""},
    {"nested types close with >>", "SELECT x::ARRAY<STRUCT<a INT64, STRING(10)>>;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (colon_cast_expression (object_identifier (simple_identifier)) (kw_colon_colon) (type (array_type (kw_array) (type (struct_type (kw_struct) (object_identifier (simple_identifier)) (type (custom_type (object_identifier (simple_identifier)))) (type (string_type (kw_string) (integer_literal)))))))))))))", false, ""},
    {"a type closes with >> and a shift follows a cast", "DECLARE x ARRAY<ARRAY<INT64>> DEFAULT y::ARRAY<INT64> >> 1;"sv,
     "(source_file (query_statement (declare_statement (kw_declare) variable: (object_identifier (simple_identifier)) variable_type: (variable_type (array_type (kw_array) (type (array_type (kw_array) (type (custom_type (object_identifier (simple_identifier)))))))) (default (kw_default) (binary_expression left: (colon_cast_expression (object_identifier (simple_identifier)) (kw_colon_colon) (type (array_type (kw_array) (type (custom_type (object_identifier (simple_identifier))))))) right: (integer_literal))))))",
     false, ""},
    {"casts chain", "SELECT y::NUMERIC(5, 2)::my.t;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (colon_cast_expression (colon_cast_expression (object_identifier (simple_identifier)) (kw_colon_colon) (type (numeric_type (kw_numeric) (integer_literal) (integer_literal)))) (kw_colon_colon) (type (custom_type (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))))))))))", false, ""},
    {"lists, parentheses, subscripts and COALESCE", "SELECT (1, 2), (x), (), a[0], COALESCE(), x IN (1);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (list_expression (expression_list (integer_literal) (integer_literal)))) (select_list_element (parenthesized_expression (object_identifier (simple_identifier)))) (select_list_element (list_expression (expression_list))) (select_list_element (element_access_expression (object_identifier (simple_identifier)) (integer_literal))) (select_list_element (coalesce_expression (kw_coalesce) (expression_list))) (select_list_element (binary_expression left: (object_identifier (simple_identifier)) operator: (kw_in) right: (parenthesized_expression (integer_literal))))))))", false, ""},
    {"names with hyphens and quotes", "SELECT a FROM my-project.ds.`t x` AS t WHERE x-1 = x - 1;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (dotted_prefix (simple_identifier)) (dotted_prefix (simple_identifier)) (simple_identifier)) (as_alias (kw_as) alias_name: (simple_identifier))))) where: (where_clause (kw_where) (binary_expression left: (object_identifier (simple_identifier)) right: (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal)))))))",
     false,
         "source_file 0-57\n"
         "  query_statement 0-57\n"
         "    select_expr 0-56\n"
         "      select_expr_header 0-6\n"
         "        kw_select 0-6\n"
         "      select_list: select_list 7-8\n"
         "        select_list_element 7-8\n"
         "          object_identifier 7-8\n"
         "            simple_identifier 7-8\n"
         "      from: from_clause 9-38\n"
         "        kw_from 9-13\n"
         "        from_item 14-38\n"
         "          from_item_table 14-38\n"
         "            table_name: object_identifier 14-33\n"
         "              dotted_prefix 14-25\n"
         "                simple_identifier 14-24\n"
         "                \".\" 24-25\n"
         "              dotted_prefix 25-28\n"
         "                simple_identifier 25-27\n"
         "                \".\" 27-28\n"
         "              simple_identifier 28-33\n"
         "            as_alias 34-38\n"
         "              kw_as 34-36\n"
         "              alias_name: simple_identifier 37-38\n"
         "      where: where_clause 39-56\n"
         "        kw_where 39-44\n"
         "        binary_expression 45-56\n"
         "          left: object_identifier 45-48\n"
         "            simple_identifier 45-48\n"
         "          operator: \"=\" 49-50\n"
         "          right: binary_expression 51-56\n"
         "            left: object_identifier 51-52\n"
         "              simple_identifier 51-52\n"
         "            operator: \"-\" 53-54\n"
         "            right: integer_literal 55-56\n"
         "    \";\" 56-57\n"},
    {"no hexadecimal: 0x1F is 0 aliased x1F", "SELECT 0x1F;"sv, SELECT_STRING("(integer_literal) (as_alias alias_name: (simple_identifier))"), false, ""},
    {"numbers", "SELECT -1, - 1, 1., .5e2, -2.5;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)) (select_list_element (unary_expression (integer_literal))) (select_list_element (float_literal)) (select_list_element (float_literal)) (select_list_element (float_literal))))))", false, ""},
    {"NOT is the weakest", "SELECT NOT a = b AND c OR d;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (unary_expression operator: (kw_not) value: (binary_expression left: (binary_expression left: (binary_expression left: (object_identifier (simple_identifier)) right: (object_identifier (simple_identifier))) operator: (kw_and) right: (object_identifier (simple_identifier))) operator: (kw_or) right: (object_identifier (simple_identifier)))))))))", false, ""},
    {"levels", "SELECT a || b * c + d << e & f ^ g | h IS NOT NULL;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (is_expression left: (binary_expression left: (binary_expression left: (binary_expression left: (binary_expression left: (binary_expression left: (binary_expression left: (binary_expression left: (object_identifier (simple_identifier)) right: (object_identifier (simple_identifier))) right: (object_identifier (simple_identifier))) right: (object_identifier (simple_identifier))) right: (object_identifier (simple_identifier))) right: (object_identifier (simple_identifier))) right: (object_identifier (simple_identifier))) right: (object_identifier (simple_identifier))) (kw_is) not: (kw_not) right: (kw_null)))))))", false, ""},
    {"negated LIKE and IN", "SELECT a NOT LIKE b, c NOT IN (d);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (binary_expression left: (object_identifier (simple_identifier)) operator: (kw_not) operator: (kw_like) right: (object_identifier (simple_identifier)))) (select_list_element (binary_expression left: (object_identifier (simple_identifier)) operator: (kw_not) operator: (kw_in) right: (parenthesized_expression (object_identifier (simple_identifier)))))))))", false, ""},
    {"keywords where names stand", "SELECT from-1, FROM_1, fromage FROM select;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier))) (select_list_element (object_identifier (simple_identifier))) (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"a blank before the dot ends the name", "SELECT a .b;"sv, "", true, ""},
    {"whitespace after the dot", "SELECT a. b;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))))))", false, ""},
    {"trailing comma in the select list", "SELECT DISTINCT a, b, FROM t;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select) (kw_distinct)) select_list: (select_list (select_list_element (object_identifier (simple_identifier))) (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"a named window", "SELECT f(x) OVER w;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (over_clause (kw_over) (object_identifier (simple_identifier)))))))))", false, ""},
    {"an empty window specification", "SELECT f(x) OVER ();"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (over_clause (kw_over) (window_specification))))))))", false, ""},
    {"base window, partitions, order and a BETWEEN frame", "SELECT f(x) OVER (w PARTITION BY a, DATE(b) ORDER BY k DESC ROWS BETWEEN 1 PRECEDING AND CURRENT ROW);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (over_clause (kw_over) (window_specification (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (object_identifier (simple_identifier))) (partition_expression (kw_date) (object_identifier (simple_identifier)))) (over_order_by_clause (kws_order_by (kw_order) (kw_by)) (order_by_clause_body (order_by_item (object_identifier (simple_identifier)) (kw_desc)))) (window_frame (rows_range (kw_rows)) (window_frame_between (kw_between) (between_from (integer_literal) (kw_preceding)) (kw_and) (between_to (kws_current_row (kw_current) (kw_row)))))))))))))", false, ""},
    {"frame from CURRENT ROW", "SELECT f(x) OVER (ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (over_clause (kw_over) (window_specification (window_frame (rows_range (kw_rows)) (window_frame_between (kw_between) (between_from (kw_current) (kw_row)) (kw_and) (window_frame_end_b (kws_unbounded_following (kw_unbounded) (kw_following)))))))))))))", false, ""},
    {"a single start bound", "SELECT f(x) OVER (RANGE UNBOUNDED PRECEDING);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (over_clause (kw_over) (window_specification (window_frame (rows_range (kw_range)) (window_frame_start (kws_unbounded_preceding (kw_unbounded) (kw_preceding))))))))))))", false, ""},
    {"ROWS alone", "SELECT f(x) OVER (ROWS);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (over_clause (kw_over) (window_specification (window_frame (rows_range (kw_rows)))))))))))", false, ""},
    {"FOLLOWING to FOLLOWING", "SELECT f(x) OVER (ROWS BETWEEN 1 FOLLOWING AND UNBOUNDED FOLLOWING);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (over_clause (kw_over) (window_specification (window_frame (rows_range (kw_rows)) (window_frame_between (kw_between) (between_from (integer_literal) (kw_following)) (kw_and) (between_to (kws_unbounded_following (kw_unbounded) (kw_following)))))))))))))", false, ""},
    {"PRECEDING to PRECEDING", "SELECT f(x) OVER (ROWS BETWEEN UNBOUNDED PRECEDING AND -2 PRECEDING);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (over_clause (kw_over) (window_specification (window_frame (rows_range (kw_rows)) (window_frame_between (kw_between) (between_from (kw_unbounded) (kw_preceding)) (kw_and) (between_to (window_numeric_preceding (integer_literal) (kw_preceding)))))))))))))", false, ""},
    {"a start bound is never FOLLOWING", "SELECT f(x) OVER (ROWS 1 FOLLOWING);"sv, "", true, ""},
    {"FOLLOWING cannot end PRECEDING", "SELECT f(x) OVER (ROWS BETWEEN 1 FOLLOWING AND 2 PRECEDING);"sv, "", true, ""},
    {"CURRENT ROW cannot end PRECEDING", "SELECT f(x) OVER (ROWS BETWEEN CURRENT ROW AND 1 PRECEDING);"sv, "", true, ""},
    {"UNBOUNDED FOLLOWING cannot start", "SELECT f(x) OVER (ROWS BETWEEN UNBOUNDED FOLLOWING AND 2 FOLLOWING);"sv, "", true, ""},
    {"UNBOUNDED PRECEDING cannot end", "SELECT f(x) OVER (ROWS BETWEEN 2 PRECEDING AND UNBOUNDED PRECEDING);"sv, "", true, ""},
    {"the parts stand in their order", "SELECT f(x) OVER (ORDER BY x PARTITION BY y);"sv, "", true, ""},
    {"the frame comes last", "SELECT f(x) OVER (ROWS 1 PRECEDING ORDER BY x);"sv, "", true, ""},
    {"partitions are no value expressions", "SELECT f(x) OVER (PARTITION BY x + 1);"sv, "", true, ""},
    {"a frame offset is an integer literal", "SELECT f(x) OVER (ROWS n PRECEDING);"sv, "", true, ""},
    {"OVER follows a call only", "SELECT x OVER w;"sv, "", true, ""},
    {"call modifiers in their order", "SELECT ARRAY_AGG(DISTINCT x IGNORE NULLS HAVING y > 0 LIMIT 10), f(), f(DISTINCT), f(x NULLS);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) (kw_distinct) argument: (object_identifier (simple_identifier)) (kw_ignore) (kw_nulls) (having_clause (kw_having) (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal))) (limit_clause (kw_limit) (integer_literal))))) (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier))))) (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) (kw_distinct)))) (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier)) (kw_nulls))))))))", false, ""},
    {"modifiers out of order", "SELECT f(x LIMIT 1 IGNORE NULLS);"sv, "", true, ""},
    {"no star argument", "SELECT COUNT(*);"sv, "", true, ""},
    {"no ORDER BY in arguments", "SELECT ARRAY_AGG(x ORDER BY y);"sv, "", true, ""},
    {"no CAST form", "SELECT CAST(x AS INT64);"sv, "", true, ""},
};

const CorpusCase kQueries[] = {
    {"EXTRACT and UNNEST WITH OFFSET", "SELECT EXTRACT(WEEK(MONDAY) FROM d), EXTRACT(DAY FROM x) FROM UNNEST([1, 2]) AS n WITH OFFSET AS o;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (date_function_extract (kw_extract) (unquoted_identifier) (unquoted_identifier) (kw_from) (object_identifier (simple_identifier)))) (select_list_element (date_function_extract (kw_extract) (unquoted_identifier) (kw_from) (object_identifier (simple_identifier))))) from: (from_clause (kw_from) (from_item (from_item_table (unnest_body (kw_unnest) (array_literal (integer_literal) (integer_literal))) (as_alias (kw_as) alias_name: (simple_identifier)) (unnest_withoffset (kws_with_offset (kw_with) (kw_offset)) (as_alias (kw_as) alias_name: (simple_identifier)))))))))", false, ""},
    {"time travel on a table", "SELECT a FROM t FOR SYSTEM TIME AS OF TIMESTAMP '2020-01-01';"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)) (kws_for_system_time_as_of (kw_for) (kws_system_time (kw_system) (kw_time)) (kw_as) (kw_of)) (timestamp_literal (kw_timestamp) (string_literal))))))))", false, ""},
    {"SYSTEM_TIME is not SYSTEM TIME", "SELECT a FROM t FOR SYSTEM_TIME AS OF x;"sv, "", true, ""},
    {"EXTRACT takes a plain date part", "SELECT EXTRACT(`d` FROM x);"sv, "", true, ""},

    {"qualified star with EXCEPT and REPLACE", "SELECT t.* EXCEPT (x, y) REPLACE (z + 1 AS z) FROM t;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (asterisk_expression (dotted_prefix (simple_identifier)) (select_all_except (kw_except) (objects (object_identifier (simple_identifier)) (object_identifier (simple_identifier)))) (select_all_replace (kw_replace) (aliased (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal)) (as_alias (kw_as) alias_name: (simple_identifier))))))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"star with an empty EXCEPT list", "SELECT * EXCEPT () FROM t;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (asterisk_expression (select_all_except (kw_except) (objects))))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"EXCEPT DISTINCT after a name is a set operator", "SELECT a EXCEPT DISTINCT SELECT 1;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) set_operation: (set_operation (set_operator (kws_except_distinct (kw_except) (kw_distinct))) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))", false, ""},
    {"star after a product", "SELECT 2 * 3, * FROM t;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (binary_expression left: (integer_literal) right: (integer_literal))) (select_list_element (asterisk_expression))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"EXCEPT after a bare star lists columns", "SELECT * EXCEPT DISTINCT SELECT 1;"sv, "", true, ""},
    {"REPLACE needs an alias", "SELECT * REPLACE (z) FROM t;"sv, "", true, ""},
    {"a star takes one qualifier", "SELECT a.b.* FROM t;"sv, "", true, ""},

    {"joins nest to the left, each with its condition", "SELECT a FROM t1 JOIN t2 ON x JOIN t3 ON y;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_join left: (from_item (from_item_join left: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) join: (join_operator (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) condition: (join_condition (kw_on) join_condition: (object_identifier (simple_identifier))))) join: (join_operator (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) condition: (join_condition (kw_on) join_condition: (object_identifier (simple_identifier)))))))))", false, ""},
    {"LEFT begins a join", "SELECT a FROM t LEFT JOIN u ON x;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_join left: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) join: (join_operator (join_type (kw_left)) (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) condition: (join_condition (kw_on) join_condition: (object_identifier (simple_identifier)))))))))", false, ""},
    {"LEFT OUTER begins a set operator", "SELECT a FROM t LEFT OUTER UNION ALL SELECT 2;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))) set_operation: (set_operation (set_operator (kw_left) (kw_outer) (kw_union) (kw_all)) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))", false, ""},
    {"LEFT UNION: ORDER BY belongs to the outermost query", "SELECT a FROM t LEFT UNION ALL SELECT b FROM u ORDER BY a;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))) set_operation: (set_operation (set_operator (kw_left) (kw_union) (kw_all)) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))) order_by: (order_by_clause (kws_order_by (kw_order) (kw_by)) (order_by_clause_body (order_by_item (object_identifier (simple_identifier))))))))", false, ""},
    {"set operations nest to the right, LIMIT on the outermost", "SELECT 1 UNION ALL SELECT 2 EXCEPT DISTINCT SELECT 3 LIMIT 1;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))) set_operation: (set_operation (set_operator (kw_union) (kw_all)) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))) set_operation: (set_operation (set_operator (kws_except_distinct (kw_except) (kw_distinct))) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))) limit: (limit_clause (kw_limit) (integer_literal)))))", false, ""},
    {"comma items, a parenthesised join and an aliased subquery", "SELECT a FROM t, (u CROSS JOIN v), (SELECT 1) s;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) (from_item (from_item_join_parens join: (from_item_join left: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) join: (join_operator (join_type (kw_cross)) (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))) (from_item (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) (as_alias alias_name: (simple_identifier)))))))", false, ""},
    {"UNION ALL BY NAME ON a column list", "SELECT 1 UNION ALL BY NAME ON (a) SELECT 2;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))) set_operation: (set_operation (set_operator (kw_union) (kw_all) (kws_by_name (kw_by) (kw_name)) (kw_on) (objects (object_identifier (simple_identifier)))) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))", false, ""},
    {"a second ON after a join without its own is an error", "SELECT a FROM t1 JOIN t2 JOIN t3 ON x ON y;"sv, "", true, ""},
    {"a set operator after ORDER BY is an error", "SELECT 1 ORDER BY a UNION ALL SELECT 2;"sv, "", true, ""},

    {"WITH and its CTEs", "WITH a AS (SELECT 1), b AS (SELECT 2) SELECT x FROM a;"sv,
     "(source_file (query_statement (select_expr with: (with_clause (kw_with) (cte_entry alias_name: (simple_identifier) (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) (cte_entry alias_name: (simple_identifier) (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"subqueries as values", "SELECT ((SELECT 1)), EXISTS (SELECT 1), ARRAY(SELECT 1), x IN (SELECT y FROM t);"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (parenthesized_expression (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))) (select_list_element (unary_expression operator: (kw_exists) (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))) (select_list_element (array_subquery_expression (kw_array) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (select_list_element (binary_expression left: (object_identifier (simple_identifier)) operator: (kw_in) right: (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))))))))))))", false, ""},
    {"a query that begins with a parenthesised query", "(SELECT 1) ORDER BY x LIMIT 1;"sv,
     "(source_file (query_statement (select_expr (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) order_by: (order_by_clause (kws_order_by (kw_order) (kw_by)) (order_by_clause_body (order_by_item (object_identifier (simple_identifier))))) limit: (limit_clause (kw_limit) (integer_literal)))))", false, ""},
    {"a parenthesised query with ORDER BY is a query", "SELECT ((SELECT 1) ORDER BY x);"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (subquery_expression (select_expr (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) order_by: (order_by_clause (kws_order_by (kw_order) (kw_by)) (order_by_clause_body (order_by_item (object_identifier (simple_identifier))))))))))))", false, ""},
    {"EXISTS needs a subquery", "SELECT EXISTS (x);"sv, "", true, ""},

    {"every clause of the query core",
     "SELECT f(DISTINCT a, b IGNORE NULLS LIMIT 5), SAFE.g() FROM t WHERE c GROUP BY ROLLUP(a, b), c HAVING x "
     "QUALIFY y ORDER BY a DESC NULLS LAST, b LIMIT 10 OFFSET 2;"sv,
     "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (function_call_expression (function_call function: (object_identifier (simple_identifier)) (kw_distinct) argument: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier)) (kw_ignore) (kw_nulls) (limit_clause (kw_limit) (integer_literal))))) (select_list_element (function_call_expression (function_call function: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))) where: (where_clause (kw_where) (object_identifier (simple_identifier))) group_by: (group_by_clause (kws_group_by (kw_group) (kw_by)) (group_by_clause_body (group_by_expression (kw_rollup) (object_identifier (simple_identifier)) (object_identifier (simple_identifier))) (group_by_expression (object_identifier (simple_identifier))))) (having_clause (kw_having) (object_identifier (simple_identifier))) (qualify_clause (kw_qualify) (object_identifier (simple_identifier))) order_by: (order_by_clause (kws_order_by (kw_order) (kw_by)) (order_by_clause_body (order_by_item (object_identifier (simple_identifier)) (kw_desc) (kws_nulls_last (kw_nulls) (kw_last))) (order_by_item (object_identifier (simple_identifier))))) limit: (limit_clause (kw_limit) (integer_literal)) offset: (offset_clause (kw_offset) (integer_literal)))))", false, ""},
    {"LIMIT takes an integer literal only", "SELECT a FROM t LIMIT x;"sv, "", true, ""},
    {"OFFSET without LIMIT", "SELECT a FROM t OFFSET 1;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))) offset: (offset_clause (kw_offset) (integer_literal)))))", false, ""},
    {"an alias named like a keyword of a later clause must be quoted", "SELECT a `limit` FROM t;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)) (as_alias alias_name: (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"clause order is fixed", "SELECT a FROM t HAVING x WHERE y;"sv, "", true, ""},
    {"SELECT AS STRUCT and AS VALUE", "SELECT DISTINCT AS STRUCT a; SELECT ALL AS VALUE a;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select) (kw_distinct) (kw_as) (kw_struct)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))))) (query_statement (select_expr (select_expr_header (kw_select) (kw_all) (kw_as) (kw_value)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))))))", false, ""},
    {"privacy and threshold options in the header", "SELECT WITH DIFFERENTIAL_PRIVACY OPTIONS (epsilon = 1) WITH AGGREGATION_THRESHOLD OPTIONS (threshold = 5) DISTINCT a;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select) (with_differential_privacy_clause (kw_with) (kw_differential_privacy) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal)))) (with_aggregation_threshold_clause (kw_with) (kw_aggregation_threshold) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal)))) (kw_distinct)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))))))", false, ""},
    {"the two header options in the other order", "SELECT WITH AGGREGATION_THRESHOLD OPTIONS () WITH DIFFERENTIAL_PRIVACY OPTIONS () a;"sv, "", true, ""},
    {"MATCH_CONDITION and ON on one join", "SELECT a FROM t AS x LEFT JOIN u MATCH_CONDITION (x.ts >= u.ts) ON x.id = u.id;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_join left: (from_item (from_item_table table_name: (object_identifier (simple_identifier)) (as_alias (kw_as) alias_name: (simple_identifier)))) join: (join_operator (join_type (kw_left)) (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) match_condition: (join_match_condition (kw_match_condition) (binary_expression left: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) right: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))) condition: (join_condition (kw_on) join_condition: (binary_expression left: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) right: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))))))))))", false, ""},
    {"MATCH_CONDITION takes a binary expression", "SELECT a FROM t JOIN u MATCH_CONDITION (x) ON TRUE;"sv, "", true, ""},
    {"CROSS OUTER JOIN and USING", "SELECT a FROM t1 CROSS OUTER JOIN t2 JOIN t3 USING (k1, k2);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_join left: (from_item (from_item_join left: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) join: (join_operator (join_type (kw_cross)) (kw_outer) (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))))) join: (join_operator (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) condition: (join_condition (kw_using) (columns column: (object_identifier (simple_identifier)) column: (object_identifier (simple_identifier))))))))))", false, ""},
    {"NATURAL is an alias", "SELECT a FROM t NATURAL JOIN u ON TRUE;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_join left: (from_item (from_item_table table_name: (object_identifier (simple_identifier)) (as_alias alias_name: (simple_identifier)))) join: (join_operator (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) condition: (join_condition (kw_on) join_condition: (boolean_literal (kw_true)))))))))", false, ""},
    {"TABLESAMPLE with a number and with parameters", "SELECT a FROM t TABLESAMPLE SYSTEM (10 PERCENT), u TABLESAMPLE SYSTEM (@p PERCENT), v tablesample system (? PERCENT);"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) (tablesample_operator (kws_tablesample_system (kw_tablesampl) (kw_system)) sample_rate: (integer_literal) (kw_percent)) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) (tablesample_operator (kws_tablesample_system (kw_tablesampl) (kw_system)) sample_rate: (query_parameter (named_query_parameter)) (kw_percent)) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) (tablesample_operator (kws_tablesample_system (kw_tablesampl) (kw_system)) sample_rate: (query_parameter (positional_query_parameter)) (kw_percent))))))", false, ""},
    {"a sample rate is no decimal", "SELECT a FROM t TABLESAMPLE SYSTEM (1.5 PERCENT);"sv, "", true, ""},
    {"PIVOT with aliases", "SELECT a FROM t PIVOT (SUM(x) AS s, COUNT(y) FOR k IN (1, 2 AS two)) AS p;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) (pivot_operator (kw_pivot) (pivot_value (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier))) (as_alias (kw_as) alias_name: (simple_identifier))) (pivot_value (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier)))) (kw_for) column: (object_identifier (simple_identifier)) (kw_in) (pivot_column (integer_literal)) (pivot_column (integer_literal) (as_alias (kw_as) alias_name: (simple_identifier))) (as_alias (kw_as) alias_name: (simple_identifier)))))))", false, ""},
    {"PIVOT takes calls only", "SELECT a FROM t PIVOT (x FOR k IN (1));"sv, "", true, ""},
    {"single-column UNPIVOT with a label", "SELECT a FROM t UNPIVOT (v FOR k IN (x, y AS 'y'));"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) (unpivot_operator (kw_unpivot) (single_column_unpivot (unpivot_value (simple_identifier)) (kw_for) column: (object_identifier (simple_identifier)) (kw_in) (unpivot_column column: (object_identifier (simple_identifier))) (unpivot_column column: (object_identifier (simple_identifier)) (kw_as) alias: (string_literal))))))))", false, ""},
    {"an UNPIVOT label is a string", "SELECT a FROM t UNPIVOT (v FOR k IN (x AS y));"sv, "", true, ""},
    {"multi-column UNPIVOT", "SELECT a FROM t UNPIVOT INCLUDE NULLS ((s1, s2) FOR k IN ((a, b) AS 'ab', (e, f))) AS u;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) (unpivot_operator (kw_unpivot) (kws_include_nulls (kw_include) (kw_nulls)) (multi_column_unpivot (objects (object_identifier (simple_identifier)) (object_identifier (simple_identifier))) (kw_for) name_column: (object_identifier (simple_identifier)) (kw_in) (unpivot_column_set column: (object_identifier (simple_identifier)) column: (object_identifier (simple_identifier)) (kw_as) alias: (string_literal)) (unpivot_column_set column: (object_identifier (simple_identifier)) column: (object_identifier (simple_identifier)))) (as_alias (kw_as) alias_name: (simple_identifier)))))))", false, ""},
    {"PIVOT of a join, then TABLESAMPLE", "SELECT a FROM t1 JOIN t2 ON TRUE PIVOT (SUM(x) FOR k IN (1)) TABLESAMPLE SYSTEM (5 PERCENT), t3;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_join left: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) join: (join_operator (kw_join)) right: (from_item (from_item_table table_name: (object_identifier (simple_identifier)))) condition: (join_condition (kw_on) join_condition: (boolean_literal (kw_true))))) (pivot_operator (kw_pivot) (pivot_value (function_call function: (object_identifier (simple_identifier)) argument: (object_identifier (simple_identifier)))) (kw_for) column: (object_identifier (simple_identifier)) (kw_in) (pivot_column (integer_literal))) (tablesample_operator (kws_tablesample_system (kw_tablesampl) (kw_system)) sample_rate: (integer_literal) (kw_percent)) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"no join after PIVOT", "SELECT a FROM t1 PIVOT (SUM(x) FOR k IN (1)) JOIN t2 ON TRUE;"sv, "", true, ""},
    {"no PIVOT after TABLESAMPLE", "SELECT a FROM t TABLESAMPLE SYSTEM (5 PERCENT) PIVOT (SUM(x) FOR k IN (1));"sv, "", true, ""},
    {"ROLLUP, CUBE and nested GROUPING SETS", "SELECT a FROM t GROUP BY ROLLUP (a, b), CUBE (d), GROUPING SETS (a, ROLLUP (b), GROUPING SETS ()), 1;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))) group_by: (group_by_clause (kws_group_by (kw_group) (kw_by)) (group_by_clause_body (group_by_expression (kw_rollup) (object_identifier (simple_identifier)) (object_identifier (simple_identifier))) (group_by_expression (kw_cube) (object_identifier (simple_identifier))) (group_by_expression (group_by_expression_grouping_sets (kws_grouping_sets (kw_grouping) (kw_sets)) (group_by_expression (object_identifier (simple_identifier))) (group_by_expression (kw_rollup) (object_identifier (simple_identifier))) (group_by_expression (group_by_expression_grouping_sets (kws_grouping_sets (kw_grouping) (kw_sets)))))) (group_by_expression (integer_literal)))))))", false, ""},
    {"ROLLUP needs an expression", "SELECT a FROM t GROUP BY ROLLUP ();"sv, "", true, ""},
    {"GROUP BY ALL groups by a column named ALL", "SELECT a FROM t GROUP BY ALL;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))) group_by: (group_by_clause (kws_group_by (kw_group) (kw_by)) (group_by_clause_body (group_by_expression (object_identifier (simple_identifier))))))))", false, ""},
    {"WINDOW clause", "SELECT a FROM t WINDOW w AS (PARTITION BY a), v AS w;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))) (window_clause (kw_window) (named_window_expression named_window_from: (object_identifier (simple_identifier)) (kw_as) (window_specification (partition_by (kw_partition) (kw_by) (partition_expression (object_identifier (simple_identifier)))))) (named_window_expression named_window_from: (object_identifier (simple_identifier)) (kw_as) named_window_to: (object_identifier (simple_identifier)))))))", false, ""},
    {"WINDOW comes after QUALIFY", "SELECT a FROM t WINDOW w AS () QUALIFY x;"sv, "", true, ""},
};

const CorpusCase kDataManipulation[] = {
    {"INSERT with columns, rows, DEFAULT and an empty row", "INSERT INTO t (a, b) VALUES (1, DEFAULT), ();"sv,
     "(source_file (query_statement (insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: (object_identifier (simple_identifier))) (columns column: (object_identifier (simple_identifier)) column: (object_identifier (simple_identifier))) (insert_statement_values_clause (insert_statement_values (kw_values) (insert_statement_row expression: (integer_literal) (kw_default)) (insert_statement_row))))))", false, ""},
    {"INSERT DEFAULT VALUES", "INSERT t DEFAULT VALUES;"sv,
     "(source_file (query_statement (insert_statement (insert_statement_header (kw_insert) table_name: (object_identifier (simple_identifier))) (insert_statement_values_clause (kws_default_values (kw_default) (kw_values))))))", false, ""},
    {"INSERT of a parenthesised query keeps its parentheses", "INSERT t (SELECT 1);"sv,
     "(source_file (query_statement (insert_statement (insert_statement_header (kw_insert) table_name: (object_identifier (simple_identifier))) (insert_statement_values_clause (insert_statement_select (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))))))", false, ""},
    {"a parenthesised query followed by a set operator is a query", "INSERT t (SELECT 1) UNION ALL SELECT 2;"sv,
     "(source_file (query_statement (insert_statement (insert_statement_header (kw_insert) table_name: (object_identifier (simple_identifier))) (insert_statement_values_clause (insert_statement_select (select_expr (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) set_operation: (set_operation (set_operator (kw_union) (kw_all)) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))))))))", false, ""},
    {"INSERT with an empty column list", "INSERT t () VALUES (1);"sv,
     "(source_file (query_statement (insert_statement (insert_statement_header (kw_insert) table_name: (object_identifier (simple_identifier))) (columns) (insert_statement_values_clause (insert_statement_values (kw_values) (insert_statement_row expression: (integer_literal)))))))", false, ""},
    {"INSERT of a query with WITH", "INSERT t (a) WITH q AS (SELECT 1) SELECT a FROM q;"sv,
     "(source_file (query_statement (insert_statement (insert_statement_header (kw_insert) table_name: (object_identifier (simple_identifier))) (columns column: (object_identifier (simple_identifier))) (insert_statement_values_clause (insert_statement_select (select_expr with: (with_clause (kw_with) (cte_entry alias_name: (simple_identifier) (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))))))))))", false, ""},

    {"DELETE with FROM, alias and WHERE", "DELETE FROM ds.t x WHERE a = 1;"sv,
     "(source_file (query_statement (delete_statement (kw_delete) (kw_from) table_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (as_alias alias_name: (simple_identifier)) (where_clause (kw_where) (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal))))))", false, ""},
    {"DELETE without FROM", "DELETE t WHERE TRUE;"sv,
     "(source_file (query_statement (delete_statement (kw_delete) table_name: (object_identifier (simple_identifier)) (where_clause (kw_where) (boolean_literal (kw_true))))))", false, ""},
    {"TRUNCATE TABLE", "TRUNCATE TABLE p.d.t;"sv,
     "(source_file (query_statement (truncate_table_statement (kw_truncate) (kw_table) table_name: (object_identifier (dotted_prefix (simple_identifier)) (dotted_prefix (simple_identifier)) (simple_identifier)))))", false, ""},
    {"UPDATE with alias, assignments, FROM and WHERE", "UPDATE t AS u SET a = 1, b.c = d FROM s WHERE u.id = s.id;"sv,
     "(source_file (query_statement (update_statement (kw_update) table_name: (object_identifier (simple_identifier)) (as_alias (kw_as) alias_name: (simple_identifier)) (set_clause (kw_set) (update_item (assigment_expression variable: (object_identifier (simple_identifier)) (integer_literal))) (update_item (assigment_expression variable: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (object_identifier (simple_identifier))))) (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))) (where_clause (kw_where) (binary_expression left: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) right: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))))))", false, ""},
    {"DELETE needs its WHERE", "DELETE FROM t;"sv, "", true, ""},
    {"UPDATE needs its WHERE", "UPDATE t SET a = 1;"sv, "", true, ""},
    {"TRUNCATE needs TABLE", "TRUNCATE t;"sv, "", true, ""},
    {"MERGE with a subquery source, two aliases and DELETE", "MERGE t USING (SELECT 1) AS a b ON cond WHEN MATCHED THEN DELETE;"sv, "(source_file (query_statement (merge_statement (kw_merge) table_name: (object_identifier (simple_identifier)) (kw_using) (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) (as_alias (kw_as) alias_name: (simple_identifier)) (as_alias alias_name: (simple_identifier)) (kw_on) (merge_condition (object_identifier (simple_identifier))) (merge_matched_clause (kw_when) (kw_matched) (kw_then) (merge_delete_clause (kw_delete))))))", false, ""},
    {"MERGE clauses with conditions", "MERGE INTO t AS x USING s ON x.k = s.k WHEN NOT MATCHED BY TARGET AND s.f THEN INSERT (k) VALUES (s.k) WHEN MATCHED AND s.g THEN UPDATE SET v = s.v, w = 1 WHEN NOT MATCHED BY SOURCE THEN DELETE;"sv, "(source_file (query_statement (merge_statement (kw_merge) (kw_into) table_name: (object_identifier (simple_identifier)) (as_alias (kw_as) alias_name: (simple_identifier)) (kw_using) table_name: (object_identifier (simple_identifier)) (kw_on) (merge_condition (binary_expression left: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) right: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))) (merge_not_matched_by_target_clause (kw_when) (kw_not) (kw_matched) (kw_by) (kw_target) (kw_and) (search_condition (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))) (kw_then) (merge_insert_clause (kw_insert) (columns column: (object_identifier (simple_identifier))) (insert_statement_values_clause (insert_statement_values (kw_values) (insert_statement_row expression: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))))))) (merge_matched_clause (kw_when) (kw_matched) (kw_and) (search_condition (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))) (kw_then) (merge_update_clause (kw_update) (kw_set) (update_item (assigment_expression variable: (object_identifier (simple_identifier)) (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))) (update_item (assigment_expression variable: (object_identifier (simple_identifier)) (integer_literal))))) (merge_not_matched_by_source_clause (kw_when) (kw_not) (kw_matched) (kw_by) (kw_source) (kw_then) (merge_delete_clause (kw_delete))))))", false, ""},
    {"MERGE INSERT ROW and aliases named target and source", "MERGE d.target target USING d.source source ON c WHEN NOT MATCHED THEN INSERT ROW WHEN NOT MATCHED THEN INSERT (a) ROW;"sv, "(source_file (query_statement (merge_statement (kw_merge) table_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (as_alias alias_name: (simple_identifier)) (kw_using) table_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (as_alias alias_name: (simple_identifier)) (kw_on) (merge_condition (object_identifier (simple_identifier))) (merge_not_matched_by_target_clause (kw_when) (kw_not) (kw_matched) (kw_then) (merge_insert_clause (kw_insert) (kw_row))) (merge_not_matched_by_target_clause (kw_when) (kw_not) (kw_matched) (kw_then) (merge_insert_clause (kw_insert) (columns column: (object_identifier (simple_identifier))) (kw_row))))))", false, ""},
    {"BY SOURCE takes no INSERT", "MERGE t USING s ON c WHEN NOT MATCHED BY SOURCE THEN INSERT ROW;"sv, "", true, ""},
    {"MERGE needs a WHEN clause", "MERGE t USING s ON c;"sv, "", true, ""},
    {"MERGE INSERT of a query and DEFAULT VALUES", "MERGE t USING s ON c WHEN NOT MATCHED THEN INSERT SELECT 1 WHEN NOT MATCHED THEN INSERT DEFAULT VALUES;"sv, "(source_file (query_statement (merge_statement (kw_merge) table_name: (object_identifier (simple_identifier)) (kw_using) table_name: (object_identifier (simple_identifier)) (kw_on) (merge_condition (object_identifier (simple_identifier))) (merge_not_matched_by_target_clause (kw_when) (kw_not) (kw_matched) (kw_then) (merge_insert_clause (kw_insert) (insert_statement_values_clause (insert_statement_select (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))))) (merge_not_matched_by_target_clause (kw_when) (kw_not) (kw_matched) (kw_then) (merge_insert_clause (kw_insert) (insert_statement_values_clause (kws_default_values (kw_default) (kw_values))))))))", false, ""},
    {"OVERWRITE PARTITIONS with one item", "LOAD DATA INTO t OVERWRITE PARTITIONS (_PARTITIONTIME = '2024-01-01') FROM FILES (format = 'CSV');"sv, "(source_file (query_statement (load_data_statement (kws_load_data (kw_load) (kw_data)) (kw_into) table_name: (object_identifier (simple_identifier)) (overwrite_partitions_clause (kw_overwrite) (kw_partitions) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))) (from_files_clause (kw_from) (kw_files) load_option_list: (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))", false, ""},
    {"PARTITIONS takes one item", "LOAD DATA INTO t PARTITIONS (a = 1, b = 2) FROM FILES (format = 'CSV');"sv, "", true, ""},
};


const CorpusCase kScripting[] = {
    {"BEGIN with its EXCEPTION handler", "BEGIN SELECT 1; EXCEPTION WHEN ERROR THEN RAISE USING MESSAGE = 'x'; END;"sv,
     "(source_file (query_statement (begin_exception_end_statement (kw_begin) (source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (kw_exception) (kw_when) (kw_error) (kw_then) (source_file (query_statement (raise_statement (kw_raise) (kw_using) (kw_message) (string_literal)))) (kw_end))))", false, ""},
    {"CASE statement", "CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE;"sv,
     "(source_file (query_statement (case_statement (casewhen_expression (kw_case) expr: (object_identifier (simple_identifier)) (casewhen (kw_when) match_condition: (integer_literal) (kw_then) match_result: (queriable_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (caseelse (kw_else) else_result: (queriable_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (kw_end)) (kw_case))))", false, ""},
    {"FOR ... IN with a parenthesised query", "FOR r IN (SELECT a FROM t) DO CALL p.proc(r.a); END FOR;"sv,
     "(source_file (query_statement (for_in_statement (kw_for) variable: (object_identifier (simple_identifier)) (kw_in) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier)))))) (kw_do) (source_file (query_statement (call_statement (kw_call) function: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (expression_list (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))))) (kw_end) (kw_for))))", false, ""},
    {"ASSERT, RAISE and CALL", "ASSERT x > 0 AS 'positive'; RAISE; CALL f();"sv,
     "(source_file (query_statement (assert_statement (kw_assert) (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal)) (kw_as) (string_literal))) (query_statement (raise_statement (kw_raise))) (query_statement (call_statement (kw_call) function: (object_identifier (simple_identifier)) (expression_list))))", false, ""},
    {"CALL needs its argument list", "CALL f;"sv, "", true, ""},
    {"ASSERT takes a string literal description", "ASSERT x AS y;"sv, "", true, ""},

    {"IF with ELSEIF and ELSE branches", "IF c THEN SELECT 1; ELSEIF d THEN SELECT 2; ELSE SELECT 3; END IF;"sv,
     "(source_file (query_statement (if_statement (kw_if) (object_identifier (simple_identifier)) (kw_then) (source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (elseif_statement) (elseif_statement (object_identifier (simple_identifier))) (elseif_statement) (elseif_statement (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (else_statement) (else_statement (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (kw_end) (kw_if))))", false, ""},
    {"DECLARE with a type and DEFAULT", "DECLARE x, y INT64 DEFAULT 1;"sv,
     "(source_file (query_statement (declare_statement (kw_declare) variable: (object_identifier (simple_identifier)) variable: (object_identifier (simple_identifier)) variable_type: (variable_type (custom_type (object_identifier (simple_identifier)))) (default (kw_default) (integer_literal)))))", false, ""},
    {"a variable's DEFAULT takes NOT IN and a comparison: only a column's default stops at NOT and >",
     "DECLARE x BOOL DEFAULT a NOT IN (1) AND b > 1;"sv,
     "(source_file (query_statement (declare_statement (kw_declare) variable: (object_identifier (simple_identifier)) variable_type: (variable_type (custom_type (object_identifier (simple_identifier)))) (default (kw_default) (binary_expression left: (binary_expression left: (object_identifier (simple_identifier)) operator: (kw_not) operator: (kw_in) right: (parenthesized_expression (integer_literal))) operator: (kw_and) right: (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal)))))))", false, ""},
    {"SET of one variable and of a tuple", "SET x = 1; SET (a, b) = (1, 2);"sv,
     "(source_file (query_statement (set_statement (kw_set) variable: (object_identifier (simple_identifier)) (integer_literal))) (query_statement (set_statement (kw_set) (expression_list (object_identifier (simple_identifier)) (object_identifier (simple_identifier))) (expression_list (integer_literal) (integer_literal)))))", false, ""},
    {"blocks and loops", "BEGIN SELECT 1; END; LOOP BREAK; END LOOP; REPEAT SET x = x + 1; UNTIL x > 3 END REPEAT; WHILE TRUE DO LEAVE; END WHILE;"sv,
     "(source_file (query_statement (begin_end_statement (kw_begin) (source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (kw_end))) (query_statement (loop_statement (kw_loop) (source_file (query_statement (break_statement (kw_break)))) (kw_end) (kw_loop))) (query_statement (repeat_statement (kw_repeat) (source_file (query_statement (set_statement (kw_set) variable: (object_identifier (simple_identifier)) (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal))))) (until) (until (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal))) (kw_end) (kw_repeat))) (query_statement (while_statement (kw_while) (boolean_literal (kw_true)) (kw_do) (source_file (query_statement (leave_statement (kw_leave)))) (kw_end) (kw_while))))", false, ""},
    {"ELSE IF is ELSE and a nested IF; bodies may be empty", "IF c THEN ELSE IF d THEN END IF; END IF;"sv,
     "(source_file (query_statement (if_statement (kw_if) (object_identifier (simple_identifier)) (kw_then) (else_statement) (else_statement (query_statement (if_statement (kw_if) (object_identifier (simple_identifier)) (kw_then) (kw_end) (kw_if)))) (kw_end) (kw_if))))", false, ""},
    {"an empty BEGIN block", "BEGIN END;"sv,
     "(source_file (query_statement (begin_end_statement (kw_begin) (kw_end))))", false, ""},
    {"a LOOP body is required", "LOOP END LOOP;"sv, "", true, ""},
    {"the last statement of a block needs its semicolon", "BEGIN SELECT 1 END;"sv, "", true, ""},
    {"IF needs END IF", "IF c THEN SELECT 1; END;"sv, "", true, ""},
    {"EXECUTE IMMEDIATE of a quoted statement", "EXECUTE IMMEDIATE \"SELECT 1;\";"sv, "(source_file (query_statement (execute_immediate_statement (kw_execute) (kw_immediate) (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))", false, ""},
    {"the quoted statement needs its semicolon", "EXECUTE IMMEDIATE \"SELECT 1\";"sv, "", true, ""},
    {"no single-quoted statement", "EXECUTE IMMEDIATE 'SELECT 1';"sv, "", true, ""},
    {"EXECUTE IMMEDIATE of a function with INTO and USING", "EXECUTE IMMEDIATE FORMAT('SELECT %d', '1') INTO a, b USING 1 AS y, z;"sv, "(source_file (query_statement (execute_immediate_statement (kw_execute) (kw_immediate) (unquoted_identifier) (string_literal) (string_literal) (into (kw_into) variable: (object_identifier (simple_identifier)) variable: (object_identifier (simple_identifier))) (using (kw_using) (using_expression (integer_literal) (as_alias (kw_as) alias_name: (simple_identifier))) (using_expression (object_identifier (simple_identifier)))))))", false, ""},
    {"the function form needs a string", "EXECUTE IMMEDIATE FORMAT();"sv, "", true, ""},
    {"USING comes after INTO", "EXECUTE IMMEDIATE f('x') USING 1 INTO a;"sv, "", true, ""},
    {"SET of a parenthesised subquery", "SET (a) = ((SELECT 1));"sv, "(source_file (query_statement (set_statement (kw_set) (expression_list (object_identifier (simple_identifier))) (expression_list (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))))))", false, ""},
    {"SET takes one assignment", "SET x = 1, y = 2;"sv, "", true, ""},
    {"SET of a one-element list with a query", "SET (a) = (SELECT 1);"sv, "", true, ""},
    {"SET of a system variable", "SET @@x = 1;"sv, "", true, ""},
    {"labels are not part of the language", "LEAVE outer;"sv, "", true, ""},
};


const CorpusCase kDrop[] = {
    {"DROP SCHEMA with IF EXISTS and CASCADE", "DROP SCHEMA IF EXISTS s CASCADE;"sv,
     "(source_file (query_statement (drop_schema_statement (kw_drop) (kw_schema) (kws_if_exists (kw_if) (kw_exists)) schema: (object_identifier (simple_identifier)) (drop_option (kw_cascade)))))", false, ""},
    {"DROP TABLE FUNCTION", "DROP TABLE FUNCTION f;"sv,
     "(source_file (query_statement (drop_table_function_statement (kw_drop) (kw_table) (kw_function) function: (object_identifier (simple_identifier)))))", false, ""},
    {"a longer word after DROP TABLE is a name", "DROP TABLE functions;"sv,
     "(source_file (query_statement (drop_table_statement (kw_drop) (kw_table) table_name: (object_identifier (simple_identifier)))))", false, ""},
    {"DROP ALL ROW ACCESS POLICIES", "DROP ALL ROW ACCESS POLICIES ON t;"sv,
     "(source_file (query_statement (drop_row_access_policy_statement (kw_drop) (kw_all) (kw_row) (kw_access) (kw_policies) (kw_on) table_name: (object_identifier (simple_identifier)))))", false, ""},
    {"DROP SEARCH INDEX ... ON", "DROP SEARCH INDEX i ON d.t;"sv,
     "(source_file (query_statement (drop_search_index_statement (kw_drop) (kw_search) (kw_index) index: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))))", false, ""},
    {"DROP MATERIALIZED VIEW IF EXISTS", "DROP MATERIALIZED VIEW IF EXISTS v;"sv,
     "(source_file (query_statement (drop_materialized_view_statement (kw_drop) (kws_materialized_view (kw_materialized) (kw_view)) (kws_if_exists (kw_if) (kw_exists)) materialized_view: (object_identifier (simple_identifier)))))", false, ""},
    {"CASCADE only after DROP SCHEMA", "DROP TABLE t CASCADE;"sv, "", true, ""},
    {"RESTRICT only after DROP SCHEMA", "DROP VIEW v RESTRICT;"sv, "", true, ""},
    {"the ALL form takes no IF EXISTS", "DROP ALL ROW ACCESS POLICIES IF EXISTS ON t;"sv, "", true, ""},
};


// tarn blocks among statements and values, injections, tarn expressions.
const CorpusCase kTarn[] = {
    {"IF block with a parameter condition", "#+if $debug then SELECT 1; #+end"sv, "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_ParameterExpr) (tarnThenMarker) body: (tarn_CodeBlockBody (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))) (tarnEndMarker)))", false, ""},
    {"IF, empty ELSEIF and ELSE branches", "#+if $a then SELECT 1; #+elseif $b then #+else SELECT 2; #+end"sv, "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_ParameterExpr) (tarnThenMarker) body: (tarn_CodeBlockBody (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))) (tarn_BlockIf_Statement_ElseIfBranch (tarnElseIfMarker) condition: (tarn_ParameterExpr) (tarnThenMarker)) (tarn_BlockIf_Statement_ElseBranch (tarnElseMarker) body: (tarn_CodeBlockBody (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))) (tarnEndMarker)))", false, ""},
    {"an empty IF branch", "#+if $a then #+end"sv, "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_ParameterExpr) (tarnThenMarker)) (tarnEndMarker)))", false, ""},
    {"a loop needs a body", "#+for x : $list do #+end"sv, "", true, ""},
    {"no semicolon after a block", "#+if $a then SELECT 1; #+end;"sv, "", true, ""},
    {"no semicolon after an injection", "{{ x }};"sv, "", true, ""},
    {"a statement in a block needs its semicolon", "#+if $a then SELECT 1 #+end"sv, "", true, ""},
    {"loop header with index, separator and an injected name", "#+for i, v : [1, 2] separator \", \" do SELECT {{ v }}; #+end"sv, "(source_file (tarn_BlockForLoop_Statement (tarnForMarker) index: (tarn_Identifier) value: (tarn_Identifier) collection: (tarn_ListLiteral item: (tarn_NumberLiteral) item: (tarn_NumberLiteral)) (tarn_StringLiteral) body: (tarn_CodeBlockBody (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_Identifier))))))))) (tarnEndMarker)))", false, ""},
    {"IF block among values", "SELECT #+if $p then a #+else b #+end FROM t;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (tarn_BlockIf_Expr (tarn_BlockIf_Expr_IfBranch (tarnIfMarker) condition: (tarn_ParameterExpr) (tarnThenMarker) body: (object_identifier (simple_identifier))) (tarn_BlockIf_Expr_ElseBranch (tarnElseMarker) body: (object_identifier (simple_identifier))) (tarnEndMarker)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"an expression block is one operand", "SELECT #+if $p then 1 + 2 #+end + 3;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (binary_expression left: (tarn_BlockIf_Expr (tarn_BlockIf_Expr_IfBranch (tarnIfMarker) condition: (tarn_ParameterExpr) (tarnThenMarker) body: (binary_expression left: (integer_literal) right: (integer_literal))) (tarnEndMarker)) right: (integer_literal)))))))", false, ""},
    {"FOR block among values", "SELECT #+for c : cols do c #+end FROM t;"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (tarn_BlockForLoop_Expr (tarnForMarker) value: (tarn_Identifier) collection: (tarn_Identifier) body: (object_identifier (simple_identifier)) (tarnEndMarker)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))", false, ""},
    {"injection as a table name", "SELECT * FROM {{ t }};"sv, "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (asterisk_expression))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_Identifier))))))))))", false, ""},
    {"injection is never one part of a name", "SELECT x FROM ds.{{ t }};"sv, "", true, ""},
    {"injection before a dot", "SELECT x FROM {{ t }}.x;"sv, "", true, ""},
    {"empty injections between statements", "{{ }} {{}} SELECT 1;"sv, "(source_file (tarn_inject_SimpleExpr (tarn_inject_EmptyExpr)) (tarn_inject_SimpleExpr (tarn_inject_EmptyExpr)) (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))", false, ""},
    {"tarn levels", "{{ a + b * c - d - e || f && g == h < i }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_BinaryExpr left: (tarn_BinaryExpr left: (tarn_BinaryExpr left: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier))) right: (tarn_Identifier)) right: (tarn_Identifier)) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier))))))))", false, ""},
    {"prefix operators stop before ||", "{{ -a * b || !c }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_BinaryExpr left: (tarn_UnaryExpr argument: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier))) right: (tarn_UnaryExpr argument: (tarn_Identifier))))))", false, ""},
    {"an index takes everything before it", "{{ a + b[0][1] * 2 }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_BinaryExpr left: (tarn_IndexExpr expr: (tarn_IndexExpr expr: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier)) index: (tarn_NumberLiteral)) index: (tarn_NumberLiteral)) right: (tarn_NumberLiteral)))))", false, ""},
    {"names of two parts and calls", "{{ a.b(1, n = 2) + f() }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_BinaryExpr left: (tarn_CallExpr name: (tarn_Qualident left: (tarn_Identifier) right: (tarn_Identifier)) arguments: (tarn_ArgumentsList (tarn_Argument value: (tarn_NumberLiteral)) (tarn_Argument name: (tarn_Identifier) value: (tarn_NumberLiteral)))) right: (tarn_CallExpr name: (tarn_Identifier))))))", false, ""},
    {"names take two parts", "{{ a.b.c }}"sv, "", true, ""},
    {"a call result cannot be called", "{{ f(x)(y) }}"sv, "", true, ""},
    {"no trailing comma in arguments", "{{ f(1,) }}"sv, "", true, ""},
    {"empty list and map", "{{ [] }} {{ {} }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_ListLiteral))) (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_MapLiteral))))", false, ""},
    {"no trailing comma in a list", "{{ [1,] }}"sv, "", true, ""},
    {"no trailing comma in a map", "{{ {:a 1,} }}"sv, "", true, ""},
    {"map keys with and without colons", "{{ {:a 1, :b : 2, \"c\": 3} }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_NumberLiteral)) (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_NumberLiteral)) (tarn_MapLiteralKeyValue key: (tarn_StringLiteral) value: (tarn_NumberLiteral))))))", false, ""},
    {"a keyword key needs a value", "{{ {:a} }}"sv, "", true, ""},
    {"a number key needs its colon", "{{ {1} }}"sv, "", true, ""},
    {"lower-case literals, other cases are names", "{{ [null, true, false, NULL, True] }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_ListLiteral item: (tarn_NullLiteral) item: (tarn_BooleanLiteral) item: (tarn_BooleanLiteral) item: (tarn_Identifier) item: (tarn_Identifier)))))", false, ""},
    {"strings, raw strings, numbers and parameters", "{{ [\"a -- b # c\\n\\\"\", `x /* y`, 1.5e3, .5, 7, $p{yyyy-MM}, $$q, :kw] }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_ListLiteral item: (tarn_StringLiteral) item: (tarn_RawStringLiteral) item: (tarn_NumberLiteral) item: (tarn_NumberLiteral) item: (tarn_NumberLiteral) item: (tarn_ParameterExpr) item: (tarn_ParameterExpr) item: (tarn_KeywordLiteral)))))", false, ""},
    {"a tarn string spans lines", "{{ \"a\nb\" }}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_StringLiteral))))", false, ""},
    {"an unknown escape is an error", "{{ \"a\\q\" }}"sv, "", true, ""},
    {"a parameter format needs its closing brace", "{{ $p{x }}"sv, "", true, ""},
    {"an injected type", "DECLARE x {{ t }};"sv, "(source_file (query_statement (declare_statement (kw_declare) variable: (object_identifier (simple_identifier)) variable_type: (variable_type (custom_type (object_identifier (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_Identifier)))))))))", false, ""},
    {"an unknown marker is an error", "#+src x"sv, "", true, ""},
    {"braces of maps and injections run together", "{{{:a {:b 1}}}}"sv, "(source_file (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_NumberLiteral))))))))", false, ""},
};

TEST(BigQueryCorpus, StatementList) { RunCorpus(std::begin(kStatementList), std::end(kStatementList)); }
TEST(BigQueryCorpus, StringLiterals) { RunCorpus(std::begin(kStringLiterals), std::end(kStringLiterals)); }
TEST(BigQueryCorpus, Queries) { RunCorpus(std::begin(kQueries), std::end(kQueries)); }
TEST(BigQueryCorpus, DataManipulation) { RunCorpus(std::begin(kDataManipulation), std::end(kDataManipulation)); }
TEST(BigQueryCorpus, Scripting) { RunCorpus(std::begin(kScripting), std::end(kScripting)); }
TEST(BigQueryCorpus, Drop) { RunCorpus(std::begin(kDrop), std::end(kDrop)); }
TEST(BigQueryCorpus, Expressions) { RunCorpus(std::begin(kExpressions), std::end(kExpressions)); }
TEST(BigQueryCorpus, Tarn) { RunCorpus(std::begin(kTarn), std::end(kTarn)); }

}  // namespace
}  // namespace tarn::testing
