#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "context/context.h"
#include "context/layer_reference.h"

namespace quayside::context {
namespace {

bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && !((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(ContextTest, NewContextHasFreshIdAndDefaults) {
  const Context context = Context::create();
  EXPECT_TRUE(is_uuid_v4(context.request_id)) << context.request_id;
  EXPECT_EQ(context.timeout, std::chrono::seconds(30));
  EXPECT_FALSE(context.auth_token);
  EXPECT_FALSE(context.subject_id);
  EXPECT_FALSE(context.requested_tenant);
  EXPECT_FALSE(context.requested_domain);
  EXPECT_TRUE(context.connection_params.empty());
  EXPECT_TRUE(context.properties.empty());
  EXPECT_LE(context.started_at, std::chrono::steady_clock::now());
}

TEST(ContextTest, ARecordBuiltWithoutTheFactoryHasTheDefaultTimeout) {
  const auto before = std::chrono::steady_clock::now();
  Context c;
  c.request_id = "r";
  EXPECT_EQ(c.timeout, std::chrono::seconds(30));
  EXPECT_GE(c.started_at, before);
  Context copy = c;
  EXPECT_EQ(copy.timeout, std::chrono::seconds(30));
}

TEST(ContextTest, RequestIdsAreNotShared) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(Context::create().request_id);
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(ContextTest, WithPropertyReplacesEarlierValue) {
  Context context =
      Context::create().with_property("row-limit", "10").with_property("row-limit", "20");
  EXPECT_EQ(context.properties.size(), 1u);
  EXPECT_EQ(context.properties.at("row-limit"), "20");
}

TEST(ContextTest, CopyKeepsIdentityAndIsIndependent) {
  Context original = Context::create();
  original.connection_params["region"] = "eu";
  Context copy = original;
  EXPECT_EQ(copy.request_id, original.request_id);
  EXPECT_EQ(copy.started_at, original.started_at);
  copy.connection_params["region"] = "us";
  EXPECT_EQ(original.connection_params.at("region"), "eu");
}

TEST(ContextTest, DebugNeverShowsTheToken) {
  Context context = Context::create();
  context.auth_token = "secret-token-value";
  context.connection_params["b"] = "2";
  context.connection_params["a"] = "1";
  const std::string debug = context.debug_string();
  EXPECT_EQ(debug.find("secret-token-value"), std::string::npos);
  EXPECT_NE(debug.find("auth_token: Some(<redacted>)"), std::string::npos);
  EXPECT_NE(debug.find("connection_params: {\"a\": \"1\", \"b\": \"2\"}"), std::string::npos);
  SqlRequestContext request{LayerReference{"p", "l", std::nullopt}, context};
  EXPECT_EQ(request.debug_string().find("secret-token-value"), std::string::npos);
}

TEST(LayerReferenceTest, DisplayForms) {
  EXPECT_EQ((LayerReference{"p", "l", "3"}).to_string(), "p/l(3)");
  EXPECT_EQ((LayerReference{"p", std::nullopt, std::nullopt}).to_string(), "p");
  EXPECT_EQ((LayerReference{"p", "l", std::nullopt}).to_string(), "p/l");
  EXPECT_EQ((LayerReference{"p", std::nullopt, "3"}).to_string(), "p(3)");
}

TEST(LayerReferenceTest, JsonWritesAllThreeKeysCompactlyInOrder) {
  EXPECT_EQ((LayerReference{"p", std::nullopt, std::nullopt}).to_json_text(),
            R"({"project_fqn":"p","layer_name":null,"project_version":null})");
  EXPECT_EQ((LayerReference{"acme.sales", "main", "7"}).to_json_text(),
            R"({"project_fqn":"acme.sales","layer_name":"main","project_version":"7"})");
  // Bytes that are not UTF-8 never make the writer fail.
  EXPECT_NO_THROW((LayerReference{std::string("p\xff"), std::nullopt, std::nullopt}).to_json_text());
}

TEST(LayerReferenceTest, EqualityAndHashTellAbsentFromEmpty) {
  const LayerReference absent{"p", std::nullopt, std::nullopt};
  const LayerReference empty{"p", std::string(), std::nullopt};
  EXPECT_NE(absent, empty);
  std::unordered_set<LayerReference> set{absent, empty, absent};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(absent.debug_string(),
            "LayerReference { project_fqn: \"p\", layer_name: None, project_version: None }");
}

}  // namespace
}  // namespace quayside::context
