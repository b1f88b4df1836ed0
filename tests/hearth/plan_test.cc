/*
 * Builds small logical plans over two table scans and checks their schemas, display text,
 * equality, rebuilding and tree walks, and at the end the plan builder's joins. Plans grow from
 * the leaves up: LogicalPlan::make takes a node with finished inputs, derives its schema from them
 * and fails if an expression does not resolve. Rebuilding and rewriting return a new plan and
 * leave the old one to compare against. The helpers orders() and customers() make a fresh scan on
 * each call, so most comparisons between plans test equality by value.
 */
#include "hearth/logical_plan.h"

#include <gtest/gtest.h>

#include <functional>

#include "hearth/tree_node.h"

namespace quayside::hearth {
namespace {

// The static makes each call return one shared function object. Its result type is that of its
// argument, so a sum over Float64 revenue is Float64 and one over Int64 revenue is Int64. The
// rebuild test below needs this to see a type change pass through an aggregate.
AggregateUDFPtr sum_fn() {
  static auto f = make_aggregate_udf("sum", TypeSignature::numeric(1), same_as_first_arg());
  return f;
}

// The name is parsed, so "main.customers" becomes a reference with a schema part and "orders" one
// without. The optional parts of the scan stay unset, and the plan exposes all the given fields.
LogicalPlanPtr scan(const std::string& name, std::vector<arrow::FieldPtr> fields) {
  auto source = schema_table_source(arrow::schema(std::move(fields)));
  return LogicalPlan::make(TableScan{TableReference::parse(name), source, std::nullopt, {}, std::nullopt}).value();
}

// The three columns differ on purpose-relevant points: id is non-null, region is nullable and
// carries metadata, and revenue is nullable by default. Tests address them by position as 0, 1 and
// 2.
LogicalPlanPtr orders() {
  return scan("orders", {arrow::field("id", arrow::int64(), false),
                         arrow::field("region", arrow::utf8(), true, {{"semantic:smdl_type", "text"}}),
                         arrow::field("revenue", arrow::float64())});
}

// The table has a two-part name, yet some tests write customers.id and others main.customers.id.
// Both have to resolve to the same column.
LogicalPlanPtr customers() {
  return scan("main.customers", {arrow::field("id", arrow::int64(), false), arrow::field("name", arrow::utf8())});
}

// Unwraps a result for use inside an expression. A failure is recorded with its error text and
// gives a null plan, since a fatal assertion is not possible in a function that returns a value.
LogicalPlanPtr must(Result<LogicalPlanPtr> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? *r : nullptr;
}

// A leaf defined outside the engine, as callers build them.
class RemoteQueryNode final : public UserDefinedLogicalNode {
 public:
  // A leaf has no input to derive a schema from, so the caller supplies it here.
  RemoteQueryNode(std::string sql, QualifiedSchemaPtr schema) : sql_(std::move(sql)), schema_(std::move(schema)) {}
  std::string name() const override { return "RemoteQuery"; }
  std::vector<LogicalPlanPtr> inputs() const override { return {}; }
  QualifiedSchemaPtr schema() const override { return schema_; }
  std::vector<ExprPtr> expressions() const override { return {}; }
  std::string explain_text() const override { return "RemoteQuery: sql=" + sql_; }
  // The arguments can be ignored because this node reports no expressions and no inputs, so there
  // is nothing to replace. The copy keeps the same text and shares the schema object.
  Result<UserDefinedNodePtr> with_exprs_and_inputs(std::vector<ExprPtr>, std::vector<LogicalPlanPtr>) const override {
    return UserDefinedNodePtr(std::make_shared<RemoteQueryNode>(*this));
  }
  // The cast gives null for another kind of node, which then counts as unequal. Schemas are
  // compared by value, so two nodes built apart can still be equal.
  bool equals(const UserDefinedLogicalNode& other) const override {
    auto* o = dynamic_cast<const RemoteQueryNode*>(&other);
    return o && o->sql_ == sql_ && o->schema_->equals(*schema_);
  }
  // Leaving the schema out is sound: equal nodes have equal text and so equal hashes. Nodes that
  // differ only in schema collide, and equals() tells them apart.
  size_t hash() const override { return std::hash<std::string>{}(sql_); }

 private:
  std::string sql_;
  QualifiedSchemaPtr schema_;
};

TEST(LogicalPlanTest, SchemasAndIndentedDisplay) {
  auto join = must(LogicalPlan::make(Join{orders(), customers(), {{col("orders.id"), col("customers.id")}}, nullptr,
                                          JoinType::Left, JoinConstraint::On, false}));
  // The right side of a left join becomes nullable.
  EXPECT_FALSE(join->schema()->field(0)->nullable());
  // Field 3 is customers.id, the first column after the three from orders. It is declared non-null
  // in its table, so its nullability here comes from the join alone.
  EXPECT_TRUE(join->schema()->field(3)->nullable());
  auto filter = must(LogicalPlan::make(Filter{binary(col("orders.revenue"), Operator::Gt, lit(10.0)), join}));
  auto agg = must(LogicalPlan::make(Aggregate{
      filter, {col("orders.region")}, {aggregate_fn(sum_fn(), {col("orders.revenue")})}}));
  // The 5 is the sort's own row limit, separate from the Limit node above, which is why the
  // display shows a fetch on both.
  auto sort = must(LogicalPlan::make(Sort{{SortExpr{col("orders.region"), true, false}}, agg, 5}));
  // Above an aggregate, its result is an ordinary column named after the expression. The whole
  // text "sum(orders.revenue)" has to be taken as that name, without splitting it at the dot.
  auto proj = must(LogicalPlan::make(Projection{{col("orders.region"), alias(col("sum(orders.revenue)"), "total")}, sort}));
  auto limit = must(LogicalPlan::make(Limit{2, 10, proj}));
  // The display puts the root first and indents each level by two more spaces. Both join inputs
  // sit at the same depth, left before right, and the last line has no newline.
  EXPECT_EQ(limit->display_indent(),
            "Limit: skip=2, fetch=10\n"
            "  Projection: orders.region, sum(orders.revenue) AS total\n"
            "    Sort: orders.region ASC NULLS LAST, fetch=5\n"
            "      Aggregate: groupBy=[[orders.region]], aggr=[[sum(orders.revenue)]]\n"
            "        Filter: orders.revenue > Float64(10.0)\n"
            "          Left Join: orders.id = customers.id\n"
            "            TableScan: orders\n"
            "            TableScan: main.customers");
  // The aliased column loses its qualifier while orders.region keeps its own, and ";N" marks a
  // nullable column.
  EXPECT_EQ(proj->schema()->to_string(), "[orders.region:Utf8;N, total:Float64;N]");
  // Field metadata survives scan, join, filter, aggregate and projection.
  EXPECT_EQ(proj->schema()->field(0)->metadata().at("semantic:smdl_type"), "text");
}

TEST(LogicalPlanTest, RepeatedScansAndJoinsShareTheirSchemasOnlyWhenEqual) {
  // Planning the same scan or join again finds the schema derived before;
  // another source under the same name, another name over the same
  // source, or other inputs get schemas of their own.
  auto fields = std::vector<arrow::FieldPtr>{arrow::field("id", arrow::int64(), false), arrow::field("v", arrow::utf8())};
  auto source = schema_table_source(arrow::schema(fields));
  auto scan_of = [](const TableSourcePtr& s, const std::string& name) {
    return LogicalPlan::make(TableScan{TableReference::parse(name), s, std::nullopt, {}, std::nullopt}).value();
  };
  auto a = scan_of(source, "t");
  auto b = scan_of(source, "t");
  // This compares schema pointers, so it holds only if the second scan reuses the object derived
  // for the first. Equal contents would not be enough.
  EXPECT_EQ(a->schema(), b->schema());
  auto renamed = scan_of(source, "u");
  EXPECT_NE(renamed->schema(), a->schema());
  EXPECT_EQ(renamed->schema()->qualifier(0)->table(), "u");
  // The name is again t but the columns differ. If schemas were found by name alone, this scan
  // would wrongly report the Int64 id of the first source.
  auto other_source =
      scan_of(schema_table_source(arrow::schema({arrow::field("id", arrow::int32()), arrow::field("w", arrow::utf8())})), "t");
  EXPECT_EQ(other_source->schema()->to_string(), "[t.id:Int32;N, t.w:Utf8;N]");
  EXPECT_EQ(a->schema()->to_string(), "[t.id:Int64, t.v:Utf8;N]");

  auto c = customers();
  auto cross = [](LogicalPlanPtr l, LogicalPlanPtr r) { return LogicalPlan::make(CrossJoin{std::move(l), std::move(r)}).value(); };
  auto j1 = cross(a, c);
  auto j2 = cross(b, c);
  // a and b are separate plans that share one schema object, and so do the joins built over them.
  EXPECT_EQ(j1->schema(), j2->schema());
  auto j3 = cross(renamed, c);
  EXPECT_NE(j3->schema(), j1->schema());
  EXPECT_EQ(j3->schema()->to_string(), "[u.id:Int64, u.v:Utf8;N, main.customers.id:Int64, main.customers.name:Utf8;N]");
  // A join that repeats a name is still refused the second time.
  EXPECT_FALSE(LogicalPlan::make(CrossJoin{a, b}).ok());
  EXPECT_FALSE(LogicalPlan::make(CrossJoin{a, b}).ok());
}

TEST(LogicalPlanTest, SchemaErrorsSurfaceWhenBuilding) {
  auto bad = LogicalPlan::make(Projection{{col("orders.nope")}, orders()});
  ASSERT_FALSE(bad.ok());
  // The error carries a kind besides its text, so a missing field can be told apart without
  // parsing the message.
  EXPECT_EQ(bad.error().schema_kind(), SchemaErrorKind::FieldNotFound);
  // Output columns need distinct qualified names, so selecting orders.id twice is refused unless
  // one of them gets an alias.
  auto dup = LogicalPlan::make(Projection{{col("orders.id"), col("orders.id")}, orders()});
  EXPECT_FALSE(dup.ok());
  auto cross = LogicalPlan::make(CrossJoin{orders(), orders()});
  EXPECT_FALSE(cross.ok());  // same qualified names twice
  // The alias replaces the qualifier, so orders.id becomes o2.id and the cross join no longer has
  // two columns of the same name.
  auto aliased = must(LogicalPlan::make(SubqueryAlias{orders(), TableReference::bare("o2")}));
  EXPECT_TRUE(LogicalPlan::make(CrossJoin{orders(), aliased}).ok());
}

TEST(LogicalPlanTest, RebuildFromExpressionsAndRecomputeSchema) {
  auto filter = must(LogicalPlan::make(Filter{binary(col("orders.id"), Operator::Gt, lit(1)), orders()}));
  auto proj = must(LogicalPlan::make(Projection{{col("orders.id"), col("orders.region")}, filter}));
  auto exprs = proj->expressions();
  ASSERT_EQ(exprs.size(), 2u);
  // with_new_exprs() expects the expressions in the order and number that expressions() gave them.
  // Only the second is changed here, so only the name of field 1 changes.
  exprs[1] = alias(exprs[1], "r");
  auto rebuilt = must(proj->with_new_exprs(exprs, proj->inputs()));
  EXPECT_EQ(rebuilt->schema()->field(1)->name(), "r");
  // One expression for a projection of two columns is refused; the count is part of the node's
  // shape.
  EXPECT_FALSE(proj->with_new_exprs({exprs[0]}, proj->inputs()).ok());

  auto join = must(LogicalPlan::make(Join{orders(), customers(), {{col("orders.id"), col("customers.id")}},
                                          binary(col("customers.name"), Operator::NotEq, lit("x")), JoinType::Inner,
                                          JoinConstraint::On, false}));
  auto jexprs = join->expressions();
  // The key pair is reported as a single equality and the extra filter follows it, which makes two
  // expressions, not three.
  ASSERT_EQ(jexprs.size(), 2u);
  EXPECT_EQ(jexprs[0]->to_string(), "orders.id = customers.id");
  // The rebuild has to take the equality apart again into its left and right key. If it were left
  // in the filter instead, the new join would not equal the old one.
  auto rejoined = must(join->with_new_exprs(jexprs, join->inputs()));
  EXPECT_TRUE(rejoined->equals(*join));
  EXPECT_TRUE(must(join->recompute_schema())->schema()->equals(*join->schema()));
}

TEST(LogicalPlanTest, RebuildOverNewInputsFollowsTheirSchemas) {
  // Same table with revenue as a non-null integer: every node above must
  // take the new type and nullability, not keep its old schema.
  auto int_orders = scan("orders", {arrow::field("id", arrow::int64(), false),
                                    arrow::field("region", arrow::utf8(), true, {{"semantic:smdl_type", "text"}}),
                                    arrow::field("revenue", arrow::int64(), false)});
  using Build = std::function<LogicalPlan::Node(LogicalPlanPtr)>;
  // Each entry builds one kind of node over whatever input it is given. The loop can therefore
  // make the same node over the Float64 table and over the Int64 one.
  const std::vector<std::pair<const char*, Build>> cases = {
      {"projection", [](LogicalPlanPtr in) -> LogicalPlan::Node {
         // The second column is computed, so its type has to be derived again: Float64 + Int64 is
         // Float64, but Int64 + Int64 is Int64.
         return Projection{{col("orders.revenue"), binary(col("orders.revenue"), Operator::Plus, lit(1))}, in};
       }},
      {"aggregate", [](LogicalPlanPtr in) -> LogicalPlan::Node {
         return Aggregate{in, {col("orders.region")}, {aggregate_fn(sum_fn(), {col("orders.revenue")})}};
       }},
      {"filter", [](LogicalPlanPtr in) -> LogicalPlan::Node {
         return Filter{binary(col("orders.id"), Operator::Gt, lit(1)), in};
       }},
      {"sort", [](LogicalPlanPtr in) -> LogicalPlan::Node { return Sort{{SortExpr{col("orders.id")}}, in, 3}; }},
      {"alias", [](LogicalPlanPtr in) -> LogicalPlan::Node { return SubqueryAlias{in, TableReference::bare("o")}; }},
      {"right join", [](LogicalPlanPtr in) -> LogicalPlan::Node {
         // Here orders is the left side of a right join, so its columns become nullable even where
         // int_orders declares them non-null. The type changes while the nullability has to come
         // from the join.
         return Join{in, customers(), {{col("orders.id"), col("customers.id")}}, nullptr, JoinType::Right,
                     JoinConstraint::On, false};
       }},
      {"cross join", [](LogicalPlanPtr in) -> LogicalPlan::Node { return CrossJoin{customers(), in}; }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    auto node = must(LogicalPlan::make(build(orders())));
    auto inputs = node->inputs();
    // The orders input is found by its schema because its position varies: first in the right
    // join, second in the cross join. The customers input stays as it is.
    for (auto& in : inputs) {
      if (in->schema()->equals(*orders()->schema())) in = int_orders;
    }
    auto rebuilt = must(node->with_new_inputs(inputs));
    auto fresh = must(LogicalPlan::make(build(int_orders)));
    // The node made directly over the new table is the yardstick, so a rebuilt node that kept any
    // part of its old schema would differ. The text comparison comes first because it shows the
    // differing column when it fails.
    EXPECT_EQ(rebuilt->schema()->to_string(), fresh->schema()->to_string());
    EXPECT_TRUE(rebuilt->schema()->equals(*fresh->schema()));
    EXPECT_TRUE(rebuilt->equals(*fresh));
    // Over an equal input (another object) the node keeps an equal schema.
    auto again = must(node->with_new_inputs(must(LogicalPlan::make(build(orders())))->inputs()));
    EXPECT_TRUE(again->schema()->equals(*node->schema()));
    // Each node in the table has at least one input, so an empty list is refused for every one of
    // them.
    EXPECT_FALSE(node->with_new_inputs({}).ok());
  }
  // A new input the node's expressions no longer resolve against fails.
  auto proj = must(LogicalPlan::make(Projection{{col("orders.revenue")}, orders()}));
  // customers has no revenue column, so the projection cannot derive a schema. An error is wanted
  // here, not a node that keeps its former one.
  EXPECT_FALSE(proj->with_new_inputs({customers()}).ok());
}

TEST(LogicalPlanTest, ExtensionNodesTakePartInPlans) {
  // The field has no qualifier, which is why the projection below can name it as plain a.
  auto schema = QualifiedSchema::make({{std::nullopt, arrow::field("a", arrow::int64())}}).value();
  auto node = std::make_shared<RemoteQueryNode>("SELECT 1", schema);
  auto ext = must(LogicalPlan::make(Extension{node}));
  auto proj = must(LogicalPlan::make(Projection{{col("a")}, ext}));
  // An extension node prints the text from its own explain_text(), indented like a built-in node,
  // while display_name() takes the short text from name().
  EXPECT_EQ(proj->display_indent(), "Projection: a\n  RemoteQuery: sql=SELECT 1");
  EXPECT_EQ(ext->display_name(), "RemoteQuery");
  auto other = must(LogicalPlan::make(Extension{std::make_shared<RemoteQueryNode>("SELECT 1", schema)}));
  // The two extensions wrap different objects, so this goes through the node's own equals() and
  // not through a pointer comparison.
  EXPECT_TRUE(ext->equals(*other));
  // RemoteQueryNode does not override this method, so the base class answers, with one entry for
  // this one-column schema.
  EXPECT_EQ(node->prevent_predicate_push_down_columns().size(), 1u);
}

// Puts any predicate in a filter over orders. The predicate need not hold a subquery; the visit
// test below passes a plain true.
LogicalPlanPtr with_subquery(ExprPtr predicate) {
  return must(LogicalPlan::make(Filter{std::move(predicate), orders()}));
}

TEST(PlanWalkTest, SubqueryAwareBottomUpOrder) {
  auto inner = must(LogicalPlan::make(Projection{{col("customers.id")}, customers()}));
  auto plan = with_subquery(make_expr(InSubquery{col("orders.id"), Subquery{inner, {}}, false}));
  std::vector<std::string> order;
  // The callback notes each node and reports no change, so the recorded order shows the walk
  // itself.
  auto r = transform_up_with_subqueries(plan, [&](const LogicalPlanPtr& p) -> Result<Transformed<LogicalPlanPtr>> {
    order.push_back(p->node_text());
    return Transformed<LogicalPlanPtr>::no(p);
  });
  ASSERT_TRUE(r.ok());
  // The subquery's plan comes first, from its scan upward, then the filter's own input, and the
  // filter last. By the time a callback sees a node, the plans inside its expressions have been
  // handled.
  EXPECT_EQ(order, (std::vector<std::string>{"TableScan: main.customers", "Projection: customers.id",
                                             "TableScan: orders", "Filter: orders.id IN (<subquery>)"}));
  // The plain walk does not enter subqueries.
  order.clear();
  ASSERT_TRUE(transform_up(plan, [&](const LogicalPlanPtr& p) -> Result<Transformed<LogicalPlanPtr>> {
                order.push_back(p->node_text());
                return Transformed<LogicalPlanPtr>::no(p);
              }).ok());
  // Only the scan of orders and the filter are left; the two nodes of the subquery are skipped.
  EXPECT_EQ(order.size(), 2u);

  // A rewrite inside the subquery is carried into the outer expression.
  auto rewritten = transform_up_with_subqueries(plan, [&](const LogicalPlanPtr& p) -> Result<Transformed<LogicalPlanPtr>> {
    // The new Limit holds the projection it replaces. This ends because a bottom-up walk does not
    // go into what the callback returns; otherwise the same projection would be wrapped again and
    // again.
    if (p->is<Projection>()) return Transformed<LogicalPlanPtr>::yes(must(LogicalPlan::make(Limit{0, 1, p})));
    return Transformed<LogicalPlanPtr>::no(p);
  });
  ASSERT_TRUE(rewritten.ok());
  // The change happened inside an expression of the filter, so the flag has to pass from the
  // subquery through that expression to the outer plan.
  EXPECT_TRUE(rewritten->transformed);
  auto* f = rewritten->data->as<Filter>();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->predicate->as<InSubquery>()->subquery.plan->is<Limit>());
}

TEST(PlanWalkTest, TopDownVisitCanStop) {
  auto plan = must(LogicalPlan::make(Projection{{col("orders.id")}, with_subquery(lit(true))}));
  int visited = 0;
  auto r = visit_plan(plan, [&](const LogicalPlanPtr& p) -> Result<TreeNodeRecursion> {
    ++visited;
    // Stop ends the whole walk and not just this branch. The plan is Projection, Filter, TableScan
    // from the top, so two nodes are visited and the scan is never reached.
    return p->is<Filter>() ? TreeNodeRecursion::Stop : TreeNodeRecursion::Continue;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, TreeNodeRecursion::Stop);
  EXPECT_EQ(visited, 2);
}

TEST(PlanWalkTest, NamesArePreservedExceptWhereNodesDoNotOutput) {
  // A column without an alias is named after its expression, here "Int64(1) + Int64(1)". Any
  // rewrite of the expression would therefore rename the output.
  auto proj = must(LogicalPlan::make(Projection{{binary(lit(1), Operator::Plus, lit(1)), col("orders.id")}, orders()}));
  auto fold = [](const ExprPtr& e) -> Result<Transformed<ExprPtr>> {
    if (e->is<BinaryExpr>()) return Transformed<ExprPtr>::yes(lit(2));
    return Transformed<ExprPtr>::no(e);
  };
  auto r = map_expressions_preserving_names(proj, fold);
  ASSERT_TRUE(r.ok());
  // Folding alone would rename the column to Int64(2), so the former name is put back as an alias.
  // orders.id was not changed and gets none.
  EXPECT_EQ(r->data->node_text(), "Projection: Int64(2) AS Int64(1) + Int64(1), orders.id");
  // Nodes above refer to columns by name, and an equal schema means that they still resolve after
  // the rewrite.
  EXPECT_TRUE(r->data->schema()->equals(*proj->schema()));

  auto filter = must(LogicalPlan::make(Filter{binary(lit(1), Operator::Plus, lit(1)), orders()}));
  auto f = map_expressions_preserving_names(filter, fold);
  ASSERT_TRUE(f.ok());
  // A filter's predicate is not an output column, so there is no name to keep and no alias is
  // added.
  EXPECT_EQ(f->data->node_text(), "Filter: Int64(2)");
}

TEST(PlanWalkTest, PlaceholdersAreCollectedAndReplaced) {
  auto inner = must(LogicalPlan::make(
      Filter{binary(col("customers.name"), Operator::Eq, placeholder("$2", arrow::utf8())), customers()}));
  // $1 sits in the outer filter and $2 in the plan inside Exists, so collecting and replacing both
  // have to go into subqueries.
  auto plan = must(LogicalPlan::make(Projection{
      {col("orders.id")},
      with_subquery(and_(binary(col("orders.id"), Operator::Gt, placeholder("$1", arrow::int64())),
                         make_expr(Exists{Subquery{inner, {}}, false})))}));
  auto types = placeholder_types(plan);
  ASSERT_TRUE(types.ok());
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ((*types)[0].first, "$1");
  EXPECT_EQ((*types)[0].second->to_string(), "Int64");
  EXPECT_EQ((*types)[1].first, "$2");

  // A text value for an Int64 placeholder is cast to it.
  auto replaced = replace_placeholders(plan, ParamValues{{ScalarValue::utf8("7"), ScalarValue::utf8("bob")}, {}});
  ASSERT_TRUE(replaced.ok()) << replaced.error().to_string();
  auto* filter = (*replaced)->inputs()[0]->as<Filter>();
  ASSERT_NE(filter, nullptr);
  // The text "7" has become the literal Int64(7) itself, not a cast around a text literal. The
  // comparison with $1 is the left side of the AND, hence index 0.
  EXPECT_EQ(split_conjunction(filter->predicate)[0]->to_string(), "orders.id > Int64(7)");
  // With a single value nothing is left for $2. The call fails as a whole instead of returning a
  // plan with a placeholder still in it.
  auto missing = replace_placeholders(plan, ParamValues{{ScalarValue::int64(1)}, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "Error during planning: No value found for placeholder with id $2");
}

TEST(PlanWalkTest, DeepPlansAreAnErrorNotACrash) {
  LogicalPlanPtr p = orders();
  // Each step adds one node over a finished plan, so building stays shallow in calls however deep
  // the plan gets. The result is a few levels past kMaxTreeDepth.
  for (size_t i = 0; i < kMaxTreeDepth + 5; ++i) p = must(LogicalPlan::make(Limit{0, 1, p}));
  auto r = transform_up(p, [](const LogicalPlanPtr& x) { return Result<Transformed<LogicalPlanPtr>>(Transformed<LogicalPlanPtr>::no(x)); });
  EXPECT_FALSE(r.ok());
  // Display and equality are iterative and still work.
  EXPECT_FALSE(p->display_indent().empty());
  EXPECT_TRUE(p->equals(*p));
}

}  // namespace
}  // namespace quayside::hearth

#include "hearth/plan_builder.h"

namespace quayside::hearth {
namespace {

// The builder's join: keys written the other way round are swapped onto
// their sides; a key that reads neither input is refused.
TEST(PlanBuilderTest, JoinKeysAreNormalisedToTheirSides) {
  // The key pair is written with customers first although orders is the left input. The builder
  // swaps it, so the text below shows orders.id on the left, while the extra filter stays as
  // written.
  auto joined = must(PlanBuilder::from(orders())
                         .join(customers(), JoinType::Inner,
                               {{col("main.customers.id"), col("orders.id")}},
                               binary(col("orders.region"), Operator::Eq, col("main.customers.name")))
                         .build());
  EXPECT_EQ(joined->node_text(),
            "Inner Join: orders.id = main.customers.id Filter: orders.region = main.customers.name");

  auto unknown = PlanBuilder::from(orders())
                     .join(customers(), JoinType::Inner, {{col("orders.nosuch"), col("main.customers.id")}})
                     .build();
  // The calls on the builder are chained without a check in between, and a failure in join() comes
  // out of build().
  ASSERT_FALSE(unknown.ok());
  // The key is in neither input, and the message lists the columns of the left one.
  EXPECT_EQ(unknown.error().to_string(),
            "Schema error: No field named orders.nosuch. Valid fields are orders.id, orders.region, orders.revenue.");

  // Both keys from the same side: the right key is not in the right input.
  auto same_side = PlanBuilder::from(orders())
                       .join(customers(), JoinType::Inner, {{col("orders.id"), col("orders.revenue")}})
                       .build();
  ASSERT_FALSE(same_side.ok());
  // orders.id is accepted as the left key, so orders.revenue has to come from the right input.
  // That is why the message lists the columns of customers.
  EXPECT_EQ(same_side.error().to_string(),
            "Schema error: No field named orders.revenue. Valid fields are main.customers.id, main.customers.name.");

  auto cross = must(PlanBuilder::from(orders()).cross_join(customers()).build());
  // A cross join has no keys and no filter, so nothing follows the colon and its space.
  EXPECT_EQ(cross->node_text(), "Cross Join: ");
}

}  // namespace
}  // namespace quayside::hearth
