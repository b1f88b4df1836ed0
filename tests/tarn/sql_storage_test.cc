// The storage statements of the SQL language: databases, datashares,
// schemas, external schemas and tables, tables and ALTER TABLE, views and
// materialized views, their DROP statements, and CREATE INDEX where a build
// has it. Each statement family is a table of inputs with the tree every
// build must give (the three builds share these rules); invalid inputs are
// checked by the error flag only. Fields on keyword and punctuation
// children, which the S-expression does not show, are read through a cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tarn/edit_fuzz.h"
#include "tarn/sql_core_support.h"
#include "tarn/tarn_test_support.h"

namespace tarn::testing {
namespace {

using namespace std::string_view_literals;
using sql::Build;
using sql::kBuilds;

// One row of a table. The input is a string_view built from an "sv" literal, so its length travels
// with it and no strlen is needed. The tree is the whole expected S-expression and is compared as
// text, so a missing space or field label fails the row. The name goes only into the failure
// message, where it tells rows of one table apart, since a test runs its entire table in a single
// body.
struct Case {
  const char* name;
  std::string_view input;
  const char* tree;  // nullptr: not a clean parse
};

// Recurring subtrees.
#define ID "(object_identifier (simple_identifier))"
// A dotted name: the part before the last dot sits in dotted_prefix and the last name is its
// sibling. For "s.t" the prefix holds "s" and the second simple_identifier is "t". The rows use
// this for names of two parts; a name without a dot has no dotted_prefix at all and is written
// with ID.
#define QID "(object_identifier (dotted_prefix (simple_identifier)) (simple_identifier))"
#define STR "(string_literal (quoted_string_literal))"
// A type word that has no node of its own parses as a name inside custom_type. INT, INTEGER and
// DATE take this form in the rows below, while VARCHAR, TEXT and DECIMAL give varchar_type and
// decimal_type. If a grammar gains a keyword for one of these words, the rows that use this macro
// for it have to change.
#define CUSTOM_TYPE "(type (custom_type " ID "))"
// An injection such as {{ t }} standing where a name is expected. It is wrapped in
// object_identifier just like a plain name, so the rule around it has the same shape in both
// cases, and a row for an injected name differs from the plain one only in this subtree.
#define INJECTED "(object_identifier (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_Identifier))))"
// The tree of "AS SELECT 1", the shortest query used after a table or view. It carries no field
// label, so a rule that puts a field on its query writes the label in front: the external table
// row has "query: " before it, while CREATE TABLE and CREATE VIEW have none.
#define AS_SELECT_1                                                                     \
  "(as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list " \
  "(select_list_element (integer_literal)))))"
// Wraps one statement as the entire file. The closing ";" leaves no node in the S-expression, so
// it is not shown here. A row with several statements closes and reopens query_statement inside
// the argument: the macro supplies only the first opening and the last closing parentheses, and
// the row on the remaining external schema sources writes the three joints between its four
// statements by hand.
#define STMT(s) "(source_file (query_statement " s "))"

// Shared nodes of the other statement files.
#define IAM_ROLE(x) "(iam_role (kw_iam_role) " x ")"
// Unlike IAM_ROLE, this includes the field label, because the external schema rule names its
// region child but not its IAM_ROLE child. It holds the form with the AS keyword; "REGION 'r'"
// without AS is covered by the cursor cases instead.
#define REGION_AS(x) "region: (region (kw_region) (kw_as) " x ")"
// The wrapper node and the field on its child have the same name, so both spellings are needed.
// ALTER TABLE ... APPEND FROM uses it around its source with either ID or QID, while the target
// table stands directly under its own target_table field.
#define TABLE_OR_MVIEW(x) "(table_or_mview table_or_mview: " x ")"
// One line in the format of FieldsThroughCursor: field, type, then the source text in quotes. The
// outer quotes come from that format and the inner pair from the SQL string, so the text REGION
// 'r' ends in two quotes. The final newline belongs to the line and has to stay, because the
// comparison is on the full output.
#define REGION_FIELDS "region region 'REGION 'r''\n"

// Runs a range of rows through each build with one parser per build, reused from row to row. The
// checks are EXPECT and not ASSERT, so one bad row does not hide the rows or builds after it. A
// rule that differs between builds cannot be stated in such a table, since the same expected tree
// is applied to every language.
void ExpectTreesInEveryBuild(const Case* begin, const Case* end) {
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    for (const Case* c = begin; c != end; ++c) {
      auto tree = Parse(parser.get(), c->input);
      // The flag on the root covers the whole tree: tree-sitter sets it when any descendant is an
      // error node or a token that the parser had to supply as missing. One query is therefore
      // enough, and a deep walk is not needed.
      const bool has_error = ts_node_has_error(ts_tree_root_node(tree.get()));
      if (c->tree == nullptr) {
        // For an invalid input only the presence of an error is fixed. The shape that error
        // recovery gives is printed to help with a failure but not compared, so a change in
        // recovery that still reports an error does not break these rows.
        EXPECT_TRUE(has_error) << b.name << ": " << c->name << "\n" << SExpr(tree.get());
      } else {
        EXPECT_FALSE(has_error) << b.name << ": " << c->name << "\n" << SExpr(tree.get());
        // Runs even when the check before it failed, so a row that should be clean reports both
        // the error flag and the difference between the two trees.
        EXPECT_EQ(SExpr(tree.get()), c->tree) << b.name << ": " << c->name;
      }
    }
  }
}

// Takes the table by reference to an array, so the compiler deduces N and a row added to a table
// is picked up without a count to maintain. A plain pointer would have lost the length. The call
// inside has two arguments and so resolves to the overload above, not to this template again.
template <size_t N>
void ExpectTreesInEveryBuild(const Case (&cases)[N]) {
  ExpectTreesInEveryBuild(cases, cases + N);
}

// CREATE DATABASE takes its options in one fixed order: owner, connection limit, collation,
// isolation level, source. COLLATE before WITH OWNER is therefore an error. ALTER DATABASE accepts
// an isolation level after another action but not before one, and it also accepts no action at
// all. The shared nodes carry fields under CREATE, as in "isolation_level: (isolation_level ...",
// and none under ALTER, which is why the two sets of rows cannot share their subtrees.
const Case kDatabases[] = {
    {"every option in order, from a datashare with an account", "CREATE DATABASE d WITH OWNER = u CONNECTION LIMIT 10 COLLATE CASE_INSENSITIVE ISOLATION LEVEL SERIALIZABLE FROM DATASHARE s OF ACCOUNT '123' NAMESPACE 'ns';"sv,
     STMT("(create_database_statement (kw_create) (kw_database) database: " ID " with_owner: (with_owner (kw_with) (kw_owner) user: (simple_identifier)) connection_limit: (connection_limit (kws_connection_limit (kw_connection) (kw_limit)) limit: (integer_literal)) collate: (collate (kw_collate) (kw_case_insensitive)) isolation_level: (isolation_level (kws_isolation_level (kw_isolation) (kw_level)) (kw_serializable)) from_datashare: (from_datashare (kw_from) (kw_datashare) datashare: " ID " (kw_of) (kw_account) account_id: " STR " (kw_namespace) namespace_guid: " STR "))")},
    {"owner without WITH, unlimited connections, no account", "CREATE DATABASE d OWNER u CONNECTION LIMIT UNLIMITED FROM DATASHARE s OF NAMESPACE 'ns';"sv,
     STMT("(create_database_statement (kw_create) (kw_database) database: " ID " with_owner: (with_owner (kw_owner) user: (simple_identifier)) connection_limit: (connection_limit (kws_connection_limit (kw_connection) (kw_limit)) (kw_unlimited)) from_datashare: (from_datashare (kw_from) (kw_datashare) datashare: " ID " (kw_of) (kw_namespace) namespace_guid: " STR "))")},
    {"from an ARN without the data catalog schema", "CREATE DATABASE d FROM ARN 'a' WITH NO DATA CATALOG SCHEMA IAM_ROLE DEFAULT;"sv,
     STMT("(create_database_statement (kw_create) (kw_database) database: " ID " from_arn: (from_arn (kw_from) (kw_arn) " STR " (kw_with) (kw_no) (kws_data_catalog (kw_data) (kw_catalog)) (kw_schema) " IAM_ROLE("(kw_default)") "))")},
    {"from an ARN with the data catalog schema", "CREATE DATABASE d FROM ARN 'arn' WITH DATA CATALOG SCHEMA 'sch' IAM_ROLE 'r';"sv,
     STMT("(create_database_statement (kw_create) (kw_database) database: " ID " from_arn: (from_arn (kw_from) (kw_arn) " STR " (kw_with) (kws_data_catalog (kw_data) (kw_catalog)) (kw_schema) " STR " " IAM_ROLE(STR) "))")},
    {"options out of order", "CREATE DATABASE d COLLATE CASE_SENSITIVE WITH OWNER u;"sv,
     nullptr},
    {"alter with no action", "ALTER DATABASE d;"sv,
     STMT("(alter_database_statement (kw_alter) (kw_database) database: " ID ")")},
    {"rename then isolation level", "ALTER DATABASE d RENAME TO e ISOLATION LEVEL SNAPSHOT;"sv,
     STMT("(alter_database_statement (kw_alter) (kw_database) database: " ID " (rename_to (kw_rename) (kw_to) new_name: " ID ") (isolation_level (kws_isolation_level (kw_isolation) (kw_level)) (kw_snapshot)))")},
    {"connection limit then isolation level", "ALTER DATABASE d CONNECTION LIMIT 5 ISOLATION LEVEL SERIALIZABLE;"sv,
     STMT("(alter_database_statement (kw_alter) (kw_database) database: " ID " (connection_limit (kws_connection_limit (kw_connection) (kw_limit)) limit: (integer_literal)) (isolation_level (kws_isolation_level (kw_isolation) (kw_level)) (kw_serializable)))")},
    {"owner to the session user", "ALTER DATABASE d OWNER TO SESSION_USER;"sv,
     STMT("(alter_database_statement (kw_alter) (kw_database) database: " ID " (owner_to (kw_owner) (kw_to) (kw_session_user)))")},
    {"isolation level cannot come first of two", "ALTER DATABASE d ISOLATION LEVEL SNAPSHOT RENAME TO e;"sv,
     nullptr},
    {"refresh all tables in schemas", "ALTER DATABASE d INTEGRATION REFRESH ALL TABLES IN SCHEMA a, b;"sv,
     STMT("(alter_database_statement (kw_alter) (kw_database) database: " ID " (integration_refresh (kw_integration) (kw_refresh) (kw_all) (kw_tables) (kws_in_schema (kw_in) (kw_schema)) schema: " ID " schema: " ID "))")},
    {"refresh tables in error, no schema list", "ALTER DATABASE d INTEGRATION REFRESH INERROR TABLES;"sv,
     STMT("(alter_database_statement (kw_alter) (kw_database) database: " ID " (integration_refresh (kw_integration) (kw_refresh) (kw_inerror) (kw_tables)))")},
    {"refresh named tables", "ALTER DATABASE d INTEGRATION REFRESH TABLE s.t, u;"sv,
     STMT("(alter_database_statement (kw_alter) (kw_database) database: " ID " (integration_refresh (kw_integration) (kw_refresh) (kw_table) table_name: " QID " table_name: " ID "))")},
    {"refresh with an empty table list", "ALTER DATABASE d INTEGRATION REFRESH TABLE;"sv,
     STMT("(alter_database_statement (kw_alter) (kw_database) database: " ID " (integration_refresh (kw_integration) (kw_refresh) (kw_table)))")},
    {"drop", "DROP DATABASE d;"sv,
     STMT("(drop_database_statement (kw_drop) (kw_database) database: " ID ")")},
    {"drop needs the name", "DROP DATABASE;"sv,
     nullptr},
};

// The rows fix both sides of a limit: six MANAGEDBY ADX clauses parse, each with its own field,
// and seven do not. Actions of ALTER DATASHARE follow each other without commas, while a comma
// joins names within one action, so "ADD TABLE a, ADD SCHEMA s" fails after the comma. Note where
// SET lands: for PUBLICACCESSIBLE it is inside public_accessible, for INCLUDENEW directly under
// configure_properties.
const Case kDatashares[] = {
    {"public accessibility with SET and \"=\"", "CREATE DATASHARE d SET PUBLICACCESSIBLE = TRUE MANAGEDBY ADX;"sv,
     STMT("(create_datashare_statement (kw_create) (kw_datashare) datashare: " ID " public_accessible: (public_accessible (kw_set) (kw_publicaccessible) (boolean_literal (kw_true))) managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)))")},
    {"public accessibility alone", "CREATE DATASHARE d PUBLICACCESSIBLE FALSE;"sv,
     STMT("(create_datashare_statement (kw_create) (kw_datashare) datashare: " ID " public_accessible: (public_accessible (kw_publicaccessible) (boolean_literal (kw_false))))")},
    {"two MANAGEDBY ADX clauses", "CREATE DATASHARE d MANAGEDBY ADX MANAGEDBY ADX;"sv,
     STMT("(create_datashare_statement (kw_create) (kw_datashare) datashare: " ID " managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)) managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)))")},
    {"six MANAGEDBY ADX clauses", "CREATE DATASHARE d MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX;"sv,
     STMT("(create_datashare_statement (kw_create) (kw_datashare) datashare: " ID " managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)) managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)) managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)) managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)) managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)) managed_by_adx: (managed_by_adx (kw_managedby) (kw_adx)))")},
    {"seven MANAGEDBY ADX clauses", "CREATE DATASHARE d MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX MANAGEDBY ADX;"sv,
     nullptr},
    {"every kind of action in a row", "ALTER DATASHARE d ADD TABLE a, s.b ADD SCHEMA s REMOVE FUNCTION f(int), g() ADD ALL TABLES IN SCHEMA s ADD ALL FUNCTIONS IN SCHEMA t SET PUBLICACCESSIBLE TRUE SET INCLUDENEW = FALSE FOR SCHEMA s;"sv,
     STMT("(alter_datashare_statement (kw_alter) (kw_datashare) datashare: " ID " (add_remove_objects (kw_add) (kw_table) table_name: " ID " table_name: " QID ") (add_remove_objects (kw_add) (kw_schema) schema: " ID ") (add_remove_objects (kw_remove) (kw_function) (function_without_argmode function: " ID " parameter_type: " CUSTOM_TYPE ") (function_without_argmode function: " ID ")) (add_remove_objects (kw_add) (kw_all) (kw_tables) (kws_in_schema (kw_in) (kw_schema)) all_tables_in_schema: " ID ") (add_remove_objects (kw_add) (kw_all) (kw_functions) (kws_in_schema (kw_in) (kw_schema)) all_functions_in_schema: " ID ") (configure_properties (public_accessible (kw_set) (kw_publicaccessible) (boolean_literal (kw_true)))) (configure_properties (kw_set) (kw_includenew) (boolean_literal (kw_false)) (kw_for) (kw_schema) schema: " ID "))")},
    {"empty object lists", "ALTER DATASHARE d ADD TABLE REMOVE SCHEMA;"sv,
     STMT("(alter_datashare_statement (kw_alter) (kw_datashare) datashare: " ID " (add_remove_objects (kw_add) (kw_table)) (add_remove_objects (kw_remove) (kw_schema)))")},
    {"alter needs an action", "ALTER DATASHARE d;"sv,
     nullptr},
    {"a comma between actions", "ALTER DATASHARE d ADD TABLE a, ADD SCHEMA s;"sv,
     nullptr},
    {"drop", "DROP DATASHARE d;"sv,
     STMT("(drop_datashare_statement (kw_drop) (kw_datashare) datashare: " ID ")")},
};

// The role of the first name depends on what follows it. In "CREATE SCHEMA s;" it is a schema
// element, but with AUTHORIZATION or QUOTA after it the same "s" becomes the schema field.
// Elements are separated by blanks, names in DROP SCHEMA by commas, so "DROP SCHEMA a b" is an
// error. After "QUOTA 5" the word "a" is not a unit, so the quota ends there and "a" starts the
// element list.
const Case kSchemas[] = {
    {"a lone name is a schema element", "CREATE SCHEMA s;"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema) schema_elements: (schema_elements " ID "))")},
    {"name, authorization and quota", "CREATE SCHEMA s AUTHORIZATION u QUOTA 10 GB;"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema) schema: " ID " authorization: (kw_authorization) user: (simple_identifier) quota: (quota (kw_quota) quota_value: (integer_literal) quota_unit: (memory_unit (kw_gb))))")},
    {"nothing after SCHEMA", "CREATE SCHEMA;"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema))")},
    {"if not exists with authorization", "CREATE SCHEMA IF NOT EXISTS s AUTHORIZATION u;"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) schema: " ID " authorization: (kw_authorization) user: (simple_identifier))")},
    {"names without authorization are all elements", "CREATE SCHEMA a b.c;"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema) schema_elements: (schema_elements " ID " " QID "))")},
    {"authorization without a name, then elements", "CREATE SCHEMA AUTHORIZATION u a b;"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema) authorization: (kw_authorization) user: (simple_identifier) schema_elements: (schema_elements " ID " " ID "))")},
    {"unlimited quota, then an element", "CREATE SCHEMA s QUOTA UNLIMITED a;"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema) schema: " ID " quota: (quota (kw_quota) (kw_unlimited)) schema_elements: (schema_elements " ID "))")},
    {"quota without a unit, then an element", "CREATE SCHEMA s QUOTA 5 a;"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema) schema: " ID " quota: (quota (kw_quota) quota_value: (integer_literal)) schema_elements: (schema_elements " ID "))")},
    {"rename", "ALTER SCHEMA s RENAME TO t;"sv,
     STMT("(alter_schema_statement (kw_alter) (kw_schema) schema: " ID " (rename_to (kw_rename) (kw_to) new_name: " ID "))")},
    {"owner", "ALTER SCHEMA s OWNER TO SESSION_USER;"sv,
     STMT("(alter_schema_statement (kw_alter) (kw_schema) schema: " ID " (owner_to (kw_owner) (kw_to) (kw_session_user)))")},
    {"quota", "ALTER SCHEMA s QUOTA 2 MB;"sv,
     STMT("(alter_schema_statement (kw_alter) (kw_schema) schema: " ID " (quota (kw_quota) quota_value: (integer_literal) quota_unit: (memory_unit (kw_mb))))")},
    {"alter needs an action", "ALTER SCHEMA s;"sv,
     nullptr},
    {"drop with every part", "DROP SCHEMA IF EXISTS a, b DROP EXTERNAL DATABASE RESTRICT;"sv,
     STMT("(drop_schema_statement (kw_drop) (kw_schema) (kws_if_exists (kw_if) (kw_exists)) schema: " ID " schema: " ID " (kw_drop) (kw_external) (kw_database) (kw_restrict))")},
    {"drop with only CASCADE", "DROP SCHEMA CASCADE;"sv,
     STMT("(drop_schema_statement (kw_drop) (kw_schema) (kw_cascade))")},
    {"drop names need commas", "DROP SCHEMA a b;"sv,
     nullptr},
};

// Both statements keep a strict order. For an external schema DATABASE belongs before IAM_ROLE, so
// "IAM_ROLE 'r' DATABASE 'db'" fails even though both clauses are valid, and IAM_ROLE itself
// cannot be left out. For an external table STORED AS and LOCATION are both required. An empty
// "()" gives a childless column_decls, while leaving the list out gives no columns field. The
// delimiter written '\\n' in C++ reaches the parser as a backslash and an "n", not as a line
// break.
const Case kExternalSchemasAndTables[] = {
    {"data catalog with a database", "CREATE EXTERNAL SCHEMA s FROM DATA CATALOG DATABASE 'db' IAM_ROLE DEFAULT;"sv,
     STMT("(create_external_schema_statement (kw_create) (kw_external) (kw_schema) external_schema: " ID " (kw_from) (kws_data_catalog (kw_data) (kw_catalog)) database_string: (database (kw_database) " STR ") " IAM_ROLE("(kw_default)") ")")},
    {"every option", "CREATE EXTERNAL SCHEMA IF NOT EXISTS s FROM HIVE METASTORE DATABASE 'db' SCHEMA 'sc' REGION AS 'us' URI 'h' PORT 9083 IAM_ROLE 'r' SECRET_ARN 'a' AUTHENTICATION IAM CLUSTER_ARN 'c' CATALOG_ROLE 'cr' CREATE EXTERNAL DATABASE IF NOT EXISTS CATALOG_ID '1';"sv,
     STMT("(create_external_schema_statement (kw_create) (kw_external) (kw_schema) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) external_schema: " ID " (kw_from) (kw_hive) (kw_metastore) database_string: (database (kw_database) " STR ") schema_string: (schema (kw_schema) " STR ") " REGION_AS(STR) " uri: (uri (kw_uri) " STR " (kw_port) (integer_literal)) " IAM_ROLE(STR) " secret_arn: (secret_arn (kw_secret_arn) " STR ") authentication: (authentication (kw_authentication) (kw_iam)) cluster_arn: (cluster_arn (kw_cluster_arn) " STR ") catalog_role: (catalog_role (kw_catalog_role) " STR ") create_external: (create_external (kw_create) (kw_external) (kw_database) (kws_if_not_exists (kw_if) (kw_not) (kw_exists))) catalog_id: (catalog_id (kw_catalog_id) " STR "))")},
    {"a federated source", "CREATE EXTERNAL SCHEMA s FROM POSTGRES URI 'h' IAM_ROLE 'r' AUTHENTICATION NONE;"sv,
     STMT("(create_external_schema_statement (kw_create) (kw_external) (kw_schema) external_schema: " ID " (kw_from) (kw_postgres) uri: (uri (kw_uri) " STR ") " IAM_ROLE(STR) " authentication: (authentication (kw_authentication) (kw_none)))")},
    {"the remaining sources", "CREATE EXTERNAL SCHEMA a FROM MYSQL IAM_ROLE 'r'; CREATE EXTERNAL SCHEMA b FROM KINESIS IAM_ROLE 'r'; CREATE EXTERNAL SCHEMA c FROM MSK IAM_ROLE 'r'; CREATE EXTERNAL SCHEMA d FROM REDSHIFT IAM_ROLE 'r';"sv,
     STMT("(create_external_schema_statement (kw_create) (kw_external) (kw_schema) external_schema: " ID " (kw_from) (kw_mysql) " IAM_ROLE(STR) ")) (query_statement (create_external_schema_statement (kw_create) (kw_external) (kw_schema) external_schema: " ID " (kw_from) (kw_kinesis) " IAM_ROLE(STR) ")) (query_statement (create_external_schema_statement (kw_create) (kw_external) (kw_schema) external_schema: " ID " (kw_from) (kw_msk) " IAM_ROLE(STR) ")) (query_statement (create_external_schema_statement (kw_create) (kw_external) (kw_schema) external_schema: " ID " (kw_from) (kw_redshift) " IAM_ROLE(STR) ")")},
    {"IAM_ROLE is required", "CREATE EXTERNAL SCHEMA s FROM KINESIS;"sv,
     nullptr},
    {"options after IAM_ROLE keep their order", "CREATE EXTERNAL SCHEMA s FROM MYSQL IAM_ROLE 'r' DATABASE 'db';"sv,
     nullptr},
    {"columns, partitions, delimited rows, properties and a query", "CREATE EXTERNAL TABLE s.t (a INT, b VARCHAR) PARTITIONED BY (p DATE) ROW FORMAT DELIMITED FIELDS TERMINATED BY ',' STORED AS TEXTFILE LOCATION 's3://b/' TABLE PROPERTIES ('k' = 'v', 'x' = 'y') AS SELECT 1;"sv,
     STMT("(create_external_table_statement (kw_create) (kw_external) (kw_table) table_name: " QID " columns: (column_decls (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE ")) (column_definition column: " ID " (column_schema column_type: (type (varchar_type (kw_varchar)))))) partitioned_by: (partitioned_by (kw_partitioned) (kw_by) (column_decls (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE ")))) row_format: (row_format (kw_row) (kw_format) (kw_delimited) (kw_fields) (kw_terminated) (kw_by) delimiter: " STR ") stored_as: (kw_stored) stored_as: (kw_as) stored_as: (unquoted_identifier) location: (kw_location) location: " STR " table_properties: (table_properties (kw_table) (kw_properties) (literal_properties " STR " " STR " " STR " " STR ")) query: " AS_SELECT_1 ")")},
    {"a serde with properties", "CREATE EXTERNAL TABLE t ROW FORMAT SERDE 'org.S' WITH SERDEPROPERTIES ('a' = 'b') STORED AS PARQUET LOCATION 's3://b/';"sv,
     STMT("(create_external_table_statement (kw_create) (kw_external) (kw_table) table_name: " ID " row_format: (row_format (kw_row) (kw_format) (kw_serde) serde: " STR " serde_properties: (kw_with) serde_properties: (kw_serdeproperties) serde_properties: (literal_properties " STR " " STR ")) stored_as: (kw_stored) stored_as: (kw_as) stored_as: (unquoted_identifier) location: (kw_location) location: " STR ")")},
    {"lines delimiter", "CREATE EXTERNAL TABLE t () ROW FORMAT DELIMITED LINES TERMINATED BY '\\n' STORED AS textfile LOCATION 'x';"sv,
     STMT("(create_external_table_statement (kw_create) (kw_external) (kw_table) table_name: " ID " columns: (column_decls) row_format: (row_format (kw_row) (kw_format) (kw_delimited) (kw_lines) (kw_terminated) (kw_by) delimiter: " STR ") stored_as: (kw_stored) stored_as: (kw_as) stored_as: (unquoted_identifier) location: (kw_location) location: " STR ")")},
    {"STORED AS is required", "CREATE EXTERNAL TABLE t LOCATION 'x';"sv,
     nullptr},
    {"LOCATION is required", "CREATE EXTERNAL TABLE t STORED AS parquet;"sv,
     nullptr},
    {"the format is a word, not a string", "CREATE EXTERNAL TABLE t STORED AS 'parquet' LOCATION 'x';"sv,
     nullptr},
};

// The delicate rule is NOT after a DEFAULT expression, which the word after NOT decides. In
// "DEFAULT 1 + 2 NOT NULL" the expression ends at 2 and NOT NULL becomes a column_constraint; in
// "DEFAULT x NOT IN (1)" the NOT is an operator inside the default. BETWEEN and SIMILAR TO
// continue the expression in the same way. After the columns the order is BACKUP, table
// attributes, query, and BACKUP behind DISTSTYLE is an error. "t" and "t ()" stay distinct: only
// the second has create_table_parameters.
const Case kTables[] = {
    {"temporary, if not exists, backup", "CREATE TEMP TABLE IF NOT EXISTS t (a INT) BACKUP YES;"sv,
     STMT("(create_table_statement (kw_create) (kw_temp) (kw_table) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE ")))) backup: (backup (kw_backup) (yes_no (kw_yes))))")},
    {"local temporary from a query", "CREATE LOCAL TEMPORARY TABLE t AS SELECT 1;"sv,
     STMT("(create_table_statement (kw_create) (kw_local) (kw_temporary) (kw_table) table_name: " ID " " AS_SELECT_1 ")")},
    {"LOCAL needs TEMP", "CREATE LOCAL TABLE t (a INT);"sv,
     nullptr},
    {"name only", "CREATE TABLE t;"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID ")")},
    {"no parameters", "CREATE TABLE t ();"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters))")},
    {"constraint, attributes and table attributes", "CREATE TABLE t (a INT NOT NULL DEFAULT 0 ENCODE az64, PRIMARY KEY (a)) DISTSTYLE KEY DISTKEY (a) COMPOUND SORTKEY (a, b);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE " constraint: (column_constraint (kw_not) (kw_null)) attribute: (column_attribute (kw_default) default_expr: (integer_literal)) attribute: (column_attribute (kw_encode) encoding: " ID ")))) (create_table_parameter (table_constraint (kws_primary_key (kw_primary) (kw_key)) (columns column: " ID ")))) table_attributes: (table_attributes (kw_diststyle) (kw_key) (kw_distkey) column: " ID " (compound_sortkey (kw_compound) (kw_sortkey) (columns column: " ID " column: " ID "))))")},
    {"every column attribute and constraint", "CREATE TABLE t (a INT IDENTITY (1, 2) GENERATED BY DEFAULT AS IDENTITY (0, 1) DISTKEY SORTKEY COLLATE CASE_SENSITIVE UNIQUE NULL PRIMARY KEY REFERENCES u (b));"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE " attribute: (column_attribute (kw_identity) (column_identity seed: (integer_literal) step: (integer_literal))) attribute: (column_attribute (kw_generated) (kw_by) (kw_default) (kw_as) (kw_identity) (column_identity seed: (integer_literal) step: (integer_literal))) attribute: (column_attribute (kw_distkey)) attribute: (column_attribute (kw_sortkey)) attribute: (column_attribute (collate (kw_collate) (kw_case_sensitive))) constraint: (column_constraint (kw_unique)) constraint: (column_constraint (kw_null)) constraint: (column_constraint (kws_primary_key (kw_primary) (kw_key))) constraint: (column_constraint (reftable_refcolumn (kw_references) table_name: " ID " column: " ID ")))))))")},
    {"one referenced column at most", "CREATE TABLE t (a INT REFERENCES u (b, c));"sv,
     nullptr},
    {"table constraints and parent tables", "CREATE TABLE t (CONSTRAINT c UNIQUE (a, b), FOREIGN KEY (a) REFERENCES u, LIKE p INCLUDING DEFAULTS, LIKE q EXCLUDING DEFAULTS);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (table_constraint (kw_constraint) constraint: " ID " (kw_unique) (columns column: " ID " column: " ID "))) (create_table_parameter (table_constraint (kws_foreign_key (kw_foreign) (kw_key)) (columns column: " ID ") (reftable_refcolumn (kw_references) table_name: " ID "))) (create_table_parameter (like_parent_table (kw_like) table_name: " ID " (kw_including) (kw_defaults))) (create_table_parameter (like_parent_table (kw_like) table_name: " ID " (kw_excluding) (kw_defaults)))))")},
    {"table attributes in one node", "CREATE TABLE t (a INT) DISTSTYLE AUTO SORTKEY AUTO ENCODE AUTO INTERLEAVED SORTKEY (a) SORTKEY (b);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE ")))) table_attributes: (table_attributes (kw_diststyle) (kw_auto) (kw_sortkey) (kw_auto) (kws_encode_auto (kw_encode) (kw_auto)) (compound_sortkey (kw_interleaved) (kw_sortkey) (columns column: " ID ")) (compound_sortkey (kw_sortkey) (columns column: " ID "))))")},
    {"backup before attributes before the query", "CREATE TABLE t (a INT) BACKUP NO DISTSTYLE ALL AS SELECT a FROM u;"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE ")))) backup: (backup (kw_backup) (yes_no (kw_no))) table_attributes: (table_attributes (kw_diststyle) (kw_all)) (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element " ID ")) from: (from_clause (kw_from) (from_item (from_item_table table_name: " ID "))))))")},
    {"backup after attributes", "CREATE TABLE t (a INT) DISTSTYLE EVEN BACKUP NO;"sv,
     nullptr},
    {"type names", "CREATE TABLE t (a INTEGER, b DECIMAL(10, 2), c MYTYPE(3));"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE "))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: (type (decimal_type (kw_decimal) (integer_literal) (integer_literal)))))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: (type (custom_type " ID ") (integer_literal)))))))")},
    {"no length after VARCHAR", "CREATE TABLE t (a VARCHAR(10));"sv,
     nullptr},
    {"a NOT after a default ends the default", "CREATE TABLE t (a INT DEFAULT 0 NOT NULL, b INT DEFAULT 1 + 2 NOT NULL);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE " attribute: (column_attribute (kw_default) default_expr: (integer_literal)) constraint: (column_constraint (kw_not) (kw_null))))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE " attribute: (column_attribute (kw_default) default_expr: (binary_expression left: (integer_literal) right: (integer_literal))) constraint: (column_constraint (kw_not) (kw_null)))))))")},
    {"a NOT after a default continues the default", "CREATE TABLE t (a INT DEFAULT x NOT IN (1), b INT DEFAULT x NOT BETWEEN 1 AND 2 UNIQUE, c INT DEFAULT x NOT SIMILAR TO 'a');"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE " attribute: (column_attribute (kw_default) default_expr: (binary_expression left: " ID " operator: (kw_not) operator: (kw_in) right: (parenthesized_expression (integer_literal))))))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE " attribute: (column_attribute (kw_default) default_expr: (between_expression exp: " ID " (kw_not) (kw_between) from: (between_from (integer_literal)) (kw_and) to: (between_to (integer_literal)))) constraint: (column_constraint (kw_unique))))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE " attribute: (column_attribute (kw_default) default_expr: (not_similar_to_expression " ID " (kw_not) (kw_similar) (kw_to) pattern: " STR ")))))))")},
    {"drop with every part", "DROP TABLE IF EXISTS a, b CASCADE;"sv,
     STMT("(drop_table_statement (kw_drop) (kw_table) (kws_if_exists (kw_if) (kw_exists)) table_name: " ID " table_name: " ID " (kw_cascade))")},
    {"drop without names", "DROP TABLE;"sv,
     STMT("(drop_table_statement (kw_drop) (kw_table))")},
};

// Actions are repeated without commas, so the parser has to find the end of each from the next
// keyword; a comma between two is an error. COLUMN may be dropped from ADD and DROP, which leaves
// CONSTRAINT as the word that tells "DROP CONSTRAINT c" from "DROP d". APPEND is a statement type
// of its own with a target_table field, and cannot be mixed with other actions. A partition value
// has to be a name: "a = x" parses and "a = 1" does not, though the list itself may be empty.
const Case kAlterTable[] = {
    {"add and drop a column", "ALTER TABLE t ADD COLUMN a INT DROP COLUMN b;"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (add_column (kw_add) (kw_column) (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE "))) (drop_column (kw_drop) (kw_column) column: " ID "))")},
    {"a comma between actions", "ALTER TABLE t ADD COLUMN a INT, DROP COLUMN b;"sv,
     nullptr},
    {"alter needs an action", "ALTER TABLE t;"sv,
     nullptr},
    {"renames and owner", "ALTER TABLE t RENAME COLUMN a TO b RENAME TO u OWNER TO v;"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (rename_column (kw_rename) (kw_column) column: " ID " (kw_to) new_column: " ID ") (rename_to (kw_rename) (kw_to) new_name: " ID ") (owner_to (kw_owner) (kw_to) user: (simple_identifier)))")},
    {"column type and encodings", "ALTER TABLE t ALTER COLUMN a TYPE VARCHAR ALTER COLUMN b ENCODE zstd lzo;"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (alter_column_type (kw_alter) (kw_column) column: " ID " (kw_type) updated_varchar_data_type_size: (type (varchar_type (kw_varchar)))) (alter_column_encode (kw_alter) (kw_column) column: " ID " (kw_encode) new_encode_type: " ID " new_encode_type: " ID "))")},
    {"distribution", "ALTER TABLE t ALTER DISTKEY a ALTER DISTSTYLE KEY DISTKEY b ALTER DISTSTYLE EVEN;"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (alter_distkey (kw_alter) (kw_distkey) column: " ID ") (alter_diststyle (kw_alter) (kw_diststyle) (kw_key) (kw_distkey) column: " ID ") (alter_diststyle (kw_alter) (kw_diststyle) (kw_even)))")},
    {"sort keys and encoding", "ALTER TABLE t ALTER SORTKEY NONE ALTER COMPOUND SORTKEY (a) ALTER SORTKEY (b) ALTER ENCODE AUTO;"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (alter_sortkey (kw_alter) (kw_sortkey) (kw_none)) (alter_sortkey (kw_alter) (compound_sortkey (kw_compound) (kw_sortkey) (columns column: " ID "))) (alter_sortkey (kw_alter) (compound_sortkey (kw_sortkey) (columns column: " ID "))) (alter_encode (kw_alter) (kws_encode_auto (kw_encode) (kw_auto))))")},
    {"constraints and columns without COLUMN", "ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (a) DROP CONSTRAINT c CASCADE DROP d RESTRICT ADD e INT;"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (add_table_constraint (kw_add) table_constraint: (table_constraint (kw_constraint) constraint: " ID " (kws_primary_key (kw_primary) (kw_key)) (columns column: " ID "))) (drop_constraint (kw_drop) (kw_constraint) constraint: " ID " (drop_option (kw_cascade))) (drop_column (kw_drop) column: " ID " (drop_option (kw_restrict))) (add_column (kw_add) (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE "))))")},
    {"row level security", "ALTER TABLE t ROW LEVEL SECURITY ON FOR DATASHARES ROW LEVEL SECURITY OFF DATASHARES;"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (row_level_security (kw_row) (kw_level) (kw_security) (on_off (kw_on)) (kw_for) (kw_datashares)) (row_level_security (kw_row) (kw_level) (kw_security) (on_off (kw_off)) (kw_datashares)))")},
    {"partitions", "ALTER TABLE t ADD IF NOT EXISTS PARTITION (a = x, b = y) LOCATION 's3://p' DROP PARTITION (a = x) PARTITION (a = z) SET LOCATION 's3://q';"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (add_partition (kw_add) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) (partition_columns (kw_partition) column: " ID " partition_value: " ID " column: " ID " partition_value: " ID ") (kw_location) location: " STR ") (drop_partition (kw_drop) (partition_columns (kw_partition) column: " ID " partition_value: " ID ")) (partition (partition_columns (kw_partition) column: " ID " partition_value: " ID ") (set_location (kw_set) (kw_location) location: " STR ")))")},
    {"location, file format and properties", "ALTER TABLE t SET LOCATION 's3://r' SET FILE FORMAT parquet SET TABLE PROPERTIES ('a' = 'b');"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (set_location (kw_set) (kw_location) location: " STR ") (set_file_format (kw_set) (kw_file) (kw_format) format: (simple_identifier)) (set_table_properties (kw_set) (table_properties (kw_table) (kw_properties) (literal_properties " STR " " STR "))))")},
    {"an empty partition list", "ALTER TABLE t ADD PARTITION () LOCATION 'x';"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (add_partition (kw_add) (partition_columns (kw_partition)) (kw_location) location: " STR "))")},
    {"a partition value is a name", "ALTER TABLE t ADD PARTITION (a = 1) LOCATION 'x';"sv,
     nullptr},
    {"append with an option", "ALTER TABLE t APPEND FROM s.u IGNOREEXTRA;"sv,
     STMT("(alter_table_append_statement (kw_alter) (kw_table) target_table: " ID " (kw_append) (kw_from) " TABLE_OR_MVIEW(QID) " (kw_ignoreextra))")},
    {"append alone", "ALTER TABLE t APPEND FROM u;"sv,
     STMT("(alter_table_append_statement (kw_alter) (kw_table) target_table: " ID " (kw_append) (kw_from) " TABLE_OR_MVIEW(ID) ")")},
    {"append takes no further action", "ALTER TABLE t APPEND FROM u FILLTARGET ADD COLUMN a INT;"sv,
     nullptr},
};

// WITH NO SCHEMA BINDING follows directly on the query, so the query has to end at the right
// place. After "a::time" the WITH could also begin WITH TIME ZONE, and only the next word, NO,
// shows that it belongs to the view. Materialized views take BACKUP, table attributes and AUTO
// REFRESH in that order, so AUTO REFRESH before BACKUP fails. DROP VIEW accepts a list or nothing,
// DROP MATERIALIZED VIEW a single name.
const Case kViews[] = {
    {"plain view", "CREATE VIEW v AS SELECT 1;"sv,
     STMT("(create_view_statement (kw_create) (kw_view) view: " ID " " AS_SELECT_1 ")")},
    {"replace, columns, no schema binding", "CREATE OR REPLACE VIEW s.v (a, b) AS SELECT 1, 2 WITH NO SCHEMA BINDING;"sv,
     STMT("(create_view_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_view) view: " QID " (view_column_list column: " ID " column: " ID ") (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal)) (select_list_element (integer_literal))))) (kw_with) (kw_no) (kw_schema) (kw_binding))")},
    {"empty column list", "CREATE VIEW v () AS SELECT 1;"sv,
     STMT("(create_view_statement (kw_create) (kw_view) view: " ID " (view_column_list) " AS_SELECT_1 ")")},
    {"a view needs its query", "CREATE VIEW v;"sv,
     nullptr},
    {"WITH after a table ends the query", "CREATE VIEW v AS SELECT a FROM t WITH NO SCHEMA BINDING;"sv,
     STMT("(create_view_statement (kw_create) (kw_view) view: " ID " (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element " ID ")) from: (from_clause (kw_from) (from_item (from_item_table table_name: " ID "))))) (kw_with) (kw_no) (kw_schema) (kw_binding))")},
    {"a view ending in a time cast", "CREATE VIEW v AS SELECT a::time WITH NO SCHEMA BINDING;"sv,
     STMT("(create_view_statement (kw_create) (kw_view) view: " ID " (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (colon_cast_expression " ID " (kw_colon_colon) (type (time_type (kw_time)))))))) (kw_with) (kw_no) (kw_schema) (kw_binding))")},
    {"drop with every part", "DROP VIEW IF EXISTS a, b RESTRICT;"sv,
     STMT("(drop_view_statement (kw_drop) (kw_view) (kws_if_exists (kw_if) (kw_exists)) view: " ID " view: " ID " (kw_restrict))")},
    {"drop without names", "DROP VIEW;"sv,
     STMT("(drop_view_statement (kw_drop) (kw_view))")},
    {"materialized view", "CREATE MATERIALIZED VIEW mv AS SELECT 1;"sv,
     STMT("(create_materialized_view_statement (kw_create) (kws_materialized_view (kw_materialized) (kw_view)) materialized_view: " ID " " AS_SELECT_1 ")")},
    {"materialized view with every option", "CREATE MATERIALIZED VIEW v BACKUP NO DISTSTYLE EVEN SORTKEY (a) AUTO REFRESH YES AS SELECT 1;"sv,
     STMT("(create_materialized_view_statement (kw_create) (kws_materialized_view (kw_materialized) (kw_view)) materialized_view: " ID " backup: (backup (kw_backup) (yes_no (kw_no))) table_attributes: (table_attributes (kw_diststyle) (kw_even) (compound_sortkey (kw_sortkey) (columns column: " ID "))) auto_refresh: (auto_refresh (kw_auto) (kw_refresh) (yes_no (kw_yes))) " AS_SELECT_1 ")")},
    {"materialized view options in order", "CREATE MATERIALIZED VIEW mv AUTO REFRESH NO BACKUP YES AS SELECT 1;"sv,
     nullptr},
    {"alter with both parts", "ALTER MATERIALIZED VIEW mv AUTO REFRESH YES ROW LEVEL SECURITY ON FOR DATASHARES;"sv,
     STMT("(alter_materialized_view_statement (kw_alter) (kws_materialized_view (kw_materialized) (kw_view)) materialized_view: " ID " (auto_refresh (kw_auto) (kw_refresh) (yes_no (kw_yes))) (row_level_security (kw_row) (kw_level) (kw_security) (on_off (kw_on)) (kw_for) (kw_datashares)))")},
    {"alter with no part", "ALTER MATERIALIZED VIEW mv;"sv,
     STMT("(alter_materialized_view_statement (kw_alter) (kws_materialized_view (kw_materialized) (kw_view)) materialized_view: " ID ")")},
    {"drop materialized view", "DROP MATERIALIZED VIEW IF EXISTS mv;"sv,
     STMT("(drop_materialized_view_statement (kw_drop) (kws_materialized_view (kw_materialized) (kw_view)) (kws_if_exists (kw_if) (kw_exists)) materialized_view: " ID ")")},
    {"drop materialized view takes one name", "DROP MATERIALIZED VIEW a, b;"sv,
     nullptr},
};

// Keywords are not reserved: a keyword word is a name wherever the statement
// cannot take the keyword, and the keyword wherever it can.
const Case kKeywordsAsNames[] = {
    {"keyword words as table, column and type names", "CREATE TABLE schema.table (default INT, key VARCHAR, location TEXT);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " QID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE "))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: (type (varchar_type (kw_varchar)))))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: (type (varchar_type (kw_text))))))))")},
    {"a keyword word after a keyword that takes a name", "ALTER TABLE t DROP COLUMN column CASCADE RENAME COLUMN to TO rename;"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (drop_column (kw_drop) (kw_column) column: " ID " (drop_option (kw_cascade))) (rename_column (kw_rename) (kw_column) column: " ID " (kw_to) new_column: " ID "))")},
    {"an encoding named like a keyword", "CREATE TABLE t (a INT ENCODE default);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE " attribute: (column_attribute (kw_encode) encoding: " ID "))))))")},
    {"where the statement takes the keyword, it wins", "DROP TABLE cascade;"sv,
     STMT("(drop_table_statement (kw_drop) (kw_table) (kw_cascade))")},
    {"QUOTA after SCHEMA is the keyword", "CREATE SCHEMA quota;"sv,
     nullptr},
};

// Tarn injections stand wherever a name does; tarn blocks hold the
// statements or stand in their expressions.
const Case kTarn[] = {
    {"injections as table and column names", "CREATE TABLE {{ t }} (a INT, {{ col }} VARCHAR);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " INJECTED " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE "))) (create_table_parameter (column_definition column: " INJECTED " (column_schema column_type: (type (varchar_type (kw_varchar))))))))")},
    {"an if-block around table statements", "#+if full then CREATE TABLE t (a INT); #+else DROP TABLE t; #+end"sv,
     "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_Identifier) (tarnThenMarker) body: (tarn_CodeBlockBody (query_statement (create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE ")))))))) (tarn_BlockIf_Statement_ElseBranch (tarnElseMarker) body: (tarn_CodeBlockBody (query_statement (drop_table_statement (kw_drop) (kw_table) table_name: " ID ")))) (tarnEndMarker)))"},
    {"injections as a column and a default", "ALTER TABLE t ADD COLUMN {{ c }} INT DEFAULT {{ v }};"sv,
     STMT("(alter_table_statement (kw_alter) (kw_table) table_name: " ID " (add_column (kw_add) (kw_column) (column_definition column: " INJECTED " (column_schema column_type: " CUSTOM_TYPE " attribute: (column_attribute (kw_default) default_expr: " INJECTED ")))))")},
    {"an if-block as a view's select item", "CREATE VIEW v AS SELECT #+if x then a #+else b #+end WITH NO SCHEMA BINDING;"sv,
     STMT("(create_view_statement (kw_create) (kw_view) view: " ID " (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (tarn_BlockIf_Expr (tarn_BlockIf_Expr_IfBranch (tarnIfMarker) condition: (tarn_Identifier) (tarnThenMarker) body: " ID ") (tarn_BlockIf_Expr_ElseBranch (tarnElseMarker) body: " ID ") (tarnEndMarker)))))) (kw_with) (kw_no) (kw_schema) (kw_binding))")},
    {"injections as schema elements", "CREATE SCHEMA {{ a }} {{ b }};"sv,
     STMT("(create_schema_statement (kw_create) (kw_schema) schema_elements: (schema_elements " INJECTED " " INJECTED "))")},
    {"a for-block of drops", "#+for t : tables do DROP TABLE {{ t }}; #+end"sv,
     "(source_file (tarn_BlockForLoop_Statement (tarnForMarker) value: (tarn_Identifier) collection: (tarn_Identifier) body: (tarn_CodeBlockBody (query_statement (drop_table_statement (kw_drop) (kw_table) table_name: " INJECTED "))) (tarnEndMarker)))"},
};

// Kept apart from the tables that run on every build, because redshift must reject each of these
// inputs. The index name may be left out, but not after IF NOT EXISTS. A bare "a" gives an entry
// with a name, while "(lower(b))" gives one with an expression, whose parentheses do not show in
// the tree. "NULLS DISTINCT" uses the same kws_nulls_not_distinct node as the longer form, just
// without its kw_not child.
const Case kCreateIndex[] = {
    {"every optional part", "CREATE UNIQUE INDEX IF NOT EXISTS i ON ONLY t USING btree (a, (lower(b))) INCLUDE (c) NULLS NOT DISTINCT WITH (fillfactor = 70) TABLESPACE s WHERE a > 0;"sv,
     STMT("(create_index_statement (create_index_statement_header (kw_create) (kw_unique) (kw_index) (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) name: (simple_identifier)) (create_index_statement_body (kw_on) (kw_only) table_name: " ID " (kw_using) (simple_identifier) (create_index_statement_entry name: (simple_identifier)) (create_index_statement_entry expression: (function_call_expression (function_call function: " ID " argument: " ID ")))) (create_index_statement_include (kw_include) name: (simple_identifier)) (kws_nulls_not_distinct (kw_nulls) (kw_not) (kw_distinct)) (create_index_statement_with (kw_with) (create_index_statement_with_parameter (simple_identifier) (integer_literal))) (create_index_statement_tablespace (kw_tablespace) (simple_identifier)) (create_index_statement_where (kw_where) (binary_expression left: " ID " right: (integer_literal))))")},
    {"no name and no entries", "CREATE INDEX ON t ();"sv,
     STMT("(create_index_statement (create_index_statement_header (kw_create) (kw_index)) (create_index_statement_body (kw_on) table_name: " ID "))")},
    {"concurrently, nulls distinct, a parameter without value", "CREATE INDEX CONCURRENTLY i ON s.t (a) NULLS DISTINCT WITH (fastupdate, x = 'y');"sv,
     STMT("(create_index_statement (create_index_statement_header (kw_create) (kw_index) (kw_concurrently) name: (simple_identifier)) (create_index_statement_body (kw_on) table_name: " QID " (create_index_statement_entry name: (simple_identifier))) (kws_nulls_not_distinct (kw_nulls) (kw_distinct)) (create_index_statement_with (kw_with) (create_index_statement_with_parameter (simple_identifier)) (create_index_statement_with_parameter (simple_identifier) " STR ")))")},
    {"IF NOT EXISTS needs the name", "CREATE INDEX IF NOT EXISTS ON t (a);"sv,
     nullptr},
    {"no ordering options", "CREATE INDEX i ON t (a DESC);"sv,
     nullptr},
    {"INCLUDE needs a name", "CREATE INDEX i ON t (a) INCLUDE ();"sv,
     nullptr},
    {"WITH needs a parameter", "CREATE INDEX i ON t (a) WITH ();"sv,
     nullptr},
    {"the parts keep their order", "CREATE INDEX i ON t (a) WHERE a > 0 TABLESPACE s;"sv,
     nullptr},
};

// Inputs whose tree depends on the build's timestamp type words: TIMESTAMP
// and TIMESTAMPTZ are keywords in postgres and redshift, names in snowflake.
struct TimestampCase {
  // Used only in failure messages, next to the name of the build, so it is the build that tells
  // which of the two expected trees was applied.
  const char* name;
  std::string_view input;
  // Both builds share this single tree; a difference between postgres and redshift would need
  // another member and another branch in the test that picks the tree.
  const char* postgres_and_redshift;  // nullptr: not a clean parse
  // As with the other expected trees, nullptr here stands for an input that has to report an
  // error. The time zone row uses that for snowflake alone.
  const char* snowflake;
};

// The same text is read in two ways. Where TIMESTAMP is a keyword it gives timestamp_type, and
// WITH TIME ZONE can extend it. In snowflake it is an ordinary name inside custom_type, so the
// WITH of "TIMESTAMP WITH TIME ZONE" has nothing to attach to and the row expects an error. The
// view row ends its query in "a::timestamp" and shows that WITH NO SCHEMA BINDING still goes to
// the view under both readings.
const TimestampCase kTimestampTypes[] = {
    {"a timestamp column", "CREATE TABLE t (a TIMESTAMP, b TIMESTAMPTZ);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: (type (timestamp_type (kw_timestamp)))))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: (type (timestamp_type (kw_timestamptz))))))))"),
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE "))) (create_table_parameter (column_definition column: " ID " (column_schema column_type: " CUSTOM_TYPE ")))))")},
    {"a timestamp column with time zone", "CREATE TABLE t (a TIMESTAMP WITH TIME ZONE);"sv,
     STMT("(create_table_statement (kw_create) (kw_table) table_name: " ID " (create_table_parameters (create_table_parameter (column_definition column: " ID " (column_schema column_type: (type (timestamp_type (kw_timestamp) (kws_with_time_zone (kw_with) (kw_time) (kw_zone)))))))))"),
     nullptr},
    {"a view ending in a timestamp cast", "CREATE VIEW v AS SELECT a::timestamp WITH NO SCHEMA BINDING;"sv,
     STMT("(create_view_statement (kw_create) (kw_view) view: " ID " (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (colon_cast_expression " ID " (kw_colon_colon) (type (timestamp_type (kw_timestamp)))))))) (kw_with) (kw_no) (kw_schema) (kw_binding))"),
     STMT("(create_view_statement (kw_create) (kw_view) view: " ID " (as_query (kw_as) (select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (colon_cast_expression " ID " (kw_colon_colon) " CUSTOM_TYPE "))))) (kw_with) (kw_no) (kw_schema) (kw_binding))")},
};

// This and the one-line tests after it hand one table each to the shared check, so a failure under
// a test name points to one family of statements. The build and the row are found in the message.
TEST(SqlStorage, Databases) { ExpectTreesInEveryBuild(kDatabases); }
TEST(SqlStorage, Datashares) { ExpectTreesInEveryBuild(kDatashares); }
TEST(SqlStorage, Schemas) { ExpectTreesInEveryBuild(kSchemas); }
TEST(SqlStorage, ExternalSchemasAndTables) { ExpectTreesInEveryBuild(kExternalSchemasAndTables); }
TEST(SqlStorage, Tables) { ExpectTreesInEveryBuild(kTables); }
TEST(SqlStorage, AlterTable) { ExpectTreesInEveryBuild(kAlterTable); }
TEST(SqlStorage, Views) { ExpectTreesInEveryBuild(kViews); }
// The rows with an if-block or a for-block around statements write out source_file themselves and
// do not use STMT, because the block is the direct child of the file and query_statement appears
// only inside its body. Where the block stands in an expression, as in the view's select item, the
// outer statement is unchanged and STMT fits again.
TEST(SqlStorage, TarnInjectionsAndBlocks) { ExpectTreesInEveryBuild(kTarn); }
// Covers both directions of the choice. "DROP COLUMN column" needs a name at that point, so the
// second word is one. "DROP TABLE cascade" is legal without names, so the word is read as the
// option and the tree has no table_name. "CREATE SCHEMA quota" takes the keyword too, and then
// fails for want of a quota value.
TEST(SqlStorage, KeywordsAsNames) { ExpectTreesInEveryBuild(kKeywordsAsNames); }

// CREATE INDEX exists in postgres and snowflake only; in redshift INDEX is
// a name and no input of the table parses.
TEST(SqlStorage, CreateIndexInTheBuildsThatHaveIt) {
  for (const Build& b : kBuilds) {
    // Compares function pointers, not languages: b.language is the entry point of the grammar, and
    // it is called only when a parser is made. The name of the build is not consulted, so renaming
    // a build does not affect the choice.
    const bool has_index = b.language != tree_sitter_redshift;
    auto parser = MakeParser(b.language());
    for (const Case& c : kCreateIndex) {
      auto tree = Parse(parser.get(), c.input);
      const bool has_error = ts_node_has_error(ts_tree_root_node(tree.get()));
      // Two reasons lead to the same expectation: the build has no CREATE INDEX, or the row is
      // invalid everywhere. A valid row therefore gives an error check in redshift and a tree
      // comparison in the other two builds. Without the first condition, redshift would be held to
      // trees that it cannot give.
      if (!has_index || c.tree == nullptr) {
        EXPECT_TRUE(has_error) << b.name << ": " << c.name << "\n" << SExpr(tree.get());
      } else {
        EXPECT_FALSE(has_error) << b.name << ": " << c.name << "\n" << SExpr(tree.get());
        EXPECT_EQ(SExpr(tree.get()), c.tree) << b.name << ": " << c.name;
      }
    }
  }
}

// Cannot use the shared check, because the expected tree depends on the build as well as on the
// row. Each of the three builds still parses every row, and nothing is skipped.
TEST(SqlStorage, TimestampTypesInColumnsAndViews) {
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    for (const TimestampCase& c : kTimestampTypes) {
      // Snowflake is the only build with a reading of its own, so the two others fall into the
      // default branch. A further build added to kBuilds would also land there and be tested as if
      // TIMESTAMP were a keyword in it.
      const char* expected = b.language == tree_sitter_snowflake ? c.snowflake : c.postgres_and_redshift;
      auto tree = Parse(parser.get(), c.input);
      // One comparison serves both kinds of row: with a null expectation the error flag must be
      // true, with a tree it must be false. For the time zone row this demands an error in
      // snowflake and a clean parse elsewhere.
      EXPECT_EQ(ts_node_has_error(ts_tree_root_node(tree.get())), expected == nullptr)
          << b.name << ": " << c.name << "\n" << SExpr(tree.get());
      // The tree comparison needs a real string, so rows that expect an error stop at the flag.
      // Handing a null pointer on to a string comparison would be undefined.
      if (expected != nullptr) {
        EXPECT_EQ(SExpr(tree.get()), expected) << b.name << ": " << c.name;
      }
    }
  }
}

// Every node that the cursor names a field, in document order, as
// "field type 'text'" lines.
std::string FieldsThroughCursor(const TSTree* tree, std::string_view text) {
  // Lines are collected in pre-order, so a node comes before its children: "quota quota 'QUOTA 1
  // KB'" is followed by the lines for its value and unit. A node without a field adds no line, but
  // its children are still visited. The text must be the very string the tree was parsed from,
  // since nodes hold byte offsets and no characters.
  std::string out;
  // The cursor allocates a stack for its path from the root, which is released by the delete call
  // at the end. There is no early return between the two, and one added here would have to delete
  // the cursor first.
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  // The loop has no step of its own; the cursor moves at the bottom of the body. The flag is
  // needed because the end of the walk is found inside the nested climbing loop, where a plain
  // break leaves only that inner loop.
  for (bool more = true; more;) {
    // A null result means that the node has no field in its parent, which also holds for the root,
    // where the walk begins. The field belongs to the place in the parent and not to the node, and
    // so it is asked of the cursor and not of the node.
    if (const char* field = ts_tree_cursor_current_field_name(&cursor)) {
      TSNode node = ts_tree_cursor_current_node(&cursor);
      // Offsets count bytes and the end is exclusive, so end - start is the length for substr. For
      // "CREATE SCHEMA IF NOT EXISTS s" the name starts at byte 28 and ends at 29, which gives the
      // text "s".
      uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
      // The text is not escaped, so quotes from the SQL appear inside the quotes added here, and a
      // line break in a node's text would split its line. The type of a punctuation token is its
      // own spelling, which is why an opening parenthesis is listed as ( '('.
      out += std::string(field) + " " + ts_node_type(node) + " '" + std::string(text.substr(start, end - start)) +
             "'\n";
    }
    // Going down comes first. On success the outer loop starts again at the child, which makes the
    // order pre-order; on failure the cursor has not moved and is still on a leaf.
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    // From a finished node, climb until some ancestor has a next sibling. Take a root with
    // children B and D, where B has the child C: after C there is no sibling, so the cursor goes
    // up to B, finds D and stops climbing. Parents are not listed twice, because output is written
    // only at the top of the outer loop.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      // Fails only when the cursor is back on the node it was created with, here the root. By then
      // each subtree has been visited, so this is the one place where the walk ends.
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// Holds the complete output of FieldsThroughCursor for an input, not a selection from it. A field
// that is newly added to a rule therefore has to be added here too, and a child without a field,
// such as IAM_ROLE of an external schema, is tested by the absence of its line.
struct FieldCase {
  const char* name;
  std::string_view input;
  // One line per named node, each ended by a newline, including the last. Unlike the trees, this
  // has no nullptr form: the test requires each input to parse cleanly.
  const char* fields;
};

// Fields given to a group land on each of its children, keywords and
// punctuation included; a field of a keyword token is on the token itself.
const FieldCase kFieldCases[] = {
    {"STORED AS and LOCATION of an external table", "CREATE EXTERNAL TABLE t STORED AS parquet LOCATION 'x';"sv,
     "table_name object_identifier 't'\n"
     "stored_as kw_stored 'STORED'\n"
     "stored_as kw_as 'AS'\n"
     "stored_as unquoted_identifier 'parquet'\n"
     "location kw_location 'LOCATION'\n"
     "location string_literal ''x''\n"},
    {"serde properties", "CREATE EXTERNAL TABLE t ROW FORMAT SERDE 's' WITH SERDEPROPERTIES ('a' = 'b') STORED AS orc LOCATION 'x';"sv,
     "table_name object_identifier 't'\n"
     "row_format row_format 'ROW FORMAT SERDE 's' WITH SERDEPROPERTIES ('a' = 'b')'\n"
     "serde string_literal ''s''\n"
     "serde_properties kw_with 'WITH'\n"
     "serde_properties kw_serdeproperties 'SERDEPROPERTIES'\n"
     "serde_properties ( '('\n"
     "serde_properties literal_properties ''a' = 'b''\n"
     "serde_properties ) ')'\n"
     "stored_as kw_stored 'STORED'\n"
     "stored_as kw_as 'AS'\n"
     "stored_as unquoted_identifier 'orc'\n"
     "location kw_location 'LOCATION'\n"
     "location string_literal ''x''\n"},
    {"the authorization keyword of a schema", "CREATE SCHEMA IF NOT EXISTS s AUTHORIZATION u QUOTA 1 KB x;"sv,
     "schema object_identifier 's'\n"
     "authorization kw_authorization 'AUTHORIZATION'\n"
     "user simple_identifier 'u'\n"
     "quota quota 'QUOTA 1 KB'\n"
     "quota_value integer_literal '1'\n"
     "quota_unit memory_unit 'KB'\n"
     "schema_elements schema_elements 'x'\n"},
    {"IAM_ROLE of an external schema carries no field", "CREATE EXTERNAL SCHEMA s FROM HIVE METASTORE REGION 'r' IAM_ROLE 'a';"sv,
     "external_schema object_identifier 's'\n"
     REGION_FIELDS},
};

TEST(SqlStorage, FieldsThroughACursor) {
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    for (const FieldCase& c : kFieldCases) {
      auto tree = Parse(parser.get(), c.input);
      // An ASSERT, so a parse with errors ends the test at once, for the remaining inputs and
      // builds too. A list of fields from a tree under error recovery would say nothing about the
      // rules being checked here.
      ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << b.name << ": " << c.name;
      EXPECT_EQ(FieldsThroughCursor(tree.get(), c.input), c.fields) << b.name << ": " << c.name;
    }
  }
}

// The parentheses do not show in an S-expression, so the CREATE INDEX table cannot tell whether
// the field sits on the inner expression alone or on all three children. The cursor sees "(", "b +
// 1" and ")" as separate nodes, each with the field "expression".
TEST(SqlStorage, IndexExpressionFieldOnEachChildOfTheParentheses) {
  // Iterates over the two grammar functions directly, without going through kBuilds, because the
  // input is valid only where CREATE INDEX exists. Messages from this test therefore carry no
  // build name.
  for (const TSLanguage* (*language)() : {tree_sitter_postgres, tree_sitter_snowflake}) {
    auto parser = MakeParser(language());
    std::string_view input = "CREATE INDEX ON t (a, (b + 1)) INCLUDE (c, d);";
    auto tree = Parse(parser.get(), input);
    // Left, operator and right come between the two parentheses since they are children of the
    // binary expression, which is visited before the closing one. The names "c" and "d" of INCLUDE
    // use the field "name", just like the plain entry "a", so only their position in the list
    // tells them apart. There is no separate error check; the exact list has to match.
    EXPECT_EQ(FieldsThroughCursor(tree.get(), input),
              "table_name object_identifier 't'\n"
              "name simple_identifier 'a'\n"
              "expression ( '('\n"
              "expression binary_expression 'b + 1'\n"
              "left object_identifier 'b'\n"
              "operator + '+'\n"
              "right integer_literal '1'\n"
              "expression ) ')'\n"
              "name simple_identifier 'c'\n"
              "name simple_identifier 'd'\n");
  }
}

// Fields inside long comma lists and long runs of actions survive the
// runtime's rebalancing of repetitions.
TEST(SqlStorage, LongListsKeepEveryField) {
  // The first name is written here without a comma, so that the loop can put ", " in front of each
  // later one. This is why the loop for this string starts at 1 while the one for the ALTER string
  // starts at 0.
  std::string drop = "DROP TABLE t0";
  std::string alter = "ALTER TABLE t";
  // The number of names in both strings: t0 to t399 in the DROP statement and c0 to c399 in the
  // ALTER statement. The expected line count and the last name are computed from it, so it can be
  // changed here alone, as long as the lists stay long enough for the repetition to be split into
  // subtrees.
  const int n = 400;
  for (int i = 1; i < n; ++i) drop += ", t" + std::to_string(i);
  for (int i = 0; i < n; ++i) alter += " DROP COLUMN c" + std::to_string(i);
  drop += ";";
  alter += ";";
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    // The braces make a list that holds copies of the two strings, so text is never the same
    // object as alter. The tests on text == alter further down still work because they compare
    // contents.
    for (const std::string& text : {drop, alter}) {
      auto tree = Parse(parser.get(), text);
      ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << b.name;
      std::string fields = FieldsThroughCursor(tree.get(), text);
      size_t lines = std::count(fields.begin(), fields.end(), '\n');
      // Each name gives exactly one line. The ALTER statement has one more for the table itself,
      // "table_name object_identifier 't'", so 401 lines are expected there and 400 for the DROP.
      // Counting newlines is valid because neither statement contains one. The message shows only
      // the first 20 bytes, since the full text runs to thousands.
      EXPECT_EQ(lines, static_cast<size_t>(n) + (text == alter ? 1 : 0)) << b.name << ": " << text.substr(0, 20);
      const std::string last = text == alter ? "c" + std::to_string(n - 1) : "t" + std::to_string(n - 1);
      // The count alone would not notice a wrong name at the end, so the last one is looked up as
      // well. The quotes and the newline are part of the search, which makes it match the whole
      // text of a node: 'c399' is found, and a longer text that merely contains it is not.
      EXPECT_NE(fields.find(" '" + last + "'\n"), std::string::npos) << b.name;
    }
  }
}

// A keyword that the lexer took because a merged parse state accepts it,
// and that the state reached after the pending reductions does not accept,
// is turned back into a name by the runtime: AUTHORIZATION after two schema
// elements is a third element.
TEST(SqlStorage, KeywordAfterSchemaElementsIsTurnedBackIntoAName) {
  // All three builds are expected to give the same tree. Compare the schema table, where
  // AUTHORIZATION after a single name is the keyword and turns that name into the schema. Here two
  // names have already been read as elements, so the keyword no longer fits and the word has to
  // become the third ID, with no error in the tree.
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    auto tree = Parse(parser.get(), "CREATE SCHEMA x y AUTHORIZATION;");
    EXPECT_EQ(SExpr(tree.get()),
              STMT("(create_schema_statement (kw_create) (kw_schema) schema_elements: (schema_elements " ID " " ID " " ID
                   "))"))
        << b.name;
  }
}

// Every node of a tree lies within the text and after its previous sibling,
// and its symbol is an error or one the language knows.
void ExpectWellFormed(const TSLanguage* language, TSNode node, uint32_t size, const std::string& context) {
  // The error symbol is a reserved value far above the symbols of any grammar, so it would fail
  // the range check even though an error node is a legal result for broken input. Every other
  // symbol indexes the language's tables and has to be below the count.
  if (ts_node_symbol(node) != ts_builtin_sym_error) {
    ASSERT_LT(ts_node_symbol(node), ts_language_symbol_count(language)) << context;
  }
  // These are ASSERTs inside a helper, which gtest allows only in a function that returns void. A
  // failure leaves this call alone: the caller goes on with the next sibling, so one bad node can
  // be followed by further reports from elsewhere in the same tree.
  ASSERT_LE(ts_node_start_byte(node), ts_node_end_byte(node)) << context;
  // The size is that of the text that was actually parsed, after any edits. With the check before
  // it, this also keeps the start of the node inside the text. Equality is allowed, because a node
  // may end at the last byte and an empty node may lie right there.
  ASSERT_LE(ts_node_end_byte(node), size) << context;
  // Starting from the parent's own start makes the first pass of the loop check that the first
  // child does not begin before its parent. From then on the value is the end of the child just
  // visited.
  uint32_t previous_end = ts_node_start_byte(node);
  for (uint32_t i = 0; i < ts_node_child_count(node); ++i) {
    TSNode child = ts_node_child(node, i);
    // Equality is legal: neighbours such as "a" and "," touch, and a zero-width node starts where
    // the one before it ended. A gap is legal too, since blanks between tokens belong to no child.
    // Only an overlap or a step backwards fails.
    ASSERT_GE(ts_node_start_byte(child), previous_end) << context;
    previous_end = ts_node_end_byte(child);
    // The context is passed down unchanged, so a failure at any depth prints the build and the
    // full mutated statement, which is enough to run the same parse by hand.
    ExpectWellFormed(language, child, size, context);
  }
}

// Words, keywords and punctuation inserted into, or bytes cut out of, the
// corpus inputs: every build parses the result into a well-formed tree.
// Keywords are taken back into names in many such places, which once
// aborted the runtime.
TEST(SqlStorage, MutatedStatementsGiveWellFormedTrees) {
  // Besides keywords the list holds tokens that open something and leave it open: quotes, "{{" and
  // "#+if" can take in the rest of the statement as their content. The last two entries are a
  // control byte and a two-byte UTF-8 sequence, which reach the lexer as input outside the
  // ordinary SQL words.
  const char* const insertions[] = {"AUTHORIZATION", "ADD", "ALTER", "CASCADE", "COLLATE", "DEFAULT", "DISTKEY",
                                    "ENCODE", "FROM", "IF", "NOT", "NULL", "QUOTA", "SET", "TABLE", "WITH",
                                    "(", ")", ",", ";", "'", "\"", "{{", "#+if", "\x01", "\xc3\xa9"};
  // Holds views and copies no text. That is sound because the inputs are string literals, which
  // live as long as the program.
  std::vector<std::string_view> inputs;
  // A generic lambda, since each table is an array type with its own length. The parameter is a
  // reference, so the array keeps that length and the range loop over it works. Rows that expect
  // an error are added as well: the starting text does not have to be valid here.
  auto add = [&inputs](const auto& table) {
    for (const Case& c : table) inputs.push_back(c.input);
  };
  add(kDatabases);
  add(kDatashares);
  add(kSchemas);
  add(kExternalSchemasAndTables);
  add(kTables);
  add(kAlterTable);
  add(kViews);
  // Added for every build, including redshift, where these inputs do not parse. That is fine in
  // this test, because it asks only for a well-formed tree and an error tree can be well formed.
  add(kCreateIndex);
  // The fixed seed repeats the same mutations on each run with a given standard library; the
  // results of uniform_int_distribution may differ between libraries. The generator is not reset
  // per build, so the builds see different mutations, and adding a row to a table changes those of
  // all later inputs.
  std::mt19937 rng(1104);
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    for (std::string_view input : inputs) {
      for (int run = 0; run < 12; ++run) {
        // A fresh copy for every run, so edits do not pile up over the 12 runs and each result
        // stays one or two edits away from a table row.
        std::string text(input);
        // The initializer is evaluated once, so the number of edits, 1 or 2, is drawn before the
        // loop and then counted down. The second edit works on the result of the first and can cut
        // into what that one inserted.
        for (int edit = 1 + rng() % 2; edit > 0; --edit) {
          // The upper bound is inclusive and is read again for each edit, as the length changes. A
          // position equal to the size is valid for both operations: an insertion appends, and a
          // cut removes nothing.
          size_t at = std::uniform_int_distribution<size_t>(0, text.size())(rng);
          if (rng() % 4 == 0) {
            // Taken about once in four edits. The cut is 1 to 6 bytes, limited to what is left: in
            // a text of 10 bytes with at = 8, a drawn length of 5 becomes 2. It counts bytes and
            // not characters, so it can split a multi-byte character that was inserted before.
            text.erase(at, std::min<size_t>(1 + rng() % 6, text.size() - at));
          } else {
            // The blanks keep the inserted word from merging with its neighbours, which would only
            // make a longer name out of a keyword. The position can still be inside a word: NOT
            // put into "TABLE" at 2 gives "TA NOT BLE".
            text.insert(at, std::string(" ") + insertions[rng() % std::size(insertions)] + " ");
          }
        }
        auto tree = Parse(parser.get(), text);
        // The length is taken from the edited text and not from the table row, as an insertion
        // makes the text longer. The error flag is not looked at, since either outcome is
        // acceptable after a random edit.
        ExpectWellFormed(b.language(), ts_tree_root_node(tree.get()), static_cast<uint32_t>(text.size()),
                         std::string(b.name) + ": " + text);
      }
    }
  }
}

// Each document holds several statements, so an edit in one can leave its neighbours unchanged and
// give the parser subtrees to reuse. All of them must parse without error in every build, because
// the test checks that before it edits anything. Statements that only some builds accept therefore
// cannot go in here.
const char* const kEditDocuments[] = {
    "CREATE TABLE s.t (a INT NOT NULL DEFAULT 0 ENCODE az64, b DECIMAL(10, 2), PRIMARY KEY (a))\n"
    "  DISTSTYLE KEY DISTKEY (a) COMPOUND SORTKEY (a, b);\n"
    "ALTER TABLE t ADD COLUMN c INT DROP COLUMN b RENAME COLUMN a TO d ALTER DISTSTYLE EVEN;\n",
    "CREATE SCHEMA IF NOT EXISTS s AUTHORIZATION u QUOTA 10 GB a b;\nDROP SCHEMA a, b CASCADE;\n"
    "CREATE DATABASE d WITH OWNER u CONNECTION LIMIT 10 FROM DATASHARE x OF NAMESPACE 'n';\n",
    "CREATE EXTERNAL TABLE t (a INT) PARTITIONED BY (p INT) STORED AS parquet LOCATION 's3://b/';\n"
    "CREATE OR REPLACE VIEW v (a) AS SELECT a FROM t WITH NO SCHEMA BINDING;\n"
    "CREATE MATERIALIZED VIEW m BACKUP NO AUTO REFRESH YES AS SELECT 1;\n",
    "ALTER DATASHARE d ADD TABLE a, b REMOVE SCHEMA s SET PUBLICACCESSIBLE TRUE;\n"
    "CREATE EXTERNAL SCHEMA e FROM DATA CATALOG DATABASE 'db' IAM_ROLE DEFAULT;\nDROP VIEW IF EXISTS v;\n",
};

// Only for the builds with CREATE INDEX.
const char kIndexEditDocument[] =
    "CREATE UNIQUE INDEX IF NOT EXISTS i ON ONLY t USING btree (a, (lower(b))) INCLUDE (c)\n"
    "  NULLS NOT DISTINCT WITH (fillfactor = 70) TABLESPACE s WHERE a > 0;\nDROP TABLE t;\n";

const char* const kFragments[] = {"(", ")", ",", ";", " ", "\n", "'", "a", "1", ".", "NOT", "NULL", "ADD", "DROP",
                                  "COLUMN", "AS", "TABLE", "DEFAULT", "--", "/*", "*/", "\"", "WITH", "KEY",
                                  "AUTHORIZATION"};

// A re-parse after random edits gives the tree of a fresh parse.
TEST(SqlStorage, ReparseAfterRandomEditsEqualsFreshParse) {
  // One generator is shared by all builds and passed on to the edit check. What a build sees
  // therefore depends on the draws made for the builds before it, and a failure in the last build
  // is repeated by running the test in full.
  std::mt19937 rng(104);
  for (const Build& b : kBuilds) {
    // The list is copied for each build, so the extra document can be appended for the builds that
    // take it without changing the shared array or the list of the next build.
    std::vector<const char*> documents(std::begin(kEditDocuments), std::end(kEditDocuments));
    // The same pointer comparison as in the CREATE INDEX test. In redshift this document would
    // fail the clean parse check that follows and end the test.
    if (b.language != tree_sitter_redshift) documents.push_back(kIndexEditDocument);
    auto parser = MakeParser(b.language());
    for (const char* doc : documents) {
      auto tree = Parse(parser.get(), doc);
      // Guards the starting point: random edits are meant to begin from valid text, and a document
      // with an error in it from the start would weaken the comparison. Being an ASSERT, it stops
      // the test before any edits are tried for this build.
      ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << b.name << "\n" << SExpr(tree.get());
    }
    // The plan asks for 15 runs per document with 6 edits in each. By those figures a build with
    // the four shared documents gets 4 * 15 * 6 = 360 edits, and one that also has the index
    // document gets 450. The label is the build's name.
    RandomEdits plan{.documents = documents, .fragments = kFragments,
                     .runs_per_document = 15, .edits_per_run = 6, .max_cut = 5, .label = b.name};
    // The result must count at least one valid case. Without this, the test could pass on nothing
    // but broken texts, and a fault that appears only when valid text is parsed again would go
    // unseen.
    EXPECT_GT(CheckRandomEdits(b.language(), plan, rng).valid, 0) << b.name;
  }
}

}  // namespace
}  // namespace tarn::testing
