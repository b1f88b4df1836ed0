// Model expressions that name other dimensions: a dimension over a
// dimension, a measure over an expression dimension, and derived measures
// whose leaves live on another entity and read such dimensions. Every
// query runs on PostgreSQL against SQL written by hand.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sql_semantic_compiler/harness.h"
#include "sql_semantic_compiler/pg_support.h"
#include "sql_semantic_compiler/shop_model.h"

namespace quayside::sql::semantic_compiler::testing {
namespace {

struct Case {
  std::string semantic;
  std::string truth;
};

void expect_truth(quayside::testing::PgConnection& pg, const Compiler& compiler, const std::vector<Case>& cases,
                  const CompileOptions& options = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.semantic);
    std::string sql = compiler.sql(c.semantic, options);
    ASSERT_EQ(sql.rfind("ERROR", 0), std::string::npos) << sql;
    std::vector<quayside::testing::PgRow> got;
    try {
      got = pg.query(sql);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << sql;
      continue;
    }
    EXPECT_EQ(normalize_rows(got, false), normalize_rows(pg.query(c.truth), false)) << sql;
  }
}

// The shop model with dimensions whose expressions differ from their names:
// customers.credit (twice the credit limit), customers.credit3 (a dimension
// over credit), orders.status_label, and cross-entity dimensions and
// measures of orders that read them.
std::vector<metadata::Entity> expression_shop_entities() {
  auto entities = shop_entities();
  auto& customers = entities[0];
  auto& orders = entities[1];
  // The shop model's hidden measure credit_limit would make that name a
  // measure reference in the dimensions below.
  std::erase_if(customers.measures, [](const metadata::Measure& m) { return m.name == "credit_limit"; });
  customers.dimensions.push_back(dim("credit", "credit_limit * 2", DataType::Number));
  customers.dimensions.push_back(dim("credit3", "credit * 3", DataType::Number));
  customers.measures.push_back(measure("credit_sum", "credit", AggregationType::Sum, DataType::Number));
  customers.measures.push_back(
      measure("big_credit", "credit3", AggregationType::Sum, DataType::Number, "credit3 > 2000"));
  orders.dimensions.push_back(dim("status_label", "upper(status)"));
  orders.dimensions.push_back(dim("label", "customers.region || '-' || status_label"));
  orders.dimensions.push_back(dim("customer_credit3", "customers.credit3", DataType::Number));
  orders.measures.push_back(measure("customer_credit_total", "customers.credit", AggregationType::Sum));
  orders.measures.push_back(measure("revenue_and_credit", "revenue + customers.credit_sum", std::nullopt));
  orders.measures.push_back(measure("revenue_less_big_credit", "revenue - customers.big_credit", std::nullopt));
  return entities;
}

// Credit of the customers that have orders, for the leaves on customers.
constexpr const char* kOrderingCustomers = "(SELECT DISTINCT customer_id FROM orders)";

// A derived measure on orders whose leaf on customers reads an expression
// dimension: the leaf's customers are de-duplicated (one-to-many from
// customers to orders) whatever the order of FROM and the grouping.
TEST(PgModelExpressions, DerivedMeasureLeafOnAnotherEntityReadsExpressionDimensions) {
  quayside::testing::PgConnection pg;
  load_shop_data(pg, "semantic_compiler_derived_leaves");
  Compiler compiler(metadata::testing::model(expression_shop_entities()));
  const std::string total = fmt::format(
      "SELECT (SELECT sum(amount) FROM orders) + (SELECT sum(credit_limit * 2) FROM customers WHERE id IN {})",
      kOrderingCustomers);
  const std::string by_region = fmt::format(
      "SELECT r.region, r.v + k.v FROM (SELECT c.region, sum(o.amount) AS v FROM orders o JOIN customers c ON "
      "o.customer_id = c.id GROUP BY 1) r JOIN (SELECT region, sum(credit_limit * 2) AS v FROM customers WHERE id IN "
      "{} GROUP BY 1) k ON r.region IS NOT DISTINCT FROM k.region",
      kOrderingCustomers);
  // Customers 1 and 3 have orders of two statuses: each counts once per status.
  const std::string by_status =
      "SELECT s.status, s.v + (SELECT sum(c.credit_limit * 2) FROM customers c WHERE c.id IN (SELECT customer_id "
      "FROM orders o WHERE o.status = s.status)) FROM (SELECT status, sum(amount) AS v FROM orders GROUP BY 1) s";
  const std::string big_by_status =
      "SELECT s.status, s.v - (SELECT sum(CASE WHEN c.credit_limit * 6 > 2000 THEN c.credit_limit * 6 END) FROM "
      "customers c WHERE c.id IN (SELECT customer_id FROM orders o WHERE o.status = s.status)) FROM (SELECT status, "
      "sum(amount) AS v FROM orders GROUP BY 1) s";
  expect_truth(pg, compiler,
               {
                   {"SELECT MEASURE(orders.revenue_and_credit) FROM orders", total},
                   {"SELECT MEASURE(orders.revenue_and_credit) FROM orders, customers", total},
                   {"SELECT MEASURE(orders.revenue_and_credit) FROM customers, orders", total},
                   {"SELECT customers.region, MEASURE(orders.revenue_and_credit) FROM orders, customers GROUP BY 1",
                    by_region},
                   {"SELECT customers.region, MEASURE(orders.revenue_and_credit) FROM customers, orders GROUP BY 1",
                    by_region},
                   {"SELECT orders.status, MEASURE(orders.revenue_and_credit) FROM orders, customers GROUP BY 1",
                    by_status},
                   {"SELECT orders.status, MEASURE(orders.revenue_and_credit) FROM customers, orders GROUP BY 1",
                    by_status},
                   {"SELECT orders.status, MEASURE(orders.revenue_less_big_credit) FROM customers, orders GROUP BY 1",
                    big_by_status},
                   {"SELECT orders.status, MEASURE(orders.revenue_less_big_credit) FROM orders, customers GROUP BY 1",
                    big_by_status},
               });
}

// Dimensions over dimensions, measures over expression dimensions, and
// cross-entity fields that read them, inside one entity's scan.
TEST(PgModelExpressions, FieldsReadDimensionsOfTheirOwnAndOfOtherEntities) {
  quayside::testing::PgConnection pg;
  load_shop_data(pg, "semantic_compiler_dimension_refs");
  Compiler compiler(metadata::testing::model(expression_shop_entities()));
  expect_truth(
      pg, compiler,
      {
          {"SELECT customers.id, customers.credit3 FROM customers", "SELECT id, credit_limit * 6 FROM customers"},
          {"SELECT MEASURE(customers.credit_sum), MEASURE(customers.big_credit) FROM customers",
           "SELECT sum(credit_limit * 2), sum(CASE WHEN credit_limit * 6 > 2000 THEN credit_limit * 6 END) FROM "
           "customers"},
          {"SELECT orders.id, orders.label, orders.customer_credit3 FROM orders",
           "SELECT o.id, c.region || '-' || upper(o.status), c.credit_limit * 6 FROM orders o LEFT JOIN customers c "
           "ON o.customer_id = c.id"},
          {"SELECT orders.status, MEASURE(orders.customer_credit_total) FROM orders GROUP BY 1",
           "SELECT o.status, sum(c.credit_limit * 2) FROM orders o LEFT JOIN customers c ON o.customer_id = c.id "
           "GROUP BY 1"},
      });
  // A dimension over the column of its own name, read by the filter of a
  // measure that reads another entity.
  auto entities = expression_shop_entities();
  auto& orders = entities[1];
  for (auto& d : orders.dimensions) {
    if (d.name == "status") d.expr = "upper(status)";
  }
  orders.dimensions.push_back(dim("raw_status", "status", DataType::Text, true));
  orders.measures.push_back(
      measure("shipped_customer_credit", "customers.credit", AggregationType::Sum, DataType::Number,
              "status = 'SHIPPED'"));
  Compiler upper_status(metadata::testing::model(std::move(entities)));
  expect_truth(pg, upper_status,
               {
                   {"SELECT orders.status, MEASURE(orders.shipped_customer_credit) FROM orders GROUP BY 1",
                    "SELECT upper(o.status), sum(CASE WHEN upper(o.status) = 'SHIPPED' THEN c.credit_limit * 2 END) "
                    "FROM orders o LEFT JOIN customers c ON o.customer_id = c.id GROUP BY 1"},
               });
}

// A domain filter on a cross-entity dimension that reads a dimension of its
// own entity.
TEST(PgModelExpressions, DomainFiltersReadExpressionDimensions) {
  quayside::testing::PgConnection pg;
  load_shop_data(pg, "semantic_compiler_domain_dimension_refs");
  auto eu = inline_domain("eu_shipped", {rule_all("orders"), rule_all("customers")},
                          {filter("eu_shipped", "orders.label = 'EU-SHIPPED'", {"customers"})});
  Compiler compiler(metadata::testing::model(expression_shop_entities(), {eu}));
  CompileOptions options;
  options.scope = "eu_shipped";
  expect_truth(pg, compiler,
               {
                   {"SELECT MEASURE(orders.revenue), MEASURE(orders.order_count) FROM orders",
                    "SELECT sum(o.amount), count(*) FROM orders o JOIN customers c ON o.customer_id = c.id WHERE "
                    "c.region = 'EU' AND o.status = 'shipped'"},
               },
               options);
}

}  // namespace
}  // namespace quayside::sql::semantic_compiler::testing
