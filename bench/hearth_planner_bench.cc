// Plans, analyzes and optimizes a corpus of typical BI queries against a
// 20-table star-schema catalog. One iteration handles one query of the
// corpus, so the reported time is the mean time per query; the corpus
// repeats the same shapes the semantic layer sends.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hearth/rules.h"
#include "hearth/sql_planner.h"
#include "sqlparser/dialect.h"

namespace {

using namespace quayside::hearth;
namespace arrow = quayside::arrow;

std::shared_ptr<SimpleContextProvider> catalog() {
  auto p = std::make_shared<SimpleContextProvider>();
  auto dim = [](const std::string& key) {
    return arrow::schema({arrow::field(key, arrow::int64(), false), arrow::field("name", arrow::utf8()),
                          arrow::field("category", arrow::utf8()), arrow::field("region", arrow::utf8()),
                          arrow::field("created_at", arrow::timestamp(arrow::TimeUnit::Microsecond))});
  };
  const char* dims[] = {"customers", "products", "stores", "regions", "channels", "campaigns", "suppliers",
                        "employees", "currencies", "calendar", "promotions", "warehouses", "carriers",
                        "segments", "brands", "categories", "countries", "devices"};
  for (const char* d : dims) p->add_table(TableReference::bare(d), schema_table_source(dim("id")));
  for (const char* fact : {"sales", "returns"}) {
    p->add_table(TableReference::bare(fact),
                 schema_table_source(arrow::schema({
                     arrow::field("id", arrow::int64(), false), arrow::field("customer_id", arrow::int64()),
                     arrow::field("product_id", arrow::int64()), arrow::field("store_id", arrow::int64()),
                     arrow::field("channel_id", arrow::int64()), arrow::field("amount", arrow::decimal128(12, 2)),
                     arrow::field("quantity", arrow::int32()), arrow::field("discount", arrow::float64()),
                     arrow::field("sold_at", arrow::timestamp(arrow::TimeUnit::Microsecond)),
                 })));
  }
  return p;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> queries = {
      "SELECT c.region, SUM(s.amount) AS revenue FROM sales s JOIN customers c ON s.customer_id = c.id "
      "GROUP BY c.region ORDER BY revenue DESC LIMIT 10",
      "SELECT p.category, date_trunc('month', s.sold_at) AS month, SUM(s.amount), COUNT(DISTINCT s.customer_id) "
      "FROM sales s JOIN products p ON s.product_id = p.id WHERE s.sold_at >= '2024-01-01' GROUP BY 1, 2 ORDER BY 2",
      "SELECT st.name, ch.name, AVG(s.discount) FROM sales s JOIN stores st ON s.store_id = st.id "
      "JOIN channels ch ON s.channel_id = ch.id WHERE ch.category IN ('web', 'app', 'store') GROUP BY st.name, ch.name",
      "SELECT c.name, SUM(s.amount) - COALESCE(SUM(r.amount), 0) AS net FROM customers c "
      "LEFT JOIN sales s ON s.customer_id = c.id LEFT JOIN returns r ON r.customer_id = c.id GROUP BY c.name "
      "HAVING SUM(s.amount) > 1000",
      "SELECT region, revenue, RANK() OVER (ORDER BY revenue DESC) FROM (SELECT c.region, SUM(s.amount) AS revenue "
      "FROM sales s, customers c WHERE s.customer_id = c.id GROUP BY c.region) t",
      "WITH monthly AS (SELECT date_trunc('month', sold_at) AS m, SUM(amount) AS total FROM sales GROUP BY 1) "
      "SELECT m, total FROM monthly WHERE total > 0 ORDER BY m",
      "SELECT DISTINCT p.category FROM products p WHERE p.name LIKE 'A%' AND p.region IS NOT NULL",
      "SELECT CASE WHEN s.quantity > 10 THEN 'bulk' ELSE 'single' END AS kind, COUNT(*) FROM sales s GROUP BY 1",
      "SELECT b.name, SUM(s.quantity * 2 + 1) FROM sales s JOIN products p ON s.product_id = p.id "
      "JOIN brands b ON p.category = b.category WHERE s.sold_at BETWEEN '2024-01-01' AND '2024-12-31' "
      "GROUP BY b.name ORDER BY 2 DESC LIMIT 5",
      "SELECT EXTRACT(YEAR FROM s.sold_at) AS y, st.region, SUM(s.amount) FROM sales s JOIN stores st "
      "ON s.store_id = st.id GROUP BY 1, 2",
  };
  return queries;
}

// Analytical queries with 3 to 8 joined tables, grouping, CASE and date
// arithmetic: the shapes the semantic compiler emits for multi-entity
// questions.
const std::vector<std::string>& join_corpus() {
  static const std::vector<std::string> queries = {
      "SELECT c.region, p.category, st.name, SUM(s.amount) AS revenue, COUNT(*) AS n FROM sales s "
      "JOIN customers c ON s.customer_id = c.id JOIN products p ON s.product_id = p.id "
      "JOIN stores st ON s.store_id = st.id WHERE s.sold_at >= TIMESTAMP '2024-01-01 00:00:00' - INTERVAL '30' DAY "
      "GROUP BY c.region, p.category, st.name ORDER BY revenue DESC LIMIT 20",
      "SELECT date_trunc('month', s.sold_at) AS month, ch.name, "
      "CASE WHEN s.quantity >= 10 THEN 'bulk' WHEN s.quantity >= 3 THEN 'multi' ELSE 'single' END AS size, "
      "SUM(s.amount * (1 - s.discount)) AS net, AVG(s.quantity) FROM sales s JOIN channels ch ON s.channel_id = ch.id "
      "JOIN customers c ON s.customer_id = c.id JOIN regions r ON c.region = r.name JOIN countries co "
      "ON r.region = co.name WHERE co.category <> 'internal' AND s.sold_at < DATE '2025-01-01' "
      "GROUP BY 1, 2, 3 ORDER BY 1, 4 DESC",
      "SELECT b.name AS brand, cat.name AS category, sup.region, EXTRACT(YEAR FROM s.sold_at) AS y, "
      "SUM(CASE WHEN s.discount > 0.1 THEN s.amount ELSE 0 END) AS discounted, SUM(s.amount) AS total "
      "FROM sales s JOIN products p ON s.product_id = p.id JOIN brands b ON p.name = b.name "
      "JOIN categories cat ON p.category = cat.name JOIN suppliers sup ON b.region = sup.region "
      "JOIN stores st ON s.store_id = st.id WHERE st.category IN ('mall', 'street') "
      "GROUP BY b.name, cat.name, sup.region, EXTRACT(YEAR FROM s.sold_at) HAVING SUM(s.amount) > 100",
      "SELECT c.segment_name, ch.name, pr.name, cu.name, COUNT(DISTINCT s.customer_id) AS buyers, "
      "SUM(s.amount) AS revenue, MAX(s.sold_at + INTERVAL '1' DAY) AS last_day FROM sales s "
      "JOIN (SELECT id, name AS segment_name, region FROM customers) c ON s.customer_id = c.id "
      "JOIN channels ch ON s.channel_id = ch.id JOIN promotions pr ON ch.category = pr.category "
      "JOIN currencies cu ON pr.region = cu.region JOIN campaigns ca ON pr.name = ca.name "
      "JOIN segments sg ON c.region = sg.region JOIN devices d ON ca.category = d.category "
      "WHERE s.sold_at BETWEEN DATE '2024-01-01' AND DATE '2024-12-31' GROUP BY 1, 2, 3, 4 ORDER BY revenue DESC "
      "LIMIT 50",
      "SELECT w.name, ca.name, date_trunc('week', s.sold_at) AS wk, "
      "CASE c.region WHEN 'north' THEN 1 WHEN 'south' THEN 2 ELSE 3 END AS zone, SUM(s.quantity) AS units, "
      "SUM(r.amount) AS returned FROM sales s JOIN customers c ON s.customer_id = c.id "
      "LEFT JOIN returns r ON r.customer_id = s.customer_id AND r.product_id = s.product_id "
      "JOIN stores st ON s.store_id = st.id JOIN warehouses w ON st.region = w.region "
      "JOIN carriers ca ON w.category = ca.category WHERE s.sold_at > r.sold_at - INTERVAL '7' DAY OR r.id IS NULL "
      "GROUP BY w.name, ca.name, date_trunc('week', s.sold_at), "
      "CASE c.region WHEN 'north' THEN 1 WHEN 'south' THEN 2 ELSE 3 END ORDER BY units DESC",
      "SELECT e.name, st.name, cal.name, SUM(s.amount) / NULLIF(COUNT(DISTINCT s.customer_id), 0) AS per_buyer, "
      "MIN(s.sold_at) AS first_sale FROM sales s JOIN stores st ON s.store_id = st.id "
      "JOIN employees e ON st.region = e.region JOIN calendar cal ON date_trunc('day', s.sold_at) = cal.created_at "
      "WHERE cal.category = 'workday' AND s.amount > 0 GROUP BY e.name, st.name, cal.name "
      "HAVING COUNT(*) > 5 ORDER BY per_buyer DESC LIMIT 10",
  };
  return queries;
}

void plan_analyze_optimize(benchmark::State& state, const std::vector<std::string>& queries) {
  auto provider = catalog();
  Analyzer analyzer;
  Optimizer optimizer;
  OptimizerConfig config;
  size_t i = 0;
  for (auto _ : state) {
    const auto& sql = queries[i++ % queries.size()];
    auto plan = plan_sql(sql, *provider, quayside::sqlparser::native_dialect());
    if (!plan) {
      state.SkipWithError(plan.error().to_string().c_str());
      break;
    }
    auto analyzed = analyzer.execute(*plan, provider->options());
    if (!analyzed) {
      state.SkipWithError(analyzed.error().to_string().c_str());
      break;
    }
    auto optimized = optimizer.optimize(*analyzed, config);
    if (!optimized) {
      state.SkipWithError(optimized.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(optimized);
  }
}

void BM_PlanAnalyzeOptimize(benchmark::State& state) { plan_analyze_optimize(state, corpus()); }
BENCHMARK(BM_PlanAnalyzeOptimize)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PlanAnalyzeOptimizeJoins(benchmark::State& state) { plan_analyze_optimize(state, join_corpus()); }
BENCHMARK(BM_PlanAnalyzeOptimizeJoins)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
