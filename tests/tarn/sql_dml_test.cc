// The Redshift-family SQL language: data manipulation, loading, maintenance,
// session, transaction, cursor and catalogue-inspection statements. These
// statements are the same in the three builds, so every corpus case is
// parsed by all three and must give the same tree in each. Invalid inputs
// are checked by the error flag only; the shape of an error tree is the
// runtime's business.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tarn/edit_fuzz.h"
#include "tarn/sql_core_support.h"

namespace tarn::testing {
namespace {

using namespace std::string_view_literals;
using sql::Build;
using sql::kBuilds;

// Pairs one SQL text with the tree it must give. The views and pointers refer to string literals,
// so a case owns nothing and the tables can be plain local arrays. The name is used in failure
// messages only, so a duplicate would do no harm beyond making a failure harder to find.
struct CorpusCase {
  const char* name;
  // Written with the sv suffix in the tables, so the length comes from the literal itself and not
  // from a search for a terminating zero.
  std::string_view input;
  // Must never be null, because RunCorpus reads its first character to decide which kind of case
  // it has. The text has to match the printed tree character for character, spaces and field
  // labels included.
  const char* tree;  // empty for invalid inputs
};

// Takes a half-open range, so an empty one checks nothing and passes. The checks are EXPECTs: a
// failing case is reported with its build and name, and the remaining cases and builds still run.
// One failing construct can therefore show up once for each build.
void RunCorpus(const CorpusCase* begin, const CorpusCase* end) {
  for (const Build& b : kBuilds) {
    // One parser serves all cases of a build, so the cases are also parsed one after another with
    // the same parser object. A case must not depend on what was parsed before it.
    auto parser = MakeParser(b.language());
    for (const CorpusCase* c = begin; c != end; ++c) {
      auto tree = Parse(parser.get(), c->input);
      // The flag on the root covers the whole tree: it is set when an error node, or a token the
      // parser had to supply as missing, sits at any depth.
      bool error = ts_node_has_error(ts_tree_root_node(tree.get()));
      // An empty expected tree begins with the terminating zero, so !*c->tree is true exactly for
      // the invalid cases. "INSERT INTO t;" has "" and must set the flag; "VACUUM;" has a tree
      // starting with '(' and must leave it clear. The printed tree goes into the message because
      // an invalid case has no expected text to compare with.
      EXPECT_EQ(error, !*c->tree) << b.name << ": " << c->name << "\n" << SExpr(tree.get());
      // Without this guard an invalid input would be compared with the empty string and fail,
      // although its error flag is right.
      if (*c->tree) {
        EXPECT_EQ(SExpr(tree.get()), c->tree) << b.name << ": " << c->name;
      }
    }
  }
}

// Deduces the number of cases from the array type, so a table can grow or shrink without a count
// to keep in step. It needs the array itself: a pointer to the first case would not match. With
// its single argument it cannot be confused with the two-pointer overload it calls.
template <size_t N>
void RunCorpus(const CorpusCase (&cases)[N]) {
  // The second pointer is one past the last case, the end that the loop in the other overload
  // stops at without reading it.
  RunCorpus(cases, cases + N);
}

// The outermost nodes that carry a field, read through a tree cursor (the
// runtime's per-child field lookup is unreliable after hidden children), as
// "field: type 'text'" in document order. The subtree under a field is not
// listed further.
std::vector<std::string> Fields(const TSTree* tree, std::string_view text) {
  // Filled in the order the walk meets the nodes. A tree without any field gives an empty vector.
  std::vector<std::string> out;
  // The cursor holds memory of its own that must be released with ts_tree_cursor_delete. The
  // single return below does that, so a new way out of the loop would have to do the same.
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  // A depth-first walk without recursion. Each turn looks at one node, then moves the cursor to
  // the next one in document order; the way out is the failed climb at the root.
  while (true) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    // The field name belongs to the link between parent and child, not to the node, so it has to
    // be asked of the cursor. It is null for a child without a field, and for the root where the
    // walk starts.
    const char* field = ts_tree_cursor_current_field_name(&cursor);
    if (field) {
      // Offsets count bytes, with the end exclusive, so text must be the very input the tree was
      // parsed from. In "VACUUM t TO 50 PERCENT;" the threshold covers bytes 12 to 14, and
      // substr(12, 2) gives '50'.
      uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
      // The type is printed for unnamed tokens as well, where it is the token's own text. That is
      // how a comparison gives "operator: = '='", an entry that the printed trees of the corpus
      // cases do not show.
      out.push_back(std::string(field) + ": " + ts_node_type(node) + " '" +
                    std::string(text.substr(start, end - start)) + "'");
    }
    // Goes down only from a node without a field; this is what keeps the list to the outermost
    // ones. A when_matched node is recorded whole and the column inside it is not listed, while an
    // alias_name under a field-less as_alias is reached. If there is no child, control falls
    // through to the siblings.
    if (!field && ts_tree_cursor_goto_first_child(&cursor)) continue;
    // Runs when the subtree at the cursor is done. If a sibling exists the condition itself moves
    // there and the outer loop visits it; otherwise the body climbs one level and tries again. The
    // parents passed on the way up were visited on the way down, so they are not recorded twice.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      // Fails only at the node the cursor was created on, the root, which means the whole tree has
      // been walked.
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return out;
      }
    }
  }
}

// Joins by the concatenation of adjacent literals, so the argument must be made of string literals
// and the macros below. It describes a source with a single statement; inputs with two statements,
// or with a block at the top level, spell out source_file themselves. The semicolon is an unnamed
// token and does not appear in the printed tree.
#define STMT(s) "(source_file (query_statement " s "))"
// A name of one part. The tree holds node types and not the text, so t, x and a quoted "all" give
// the same string; the tests of fields are what ties a name to its place.
#define ID "(object_identifier (simple_identifier))"
// A name of two parts such as s.t. Each part before the last sits in its own dotted_prefix, so
// db.s.t has two of them and is written out where it is needed.
#define ID2 "(object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))"
// A literal in single quotes. A $$x$$ string also gives a string_literal, but with a
// dollar_quoted_string_literal inside, so this macro does not fit it.
#define STR "(string_literal (quoted_string_literal))"
// A query that selects one integer and has no further clause. It starts at select_expr without a
// field label, so a place that puts the query under a field must add the label in front.
#define SELECT_1 "(select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))"
// Includes the authorization field and fits a role given as a string. IAM_ROLE DEFAULT has
// kw_default in place of the literal and is spelled out in its case.
#define IAM_ROLE_STR "authorization: (authorization (iam_role (kw_iam_role) " STR "))"
// Fits a COPY with a one-part table name and no column list. It ends with a space, so what follows
// must start without one; IAM_ROLE_STR ends without a space, so its followers bring their own. A
// doubled or lacking space would fail the exact comparison.
#define COPY_HEAD "(kw_copy) table_name: " ID " (kw_from) data_source: " STR " "

// The values come from rows, from DEFAULT VALUES or from a query, each under
// insert_statement_values_clause. DEFAULT as a whole row entry stays a bare kw_default without the
// expression field, so code that reads only the expression fields of (1, DEFAULT) sees one value,
// not two.
TEST(SqlDmlCorpus, Insert) {
  // What follows the closing parenthesis decides how a parenthesised query is read. In "(SELECT
  // 1);" the select_expr stands directly under insert_statement_select. With UNION or ORDER BY
  // after it, the same parentheses become a subquery_expression inside an outer select_expr. Empty
  // lists are valid and keep their nodes: "t () VALUES ()" still gives a columns node and an
  // insert_statement_row, both without children.
  const CorpusCase cases[] = {
      {"rows with values and DEFAULT", "INSERT INTO t (a, b) VALUES (1, DEFAULT), (2, 3);"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID ") (columns column: " ID
            " column: " ID ") (insert_statement_values_clause (insert_statement_values (kw_values) (insert_statement_row "
            "expression: (integer_literal) (kw_default)) (insert_statement_row expression: (integer_literal) expression: "
            "(integer_literal)))))")},
      {"INTO omitted, DEFAULT VALUES", "INSERT t DEFAULT VALUES;"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) table_name: " ID
            ") (insert_statement_values_clause (kws_default_values (kw_default) (kw_values))))")},
      {"parenthesised query is the insert's own form", "INSERT INTO t (SELECT 1);"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (insert_statement_values_clause (insert_statement_select " SELECT_1 ")))")},
      {"parenthesised query continued by a set operation is a subquery",
       "INSERT INTO t (SELECT 1) UNION SELECT 2;"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (insert_statement_values_clause (insert_statement_select (select_expr (subquery_expression " SELECT_1
            ") set_operation: (set_operation (set_operator (kw_union)) (select_expr (select_expr_header (kw_select)) "
            "select_list: (select_list (select_list_element (integer_literal)))))))))")},
      {"parenthesised query followed by ORDER BY is a subquery", "INSERT INTO t (SELECT 1) ORDER BY 1;"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (insert_statement_values_clause (insert_statement_select (select_expr (subquery_expression " SELECT_1
            ") order_by: (order_by_clause (kws_order_by (kw_order) (kw_by)) (order_by_clause_body (order_by_item "
            "(integer_literal))))))))")},
      {"bare query with WITH", "INSERT INTO t WITH q AS (SELECT 1) SELECT * FROM q;"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (insert_statement_values_clause (insert_statement_select (select_expr with: (with_clause (kw_with) "
            "(cte_entry alias_name: (simple_identifier) (kw_as) " SELECT_1
            ")) (select_expr_header (kw_select)) select_list: (select_list (select_list_element (asterisk_expression))) "
            "from: (from_clause (kw_from) (from_item (from_item_table table_name: " ID ")))))))")},
      {"empty column list and empty row", "INSERT INTO t () VALUES ();"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (columns) (insert_statement_values_clause (insert_statement_values (kw_values) (insert_statement_row))))")},
      {"keyword words are names where no keyword fits", "INSERT INTO values VALUES (1);"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (insert_statement_values_clause (insert_statement_values (kw_values) (insert_statement_row expression: "
            "(integer_literal)))))")},
      {"injection as the target", "INSERT INTO {{ t }} VALUES (1);"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: (object_identifier "
            "(tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_Identifier))))) (insert_statement_values_clause "
            "(insert_statement_values (kw_values) (insert_statement_row expression: (integer_literal)))))")},
      {"no values at all", "INSERT INTO t;"sv, ""},
      {"VALUES without a row", "INSERT INTO t VALUES;"sv, ""},
      {"trailing comma in a row", "INSERT INTO t VALUES (1,);"sv, ""},
      {"DEFAULT is no expression operand", "INSERT INTO t VALUES (DEFAULT + 1);"sv, ""},
      {"DEFAULT VALUES after a column list", "INSERT INTO t (a) DEFAULT VALUES;"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID ") (columns column: " ID
            ") (insert_statement_values_clause (kws_default_values (kw_default) (kw_values))))")},
  };
  RunCorpus(cases);
}

// The target of DELETE and TRUNCATE is wrapped in table_or_mview, while the further tables of a
// DELETE are plain table_name fields, with or without USING. A leading WITH becomes the first
// child of the statement it serves, ahead of kw_update or kw_delete, and not a statement or
// wrapper of its own.
TEST(SqlDmlCorpus, UpdateDeleteTruncate) {
  // In a SET list the entries lie flat under set_columns: each column is followed by either an
  // expr field or a bare kw_default. For "a = DEFAULT, b = b + 1" that is column, kw_default,
  // column, expr, so columns and expressions cannot be paired by index. In "SET set = 1 WHERE
  // where" the first word of each pair is the keyword and the second a name.
  const CorpusCase cases[] = {
      {"update with alias, DEFAULT, FROM and WHERE", "UPDATE t AS x SET a = DEFAULT, b = b + 1 FROM u WHERE x.id = u.id;"sv,
       STMT("(update_statement (kw_update) table_name: " ID " (as_alias (kw_as) alias_name: (simple_identifier)) "
            "(set_columns (kw_set) column: " ID " (kw_default) column: " ID " expr: (binary_expression left: " ID
            " right: (integer_literal))) (from_clause (kw_from) (from_item (from_item_table table_name: " ID
            "))) (where_clause (kw_where) (binary_expression left: " ID2 " right: " ID2 ")))")},
      {"update after WITH", "WITH q AS (SELECT 1) UPDATE t SET a = 1;"sv,
       STMT("(update_statement (with_clause (kw_with) (cte_entry alias_name: (simple_identifier) (kw_as) " SELECT_1
            ")) (kw_update) table_name: " ID " (set_columns (kw_set) column: " ID " expr: (integer_literal)))")},
      {"keywords as column names", "UPDATE t SET set = 1 WHERE where;"sv,
       STMT("(update_statement (kw_update) table_name: " ID " (set_columns (kw_set) column: " ID
            " expr: (integer_literal)) (where_clause (kw_where) " ID "))")},
      {"update without SET", "UPDATE t WHERE a;"sv, ""},
      {"SET list with a trailing comma", "UPDATE t SET a = 1,;"sv, ""},
      {"delete with USING and two tables", "DELETE FROM t USING a, b WHERE t.id = a.id;"sv,
       STMT("(delete_statement (kw_delete) (kw_from) (table_or_mview table_or_mview: " ID ") (kw_using) table_name: " ID
            " table_name: " ID " (where_clause (kw_where) (binary_expression left: " ID2 " right: " ID2 ")))")},
      {"delete without FROM and USING takes a further table", "DELETE t a WHERE x;"sv,
       STMT("(delete_statement (kw_delete) (table_or_mview table_or_mview: " ID ") table_name: " ID
            " (where_clause (kw_where) " ID "))")},
      {"delete after WITH", "WITH q AS (SELECT 1) DELETE FROM t;"sv,
       STMT("(delete_statement (with_clause (kw_with) (cte_entry alias_name: (simple_identifier) (kw_as) " SELECT_1
            ")) (kw_delete) (kw_from) (table_or_mview table_or_mview: " ID "))")},
      {"delete without a table", "DELETE FROM;"sv, ""},
      {"truncate with TABLE", "TRUNCATE TABLE s.t;"sv,
       STMT("(truncate_statement (kw_truncate) (kw_table) (table_or_mview table_or_mview: " ID2 "))")},
      {"truncate without TABLE", "TRUNCATE t;"sv,
       STMT("(truncate_statement (kw_truncate) (table_or_mview table_or_mview: " ID "))")},
      {"truncate of two tables", "TRUNCATE a, b;"sv, ""},
  };
  RunCorpus(cases);
}

// Each WHEN part may occur at most once, and the matched part has to come first. Both may be
// absent, since a MERGE that ends after its condition is accepted. The source must be a table
// name, with an optional alias; a subquery there is an error.
TEST(SqlDmlCorpus, Merge) {
  // REMOVE DUPLICATES puts the field remove_duplicates on both of its words, so a reader of that
  // field gets two nodes. The VALUES of an insert branch hold an expression_list, unlike the
  // insert_statement_row of a plain INSERT, and the column list before them uses the same columns
  // node.
  const CorpusCase cases[] = {
      {"both WHEN parts", "MERGE INTO t USING s x ON t.id = x.id WHEN MATCHED THEN UPDATE SET a = 1 WHEN NOT MATCHED THEN INSERT VALUES (1);"sv,
       STMT("(merge_statement (kw_merge) (kw_into) target_table: " ID " (kw_using) source_table: " ID
            " (as_alias alias_name: (simple_identifier)) (kw_on) match_condition: (binary_expression left: " ID2
            " right: " ID2 ") when_matched: (when_matched (kws_when_matched_then (kw_when) (kw_matched) (kw_then)) "
            "(kw_update) (set_columns (kw_set) column: " ID " expr: (integer_literal))) when_not_matched: "
            "(when_not_matched (kws_when_not_matched_then (kw_when) (kw_not) (kw_matched) (kw_then)) (kw_insert) "
            "(kw_values) (expression_list (integer_literal))))")},
      {"delete branch and REMOVE DUPLICATES", "MERGE INTO t USING s ON a = b WHEN MATCHED THEN DELETE REMOVE DUPLICATES;"sv,
       STMT("(merge_statement (kw_merge) (kw_into) target_table: " ID " (kw_using) source_table: " ID
            " (kw_on) match_condition: (binary_expression left: " ID " right: " ID
            ") when_matched: (when_matched (kws_when_matched_then (kw_when) (kw_matched) (kw_then)) (kw_delete)) "
            "remove_duplicates: (kw_remove) remove_duplicates: (kw_duplicates))")},
      {"insert branch with columns", "MERGE INTO t USING s ON a = b WHEN NOT MATCHED THEN INSERT (a, b) VALUES (1, 2);"sv,
       STMT("(merge_statement (kw_merge) (kw_into) target_table: " ID " (kw_using) source_table: " ID
            " (kw_on) match_condition: (binary_expression left: " ID " right: " ID
            ") when_not_matched: (when_not_matched (kws_when_not_matched_then (kw_when) (kw_not) (kw_matched) "
            "(kw_then)) (kw_insert) (columns column: " ID " column: " ID
            ") (kw_values) (expression_list (integer_literal) (integer_literal))))")},
      {"no WHEN part", "MERGE INTO t USING s ON a = b;"sv,
       STMT("(merge_statement (kw_merge) (kw_into) target_table: " ID " (kw_using) source_table: " ID
            " (kw_on) match_condition: (binary_expression left: " ID " right: " ID "))")},
      {"WHEN parts in the opposite order",
       "MERGE INTO t USING s x ON t.id = x.id WHEN NOT MATCHED THEN INSERT VALUES (1) WHEN MATCHED THEN DELETE;"sv, ""},
      {"the same WHEN part twice", "MERGE INTO t USING s ON a WHEN MATCHED THEN DELETE WHEN MATCHED THEN DELETE;"sv, ""},
      {"subquery as the source", "MERGE INTO t USING (SELECT 1) ON a = b WHEN MATCHED THEN DELETE;"sv, ""},
      {"INTO is required", "MERGE t USING s ON a;"sv, ""},
      {"insert branch without VALUES", "MERGE INTO t USING s ON a WHEN NOT MATCHED THEN INSERT (1);"sv, ""},
  };
  RunCorpus(cases);
}

// Authorization is a required part and comes before the format and the parameters. The region is
// nested in the authorization node when it follows the credentials, so it does not appear as a
// parameter.
TEST(SqlDmlCorpus, Copy) {
  // A word after the credentials is a format or a parameter depending on what comes next. In
  // "CSV;" it is the data_format; in "JSON 'auto'" a literal follows and it is a parameter with a
  // value. In "CSV DELIMITER ','" the first word is followed by another word and is the format,
  // the second by a literal and is the parameter. One parameter name may carry several values, but
  // a second name such as IGNOREHEADER is an error.
  const CorpusCase cases[] = {
      {"format with FORMAT AS and one parameter", "COPY t FROM 's3://b/k' IAM_ROLE 'r' FORMAT AS CSV DELIMITER ',';"sv,
       STMT("(copy_statement " COPY_HEAD IAM_ROLE_STR
            " format_as: (format_as (kw_format) (kw_as) data_format: (simple_identifier)) copy_parameters: "
            "(copy_parameters parameter: (simple_identifier) value: " STR "))")},
      {"bare format word", "COPY t FROM 's' IAM_ROLE 'r' CSV;"sv,
       STMT("(copy_statement " COPY_HEAD IAM_ROLE_STR " format_as: (format_as data_format: (simple_identifier)))")},
      {"FORMAT without AS", "COPY t FROM 's' IAM_ROLE 'r' FORMAT PARQUET;"sv,
       STMT("(copy_statement " COPY_HEAD IAM_ROLE_STR
            " format_as: (format_as (kw_format) data_format: (simple_identifier)))")},
      {"a word before a literal is a parameter, not the format", "COPY t FROM 's' WITH CREDENTIALS AS 'c' REGION 'r' JSON 'auto';"sv,
       STMT("(copy_statement " COPY_HEAD "authorization: (authorization (kw_with) (kw_credentials) (kw_as) "
            "credentials_args: " STR " (region (kw_region) " STR ")) copy_parameters: (copy_parameters parameter: "
            "(simple_identifier) value: " STR "))")},
      {"access keys with session token, region and columns",
       "COPY t (a, b) FROM 's' ACCESS_KEY_ID 'a' SECRET_ACCESS_KEY 'b' SESSION_TOKEN 't' REGION AS 'us';"sv,
       STMT("(copy_statement (kw_copy) table_name: " ID " (columns column: " ID " column: " ID ") (kw_from) data_source: " STR
            " authorization: (authorization (kw_access_key_id) access_key_id: " STR
            " (kw_secret_access_key) secret_access_key: " STR " (kw_session_token) temporary_token: " STR
            " (region (kw_region) (kw_as) " STR ")))")},
      {"one parameter with every kind of literal", "COPY t FROM 's' CREDENTIALS 'c' AS CSV DELIMITER ',', 1, -2.5, NULL, TRUE;"sv,
       STMT("(copy_statement " COPY_HEAD "authorization: (authorization (kw_credentials) credentials_args: " STR
            ") format_as: (format_as (kw_as) data_format: (simple_identifier)) copy_parameters: (copy_parameters "
            "parameter: (simple_identifier) value: " STR " value: (integer_literal) value: (float_literal) value: "
            "(null_literal (kw_null)) value: (boolean_literal (kw_true))))")},
      {"IAM_ROLE DEFAULT alone", "COPY t FROM 's' IAM_ROLE DEFAULT;"sv,
       STMT("(copy_statement " COPY_HEAD "authorization: (authorization (iam_role (kw_iam_role) (kw_default))))")},
      {"credentials are required", "COPY t FROM 's' CSV;"sv, ""},
      {"a second parameter name", "COPY t FROM 's' IAM_ROLE DEFAULT DELIMITER ',' IGNOREHEADER 1;"sv, ""},
      {"FORMAT without a format name", "COPY t FROM 's' IAM_ROLE 'r' FORMAT;"sv, ""},
      {"the source is a string literal", "COPY t FROM s IAM_ROLE 'r';"sv, ""},
      {"a parameter value is a literal, not an expression", "COPY t FROM 's' IAM_ROLE 'r' MAXERROR 1 + 1;"sv, ""},
      {"no UNLOAD statement", "UNLOAD ('SELECT 1') TO 's3://b';"sv, ""},
  };
  RunCorpus(cases);
}

// VACUUM, LOCK and ANALYZE COMPRESSION are complete without any operand, and so is ANALYZE ALL
// COLUMNS. Parts that depend on each other are refused alone: a threshold needs PERCENT, and a
// column list needs its table.
TEST(SqlDmlCorpus, Maintenance) {
  // The column list sits under a columns field in ANALYZE COMPRESSION but has no field in plain
  // ANALYZE, so the two expected trees differ in that label although the list is the same node
  // type.
  const CorpusCase cases[] = {
      {"vacuum with every part", "VACUUM SORT ONLY s.t TO 75 PERCENT BOOST;"sv,
       STMT("(vacuum_statement (kw_vacuum) (kw_sort) (kw_only) table_name: " ID2
            " (kw_to) threshold: (integer_literal) (kw_percent) (kw_boost))")},
      {"vacuum alone", "VACUUM;"sv, STMT("(vacuum_statement (kw_vacuum))")},
      {"vacuum DELETE ONLY without a table", "VACUUM DELETE ONLY;"sv,
       STMT("(vacuum_statement (kw_vacuum) (kw_delete) (kw_only))")},
      {"vacuum with two modes", "VACUUM FULL REINDEX t;"sv, ""},
      {"vacuum threshold without PERCENT", "VACUUM t TO 75;"sv, ""},
      {"analyze with columns and PREDICATE COLUMNS", "ANALYZE VERBOSE t (a, b) PREDICATE COLUMNS;"sv,
       STMT("(analyze_statement (kw_analyze) (kw_verbose) table_name: " ID " (columns column: " ID " column: " ID
            ") (kw_predicate) (kw_columns))")},
      {"analyze ALL COLUMNS without a table", "ANALYZE ALL COLUMNS;"sv,
       STMT("(analyze_statement (kw_analyze) (kw_all) (kw_columns))")},
      {"analyze columns need the table", "ANALYZE (a);"sv, ""},
      {"analyze compression with every part", "ANALYZE COMPRESSION t (a) COMPROWS 1000;"sv,
       STMT("(analyze_compression_statement (kw_analyze) (kw_compression) table_name: " ID " columns: (columns column: " ID
            ") (kw_comprows) numrows: (integer_literal))")},
      {"analyze compression alone", "ANALYZE COMPRESSION;"sv,
       STMT("(analyze_compression_statement (kw_analyze) (kw_compression))")},
      {"refresh", "REFRESH MATERIALIZED VIEW mv;"sv,
       STMT("(refresh_materialized_view_statement (kw_refresh) (kws_materialized_view (kw_materialized) (kw_view)) "
            "materialized_view: " ID ")")},
      {"refresh without VIEW", "REFRESH MATERIALIZED mv;"sv, ""},
      {"lock of two tables", "LOCK TABLE a, b;"sv,
       STMT("(lock_statement (kw_lock) (kw_table) table_name: " ID " table_name: " ID ")")},
      {"lock alone", "LOCK;"sv, STMT("(lock_statement (kw_lock))")},
  };
  RunCorpus(cases);
}

// SET names its parameter by a simple_identifier, so "a.b" is an error there, while RESET and SHOW
// take an object_identifier and accept a qualified name. The value of SET is one literal or
// DEFAULT, with neither lists nor bare words.
TEST(SqlDmlCorpus, SessionSettings) {
  // TO leaves a kw_to node, but = is an unnamed token and leaves no trace, as the SET SESSION case
  // shows. SESSION is a scope word in "SET SESSION x" and part of another statement type in "SET
  // SESSION AUTHORIZATION", where a preceding LOCAL is also taken.
  const CorpusCase cases[] = {
      {"SET to DEFAULT", "SET search_path TO DEFAULT;"sv,
       STMT("(set_statement (kw_set) parameter: (simple_identifier) (kw_to) (kw_default))")},
      {"SET SESSION with =", "SET SESSION x = 'y';"sv,
       STMT("(set_statement (kw_set) (kw_session) parameter: (simple_identifier) " STR ")")},
      {"SET LOCAL SEED", "SET LOCAL SEED TO .5;"sv,
       STMT("(set_statement (kw_set) (kw_local) (kw_seed) (kw_to) (float_literal))")},
      {"SET of a list", "SET x TO a, b;"sv, ""},
      {"SET of an identifier", "SET x TO a;"sv, ""},
      {"SET of a qualified name", "SET a.b TO 1;"sv, ""},
      {"RESET ALL", "RESET ALL;"sv, STMT("(reset_statement (kw_reset) (kw_all))")},
      {"RESET a qualified variable", "RESET a.b;"sv, STMT("(reset_statement (kw_reset) variable: " ID2 ")")},
      {"SET LOCAL SESSION AUTHORIZATION DEFAULT", "SET LOCAL SESSION AUTHORIZATION DEFAULT;"sv,
       STMT("(set_session_authorization_statement (kw_set) (kw_local) (kw_session) (kw_authorization) (kw_default))")},
      {"SET SESSION AUTHORIZATION to a user", "SET SESSION AUTHORIZATION alice;"sv,
       STMT("(set_session_authorization_statement (kw_set) (kw_session) (kw_authorization) user: (simple_identifier))")},
      {"AUTHORIZATION needs SESSION", "SET AUTHORIZATION alice;"sv, ""},
      {"SHOW ALL", "SHOW ALL;"sv, STMT("(show_statement (kw_show) (kw_all))")},
      {"SHOW a variable", "SHOW search_path;"sv, STMT("(show_statement (kw_show) variable: " ID ")")},
      {"SHOW COLUMNS needs its FROM part", "SHOW columns;"sv, ""},
  };
  RunCorpus(cases);
}

// Where a statement takes both LIKE and LIMIT the order is fixed, LIKE first. The field that holds
// the inspected object changes with its kind, for example schema, database, view, model or
// procedure, and COMMENT likewise labels its target by kind.
TEST(SqlDmlCorpus, CatalogueInspection) {
  // A procedure parameter is an optional name, an optional mode and a type, in that order. "a int"
  // has no mode, "OUT VARCHAR" has no name, "c INOUT NUMERIC(3)" has both, and "INOUT c int" is
  // refused. int prints as custom_type over an identifier, while VARCHAR and NUMERIC have types of
  // their own. An empty "()" leaves no node, so "p ()" and "p" give the same tree. COMMENT with IS
  // NULL has kw_null and no text field.
  const CorpusCase cases[] = {
      {"show columns with LIKE and LIMIT", "SHOW COLUMNS FROM TABLE db.s.t LIKE 'a%' LIMIT 5;"sv,
       STMT("(show_columns_statement (kw_show) (kw_columns) (kw_from) (kw_table) table_name: (object_identifier "
            "(dotted_prefix (simple_identifier)) (dotted_prefix (simple_identifier)) (simple_identifier)) like: "
            "(like_pattern (kw_like) pattern: " STR ") limit: (limit_clause (kw_limit) (integer_literal)))")},
      {"show tables with LIMIT ALL", "SHOW TABLES FROM SCHEMA db.s LIMIT ALL;"sv,
       STMT("(show_tables_statement (kw_show) (kw_tables) (kw_from) (kw_schema) schema: " ID2
            " limit: (limit_clause (kw_limit) (kw_all)))")},
      {"show schemas with LIKE", "SHOW SCHEMAS FROM DATABASE db LIKE 'x';"sv,
       STMT("(show_schemas_statement (kw_show) (kw_schemas) (kw_from) (kw_database) database: " ID
            " like: (like_pattern (kw_like) pattern: " STR "))")},
      {"LIMIT before LIKE", "SHOW SCHEMAS FROM DATABASE db LIMIT 1 LIKE 'x';"sv, ""},
      {"show databases with every part", "SHOW DATABASES FROM DATA CATALOG ACCOUNT '1', '2' LIKE 'a' IAM_ROLE 'r';"sv,
       STMT("(show_databases_statement (kw_show) (kw_databases) (kw_from) (kws_data_catalog (kw_data) (kw_catalog)) "
            "(kw_account) account_id: " STR " account_id: " STR " like: (like_pattern (kw_like) pattern: " STR
            ") iam_role: (iam_role (kw_iam_role) " STR "))")},
      {"show databases with ACCOUNT and no id", "SHOW DATABASES FROM DATA CATALOG ACCOUNT;"sv,
       STMT("(show_databases_statement (kw_show) (kw_databases) (kw_from) (kws_data_catalog (kw_data) (kw_catalog)) "
            "(kw_account))")},
      {"show databases has no LIMIT", "SHOW DATABASES FROM DATA CATALOG LIMIT 1;"sv, ""},
      {"show datashares", "SHOW DATASHARES LIKE 'd%';"sv,
       STMT("(show_datashares_statement (kw_show) (kw_datashares) like: (like_pattern (kw_like) pattern: " STR "))")},
      {"show external table with PARTITION", "SHOW EXTERNAL TABLE s.t PARTITION;"sv,
       STMT("(show_external_table_statement (kw_show) (kw_external) (kw_table) table_name: " ID2 " (kw_partition))")},
      {"show table", "SHOW TABLE t;"sv, STMT("(show_table_statement (kw_show) (kw_table) table_name: " ID ")")},
      {"show view", "SHOW VIEW v;"sv, STMT("(show_view_statement (kw_show) (kw_view) view: " ID ")")},
      {"show model ALL", "SHOW MODEL ALL;"sv, STMT("(show_model_statement (kw_show) (kw_model) (kw_all))")},
      {"show model by name", "SHOW MODEL m;"sv, STMT("(show_model_statement (kw_show) (kw_model) model: " ID ")")},
      {"show procedure", "SHOW PROCEDURE p;"sv,
       STMT("(show_procedure_statement (kw_show) (kw_procedure) procedure: " ID ")")},
      {"show procedure with parameters", "SHOW PROCEDURE s.p (a int, OUT VARCHAR, c INOUT NUMERIC(3));"sv,
       STMT("(show_procedure_statement (kw_show) (kw_procedure) procedure: " ID2
            " (procedure_parameter parameter: (simple_identifier) parameter_type: (type (custom_type " ID
            "))) (procedure_parameter parameter_mode: (parameter_mode (kw_out)) parameter_type: (type (varchar_type "
            "(kw_varchar)))) (procedure_parameter parameter: (simple_identifier) parameter_mode: (parameter_mode "
            "(kw_inout)) parameter_type: (type (numeric_type (kw_numeric) (integer_literal)))))")},
      {"show procedure with an empty parameter list", "SHOW PROCEDURE p ();"sv,
       STMT("(show_procedure_statement (kw_show) (kw_procedure) procedure: " ID ")")},
      {"show procedure parameter mode after the name only", "SHOW PROCEDURE p (INOUT c int);"sv, ""},
      {"show procedure with a trailing comma", "SHOW PROCEDURE p (int,);"sv, ""},
      {"LIKE pattern is a string", "SHOW DATASHARES LIKE d;"sv, ""},
      {"desc datashare of account and namespace", "DESC DATASHARE d OF ACCOUNT '1' NAMESPACE 'g';"sv,
       STMT("(desc_datashare_statement (kw_desc) (kw_datashare) datashare: " ID " (kw_of) (kw_account) account_id: " STR
            " (kw_namespace) namespace_guid: " STR ")")},
      {"desc datashare of namespace", "DESC DATASHARE d OF NAMESPACE 'g';"sv,
       STMT("(desc_datashare_statement (kw_desc) (kw_datashare) datashare: " ID " (kw_of) (kw_namespace) namespace_guid: " STR
            ")")},
      {"desc datashare OF needs NAMESPACE", "DESC DATASHARE d OF ACCOUNT '1';"sv, ""},
      {"desc identity provider", "DESC IDENTITY PROVIDER idp;"sv,
       STMT("(desc_identity_provider_statement (kw_desc) (kws_identity_provider (kw_identity) (kw_provider)) "
            "identity_provider: (simple_identifier))")},
      {"identity provider name is not qualified", "DESC IDENTITY PROVIDER a.b;"sv, ""},
      {"comment on a table", "COMMENT ON TABLE t IS 'x';"sv,
       STMT("(comment_statement (kw_comment) (kw_on) (kw_table) table_name: " ID " (kw_is) text: " STR ")")},
      {"comment on a column removed", "COMMENT ON COLUMN t.c IS NULL;"sv,
       STMT("(comment_statement (kw_comment) (kw_on) (kw_column) column: " ID2 " (kw_is) (kw_null))")},
      {"comment on a constraint", "COMMENT ON CONSTRAINT c ON t IS 'x';"sv,
       STMT("(comment_statement (kw_comment) (kw_on) (kw_constraint) constraint: " ID " (kw_on) constraint_table: " ID
            " (kw_is) text: " STR ")")},
      {"comment on a database with a dollar string", "COMMENT ON DATABASE d IS $$x$$;"sv,
       STMT("(comment_statement (kw_comment) (kw_on) (kw_database) database: " ID
            " (kw_is) text: (string_literal (dollar_quoted_string_literal)))")},
      {"comment on a view", "COMMENT ON VIEW v IS 'v';"sv,
       STMT("(comment_statement (kw_comment) (kw_on) (kw_view) view: " ID " (kw_is) text: " STR ")")},
      {"comment on a schema", "COMMENT ON SCHEMA s IS 'x';"sv, ""},
      {"comment text is a string", "COMMENT ON TABLE t IS 1;"sv, ""},
  };
  RunCorpus(cases);
}

// The isolation level comes before the access mode, and both are optional. BEGIN, END, COMMIT and
// ROLLBACK wrap their optional WORK or TRANSACTION in work_transaction, of which at most one is
// taken. START requires TRANSACTION, and there the keyword is a direct child of begin_statement
// without that wrapper.
TEST(SqlDmlCorpus, Transactions) {
  // READ has two roles here. In "READ COMMITTED READ WRITE" the first READ goes into
  // begin_isolation_level and the second opens the access mode directly under begin_statement. In
  // "REPEATABLE READ READ ONLY" the level ends after the first READ, so the two neighbouring words
  // land in different nodes.
  const CorpusCase cases[] = {
      {"BEGIN alone", "BEGIN;"sv, STMT("(begin_statement (kw_begin))")},
      {"BEGIN with every part", "BEGIN WORK ISOLATION LEVEL READ COMMITTED READ WRITE;"sv,
       STMT("(begin_statement (kw_begin) (work_transaction (kw_work)) (kws_isolation_level (kw_isolation) (kw_level)) "
            "(begin_isolation_level (kw_read) (kw_committed)) (kw_read) (kw_write))")},
      {"START TRANSACTION, REPEATABLE READ, READ ONLY", "START TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY;"sv,
       STMT("(begin_statement (kw_start) (kw_transaction) (kws_isolation_level (kw_isolation) (kw_level)) "
            "(begin_isolation_level (kw_repeatable) (kw_read)) (kw_read) (kw_only))")},
      {"SERIALIZABLE", "BEGIN ISOLATION LEVEL SERIALIZABLE;"sv,
       STMT("(begin_statement (kw_begin) (kws_isolation_level (kw_isolation) (kw_level)) (begin_isolation_level "
            "(kw_serializable)))")},
      {"READ UNCOMMITTED", "BEGIN TRANSACTION ISOLATION LEVEL READ UNCOMMITTED;"sv,
       STMT("(begin_statement (kw_begin) (work_transaction (kw_transaction)) (kws_isolation_level (kw_isolation) "
            "(kw_level)) (begin_isolation_level (kw_read) (kw_uncommitted)))")},
      {"START needs TRANSACTION", "START;"sv, ""},
      {"ISOLATION LEVEL needs a level", "BEGIN ISOLATION LEVEL;"sv, ""},
      {"access mode before the level", "BEGIN READ ONLY ISOLATION LEVEL SERIALIZABLE;"sv, ""},
      {"END TRANSACTION", "END TRANSACTION;"sv, STMT("(end_statement (kw_end) (work_transaction (kw_transaction)))")},
      {"COMMIT WORK", "COMMIT WORK;"sv, STMT("(commit_statement (kw_commit) (work_transaction (kw_work)))")},
      {"ABORT", "ABORT;"sv, STMT("(abort_statement (kw_abort))")},
      {"ROLLBACK TRANSACTION", "ROLLBACK TRANSACTION;"sv,
       STMT("(rollback_statement (kw_rollback) (work_transaction (kw_transaction)))")},
      {"ROLLBACK with both words", "ROLLBACK WORK TRANSACTION;"sv, ""},
  };
  RunCorpus(cases);
}

// PREPARE takes a query, INSERT, UPDATE or DELETE, but MERGE is refused. EXPLAIN takes those
// shapes and a table definition too, but neither a view definition nor COMMIT. The inner statement
// appears with its usual node type and without a query_statement around it.
TEST(SqlDmlCorpus, CursorsPreparedPlansAndCalls) {
  // A call keeps an empty expression_list for "s.p()" because its parentheses are required,
  // whereas "EXECUTE p" may leave them out and then has no list at all. A row count in FETCH needs
  // FORWARD before it; ALL and NEXT do not. DEALLOCATE reuses the prepare_plan node of PREPARE, so
  // the plan name is one level down in both statements.
  const CorpusCase cases[] = {
      {"declare a cursor", "DECLARE c CURSOR FOR SELECT a FROM t;"sv,
       STMT("(declare_statement (kw_declare) cursor: " ID " (kw_cursor) (kw_for) query: (select_expr (select_expr_header "
            "(kw_select)) select_list: (select_list (select_list_element " ID ")) from: (from_clause (kw_from) (from_item "
            "(from_item_table table_name: " ID ")))))")},
      {"declare of an insert", "DECLARE c CURSOR FOR INSERT INTO t VALUES (1);"sv, ""},
      {"fetch FORWARD a count", "FETCH FORWARD 10 FROM c;"sv,
       STMT("(fetch_statement (kw_fetch) (kw_forward) (integer_literal) (kw_from) cursor: " ID ")")},
      {"fetch FORWARD ALL", "FETCH FORWARD ALL FROM c;"sv,
       STMT("(fetch_statement (kw_fetch) (kw_forward) (kw_all) (kw_from) cursor: " ID ")")},
      {"fetch FORWARD alone", "FETCH FORWARD FROM c;"sv,
       STMT("(fetch_statement (kw_fetch) (kw_forward) (kw_from) cursor: " ID ")")},
      {"fetch NEXT", "FETCH NEXT FROM c;"sv, STMT("(fetch_statement (kw_fetch) (kw_next) (kw_from) cursor: " ID ")")},
      {"fetch ALL", "FETCH ALL FROM c;"sv, STMT("(fetch_statement (kw_fetch) (kw_all) (kw_from) cursor: " ID ")")},
      {"fetch FROM alone", "FETCH FROM c;"sv, STMT("(fetch_statement (kw_fetch) (kw_from) cursor: " ID ")")},
      {"fetch without FROM", "FETCH NEXT c;"sv, ""},
      {"fetch a count without FORWARD", "FETCH 10 FROM c;"sv, ""},
      {"close", "CLOSE c;"sv, STMT("(close_statement (kw_close) cursor: " ID ")")},
      {"prepare with types and an insert", "PREPARE p (int, VARCHAR) AS INSERT INTO t VALUES (1);"sv,
       STMT("(prepare_statement (prepare_plan (kw_prepare) plan: (simple_identifier)) (types (type (custom_type " ID
            ")) (type (varchar_type (kw_varchar)))) (kw_as) (insert_statement (insert_statement_header (kw_insert) "
            "(kw_into) table_name: " ID ") (insert_statement_values_clause (insert_statement_values (kw_values) "
            "(insert_statement_row expression: (integer_literal))))))")},
      {"prepare of a query", "PREPARE p AS SELECT 1;"sv,
       STMT("(prepare_statement (prepare_plan (kw_prepare) plan: (simple_identifier)) (kw_as) " SELECT_1 ")")},
      {"prepare of an update", "PREPARE p AS UPDATE t SET a = 1;"sv,
       STMT("(prepare_statement (prepare_plan (kw_prepare) plan: (simple_identifier)) (kw_as) (update_statement "
            "(kw_update) table_name: " ID " (set_columns (kw_set) column: " ID " expr: (integer_literal))))")},
      {"prepare of a delete", "PREPARE p AS DELETE FROM t;"sv,
       STMT("(prepare_statement (prepare_plan (kw_prepare) plan: (simple_identifier)) (kw_as) (delete_statement "
            "(kw_delete) (kw_from) (table_or_mview table_or_mview: " ID ")))")},
      {"prepare of a merge", "PREPARE p AS MERGE INTO t USING s ON a;"sv, ""},
      {"positional parameters are no SQL tokens", "PREPARE p (int) AS SELECT $1;"sv, ""},
      {"execute with arguments", "EXECUTE p (1, 'a');"sv,
       STMT("(execute_statement (kw_execute) plan: (simple_identifier) (expression_list (integer_literal) " STR "))")},
      {"execute without arguments", "EXECUTE p;"sv, STMT("(execute_statement (kw_execute) plan: (simple_identifier))")},
      {"deallocate needs PREPARE", "DEALLOCATE p;"sv, ""},
      {"deallocate", "DEALLOCATE PREPARE p;"sv,
       STMT("(deallocate_statement (kw_deallocate) (prepare_plan (kw_prepare) plan: (simple_identifier)))")},
      {"call with arguments", "CALL p(1, 'x');"sv,
       STMT("(call_statement (kw_call) (procedure_call_expression procedure: " ID " (expression_list (integer_literal) " STR
            ")))")},
      {"call without arguments", "CALL s.p();"sv,
       STMT("(call_statement (kw_call) (procedure_call_expression procedure: " ID2 " (expression_list)))")},
      {"call needs the parentheses", "CALL p;"sv, ""},
      {"cancel with a message", "CANCEL 123 'msg';"sv, STMT("(cancel_statement (kw_cancel) (integer_literal) " STR ")")},
      {"cancel", "CANCEL 123;"sv, STMT("(cancel_statement (kw_cancel) (integer_literal))")},
      {"cancel of a name", "CANCEL p;"sv, ""},
      {"explain verbose query", "EXPLAIN VERBOSE SELECT 1;"sv,
       STMT("(explain_statement (kw_explain) (kw_verbose) " SELECT_1 ")")},
      {"explain of an insert", "EXPLAIN INSERT INTO t VALUES ();"sv,
       STMT("(explain_statement (kw_explain) (insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (insert_statement_values_clause (insert_statement_values (kw_values) (insert_statement_row)))))")},
      {"explain of a delete after WITH", "EXPLAIN WITH q AS (SELECT 1) DELETE FROM t;"sv,
       STMT("(explain_statement (kw_explain) (delete_statement (with_clause (kw_with) (cte_entry alias_name: "
            "(simple_identifier) (kw_as) " SELECT_1 ")) (kw_delete) (kw_from) (table_or_mview table_or_mview: " ID
            ")))")},
      {"explain of a transaction statement", "EXPLAIN COMMIT;"sv, ""},
      {"explain of a table definition", "EXPLAIN VERBOSE CREATE TEMP TABLE t AS SELECT 1;"sv,
       STMT("(explain_statement (kw_explain) (kw_verbose) (create_table_statement (kw_create) (kw_temp) (kw_table) "
            "table_name: " ID " (as_query (kw_as) " SELECT_1 ")))")},
      {"explain of a view definition", "EXPLAIN CREATE VIEW v AS SELECT 1;"sv, ""},
  };
  RunCorpus(cases);
}

// Field names as the host reads them, through a cursor, with the text each
// field covers.
TEST(SqlDmlFields, ThroughACursor) {
  // One valid input with the full list that Fields must return for it, in order. A missing, extra
  // or reordered entry makes the vectors unequal.
  struct FieldCase {
    // Given to both Parse and Fields, since the offsets in the tree are meaningful only for this
    // text.
    std::string_view input;
    std::vector<std::string> fields;
  };
  const FieldCase cases[] = {
      {"MERGE INTO t USING s x ON t.id = x.id WHEN MATCHED THEN UPDATE SET a = 1 "
       "WHEN NOT MATCHED THEN INSERT VALUES (1) REMOVE DUPLICATES;",
       {"target_table: object_identifier 't'", "source_table: object_identifier 's'",
        "alias_name: simple_identifier 'x'", "match_condition: binary_expression 't.id = x.id'",
        "when_matched: when_matched 'WHEN MATCHED THEN UPDATE SET a = 1'",
        "when_not_matched: when_not_matched 'WHEN NOT MATCHED THEN INSERT VALUES (1)'",
        "remove_duplicates: kw_remove 'REMOVE'", "remove_duplicates: kw_duplicates 'DUPLICATES'"}},
      {"COPY s.t FROM 's3://b' ACCESS_KEY_ID 'k' SECRET_ACCESS_KEY 'x' FORMAT CSV NULL 'n', '';",
       {"table_name: object_identifier 's.t'", "data_source: string_literal ''s3://b''",
        "authorization: authorization 'ACCESS_KEY_ID 'k' SECRET_ACCESS_KEY 'x''", "format_as: format_as 'FORMAT CSV'",
        "copy_parameters: copy_parameters 'NULL 'n', '''"}},
      {"COPY t FROM 's' WITH CREDENTIALS 'c' JSON;",
       {"table_name: object_identifier 't'", "data_source: string_literal ''s''",
        "authorization: authorization 'WITH CREDENTIALS 'c''", "format_as: format_as 'JSON'"}},
      {"WITH q AS (SELECT 1) DELETE t USING a, b WHERE t.x = a.x;",
       {"alias_name: simple_identifier 'q'", "select_list: select_list '1'", "table_or_mview: object_identifier 't'",
        "table_name: object_identifier 'a'", "table_name: object_identifier 'b'", "left: object_identifier 't.x'",
        "operator: = '='", "right: object_identifier 'a.x'"}},
      {"UPDATE t SET a = 1, b = DEFAULT, c = a;",
       {"table_name: object_identifier 't'", "column: object_identifier 'a'", "expr: integer_literal '1'",
        "column: object_identifier 'b'", "column: object_identifier 'c'", "expr: object_identifier 'a'"}},
      {"INSERT INTO t (a) VALUES (a + 1, DEFAULT);",
       {"table_name: object_identifier 't'", "column: object_identifier 'a'", "expression: binary_expression 'a + 1'"}},
      {"SHOW DATABASES FROM DATA CATALOG ACCOUNT '1' IAM_ROLE DEFAULT;",
       {"account_id: string_literal ''1''", "iam_role: iam_role 'IAM_ROLE DEFAULT'"}},
      {"SHOW TABLES FROM SCHEMA s LIKE 'a' LIMIT 3;",
       {"schema: object_identifier 's'", "like: like_pattern 'LIKE 'a''", "limit: limit_clause 'LIMIT 3'"}},
      {"DESC DATASHARE d OF ACCOUNT 'a' NAMESPACE 'n';",
       {"datashare: object_identifier 'd'", "account_id: string_literal ''a''", "namespace_guid: string_literal ''n''"}},
      {"COMMENT ON CONSTRAINT k ON s.t IS 'x';",
       {"constraint: object_identifier 'k'", "constraint_table: object_identifier 's.t'", "text: string_literal ''x''"}},
      {"ANALYZE COMPRESSION t (a) COMPROWS 10;",
       {"table_name: object_identifier 't'", "columns: columns '(a)'", "numrows: integer_literal '10'"}},
      {"VACUUM t TO 50 PERCENT;", {"table_name: object_identifier 't'", "threshold: integer_literal '50'"}},
      {"SET SESSION x TO 'y';", {"parameter: simple_identifier 'x'"}},
      {"DECLARE c CURSOR FOR SELECT 1;", {"cursor: object_identifier 'c'", "query: select_expr 'SELECT 1'"}},
      {"DEALLOCATE PREPARE p;", {"plan: simple_identifier 'p'"}},
      {"CALL p(1);", {"procedure: object_identifier 'p'"}},
  };
  for (const Build& b : kBuilds) {
    // Made anew for each build because a parser is tied to one language; the cases of that build
    // then share it.
    auto parser = MakeParser(b.language());
    for (const FieldCase& c : cases) {
      auto tree = Parse(parser.get(), c.input);
      // An ASSERT, unlike the corpus checks: fields read from an error tree would say nothing
      // useful, so the test stops at the first input that does not parse cleanly, leaving later
      // inputs and builds unchecked in that run.
      ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << b.name << ": " << c.input;
      // Compares whole vectors, so a failure prints both lists and shows which entry moved or is
      // absent.
      EXPECT_EQ(Fields(tree.get(), c.input), c.fields) << b.name << ": " << c.input;
    }
  }
}

// The statement terminator belongs to query_statement; the insert's own
// parentheses are children of insert_statement_select.
TEST(SqlDmlFields, ParenthesisedInsertQueryExtents) {
  // The text is 25 bytes long: the table name is byte 12, the parentheses are bytes 14 and 23, and
  // the semicolon is byte 24. Any change to it, even to a space, shifts the ranges expected below.
  const std::string_view text = "INSERT INTO t (SELECT 1);";
  // Uses a single build, unlike the other tests here. That the builds agree on this statement's
  // tree is checked in the corpus, where positions are not printed.
  auto parser = MakeParser(tree_sitter_redshift());
  auto tree = Parse(parser.get(), text);
  // The dump also shows unnamed tokens, in quotes, which is why the parentheses and the semicolon
  // can be checked here. Ends are exclusive and white space between tokens belongs to the common
  // parent: the header ends at 13 and the values clause starts at 14. insert_statement ends at 24,
  // and the semicolon at 24-25 is its sibling.
  EXPECT_EQ(CursorDump(tree.get()),
            "source_file 0-25\n"
            "  query_statement 0-25\n"
            "    insert_statement 0-24\n"
            "      insert_statement_header 0-13\n"
            "        kw_insert 0-6\n"
            "        kw_into 7-11\n"
            "        table_name: object_identifier 12-13\n"
            "          simple_identifier 12-13\n"
            "      insert_statement_values_clause 14-24\n"
            "        insert_statement_select 14-24\n"
            "          \"(\" 14-15\n"
            "          select_expr 15-23\n"
            "            select_expr_header 15-21\n"
            "              kw_select 15-21\n"
            "            select_list: select_list 22-23\n"
            "              select_list_element 22-23\n"
            "                integer_literal 22-23\n"
            "          \")\" 23-24\n"
            "    \";\" 24-25\n");
}

// Keywords of these statements are case-blind and stay ordinary names
// wherever the grammar cannot take them.
TEST(SqlDmlCorpus, KeywordsAreCaseBlindAndNotReserved) {
  // Quoting decides between a keyword and a name: SHOW "all" gives a variable, while a bare ALL in
  // that place is read as kw_all. The second case holds two statements, so it cannot use STMT,
  // which describes only one. Both the words copy, vacuum and merge, which start statements
  // elsewhere, and the unsupported unload serve as names here.
  const CorpusCase cases[] = {
      {"mixed case", "Insert into T Default Values;"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (insert_statement_values_clause (kws_default_values (kw_default) (kw_values))))")},
      {"statement words as table names", "TRUNCATE copy; LOCK vacuum, merge;"sv,
       "(source_file (query_statement (truncate_statement (kw_truncate) (table_or_mview table_or_mview: " ID
       "))) (query_statement (lock_statement (kw_lock) table_name: " ID " table_name: " ID ")))"},
      {"a quoted keyword is a name", "SHOW \"all\";"sv,
       STMT("(show_statement (kw_show) variable: " ID ")")},
      {"unused keyword words are identifiers", "SET unload TO 1;"sv,
       STMT("(set_statement (kw_set) parameter: (simple_identifier) (kw_to) (integer_literal))")},
  };
  RunCorpus(cases);
}

// Tarn blocks and injections inside and around these statements: END the
// statement and the block marker are told apart, a block in value position
// yields one expression (DEFAULT there is a plain name), and SET takes no
// injection as its value.
TEST(SqlDmlCorpus, TarnBlocksAndInjections) {
  // A block around whole statements stands directly under source_file, without a query_statement,
  // so its case does not use STMT. Each statement inside a branch keeps its own semicolon and
  // query_statement. In value position the whole block is a single expression field, and the
  // DEFAULT in its else branch turns into an object_identifier where a plain row would give
  // kw_default. An injected table name still sits inside an object_identifier, so readers of
  // table_name find the usual node type.
  const CorpusCase cases[] = {
      {"transaction statements in the branches of a block", "#+if x then BEGIN; END; #+else ROLLBACK; #+end"sv,
       "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: "
       "(tarn_Identifier) (tarnThenMarker) body: (tarn_CodeBlockBody (query_statement (begin_statement (kw_begin))) "
       "(query_statement (end_statement (kw_end))))) (tarn_BlockIf_Statement_ElseBranch (tarnElseMarker) body: "
       "(tarn_CodeBlockBody (query_statement (rollback_statement (kw_rollback))))) (tarnEndMarker)))"},
      {"block as an inserted value", "INSERT INTO t VALUES (#+if x then 1 #+else DEFAULT #+end);"sv,
       STMT("(insert_statement (insert_statement_header (kw_insert) (kw_into) table_name: " ID
            ") (insert_statement_values_clause (insert_statement_values (kw_values) (insert_statement_row expression: "
            "(tarn_BlockIf_Expr (tarn_BlockIf_Expr_IfBranch (tarnIfMarker) condition: (tarn_Identifier) "
            "(tarnThenMarker) body: (integer_literal)) (tarn_BlockIf_Expr_ElseBranch (tarnElseMarker) body: " ID
            ") (tarnEndMarker))))))")},
      {"injections as COPY target and column", "COPY {{ t }} ({{ c }}) FROM 's' IAM_ROLE 'r';"sv,
       STMT("(copy_statement (kw_copy) table_name: (object_identifier (tarn_inject_SimpleExpr (tarn_Expr expr: "
            "(tarn_Identifier)))) (columns column: (object_identifier (tarn_inject_SimpleExpr (tarn_Expr expr: "
            "(tarn_Identifier))))) (kw_from) data_source: " STR " " IAM_ROLE_STR ")")},
      {"injection as a SET value", "SET x TO {{ v }};"sv, ""},
  };
  RunCorpus(cases);
}

// Starting texts for the random edits, several statements each so that an edit in one has
// neighbours before and after it. They mix statements with lists, strings and optional parts,
// where a small edit can change how the following tokens group.
const char* const kDocuments[] = {
    "INSERT INTO s.t (a, b) VALUES (1, DEFAULT), (2, 'x');\nUPDATE t SET a = a + 1 FROM u WHERE t.id = u.id;\n"
    "DELETE FROM t USING u WHERE t.id = u.id;\nTRUNCATE TABLE t;\n",
    "MERGE INTO t USING s x ON t.id = x.id WHEN MATCHED THEN UPDATE SET a = 1 WHEN NOT MATCHED THEN INSERT VALUES (1);\n"
    "COPY t FROM 's3://b/k' IAM_ROLE 'arn' FORMAT AS CSV DELIMITER ',';\n",
    "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY;\nDECLARE c CURSOR FOR SELECT a FROM t;\nFETCH FORWARD 5 FROM c;\n"
    "CLOSE c;\nCOMMIT;\n",
    "SET search_path TO 'x';\nSHOW TABLES FROM SCHEMA s LIKE 'a%' LIMIT 10;\nCOMMENT ON TABLE t IS 'c';\n"
    "PREPARE p (int) AS SELECT 1;\nEXECUTE p (1);\nDEALLOCATE PREPARE p;\nVACUUM FULL t TO 90 PERCENT;\n",
};

// Besides keywords these include openers without their partner: a quote, a parenthesis, "--" and
// "$$". Placed early in a document they change how much later text is read, which is hard for a
// parser that reuses parts of an old tree. Some words end in a space and stay separate from what
// follows; others can fuse with it, as "SET" before "a" gives SETa.
const char* const kFragments[] = {"'",      ";",    ",",      " ",     "\n", "(",       ")",       "--",
                                  "INTO ",  "FROM", "SET",    "a",     "1",  "DEFAULT", "VALUES",  "WHEN",
                                  "ONLY",   ".",    "TABLE ", "WHERE", "=",  "$$",      "{{ x }}", "ALL"};

TEST(SqlDmlIncremental, ReparseAfterRandomEditsEqualsFreshParse) {
  for (const Build& b : kBuilds) {
    // Created inside the loop with a constant seed, so each build starts from the same random
    // sequence and a failure can be repeated. Moving it out of the loop would give the later
    // builds other edits.
    std::mt19937 rng(103);
    // With four documents, 15 runs for each and 6 edits in a run, the plan comes to 360 edits for
    // a build. The designated initialisers have to follow the order in which the struct declares
    // its members.
    RandomEdits plan{.documents = kDocuments, .fragments = kFragments,
                     .runs_per_document = 15, .edits_per_run = 6, .max_cut = 5, .label = b.name};
    RandomEditTally tally = CheckRandomEdits(b.language(), plan, rng);
    // Guards against a hollow pass: if no edited text counted as valid, the comparison would have
    // covered broken input alone. The fragments and the cut size should stay mild enough to keep
    // this above zero.
    EXPECT_GT(tally.valid, 0) << b.name;
  }
}

// One valid text of every statement kind, then cut, spliced with keywords
// and punctuation of these statements, or given random bytes: every build
// answers with a well-formed tree.
TEST(SqlDmlRobustness, MutatedStatementsGiveWellFormedTrees) {
  // Each seed has to be valid on its own in all the builds, which is checked before it is mutated.
  // A new statement kind needs an entry here to be covered by the mutations.
  const char* const seeds[] = {
      "INSERT INTO t (a) VALUES (1, DEFAULT);", "INSERT t DEFAULT VALUES;", "INSERT INTO t (SELECT 1);",
      "UPDATE t x SET a = 1 FROM u WHERE b;", "DELETE FROM t USING u WHERE a;", "TRUNCATE TABLE t;",
      "MERGE INTO t USING s ON a WHEN MATCHED THEN DELETE WHEN NOT MATCHED THEN INSERT VALUES (1) REMOVE DUPLICATES;",
      "COPY t (a) FROM 's' ACCESS_KEY_ID 'k' SECRET_ACCESS_KEY 'x' REGION 'r' FORMAT AS CSV DELIMITER ',';",
      "VACUUM REINDEX t TO 5 PERCENT BOOST;", "ANALYZE VERBOSE t (a) ALL COLUMNS;",
      "ANALYZE COMPRESSION t (a) COMPROWS 9;", "REFRESH MATERIALIZED VIEW v;", "LOCK TABLE a, b;",
      "SET SESSION x TO 'y';", "RESET ALL;", "SET LOCAL SESSION AUTHORIZATION u;", "SHOW x;",
      "SHOW COLUMNS FROM TABLE t LIKE 'a' LIMIT 1;", "SHOW TABLES FROM SCHEMA s;",
      "SHOW SCHEMAS FROM DATABASE d;", "SHOW DATABASES FROM DATA CATALOG ACCOUNT '1' IAM_ROLE 'r';",
      "SHOW DATASHARES;", "SHOW EXTERNAL TABLE t PARTITION;", "SHOW TABLE t;", "SHOW VIEW v;", "SHOW MODEL m;",
      "SHOW PROCEDURE p (a int);", "DESC DATASHARE d OF NAMESPACE 'n';", "DESC IDENTITY PROVIDER i;",
      "COMMENT ON CONSTRAINT c ON t IS 'x';", "START TRANSACTION ISOLATION LEVEL READ COMMITTED READ ONLY;",
      "END WORK;", "COMMIT;", "ABORT;", "ROLLBACK;", "DECLARE c CURSOR FOR SELECT 1;", "FETCH FORWARD 2 FROM c;",
      "CLOSE c;", "PREPARE p (int) AS DELETE FROM t;", "EXECUTE p (1);", "DEALLOCATE PREPARE p;", "CALL p(1);",
      "CANCEL 1 'm';", "EXPLAIN VERBOSE UPDATE t SET a = 1;", "EXPLAIN CREATE TABLE t (a int);",
  };
  // Many of these open something and do not close it, such as a quote, "$$", "{{", a comment or a
  // block, and others close what was not opened. "\xff" is a byte that cannot occur in valid
  // UTF-8.
  const char* const splices[] = {"INSERT ", "VALUES", "DEFAULT", "SET ", "FROM ", "WHEN MATCHED THEN", "IAM_ROLE",
                                 "ONLY", "(", ")", ",", ";", "'", "$$", "{{", "}}", "#+if x then", "#+end", "--",
                                 "/*", "\xff"};
  // One generator runs through all builds, so each build meets different mutations, unlike the
  // incremental test, which seeds afresh. The constant seed keeps a run repeatable, but adding or
  // removing a seed text or changing the splice list alters the draws that come after it.
  std::mt19937 rng(1403);
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    for (const char* seed : seeds) {
      auto clean = Parse(parser.get(), seed);
      // Proves that the mutations start from valid text. It is an EXPECT, so a seed that fails is
      // reported and is still mutated below.
      EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(clean.get()))) << b.name << ": " << seed;
      for (int i = 0; i < 25; ++i) {
        // Copies the seed afresh each time, so a text differs from its seed by one mutation and
        // changes do not pile up over the 25 rounds.
        std::string text = seed;
        // The position runs from 0 to the size inclusive, so text can also be added after the last
        // byte. The + 1 also keeps the modulus above zero.
        size_t at = rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0:
            // Removes one to six bytes, fewer when the end is closer, since erase stops at the end
            // of the string. With "COMMIT;" and position 5, a cut of 6 takes only "T;" and leaves
            // "COMMI". At the position equal to the size it removes nothing, which is allowed, and
            // the seed is parsed unchanged.
            text.erase(at, 1 + rng() % 6);
            break;
          case 1:
            // Insertion ignores token borders. "ONLY" placed before the semicolon of "COMMIT;"
            // gives "COMMITONLY;", a single new word, whereas the same splice at a space adds a
            // keyword.
            text.insert(at, splices[rng() % std::size(splices)]);
            break;
          default:
            // Inserts one byte of any value from 0 to 255, so the text may hold a zero byte or
            // break a UTF-8 sequence. The length must therefore be taken from text.size() and not
            // from a terminator.
            text.insert(at, 1, static_cast<char>(rng() & 0xFF));
            break;
        }
        auto tree = Parse(parser.get(), text);
        // The error flag is not looked at, because a mutated text may be valid or not; what counts
        // is the structure of the tree against the length of the text. A fatal failure inside the
        // helper leaves only the helper, so the macro is needed to stop the test here and to print
        // the build and the text. The cast fits the runtime's 32-bit byte offsets.
        ASSERT_NO_FATAL_FAILURE(CheckWellFormed(ts_tree_root_node(tree.get()), static_cast<uint32_t>(text.size())))
            << b.name << ": " << text;
      }
    }
  }
}

// Long lists and deep nesting inside these statements parse without
// exhausting anything.
TEST(SqlDmlRobustness, LongListsAndDeepNesting) {
  // The first row is "(0)" and the loop adds rows 1 to 19999, each with a DEFAULT, which makes
  // 20000 rows. The first row has one entry and the others two; the grammar does not compare row
  // lengths, so the statement is still valid.
  std::string rows = "INSERT INTO t VALUES (0)";
  for (int i = 1; i < 20000; ++i) rows += ", (" + std::to_string(i) + ", DEFAULT)";
  rows += ";";
  // Puts the literal 1 inside 5000 pairs of parentheses, so the depth grows and not the width. The
  // two loops must keep the same count, or the text would be unbalanced and the error check below
  // would fail.
  std::string nested = "UPDATE t SET a = ";
  for (int i = 0; i < 5000; ++i) nested += "(";
  nested += "1";
  for (int i = 0; i < 5000; ++i) nested += ")";
  nested += ";";
  // NULL acts as the name of the COPY parameter here and '' is its first value; the loop then adds
  // 20000 more, 20001 in all, under one name. Repeating the name instead would be an error, since
  // a COPY takes one parameter.
  std::string params = "COPY t FROM 's' IAM_ROLE 'r' NULL ''";
  for (int i = 0; i < 20000; ++i) params += ", 'x'";
  params += ";";
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    // Lists pointers, because a braced list of the strings themselves would copy each of these
    // long texts for every build.
    for (const std::string* text : {&rows, &nested, &params}) {
      auto tree = Parse(parser.get(), *text);
      TSNode root = ts_tree_root_node(tree.get());
      // Only the first 40 characters go into the message, enough to tell the three texts apart
      // without printing all of a very long one.
      EXPECT_FALSE(ts_node_has_error(root)) << b.name << ": " << text->substr(0, 40);
      // Together with the clear error flag this shows that the tree reaches the last byte, so a
      // parse that gave up part of the way through a long list could not pass unnoticed.
      EXPECT_EQ(ts_node_end_byte(root), text->size());
    }
  }
}

}  // namespace
}  // namespace tarn::testing
