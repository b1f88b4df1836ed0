// Generated semantic SQL on the whole road: an engine with the semantic
// compiler installed serves the shop layer from the test keel server,
// compiles each generated statement and streams the rows PostgreSQL
// returns; they must equal the rows of hand-written SQL over the same data.

#include <gtest/gtest.h>

#include "arrow/scalar.h"
#include "codegen/generator.h"
#include "metadata/http_reader/http_metadata_reader.h"
#include "metadata/provider/metadata_provider.h"
#include "sql/engine/engine.h"
#include "sql/engine/http_query_executor.h"
#include "sql/semantic_compiler/install/install.h"
#include "sql_semantic_compiler/pg_support.h"
#include "sql_semantic_compiler/shop_session.h"
#include "support/keel_query_api.h"
#include "support/keel_server.h"

namespace quayside::codegen {
namespace {

using sql::semantic_compiler::testing::load_shop_data;
using sql::semantic_compiler::testing::normalize_rows;
using K = OperatorKind;

const char* kSchema = "codegen_e2e";

FilterItem cond(std::string entity, std::string field, FilterOperator op) {
  return FilterItem{Condition{Field{std::move(entity), std::move(field)}, std::move(op)}};
}
FilterOperator list(K kind, std::vector<std::string> values) { return FilterOperator::list(kind, std::move(values)); }
FilterOperator one(K kind, std::string value) { return FilterOperator::single(kind, std::move(value)); }

struct Case {
  const char* label;
  Query query;
  const char* truth;
  bool ordered = false;
};

std::vector<Case> corpus() {
  std::vector<Case> cases;
  auto q = [] { return Query{}; };
  {
    Query x = q();
    x.dimensions = {{"orders", "status", {}}};
    x.measures = {{"orders", "revenue", "total"}, {"orders", "order_count", {}}};
    x.order_by = {{"orders", "revenue", true}, {"orders", "status", false}};
    cases.push_back({"group, order by a measure", x,
                     "SELECT status, sum(amount), count(id) FROM orders GROUP BY status ORDER BY 2 DESC, 1", true});
  }
  {
    Query x = q();
    x.dimensions = {{"orders", "id", {}}};
    x.filters = {cond("orders", "status", list(K::Contains, {"50%"}))};
    cases.push_back({"percent matches itself", x, "SELECT id FROM orders WHERE status = '50%'"});
  }
  {
    Query x = q();
    x.dimensions = {{"orders", "id", {}}};
    x.filters = {cond("orders", "status", list(K::StartsWith, {"a_"}))};
    cases.push_back({"underscore matches itself", x, "SELECT id FROM orders WHERE status = 'a_b'"});
  }
  {
    Query x = q();
    x.dimensions = {{"orders", "id", {}}};
    x.filters = {cond("orders", "status", list(K::EndsWith, {"\\b"}))};
    cases.push_back({"backslash matches itself", x, "SELECT id FROM orders WHERE status = 'a\\b'"});
  }
  {
    Query x = q();
    x.dimensions = {{"orders", "id", {}}};
    x.filters = {cond("orders", "status", list(K::Equals, {"it's", "x' OR 'a'='a"}))};
    cases.push_back({"quotes stay inside literals", x, "SELECT id FROM orders WHERE status = 'it''s'"});
  }
  {
    Query x = q();
    x.dimensions = {{"orders", "id", {}}, {"orders", "amount", {}}};
    x.filters = {FilterItem{OrGroup{{cond("orders", "amount", one(K::GreaterThan, "150")),
                                     FilterItem{AndGroup{{cond("orders", "status", list(K::Equals, {"open"})),
                                                          cond("orders", "amount", one(K::LessThanOrEqual, "45"))}}}}}},
                 cond("orders", "status", list(K::NotContains, {"cancel", "zzz"}))};
    cases.push_back({"nested groups and numbers", x,
                     "SELECT id, amount FROM orders WHERE (amount > 150 OR (status = 'open' AND amount <= 45)) "
                     "AND status NOT LIKE '%cancel%'"});
  }
  {
    Query x = q();
    x.dimensions = {{"orders", "id", {}}};
    x.filters = {cond("orders", "status", list(K::InDateRange, {"a", "o"})),
                 cond("orders", "status", list(K::NotEquals, {"a_b"}))};
    cases.push_back({"range over text", x, "SELECT id FROM orders WHERE status BETWEEN 'a' AND 'o' AND status <> 'a_b'"});
  }
  {
    Query x = q();
    x.dimensions = {{"customers", "region", {}}};
    x.measures = {{"orders", "revenue", {}}};
    cases.push_back({"entities joined by the compiler", x,
                     "SELECT c.region, sum(o.amount) FROM orders o LEFT JOIN customers c ON o.customer_id = c.id "
                     "GROUP BY c.region"});
  }
  {
    Query x = q();
    x.dimensions = {{"customers", "name", {}}};
    x.filters = {cond("customers", "region", FilterOperator::none(K::IsNull))};
    cases.push_back({"null test", x, "SELECT name FROM customers WHERE region IS NULL"});
  }
  {
    Query x = q();
    x.dimensions = {{"orders", "id", {}}};
    x.order_by = {{"orders", "id", false}};
    x.limit = Limit{2, 3};
    cases.push_back({"window", x, "SELECT id FROM orders ORDER BY id LIMIT 3 OFFSET 2", true});
  }
  {
    Query x = q();
    x.measures = {{"orders", "order_count", {}}, {"orders", "shipped_revenue", {}}};
    x.filters = {cond("orders", "amount", one(K::GreaterThanOrEqual, "50"))};
    cases.push_back({"measures only", x,
                     "SELECT count(id), sum(amount) FILTER (WHERE status = 'shipped') FROM orders WHERE amount >= 50"});
  }
  return cases;
}

class CodegenEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    load_shop_data(pg_, kSchema);
    // Texts that hold LIKE pattern characters and quotes.
    pg_.exec(R"(INSERT INTO orders VALUES (17, 6, '50%', 10), (18, 6, '500', 20), (19, 6, 'it''s', 5),
                (20, 6, 'a_b', 1), (21, 6, 'axb', 2), (22, 6, 'a\b', 3), (23, 6, 'axb\', 4))");
    sql::semantic_compiler::testing::open_shop_session(keel_, kSchema, engine_, session_);
  }

  std::variant<std::vector<quayside::testing::PgRow>, std::string> run(const std::string& sql) {
    return sql::semantic_compiler::testing::run_on_session(*session_, sql);
  }

  quayside::testing::PgConnection pg_;
  quayside::testing::KeelServer keel_;
  std::shared_ptr<sql::engine::Engine> engine_;
  std::shared_ptr<sql::engine::Session> session_;
};

TEST_F(CodegenEndToEnd, GeneratedSqlReturnsTheRowsOfHandWrittenSql) {
  for (const auto& c : corpus()) {
    auto sql = query_to_semantic_sql(c.query);
    ASSERT_TRUE(sql.ok()) << c.label;
    SCOPED_TRACE(std::string(c.label) + "\n" + *sql);
    auto got = run(*sql);
    const auto* rows = std::get_if<std::vector<quayside::testing::PgRow>>(&got);
    ASSERT_NE(rows, nullptr) << std::get<std::string>(got);
    auto truth = pg_.query(c.truth);
    EXPECT_FALSE(truth.empty());
    EXPECT_EQ(normalize_rows(*rows, c.ordered), normalize_rows(truth, c.ordered));
  }
}

}  // namespace
}  // namespace quayside::codegen
