#include <gtest/gtest.h>

#include "plan_fixtures.h"
#include "sql/unparser/plan_normalizer.h"

namespace quayside::sql::unparser {
namespace {

using hearth::col;
using hearth::LogicalPlan;
using hearth::TableReference;
namespace fixtures = ::quayside::sql::platform::testing;
using fixtures::filter;
using fixtures::project;

LogicalPlanPtr scan_of(const std::string& table, std::vector<std::string> columns, std::vector<ExprPtr> filters = {}) {
  std::vector<arrow::FieldPtr> fields;
  for (auto& c : columns) fields.push_back(arrow::field(c, arrow::int64()));
  return fixtures::scan(table, arrow::schema(std::move(fields)), std::move(filters));
}

LogicalPlanPtr make(LogicalPlan::Node node) {
  auto r = LogicalPlan::make(std::move(node));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return *r;
}

LogicalPlanPtr alias_of(LogicalPlanPtr input, const std::string& name) {
  return make(hearth::SubqueryAlias{std::move(input), TableReference::bare(name)});
}

LogicalPlanPtr distinct(LogicalPlanPtr input) {
  std::vector<ExprPtr> group;
  for (const auto& c : input->schema()->columns()) group.push_back(col(c));
  return make(hearth::Aggregate{std::move(input), std::move(group), {}});
}

LogicalPlanPtr join(LogicalPlanPtr l, LogicalPlanPtr r, const std::string& lk, const std::string& rk) {
  return make(hearth::Join{std::move(l), std::move(r), {{col(lk), col(rk)}}, nullptr, hearth::JoinType::Inner,
                           hearth::JoinConstraint::On, false});
}

// One line per node, two spaces per level, each line the node's text.
std::string shape(const LogicalPlanPtr& plan) { return plan->display_indent(); }

std::string ok_shape(const SemanticResult<LogicalPlanPtr>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? shape(*r) : "";
}

TEST(PlanNormalizer, SortFetchUnderAliasBecomesLimitOverSort) {
  auto t = scan_of("t", {"x"});
  auto sorted = make(hearth::Sort{{hearth::SortExpr{col("t.x"), true, false}}, t, 10});
  auto plan = alias_of(sorted, "a");
  auto r = split_sort_fetch_in_subqueries(plan);
  ASSERT_TRUE(r.ok());
  auto* alias = (*r)->as<hearth::SubqueryAlias>();
  ASSERT_NE(alias, nullptr);
  auto* limit = alias->input->as<hearth::Limit>();
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->skip, 0u);
  EXPECT_EQ(limit->fetch, 10u);
  auto* sort = limit->input->as<hearth::Sort>();
  ASSERT_NE(sort, nullptr);
  EXPECT_FALSE(sort->fetch.has_value());
  // Not directly under an alias: left as it is.
  EXPECT_EQ(ok_shape(split_sort_fetch_in_subqueries(sorted)), shape(sorted));
}

TEST(PlanNormalizer, FilteredScansBesideAJoinGetABarrier) {
  auto orders_filtered = scan_of("orders", {"id", "status"}, {hearth::eq(col("orders.status"), hearth::lit(int64_t{1}))});
  auto customers = scan_of("customers", {"cid"});
  auto r = block_join_filter_hoist(join(orders_filtered, customers, "orders.id", "customers.cid"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto inputs = (*r)->inputs();
  auto* alias = inputs[0]->as<hearth::SubqueryAlias>();
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->alias, TableReference::bare("orders"));
  auto* projection = alias->input->as<hearth::Projection>();
  ASSERT_NE(projection, nullptr);
  EXPECT_EQ(projection->exprs.size(), 2u);
  EXPECT_TRUE(projection->input->is<hearth::TableScan>());
  EXPECT_TRUE(inputs[1]->is<hearth::TableScan>());
  // Columns keep their qualifier.
  EXPECT_EQ((*r)->schema()->columns(), join(orders_filtered, customers, "orders.id", "customers.cid")->schema()->columns());

  // A filter over an unfiltered scan is wrapped the same way.
  auto filtered = filter(scan_of("orders", {"id"}), hearth::eq(col("orders.id"), hearth::lit(int64_t{3})));
  auto r2 = block_join_filter_hoist(join(filtered, customers, "orders.id", "customers.cid"));
  ASSERT_TRUE(r2.ok());
  EXPECT_TRUE((*r2)->inputs()[0]->is<hearth::SubqueryAlias>());
  EXPECT_TRUE((*r2)->inputs()[0]->inputs()[0]->inputs()[0]->is<hearth::Filter>());

  // Under an existing alias only the projection is added.
  auto aliased = alias_of(orders_filtered, "o");
  auto r3 = block_join_filter_hoist(join(aliased, customers, "o.id", "customers.cid"));
  ASSERT_TRUE(r3.ok()) << r3.error().message();
  auto* o = (*r3)->inputs()[0]->as<hearth::SubqueryAlias>();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->alias, TableReference::bare("o"));
  EXPECT_TRUE(o->input->is<hearth::Projection>());
  EXPECT_TRUE(o->input->inputs()[0]->is<hearth::TableScan>());

  // Unfiltered sides: the join is left alone.
  auto plain = join(scan_of("orders", {"id"}), customers, "orders.id", "customers.cid");
  EXPECT_EQ(ok_shape(block_join_filter_hoist(plain)), shape(plain));
}

TEST(PlanNormalizer, DistinctOverComputedProjectionGroupsByTheExpression) {
  auto t = scan_of("t", {"a", "b"});
  auto sum = hearth::binary(col("t.a"), hearth::Operator::Plus, col("t.b"));
  auto r = inline_derived_projection_under_distinct(distinct(project(t, {sum})));
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto* agg = (*r)->as<hearth::Aggregate>();
  ASSERT_NE(agg, nullptr);
  EXPECT_TRUE(agg->input->is<hearth::TableScan>());
  ASSERT_EQ(agg->group_expr.size(), 1u);
  EXPECT_EQ(agg->group_expr[0]->to_string(), sum->to_string());

  for (const auto& unchanged : {distinct(project(t, {hearth::alias(sum, "s")})), distinct(project(t, {col("t.a")})),
                                distinct(project(project(t, {col("t.a"), col("t.b")}), {sum}))}) {
    EXPECT_EQ(ok_shape(inline_derived_projection_under_distinct(unchanged)), shape(unchanged));
  }
}

TEST(PlanNormalizer, DistinctAcrossTablesReadsFromOneAlias) {
  auto t1 = scan_of("t1", {"a", "k"});
  auto t2 = scan_of("t2", {"b", "k2"});
  auto inner = distinct(project(join(t1, t2, "t1.k", "t2.k2"), {col("t1.a"), col("t2.b")}));
  auto plan = project(inner, {col("t2.b"), col("t1.a")});
  auto r = anchor_subquery_alias_under_empty_aggregate(plan);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto* top = (*r)->as<hearth::Projection>();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->exprs[0]->to_string(), "t1.b");
  EXPECT_EQ(top->exprs[1]->to_string(), "t1.a");
  auto* agg = top->input->as<hearth::Aggregate>();
  ASSERT_NE(agg, nullptr);
  EXPECT_EQ(agg->group_expr[1]->to_string(), "t1.b");
  auto* alias = agg->input->as<hearth::SubqueryAlias>();
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->alias, TableReference::bare("t1"));

  // Same column name from both tables: refused.
  auto t3 = scan_of("t3", {"id"});
  auto t4 = scan_of("t4", {"id"});
  auto colliding = distinct(project(join(t3, t4, "t3.id", "t4.id"), {col("t3.id"), col("t4.id")}));
  auto bad = anchor_subquery_alias_under_empty_aggregate(colliding);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), error::SemanticError::Kind::SqlGenerationError);
  EXPECT_EQ(bad.error().message().find("SQL generation error: Failed to anchor subquery alias under empty aggregate: "
                                       "Error during planning: Cannot normalize DISTINCT across qualifiers [t3, t4]: "
                                       "duplicate column names would collide"),
            0u)
      << bad.error().message();

  // DISTINCT directly over a join or an alias is left.
  for (const auto& unchanged : {distinct(join(t1, t2, "t1.k", "t2.k2")), distinct(alias_of(t1, "x"))}) {
    EXPECT_EQ(ok_shape(anchor_subquery_alias_under_empty_aggregate(unchanged)), shape(unchanged));
  }

  // Without a DISTINCT across tables the very plan comes back: no node is
  // rebuilt (and its schema derived again) on the way up.
  auto plain = project(join(alias_of(t1, "x"), t2, "x.k", "t2.k2"), {col("x.a"), col("t2.b")});
  auto same = anchor_subquery_alias_under_empty_aggregate(plain);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(*same, plain);
}

TEST(PlanNormalizer, PassThroughProjectionUnderAggregateIsDropped) {
  auto x = alias_of(scan_of("t", {"a", "b"}), "x");
  auto passthrough = distinct(project(x, {col("x.a"), col("x.b")}));
  auto r = elide_passthrough_projection_under_aggregate(passthrough);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)->inputs()[0]->is<hearth::SubqueryAlias>());
  auto computed = distinct(project(x, {hearth::binary(col("x.a"), hearth::Operator::Plus, hearth::lit(int64_t{1}))}));
  EXPECT_EQ(ok_shape(elide_passthrough_projection_under_aggregate(computed)), shape(computed));
}

TEST(PlanNormalizer, NormalizeRunsEveryPassAndLeavesTheCallersPlan) {
  auto t = scan_of("t", {"x"});
  auto sorted = make(hearth::Sort{{hearth::SortExpr{col("t.x"), true, false}}, t, 5});
  auto plan = project(alias_of(sorted, "a"), {col("a.x")});
  auto before = shape(plan);
  auto r = UnparserPlanNormalizer::normalize(plan);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)->inputs()[0]->inputs()[0]->is<hearth::Limit>());
  EXPECT_EQ(shape(plan), before);
}

TEST(PlanNormalizer, NormalizeFindsEachShapeBelowOtherNodes) {
  // Each pass's shape under nodes no pass touches: normalize gives what
  // that pass alone gives, and a plan without any shape comes back as is.
  auto t = scan_of("t", {"a", "b"});
  auto over = [](LogicalPlanPtr p) {
    return make(hearth::Limit{0, 3, make(hearth::Sort{{hearth::SortExpr{col("a"), true, false}}, std::move(p), std::nullopt})});
  };
  auto sum = hearth::binary(col("t.a"), hearth::Operator::Plus, col("t.b"));
  auto sorted = make(hearth::Sort{{hearth::SortExpr{col("t.a"), true, false}}, t, 10});
  auto filtered = scan_of("orders", {"id", "status"}, {hearth::eq(col("orders.status"), hearth::lit(int64_t{1}))});
  struct Case {
    std::string what;
    LogicalPlanPtr plan;
    SemanticResult<LogicalPlanPtr> (*pass)(const LogicalPlanPtr&);
  };
  const std::vector<Case> cases = {
      {"sort fetch", over(project(alias_of(sorted, "x"), {hearth::alias(col("x.a"), "a")})),
       split_sort_fetch_in_subqueries},
      {"join filter", over(project(join(filtered, scan_of("c", {"cid"}), "orders.id", "c.cid"),
                                   {hearth::alias(col("orders.id"), "a")})),
       block_join_filter_hoist},
      {"distinct projection", over(project(distinct(project(t, {sum})), {hearth::alias(col(sum->to_string()), "a")})),
       inline_derived_projection_under_distinct},
      {"passthrough projection",
       over(project(distinct(project(alias_of(t, "x"), {col("x.a"), col("x.b")})), {col("x.a")})),
       elide_passthrough_projection_under_aggregate},
  };
  for (const auto& c : cases) {
    auto expected = ok_shape(c.pass(c.plan));
    EXPECT_NE(expected, shape(c.plan)) << c.what;
    EXPECT_EQ(ok_shape(UnparserPlanNormalizer::normalize(c.plan)), expected) << c.what;
  }
  auto plain = over(project(join(alias_of(t, "x"), scan_of("c", {"cid"}), "x.a", "c.cid"), {col("x.a")}));
  auto same = UnparserPlanNormalizer::normalize(plain);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(*same, plain);
}

}  // namespace
}  // namespace quayside::sql::unparser
