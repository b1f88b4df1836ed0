#include "sql/platform/bigquery.h"

#include "hearth/scalar.h"
#include "warehouse_golden.h"

namespace quayside::sql::platform::testing {
namespace {

TEST(BigQueryGolden, StatementRewrites) {
  expect_rewrites("bigquery", {
      {"SELECT SUM(x) AS `Total Sales` FROM t ORDER BY `Total Sales`",
       "SELECT SUM(x) AS `Total_Sales` FROM t ORDER BY `Total_Sales`"},
      {"SELECT 1 AS `a b`, 2 AS `a-b`, 3 AS `a.b`, 4 AS `1st`, 5 AS order_id",
       "SELECT 1 AS `a_b`, 2 AS `a_b_1`, 3 AS `a_b_2`, 4 AS `_1st`, 5 AS order_id"},
      {"SELECT t.`col one` FROM (SELECT 1) AS t (`col one`)", "SELECT t.`col_one` FROM (SELECT 1) AS t (`col_one`)"},
      // A real column of a base table with the alias's name is not renamed.
      {"SELECT u.`col one` AS `col one` FROM u ORDER BY `col one`",
       "SELECT u.`col one` AS `col_one` FROM u ORDER BY `col_one`"},
      {"SELECT (SELECT 1 AS `x y`) AS v", "SELECT (SELECT 1 AS `x y`) AS v"},
      {"SELECT DATE_DIFF(a, b, 'week') AS w, DATE_DIFF(a, b) AS n FROM t",
       "SELECT DATE_DIFF(a, b, WEEK) AS w, DATE_DIFF(a, b) AS n FROM t"},
      {"SELECT LAST_DAY(d, 'Month') AS l, TIMESTAMP_TRUNC(ts, 'hour') AS h, TIMESTAMP_TRUNC('hour', ts) AS k FROM t",
       "SELECT LAST_DAY(d, MONTH) AS l, TIMESTAMP_TRUNC(ts, HOUR) AS h, TIMESTAMP_TRUNC(ts, HOUR) AS k FROM t"},
      {"SELECT date_trunc('month', ts) AS m, date_trunc('week(monday)', ts) AS w FROM t",
       "SELECT date_trunc(ts, MONTH) AS m, date_trunc('week(monday)', ts) AS w FROM t"},
      // Precision and scale stay where BigQuery can hold them, so the cast
      // still rounds to its scale.
      {"SELECT CAST(x AS DECIMAL(38,0)) AS a, CAST(x AS NUMERIC(10,2)) AS b, CAST(x AS BIGNUMERIC) AS c FROM t",
       "SELECT CAST(x AS BIGNUMERIC(38,0)) AS a, CAST(x AS NUMERIC(10,2)) AS b, CAST(x AS BIGNUMERIC) AS c FROM t"},
      {"SELECT CAST(x AS DECIMAL) AS a, CAST(x AS DECIMAL(10,2)) AS b, TRY_CAST(x AS DECIMAL(76,38)) AS c FROM t",
       "SELECT CAST(x AS NUMERIC) AS a, CAST(x AS NUMERIC(10,2)) AS b, SAFE_CAST(x AS BIGNUMERIC(76,38)) AS c FROM t"},
      {"SELECT ROW_NUMBER() OVER (ORDER BY x ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS r FROM t",
       "SELECT ROW_NUMBER() OVER (ORDER BY x) AS r FROM t"},
      {"SELECT SUM(x) OVER (PARTITION BY y ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS s FROM t",
       "SELECT SUM(x) OVER (PARTITION BY y) AS s FROM t"},
      // The engine's running frame is BigQuery's default frame: written
      // without a frame it keeps ties together, as RANGE does.
      {"SELECT SUM(x) OVER (ORDER BY z RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS s FROM t",
       "SELECT SUM(x) OVER (ORDER BY z) AS s FROM t"},
      {"SELECT SUM(x) OVER (ORDER BY z RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING) AS s FROM t",
       "SELECT SUM(x) OVER (ORDER BY z ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) AS s FROM t"},
      {"SELECT SUM(x) OVER w AS s FROM t WINDOW w AS (ORDER BY z)", "SELECT SUM(x) OVER w AS s FROM t WINDOW w AS (ORDER BY z)"},
      {"SELECT 'it''s' AS a, 'line\nx' AS b", "SELECT 'it\\'s' AS a, 'line\\nx' AS b"},
  });
  // Not a query: the alias step is skipped, the others run.
  auto platform = *platform_for("bigquery");
  sqlparser::Statement other;
  other.kind = sqlparser::StatementKind::Other;
  other.text = "CALL p()";
  platform->unparser_rewrite_ast(other);
  EXPECT_EQ(other.text, "CALL p()");
}

TEST(BigQueryGolden, DoubleQuotedStringsBecomeSingleQuoted) {
  auto statements = sqlparser::Parser::parse_sql(sqlparser::bigquery_dialect(),
                                                 "SELECT \"a'b\" AS v, DATE_DIFF(a, b, \"day\") AS d FROM t");
  ASSERT_TRUE(statements.ok());
  auto statement = std::move(statements->front());
  auto platform = *platform_for("bigquery");
  platform->unparser_rewrite_ast(statement);
  std::string out = platform->format_statement(statement);
  EXPECT_EQ(out, "SELECT 'a\\'b' AS v, DATE_DIFF(a, b, DAY) AS d FROM t");
  expect_round_trip("bigquery", out);
}

TEST(BigQueryGolden, DatePartsForBinding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DATE_DIFF(a, b, day)", "DATE_DIFF(a, b, 'day')"},
      {"DATE_DIFF(a, b, 'DAY')", "DATE_DIFF(a, b, 'DAY')"},
      {"DATE_DIFF(a, b, t.day)", "DATE_DIFF(a, b, t.day)"},
      {"DATE_DIFF(a, b, WEEK(MONDAY))", "DATE_DIFF(a, b, WEEK(MONDAY))"},
      {"DATE_DIFF(a, b, DAYOFWEEK)", "DATE_DIFF(a, b, DAYOFWEEK)"},
      {"DATE_DIFF(a, b)", "DATE_DIFF(a, b)"},
      {"TIMESTAMP_TRUNC(ts)", "TIMESTAMP_TRUNC(ts)"},
      {"x.DATE_DIFF(a, b, DAY)", "x.DATE_DIFF(a, b, DAY)"},
      {"`DATE_DIFF`(a, b, DAY)", "`DATE_DIFF`(a, b, DAY)"},
      {"Date_Diff(a, b, Day)", "Date_Diff(a, b, 'day')"},
      {"TIMESTAMP_TRUNC(ts, Microsecond)", "TIMESTAMP_TRUNC('microsecond', ts)"},
      {"date_trunc(d, Month)", "date_trunc('month', d)"},
      {"DATE_TRUNC(d, 'MONTH')", "DATE_TRUNC(d, 'MONTH')"},
      {"TIMESTAMP_TRUNC(t, DAY, 'UTC')", "TIMESTAMP_TRUNC(t, DAY, 'UTC')"},
      {"LAST_DAY(d, QUARTER)", "LAST_DAY(d, 'quarter')"},
      {"DATE_ADD(DATE_TRUNC(d, YEAR), INTERVAL 1 DAY)", "DATE_ADD(DATE_TRUNC('year', d), INTERVAL 1 DAY)"},
  };
  auto platform = *platform_for("bigquery");
  for (const auto& [input, expected] : cases) {
    auto expr = sqlparser::Parser::parse_expr_text(platform->dialect(), input);
    ASSERT_TRUE(expr.ok()) << input;
    ASSERT_TRUE(platform->normalize_expression_for_binding(*expr).ok());
    EXPECT_EQ(sqlparser::to_sql(*expr), expected) << input;
  }
}

TEST(BigQueryGolden, PlanPasses) {
  using hearth::lit;
  auto col = [](const char* name) { return hearth::col(name); };
  auto neg = [](hearth::ExprPtr e) { return hearth::make_expr(hearth::Unary{hearth::UnaryOp::Negative, std::move(e)}); };
  auto u64 = [](uint64_t v) { return lit(hearth::ScalarValue::uint64(v)); };
  expect_plans("bigquery", {
      {project(filter(scan("t"), hearth::eq(col("f"), u64(18446744073709551615ull))), {col("i")}),
       "SELECT `t`.`i` FROM `t` WHERE (`t`.`f` = CAST('18446744073709551615' AS BIGNUMERIC(38,0)))"},
      {project(filter(scan("t"), hearth::eq(col("f"), neg(u64(9223372036854775808ull)))), {col("i")}),
       "SELECT `t`.`i` FROM `t` WHERE (`t`.`f` = -9223372036854775808)"},
      {project(filter(scan("t"), hearth::eq(col("f"), neg(u64(9223372036854775809ull)))), {col("i")}),
       "SELECT `t`.`i` FROM `t` WHERE (`t`.`f` = CAST('-9223372036854775809' AS BIGNUMERIC(38,0)))"},
      {project(filter(scan("t"), hearth::eq(col("f"), neg(u64(5)))), {col("i")}),
       "SELECT `t`.`i` FROM `t` WHERE (`t`.`f` = -5)"},
      {project(filter(scan("t"), hearth::eq(hearth::cast(col("f"), arrow::float32()), lit(1.5))), {col("i")}),
       "SELECT `t`.`i` FROM `t` WHERE (CAST(`t`.`f` AS FLOAT64) = 1.5e0)"},
      // Outside a floating predicate nothing changes.
      {project(filter(scan("t"), hearth::eq(hearth::cast(col("i"), arrow::float32()), lit(1.5))), {col("i")}),
       "SELECT `t`.`i` FROM `t` WHERE (CAST(`t`.`i` AS FLOAT) = 1.5e0)"},
  });
}

TEST(BigQueryGolden, TimestampLiteralsAreFlooredToMicroseconds) {
  auto ts_ns = [](int64_t v, std::optional<std::string> zone = std::nullopt) {
    return hearth::lit(hearth::ScalarValue(arrow::timestamp(arrow::TimeUnit::Nanosecond, std::move(zone)), v));
  };
  auto rounded = [&](const hearth::ExprPtr& literal) {
    auto plan = project(scan("t"), {hearth::alias(literal, "v")});
    auto out = bigquery::round_timestamp_literals_to_microseconds(plan);
    EXPECT_TRUE(out.ok());
    const auto* projection = std::get_if<hearth::Projection>(&(*out)->node());
    const auto* alias = projection->exprs[0]->as<hearth::Alias>();
    return std::get<int64_t>(alias->expr->as<hearth::Literal>()->value.storage());
  };
  EXPECT_EQ(rounded(ts_ns(1700000000123456789)), 1700000000123456000);
  EXPECT_EQ(rounded(ts_ns(999)), 0);
  EXPECT_EQ(rounded(ts_ns(-1)), -1000);
  EXPECT_EQ(rounded(ts_ns(1000)), 1000);
  EXPECT_EQ(rounded(ts_ns(1789, "UTC")), 1000);
  // Flooring the smallest instant would leave the 64-bit range.
  EXPECT_EQ(rounded(ts_ns(INT64_MIN)), INT64_MIN + 808);
}

TEST(BigQueryGolden, SanitizedIdentifiers) {
  EXPECT_EQ(bigquery::sanitize_identifier(""), "_");
  EXPECT_EQ(bigquery::sanitize_identifier("2024 total"), "_2024_total");
  EXPECT_EQ(bigquery::sanitize_identifier("Total Sales ($)"), "Total_Sales____");
  EXPECT_EQ(bigquery::sanitize_identifier("a\xc3\xa9z"), "a_z");
  EXPECT_EQ(bigquery::sanitize_identifier("order_id"), "order_id");
}

TEST(BigQueryGolden, PlannedQueries) {
  expect_planned("bigquery", {
      {"SELECT sum(amount) OVER (ORDER BY id) AS running FROM orders",
       "SELECT sum(`orders`.`amount`) OVER (ORDER BY `orders`.`id` ASC NULLS LAST) AS `running` FROM `orders`"},
      {"SELECT CAST(amount AS DECIMAL(10,2)) AS d FROM orders WHERE status = 'it''s'",
       "SELECT CAST(`orders`.`amount` AS NUMERIC(10,2)) AS `d` FROM `orders` WHERE (`orders`.`status` = 'it\\'s')"},
      {"SELECT count(*) AS `Order Count` FROM orders ORDER BY `Order Count`",
       "SELECT count(*) AS `Order_Count` FROM `orders` ORDER BY count(*) ASC NULLS LAST"},
  });
}

}  // namespace
}  // namespace quayside::sql::platform::testing
