// The test keel server, driven through the production HTTP client.

#include "support/keel_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "http/curl_client.h"
#include "util/bounded_runner.h"
#include "util/json.h"

namespace quayside::testing {
namespace {

using namespace std::chrono_literals;

// Drives an in-process server over real loopback HTTP and compares what a client receives with
// what the server recorded. GoogleTest builds a new fixture per test, so each one starts with its
// own server and port and with no layers, callers or scripts carried over. A test first registers
// its state on the server, then sends requests through the curl client, and last inspects the
// answers and the recorded requests. Where the exact bytes or the reuse of a connection matter, a
// plain socket exchange takes the place of the client.
class KeelServerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so get() and post() can use client_
  // without a null check.
  void SetUp() override {
    http::CurlClientOptions options;
    options.user_agent = "keel-test";
    auto client = http::make_curl_client(options);
    ASSERT_TRUE(client.ok());
    client_ = *client;
  }

  // The path is appended to the base URL unchanged, so callers do their own percent-encoding. A
  // transport failure marks the test as failed and yields a default response, while statuses such
  // as 404 come back as ordinary answers.
  http::Response get(const std::string& path_and_query, http::Headers headers = {}) {
    http::Request request;
    request.url = keel_.base_url() + path_and_query;
    request.headers = std::move(headers);
    auto r = client_->send(request);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : http::Response{};
  }

  http::Response post(const std::string& path, std::string body, http::Headers headers = {}) {
    // Added to the by-value copy, so the caller's headers stay untouched while tests can still
    // check the recorded content type.
    headers.add("Content-Type", "application/json");
    http::Request request;
    request.method = "POST";
    request.url = keel_.base_url() + path;
    request.headers = std::move(headers);
    request.body = std::move(body);
    auto r = client_->send(request);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : http::Response{};
  }

  static util::Json json(const http::Response& r) {
    auto parsed = util::parse_json(r.body);
    EXPECT_TRUE(parsed.ok()) << r.body;
    // A default value after a failed parse lets the test carry on to its remaining checks instead
    // of reading an absent result.
    return parsed.ok() ? *parsed : util::Json();
  }

  // Baseline that tests copy and vary. It sets no entity tag, so the server derives one, and it
  // leaves `name` empty, so the answer carries the layer name instead.
  static LayerFixture sales_layer() {
    LayerFixture layer;
    layer.project = "shop";
    layer.layer_name = "sales";
    layer.label = "Sales";
    layer.platform = "postgres";
    layer.files = {{"entities/orders.smdl", "entity \"orders\" {}\n"}, {"domains.smdl", "# none\n"}};
    return layer;
  }

  // Declared before client_, so it is destroyed after it: the fixture lets go of its client before
  // the server goes away.
  KeelServer keel_;
  std::shared_ptr<http::Client> client_;
};

TEST_F(KeelServerTest, ServesALayerAndRecordsTheRequest) {
  keel_.add_layer(sales_layer());
  auto r = get("/metadata/layers/shop?layer_name=sales", {{"Authorization", "Bearer tok"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.find("Content-Type"), "application/json");
  // Comparing the raw text pins the key order, the compact form and the file order, which is the
  // order given in the fixture rather than a sorted one.
  EXPECT_EQ(r.body,
            R"({"name":"sales","label":"Sales","version":"1.0.0","environment":{"name":"test","platform":"postgres"},)"
            R"("files":[{"name":"entities/orders.smdl","content":"entity \"orders\" {}\n"},)"
            R"({"name":"domains.smdl","content":"# none\n"}]})");
  auto etag = r.headers.find("ETag");
  ASSERT_TRUE(etag);
  // etag_header_of() includes the quotes as sent, so both sides compare without stripping
  // anything.
  EXPECT_EQ(std::string(*etag), keel_.etag_header_of("shop", "sales"));
  EXPECT_TRUE(etag->starts_with("\"") && etag->ends_with("\"")) << *etag;

  auto recorded = keel_.requests();
  // Fatal on purpose: the checks below index the first element.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "GET");
  EXPECT_EQ(recorded[0].path, "/metadata/layers/shop");
  EXPECT_EQ(recorded[0].target, "/metadata/layers/shop?layer_name=sales");
  EXPECT_EQ(recorded[0].query_param("layer_name"), "sales");
  EXPECT_EQ(recorded[0].bearer_token(), "tok");
  // The lower-case name shows that recorded headers are looked up without regard to case.
  EXPECT_EQ(recorded[0].header("user-agent"), "keel-test");
}

// The three layers share a project but differ in layer name, so none replaces another. Between
// them they cover a quoted, an unquoted and a missing entity tag.
TEST_F(KeelServerTest, RevalidatesByETagQuotedOrNot) {
  LayerFixture quoted = sales_layer();
  quoted.etag = "v1";
  keel_.add_layer(quoted);
  LayerFixture unquoted = sales_layer();
  unquoted.layer_name = "stock";
  unquoted.etag = "abc";
  unquoted.etag_style = EtagStyle::kUnquoted;
  keel_.add_layer(unquoted);
  LayerFixture untagged = sales_layer();
  untagged.layer_name = "untagged";
  untagged.etag_style = EtagStyle::kNone;
  keel_.add_layer(untagged);

  EXPECT_EQ(get("/metadata/layers/shop?layer_name=sales").headers.find("ETag"), "\"v1\"");
  EXPECT_EQ(get("/metadata/layers/shop?layer_name=stock").headers.find("ETag"), "abc");
  EXPECT_EQ(get("/metadata/layers/shop?layer_name=untagged").headers.find("ETag"), std::nullopt);

  struct Case {
    std::string layer;
    std::string if_none_match;
    int status;
  };
  // The outcomes fit a comparison that ignores one pair of quotes: "v1" in quotes and bare v1 both
  // match, while a doubly quoted v1 still has quotes left over. For the untagged layer, a quoted
  // empty tag must not count as a match with the absent one.
  const Case cases[] = {
      {"sales", "\"v1\"", 304},      // sent back as received
      {"sales", "v1", 304},
      {"sales", "\"\"v1\"\"", 200},  // quoted a second time: never matches
      {"sales", "\"v0\"", 200},
      {"stock", "\"abc\"", 304},     // an unquoted tag wrapped once by the client
      {"stock", "abc", 304},
      {"untagged", "\"\"", 200},
  };
  for (const auto& c : cases) {
    auto r = get("/metadata/layers/shop?layer_name=" + c.layer, {{"If-None-Match", c.if_none_match}});
    EXPECT_EQ(r.status, c.status) << c.layer << " " << c.if_none_match;
    // A 304 has no body but still has to repeat the tag it confirmed.
    if (c.status == 304) {
      EXPECT_TRUE(r.body.empty());
      EXPECT_TRUE(r.headers.contains("ETag"));
    }
  }

  // A changed layer gets a new derived tag, so the old one no longer matches.
  LayerFixture derived = sales_layer();
  derived.layer_name = "derived";
  keel_.add_layer(derived);
  // Taken before the layer is replaced, because afterwards the server reports the new tag.
  auto old_tag = *keel_.etag_header_of("shop", "derived");
  // The added file is empty, so the derived tag must also change when just the list of files does.
  derived.files.emplace_back("extra.smdl", "");
  keel_.add_layer(derived);
  EXPECT_NE(*keel_.etag_header_of("shop", "derived"), old_tag);
  EXPECT_EQ(get("/metadata/layers/shop?layer_name=derived", {{"If-None-Match", old_tag}}).status, 200);
}

// Two layers share project and name and differ in project version, so both stay registered. The
// third has no layer name and answers requests that leave it out. The `version` text serves as a
// marker for which fixture answered.
TEST_F(KeelServerTest, PicksTheLayerByNameAndVersion) {
  LayerFixture v1 = sales_layer();
  v1.project_version = "1";
  v1.version = "one";
  keel_.add_layer(v1);
  LayerFixture v2 = sales_layer();
  v2.project_version = "2";
  v2.version = "two";
  keel_.add_layer(v2);
  LayerFixture project_default = sales_layer();
  project_default.layer_name.reset();
  project_default.version = "default";
  keel_.add_layer(project_default);

  EXPECT_EQ(json(get("/metadata/layers/shop?layer_name=sales&project_version=2"))["version"], "two");
  EXPECT_EQ(json(get("/metadata/layers/shop?layer_name=sales&project_version=1"))["version"], "one");
  EXPECT_EQ(json(get("/metadata/layers/shop"))["version"], "default");
  // Version 3 matches neither registered layer, and the server must not fall back to another
  // version or to the project's default.
  auto missing = get("/metadata/layers/shop?layer_name=sales&project_version=3");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json(missing)["error"], "layer_not_found");
  EXPECT_EQ(get("/metadata/layers/other?layer_name=sales").status, 404);
}

TEST_F(KeelServerTest, ProjectNamesWithSlashesAndEncodedSegments) {
  LayerFixture nested = sales_layer();
  nested.project = "org/shop";
  keel_.add_layer(nested);
  EXPECT_EQ(get("/metadata/layers/org/shop?layer_name=sales").status, 200);
  EXPECT_EQ(get("/metadata/layers/org%2Fshop?layer_name=sales").status, 200);
  auto recorded = keel_.requests();
  ASSERT_EQ(recorded.size(), 2u);
  // The decoded path is the same for both spellings; the target keeps %2F, so a test can still
  // tell how the client encoded the name.
  EXPECT_EQ(recorded[1].path, "/metadata/layers/org/shop");
  EXPECT_EQ(recorded[1].target, "/metadata/layers/org%2Fshop?layer_name=sales");

  // A decoded name that is not UTF-8 still gets a JSON error answer.
  auto unknown = get("/metadata/layers/shop%FF?layer_name=sales");
  // %FF decodes to the single byte 0xFF, which cannot occur in UTF-8. An error message that
  // repeated it raw would make the answer unparsable, which json() would report.
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(json(unknown).value("error", ""), "layer_not_found") << unknown.body;
}

// Alice has one tenant and a padded domain list, Bob has a wildcard and no tenants, and a caller
// without a token gets the default access.
TEST_F(KeelServerTest, BindsTenantsAndGrantsDomainsPerCaller) {
  keel_.add_layer(sales_layer());
  CallerAccess alice_access;
  alice_access.tenants["acme"] = TenantBinding{"Acme Corp", "t-17"};
  alice_access.granted_domains = " eu , us ";
  keel_.set_caller("alice", alice_access);
  CallerAccess bob_access;
  bob_access.granted_domains = "*";
  keel_.set_caller("bob", bob_access);

  auto alice = get("/metadata/layers/shop?layer_name=sales", {{"Authorization", "Bearer alice"}, {"X-Tenant", "acme"}});
  EXPECT_EQ(alice.status, 200);
  EXPECT_EQ(alice.headers.find("X-Tenant-Name"), "Acme Corp");
  EXPECT_EQ(alice.headers.find("X-Tenant-Key"), "t-17");
  // White space around a field value is not part of it on the wire.
  EXPECT_EQ(alice.headers.find("X-Granted-Domains"), "eu , us");

  // The same on a 304 answer.
  auto etag = std::string(*alice.headers.find("ETag"));
  auto again = get("/metadata/layers/shop?layer_name=sales",
                   {{"Authorization", "Bearer alice"}, {"X-Tenant", "acme"}, {"If-None-Match", etag}});
  // Tenant and domains belong to the caller rather than to the cached layer, so a client that
  // reuses its copy must still receive them.
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.headers.find("X-Tenant-Key"), "t-17");
  EXPECT_EQ(again.headers.find("X-Granted-Domains"), "eu , us");

  // Bob's token is registered, but his tenant map is empty, so asking for "acme" is refused even
  // though his domains are "*".
  auto refused = get("/metadata/layers/shop?layer_name=sales", {{"Authorization", "Bearer bob"}, {"X-Tenant", "acme"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json(refused)["error"], "tenant_not_authorized");

  auto bob = get("/metadata/layers/shop?layer_name=sales", {{"Authorization", "Bearer bob"}});
  EXPECT_EQ(bob.headers.find("X-Tenant-Name"), std::nullopt);
  EXPECT_EQ(bob.headers.find("X-Granted-Domains"), "*");

  auto anonymous = get("/metadata/layers/shop?layer_name=sales");
  EXPECT_EQ(anonymous.status, 200);
  EXPECT_EQ(anonymous.headers.find("X-Granted-Domains"), std::nullopt);

  // Switched on last, since the anonymous request above has to succeed first. From here a missing
  // token and an unregistered one both give 401, while Bob's still passes.
  keel_.require_known_token(true);
  EXPECT_EQ(get("/metadata/layers/shop?layer_name=sales").status, 401);
  EXPECT_EQ(get("/metadata/layers/shop?layer_name=sales", {{"Authorization", "Bearer mallory"}}).status, 401);
  EXPECT_EQ(get("/metadata/layers/shop?layer_name=sales", {{"Authorization", "Bearer bob"}}).status, 200);
}

// "sales" is added first, yet "stock" must lead the list because it is marked as the default.
TEST_F(KeelServerTest, ListsAProjectsLayersDefaultFirst) {
  keel_.add_layer(sales_layer());
  LayerFixture stock = sales_layer();
  stock.layer_name = "stock";
  stock.label = "Stock";
  stock.is_default = true;
  keel_.add_layer(stock);
  auto r = get("/metadata/projects/shop/layers");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"layers":[{"id":"stock","label":"Stock","default":true},)"
                    R"({"id":"sales","label":"Sales","default":false}]})");
  auto missing = get("/metadata/projects/none/layers");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json(missing)["error"], "project_not_found");
}

TEST_F(KeelServerTest, ResolvesTarnBlocks) {
  TarnTarget revenue;
  revenue.table_name = "rev_2024";
  revenue.schema_name = "marts";
  keel_.add_tarn_target("finance", "revenue", revenue);
  TarnTarget costs;
  costs.table_name = "costs";
  // No schema is set for this target, so the answer must carry "schema_name":null rather than drop
  // the key.
  costs.object_type = "view";
  keel_.add_tarn_target("finance", "costs", costs);
  // Building the body from the same inputs gives the same text again, which lets the recorded body
  // be compared with a second call below.
  auto request = [](std::string package, std::string block) {
    util::Json j;
    j["layer_reference"] = {{"project_fqn", "shop"}, {"layer_name", "sales"}, {"project_version", nullptr}};
    j["package"] = package;
    j["block_name"] = block;
    return j.dump();
  };

  auto found = post("/tarn-block/target", request("finance", "revenue"), {{"Authorization", "Bearer t"}});
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, R"({"table_name":"rev_2024","schema_name":"marts","object_type":"table"})");
  EXPECT_EQ(post("/tarn-block/target", request("finance", "costs")).body,
            R"({"table_name":"costs","schema_name":null,"object_type":"view"})");

  // A known package with an unknown block and an unknown package give different error codes, so a
  // client can tell the two apart.
  auto no_block = post("/tarn-block/target", request("finance", "margin"));
  EXPECT_EQ(no_block.status, 404);
  EXPECT_EQ(json(no_block)["error"], "block_not_found");
  auto no_package = post("/tarn-block/target", request("ops", "revenue"));
  EXPECT_EQ(no_package.status, 404);
  EXPECT_EQ(json(no_package)["error"], "package_not_found");
  // This body names "package" twice and has no "block_name"; the server must answer 400 rather
  // than look anything up.
  auto malformed = post("/tarn-block/target", R"({"package": "finance", "package": "x"})");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(json(malformed)["error"], "invalid_request");

  auto recorded = keel_.requests_to("/tarn-block/target");
  // Five posts were sent, and the refused ones are recorded like the two that succeeded.
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].body, request("finance", "revenue"));
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
}

// The first two matching scripts are used once each, in the order added, so three identical
// requests see 403, then 500, then the normal 200.
TEST_F(KeelServerTest, PlaysScriptedAnswersInOrderThenAnswersNormally) {
  keel_.add_layer(sales_layer());
  ScriptedResponse invalid = ScriptedResponse::answer_with(
      "/metadata/layers/shop", KeelResponse::error(403, "layer_not_valid", "bad model", "line 3"));
  invalid.method = "GET";
  keel_.script(invalid);
  // The text goes out exactly as given, so json() can also carry a body that is not JSON; the
  // content type is replaced separately.
  KeelResponse plain = KeelResponse::json(500, "not json");
  plain.content_type = "text/plain";
  keel_.script(ScriptedResponse::answer_with("/metadata/layers/shop", plain));
  keel_.script(ScriptedResponse::answer_with("/elsewhere", KeelResponse::json(418, "{}"), -1));
  // A script for another method on the same path: the GET requests below must pass it by, or the
  // third would get 599 instead of 200.
  ScriptedResponse other_method = ScriptedResponse::answer_with("/metadata/layers/shop", KeelResponse::json(599, ""));
  other_method.method = "POST";
  keel_.script(other_method);

  auto first = get("/metadata/layers/shop?layer_name=sales");
  EXPECT_EQ(first.status, 403);
  EXPECT_EQ(first.body, R"({"error":"layer_not_valid","message":"bad model","details":"line 3"})");
  auto second = get("/metadata/layers/shop?layer_name=sales");
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, "not json");
  EXPECT_EQ(second.headers.find("Content-Type"), "text/plain");
  EXPECT_EQ(get("/metadata/layers/shop?layer_name=sales").status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/elsewhere").status, 418);
  // Three layer requests and three to "/elsewhere": scripted answers are recorded too.
  EXPECT_EQ(keel_.requests().size(), 6u);
}

TEST_F(KeelServerTest, CountsRequestsInFlight) {
  keel_.add_layer(sales_layer());
  // The count of -1 delays all 24 requests. Holding each one for 50 ms makes them overlap; without
  // it they could finish one by one and never be in flight together.
  keel_.script(ScriptedResponse::delay_by("/metadata/layers/shop", 50ms, -1));
  // The tasks share one client, so get() runs on several threads at once here.
  std::vector<std::function<int()>> tasks(24, [&] { return get("/metadata/layers/shop?layer_name=sales").status; });
  for (int status : util::run_bounded(tasks, 8)) EXPECT_EQ(status, 200);
  EXPECT_LE(keel_.max_in_flight(), 8);
  // Eight at once is the limit, but thread scheduling does not promise it is reached, so the lower
  // bound just asks for some overlap.
  EXPECT_GE(keel_.max_in_flight(), 2);
}

TEST_F(KeelServerTest, ExtraRoutesWithCapturesAndOverrides) {
  // Captures start at the first group, not at the whole match, so c.at(0) is "login" or
  // "validate". The request body is inserted as raw JSON, without quotes.
  keel_.route("POST", "/auth/(login|validate)", [](const RecordedRequest& r, const std::vector<std::string>& c) {
    return KeelResponse::json(200, "{\"op\":\"" + c.at(0) + "\",\"body\":" + r.body + "}");
  });
  EXPECT_EQ(post("/auth/login", R"({"user":"u"})").body, R"({"op":"login","body":{"user":"u"}})");
  EXPECT_EQ(post("/auth/validate", "{}").body, R"({"op":"validate","body":{}})");
  EXPECT_EQ(get("/auth/login").status, 404);  // the route is for POST only

  // No layer is registered for "shop", so the built-in listing would answer 404; getting the
  // captured name back proves that the later route wins.
  keel_.route("GET", "/metadata/projects/(.+)/layers", [](const RecordedRequest&, const std::vector<std::string>& c) {
    return KeelResponse::json(200, "\"" + c.at(0) + "\"");
  });
  EXPECT_EQ(get("/metadata/projects/shop/layers").body, "\"shop\"");
}

// What the server sends back for each of `requests` in turn, on one
// connection: an answer ends after its Content-Length, the last one when
// the server closes the connection.
std::string raw_exchange(int port, const std::vector<std::string>& requests) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "socket failed";
  // Ten seconds per receive: if the server stops sending, recv() fails and the function returns
  // what it has instead of hanging the test.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // Failures come back as text, which the caller's check for a Content-Length header then
    // rejects and prints.
    return "connect failed";
  }
  std::string received;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (::send(fd, requests[i].data(), requests[i].size(), 0) != static_cast<ssize_t>(requests[i].size())) break;
    // Where this answer begins in the shared buffer, so the searches below do not find the headers
    // of an earlier one.
    const size_t start = received.size();
    auto complete = [&] {
      // The last answer is read until the server closes, so the last request has to ask for
      // "Connection: close"; otherwise the loop ends by the receive timeout.
      if (i + 1 == requests.size()) return false;
      size_t head_end = received.find("\r\n\r\n", start);
      size_t length_at = received.find("Content-Length: ", start);
      // The headers may still be arriving, and a match beyond the blank line would be body text,
      // not a header.
      if (head_end == std::string::npos || length_at == std::string::npos || length_at > head_end) return false;
      // "Content-Length: " is 16 characters long and the blank line that ends the headers adds 4.
      // With the headers ending at offset 100 and a length of 7, the answer is complete at 111
      // bytes.
      return received.size() >= head_end + 4 + std::stoul(received.substr(length_at + 16));
    };
    char chunk[65536];
    while (!complete()) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // Zero means the server closed the connection; a negative value is an error or the timeout.
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return received;
}

// A shared body goes out without a copy; the bytes on the wire, headers and
// keep-alive framing included, are those of the same body held by the
// answer, and repeated requests get it whole.
TEST_F(KeelServerTest, SharedBodiesAreSentAsTheSameBytes) {
  // 3,145,735 bytes, far more than one receive chunk and not a multiple of it, so the body takes
  // many reads and ends in a partial one.
  std::string large(3 * 1024 * 1024 + 7, '\0');
  // The pattern runs 0, 131, 11, ... and repeats after 251 bytes. That period shares no factor
  // with power-of-two buffer sizes, so a block that is lost, repeated or moved shows up in the
  // comparison.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const Case cases[] = {{"empty", 200, ""}, {"short", 200, "{\"a\":1}"}, {"error", 503, "busy"}, {"large", 200, large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeelResponse held = KeelResponse::json(c.status, c.body);
    held.content_type = "application/vnd.apache.arrow.stream";
    KeelResponse shared = held;
    // A decoy: if the server sent this instead of the shared body, both the length and the bytes
    // would differ.
    shared.body = "sent only when no shared body is set";
    shared.shared_body = std::make_shared<const std::string>(c.body);
    // Each round registers the same paths again and relies on later routes being tried first. The
    // answers are captured by value because the server keeps the handlers after this iteration's
    // variables are gone.
    keel_.route("POST", "/held", [held](const RecordedRequest&, const std::vector<std::string>&) { return held; });
    keel_.route("POST", "/shared", [shared](const RecordedRequest&, const std::vector<std::string>&) { return shared; });

    // Sends two requests over one connection, the first leaving it open and the second closing it,
    // so wrong framing of the first answer would upset the second.
    auto twice = [&](const std::string& path) {
      std::string request = "POST " + path + " HTTP/1.1\r\nHost: keel\r\nContent-Length: 2\r\n";
      return raw_exchange(keel_.port(), {request + "\r\n{}", request + "Connection: close\r\n\r\n{}"});
    };
    std::string expected = twice("/held");
    // Makes sure a real answer arrived. Without this, the same failure text from both paths would
    // compare as equal.
    ASSERT_NE(expected.find("Content-Length: " + std::to_string(c.body.size())), std::string::npos) << expected;
    std::string got = twice("/shared");
    EXPECT_EQ(got.size(), expected.size());
    // Compares as a boolean because a failing EXPECT_EQ would print both texts, over 6 MB each for
    // the large case.
    EXPECT_TRUE(got == expected) << got.substr(0, 400);

    // The same answer once more through the production client, which has to end up with the plain
    // body.
    auto answer = post("/shared", "{}");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.body == c.body);
  }
}

TEST_F(KeelServerTest, ReadsLayersFromFixtureFolders) {
  // The server's port makes the folder name differ between test processes running at the same
  // time.
  auto dir = std::filesystem::temp_directory_path() / ("keel-fixture-" + std::to_string(keel_.port()));
  std::filesystem::create_directories(dir / "entities");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // folder is read.
  std::ofstream(dir / "entities" / "orders.smdl") << "entity \"orders\" {}\n";
  std::ofstream(dir / "a.smdl") << "# first\n";
  LayerFixture layer;
  layer.project = "shop";
  layer.layer_name = "sales";
  keel_.add_layer_from_folder(layer, dir);
  // Removed before the request, which shows that the files are read when the layer is added and
  // not when it is served.
  std::filesystem::remove_all(dir);

  auto body = json(get("/metadata/layers/shop?layer_name=sales"));
  ASSERT_EQ(body["files"].size(), 2u);
  // "a.smdl" was written second but comes first, because folder contents are sorted by path.
  EXPECT_EQ(body["files"][0]["name"], "a.smdl");
  EXPECT_EQ(body["files"][1]["name"], "entities/orders.smdl");
  EXPECT_EQ(body["files"][1]["content"], "entity \"orders\" {}\n");
}

}  // namespace
}  // namespace quayside::testing
