// Exact numerics, dates and timestamps through the planner and the Postgres
// unparser: each query must return on PostgreSQL the rows of the SQL it came
// from. Float drift (0.06 + 0.01 computed in binary floating point) or a
// wrong date shift shows up as missing or extra rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "hearth/session/session.h"
#include "hearth/unparser/unparser.h"
#include "sqlparser/printer.h"
#include "support/postgres.h"

namespace quayside::hearth::unparser {
namespace {

using quayside::testing::PgConnection;
using quayside::testing::PgRow;

constexpr const char* kLineitemData =
    "CREATE TABLE lineitem (id bigint NOT NULL, quantity numeric(15,2), price numeric(15,2),"
    " discount numeric(15,2), tax numeric(15,2), ship_date date, shipped_at timestamp, weight double precision);"
    "INSERT INTO lineitem VALUES"
    " (1, 17, 21168.23, 0.04, 0.02, '1996-03-13', '1996-03-13 08:15:00', 0.5),"
    " (2, 36, 45983.16, 0.09, 0.06, '1996-04-12', '1996-04-12 23:59:59.5', 1.25),"
    " (3, 8, 13309.60, 0.10, 0.02, '1996-01-29', '1996-01-29 00:00:00', 2.0),"
    " (4, 28, 28955.64, 0.07, 0.06, '1996-04-21', '1996-04-21 12:00:00', 0.07),"
    " (5, 24, 22824.48, 0.05, 0.04, '1996-03-30', '1996-03-30 06:30:00', 0.06),"
    " (6, 32, 49620.16, 0.07, 0.02, '1996-01-30', '1996-01-31 00:00:01', 0.05),"
    " (7, 38, 44694.46, 0.06, 0.05, '1998-12-01', '1998-12-01 00:00:00', NULL),"
    " (8, 45, 54058.05, 0.06, 0.00, '1998-09-02', '1998-09-02 17:45:30', 3.5),"
    " (9, 49, 46796.47, 0.10, 0.00, '1998-08-31', '1998-08-31 23:00:00', 0.1),"
    " (10, 27, 39890.88, 0.06, 0.07, '9999-12-31', '9999-12-31 23:59:59', 0.2),"
    " (11, 2, 2618.76, 0.01, 0.06, '1601-02-28', '1601-02-28 10:00:00', 0.3),"
    " (12, NULL, NULL, NULL, NULL, NULL, NULL, NULL);";

void register_lineitem(SessionContext& ctx) {
  std::vector<arrow::FieldPtr> fields = {
      arrow::field("id", arrow::int64(), false),
      arrow::field("quantity", arrow::decimal128(15, 2)),
      arrow::field("price", arrow::decimal128(15, 2)),
      arrow::field("discount", arrow::decimal128(15, 2)),
      arrow::field("tax", arrow::decimal128(15, 2)),
      arrow::field("ship_date", arrow::date32()),
      arrow::field("shipped_at", arrow::timestamp(arrow::TimeUnit::Microsecond)),
      arrow::field("weight", arrow::float64()),
  };
  (void)ctx.register_table(TableReference::bare("lineitem"), schema_table_source(arrow::schema(std::move(fields))));
}

struct TypedQuery {
  const char* name;
  const char* sql;
  // The same query as PostgreSQL accepts it, where the engine's SQL differs.
  const char* postgres_reference = nullptr;
};

// Runs every query planned, optimized and unparsed for PostgreSQL, and
// compares its rows (in any order) with the rows of the reference SQL.
void expect_same_rows(const std::vector<TypedQuery>& corpus) {
  PgConnection pg;
  pg.use_fresh_schema("hearth_typed_corpus");
  pg.exec(kLineitemData);
  SessionConfig config;
  ASSERT_TRUE(config.set_dialect("postgres").ok());
  SessionContext ctx(config);
  register_lineitem(ctx);
  for (const auto& q : corpus) {
    SCOPED_TRACE(q.name);
    auto df = ctx.sql(q.sql);
    ASSERT_TRUE(df.ok()) << df.error().to_string();
    auto optimized = df->into_optimized_plan();
    ASSERT_TRUE(optimized.ok()) << optimized.error().to_string();
    Unparser u(postgres_unparser_dialect());
    auto stmt = u.plan_to_sql(*optimized);
    ASSERT_TRUE(stmt.ok()) << stmt.error().to_string() << "\n" << (*optimized)->display_indent();
    std::string text = sqlparser::to_sql(*stmt);
    if (std::getenv("QUAYSIDE_SHOW_SQL")) std::cerr << q.name << ": " << text << "\n";
    std::vector<PgRow> got, want;
    try {
      want = pg.query(q.postgres_reference ? q.postgres_reference : q.sql);
      got = pg.query(text);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << text << "\n" << (*optimized)->display_indent();
      continue;
    }
    ASSERT_FALSE(want.empty()) << "the reference returns no rows, so it shows nothing";
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << text << "\n" << (*optimized)->display_indent();
  }
}

TEST(TypedCorpus, DecimalLiteralsAndArithmeticStayExact) {
  expect_same_rows({
      {"between literal arithmetic", "SELECT id FROM lineitem WHERE discount BETWEEN 0.06 - 0.01 AND 0.06 + 0.01"},
      {"sum under a literal-arithmetic filter",
       "SELECT sum(price * discount) FROM lineitem WHERE discount BETWEEN 0.06 - 0.01 AND 0.06 + 0.01 "
       "AND quantity < 24"},
      {"scaled aggregate", "SELECT 100.00 * sum(price * (1 - discount)) / sum(price) FROM lineitem"},
      {"decimal equality", "SELECT id FROM lineitem WHERE discount = 0.07"},
      {"decimal literal in the select list", "SELECT id, price * 1.10, 0.1 + 0.2 FROM lineitem"},
      {"decimal against float column", "SELECT id FROM lineitem WHERE weight < 0.07"},
      {"decimal group key", "SELECT discount + 0.01, count(*) FROM lineitem GROUP BY discount + 0.01"},
      {"exponent literal", "SELECT id FROM lineitem WHERE weight > 1e0"},
  });
}

TEST(TypedCorpus, TimestampsOfEveryYear) {
  expect_same_rows({
      {"open-end date as a timestamp", "SELECT id FROM lineitem WHERE CAST(ship_date AS TIMESTAMP) >= '9999-12-31'"},
      {"constant past 2262", "SELECT id, CAST('2263-01-01' AS TIMESTAMP) FROM lineitem WHERE id < 3"},
      {"open-end constant", "SELECT id, CAST(DATE '9999-12-31' AS TIMESTAMP) FROM lineitem WHERE id < 3"},
      {"before 1677", "SELECT id FROM lineitem WHERE shipped_at < TIMESTAMP '1677-01-01 00:00:00'"},
      {"timestamp range", "SELECT id FROM lineitem WHERE shipped_at BETWEEN '1996-01-31' AND '9999-12-31 23:59:59'"},
  });
}

// Every unit, on dates and timestamps, added and subtracted, in WHERE,
// SELECT and GROUP BY, against columns and folded constants.
TEST(TypedCorpus, IntervalAndDateArithmetic) {
  expect_same_rows({
      {"date minus days in where", "SELECT id FROM lineitem WHERE ship_date <= date '1998-12-01' - interval '90' day"},
      {"column plus months in where",
       "SELECT id FROM lineitem WHERE ship_date + interval '3' month >= date '1996-07-01'"},
      {"years and months", "SELECT id, ship_date + interval '1-2' year to month FROM lineitem WHERE id < 12"},
      {"year minus on a column", "SELECT id, ship_date - interval '1' year FROM lineitem WHERE id < 10"},
      {"weeks", "SELECT id FROM lineitem WHERE ship_date > date '1998-12-01' - interval '2' week",
       "SELECT id FROM lineitem WHERE ship_date > date '1998-12-01' - interval '2 weeks'"},
      {"timestamp minus hour text", "SELECT id, shipped_at - interval '1 hour' FROM lineitem"},
      {"timestamp plus minutes in where",
       "SELECT id FROM lineitem WHERE shipped_at + interval '30' minute > timestamp '1996-04-13 00:20:00'"},
      {"timestamp plus seconds", "SELECT id, shipped_at + interval '0.5' second FROM lineitem"},
      {"day to second", "SELECT id, shipped_at + interval '1 02:03:04' day to second FROM lineitem"},
      {"mixed verbose text", "SELECT id, shipped_at - interval '1 year 2 mons 3 days 04:05:06' FROM lineitem"},
      {"date plus integer", "SELECT id, ship_date + 7 FROM lineitem WHERE ship_date + 7 < date '1996-04-01'"},
      {"date minus date", "SELECT id, ship_date - date '1996-01-01' FROM lineitem WHERE ship_date - date '1996-01-01' > 60"},
      {"timestamp minus timestamp", "SELECT id, shipped_at - timestamp '1996-01-01 00:00:00' FROM lineitem"},
      {"group by a shifted month",
       "SELECT date_trunc('month', ship_date + interval '1' month), count(*) FROM lineitem "
       "GROUP BY date_trunc('month', ship_date + interval '1' month)"},
      {"group by shifted timestamp", "SELECT shipped_at - interval '6' hour, count(*) FROM lineitem GROUP BY 1"},
      {"folded constant in select", "SELECT id, date '2024-01-31' + interval '1' month FROM lineitem WHERE id = 1"},
      {"negative interval", "SELECT id FROM lineitem WHERE ship_date < date '1996-03-01' + interval '-1' day"},
  });
}

TEST(TypedCorpus, OnlyTheModelledColumnsOfAWiderTableInTheirOrder) {
  // The warehouse table has a tenant key the model does not expose, and
  // its columns in another order.
  PgConnection pg;
  pg.use_fresh_schema("hearth_wide_table");
  pg.exec("CREATE TABLE accounts (tenant text, name text, id bigint);"
          "INSERT INTO accounts VALUES ('t1', 'Ann', 1), ('t2', 'Bo', 2);");
  SessionConfig config;
  ASSERT_TRUE(config.set_dialect("postgres").ok());
  SessionContext ctx(config);
  (void)ctx.register_table(TableReference::bare("accounts"),
                           schema_table_source(arrow::schema(
                               {arrow::field("id", arrow::int64(), false), arrow::field("name", arrow::utf8())})));
  for (const char* q : {"SELECT * FROM accounts", "SELECT * FROM (SELECT * FROM accounts) t",
                        "SELECT * FROM accounts WHERE id > 0 LIMIT 5", "SELECT DISTINCT * FROM accounts"}) {
    SCOPED_TRACE(q);
    auto df = ctx.sql(q);
    ASSERT_TRUE(df.ok()) << df.error().to_string();
    auto optimized = df->into_optimized_plan();
    ASSERT_TRUE(optimized.ok()) << optimized.error().to_string();
    auto stmt = Unparser(postgres_unparser_dialect()).plan_to_sql(*optimized);
    ASSERT_TRUE(stmt.ok()) << stmt.error().to_string();
    std::string text = sqlparser::to_sql(*stmt);
    auto rows = pg.query(text);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<PgRow>{{"1", "Ann"}, {"2", "Bo"}})) << text;
  }
}

}  // namespace
}  // namespace quayside::hearth::unparser
