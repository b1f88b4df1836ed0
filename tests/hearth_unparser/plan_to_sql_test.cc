#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "hearth/unparser/unparser.h"
#include "plan_fixtures.h"
#include "sqlparser/printer.h"

namespace quayside::hearth::unparser {
namespace {

using namespace quayside::hearth::testing;  // NOLINT

std::string sql_of(const LogicalPlanPtr& plan, const UnparserDialect& dialect = default_unparser_dialect(),
                   bool pretty = false) {
  Unparser u(dialect, pretty);
  auto stmt = u.plan_to_sql(plan);
  if (!stmt.ok()) return "ERROR: " + stmt.error().to_string();
  return sqlparser::to_sql(*stmt);
}

struct PlanCase {
  const char* name;
  std::function<LogicalPlanPtr()> plan;
  const char* sql;
};

class PlanToSql : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanToSql, WritesTheExpectedStatement) {
  const auto& c = GetParam();
  EXPECT_EQ(sql_of(c.plan()), c.sql) << c.name;
}

const PlanCase kCases[] = {
    {"scan", [] { return orders(); }, "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders"},
    {"projection",
     [] { return project(orders(), {col("orders.id"), alias(col("orders.amount"), "amt")}); },
     "SELECT orders.id, orders.amount AS amt FROM orders"},
    {"filter then projection",
     [] {
       return project(filter(orders(), binary(col("orders.amount"), Operator::Gt, lit(10.0))), {col("orders.id")});
     },
     "SELECT orders.id FROM orders WHERE (orders.amount > 10.0e0)"},
    {"stacked filters are one WHERE",
     [] {
       return filter(filter(orders(), eq(col("orders.region"), lit("north"))),
                     binary(col("orders.id"), Operator::Lt, lit(int64_t{5})));
     },
     "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders WHERE ((orders.region = 'north') AND (orders.id < 5))"},
    {"aggregate with having, order and limit",
     [] {
       auto a = aggregate(orders(), {col("orders.region")}, {agg("sum", {col("orders.amount")})});
       auto h = filter(a, binary(col("sum(orders.amount)"), Operator::Gt, lit(100.0)));
       auto p = project(h, {col("orders.region"), alias(col("sum(orders.amount)"), "total")});
       return limit(sort(p, {desc(col("total"), false)}), 0, 10);
     },
     "SELECT orders.region, sum(orders.amount) AS total FROM orders GROUP BY orders.region "
     "HAVING (sum(orders.amount) > 100.0e0) ORDER BY sum(orders.amount) DESC NULLS LAST LIMIT 10"},
    {"aggregate without projection keeps group then aggregate order",
     [] { return aggregate(orders(), {col("orders.region")}, {agg("count", {lit(int64_t{1})})}); },
     "SELECT orders.region, count(1) FROM orders GROUP BY orders.region"},
    {"sort below projection (order by a dropped column)",
     [] {
       auto p1 = project(orders(), {col("orders.id"), col("orders.amount")});
       return project(sort(p1, {asc(col("orders.amount"))}), {col("orders.id")});
     },
     "SELECT orders.id FROM orders ORDER BY orders.amount ASC NULLS LAST"},
    {"limit with offset and combined limits",
     [] { return limit(limit(orders(), 5, 20), 2, 100); },
     "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders LIMIT 18 OFFSET 7"},
    {"sort fetch then offset",
     [] { return limit(sort(orders(), {asc(col("orders.id"))}, 12), 2, 10); },
     "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders ORDER BY orders.id ASC NULLS LAST LIMIT 10 OFFSET 2"},
    {"distinct",
     [] { return distinct(project(orders(), {col("orders.region")})); },
     "SELECT DISTINCT orders.region FROM orders"},
    {"projection after distinct derives",
     [] {
       return project(distinct(project(orders(), {col("orders.region")})),
                      {alias(fn("upper", {col("orders.region")}), "r")});
     },
     "SELECT upper(region) AS r FROM (SELECT DISTINCT orders.region FROM orders)"},
    {"filter after limit derives",
     [] { return filter(limit(orders(), 0, 5), eq(col("orders.region"), lit("x"))); },
     "SELECT id, customer_id, region, amount, order_date FROM (SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders LIMIT 5) WHERE (region = 'x')"},
    {"table alias",
     [] { return project(alias_plan(orders(), "o"), {col("o.id")}); },
     "SELECT o.id FROM orders AS o"},
    {"derived table with alias",
     [] {
       auto inner = aggregate(orders(), {col("orders.region")}, {agg("sum", {col("orders.amount")})});
       auto d = alias_plan(inner, "t");
       return project(d, {col("t.region"), col(Column(TableReference::bare("t"), "sum(orders.amount)"))});
     },
     "SELECT t.region, t.\"sum(orders.amount)\" FROM (SELECT orders.region, sum(orders.amount) AS "
     "\"sum(orders.amount)\" FROM orders GROUP BY orders.region) AS t"},
    {"inner join",
     [] {
       auto j = join(orders(), customers(), {{col("orders.customer_id"), col("customers.id")}});
       return project(j, {col("orders.id"), col("customers.name")});
     },
     "SELECT orders.id, customers.name FROM orders JOIN customers ON (orders.customer_id = customers.id)"},
    {"left join with filter and null-equal keys",
     [] {
       auto j = join(orders(), customers(), {{col("orders.customer_id"), col("customers.id")}}, JoinType::Left,
                     eq(col("customers.segment"), lit("smb")), true);
       return project(j, {col("orders.id")});
     },
     "SELECT orders.id FROM orders LEFT JOIN customers ON ((orders.customer_id IS NOT DISTINCT FROM customers.id) "
     "AND (customers.segment = 'smb'))"},
    {"full join",
     [] { return join(orders(), customers(), {{col("orders.customer_id"), col("customers.id")}}, JoinType::Full); },
     "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date, customers.id, customers.name, customers.segment FROM orders FULL JOIN customers ON (orders.customer_id = customers.id)"},
    {"cross join",
     [] { return make(CrossJoin{orders(), customers()}); },
     "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date, customers.id, customers.name, customers.segment FROM orders CROSS JOIN customers"},
    {"filter below an inner join moves to WHERE",
     [] {
       auto f = filter(customers(), eq(col("customers.segment"), lit("smb")));
       return project(join(orders(), f, {{col("orders.customer_id"), col("customers.id")}}), {col("orders.id")});
     },
     "SELECT orders.id FROM orders JOIN customers ON (orders.customer_id = customers.id) "
     "WHERE (customers.segment = 'smb')"},
    {"filter below the null side of a left join stays inside",
     [] {
       auto f = filter(customers(), eq(col("customers.segment"), lit("smb")));
       return project(join(orders(), f, {{col("orders.customer_id"), col("customers.id")}}, JoinType::Left),
                      {col("orders.id")});
     },
     "SELECT orders.id FROM orders LEFT JOIN (SELECT customers.id, customers.name, customers.segment FROM customers WHERE (customers.segment = 'smb')) AS "
     "derived_1 ON (orders.customer_id = derived_1.id)"},
    {"a computed column of a null-padded input is computed below the join",
     [] {
       auto p = project(orders(), {col("orders.id"), alias(unary(UnaryOp::IsNull, col("orders.region")), "no_region")});
       return join(customers(), p, {{col("customers.id"), col("orders.id")}}, JoinType::Left);
     },
     "SELECT customers.id, customers.name, customers.segment, derived_1.id, derived_1.no_region FROM customers LEFT JOIN (SELECT orders.id, orders.region IS NULL AS no_region FROM orders) AS "
     "derived_1 ON (customers.id = derived_1.id)"},
    {"a window over another window's result starts a new SELECT",
     [] {
       auto w1 = window_plan(orders(), {alias(window("row_number", {}, {}, {asc(col("orders.id"))}), "rn")});
       auto w2 = window_plan(w1, {alias(window("rank", {}, {}, {asc(col("rn"))}), "rk")});
       return project(w2, {col("orders.id"), col("rk")});
     },
     "SELECT id, rank() OVER (ORDER BY rn ASC NULLS LAST RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS rk "
     "FROM (SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date, row_number() OVER "
     "(ORDER BY orders.id ASC NULLS LAST RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS rn FROM orders)"},
    {"constant sort keys are left out (SQL would read 7 as a position)",
     [] {
       auto p = project(orders(), {col("orders.id"), alias(lit(int64_t{7}), "k")});
       return sort(p, {asc(col("k")), desc(col("orders.id"))});
     },
     "SELECT orders.id, 7 AS k FROM orders ORDER BY orders.id DESC NULLS FIRST"},
    {"constant group keys are left out; only constants keep one group per non-empty input",
     [] {
       auto p = project(orders(), {col("orders.region"), alias(lit(int64_t{7}), "k")});
       auto by_both = aggregate(p, {col("k"), col("orders.region")}, {agg("count", {lit(int64_t{1})})});
       auto by_constant = aggregate(p, {col("k")}, {agg("count", {lit(int64_t{1})})});
       return make(Union{{project(by_both, {col("k"), col("count(Int64(1))")}), by_constant}});
     },
     "SELECT 7 AS k, count(1) AS \"count(Int64(1))\" FROM orders GROUP BY orders.region UNION ALL SELECT 7 AS k, "
     "count(1) AS \"count(Int64(1))\" FROM orders HAVING (count(*) > 0)"},
    {"semi and anti joins become EXISTS",
     [] {
       auto semi = join(orders(), customers(), {{col("orders.customer_id"), col("customers.id")}}, JoinType::LeftSemi);
       return join(semi, alias_plan(customers(), "c2"), {{col("orders.customer_id"), col("c2.id")}},
                   JoinType::LeftAnti);
     },
     "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders WHERE (EXISTS (SELECT 1 FROM customers WHERE (orders.customer_id = customers.id)) AND "
     "NOT EXISTS (SELECT 1 FROM customers AS c2 WHERE (orders.customer_id = c2.id)))"},
    {"window over aggregate",
     [] {
       auto a = aggregate(orders(), {col("orders.region")}, {agg("sum", {col("orders.amount")})});
       auto w = window_plan(a, {window("rank", {}, {}, {desc(col("sum(orders.amount)"))})});
       return project(w, {col("orders.region"), alias(col(w->schema()->field(2)->name()), "rnk")});
     },
     "SELECT orders.region, rank() OVER (ORDER BY sum(orders.amount) DESC NULLS FIRST RANGE BETWEEN UNBOUNDED "
     "PRECEDING AND CURRENT ROW) AS rnk FROM orders GROUP BY orders.region"},
    {"filter over window derives",
     [] {
       auto w = window_plan(orders(), {window("row_number", {}, {col("orders.region")}, {asc(col("orders.id"))},
                                              WindowFrame{WindowFrame::Units::Rows,
                                                          {WindowFrameBound::Kind::Preceding, std::nullopt},
                                                          {WindowFrameBound::Kind::CurrentRow, std::nullopt}})});
       auto f = filter(w, eq(col(w->schema()->field(5)->name()), lit(int64_t{1})));
       return project(f, {col("orders.id")});
     },
     "SELECT id FROM (SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date, "
     "row_number() OVER (PARTITION BY orders.region ORDER BY orders.id ASC NULLS LAST ROWS BETWEEN UNBOUNDED "
     "PRECEDING AND CURRENT ROW) AS \"row_number() PARTITION BY [orders.region] ORDER BY [orders.id ASC NULLS LAST] "
     "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\" FROM orders) WHERE (\"row_number() PARTITION BY "
     "[orders.region] ORDER BY [orders.id ASC NULLS LAST] ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\" = 1)"},
    {"empty relation with one row",
     [] {
       auto one = must(LogicalPlan::make_with_schema(EmptyRelation{true}, QualifiedSchema::empty()));
       return project(one, {alias(lit(int64_t{1}), "one")});
     },
     "SELECT 1 AS one"},
    {"empty relation without rows",
     [] {
       auto schema = QualifiedSchema::from_arrow(arrow::schema({arrow::field("a", arrow::int64())})).value();
       return must(LogicalPlan::make_with_schema(EmptyRelation{false}, schema));
     },
     "SELECT CAST(NULL AS BIGINT) AS a WHERE false"},
    {"union all and union",
     [] {
       auto a = project(orders(), {col("orders.region")});
       auto b = project(customers(), {col("customers.segment")});
       return distinct(make(Union{{a, b}}));
     },
     "SELECT orders.region FROM orders UNION SELECT customers.segment FROM customers"},
    {"sort over union uses output names",
     [] {
       auto a = project(orders(), {col("orders.region")});
       auto b = project(customers(), {col("customers.segment")});
       return sort(make(Union{{a, b}}), {asc(col("region"))});
     },
     "SELECT orders.region FROM orders UNION ALL SELECT customers.segment FROM customers ORDER BY region ASC NULLS "
     "LAST"},
    {"values under their own names",
     [] {
       auto schema = QualifiedSchema::from_arrow(arrow::schema({arrow::field("column1", arrow::int64()),
                                                                arrow::field("column2", arrow::utf8())}))
                         .value();
       return must(LogicalPlan::make_with_schema(Values{{{lit(int64_t{1}), lit("a")}, {lit(int64_t{2}), lit("b")}}},
                                                 schema));
     },
     "VALUES (1, 'a'), (2, 'b')"},
    {"values under other names are selected by position",
     [] {
       auto schema = QualifiedSchema::from_arrow(arrow::schema({arrow::field("n", arrow::int64())})).value();
       auto values = must(LogicalPlan::make_with_schema(Values{{{lit(int64_t{1})}}}, schema));
       return filter(values, binary(col("n"), Operator::Gt, lit(int64_t{0})));
     },
     "SELECT column1 AS n FROM (VALUES (1)) WHERE (column1 > 0)"},
    {"limit over union",
     [] {
       auto a = project(orders(), {col("orders.region")});
       auto b = project(customers(), {col("customers.segment")});
       return limit(make(Union{{a, b}}), 1, 2);
     },
     "SELECT orders.region FROM orders UNION ALL SELECT customers.segment FROM customers LIMIT 2 OFFSET 1"},
    {"union branches with their own order and limit stay parenthesised",
     [] {
       auto a = limit(sort(project(orders(), {col("orders.id")}), {asc(col("orders.id"))}), 0, 1);
       auto b = project(customers(), {col("customers.id")});
       return make(Union{{a, b}});
     },
     "(SELECT orders.id FROM orders ORDER BY orders.id ASC NULLS LAST LIMIT 1) UNION ALL SELECT customers.id FROM "
     "customers"},
    {"placeholders are left in place",
     [] { return filter(orders(), eq(col("orders.id"), placeholder("$1", arrow::int64()))); },
     "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders WHERE (orders.id = CAST($1 AS BIGINT))"},
    {"nested projections fold",
     [] {
       auto p1 = project(orders(), {alias(binary(col("orders.amount"), Operator::Multiply, lit(2.0)), "double_amt")});
       return project(p1, {alias(binary(col("double_amt"), Operator::Plus, lit(1.0)), "x")});
     },
     "SELECT ((orders.amount * 2.0e0) + 1.0e0) AS x FROM orders"},
    {"a computed column used twice is not repeated",
     [] {
       auto p1 = project(orders(), {alias(fn("random", {}), "r")});
       return project(p1, {col("r"), alias(binary(col("r"), Operator::Plus, lit(1.0)), "r1")});
     },
     "SELECT r, (r + 1.0e0) AS r1 FROM (SELECT random() AS r FROM orders)"},
};

INSTANTIATE_TEST_SUITE_P(Shapes, PlanToSql, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // Stable, readable test names: the case text plus its index.
                           std::string name;
                           for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name + "_" + std::to_string(info.index);
                         });

TEST(PlanToSqlTest, DerivedTablesGetAnAliasWhenTheDialectAsks) {
  auto p = project(filter(limit(orders(), 0, 5), eq(col("orders.region"), lit("x"))), {col("orders.id")});
  EXPECT_EQ(sql_of(p), "SELECT id FROM (SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders LIMIT 5) WHERE (region = 'x')");
  EXPECT_EQ(sql_of(p, postgres_unparser_dialect()),
            "SELECT \"derived_1\".\"id\" FROM (SELECT \"orders\".\"id\", \"orders\".\"customer_id\", \"orders\".\"region\", \"orders\".\"amount\", \"orders\".\"order_date\" FROM \"orders\" LIMIT 5) AS \"derived_1\" WHERE "
            "(\"derived_1\".\"region\" = 'x')");
}

TEST(PlanToSqlTest, PrettyModeOnlyParenthesisesWherePrecedenceNeedsIt) {
  auto pred = and_(or_(eq(col("orders.id"), lit(int64_t{1})), eq(col("orders.id"), lit(int64_t{2}))),
                   binary(binary(col("orders.amount"), Operator::Plus, lit(1.0)), Operator::Multiply, lit(2.0)));
  auto p = project(filter(orders(), eq(pred, lit(true))), {col("orders.id")});
  EXPECT_EQ(sql_of(p, default_unparser_dialect(), true),
            "SELECT orders.id FROM orders WHERE ((orders.id = 1 OR orders.id = 2) AND (orders.amount + 1.0e0) * 2.0e0) = "
            "true");
  EXPECT_EQ(sql_of(p),
            "SELECT orders.id FROM orders WHERE ((((orders.id = 1) OR (orders.id = 2)) AND ((orders.amount + 1.0e0) * "
            "2.0e0)) = true)");
}

TEST(PlanToSqlTest, CorrelatedSubqueriesReferToTheOuterQuery) {
  auto inner = filter(customers(), eq(col("customers.id"), outer_col(arrow::int64(), Column::from_qualified_name("orders.customer_id"))));
  auto sub = make_expr(Exists{Subquery{project(inner, {col("customers.id")}), {}}, false});
  auto p = project(filter(orders(), sub), {col("orders.id")});
  EXPECT_EQ(sql_of(p), "SELECT orders.id FROM orders WHERE EXISTS (SELECT customers.id FROM customers WHERE "
                       "(customers.id = orders.customer_id))");
}

TEST(PlanToSqlTest, WithSubqueriesEveryDerivedTableIsAliasedSoOuterNamesCannotBeCaptured) {
  // Unqualified, customer_id inside the subquery would read customers' own
  // column of that name.
  auto inner = filter(customers(), eq(col("customers.id"),
                                      outer_col(arrow::int64(), Column::from_qualified_name("orders.customer_id"))));
  auto sub = make_expr(Exists{Subquery{project(inner, {col("customers.id")}), {}}, false});
  auto p = filter(limit(orders(), 0, 5), sub);
  EXPECT_EQ(sql_of(p), "SELECT derived_1.id, derived_1.customer_id, derived_1.region, derived_1.amount, derived_1.order_date FROM (SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders LIMIT 5) AS derived_1 WHERE EXISTS (SELECT customers.id "
                       "FROM customers WHERE (customers.id = derived_1.customer_id))");
}

TEST(PlanToSqlTest, DeepPlansFailCleanly) {
  // 400 nested derived tables are written (and printed) without trouble.
  LogicalPlanPtr nested = orders();
  for (int i = 0; i < 400; ++i) {
    nested = filter(limit(nested, 0, 100), binary(col("orders.id"), Operator::Gt, lit(int64_t{i})));
  }
  std::string text = sql_of(nested);
  EXPECT_EQ(text.rfind("SELECT id, customer_id, region, amount, order_date FROM (SELECT id, customer_id, region, "
                       "amount, order_date FROM (",
                       0),
            0u)
      << text.substr(0, 100);

  LogicalPlanPtr p = orders();
  for (int i = 0; i < 1100; ++i) p = make(Limit{0, 10, p});
  std::string out = sql_of(p);
  EXPECT_NE(out.find("ERROR:"), std::string::npos) << out.substr(0, 100);
}

}  // namespace
}  // namespace quayside::hearth::unparser
