// SQL planned by the engine with each platform's composition rules, written
// back as warehouse SQL. The Postgres and native output runs on PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>

#include "hearth/rules.h"
#include "hearth/sql_planner.h"
#include "plan_fixtures.h"
#include "sql/platform/registry.h"
#include "sql/unparser/semantic_unparser.h"
#include "sqlparser/parser.h"
#include "support/postgres.h"

namespace quayside::sql::unparser {
namespace {

namespace fixtures = ::quayside::sql::platform::testing;
using fixtures::model_field;

hearth::SimpleContextProvider catalog() {
  hearth::SimpleContextProvider provider;
  provider.add_table(hearth::TableReference::bare("orders"),
                     hearth::schema_table_source(arrow::schema(
                         {model_field("id", arrow::int64(), "integer"), model_field("customer_id", arrow::int64(), "integer"),
                          model_field("amount", arrow::float64(), "float"), model_field("price", arrow::float32(), "float"),
                          model_field("status", arrow::utf8(), "text")})));
  provider.add_table(hearth::TableReference::bare("customers"),
                     hearth::schema_table_source(arrow::schema({model_field("id", arrow::int64(), "integer"),
                                                                model_field("name", arrow::utf8(), "text"),
                                                                model_field("region", arrow::utf8(), "text")})));
  return provider;
}

// Plans `sql` as a session of `platform` would: the engine's rule lists
// with the platform's substitutions.
hearth::Result<hearth::LogicalPlanPtr> plan_for(const platform::SqlPlatform& platform, const std::string& sql) {
  auto provider = catalog();
  auto statements = sqlparser::Parser::parse_sql(sqlparser::generic_dialect(), sql);
  if (!statements.ok()) return Err(hearth::HearthError::sql(statements.error().to_string()));
  hearth::SqlToRel planner(provider);
  QUAYSIDE_ASSIGN_OR_RETURN(auto plan, planner.statement_to_plan(statements->front()));
  auto analyzer_rules = hearth::Analyzer::default_rules();
  auto optimizer_rules = hearth::Optimizer::default_rules();
  platform.configure_composition_rules(analyzer_rules, optimizer_rules);
  QUAYSIDE_ASSIGN_OR_RETURN(plan, hearth::Analyzer(analyzer_rules).execute_and_check(plan, provider.options()));
  return hearth::Optimizer(optimizer_rules).optimize(plan, hearth::OptimizerConfig{});
}

std::string warehouse_sql(const std::string& key, const std::string& sql) {
  auto platform = *platform::platform_for(key);
  auto plan = plan_for(*platform, sql);
  EXPECT_TRUE(plan.ok()) << sql << ": " << (plan.ok() ? "" : plan.error().to_string());
  if (!plan.ok()) return {};
  auto out = SemanticUnparser::plan_to_sql_with_params(platform, *plan);
  EXPECT_TRUE(out.ok()) << sql << ": " << (out.ok() ? "" : out.error().message());
  return out.ok() ? *out : "";
}

TEST(PlannerGolden, FloatingPredicatesSurvivePlanning) {
  struct Case {
    std::string platform;
    std::string sql;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"postgres", "SELECT id FROM orders WHERE price = 0.1",
       R"(SELECT "orders"."id" FROM "orders" WHERE ("orders"."price" = coalesce(0.1, "orders"."price")))"},
      // The conjunction around a floating predicate is not simplified away.
      {"redshift", "SELECT id FROM orders WHERE price = 0.1 AND 1 = 1",
       R"(SELECT "orders"."id" FROM "orders" WHERE (("orders"."price" = coalesce(0.1, "orders"."price")) AND true))"},
      {"hearth", "SELECT id FROM orders WHERE 0.5 < price",
       R"(SELECT "orders"."id" FROM "orders" WHERE CASE WHEN (arrow_typeof("orders"."price") = 'Float32') THEN (CAST(0.5 AS REAL) < "orders"."price") ELSE (0.5 < "orders"."price") END)"},
      {"yellowbrick", "SELECT id FROM orders WHERE amount BETWEEN 1.5 AND 1e39",
       R"(SELECT "orders"."id" FROM "orders" WHERE "orders"."amount" BETWEEN 1.5 AND CAST(1e+39 AS DOUBLE PRECISION))"},
      {"postgres", "SELECT id FROM orders WHERE amount = TRY_CAST('2.5' AS DOUBLE)",
       R"(SELECT "orders"."id" FROM "orders" WHERE ("orders"."amount" = CAST(2.5e0 AS DOUBLE PRECISION)))"},
      // Statement rewrites run before the negative-operand pass, and the
      // printed text shows both.
      {"redshift", "SELECT lag(amount, 1, 0) OVER (ORDER BY id) AS prev, -(-amount) AS a FROM orders",
       R"(SELECT COALESCE(lag("orders"."amount", 1) OVER (ORDER BY "orders"."id" ASC NULLS LAST), 0) AS "prev", -(-"orders"."amount") AS "a" FROM "orders")"},
      // Postgres names every unaliased derived table; the native engine
      // needs no name and gets none.
      {"postgres", "SELECT max(id) FROM (SELECT id, count(*) AS c FROM orders GROUP BY id) WHERE c > 1",
       R"(SELECT max("id") FROM (SELECT "orders"."id", count(*) AS "c" FROM "orders" GROUP BY "orders"."id" HAVING (count(*) > 1)) AS __subquery_0)"},
      {"hearth", "SELECT max(id) FROM (SELECT id, count(*) AS c FROM orders GROUP BY id) WHERE c > 1",
       R"(SELECT max("id") FROM (SELECT "orders"."id", count(*) AS "c" FROM "orders" GROUP BY "orders"."id" HAVING (count(*) > 1)))"},
      {"yellowbrick", "SELECT id, round(amount, 2) AS r FROM orders WHERE amount > 1e39",
       R"(SELECT "orders"."id", round(CAST("orders"."amount" AS NUMERIC(38,2)), 2) AS "r" FROM "orders" WHERE ("orders"."amount" > CAST(1e+39 AS DOUBLE PRECISION)))"},
      // Redshift has only ROWS frames; Postgres keeps the engine's RANGE.
      {"redshift", "SELECT sum(amount) OVER (ORDER BY id) AS running FROM orders",
       R"(SELECT sum("orders"."amount") OVER (ORDER BY "orders"."id" ASC NULLS LAST ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS "running" FROM "orders")"},
      // Snowflake and MS SQL take the engine's RANGE frame.
      {"snowflake", "SELECT sum(amount) OVER (ORDER BY id) AS running FROM orders",
       R"(SELECT sum(orders.amount) OVER (ORDER BY orders.id ASC NULLS LAST RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS running FROM orders)"},
      // MS SQL has no NULLS LAST: an extra key puts the NULLs last.
      {"ms sql", "SELECT sum(amount) OVER (ORDER BY id) AS running FROM orders",
       R"(SELECT sum("orders"."amount") OVER (ORDER BY CASE WHEN "orders"."id" IS NULL THEN 1 ELSE 0 END, "orders"."id" ASC RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS "running" FROM "orders")"},
      // BigQuery's default frame is the engine's running frame.
      {"bigquery", "SELECT sum(amount) OVER (ORDER BY id) AS running FROM orders",
       R"(SELECT sum(`orders`.`amount`) OVER (ORDER BY `orders`.`id` ASC NULLS LAST) AS `running` FROM `orders`)"},
      {"postgres", "SELECT sum(amount) OVER (ORDER BY id) AS running FROM orders",
       R"(SELECT sum("orders"."amount") OVER (ORDER BY "orders"."id" ASC NULLS LAST RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS "running" FROM "orders")"},
      {"postgres", "SELECT id FROM orders WHERE price NOT IN (0.1, 0.2) AND amount NOT BETWEEN 1 AND 2",
       R"(SELECT "orders"."id" FROM "orders" WHERE ("orders"."price" NOT IN (coalesce(0.1, "orders"."price"), coalesce(0.2, "orders"."price")) AND "orders"."amount" NOT BETWEEN coalesce(1, "orders"."amount") AND coalesce(2, "orders"."amount")))"},
      // A floating predicate inside an IN subquery is rewritten with the
      // subquery's own schema.
      {"postgres", "SELECT id FROM orders WHERE customer_id IN (SELECT customer_id FROM orders WHERE price = 0.1)",
       R"(SELECT "orders"."id" FROM "orders" WHERE "orders"."customer_id" IN (SELECT "orders"."customer_id" FROM "orders" WHERE ("orders"."price" = coalesce(0.1, "orders"."price"))))"},
      // LIKE's escape character is quoted by the dialect like any literal.
      {"redshift", R"(SELECT id FROM orders WHERE status LIKE 'a\%' ESCAPE '\' AND status <> 'it''s')",
       R"(SELECT "orders"."id" FROM "orders" WHERE ("orders"."status" LIKE 'a\\%' ESCAPE '\\' AND ("orders"."status" <> 'it\'s')))"},
      {"postgres", R"(SELECT id FROM orders WHERE status LIKE 'a\%' ESCAPE '\')",
       R"(SELECT "orders"."id" FROM "orders" WHERE "orders"."status" LIKE 'a\%' ESCAPE '\')"},
  };
  for (const auto& c : cases) EXPECT_EQ(warehouse_sql(c.platform, c.sql), c.expected) << c.platform << ": " << c.sql;
}

std::vector<testing::PgRow> sorted(std::vector<testing::PgRow> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(PlannerCorpus, RunsOnPostgreSQL) {
  testing::PgConnection pg;
  pg.use_fresh_schema("platform_planner");
  pg.exec(
      "CREATE TABLE orders (id bigint, customer_id bigint, amount double precision, price real, status text);"
      "CREATE TABLE customers (id bigint, name text, region text);"
      "INSERT INTO orders VALUES (1, 10, 12.5, 0.1, 'open'), (2, 10, 3.25, 0.2, 'it''s'),"
      " (3, 20, 99.0, 1.5, 'open'), (4, 30, 150.0, 0.7, 'open'), (5, 20, 7.75, 2.5, 'closed');"
      "INSERT INTO customers VALUES (10, 'Ann', 'north'), (20, 'Bo', 'south'), (30, 'Cy', 'north');"
      "CREATE FUNCTION arrow_typeof(real) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT 'Float32' $$;"
      "CREATE FUNCTION arrow_typeof(double precision) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT 'Float64' $$;");
  // Each query runs as written (the expected answer) and through the
  // pipeline.
  const std::vector<std::string> queries = {
      "SELECT id FROM orders WHERE price = 0.1",
      "SELECT id FROM orders WHERE price IN (0.2, 0.7) OR price BETWEEN 2.5 AND 2.5",
      "SELECT c.region, sum(o.amount) AS revenue FROM orders o JOIN customers c ON o.customer_id = c.id GROUP BY "
      "c.region",
      "SELECT c.name, count(*) AS n FROM orders o JOIN customers c ON o.customer_id = c.id WHERE o.status = 'open' "
      "GROUP BY c.name",
      "SELECT DISTINCT status FROM orders WHERE amount > 5",
      "SELECT id FROM orders WHERE status = 'it''s'",
      R"(SELECT id FROM orders WHERE status LIKE 'it''\_' ESCAPE '\' OR status LIKE 'o%')",
      "SELECT t.id FROM (SELECT id, amount FROM orders ORDER BY amount DESC LIMIT 2) t",
      "SELECT id, amount * 2 AS doubled FROM orders WHERE -amount < -10",
  };
  for (const auto& q : queries) {
    // The expected rows: PostgreSQL on the text, with REAL compared in its
    // own type (what the model means by a float column).
    std::string reference = q;
    for (const char* real_literal : {"0.1", "0.2", "0.7", "2.5"}) {
      std::string needle = std::string(real_literal);
      size_t pos = 0;
      while ((pos = reference.find(needle, pos)) != std::string::npos) {
        reference.replace(pos, needle.size(), needle + "::real");
        pos += needle.size() + 6;
      }
    }
    auto expected = sorted(pg.query(reference));
    for (const char* key : {"postgres", "hearth"}) {
      std::string sql = warehouse_sql(key, q);
      SCOPED_TRACE(std::string(key) + ": " + q + " -> " + sql);
      std::vector<testing::PgRow> rows;
      try {
        rows = pg.query(sql);
      } catch (const std::exception& e) {
        FAIL() << e.what();
      }
      EXPECT_EQ(sorted(rows), expected);
    }
  }
}

}  // namespace
}  // namespace quayside::sql::unparser
