#include <gtest/gtest.h>

#include <limits>

#include "sql/platform/postgres_like.h"
#include "sql/platform/registry.h"
#include "sqlparser/parser.h"
#include "sqlparser/printer.h"

namespace quayside::sql::platform::postgres_like {
namespace {

sqlparser::Statement parse(const std::string& sql) {
  auto stmts = sqlparser::Parser::parse_sql(sqlparser::generic_dialect(), sql);
  EXPECT_TRUE(stmts.ok()) << sql;
  return std::move(stmts->front());
}

template <typename Rewriter>
std::string rewritten(const std::string& sql) {
  auto stmt = parse(sql);
  run<Rewriter>(stmt);
  return sqlparser::to_sql(stmt);
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(DerivedTableAliases, NumbersSkipTextAlreadyInTheStatement) {
  const std::vector<Case> cases = {
      // Inner gets its alias first (post-order).
      {"SELECT * FROM (SELECT * FROM (SELECT 1))",
       "SELECT * FROM (SELECT * FROM (SELECT 1) AS __subquery_0) AS __subquery_1"},
      {"SELECT '__subquery_0' FROM (SELECT 1)", "SELECT '__subquery_0' FROM (SELECT 1) AS __subquery_1"},
      // __subquery_1 is a substring of __subquery_10.
      {"SELECT __subquery_10 FROM (SELECT 1), (SELECT 2)",
       "SELECT __subquery_10 FROM (SELECT 1) AS __subquery_0, (SELECT 2) AS __subquery_2"},
      {"SELECT * FROM (SELECT 1) AS t", "SELECT * FROM (SELECT 1) AS t"},
      // Expression subqueries get none; derived tables inside them do.
      {"SELECT * FROM t WHERE a IN (SELECT b FROM (SELECT 1 AS b))",
       "SELECT * FROM t WHERE a IN (SELECT b FROM (SELECT 1 AS b) AS __subquery_0)"},
      {"SELECT (SELECT 1) FROM t", "SELECT (SELECT 1) FROM t"},
      // Derived tables on either side of a join, left to right.
      {"SELECT * FROM (SELECT 1 AS a) JOIN (SELECT 2 AS b) ON true",
       "SELECT * FROM (SELECT 1 AS a) AS __subquery_0 JOIN (SELECT 2 AS b) AS __subquery_1 ON true"},
      // Text after the first unaliased subquery counts too.
      {"SELECT * FROM (SELECT 1), (SELECT '__subquery_0')",
       "SELECT * FROM (SELECT 1) AS __subquery_1, (SELECT '__subquery_0') AS __subquery_2"},
      // The used text is lower-cased.
      {"SELECT \"__SUBQUERY_0\" FROM (SELECT 1)", "SELECT \"__SUBQUERY_0\" FROM (SELECT 1) AS __subquery_1"},
  };
  for (const auto& c : cases) {
    auto stmt = parse(c.input);
    rewrite_derived_table_aliases(stmt);
    EXPECT_EQ(sqlparser::to_sql(stmt), c.expected) << c.input;
  }
}

TEST(Float32Cast, OnlyPlainFloatBecomesReal) {
  const std::vector<Case> cases = {
      {"SELECT CAST(x AS FLOAT)", "SELECT CAST(x AS REAL)"},
      {"SELECT TRY_CAST(x AS FLOAT)", "SELECT TRY_CAST(x AS REAL)"},
      {"SELECT CAST(x AS FLOAT(24))", "SELECT CAST(x AS FLOAT(24))"},
      {"SELECT CAST(x AS DOUBLE PRECISION)", "SELECT CAST(x AS DOUBLE PRECISION)"},
      {"SELECT CAST(CAST(x AS FLOAT) AS FLOAT)", "SELECT CAST(CAST(x AS REAL) AS REAL)"},
      {"SELECT x::FLOAT", "SELECT x::REAL"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten<Float32CastRewriter>(c.input), c.expected) << c.input;
}

TEST(RoundNumericCast, ScaleFromTheSecondArgument) {
  const std::vector<Case> cases = {
      {"SELECT ROUND(CAST(x AS NUMERIC), 2)", "SELECT ROUND(CAST(x AS NUMERIC(38,2)), 2)"},
      {"SELECT ROUND(CAST(x AS NUMERIC), -1)", "SELECT ROUND(CAST(x AS NUMERIC(38,0)), -1)"},
      {"SELECT ROUND(CAST(x AS NUMERIC), (+3))", "SELECT ROUND(CAST(x AS NUMERIC(38,3)), (+3))"},
      {"SELECT ROUND(CAST(x AS NUMERIC), y)", "SELECT ROUND(CAST(x AS NUMERIC(38,10)), y)"},
      {"SELECT ROUND(CAST(x AS NUMERIC), 1.5)", "SELECT ROUND(CAST(x AS NUMERIC(38,10)), 1.5)"},
      {"SELECT ROUND(CAST(x AS NUMERIC))", "SELECT ROUND(CAST(x AS NUMERIC(38,0)))"},
      {"SELECT ROUND(CAST(x AS NUMERIC(10,4)), 2)", "SELECT ROUND(CAST(x AS NUMERIC(10,4)), 2)"},
      {"SELECT ROUND(x, 2)", "SELECT ROUND(x, 2)"},
      // Every cast form counts.
      {"SELECT ROUND(x::NUMERIC, 2)", "SELECT ROUND(x::NUMERIC(38,2), 2)"},
      {"SELECT ROUND(TRY_CAST(x AS NUMERIC), 2)", "SELECT ROUND(TRY_CAST(x AS NUMERIC(38,2)), 2)"},
      // Only the last name part counts.
      {"SELECT s.round(CAST(x AS NUMERIC), 2)", "SELECT s.round(CAST(x AS NUMERIC(38,2)), 2)"},
      {"SELECT round(CAST(x AS NUMERIC), 2)", "SELECT round(CAST(x AS NUMERIC(38,2)), 2)"},
      {"SELECT Round(CAST(x AS NUMERIC), 99999999999999999999)",
       "SELECT Round(CAST(x AS NUMERIC(38,10)), 99999999999999999999)"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten<RoundNumericCastRewriter>(c.input), c.expected) << c.input;
}

TEST(ExtractSignedNumber, Forms) {
  auto number = [](const std::string& text) {
    auto e = sqlparser::Parser::parse_expr_text(sqlparser::generic_dialect(), text);
    EXPECT_TRUE(e.ok()) << text;
    return extract_signed_number(*e);
  };
  EXPECT_EQ(number("7"), 7);
  EXPECT_EQ(number("-(3)"), -3);
  EXPECT_EQ(number("-(-4)"), 4);
  EXPECT_EQ(number("+((5))"), 5);
  EXPECT_EQ(number("1.0"), std::nullopt);
  EXPECT_EQ(number("1e3"), std::nullopt);
  EXPECT_EQ(number("x"), std::nullopt);
  EXPECT_EQ(number("~1"), std::nullopt);
  EXPECT_EQ(number("9223372036854775808"), std::nullopt);
  EXPECT_EQ(number("-9223372036854775807"), -9223372036854775807);
  // A literal text that is already the smallest value cannot be negated.
  auto smallest = sqlparser::Expr::literal(sqlparser::Value::number("-9223372036854775808"));
  EXPECT_EQ(extract_signed_number(smallest), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(extract_signed_number(sqlparser::Expr::unary(sqlparser::UnaryOperator::Minus, smallest)), std::nullopt);
}

TEST(LagLeadDefault, DefaultMovesIntoCoalesce) {
  const std::vector<Case> cases = {
      {"SELECT LAG(x, 1, 0) OVER (ORDER BY d)", "SELECT COALESCE(LAG(x, 1) OVER (ORDER BY d), 0)"},
      {"SELECT lead(x, 2, y + 1) OVER (PARTITION BY p ORDER BY d)",
       "SELECT COALESCE(lead(x, 2) OVER (PARTITION BY p ORDER BY d), y + 1)"},
      {"SELECT LEAD(x) OVER (ORDER BY d)", "SELECT LEAD(x) OVER (ORDER BY d)"},
      {"SELECT LEAD(x, 2) OVER (ORDER BY d)", "SELECT LEAD(x, 2) OVER (ORDER BY d)"},
      {"SELECT LAG(x, 1, 0, 9) OVER (ORDER BY d)", "SELECT LAG(x, 1, 0, 9) OVER (ORDER BY d)"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten<LagLeadDefaultRewriter>(c.input), c.expected) << c.input;
}

TEST(WindowFrame, DroppedOrTurnedIntoRows) {
  const std::vector<Case> cases = {
      {"SELECT ROW_NUMBER() OVER (ORDER BY x ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "SELECT ROW_NUMBER() OVER (ORDER BY x)"},
      {"SELECT SUM(x) OVER (PARTITION BY y ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)",
       "SELECT SUM(x) OVER (PARTITION BY y)"},
      {"SELECT SUM(x) OVER (ORDER BY z RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "SELECT SUM(x) OVER (ORDER BY z ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)"},
      {"SELECT SUM(x) OVER (ORDER BY z GROUPS BETWEEN 1 PRECEDING AND 1 FOLLOWING)",
       "SELECT SUM(x) OVER (ORDER BY z ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING)"},
      {"SELECT SUM(x) OVER (ORDER BY z ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)",
       "SELECT SUM(x) OVER (ORDER BY z ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)"},
      {"SELECT SUM(x) OVER w FROM t WINDOW w AS (ORDER BY z)", "SELECT SUM(x) OVER w FROM t WINDOW w AS (ORDER BY z)"},
      {"SELECT LAG(x) OVER (ORDER BY z ROWS 1 PRECEDING)", "SELECT LAG(x) OVER (ORDER BY z)"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten<WindowFrameRewriter>(c.input), c.expected) << c.input;

  // Keeping RANGE frames bounded only by UNBOUNDED and CURRENT ROW.
  const std::vector<Case> keeping = {
      {"SELECT SUM(x) OVER (ORDER BY z RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "SELECT SUM(x) OVER (ORDER BY z RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)"},
      {"SELECT SUM(x) OVER (ORDER BY z RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING)",
       "SELECT SUM(x) OVER (ORDER BY z RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING)"},
      {"SELECT SUM(x) OVER (ORDER BY z RANGE UNBOUNDED PRECEDING)",
       "SELECT SUM(x) OVER (ORDER BY z RANGE UNBOUNDED PRECEDING)"},
      {"SELECT SUM(x) OVER (ORDER BY z RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)",
       "SELECT SUM(x) OVER (ORDER BY z ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)"},
      {"SELECT SUM(x) OVER (ORDER BY z GROUPS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "SELECT SUM(x) OVER (ORDER BY z ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)"},
      {"SELECT RANK() OVER (ORDER BY z RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "SELECT RANK() OVER (ORDER BY z)"},
  };
  for (const auto& c : keeping) {
    auto stmt = parse(c.input);
    WindowFrameRewriter rewriter(/*keep_unbounded_range=*/true);
    sqlparser::walk(stmt, rewriter);
    EXPECT_EQ(sqlparser::to_sql(stmt), c.expected) << c.input;
  }
}

// Whole statement rewrites per platform, in each platform's order.
TEST(PlatformRewrites, PostgresFamilyAndNative) {
  struct PlatformCase {
    std::string platform;
    std::string input;
    std::string expected;
  };
  const std::vector<PlatformCase> cases = {
      {"postgres", "SELECT ROUND(CAST(x AS NUMERIC), 2), CAST(y AS FLOAT) FROM (SELECT 1)",
       "SELECT ROUND(CAST(x AS NUMERIC), 2), CAST(y AS REAL) FROM (SELECT 1) AS __subquery_0"},
      {"yellowbrick", "SELECT ROUND(CAST(x AS NUMERIC), 2) FROM (SELECT 1)",
       "SELECT ROUND(CAST(x AS NUMERIC(38,2)), 2) FROM (SELECT 1) AS __subquery_0"},
      {"redshift", "SELECT ROUND(CAST(x AS NUMERIC), 2), LAG(x, 1, 0) OVER (ORDER BY d ROWS 1 PRECEDING) FROM (SELECT 'it''s')",
       "SELECT ROUND(CAST(x AS NUMERIC(38,2)), 2), COALESCE(LAG(x, 1) OVER (ORDER BY d), 0) FROM (SELECT 'it\\'s') AS "
       "__subquery_0"},
      {"redshift", "SELECT ROW_NUMBER() OVER (ORDER BY d ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM t",
       "SELECT ROW_NUMBER() OVER (ORDER BY d) FROM t"},
      // The native engine adds no aliases and leaves ROUND's cast bare.
      {"hearth", "SELECT ROUND(CAST(x AS NUMERIC), 2), CAST(y AS FLOAT) FROM (SELECT 'it''s')",
       "SELECT ROUND(CAST(x AS NUMERIC), 2), CAST(y AS REAL) FROM (SELECT 'it''s')"},
  };
  for (const auto& c : cases) {
    auto platform = *platform_for(c.platform);
    auto stmt = parse(c.input);
    platform->unparser_rewrite_ast(stmt);
    EXPECT_EQ(platform->format_statement(stmt), c.expected) << c.platform << ": " << c.input;
  }
}

}  // namespace
}  // namespace quayside::sql::platform::postgres_like
