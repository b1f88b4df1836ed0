#include <gtest/gtest.h>

#include "sql_semantic_compiler/harness.h"
#include "sql_semantic_compiler/shop_model.h"

namespace quayside::sql::semantic_compiler::testing {
namespace {

class Golden : public ::testing::Test {
 protected:
  Compiler compiler_{metadata::testing::model(shop_entities())};
};

TEST_F(Golden, Probe) {
  for (const char* q : {
           "SELECT customers.region FROM customers",
           "SELECT customers.region, MEASURE(customers.credit_total) FROM customers GROUP BY customers.region",
           "SELECT orders.status, MEASURE(orders.revenue) FROM orders GROUP BY 1 ORDER BY 2 DESC LIMIT 5",
           "SELECT customers.region, MEASURE(orders.revenue) FROM orders, customers GROUP BY customers.region",
           "SELECT MEASURE(orders.revenue_per_order) FROM orders",
           "SELECT MEASURE(orders.shipped_revenue), MEASURE(tickets.urgent_tickets) FROM orders, tickets, customers",
           "SELECT orders.status FROM orders WHERE orders.amount > 10 HAVING MEASURE(orders.revenue) > 100 GROUP BY orders.status",
           "SELECT orders.status, MEASURE(orders.revenue) FROM orders GROUP BY orders.status HAVING MEASURE(orders.revenue) > 100",
           "SELECT customers.region, MEASURE(customers.credit_total) FROM customers, orders GROUP BY customers.region HAVING MEASURE(customers.credit_total) > 100",
           "SELECT order_lines.product, MEASURE(customers.customer_count) FROM order_lines, customers GROUP BY 1",
           "SELECT orders.customer_region, MEASURE(orders.revenue) FROM orders GROUP BY 1",
           "SELECT MEASURE(orders.revenue_per_customer) FROM orders",
           "SELECT customers.region, MEASURE(orders.revenue), MEASURE(tickets.ticket_count) FROM customers, orders, tickets GROUP BY 1",
           "SELECT MEASURE(orders.median_amount) FROM orders",
           "SELECT MEASURE(orders.nope) FROM orders",
           "SELECT MEASURE(revenue) FROM orders",
           "SELECT customers.tier FROM customers",
           "SELECT MEASURE(o.revenue) FROM orders o",
           "SELECT o.status, c.region, MEASURE(o.revenue) FROM orders o JOIN customers c ON o.customer_id = c.id GROUP BY 1, 2",
           "SELECT COUNT(*), MEASURE(customers.credit_total) FROM customers, orders",
       }) {
    std::cout << q << "\n  => " << compiler_.sql(q) << "\n";
  }
}

}  // namespace
}  // namespace quayside::sql::semantic_compiler::testing
