#include <gtest/gtest.h>

#include <fmt/format.h>

#include "metadata/graph/semantic_graph.h"
#include "metadata_graph/model_builder.h"

namespace quayside::metadata {
namespace {

using namespace testing;  // NOLINT

SemanticGraph graph_of(const std::shared_ptr<const Metadata>& m) {
  return SemanticGraph::build(*m, sqlparser::postgres_dialect());
}

std::vector<std::string> messages(const Status<std::vector<ValidationError>>& status) {
  std::vector<std::string> out;
  if (!status.ok()) {
    for (const ValidationError& e : status.error()) out.push_back(e.message());
  }
  return out;
}

TEST(SemanticGraphFixture, DependenciesOrderAndIssues) {
  auto m = model(fixture_entities());
  SemanticGraph g = graph_of(m);
  const EntityNode* orders = g.entity("orders");
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->label, "orders");
  // Measures in dependency order: independent ones by name, derived last.
  EXPECT_EQ(orders->measure_order.back(), "revenue_per_order");
  EXPECT_TRUE(orders->cyclic_measures.empty());
  EXPECT_EQ(orders->physical_columns,
            (std::set<std::string>{"amount", "created_at", "customer_id", "gift_flag", "id", "qty",
                                   "status", "tenant_id", "weight_kg"}));
  EXPECT_EQ(orders->referenced_entities, std::set<std::string>{});
  EXPECT_EQ(*g.field_dependencies("orders", "revenue_per_order"),
            (std::vector<GraphFieldRef>{{"orders", "order_count"}, {"orders", "revenue"}}));
  EXPECT_EQ(*g.reachable_fields("orders", "revenue_per_order"),
            (std::vector<GraphFieldRef>{{"orders", "amount"},
                                        {"orders", "id"},
                                        {"orders", "order_count"},
                                        {"orders", "revenue"},
                                        {"orders", "revenue_per_order"}}));
  EXPECT_TRUE(g.validate_for_query({{"orders", "revenue"}, {"orders", "revenue_per_order"}}).ok());
  // Join expressions of every relationship, with the fields they mention.
  EXPECT_EQ(*g.relationship_dependencies("customer", "orders", "customers"),
            (std::set<GraphFieldRef>{{"customers", "id"}, {"orders", "customer_id"}}));
  EXPECT_NE(g.parsed_relationship_expr("product", "order_items", "products"), nullptr);
  EXPECT_EQ(g.parsed_relationship_expr("product", "orders", "products"), nullptr);
  // gift_revenue's filter feeds the column set.
  EXPECT_TRUE(g.field_refs("orders", "gift_revenue")->filter_refs.has_value());
}

TEST(SemanticGraph, InvalidExpressionsAndMeasureDefinitions) {
  auto m = model({table_entity(
      "orders", {dim("broken", "a +"), dim("amount", "amount")},
      {measure("line_total", "price * quantity", std::nullopt),
       measure("ok_total", "price * quantity"), measure("avg_order", "ok_total / 2", std::nullopt),
       measure("bad_filter", "amount", AggregationType::Sum, DataType::Number, "(")})});
  SemanticGraph g = graph_of(m);
  const FieldNode* broken = g.field_refs("orders", "broken");
  ASSERT_EQ(broken->issues.size(), 1u);
  EXPECT_TRUE(broken->refs.identifiers.empty());
  EXPECT_FALSE(broken->expression.has_value());
  EXPECT_EQ(messages(g.validate_for_query({{"orders", "broken"}})).at(0).rfind(
                "Invalid dimension expression for orders.broken: failed to parse SQL expression 'a +'",
                0),
            0u);
  EXPECT_EQ(messages(g.validate_for_query({{"orders", "line_total"}})),
            std::vector<std::string>{"Invalid measure definition for orders.line_total: missing "
                                     "aggregation_type and no measure or dimension references"});
  EXPECT_TRUE(g.validate_for_query({{"orders", "ok_total"}, {"orders", "avg_order"}}).ok());
  auto filter_errors = messages(g.validate_for_query({{"orders", "bad_filter"}}));
  ASSERT_EQ(filter_errors.size(), 1u);
  EXPECT_EQ(filter_errors[0].rfind("Invalid measure filter for orders.bad_filter:", 0), 0u);
}

// The same text in different places names different things: a field of
// its own entity, a column, the field itself, another entity's field; the
// same broken text fails in each field that holds it.
TEST(SemanticGraph, RepeatedExpressionTextsResolvePerField) {
  auto m = model({
      table_entity("a", {dim("x", "x"), dim("total", "x + y"), dim("y", "y"), dim("bad", "x +")},
                   {measure("sum_y", "y")}),
      table_entity("b", {dim("total", "x + y"), dim("x", "x + y"), dim("bad", "x +")},
                   {measure("y", "x + y", std::nullopt)}),
      table_entity("c", {dim("other", "a.x"), dim("a", "a.x")}),
  });
  SemanticGraph g = graph_of(m);
  using R = IdentifierRef;
  struct Case {
    const char* entity;
    const char* field;
    std::vector<IdentifierRef> refs;
  };
  const std::vector<Case> cases = {
      {"a", "x", {R::column("x")}},
      {"a", "total", {R::dimension("x"), R::dimension("y")}},
      {"a", "y", {R::column("y")}},
      {"a", "sum_y", {R::dimension("y")}},
      {"b", "total", {R::dimension("x"), R::measure("y")}},
      {"b", "x", {R::column("x"), R::measure("y")}},
      {"b", "y", {R::dimension("x"), R::column("y")}},
      {"c", "other", {R::qualified("a", "x")}},
      {"c", "a", {R::qualified("a", "x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}.{}", c.entity, c.field));
    const FieldNode* node = g.field_refs(c.entity, c.field);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->refs.identifiers, c.refs);
    EXPECT_TRUE(node->expression.has_value());
  }
  for (const char* entity : {"a", "b"}) {
    const FieldNode* bad = g.field_refs(entity, "bad");
    ASSERT_EQ(bad->issues.size(), 1u) << entity;
    EXPECT_FALSE(bad->expression.has_value()) << entity;
  }
}

TEST(SemanticGraph, MeasureOrderCyclesAndCircularReferences) {
  auto m = model({table_entity(
      "orders", {dim("x", "y"), dim("y", "x")},
      {measure("zeta", "z"), measure("alpha", "q"), measure("a", "col"),
       measure("b", "a * 2", std::nullopt), measure("c", "b + a", std::nullopt),
       measure("d", "e", std::nullopt), measure("e", "d", std::nullopt)})});
  SemanticGraph g = graph_of(m);
  const EntityNode* orders = g.entity("orders");
  EXPECT_EQ(orders->measure_order, (std::vector<std::string>{"a", "alpha", "zeta", "b", "c"}));
  EXPECT_EQ(orders->cyclic_measures, (std::set<std::string>{"d", "e"}));
  // No measure reading another (the common case): name order, whatever the
  // declaration order, and nothing cyclic.
  auto plain = model({table_entity("items", {dim("x", "c")},
                                   {measure("zeta", "z"), measure("m10", "q"), measure("m9", "x"),
                                    measure("Alpha", "col")})});
  SemanticGraph plain_graph = graph_of(plain);
  const EntityNode* items = plain_graph.entity("items");
  EXPECT_EQ(items->measure_order, (std::vector<std::string>{"Alpha", "m10", "m9", "zeta"}));
  EXPECT_TRUE(items->cyclic_measures.empty());
  EXPECT_EQ(*g.field_refs("orders", "x")->cycle,
            (std::vector<GraphFieldRef>{{"orders", "x"}, {"orders", "y"}, {"orders", "x"}}));
  EXPECT_EQ(messages(g.validate_for_query({{"orders", "x"}})),
            std::vector<std::string>{"Circular reference: orders.x \u2192 orders.y \u2192 orders.x"});
  EXPECT_EQ(messages(g.validate_for_query({{"orders", "d"}, {"orders", "e"}})),
            (std::vector<std::string>{
                "Circular dependency in orders.d",
                "Circular reference: orders.d \u2192 orders.e \u2192 orders.d",
                "Circular dependency in orders.e",
                "Circular reference: orders.e \u2192 orders.d \u2192 orders.e"}));
}

TEST(SemanticGraph, CrossEntityReferencesPathsAndEntityIssues) {
  auto m = model({
      table_entity("orders", {dim("region", "customers.region"), dim("total", "customers.ltv"),
                              dim("store_region", "regions.name")},
                   {}, {rel("c", "orders", "customers", "orders.cid = customers.id"),
                        rel("s", "orders", "stores", "orders.sid = stores.id")}),
      table_entity("customers", {dim("region", "region"), dim("id", "id")}, {},
                   {rel("r", "customers", "regions", "customers.rid = regions.id"),
                    rel("back", "customers", "orders", "(")}),
      table_entity("stores", {dim("id", "id")}, {},
                   {rel("r", "stores", "regions", "stores.rid = regions.id")}),
      table_entity("regions", {dim("name", "name"), dim("id", "id")}),
      query_entity("q", "SELECT 1", {dim("n", "customers.region")}),
  });
  SemanticGraph g = graph_of(m);
  EXPECT_TRUE(g.validate_for_query({{"orders", "region"}}).ok());
  ASSERT_NE(g.join_path("orders", "customers"), nullptr);
  EXPECT_TRUE(g.join_path("orders", "customers")->at(0).parsed_expression.has_value());
  EXPECT_EQ(messages(g.validate_for_query({{"orders", "total"}})),
            std::vector<std::string>{"Unknown field: customers.ltv"});
  EXPECT_EQ(messages(g.validate_for_query({{"orders", "store_region"}})),
            std::vector<std::string>{
                "Ambiguous relationship path from 'orders' to 'regions'.\n"
                "Path 1: orders -> customers -> regions\n"
                "Path 2: orders -> stores -> regions\n"
                "Cross-entity references must resolve to a unique relationship path. Fix: remove "
                "one path, or disambiguate via an explicit relationship-name qualifier."});
  // Paths follow declared directions only; an unparsable join has no entry.
  EXPECT_EQ(g.relationship_exprs().count({"back", "customers", "orders"}), 0u);
  EXPECT_EQ(messages(g.validate_for_query({{"q", "n"}})),
            std::vector<std::string>{"No join path from q to customers"});
  EXPECT_EQ(g.entity("q")->issues,
            std::vector<std::string>{"Query-based entity 'q' has cross-entity references "
                                     "{\"customers\"}, which are not supported"});
  EXPECT_FALSE(g.reachable_fields("nowhere", "x").ok());
  EXPECT_EQ(*g.reachable_fields("regions", "id"), (std::vector<GraphFieldRef>{{"regions", "id"}}));
}

// What each field's walk records: the qualified fields it reaches through
// any chain (fields read only columns, named twice, unknown, reached by a
// filter or across entities), its cycle, and the entities it reaches.
TEST(SemanticGraph, WalkRecordsReachedFieldsAndCycles) {
  auto m = model({
      table_entity("a",
                   {dim("plain", "c"), dim("twice", "b.x || b.x"), dim("both", "b.x || b.y"),
                    dim("via_local", "twice || b.y"), dim("unknown", "b.missing"),
                    dim("deep", "b.chain"), dim("loop", "b.back")},
                   {measure("filtered", "amount", AggregationType::Sum, DataType::Number,
                            "b.x = 'k'")},
                   {rel("ab", "a", "b", "a.id = b.id")}),
      table_entity("b", {dim("x", "x"), dim("y", "y"), dim("chain", "c.z"), dim("back", "a.loop")},
                   {}, {rel("bc", "b", "c", "b.id = c.id"), rel("ba", "b", "a", "b.id = a.id")}),
      table_entity("c", {dim("z", "z")}),
  });
  SemanticGraph g = graph_of(m);
  struct Case {
    const char* entity;
    const char* field;
    std::set<GraphFieldRef> reachable;
    bool cyclic;
  };
  const std::vector<Case> cases = {
      {"a", "plain", {}, false},
      {"a", "twice", {{"b", "x"}}, false},
      {"a", "both", {{"b", "x"}, {"b", "y"}}, false},
      {"a", "via_local", {{"b", "x"}, {"b", "y"}}, false},
      {"a", "unknown", {{"b", "missing"}}, false},
      {"a", "deep", {{"b", "chain"}, {"c", "z"}}, false},
      {"a", "filtered", {{"b", "x"}}, false},
      {"a", "loop", {}, true},
      {"b", "x", {}, false},
      {"b", "chain", {{"c", "z"}}, false},
      {"c", "z", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}.{}", c.entity, c.field));
    const FieldNode* node = g.field_refs(c.entity, c.field);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->cycle.has_value(), c.cyclic);
    if (!c.cyclic) {
      EXPECT_EQ(node->reachable_refs, c.reachable);
    }
  }
  EXPECT_EQ(g.entity("a")->referenced_entities, (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(g.entity("c")->referenced_entities, (std::set<std::string>{}));
}

// A later entity of the same name replaces the earlier one whole: what the
// earlier one's fields reached is gone, the later one's fields are walked.
TEST(SemanticGraph, LaterEntityOfTheSameNameReplacesTheEarlier) {
  auto m = model({
      table_entity("a", {dim("far", "b.x"), dim("loop", "a.loop2"), dim("loop2", "a.loop")}),
      table_entity("b", {dim("x", "x"), dim("back", "a.near")}),
      table_entity("a", {dim("near", "c"), dim("other", "b.x")}),
  });
  SemanticGraph g = graph_of(m);
  EXPECT_EQ(g.field_refs("a", "far"), nullptr);
  EXPECT_EQ(g.field_refs("a", "loop"), nullptr);
  ASSERT_NE(g.field_refs("a", "other"), nullptr);
  EXPECT_EQ(g.field_refs("a", "other")->reachable_refs, (std::set<GraphFieldRef>{{"b", "x"}}));
  EXPECT_FALSE(g.field_refs("a", "other")->cycle.has_value());
  EXPECT_EQ(g.field_refs("b", "back")->reachable_refs, (std::set<GraphFieldRef>{{"a", "near"}}));
  EXPECT_EQ(g.entity("a")->referenced_entities, (std::set<std::string>{"b"}));
  EXPECT_EQ(g.entity("b")->referenced_entities, (std::set<std::string>{"a"}));
}

// Each field names the previous one twice: walking every path would take
// 2^n steps; the walk must remember what it explored.
TEST(SemanticGraph, DoublyReferencedChainBuildsQuickly) {
  std::vector<Dimension> dims = {dim("f0", "c")};
  for (int i = 1; i < 200; ++i) {
    dims.push_back(dim(fmt::format("f{}", i), fmt::format("f{} + f{}", i - 1, i - 1)));
  }
  SemanticGraph g = graph_of(model({table_entity("t", dims)}));
  EXPECT_FALSE(g.field_refs("t", "f199")->cycle.has_value());
  EXPECT_TRUE(g.validate_for_query({{"t", "f199"}}).ok());
  EXPECT_EQ(g.reachable_fields("t", "f199")->size(), 200u);
}

// A chain longer than the walk allows is reported, not followed until the
// stack runs out.
TEST(SemanticGraph, VeryLongChainIsBoundedAndReported) {
  std::vector<Dimension> dims = {dim("f0", "c")};
  for (int i = 1; i < 3000; ++i) dims.push_back(dim(fmt::format("f{}", i), fmt::format("f{}", i - 1)));
  SemanticGraph g = graph_of(model({table_entity("t", dims)}));
  auto errors = messages(g.validate_for_query({{"t", "f2999"}}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Dependency chain of t.", 0), 0u) << errors[0];
  EXPECT_FALSE(g.reachable_fields("t", "f2999").ok());
}

TEST(SemanticGraph, EmptyModel) {
  SemanticGraph g = graph_of(model({}));
  EXPECT_TRUE(g.entities().empty());
}

}  // namespace
}  // namespace quayside::metadata

namespace quayside::metadata {
namespace {

// A parse error inside a plain quoted expression points at the character
// the parser stopped at; other forms keep the whole expression span.
TEST(SemanticGraph, ParseErrorSpansNarrowToTheFailingCharacter) {
  const std::string file = "dimension \"x\" {\n  expr = \"a + )\"\n}\n";
  auto map = std::make_shared<SourceMap>();
  const BytePos base = map->add_file("x.smdl", file);
  const size_t at = file.find("\"a + )\"");
  Dimension broken = testing::dim("x", "a + )");
  broken.spans.expr = Span{static_cast<BytePos>(base + at), static_cast<BytePos>(base + at + 7)};
  Dimension escaped = broken;
  escaped.name = "y";
  escaped.expr = "a + )";
  escaped.spans.expr = Span{static_cast<BytePos>(base + at), static_cast<BytePos>(base + at + 6)};
  Metadata m("1", "c", "C", "main", "postgres", {testing::table_entity("t", {broken, escaped})}, {}, {},
             map);
  SemanticGraph g = SemanticGraph::build(m, sqlparser::postgres_dialect());
  const FieldIssue& issue = g.field_refs("t", "x")->issues.at(0);
  ASSERT_TRUE(issue.span().has_value());
  EXPECT_EQ(map->snippet(*issue.span()), std::optional<std::string_view>(")"));
  // Not a whole quoted string: the recorded span stays.
  EXPECT_EQ(g.field_refs("t", "y")->issues.at(0).span(), escaped.spans.expr);
}

}  // namespace
}  // namespace quayside::metadata

namespace quayside::metadata {
namespace {

// The fixture layer's graph as a table: per entity its measure order and
// issues, per field with dependencies its dependency list.
TEST(SemanticGraphFixture, GraphTable) {
  SemanticGraph g = SemanticGraph::build(*testing::model(testing::fixture_entities()),
                                         sqlparser::postgres_dialect());
  std::vector<std::string> lines;
  for (const auto& [name, entity] : g.entities()) {
    lines.push_back(fmt::format("{} order=[{}] cyclic=[{}] issues=[{}] columns={}", name,
                                fmt::join(entity.measure_order, ","),
                                fmt::join(entity.cyclic_measures, ","), fmt::join(entity.issues, ";"),
                                entity.physical_columns.size()));
    for (const auto& [field, node] : entity.fields) {
      auto deps = g.field_dependencies(name, field);
      if (deps->empty()) continue;
      std::vector<std::string> shown;
      for (const GraphFieldRef& d : *deps) shown.push_back(d.display());
      lines.push_back(fmt::format("  {} -> {}", field, fmt::join(shown, ",")));
    }
  }
  for (const auto& [pair, path] : g.join_paths()) {
    lines.push_back(fmt::format("path {}->{} hops={}", pair.first, pair.second, path.size()));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "customers order=[] cyclic=[] issues=[] columns=3",
                       "order_items order=[units] cyclic=[] issues=[] columns=3",
                       "orders order=[average_amount,customers_served,gift_revenue,median_amount,"
                       "order_count,revenue,revenue_per_order] cyclic=[] issues=[] columns=9",
                       "  average_amount -> orders.amount",
                       "  customers_served -> orders.customer_id",
                       "  gift_revenue -> orders.amount",
                       "  median_amount -> orders.amount",
                       "  order_count -> orders.id",
                       "  order_date -> orders.created_at",
                       "  revenue -> orders.amount",
                       "  revenue_per_order -> orders.order_count,orders.revenue",
                       "products order=[] cyclic=[] issues=[] columns=2",
                       "shipments order=[] cyclic=[] issues=[] columns=2",
                   }));
  EXPECT_TRUE(g.validate_for_query({{"orders", "revenue_per_order"}, {"orders", "status"},
                                    {"customers", "region"}, {"order_items", "units"}})
                  .ok());
}

}  // namespace
}  // namespace quayside::metadata
