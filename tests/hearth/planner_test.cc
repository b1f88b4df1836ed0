#include <gtest/gtest.h>

#include "hearth/rules.h"
#include "hearth/tree_node.h"
#include "planner_fixture.h"
#include "sqlparser/parser.h"

namespace quayside::hearth {
namespace {

using planner_test::plan;
using planner_test::test_catalog;

struct PlanCase {
  const char* sql;
  const char* display;
};

void expect_plans(const std::vector<PlanCase>& cases) {
  auto catalog = test_catalog();
  for (const auto& c : cases) {
    auto p = plan(c.sql, *catalog);
    ASSERT_TRUE(p.ok()) << c.sql << "\n" << p.error().to_string();
    EXPECT_EQ((*p)->display_indent(), c.display) << c.sql;
  }
}

TEST(SqlPlannerTest, SelectFilterAndJoins) {
  expect_plans({
      {"SELECT id, region FROM orders WHERE revenue > 10",
       "Projection: orders.id, orders.region\n"
       "  Filter: orders.revenue > Int64(10)\n"
       "    TableScan: orders"},
      {"SELECT o.id, c.name FROM orders o JOIN customers c ON o.customer_id = c.id AND c.country = 'DE'",
       "Projection: o.id, c.name\n"
       "  Inner Join: o.customer_id = c.id Filter: c.country = Utf8(\"DE\")\n"
       "    SubqueryAlias: o\n"
       "      TableScan: orders\n"
       "    SubqueryAlias: c\n"
       "      TableScan: customers"},
      // Comma joins stay cross joins under a filter.
      {"SELECT o.id, c.name FROM orders o, customers c WHERE o.customer_id = c.id",
       "Projection: o.id, c.name\n"
       "  Filter: o.customer_id = c.id\n"
       "    Cross Join: \n"
       "      SubqueryAlias: o\n"
       "        TableScan: orders\n"
       "      SubqueryAlias: c\n"
       "        TableScan: customers"},
      {"SELECT * FROM orders o LEFT JOIN customers c USING (id)",
       "Projection: o.id, o.customer_id, o.region, o.revenue, o.price, o.qty, o.created_at, c.name, c.country\n"
       "  Left Join: Using o.id = c.id\n"
       "    SubqueryAlias: o\n"
       "      TableScan: orders\n"
       "    SubqueryAlias: c\n"
       "      TableScan: customers"},
      {"SELECT * FROM orders NATURAL JOIN sales.targets",
       "Projection: orders.id, orders.customer_id, orders.region, orders.revenue, orders.price, orders.qty, "
       "orders.created_at, sales.targets.target\n"
       "  Inner Join: Using orders.region = sales.targets.region\n"
       "    TableScan: orders\n"
       "    TableScan: sales.targets"},
      {"SELECT orders.region FROM orders JOIN sales.targets t ON orders.region = t.region",
       "Projection: orders.region\n"
       "  Inner Join: orders.region = t.region\n"
       "    TableScan: orders\n"
       "    SubqueryAlias: t\n"
       "      TableScan: sales.targets"},
      {"SELECT Region, TARGET FROM Sales.Targets",
       "Projection: sales.targets.region, sales.targets.target\n"
       "  TableScan: sales.targets"},
      {"SELECT 1 + 1, 'a' || 'b'",
       "Projection: Int64(1) + Int64(1), Utf8(\"a\") || Utf8(\"b\")\n"
       "  EmptyRelation: rows=1"},
      {"SELECT id FROM orders WHERE qty BETWEEN 1 AND 5 AND region NOT IN ('a', 'b') AND region IS NOT NULL",
       "Projection: orders.id\n"
       "  Filter: orders.qty BETWEEN Int64(1) AND Int64(5) AND orders.region NOT IN ([Utf8(\"a\"), Utf8(\"b\")]) AND "
       "orders.region IS NOT NULL\n"
       "    TableScan: orders"},
      {"SELECT region FROM orders WHERE region ILIKE 'a%' AND region NOT LIKE 'b!%' ESCAPE '!'",
       "Projection: orders.region\n"
       "  Filter: orders.region ILIKE Utf8(\"a%\") AND orders.region NOT LIKE Utf8(\"b!%\") ESCAPE '!'\n"
       "    TableScan: orders"},
      {"SELECT CASE WHEN qty > 1 THEN 'many' ELSE 'one' END AS k FROM orders",
       "Projection: CASE WHEN orders.qty > Int64(1) THEN Utf8(\"many\") ELSE Utf8(\"one\") END AS k\n"
       "  TableScan: orders"},
      {"SELECT CAST(price AS DOUBLE), TRY_CAST(region AS INT) FROM orders",
       "Projection: CAST(orders.price AS Float64), TRY_CAST(orders.region AS Int32)\n"
       "  TableScan: orders"},
      {"SELECT EXTRACT(YEAR FROM created_at), date_trunc('month', created_at) FROM orders",
       "Projection: date_part(Utf8(\"year\"), orders.created_at), date_trunc(Utf8(\"month\"), orders.created_at)\n"
       "  TableScan: orders"},
  });
}

TEST(SqlPlannerTest, AggregationOrderingAndLimits) {
  expect_plans({
      {"SELECT region, SUM(revenue) AS total FROM orders GROUP BY 1 HAVING SUM(revenue) > 100 "
       "ORDER BY total DESC LIMIT 10 OFFSET 5",
       "Limit: skip=5, fetch=10\n"
       "  Sort: total DESC NULLS FIRST\n"
       "    Projection: orders.region, sum(orders.revenue) AS total\n"
       "      Filter: sum(orders.revenue) > Int64(100)\n"
       "        Aggregate: groupBy=[[orders.region]], aggr=[[sum(orders.revenue)]]\n"
       "          TableScan: orders"},
      {"SELECT o.region AS r, sum(o.revenue) FROM orders AS o GROUP BY r ORDER BY 2",
       "Sort: sum(o.revenue) ASC NULLS LAST\n"
       "  Projection: o.region AS r, sum(o.revenue)\n"
       "    Aggregate: groupBy=[[o.region]], aggr=[[sum(o.revenue)]]\n"
       "      SubqueryAlias: o\n"
       "        TableScan: orders"},
      // An aggregate only in ORDER BY is computed and dropped again.
      {"SELECT region FROM orders GROUP BY region ORDER BY count(*) DESC",
       "Projection: orders.region\n"
       "  Sort: count(*) DESC NULLS FIRST\n"
       "    Projection: orders.region, count(*)\n"
       "      Aggregate: groupBy=[[orders.region]], aggr=[[count(*)]]\n"
       "        TableScan: orders"},
      {"SELECT region FROM orders ORDER BY revenue",
       "Projection: orders.region\n"
       "  Sort: orders.revenue ASC NULLS LAST\n"
       "    Projection: orders.region, orders.revenue\n"
       "      TableScan: orders"},
      {"SELECT upper(region) AS u, avg(revenue) FROM orders GROUP BY upper(region)",
       "Projection: upper(orders.region) AS u, avg(orders.revenue)\n"
       "  Aggregate: groupBy=[[upper(orders.region)]], aggr=[[avg(orders.revenue)]]\n"
       "    TableScan: orders"},
      {"SELECT count(DISTINCT region) FILTER (WHERE qty > 1) FROM orders",
       "Projection: count(DISTINCT orders.region) FILTER (WHERE orders.qty > Int64(1))\n"
       "  Aggregate: groupBy=[[]], aggr=[[count(DISTINCT orders.region) FILTER (WHERE orders.qty > Int64(1))]]\n"
       "    TableScan: orders"},
      {"SELECT region, count(*) FROM orders GROUP BY ROLLUP (region)",
       "Projection: orders.region, count(*)\n"
       "  Aggregate: groupBy=[[ROLLUP (orders.region)]], aggr=[[count(*)]]\n"
       "    TableScan: orders"},
      {"SELECT DISTINCT region FROM orders",
       "Distinct:\n"
       "  Projection: orders.region\n"
       "    TableScan: orders"},
      {"SELECT region, ROW_NUMBER() OVER (PARTITION BY region ORDER BY revenue DESC) FROM orders",
       "Projection: orders.region, row_number() PARTITION BY [orders.region] ORDER BY [orders.revenue DESC NULLS "
       "FIRST] RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n"
       "  WindowAggr: windowExpr=[[row_number() PARTITION BY [orders.region] ORDER BY [orders.revenue DESC NULLS "
       "FIRST] RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW]]\n"
       "    TableScan: orders"},
      {"SELECT sum(revenue) OVER w FROM orders WINDOW w AS (PARTITION BY region)",
       "Projection: sum(orders.revenue) PARTITION BY [orders.region] ROWS BETWEEN UNBOUNDED PRECEDING AND "
       "UNBOUNDED FOLLOWING\n"
       "  WindowAggr: windowExpr=[[sum(orders.revenue) PARTITION BY [orders.region] ROWS BETWEEN UNBOUNDED "
       "PRECEDING AND UNBOUNDED FOLLOWING]]\n"
       "    TableScan: orders"},
  });
}

TEST(SqlPlannerTest, DerivedTablesCtesSetsAndSubqueries) {
  expect_plans({
      {"SELECT * FROM (SELECT region, count(*) AS n FROM orders GROUP BY region) t WHERE t.n > 1",
       "Projection: t.region, t.n\n"
       "  Filter: t.n > Int64(1)\n"
       "    SubqueryAlias: t\n"
       "      Projection: orders.region, count(*) AS n\n"
       "        Aggregate: groupBy=[[orders.region]], aggr=[[count(*)]]\n"
       "          TableScan: orders"},
      {"WITH a AS (SELECT 1 AS v), b AS (SELECT v FROM a) SELECT * FROM b",
       "Projection: b.v\n"
       "  SubqueryAlias: b\n"
       "    Projection: a.v\n"
       "      SubqueryAlias: a\n"
       "        Projection: Int64(1) AS v\n"
       "          EmptyRelation: rows=1"},
      {"SELECT x.a FROM (VALUES (1, 'a'), (2, 'b')) AS x(a, b)",
       "Projection: x.a\n"
       "  SubqueryAlias: x\n"
       "    Projection: column1 AS a, column2 AS b\n"
       "      Values: (Int64(1), Utf8(\"a\")), (Int64(2), Utf8(\"b\"))"},
      {"SELECT id FROM orders UNION SELECT id FROM customers",
       "Distinct:\n"
       "  Union\n"
       "    Projection: orders.id\n"
       "      TableScan: orders\n"
       "    Projection: customers.id\n"
       "      TableScan: customers"},
      {"SELECT id FROM orders WHERE id IN (SELECT id FROM customers)",
       "Projection: orders.id\n"
       "  Filter: orders.id IN (<subquery>)\n"
       "    TableScan: orders"},
      {"SELECT (SELECT max(id) FROM customers) AS m FROM orders",
       "Projection: (<subquery>) AS m\n"
       "  TableScan: orders"},
  });
  // A correlated column becomes an outer reference inside the subquery.
  auto catalog = test_catalog();
  auto p = plan("SELECT id FROM orders WHERE EXISTS (SELECT 1 FROM customers c WHERE c.id = orders.customer_id)",
                *catalog);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  auto* filter = (*p)->inputs()[0]->as<Filter>();
  ASSERT_NE(filter, nullptr);
  auto* exists = filter->predicate->as<Exists>();
  ASSERT_NE(exists, nullptr);
  EXPECT_EQ(exists->subquery.plan->display_indent(),
            "Projection: Int64(1)\n"
            "  Filter: c.id = outer_ref(orders.customer_id)\n"
            "    SubqueryAlias: c\n"
            "      TableScan: customers");
  ASSERT_EQ(exists->subquery.outer_ref_columns.size(), 1u);
}

TEST(SqlPlannerTest, BadInputGetsPlanningErrors) {
  struct ErrCase {
    const char* sql;
    const char* error;
  };
  const ErrCase cases[] = {
      {"SELECT nosuch FROM orders",
       "Schema error: No field named nosuch. Valid fields are orders.id, orders.customer_id, orders.region, "
       "orders.revenue, orders.price, orders.qty, orders.created_at."},
      {"SELECT id FROM nosuch", "Error during planning: table 'hearth.public.nosuch' not found"},
      {"SELECT foo(id) FROM orders", "Error during planning: Invalid function 'foo'"},
      {"SELECT id FROM orders o JOIN customers c ON o.id = c.id", "Schema error: Ambiguous reference to unqualified field id"},
      {"SELECT region, revenue FROM orders GROUP BY region",
       "Error during planning: Projection references non-aggregate values: Expression orders.revenue could not be "
       "resolved from available columns: orders.region"},
      {"SELECT sum(sum(revenue)) FROM orders", "Error during planning: Aggregate function calls cannot be nested"},
      {"SELECT id FROM orders WHERE sum(revenue) > 1",
       "Error during planning: Aggregate functions are not allowed in the WHERE clause"},
      {"SELECT id FROM orders LIMIT -1", "Error during planning: LIMIT must be a non-negative integer"},
      {"SELECT id FROM orders ORDER BY 3",
       "Error during planning: Order by column number 3 is out of range: the select list has 1"},
      {"SELECT region FROM orders GROUP BY 2",
       "Error during planning: GROUP BY position 2 is not in select list: the select list has 1"},
      {"SELECT * FROM orders JOIN orders ON orders.id = orders.id",
       "Schema error: Schema contains duplicate qualified field name orders.id"},
      {"SELECT CAST(id AS GEOGRAPHY) FROM orders", "This feature is not implemented: Unsupported SQL type GEOGRAPHY"},
      {"SELECT row_number() FROM orders", "Error during planning: Window function row_number needs an OVER clause"},
      {"SELECT id FROM orders UNION SELECT id, name FROM customers",
       "Error during planning: UNION queries have different number of columns: left has 1 columns whereas right "
       "has 2 columns"},
      {"SELECT DISTINCT region FROM orders ORDER BY revenue",
       "Error during planning: For SELECT DISTINCT, ORDER BY expressions must appear in select list"},
      {"SELEC 1", "SQL error: Expected: an SQL statement, found: SELEC at Line: 1, Column: 1"},
      {"DELETE FROM orders", "This feature is not implemented: Unsupported SQL statement: DELETE"},
      {"SELECT 1; SELECT 2", "Error during planning: Expected exactly one statement, got 2"},
  };
  auto catalog = test_catalog();
  for (const auto& c : cases) {
    auto p = plan(c.sql, *catalog);
    ASSERT_FALSE(p.ok()) << c.sql;
    EXPECT_EQ(p.error().to_string(), c.error) << c.sql;
  }
}

TEST(SqlPlannerTest, NonGroupedColumnsAreNamedFirstToLastPerClause) {
  struct ErrCase {
    const char* sql;
    const char* error;
  };
  const ErrCase cases[] = {
      {"SELECT region, qty + revenue FROM orders GROUP BY region",
       "Error during planning: Projection references non-aggregate values: Expression orders.qty could not be "
       "resolved from available columns: orders.region"},
      {"SELECT region FROM orders GROUP BY region HAVING max(revenue) > qty",
       "Error during planning: HAVING clause references non-aggregate values: Expression orders.qty could not be "
       "resolved from available columns: orders.region, max(orders.revenue)"},
      {"SELECT region, sum(qty) FROM orders GROUP BY region ORDER BY price",
       "Error during planning: ORDER BY clause references non-aggregate values: Expression orders.price could not "
       "be resolved from available columns: orders.region, sum(orders.qty)"},
  };
  auto catalog = test_catalog();
  for (const auto& c : cases) {
    auto p = plan(c.sql, *catalog);
    ASSERT_FALSE(p.ok()) << c.sql;
    EXPECT_EQ(p.error().to_string(), c.error) << c.sql;
  }
  // Grouped columns, aggregates over others and constants all resolve.
  EXPECT_TRUE(plan("SELECT region, sum(qty) + 1, 2 FROM orders GROUP BY region HAVING count(*) > 1 ORDER BY region",
                   *catalog)
                  .ok());
}

TEST(SqlPlannerTest, PlaceholdersTakeTheTypeTheyAreComparedWith) {
  auto catalog = test_catalog();
  auto p = plan("SELECT id FROM orders WHERE id = $1 AND region LIKE $2 AND qty BETWEEN $3 AND 9 AND $4 IS NULL",
                *catalog);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  auto types = placeholder_types(*p);
  ASSERT_TRUE(types.ok());
  ASSERT_EQ(types->size(), 4u);
  EXPECT_EQ((*types)[0].second->to_string(), "Int64");
  EXPECT_EQ((*types)[1].second->to_string(), "Utf8");
  EXPECT_EQ((*types)[2].second->to_string(), "Int32");
  EXPECT_EQ((*types)[3].second, nullptr);  // nothing to infer it from

  auto q = plan("SELECT id FROM orders WHERE id = ? AND qty > ?", *catalog);
  ASSERT_TRUE(q.ok());
  auto qt = placeholder_types(*q);
  ASSERT_EQ(qt->size(), 2u);
  EXPECT_EQ((*qt)[0].first, "$1");
  EXPECT_EQ((*qt)[1].first, "$2");

  auto bound = replace_placeholders(*q, ParamValues{{ScalarValue::int64(3), ScalarValue::int64(4)}, {}});
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  EXPECT_EQ((*bound)->inputs()[0]->node_text(), "Filter: orders.id = Int64(3) AND orders.qty > Int32(4)");
}

TEST(SqlPlannerTest, MetadataSurvivesPlanningAndAnalysis) {
  auto catalog = test_catalog();
  auto p = plan("SELECT t.rev FROM (SELECT o.revenue AS rev, region FROM orders o WHERE qty > 1) t ORDER BY t.rev", *catalog);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  EXPECT_EQ((*p)->schema()->field(0)->metadata().at("semantic:smdl_type"), "number");
  auto analyzed = Analyzer().execute(*p, catalog->options());
  ASSERT_TRUE(analyzed.ok()) << analyzed.error().to_string();
  auto optimized = Optimizer().optimize(*analyzed, OptimizerConfig{});
  ASSERT_TRUE(optimized.ok()) << optimized.error().to_string();
  EXPECT_EQ((*optimized)->schema()->field(0)->metadata().at("semantic:smdl_type"), "number");
}

// GROUPING() is refused wherever it sits: at the top, below a derived
// table, inside a subquery the analyzer meets only through an expression;
// plans without it, with or without subqueries, get past that check.
TEST(SqlPlannerTest, GroupingCallsAreRefusedAtAnyDepth) {
  auto catalog = test_catalog();
  struct Case {
    const char* sql;
    bool refused;
  };
  const Case cases[] = {
      {"SELECT region, grouping(region) FROM orders GROUP BY region", true},
      {"SELECT g FROM (SELECT grouping(region) AS g FROM orders GROUP BY region) t WHERE g > 0", true},
      {"SELECT o.region FROM orders o JOIN (SELECT region, grouping(region) AS g FROM orders GROUP BY region) t "
       "ON o.region = t.region",
       true},
      {"SELECT id FROM orders WHERE qty > (SELECT grouping(region) FROM orders GROUP BY region)", true},
      {"SELECT id FROM orders WHERE region IN (SELECT region FROM orders GROUP BY region HAVING grouping(region) = 0)",
       true},
      {"SELECT region, count(*) FROM orders GROUP BY region", false},
      {"SELECT id FROM orders WHERE qty > (SELECT max(qty) FROM orders)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto p = plan(c.sql, *catalog);
    ASSERT_TRUE(p.ok()) << p.error().to_string();
    auto analyzed = Analyzer().execute(*p, catalog->options());
    const bool refused_grouping =
        !analyzed.ok() && analyzed.error().to_string().find("GROUPING function is not supported") != std::string::npos;
    EXPECT_EQ(refused_grouping, c.refused) << (analyzed.ok() ? "analyzed" : analyzed.error().to_string());
  }
}

TEST(SqlPlannerTest, AnalyzeAndOptimizeEndToEnd) {
  auto catalog = test_catalog();
  auto p = plan("SELECT DISTINCT region FROM orders WHERE qty > 1 + 1 AND price < 10", *catalog);
  ASSERT_TRUE(p.ok());
  auto analyzed = Analyzer().execute(*p, catalog->options());
  ASSERT_TRUE(analyzed.ok()) << analyzed.error().to_string();
  auto optimized = Optimizer().optimize(*analyzed, OptimizerConfig{});
  ASSERT_TRUE(optimized.ok()) << optimized.error().to_string();
  EXPECT_EQ((*optimized)->display_indent(),
            "Aggregate: groupBy=[[orders.region]], aggr=[[]]\n"
            "  Projection: orders.region\n"
            "    Filter: orders.qty > Int32(2) AND orders.price < Decimal128(10.00, 10, 2)\n"
            "      TableScan: orders");
}

TEST(SqlPlannerTest, SqlExpressionAgainstASchema) {
  auto catalog = test_catalog();
  auto parsed = sqlparser::Parser::parse_expr_text(sqlparser::native_dialect(), "Revenue * 2 > 10 OR \"Odd\" IS NULL");
  ASSERT_TRUE(parsed.ok());
  auto schema = QualifiedSchema::make({{TableReference::bare("e"), arrow::field("revenue", arrow::float64())},
                                       {TableReference::bare("e"), arrow::field("Odd", arrow::utf8())}})
                    .value();
  SqlToRel planner(*catalog);
  auto e = planner.sql_to_expr(*parsed, *schema);
  ASSERT_TRUE(e.ok()) << e.error().to_string();
  EXPECT_EQ((*e)->to_string(), "e.revenue * Int64(2) > Int64(10) OR e.Odd IS NULL");
}

TEST(SqlPlannerTest, TableReferencesOfAStatement) {
  auto parsed = sqlparser::Parser::parse_sql(
      sqlparser::native_dialect(),
      "WITH r AS (SELECT * FROM Orders) SELECT * FROM r JOIN sales.targets t ON r.region = t.region "
      "WHERE EXISTS (SELECT 1 FROM \"Customers\")");
  ASSERT_TRUE(parsed.ok());
  auto refs = collect_table_references((*parsed)[0]);
  std::vector<std::string> names;
  for (const auto& r : refs) names.push_back(r.to_string());
  EXPECT_EQ(names, (std::vector<std::string>{"orders", "sales.targets", "Customers"}));
}

TEST(SqlPlannerTest, DeepNestingIsAPlanningError) {
  auto catalog = test_catalog();
  std::string chain = "SELECT id FROM orders WHERE id = 0";
  for (int i = 0; i < 3000; ++i) chain += " OR id = " + std::to_string(i);
  auto p = plan(chain, *catalog);
  ASSERT_FALSE(p.ok());
  // The parser or the planner may be the one to stop it; either way it is a
  // clear error, not a crash.
  const std::string message = p.error().to_string();
  EXPECT_TRUE(message.find("nested too deeply") != std::string::npos ||
              message.find("recursion limit exceeded") != std::string::npos)
      << message;

  // A chain well inside the limit plans, analyzes and optimizes.
  std::string ok = "SELECT id FROM orders WHERE id = 0";
  for (int i = 0; i < 300; ++i) ok += " OR id = " + std::to_string(i);
  auto q = plan(ok, *catalog);
  ASSERT_TRUE(q.ok()) << q.error().to_string();
  auto analyzed = Analyzer().execute(*q, catalog->options());
  ASSERT_TRUE(analyzed.ok());
  EXPECT_TRUE(Optimizer().optimize(*analyzed, OptimizerConfig{}).ok());

  // A huge IN list is flat and plans.
  std::string in = "SELECT id FROM orders WHERE id IN (0";
  for (int i = 1; i < 20000; ++i) in += ", " + std::to_string(i);
  in += ")";
  EXPECT_TRUE(plan(in, *catalog).ok());
}

}  // namespace
}  // namespace quayside::hearth

namespace quayside::hearth {
namespace {

TEST(SqlPlannerTest, NegativeNumbersAreNegatedLiterals) {
  expect_plans({
      {"SELECT -1.5, -9223372036854775808, - qty FROM orders",
       "Projection: (- Decimal128(1.5, 2, 1)), Int64(-9223372036854775808), (- orders.qty)\n"
       "  TableScan: orders"},
  });
}

// A number with a point is exact, as a warehouse reads it; only an exponent
// makes a floating-point literal.
TEST(SqlPlannerTest, NumbersWithAPointAreDecimalsOfTheirWrittenPrecision) {
  expect_plans({
      {"SELECT 0.06, 100.00, 1., .5, 007.250, 1e0, 2.5E-3 FROM orders",
       "Projection: Decimal128(0.06, 2, 2), Decimal128(100.00, 5, 2), Decimal128(1, 1, 0), Decimal128(0.5, 1, 1), "
       "Decimal128(7.250, 4, 3), Float64(1.0), Float64(0.0025)\n"
       "  TableScan: orders"},
      // Past 38 digits no decimal holds it exactly: the float is the best there is.
      {"SELECT 1234567890123456789012345678901234567.89 FROM orders",
       "Projection: Float64(1.2345678901234568e+36)\n"
       "  TableScan: orders"},
  });
}

TEST(SqlPlannerTest, DecimalLiteralArithmeticStaysDecimal) {
  auto catalog = test_catalog();
  auto p = plan("SELECT 100.00 * sum(price), price BETWEEN 0.06 - 0.01 AND 0.06 + 0.01 FROM orders GROUP BY price",
                *catalog);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  auto a = Analyzer().execute(*p, catalog->options());
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  auto o = Optimizer().optimize(*a, OptimizerConfig{});
  ASSERT_TRUE(o.ok()) << o.error().to_string();
  for (const auto& f : (*o)->schema()->fields()) {
    SCOPED_TRACE(f.field->name());
    EXPECT_NE(f.field->type()->id(), arrow::TypeId::Float64);
  }
  EXPECT_EQ((*o)->display_indent().find("Float64"), std::string::npos) << (*o)->display_indent();
}

}  // namespace
}  // namespace quayside::hearth

namespace quayside::hearth {
namespace {

// Optimized display of one query, or its error.
std::string optimized(const std::string& sql) {
  auto catalog = test_catalog();
  auto p = plan(sql, *catalog);
  if (!p.ok()) return p.error().to_string();
  auto a = Analyzer().execute(*p, catalog->options());
  if (!a.ok()) return a.error().to_string();
  auto o = Optimizer().optimize(*a, OptimizerConfig{});
  if (!o.ok()) return o.error().to_string();
  return (*o)->display_indent();
}

TEST(SqlPlannerTest, TimestampsFoldForEveryYearOfTheCalendar) {
  EXPECT_EQ(optimized("SELECT CAST('2263-01-01' AS TIMESTAMP), CAST(DATE '9999-12-31' AS TIMESTAMP), "
                      "TIMESTAMP '1601-02-28 10:00:00', CAST('0001-01-01' AS TIMESTAMP)"),
            "Projection: TimestampMicrosecond(2263-01-01T00:00:00) AS Utf8(\"2263-01-01\"), "
            "TimestampMicrosecond(9999-12-31T00:00:00) AS Utf8(\"9999-12-31\"), "
            "TimestampMicrosecond(1601-02-28T10:00:00) AS Utf8(\"1601-02-28 10:00:00\"), "
            "TimestampMicrosecond(0001-01-01T00:00:00) AS Utf8(\"0001-01-01\")\n"
            "  EmptyRelation: rows=1");
  EXPECT_EQ(optimized("SELECT id FROM orders WHERE CAST(created_at AS TIMESTAMP) > '9999-12-31'"),
            "Projection: orders.id\n"
            "  Filter: orders.created_at > TimestampMicrosecond(9999-12-31T00:00:00)\n"
            "    TableScan: orders");
}

TEST(SqlPlannerTest, IntervalsAndDateArithmetic) {
  struct Case {
    const char* expr;
    const char* type;     // of the expression
    const char* folded;   // the optimized projection
  };
  const Case cases[] = {
      {"date '1998-12-01' - interval '90' day", "Timestamp(Microsecond, None)", "TimestampMicrosecond(1998-09-02T00:00:00)"},
      {"date '2024-01-31' + interval '1' month", "Timestamp(Microsecond, None)", "TimestampMicrosecond(2024-02-29T00:00:00)"},
      {"date '2024-01-31' + interval '1-2' year to month", "Timestamp(Microsecond, None)",
       "TimestampMicrosecond(2025-03-31T00:00:00)"},
      {"date '2024-03-01' - interval '1 year 2 mons 3 days'", "Timestamp(Microsecond, None)",
       "TimestampMicrosecond(2022-12-29T00:00:00)"},
      {"interval '3' month + date '2024-01-01'", "Timestamp(Microsecond, None)", "TimestampMicrosecond(2024-04-01T00:00:00)"},
      {"date '2024-01-01' + 7", "Date32", "Date32(2024-01-08)"},
      {"date '2024-03-01' - date '2024-02-01'", "Int32", "Int32(29)"},
      {"timestamp '2024-01-01 00:30:00' - interval '1 hour'", "Timestamp(Microsecond, None)",
       "TimestampMicrosecond(2023-12-31T23:30:00)"},
      {"timestamp '2024-01-01 00:00:00' + interval '1 day 02:03:04.5'", "Timestamp(Microsecond, None)",
       "TimestampMicrosecond(2024-01-02T02:03:04.500000)"},
      {"created_at + interval '90' minute", "Timestamp(Microsecond, None)",
       "orders.created_at + Interval(MonthDayNano)(01:30:00)"},
      {"created_at - timestamp '2024-01-01 00:00:00'", "Interval(MonthDayNano)",
       "orders.created_at - TimestampMicrosecond(2024-01-01T00:00:00)"},
      {"interval '1' day + interval '2' hour", "Interval(MonthDayNano)", "Interval(MonthDayNano)(1 days 02:00:00)"},
      {"interval -2 week", "Interval(MonthDayNano)", "Interval(MonthDayNano)(-14 days)"},
      // A date moved by a time lands within the day.
      {"date '2024-01-01' + interval '1 hour'", "Timestamp(Microsecond, None)", "TimestampMicrosecond(2024-01-01T01:00:00)"},
      // What the Postgres unparser writes reads back.
      {"interval '0 YEARS 14 MONS 3 DAYS 1 HOURS 2 MINS 3.5 SECS'", "Interval(MonthDayNano)",
       "Interval(MonthDayNano)(1 years 2 mons 3 days 01:02:03.5)"},
  };
  auto catalog = test_catalog();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string sql = std::string("SELECT ") + c.expr + " AS x FROM orders";
    auto p = plan(sql, *catalog);
    ASSERT_TRUE(p.ok()) << p.error().to_string();
    auto a = Analyzer().execute(*p, catalog->options());
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    EXPECT_EQ((*a)->schema()->field(0)->type()->to_string(), c.type);
    auto o = Optimizer().optimize(*a, OptimizerConfig{});
    ASSERT_TRUE(o.ok()) << o.error().to_string();
    EXPECT_EQ((*o)->display_indent(), std::string("Projection: ") + c.folded + " AS x\n  TableScan: orders");
  }
}

TEST(SqlPlannerTest, ADateComparedWithAShiftedDateKeepsItsType) {
  // The bound is a midnight: the date is compared as a date (no cast on
  // the column, so a warehouse can prune by it); a bound within a day keeps
  // the timestamp comparison.
  EXPECT_EQ(optimized("SELECT id FROM orders WHERE CAST(created_at AS DATE) >= date '1998-12-01' - interval '90' day"),
            "Projection: orders.id\n"
            "  Filter: CAST(orders.created_at AS Date32) >= Date32(1998-09-02)\n"
            "    TableScan: orders");
  EXPECT_EQ(optimized("SELECT id FROM orders WHERE CAST(created_at AS DATE) < date '1998-12-01' - interval '1 hour'"),
            "Projection: orders.id\n"
            "  Filter: CAST(CAST(orders.created_at AS Date32) AS Timestamp(Microsecond, None)) < "
            "TimestampMicrosecond(1998-11-30T23:00:00)\n"
            "    TableScan: orders");
}

TEST(SqlPlannerTest, BadIntervalsAndUnsupportedExpressionsNameTheConstructAndWhere) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT interval 'soon' FROM orders", "Error during planning: Invalid INTERVAL 'soon': 'soon' is not a number"},
      {"SELECT interval '3 fortnights' FROM orders",
       "Error during planning: Invalid INTERVAL '3 fortnights': unknown unit 'fortnights'"},
      {"SELECT interval '99999999999' year FROM orders",
       "Error during planning: Invalid INTERVAL '99999999999': the value is out of range"},
      {"SELECT interval qty day FROM orders",
       "Error during planning: The value of an INTERVAL must be a text or number constant, not `qty` at Line: 1, "
       "Column: 17"},
      {"SELECT id,\n  region COLLATE \"C\" FROM orders",
       "This feature is not implemented: Unsupported SQL expression: COLLATE `region COLLATE \"C\"` at Line: 2, "
       "Column: 3"},
      {"SELECT date '9999-12-31' + interval '1' day FROM orders", ""},
  };
  auto catalog = test_catalog();
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    if (*message == 0) {
      // Folding past 9999-12-31 fails; the constant is left for the warehouse.
      EXPECT_EQ(optimized(sql).find("Error"), std::string::npos) << optimized(sql);
      continue;
    }
    auto p = plan(sql, *catalog);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().to_string(), message);
  }
}

TEST(SqlPlannerTest, GroupingSetsAndWindowsOverAggregates) {
  auto catalog = test_catalog();
  auto p = plan_sql("SELECT region, qty, count(*) FROM orders GROUP BY GROUPING SETS ((region), (qty), ())", *catalog,
                    sqlparser::generic_dialect());
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  EXPECT_EQ((*p)->display_indent(),
            "Projection: orders.region, orders.qty, count(*)\n"
            "  Aggregate: groupBy=[[GROUPING SETS ((orders.region), (orders.qty), ())]], aggr=[[count(*)]]\n"
            "    TableScan: orders");
  // Columns missing from some grouping set come out nullable.
  EXPECT_TRUE((*p)->schema()->field(0)->nullable());

  expect_plans({
      {"SELECT region, sum(revenue), rank() OVER (ORDER BY sum(revenue) DESC) FROM orders GROUP BY region",
       "Projection: orders.region, sum(orders.revenue), rank() ORDER BY [sum(orders.revenue) DESC NULLS FIRST] "
       "RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n"
       "  WindowAggr: windowExpr=[[rank() ORDER BY [sum(orders.revenue) DESC NULLS FIRST] RANGE BETWEEN UNBOUNDED "
       "PRECEDING AND CURRENT ROW]]\n"
       "    Aggregate: groupBy=[[orders.region]], aggr=[[sum(orders.revenue)]]\n"
       "      TableScan: orders"},
      {"SELECT o.region, count(*) AS n FROM orders o GROUP BY o.region HAVING n > 2",
       "Projection: o.region, count(*) AS n\n"
       "  Filter: count(*) > Int64(2)\n"
       "    Aggregate: groupBy=[[o.region]], aggr=[[count(*)]]\n"
       "      SubqueryAlias: o\n"
       "        TableScan: orders"},
      {"SELECT region AS r FROM orders ORDER BY region",
       "Sort: r ASC NULLS LAST\n"
       "  Projection: orders.region AS r\n"
       "    TableScan: orders"},
  });
}

TEST(SqlPlannerTest, LiteralsTakeTheColumnTypeAfterAnalysis) {
  auto catalog = test_catalog();
  auto p = plan("SELECT id FROM orders WHERE created_at > '2024-01-01' AND price = 1.5 AND qty = 3", *catalog);
  ASSERT_TRUE(p.ok());
  auto a = Analyzer().execute(*p, catalog->options());
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  auto o = Optimizer().optimize(*a, OptimizerConfig{});
  ASSERT_TRUE(o.ok()) << o.error().to_string();
  EXPECT_EQ((*o)->inputs()[0]->node_text(),
            "Filter: orders.created_at > TimestampMicrosecond(2024-01-01T00:00:00) AND orders.price = "
            "Decimal128(1.50, 10, 2) AND orders.qty = Int32(3)");
}

}  // namespace
}  // namespace quayside::hearth

namespace quayside::hearth {
namespace {

// The engine's own dialect: the LIKE operators written as ~~ and ~~*, and
// grouping elements, plan as the engine's own expressions.
TEST(SqlPlannerTest, NativeLikeOperatorsAndGroupingSets) {
  expect_plans({
      {"SELECT id FROM orders WHERE region ~~* 'a%' OR region !~~* 'b%' OR region ~~ 'c%' OR region !~~ 'd%'",
       "Projection: orders.id\n"
       "  Filter: (orders.region ~~* Utf8(\"a%\")) OR (orders.region !~~* Utf8(\"b%\")) OR (orders.region ~~ "
       "Utf8(\"c%\")) OR (orders.region !~~ Utf8(\"d%\"))\n"
       "    TableScan: orders"},
      {"SELECT region, qty, count(*) FROM orders GROUP BY GROUPING SETS ((region), (qty), ())",
       "Projection: orders.region, orders.qty, count(*)\n"
       "  Aggregate: groupBy=[[GROUPING SETS ((orders.region), (orders.qty), ())]], aggr=[[count(*)]]\n"
       "    TableScan: orders"},
      {"SELECT region, qty, count(*) FROM orders GROUP BY CUBE (region, qty)",
       "Projection: orders.region, orders.qty, count(*)\n"
       "  Aggregate: groupBy=[[CUBE (orders.region, orders.qty)]], aggr=[[count(*)]]\n"
       "    TableScan: orders"},
  });
  // The case-insensitive match stays a binary expression with its own operator.
  auto catalog = test_catalog();
  auto p = plan("SELECT id FROM orders WHERE region ~~* 'a%'", *catalog);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  auto* filter = (*p)->inputs()[0]->as<Filter>();
  ASSERT_NE(filter, nullptr);
  auto* b = filter->predicate->as<BinaryExpr>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->op, Operator::ILikeMatch);
  auto analyzed = Analyzer().execute_and_check(*p, catalog->options());
  ASSERT_TRUE(analyzed.ok()) << analyzed.error().to_string();
}

}  // namespace
}  // namespace quayside::hearth

namespace quayside::hearth {
namespace {

// Placeholders typed by an explicit cast or by standing as a condition; a
// TRY_CAST leaves its placeholder open.
TEST(SqlPlannerTest, PlaceholdersTypedByCastsAndConditions) {
  auto catalog = test_catalog();
  struct Case {
    const char* sql;
    std::vector<std::pair<std::string, std::string>> types;  // after analysis; "?" when open
  };
  const Case cases[] = {
      {"SELECT $1::int", {{"$1", "Int32"}}},
      {"SELECT CAST($1 AS DATE) FROM orders WHERE id = $2", {{"$1", "Date32"}, {"$2", "Int64"}}},
      {"SELECT TRY_CAST($1 AS INT)", {{"$1", "?"}}},
      {"SELECT id FROM orders WHERE $1", {{"$1", "Boolean"}}},
      {"SELECT id FROM orders WHERE qty > 1 AND $1", {{"$1", "Boolean"}}},
      {"SELECT CASE WHEN $1 THEN 1 ELSE 2 END", {{"$1", "Boolean"}}},
  };
  for (const auto& c : cases) {
    auto p = plan(c.sql, *catalog);
    ASSERT_TRUE(p.ok()) << c.sql << ": " << p.error().to_string();
    auto analyzed = Analyzer().execute_and_check(*p, catalog->options());
    ASSERT_TRUE(analyzed.ok()) << c.sql << ": " << analyzed.error().to_string();
    auto types = placeholder_types(*analyzed);
    ASSERT_TRUE(types.ok()) << c.sql;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [name, type] : *types) got.emplace_back(name, type ? type->to_string() : "?");
    EXPECT_EQ(got, c.types) << c.sql;
  }

  // The bound value of a cast placeholder is cast to its type first.
  auto p = plan("SELECT id FROM orders WHERE id = $1::bigint", *catalog);
  ASSERT_TRUE(p.ok());
  auto bound = replace_placeholders(*p, ParamValues{{ScalarValue::utf8("7")}, {}});
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  EXPECT_EQ((*bound)->inputs()[0]->node_text(), "Filter: orders.id = CAST(Int64(7) AS Int64)");
}

}  // namespace
}  // namespace quayside::hearth
