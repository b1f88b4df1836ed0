#pragma once

// The test keel server: a small HTTP server on loopback that stands in for
// the upstream collaboration server in integration tests. It starts on a free
// port, serves layers from fixtures with ETags and 304 answers, binds tenants
// and grants domains per caller, resolves tarn blocks, plays scripted errors
// and delays, and records every request for assertions.
//
//   KeelServer keel;
//   keel.add_layer(LayerFixture{.project = "shop", .layer_name = "sales", ...});
//   ... point a reader at keel.base_url() ...
//   EXPECT_EQ(keel.requests_to("/metadata/layers/shop").size(), 1u);
//
// Further endpoints ("/auth/login", "/query", ...) plug in with route().

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"

namespace quayside::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // percent-decoded, without the query
  std::string target;  // the request target exactly as sent
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  http::Headers headers;
  std::string body;
  int remote_port = 0;  // tells connections apart

  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_param(std::string_view name) const;
  // The token of "Authorization: Bearer <token>", if any.
  std::optional<std::string> bearer_token() const;
};

struct KeelResponse {
  int status = 200;
  http::Headers headers;
  std::string body;
  // A body prepared once and served to every request as it is, without a
  // copy per request (large answers); when set, it is sent instead of
  // `body`, with the same bytes on the wire.
  std::shared_ptr<const std::string> shared_body;
  std::string content_type = "application/json";
  // Sends the headers and the first half of the body, then stalls this long
  // before the rest: for time limits and broken bodies.
  std::optional<std::chrono::milliseconds> stall_mid_body;

  static KeelResponse json(int status, std::string body);
  // {"error": code, "message": message} plus "details" when given.
  static KeelResponse error(int status, std::string_view code, std::string_view message,
                            std::optional<std::string_view> details = std::nullopt);
};

// Captures are the regex groups of the route's pattern.
using KeelHandler = std::function<KeelResponse(const RecordedRequest& request, const std::vector<std::string>& captures)>;

enum class EtagStyle { kQuoted, kUnquoted, kNone };

struct LayerFixture {
  // Which requests it answers.
  std::string project;
  std::optional<std::string> layer_name;  // absent: answers requests without "layer_name"
  std::optional<std::string> project_version;  // absent: answers any "project_version"
  // The body of the answer.
  std::string name;  // "name"; the layer name, or the project, when empty
  std::string label = "Test layer";
  std::string version = "1.0.0";
  std::string environment = "test";
  std::string platform = "postgres";
  std::vector<std::pair<std::string, std::string>> files;  // (path, content)
  // Listed first as the project's default layer.
  bool is_default = false;
  EtagStyle etag_style = EtagStyle::kQuoted;
  // The entity tag without quotes; derived from the content when absent.
  std::optional<std::string> etag;
};

// Every regular file under `folder`, as (path relative to it, content),
// sorted by path.
std::vector<std::pair<std::string, std::string>> read_fixture_folder(const std::filesystem::path& folder);

struct TenantBinding {
  std::string name;
  std::string key;
};

// What the server tells one caller.
struct CallerAccess {
  // Tenants the caller may request ("X-Tenant"), with the binding sent back;
  // any other requested tenant is refused with 403.
  std::map<std::string, TenantBinding> tenants;
  // The raw "X-Granted-Domains" value; not sent when absent.
  std::optional<std::string> granted_domains;
};

struct TarnTarget {
  std::string table_name;
  std::optional<std::string> schema_name;
  std::string object_type = "table";
};

// Answers (or delays) matching requests before the normal handling.
struct ScriptedResponse {
  std::string method;  // empty: any
  std::string path;    // the decoded path; empty: any
  std::chrono::milliseconds delay{0};
  // Absent: after the delay the request is answered normally.
  std::optional<KeelResponse> response;
  // Requests it applies to; -1 for all.
  int times = 1;

  // For any method on `path`.
  static ScriptedResponse answer_with(std::string path, KeelResponse response, int times = 1);
  static ScriptedResponse delay_by(std::string path, std::chrono::milliseconds delay, int times = 1);
};

class KeelServer {
 public:
  // Starts listening on 127.0.0.1 at a free port.
  KeelServer();
  ~KeelServer();
  KeelServer(const KeelServer&) = delete;
  KeelServer& operator=(const KeelServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;

  // Adds a layer or replaces the one with the same project, layer name and
  // version (a changed layer, with a new derived ETag).
  void add_layer(LayerFixture layer);
  void add_layer_from_folder(LayerFixture layer, const std::filesystem::path& folder);
  // The ETag header value the layer is served with (quotes as sent).
  std::optional<std::string> etag_header_of(const std::string& project, const std::optional<std::string>& layer_name,
                                            const std::optional<std::string>& project_version = std::nullopt) const;

  // Access of the caller with this bearer token.
  void set_caller(std::string token, CallerAccess access);
  // Access of callers without a token or with an unregistered one.
  void set_default_access(CallerAccess access);
  // When set, a request without a registered token gets 401.
  void require_known_token(bool required);

  void add_tarn_target(std::string package, std::string block, TarnTarget target);

  void script(ScriptedResponse scripted);

  // Adds an endpoint; `path_pattern` is a regular expression over the whole
  // decoded path. Later routes are tried first, so they can replace the
  // built-in ones.
  void route(std::string method, std::string path_pattern, KeelHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Most requests handled at the same moment so far.
  int max_in_flight() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quayside::testing
