/*
 * Builds the metadata that the compiler tests query, either as a bare list of entities or as a
 * finished model with tenancy. The entities are plain values made anew on each call, so a caller
 * may alter them before turning them into metadata. The tenant variant does so: it adds tenant
 * fields to the list, builds the model, then attaches the row filter rules to a copy.
 */
#pragma once

// The test model: customers -> orders -> order lines, and customers ->
// tickets, every link declared many-to-one from the child. Naive joins over
// it repeat customers once per order and ticket, and orders once per line.

#include "metadata_graph/model_builder.h"

namespace quayside::sql::semantic_compiler::testing {

using namespace metadata::testing;  // NOLINT
using metadata::AggregationType;
using metadata::DataType;
using metadata::JoinType;

inline std::vector<metadata::Entity> shop_entities() {
  // Sum and average go wrong when customers repeat, but the maximum does not. With credits 100 and
  // 50, and three orders and one order, a naive join sums 350 instead of 150 and averages 87.5
  // instead of 75, yet the maximum stays 100.
  auto customers = table_entity(
      "customers",
      {dim("id", "id", DataType::Integer), dim("name", "name"), dim("region", "region"),
       dim("segment", "upper(tier)"), dim("tier", "tier", DataType::Text, true)},
      {measure("customer_count", "id", AggregationType::Count, DataType::Integer),
       measure("credit_total", "credit_limit", AggregationType::Sum, DataType::Number),
       measure("avg_credit", "credit_limit", AggregationType::Avg, DataType::Number),
       measure("max_credit", "credit_limit", AggregationType::Max, DataType::Number),
       measure("credit_limit", "credit_limit", AggregationType::Sum, DataType::Number)},
      {}, {"id"});
  // Hides credit_limit, the measure that shares its column's name. It must stay last in the list,
  // or back() would hide another one.
  customers.measures.back().hidden = true;
  // The measures without an aggregation are formulas: one over two measures of orders, one
  // reaching into customers, and one mixing a measure with the plain amount field.
  auto orders = table_entity(
      "orders",
      {dim("id", "id", DataType::Integer), dim("customer_id", "customer_id", DataType::Integer),
       dim("status", "status"), dim("amount", "amount", DataType::Number),
       dim("customer_region", "customers.region")},
      {measure("revenue", "amount", AggregationType::Sum, DataType::Number),
       measure("order_count", "id", AggregationType::Count, DataType::Integer),
       measure("avg_amount", "amount", AggregationType::Avg, DataType::Number),
       measure("shipped_revenue", "amount", AggregationType::Sum, DataType::Number, "status = 'shipped'"),
       measure("median_amount", "amount", AggregationType::Median, DataType::Number),
       measure("revenue_per_order", "revenue / order_count", std::nullopt, DataType::Number),
       measure("revenue_per_customer", "revenue / customers.customer_count", std::nullopt, DataType::Number),
       measure("revenue_times_amount", "revenue * amount", std::nullopt, DataType::Number)},
      {rel("customer", "orders", "customers", "orders.customer_id = customers.id")}, {"id"});
  auto lines = table_entity(
      "order_lines",
      {dim("id", "id", DataType::Integer), dim("order_id", "order_id", DataType::Integer),
       dim("product", "product"), dim("quantity", "quantity", DataType::Integer)},
      {measure("units", "quantity", AggregationType::Sum, DataType::Integer),
       measure("line_count", "id", AggregationType::Count, DataType::Integer)},
      {rel("order", "order_lines", "orders", "order_lines.order_id = orders.id")}, {"id"});
  // A second child of customers beside orders. A customer with two orders and three tickets yields
  // six rows when both are joined, doubling the ticket count and tripling the revenue.
  auto tickets = table_entity(
      "tickets",
      {dim("id", "id", DataType::Integer), dim("customer_id", "customer_id", DataType::Integer),
       dim("priority", "priority")},
      {measure("ticket_count", "id", AggregationType::Count, DataType::Integer),
       measure("urgent_tickets", "id", AggregationType::Count, DataType::Integer, "priority = 'urgent'")},
      {rel("customer", "tickets", "customers", "tickets.customer_id = customers.id")}, {"id"});
  // tenant_shop_model picks customers and orders by position, so they must stay first and second.
  return {customers, orders, lines, tickets};
}

// The shop model with tenancy: customers and orders carry the tenant (orders
// under their own integer field), tickets and lines are shared.
inline std::shared_ptr<const metadata::Metadata> tenant_shop_model(std::string platform = "postgres") {
  auto entities = shop_entities();
  entities[0].dimensions.push_back(dim("tenant_id", "tenant_id"));
  // The field is named tenant but reads org_id, so the default field name does not fit orders and
  // the override below names this one.
  entities[1].dimensions.push_back(dim("tenant", "org_id", DataType::Integer));
  metadata::TenancyDefinition tenancy;
  tenancy.row_filter.default_field = "tenant_id";
  // Neither entity has a tenant_id field for the default filter to use.
  tenancy.row_filter.shared_entities = {"tickets", "order_lines"};
  tenancy.row_filter.entity_overrides = {metadata::TenantEntityOverride{"orders", "tenant", {}}};
  metadata::Metadata copy = *model(std::move(entities), {}, {}, {}, std::move(platform));
  return std::make_shared<const metadata::Metadata>(std::move(copy).with_tenancy(std::move(tenancy)));
}

}  // namespace quayside::sql::semantic_compiler::testing
