// The compiler installed in an engine session: semantic SQL in, Postgres
// SQL out, with the session's own validation rules around it.

#include <gtest/gtest.h>

#include "sql/semantic_compiler/install/install.h"
#include "sql_semantic_compiler/harness.h"
#include "sql_semantic_compiler/shop_model.h"

namespace quayside::sql::semantic_compiler::testing {
namespace {

class SessionCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    metadata_ = metadata::testing::model(shop_entities());
    engine::SessionOptions options;
    options.entity_generation_rule = entity_generation_rule_factory();
    auto session = engine::Session::build(context::LayerReference{"shop", std::nullopt, std::nullopt},
                                          context::Context{}, std::nullopt, metadata::GrantedDomains{{"*"}},
                                          metadata_, nullptr, options);
    ASSERT_TRUE(session.ok()) << session.error().message();
    session_ = *session;
  }
  std::string generate(const std::string& sql) {
    auto out = session_->generate_sql_with_params(sql, std::nullopt);
    return out.ok() ? *out : "ERROR: " + out.error().message();
  }
  std::shared_ptr<const metadata::Metadata> metadata_;
  std::shared_ptr<engine::Session> session_;
};

TEST_F(SessionCompile, SessionWritesTheSameSqlAsTheRuleAlone) {
  Compiler compiler(metadata_);
  for (const char* q : {
           "SELECT customers.region, MEASURE(customers.credit_total) FROM customers GROUP BY 1",
           "SELECT customers.region, MEASURE(orders.revenue), MEASURE(tickets.ticket_count) FROM customers, orders, "
           "tickets GROUP BY 1 ORDER BY 2 DESC LIMIT 3",
           "SELECT MEASURE(orders.revenue_per_customer) FROM orders",
       }) {
    SCOPED_TRACE(q);
    std::string sql = generate(q);
    EXPECT_EQ(sql.rfind("ERROR", 0), std::string::npos) << sql;
    EXPECT_EQ(sql, compiler.sql(q));
  }
}

TEST_F(SessionCompile, ParametersReachTheDeduplicatedBranches) {
  hearth::ParamValues params;
  params.positional.push_back(hearth::ScalarValue::utf8("shipped"));
  auto out = session_->generate_sql_with_params(
      "SELECT customers.region, MEASURE(customers.credit_total), MEASURE(orders.revenue) FROM customers, orders "
      "WHERE orders.status = $1 GROUP BY 1",
      params);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // One filter per de-duplicated branch, each with the value as a literal.
  size_t n = 0;
  for (size_t at = out->find("= 'shipped'"); at != std::string::npos; at = out->find("= 'shipped'", at + 1)) ++n;
  EXPECT_EQ(n, 2u) << *out;
  EXPECT_EQ(out->find("$1"), std::string::npos) << *out;
}

TEST_F(SessionCompile, CompilerErrorsArePlanningErrors) {
  std::string text = generate("SELECT COUNT(*), MEASURE(customers.credit_total) FROM customers, orders");
  EXPECT_EQ(text.rfind("ERROR: SQL planning failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("Error during planning: Cannot calculate measure 'customers.credit_total' safely"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace quayside::sql::semantic_compiler::testing
