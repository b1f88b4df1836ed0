#include "metadata/lineage/selector.h"

#include <gtest/gtest.h>

#include "metadata_lineage/lineage_fixture.h"

namespace quayside::metadata::lineage {
namespace {

using namespace testing;
using P = PhysicalColumnSelector;
using S = LineageSelector;
using K = LineageSelectorError::Kind;

const LoadedFixture& fixture() {
  static const LoadedFixture loaded = load_fixture();
  return loaded;
}

TEST(LineageSelectorTest, ParsesEachForm) {
  const std::vector<std::pair<std::string, S>> cases = {
      {"orders", S{S::Entity{"orders"}}},
      {"entity:a.b", S{S::Entity{"a.b"}}},
      {" orders", S{S::Entity{" orders"}}},
      {"Entity:orders", S{S::Entity{"Entity:orders"}}},
      {"entity:\"x\"", S{S::Entity{"\"x\""}}},
      {"orders.amount", S{S::Field{"orders", "amount"}}},
      {"field:orders.amount", S{S::Field{"orders", "amount"}}},
      {"field:\"o.amount", S{S::Field{"\"o", "amount"}}},
      {"physical:orders.id", S{P{P::Table{"orders", "id"}}}},
      {"physical:sales.orders.id", S{P{P::SchemaTable{"sales", "orders", "id"}}}},
      {"physical:\"sales.eu\".region", S{P{P::Table{"sales.eu", "region"}}}},
      {"physical:t.\"a\"\"b\"", S{P{P::Table{"t", "a\"b"}}}},
      {"physical:t.\"\xc3\xa9.\"", S{P{P::Table{"t", "\xc3\xa9."}}}},
      {"physical_query:orders.total", S{P{P::Query{"orders", "total"}}}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = S::parse(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(LineageSelectorTest, ErrorsCarryTheirText) {
  struct Case {
    std::string text;
    K kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", K::Empty, "selector cannot be empty"},
      {"entity:", K::EmptyEntity, "entity selector cannot be empty"},
      {"field:", K::InvalidEntityField, "expected selector in entity.field form, got ''"},
      {"field:orders", K::InvalidEntityField, "expected selector in entity.field form, got 'orders'"},
      {"sales.orders.amount", K::InvalidEntityField, "expected selector in entity.field form, got 'sales.orders.amount'"},
      {".amount", K::InvalidEntityField, "expected selector in entity.field form, got '.amount'"},
      {"orders.", K::InvalidEntityField, "expected selector in entity.field form, got 'orders.'"},
      {"physical:", K::InvalidPhysical,
       "expected physical selector in table.column or schema.table.column form, got ''"},
      {"physical:orders", K::InvalidPhysical,
       "expected physical selector in table.column or schema.table.column form, got 'physical:orders'"},
      {"physical:sales.orders.id.extra", K::InvalidPhysical,
       "expected physical selector in table.column or schema.table.column form, got 'physical:sales.orders.id.extra'"},
      {"physical:orders.", K::InvalidPhysical,
       "expected physical selector in table.column or schema.table.column form, got 'orders.'"},
      {"physical:orders..id", K::InvalidPhysical,
       "expected physical selector in table.column or schema.table.column form, got 'orders..id'"},
      {"physical:\"\".id", K::InvalidPhysical,
       "expected physical selector in table.column or schema.table.column form, got '\"\".id'"},
      {"physical_query:sales.orders.total", K::InvalidPhysical,
       "expected physical selector in table.column or schema.table.column form, got "
       "'physical_query:sales.orders.total'"},
      {"physical:or\"ders.id", K::InvalidQuoting, "invalid quoted lineage selector identifier in 'or\"ders.id'"},
      {"physical:\"orders\"x.id", K::InvalidQuoting, "invalid quoted lineage selector identifier in '\"orders\"x.id'"},
      {"physical:orders.\"id", K::InvalidQuoting, "invalid quoted lineage selector identifier in 'orders.\"id'"},
  };
  for (const auto& c : cases) {
    auto parsed = S::parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().kind(), c.kind) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

TEST(LineageSelectorTest, TextFormRoundTrips) {
  using PS = PhysicalSourceId;
  const std::vector<NodeId> ids = {
      NodeId::entity_node("a.b"),
      NodeId::entity_node("\"q\""),
      NodeId::field_node("orders", "amount"),
      NodeId::physical_node(PS::table_source(std::string("sa.les"), "or\"ders"), "i.d"),
      NodeId::physical_node(PS::table_source(std::nullopt, "t.x"), "c"),
      NodeId::physical_node(PS::query_source("q"), "\"c\""),
  };
  for (const auto& id : ids) {
    S selector = S::from_node_id(id);
    EXPECT_EQ(selector.to_string(), id.to_string());
    auto parsed = S::parse(id.to_string());
    ASSERT_TRUE(parsed.ok()) << id.to_string();
    EXPECT_EQ(*parsed, selector) << id.to_string();
  }
  // Not every id reads back: field names with dots, empty segments.
  auto dotted = S::parse(NodeId::field_node("a.b", "c").to_string());
  ASSERT_FALSE(dotted.ok());
  EXPECT_EQ(dotted.error().kind(), K::InvalidEntityField);
  auto empty = S::parse(NodeId::physical_node(PS::table_source(std::nullopt, "t"), "").to_string());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), K::InvalidPhysical);
}

TEST(LineageSelectorTest, ResolvesAgainstTheGraph) {
  const auto& graph = fixture().graph;
  struct Case {
    std::string text;
    std::string resolved;  // node id text, or the error message
  };
  const std::vector<Case> cases = {
      {"orders", "entity:orders"},
      {"orders.net", "field:orders.net"},
      {"field:orders.revenue", "field:orders.revenue"},
      // The two-segment form names what the entity reads.
      {"physical:orders.amount", "physical:sales.orders_raw.amount"},
      {"physical:customers.region", "physical_query:customers.region"},
      {"physical:products.sku", "physical:catalog.products_v2.sku"},
      {"physical:sales.orders_raw.id", "physical:sales.orders_raw.id"},
      {"physical_query:customers.id", "physical_query:customers.id"},
      {"physical_query:returns.reason", "physical_query:returns.reason"},
      {" orders", "unknown lineage node: entity: orders"},
      {"physical:orders_raw.id", "unknown lineage node: physical:orders_raw.id"},
      {"physical:orders.nothing", "unknown lineage node: physical:sales.orders_raw.nothing"},
      {"orders.nothing", "unknown lineage node: field:orders.nothing"},
  };
  for (const auto& c : cases) {
    auto parsed = S::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    auto resolved = parsed->resolve(graph);
    EXPECT_EQ(resolved.ok() ? resolved->to_string() : resolved.error().message(), c.resolved) << c.text;
  }
  auto in_empty = S::parse("orders")->resolve(LineageGraph());
  ASSERT_FALSE(in_empty.ok());
  EXPECT_EQ(in_empty.error().kind(), K::UnknownNode);
}

}  // namespace
}  // namespace quayside::metadata::lineage
