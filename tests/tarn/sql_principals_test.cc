// Routine, model, principal, policy and privilege statements of the three SQL
// builds: the statement's tree in every build where it parses (and an error
// in the others), field names read through a tree cursor, long lists, and
// incremental re-parsing after random edits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tarn/edit_fuzz.h"
#include "tarn/tarn_test_support.h"

// These entry points are C functions, so the declarations need C linkage: without it the linker
// would look for a mangled C++ name. They stand at global scope, outside tarn::testing, and each
// returns the language description that a parser is set up with.
extern "C" const TSLanguage* tree_sitter_postgres(void);
extern "C" const TSLanguage* tree_sitter_redshift(void);
extern "C" const TSLanguage* tree_sitter_snowflake(void);

namespace tarn::testing {
namespace {

using namespace std::string_view_literals;

// One bit per build, so that a row can name a set of builds: kPostgres | kSnowflake is 1 | 4 = 5.
// kAll must stay the OR of all the bits (1 + 2 + 4 = 7); a fourth build would take 8 and raise
// kAll to 15. kNone marks a statement that has to fail everywhere.
enum : unsigned { kPostgres = 1, kRedshift = 2, kSnowflake = 4, kAll = 7, kNone = 0 };

// Ties a bit of the mask to the language it stands for. The name only labels failure messages,
// since the same row runs under several builds and would otherwise fail without saying where.
struct Build {
  unsigned bit;
  const char* name;
  // A function pointer and not the language itself, so the table holds only addresses and a
  // language is fetched when a test makes its parser.
  const TSLanguage* (*language)();
};

// The tests in this file all loop over this table, so a new row extends each of them at once. The
// field, long-list, shared-privilege and re-parse tests have no mask and demand an error-free
// parse from each build listed here.
const Build kBuilds[] = {
    {kPostgres, "postgres", tree_sitter_postgres},
    {kRedshift, "redshift", tree_sitter_redshift},
    {kSnowflake, "snowflake", tree_sitter_snowflake},
};

// One statement: the builds in which it parses cleanly, with the tree of the
// statement node there; every other build must report an error.
struct Case {
  const char* name;
  // Written with the sv suffix in the tables, so the length comes from the literal itself.
  std::string_view input;
  // The mask works in both directions: a set bit demands an error-free parse, and a clear bit
  // demands an error. A row marked kRedshift therefore also tests that the other two builds refuse
  // the statement.
  unsigned parses_in;
  // One string serves all the builds in parses_in, so a statement whose tree differs between
  // builds needs a row for each tree. Rows with kNone carry "", which is never compared.
  const char* tree;
};

// The S-expression of the statement inside the first query_statement.
std::string StatementSExpr(const TSTree* tree) {
  // Goes from the root to its first named child and from there to that node's first named child.
  // Only the first statement of an input is therefore compared, and the expected strings start at
  // the statement node, as in "(drop_library_statement ...", without the wrapper around it.
  TSNode statement = ts_node_named_child(ts_node_named_child(ts_tree_root_node(tree), 0), 0);
  // A wrapper without a named child gives a null node. The marker cannot equal an expected tree,
  // since those begin with a parenthesis, so the comparison fails with a readable value.
  if (ts_node_is_null(statement)) return "<none>";
  // ts_node_string allocates the string with malloc and leaves it to the caller. It is copied into
  // a std::string first and then released with free, not delete.
  char* s = ts_node_string(statement);
  std::string out(s);
  free(s);
  return out;
}

// Runs the half-open range [begin, end) under each build and checks a row in two steps: first
// whether the presence of an error matches the mask, then the exact tree where a clean parse was
// due. The checks are EXPECTs, so one bad row does not hide the rows and builds after it.
void RunCases(const Case* begin, const Case* end) {
  for (const Build& build : kBuilds) {
    // One parser serves all rows of a build. No old tree is handed to Parse here, so a row does
    // not build on the tree of the row before it.
    auto parser = MakeParser(build.language());
    for (const Case* c = begin; c != end; ++c) {
      auto tree = Parse(parser.get(), c->input);
      // For a row marked kPostgres | kSnowflake (5), Redshift gives 5 & 2 = 0 and must report an
      // error, while Snowflake gives 5 & 4 = 4 and must parse cleanly.
      bool expect_clean = (c->parses_in & build.bit) != 0;
      // Asked of the root, this covers the whole tree: an error node or a missing token at any
      // depth sets it.
      bool has_error = ts_node_has_error(ts_tree_root_node(tree.get()));
      // On a mismatch the message prints the whole tree, so that the place of an unexpected error
      // can be seen, or how a statement that should fail was read.
      EXPECT_EQ(has_error, !expect_clean) << build.name << ": " << c->name << "\n" << SExpr(tree.get());
      // The tree is compared only when a clean parse was both expected and obtained. A row that
      // has already failed the check above does not fail a second time with a tree full of error
      // nodes, and the empty tree of a kNone row is never looked at.
      if (expect_clean && !has_error) {
        EXPECT_EQ(StatementSExpr(tree.get()), c->tree) << build.name << ": " << c->name;
      }
    }
  }
}

// Every node that the cursor names a field for, in document order, as
// "field:type=text" (the text only for leaves and short nodes).
std::string Fields(const TSTree* tree, std::string_view text) {
  // Walks the tree in preorder with a single cursor and no recursion. A node is reported before
  // its children, so the entry of an option comes before the entries of the fields inside it, and
  // the expected strings depend on that order.
  std::string out;
  // The cursor owns heap memory that no destructor releases. The loop below has no early return,
  // so the one delete after it is reached on each path.
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  bool more = true;
  while (more) {
    // The name is null for a node without a field, and such a node is skipped while its children
    // are still visited. Anonymous tokens are visited too, which is how a comma that carries a
    // field shows up.
    if (const char* field = ts_tree_cursor_current_field_name(&cursor)) {
      TSNode node = ts_tree_cursor_current_node(&cursor);
      if (!out.empty()) out += ' ';
      // Node positions are byte offsets into the parsed source, so text must be the very string
      // the tree was made from. The node's source text is appended in full, however long: the
      // entry for a SETTINGS clause repeats the clause up to its closing parenthesis.
      out += std::string(field) + ":" + ts_node_type(node) + "=" +
             std::string(text.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node)));
    }
    // A first child is always the next node in preorder, so the loop goes straight on to report
    // it.
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    // At a leaf, climbs until some ancestor has a next sibling. For a root with children A and B,
    // where A holds only a: from a there is no sibling, the cursor climbs to A and moves to B;
    // from B it climbs to the root, which has neither sibling nor parent, and the walk ends.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        // The break leaves only the climbing loop, so the flag is needed to end the outer one as
        // well. Without it the walk would start again from the root.
        more = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// The short forms below are string literals that the compiler joins with their neighbours. Nothing
// adds spaces between the pieces, so a row has to write them itself, as in OBJ " " CTYPE; a
// forgotten space makes the comparison fail although the tree is right.
#define SID "(simple_identifier)"
#define OBJ "(object_identifier (simple_identifier))"
// Nests OBJ, because a type name that is not a built-in keyword is read as an identifier. In the
// expected trees int comes out this way, while varchar has a varchar_type node of its own.
#define CTYPE "(type (custom_type " OBJ "))"
#define STR "(string_literal (quoted_string_literal))"
// The tail of a grant to one plain user. Rows with several grantees, a group, a role or PUBLIC
// spell their tail out, because all grantees sit side by side in a single revoke_from_grant_to
// node.
#define TO_USER "(kw_to) (revoke_from_grant_to user: " SID ")"

// Nodes of rules that the other statement files define.
#define IAM_ROLE(value) "(iam_role (kw_iam_role) " value ")"
// Credentials get this extra layer in CREATE LIBRARY, as AUTHORIZATION(IAM_ROLE(STR)). External
// functions and models take the iam_role node directly, so the two forms cannot be exchanged in
// the expected trees.
#define AUTHORIZATION(inner) "(authorization " inner ")"
#define MEMORY_UNIT(kw) "(memory_unit " kw ")"
#define ON_OFF(kw) "(on_off " kw ")"
// The argument is placed as it stands and may bring its own field name: a number is passed as
// "limit: (integer_literal)", while UNLIMITED is passed as the bare "(kw_unlimited)" without a
// field.
#define CONNECTION_LIMIT(value) "(connection_limit (kws_connection_limit (kw_connection) (kw_limit)) " value ")"
// Describes a list of exactly one column; a row with more columns cannot be built by repeating the
// macro, since the column_decls node would be repeated too.
#define COLUMN_DECL(column, type) \
  "(column_decls (column_definition column: " column " (column_schema column_type: " type ")))"

// The word varchar is read in two ways in f (a varchar, varchar): after a name it is a py_type
// holding a plain identifier, but alone it is a varchar_type. Empty parentheses differ as well:
// CREATE FUNCTION f () leaves no node for its arguments, while the external form keeps an empty
// (types) node. The refused rows pin what cannot be left out or swapped, such as the volatility,
// the dollar quotes and the order of the external options.
const Case kFunctions[] = {
    {"SQL function with a dollar-quoted body", "CREATE FUNCTION f (int) RETURNS int STABLE AS $$ ... $$ LANGUAGE sql;"sv,
     kAll,
     "(create_function_statement (kw_create) (kw_function) function: " OBJ " " CTYPE
     " (returns_clause (kw_returns) " CTYPE ") (function_type (kw_stable)) (kw_as) (dollar_quoted_string_literal)"
     " (kw_language) (kw_sql))"},
    {"the body must be dollar-quoted", "CREATE FUNCTION f (int) RETURNS int STABLE AS 'x' LANGUAGE sql;"sv, kNone, ""},
    {"Python arguments are a name and a bare word, beside a plain type",
     "CREATE OR REPLACE FUNCTION s.f (a varchar, varchar) RETURNS int IMMUTABLE AS $$x$$ LANGUAGE plpythonu;"sv, kAll,
     "(create_function_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_function) function: "
     "(object_identifier (dotted_prefix (simple_identifier)) (simple_identifier)) parameter: (py_parameter) (py_type "
     "(unquoted_identifier)) (type (varchar_type (kw_varchar))) (returns_clause (kw_returns) " CTYPE
     ") (function_type (kw_immutable)) (kw_as) (dollar_quoted_string_literal) (kw_language) (kw_plpythonu))"},
    {"no arguments", "CREATE FUNCTION f () RETURNS int VOLATILE AS $$x$$ LANGUAGE sql;"sv, kAll,
     "(create_function_statement (kw_create) (kw_function) function: " OBJ " (returns_clause (kw_returns) " CTYPE
     ") (function_type (kw_volatile)) (kw_as) (dollar_quoted_string_literal) (kw_language) (kw_sql))"},
    {"a function needs its volatility", "CREATE FUNCTION f () RETURNS int AS $$x$$ LANGUAGE sql;"sv, kNone, ""},
    {"another language is refused", "CREATE FUNCTION f () RETURNS int STABLE AS $$x$$ LANGUAGE plpgsql;"sv, kNone, ""},
    {"external function with every option",
     "CREATE EXTERNAL FUNCTION f (int, varchar) RETURNS int VOLATILE LAMBDA 'fn' IAM_ROLE 'arn' RETRY_TIMEOUT 5 "
     "MAX_BATCH_ROWS 10 MAX_BATCH_SIZE 4 MB;"sv,
     kAll,
     "(create_external_function_statement (kw_create) (kw_external) (kw_function) function: " OBJ " (types " CTYPE
     " (type (varchar_type (kw_varchar)))) (returns_clause (kw_returns) " CTYPE
     ") (function_type (kw_volatile)) (kw_lambda) " STR " " IAM_ROLE(STR) " retry_timeout: (retry_timeout (kw_retry_timeout) (integer_literal)) max_batch_rows: (max_batch_rows "
     "(kw_max_batch_rows) (integer_literal)) max_batch_size: (max_batch_size (kw_max_batch_size) (integer_literal) "
     MEMORY_UNIT("(kw_mb)") "))"},
    {"external function options out of order",
     "CREATE EXTERNAL FUNCTION f () RETURNS int VOLATILE LAMBDA 'fn' IAM_ROLE 'arn' MAX_BATCH_ROWS 10 RETRY_TIMEOUT 5;"sv,
     kNone, ""},
    {"external SageMaker function with the default role",
     "CREATE OR REPLACE EXTERNAL FUNCTION f () RETURNS int IMMUTABLE SAGEMAKER 'ep' IAM_ROLE DEFAULT;"sv, kAll,
     "(create_external_function_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_external) "
     "(kw_function) function: " OBJ " (types) (returns_clause (kw_returns) " CTYPE
     ") (function_type (kw_immutable)) (kw_sagemaker) " STR " " IAM_ROLE("(kw_default)") ")"},
    {"drop function with named and unnamed arguments", "DROP FUNCTION f (a int, varchar) CASCADE;"sv, kAll,
     "(drop_function_statement (kw_drop) (kw_function) function: " OBJ " parameter: " SID " parameter_type: " CTYPE
     " parameter_type: (type (varchar_type (kw_varchar))) (kw_cascade))"},
    {"drop function needs its argument list", "DROP FUNCTION f;"sv, kNone, ""},
    {"library from a location with credentials",
     "CREATE OR REPLACE LIBRARY l LANGUAGE plpythonu FROM 's3://b/l.zip' IAM_ROLE 'r';"sv, kAll,
     "(create_library_statement (kw_create) (kws_or_replace (kw_or) (kw_replace)) (kw_library) library: " SID
     " (kw_language) (kw_plpythonu) (kw_from) file_location: " STR " " AUTHORIZATION(IAM_ROLE(STR)) ")"},
    {"library without credentials", "CREATE LIBRARY l LANGUAGE plpythonu FROM 'x';"sv, kAll,
     "(create_library_statement (kw_create) (kw_library) library: " SID " (kw_language) (kw_plpythonu) (kw_from) "
     "file_location: " STR ")"},
    {"drop library", "DROP LIBRARY l;"sv, kAll, "(drop_library_statement (kw_drop) (kw_library) library: " SID ")"},
};

// std::begin and std::end turn the array into the pointer pair that RunCases takes, so rows can be
// added to the table without a count to update. With one test for each table, a failure names the
// family of statements.
TEST(SqlPrincipals, Functions) { RunCases(std::begin(kFunctions), std::end(kFunctions)); }

// The only table with rows for some builds and not others. Redshift takes AS and the body before
// LANGUAGE, the other two take LANGUAGE first, and the body then sits in a different node:
// create_procedure_statement_body or create_procedure_as_definition. NONATOMIC goes with the
// body-first form, so with LANGUAGE first it fails everywhere. A lone word among the parameters,
// like d, is a type and not a name. The empty places in DROP PROCEDURE p (,,) leave no node at
// all.
const Case kProcedures[] = {
    {"body before the language, with every option",
     "CREATE OR REPLACE PROCEDURE p (a INOUT int) NONATOMIC AS 'body' LANGUAGE plpgsql SECURITY DEFINER SET x TO 1;"sv,
     kRedshift,
     "(create_procedure_statement (create_procedure_statement_header (kw_create) (kws_or_replace (kw_or) (kw_replace)) "
     "(kw_procedure) procedure: " OBJ " (procedure_parameter parameter: " SID
     " parameter_mode: (parameter_mode (kw_inout)) parameter_type: " CTYPE
     ")) (create_procedure_statement_body (kw_nonatomic) (kw_as) procedure_body: " STR
     ") (create_procedure_statement_language (kw_language) (kw_plpgsql)) security_option: (procedure_security "
     "(kw_security) (kw_definer)) set: (set (kw_set) parameter: " SID " (kw_to) (integer_literal)))"},
    {"language before the body, with every option",
     "CREATE OR REPLACE PROCEDURE p (a INOUT int) LANGUAGE plpgsql AS 'body' SECURITY INVOKER SET x TO 1;"sv,
     kPostgres | kSnowflake,
     "(create_procedure_statement (create_procedure_statement_header (kw_create) (kws_or_replace (kw_or) (kw_replace)) "
     "(kw_procedure) procedure: " OBJ " (procedure_parameter parameter: " SID
     " parameter_mode: (parameter_mode (kw_inout)) parameter_type: " CTYPE
     ")) (create_procedure_statement_language (kw_language) (kw_plpgsql)) (create_procedure_as_definition (kw_as) "
     "procedure_body: " STR ") security_option: (procedure_security (kw_security) (kw_invoker)) set: (set (kw_set) "
     "parameter: " SID " (kw_to) (integer_literal)))"},
    {"shortest form, body first", "CREATE PROCEDURE p () AS 'b' LANGUAGE plpgsql;"sv, kRedshift,
     "(create_procedure_statement (create_procedure_statement_header (kw_create) (kw_procedure) procedure: " OBJ
     ") (create_procedure_statement_body (kw_as) procedure_body: " STR
     ") (create_procedure_statement_language (kw_language) (kw_plpgsql)))"},
    {"shortest form, language first", "CREATE PROCEDURE p () LANGUAGE plpgsql AS $$b$$;"sv, kPostgres | kSnowflake,
     "(create_procedure_statement (create_procedure_statement_header (kw_create) (kw_procedure) procedure: " OBJ
     ") (create_procedure_statement_language (kw_language) (kw_plpgsql)) (create_procedure_as_definition (kw_as) "
     "procedure_body: (string_literal (dollar_quoted_string_literal))))"},
    {"NONATOMIC with the language first", "CREATE PROCEDURE p () LANGUAGE plpgsql NONATOMIC AS 'b';"sv, kNone, ""},
    {"parameters with and without names and modes", "CREATE PROCEDURE p (IN int, b OUT varchar, c int, d) AS 'b' LANGUAGE plpgsql;"sv,
     kRedshift,
     "(create_procedure_statement (create_procedure_statement_header (kw_create) (kw_procedure) procedure: " OBJ
     " (procedure_parameter parameter_mode: (parameter_mode (kw_in)) parameter_type: " CTYPE
     ") (procedure_parameter parameter: " SID " parameter_mode: (parameter_mode (kw_out)) parameter_type: (type "
     "(varchar_type (kw_varchar)))) (procedure_parameter parameter: " SID " parameter_type: " CTYPE
     ") (procedure_parameter parameter_type: " CTYPE ")) (create_procedure_statement_body (kw_as) procedure_body: " STR
     ") (create_procedure_statement_language (kw_language) (kw_plpgsql)))"},
    {"alter procedure with a signature", "ALTER PROCEDURE p (int) RENAME TO q;"sv, kAll,
     "(alter_procedure_statement (kw_alter) (kw_procedure) procedure: " OBJ " (procedure_parameter parameter_type: " CTYPE
     ") (rename_to (kw_rename) (kw_to) new_name: " OBJ "))"},
    {"alter procedure without a signature", "ALTER PROCEDURE p OWNER TO SESSION_USER;"sv, kAll,
     "(alter_procedure_statement (kw_alter) (kw_procedure) procedure: " OBJ
     " (owner_to (kw_owner) (kw_to) (kw_session_user)))"},
    {"alter procedure needs an action", "ALTER PROCEDURE p ();"sv, kNone, ""},
    {"drop procedure with an empty first place", "DROP PROCEDURE p (, int);"sv, kAll,
     "(drop_procedure_statement (kw_drop) (kw_procedure) procedure: " OBJ " (procedure_parameter parameter_type: " CTYPE
     "))"},
    {"drop procedure with empty places only", "DROP PROCEDURE p (,,);"sv, kAll,
     "(drop_procedure_statement (kw_drop) (kw_procedure) procedure: " OBJ ")"},
    {"drop procedure needs its parentheses", "DROP PROCEDURE p;"sv, kNone, ""},
};

// The masks make each CREATE row that parses test both sides: a Redshift row needs one clean parse
// and two errors, a Postgres and Snowflake row two clean parses and one error.
TEST(SqlPrincipals, Procedures) { RunCases(std::begin(kProcedures), std::end(kProcedures)); }

// A comma inside SETTINGS can continue the integers of MAX_RUNTIME or begin the next setting. In
// "MAX_RUNTIME 10, 20" both numbers carry the max_runtime field, as does the keyword itself,
// whereas S3_BUCKET and its value have no field. The options before SETTINGS have a fixed order,
// so AUTO after MODEL_TYPE is an error. EXCEPT () is accepted and leaves no key.
const Case kModels[] = {
    {"integers after MAX_RUNTIME belong to it",
     "CREATE MODEL m FROM t TARGET c FUNCTION f (int) IAM_ROLE DEFAULT SETTINGS (S3_BUCKET 'b', MAX_RUNTIME 10, 20);"sv,
     kAll,
     "(create_model_statement (kw_create) (kw_model) model: " OBJ " (kw_from) table_name: " OBJ
     " (kw_target) column: " OBJ " (kw_function) (function_reference function: " OBJ " (types " CTYPE
     ")) " IAM_ROLE("(kw_default)") " settings: (create_model_settings (kw_settings) (kw_s3_bucket) " STR
     " max_runtime: (kw_max_runtime) max_runtime: (integer_literal) max_runtime: (integer_literal)))"},
    {"every option in order",
     "CREATE MODEL m FROM (SELECT 1) FUNCTION f () IAM_ROLE 'r' AUTO OFF MODEL_TYPE XGBOOST PROBLEM_TYPE (REGRESSION) "
     "OBJECTIVE 'mse' PREPROCESSORS 'p' HYPERPARAMETERS DEFAULT EXCEPT (num_round, eta) SETTINGS (KMS_KEY_ID 'k', "
     "PERCENTILES 'p', TAGS 't', S3_GARBAGE_COLLECT ON, MAX_CELLS 5, HORIZON 3, FREQUENCY 2);"sv,
     kAll,
     "(create_model_statement (kw_create) (kw_model) model: " OBJ
     " (kw_from) select_expression: (select_expr (select_expr_header (kw_select)) select_list: (select_list "
     "(select_list_element (integer_literal)))) (kw_function) (function_reference function: " OBJ
     " (types)) " IAM_ROLE(STR) " auto: (create_model_auto (kw_auto) " ON_OFF("(kw_off)") ") model_type: (create_model_model_type (kw_model_type) "
     "(kw_xgboost)) problem_type: (create_model_problem_type (kw_problem_type) (kw_regression)) objective: "
     "(create_model_objective (kw_objective) " STR ") preprocessors: (create_model_preprocessors (kw_preprocessors) " STR
     ") hyperparameters: (create_model_hyperparameters (kw_hyperparameters) (kw_default) (kw_except) key: "
     "(unquoted_identifier) key: (unquoted_identifier)) settings: (create_model_settings (kw_settings) kms_key_id: "
     "(kw_kms_key_id) kms_key_id: " STR " percentiles: (kw_percentiles) percentiles: " STR " tags: (kw_tags) tags: " STR
     " s3_garbage_collect: (kw_s3_garbage_collect) s3_garbage_collect: " ON_OFF("(kw_on)") " max_cells: (kw_max_cells) "
     "max_cells: (integer_literal) horizon: (kw_horizon) horizon: (integer_literal) frequency: (kw_frequency) "
     "frequency: (integer_literal)))"},
    {"options out of order", "CREATE MODEL m FROM t FUNCTION f () IAM_ROLE 'r' MODEL_TYPE MLP AUTO ON;"sv, kNone, ""},
    {"from a job name, with empty hyperparameter keys",
     "CREATE MODEL m FROM 'job' FUNCTION f () IAM_ROLE 'r' HYPERPARAMETERS DEFAULT EXCEPT ();"sv, kAll,
     "(create_model_statement (kw_create) (kw_model) model: " OBJ " (kw_from) job_name: " STR
     " (kw_function) (function_reference function: " OBJ " (types)) " IAM_ROLE(STR) " hyperparameters: (create_model_hyperparameters (kw_hyperparameters) (kw_default) (kw_except)))"},
    {"hyperparameter keys take no values",
     "CREATE MODEL m FROM t FUNCTION f () IAM_ROLE 'r' HYPERPARAMETERS DEFAULT EXCEPT (eta 0.1);"sv, kNone, ""},
    {"model needs a function and a role", "CREATE MODEL m FROM t FUNCTION f ();"sv, kNone, ""},
    {"drop model", "DROP MODEL IF EXISTS s.m;"sv, kAll,
     "(drop_model_statement (kw_drop) (kw_model) (kws_if_exists (kw_if) (kw_exists)) model: (object_identifier "
     "(dotted_prefix (simple_identifier)) (simple_identifier)))"},
};

// The rows here are all marked kAll or kNone, so the three builds must agree on each model
// statement: the same tree or an error in each.
TEST(SqlPrincipals, Models) { RunCases(std::begin(kModels), std::end(kModels)); }

// Commas mean different things in the two user statements. CREATE USER separates its options by
// blanks, so the comma in IN GROUP a, b can only continue the group list. ALTER USER separates
// options by commas, so IN GROUP a, b fails because b is no option, while IN GROUP a, CREATEDB
// gives two. The trees differ too: user_option carries the field option in CREATE USER and none in
// ALTER USER. Some name lists may be empty, as in DROP USER; or CREATE GROUP g USER;.
const Case kPrincipals[] = {
    {"IN GROUP takes a list in CREATE USER", "CREATE USER u IN GROUP a, b;"sv, kAll,
     "(create_user_statement (kw_create) (kw_user) user: " SID " option: (user_option (kw_in) (kw_group) group: " SID
     " group: " SID "))"},
    {"IN GROUP names one group in ALTER USER", "ALTER USER u IN GROUP a, b;"sv, kNone, ""},
    {"a comma after the group of IN GROUP begins the next option", "ALTER USER u IN GROUP a, CREATEDB;"sv, kAll,
     "(alter_user_statement (kw_alter) (kw_user) user: " SID " (user_option (kw_in) (kw_group) group: " SID
     ") (user_option (kw_createdb)))"},
    {"ALTER USER options separated by commas", "ALTER USER u CREATEDB, CONNECTION LIMIT 5, SET x TO 1;"sv, kAll,
     "(alter_user_statement (kw_alter) (kw_user) user: " SID
     " (user_option (kw_createdb)) (user_option " CONNECTION_LIMIT("limit: (integer_literal)") ") (user_option (set_parameter (kw_set) parameter: " SID " (kw_to) (integer_literal))))"},
    {"ALTER USER options need their commas", "ALTER USER u CREATEDB NOCREATEUSER;"sv, kNone, ""},
    {"ALTER USER needs an option", "ALTER USER u;"sv, kNone, ""},
    {"CREATE USER options without separator",
     "CREATE USER u WITH PASSWORD $$x$$ CREATEDB VALID UNTIL '2030-01-01';"sv, kAll,
     "(create_user_statement (kw_create) (kw_user) user: " SID " (kw_with) option: (user_option (kw_password) "
     "password: (string_literal (dollar_quoted_string_literal))) option: (user_option (kw_createdb)) option: (user_option (kw_valid) (kw_until) abstime: " STR
     "))"},
    {"CREATE USER options need no commas", "CREATE USER u CREATEDB, NOCREATEUSER;"sv, kNone, ""},
    {"the remaining user options",
     "CREATE USER u NOCREATEDB CREATEUSER NOCREATEUSER SYSLOG ACCESS UNRESTRICTED SESSION TIMEOUT 60 EXTERNALID e "
     "CONNECTION LIMIT UNLIMITED RENAME TO v RESET ALL;"sv,
     kAll,
     "(create_user_statement (kw_create) (kw_user) user: " SID
     " option: (user_option (kw_nocreatedb)) option: (user_option (kw_createuser)) option: (user_option "
     "(kw_nocreateuser)) option: (user_option (kw_syslog) (kw_access) (kw_unrestricted)) option: (user_option "
     "(kw_session) (kw_timeout) timeout_limit: (integer_literal)) option: (user_option (kw_externalid) external_id: " SID
     ") option: (user_option " CONNECTION_LIMIT("(kw_unlimited)") ") "
     "option: (user_option (rename_to (kw_rename) (kw_to) new_name: " OBJ
     ")) option: (user_option (reset_parameter (kw_reset) (kw_all))))"},
    {"drop user with no name", "DROP USER;"sv, kAll, "(drop_user_statement (kw_drop) (kw_user))"},
    {"drop users", "DROP USER IF EXISTS a, b;"sv, kAll,
     "(drop_user_statement (kw_drop) (kw_user) (kws_if_exists (kw_if) (kw_exists)) user: " SID " user: " SID ")"},
    {"group with users", "CREATE GROUP g WITH USER a, b;"sv, kAll,
     "(create_group_statement (kw_create) (kw_group) group: " SID " (with_user (kw_with) (kw_user) user: " SID
     " user: " SID "))"},
    {"group with an empty user list", "CREATE GROUP g USER;"sv, kAll,
     "(create_group_statement (kw_create) (kw_group) group: " SID " (with_user (kw_user)))"},
    {"add users to a group", "ALTER GROUP g ADD USER a, b;"sv, kAll,
     "(alter_group_statement (kw_alter) (kw_group) group: " SID " (kw_add) (kw_user) add_user: " SID " add_user: " SID
     ")"},
    {"drop no user from a group", "ALTER GROUP g DROP USER;"sv, kAll,
     "(alter_group_statement (kw_alter) (kw_group) group: " SID " (kw_drop) (kw_user))"},
    {"rename a group", "ALTER GROUP g RENAME TO h;"sv, kAll,
     "(alter_group_statement (kw_alter) (kw_group) group: " SID " (rename_to (kw_rename) (kw_to) new_name: " OBJ "))"},
    {"drop group", "DROP GROUP g;"sv, kAll, "(drop_group_statement (kw_drop) (kw_group) group: " SID ")"},
    {"role with an external id", "CREATE ROLE r EXTERNALID e;"sv, kAll,
     "(create_role_statement (kw_create) (kw_role) role: " SID " (kw_externalid) external_id: " SID ")"},
    {"alter role with three changes", "ALTER ROLE r WITH EXTERNALID TO e, OWNER TO u, RENAME TO s;"sv, kAll,
     "(alter_role_statement (kw_alter) (kw_role) role: " SID " (kw_with) (externalid_to (kw_externalid) (kw_to) "
     "external_id: " SID ") (owner_to (kw_owner) (kw_to) user: " SID ") (rename_to (kw_rename) (kw_to) new_name: " OBJ
     "))"},
    {"drop role", "DROP ROLE r FORCE;"sv, kAll, "(drop_role_statement (kw_drop) (kw_role) role: " SID " (kw_force))"},
    {"identity provider", "CREATE IDENTITY PROVIDER p TYPE azure NAMESPACE 'ns' PARAMETERS '{}';"sv, kAll,
     "(create_identity_provider_statement (kw_create) (kws_identity_provider (kw_identity) (kw_provider)) "
     "identity_provider: " SID " (kw_type) type_name: " SID " (kw_namespace) namespace_guid: " STR
     " (kw_parameters) parameter_string: " STR ")"},
    {"identity provider needs its namespace", "CREATE IDENTITY PROVIDER p TYPE azure PARAMETERS '{}';"sv, kNone, ""},
    {"alter identity provider", "ALTER IDENTITY PROVIDER p PARAMETERS '{}';"sv, kAll,
     "(alter_identity_provider_statement (kw_alter) (kws_identity_provider (kw_identity) (kw_provider)) "
     "identity_provider: " SID " (kw_parameters) parameter_string: " STR ")"},
    {"drop identity provider", "DROP IDENTITY PROVIDER p CASCADE;"sv, kAll,
     "(drop_identity_provider_statement (kw_drop) (kws_identity_provider (kw_identity) (kw_provider)) "
     "identity_provider: " SID " (kw_cascade))"},
};

// Statements about users and groups share the node names user and group as fields, so a rule
// changed for one of them can show up in the rows of another; they are kept in one table and run
// together.
TEST(SqlPrincipals, UsersGroupsRolesAndIdentityProviders) {
  RunCases(std::begin(kPrincipals), std::end(kPrincipals));
}

// The two kinds of policy differ in what they attach to. A masking policy takes one table and one
// grantee, so TO u, v is an error; a row-level-security policy takes lists of both, and the lists
// may even be empty, as in ON TO. In ATTACH MASKING POLICY the columns of the table and those
// under USING give the same columns node, so only their place before or after kw_using tells them
// apart. An alias gives as_alias with or without AS; only the kw_as child differs.
const Case kPolicies[] = {
    {"masking policy", "CREATE MASKING POLICY mp IF NOT EXISTS WITH (a varchar) USING (a = 'x');"sv, kAll,
     "(create_masking_policy_statement (kw_create) (kws_masking_policy (kw_masking) (kw_policy)) policy: " OBJ
     " (kws_if_not_exists (kw_if) (kw_not) (kw_exists)) (kw_with) " COLUMN_DECL(OBJ, "(type (varchar_type (kw_varchar)))") " (using_expressions (kw_using) (binary_expression left: " OBJ
     " right: " STR ")))"},
    {"masking policy needs its columns", "CREATE MASKING POLICY mp USING ('x');"sv, kNone, ""},
    {"alter masking policy", "ALTER MASKING POLICY mp USING ('***');"sv, kAll,
     "(alter_masking_policy_statement (kw_alter) (kws_masking_policy (kw_masking) (kw_policy)) policy: " OBJ
     " (using_expressions (kw_using) " STR "))"},
    {"drop masking policy", "DROP MASKING POLICY mp;"sv, kAll,
     "(drop_masking_policy_statement (kw_drop) (kws_masking_policy (kw_masking) (kw_policy)) policy: " OBJ ")"},
    {"attach masking policy with every part", "ATTACH MASKING POLICY mp ON t (a, b) USING (c) TO ROLE r PRIORITY 10;"sv,
     kAll,
     "(attach_masking_policy_statement (kw_attach) (kws_masking_policy (kw_masking) (kw_policy)) policy: " OBJ
     " (kw_on) table_name: " OBJ " (columns column: " OBJ " column: " OBJ ") (kw_using) (columns column: " OBJ
     ") (kw_to) (user_role_public (kw_role) role: " SID ") (kw_priority) priority: (integer_literal))"},
    {"attach masking policy to one grantee only", "ATTACH MASKING POLICY mp ON t (a) TO u, v;"sv, kNone, ""},
    {"detach masking policy", "DETACH MASKING POLICY mp ON t (a) FROM PUBLIC;"sv, kAll,
     "(detach_masking_policy_statement (kw_detach) (kws_masking_policy (kw_masking) (kw_policy)) policy: " OBJ
     " (kw_on) table_name: " OBJ " (columns column: " OBJ ") (kw_from) (user_role_public (kw_public)))"},
    {"row-level-security policy with columns and an alias", "CREATE RLS POLICY p WITH (a int) AS x USING (a = 1);"sv,
     kAll,
     "(create_rls_policy_statement (kw_create) (kws_rls_policy (kw_rls) (kw_policy)) policy: " OBJ
     " with: (with_columns (kw_with) " COLUMN_DECL(OBJ, CTYPE) " (as_alias (kw_as) alias_name: " SID ")) (using_expressions (kw_using) (binary_expression left: " OBJ
     " right: (integer_literal))))"},
    {"row-level-security policy, alias without AS", "CREATE RLS POLICY p WITH (a int) x USING (true);"sv, kAll,
     "(create_rls_policy_statement (kw_create) (kws_rls_policy (kw_rls) (kw_policy)) policy: " OBJ
     " with: (with_columns (kw_with) " COLUMN_DECL(OBJ, CTYPE) " (as_alias alias_name: " SID ")) (using_expressions (kw_using) (boolean_literal (kw_true))))"},
    {"row-level-security policy without columns", "CREATE RLS POLICY p USING (true);"sv, kAll,
     "(create_rls_policy_statement (kw_create) (kws_rls_policy (kw_rls) (kw_policy)) policy: " OBJ
     " (using_expressions (kw_using) (boolean_literal (kw_true))))"},
    {"USING takes one expression", "CREATE RLS POLICY p USING (a, b);"sv, kNone, ""},
    {"alter row-level-security policy", "ALTER RLS POLICY p USING (false);"sv, kAll,
     "(alter_rls_policy_statement (kw_alter) (kws_rls_policy (kw_rls) (kw_policy)) policy: " OBJ
     " (using_expressions (kw_using) (boolean_literal (kw_false))))"},
    {"drop row-level-security policy", "DROP RLS POLICY IF EXISTS p RESTRICT;"sv, kAll,
     "(drop_rls_policy_statement (kw_drop) (kws_rls_policy (kw_rls) (kw_policy)) (kws_if_exists (kw_if) (kw_exists)) "
     "policy: " OBJ " (kw_restrict))"},
    {"attach row-level-security policy to tables and grantees",
     "ATTACH RLS POLICY p ON TABLE t1, t2 TO ROLE r, u, PUBLIC;"sv, kAll,
     "(attach_rls_policy_statement (kw_attach) (kws_rls_policy (kw_rls) (kw_policy)) policy: " OBJ
     " (kw_on) (kw_table) table_name: " OBJ " table_name: " OBJ
     " (kw_to) (user_role_public (kw_role) role: " SID ") (user_role_public user: " SID
     ") (user_role_public (kw_public)))"},
    {"attach row-level-security policy with both lists empty", "ATTACH RLS POLICY p ON TO;"sv, kAll,
     "(attach_rls_policy_statement (kw_attach) (kws_rls_policy (kw_rls) (kw_policy)) policy: " OBJ " (kw_on) (kw_to))"},
    {"detach row-level-security policy", "DETACH RLS POLICY p ON t FROM u;"sv, kAll,
     "(detach_rls_policy_statement (kw_detach) (kws_rls_policy (kw_rls) (kw_policy)) policy: " OBJ
     " (kw_on) table_name: " OBJ " (kw_from) (user_role_public user: " SID "))"},
    {"detach takes FROM, not TO", "DETACH RLS POLICY p ON t TO u;"sv, kNone, ""},
};

// ATTACH and DETACH rows run beside each other here because they share the grantee node
// user_role_public but not the keyword before it: TO for one, FROM for the other.
TEST(SqlPrincipals, Policies) { RunCases(std::begin(kPolicies), std::end(kPolicies)); }

// ALTER, CREATE, USAGE and ALL belong to several privilege lists, so the node around them is known
// only once the object after ON has been read: GRANT ALTER gives schema_privileges before ON
// SCHEMA s and table_privileges before ON t. The refused rows guard the borders of these lists,
// for example CREATE on a table or SELECT on a schema. In the ALTER SYSTEM rows, t matches in
// lower case only and leaves bool_extended without a child, while off shows as kw_off.
const Case kPrivileges[] = {
    {"table privileges to three kinds of grantee",
     "GRANT SELECT, INSERT ON TABLE a, b TO u WITH GRANT OPTION, GROUP g, PUBLIC;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_table (table_privileges (kw_select) (kw_insert)) (kw_on) (kw_table) "
     "table_name: " OBJ " table_name: " OBJ ") (kw_to) (revoke_from_grant_to user: " SID
     " (kw_with) (kw_grant) (kw_option) (kw_group) group: " SID " (kw_public)))"},
    {"ALTER decided by ON SCHEMA", "GRANT ALTER ON SCHEMA s TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_schema (schema_privileges (kw_alter)) (kw_on) (kw_schema) schema: " OBJ
     ") " TO_USER ")"},
    {"ALTER decided by ON DATABASE", "GRANT ALTER ON DATABASE d TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_database (database_privileges (kw_alter)) (kw_on) (kw_database) "
     "database: " OBJ ") " TO_USER ")"},
    {"ALTER decided by a table name", "GRANT ALTER ON t TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_table (table_privileges (kw_alter)) (kw_on) table_name: " OBJ ") " TO_USER
     ")"},
    {"two shared words decided by ON DATABASE", "GRANT ALTER, CREATE ON DATABASE a, b TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_database (database_privileges (kw_alter) (kw_create)) (kw_on) "
     "(kw_database) database: " OBJ " database: " OBJ ") " TO_USER ")"},
    {"USAGE decided by ON SCHEMA", "GRANT USAGE ON SCHEMA s TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_schema (schema_privileges (kw_usage)) (kw_on) (kw_schema) schema: " OBJ
     ") " TO_USER ")"},
    {"USAGE decided by ON LANGUAGE", "GRANT USAGE ON LANGUAGE plpythonu, sql TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_language (kw_usage) (kw_on) (kw_language) language: " SID
     " language: " SID ") " TO_USER ")"},
    {"ALL PRIVILEGES decided by ON SCHEMA", "GRANT ALL PRIVILEGES ON SCHEMA s TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_schema (schema_privileges (all_privileges (kw_all) (kw_privileges))) "
     "(kw_on) (kw_schema) schema: " OBJ ") " TO_USER ")"},
    {"ALL on every table of two schemas", "GRANT ALL ON ALL TABLES IN SCHEMA a, b TO PUBLIC;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_table (table_privileges (all_privileges (kw_all))) (kw_on) "
     "(all_tables_in_schema (kw_all) (kw_tables) (kw_in) (kw_schema) schema: " OBJ " schema: " OBJ
     ")) (kw_to) (revoke_from_grant_to (kw_public)))"},
    {"functions by signature", "GRANT ALL PRIVILEGES ON FUNCTION f (int), g (a int) TO ROLE r;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_function (execute_all_privileges (all_privileges (kw_all) "
     "(kw_privileges))) (kw_on) (kw_function) (function_without_argmode function: " OBJ " parameter_type: " CTYPE
     ") (function_without_argmode function: " OBJ " parameter: " SID " parameter_type: " CTYPE
     ")) (kw_to) (revoke_from_grant_to (kw_role) role: " SID "))"},
    {"every function of a schema", "GRANT EXECUTE ON FUNCTION ALL FUNCTIONS IN SCHEMA s TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_function (execute_all_privileges (kw_execute)) (kw_on) (kw_function) "
     "(all_functions_in_schema (kw_all) (kw_functions) (kw_in) (kw_schema) schema: " OBJ ")) " TO_USER ")"},
    {"procedures by signature", "GRANT EXECUTE ON PROCEDURE p (int), q () TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_procedure (execute_all_privileges (kw_execute)) (kw_on) (kw_procedure) "
     "(procedure_without_argmode function: " OBJ " parameter_type: " CTYPE ") (procedure_without_argmode function: " OBJ
     ")) " TO_USER ")"},
    {"every procedure of a schema", "GRANT ALL ON PROCEDURE ALL PROCEDURES IN SCHEMA s TO u;"sv, kAll,
     "(grant_statement (kw_grant) (rights_on_procedure (execute_all_privileges (all_privileges (kw_all))) (kw_on) "
     "(kw_procedure) (all_procedures_in_schema (kw_all) (kw_procedures) (kw_in) (kw_schema) schema: " OBJ
     ")) " TO_USER ")"},
    {"CREATE is no table privilege", "GRANT CREATE ON t TO u;"sv, kNone, ""},
    {"EXECUTE is no table privilege", "GRANT EXECUTE ON t TO u;"sv, kNone, ""},
    {"SELECT is no schema privilege", "GRANT SELECT ON SCHEMA s TO u;"sv, kNone, ""},
    {"EXECUTE goes alone", "GRANT EXECUTE, ALL ON FUNCTION f () TO u;"sv, kNone, ""},
    {"a grant needs a grantee", "GRANT SELECT ON t TO;"sv, kNone, ""},
    {"revoke the grant option", "REVOKE GRANT OPTION FOR SELECT ON t FROM u RESTRICT;"sv, kAll,
     "(revoke_statement (kw_revoke) (grant_option_for (kw_grant) (kw_option) (kw_for)) (rights_on_table "
     "(table_privileges (kw_select)) (kw_on) table_name: " OBJ ") (kw_from) (revoke_from_grant_to user: " SID
     ") (kw_restrict))"},
    {"revoke takes FROM", "REVOKE SELECT ON t TO u;"sv, kNone, ""},
    {"default privileges for users in schemas, TABLES as a table name",
     "ALTER DEFAULT PRIVILEGES FOR USER a IN SCHEMA s GRANT SELECT ON TABLES TO u;"sv, kAll,
     "(alter_default_privileges_statement (kw_alter) (kw_default) (kw_privileges) (kw_for) (kw_user) user: " SID
     " (kws_in_schema (kw_in) (kw_schema)) schema: " OBJ
     " (grant_statement (kw_grant) (rights_on_table (table_privileges (kw_select)) (kw_on) table_name: " OBJ
     ") " TO_USER "))"},
    {"default privileges with empty user and schema lists",
     "ALTER DEFAULT PRIVILEGES FOR USER IN SCHEMA REVOKE ALL ON t FROM GROUP g;"sv, kAll,
     "(alter_default_privileges_statement (kw_alter) (kw_default) (kw_privileges) (kw_for) (kw_user) (kws_in_schema "
     "(kw_in) (kw_schema)) (revoke_statement (kw_revoke) (rights_on_table (table_privileges (all_privileges (kw_all))) "
     "(kw_on) table_name: " OBJ ") (kw_from) (revoke_from_grant_to (kw_group) group: " SID ")))"},
    {"ALTER SYSTEM with the lower-case t", "ALTER SYSTEM SET x = t;"sv, kAll,
     "(alter_system_statement (kw_alter) (kw_system) (kw_set) system_level_configuration: " SID
     " (bool_extended))"},
    {"ALTER SYSTEM with OFF", "ALTER SYSTEM SET x = off;"sv, kAll,
     "(alter_system_statement (kw_alter) (kw_system) (kw_set) system_level_configuration: " SID
     " (bool_extended (kw_off)))"},
    {"an upper-case T is no boolean", "ALTER SYSTEM SET x = T;"sv, kNone, ""},
    {"ALTER SYSTEM takes no number", "ALTER SYSTEM SET x = 1;"sv, kNone, ""},
};

// The default-privileges rows embed whole grant_statement and revoke_statement nodes, so a change
// to the grant rules has to keep both the direct and the nested rows of this table in step.
TEST(SqlPrincipals, PrivilegesAndSystem) { RunCases(std::begin(kPrivileges), std::end(kPrivileges)); }

// Field names as the host reads them, through a cursor, where fields sit on
// keywords, inside repetitions or on aliases.
TEST(SqlPrincipals, FieldsThroughTheCursor) {
  struct FieldCase {
    // Used twice, as the source to parse and as the text that Fields cuts by byte offsets, so both
    // calls must get the same string.
    std::string_view input;
    const char* fields;
  };
  // The first case shows what an S-expression would leave out: the comma between 10 and 20 is an
  // anonymous token but carries the field, hence "max_runtime:,=,". The comma before FREQUENCY has
  // none, because it separates settings. In the CREATE USER case the comma between a and b has no
  // field either. Of the arguments (a b, c), only the name a has a field.
  const FieldCase cases[] = {
      {"CREATE MODEL m FROM t FUNCTION f () IAM_ROLE DEFAULT SETTINGS (MAX_RUNTIME 10, 20, FREQUENCY 3, MAX_RUNTIME);",
       "model:object_identifier=m table_name:object_identifier=t function:object_identifier=f "
       "settings:create_model_settings=SETTINGS (MAX_RUNTIME 10, 20, FREQUENCY 3, MAX_RUNTIME) "
       "max_runtime:kw_max_runtime=MAX_RUNTIME max_runtime:integer_literal=10 max_runtime:,=, "
       "max_runtime:integer_literal=20 frequency:kw_frequency=FREQUENCY frequency:integer_literal=3 "
       "max_runtime:kw_max_runtime=MAX_RUNTIME"},
      {"CREATE USER u IN GROUP a, b CREATEDB;",
       "user:simple_identifier=u option:user_option=IN GROUP a, b group:simple_identifier=a "
       "group:simple_identifier=b option:user_option=CREATEDB"},
      {"CREATE FUNCTION f (a b, c) RETURNS int STABLE AS $$x$$ LANGUAGE sql;",
       "function:object_identifier=f parameter:py_parameter=a"},
      {"GRANT SELECT ON t, u TO a WITH GRANT OPTION, ROLE r, GROUP g;",
       "table_name:object_identifier=t table_name:object_identifier=u user:simple_identifier=a "
       "role:simple_identifier=r group:simple_identifier=g"},
      {"ALTER GROUP g DROP USER a, b;",
       "group:simple_identifier=g drop_user:simple_identifier=a drop_user:simple_identifier=b"},
  };
  // There is no mask here, so each statement must parse cleanly and give the same fields in all
  // the builds.
  for (const Build& build : kBuilds) {
    auto parser = MakeParser(build.language());
    for (const FieldCase& c : cases) {
      auto tree = Parse(parser.get(), c.input);
      EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << build.name << ": " << c.input;
      EXPECT_EQ(Fields(tree.get(), c.input), c.fields) << build.name << ": " << c.input;
    }
  }
}

// Long lists keep the field of every element: the runtime regroups long
// repetitions at the end of a parse.
TEST(SqlPrincipals, LongListsKeepTheirFields) {
  // The inputs and the expected strings are both built from n, so the length can be changed here
  // alone.
  const int n = 400;
  std::string grant = "GRANT SELECT ON t TO ";
  std::string create_user = "CREATE USER u IN GROUP ";
  // Fields prints the source text of the option node before its children, so the expected string
  // has to contain the whole list as text first. With n = 2 it becomes "... option:user_option=IN
  // GROUP g0, g1 group:simple_identifier=g0 group:simple_identifier=g1
  // option:user_option=CREATEDB".
  std::string expected_grant, expected_user = "user:simple_identifier=u option:user_option=IN GROUP ";
  for (int i = 0; i < n; ++i) {
    std::string name = "g" + std::to_string(i);
    // The grant repeats the keyword before each name, as in "GROUP g0, GROUP g1", whereas IN GROUP
    // is written once and followed by bare names. The two inputs thus test a repetition with a
    // keyword in each element and one without.
    grant += (i ? ", GROUP " : "GROUP ") + name;
    create_user += (i ? ", " : "") + name;
    expected_user += (i ? ", " : "") + name;
  }
  grant += ";";
  // An option after the list shows that the list ends where it should and that the node following
  // 400 elements still has its own field.
  create_user += " CREATEDB;";
  expected_grant = "table_name:object_identifier=t";
  std::string groups;
  // Each entry brings its leading space, which matches the separator of Fields, so the same string
  // can be appended to both expectations.
  for (int i = 0; i < n; ++i) groups += " group:simple_identifier=g" + std::to_string(i);
  expected_grant += groups;
  // Must come after the loop that adds the names: the text of the option is complete by then, and
  // the entries of its groups follow it in preorder.
  expected_user += groups + " option:user_option=CREATEDB";
  for (const Build& build : kBuilds) {
    auto parser = MakeParser(build.language());
    auto tree = Parse(parser.get(), grant);
    // An ASSERT, unlike in the short cases: with an error in the tree, the comparison below would
    // only print two very long strings that differ.
    ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << build.name;
    EXPECT_EQ(Fields(tree.get(), grant), expected_grant) << build.name;
    tree = Parse(parser.get(), create_user);
    ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << build.name;
    EXPECT_EQ(Fields(tree.get(), create_user), expected_user) << build.name;
  }
}

// A long list of privilege words that several lists share keeps every
// reading alive until the object after ON decides.
TEST(SqlPrincipals, LongSharedPrivilegeListsDecidedByTheObject) {
  // An object to put after ON, with the types of the two nodes that this object must settle.
  struct ObjectCase {
    const char* object;
    const char* rights;
    const char* privileges;
  };
  const ObjectCase cases[] = {
      {"SCHEMA s", "rights_on_schema", "schema_privileges"},
      {"DATABASE d", "rights_on_database", "database_privileges"},
      {"t", "rights_on_table", "table_privileges"},
  };
  // Many times the length of a handwritten list. ALTER is a valid word in the table, schema and
  // database lists alike, so none of the n words can rule out a reading early.
  const int n = 500;
  for (const Build& build : kBuilds) {
    auto parser = MakeParser(build.language());
    for (const ObjectCase& c : cases) {
      std::string text = "GRANT ";
      // Writes exactly n words, with the comma in front of all but the first: n = 2 would give
      // "GRANT ALTER, ALTER ON t TO u;".
      for (int i = 0; i < n; ++i) text += i ? ", ALTER" : "ALTER";
      text += std::string(" ON ") + c.object + " TO u;";
      auto tree = Parse(parser.get(), text);
      // Must come before the lookups by position below, which hold only for a tree without errors.
      ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << build.name << ": " << c.object;
      TSNode grant = ts_node_named_child(ts_node_named_child(ts_tree_root_node(tree.get()), 0), 0);
      // Child 0 of the grant statement is the keyword GRANT (kw_grant), so the rights node is
      // child 1. Inside it the privilege list comes first, before ON.
      TSNode rights = ts_node_named_child(grant, 1);
      EXPECT_STREQ(ts_node_type(rights), c.rights) << build.name;
      TSNode privileges = ts_node_named_child(rights, 0);
      EXPECT_STREQ(ts_node_type(privileges), c.privileges) << build.name;
      // Commas are anonymous and not counted, so the named children are just the privilege words.
      // A count of n shows that no word was lost and that the list stayed flat under one node. The
      // cast matches the unsigned type of the count and avoids a signed comparison.
      EXPECT_EQ(ts_node_named_child_count(privileges), static_cast<uint32_t>(n)) << build.name << ": " << c.object;
    }
  }
}

// Every statement of the tables above, cut short at each byte or with a few
// bytes replaced, gives a well-formed tree: error recovery also runs where
// the declared conflicts keep several readings alive.
TEST(SqlPrincipals, CutAndMutatedStatementsGiveWellFormedTrees) {
  // Views are enough here, as they point into the string literals of the static tables, which
  // outlive the test.
  std::vector<std::string_view> inputs;
  // The tables have different lengths and so different types, hence the generic parameter. It has
  // to be a reference: passed by value, an array would decay to a pointer and the range-based loop
  // would not compile.
  auto add = [&inputs](const auto& table) {
    for (const Case& c : table) inputs.push_back(c.input);
  };
  // The tables are listed by hand, so a new one is cut and mutated only after it gets its own line
  // here. Refused statements are added too, since this test does not ask whether a text parses.
  add(kFunctions);
  add(kProcedures);
  add(kModels);
  add(kPrincipals);
  add(kPolicies);
  add(kPrivileges);
  // A fixed seed gives the same damaged texts on each run, so a failure can be repeated. The
  // generator runs on across the builds, so each build sees different mutations, and adding a row
  // changes those of the rows after it.
  std::mt19937 rng(1405);
  for (const Build& build : kBuilds) {
    auto parser = MakeParser(build.language());
    for (std::string_view input : inputs) {
      // Cuts at lengths 0, 3, 6 and so on below the full size: "DROP USER;" has 10 bytes and is
      // tried with 0, 3, 6 and 9. Length 0 covers empty input.
      for (size_t cut = 0; cut < input.size(); cut += 3) {
        std::string text(input.substr(0, cut));
        auto tree = Parse(parser.get(), text);
        // A fatal failure inside a helper returns only from the helper. The wrapper notices it and
        // ends this test as well, with the build and the offending text in the message. Whether
        // the tree has errors is left open on purpose of the input: some cuts are valid and others
        // are not.
        ASSERT_NO_FATAL_FAILURE(CheckWellFormed(ts_tree_root_node(tree.get()), static_cast<uint32_t>(text.size())))
            << build.name << ": " << text;
      }
      // Each run starts from a new copy of the statement, so damage does not add up from one run
      // to the next.
      for (int run = 0; run < 10; ++run) {
        std::string text(input);
        // Draws 1 to 3 replacements (1 + 0, 1 or 2). The same position may be drawn twice, so
        // fewer bytes may change. Any value from 0 to 255 can appear, including NUL and bytes that
        // are not valid UTF-8, which is why the length is taken from text.size() and not from a
        // terminator. The input must not be empty, or the remainder would divide by zero.
        for (int flips = 1 + rng() % 3; flips > 0; --flips) text[rng() % text.size()] = static_cast<char>(rng() & 0xFF);
        auto tree = Parse(parser.get(), text);
        ASSERT_NO_FATAL_FAILURE(CheckWellFormed(ts_tree_root_node(tree.get()), static_cast<uint32_t>(text.size())))
            << build.name << ": " << text;
      }
    }
  }
}

// Each document must parse without error in all builds, because the test below asserts that before
// it edits anything. CREATE PROCEDURE is therefore absent: its clause order differs between
// builds. Several statements in one document leave untouched neighbours around an edit, whose
// subtrees a re-parse can reuse.
const char* const kDocuments[] = {
    "GRANT ALTER, CREATE ON DATABASE d TO u WITH GRANT OPTION, PUBLIC;\n"
    "REVOKE GRANT OPTION FOR ALL PRIVILEGES ON SCHEMA s FROM GROUP g RESTRICT;\n"
    "ALTER DEFAULT PRIVILEGES FOR USER a, b IN SCHEMA s GRANT EXECUTE ON FUNCTION f (int) TO ROLE r;\n",
    "CREATE USER u WITH PASSWORD 'p' CREATEDB IN GROUP a, b VALID UNTIL '2030-01-01' SET x TO 1;\n"
    "ALTER USER u CONNECTION LIMIT 5, IN GROUP a, RESET x;\n"
    "CREATE GROUP g WITH USER a, b; ALTER ROLE r EXTERNALID TO e, RENAME TO s; DROP USER IF EXISTS a, b;\n",
    "CREATE MODEL m FROM (SELECT a FROM t) TARGET c FUNCTION f (int, varchar) IAM_ROLE 'r' AUTO ON\n"
    "SETTINGS (S3_BUCKET 'b', MAX_RUNTIME 10, 20, HORIZON 5);\n"
    "CREATE MASKING POLICY mp WITH (a int) USING (a = 1); ATTACH RLS POLICY p ON TABLE t1, t2 TO ROLE r, PUBLIC;\n",
    "CREATE FUNCTION f (a int, varchar) RETURNS int STABLE AS $$ return 1 $$ LANGUAGE plpythonu;\n"
    "DROP PROCEDURE p (, int, a OUT int); ALTER SYSTEM SET x = t;\n"
    "CREATE EXTERNAL FUNCTION g (int) RETURNS int VOLATILE LAMBDA 'l' IAM_ROLE DEFAULT MAX_BATCH_SIZE 4 MB;\n",
};

// Pieces that alter structure more than random letters would: separators and parentheses change
// lists, a lone keyword can switch the rule being read, and "--" turns the rest of a line into an
// SQL comment. Some keywords have no trailing blank, so they can fuse with the word they land in
// and change that token.
const char* const kFragments[] = {",",  ";",    " ",      "(",     ")",     "'x'",   "a",  "1",     "ON",
                                  "TO", "FROM", "GROUP ", "ROLE ", "ALTER", "ALL ", "IN ", "USER ", "--"};

// Each run edits a valid document at random and then undoes the edit, so
// both the edited text (often invalid) and the restored text (valid) are
// re-parsed from an edited tree and compared with a fresh parse.
TEST(SqlPrincipals, ReparseAfterRandomEditsEqualsFreshParse) {
  // Seeded so that runs repeat. The engine's sequence is fixed by the C++ standard, but that of
  // uniform_int_distribution is not, so another standard library may try other edits.
  std::mt19937 rng(105);
  for (const Build& build : kBuilds) {
    auto parser = MakeParser(build.language());
    // A second parser for the reference result, which is never given an old tree, so the two
    // results compared below do not come from the same parser object.
    auto fresh_parser = MakeParser(build.language());
    for (const char* doc : kDocuments) {
      std::string text = doc;
      auto tree = Parse(parser.get(), text);
      // The undo step returns to this text, so the document has to be valid at the start for half
      // of the comparisons to reach the full tree check.
      ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << build.name << "\n" << text;
      for (int run = 0; run < 30; ++run) {
        // The upper bound is inclusive, so start may equal text.size() and the edit then appends
        // at the end.
        size_t start = std::uniform_int_distribution<size_t>(0, text.size())(rng);
        // Removes at most 6 bytes and never more than remain: with start at the end the range is 0
        // to 0. The offsets ignore token borders, so an edit often splits a word.
        size_t removed = std::uniform_int_distribution<size_t>(0, std::min<size_t>(6, text.size() - start))(rng);
        // About one run in three inserts nothing, which makes it a pure deletion, or no change at
        // all when removed is 0 too.
        std::string inserted = rng() % 3 == 0 ? "" : kFragments[rng() % std::size(kFragments)];
        // Has to be saved before EditText changes the text, since the undo step puts exactly these
        // bytes back.
        std::string original = text.substr(start, removed);
        // Pass 0 makes the edit and pass 1 reverses it. In "GRANT ALTER" with start 6, 5 bytes
        // removed and "1" inserted, the text becomes "GRANT 1"; the undo then replaces 1 byte at 6
        // with "ALTER". The length to remove is that of the inserted piece this time, not removed.
        for (int undo = 0; undo < 2; ++undo) {
          if (undo) {
            EditText(text, tree.get(), start, inserted.size(), original);
          } else {
            // Text and tree have to receive the same edit before the re-parse. Tree-sitter reuses
            // subtrees of the old tree by position, so a tree that was not told of the change
            // would offer nodes for the wrong bytes.
            EditText(text, tree.get(), start, removed, inserted);
          }
          auto reparsed = Parse(parser.get(), text, tree.get());
          auto fresh = Parse(fresh_parser.get(), text);
          bool fresh_error = ts_node_has_error(ts_tree_root_node(fresh.get()));
          // Checked for invalid texts as well: error trees may differ in shape, but reuse must not
          // hide an error or invent one.
          ASSERT_EQ(ts_node_has_error(ts_tree_root_node(reparsed.get())), fresh_error) << build.name << "\n" << text;
          // Error trees may group their tokens differently when old subtrees
          // are reused; valid trees must be identical.
          if (!fresh_error) {
            // CursorDump is applied to both trees, so the comparison covers what a cursor sees of
            // them and not just the S-expression.
            ASSERT_EQ(CursorDump(reparsed.get()), CursorDump(fresh.get())) << build.name << "\n" << text;
          }
          // The result becomes the old tree of the next step, so reuse goes on through 60
          // re-parses per document and not always from a fresh tree. The undo pass in particular
          // starts from the tree of the edited text, which often contains errors.
          tree = std::move(reparsed);
        }
        // Confirms that the two edits cancelled out, so the next run again starts from the valid
        // document. Without this check, a slip in the undo lengths would let the text drift and
        // later runs would compare mostly invalid input.
        ASSERT_EQ(text, doc);
      }
    }
  }
}

}  // namespace
}  // namespace tarn::testing
