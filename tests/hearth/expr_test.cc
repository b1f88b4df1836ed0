#include "hearth/expr.h"

#include <gtest/gtest.h>

#include "hearth/tree_node.h"

namespace quayside::hearth {
namespace {

AggregateUDFPtr measure_fn() {
  static auto f = make_aggregate_udf("measure", TypeSignature::any(1), same_as_first_arg());
  return f;
}
ScalarUDFPtr upper_fn() {
  static auto f = make_scalar_udf("upper", TypeSignature::string(1), fixed_return(arrow::utf8()));
  return f;
}

QualifiedSchemaPtr orders_schema() {
  return QualifiedSchema::make({
                                   {TableReference::bare("orders"), arrow::field("id", arrow::int64(), false)},
                                   {TableReference::bare("orders"),
                                    arrow::field("revenue", arrow::float32(), true, {{"semantic:smdl_type", "float"}})},
                                   {TableReference::bare("orders"), arrow::field("region", arrow::utf8())},
                                   {TableReference::bare("orders"), arrow::field("price", arrow::decimal128(10, 2))},
                               })
      .value();
}

TEST(ExprTest, DisplayAndSchemaNames) {
  struct Row {
    ExprPtr expr;
    std::string display;
    std::string schema_name;
  };
  auto like = make_expr(Like{true, col("orders.region"), lit("a%"), '\\', true});
  auto agg = make_expr(AggregateFunction{measure_fn(), {col("orders.revenue")}, false, nullptr, {}, std::nullopt});
  auto distinct_filtered = make_expr(AggregateFunction{
      measure_fn(), {col("orders.id")}, true, binary(col("orders.id"), Operator::Gt, lit(1)), {}, std::nullopt});
  const Row cases[] = {
      {col("orders.revenue"), "orders.revenue", "orders.revenue"},
      {lit(5), "Int64(5)", "Int64(5)"},
      {lit("x"), "Utf8(\"x\")", "Utf8(\"x\")"},
      {agg, "measure(orders.revenue)", "measure(orders.revenue)"},
      {alias(agg, "rev"), "measure(orders.revenue) AS rev", "rev"},
      {binary(col("orders.region"), Operator::StringConcat, lit("!")), "orders.region || Utf8(\"!\")",
       "orders.region || Utf8(\"!\")"},
      {binary(col("orders.region"), Operator::ILikeMatch, lit("a%")), "orders.region ~~* Utf8(\"a%\")",
       "orders.region ~~* Utf8(\"a%\")"},
      {like, "orders.region NOT ILIKE Utf8(\"a%\") ESCAPE '\\'", "orders.region NOT ILIKE Utf8(\"a%\") ESCAPE '\\'"},
      {cast(col("orders.id"), arrow::float64()), "CAST(orders.id AS Float64)", "orders.id"},
      {try_cast(lit("1.5"), arrow::float64()), "TRY_CAST(Utf8(\"1.5\") AS Float64)", "Utf8(\"1.5\")"},
      {in_list(col("orders.id"), {lit(1), lit(2)}, true), "orders.id NOT IN ([Int64(1), Int64(2)])",
       "orders.id NOT IN ([Int64(1), Int64(2)])"},
      {between(col("orders.id"), lit(1), lit(9)), "orders.id BETWEEN Int64(1) AND Int64(9)",
       "orders.id BETWEEN Int64(1) AND Int64(9)"},
      {and_(or_(lit(true), lit(false)), lit(true)), "(Boolean(true) OR Boolean(false)) AND Boolean(true)",
       "(Boolean(true) OR Boolean(false)) AND Boolean(true)"},
      {scalar_fn(upper_fn(), {col("orders.region")}), "upper(orders.region)", "upper(orders.region)"},
      {distinct_filtered, "measure(DISTINCT orders.id) FILTER (WHERE orders.id > Int64(1))",
       "measure(DISTINCT orders.id) FILTER (WHERE orders.id > Int64(1))"},
      {unary(UnaryOp::IsNotNull, col("orders.id")), "orders.id IS NOT NULL", "orders.id IS NOT NULL"},
      {placeholder("$1"), "$1", "$1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expr->to_string(), c.display);
    EXPECT_EQ(c.expr->schema_name(), c.schema_name);
  }
}

TEST(ExprTest, TypesNullabilityAndMetadata) {
  auto s = orders_schema();
  struct Row {
    ExprPtr expr;
    std::string type;
    bool nullable;
  };
  const Row cases[] = {
      {col("orders.id"), "Int64", false},
      {binary(col("orders.id"), Operator::Plus, lit(1)), "Int64", false},
      {binary(col("orders.id"), Operator::Plus, col("orders.revenue")), "Float64", true},
      {binary(col("orders.price"), Operator::Multiply, lit(2)), "Decimal128(31, 2)", true},
      {binary(col("orders.price"), Operator::Plus, col("orders.price")), "Decimal128(11, 2)", true},
      {binary(col("orders.id"), Operator::Eq, lit("5")), "Boolean", false},
      {binary(col("orders.region"), Operator::StringConcat, col("orders.id")), "Utf8", true},
      {unary(UnaryOp::IsNull, col("orders.region")), "Boolean", false},
      {try_cast(col("orders.id"), arrow::utf8()), "Utf8", true},
      {make_expr(Case{nullptr, {{lit(true), lit(1)}}, lit(2.5)}), "Float64", false},
      {make_expr(Case{nullptr, {{lit(true), lit(1)}}, nullptr}), "Int64", true},
  };
  for (const auto& c : cases) {
    auto t = c.expr->get_type(*s);
    ASSERT_TRUE(t.ok()) << c.expr->to_string() << ": " << t.error().to_string();
    EXPECT_EQ((*t)->to_string(), c.type) << c.expr->to_string();
    EXPECT_EQ(*c.expr->nullable(*s), c.nullable) << c.expr->to_string();
  }
  auto bad = binary(col("orders.region"), Operator::Minus, lit(1))->get_type(*s);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(),
            "Error during planning: Cannot coerce arithmetic expression Utf8 - Int64 to valid types");

  // The model type travels through columns, casts and aliases.
  auto f = alias(cast(col("orders.revenue"), arrow::float64()), "r")->to_field(*s);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->field->name(), "r");
  EXPECT_EQ(f->field->metadata().at("semantic:smdl_type"), "float");
  auto qualified = col("orders.revenue")->to_field(*s);
  EXPECT_EQ(qualified->qualified_name(), "orders.revenue");
  arrow::Metadata lit_md{{"semantic:smdl_type", "number"}};
  auto l = lit_with_metadata(ScalarValue::float64(1), lit_md)->to_field(*s);
  EXPECT_EQ(l->field->metadata(), lit_md);
}

TEST(ExprTest, ColumnsAndAliasesOfColumnsAsFields) {
  arrow::Metadata float_md{{"semantic:smdl_type", "float"}};
  arrow::Metadata number_md{{"semantic:smdl_type", "number"}};
  auto s = QualifiedSchema::make({
                                     {TableReference::bare("orders"), arrow::field("id", arrow::int64(), false)},
                                     {TableReference::bare("orders"), arrow::field("revenue", arrow::float32(), true, float_md)},
                                     {std::nullopt, arrow::field("t.a", arrow::utf8(), false)},
                                 })
               .value();
  auto with_md = [](ExprPtr e, std::string name, arrow::Metadata md) {
    return make_expr(Alias{std::move(e), std::nullopt, std::move(name), std::move(md)});
  };
  struct Case {
    ExprPtr expr;
    std::string name;  // qualified
    std::string type;
    bool nullable;
    arrow::Metadata metadata;
  };
  const std::vector<Case> cases = {
      {col("orders.id"), "orders.id", "Int64", false, {}},
      {col("revenue"), "orders.revenue", "Float32", true, float_md},
      {alias(col("orders.id"), "key"), "key", "Int64", false, {}},
      {alias_qualified(col("orders.revenue"), TableReference::bare("o"), "revenue"), "o.revenue", "Float32", true,
       float_md},
      {with_md(col("orders.revenue"), "revenue", number_md), "revenue", "Float32", true, number_md},
      {with_md(col("orders.revenue"), "revenue", float_md), "revenue", "Float32", true, float_md},
      {with_md(col("orders.id"), "id", {}), "id", "Int64", false, {}},
      // A dotted derived name is found by its flat text and named by the column.
      {col("t.a"), "a", "Utf8", false, {}},
      {alias(col("t.a"), "b"), "b", "Utf8", false, {}},
  };
  for (const auto& c : cases) {
    auto f = c.expr->to_field(*s);
    ASSERT_TRUE(f.ok()) << c.expr->to_string() << ": " << f.error().to_string();
    EXPECT_EQ(f->qualified_name(), c.name) << c.expr->to_string();
    EXPECT_EQ(f->field->type()->to_string(), c.type) << c.expr->to_string();
    EXPECT_EQ(f->field->nullable(), c.nullable) << c.expr->to_string();
    EXPECT_EQ(f->field->metadata(), c.metadata) << c.expr->to_string();
  }
  // An unchanged column keeps the input's field object.
  EXPECT_EQ(col("orders.revenue")->to_field(*s)->field, s->field(1));
  for (const auto& missing : {col("orders.missing"), alias(col("missing"), "m")}) {
    auto f = missing->to_field(*s);
    ASSERT_FALSE(f.ok());
    EXPECT_NE(f.error().to_string().find("No field named"), std::string::npos) << f.error().to_string();
  }
}

// Walks iterate children without building the vector; they must see the
// same children, in the same order, as `children()` and `with_new_children`.
TEST(ExprTest, ChildIterationMatchesChildren) {
  auto a = col("a");
  auto b = col("b");
  auto c = col("c");
  auto filtered = make_expr(AggregateFunction{measure_fn(), {a}, false, binary(b, Operator::Gt, lit(1)),
                                              {SortExpr{c, true, false}}, std::nullopt});
  auto window = make_expr(WindowFunction{measure_fn(), {a}, {b}, {SortExpr{c, false, true}}, WindowFrame{}, std::nullopt});
  const std::vector<ExprPtr> exprs = {
      a,
      lit(1),
      alias(a, "x"),
      not_(a),
      cast(a, arrow::int64()),
      try_cast(a, arrow::int64()),
      binary(a, Operator::Plus, b),
      make_expr(Like{false, a, b, std::nullopt, false}),
      between(a, b, c),
      in_list(a, {b, c, lit(3)}),
      make_expr(Case{a, {{b, c}, {lit(1), lit(2)}}, lit(3)}),
      make_expr(Case{nullptr, {{b, c}}, nullptr}),
      scalar_fn(upper_fn(), {a}),
      aggregate_fn(measure_fn(), {a, b}),
      filtered,
      window,
      make_expr(GroupingSet{GroupingSet::Kind::GroupingSets, {{a}, {a, b}, {}}}),
  };
  for (const auto& e : exprs) {
    std::vector<ExprPtr> seen;
    EXPECT_FALSE(e->any_child([&](const ExprPtr& child) {
      seen.push_back(child);
      return false;
    }));
    EXPECT_EQ(seen, e->children()) << e->to_string();
    // Stopping at the first child visits no other.
    if (!seen.empty()) {
      size_t calls = 0;
      EXPECT_TRUE(e->any_child([&](const ExprPtr&) { return ++calls > 0; }));
      EXPECT_EQ(calls, 1u) << e->to_string();
    }
  }
}

// Whether an expression holds a subquery is worked out when it is built,
// from its children: a subquery under any node kind, however deep, must
// reach the top, and the plan node holding the expression must answer so.
TEST(ExprTest, SubqueriesAreKnownThroughEveryNodeKind) {
  auto empty = LogicalPlan::make_with_schema(EmptyRelation{true}, QualifiedSchema::empty()).value();
  const std::vector<ExprPtr> subqueries = {
      make_expr(ScalarSubquery{Subquery{empty, {}}}),
      make_expr(Exists{Subquery{empty, {}}, false}),
      make_expr(InSubquery{col("a"), Subquery{empty, {}}, false}),
  };
  for (const auto& sub : subqueries) {
    EXPECT_TRUE(sub->holds_subquery()) << sub->to_string();
    auto b = col("b");
    auto filtered = make_expr(AggregateFunction{measure_fn(), {b}, false, binary(b, Operator::Gt, sub),
                                                {SortExpr{b, true, false}}, std::nullopt});
    auto window =
        make_expr(WindowFunction{measure_fn(), {b}, {b}, {SortExpr{sub, false, true}}, WindowFrame{}, std::nullopt});
    const std::vector<ExprPtr> holders = {
        alias(sub, "x"),
        not_(sub),
        cast(sub, arrow::int64()),
        try_cast(sub, arrow::int64()),
        binary(b, Operator::Plus, sub),
        make_expr(Like{false, b, sub, std::nullopt, false}),
        between(b, lit(1), sub),
        in_list(b, {lit(1), sub}),
        make_expr(Case{nullptr, {{b, lit(1)}}, sub}),
        make_expr(Case{nullptr, {{sub, lit(1)}}, nullptr}),
        scalar_fn(upper_fn(), {sub}),
        aggregate_fn(measure_fn(), {b, sub}),
        filtered,
        window,
        make_expr(GroupingSet{GroupingSet::Kind::GroupingSets, {{b}, {sub}}}),
        alias(binary(lit(1), Operator::Plus, not_(cast(sub, arrow::int64()))), "deep"),
    };
    for (const auto& e : holders) EXPECT_TRUE(e->holds_subquery()) << e->to_string();
    auto plan = LogicalPlan::make(Filter{binary(lit(true), Operator::And, not_(sub)), empty});
    ASSERT_TRUE(plan.ok()) << plan.error().to_string();
    EXPECT_TRUE((*plan)->holds_subquery_expressions());
  }
  const std::vector<ExprPtr> plain = {col("a"), lit(1), binary(col("a"), Operator::Plus, lit(1)),
                                      make_expr(Case{nullptr, {{col("a"), lit(1)}}, nullptr})};
  for (const auto& e : plain) EXPECT_FALSE(e->holds_subquery()) << e->to_string();
  auto plan = LogicalPlan::make(Filter{binary(lit(true), Operator::And, lit(false)), empty});
  ASSERT_TRUE(plan.ok()) << plan.error().to_string();
  EXPECT_FALSE((*plan)->holds_subquery_expressions());
}

TEST(ExprTest, TransformsReportChangesAndShareUntouchedNodes) {
  auto left = binary(col("a"), Operator::Gt, lit(1));
  auto right = binary(col("b"), Operator::Lt, lit(2));
  auto e = and_(left, right);

  auto unchanged = transform_up(e, [](const ExprPtr& x) { return Result<Transformed<ExprPtr>>(Transformed<ExprPtr>::no(x)); });
  ASSERT_TRUE(unchanged.ok());
  EXPECT_FALSE(unchanged->transformed);
  EXPECT_EQ(unchanged->data.get(), e.get());

  // Replace column b by c: only the right branch is rebuilt.
  auto r = transform_up(e, [](const ExprPtr& x) -> Result<Transformed<ExprPtr>> {
    if (auto* c = x->as<Column>(); c && c->name() == "b") return Transformed<ExprPtr>::yes(col("c"));
    return Transformed<ExprPtr>::no(x);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->transformed);
  EXPECT_EQ(r->data->to_string(), "a > Int64(1) AND c < Int64(2)");
  EXPECT_EQ(r->data->children()[0].get(), left.get());

  // Top-down with Jump skips the children of the jumped node.
  std::vector<std::string> seen;
  auto v = visit_expr(e, [&](const ExprPtr& x) -> Result<TreeNodeRecursion> {
    seen.push_back(x->variant_name());
    if (x.get() == left.get()) return TreeNodeRecursion::Jump;
    return TreeNodeRecursion::Continue;
  });
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"BinaryExpr", "BinaryExpr", "BinaryExpr", "Column", "Literal"}));
}

TEST(ExprTest, DeepNestingIsAnErrorNotACrash) {
  ExprPtr e = col("a");
  for (size_t i = 0; i < kMaxTreeDepth + 10; ++i) e = binary(e, Operator::Plus, lit(1));
  auto r = transform_up(e, [](const ExprPtr& x) { return Result<Transformed<ExprPtr>>(Transformed<ExprPtr>::no(x)); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Plan);
  // Just under the limit works.
  ExprPtr ok = col("a");
  for (size_t i = 0; i + 5 < kMaxTreeDepth; ++i) ok = binary(ok, Operator::Or, lit(true));
  EXPECT_TRUE(visit_expr(ok, [](const ExprPtr&) { return Result<TreeNodeRecursion>(TreeNodeRecursion::Continue); }).ok());
  EXPECT_EQ(split_conjunction(ok).size(), 1u);
}

TEST(ExprTest, EqualityAndHashAreStructural) {
  auto a = binary(col("t.a"), Operator::Eq, lit(1));
  auto b = binary(col("t.a"), Operator::Eq, lit(1));
  auto c = binary(col("t.a"), Operator::Eq, lit(2));
  EXPECT_TRUE(a->equals(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->equals(*c));
  EXPECT_FALSE(col("t.a")->equals(*col("a")));
  auto parts = split_conjunction(conjunction({a, c, b}));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[1]->equals(*c));
  auto cols = expr_columns(and_(a, binary(col("b"), Operator::Lt, col("t.a"))));
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].flat_name(), "b");
}

TEST(ExprTest, NamePreserverAliasesRenamedExpressions) {
  auto e = binary(lit(1), Operator::Plus, lit(1));
  auto preserver = NamePreserver::for_expressions();
  auto saved = preserver.save(e);
  auto restored = saved.restore(lit(2));
  EXPECT_EQ(restored->to_string(), "Int64(2) AS Int64(1) + Int64(1)");
  // A rewrite that keeps the name is not aliased.
  auto same = preserver.save(col("t.a")).restore(col("t.a"));
  EXPECT_TRUE(same->is<Column>());
  // A qualified column keeps its qualifier through the alias.
  auto q = preserver.save(col("t.a")).restore(cast(col("t.a"), arrow::int64()));
  auto* a = q->as<Alias>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->relation->to_string(), "t");
  EXPECT_EQ(a->name, "a");
}

}  // namespace
}  // namespace quayside::hearth
