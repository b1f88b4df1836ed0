#include "floating_fixtures.h"
#include "warehouse_golden.h"

namespace quayside::sql::platform::testing {
namespace {

TEST(MsSqlGolden, RowLimits) {
  expect_rewrites("ms sql", {
      {"SELECT a FROM t ORDER BY a LIMIT 10", "SELECT TOP (10) a FROM t ORDER BY a"},
      {"SELECT DISTINCT a FROM t LIMIT 10", "SELECT DISTINCT TOP (10) a FROM t"},
      {"SELECT a FROM t ORDER BY a LIMIT 10 OFFSET 20", "SELECT a FROM t ORDER BY a OFFSET 20 ROWS FETCH FIRST 10 ROWS ONLY"},
      {"SELECT a FROM t OFFSET 5", "SELECT a FROM t ORDER BY (SELECT NULL) OFFSET 5 ROWS"},
      {"SELECT a FROM t UNION ALL SELECT a FROM u LIMIT 3",
       "SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH FIRST 3 ROWS ONLY"},
      {"SELECT a FROM t LIMIT 2, 10", "SELECT a FROM t ORDER BY (SELECT NULL) OFFSET 2 ROWS FETCH FIRST 10 ROWS ONLY"},
      // A nested query keeps ORDER BY only with a row limit; the top level
      // always keeps it.
      {"SELECT s.a FROM (SELECT a FROM t ORDER BY a) AS s ORDER BY s.a",
       "SELECT s.a FROM (SELECT a FROM t) AS s ORDER BY s.a"},
      {"SELECT s.a FROM (SELECT a FROM t ORDER BY a LIMIT 5) AS s",
       "SELECT s.a FROM (SELECT TOP (5) a FROM t ORDER BY a) AS s"},
      {"WITH c AS (SELECT a FROM t ORDER BY a) SELECT a FROM c", "WITH c AS (SELECT a FROM t) SELECT a FROM c"},
      // Subqueries inside expressions get T-SQL row limits too: T-SQL
      // refuses LIMIT, and ORDER BY without a row limit, there as well.
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b LIMIT 1)",
       "SELECT a FROM t WHERE a IN (SELECT TOP (1) b FROM u ORDER BY b)"},
      {"SELECT (SELECT max(b) FROM u ORDER BY 1) AS m, a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.flag)",
       "SELECT (SELECT max(b) FROM u) AS m, a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.flag = 1)"},
  });
}

TEST(MsSqlGolden, PredicatesAndBooleanProjections) {
  expect_rewrites("ms sql", {
      {"SELECT a > b AS flag FROM t",
       "SELECT CAST(CASE WHEN a > b THEN 1 WHEN NOT (a > b) THEN 0 END AS BIT) AS flag FROM t"},
      {"SELECT TRUE", "SELECT CAST(1 AS BIT)"},
      {"SELECT a FROM t WHERE active", "SELECT a FROM t WHERE active = 1"},
      {"SELECT a FROM t WHERE NOT active", "SELECT a FROM t WHERE NOT active = 1"},
      {"SELECT a FROM t WHERE TRUE", "SELECT a FROM t WHERE 1 = 1"},
      {"SELECT a FROM t WHERE x IS TRUE", "SELECT a FROM t WHERE COALESCE(x, 0) = 1"},
      {"SELECT a FROM t WHERE x IS NOT TRUE", "SELECT a FROM t WHERE COALESCE(x, 0) = 0"},
      {"SELECT a FROM t WHERE x IS FALSE", "SELECT a FROM t WHERE COALESCE(x, 1) = 0"},
      {"SELECT a FROM t WHERE x IS NOT FALSE", "SELECT a FROM t WHERE COALESCE(x, 1) = 1"},
      {"SELECT a FROM t WHERE (a > 1) IS TRUE",
       "SELECT a FROM t WHERE COALESCE(CASE WHEN (a > 1) THEN 1 WHEN NOT ((a > 1)) THEN 0 END, 0) = 1"},
      {"SELECT a FROM t WHERE a = 1 AND flag", "SELECT a FROM t WHERE a = 1 AND flag = 1"},
      {"SELECT a FROM t WHERE a IN (1, 2)", "SELECT a FROM t WHERE a IN (1, 2)"},
      {"SELECT t.a FROM t JOIN u ON t.flag", "SELECT t.a FROM t JOIN u ON t.flag = 1"},
      {"SELECT t.a FROM t JOIN u USING (a)", "SELECT t.a FROM t JOIN u USING (a)"},
      {"SELECT CAST(a > b AS INT) AS v FROM t",
       "SELECT CAST(CASE WHEN a > b THEN 1 WHEN NOT (a > b) THEN 0 END AS INT) AS v FROM t"},
      {"SELECT CASE WHEN flag THEN 1 ELSE 0 END AS v FROM t", "SELECT CASE WHEN flag = 1 THEN 1 ELSE 0 END AS v FROM t"},
      {"SELECT CASE WHEN x > 0 AND flag THEN 1 END AS v FROM t",
       "SELECT CASE WHEN x > 0 AND flag = 1 THEN 1 END AS v FROM t"},
      {"SELECT CASE WHEN x IS NULL THEN 1 END AS v FROM t", "SELECT CASE WHEN x IS NULL THEN 1 END AS v FROM t"},
      {"SELECT CASE x WHEN 1 THEN 2 END AS v FROM t", "SELECT CASE x WHEN 1 THEN 2 END AS v FROM t"},
      {"SELECT CAST(flag AS BOOLEAN) AS b FROM t", "SELECT CAST(flag AS BIT) AS b FROM t"},
  });
}

TEST(MsSqlGolden, NullsOrdering) {
  expect_rewrites("ms sql", {
      {"SELECT SUM(x) AS total FROM t GROUP BY g ORDER BY total NULLS LAST",
       "SELECT SUM(x) AS total FROM t GROUP BY g ORDER BY CASE WHEN SUM(x) IS NULL THEN 1 ELSE 0 END, total"},
      {"SELECT a FROM t ORDER BY a DESC NULLS FIRST",
       "SELECT a FROM t ORDER BY CASE WHEN a IS NULL THEN 0 ELSE 1 END, a DESC"},
      {"SELECT a FROM t ORDER BY a NULLS FIRST", "SELECT a FROM t ORDER BY a"},
      {"SELECT a FROM t ORDER BY a DESC NULLS LAST", "SELECT a FROM t ORDER BY a DESC"},
      // An ordinal key names its projection item; its NULL placement is kept.
      {"SELECT a, b FROM t ORDER BY 2 NULLS LAST", "SELECT a, b FROM t ORDER BY CASE WHEN b IS NULL THEN 1 ELSE 0 END, 2"},
      {"SELECT a FROM t ORDER BY 'x' NULLS LAST", "SELECT a FROM t ORDER BY 'x'"},
      {"SELECT row_number() OVER (ORDER BY a NULLS LAST) AS r FROM t",
       "SELECT row_number() OVER (ORDER BY CASE WHEN a IS NULL THEN 1 ELSE 0 END, a) AS r FROM t"},
  });
}

TEST(MsSqlGolden, TypesFunctionsAndText) {
  expect_rewrites("ms sql", {
      {"SELECT a || b AS c FROM t", "SELECT CAST(a AS NVARCHAR(MAX)) + CAST(b AS NVARCHAR(MAX)) AS c FROM t"},
      {"SELECT 'x' || 'y' || 'z' AS c", "SELECT 'x' + 'y' + 'z' AS c"},
      {"SELECT upper('a' || n) AS c FROM t ORDER BY 'p' || n",
       "SELECT upper('a' + CAST(n AS NVARCHAR(MAX))) AS c FROM t ORDER BY 'p' + CAST(n AS NVARCHAR(MAX))"},
      {"SELECT STDDEV_SAMP(x) AS a, stddev(x) AS b, stddev_pop(x) AS c, var_samp(x) AS d, var_pop(x) AS e FROM t",
       "SELECT STDEV(x) AS a, STDEV(x) AS b, STDEVP(x) AS c, VAR(x) AS d, VARP(x) AS e FROM t"},
      {"SELECT avg(DISTINCT x) AS a FROM t", "SELECT avg(DISTINCT CAST(x AS FLOAT(53))) AS a FROM t"},
      {"SELECT CAST(x AS TIMESTAMP WITH TIME ZONE) AS a, CAST(x AS TIMESTAMP) AS b, CAST(x AS TIMESTAMP WITHOUT TIME ZONE) AS c FROM t",
       "SELECT CAST(x AS DATETIMEOFFSET) AS a, CAST(x AS DATETIME2) AS b, CAST(x AS DATETIME2) AS c FROM t"},
      {"SELECT TIMESTAMP '2024-01-01 10:00:00' AS a, DATE '2024-01-01' AS b",
       "SELECT CAST('2024-01-01 10:00:00' AS DATETIME2) AS a, CAST('2024-01-01' AS DATE) AS b"},
      {"SELECT CAST(x AS FLOAT) AS f FROM t", "SELECT CAST(x AS REAL) AS f FROM t"},
      {"SELECT m FROM (SELECT 1 AS m)", "SELECT m FROM (SELECT 1 AS m) AS __subquery_0"},
      {"SELECT sum(x) OVER (PARTITION BY g ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS s FROM t",
       "SELECT sum(x) OVER (PARTITION BY g) AS s FROM t"},
      // Text outside ASCII keeps its characters only as NVARCHAR.
      {"SELECT a FROM t WHERE s = 'caf\xc3\xa9' AND u = 'it''s'", "SELECT a FROM t WHERE s = N'caf\xc3\xa9' AND u = 'it''s'"},
  });
}

TEST(MsSqlGolden, PlannedQueries) {
  expect_planned("ms sql", {
      {"SELECT id FROM orders ORDER BY amount DESC LIMIT 10",
       "SELECT TOP (10) \"orders\".\"id\" FROM \"orders\" ORDER BY CASE WHEN \"orders\".\"amount\" IS NULL THEN 0 ELSE 1 END, \"orders\".\"amount\" DESC"},
      {"SELECT length(status) AS n, date_part('WEEK', ordered_at) AS w, date_trunc('Month', ordered_at) AS m FROM orders",
       "SELECT (LEN(\"orders\".\"status\" + '.') - 1) AS \"n\", DATEPART(iso_week, \"orders\".\"ordered_at\") AS \"w\", DATEADD(month, DATEDIFF(month, 0, \"orders\".\"ordered_at\"), 0) AS \"m\" FROM \"orders\""},
      {"SELECT date_trunc('minute', ordered_at) AS m, date_trunc('week', ordered_at) AS w FROM orders",
       "SELECT DATEADD(minute, DATEDIFF(minute, CAST(CAST(\"orders\".\"ordered_at\" AS DATE) AS DATETIME2), \"orders\".\"ordered_at\"), CAST(CAST(\"orders\".\"ordered_at\" AS DATE) AS DATETIME2)) AS \"m\", DATEADD(day, (DATEDIFF(day, 0, \"orders\".\"ordered_at\") / 7) * 7, 0) AS \"w\" FROM \"orders\""},
      {"SELECT date_trunc('millisecond', ordered_at) AS m, date_part('dow', ordered_at) AS d FROM orders",
       "SELECT date_trunc('millisecond', \"orders\".\"ordered_at\") AS \"m\", date_part('dow', \"orders\".\"ordered_at\") AS \"d\" FROM \"orders\""},
      {"SELECT id FROM orders WHERE active", "SELECT \"orders\".\"id\" FROM \"orders\" WHERE \"orders\".\"active\" = 1"},
      {"SELECT avg(id) AS a FROM orders", "SELECT avg(CAST(\"orders\".\"id\" AS FLOAT(53))) AS \"a\" FROM \"orders\""},
      {"SELECT id FROM orders WHERE amount > 1e40",
       "SELECT \"orders\".\"id\" FROM \"orders\" WHERE (\"orders\".\"amount\" > CAST('1e40' AS FLOAT(53)))"},
      {"SELECT id FROM orders WHERE amount > 1e30 OR amount < 0.5",
       "SELECT \"orders\".\"id\" FROM \"orders\" WHERE ((\"orders\".\"amount\" > 1e+30) OR (\"orders\".\"amount\" < 0.5))"},
  });
}

TEST(MsSqlGolden, FloatingLiteralRule) {
  using floating_literals::mssql_literal;
  auto text_of = [](const std::optional<hearth::ExprPtr>& e) { return e ? (*e)->to_string() : std::string("unchanged"); };
  EXPECT_EQ(text_of(mssql_literal(hearth::lit(1.5e40))), "CAST(Utf8(\"1.5e40\") AS Float64)");
  EXPECT_EQ(text_of(mssql_literal(hearth::lit(-2.25e45))), "CAST(Utf8(\"-2.25e45\") AS Float64)");
  EXPECT_EQ(text_of(mssql_literal(hearth::lit(1.5e-39))), "CAST(Utf8(\"1.5e-39\") AS Float64)");
  // 38 integral digits plus the one fraction zero: 39.
  EXPECT_EQ(text_of(mssql_literal(hearth::lit(1e37))), "CAST(Utf8(\"1e37\") AS Float64)");
  EXPECT_EQ(text_of(mssql_literal(hearth::lit(1e36))), "unchanged");
  EXPECT_EQ(text_of(mssql_literal(hearth::lit(0.5))), "unchanged");
  EXPECT_EQ(text_of(mssql_literal(hearth::lit(std::nan("")))), "unchanged");
  EXPECT_EQ(text_of(mssql_literal(hearth::lit(hearth::ScalarValue::float32(1e30f)))), "unchanged");
}

}  // namespace
}  // namespace quayside::sql::platform::testing
