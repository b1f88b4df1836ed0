// The production provider (SMDL reader, layer builder, HTTP reader, cache)
// over layers the test keel server serves from fixture folders.

#include <gtest/gtest.h>

#include <random>

#include "log_capture.h"
#include "metadata/http_reader/http_metadata_reader.h"
#include "metadata/provider/builder/layer_builder.h"
#include "metadata/provider/conversion/platform_filter_dialect.h"
#include "metadata/provider/metadata_provider.h"
#include "support/keel_server.h"

namespace quayside::metadata {
namespace {

using context::Context;
using context::LayerReference;
using quayside::testing::CallerAccess;
using quayside::testing::KeelServer;
using quayside::testing::LayerFixture;
using E = MetadataProviderError;

const std::string kFixtures = "tests/metadata_provider/fixtures/";

class ServedLayerTest : public ::testing::Test {
 protected:
  MetadataProvider provider(std::uint64_t max_entries = 10) {
    auto reader = HttpMetadataReader::create(keel_.base_url());
    EXPECT_TRUE(reader.ok());
    return MetadataProvider::with_cache_max_entries(std::move(reader).value(), max_entries);
  }

  void serve(const std::string& layer_name, const std::string& folder) {
    LayerFixture layer;
    layer.project = "shop";
    layer.layer_name = layer_name;
    layer.name = layer_name;
    layer.platform = "postgres";
    keel_.add_layer_from_folder(layer, kFixtures + folder);
  }

  KeelServer keel_;
};

TEST_F(ServedLayerTest, LoadsAndRevalidatesAFixtureLayer) {
  serve("sales", "shop");
  keel_.add_tarn_target("crm", "customers_current", {"customers_v3", "crm", "view"});
  CallerAccess access;
  access.tenants["acme"] = {"Acme", "t-1"};
  access.granted_domains = "emea";
  keel_.set_caller("tok", access);

  auto metadata = provider();
  Context context = Context::create();
  context.auth_token = "tok";
  context.requested_tenant = "acme";
  const LayerReference sales{"shop", "sales", std::nullopt};

  test_support::LogCapture logs;
  auto first = metadata.load_layer(context, sales);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  const Metadata& model = *first->metadata;
  EXPECT_EQ(model.schema(), "main");
  EXPECT_EQ(model.platform(), "postgres");
  ASSERT_EQ(model.entities().size(), 3u);  // files in path order: customers.smdl, domains.smdl, orders.smdl
  EXPECT_EQ(model.entities()[0].name, "customers");
  EXPECT_EQ(model.entities()[2].name, "orders");
  const auto& customers = std::get<EntitySource::TarnBlock>(model.entities()[0].source->value);
  EXPECT_EQ(customers.resolution, (TarnResolution{TarnResolution::Resolved{"crm", "customers_v3"}}));
  const auto& countries = std::get<EntitySource::TarnBlock>(model.entities()[1].source->value);
  ASSERT_TRUE(countries.resolution);
  EXPECT_TRUE(std::holds_alternative<TarnResolution::Rejected>(countries.resolution->value));
  EXPECT_EQ(model.domains().size(), 2u);
  EXPECT_EQ(model.domain_templates().size(), 1u);
  ASSERT_TRUE(model.tenancy());
  EXPECT_EQ(model.connection_parameters().size(), 2u);
  EXPECT_EQ(first->tenant_binding, (TenantBinding{"Acme", "t-1"}));
  EXPECT_TRUE(first->granted_domains.grants("emea"));
  EXPECT_EQ(logs.count("warning layer shop/sales: connection parameter 'unused' is declared, but no domain filter "
                       "reads it"),
            1u);
  EXPECT_EQ(logs.count("info tenancy: 2 entities tenant-filtered [customers.tenant_id, orders.tenant_id]; 1 shared "
                       "[countries]"),
            1u);

  auto second = metadata.load_layer(context, sales);
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(second->metadata, first->metadata);
  EXPECT_EQ(keel_.requests_to("/tarn-block/target").size(), 2u);  // not asked again on a 304
  auto snapshot = metadata.cache_snapshot();
  EXPECT_EQ(snapshot.hits, 1u);
  EXPECT_EQ(snapshot.misses, 1u);
}

TEST_F(ServedLayerTest, ModelErrorsCarryTheirPlace) {
  serve("broken", "broken");
  auto metadata = provider();
  auto r = metadata.get_metadata(Context::create(), LayerReference{"shop", "broken", std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "Invalid entity definition in orders.smdl: Invalid dimension 'id' data type: Unknown data type: money");
  const auto* invalid = r.error().get_if<E::InvalidEntity>();
  ASSERT_TRUE(invalid && invalid->annotated);
  EXPECT_TRUE(invalid->annotated->starts_with("orders.smdl:4:12: Invalid entity definition")) << *invalid->annotated;
  EXPECT_NE(invalid->annotated->find("\n      type = \"money\"\n"), std::string::npos) << *invalid->annotated;
}

TEST_F(ServedLayerTest, ABrokenLayerIsLoggedWithItsPlaceAndCaret) {
  serve("broken", "broken");
  test_support::LogCapture log;
  auto metadata = provider();
  ASSERT_FALSE(metadata.get_metadata(Context::create(), LayerReference{"shop", "broken", std::nullopt}).ok());
  std::string logged;
  for (const auto& line : log.lines()) {
    if (line.starts_with("error Layer shop/broken failed to build")) logged = line;
  }
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged.find("):\norders.smdl:4:12: Invalid entity definition"), std::string::npos) << logged;
  EXPECT_NE(logged.find("\n      type = \"money\"\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("^"), std::string::npos) << logged;
}

TEST_F(ServedLayerTest, TemplateFiltersAreParsedInThePlatformDialect) {
  struct Case {
    std::string platform;
    std::string filter;
    std::string value;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"postgres", "orders.region = ${code}", "O'Brien", std::nullopt},
      {"Snowflake", "orders.region = ${code}", "back\\\\slash'", std::nullopt},
      {"postgres", "orders.region = ${code}, 1", "x", "expected a single scalar expression"},
      {"postgres", "orders.region = ${code} AS ok", "x", "expected a single scalar expression"},
      {"postgres", "orders.region = (${code}", "x", "invalid SQL after template substitution: sql parser error"},
      {"cobol", "orders.region = ${code}", "x",
       "domain 'd' filter 'f' from template 't': unsupported platform for SQL parsing: Unsupported platform 'cobol'. "
       "Supported platforms: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string layer_name = "l" + std::to_string(n++);
    LayerFixture layer;
    layer.project = "shop";
    layer.layer_name = layer_name;
    layer.platform = c.platform;
    layer.files = {{"m.smdl", "entity \"orders\" {\n  table_name = \"o\"\n  dimension \"region\" {\n"
                              "    type = \"text\"\n    expr = \"region\"\n  }\n}\n"
                              "domain_template \"t\" {\n  parameter \"code\" {\n    type = \"text\"\n  }\n"
                              "  entity \"orders\" {}\n  filter \"f\" {\n    expr = \"" + c.filter + "\"\n  }\n}\n"
                              "domain \"d\" {\n  template = \"t\"\n  values = {\n    code = \"" + c.value + "\"\n  }\n}\n"}};
    keel_.add_layer(layer);
    auto r = provider().get_metadata(Context::create(), LayerReference{"shop", layer_name, std::nullopt});
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.platform << " " << c.filter << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok()) << c.filter;
      EXPECT_NE(r.error().to_string().find(*c.error), std::string::npos) << r.error().to_string();
    }
  }
}

// Rejects every tarn block, so builds need no server.
class RejectingReader final : public MetadataReader {
 public:
  Result<std::vector<MetadataLayerSummary>, MetadataProviderError> read_project_layers(
      const Context&, const std::string&, const std::optional<std::string>&) override {
    return Err(E::Internal{"unused"});
  }
  Result<LayerInfoOutcome, MetadataProviderError> read_layer_info(const Context&, const LayerReference&,
                                                                  const std::optional<std::string>&) override {
    return Err(E::Internal{"unused"});
  }
  Result<TarnBlockTarget, MetadataProviderError> resolve_tarn_block(const Context&, const LayerReference&,
                                                                    const std::string&, const std::string&) override {
    return Err(E::TarnBlockResolution{"block_not_found", "no"});
  }
};

// Mutated model files end in a model or an error, never a crash.
TEST(LayerBuilderFuzzTest, MutatedFixtureLayersNeverCrash) {
  const auto files = quayside::testing::read_fixture_folder(kFixtures + "shop");
  SmdlLayerBuilder builder([](std::string_view text, BytePos base) { return smdl::SmdlFile::parse(text, base); },
                           platform_filter_dialects());
  RejectingReader reader;
  const Context context = Context::create();
  const LayerReference layer{"shop", "fuzz", std::nullopt};
  std::mt19937 random(11);
  auto level = provider_log().level();
  provider_log().set_level(spdlog::level::off);
  int built = 0;
  for (int round = 0; round < 400; ++round) {
    LayerInfo info;
    info.name = "fuzz";
    info.platform = round % 5 == 0 ? "snowflake" : "postgres";
    for (const auto& [path, content] : files) {
      std::string text = content;
      const int edits = static_cast<int>(random() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        switch (random() % 3) {
          case 0: text[at] = "\"{}[]=$,.x'\n "[random() % 13]; break;
          case 1: text.erase(at, 1 + random() % 12); break;
          default: text.insert(at, text.substr(random() % text.size(), 1 + random() % 24)); break;
        }
      }
      info.files.push_back(LayerFile{path, std::move(text)});
    }
    auto r = builder.build(context, layer, info, reader);
    if (r.ok()) ++built;
  }
  provider_log().set_level(level);
  EXPECT_GT(built, 0);
}

TEST(ValidateLayerFilesTest, ChecksRealModelFilesOffline) {
  const std::string orders = "entity \"Orders\" {\n  table_name = \"o\"\n}\n";
  const std::string lower = "entity \"orders\" {\n  table_name = \"o\"\n}\n";
  auto duplicate = MetadataProvider::validate_layer_files({{"a.smdl", orders}, {"b.smdl", lower}});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().to_string(), "Duplicate entity 'orders' found in files: [\"a.smdl\", \"b.smdl\"]");

  auto syntax = MetadataProvider::validate_layer_files({{"dir/c.smdl", "entity {"}});
  ASSERT_FALSE(syntax.ok());
  EXPECT_NE(syntax.error().get_if<E::InvalidSmdlFile>(), nullptr) << syntax.error().to_string();
  EXPECT_EQ(syntax.error().get_if<E::InvalidSmdlFile>()->file, "dir/c.smdl");

  EXPECT_TRUE(MetadataProvider::validate_layer_files({{"a.smdl", orders}}).ok());
}

}  // namespace
}  // namespace quayside::metadata
