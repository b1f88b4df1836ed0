/*
 * Checks the rules that rewrite query plans: how a join's input is typed, how expressions and
 * plans are coerced, how literals fold, and how the analyzer and optimizer run their rules. Most
 * tests build a small plan or expression over table t from schema() and scan(), pass it to a rule
 * function, Analyzer or Optimizer, and compare the printed result. Because most expected values
 * are text, a change in how expressions or plans print breaks tests here even when the rewriting
 * is unchanged.
 */
#include <gtest/gtest.h>

#include "hearth/coercion.h"
#include "hearth/function_registry.h"
#include "hearth/rules.h"
#include "hearth/simplify.h"

namespace quayside::hearth {
namespace {

// t.i is declared non-nullable; the other fields take Arrow's nullable default. The simplifier
// table depends on this: IS NULL folds to false for t.i and has to stay for t.n.
QualifiedSchemaPtr schema() {
  return QualifiedSchema::make({
                                   {TableReference::bare("t"), arrow::field("i", arrow::int64(), false)},
                                   {TableReference::bare("t"), arrow::field("n", arrow::int32())},
                                   {TableReference::bare("t"), arrow::field("f", arrow::float32())},
                                   {TableReference::bare("t"), arrow::field("s", arrow::utf8())},
                                   {TableReference::bare("t"), arrow::field("b", arrow::boolean())},
                                   {TableReference::bare("t"), arrow::field("d", arrow::decimal128(10, 2))},
                               })
      .value();
}

// Each call makes a new scan node, so plans built from two calls share nothing.
LogicalPlanPtr scan() {
  return LogicalPlan::make(TableScan{TableReference::bare("t"), schema_table_source(schema()->arrow_schema()),
                                     std::nullopt, {}, std::nullopt})
      .value();
}

TEST(RulesTest, EveryJoinTypeSeesBothSidesAsItsInput) {
  // Rules type a join's condition against its two sides as they are (not
  // made nullable by an outer join), under the left side's metadata,
  // whatever the join type and whether the right side has metadata.
  auto side = [](const std::string& table, arrow::Metadata md) {
    // Both columns are non-nullable, so the last check below can tell an untouched side from one
    // that an outer join made nullable.
    auto fields = std::vector<arrow::FieldPtr>{arrow::field("id", arrow::int64(), false),
                                               arrow::field("v", arrow::utf8(), false)};
    auto source = schema_table_source(arrow::schema(std::move(fields), std::move(md)));
    return LogicalPlan::make(TableScan{TableReference::bare(table), source, std::nullopt, {}, std::nullopt}).value();
  };
  auto left = side("l", {{"owner", "left"}});
  for (bool right_metadata : {false, true}) {
    auto right = side("r", right_metadata ? arrow::Metadata{{"extra", "right"}} : arrow::Metadata{});
    for (JoinType type : {JoinType::Inner, JoinType::Left, JoinType::Right, JoinType::Full, JoinType::LeftSemi,
                          JoinType::LeftAnti, JoinType::RightSemi, JoinType::RightAnti}) {
      auto join = LogicalPlan::make(Join{left, right, {{col("l.id"), col("r.id")}}, nullptr, type});
      ASSERT_TRUE(join.ok()) << static_cast<int>(type);
      auto input = node_input_schema(**join);
      ASSERT_TRUE(input.ok());
      // The left fields come before the right ones for every join type, even semi and anti joins,
      // whose own output has the columns of one side. For RightSemi the input is still l.id, l.v,
      // r.id, r.v.
      std::vector<QualifiedField> expected = left->schema()->fields();
      for (const auto& f : right->schema()->fields()) expected.push_back(f);
      EXPECT_EQ((*input)->fields(), expected) << static_cast<int>(type) << " " << right_metadata;
      EXPECT_EQ((*input)->metadata(), left->schema()->metadata()) << static_cast<int>(type) << " " << right_metadata;
      for (const auto& f : (*input)->fields()) EXPECT_FALSE(f.field->nullable());
    }
  }
}

// Casts go just on operands that lack the common type. For t.i = t.n the types are Int64 and
// Int32, so t.n alone is cast.
TEST(CoercionRuleTest, ExpressionCoercionTable) {
  auto s = schema();
  struct Row {
    ExprPtr in;
    std::string out;
  };
  // In the IN row the tested value and the items share one type: Int32, Int64 and Float64 meet at
  // Float64, so t.n and 1 are cast while 2.5 stays. Decimals need not agree in precision and
  // scale: Int64(1) becomes Decimal128(20, 0) while t.d keeps (10, 2). A bare NULL takes its type
  // from its place, Utf8 under LIKE and Boolean under NOT.
  const Row rows[] = {
      {binary(col("t.i"), Operator::Eq, col("t.n")), "t.i = CAST(t.n AS Int64)"},
      {binary(col("t.f"), Operator::Gt, lit(0.1)), "CAST(t.f AS Float64) > Float64(0.1)"},
      {binary(col("t.i"), Operator::Eq, lit("5")), "t.i = CAST(Utf8(\"5\") AS Int64)"},
      {binary(col("t.d"), Operator::Plus, lit(1)), "t.d + CAST(Int64(1) AS Decimal128(20, 0))"},
      {binary(col("t.s"), Operator::StringConcat, col("t.i")), "t.s || CAST(t.i AS Utf8)"},
      {in_list(col("t.n"), {lit(1), lit(2.5)}), "CAST(t.n AS Float64) IN ([CAST(Int64(1) AS Float64), Float64(2.5)])"},
      {between(col("t.n"), lit(1), lit(10)), "CAST(t.n AS Int64) BETWEEN Int64(1) AND Int64(10)"},
      {make_expr(Like{false, col("t.s"), null_lit(), std::nullopt, false}), "t.s LIKE CAST(NULL AS Utf8)"},
      {scalar_fn(builtins::coalesce(), {col("t.n"), lit(0)}), "coalesce(CAST(t.n AS Int64), Int64(0))"},
      {aggregate_fn(builtins::sum(), {col("t.n")}), "sum(t.n)"},
      {make_expr(Case{nullptr, {{col("t.b"), lit(1)}}, lit(2.5)}),
       "CASE WHEN t.b THEN CAST(Int64(1) AS Float64) ELSE Float64(2.5) END"},
      {unary(UnaryOp::Not, null_lit()), "NOT CAST(NULL AS Boolean)"},
  };
  for (const auto& r : rows) {
    auto c = coerce_expr_tree(r.in, *s);
    ASSERT_TRUE(c.ok()) << r.in->to_string() << ": " << c.error().to_string();
    EXPECT_EQ(c->data->to_string(), r.out);
  }
  // Boolean and Int64 have no common type for addition, so coercion reports an error instead of
  // returning the expression unchanged.
  auto bad = coerce_expr_tree(binary(col("t.b"), Operator::Plus, lit(1)), *s);
  EXPECT_FALSE(bad.ok());
  auto pred = cast_predicate_to_boolean(col("t.d"), *s);
  ASSERT_TRUE(pred.ok());
  EXPECT_EQ(pred->data->to_string(), "CAST(t.d AS Boolean)");
  EXPECT_FALSE(cast_predicate_to_boolean(lit(ScalarValue::date32(1)), *s).ok());
}

TEST(CoercionRuleTest, PlanCoercionKeepsNamesAndUnionsAgree) {
  // Int32 plus Int64 needs a cast in the projection, and the untyped NULL needs one in the filter
  // above it, so one run has to change both nodes.
  auto proj = LogicalPlan::make(Projection{{binary(col("t.n"), Operator::Plus, col("t.i")), col("t.f")}, scan()}).value();
  auto filtered = LogicalPlan::make(Filter{null_lit(), proj}).value();
  auto analyzed = Analyzer().execute(filtered, ConfigOptions{});
  ASSERT_TRUE(analyzed.ok()) << analyzed.error().to_string();
  EXPECT_EQ((*analyzed)->display_indent(),
            "Filter: CAST(NULL AS Boolean)\n"
            "  Projection: CAST(t.n AS Int64) + t.i, t.f\n"
            "    TableScan: t");
  // The cast inside the projection must not rename its output column, or a parent that refers to
  // it by name would no longer resolve.
  EXPECT_TRUE((*analyzed)->schema()->logically_equivalent_names_and_types(*filtered->schema()));

  // The inputs give n as Int32 and as Float32. Float32 has 24 bits of precision and cannot hold
  // every Int32 exactly; the common type is Float64, so both inputs need a cast.
  auto left = LogicalPlan::make(Projection{{col("t.n")}, scan()}).value();
  auto right = LogicalPlan::make(Projection{{alias(col("t.f"), "n")}, scan()}).value();
  auto u = LogicalPlan::make(Union{{left, right}}).value();
  auto coerced = Analyzer().execute(u, ConfigOptions{});
  ASSERT_TRUE(coerced.ok()) << coerced.error().to_string();
  EXPECT_EQ((*coerced)->schema()->field(0)->type()->to_string(), "Float64");
  // The casts sit in a new projection above each input, aliased back to the old column name, and
  // the original projections stay as they were.
  EXPECT_EQ((*coerced)->display_indent(),
            "Union\n"
            "  Projection: CAST(t.n AS Float64) AS t.n\n"
            "    Projection: t.n\n"
            "      TableScan: t\n"
            "  Projection: CAST(n AS Float64) AS n\n"
            "    Projection: t.f AS n\n"
            "      TableScan: t");
}

// A row whose output reads like its input is one the simplifier has to leave alone. A plain CAST
// of "abc" stays so that the error arises at run time, while TRY_CAST of the same text folds to a
// typed NULL.
TEST(SimplifierTest, RewriteTable) {
  // This is 10^19 * 10^19 - 1, or thirty-eight nines, the largest value of precision 38. Each
  // factor fits in 64 unsigned bits; the cast makes the multiplication run in 128 bits, as the
  // product would otherwise wrap.
  const ScalarValue kMaxDecimal38 =
      ScalarValue::decimal128(static_cast<__int128>(10000000000000000000ULL) * 10000000000000000000ULL - 1, 38, 0);
  auto s = schema();
  ExprSimplifier simplifier(s);
  struct Row {
    ExprPtr in;
    std::string out;
  };
  // A signed 128-bit integer ends near 1.7 * 10^38. The sum of two kMaxDecimal38 is near 2 * 10^38
  // and the square of UINT64_MAX near 3.4 * 10^38, so neither folds. Two factors of scale 20 need
  // scale 40, above the limit of 38. In the last row 150.00 and 2.00 are 15000 and 200 unscaled;
  // the product 3000000 at scale 2 + 2 = 4 reads 300.0000, with precision 5 + 5 + 1 = 11.
  const Row rows[] = {
      {binary(lit(1), Operator::Plus, lit(2)), "Int64(3)"},
      {binary(lit("a"), Operator::StringConcat, lit("b")), "Utf8(\"ab\")"},
      {try_cast(lit("1.5"), arrow::float64()), "Float64(1.5)"},
      {try_cast(lit("abc"), arrow::float64()), "Float64(NULL)"},
      {try_cast(try_cast(lit("1"), arrow::int32()), arrow::float64()), "Float64(1.0)"},
      {try_cast(negative(lit(2.5)), arrow::float32()), "Float32(-2.5)"},
      {cast(lit("abc"), arrow::int64()), "CAST(Utf8(\"abc\") AS Int64)"},  // left for run time
      {and_(col("t.b"), lit(true)), "t.b"},
      {and_(col("t.b"), lit(false)), "Boolean(false)"},
      {or_(col("t.b"), lit(true)), "Boolean(true)"},
      {and_(binary(col("t.i"), Operator::Gt, lit(1)), binary(lit(1), Operator::Eq, lit(1))), "t.i > Int64(1)"},
      {not_(not_(col("t.b"))), "t.b"},
      {not_(binary(col("t.i"), Operator::Lt, lit(3))), "t.i >= Int64(3)"},
      {not_(in_list(col("t.i"), {lit(1), lit(2)})), "t.i NOT IN ([Int64(1), Int64(2)])"},
      {binary(lit(5), Operator::Lt, col("t.i")), "t.i > Int64(5)"},
      {binary(col("t.i"), Operator::Plus, lit(0)), "t.i"},
      {binary(col("t.i"), Operator::Multiply, lit(1)), "t.i"},
      {in_list(col("t.i"), {lit(7)}), "t.i = Int64(7)"},
      {unary(UnaryOp::IsNull, col("t.i")), "Boolean(false)"},
      {unary(UnaryOp::IsNull, col("t.n")), "t.n IS NULL"},
      {binary(lit(1), Operator::Divide, lit(0)), "Int64(1) / Int64(0)"},
      {binary(lit(INT64_MAX), Operator::Plus, lit(1)), "Int64(9223372036854775807) + Int64(1)"},
      // Overflow past the 128-bit working range is left for run time too.
      {binary(lit(ScalarValue::uint64(UINT64_MAX)), Operator::Multiply, lit(ScalarValue::uint64(UINT64_MAX))),
       "UInt64(18446744073709551615) * UInt64(18446744073709551615)"},
      {binary(lit(kMaxDecimal38), Operator::Plus, lit(kMaxDecimal38)),
       "Decimal128(99999999999999999999999999999999999999, 38, 0) + "
       "Decimal128(99999999999999999999999999999999999999, 38, 0)"},
      // A product finer than scale 38 is not folded at a wrong scale.
      {binary(lit(ScalarValue::decimal128(1, 38, 20)), Operator::Multiply, lit(ScalarValue::decimal128(1, 38, 20))),
       "Decimal128(0.00000000000000000001, 38, 20) * Decimal128(0.00000000000000000001, 38, 20)"},
      {binary(lit(kMaxDecimal38), Operator::Modulo, lit(ScalarValue::decimal128(3, 38, 37))),
       "Decimal128(99999999999999999999999999999999999999, 38, 0) % Decimal128(0.0000000000000000000000000000000000003, 38, 37)"},
      {cast(col("t.i"), arrow::int64()), "t.i"},
      // A widening cast compared with a literal is dropped when exact.
      {binary(cast(col("t.n"), arrow::int64()), Operator::Gt, lit(2)), "t.n > Int32(2)"},
      {binary(lit(2), Operator::Eq, cast(col("t.n"), arrow::int64())), "t.n = Int32(2)"},
      {binary(cast(col("t.n"), arrow::int64()), Operator::Gt, lit(INT64_C(5000000000))),
       "CAST(t.n AS Int64) > Int64(5000000000)"},
      {binary(cast(col("t.f"), arrow::float64()), Operator::Gt, lit(0.1)), "CAST(t.f AS Float64) > Float64(0.1)"},
      {binary(cast(col("t.d"), arrow::decimal128(20, 4)), Operator::LtEq,
              lit(ScalarValue::decimal128(12300, 20, 4))),
       "t.d <= Decimal128(1.23, 10, 2)"},
      {binary(cast(col("t.d"), arrow::decimal128(20, 4)), Operator::LtEq,
              lit(ScalarValue::decimal128(12345, 20, 4))),
       "CAST(t.d AS Decimal128(20, 4)) <= Decimal128(1.2345, 20, 4)"},
      {make_expr(Case{nullptr, {{lit(false), lit(1)}, {col("t.b"), lit(2)}}, lit(3)}),
       "CASE WHEN t.b THEN Int64(2) ELSE Int64(3) END"},
      {scalar_fn(FunctionRegistry::with_builtins().scalar("upper"), {lit("ab")}), "Utf8(\"AB\")"},
      {make_expr(Like{false, lit("abc"), lit("a%"), std::nullopt, false}), "Boolean(true)"},
      {make_expr(Like{false, lit("ABC"), lit("a_c"), std::nullopt, true}), "Boolean(true)"},
      {in_list(null_lit(), {lit(1)}), "Boolean(NULL)"},
      {binary(cast(lit(150), arrow::decimal128(5, 2)), Operator::Multiply, cast(lit(2), arrow::decimal128(5, 2))),
       "Decimal128(300.0000, 11, 4)"},
  };
  // In the rows that drop a cast, the literal moves to the column's type and has to fit exactly.
  // 12300 at scale 4 is 1.23 and becomes 123 at scale 2, but 12345 is 1.2345 and would lose
  // digits, so its cast stays. Likewise 5000000000 is above the Int32 maximum of 2147483647, and
  // the double 0.1 has no equal Float32.
  for (const auto& r : rows) {
    auto out = simplifier.simplify(r.in);
    ASSERT_TRUE(out.ok()) << r.in->to_string() << ": " << out.error().to_string();
    EXPECT_EQ(out->data->to_string(), r.out) << "from " << r.in->to_string();
  }
  // In the pattern the backslash makes % stand for itself, so a%b matches and axb does not.
  // Unescaped, % also matches empty text.
  EXPECT_TRUE(like_match("a%b", "a\\%b", '\\', false));
  EXPECT_FALSE(like_match("axb", "a\\%b", '\\', false));
  EXPECT_TRUE(like_match("", "%", std::nullopt, false));
}

TEST(OptimizerTest, DefaultRulesAndNamePreservation) {
  Optimizer optimizer;
  std::vector<std::string> names;
  for (const auto& r : optimizer.rules()) names.push_back(r->name());
  // Names are compared by position, so adding, removing or moving a default rule means updating
  // this list and the zero-based index 4 checked below.
  EXPECT_EQ(names, (std::vector<std::string>{"replace_distinct_aggregate", "decorrelate_predicate_subquery",
                                             "scalar_subquery_to_join", "decorrelate_lateral_join",
                                             "simplify_expressions"}));
  std::vector<std::string> analyzer_names;
  Analyzer analyzer;
  for (const auto& r : analyzer.rules()) analyzer_names.push_back(r->name());
  EXPECT_EQ(analyzer_names, (std::vector<std::string>{"resolve_grouping_function", "type_coercion"}));
  EXPECT_EQ(find_rule(optimizer.rules(), "simplify_expressions"), 4u);

  // The first column is named after its own text, 1 + 1. Folding it to 2 would rename it, so the
  // result carries an alias with the old name, which the group key above still uses.
  auto proj = LogicalPlan::make(Projection{{binary(lit(1), Operator::Plus, lit(1)), col("t.i")}, scan()}).value();
  auto filter = LogicalPlan::make(Filter{and_(lit(true), binary(col("t.i"), Operator::Gt, lit(1))), proj}).value();
  auto distinct = LogicalPlan::make(Distinct{filter}).value();
  auto out = optimizer.optimize(distinct, OptimizerConfig{});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ((*out)->display_indent(),
            "Aggregate: groupBy=[[Int64(1) + Int64(1), t.i]], aggr=[[]]\n"
            "  Filter: t.i > Int64(1)\n"
            "    Projection: Int64(2) AS Int64(1) + Int64(1), t.i\n"
            "      TableScan: t");
  EXPECT_TRUE((*out)->schema()->logically_equivalent_names_and_types(*distinct->schema()));
}

TEST(AnalyzerTest, CheckRefusesNonBooleanFiltersAndBadTypes) {
  // Building this filter succeeds although its predicate is Utf8; the type is refused by
  // check_plan. A successful make therefore does not show that a predicate is Boolean.
  auto text_filter = LogicalPlan::make(Filter{col("t.s"), scan()}).value();
  auto checked = check_plan(text_filter);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().to_string(),
            "Error during planning: Cannot create filter with non-boolean predicate 't.s' returning Utf8");
  // After analysis the same plan is fine: the predicate is cast to Boolean.
  auto analyzed = Analyzer().execute_and_check(text_filter, ConfigOptions{});
  ASSERT_TRUE(analyzed.ok()) << analyzed.error().to_string();

  // Analysis cannot repair this predicate, since Boolean plus Int64 has no common type, so the
  // call returns an error.
  auto bad = LogicalPlan::make(Filter{binary(col("t.b"), Operator::Plus, lit(1)), scan()}).value();
  EXPECT_FALSE(Analyzer().execute_and_check(bad, ConfigOptions{}).ok());
}

TEST(AnalyzerTest, CheckPassesOverCheckedSubtreesAndReportsTheSameFirstFailure) {
  // A subtree that passed is not typed again, and a plan over it still
  // fails where a full top-down check fails first: at the highest bad node.
  auto good = LogicalPlan::make(Filter{binary(col("t.i"), Operator::Gt, lit(1)), scan()}).value();
  ASSERT_TRUE(check_plan(good).ok());
  // The mark is kept on the node, and the plans built over good below hold that same node, so they
  // can rely on it.
  EXPECT_TRUE(good->passed_check());
  ASSERT_TRUE(check_plan(good).ok());

  // Two bad filters are stacked over the marked one, Utf8 t.s below and Int32 t.n on top, so the
  // error text tells which was reported.
  auto bad_low = LogicalPlan::make(Filter{col("t.s"), good}).value();
  auto bad_high = LogicalPlan::make(Filter{col("t.n"), bad_low}).value();
  // The second attempt shows that a failed check leaves no mark: a marked bad_high would be passed
  // over and succeed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto checked = check_plan(bad_high);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().to_string(),
              "Error during planning: Cannot create filter with non-boolean predicate 't.n' returning Int32");
    EXPECT_FALSE(bad_high->passed_check());
  }
  // Below the first failure nothing was checked yet; checked alone, the
  // lower bad node fails in its turn, and the good subtree stays marked.
  EXPECT_FALSE(bad_low->passed_check());
  auto low = check_plan(bad_low);
  ASSERT_FALSE(low.ok());
  EXPECT_EQ(low.error().to_string(),
            "Error during planning: Cannot create filter with non-boolean predicate 't.s' returning Utf8");
  EXPECT_TRUE(good->passed_check());
}

TEST(OptimizerTest, LaterPassesOfferOnlyNodesNotAlreadyLeftUnchanged) {
  // Records every node it is offered and changes nothing.
  class Recording final : public OptimizerRule {
   public:
    // The log is borrowed, so the vector has to outlive the rule. Holding a pointer also lets the
    // const rewrite append to it.
    explicit Recording(std::vector<std::string>* log) : log_(log) {}
    std::string name() const override { return "recording"; }
    std::optional<ApplyOrder> apply_order() const override { return ApplyOrder::BottomUp; }
    Result<Transformed<LogicalPlanPtr>> rewrite(LogicalPlanPtr plan, const OptimizerConfig&) const override {
      log_->push_back(plan->node_text());
      return Transformed<LogicalPlanPtr>::no(plan);
    }

   private:
    std::vector<std::string>* log_;
  };
  // Shortens a limit of 10 to 5, once.
  class Shorten final : public OptimizerRule {
   public:
    std::string name() const override { return "shorten"; }
    std::optional<ApplyOrder> apply_order() const override { return ApplyOrder::BottomUp; }
    Result<Transformed<LogicalPlanPtr>> rewrite(LogicalPlanPtr plan, const OptimizerConfig&) const override {
      auto* l = plan->as<Limit>();
      // Testing for 10 makes the rule settle: once fetch is 5, the next pass reports no change.
      if (!l || l->fetch != 10u) return Transformed<LogicalPlanPtr>::no(plan);
      // The plan is not edited in place. A new limit is made over the same input, so the filter
      // and scan below remain the nodes already seen.
      auto p = LogicalPlan::make(Limit{l->skip, 5, l->input});
      if (!p) return Err(std::move(p).error());
      return Transformed<LogicalPlanPtr>::yes(*p);
    }
  };
  auto filter = LogicalPlan::make(Filter{col("t.b"), scan()}).value();
  auto limit = LogicalPlan::make(Limit{0, 10, filter}).value();
  auto plan = LogicalPlan::make(Projection{{col("t.i")}, limit}).value();
  std::vector<std::string> log;
  // Recording runs first and so sees the limit at 10 before Shorten replaces it. The log is
  // declared earlier than the optimizer and is destroyed after it.
  Optimizer optimizer({std::make_shared<Recording>(&log), std::make_shared<Shorten>()});
  auto out = optimizer.optimize(plan, OptimizerConfig{});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ((*out)->display_indent(), "Projection: t.i\n  Limit: skip=0, fetch=5\n    Filter: t.b\n      TableScan: t");
  // The second pass offers only the new limit and the projection rebuilt
  // over it; the scan and the filter were already seen unchanged.
  const std::vector<std::string> expected = {"TableScan: t", "Filter: t.b", "Limit: skip=0, fetch=10",
                                             "Projection: t.i", "Limit: skip=0, fetch=5", "Projection: t.i"};
  // Four entries come from the first pass and two from the second. The projection prints the same
  // text both times but is a new node, so what counts as seen goes by node and not by text.
  EXPECT_EQ(log, expected);
}

TEST(OptimizerTest, RuleThatChangesSchemaIsAnInternalError) {
  class Breaking final : public OptimizerRule {
   public:
    std::string name() const override { return "breaking"; }
    Result<Transformed<LogicalPlanPtr>> rewrite(LogicalPlanPtr plan, const OptimizerConfig&) const override {
      // The scan has six columns and this projection has one, x, so the schema no longer matches
      // the one the rule was given.
      auto p = LogicalPlan::make(Projection{{alias(lit(1), "x")}, plan});
      if (!p) return Err(std::move(p).error());
      // The rule itself reports success, so the error expected below has to come from the
      // optimizer's own comparison of schemas.
      return Transformed<LogicalPlanPtr>::yes(*p);
    }
  };
  Optimizer optimizer({std::make_shared<Breaking>()});
  auto out = optimizer.optimize(scan(), OptimizerConfig{});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), ErrorKind::Internal);
}

}  // namespace
}  // namespace quayside::hearth

namespace quayside::hearth {
namespace {

// Coercing a subquery expression coerces the top node of the subquery's
// plan; nodes below it are left to the walk over the subquery's plan.
TEST(CoercionRuleTest, SubqueryExpressionsCoerceTheirTopNode) {
  auto s = schema();
  // t.n is Int32 and the literal Int64, so a cast appears in this filter exactly when the node has
  // been coerced.
  auto filter = [](LogicalPlanPtr input) {
    return LogicalPlan::make(Filter{binary(col("t.n"), Operator::Gt, lit(1)), std::move(input)}).value();
  };
  auto top_filter = filter(scan());
  // The projection of t.i on top needs no cast, so coercing this subquery's top node changes
  // nothing.
  auto lower_filter = LogicalPlan::make(Projection{{col("t.i")}, filter(scan())}).value();

  auto exists = make_expr(Exists{Subquery{top_filter, {}}, false});
  auto c = coerce_expr_node(exists, *s);
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  EXPECT_TRUE(c->transformed);
  // The literal is cast to the column's Int32 here, unlike the BETWEEN row of the expression
  // table, where t.n is widened to Int64.
  EXPECT_EQ(c->data->as<Exists>()->subquery.plan->node_text(), "Filter: t.n > CAST(Int64(1) AS Int32)");

  auto scalar = make_expr(ScalarSubquery{Subquery{lower_filter, {}}});
  auto d = coerce_expr_node(scalar, *s);
  ASSERT_TRUE(d.ok()) << d.error().to_string();
  EXPECT_FALSE(d->transformed);
  EXPECT_EQ(d->data->as<ScalarSubquery>()->subquery.plan->inputs()[0]->node_text(), "Filter: t.n > Int64(1)");

  // IN: the subquery's top node first, then the tested expression and the
  // subquery's column meet at a common type.
  auto in = make_expr(InSubquery{col("t.n"), Subquery{LogicalPlan::make(Projection{{col("t.i")}, top_filter}).value(), {}}, false});
  auto e = coerce_expr_node(in, *s);
  ASSERT_TRUE(e.ok()) << e.error().to_string();
  // Int32 t.n and the subquery's Int64 t.i meet at Int64, so the cast falls on the tested
  // expression.
  EXPECT_EQ(e->data->to_string(), "CAST(t.n AS Int64) IN (<subquery>)");
}

}  // namespace
}  // namespace quayside::hearth
