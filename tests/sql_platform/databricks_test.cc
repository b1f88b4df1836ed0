#include "warehouse_golden.h"

namespace quayside::sql::platform::testing {
namespace {

TEST(DatabricksGolden, LiteralWriter) {
  const std::string forty_digits = "1234567890123456789012345678901234567890";
  expect_rewrites("databricks", {
      {"SELECT 'it''s' AS a, 'line\nbreak' AS b FROM t", "SELECT 'it\\'s' AS a, 'line\\nbreak' AS b FROM t"},
      // 29 integer digits and 12 fraction digits read as a DOUBLE.
      {"SELECT 12345678901234567890123456789.123456789012 AS v",
       "SELECT 12345678901234567890123456789.123456789012E0 AS v"},
      {"SELECT " + forty_digits.substr(0, 20) + "." + forty_digits.substr(20) + " AS v",
       "SELECT " + forty_digits.substr(0, 20) + "." + forty_digits.substr(20) + "E0 AS v"},
      {"SELECT " + forty_digits + " AS v", "SELECT " + forty_digits + " AS v"},
      {"SELECT 0000000000.12345678901234567890123456789012345678 AS v",
       "SELECT 0000000000.12345678901234567890123456789012345678 AS v"},
      {"SELECT 1.5e40 AS v, 1.25 AS w", "SELECT 1.5e40 AS v, 1.25 AS w"},
      {"SELECT a FROM t WHERE s LIKE 'a!%' ESCAPE '!' AND u LIKE v", "SELECT a FROM t WHERE s LIKE 'a!%' ESCAPE '!' AND u LIKE v"},
      {"SELECT DATE '2024-01-01' AS d", "SELECT DATE '2024-01-01' AS d"},
  });
  // A double-quoted string becomes single-quoted.
  auto statements = sqlparser::Parser::parse_sql(sqlparser::bigquery_dialect(), "SELECT \"a'b\" AS v");
  ASSERT_TRUE(statements.ok());
  auto statement = std::move(statements->front());
  auto platform = *platform_for("databricks");
  platform->unparser_rewrite_ast(statement);
  EXPECT_EQ(platform->format_statement(statement), "SELECT 'a\\'b' AS v");
}

TEST(DatabricksGolden, PlannedQueries) {
  expect_planned("databricks", {
      {"SELECT id FROM orders WHERE price < 1.5",
       "SELECT `orders`.`id` FROM `orders` WHERE CASE WHEN (typeof(`orders`.`price`) = 'float') THEN (`orders`.`price` < CAST(1.5 AS FLOAT)) ELSE (`orders`.`price` < 1.5) END"},
      {"SELECT id FROM orders WHERE amount IN (1, 2.5)",
       "SELECT `orders`.`id` FROM `orders` WHERE CASE WHEN (typeof(`orders`.`amount`) = 'float') THEN `orders`.`amount` IN (CAST(1 AS FLOAT), CAST(2.5 AS FLOAT)) ELSE `orders`.`amount` IN (1, 2.5) END"},
      // 1e39 does not fit a FLOAT: left alone.
      {"SELECT id FROM orders WHERE amount < 1e39", "SELECT `orders`.`id` FROM `orders` WHERE (`orders`.`amount` < 1e+39)"},
      {"SELECT strpos(status, 'x') AS p, starts_with(status, 'o') AS s, ends_with(status, 'n') AS e FROM orders",
       "SELECT instr(`orders`.`status`, 'x') AS `p`, startswith(`orders`.`status`, 'o') AS `s`, endswith(`orders`.`status`, 'n') AS `e` FROM `orders`"},
      {"SELECT ltrim(status, 'x') AS l, rtrim(status) AS r FROM orders",
       "SELECT ltrim('x', `orders`.`status`) AS `l`, rtrim(`orders`.`status`) AS `r` FROM `orders`"},
      {"SELECT row_number() OVER (ORDER BY id) AS r, sum(amount) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS s FROM orders",
       "SELECT row_number() OVER (ORDER BY `orders`.`id` ASC NULLS LAST) AS `r`, sum(`orders`.`amount`) OVER (ORDER BY `orders`.`id` ASC NULLS LAST ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS `s` FROM `orders`"},
      {"SELECT status FROM orders WHERE status = 'it''s'",
       "SELECT `orders`.`status` FROM `orders` WHERE (`orders`.`status` = 'it\\'s')"},
  });
}

}  // namespace
}  // namespace quayside::sql::platform::testing
