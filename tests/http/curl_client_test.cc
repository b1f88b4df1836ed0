#include "http/curl_client.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/keel_server.h"
#include "util/bounded_runner.h"

namespace quayside::http {
namespace {

using namespace std::chrono_literals;
using testing::KeelResponse;
using testing::KeelServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

std::shared_ptr<Client> make_client(CurlClientOptions options = {}) {
  if (options.user_agent.empty()) options.user_agent = "quayside-test/1.0";
  auto client = make_curl_client(std::move(options));
  EXPECT_TRUE(client.ok());
  return client.ok() ? *client : nullptr;
}

Request at(std::string url, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  Request r;
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

KeelResponse echo(const RecordedRequest& r, const std::vector<std::string>&) {
  KeelResponse answer = KeelResponse::json(201, r.body);
  answer.headers.add("X-Echo-Method", r.method);
  answer.headers.add("x-lower-case", "kept");
  return answer;
}

TEST(CurlClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  KeelServer keel;
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) keel.route(method, "/echo", echo);
  auto client = make_client();

  for (std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    Request request;
    request.method = method;
    request.url = keel.base_url() + "/echo?a=1&b=x+y";
    request.headers.add("Authorization", "Bearer t0k");
    if (method != "GET" && method != "DELETE") {
      request.headers.add("Content-Type", "application/json");
      request.body = R"({"method":")" + method + "\"}";
    }
    auto response = client->send(request);
    ASSERT_TRUE(response.ok()) << method << ": " << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->headers.find("x-echo-method"), method);
    EXPECT_EQ(response->headers.find("X-Lower-Case"), "kept");
    EXPECT_EQ(response->body, request.body);
    EXPECT_FALSE(response->body_error);
  }

  auto recorded = keel.requests_to("/echo");
  ASSERT_EQ(recorded.size(), 5u);
  const RecordedRequest& put = recorded[2];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.body, R"({"method":"PUT"})");
  EXPECT_EQ(put.header("Content-Type"), "application/json");
  EXPECT_EQ(put.header("User-Agent"), "quayside-test/1.0");
  EXPECT_EQ(put.header("Expect"), std::nullopt);
  EXPECT_EQ(put.bearer_token(), "t0k");
  EXPECT_EQ(put.query_param("b"), "x y");
  EXPECT_EQ(recorded[0].header("Content-Type"), std::nullopt);
}

// Streamed bodies arrive intact whatever the reader's buffer size: tiny
// reads (served from the pending bytes), reads larger than curl's receive
// buffer (written in place, the overflow kept pending) and a read-ahead
// bound small enough that the transfer pauses and resumes many times.
TEST(CurlClient, StreamedBodyArrivesIntactWhateverTheReadSizes) {
  std::string body(3 * 1024 * 1024 + 12345, '\0');
  std::uint32_t state = 12345;
  for (auto& c : body) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  KeelServer keel;
  keel.route("GET", "/big", [body](const RecordedRequest&, const std::vector<std::string>&) {
    KeelResponse answer;
    answer.body = body;
    answer.content_type = "application/octet-stream";
    return answer;
  });
  struct Case {
    std::size_t read_ahead;
    std::vector<std::size_t> read_sizes;  // used in turn
  };
  const std::vector<Case> cases = {
      {1u << 20, {1 << 20}},
      {1u << 20, {1, 7, 4096, 3 << 20}},
      {4096, {65536, 3, 1 << 19}},
      {1, {100000}},
  };
  for (const auto& c : cases) {
    CurlClientOptions options;
    options.stream_read_ahead_bytes = c.read_ahead;
    auto client = make_client(options);
    auto stream = client->open(at(keel.base_url() + "/big"));
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    EXPECT_EQ((*stream)->status(), 200);
    std::string received;
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0;; ++i) {
      buffer.assign(c.read_sizes[i % c.read_sizes.size()], 0);
      auto got = (*stream)->read(buffer);
      ASSERT_TRUE(got.ok()) << got.error().message;
      ASSERT_LE(*got, buffer.size());
      if (*got == 0) break;
      received.append(reinterpret_cast<const char*>(buffer.data()), *got);
      ASSERT_LE(received.size(), body.size());
    }
    EXPECT_TRUE(received == body) << "read-ahead " << c.read_ahead << ": " << received.size() << " bytes";
    auto after_end = (*stream)->read(buffer);
    ASSERT_TRUE(after_end.ok());
    EXPECT_EQ(*after_end, 0u);
  }
}

TEST(CurlClient, RefusesUnsendableRequestsBeforeSending) {
  KeelServer keel;
  auto client = make_client();
  Request injected;
  injected.url = keel.base_url() + "/x";
  injected.headers.add("X-Tenant", "acme\r\nX-Admin: yes");
  Request bad_name;
  bad_name.url = keel.base_url() + "/x";
  bad_name.headers.add("X Tenant", "acme");
  Request bad_method;
  bad_method.method = "GET /other";
  bad_method.url = keel.base_url() + "/x";
  Request other_scheme;
  other_scheme.url = "file:///etc/passwd";
  Request malformed;
  malformed.url = "http://[::1";
  Request split_url;
  split_url.url = keel.base_url() + "/x HTTP/1.1\r\nX-Admin: yes\r\n\r\nGET /y";
  // libcurl reads the URL as a C string: a NUL would cut it short silently.
  Request cut_url;
  cut_url.url = keel.base_url() + std::string("/x\0/../admin", 12);

  for (const Request* r : {&injected, &bad_name, &bad_method, &other_scheme, &malformed, &split_url, &cut_url}) {
    auto response = client->send(*r);
    ASSERT_FALSE(response.ok()) << r->url;
    EXPECT_EQ(response.error().kind, ErrorKind::kInvalidRequest) << response.error().message;
  }
  EXPECT_TRUE(keel.requests().empty());
}

TEST(CurlClient, BoundsTheResponseBody) {
  KeelServer keel;
  keel.route("GET", "/big", [](const RecordedRequest&, const std::vector<std::string>&) {
    return KeelResponse::json(200, std::string(64 * 1024, 'x'));
  });
  CurlClientOptions options;
  options.max_response_bytes = 1000;
  auto client = make_client(options);
  auto response = client->send(at(keel.base_url() + "/big"));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body_error);
  EXPECT_EQ(response->body_error->kind, ErrorKind::kResponseTooLarge);
  EXPECT_EQ(response->body_error->message, "response body exceeds 1000 bytes");
  EXPECT_LE(response->body.size(), 1000u);

  options.max_response_bytes = 64 * 1024;
  auto exact = make_client(options)->send(at(keel.base_url() + "/big"));
  ASSERT_TRUE(exact.ok());
  EXPECT_FALSE(exact->body_error);
  EXPECT_EQ(exact->body.size(), 64u * 1024);
}

TEST(CurlClient, TimeLimitCoversTheWholeExchange) {
  KeelServer keel;
  keel.route("GET", "/slow", [](const RecordedRequest&, const std::vector<std::string>&) {
    return KeelResponse::json(200, "{}");
  });
  keel.route("GET", "/stall", [](const RecordedRequest&, const std::vector<std::string>&) {
    KeelResponse answer = KeelResponse::json(200, std::string(100, 'y'));
    answer.stall_mid_body = 3s;
    return answer;
  });
  auto client = make_client();

  // Before the status arrives: an error.
  keel.script(ScriptedResponse::delay_by("/slow", 3s));
  auto before = client->send(at(keel.base_url() + "/slow", 200ms));
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind, ErrorKind::kTimeout);

  // While the body arrives: the status with a body error.
  auto during = client->send(at(keel.base_url() + "/stall", 500ms));
  ASSERT_TRUE(during.ok()) << during.error().message;
  EXPECT_EQ(during->status, 200);
  ASSERT_TRUE(during->body_error);
  EXPECT_EQ(during->body_error->kind, ErrorKind::kTimeout);

  // The client's default applies when the request has none.
  CurlClientOptions options;
  options.default_timeout = 200ms;
  keel.script(ScriptedResponse::delay_by("/slow", 3s));
  auto by_default = make_client(options)->send(at(keel.base_url() + "/slow"));
  ASSERT_FALSE(by_default.ok());
  EXPECT_EQ(by_default.error().kind, ErrorKind::kTimeout);
}

TEST(CurlClient, ReportsConnectionFailures) {
  int closed_port = 0;
  {
    KeelServer keel;
    closed_port = keel.port();
  }
  auto client = make_client();
  auto response = client->send(at("http://127.0.0.1:" + std::to_string(closed_port) + "/x"));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind, ErrorKind::kConnect);
  EXPECT_FALSE(response.error().message.empty());

  // A TLS handshake with a plain HTTP server fails as TLS.
  KeelServer plain;
  auto tls = client->send(at("https://127.0.0.1:" + std::to_string(plain.port()) + "/x"));
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.error().kind, ErrorKind::kTls) << tls.error().message;
}

TEST(CurlClient, AnswersWithoutBodyAndErrorStatusesAreResponses) {
  KeelServer keel;
  KeelResponse not_modified_answer;
  not_modified_answer.status = 304;
  not_modified_answer.headers.add("ETag", "\"e\"");
  keel.script(ScriptedResponse::answer_with("/a", not_modified_answer));
  keel.script(ScriptedResponse::answer_with("/a", KeelResponse::error(503, "busy", "try later")));
  auto client = make_client();
  auto not_modified = client->send(at(keel.base_url() + "/a"));
  ASSERT_TRUE(not_modified.ok());
  EXPECT_EQ(not_modified->status, 304);
  EXPECT_EQ(not_modified->headers.find("etag"), "\"e\"");
  EXPECT_TRUE(not_modified->body.empty());
  auto unavailable = client->send(at(keel.base_url() + "/a"));
  ASSERT_TRUE(unavailable.ok());
  EXPECT_EQ(unavailable->status, 503);
  EXPECT_EQ(unavailable->body, R"({"error":"busy","message":"try later"})");
}

TEST(CurlClient, ReusesConnectionsAcrossRequestsAndThreads) {
  KeelServer keel;
  keel.route("GET", "/ping", [](const RecordedRequest&, const std::vector<std::string>&) {
    return KeelResponse::json(200, "pong");
  });
  auto client = make_client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->send(at(keel.base_url() + "/ping")).ok());
  auto sequential = keel.requests_to("/ping");
  ASSERT_EQ(sequential.size(), 3u);
  EXPECT_EQ(sequential[0].remote_port, sequential[1].remote_port);
  EXPECT_EQ(sequential[1].remote_port, sequential[2].remote_port);

  keel.clear_requests();
  std::vector<std::function<int()>> tasks(64, [&] {
    auto r = client->send(at(keel.base_url() + "/ping"));
    return r.ok() ? r->status : -1;
  });
  for (int status : util::run_bounded(tasks, 4)) EXPECT_EQ(status, 200);
  std::set<int> ports;
  for (const auto& r : keel.requests()) ports.insert(r.remote_port);
  // The server closes a connection after a few requests, so several are
  // opened, but far fewer than one per request.
  EXPECT_LT(ports.size(), 40u);
}

TEST(CurlClient, TakesTheProxyFromTheEnvironment) {
  KeelServer proxy;
  proxy.route("GET", ".*", [](const RecordedRequest&, const std::vector<std::string>&) {
    return KeelResponse::json(200, "via proxy");
  });
  setenv("http_proxy", proxy.base_url().c_str(), 1);
  auto client = make_client();
  auto response = client->send(at("http://keel.invalid/metadata/layers/shop"));
  unsetenv("http_proxy");
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->body, "via proxy");
  auto recorded = proxy.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].target, "http://keel.invalid/metadata/layers/shop");
}

}  // namespace
}  // namespace quayside::http
