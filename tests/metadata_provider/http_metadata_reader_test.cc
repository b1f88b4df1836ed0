// The keel metadata reader against the test keel server over loopback.

#include "metadata/http_reader/http_metadata_reader.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "support/keel_server.h"
#include "util/json.h"

namespace quayside::metadata {
namespace {

using namespace std::chrono_literals;
using context::Context;
using context::LayerReference;
using testing::CallerAccess;
using testing::EtagStyle;
using testing::KeelResponse;
using testing::KeelServer;
using testing::LayerFixture;
using testing::ScriptedResponse;
using E = MetadataProviderError;

const LayerReference kSales{"shop", "sales", std::nullopt};

LayerFixture sales_layer() {
  LayerFixture layer;
  layer.project = "shop";
  layer.layer_name = "sales";
  layer.name = "sales";
  layer.label = "Sales";
  layer.version = "7";
  layer.platform = "snowflake";
  layer.files = {{"entities/orders.smdl", "entity \"orders\" {}\n"}, {"domains.txt", "# any name\n"}};
  return layer;
}

Context caller(std::optional<std::string> token = "tok") {
  Context context = Context::create();
  context.auth_token = std::move(token);
  return context;
}

class HttpMetadataReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { reader_ = make_reader(keel_.base_url()); }

  static std::unique_ptr<HttpMetadataReader> make_reader(std::string base_url) {
    auto reader = HttpMetadataReader::create(std::move(base_url));
    EXPECT_TRUE(reader.ok()) << reader.error().to_string();
    return reader.ok() ? std::move(reader).value() : nullptr;
  }

  Result<LayerInfoOutcome, E> read(const Context& context, const std::optional<std::string>& etag = std::nullopt,
                                   const LayerReference& layer = kSales) {
    return reader_->read_layer_info(context, layer, etag);
  }

  // The error display text of a layer read answered with `response`.
  std::string error_of(KeelResponse response, const Context& context = caller()) {
    keel_.script(ScriptedResponse::answer_with("/metadata/layers/shop", std::move(response)));
    auto r = read(context);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string("<ok>") : r.error().to_string();
  }

  KeelServer keel_;
  std::unique_ptr<HttpMetadataReader> reader_;
};

TEST_F(HttpMetadataReaderTest, ReadsAFullLayerAnswer) {
  keel_.add_layer(sales_layer());
  auto r = read(caller());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& info = std::get<LayerModified>(*r).info;
  EXPECT_EQ(info.name, "sales");
  EXPECT_EQ(info.label, "Sales");
  EXPECT_EQ(info.version, "7");
  EXPECT_EQ(info.platform, "snowflake");
  ASSERT_EQ(info.files.size(), 2u);
  EXPECT_EQ(info.files[0], (LayerFile{"entities/orders.smdl", "entity \"orders\" {}\n"}));
  EXPECT_EQ(info.files[1].name, "domains.txt");
  EXPECT_EQ(info.etag, keel_.etag_header_of("shop", "sales"));
  EXPECT_FALSE(info.tenant_binding);
  EXPECT_TRUE(info.granted_domains.names.empty());

  auto requests = keel_.requests_to("/metadata/layers/shop");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/metadata/layers/shop?layer_name=sales");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("User-Agent"), "semantic-layer-client/1.0");
  EXPECT_FALSE(requests[0].header("If-None-Match"));
  EXPECT_FALSE(requests[0].header("X-Tenant"));
}

TEST_F(HttpMetadataReaderTest, UrlJointsAndQueryParameters) {
  LayerFixture layer = sales_layer();
  layer.project_version = "3";
  keel_.add_layer(layer);
  auto reader = make_reader(keel_.base_url() + "//");
  auto r = reader->read_layer_info(caller(), LayerReference{"//shop", "sales", "3"}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  auto request = keel_.requests().back();
  EXPECT_EQ(request.path, "/metadata/layers/shop");
  EXPECT_EQ(request.query_param("layer_name"), "sales");
  EXPECT_EQ(request.query_param("project_version"), "3");

  // Without a layer name or version there is no query at all.
  ASSERT_FALSE(reader->read_layer_info(caller(), LayerReference{"shop", std::nullopt, std::nullopt}, std::nullopt).ok());
  EXPECT_EQ(keel_.requests().back().target, "/metadata/layers/shop");

  // The tarn-block URL takes the base exactly as configured.
  (void)reader->resolve_tarn_block(caller(), kSales, "p", "b");
  EXPECT_EQ(keel_.requests().back().target.substr(0, 20), "///tarn-block/target");
}

TEST_F(HttpMetadataReaderTest, ProjectNameSlashesSeparatePathSegments) {
  (void)read(caller(), std::nullopt, LayerReference{"org/proj", std::nullopt, std::nullopt});
  EXPECT_EQ(keel_.requests().back().target, "/metadata/layers/org/proj");
  (void)reader_->read_project_layers(caller(), "x/y", std::nullopt);
  EXPECT_EQ(keel_.requests().back().target, "/metadata/projects/x/y/layers");

  // "?" and "#" stay inside their segment.
  auto r = read(caller(), std::nullopt, LayerReference{"a/b?x=1#frag", std::nullopt, std::nullopt});
  ASSERT_FALSE(r.ok());
  auto request = keel_.requests().back();
  EXPECT_EQ(request.target, "/metadata/layers/a/b%3Fx%3D1%23frag");
  EXPECT_TRUE(request.query.empty());

  // A segment that would name another resource is refused before any request.
  size_t sent = keel_.requests().size();
  for (const char* bad : {"a/../b", "..", ".", "a//b", "a/", "a/./b", ""}) {
    SCOPED_TRACE(bad);
    auto refused = read(caller(), std::nullopt, LayerReference{bad, std::nullopt, std::nullopt});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(std::holds_alternative<metadata::MetadataProviderError::InvalidPath>(refused.error().payload()))
        << refused.error().to_string();
    EXPECT_FALSE(reader_->read_project_layers(caller(), bad, std::nullopt).ok());
  }
  EXPECT_EQ(keel_.requests().size(), sent);
}

TEST_F(HttpMetadataReaderTest, RefusesBaseUrlsThatAreNotHttp) {
  for (const char* url : {"HTTP://127.0.0.1", "ftp://host", "http:/", "https:/", "localhost:8080", ""}) {
    auto reader = HttpMetadataReader::create(url);
    ASSERT_FALSE(reader.ok()) << url;
    EXPECT_EQ(reader.error().to_string(), std::string("Invalid path: Invalid URL: ") + url);
  }
  EXPECT_TRUE(HttpMetadataReader::create("https://keel.example").ok());
  EXPECT_TRUE(HttpMetadataReader::create("http://").ok());
}

TEST(IfNoneMatchTest, QuotesOnlyABareTag) {
  EXPECT_EQ(if_none_match_value("abc"), "\"abc\"");
  EXPECT_EQ(if_none_match_value("\"abc\""), "\"abc\"");
  EXPECT_EQ(if_none_match_value("W/\"abc\""), "W/\"abc\"");
  EXPECT_EQ(if_none_match_value("\""), "\"\"\"");
  EXPECT_EQ(if_none_match_value(""), "\"\"");
}

TEST_F(HttpMetadataReaderTest, RevalidatesWithTheTagAsReceived) {
  for (EtagStyle style : {EtagStyle::kQuoted, EtagStyle::kUnquoted}) {
    LayerFixture layer = sales_layer();
    layer.etag = "abc";
    layer.etag_style = style;
    keel_.add_layer(layer);
    auto first = read(caller());
    ASSERT_TRUE(first.ok());
    auto etag = std::get<LayerModified>(*first).info.etag;
    ASSERT_TRUE(etag);
    EXPECT_EQ(*etag, style == EtagStyle::kQuoted ? "\"abc\"" : "abc");

    auto second = read(caller(), etag);
    ASSERT_TRUE(second.ok()) << second.error().to_string();
    EXPECT_TRUE(std::holds_alternative<LayerNotModified>(*second));
    EXPECT_EQ(keel_.requests().back().header("If-None-Match"), "\"abc\"");
  }
}

TEST_F(HttpMetadataReaderTest, NotModifiedNeedsAnETag) {
  KeelResponse bare;
  bare.status = 304;
  EXPECT_EQ(error_of(bare), "Invalid server response: ETag is absent in 304 response");
}

TEST_F(HttpMetadataReaderTest, TenantBindingAndGrantedDomainsComeFromEachAnswer) {
  keel_.add_layer(sales_layer());
  CallerAccess access;
  access.tenants["acme"] = {"Acme Corp", "k-17"};
  access.granted_domains = " a , , b ,a ";
  keel_.set_caller("tok", access);

  Context context = caller();
  context.requested_tenant = "acme";
  auto r = read(context);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& info = std::get<LayerModified>(*r).info;
  EXPECT_EQ(info.tenant_binding, (TenantBinding{"Acme Corp", "k-17"}));
  EXPECT_EQ(info.granted_domains.names, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(keel_.requests().back().header("X-Tenant"), "acme");

  auto not_modified = read(context, info.etag);
  ASSERT_TRUE(not_modified.ok());
  const auto& answer = std::get<LayerNotModified>(*not_modified);
  EXPECT_EQ(answer.tenant_binding, (TenantBinding{"Acme Corp", "k-17"}));
  EXPECT_EQ(answer.granted_domains.names, (std::set<std::string>{"a", "b"}));

  // A tenant the caller was not granted.
  context.requested_tenant = "globex";
  test_support::LogCapture logs;
  auto refused = read(context);
  EXPECT_EQ(logs.count("warning Keel refused tenant 'globex' for layer 'shop/sales': tenant 'globex' is not granted "
                       "to this caller"),
            1u);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "tenant 'globex' is not available: it does not exist, is disabled, or you have not been granted it. "
            "Ask an administrator to grant you access");
}

TEST_F(HttpMetadataReaderTest, TenantHeadersAreReadOnlyForARequestedTenant) {
  LayerFixture layer = sales_layer();
  KeelResponse half_bound = KeelResponse::json(200, R"({"name":"s","label":"S","version":"1",)"
                                                    R"("environment":{"name":"e","platform":"p"},"files":[]})");
  half_bound.headers.add("X-Tenant-Key", "k");
  half_bound.headers.add("X-Granted-Domains", "*");

  Context with_tenant = caller();
  with_tenant.requested_tenant = "acme";
  EXPECT_EQ(error_of(half_bound, with_tenant),
            "Invalid server response: X-Tenant-Name is absent in 200 response for tenant 'acme'");

  keel_.script(ScriptedResponse::answer_with("/metadata/layers/shop", half_bound));
  auto r = read(caller());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_FALSE(std::get<LayerModified>(*r).info.tenant_binding);
  EXPECT_TRUE(std::get<LayerModified>(*r).info.granted_domains.grants("anything"));

  KeelResponse no_key = half_bound;
  no_key.headers = {{"X-Tenant-Name", "Acme"}};
  EXPECT_EQ(error_of(no_key, with_tenant),
            "Invalid server response: X-Tenant-Key is absent in 200 response for tenant 'acme'");
}

TEST_F(HttpMetadataReaderTest, RefusesATenantNameThatIsNotHeaderText) {
  keel_.add_layer(sales_layer());
  for (const char* tenant : {"acme\r\nX-Evil: 1", "tab\there", "caf\xC3\xA9", "del\x7F"}) {
    Context context = caller();
    context.requested_tenant = tenant;
    auto r = read(context);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(std::get_if<E::HttpRequest>(&r.error().payload()), nullptr) << r.error().to_string();
    auto listed = reader_->read_project_layers(context, "shop", std::nullopt);
    ASSERT_FALSE(listed.ok());
  }
  EXPECT_TRUE(keel_.requests().empty());
}

TEST_F(HttpMetadataReaderTest, SendsWithoutAuthorizationWhenThereIsNoToken) {
  keel_.add_layer(sales_layer());
  ASSERT_TRUE(read(caller(std::nullopt)).ok());
  EXPECT_FALSE(keel_.requests().back().header("Authorization"));
}

TEST_F(HttpMetadataReaderTest, MapsStatusesAndBodiesToErrors) {
  const std::string long_text(600, 'x');
  Context with_tenant = caller();
  with_tenant.requested_tenant = "acme";
  struct Case {
    const char* why;
    KeelResponse response;
    Context context;
    std::string display;
  };
  const Case cases[] = {
      {"404", KeelResponse::error(404, "layer_not_found", "nope"), caller(),
       "Semantic layer not found: shop/sales"},
      {"403 layer_not_valid keeps the message alone",
       KeelResponse::error(403, "layer_not_valid", "broken layer", "see file a"), caller(),
       "LayerNotValid: broken layer"},
      {"400 layer_not_valid adds the details", KeelResponse::error(400, "layer_not_valid", "broken", "see a"),
       caller(), "LayerNotValid: broken: see a"},
      {"403 with a tenant", KeelResponse::error(403, "forbidden", "no"), with_tenant,
       "tenant 'acme' is not available: it does not exist, is disabled, or you have not been granted it. Ask an "
       "administrator to grant you access"},
      {"403 without a tenant", KeelResponse::error(403, "forbidden", "no", ""), caller(),
       "HTTP server error 403: no"},
      {"403 body not JSON", KeelResponse::json(403, long_text), caller(),
       "HTTP server error 403: " + long_text.substr(0, 500)},
      {"500 with details", KeelResponse::error(500, "boom", "failed", "disk"), caller(),
       "HTTP server error 500: failed: disk"},
      {"error record with both texts empty", KeelResponse::json(502, R"({"error":"","message":""})"), caller(),
       R"(HTTP server error 502: {"error":"","message":""})"},
      {"error record with a duplicated key", KeelResponse::json(500, R"({"error":"a","message":"b","error":"c"})"),
       caller(), R"(HTTP server error 500: {"error":"a","message":"b","error":"c"})"},
      {"200 not JSON", KeelResponse::json(200, "<html>"), caller(),
       "Invalid server response: JSON parse error: "},
      {"200 missing files",
       KeelResponse::json(200, R"({"name":"s","label":"S","version":"1","environment":{"name":"e","platform":"p"}})"),
       caller(), "Invalid server response: JSON parse error: missing field `files`"},
      {"200 trailing text",
       KeelResponse::json(200, R"({"name":"s","label":"S","version":"1","environment":{"name":"e","platform":"p"},)"
                               R"("files":[]} x)"),
       caller(), "Invalid server response: JSON parse error: "},
  };
  for (const auto& c : cases) {
    std::string display = error_of(c.response, c.context);
    EXPECT_EQ(display.substr(0, c.display.size()), c.display) << c.why << "\n" << display;
  }
}

TEST_F(HttpMetadataReaderTest, ErrorExcerptCountsCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "\xC3\xA9";  // é
  std::string display = error_of(KeelResponse::json(500, text));
  EXPECT_EQ(display, "HTTP server error 500: " + text.substr(0, 1000));
}

TEST_F(HttpMetadataReaderTest, RequestsAreBoundedInTimeAndSize) {
  keel_.add_layer(sales_layer());
  keel_.script(ScriptedResponse::delay_by("/metadata/layers/shop", 3s));
  Context hurried = caller();
  hurried.timeout = 200ms;
  auto late = read(hurried);
  ASSERT_FALSE(late.ok());
  EXPECT_NE(std::get_if<E::HttpRequest>(&late.error().payload()), nullptr) << late.error().to_string();

  HttpMetadataReaderConfig config;
  config.base_url = keel_.base_url();
  config.max_response_bytes = 64;
  auto small = HttpMetadataReader::with_config(config);
  ASSERT_TRUE(small.ok());
  auto big = (*small)->read_layer_info(caller(), kSales, std::nullopt);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().to_string().substr(0, 43), "Invalid server response: JSON parse error: ");
}

// The status arrived but the body did not: each operation maps it by the
// status it got, not as a failed request.
TEST_F(HttpMetadataReaderTest, BodiesCutOffByTheTimeLimitAreMappedByStatus) {
  auto stalled = [](int status, std::string body) {
    KeelResponse response = KeelResponse::json(status, std::move(body));
    response.stall_mid_body = 1s;
    return response;
  };
  Context hurried = caller();
  hurried.timeout = 200ms;

  struct Case {
    const char* why;
    const char* path;
    KeelResponse response;
    std::string display;
  };
  const Case cases[] = {
      {"layer 200", "/metadata/layers/shop", stalled(200, R"({"name":"s","label":"S","version":"1"})"),
       "Invalid server response: JSON parse error: "},
      {"layer 500: the error record reads as empty", "/metadata/layers/shop",
       stalled(500, R"({"error":"boom","message":"failed"})"), "HTTP server error 500: "},
      {"project layers 200", "/metadata/projects/shop/layers", stalled(200, R"({"layers":[]})"),
       "Invalid server response: JSON parse error: "},
      {"tarn 422", "/tarn-block/target", stalled(422, R"({"error":"block_x","message":"m"})"),
       "Invalid server response: Error response parse error: "},
      {"tarn 503", "/tarn-block/target", stalled(503, "busy, retry later"),
       "HTTP server error 503: failed to read response body: "},
  };
  for (const auto& c : cases) {
    keel_.script(ScriptedResponse::answer_with(c.path, c.response));
    std::string display;
    if (std::string_view(c.path) == "/metadata/layers/shop") {
      auto r = read(hurried);
      display = r.ok() ? "<ok>" : r.error().to_string();
    } else if (std::string_view(c.path) == "/tarn-block/target") {
      auto r = reader_->resolve_tarn_block(hurried, kSales, "pkg", "b");
      display = r.ok() ? "<ok>" : r.error().to_string();
    } else {
      auto r = reader_->read_project_layers(hurried, "shop", std::nullopt);
      display = r.ok() ? "<ok>" : r.error().to_string();
    }
    EXPECT_EQ(display.substr(0, c.display.size()), c.display) << c.why << "\n" << display;
    // The exact 500 text: nothing of the unread record leaks into it.
    if (std::string_view(c.why).starts_with("layer 500")) {
      EXPECT_EQ(display, c.display) << c.why;
    }
  }
}

// Records each request and answers 404.
class RecordingClient final : public http::Client {
 public:
  Result<http::Response, http::Error> send(const http::Request& request) override {
    requests.push_back(request);
    http::Response response;
    response.status = 404;
    return response;
  }
  std::vector<http::Request> requests;
};

TEST(HttpMetadataReaderLimitTest, TimeLimitIsTheSmallerOfConfigAndContext) {
  auto client = std::make_shared<RecordingClient>();
  HttpMetadataReaderConfig config;
  config.base_url = "http://keel.invalid";
  auto reader = HttpMetadataReader::with_client(config, client);
  ASSERT_TRUE(reader.ok());
  for (auto timeout : {std::chrono::milliseconds(5s), std::chrono::milliseconds(60s), std::chrono::milliseconds(0)}) {
    Context context = caller();
    context.timeout = timeout;
    (void)(*reader)->read_layer_info(context, kSales, std::nullopt);
    (void)(*reader)->read_project_layers(context, "shop", std::nullopt);
    (void)(*reader)->resolve_tarn_block(context, kSales, "p", "b");
  }
  ASSERT_EQ(client->requests.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    const auto expected = i < 3 ? std::chrono::milliseconds(5s) : i < 6 ? std::chrono::milliseconds(30s)
                                                                         : std::chrono::milliseconds(1);
    EXPECT_EQ(client->requests[i].timeout, expected) << i;
  }
}

TEST_F(HttpMetadataReaderTest, ListsProjectLayers) {
  LayerFixture sales = sales_layer();
  LayerFixture stock = sales_layer();
  stock.layer_name = "stock";
  stock.label = "Stock";
  stock.is_default = true;
  keel_.add_layer(sales);
  keel_.add_layer(stock);
  auto r = reader_->read_project_layers(caller(), "shop", "2");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], (MetadataLayerSummary{"stock", "Stock", true}));
  EXPECT_EQ((*r)[1], (MetadataLayerSummary{"sales", "Sales", false}));
  EXPECT_EQ(keel_.requests().back().target, "/metadata/projects/shop/layers?project_version=2");

  auto missing = reader_->read_project_layers(caller(), "nowhere", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "HTTP server error 404: no project 'nowhere'");

  keel_.script(ScriptedResponse::answer_with("/metadata/projects/shop/layers",
                                             KeelResponse::json(200, R"({"layers":[{"id":"a","label":"A"}]})")));
  auto bad = reader_->read_project_layers(caller(), "shop", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "Invalid server response: JSON parse error: layers[0]: missing field `default`");
}

TEST_F(HttpMetadataReaderTest, ResolvesTarnBlocks) {
  keel_.add_tarn_target("pkg", "orders", {"orders_v2", "analytics", "view"});
  keel_.add_tarn_target("pkg", "bare", {"bare_table", std::nullopt, "table"});
  Context context = caller();
  context.requested_tenant = "acme";
  auto r = reader_->resolve_tarn_block(context, LayerReference{"shop", std::nullopt, "3"}, "pkg", "orders");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r, (TarnBlockTarget{"orders_v2", "analytics", "view"}));
  auto request = keel_.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body,
            R"({"layer_reference":{"project_fqn":"shop","layer_name":null,"project_version":"3"},)"
            R"("package":"pkg","block_name":"orders"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_FALSE(request.header("X-Tenant"));

  // A layer reference that is not UTF-8 is still sent, its bad bytes replaced.
  auto odd = reader_->resolve_tarn_block(caller(), LayerReference{"shop\xFF", std::nullopt, std::nullopt}, "pkg",
                                         "orders");
  ASSERT_TRUE(odd.ok()) << odd.error().to_string();
  EXPECT_NE(keel_.requests().back().body.find("\"project_fqn\":\"shop\xEF\xBF\xBD\""), std::string::npos)
      << keel_.requests().back().body;

  auto bare = reader_->resolve_tarn_block(caller(), kSales, "pkg", "bare");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->schema_name);

  struct Case {
    KeelResponse response;
    std::string display;
  };
  const Case cases[] = {
      {KeelResponse::error(404, "block_not_found", "no block", "ignored"),
       "TARN block resolution failed (block_not_found): no block"},
      {KeelResponse::error(400, "package_missing", "no package"),
       "TARN block resolution failed (package_missing): no package"},
      {KeelResponse::error(422, "unprocessable", "bad input"), "HTTP server error 422: unprocessable: bad input"},
      {KeelResponse::json(422, "not json"), "Invalid server response: Error response parse error: "},
      {KeelResponse::json(503, "busy, retry later"), "HTTP server error 503: busy, retry later"},
      {KeelResponse::json(200, R"({"table_name":"t"})"),
       "Invalid server response: JSON parse error: missing field `object_type`"},
  };
  for (const auto& c : cases) {
    keel_.script(ScriptedResponse::answer_with("/tarn-block/target", c.response));
    auto failed = reader_->resolve_tarn_block(caller(), kSales, "pkg", "orders");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().to_string().substr(0, c.display.size()), c.display);
  }
}

}  // namespace
}  // namespace quayside::metadata
