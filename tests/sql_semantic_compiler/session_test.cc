// The compiler installed in an engine session: semantic SQL in, Postgres
// SQL out, with the session's own validation rules around it.

#include <gtest/gtest.h>

#include "sql/semantic_compiler/install/install.h"
#include "sql_semantic_compiler/harness.h"
#include "sql_semantic_compiler/shop_model.h"

namespace quayside::sql::semantic_compiler::testing {
namespace {

// Each test gets its own metadata and session, bound to no tenant and granted the "*" domain, so
// nothing carries over between tests.
class SessionCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept as a member so that a test can build a bare Compiler over the very model object the
    // session uses.
    metadata_ = metadata::testing::model(shop_entities());
    engine::SessionOptions options;
    options.entity_generation_rule = entity_generation_rule_factory();
    auto session = engine::Session::build(context::LayerReference{"shop", std::nullopt, std::nullopt},
                                          context::Context{}, std::nullopt, metadata::GrantedDomains{{"*"}},
                                          metadata_, nullptr, options);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
    // session_.
    ASSERT_TRUE(session.ok()) << session.error().message();
    session_ = *session;
  }
  // Folds a failure into the returned string behind "ERROR: ", so callers tell the two outcomes
  // apart by how the text starts.
  std::string generate(const std::string& sql) {
    auto out = session_->generate_sql_with_params(sql, std::nullopt);
    return out.ok() ? *out : "ERROR: " + out.error().message();
  }
  std::shared_ptr<const metadata::Metadata> metadata_;
  std::shared_ptr<engine::Session> session_;
};

TEST_F(SessionCompile, SessionWritesTheSameSqlAsTheRuleAlone) {
  Compiler compiler(metadata_);
  // One measure on its own entity, then three entities whose orders and tickets both hang off
  // customers, then a calculated measure that divides by a measure of another entity.
  for (const char* q : {
           "SELECT customers.region, MEASURE(customers.credit_total) FROM customers GROUP BY 1",
           "SELECT customers.region, MEASURE(orders.revenue), MEASURE(tickets.ticket_count) FROM customers, orders, "
           "tickets GROUP BY 1 ORDER BY 2 DESC LIMIT 3",
           "SELECT MEASURE(orders.revenue_per_customer) FROM orders",
       }) {
    SCOPED_TRACE(q);
    std::string sql = generate(q);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(sql.rfind("ERROR", 0), std::string::npos) << sql;
    EXPECT_EQ(sql, compiler.sql(q));
  }
}

TEST_F(SessionCompile, ParametersReachTheDeduplicatedBranches) {
  hearth::ParamValues params;
  // The first positional value is the one $1 stands for.
  params.positional.push_back(hearth::ScalarValue::utf8("shipped"));
  auto out = session_->generate_sql_with_params(
      "SELECT customers.region, MEASURE(customers.credit_total), MEASURE(orders.revenue) FROM customers, orders "
      "WHERE orders.status = $1 GROUP BY 1",
      params);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // One filter per de-duplicated branch, each with the value as a literal.
  size_t n = 0;
  // Restarting at `at + 1` finds each match once. Two are expected because the query takes one
  // measure from customers and one from orders.
  for (size_t at = out->find("= 'shipped'"); at != std::string::npos; at = out->find("= 'shipped'", at + 1)) ++n;
  EXPECT_EQ(n, 2u) << *out;
  // The result is SQL text with no parameter list beside it, so a $1 left in it would have no
  // value.
  EXPECT_EQ(out->find("$1"), std::string::npos) << *out;
}

TEST_F(SessionCompile, CompilerErrorsArePlanningErrors) {
  // COUNT(*) wants the joined rows, while credit_total must count each customer once. A customer
  // with credit 100 and three orders would add 300 to a plain sum over that join.
  std::string text = generate("SELECT COUNT(*), MEASURE(customers.credit_total) FROM customers, orders");
  EXPECT_EQ(text.rfind("ERROR: SQL planning failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("Error during planning: Cannot calculate measure 'customers.credit_total' safely"),
            std::string::npos)
      << text;
}

// Returns the shared pointer itself, so callers can compare identity. A session without the rule
// gives nullptr; if all sessions lacked it, the equality check between a1 and a2 would pass, but
// the inequality check between a1 and b would fail.
hearth::AnalyzerRulePtr compiler_rule(const engine::Session& session) {
  auto state = session.semantic_context().state();
  for (const auto& rule : state.analyzer_rules()) {
    if (rule->name() == "entity_generation_rule") return rule;
  }
  return nullptr;
}

// Sessions of one engine share each layer's scopes and one compiler rule per
// tenant: what a rule keeps from one tenant's queries must never reach
// another tenant's SQL.
TEST(SessionHomes, RulesAreSharedPerTenantAndNeverAcrossTenants) {
  auto metadata = tenant_shop_model();
  engine::SessionOptions options;
  options.entity_generation_rule = entity_generation_rule_factory();
  // Copies of the options share this one object through the pointer, which is what lets separately
  // built sessions meet.
  options.layer_homes = std::make_shared<engine::LayerHomes>();
  // Uses EXPECT because gtest's ASSERT macros need a void function; a failed build comes back as
  // nullptr for the caller to assert on.
  auto open = [&](const std::string& key) {
    auto session = engine::Session::build(context::LayerReference{"shop", std::nullopt, std::nullopt},
                                          context::Context{}, metadata::TenantBinding{"t" + key, key},
                                          metadata::GrantedDomains{{"*"}}, metadata, nullptr, options);
    EXPECT_TRUE(session.ok()) << session.error().message();
    return session.ok() ? *session : nullptr;
  };
  const std::string query = "SELECT customers.region, MEASURE(orders.revenue) FROM orders, customers GROUP BY 1";
  auto a1 = open("1");
  // Tenant 2 opens between the two sessions of tenant 1, so the sharing has to hold across another
  // tenant's arrival.
  auto b = open("2");
  auto a2 = open("1");
  ASSERT_TRUE(a1 && b && a2);
  EXPECT_EQ(compiler_rule(*a1), compiler_rule(*a2));
  EXPECT_NE(compiler_rule(*a1), compiler_rule(*b));
  EXPECT_EQ(a1->scope_registry(), b->scope_registry());
  // The second round repeats the query after both tenants have run it, when anything kept from the
  // first round could show up.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [session, key] : {std::pair{a1, "1"}, std::pair{b, "2"}, std::pair{a2, "1"}}) {
      auto sql = session->generate_sql_with_params(query, std::nullopt);
      ASSERT_TRUE(sql.ok()) << sql.error().message();
      // org_id is an integer field, so the key stands bare, while tenant_id below is quoted text.
      // The closing parenthesis stops key 1 from matching a longer number such as 10.
      EXPECT_NE(sql->find(std::string(R"("orders"."org_id" = )") + key + ")"), std::string::npos) << *sql;
      EXPECT_NE(sql->find(std::string(R"("customers"."tenant_id" = ')") + key + "')"), std::string::npos) << *sql;
    }
  }
  // Another model object is another layer; the homes keep a bounded number
  // of layers, dropping the least recently used first.
  auto plain_session = [&](const std::shared_ptr<const metadata::Metadata>& model) {
    auto session = engine::Session::build(context::LayerReference{"shop", std::nullopt, std::nullopt},
                                          context::Context{}, std::nullopt, metadata::GrantedDomains{{"*"}}, model,
                                          nullptr, options);
    EXPECT_TRUE(session.ok()) << session.error().message();
    return session.ok() ? *session : nullptr;
  };
  // Same entities as before but a new object without tenancy, hence a second layer and a count of
  // 2.
  auto other = metadata::testing::model(shop_entities());
  auto plain = plain_session(other);
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->scope_registry(), a1->scope_registry());
  EXPECT_EQ(options.layer_homes->layer_count(), 2u);
  std::vector<std::shared_ptr<const metadata::Metadata>> models;
  // Twenty new models on top of the two layers already there make 22, more than the homes keep.
  // The vector holds every model alive, so they stay distinct objects throughout.
  for (int i = 0; i < 20; ++i) {
    models.push_back(metadata::testing::model(shop_entities()));
    ASSERT_TRUE(plain_session(models.back()));
    ASSERT_TRUE(plain_session(other));  // kept in use
  }
  EXPECT_EQ(options.layer_homes->layer_count(), 16u);
  EXPECT_EQ(plain_session(other)->scope_registry(), plain->scope_registry());
  // The tenant model was last opened before the loop, so its layer was dropped and reopening it
  // gives a new registry, although a1 still holds the old one.
  EXPECT_NE(open("1")->scope_registry(), a1->scope_registry());
}

}  // namespace
}  // namespace quayside::sql::semantic_compiler::testing
