// The BigQuery language's DDL, data movement and access-control statements:
// corpus trees per statement family, field names read through a tree
// cursor, the grantee tokens, long lists, and re-parsing after edits.
// Invalid inputs are checked by the error flag only; the shape of an error
// tree is the runtime's business.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <string_view>

#include "tarn/edit_fuzz.h"
#include "tarn/tarn_test_support.h"

// Parses SQL text with the generated BigQuery grammar and compares the result with expected trees,
// field names, token counts and source ranges. Literal case tables feed RunCorpus, which wants an
// exact S-expression for accepted input and just the error flag for rejected input. What an
// S-expression leaves out, namely anonymous tokens and the text a node covers, is read by walking
// a tree cursor with FindNode and ChildFields. The last tests push one shared set of documents
// through random edits and random byte changes. Tests share constant data alone, no parser passes
// between them, and a tree must outlive the nodes and cursors taken from it.
extern "C" const TSLanguage* tree_sitter_bigquery(void);

namespace tarn::testing {
namespace {

using namespace std::string_view_literals;

// An accepted input with the one tree it must give. The comparison is textual, so field labels,
// node order and blanks all count, whereas punctuation is anonymous and does not show: "a, b" and
// "a b" differ in the tree only if the grammar builds different named nodes for them.
struct ValidCase {
  // Used in failure messages. All entries of a table fail at the same source line inside
  // RunCorpus, so this text is what tells them apart.
  const char* name;
  std::string_view input;
  // One line in exactly the form SExpr prints. A renamed rule or an added field in the grammar
  // changes this string for each statement that contains it, so shared pieces such as
  // object_identifier or option_clause touch many entries at once.
  const char* tree;
};

// A rejected input. It carries no tree, so a case proves that something in the text is refused but
// not where; keep each input one small step away from an accepted one, or an unrelated mistake
// could satisfy the check.
struct InvalidCase {
  const char* name;
  std::string_view input;
};

// Both array sizes are deduced from the arguments, so a table can grow without a count to
// maintain. Because C++ has no zero-length arrays, each family needs at least one accepted and one
// rejected entry. The two element types differ, so passing the tables in the wrong order does not
// compile.
template <size_t N, size_t M>
void RunCorpus(const ValidCase (&valid)[N], const InvalidCase (&invalid)[M]) {
  // One parser serves the whole table, accepted inputs first and rejected ones after. This also
  // means that nothing left over from one parse may influence the next, or a later entry would
  // give a different tree than it does alone.
  auto parser = MakeParser(tree_sitter_bigquery());
  for (const ValidCase& c : valid) {
    auto tree = Parse(parser.get(), c.input);
    // The flag is set if an error or a token inserted by recovery sits anywhere below the root. It
    // is checked apart from the tree text so that a failure says whether the input was refused or
    // merely shaped differently. Both checks are non-fatal, so one bad entry does not hide the
    // rest of the table.
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << c.name << "\n" << SExpr(tree.get());
    EXPECT_EQ(SExpr(tree.get()), c.tree) << c.name;
  }
  for (const InvalidCase& c : invalid) {
    auto tree = Parse(parser.get(), c.input);
    // When the check fails, the input was accepted, and the printed tree shows which rule took it.
    // That is usually the quickest way to find the production that became too permissive.
    EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get()))) << c.name << "\n" << SExpr(tree.get());
  }
}

// The node kind depends on what follows the name: LIKE, COPY and CLONE each give a statement node
// of their own, and even CREATE VIEW v LIKE t becomes create_table_like_statement. STRING is a
// keyword type (string_type), but INT64 and DATE are ordinary names and come out as custom_type.
// In STRING(10) COLLATE 'und:ci' the length and the collation both belong to string_type, while
// DEFAULT COLLATE after the column list is a clause of the table. CLUSTER BY takes expressions: b
// + 1 shows as a binary_expression with just left and right, since the plus sign is anonymous.
const ValidCase kCreateTable[] = {
    {"OR REPLACE TEMP with columns and a query; TEMP stands as its own token",
     "CREATE OR REPLACE TEMP TABLE t (a INT64) AS SELECT 1;"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_temp) (kw_table) table_name: (object_identifier (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))))))) (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))"},
    {"keywords and a name make a whole statement",
     "CREATE TABLE t;"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)))))"},
    {"every clause in order",
     "CREATE TABLE IF NOT EXISTS p.d.t (a STRING(10) COLLATE 'und:ci', b ARRAY<STRUCT<c STRING>> OPTIONS (d = 'e')) DEFAULT COLLATE 'und:ci' PARTITION BY a CLUSTER BY a, b + 1 OPTIONS () AS SELECT 1;"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) table_name: (object_identifier (dotted_prefix (simple_identifier)) (dotted_prefix (simple_identifier)) (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (string_type (kw_string) (integer_literal) (kw_collate) (string_literal)))))) (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (array_type (kw_array) (type (struct_type (kw_struct) (object_identifier (simple_identifier)) (type (string_type (kw_string))))))) option: (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))) (default_collate_clause (kw_default) (kw_collate) (string_literal)) (partition_by (kw_partition) (kw_by) (partition_expression (object_identifier (simple_identifier)))) (cluster_by (kw_cluster) (kw_by) (object_identifier (simple_identifier)) (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal))) (option_clause (kw_options)) (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))"},
    {"LIKE",
     "CREATE TABLE t LIKE s;"sv,
     "(source_file (query_statement (create_table_like_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (like_clause (kw_like) table_name: (object_identifier (simple_identifier))))))"},
    {"COPY",
     "CREATE TABLE t COPY s;"sv,
     "(source_file (query_statement (create_table_copy_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (copy_clause (kw_copy) table_name: (object_identifier (simple_identifier))))))"},
    {"CLONE with a point in time",
     "CREATE TABLE t CLONE s FOR SYSTEM TIME AS OF ts;"sv,
     "(source_file (query_statement (create_table_clone_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (clone_clause (kw_clone) table_name: (object_identifier (simple_identifier))) (system_time_clause (kws_for_system_time_as_of (kw_for) (kws_system_time (kw_system) (kw_time)) (kw_as) (kw_of)) (object_identifier (simple_identifier))))))"},
    {"a temporary view is only the LIKE form",
     "CREATE TEMP MATERIALIZED VIEW v LIKE t;"sv,
     "(source_file (query_statement (create_table_like_statement (kw_create) (kw_temp) (kws_materialized_view (kw_materialized) (kw_view)) table_name: (object_identifier (simple_identifier)) (like_clause (kw_like) table_name: (object_identifier (simple_identifier))))))"},
    {"TEMPORARY with the LIKE form of a view and a column list",
     "CREATE TEMPORARY VIEW v LIKE t (a INT64);"sv,
     "(source_file (query_statement (create_table_like_statement (kw_create) (kw_temporary) (kw_view) table_name: (object_identifier (simple_identifier)) (like_clause (kw_like) table_name: (object_identifier (simple_identifier))) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))))))))))"},
    {"snapshot",
     "CREATE SNAPSHOT TABLE IF NOT EXISTS s CLONE t FOR SYSTEM TIME AS OF ts OPTIONS ();"sv,
     "(source_file (query_statement (create_snapshot_table_statement (kw_create) (kw_snapshot) (kw_table) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) table_name: (object_identifier (simple_identifier)) (clone_clause (kw_clone) table_name: (object_identifier (simple_identifier))) (system_time_clause (kws_for_system_time_as_of (kw_for) (kws_system_time (kw_system) (kw_time)) (kw_as) (kw_of)) (object_identifier (simple_identifier))) (option_clause (kw_options)))))"},
    {"external table with connection and bare partition columns",
     "CREATE EXTERNAL TABLE t WITH CONNECTION conn WITH PARTITION COLUMNS OPTIONS (format = 'x');"sv,
     "(source_file (query_statement (create_external_table_statement (kw_create) (kw_external) (kw_table) table_name: (object_identifier (simple_identifier)) (with_connection_clause (kws_with_connection (kw_with) (kw_connection)) connection: (object_identifier (simple_identifier))) (partition_columns_clause (kw_with) (kw_partition) (kw_columns)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))"},
    {"external table with declared partition columns",
     "CREATE OR REPLACE EXTERNAL TABLE t (a INT64) WITH PARTITION COLUMNS (dt DATE);"sv,
     "(source_file (query_statement (create_external_table_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_external) (kw_table) table_name: (object_identifier (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))))))) (partition_columns_clause (kw_with) (kw_partition) (kw_columns) (partition_columns (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier))))))))))))"},
};
// Most entries move or add one clause of an accepted statement. CREATE OR REPLACE TEMP TABLE
// parses, so the first entry tests only the order of the two modifiers. Empty parentheses are
// refused for columns and for partition columns, although OPTIONS () is accepted and WITH
// PARTITION COLUMNS may stand with no list. A column list may follow the source of LIKE but not
// that of COPY, and TEMP goes with LIKE but not with COPY or CLONE. The point in time is spelled
// SYSTEM TIME, two words.
const InvalidCase kCreateTableErrors[] = {
    {"TEMP before OR REPLACE", "CREATE TEMP OR REPLACE TABLE t;"sv},
    {"empty column list", "CREATE TABLE t ();"sv},
    {"trailing comma in the column list", "CREATE TABLE t (a INT64,);"sv},
    {"TEMP with CLONE", "CREATE TEMP TABLE t CLONE s;"sv},
    {"TEMP with COPY", "CREATE TEMP TABLE t COPY s;"sv},
    {"COPY takes no column list", "CREATE TABLE t COPY s (a INT64);"sv},
    {"only CLONE takes a point in time", "CREATE TABLE t LIKE s FOR SYSTEM TIME AS OF ts;"sv},
    {"OPTIONS before PARTITION BY", "CREATE TABLE t OPTIONS (a = 1) PARTITION BY a;"sv},
    {"CLUSTER BY before PARTITION BY", "CREATE TABLE t CLUSTER BY a PARTITION BY b;"sv},
    {"TEMP VIEW without LIKE", "CREATE TEMP VIEW v AS SELECT 1;"sv},
    {"snapshot with OR REPLACE", "CREATE OR REPLACE SNAPSHOT TABLE s CLONE t;"sv},
    {"snapshot without CLONE", "CREATE SNAPSHOT TABLE s;"sv},
    {"SYSTEM_TIME as one word", "CREATE SNAPSHOT TABLE s CLONE t FOR SYSTEM_TIME AS OF ts;"sv},
    {"external table takes no query", "CREATE EXTERNAL TABLE t AS SELECT 1;"sv},
    {"empty partition column list", "CREATE EXTERNAL TABLE t WITH PARTITION COLUMNS ();"sv},
};

// The hard part is the word NOT after a default expression. Inside a column schema it must begin
// the column's NOT NULL, so IN, LIKE, BETWEEN and comparisons extend the default but NOT does not.
// In x IS NOT NULL NOT NULL the first pair belongs to is_expression and the second becomes the
// not_null field. Precedence holds inside defaults too: 1 + 2 * 3 nests the product on the right.
// Keys differ by level: a column's REFERENCES holds plain unquoted_identifier nodes, a table's
// foreign key holds object_identifier and may name ds.u.
const ValidCase kColumnsAndConstraints[] = {
    {"column schema: type, DEFAULT, NOT NULL, OPTIONS",
     "CREATE TABLE t (a INT64 DEFAULT 0 NOT NULL OPTIONS (description = 'x'));"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) default: (default (kw_default) (integer_literal)) not_null: (kws_not_null (kw_not) (kw_null)) option: (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))))))"},
    {"IN continues a default, NOT NULL ends it",
     "CREATE TABLE t (a BOOL DEFAULT b IN (1) NOT NULL);"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) default: (default (kw_default) (binary_expression left: (object_identifier (simple_identifier)) operator: (kw_in) right: (parenthesized_expression (integer_literal)))) not_null: (kws_not_null (kw_not) (kw_null)))))))))"},
    {"arithmetic continues a default",
     "CREATE TABLE t (a INT64 DEFAULT 1 + 2 * 3 NOT NULL);"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) default: (default (kw_default) (binary_expression left: (integer_literal) right: (binary_expression left: (integer_literal) right: (integer_literal)))) not_null: (kws_not_null (kw_not) (kw_null)))))))))"},
    {"LIKE, BETWEEN, IS and comparisons continue a default",
     "CREATE TABLE t (a BOOL DEFAULT x LIKE 'y' NOT NULL, b BOOL DEFAULT x BETWEEN 1 AND 2 NOT NULL, c BOOL DEFAULT x IS NOT NULL NOT NULL, d BOOL DEFAULT x > 1 NOT NULL);"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) default: (default (kw_default) (binary_expression left: (object_identifier (simple_identifier)) operator: (kw_like) right: (string_literal))) not_null: (kws_not_null (kw_not) (kw_null))))) (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) default: (default (kw_default) (between_expression exp: (object_identifier (simple_identifier)) (kw_between) from: (between_from (integer_literal)) (kw_and) to: (between_to (integer_literal)))) not_null: (kws_not_null (kw_not) (kw_null))))) (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) default: (default (kw_default) (is_expression left: (object_identifier (simple_identifier)) (kw_is) not: (kw_not) right: (kw_null))) not_null: (kws_not_null (kw_not) (kw_null))))) (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) default: (default (kw_default) (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal))) not_null: (kws_not_null (kw_not) (kw_null)))))))))"},
    {"column-level keys",
     "CREATE TABLE t (id INT64 PRIMARY KEY NOT ENFORCED, r INT64 REFERENCES u(id) NOT ENFORCED);"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) not_enforced: (not_enforced_clause (kws_primary_key (kw_primary) (kw_key)) (kw_not) (kw_enforced))))) (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) not_enforced: (not_enforced_clause (kw_references) table_name: (unquoted_identifier) column_name: (unquoted_identifier) (kw_not) (kw_enforced)))))))))"},
    {"table-level keys, bare and named",
     "CREATE TABLE t (a INT64, PRIMARY KEY (a) NOT ENFORCED, CONSTRAINT fk FOREIGN KEY (a) REFERENCES ds.u (x) NOT ENFORCED);"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (create_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier))))))) (create_table_parameter (constraint_definition (primary_key_spec (kw_primary) (kw_key) (columns column: (object_identifier (simple_identifier))) (kw_not) (kw_enforced)))) (create_table_parameter (kw_constraint) constraint: (object_identifier (simple_identifier)) (constraint_definition (foreign_key_spec (kw_foreign) (kw_key) (columns column: (object_identifier (simple_identifier))) (foreign_reference (kw_references) table_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (columns column: (object_identifier (simple_identifier))) (kw_not) (kw_enforced)))))))))"},
};
// The three negated operators are the other side of the NOT rule: b IN (1) is a fine default, but
// in b NOT IN (1) the NOT can only lead to NOT NULL and IN does not fit. A column-level reference
// takes one undotted table and one column, so ds.u(id) and u(a, b) fail there, although a
// table-level foreign key accepts a dotted table. Keys of either level need NOT ENFORCED, and the
// parts of a column schema come in a fixed order, with DEFAULT at most once.
const InvalidCase kColumnsAndConstraintsErrors[] = {
    {"NOT NULL before DEFAULT", "CREATE TABLE t (a INT64 NOT NULL DEFAULT 0);"sv},
    {"NOT IN cannot continue a default", "CREATE TABLE t (a BOOL DEFAULT b NOT IN (1));"sv},
    {"NOT LIKE cannot continue a default", "CREATE TABLE t (a BOOL DEFAULT b NOT LIKE 'x');"sv},
    {"NOT BETWEEN cannot continue a default", "CREATE TABLE t (a BOOL DEFAULT b NOT BETWEEN 1 AND 2);"sv},
    {"column-level reference to a dotted table", "CREATE TABLE t (r INT64 REFERENCES ds.u(id) NOT ENFORCED);"sv},
    {"column-level reference to two columns", "CREATE TABLE t (r INT64 REFERENCES u(a, b) NOT ENFORCED);"sv},
    {"a key without NOT ENFORCED", "CREATE TABLE t (a INT64, PRIMARY KEY (a));"sv},
    {"a column key without NOT ENFORCED", "CREATE TABLE t (a INT64 PRIMARY KEY);"sv},
    {"DEFAULT twice", "CREATE TABLE t (a INT64 DEFAULT 1 DEFAULT 2);"sv},
};

// In view_column_list the options of a column are not nested under it: option_clause is a sibling
// right after its column field, so a reader has to pair them by position. With (a OPTIONS (...),
// b) the children run column, option_clause, column. CREATE VIEW v; already counts as complete,
// and the LIKE form leaves the view rules altogether for create_table_like_statement. DATE(ts) in
// PARTITION BY is a partition_expression starting with kw_date, not a function call node, and
// default_collate_clause is the same node for schemas and tables.
const ValidCase kViewsAndSchemas[] = {
    {"a view without its query is complete",
     "CREATE VIEW v;"sv,
     "(source_file (query_statement (create_view_statement (kw_create) (kw_view) view: (object_identifier (simple_identifier)))))"},
    {"view column list with options on one column",
     "CREATE VIEW v (a OPTIONS (description = 'x'), b) AS SELECT 1, 2;"sv,
     "(source_file (query_statement (create_view_statement (kw_create) (kw_view) view: (object_identifier (simple_identifier)) (view_column_list column: (object_identifier (simple_identifier)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))) column: (object_identifier (simple_identifier))) (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)) (select_list_element (integer_literal))))))))"},
    {"materialized view with partitioning and clustering",
     "CREATE OR REPLACE MATERIALIZED VIEW IF NOT EXISTS mv PARTITION BY DATE(ts) CLUSTER BY a OPTIONS (enable_refresh = TRUE) AS SELECT a, ts FROM t;"sv,
     "(source_file (query_statement (create_materialized_view_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kws_materialized_view (kw_materialized) (kw_view)) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) view: (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (kw_date) (object_identifier (simple_identifier)))) (cluster_by (kw_cluster) (kw_by) (object_identifier (simple_identifier))) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (boolean_literal (kw_true)))) (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier))) (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))))"},
    {"view LIKE is the LIKE statement",
     "CREATE VIEW v LIKE t;"sv,
     "(source_file (query_statement (create_table_like_statement (kw_create) (kw_view) table_name: (object_identifier (simple_identifier)) (like_clause (kw_like) table_name: (object_identifier (simple_identifier))))))"},
    {"schema with collation and options",
     "CREATE SCHEMA IF NOT EXISTS s DEFAULT COLLATE 'und:ci' OPTIONS ();"sv,
     "(source_file (query_statement (create_schema_statement (kw_create) (kw_schema) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) schema: (object_identifier (simple_identifier)) (default_collate_clause (kw_default) (kw_collate) (string_literal)) (option_clause (kw_options)))))"},
};
// View columns follow the rule of table columns: the list may be left out but not be empty. A
// materialized view has no column list, even a filled one, whereas a plain view with (a OPTIONS
// (...), b) is accepted. Schemas take IF NOT EXISTS but not OR REPLACE.
const InvalidCase kViewsAndSchemasErrors[] = {
    {"empty view column list", "CREATE VIEW v () AS SELECT 1;"sv},
    {"schema with OR REPLACE", "CREATE OR REPLACE SCHEMA s;"sv},
    {"materialized view takes no column list", "CREATE MATERIALIZED VIEW mv (a) AS SELECT 1;"sv},
};

// Three statement nodes sit below create_function_statement: SQL, external-language and remote.
// The outer parentheses of an SQL body belong to the body, so ((SELECT 1)) holds a
// subquery_expression and (SELECT 1;) a whole query_statement. An external body is a string and
// leaves create_function_body with no named children, triple-quoted or not. OPTIONS comes after an
// SQL body but before an external one. In RETURNS TABLE<a INT64 DEFAULT 1> the sign > must close
// the list, though in a CREATE TABLE column x > 1 is a comparison.
const ValidCase kFunctions[] = {
    {"SQL function with its options after the body",
     "CREATE FUNCTION f(x INT64) RETURNS INT64 AS (x + 1) OPTIONS (description = 'd');"sv,
     "(source_file (query_statement (create_function_statement (create_function_sql_udf_statement (kw_create) (kw_function) function: (object_identifier (simple_identifier)) (create_function_parameters (create_function_parameter name: (unquoted_identifier) (type (custom_type (object_identifier (simple_identifier)))))) (returns_clause (kw_returns) (type (custom_type (object_identifier (simple_identifier))))) (kw_as) (create_function_body (binary_expression left: (object_identifier (simple_identifier)) right: (integer_literal))) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal)))))))"},
    {"a parenthesised query is a value in the body",
     "CREATE FUNCTION f() AS ((SELECT 1));"sv,
     "(source_file (query_statement (create_function_statement (create_function_sql_udf_statement (kw_create) (kw_function) function: (object_identifier (simple_identifier)) (create_function_parameters) (kw_as) (create_function_body (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))))"},
    {"a whole statement with its semicolon in the body",
     "CREATE FUNCTION f() AS (SELECT 1;);"sv,
     "(source_file (query_statement (create_function_statement (create_function_sql_udf_statement (kw_create) (kw_function) function: (object_identifier (simple_identifier)) (create_function_parameters) (kw_as) (create_function_body (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))))"},
    {"external-language function",
     "CREATE TEMP FUNCTION f(s STRING) RETURNS STRING NOT DETERMINISTIC LANGUAGE xlang OPTIONS (library = ['a']) AS 'return s';"sv,
     "(source_file (query_statement (create_function_statement (create_function_js_udf_statement (kw_create) (kw_temp) (kw_function) function: (object_identifier (simple_identifier)) (create_function_parameters (create_function_parameter name: (unquoted_identifier) (type (string_type (kw_string))))) (returns_clause (kw_returns) (type (string_type (kw_string)))) (determinism_specifier (kws_not_deterministic (kw_not) (kw_deterministic))) (code_language (kw_language) (language)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (array_literal (string_literal)))) (kw_as) (create_function_body)))))"},
    {"external-language function, deterministic, triple-quoted body",
     "CREATE OR REPLACE FUNCTION IF NOT EXISTS ds.f() DETERMINISTIC LANGUAGE js AS r'''x''';"sv,
     "(source_file (query_statement (create_function_statement (create_function_js_udf_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_function) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) function: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (create_function_parameters) (determinism_specifier (kw_deterministic)) (code_language (kw_language) (language)) (kw_as) (create_function_body)))))"},
    {"templated parameter",
     "CREATE FUNCTION f(x ANY TYPE) AS (x);"sv,
     "(source_file (query_statement (create_function_statement (create_function_sql_udf_statement (kw_create) (kw_function) function: (object_identifier (simple_identifier)) (create_function_parameters (create_function_parameter name: (unquoted_identifier) (kw_any) (kw_type))) (kw_as) (create_function_body (object_identifier (simple_identifier)))))))"},
    {"remote function",
     "CREATE FUNCTION f(x INT64) RETURNS INT64 REMOTE WITH CONNECTION ds.conn OPTIONS (endpoint = 'e');"sv,
     "(source_file (query_statement (create_function_statement (create_remote_function_statement (kw_create) (kw_function) function: (object_identifier (simple_identifier)) (create_function_parameters (create_function_parameter name: (unquoted_identifier) (type (custom_type (object_identifier (simple_identifier)))))) (returns_clause (kw_returns) (type (custom_type (object_identifier (simple_identifier))))) (remote_with_connection (kw_remote) (kw_with) (kw_connection) connection: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal)))))))"},
    {"table function",
     "CREATE TABLE FUNCTION tf(n INT64) RETURNS TABLE<a INT64, b ARRAY<STRING>> AS SELECT a, b FROM s;"sv,
     "(source_file (query_statement (create_table_function_statement (kw_create) (kw_table) (kw_function) function: (object_identifier (simple_identifier)) (create_table_function_parameters (create_function_parameter name: (unquoted_identifier) (type (custom_type (object_identifier (simple_identifier)))))) (create_table_function_returns (kw_returns) (kw_table) (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))))) (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (array_type (kw_array) (type (string_type (kw_string)))))))) (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier))) (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))))"},
    {"a greater-than sign after a default closes the table function's columns",
     "CREATE TABLE FUNCTION tf() RETURNS TABLE<a INT64 DEFAULT 1> AS SELECT 1;"sv,
     "(source_file (query_statement (create_table_function_statement (kw_create) (kw_table) (kw_function) function: (object_identifier (simple_identifier)) (create_table_function_parameters) (create_table_function_returns (kw_returns) (kw_table) (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier)))) default: (default (kw_default) (integer_literal))))) (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))"},
};
// (SELECT 1) lies between the two accepted query bodies: it has neither the second pair of
// parentheses that makes it a value nor the semicolon that makes it a statement. In DEFAULT x > 1>
// the first > already closes the column list, so the 1 that follows has no place. Function
// parameters and language names must be unquoted, unlike procedure parameters, which accept
// backticks. The OPTIONS entries swap the positions that SQL and external-language functions use.
const InvalidCase kFunctionsErrors[] = {
    {"SQL function with OPTIONS before the body", "CREATE FUNCTION f() OPTIONS () AS (1);"sv},
    {"a bare query in the body", "CREATE FUNCTION f() AS (SELECT 1);"sv},
    {"external-language function with OPTIONS after the body", "CREATE FUNCTION f() LANGUAGE js AS 'x' OPTIONS ();"sv},
    {"quoted function parameter name", "CREATE FUNCTION f(`x` INT64) AS (x);"sv},
    {"remote function without RETURNS", "CREATE FUNCTION f(x INT64) REMOTE WITH CONNECTION c;"sv},
    {"temporary remote function", "CREATE TEMP FUNCTION f(x INT64) RETURNS INT64 REMOTE WITH CONNECTION c;"sv},
    {"a greater-than sign after a default is no comparison in a table function's columns", "CREATE TABLE FUNCTION tf() RETURNS TABLE<a BOOL DEFAULT x > 1> AS SELECT 1;"sv},
    {"table function without its query", "CREATE TABLE FUNCTION tf(n INT64) RETURNS TABLE<a INT64>;"sv},
    {"temporary table function", "CREATE TEMP TABLE FUNCTION tf() AS SELECT 1;"sv},
    {"language name in backticks", "CREATE FUNCTION f() LANGUAGE `js` AS 'x';"sv},
};

// The header node covers CREATE through the parameter list, and what follows decides between the
// SQL and the Spark form. A body with statements contains a nested source_file, so code that looks
// for source_file must not assume that it is the root; BEGIN END; has just the two keywords. A
// parameter without IN, OUT or INOUT has no argument_mode field at all. Spark code shows as a
// string_literal after kw_as, unlike the childless body of an external-language function, and both
// AS and OPTIONS may be left out.
const ValidCase kProcedures[] = {
    {"SQL procedure with modes",
     "CREATE PROCEDURE p(IN x INT64, OUT y STRING) OPTIONS () BEGIN SELECT 1; END;"sv,
     "(source_file (query_statement (create_google_sql_stored_procedure (create_google_sql_stored_procedure_header (kw_create) (kw_procedure) procedure: (object_identifier (simple_identifier)) (procedure_parameters (procedure_parameter argument_mode: (parameter_mode (kw_in)) parameter: (simple_identifier) (type (custom_type (object_identifier (simple_identifier))))) (procedure_parameter argument_mode: (parameter_mode (kw_out)) parameter: (simple_identifier) (type (string_type (kw_string)))))) (option_clause (kw_options)) (begin_end_statement (kw_begin) (source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))) (kw_end)))))"},
    {"quoted parameter names and INOUT",
     "CREATE OR REPLACE PROCEDURE IF NOT EXISTS ds.p(INOUT `x` INT64, y STRING) BEGIN END;"sv,
     "(source_file (query_statement (create_google_sql_stored_procedure (create_google_sql_stored_procedure_header (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_procedure) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) procedure: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (procedure_parameters (procedure_parameter argument_mode: (parameter_mode (kw_inout)) parameter: (simple_identifier) (type (custom_type (object_identifier (simple_identifier))))) (procedure_parameter parameter: (simple_identifier) (type (string_type (kw_string)))))) (begin_end_statement (kw_begin) (kw_end)))))"},
    {"Spark procedure with code",
     "CREATE PROCEDURE p() WITH CONNECTION conn OPTIONS (engine = 'e') LANGUAGE xlang AS 'code';"sv,
     "(source_file (query_statement (create_apache_spark_stored_procedure (create_apache_spark_stored_procedure_header (kw_create) (kw_procedure) procedure: (object_identifier (simple_identifier)) (procedure_parameters)) (with_connection_clause (kws_with_connection (kw_with) (kw_connection)) connection: (object_identifier (simple_identifier))) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))) (create_apache_spark_stored_procedure_body (code_language (kw_language) (language)) (kw_as) (string_literal)))))"},
    {"Spark procedure without code",
     "CREATE PROCEDURE p() WITH CONNECTION conn LANGUAGE xlang;"sv,
     "(source_file (query_statement (create_apache_spark_stored_procedure (create_apache_spark_stored_procedure_header (kw_create) (kw_procedure) procedure: (object_identifier (simple_identifier)) (procedure_parameters)) (with_connection_clause (kws_with_connection (kw_with) (kw_connection)) connection: (object_identifier (simple_identifier))) (create_apache_spark_stored_procedure_body (code_language (kw_language) (language))))))"},
};
// Unlike CREATE VIEW v;, a procedure header does not make a statement by itself: it needs BEGIN
// ... END or a connection followed by LANGUAGE. The first entry has a well-formed BEGIN block up
// to its first semicolon, and it is the EXCEPTION part that a procedure body does not admit.
const InvalidCase kProceduresErrors[] = {
    {"an exception handler is no procedure body", "CREATE PROCEDURE p() BEGIN SELECT 1; EXCEPTION WHEN ERROR THEN SELECT 2; END;"sv},
    {"Spark procedure without language", "CREATE PROCEDURE p() WITH CONNECTION conn;"sv},
    {"SQL procedure without body", "CREATE PROCEDURE p();"sv},
};

// Several clauses are flat, so order carries the meaning. input_output_clause repeats field_name
// and field_type, first for INPUT and then for OUTPUT, and create_model_as_clause lists training
// data and holidays as keyword, AS and subquery_expression twice over. A single parenthesised
// query goes another way, as a select_expr around a subquery_expression. TRANSFORM reuses
// select_list, which is why it accepts aliases, * EXCEPT (a) and a trailing comma; that comma
// leaves no trace in the expected tree.
const ValidCase kModels[] = {
    {"every clause but the query",
     "CREATE MODEL m TRANSFORM (a, b AS b2) INPUT (x INT64) OUTPUT (y FLOAT64) REMOTE WITH CONNECTION conn OPTIONS (k = 'v');"sv,
     "(source_file (query_statement (create_model_statement (kw_create) (kw_model) model: (object_identifier (simple_identifier)) (transform_clause (kw_transform) (select_list (select_list_element (object_identifier (simple_identifier))) (select_list_element (object_identifier (simple_identifier)) (as_alias (kw_as) alias_name: (simple_identifier))))) (input_output_clause (kw_input) field_name: (object_identifier (simple_identifier)) field_type: (type (custom_type (object_identifier (simple_identifier)))) (kw_output) field_name: (object_identifier (simple_identifier)) field_type: (type (custom_type (object_identifier (simple_identifier))))) (remote_with_connection (kw_remote) (kw_with) (kw_connection) connection: (object_identifier (simple_identifier))) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))"},
    {"training data and custom holidays",
     "CREATE MODEL m OPTIONS (k = 'v') AS (training_data AS (SELECT 1), custom_holiday AS (SELECT 2));"sv,
     "(source_file (query_statement (create_model_statement (kw_create) (kw_model) model: (object_identifier (simple_identifier)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))) (create_model_as_clause (kw_as) (kw_training_data) (kw_as) (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))) (kw_custom_holiday) (kw_as) (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)))))))))"},
    {"a parenthesised query",
     "CREATE MODEL m AS (SELECT 1);"sv,
     "(source_file (query_statement (create_model_statement (kw_create) (kw_model) model: (object_identifier (simple_identifier)) (create_model_as_clause (kw_as) (select_expr (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))))"},
    {"TRANSFORM with a star and a trailing comma",
     "CREATE OR REPLACE MODEL IF NOT EXISTS m TRANSFORM (* EXCEPT (a), b,) AS SELECT 1;"sv,
     "(source_file (query_statement (create_model_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_model) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) model: (object_identifier (simple_identifier)) (transform_clause (kw_transform) (select_list (select_list_element (asterisk_expression (select_all_except (kw_except) (objects (object_identifier (simple_identifier)))))) (select_list_element (object_identifier (simple_identifier))))) (create_model_as_clause (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))"},
};
// INPUT and OUTPUT come as a pair with one field each, so the first entry fails on its second
// input field and the next on the absent OUTPUT. The training-data form is a pair as well:
// training_data AS (SELECT 1) needs custom_holiday beside it, while one bare parenthesised query
// is accepted.
const InvalidCase kModelsErrors[] = {
    {"two INPUT fields", "CREATE MODEL m INPUT (x INT64, z INT64) OUTPUT (y FLOAT64);"sv},
    {"INPUT without OUTPUT", "CREATE MODEL m INPUT (x INT64);"sv},
    {"training data alone", "CREATE MODEL m AS (training_data AS (SELECT 1));"sv},
};

// FILTER USING has three outcomes: TRUE gives kw_true, session_user ( ) gives kw_session_user in
// lower case and with blanks, and any other name lands in the function field. The case
// session_users checks that the longer word is not cut after session_user. Grantees in a row
// access policy are unquoted words: analysts has one identifier child, group:finance two. A search
// index accepts () and then has a columns node without children, which is the opposite of the rule
// for table columns.
const ValidCase kOtherObjects[] = {
    {"search index on all columns",
     "CREATE SEARCH INDEX i ON t (ALL COLUMNS);"sv,
     "(source_file (query_statement (create_search_index_statement (kw_create) (kw_search) (kw_index) index: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (simple_identifier)) (create_search_index_column_names (kw_all) (kw_columns)))))"},
    {"search index on named columns",
     "CREATE SEARCH INDEX IF NOT EXISTS i ON ds.t (a, b) OPTIONS (analyzer = 'x');"sv,
     "(source_file (query_statement (create_search_index_statement (kw_create) (kw_search) (kw_index) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) index: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (create_search_index_column_names (columns column: (object_identifier (simple_identifier)) column: (object_identifier (simple_identifier)))) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))"},
    {"search index on an empty column list",
     "CREATE SEARCH INDEX i ON t ();"sv,
     "(source_file (query_statement (create_search_index_statement (kw_create) (kw_search) (kw_index) index: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (simple_identifier)) (create_search_index_column_names (columns)))))"},
    {"row access policy filtered by TRUE",
     "CREATE ROW ACCESS POLICY p ON t FILTER USING TRUE;"sv,
     "(source_file (query_statement (create_row_access_policy_statement (kw_create) (kw_row) (kw_access) (kw_policy) policy: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (simple_identifier)) (filter_using_clause (kw_filter) (kw_using) (kw_true)))))"},
    {"row access policy filtered by SESSION_USER()",
     "CREATE OR REPLACE ROW ACCESS POLICY IF NOT EXISTS p ON t FILTER USING session_user ( );"sv,
     "(source_file (query_statement (create_row_access_policy_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_row) (kw_access) (kw_policy) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) policy: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (simple_identifier)) (filter_using_clause (kw_filter) (kw_using) (kw_session_user)))))"},
    {"row access policy filtered by a function name",
     "CREATE ROW ACCESS POLICY p ON t FILTER USING ds.f;"sv,
     "(source_file (query_statement (create_row_access_policy_statement (kw_create) (kw_row) (kw_access) (kw_policy) policy: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (simple_identifier)) (filter_using_clause (kw_filter) (kw_using) function: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))))))"},
    {"a longer word is a function name",
     "CREATE ROW ACCESS POLICY p ON t FILTER USING session_users;"sv,
     "(source_file (query_statement (create_row_access_policy_statement (kw_create) (kw_row) (kw_access) (kw_policy) policy: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (simple_identifier)) (filter_using_clause (kw_filter) (kw_using) function: (object_identifier (simple_identifier))))))"},
    {"row access policy with grantees",
     "CREATE ROW ACCESS POLICY p ON t GRANT TO (analysts, group:finance) FILTER USING TRUE;"sv,
     "(source_file (query_statement (create_row_access_policy_statement (kw_create) (kw_row) (kw_access) (kw_policy) policy: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (simple_identifier)) (grant_to_clause (kw_grant) (kw_to) (grantee (unquoted_identifier)) (grantee (unquoted_identifier) (unquoted_identifier))) (filter_using_clause (kw_filter) (kw_using) (kw_true)))))"},
    {"capacity on a dotted name",
     "CREATE CAPACITY admin.region1.c1 OPTIONS (slot_count = 100);"sv,
     "(source_file (query_statement (create_capacity_statement (kw_create) (kw_capacity) capacity: (object_identifier (dotted_prefix (simple_identifier)) (dotted_prefix (simple_identifier)) (simple_identifier)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))))))"},
    {"reservation and assignment",
     "CREATE RESERVATION r OPTIONS (slot_capacity = 100); CREATE ASSIGNMENT a OPTIONS (assignee = 'projects/p');"sv,
     "(source_file (query_statement (create_reservation_statement (kw_create) (kw_reservation) reservation: (object_identifier (simple_identifier)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))))) (query_statement (create_assignment_statement (kw_create) (kw_assignment) assignment: (object_identifier (simple_identifier)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))"},
};
// FILTER USING takes a word or a name here, so a condition in parentheses is refused. The quoted
// "user:x" is the grantee form of GRANT and REVOKE statements, not of a policy's GRANT TO list.
// OPTIONS may be left out after CREATE TABLE but not after CREATE RESERVATION. The remaining
// entries show that OR REPLACE, IF NOT EXISTS and TEMP are granted object by object; a search
// index, for instance, takes IF NOT EXISTS but not OR REPLACE.
const InvalidCase kOtherObjectsErrors[] = {
    {"a parenthesised filter", "CREATE ROW ACCESS POLICY p ON t FILTER USING (region = 'US');"sv},
    {"a quoted grantee", "CREATE ROW ACCESS POLICY p ON t GRANT TO (\"user:x\") FILTER USING TRUE;"sv},
    {"a policy without a filter", "CREATE ROW ACCESS POLICY p ON t;"sv},
    {"a reservation without options", "CREATE RESERVATION r;"sv},
    {"OR REPLACE on a capacity", "CREATE OR REPLACE CAPACITY c OPTIONS ();"sv},
    {"IF NOT EXISTS on an assignment", "CREATE ASSIGNMENT IF NOT EXISTS a OPTIONS ();"sv},
    {"OR REPLACE on a search index", "CREATE OR REPLACE SEARCH INDEX i ON t (a);"sv},
    {"TEMP on a schema", "CREATE TEMP SCHEMA s;"sv},
};

// Inputs with several statements check that each semicolon ends one query_statement, giving
// siblings under source_file. A table has separate node kinds for options and for collation, but a
// schema uses alter_schema_statement for both. An organization is a lone simple_identifier instead
// of an object_identifier, so it cannot have dots. For capacity and BI capacity the name stands in
// a field called project, which code reading this tree has to ask for. In p.r.default the last
// part is a keyword elsewhere, yet after a dot it is a plain name.
const ValidCase kAlterSettings[] = {
    {"table options after IF EXISTS",
     "ALTER TABLE IF EXISTS t SET OPTIONS (description = 'x');"sv,
     "(source_file (query_statement (alter_table_set_options_statement (kw_alter) (kw_table) (kws_if_exists (kw_if) (kw_exists)) table_name: (object_identifier (simple_identifier)) (kw_set) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))"},
    {"table collation",
     "ALTER TABLE t SET DEFAULT COLLATE 'und:ci';"sv,
     "(source_file (query_statement (alter_table_set_default_collate (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_set) (default_collate_clause (kw_default) (kw_collate) (string_literal)))))"},
    {"schema collation, schema options",
     "ALTER SCHEMA IF EXISTS s SET DEFAULT COLLATE 'und:ci'; ALTER SCHEMA s SET OPTIONS ();"sv,
     "(source_file (query_statement (alter_schema_statement (kw_alter) (kw_schema) (kws_if_exists (kw_if) (kw_exists)) schema: (object_identifier (simple_identifier)) (kw_set) (default_collate_clause (kw_default) (kw_collate) (string_literal)))) (query_statement (alter_schema_statement (kw_alter) (kw_schema) schema: (object_identifier (simple_identifier)) (kw_set) (option_clause (kw_options)))))"},
    {"view, materialized view and model",
     "ALTER VIEW IF EXISTS v SET OPTIONS (); ALTER MATERIALIZED VIEW mv SET OPTIONS (); ALTER MODEL IF EXISTS m SET OPTIONS ();"sv,
     "(source_file (query_statement (alter_view_set_options_statement (kw_alter) (kw_view) (kws_if_exists (kw_if) (kw_exists)) view: (object_identifier (simple_identifier)) (kw_set) (option_clause (kw_options)))) (query_statement (alter_materialized_view_set_options_statement (kw_alter) (kws_materialized_view (kw_materialized) (kw_view)) materialized_view: (object_identifier (simple_identifier)) (kw_set) (option_clause (kw_options)))) (query_statement (alter_model_statement (kw_alter) (kw_model) (kws_if_exists (kw_if) (kw_exists)) model: (object_identifier (simple_identifier)) (kw_set) (option_clause (kw_options)))))"},
    {"organization, project, capacity, BI capacity, reservation",
     "ALTER ORGANIZATION org1 SET OPTIONS (x = 1); ALTER PROJECT p SET OPTIONS (); ALTER CAPACITY admin.region1.c1 SET OPTIONS (slot_count = 100); ALTER BI_CAPACITY p.r.default SET OPTIONS (size_gb = 100); ALTER RESERVATION r SET OPTIONS ();"sv,
     "(source_file (query_statement (alter_organization_set_options_statement (kw_alter) (kw_organization) organization: (simple_identifier) (kw_set) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))))) (query_statement (alter_project_set_options_statement (kw_alter) (kw_project) project: (object_identifier (simple_identifier)) (kw_set) (option_clause (kw_options)))) (query_statement (alter_capacity_set_options_statement (kw_alter) (kw_capacity) project: (object_identifier (dotted_prefix (simple_identifier)) (dotted_prefix (simple_identifier)) (simple_identifier)) (kw_set) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))))) (query_statement (alter_bi_capacity_set_options_statement (kw_alter) (kw_bi_capacity) project: (object_identifier (dotted_prefix (simple_identifier)) (dotted_prefix (simple_identifier)) (simple_identifier)) (kw_set) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))))) (query_statement (alter_reservation_set_options_statement (kw_alter) (kw_reservation) reservation: (object_identifier (simple_identifier)) (kw_set) (option_clause (kw_options)))))"},
};
// IF EXISTS is tied to the action as much as to the object: a table takes it before SET OPTIONS
// but not before SET DEFAULT COLLATE, while a schema takes it before collation too. In ALTER
// ORGANIZATION SET OPTIONS the word SET must not be swallowed as the organization's name, or the
// statement would fail further on for another reason. A SET carries exactly one setting, so
// collation followed by OPTIONS needs two statements.
const InvalidCase kAlterSettingsErrors[] = {
    {"collation after IF EXISTS", "ALTER TABLE IF EXISTS t SET DEFAULT COLLATE 'und:ci';"sv},
    {"a dotted organization", "ALTER ORGANIZATION a.b SET OPTIONS (x = 1);"sv},
    {"a missing organization", "ALTER ORGANIZATION SET OPTIONS (x = 1);"sv},
    {"IF EXISTS on a reservation", "ALTER RESERVATION IF EXISTS r SET OPTIONS ();"sv},
    {"IF EXISTS on a project", "ALTER PROJECT IF EXISTS p SET OPTIONS ();"sv},
    {"two schema settings", "ALTER SCHEMA s SET DEFAULT COLLATE 'und:ci' OPTIONS ();"sv},
    {"SET without settings", "ALTER TABLE t SET;"sv},
};

// List items are not wrapped in nodes of their own. ADD COLUMN a, ADD COLUMN b gives the keywords
// and column fields in one flat row, and kws_if_not_exists or kws_if_exists belongs to the item
// whose name follows it. PRIMARY KEY can arrive two ways: after ADD COLUMN it is a
// create_table_parameter in the column field, after plain ADD it is a constraint_definition in
// alter_table_add_constraint_statement. DROP PRIMARY KEY has no name, so its items are keywords
// alone.
const ValidCase kAlterTable[] = {
    {"ADD COLUMN list",
     "ALTER TABLE sales.orders ADD COLUMN note STRING, ADD COLUMN IF NOT EXISTS qty INT64;"sv,
     "(source_file (query_statement (alter_table_add_column_statement (kw_alter) (kw_table) table_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (kw_add) (kw_column) column: (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (string_type (kw_string)))))) (kw_add) (kw_column) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) column: (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (custom_type (object_identifier (simple_identifier))))))))))"},
    {"ADD COLUMN of a constraint",
     "ALTER TABLE t ADD COLUMN PRIMARY KEY (id) NOT ENFORCED;"sv,
     "(source_file (query_statement (alter_table_add_column_statement (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_add) (kw_column) column: (create_table_parameter (constraint_definition (primary_key_spec (kw_primary) (kw_key) (columns column: (object_identifier (simple_identifier))) (kw_not) (kw_enforced)))))))"},
    {"ADD PRIMARY KEY without a name",
     "ALTER TABLE t ADD PRIMARY KEY (id) NOT ENFORCED;"sv,
     "(source_file (query_statement (alter_table_add_constraint_statement (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_add) (constraint_definition (primary_key_spec (kw_primary) (kw_key) (columns column: (object_identifier (simple_identifier))) (kw_not) (kw_enforced))))))"},
    {"ADD CONSTRAINT IF NOT EXISTS",
     "ALTER TABLE t ADD CONSTRAINT IF NOT EXISTS fk FOREIGN KEY (a) REFERENCES u (b) NOT ENFORCED;"sv,
     "(source_file (query_statement (alter_table_add_constraint_statement (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_add) (kw_constraint) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) constraint: (object_identifier (simple_identifier)) (constraint_definition (foreign_key_spec (kw_foreign) (kw_key) (columns column: (object_identifier (simple_identifier))) (foreign_reference (kw_references) table_name: (object_identifier (simple_identifier)) (columns column: (object_identifier (simple_identifier))) (kw_not) (kw_enforced)))))))"},
    {"DROP COLUMN list with dotted names",
     "ALTER TABLE t DROP COLUMN IF EXISTS a.b, DROP COLUMN c;"sv,
     "(source_file (query_statement (alter_table_drop_column (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_drop) (kw_column) (kws_if_exists (kw_if) (kw_exists)) column: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (kw_drop) (kw_column) column: (object_identifier (simple_identifier)))))"},
    {"DROP CONSTRAINT list",
     "ALTER TABLE t DROP CONSTRAINT a, DROP CONSTRAINT IF EXISTS b;"sv,
     "(source_file (query_statement (alter_table_drop_constraint (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_drop) (kw_constraint) constraint: (object_identifier (simple_identifier)) (kw_drop) (kw_constraint) (kws_if_exists (kw_if) (kw_exists)) constraint: (object_identifier (simple_identifier)))))"},
    {"DROP PRIMARY KEY list",
     "ALTER TABLE t DROP PRIMARY KEY IF EXISTS, DROP PRIMARY KEY;"sv,
     "(source_file (query_statement (alter_table_drop_primary_key (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_drop) (kw_primary) (kw_key) (kws_if_exists (kw_if) (kw_exists)) (kw_drop) (kw_primary) (kw_key))))"},
    {"RENAME COLUMN list",
     "ALTER TABLE t RENAME COLUMN a TO b, RENAME COLUMN IF EXISTS x TO y;"sv,
     "(source_file (query_statement (alter_table_rename_column (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_rename) (kw_column) column: (object_identifier (simple_identifier)) (kw_to) new_column: (object_identifier (simple_identifier)) (kw_rename) (kw_column) (kws_if_exists (kw_if) (kw_exists)) column: (object_identifier (simple_identifier)) (kw_to) new_column: (object_identifier (simple_identifier)))))"},
    {"RENAME TO",
     "ALTER TABLE IF EXISTS t RENAME TO u;"sv,
     "(source_file (query_statement (alter_table_rename_statement (kw_alter) (kw_table) (kws_if_exists (kw_if) (kw_exists)) table_name: (object_identifier (simple_identifier)) (rename_to (kw_rename) (kw_to) new_name: (object_identifier (simple_identifier))))))"},
};
// The first item fixes the kind of the list: after ADD COLUMN a STRING and a comma, just another
// ADD COLUMN fits. Constraints do not form a list, so two keys take two statements, although DROP
// CONSTRAINT does repeat. IF EXISTS on the table works with RENAME TO but not with ADD COLUMN or
// DROP COLUMN; IF EXISTS on a dropped column stands after the word COLUMN instead.
const InvalidCase kAlterTableErrors[] = {
    {"an ADD COLUMN list continues only with ADD COLUMN", "ALTER TABLE t ADD COLUMN a STRING, DROP COLUMN b;"sv},
    {"a RENAME COLUMN list continues only with RENAME COLUMN", "ALTER TABLE t RENAME COLUMN a TO b, RENAME TO u;"sv},
    {"IF EXISTS before ADD", "ALTER TABLE IF EXISTS t ADD COLUMN a STRING;"sv},
    {"IF EXISTS before DROP COLUMN", "ALTER TABLE IF EXISTS t DROP COLUMN a;"sv},
    {"ADD PRIMARY KEY without NOT ENFORCED", "ALTER TABLE t ADD PRIMARY KEY (id);"sv},
    {"IF NOT EXISTS without CONSTRAINT", "ALTER TABLE t ADD IF NOT EXISTS PRIMARY KEY (id) NOT ENFORCED;"sv},
    {"two constraints in one ADD", "ALTER TABLE t ADD PRIMARY KEY (a) NOT ENFORCED, ADD PRIMARY KEY (b) NOT ENFORCED;"sv},
};

// SET DEFAULT puts the expression directly in default_expression beside a bare kw_default, unlike
// a column definition, where a default node wraps both. SET DATA TYPE takes a full column_schema,
// so NUMERIC NOT NULL comes as one node with two fields. The object's name is in table_name even
// if the statement says ALTER VIEW. With IF EXISTS on both the table and the column, the two
// kws_if_exists nodes can be told apart by position only: one before table_name, one before
// column.
const ValidCase kAlterColumn[] = {
    {"SET DEFAULT",
     "ALTER TABLE t ALTER COLUMN col SET DEFAULT 1 + 2;"sv,
     "(source_file (query_statement (alter_column_set_default_statement (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_alter) (kw_column) column: (object_identifier (simple_identifier)) (kw_set) (kw_default) default_expression: (binary_expression left: (integer_literal) right: (integer_literal)))))"},
    {"SET DATA TYPE with a column schema",
     "ALTER TABLE t ALTER COLUMN col SET DATA TYPE NUMERIC NOT NULL;"sv,
     "(source_file (query_statement (alter_column_set_data_type_statement (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_alter) (kw_column) column: (object_identifier (simple_identifier)) (kw_set) (kw_data) (kw_type) column_schema: (column_schema column_type: (type (numeric_type (kw_numeric))) not_null: (kws_not_null (kw_not) (kw_null))))))"},
    {"SET OPTIONS on a view's column",
     "ALTER VIEW v ALTER COLUMN col SET OPTIONS (description = 'x');"sv,
     "(source_file (query_statement (alter_column_set_options_statement (kw_alter) (kw_view) table_name: (object_identifier (simple_identifier)) (kw_alter) (kw_column) column: (object_identifier (simple_identifier)) (kw_set) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))"},
    {"DROP NOT NULL and DROP DEFAULT with IF EXISTS",
     "ALTER TABLE IF EXISTS t ALTER COLUMN IF EXISTS c DROP NOT NULL; ALTER TABLE t ALTER COLUMN c DROP DEFAULT;"sv,
     "(source_file (query_statement (alter_column_drop_not_null_statement (kw_alter) (kw_table) (kws_if_exists (kw_if) (kw_exists)) table_name: (object_identifier (simple_identifier)) (kw_alter) (kw_column) (kws_if_exists (kw_if) (kw_exists)) column: (object_identifier (simple_identifier)) (kw_drop) (kw_not) (kw_null))) (query_statement (alter_column_drop_default_statement (kw_alter) (kw_table) table_name: (object_identifier (simple_identifier)) (kw_alter) (kw_column) column: (object_identifier (simple_identifier)) (kw_drop) (kw_default))))"},
};
// On a view, ALTER COLUMN leads to SET OPTIONS and nothing else, and a materialized view has no
// ALTER COLUMN at all, though ALTER MATERIALIZED VIEW mv SET OPTIONS () is accepted. The last
// entry shows that the column schema after SET DATA TYPE cannot be empty.
const InvalidCase kAlterColumnErrors[] = {
    {"a view's column takes only options", "ALTER VIEW v ALTER COLUMN col DROP DEFAULT;"sv},
    {"no ALTER COLUMN on a materialized view", "ALTER MATERIALIZED VIEW mv ALTER COLUMN col SET OPTIONS ();"sv},
    {"SET DATA TYPE without a type", "ALTER TABLE t ALTER COLUMN c SET DATA TYPE;"sv},
};

// The clauses of LOAD DATA come in one fixed order, and the case with every clause walks through
// it. INTO and OVERWRITE differ by keyword alone; the table name follows either.
// overwrite_partitions_clause is the node for PARTITIONS (p = 1) too, so its name does not prove
// that OVERWRITE was written: look for the kw_overwrite child. Columns use a list node of their
// own, load_data_table_parameters, around the usual create_table_parameter items. File options
// repeat the load_option_list field on each option_item instead of sitting in an option_clause.
const ValidCase kDataMovement[] = {
    {"EXPORT DATA",
     "EXPORT DATA OPTIONS (format = 'CSV') AS SELECT a FROM t;"sv,
     "(source_file (query_statement (export_data_statement (kws_export_data (kw_export) (kw_data)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal))) (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (object_identifier (simple_identifier)))) from: (from_clause (kw_from) (from_item (from_item_table table_name: (object_identifier (simple_identifier))))))))))"},
    {"EXPORT DATA with a connection and a parenthesised query",
     "EXPORT DATA WITH CONNECTION conn OPTIONS () AS (SELECT 1);"sv,
     "(source_file (query_statement (export_data_statement (kws_export_data (kw_export) (kw_data)) (with_connection_clause (kws_with_connection (kw_with) (kw_connection)) connection: (object_identifier (simple_identifier))) (option_clause (kw_options)) (as_query (kw_as) (select_expr (subquery_expression (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))))))))"},
    {"EXPORT MODEL",
     "EXPORT MODEL m; EXPORT MODEL ds.m OPTIONS (x = 1);"sv,
     "(source_file (query_statement (export_model_statement (kw_export) (kw_model) model: (object_identifier (simple_identifier)))) (query_statement (export_model_statement (kw_export) (kw_model) model: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))))))"},
    {"smallest LOAD DATA",
     "LOAD DATA INTO ds.t FROM FILES (format = 'CSV');"sv,
     "(source_file (query_statement (load_data_statement (kws_load_data (kw_load) (kw_data)) (kw_into) table_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (from_files_clause (kw_from) (kw_files) load_option_list: (option_item key: (object_identifier (simple_identifier)) value: (string_literal))))))"},
    {"LOAD DATA with every clause",
     "LOAD DATA OVERWRITE t OVERWRITE PARTITIONS (p = 1) (a STRING) PARTITION BY _PARTITIONDATE CLUSTER BY a OPTIONS () FROM FILES (format = 'CSV', skip_leading_rows = 1) WITH PARTITION COLUMNS (x STRING) WITH CONNECTION conn;"sv,
     "(source_file (query_statement (load_data_statement (kws_load_data (kw_load) (kw_data)) (kw_overwrite) table_name: (object_identifier (simple_identifier)) (overwrite_partitions_clause (kw_overwrite) (kw_partitions) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))) (load_data_table_parameters (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (string_type (kw_string))))))) (partition_by (kw_partition) (kw_by) (partition_expression (kw__partitiondate))) (cluster_by (kw_cluster) (kw_by) (object_identifier (simple_identifier))) (option_clause (kw_options)) (from_files_clause (kw_from) (kw_files) load_option_list: (option_item key: (object_identifier (simple_identifier)) value: (string_literal)) load_option_list: (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))) (partition_columns_clause (kw_with) (kw_partition) (kw_columns) (partition_columns (create_table_parameter (column_definition column: (object_identifier (simple_identifier)) column_schema: (column_schema column_type: (type (string_type (kw_string)))))))) (with_connection_clause (kws_with_connection (kw_with) (kw_connection)) connection: (object_identifier (simple_identifier))))))"},
    {"PARTITIONS without OVERWRITE",
     "LOAD DATA INTO t PARTITIONS (p = 1) FROM FILES (x = 1);"sv,
     "(source_file (query_statement (load_data_statement (kws_load_data (kw_load) (kw_data)) (kw_into) table_name: (object_identifier (simple_identifier)) (overwrite_partitions_clause (kw_partitions) (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))) (from_files_clause (kw_from) (kw_files) load_option_list: (option_item key: (object_identifier (simple_identifier)) value: (integer_literal))))))"},
};
// EXPORT DATA needs both OPTIONS, which may be empty, and a query; EXPORT MODEL needs neither.
// FROM FILES is compulsory for LOAD DATA and wants at least one option, in contrast to OPTIONS ().
// PARTITIONS holds exactly one assignment, so p = 1, q = 2 fails at the comma. Two entries swap
// neighbouring clauses that are accepted the other way round, and DEFAULT COLLATE, a clause of
// CREATE TABLE, has no place here.
const InvalidCase kDataMovementErrors[] = {
    {"EXPORT DATA without options", "EXPORT DATA WITH CONNECTION conn AS SELECT 1;"sv},
    {"EXPORT DATA without a query", "EXPORT DATA OPTIONS ();"sv},
    {"EXPORT MODEL with a connection", "EXPORT MODEL m WITH CONNECTION conn;"sv},
    {"LOAD DATA without INTO or OVERWRITE", "LOAD DATA ds.t FROM FILES (format = 'CSV');"sv},
    {"LOAD DATA with no file options", "LOAD DATA INTO t FROM FILES ();"sv},
    {"CLUSTER BY before PARTITION BY", "LOAD DATA INTO t CLUSTER BY a PARTITION BY _PARTITIONDATE FROM FILES (x = 1);"sv},
    {"connection before partition columns", "LOAD DATA INTO t FROM FILES (x = 1) WITH CONNECTION conn WITH PARTITION COLUMNS;"sv},
    {"no collation in LOAD DATA", "LOAD DATA INTO t DEFAULT COLLATE 'und:ci' FROM FILES (x = 1);"sv},
    {"two partition filters", "LOAD DATA INTO t PARTITIONS (p = 1, q = 2) FROM FILES (x = 1);"sv},
    {"an empty column list", "LOAD DATA INTO t () FROM FILES (x = 1);"sv},
    {"LOAD DATA without FROM FILES", "LOAD DATA INTO t;"sv},
};

const ValidCase kAccessControl[] = {
    {"GRANT a role on a table to two grantees",
     "GRANT `roles/bigquery.dataViewer` ON TABLE ds.t TO \"user:analyst\", \"group:finance\";"sv,
     "(source_file (query_statement (grant_statement (kw_grant) (privilege_role) (kw_on) (object_type (kw_table)) resource_name: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) (kw_to) (privilege_user (user_type) (user_id)) (privilege_user (user_type) (user_id)))))"},
    {"two roles",
     "GRANT `roles/a`, `roles/b` ON t TO \"user:x\";"sv,
     "(source_file (query_statement (grant_statement (kw_grant) (privilege_role) (privilege_role) (kw_on) resource_name: (object_identifier (simple_identifier)) (kw_to) (privilege_user (user_type) (user_id)))))"},
    {"ALL without PRIVILEGES and without an object type",
     "GRANT ALL ON t TO \"user:x\";"sv,
     "(source_file (query_statement (grant_statement (kw_grant) (all_privileges (kw_all)) (kw_on) resource_name: (object_identifier (simple_identifier)) (kw_to) (privilege_user (user_type) (user_id)))))"},
    {"REVOKE ALL PRIVILEGES on a schema",
     "REVOKE ALL PRIVILEGES ON SCHEMA ds FROM \"user:x\";"sv,
     "(source_file (query_statement (revoke_statement (kw_revoke) (all_privileges (kw_all) (kw_privileges)) (kw_on) (object_type (kw_schema)) resource_name: (object_identifier (simple_identifier)) (kw_from) (privilege_user (user_type) (user_id)))))"},
    {"every grantee kind, blanks and a comment opener inside the id",
     "REVOKE `r` ON EXTERNAL TABLE t FROM \" serviceAccount : a b@x.com\", \"domain:/* x.com\", \"specialGroup:allUsers\";"sv,
     "(source_file (query_statement (revoke_statement (kw_revoke) (privilege_role) (kw_on) (object_type (kw_external) (kw_table)) resource_name: (object_identifier (simple_identifier)) (kw_from) (privilege_user (user_type) (user_id)) (privilege_user (user_type) (user_id)) (privilege_user (user_type) (user_id)))))"},
};
// ALL stands by itself and cannot be listed with roles. GRANT goes with TO and REVOKE with FROM,
// and the two are not interchangeable. Grantee kinds are matched by exact case although keywords
// elsewhere are not, as the lower-case session_user ( ) shows. In "user:--x" the text after the
// colon opens a line comment that runs to the end of the line, taking the closing quote and the
// semicolon with it, so the grantee never ends.
const InvalidCase kAccessControlErrors[] = {
    {"ALL and a role mixed", "GRANT ALL PRIVILEGES, `roles/a` ON t TO \"user:x\";"sv},
    {"REVOKE ... TO", "REVOKE ALL ON t TO \"user:x\";"sv},
    {"GRANT ... FROM", "GRANT ALL ON t FROM \"user:x\";"sv},
    {"a materialized view is no object type", "GRANT `roles/a` ON MATERIALIZED VIEW mv TO \"user:x\";"sv},
    {"an unknown grantee kind", "GRANT ALL ON t TO \"robot:x\";"sv},
    {"grantee kinds are case-sensitive", "GRANT ALL ON t TO \"USER:x\";"sv},
    {"a grantee in single quotes", "GRANT ALL ON t TO 'user:x';"sv},
    {"a role with a blank", "GRANT `roles/a b` ON t TO \"user:x\";"sv},
    {"a line comment that runs past the closing quote", "GRANT ALL ON t TO \"user:--x\";"sv},
};

// A partition expression is built from keywords and names, not from general expressions.
// DATE(_PARTITIONTIME) has kw__partitiontime, but _PARTITIONTIME standing alone is read as a
// column, while _PARTITIONDATE alone stays a keyword. Backticks turn `date` into a name.
// RANGE_BUCKET is flat: the column, a kws_generate_array leaf, then three integer literals for 0,
// 100 and 10. Options are freer on both sides, with a dotted key such as a.b and a full expression
// such as 1 + 2 as the value.
const ValidCase kSharedClauses[] = {
    {"empty options; key and value fields",
     "CREATE TABLE t OPTIONS (); CREATE TABLE u OPTIONS (description = 'x', a.b = 1 + 2);"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (option_clause (kw_options)))) (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (option_clause (kw_options) (option_item key: (object_identifier (simple_identifier)) value: (string_literal)) (option_item key: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) value: (binary_expression left: (integer_literal) right: (integer_literal)))))))"},
    {"truncations",
     "CREATE TABLE t PARTITION BY DATE(_PARTITIONTIME); CREATE TABLE u PARTITION BY TIMESTAMP_TRUNC(ts, HOUR);"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (kw_date) (kw__partitiontime))))) (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (kw_timestamp_trunc) (object_identifier (simple_identifier)) (kw_hour))))))"},
    {"partition date, range bucket, columns",
     "CREATE TABLE t PARTITION BY _PARTITIONDATE; CREATE TABLE u PARTITION BY RANGE_BUCKET(id, GENERATE_ARRAY(0, 100, 10)); CREATE TABLE v PARTITION BY a, DATE(b);"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (kw__partitiondate))))) (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (kw_range_bucket) (object_identifier (simple_identifier)) (kws_generate_array) (integer_literal) (integer_literal) (integer_literal))))) (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (object_identifier (simple_identifier))) (partition_expression (kw_date) (object_identifier (simple_identifier)))))))"},
    {"_PARTITIONTIME alone is a column",
     "CREATE TABLE t PARTITION BY _PARTITIONTIME;"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (object_identifier (simple_identifier)))))))"},
    {"a quoted date column",
     "CREATE TABLE t PARTITION BY `date`;"sv,
     "(source_file (query_statement (create_table_statement (kw_create) (kw_table) table_name: (object_identifier (simple_identifier)) (partition_by (kw_partition) (kw_by) (partition_expression (object_identifier (simple_identifier)))))))"},
};
// Unquoted date begins the DATE(...) form, so at the semicolon the parenthesis is still due; the
// backticked spelling is the accepted one. Arithmetic, literals and functions such as LOWER are
// refused since a partition expression has its own short list of forms, and HOUR is a unit of
// TIMESTAMP_TRUNC while WEEK is not one of DATE_TRUNC. A trailing comma is an error in OPTIONS,
// although TRANSFORM of a model allows one.
const InvalidCase kSharedClausesErrors[] = {
    {"trailing comma in options", "CREATE TABLE t OPTIONS (a = 1,);"sv},
    {"arithmetic in a partition expression", "CREATE TABLE t PARTITION BY a + 1;"sv},
    {"a literal truncated", "CREATE TABLE t PARTITION BY DATE(1);"sv},
    {"a week unit", "CREATE TABLE t PARTITION BY DATE_TRUNC(ts, WEEK);"sv},
    {"a bare date column", "CREATE TABLE t PARTITION BY date;"sv},
    {"another function", "CREATE TABLE t PARTITION BY LOWER(a);"sv},
    {"OPTIONS without parentheses", "CREATE TABLE t OPTIONS;"sv},
    {"an option without a value", "CREATE TABLE t OPTIONS (a);"sv},
};

// The first input chains ten statements, so it also tests that one DROP ends cleanly before the
// next begins. Each object kind has its own node and its own field for the name: table_name, view,
// function, model and so on. A row access policy needs two names, its own and the table's after
// ON. RESTRICT is wrapped in a drop_option node behind the schema name.
const ValidCase kDrop[] = {
    {"every object kind, with IF EXISTS",
     "DROP TABLE IF EXISTS p.d.t; DROP SNAPSHOT TABLE IF EXISTS s; DROP EXTERNAL TABLE e; DROP VIEW IF EXISTS v; DROP FUNCTION IF EXISTS ds.f; DROP PROCEDURE p; DROP MODEL IF EXISTS m; DROP CAPACITY c; DROP RESERVATION IF EXISTS r; DROP ASSIGNMENT a;"sv,
     "(source_file (query_statement (drop_table_statement (kw_drop) (kw_table) (kws_if_exists (kw_if) (kw_exists)) table_name: (object_identifier (dotted_prefix (simple_identifier)) (dotted_prefix (simple_identifier)) (simple_identifier)))) (query_statement (drop_snapshot_table_statement (kw_drop) (kw_snapshot) (kw_table) (kws_if_exists (kw_if) (kw_exists)) table_name: (object_identifier (simple_identifier)))) (query_statement (drop_external_table_statement (kw_drop) (kw_external) (kw_table) table_name: (object_identifier (simple_identifier)))) (query_statement (drop_view_statement (kw_drop) (kw_view) (kws_if_exists (kw_if) (kw_exists)) view: (object_identifier (simple_identifier)))) (query_statement (drop_function_statement (kw_drop) (kw_function) (kws_if_exists (kw_if) (kw_exists)) function: (object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)))) (query_statement (drop_procedure_statement (kw_drop) (kw_procedure) procedure: (object_identifier (simple_identifier)))) (query_statement (drop_model_statement (kw_drop) (kw_model) (kws_if_exists (kw_if) (kw_exists)) model: (object_identifier (simple_identifier)))) (query_statement (drop_capacity_statement (kw_drop) (kw_capacity) capacity: (object_identifier (simple_identifier)))) (query_statement (drop_reservation_statement (kw_drop) (kw_reservation) (kws_if_exists (kw_if) (kw_exists)) reservation: (object_identifier (simple_identifier)))) (query_statement (drop_assignment_statement (kw_drop) (kw_assignment) assignment: (object_identifier (simple_identifier)))))"},
    {"one row access policy",
     "DROP ROW ACCESS POLICY IF EXISTS p ON t;"sv,
     "(source_file (query_statement (drop_row_access_policy_statement (kw_drop) (kw_row) (kw_access) (kw_policy) (kws_if_exists (kw_if) (kw_exists)) policy: (object_identifier (simple_identifier)) (kw_on) table_name: (object_identifier (simple_identifier)))))"},
    {"a schema restricted",
     "DROP SCHEMA s RESTRICT;"sv,
     "(source_file (query_statement (drop_schema_statement (kw_drop) (kw_schema) schema: (object_identifier (simple_identifier)) (drop_option (kw_restrict)))))"},
};
// In DROP TABLE function the last word must not pass for a table name, because it starts DROP
// TABLE FUNCTION, which then lacks a name. IF EXISTS belongs after the object keyword, never
// straight after DROP. A policy and a search index are both named together with their table, so
// either one without ON is incomplete, and a DROP removes one object per statement.
const InvalidCase kDropErrors[] = {
    {"TABLE FUNCTION without its name", "DROP TABLE function;"sv},
    {"IF EXISTS before the object keyword", "DROP IF EXISTS TABLE t;"sv},
    {"a row access policy without its table", "DROP ROW ACCESS POLICY p;"sv},
    {"a search index without its table", "DROP SEARCH INDEX i;"sv},
    {"two names", "DROP TABLE a, b;"sv},
};
// Each statement family is a test of its own, so a grammar change reports the affected families
// separately. A table of accepted inputs goes with the error table of the same family; the
// compiler catches swapped arguments but not a pairing across families. A new pair of tables is
// not run until it has a line here.
TEST(BigQueryDdlCorpus, CreateTable) { RunCorpus(kCreateTable, kCreateTableErrors); }
TEST(BigQueryDdlCorpus, ColumnsAndConstraints) { RunCorpus(kColumnsAndConstraints, kColumnsAndConstraintsErrors); }
TEST(BigQueryDdlCorpus, ViewsAndSchemas) { RunCorpus(kViewsAndSchemas, kViewsAndSchemasErrors); }
TEST(BigQueryDdlCorpus, Functions) { RunCorpus(kFunctions, kFunctionsErrors); }
TEST(BigQueryDdlCorpus, Procedures) { RunCorpus(kProcedures, kProceduresErrors); }
TEST(BigQueryDdlCorpus, Models) { RunCorpus(kModels, kModelsErrors); }
TEST(BigQueryDdlCorpus, OtherObjects) { RunCorpus(kOtherObjects, kOtherObjectsErrors); }
TEST(BigQueryDdlCorpus, AlterSettings) { RunCorpus(kAlterSettings, kAlterSettingsErrors); }
TEST(BigQueryDdlCorpus, AlterTable) { RunCorpus(kAlterTable, kAlterTableErrors); }
TEST(BigQueryDdlCorpus, AlterColumn) { RunCorpus(kAlterColumn, kAlterColumnErrors); }
TEST(BigQueryDdlCorpus, Drop) { RunCorpus(kDrop, kDropErrors); }
TEST(BigQueryDdlCorpus, DataMovement) { RunCorpus(kDataMovement, kDataMovementErrors); }
TEST(BigQueryDdlCorpus, AccessControl) { RunCorpus(kAccessControl, kAccessControlErrors); }
TEST(BigQueryDdlCorpus, SharedClauses) { RunCorpus(kSharedClauses, kSharedClausesErrors); }

// Moves the cursor to the first node of `type` in document order.
bool FindNode(TSTreeCursor* cursor, std::string_view type) {
  // A walk in document order without recursion, so a very deep tree costs no call stack. The
  // starting node is tested as well, which lets a search for source_file succeed at once. Types
  // are compared by content, and anonymous nodes take part under their literal text.
  while (true) {
    if (ts_node_type(ts_tree_cursor_current_node(cursor)) == type) return true;
    // Going down comes first: a child lies before the next sibling in document order. After a
    // successful step the loop tests the new node before it moves again, so no node is skipped.
    if (ts_tree_cursor_goto_first_child(cursor)) continue;
    // At a leaf the cursor climbs until some ancestor has a following sibling. Parents passed on
    // the way up are not tested again, since they were tested on the way down.
    while (!ts_tree_cursor_goto_next_sibling(cursor)) {
      // No parent means that the cursor is back at the node it was created on and the tree is
      // exhausted. The cursor then still points at that node, so reading its current node after a
      // failed search is valid but does not give a match.
      if (!ts_tree_cursor_goto_parent(cursor)) return false;
    }
  }
}

// The children of the first node of `type`, as the cursor names them:
// "field=type[text]" for a child with a field, the bare type otherwise
// (anonymous ones quoted), separated by blanks.
std::string ChildFields(const TSTree* tree, std::string_view text, std::string_view type) {
  // The cursor owns memory that ts_tree_cursor_delete has to release. There is no return between
  // here and that call; keep it so if you add an early exit.
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  // This marker is the result when no node of the type exists, and likewise when the node has no
  // children to step into. It makes a mismatch readable, for example "<no columns>" in place of an
  // empty string.
  std::string out = "<no " + std::string(type) + ">";
  // The order matters: goto_first_child may run only after FindNode has placed the cursor on the
  // wanted node. Only the first match is described, so a case about a later node of the same type
  // needs an input in which that node comes first.
  if (FindNode(&cursor, type) && ts_tree_cursor_goto_first_child(&cursor)) {
    out.clear();
    do {
      TSNode node = ts_tree_cursor_current_node(&cursor);
      if (!out.empty()) out += ' ';
      std::string node_type = ts_node_type(node);
      // The quotes mark punctuation: a comma appears as "," with its quotes, and a double-quote
      // token appears as three quote characters in a row, as in the expected children of
      // privilege_user.
      if (!ts_node_is_named(node)) node_type = "\"" + node_type + "\"";
      // The field is a property of the child's place in its parent, which the cursor knows from
      // the path it took. A null result means that the child has no field; then the text is left
      // out too, to keep expectations short.
      if (const char* field = ts_tree_cursor_current_field_name(&cursor)) {
        uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
        // Node positions are byte offsets, so `text` must be the very bytes that were parsed. In
        // "RENAME COLUMN a TO b" after "ALTER TABLE t ", the name a starts at byte 28 and ends at
        // 29, giving one character.
        out += std::string(field) + "=" + node_type + "[" + std::string(text.substr(start, end - start)) + "]";
      } else {
        out += node_type;
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// One check on the direct children of a single node. It covers what a corpus tree cannot show,
// that is the commas and parentheses between the fields and the source text beneath each field.
struct FieldCase {
  const char* name;
  std::string_view input;
  // The type to look for. The first node of this type in document order is taken, which for
  // create_table_parameter is the first entry in the parentheses.
  const char* node;
  // The expected line from ChildFields. Children are listed one level deep, so in the view case
  // option_clause appears as a bare word without its contents.
  const char* children;
};

// Fields inside repetitions sit on every repeated child, and fields on
// hidden value expressions sit on the expression's own node.
const FieldCase kFieldCases[] = {
    {"RENAME COLUMN list", "ALTER TABLE t RENAME COLUMN a TO b, RENAME COLUMN IF EXISTS x TO y;"sv,
     "alter_table_rename_column",
     "kw_alter kw_table table_name=object_identifier[t] kw_rename kw_column column=object_identifier[a] kw_to "
     "new_column=object_identifier[b] \",\" kw_rename kw_column kws_if_exists column=object_identifier[x] kw_to "
     "new_column=object_identifier[y]"},
    {"ADD COLUMN list", "ALTER TABLE s.o ADD COLUMN note STRING, ADD COLUMN IF NOT EXISTS qty INT64;"sv,
     "alter_table_add_column_statement",
     "kw_alter kw_table table_name=object_identifier[s.o] kw_add kw_column column=create_table_parameter[note STRING] "
     "\",\" kw_add kw_column kws_if_not_exists column=create_table_parameter[qty INT64]"},
    {"DROP CONSTRAINT list", "ALTER TABLE t DROP CONSTRAINT a, DROP CONSTRAINT IF EXISTS b;"sv,
     "alter_table_drop_constraint",
     "kw_alter kw_table table_name=object_identifier[t] kw_drop kw_constraint constraint=object_identifier[a] \",\" "
     "kw_drop kw_constraint kws_if_exists constraint=object_identifier[b]"},
    {"view column list", "CREATE VIEW v (a OPTIONS (description = 'x'), b) AS SELECT 1, 2;"sv, "view_column_list",
     "\"(\" column=object_identifier[a] option_clause \",\" column=object_identifier[b] \")\""},
    {"column schema", "CREATE TABLE t (a INT64 DEFAULT 0 NOT NULL OPTIONS (description = 'x'));"sv, "column_schema",
     "column_type=type[INT64] default=default[DEFAULT 0] not_null=kws_not_null[NOT NULL] "
     "option=option_clause[OPTIONS (description = 'x')]"},
    {"column-level reference", "CREATE TABLE t (r INT64 REFERENCES u(id) NOT ENFORCED);"sv, "not_enforced_clause",
     "kw_references table_name=unquoted_identifier[u] \"(\" column_name=unquoted_identifier[id] \")\" kw_not "
     "kw_enforced"},
    {"named constraint", "CREATE TABLE t (CONSTRAINT pk PRIMARY KEY (a, b) NOT ENFORCED);"sv, "create_table_parameter",
     "kw_constraint constraint=object_identifier[pk] constraint_definition"},
    {"every name of a column list", "CREATE TABLE t (CONSTRAINT pk PRIMARY KEY (a, b) NOT ENFORCED);"sv, "columns",
     "\"(\" column=object_identifier[a] \",\" column=object_identifier[b] \")\""},
    {"INPUT and OUTPUT", "CREATE MODEL m INPUT (x INT64) OUTPUT (y FLOAT64);"sv, "input_output_clause",
     "kw_input \"(\" field_name=object_identifier[x] field_type=type[INT64] \")\" kw_output \"(\" "
     "field_name=object_identifier[y] field_type=type[FLOAT64] \")\""},
    {"procedure parameter", "CREATE PROCEDURE p(INOUT `x` INT64) BEGIN END;"sv, "procedure_parameter",
     "argument_mode=parameter_mode[INOUT] parameter=simple_identifier[`x`] type"},
    {"function parameter", "CREATE FUNCTION f(x ANY TYPE) AS (x);"sv, "create_function_parameter",
     "name=unquoted_identifier[x] kw_any kw_type"},
    {"default expression of ALTER COLUMN", "ALTER TABLE t ALTER COLUMN col SET DEFAULT 1 + 2;"sv,
     "alter_column_set_default_statement",
     "kw_alter kw_table table_name=object_identifier[t] kw_alter kw_column column=object_identifier[col] kw_set "
     "kw_default default_expression=binary_expression[1 + 2]"},
    {"option key and value", "CREATE TABLE t OPTIONS (labels = [('k', 'v')]);"sv, "option_item",
     "key=object_identifier[labels] \"=\" value=array_literal[[('k', 'v')]]"},
    {"connection", "EXPORT DATA WITH CONNECTION p.eu.c OPTIONS () AS SELECT 1;"sv, "with_connection_clause",
     "kws_with_connection connection=object_identifier[p.eu.c]"},
    {"LOAD DATA target and column list", "LOAD DATA INTO ds.t (a STRING) FROM FILES (x = 1);"sv, "load_data_statement",
     "kws_load_data kw_into table_name=object_identifier[ds.t] load_data_table_parameters from_files_clause"},
    {"GRANT resource", "GRANT `roles/a`, `roles/b` ON VIEW ds.v TO \"user:a\", \"domain:x.com\";"sv,
     "grant_statement",
     "kw_grant privilege_role \",\" privilege_role kw_on object_type resource_name=object_identifier[ds.v] kw_to "
     "privilege_user \",\" privilege_user"},
    {"grantee tokens", "GRANT ALL ON t TO \" serviceAccount : a b\";"sv, "privilege_user",
     "\"\"\" user_type \":\" user_id \"\"\""},
    {"ALL ROW ACCESS POLICIES has no policy", "DROP ALL ROW ACCESS POLICIES ON ds.t;"sv,
     "drop_row_access_policy_statement",
     "kw_drop kw_all kw_row kw_access kw_policies kw_on table_name=object_identifier[ds.t]"},
    {"function of a row access policy", "CREATE ROW ACCESS POLICY p ON t FILTER USING ds.f;"sv,
     "filter_using_clause", "kw_filter kw_using function=object_identifier[ds.f]"},
    {"search index and policy names", "CREATE SEARCH INDEX i ON ds.t (ALL COLUMNS);"sv,
     "create_search_index_statement",
     "kw_create kw_search kw_index index=object_identifier[i] kw_on table_name=object_identifier[ds.t] "
     "create_search_index_column_names"},
};

TEST(BigQueryDdlFields, CursorNamesTheFields) {
  auto parser = MakeParser(tree_sitter_bigquery());
  for (const FieldCase& c : kFieldCases) {
    auto tree = Parse(parser.get(), c.input);
    // This check is fatal, unlike the one in RunCorpus: in a tree with errors the searched node
    // may be absent or cut short, and a comparison of its children would only confuse. The price
    // is that the cases after a failing one do not run.
    ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << c.name << "\n" << SExpr(tree.get());
    // The same input goes to the parser and to ChildFields, which keeps the byte offsets and the
    // text in step.
    EXPECT_EQ(ChildFields(tree.get(), c.input, c.node), c.children) << c.name;
  }
}

// The grantee kinds are five tokens of one public name; the user id keeps
// every character up to the closing quote.
TEST(BigQueryDdlTokens, GranteeKindsAndIds) {
  const TSLanguage* language = tree_sitter_bigquery();
  int user_type_tokens = 0;
  // The loop covers the grammar's whole symbol table and not one tree, so it sees symbols that are
  // distinct inside the parser but print under the same name. Counting node types in a parsed tree
  // could not tell them apart.
  for (TSSymbol s = 0; s < ts_language_symbol_count(language); ++s) {
    // The name alone is not enough. Asking for a regular symbol leaves out an anonymous token or
    // an auxiliary symbol that might carry the same text.
    if (std::string_view(ts_language_symbol_name(language, s)) == "user_type" &&
        ts_language_symbol_type(language, s) == TSSymbolTypeRegular)
      ++user_type_tokens;
  }
  EXPECT_EQ(user_type_tokens, 5);

  auto parser = MakeParser(language);
  // One grantee of each kind, so that all five tokens occur in a single tree. The last one has
  // blanks on both sides of its id, to check that they are kept.
  const std::string text =
      "GRANT ALL ON t TO \"user:a\", \"group:b\", \"serviceAccount:c\", \"domain:d\", \"specialGroup: e f \";";
  auto tree = Parse(parser.get(), text);
  ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << SExpr(tree.get());
  // From the root the first named child is the query_statement, and its first named child the
  // grant_statement. This works because the GRANT is the first statement in the text and no
  // comment stands before it.
  TSNode grant = ts_node_named_child(ts_node_named_child(ts_tree_root_node(tree.get()), 0), 0);
  std::set<TSSymbol> public_ids;
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < ts_node_named_child_count(grant); ++i) {
    TSNode user = ts_node_named_child(grant, i);
    // The statement also has the keywords, the all_privileges node and the resource name as named
    // children; the grantees are picked out by type, so their index does not matter.
    if (std::string_view(ts_node_type(user)) != "privilege_user") continue;
    // ts_node_symbol gives the public symbol id, not the internal one. Five different tokens go
    // in, and as they share a public name the set must end up with one id.
    public_ids.insert(ts_node_symbol(ts_node_named_child(user, 0)));
    // The index counts named children only. The opening quote and the colon are anonymous, so
    // user_type is child 0 and user_id child 1.
    TSNode id = ts_node_named_child(user, 1);
    ids.push_back(text.substr(ts_node_start_byte(id), ts_node_end_byte(id) - ts_node_start_byte(id)));
  }
  EXPECT_EQ(public_ids.size(), 1u);
  // The vector keeps source order. " e f " shows that after the colon blanks belong to the id,
  // unlike the blanks before the kind or before the colon, which are skipped.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", " e f "}));
}

// After the colon the id and a comment may both match: at equal length the
// id wins, a comment wins only by running on past a quote.
TEST(BigQueryDdlTokens, GranteeIdAgainstComment) {
  struct Case {
    // Inserted directly after "user:", so its first character is where the lexer must choose
    // between an id and a comment.
    const char* after_colon;
    const char* id;  // nullptr: a comment swallows the closing quote
  };
  const Case cases[] = {
      {"/*x*/", "/*x*/"},        // block comment ending at the quote: same length
      {"/**/", "/**/"},
      {"/*x*/ a", "/*x*/ a"},    // id runs on past the comment
      {"#+x", "#+x"},            // no comment opener
      {"a--b", "a--b"},          // opener inside the id
      {"--x", nullptr},          // line comment runs to the end of the line
      {"#x", nullptr},
      {"/*x\"*/", nullptr},     // block comment spans the quote
  };
  auto parser = MakeParser(tree_sitter_bigquery());
  for (const Case& c : cases) {
    const std::string text = std::string("GRANT ALL ON t TO \"user:") + c.after_colon + "\";";
    auto tree = Parse(parser.get(), text);
    TSNode root = ts_tree_root_node(tree.get());
    // Once a comment has taken the quote, the shape of the recovered tree is not fixed, and there
    // may be no user_id to read. The case therefore ends after the error check.
    if (c.id == nullptr) {
      EXPECT_TRUE(ts_node_has_error(root)) << text << "\n" << SExpr(tree.get());
      continue;
    }
    ASSERT_FALSE(ts_node_has_error(root)) << text << "\n" << SExpr(tree.get());
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    const bool found = FindNode(&cursor, "user_id");
    // The node is a plain value that refers to the tree and not to the cursor, so it stays usable
    // after the cursor is deleted. It is read before `found` is tested, which is fine because the
    // cursor always stands on some node.
    TSNode id = ts_tree_cursor_current_node(&cursor);
    // The deletion comes before the fatal check on `found`: a failing ASSERT returns from the test
    // at once, and the cursor's memory would then be lost.
    ts_tree_cursor_delete(&cursor);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(text.substr(ts_node_start_byte(id), ts_node_end_byte(id) - ts_node_start_byte(id)), c.id) << text;
  }
}

// Long lists keep their fields on every item (the repetitions are
// rebalanced by the runtime), and long or deep input parses without harm.
TEST(BigQueryDdlLimits, LongListsAndDeepDefaults) {
  auto parser = MakeParser(tree_sitter_bigquery());
  const int items = 400;
  // The first column is written without a comma, and the loop adds the other 399 with one in
  // front, so the list has no trailing comma. The numbered names let the loop below check order as
  // well as count.
  std::string alter = "ALTER TABLE t ADD COLUMN c0 INT64";
  for (int i = 1; i < items; ++i) alter += ", ADD COLUMN c" + std::to_string(i) + " INT64";
  alter += ";";
  auto tree = Parse(parser.get(), alter);
  ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree.get()));
  // The columns are direct children of this node, so the cursor must stand on it before it steps
  // to the first child. Both steps are fatal on failure, as the loop would otherwise walk the
  // children of some other node.
  ASSERT_TRUE(FindNode(&cursor, "alter_table_add_column_statement"));
  ASSERT_TRUE(ts_tree_cursor_goto_first_child(&cursor));
  int with_field = 0;
  do {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    // The row also holds keywords, the table name and commas. Only the parameters are counted, and
    // with_field doubles as the index of the next expected column.
    if (std::string_view(ts_node_type(node)) == "create_table_parameter") {
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      // EXPECT_STREQ accepts a null pointer and reports it as a mismatch, so a parameter without a
      // field fails the test and does not crash it.
      EXPECT_STREQ(field, "column") << with_field;
      std::string expected = "c" + std::to_string(with_field) + " INT64";
      // The covered text must be "c0 INT64", "c1 INT64" and so on. A wrong order, a repeated item
      // or a comma drawn into the node shows up here at the item concerned.
      EXPECT_EQ(alter.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node)), expected);
      ++with_field;
    }
  } while (ts_tree_cursor_goto_next_sibling(&cursor));
  ts_tree_cursor_delete(&cursor);
  // Guards the loop itself: with no matching child at all, the checks inside would never run and
  // the test would pass without having tested anything.
  EXPECT_EQ(with_field, items);

  std::string options = "CREATE TABLE t OPTIONS (k0 = 0";
  // Starting at 1 after the k0 written above gives 20000 options in all, k0 to k19999, each with
  // its own number as value.
  for (int i = 1; i < 20000; ++i) options += ", k" + std::to_string(i) + " = " + std::to_string(i);
  options += ");";
  // The tree returned by Parse is a temporary that lives until the whole expression has been
  // evaluated. To use the root in a later statement, store the tree in a variable first.
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(Parse(parser.get(), options).get())));

  const int depth = 20000;
  // 20000 opening parentheses, the digit 1 and as many closing ones make a valid default. The NOT
  // NULL behind them checks that the parser finds its way back to the column schema after the
  // nesting.
  std::string nested = "CREATE TABLE t (a INT64 DEFAULT " + std::string(depth, '(') + "1" + std::string(depth, ')') +
                       " NOT NULL);";
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(Parse(parser.get(), nested).get())));
  // The same depth without a single closing parenthesis sends the parser into recovery with
  // thousands of open levels. The call has to return with the error flag set; nothing is asked
  // about the shape of the tree.
  std::string unclosed = "CREATE FUNCTION f() AS " + std::string(depth, '(') + "1;";
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(Parse(parser.get(), unclosed).get())));
}

// Several statements per document, so that a change in one has neighbours on both sides. Adjacent
// string literals join into one, and just the commas separate documents: dropping a comma would
// silently merge two of them. There are four, a number that the edit count in the incremental test
// repeats. None may be empty, because the byte test takes a remainder by the text's length.
const char* const kDocuments[] = {
    "CREATE OR REPLACE TEMP TABLE d.t (a INT64 DEFAULT 0 NOT NULL, b STRING OPTIONS (description = 'x'),\n"
    "  PRIMARY KEY (a) NOT ENFORCED) PARTITION BY DATE(ts) CLUSTER BY a OPTIONS (x = 1) AS SELECT 1;\n"
    "CREATE FUNCTION f(x INT64) RETURNS INT64 AS (x + 1);\n",
    "ALTER TABLE t ADD COLUMN a STRING, ADD COLUMN IF NOT EXISTS b INT64;\n"
    "ALTER TABLE t RENAME COLUMN a TO b, RENAME COLUMN c TO d;\nALTER TABLE t ALTER COLUMN c SET DEFAULT 1 + 2;\n"
    "DROP SCHEMA IF EXISTS s CASCADE;\n",
    "LOAD DATA OVERWRITE t (a STRING) PARTITION BY _PARTITIONDATE FROM FILES (format = 'CSV')\n"
    "  WITH PARTITION COLUMNS (x STRING) WITH CONNECTION c;\n"
    "GRANT `roles/a`, `roles/b` ON TABLE d.t TO \"user:a b\", \"group:g\";\n"
    "EXPORT DATA OPTIONS (uri = 'u') AS SELECT a FROM t;\n",
    "CREATE PROCEDURE p(IN x INT64) OPTIONS () BEGIN SELECT 1; END;\n"
    "CREATE ROW ACCESS POLICY p ON t GRANT TO (a, group:b) FILTER USING SESSION_USER();\n"
    "CREATE MODEL m TRANSFORM (a) OPTIONS (k = 'v') AS SELECT 1;\n",
};

// Texts for the edits to work with. Quotes, backticks, -- and the newline are the demanding ones:
// each can change how far a string, a name or a comment reaches, and so alter tokens well beyond
// the edited spot. Whole words such as NOT, DEFAULT and ADD COLUMN give edits that may still leave
// a valid statement.
const char* const kFragments[] = {"(", ")", ",", ";", " ", "\"", "'", "`", ":", "=", "a", "1", "NOT", "NULL",
                                  "DEFAULT", "OPTIONS", "ADD COLUMN", "TEMP", "AS", "--", "\n", "TABLE", "."};

TEST(BigQueryDdlIncremental, ReparseAfterRandomEditsEqualsFreshParse) {
  // The fixed seed gives the same number sequence in each run, so a failure can be repeated.
  // Changing the seed, a document, a fragment or the plan leads to other edits.
  std::mt19937 rng(109);
  // Thirty runs on each document with six edits per run. The two arrays are constants at namespace
  // scope and so outlive the plan.
  RandomEdits plan{.documents = kDocuments, .fragments = kFragments,
                   .runs_per_document = 30, .edits_per_run = 6, .max_cut = 5};
  RandomEditTally tally = CheckRandomEdits(tree_sitter_bigquery(), plan, rng);
  // 4 documents times 30 runs times 6 edits is 720. The check catches a run that stops early, and
  // the 4 has to follow the number of entries in kDocuments.
  EXPECT_EQ(tally.edits, 4 * 30 * 6);
  // Asks for at least one valid result in the tally, so that the test cannot pass on broken text
  // alone.
  EXPECT_GT(tally.valid, 0);
}

TEST(BigQueryDdlFuzz, MutatedStatementsParseWithoutCrashing) {
  auto parser = MakeParser(tree_sitter_bigquery());
  // The seed is fixed here as well, which makes a crashing input reproducible. With four documents
  // and 400 rounds each, 1600 texts are parsed by the one parser.
  std::mt19937 rng(111);
  for (const char* doc : kDocuments) {
    for (int i = 0; i < 400; ++i) {
      // Each round starts from a fresh copy, so damage does not add up: a text differs from its
      // document in four bytes at the most.
      std::string text = doc;
      // One to four writes, since rng() % 4 gives 0 to 3. The new byte can have any value from 0
      // to 255, including NUL and sequences that are not valid UTF-8. It may equal the old byte,
      // and two writes may hit the same place, so some texts change less. From C++17 on, the right
      // side of the assignment is evaluated first, so the byte is drawn before the position;
      // splitting the statement the other way would change the sequence.
      for (int flips = 1 + rng() % 4; flips > 0; --flips) text[rng() % text.size()] = static_cast<char>(rng() & 0xFF);
      auto tree = Parse(parser.get(), text);
      TSNode root = ts_tree_root_node(tree.get());
      // Whether a mutated text is still valid is left open. The parse must return, and the root
      // must not reach past the input, because code that cuts text by node offsets depends on that
      // limit.
      ASSERT_LE(ts_node_end_byte(root), text.size());
    }
  }
}

}  // namespace
}  // namespace tarn::testing
