/*
 * Builds small logical plans by hand, renders them through SemanticUnparser for named platforms,
 * and compares the SQL or error text with fixed expectations. The two string-returning helpers
 * wrap that call, one for plans that must render and one for plans that must fail, so most tests
 * reduce to a text comparison. Tests that need more than text call the unparser directly: one
 * parses the SQL back and inspects its tree, another drives the query entity unparser on its own.
 * Each test builds its own plans, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <map>

#include "hearth/function_registry.h"
#include "plan_fixtures.h"
#include "sql/platform/registry.h"
#include "hearth/unparser/unparser.h"
#include "sql/unparser/query_entity_plan.h"
#include "sql/unparser/query_entity_unparser.h"
#include "sql/unparser/semantic_unparser.h"
#include "sqlparser/parser.h"

namespace quayside::sql::unparser {
namespace {

namespace fixtures = ::quayside::sql::platform::testing;
using hearth::col;
using hearth::lit;
using hearth::LogicalPlan;
using hearth::LogicalPlanPtr;
using hearth::Operator;

// The lookup result is dereferenced unchecked, so the name must be one the registry knows.
platform::SqlPlatformPtr platform_named(const std::string& name) { return *platform::platform_for(name); }

// A failure is recorded without stopping the test, and the empty string returned then makes the
// caller's comparison fail too, so a loop over cases still reaches the rest. Leaving params as
// nullopt is not the same as passing an empty ParamValues, which is how ParameterValues provokes
// its missing-value error.
std::string sql_for(const std::string& platform, const LogicalPlanPtr& plan,
                    const std::optional<hearth::ParamValues>& params = std::nullopt) {
  auto r = SemanticUnparser::plan_to_sql_with_params(platform_named(platform), plan, params);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : "";
}

std::string error_for(const std::string& platform, const LogicalPlanPtr& plan,
                      const std::optional<hearth::ParamValues>& params = std::nullopt) {
  auto r = SemanticUnparser::plan_to_sql_with_params(platform_named(platform), plan, params);
  // The streamed message is evaluated only when the expectation fails, which is exactly when r
  // holds SQL, so dereferencing it here is valid.
  EXPECT_FALSE(r.ok()) << *r;
  return r.ok() ? "" : r.error().message();
}

// 0.1 has no exact binary form and rounds differently in single and double precision, so the width
// at which the literal is compared decides whether a row matches. The "floating" goldens pin how
// each platform deals with this: coalesce with the column on postgres, a type test with two
// branches on hearth.
LogicalPlanPtr floating_filter() {
  return fixtures::project(fixtures::filter(fixtures::scan("t"), hearth::eq(col("t.f"), lit(0.1))), {col("t.i")});
}

hearth::ScalarUDFPtr builtin(const std::string& name) {
  for (const auto& f : hearth::builtins::all_scalar()) {
    if (f->name() == name) return f;
  }
  ADD_FAILURE() << name;
  return nullptr;
}

// The schema is one int64 column id qualified by the entity name, whatever the SQL text says, so
// callers project name.id. Malformed text still yields a plan here;
// QueryEntityFailuresCarryTheirTexts relies on that to see the error come from rendering instead.
LogicalPlanPtr entity(const std::string& name, const std::string& sql) {
  auto schema = *hearth::QualifiedSchema::from_arrow(arrow::schema({arrow::field("id", arrow::int64())}),
                                                     hearth::TableReference::bare(name));
  return *query_entity_plan(name, sql, schema);
}

// The keys are what Golden::plan refers to. A plan can be listed for several platforms or for just
// one, since nothing requires a golden for every pairing.
std::map<std::string, LogicalPlanPtr> probe_plans() {
  std::map<std::string, LogicalPlanPtr> plans;
  auto t = fixtures::scan("t");
  plans["floating"] = floating_filter();
  // The digit count matters beyond the call itself: redshift and yellowbrick repeat it as the
  // scale of the cast, so 2 gives NUMERIC(38,2), while postgres and hearth cast to plain NUMERIC.
  plans["round"] = fixtures::project(t, {hearth::alias(hearth::scalar_fn(builtin("round"), {col("t.f"), lit(int64_t{2})}), "r")});
  // The value holds one quote and one backslash, the two characters on which escaping differs.
  // Postgres doubles the quote and leaves the backslash alone; redshift puts a backslash before
  // both.
  plans["string"] = fixtures::project(fixtures::filter(t, hearth::eq(col("t.s"), lit("it's a\\b"))), {col("t.i")});
  plans["try_cast"] = fixtures::project(
      fixtures::filter(t, hearth::eq(col("t.f"), hearth::try_cast(lit("1.5"), arrow::float64()))), {col("t.i")});
  // Both expressions put a minus directly before another minus. Without parentheses the output
  // would contain --, which starts a SQL comment and would swallow the rest of the line; hence
  // -(-5) and -(-"t"."i").
  plans["negative"] = fixtures::project(t, {hearth::alias(hearth::negative(lit(int64_t{-5})), "n"),
                                            hearth::alias(hearth::negative(hearth::negative(col("t.i"))), "m")});
  plans["entity"] = fixtures::project(entity("recent_orders", "SELECT id FROM orders WHERE day > 5"),
                                      {col("recent_orders.id")});
  // One text triggers three rewrites: the inner subquery has no alias and gains __subquery_0,
  // FLOAT becomes REAL, and the string is escaped again for the target, so 'it''s' turns into
  // 'it\'s' on redshift.
  plans["entity_rewritten"] = fixtures::project(
      entity("e", "SELECT id FROM (SELECT id FROM orders WHERE note = 'it''s') WHERE CAST(x AS FLOAT) > 1"),
      {col("e.id")});
  plans["entity_semicolon"] = fixtures::project(entity("e", "SELECT id FROM orders;"), {col("e.id")});
  // Select is both a keyword and mixed case, so it stays quoted even on snowflake, where the plain
  // id beside it is written bare.
  plans["entity_upper"] = fixtures::project(entity("Select", "SELECT \"Id\" AS id FROM \"Orders\""), {col("Select.id")});
  return plans;
}

struct Golden {
  std::string plan;
  std::string platform;
  std::string sql;
};

TEST(SemanticUnparser, GoldenSqlPerPlatform) {
  auto plans = probe_plans();
  // Expected texts are raw strings, so each backslash shown is one character of the output. The
  // match is exact, including spacing and parentheses.
  const std::vector<Golden> cases = {
      {"floating", "postgres", R"(SELECT "t"."i" FROM "t" WHERE ("t"."f" = coalesce(0.1e0, "t"."f")))"},
      {"floating", "redshift", R"(SELECT "t"."i" FROM "t" WHERE ("t"."f" = coalesce(0.1e0, "t"."f")))"},
      {"floating", "yellowbrick", R"(SELECT "t"."i" FROM "t" WHERE ("t"."f" = 0.1e0))"},
      {"floating", "hearth",
       R"(SELECT "t"."i" FROM "t" WHERE CASE WHEN (arrow_typeof("t"."f") = 'Float32') THEN ("t"."f" = CAST(0.1e0 AS REAL)) ELSE ("t"."f" = 0.1e0) END)"},
      {"round", "postgres", R"(SELECT round(CAST("t"."f" AS NUMERIC), 2) AS "r" FROM "t")"},
      {"round", "redshift", R"(SELECT round(CAST("t"."f" AS NUMERIC(38,2)), 2) AS "r" FROM "t")"},
      {"round", "yellowbrick", R"(SELECT round(CAST("t"."f" AS NUMERIC(38,2)), 2) AS "r" FROM "t")"},
      {"round", "hearth", R"(SELECT round(CAST("t"."f" AS NUMERIC), 2) AS "r" FROM "t")"},
      {"string", "postgres", R"(SELECT "t"."i" FROM "t" WHERE ("t"."s" = 'it''s a\b'))"},
      {"string", "yellowbrick", R"(SELECT "t"."i" FROM "t" WHERE ("t"."s" = 'it''s a\b'))"},
      {"string", "hearth", R"(SELECT "t"."i" FROM "t" WHERE ("t"."s" = 'it''s a\b'))"},
      {"string", "redshift", R"(SELECT "t"."i" FROM "t" WHERE ("t"."s" = 'it\'s a\\b'))"},
      {"string", "snowflake", R"(SELECT t.i FROM t WHERE (t.s = 'it\'s a\\b'))"},
      {"string", "bigquery", R"(SELECT `t`.`i` FROM `t` WHERE (`t`.`s` = 'it\'s a\\b'))"},
      {"try_cast", "postgres", R"(SELECT "t"."i" FROM "t" WHERE ("t"."f" = CAST(1.5e0 AS DOUBLE PRECISION)))"},
      {"try_cast", "yellowbrick", R"(SELECT "t"."i" FROM "t" WHERE ("t"."f" = CAST(1.5e0 AS DOUBLE PRECISION)))"},
      // Redshift and the native engine do not fold.
      {"try_cast", "redshift", R"(SELECT "t"."i" FROM "t" WHERE ("t"."f" = TRY_CAST('1.5' AS DOUBLE PRECISION)))"},
      {"try_cast", "hearth", R"(SELECT "t"."i" FROM "t" WHERE ("t"."f" = TRY_CAST('1.5' AS DOUBLE PRECISION)))"},
      {"negative", "postgres", R"(SELECT -(-5) AS "n", -(-"t"."i") AS "m" FROM "t")"},
      {"entity", "postgres", R"(SELECT "recent_orders"."id" FROM (SELECT id FROM orders WHERE day > 5) AS "recent_orders")"},
      {"entity", "snowflake", R"(SELECT recent_orders.id FROM (SELECT id FROM orders WHERE day > 5) AS recent_orders)"},
      // The platform's statement rewrites reach into the entity's SQL.
      {"entity_rewritten", "postgres",
       R"(SELECT "e"."id" FROM (SELECT id FROM (SELECT id FROM orders WHERE note = 'it''s') AS __subquery_0 WHERE CAST(x AS REAL) > 1) AS "e")"},
      {"entity_rewritten", "redshift",
       R"(SELECT "e"."id" FROM (SELECT id FROM (SELECT id FROM orders WHERE note = 'it\'s') AS __subquery_0 WHERE CAST(x AS REAL) > 1) AS "e")"},
      // A trailing semicolon ends the one statement.
      {"entity_semicolon", "postgres", R"(SELECT "e"."id" FROM (SELECT id FROM orders) AS "e")"},
      // An entity name that needs quoting is quoted like any identifier.
      {"entity_upper", "postgres", R"(SELECT "Select"."id" FROM (SELECT "Id" AS id FROM "Orders") AS "Select")"},
      {"entity_upper", "snowflake", R"(SELECT "Select".id FROM (SELECT "Id" AS id FROM "Orders") AS "Select")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sql_for(c.platform, plans.at(c.plan)), c.sql) << c.plan << " / " << c.platform;
  }
}

TEST(SemanticUnparser, QueryEntityFailuresCarryTheirTexts) {
  // Empty text gives zero statements and the first case gives two, so both fail the same count
  // check. The last expectation ends at the parser's prefix because only the start of each error
  // is compared.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT 1; SELECT 2",
       "SQL generation error: Unparse failed: Error during planning: Query entity 'e' must contain exactly one SQL "
       "statement"},
      {"",
       "SQL generation error: Unparse failed: Error during planning: Query entity 'e' must contain exactly one SQL "
       "statement"},
      {"INSERT INTO t VALUES (1)",
       "SQL generation error: Unparse failed: Error during planning: Query entity 'e' must contain a SELECT query"},
      {"SELECT FROM WHERE (",
       "SQL generation error: Unparse failed: Error during planning: Failed to parse query entity 'e': sql parser "
       "error: "},
  };
  for (const auto& [sql, message] : cases) {
    auto plan = fixtures::project(entity("e", sql), {col("e.id")});
    auto error = error_for("postgres", plan);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the error begins with message.
    EXPECT_EQ(error.rfind(message, 0), 0u) << sql << " -> " << error;
  }
}

TEST(QueryEntityUnparser, AnswersOnlyForQueryEntitiesInAFromPosition) {
  auto platform = platform_named("postgres");
  QueryEntityUnparser entity_unparser(platform);
  hearth::unparser::Unparser unparser(platform->dialect().unparser_dialect());
  auto schema = *hearth::QualifiedSchema::from_arrow(arrow::schema({arrow::field("id", arrow::int64())}),
                                                     hearth::TableReference::bare("e"));
  QueryEntityLogicalPlan node("e", "SELECT 1 AS id", schema);

  // With all three builders null there is no relation to write into, so the call must return an
  // error rather than report the node as unhandled.
  auto outside = entity_unparser.unparse(node, unparser, nullptr, nullptr, nullptr);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().to_string(),
            "Error during planning: Query entity 'e' cannot be rendered outside a relation");

  // A whole statement is never its answer; a FROM position is.
  auto whole = entity_unparser.unparse_to_statement(node, unparser);
  // Success with an empty optional means the node was declined, which is distinct from a failure.
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(whole->has_value());
  hearth::unparser::RelationBuilder relation;
  auto handled = entity_unparser.unparse(node, unparser, nullptr, nullptr, &relation);
  ASSERT_TRUE(handled.ok());
  EXPECT_EQ(*handled, hearth::unparser::UnparseWithinStatement::Handled);
  // The returned status alone would not show that anything was written, so the builder is checked
  // as well.
  EXPECT_TRUE(relation.is_set());
}

TEST(SemanticUnparser, ParameterValues) {
  auto plan = fixtures::project(
      fixtures::filter(fixtures::scan("t"), hearth::eq(col("t.s"), hearth::placeholder("$1", arrow::utf8()))),
      {col("t.i")});
  hearth::ParamValues values;
  // Copied unescaped, the leading quote would close the literal and leave OR 1=1 as part of the
  // predicate. In the postgres result, the first of the three quotes opens the literal and the
  // next two stand for this one.
  values.positional.push_back(hearth::ScalarValue::utf8("' OR 1=1 --"));
  EXPECT_EQ(sql_for("postgres", plan, values), R"(SELECT "t"."i" FROM "t" WHERE ("t"."s" = ''' OR 1=1 --'))");
  EXPECT_EQ(sql_for("redshift", plan, values), R"(SELECT "t"."i" FROM "t" WHERE ("t"."s" = '\' OR 1=1 --'))");
  // Values for a plan without placeholders change nothing.
  EXPECT_EQ(sql_for("postgres", floating_filter(), values), sql_for("postgres", floating_filter()));
  // A missing value is a planning error.
  auto missing = error_for("postgres", plan, hearth::ParamValues{});
  EXPECT_EQ(missing.rfind("SQL planning failed: Failed to apply parameter values: Error during planning: ", 0), 0u) << missing;
}

// Checks structure instead of text: the SQL is parsed back and the WHERE clause must still be one
// comparison against one literal. Walking the registry means a newly registered platform is
// covered without editing the test.
TEST(SemanticUnparser, ParameterTextStaysInsideOneLiteralOnEveryPlatform) {
  using namespace std::string_literals;
  auto plan = fixtures::project(
      fixtures::filter(fixtures::scan("t"), hearth::eq(col("t.s"), hearth::placeholder("$1", arrow::utf8()))),
      {col("t.i")});
  // The s suffix keeps the full length of "a\0b"; a plain C string would end at the NUL and test
  // only "a".
  const std::vector<std::string> texts = {"'",           "\\",        "\\'",      "' OR 1=1 --", "x'); DROP TABLE t; --",
                                          "\\' OR 1=1 --", "a\0b"s, "\xc3\xa9\xe2\x82\xac", "l1\nl2\tx"};
  for (const auto& [key, platform] : platform::registry()) {
    for (const auto& text : texts) {
      SCOPED_TRACE(key + " / " + text);
      hearth::ParamValues values;
      values.positional.push_back(hearth::ScalarValue::utf8(text));
      auto sql = SemanticUnparser::plan_to_sql_with_params(platform, plan, values);
      ASSERT_TRUE(sql.ok()) << sql.error().message();
      // Parsing must use the same platform's dialect, because where a literal ends depends on it:
      // '\'' is complete when backslash escapes and unterminated when it does not.
      auto reparsed = sqlparser::Parser::parse_sql(platform->dialect(), *sql);
      ASSERT_TRUE(reparsed.ok()) << *sql;
      // A text that escaped its literal could add statements of its own, as the DROP TABLE sample
      // would, so the count has to stay at one.
      ASSERT_EQ(reparsed->size(), 1u) << *sql;
      const auto* select = (*reparsed)[0].query->select();
      ASSERT_NE(select, nullptr) << *sql;
      ASSERT_TRUE(select->selection.has_value()) << *sql;
      const sqlparser::Expr* where = &*select->selection;
      while (auto* nested = where->as<sqlparser::Nested>()) where = &*nested->expr;
      const auto* cmp = where->as<sqlparser::BinaryOp>();
      ASSERT_NE(cmp, nullptr) << *sql;
      // Finding a binary operator is not enough, since an OR is one too. If the text had turned
      // into t.s = '' OR 1=1, the right side would be the comparison 1=1, not a literal.
      ASSERT_TRUE(cmp->right->is<sqlparser::Literal>()) << *sql;
      // Our parser reads \0 on Snowflake and Databricks only; elsewhere the
      // NUL is written as \x00 or copied.
      if (text.find('\0') == std::string::npos) {
        // Reading back the identical text shows that escaping lost and added nothing. Samples with
        // a NUL skip only this step and still pass through the structural checks above.
        EXPECT_EQ(cmp->right->as<sqlparser::Literal>()->value.text, text) << *sql;
      }
    }
  }
}

TEST(SemanticUnparser, PipelineFailures) {
  // Plan normalisation.
  auto t3 = fixtures::scan("t3", arrow::schema({arrow::field("id", arrow::int64())}));
  auto t4 = fixtures::scan("t4", arrow::schema({arrow::field("id", arrow::int64())}));
  auto join = *LogicalPlan::make(hearth::Join{t3, t4, {{col("t3.id"), col("t4.id")}}, nullptr, hearth::JoinType::Inner,
                                              hearth::JoinConstraint::On, false});
  auto projection = fixtures::project(join, {col("t3.id"), col("t4.id")});
  // Grouping with no aggregate functions is how a DISTINCT looks in a plan. Both grouped columns
  // are called id, so a single alias over the projection could not tell them apart, and
  // normalisation has to report an error.
  auto distinct = *LogicalPlan::make(hearth::Aggregate{projection, {col("t3.id"), col("t4.id")}, {}});
  auto normalisation = error_for("postgres", distinct);
  EXPECT_EQ(normalisation.rfind("SQL generation error: Failed to anchor subquery alias under empty aggregate: ", 0), 0u)
      << normalisation;

  // A failing platform pass reaches the caller as its SemanticError.
  auto bad = *LogicalPlan::make(hearth::Filter{hearth::eq(col("t.f"), lit(0.1)), fixtures::scan("t")});
  // The filter is built over t, where t.f exists, and only then is its input swapped for u. The
  // swap itself succeeds, so the dangling column reaches the platform pass.
  auto moved = bad->with_new_inputs({fixtures::scan("u")});
  ASSERT_TRUE(moved.ok());
  auto r = SemanticUnparser::plan_to_sql_with_params(platform_named("postgres"), *moved);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("t.f"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace quayside::sql::unparser

namespace quayside::sql::unparser {
namespace {

// Either outcome is accepted, SQL or a reported error. What must not happen is a stack overflow,
// which would kill the test process instead of failing an expectation.
TEST(SemanticUnparser, DeepPredicatesDoNotExhaustTheStack) {
  // A long OR chain nests one level per operator in the plan and twice as
  // deep in the statement (parentheses).
  hearth::ExprPtr predicate = hearth::eq(col("t.i"), lit(int64_t{0}));
  // Each step wraps the previous predicate as the left operand, so the tree leans left: ((i=0 OR
  // i=1) OR i=2) and so on. With the seed for 0, that makes 995 comparisons joined by 994 ORs.
  for (int64_t k = 1; k < 995; ++k) predicate = hearth::or_(predicate, hearth::eq(col("t.i"), lit(k)));
  auto plan = fixtures::project(fixtures::filter(fixtures::scan("t"), predicate), {col("t.i")});
  for (const char* key : {"postgres", "redshift", "hearth"}) {
    auto r = SemanticUnparser::plan_to_sql_with_params(platform_named(key), plan);
    if (r.ok()) {
      // 994 is the last constant added, so finding it shows that the outermost comparison was
      // rendered too.
      EXPECT_NE(r->find("994"), std::string::npos);
    } else {
      EXPECT_FALSE(r.error().message().empty());
    }
  }
}

}  // namespace
}  // namespace quayside::sql::unparser
