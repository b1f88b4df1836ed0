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
           "SELECT customers.region, MEASURE(customers.credit_total), MEASURE(orders.revenue) FROM customers, orders GROUP BY customers.region",
       }) {
    std::cout << q << "\n  => " << compiler_.sql(q) << "\n";
  }
}

}  // namespace
}  // namespace quayside::sql::semantic_compiler::testing
