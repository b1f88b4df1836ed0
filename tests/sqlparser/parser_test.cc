#include "sqlparser/parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_util.h"

namespace quayside::sqlparser {
namespace {

using testing::expect_expr;
using testing::expect_round_trip;
using testing::expr_error;
using testing::parse_error;

TEST(ParseExpr, OperatorsAndPrecedence) {
  const Dialect& d = postgres_dialect();
  auto e = Parser::parse_expr_text(d, "a + b * c = d AND NOT e OR f");
  ASSERT_TRUE(e.ok());
  // ((a + (b * c)) = d AND (NOT e)) OR f
  const auto* top = e->as<BinaryOp>();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->op, BinaryOperator::Or);
  const auto* conj = top->left->as<BinaryOp>();
  ASSERT_NE(conj, nullptr);
  EXPECT_EQ(conj->op, BinaryOperator::And);
  EXPECT_TRUE(conj->right->is<UnaryOp>());
  const auto* eq = conj->left->as<BinaryOp>();
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(eq->op, BinaryOperator::Eq);
  const auto* plus = eq->left->as<BinaryOp>();
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(plus->op, BinaryOperator::Plus);
  EXPECT_EQ(plus->right->as<BinaryOp>()->op, BinaryOperator::Multiply);
}

// Names, numbers and strings are copied into the tree by length class
// (short ones through a fixed buffer): every length up to past the short
// limit keeps its exact text, with the bytes after it in the source left out.
TEST(ParseExpr, NamesNumbersAndStringsOfEveryLengthKeepTheirText) {
  const Dialect& d = postgres_dialect();
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string digits = "12345678901234567890123";
  for (size_t n = 1; n <= 23; ++n) {
    SCOPED_TRACE(n);
    const std::string name = letters.substr(0, n);
    auto id = Parser::parse_expr_text(d, name + " + zz");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->as<BinaryOp>()->left->as<Identifier>()->ident.value, name);

    auto dotted = Parser::parse_expr_text(d, "q." + name);
    ASSERT_TRUE(dotted.ok());
    EXPECT_EQ(dotted->as<CompoundIdentifier>()->parts.at(1).value, name);

    const std::string number = digits.substr(0, n);
    auto num = Parser::parse_expr_text(d, number + "+9");
    ASSERT_TRUE(num.ok());
    EXPECT_EQ(num->as<BinaryOp>()->left->as<Literal>()->value.text, number);

    auto str = Parser::parse_expr_text(d, "'" + name + "'");
    ASSERT_TRUE(str.ok());
    EXPECT_EQ(str->as<Literal>()->value.text, name);
  }
  auto empty = Parser::parse_expr_text(d, "''");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->as<Literal>()->value.text, "");
}

TEST(ParseExpr, FormsPrintBackUnchanged) {
  const Dialect& d = postgres_dialect();
  for (const char* sql : {
           "a IS NOT NULL",
           "a IS TRUE",
           "a IS NOT DISTINCT FROM b",
           "a NOT IN (1, 2, 3)",
           "a IN (SELECT x FROM t)",
           "a NOT BETWEEN 1 AND 2",
           "a NOT LIKE 'x%' ESCAPE '\\'",
           "a ILIKE 'x'",
           "a SIMILAR TO 'x'",
           "CAST(a AS NUMERIC(38,2))",
           "CAST(x AS FLOAT(53))",
           "CAST(x AS DOUBLE PRECISION)",
           "CAST(x AS TIMESTAMP WITH TIME ZONE)",
           "CAST(x AS VARCHAR(10))",
           "CAST(x AS INT UNSIGNED)",
           "CAST(x AS DECIMAL(10,2) UNSIGNED)",
           "CAST(x AS INT8)",
           "CAST(x AS TIMESTAMPTZ)",
           "CAST(x AS UINT256)",
           "TRY_CAST(x AS REAL)",
           "a::INTEGER",
           "a::INT[]",
           "CASE WHEN a = 1 THEN 'x' WHEN a = 2 THEN 'y' ELSE 'z' END",
           "CASE a WHEN 1 THEN 2 END",
           "EXISTS (SELECT 1)",
           "NOT EXISTS (SELECT 1)",
           "(SELECT MAX(x) FROM t)",
           "EXTRACT(YEAR FROM d)",
           "SUBSTRING(s FROM 1 FOR 2)",
           "SUBSTRING(s, 1, 2)",
           "TRIM(BOTH 'x' FROM s)",
           "TRIM(s)",
           "POSITION('a' IN s)",
           "position(a, b)",
           "OVERLAY(s PLACING 'x' FROM 2 FOR 1)",
           "INTERVAL '1' DAY",
           "INTERVAL '1-2' YEAR TO MONTH",
           "INTERVAL '1 day'",
           "d AT TIME ZONE 'UTC'",
           "s COLLATE \"C\"",
           "COUNT(*)",
           "COUNT(DISTINCT a)",
           "COUNT(t.*)",
           "SUM(x) FILTER (WHERE y > 0)",
           "PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY x)",
           "STRING_AGG(s, ',' ORDER BY s DESC)",
           "ROW_NUMBER() OVER (PARTITION BY a ORDER BY b DESC NULLS LAST)",
           "SUM(x) OVER (ORDER BY d ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
           "SUM(x) OVER (ORDER BY d RANGE BETWEEN INTERVAL '1' DAY PRECEDING AND 1 FOLLOWING)",
           "LAG(x, 1, 0) OVER w",
           "FIRST_VALUE(x) IGNORE NULLS OVER (ORDER BY d)",
           "CURRENT_TIMESTAMP",
           "CURRENT_DATE + 1",
           "DATE '2024-01-31'",
           "TIMESTAMP '2024-01-31 10:00:00'",
           "ARRAY[1, 2]",
           "a[1]",
           "a[1:2]",
           "a[:n]",
           "a[i:]",
           "(a, b)",
           "(a + b) * c",
           "-a",
           "- -1",
           "~ ~a",
           "a ~~ ~b",
           "x = ANY(SELECT y FROM t)",
           "x > ALL(ARRAY[1, 2])",
           "a || b",
           "$1 + ?",
           ":name + :1",
           "\"Quoted\"\"Name\".col",
           "s.t.c",
           "NULL",
           "true AND false",
           "U&'d\\0061t'",
           "$$dollar$$",
           "f(a => 1)",
           "'it''s'",
       }) {
    expect_expr(d, sql);
  }
}

TEST(ParseExpr, NormalisedForms) {
  const Dialect& d = postgres_dialect();
  expect_expr(d, "a != b", "a <> b");
  expect_expr(d, "cast(a as int)", "CAST(a AS INT)");
  expect_expr(d, "a is null", "a IS NULL");
  expect_expr(d, "count(*) filter (where x)", "count(*) FILTER (WHERE x)");
  expect_expr(d, "x :: numeric", "x::NUMERIC");
  expect_expr(d, "cast(x as character varying(5))", "CAST(x AS CHARACTER VARYING(5))");
  expect_expr(d, "TRUE", "true");
}

TEST(ParseExpr, GenericDialectForms) {
  const Dialect& d = generic_dialect();
  expect_expr(d, "E'a\\'b'");
  expect_expr(d, "SUM(x) FILTER (WHERE y)");
  expect_expr(d, "N'national'");
  expect_expr(d, "X'0F'");
}

TEST(ParseExpr, SpansPointIntoTheText) {
  auto e = Parser::parse_expr_text(postgres_dialect(), "  foo + bar(1)");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->span.start.column, 3u);
  EXPECT_EQ(e->span.end.column, 15u);
  const auto* op = e->as<BinaryOp>();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->left->as<Identifier>()->ident.span.start.offset, 2u);
  EXPECT_EQ(op->right->span.start.offset, 8u);
  EXPECT_EQ(op->right->span.end.offset, 14u);
}

TEST(ParseExpr, ErrorsNameTheTokenAndPosition) {
  const Dialect& d = postgres_dialect();
  EXPECT_EQ(expr_error(d, ""), "Expected: an expression, found: EOF at Line: 1, Column: 1");
  EXPECT_EQ(expr_error(d, "a +"), "Expected: an expression, found: EOF at Line: 1, Column: 4");
  EXPECT_EQ(expr_error(d, "a b"), "Expected: end of input, found: b at Line: 1, Column: 3");
  EXPECT_EQ(expr_error(d, "(a"), "Expected: ), found: EOF at Line: 1, Column: 3");
  EXPECT_EQ(expr_error(d, "CAST(a)"), "Expected: AS, found: ) at Line: 1, Column: 7");
  EXPECT_EQ(expr_error(d, "a IS 3"),
            "Expected: [NOT] NULL, TRUE, FALSE, UNKNOWN or DISTINCT FROM after IS, found: 3 at "
            "Line: 1, Column: 6");
  EXPECT_EQ(expr_error(d, "1 +\n  FROM"), "Expected: an expression, found: FROM at Line: 2, Column: 3");
  EXPECT_EQ(expr_error(d, "trim + 1"), "Expected: an expression, found: trim at Line: 1, Column: 1");
  EXPECT_EQ(expr_error(d, "struct"), "Expected: an expression, found: struct at Line: 1, Column: 1");
  EXPECT_EQ(expr_error(d, "exists"), "Expected: (, found: EOF at Line: 1, Column: 7");
  EXPECT_EQ(expr_error(d, "interval"), "Expected: an expression, found: EOF at Line: 1, Column: 9");
  EXPECT_EQ(expr_error(d, "INTERVAL '1' DAY(.5)"),
            "Expected: an unsigned integer, found: .5 at Line: 1, Column: 18");
  EXPECT_EQ(expr_error(d, "CAST(a AS VARCHAR(99999999999999999999))"),
            "Expected: an unsigned integer, found: 99999999999999999999 at Line: 1, Column: 19");
}

TEST(ParseExpr, NestingBeyondTheLimitIsAnError) {
  std::string deep(200, '(');
  deep += "1";
  deep += std::string(200, ')');
  auto e = Parser::parse_expr_text(postgres_dialect(), deep);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, ParserErrorKind::RecursionLimit);
  EXPECT_NE(e.error().message.find("recursion limit exceeded"), std::string::npos);

  std::string nots;
  for (int i = 0; i < 500; ++i) nots += "NOT ";
  nots += "a";
  EXPECT_EQ(Parser::parse_expr_text(postgres_dialect(), nots).error().kind,
            ParserErrorKind::RecursionLimit);

  std::string subqueries;
  for (int i = 0; i < 100; ++i) subqueries += "SELECT * FROM (";
  subqueries += "SELECT 1";
  for (int i = 0; i < 100; ++i) subqueries += ")";
  auto q = Parser::parse_sql(postgres_dialect(), subqueries);
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().kind, ParserErrorKind::RecursionLimit);

  // Within the limit is fine.
  std::string ok(20, '(');
  ok += "1" + std::string(20, ')');
  EXPECT_TRUE(Parser::parse_expr_text(postgres_dialect(), ok).ok());
}

TEST(ParseExpr, OperatorChainsAreBounded) {
  std::string chain = "a0";
  for (int i = 1; i < 900; ++i) chain += " OR a" + std::to_string(i);
  auto e = Parser::parse_expr_text(postgres_dialect(), chain);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(to_sql(*e), chain);
  for (int i = 900; i < 1100; ++i) chain += " OR a" + std::to_string(i);
  auto too_long = Parser::parse_expr_text(postgres_dialect(), chain);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().kind, ParserErrorKind::RecursionLimit);
  // Chains inside nested parentheses add up.
  std::string nested;
  for (int level = 0; level < 3; ++level) {
    nested += "(";
    for (int i = 0; i < 400; ++i) nested += "x + ";
  }
  nested += "1)))";
  EXPECT_EQ(Parser::parse_expr_text(postgres_dialect(), nested).error().kind,
            ParserErrorKind::RecursionLimit);
}

// A long UNION chain is a deep tree too: bounded like operator chains, so
// printing, comparing and destroying it cannot overflow the stack.
// A column named ALL or DISTINCT first in the list keeps an explicit ALL so
// it does not read back as the quantifier.
TEST(ParseQuery, ColumnNamedLikeAQuantifier) {
  testing::expect_round_trip(postgres_dialect(), "SELECT ALL ALL", "SELECT ALL ALL");
  testing::expect_round_trip(postgres_dialect(), "SELECT ALL all + 1, b FROM t",
                             "SELECT ALL all + 1, b FROM t");
  testing::expect_round_trip(postgres_dialect(), "SELECT ALL alltime FROM t", "SELECT alltime FROM t");
  testing::expect_round_trip(postgres_dialect(), "SELECT DISTINCT ALL FROM t");
}

TEST(ParseQuery, SetOperationChainsAreBounded) {
  std::string chain = "SELECT 0";
  for (int i = 1; i < 900; ++i) chain += " UNION ALL SELECT " + std::to_string(i);
  auto ok = Parser::parse_sql(postgres_dialect(), chain);
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(to_sql((*ok)[0]), chain);
  EXPECT_TRUE((*ok)[0] == (*ok)[0]);
  for (int i = 0; i < 200000; ++i) chain += " UNION SELECT 1";
  auto too_long = Parser::parse_sql(postgres_dialect(), chain);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().kind, ParserErrorKind::RecursionLimit);
  EXPECT_NE(too_long.error().message.find("at Line: 1, Column: "), std::string::npos);
  // The chain's length adds to the depth of the expressions inside it.
  std::string mixed = "SELECT 0";
  for (int i = 0; i < 600; ++i) mixed += " INTERSECT SELECT 1";
  mixed += " UNION SELECT a";
  for (int i = 0; i < 600; ++i) mixed += " + 1";
  EXPECT_EQ(Parser::parse_sql(postgres_dialect(), mixed).error().kind,
            ParserErrorKind::RecursionLimit);
}

TEST(ParseQuery, SelectClauses) {
  const Dialect& d = postgres_dialect();
  for (const char* sql : {
           "SELECT 1",
           "SELECT a, b AS c FROM t",
           "SELECT DISTINCT a FROM t WHERE a > 1 GROUP BY a HAVING COUNT(*) > 1 ORDER BY a",
           "SELECT DISTINCT ON (a) a, b FROM t",
           "SELECT * FROM s.t AS x",
           "SELECT t.* FROM t",
           "SELECT a FROM t ORDER BY a ASC NULLS FIRST, b DESC LIMIT 10 OFFSET 5",
           "SELECT a FROM t OFFSET 5 ROWS FETCH FIRST 10 ROWS ONLY",
           "SELECT a FROM t FETCH FIRST 3 ROWS WITH TIES",
           "WITH x AS (SELECT 1 AS a), y (b) AS (SELECT 2) SELECT * FROM x CROSS JOIN y",
           "WITH RECURSIVE r AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT * FROM r",
           "SELECT a FROM t UNION SELECT b FROM u EXCEPT SELECT c FROM v",
           "SELECT a FROM t UNION ALL (SELECT b FROM u ORDER BY b LIMIT 1)",
           "SELECT a FROM t INTERSECT SELECT b FROM u",
           "VALUES (1, 'a'), (2, 'b')",
           "SELECT * FROM (VALUES (1), (2)) AS v (x)",
           "SELECT * FROM a JOIN b ON a.id = b.id LEFT JOIN c USING (id)",
           "SELECT * FROM a INNER JOIN b ON true RIGHT OUTER JOIN c ON true FULL JOIN d ON true",
           "SELECT * FROM a NATURAL JOIN b",
           "SELECT * FROM a, b WHERE a.x = b.x",
           "SELECT * FROM (SELECT 1) AS sub",
           "SELECT * FROM (SELECT 1)",
           "SELECT * FROM LATERAL (SELECT 1) AS l",
           "SELECT * FROM t, LATERAL generate_series(1, t.n) AS g",
           "SELECT * FROM generate_series(1, 3) AS g (n)",
           "SELECT * FROM (a JOIN b ON a.x = b.x)",
           "SELECT * FROM ((a JOIN b ON a.x = b.x) JOIN c ON true)",
           "SELECT * FROM ((SELECT 1) UNION (SELECT 2)) AS t",
           "SELECT * FROM ((SELECT 1)) AS t",
           "(SELECT 1) UNION (SELECT 2) ORDER BY 1",
           "SELECT * FROM UNNEST(ARRAY[1, 2]) AS u",
           "SELECT SUM(x) OVER w FROM t WINDOW w AS (PARTITION BY a)",
           "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE u.c = t.c)",
           "SELECT \"Mixed Case\" FROM \"Schema\".\"Table\"",
           "SELECT a FROM t LIMIT $1",
       }) {
    expect_round_trip(d, sql);
  }
}

// Shapes the query engine's unparser and the platform rewriters write.
TEST(ParseQuery, EngineOutputShapes) {
  for (const Dialect* d : {&postgres_dialect(), &mssql_dialect(), &oracle_dialect()}) {
    for (const char* sql : {
             "SELECT \"t\".\"a\" FROM \"s\".\"t\" AS \"t\" WHERE (\"t\".\"a\" > 1)",
             "SELECT CAST(NULL AS VARCHAR), date_part('year', \"x\") FROM \"t\"",
             "SELECT * FROM (SELECT 1 AS \"a\") AS \"__subquery_0\" (\"a\")",
             "SELECT COUNT(*) OVER () FROM t",
             "SELECT SUM(x) OVER (PARTITION BY a ORDER BY b RANGE UNBOUNDED PRECEDING) FROM t",
             "SELECT SUM(x) OVER (ORDER BY b ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM t",
             "SELECT NOT (a = b), -(a), (CASE WHEN a THEN 1 END) IS TRUE FROM t",
             "SELECT 1 FROM SYSIBM.SYSDUMMY1",
             "(SELECT a FROM t) UNION ALL (SELECT a FROM u)",
             "SELECT ROUND(CAST(x AS NUMERIC(38,2)), 2) FROM t",
             "SELECT a FROM t ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH FIRST 3 ROWS ONLY",
             "SELECT COALESCE(LAG(x, 1) OVER (ORDER BY d), 0) FROM t",
         }) {
      expect_round_trip(*d, sql);
    }
  }
}

TEST(ParseQuery, AParserCanBeReusedForNewText) {
  Parser p(postgres_dialect());
  // The first text makes the parser give up on "((a" as a query...
  ASSERT_TRUE(p.tokenize("SELECT * FROM ((a JOIN b ON true))").ok());
  ASSERT_TRUE(p.parse_statement().ok());
  // ...which must not stop it reading a query at that position of new text.
  ASSERT_TRUE(p.tokenize("SELECT * FROM ((SELECT 1)) AS t").ok());
  auto stmt = p.parse_statement();
  ASSERT_TRUE(stmt.ok()) << stmt.error().to_string();
  EXPECT_TRUE(stmt->query->select()->from[0].relation.as<TableFactorDerived>() != nullptr);
}

TEST(ParseQuery, NormalisedQueries) {
  const Dialect& d = postgres_dialect();
  expect_round_trip(d, "select a x from t y", "SELECT a AS x FROM t AS y");
  expect_round_trip(d, "SELECT a FROM t LIMIT ALL", "SELECT a FROM t");
  expect_round_trip(d, "SELECT a FROM t OFFSET 2 LIMIT 3", "SELECT a FROM t LIMIT 3 OFFSET 2");
  expect_round_trip(d, "SELECT a FROM t FETCH NEXT 1 ROW ONLY",
                    "SELECT a FROM t FETCH FIRST 1 ROWS ONLY");
  expect_round_trip(d, "SELECT a FROM t;", "SELECT a FROM t");
}

TEST(ParseQuery, SelectStructureIsExposed) {
  auto stmts = Parser::parse_sql(postgres_dialect(),
                                 "SELECT a, COUNT(*) AS n FROM s.t AS x JOIN u ON x.id = u.id "
                                 "WHERE a > 1 GROUP BY a ORDER BY n DESC LIMIT 5");
  ASSERT_TRUE(stmts.ok());
  const Statement& stmt = (*stmts)[0];
  ASSERT_TRUE(stmt.is_query());
  const Query& q = *stmt.query;
  const Select* s = q.select();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->projection.size(), 2u);
  EXPECT_EQ(s->projection[1].alias->value, "n");
  ASSERT_EQ(s->from.size(), 1u);
  const auto* table = s->from[0].relation.as<TableFactorTable>();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->name.parts.size(), 2u);
  EXPECT_EQ(table->alias->name.value, "x");
  ASSERT_EQ(s->from[0].joins.size(), 1u);
  EXPECT_EQ(s->from[0].joins[0].constraint.kind, JoinConstraint::Kind::On);
  EXPECT_TRUE(s->selection.has_value());
  EXPECT_EQ(s->group_by.exprs.size(), 1u);
  EXPECT_EQ(q.order_by.size(), 1u);
  EXPECT_EQ(to_sql(*q.limit), "5");
}

TEST(ParseStatement, OtherStatementsAreRecognisedNotParsed) {
  auto stmts = Parser::parse_sql(postgres_dialect(),
                                 "INSERT INTO t VALUES (1); DELETE FROM t WHERE a = ';'");
  ASSERT_TRUE(stmts.ok());
  ASSERT_EQ(stmts->size(), 2u);
  EXPECT_EQ((*stmts)[0].kind, StatementKind::Insert);
  EXPECT_FALSE((*stmts)[0].is_query());
  EXPECT_EQ((*stmts)[1].kind, StatementKind::Delete);
  EXPECT_EQ(parse_error(postgres_dialect(), "FOO BAR"),
            "Expected: an SQL statement, found: FOO at Line: 1, Column: 1");
  EXPECT_EQ(parse_error(postgres_dialect(), "SELECT 1 SELECT 2"),
            "Expected: end of statement, found: SELECT at Line: 1, Column: 10");
}

TEST(ParseQuery, Errors) {
  const Dialect& d = postgres_dialect();
  EXPECT_EQ(parse_error(d, "SELECT"), "Expected: an expression, found: EOF at Line: 1, Column: 7");
  EXPECT_EQ(parse_error(d, "SELECT a FROM"), "Expected: identifier, found: EOF at Line: 1, Column: 14");
  EXPECT_EQ(parse_error(d, "SELECT a FROM t JOIN"),
            "Expected: identifier, found: EOF at Line: 1, Column: 21");
  EXPECT_EQ(parse_error(d, "SELECT a FROM t AS"),
            "Expected: an identifier after AS, found: EOF at Line: 1, Column: 19");
}

}  // namespace
}  // namespace quayside::sqlparser

namespace quayside::sqlparser {
namespace {

// The single-expression use: parse one expression, then inspect what is left.
TEST(ParseExpr, StepwiseUseExposesTheTrailingToken) {
  struct Case {
    std::string sql;
    std::string next;  // the token after the expression, as printed
  };
  for (const auto& c : std::vector<Case>{{"a b", "b"},
                                         {"a;", ";"},
                                         {"count(*) \"x\"", "\"x\""},
                                         {"1 'str'", "'str'"},
                                         {"  a + 1  ", "EOF"}}) {
    Parser p(postgres_dialect());
    ASSERT_TRUE(p.tokenize(c.sql).ok());
    auto e = p.parse_expr();
    ASSERT_TRUE(e.ok()) << c.sql;
    EXPECT_EQ(p.peek_token().to_string(), c.next) << c.sql;
  }
  Parser p(postgres_dialect());
  auto tok = p.tokenize("'open");
  ASSERT_FALSE(tok.ok());
  EXPECT_EQ(tok.error().to_string(), "sql parser error: Unterminated string literal at Line: 1, Column: 1");
}

// Tokens refer to the text they were read from; the parser keeps its own
// copy, so its tokens stay readable after the caller's text is gone, and
// a second tokenize replaces them without leaving any that refer to the
// first text (the sanitizer build reports a read of freed memory).
TEST(ParseExpr, TokensOutliveTheCallersText) {
  Parser p(postgres_dialect());
  for (const char* text : {"first_column_with_a_long_name + 'it''s'", "x", "\"quoted\"\"name\" || $1"}) {
    auto owned = std::make_unique<std::string>(text);
    ASSERT_TRUE(p.tokenize(*owned).ok()) << text;
    owned.reset();
    auto e = p.parse_expr();
    ASSERT_TRUE(e.ok()) << text;
    EXPECT_TRUE(p.at_eof()) << text;
    EXPECT_EQ(to_sql(*e), std::string(text)) << text;
  }
  auto failed = std::make_unique<std::string>("a 'open");
  ASSERT_FALSE(p.tokenize(*failed).ok());
  failed.reset();
  EXPECT_EQ(p.peek_token().to_string(), "EOF");
}

}  // namespace
}  // namespace quayside::sqlparser
