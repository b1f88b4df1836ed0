#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hearth/function_registry.h"
#include "hearth/rules.h"
#include "plan_fixtures.h"
#include "sql/platform/numeric_predicates/numeric_predicates.h"
#include "sql/platform/numeric_predicates/preserve_rules.h"
#include "sql/platform/registry.h"

namespace quayside::sql::platform::numeric_predicates {
namespace {

using hearth::col;
using hearth::ExprPtr;
using hearth::lit;
using hearth::Operator;
using testing::filter;
using testing::project;
using testing::scan;

QualifiedSchemaPtr t_schema() { return *QualifiedSchema::from_arrow(testing::measures_schema(), hearth::TableReference::bare("t")); }

ExprPtr cmp(ExprPtr l, Operator op, ExprPtr r) { return hearth::binary(std::move(l), op, std::move(r)); }

TEST(FloatingPredicate, Recognition) {
  struct Case {
    std::string what;
    ExprPtr expr;
    bool expected;
  };
  auto f = col("t.f");
  const std::vector<Case> cases = {
      {"float = 0.1", cmp(f, Operator::Eq, lit(0.1)), true},
      {"0.1 < float", cmp(lit(0.1), Operator::Lt, f), true},
      {"float32 >= -1.5", cmp(col("t.r"), Operator::GtEq, hearth::negative(lit(1.5))), true},
      {"number <> 3", cmp(col("t.n"), Operator::NotEq, lit(int64_t{3})), true},
      {"decimal = 0.1", cmp(col("t.d"), Operator::Eq, lit(0.1)), false},
      {"integer = 1", cmp(col("t.i"), Operator::Eq, lit(int64_t{1})), false},
      {"number typed as text", cmp(col("t.s"), Operator::Eq, lit(0.1)), false},
      {"no model type", cmp(col("t.x"), Operator::Eq, lit(0.1)), false},
      {"cast literal", cmp(f, Operator::Eq, hearth::cast(lit("0.1"), arrow::float64())), true},
      {"cast column", cmp(hearth::cast(f, arrow::float64()), Operator::Eq, lit(0.1)), true},
      {"cast column to text", cmp(hearth::cast(f, arrow::utf8()), Operator::Eq, lit(0.1)), false},
      {"column vs column", cmp(f, Operator::Eq, col("t.n")), false},
      {"column vs text", cmp(f, Operator::Eq, lit("0.1")), false},
      {"is distinct from", cmp(f, Operator::IsDistinctFrom, lit(0.1)), false},
      {"arithmetic", cmp(f, Operator::Plus, lit(0.1)), false},
      {"in with null", hearth::in_list(f, {hearth::null_lit(), lit(1.5)}), true},
      {"not in", hearth::in_list(f, {lit(1.5)}, true), true},
      {"empty in", hearth::in_list(f, {}), false},
      {"in with column", hearth::in_list(f, {lit(1.5), col("t.n")}), false},
      {"between", hearth::between(f, lit(1.5), lit(2.5)), true},
      {"not between", hearth::between(f, lit(1.5), lit(2.5), true), true},
      {"between column bound", hearth::between(f, lit(1.5), col("t.n")), false},
  };
  auto schema = t_schema();
  for (const auto& c : cases) {
    auto r = floating_predicate(c.expr, *schema);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(*r, c.expected) << c.what;
    // The schema-free shape check lets passes skip nodes: it must never
    // miss a predicate the full check accepts.
    if (c.expected) {
      EXPECT_TRUE(may_be_floating_predicate(c.expr)) << c.what;
    }
  }
  // Shapes without numeric literals are passed over without a schema.
  for (const auto& e : {cmp(f, Operator::Eq, col("t.n")), cmp(f, Operator::Eq, lit("0.1")),
                        cmp(f, Operator::IsDistinctFrom, lit(0.1)), cmp(f, Operator::Plus, lit(0.1)),
                        hearth::in_list(f, {}), hearth::in_list(f, {lit(1.5), col("t.n")}),
                        hearth::between(f, lit(1.5), col("t.n"))}) {
    EXPECT_FALSE(may_be_floating_predicate(e)) << e->to_string();
  }
}

TEST(FloatingPredicate, UnknownColumnIsTheEnginesError) {
  auto r = floating_predicate(cmp(col("t.missing"), Operator::Eq, lit(0.1)), *t_schema());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("missing"), std::string::npos);
  // A non-floating shape never looks the column up.
  EXPECT_TRUE(floating_predicate(cmp(col("t.missing"), Operator::Plus, lit(0.1)), *t_schema()).ok());
}

TEST(FitsRealRange, Boundaries) {
  const std::vector<std::pair<ExprPtr, bool>> cases = {
      {lit(3.4028234663852886e38), true},
      {lit(3.4028235677973362e38), true},  // just below 2^128 - 2^103
      {lit(3.4028235677973366e38), false},
      {lit(3.5e38), false},
      {lit(1e-45), true},
      {lit(1e-46), false},
      {lit(7.006492321624085e-46), false},
      {lit(0.0), true},
      {lit(-0.0), true},
      {hearth::negative(lit(1.5)), true},
      {hearth::negative(hearth::negative(lit(1e39))), false},
      {hearth::null_lit(), true},
      {lit("2.5"), true},
      {lit("abc"), false},
      {lit(std::numeric_limits<double>::infinity()), false},
      {lit(std::nan("")), false},
      {col("t.f"), false},
      {lit(int64_t{16777217}), true},
  };
  for (const auto& [e, expected] : cases) EXPECT_EQ(fits_real_range(e), expected) << e->to_string();
}

TEST(NumericLiteral, Shapes) {
  EXPECT_TRUE(numeric_literal(lit(1.5)));
  EXPECT_TRUE(numeric_literal(hearth::negative(lit(int64_t{2}))));
  EXPECT_TRUE(numeric_literal(hearth::cast(lit("1.5"), arrow::float64())));
  EXPECT_TRUE(numeric_literal(hearth::try_cast(hearth::negative(hearth::cast(lit(int64_t{1}), arrow::int32())), arrow::float64())));
  EXPECT_FALSE(numeric_literal(hearth::negative(lit("1.5"))));
  EXPECT_FALSE(numeric_literal(hearth::cast(lit(1.5), arrow::utf8())));
  EXPECT_FALSE(numeric_literal(hearth::null_lit()));
  EXPECT_TRUE(numeric_literal(lit(hearth::ScalarValue::null_of(arrow::float64()))));
  EXPECT_FALSE(numeric_literal(col("t.f")));
}

std::string filter_text(const Result<LogicalPlanPtr>& plan) {
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().to_string());
  if (!plan.ok()) return {};
  return (*plan)->node_text();
}

TEST(PlatformPasses, FloatingLiteralsPerPlatform) {
  struct Case {
    std::string what;
    ExprPtr predicate;
    std::function<Result<LogicalPlanPtr>(const LogicalPlanPtr&)> pass;
    std::string expected;
  };
  auto f = col("t.f");
  const std::vector<Case> cases = {
      {"postgres eq", cmp(f, Operator::Eq, lit(0.1)), postgres_like::prepare_numeric_predicates,
       "Filter: t.f = coalesce(Float64(0.1), t.f)"},
      {"postgres literal left", cmp(lit(0.1), Operator::Lt, f), postgres_like::prepare_numeric_predicates,
       "Filter: coalesce(Float64(0.1), t.f) < t.f"},
      {"postgres in keeps null", hearth::in_list(f, {hearth::null_lit(), lit(1.5)}),
       postgres_like::prepare_numeric_predicates, "Filter: t.f IN ([NULL, coalesce(Float64(1.5), t.f)])"},
      {"postgres negated literal", cmp(f, Operator::Gt, hearth::negative(lit(1.5))),
       postgres_like::prepare_numeric_predicates, "Filter: t.f > coalesce((- Float64(1.5)), t.f)"},
      {"postgres between too large", hearth::between(f, lit(1.5), lit(1e39)),
       postgres_like::prepare_numeric_predicates, "Filter: t.f BETWEEN Float64(1.5) AND Float64(1e+39)"},
      {"postgres cast column", cmp(hearth::cast(f, arrow::float64()), Operator::Eq, lit(0.1)),
       postgres_like::prepare_numeric_predicates, "Filter: CAST(t.f AS Float64) = Float64(0.1)"},
      {"postgres decimal column", cmp(col("t.d"), Operator::Eq, lit(0.1)), postgres_like::prepare_numeric_predicates,
       "Filter: t.d = Float64(0.1)"},
      {"postgres nested under and", hearth::and_(cmp(col("t.i"), Operator::Eq, col("t.n")), cmp(f, Operator::Eq, lit(0.1))),
       postgres_like::prepare_numeric_predicates, "Filter: t.i = t.n AND t.f = coalesce(Float64(0.1), t.f)"},
      {"yellowbrick too large", hearth::between(f, lit(1.5), lit(1e39)), yellowbrick::prepare_numeric_predicates,
       "Filter: t.f BETWEEN Float64(1.5) AND CAST(Float64(1e+39) AS Float64)"},
      {"yellowbrick fits", cmp(f, Operator::Eq, lit(0.1)), yellowbrick::prepare_numeric_predicates,
       "Filter: t.f = Float64(0.1)"},
      {"native", cmp(f, Operator::Eq, lit(0.1)), hearth_platform::prepare_numeric_predicates,
       "Filter: CASE WHEN arrow_typeof(t.f) = Utf8(\"Float32\") THEN t.f = CAST(Float64(0.1) AS Float32) ELSE t.f = "
       "Float64(0.1) END"},
  };
  for (const auto& c : cases) {
    auto plan = filter(scan("t"), c.predicate);
    EXPECT_EQ(filter_text(c.pass(plan)), c.expected) << c.what;
  }
}

TEST(PlatformPasses, ProjectionKeepsItsOutputName) {
  auto plan = project(scan("t"), {cmp(col("t.f"), Operator::Eq, lit(0.5))});
  auto before = plan->schema()->fields()[0].field->name();
  auto r = postgres_like::prepare_numeric_predicates(plan);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->schema()->fields()[0].field->name(), before);
  EXPECT_NE((*r)->node_text().find("coalesce"), std::string::npos);
}

TEST(PlatformPasses, PushedDownScanFiltersAndSubqueries) {
  // A scan filter on a column the scan does not project is still typed.
  auto filtered = *hearth::LogicalPlan::make(hearth::TableScan{
      hearth::TableReference::bare("t"), hearth::schema_table_source(testing::measures_schema()),
      std::vector<size_t>{4}, {cmp(col("t.f"), Operator::Eq, lit(0.1))}, std::nullopt});
  auto r = postgres_like::prepare_numeric_predicates(filtered);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_NE((*r)->node_text().find("coalesce(Float64(0.1), t.f)"), std::string::npos) << (*r)->node_text();

  // The subquery of an EXISTS is rewritten with its own schema.
  auto inner = filter(scan("t"), cmp(col("t.f"), Operator::Eq, lit(0.1)));
  auto exists = hearth::make_expr(hearth::Exists{hearth::Subquery{inner, {}}, false});
  auto outer = filter(scan("u"), exists);
  auto rewritten = postgres_like::prepare_numeric_predicates(outer);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().to_string();
  auto* ex = (*rewritten)->as<hearth::Filter>()->predicate->as<hearth::Exists>();
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->subquery.plan->node_text(), "Filter: t.f = coalesce(Float64(0.1), t.f)");
  // The caller's plan is untouched.
  EXPECT_EQ(outer->as<hearth::Filter>()->predicate->as<hearth::Exists>()->subquery.plan->node_text(),
            "Filter: t.f = Float64(0.1)");
}

TEST(PlatformPasses, PlansWithoutFloatingPredicatesAreLeftAsTheyAre) {
  auto floating = cmp(col("t.f"), Operator::Eq, lit(0.1));
  auto plain = cmp(col("t.i"), Operator::Eq, col("t.n"));
  auto joined = [](hearth::ExprPtr left_key, hearth::ExprPtr filter) {
    auto u = *hearth::LogicalPlan::make(hearth::SubqueryAlias{scan("t"), hearth::TableReference::bare("u")});
    return *hearth::LogicalPlan::make(hearth::Join{scan("t"), u, {{std::move(left_key), col("u.i")}}, std::move(filter),
                                                   hearth::JoinType::Inner, hearth::JoinConstraint::On, false});
  };
  auto exists = [](hearth::ExprPtr predicate) {
    return hearth::make_expr(hearth::Exists{hearth::Subquery{filter(scan("t"), std::move(predicate)), {}}, false});
  };
  struct Case {
    std::string what;
    LogicalPlanPtr plan;
    bool may_hold;
  };
  const std::vector<Case> cases = {
      {"none", project(filter(scan("t"), plain), {col("t.f")}), false},
      {"below a projection", project(filter(scan("t"), floating), {col("t.f")}), true},
      {"projected", project(scan("t"), {floating}), true},
      {"join key literal", joined(lit(1.5), nullptr), true},
      {"join filter", joined(col("t.i"), floating), true},
      {"plain join", joined(col("t.i"), plain), false},
      // The pass walks subquery plans, whatever they hold.
      {"subquery", filter(scan("u"), exists(plain)), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_may_hold_floating_predicate(c.plan), c.may_hold) << c.what;
    auto r = platform_for("postgres").value()->prepare_plan_for_unparse(c.plan);
    ASSERT_TRUE(r.ok()) << c.what;
    if (!c.may_hold) {
      EXPECT_EQ(*r, c.plan) << c.what;
    }
    if (c.may_hold && c.what != "subquery" && c.what != "join key literal") {
      EXPECT_NE(*r, c.plan) << c.what;
    }
  }
}

TEST(TryCastFolding, ConstantsInsideFloatingPredicates) {
  auto f = col("t.f");
  auto tc = [](ExprPtr e, arrow::DataTypePtr t = arrow::float64()) { return hearth::try_cast(std::move(e), std::move(t)); };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<ExprPtr, std::string>> cases = {
      {cmp(f, Operator::Eq, tc(lit("1.5"))), "Filter: t.f = CAST(Float64(1.5) AS Float64)"},
      {cmp(f, Operator::Eq, tc(lit("abc"))), "Filter: t.f = CAST(Float64(NULL) AS Float64)"},
      {cmp(f, Operator::Eq, tc(lit(inf))), "Filter: t.f = CAST(Utf8(\"Infinity\") AS Float64)"},
      {cmp(f, Operator::Eq, tc(hearth::negative(lit(inf)))), "Filter: t.f = CAST(Utf8(\"-Infinity\") AS Float64)"},
      {cmp(f, Operator::Eq, tc(lit(std::nan("")))), "Filter: t.f = CAST(Utf8(\"NaN\") AS Float64)"},
      {cmp(f, Operator::Eq, tc(hearth::negative(lit(2.5)), arrow::float32())),
       "Filter: t.f = CAST(Float32(-2.5) AS Float32)"},
      {cmp(f, Operator::Eq, tc(tc(lit("1"), arrow::int32()))), "Filter: t.f = CAST(Float64(1.0) AS Float64)"},
      {hearth::between(f, tc(lit("1")), tc(lit("2"))),
       "Filter: t.f BETWEEN CAST(Float64(1.0) AS Float64) AND CAST(Float64(2.0) AS Float64)"},
      // Not folded: a column, an integer column, a text target.
      {cmp(f, Operator::Eq, tc(col("t.n"))), "Filter: t.f = TRY_CAST(t.n AS Float64)"},
      {cmp(col("t.i"), Operator::Eq, tc(lit("1"), arrow::int64())), "Filter: t.i = TRY_CAST(Utf8(\"1\") AS Int64)"},
  };
  for (const auto& [predicate, expected] : cases) {
    auto plan = filter(scan("t"), predicate);
    EXPECT_EQ(filter_text(prepare_constant_try_casts(plan)), expected) << predicate->to_string();
  }
  // Outside a floating predicate nothing is folded.
  auto projection = project(scan("t"), {hearth::alias(tc(lit("1.5")), "v")});
  EXPECT_EQ(filter_text(prepare_constant_try_casts(projection)), projection->node_text());
}

TEST(PlatformPasses, PostgresFailureBecomesSemanticError) {
  // A plan whose floating column cannot be resolved: build the filter over
  // one table and then move it over another.
  auto bad = hearth::LogicalPlan::make(hearth::Filter{cmp(col("t.f"), Operator::Eq, lit(0.1)), scan("t")});
  ASSERT_TRUE(bad.ok());
  auto other = scan("u");
  auto moved = (*bad)->with_new_inputs({other});
  if (!moved.ok()) GTEST_SKIP() << "the engine refuses to rebuild the filter: " << moved.error().to_string();
  auto r = (*platform_for("postgres"))->prepare_plan_for_unparse(*moved);
  ASSERT_FALSE(r.ok());
}

// The stand-in rules.

hearth::Result<LogicalPlanPtr> analyze(const LogicalPlanPtr& plan) {
  return PreserveFloatingTypeCoercion().analyze(plan, hearth::ConfigOptions{});
}

TEST(PreserveRules, CoercionLeavesFloatingPredicatesAsWritten) {
  auto r32 = filter(scan("t"), cmp(col("t.r"), Operator::Eq, lit(0.1)));
  auto preserved = analyze(r32);
  ASSERT_TRUE(preserved.ok()) << preserved.error().to_string();
  EXPECT_EQ((*preserved)->node_text(), "Filter: t.r = Float64(0.1)");
  auto engine = hearth::type_coercion_rule()->analyze(r32, hearth::ConfigOptions{});
  ASSERT_TRUE(engine.ok());
  EXPECT_NE((*engine)->node_text(), "Filter: t.r = Float64(0.1)");

  // An integer-typed column is coerced as the engine would.
  auto ints = filter(scan("t"), cmp(col("t.i"), Operator::Eq, lit(0.5)));
  EXPECT_EQ((*analyze(ints))->node_text(), (*hearth::type_coercion_rule()->analyze(ints, {}))->node_text());

  // Inside a conjunction the predicate stays and the rest is coerced.
  auto mixed = filter(scan("t"), hearth::and_(cmp(col("t.r"), Operator::Eq, lit(0.1)),
                                              cmp(col("t.i"), Operator::Eq, lit(0.5))));
  auto m = analyze(mixed);
  ASSERT_TRUE(m.ok());
  EXPECT_NE((*m)->node_text().find("t.r = Float64(0.1)"), std::string::npos) << (*m)->node_text();
  EXPECT_NE((*m)->node_text().find("CAST(t.i AS Float64)"), std::string::npos) << (*m)->node_text();

  // A NULL predicate still becomes boolean.
  auto null_filter = filter(scan("t"), hearth::null_lit());
  auto n = analyze(null_filter);
  ASSERT_TRUE(n.ok()) << n.error().to_string();
  EXPECT_EQ((*n)->as<hearth::Filter>()->predicate->get_type(*t_schema()).value()->id(), arrow::TypeId::Boolean);
}

TEST(PreserveRules, SimplificationFoldsAroundFloatingPredicates) {
  PreserveFloatingSimplification rule;
  hearth::OptimizerConfig config;
  auto plan = filter(scan("t"), hearth::and_(cmp(col("t.f"), Operator::Eq, lit(0.1)),
                                             cmp(lit(int64_t{1}), Operator::Eq, lit(int64_t{1}))));
  auto r = rule.rewrite(plan, config);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->data->node_text(), "Filter: t.f = Float64(0.1) AND Boolean(true)");

  // Constants elsewhere are still folded, and names are kept.
  auto proj = project(scan("t"), {hearth::binary(lit(int64_t{1}), Operator::Plus, lit(int64_t{1})),
                                  cmp(col("t.f"), Operator::Eq, lit(0.5))});
  auto p = rule.rewrite(proj, config);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->data->schema()->fields()[0].field->name(), proj->schema()->fields()[0].field->name());
  EXPECT_EQ(p->data->schema()->fields()[1].field->name(), proj->schema()->fields()[1].field->name());
  EXPECT_NE(p->data->node_text().find("Int64(2)"), std::string::npos) << p->data->node_text();
  EXPECT_NE(p->data->node_text().find("t.f = Float64(0.5)"), std::string::npos) << p->data->node_text();
}

TEST(PreserveRules, DeepExpressionsEndInAnError) {
  ExprPtr e = col("t.i");
  for (int k = 0; k < 3000; ++k) e = hearth::binary(e, Operator::Plus, lit(int64_t{1}));
  auto r = coerce_expression(e, *t_schema());
  ASSERT_FALSE(r.ok());
}

}  // namespace
}  // namespace quayside::sql::platform::numeric_predicates
