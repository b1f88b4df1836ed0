#include <gtest/gtest.h>

#include "keel_server/settings.h"

namespace quayside::tools {
namespace {

const std::filesystem::path kSample = "tools/keel_server/sample";

TEST(StandinSettingsTest, ReadsLayersUsersAndTheDatabase) {
  auto settings = parse_settings(R"({
    "layers": [{"project": "sample", "layer_name": "retail", "label": "Retail", "folder": "layer", "default": true}],
    "users": [{"user": "analyst", "password": "pw", "owner_id": "u-1", "granted_domains": "*",
               "tenants": {"acme": {"name": "Acme", "key": "acme"}}}],
    "postgres": {"dsn": "host=127.0.0.1 port=5432"}
  })",
                                 kSample);
  ASSERT_TRUE(settings.ok()) << settings.error();
  ASSERT_EQ(settings->layers.size(), 1u);
  EXPECT_EQ(settings->layers[0].folder, kSample / "layer");
  EXPECT_EQ(settings->layers[0].platform, "postgres");
  EXPECT_TRUE(settings->layers[0].is_default);
  ASSERT_EQ(settings->users.size(), 1u);
  EXPECT_EQ(settings->users[0].granted_domains, "*");
  EXPECT_EQ(settings->users[0].tenants.at("acme").key, "acme");
  EXPECT_EQ(settings->postgres_dsn, "host=127.0.0.1 port=5432");
}

TEST(StandinSettingsTest, MistakesAreNamed) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[]", "settings must be one JSON object"},
      {"{}", "\"layers\" must list at least one layer"},
      {R"({"layers": [{"folder": "layer"}]})", "layers[0]: \"project\" is missing"},
      {R"({"layers": [{"project": "p", "folder": "nowhere"}]})", "layers[0]: no folder tools/keel_server/sample/nowhere"},
      {R"({"layers": [{"project": "p", "folder": "layer", "default": "yes"}]})",
       "layers[0]: \"default\" must be true or false"},
      {R"({"layers": [{"project": "p", "folder": "layer"}], "users": [{"user": "u", "password": "", "owner_id": "o"}]})",
       "users[0]: user and password must not be empty"},
      {R"({"layers": [{"project": "p", "folder": "layer"}], "users": [{"user": "u", "password": 5}]})",
       "users[0]: \"password\" must be a text"},
      {R"({"layers": [{"project": "p", "folder": "layer"}],
           "users": [{"user": "u", "password": "p", "owner_id": "o", "tenants": {"t": {"name": "T"}}}]})",
       "users[0].tenants.t: \"key\" is missing"},
      {R"({"layers": [{"project": "p", "folder": "layer"}], "postgres": {}})", "postgres: \"dsn\" is missing"},
  };
  for (const auto& c : cases) {
    auto settings = parse_settings(c.text, kSample);
    ASSERT_FALSE(settings.ok()) << c.text;
    EXPECT_EQ(settings.error(), c.error);
  }
  auto broken = parse_settings("{", kSample);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("settings are not valid JSON: ")) << broken.error();
}

}  // namespace
}  // namespace quayside::tools
