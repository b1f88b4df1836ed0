// Join shapes whose answers went wrong without an error: relationship
// cycles (the analysis judged other joins than the ones built), WHERE
// conditions over two entities (they replaced the relationship join), and
// hidden primary keys under fan-out protection. Each query runs on
// PostgreSQL against SQL written by hand at each measure's own grain.

#include <gtest/gtest.h>

#include "sql_semantic_compiler/harness.h"
#include "sql_semantic_compiler/pg_support.h"
#include "sql_semantic_compiler/shop_model.h"
#include "sql_semantic_compiler/trade_model.h"

namespace quayside::sql::semantic_compiler::testing {
namespace {

using Case = TruthCase;

// Line items reach parts, suppliers and part suppliers many-to-one, so the
// joins start at the line items and repeat none of them; part suppliers
// are repeated per line item and counted once each.
TEST(PgJoinShapes, CyclesJoinFromTheEntityThatReachesAllWithoutFanOut) {
  quayside::testing::PgConnection pg;
  load_trade_data(pg, "semantic_compiler_cycles");
  Compiler compiler(metadata::testing::model(trade_entities()));
  expect_truth(pg, compiler,
               {
                   {"SELECT MEASURE(lineitem.line_count) FROM lineitem, part, partsupp",
                    "SELECT count(*) FROM lineitem"},
                   {"SELECT MEASURE(lineitem.line_count) FROM part, partsupp, lineitem",
                    "SELECT count(*) FROM lineitem"},
                   {"SELECT MEASURE(lineitem.line_count) FROM lineitem, partsupp, supplier",
                    "SELECT count(*) FROM lineitem"},
                   {"SELECT part.p_brand, MEASURE(lineitem.sum_qty) FROM lineitem, part, partsupp GROUP BY 1",
                    "SELECT p.p_brand, sum(l.l_quantity) FROM lineitem l JOIN part p ON l.l_partkey = p.p_partkey "
                    "GROUP BY 1"},
                   {"SELECT supplier.s_name, MEASURE(lineitem.sum_qty), MEASURE(partsupp.availqty) "
                    "FROM supplier, lineitem, partsupp GROUP BY 1",
                    "SELECT q.s_name, q.v, a.v FROM (SELECT s.s_name, sum(l.l_quantity) AS v FROM lineitem l "
                    "JOIN supplier s ON l.l_suppkey = s.s_suppkey GROUP BY 1) q JOIN (SELECT s_name, "
                    "sum(ps_availqty) AS v FROM (SELECT DISTINCT s.s_name, ps.ps_partkey, ps.ps_suppkey, "
                    "ps.ps_availqty FROM lineitem l JOIN supplier s ON l.l_suppkey = s.s_suppkey JOIN partsupp ps "
                    "ON l.l_partkey = ps.ps_partkey AND l.l_suppkey = ps.ps_suppkey) d GROUP BY 1) a "
                    "ON a.s_name = q.s_name"},
               });
}

// The relationship keys join whatever the WHERE clause relates, and the
// answer does not depend on the order of FROM.
TEST(PgJoinShapes, WhereConditionsOverTwoEntitiesFilterTheRelationshipJoin) {
  quayside::testing::PgConnection pg;
  load_trade_data(pg, "semantic_compiler_where");
  Compiler compiler(metadata::testing::model(trade_entities()));
  const char* brands =
      "(part.p_brand = 'Brand#12' AND lineitem.l_quantity >= 1 AND lineitem.l_quantity <= 11) OR "
      "(part.p_brand = 'Brand#23' AND lineitem.l_quantity >= 10 AND lineitem.l_quantity <= 20)";
  std::string brands_truth =
      "SELECT sum(lineitem.l_extendedprice * (1 - lineitem.l_discount)) FROM lineitem JOIN part ON "
      "lineitem.l_partkey = part.p_partkey WHERE " +
      std::string(brands);
  std::string by_lineitem = "SELECT MEASURE(lineitem.sum_disc_price) FROM lineitem, part WHERE " + std::string(brands);
  std::string by_part = "SELECT MEASURE(lineitem.sum_disc_price) FROM part, lineitem WHERE " + std::string(brands);
  std::string with_key = "SELECT MEASURE(lineitem.sum_disc_price) FROM lineitem, part WHERE "
                         "lineitem.l_partkey = part.p_partkey AND (" + std::string(brands) + ")";
  const char* nations =
      "(supp_nation.n_name = 'FRANCE' AND cust_nation.n_name = 'GERMANY') OR "
      "(supp_nation.n_name = 'GERMANY' AND cust_nation.n_name = 'FRANCE')";
  std::string shipping = std::string(
      "SELECT supp_nation.n_name AS supp, cust_nation.n_name AS cust, MEASURE(lineitem.sum_disc_price) "
      "FROM supplier, supp_nation, lineitem, orders, customer, cust_nation WHERE ") + nations + " GROUP BY 1, 2";
  std::string shipping_reordered = std::string(
      "SELECT supp_nation.n_name AS supp, cust_nation.n_name AS cust, MEASURE(lineitem.sum_disc_price) "
      "FROM cust_nation, lineitem, customer, supp_nation, orders, supplier WHERE ") + nations + " GROUP BY 1, 2";
  std::string shipping_truth = std::string(
      "SELECT supp_nation.n_name, cust_nation.n_name, sum(l.l_extendedprice * (1 - l.l_discount)) "
      "FROM lineitem l JOIN supplier s ON l.l_suppkey = s.s_suppkey "
      "JOIN nation supp_nation ON s.s_nationkey = supp_nation.n_nationkey "
      "JOIN orders o ON l.l_orderkey = o.o_orderkey JOIN customer c ON o.o_custkey = c.c_custkey "
      "JOIN nation cust_nation ON c.c_nationkey = cust_nation.n_nationkey WHERE ") + nations + " GROUP BY 1, 2";
  expect_truth(pg, compiler,
               {
                   {by_lineitem.c_str(), brands_truth.c_str()},
                   {by_part.c_str(), brands_truth.c_str()},
                   {with_key.c_str(), brands_truth.c_str()},
                   {shipping.c_str(), shipping_truth.c_str()},
                   {shipping_reordered.c_str(), shipping_truth.c_str()},
               });
}

// Group keys that fix the repeated entity's key (the order key of line items
// fixes their order, the part and supplier keys their part supplier, the
// customer id of orders its customer) give each group copies of one row of
// that entity; an unmatched or NULL key leaves the entity's measures NULL.
TEST(PgJoinShapes, GroupKeysThatFixTheRepeatedEntity) {
  quayside::testing::PgConnection pg;
  load_trade_data(pg, "semantic_compiler_fixed_trade");
  // An order that does not exist, a part supplier that does not exist and
  // a line item without a part.
  pg.exec("INSERT INTO lineitem VALUES (9, 1, 1, 1, 4, 40, 0), (9, 2, 1, 1, 6, 60, 0), (4, 2, 3, 2, 8, 80, 0), "
          "(4, 3, NULL, 1, 9, 90, 0)");
  Compiler trade(metadata::testing::model(trade_entities()));
  expect_truth(pg, trade,
               {
                   {"SELECT lineitem.l_orderkey, MEASURE(orders.totalprice_sum), MEASURE(lineitem.sum_qty) "
                    "FROM orders, lineitem GROUP BY 1",
                    "SELECT q.l_orderkey, o.o_totalprice, q.v FROM (SELECT l_orderkey, sum(l_quantity) AS v "
                    "FROM lineitem GROUP BY 1) q LEFT JOIN orders o ON o.o_orderkey = q.l_orderkey"},
                   {"SELECT lineitem.l_partkey, lineitem.l_suppkey, MEASURE(partsupp.availqty), "
                    "MEASURE(lineitem.line_count) FROM lineitem, partsupp GROUP BY 1, 2",
                    "SELECT q.l_partkey, q.l_suppkey, ps.ps_availqty, q.n FROM (SELECT l_partkey, l_suppkey, "
                    "count(*) AS n FROM lineitem GROUP BY 1, 2) q LEFT JOIN partsupp ps ON ps.ps_partkey = "
                    "q.l_partkey AND ps.ps_suppkey = q.l_suppkey"},
                   {"SELECT MEASURE(orders.totalprice_sum) FROM orders, lineitem GROUP BY lineitem.l_orderkey",
                    "SELECT o.o_totalprice FROM (SELECT DISTINCT l_orderkey FROM lineitem) q LEFT JOIN orders o "
                    "ON o.o_orderkey = q.l_orderkey"},
               });
  load_shop_data(pg, "semantic_compiler_fixed_shop");
  // An order without a customer, one of a customer that does not exist, and
  // a second customer without orders.
  pg.exec("INSERT INTO orders VALUES (990, NULL, 'open', 5), (991, 99, 'open', 7), (992, NULL, 'open', 11)");
  pg.exec("INSERT INTO customers VALUES (7, 'Gus', 'EU', 'gold', 900)");
  Compiler shop(metadata::testing::model(shop_entities()));
  expect_truth(pg, shop,
               {
                   {"SELECT orders.customer_id, MEASURE(customers.credit_total), MEASURE(customers.avg_credit), "
                    "MEASURE(customers.customer_count), MEASURE(orders.revenue) FROM customers, orders GROUP BY 1",
                    "SELECT q.customer_id, c.credit_limit, c.credit_limit::float8, count(c.id), q.v FROM (SELECT "
                    "customer_id, sum(amount) AS v FROM orders GROUP BY 1) q LEFT JOIN customers c ON c.id = "
                    "q.customer_id GROUP BY q.customer_id, c.credit_limit, q.v"},
                   // Joined from the customers (the chasm's hub), the orders'
                   // customer id fixes no customer: its NULL group holds every
                   // customer without orders.
                   {"SELECT orders.customer_id, MEASURE(customers.credit_total), MEASURE(orders.revenue) "
                    "FROM customers, orders, tickets GROUP BY 1",
                    "SELECT d.g, d.credit, r.revenue FROM (SELECT g, sum(credit_limit) AS credit FROM (SELECT "
                    "DISTINCT o.customer_id AS g, c.id, c.credit_limit FROM customers c LEFT JOIN orders o ON "
                    "o.customer_id = c.id) x GROUP BY g) d LEFT JOIN (SELECT o.customer_id AS g, sum(o.amount) AS "
                    "revenue FROM customers c JOIN orders o ON o.customer_id = c.id GROUP BY 1) r ON r.g = d.g"},
               });
}

// A surrogate key hidden from clients still de-duplicates its entity's
// rows; the query's columns do not show it.
TEST(PgJoinShapes, HiddenPrimaryKeysProtectFanOut) {
  quayside::testing::PgConnection pg;
  load_shop_data(pg, "semantic_compiler_hidden_keys");
  auto entities = shop_entities();
  for (auto& entity : entities) {
    if (entity.name != "tickets" && entity.name != "orders") continue;
    for (auto& d : entity.dimensions) d.hidden = d.hidden || d.name == "id";
  }
  Compiler compiler(metadata::testing::model(std::move(entities)));
  const char* semantic =
      "SELECT customers.region, MEASURE(tickets.ticket_count), MEASURE(orders.revenue) "
      "FROM customers, orders, tickets GROUP BY 1";
  expect_truth(pg, compiler,
               {
                   {semantic,
                    "SELECT c.region, (SELECT count(*) FROM tickets t JOIN customers k ON t.customer_id = k.id "
                    "WHERE k.region IS NOT DISTINCT FROM c.region), (SELECT sum(o.amount) FROM orders o JOIN "
                    "customers k ON o.customer_id = k.id WHERE k.region IS NOT DISTINCT FROM c.region) "
                    "FROM customers c GROUP BY 1"},
               });
  auto planned = compiler.plan(semantic);
  ASSERT_TRUE(planned.ok()) << planned.error().to_string();
  std::vector<std::string> names;
  for (const auto& field : (*planned)->schema()->fields()) names.push_back(field.field->name());
  EXPECT_EQ(names, (std::vector<std::string>{"region", "measure(tickets.ticket_count)", "measure(orders.revenue)"}));
}

}  // namespace
}  // namespace quayside::sql::semantic_compiler::testing
