/*
 * Runs an HTTP server on a loopback port and answers from scripts, routes and fixtures. dispatch()
 * records each request, then uses the first script that fits it, or else the newest matching
 * route; the built-in endpoints are ordinary routes, so later ones can replace them. Worker
 * threads and the test thread share State, whose mutex guards the fixtures, scripts, routes and
 * recorded requests and is released before a handler runs. The constructor returns once the server
 * is running, and the destructor stops it and joins its thread.
 */
#include "support/keel_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/crypto.h"
#include "util/json.h"

namespace quayside::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Answers echo request text (paths, tenant names), which need not be UTF-8;
// the strict writer would throw and the client would see a bare 500.
std::string to_text(const OrderedJson& j) { return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

// Takes off one pair at most. A lone quote stays, and so does a weak tag such as W/"abc", which
// does not begin with a quote.
std::string unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// Requests to the server must not go through a proxy from the environment.
void bypass_proxy_for_loopback() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* current = std::getenv(name);
    std::string value = current == nullptr ? "" : current;
    if (value.find("127.0.0.1") != std::string::npos) continue;
    value = value.empty() ? "127.0.0.1" : "127.0.0.1," + value;
    setenv(name, value.c_str(), 1);
  }
}

// Computes the tag from the layer's descriptive fields and files, so equal fixtures get equal tags
// in each run and an edited file gets a new one. The project and its version are not part of it.
std::string derived_etag(const LayerFixture& layer) {
  util::Sha256 hash;
  for (const auto& part : {layer.name, layer.label, layer.version, layer.environment, layer.platform}) {
    // The zero byte ends each part; without it "ab" followed by "c" would hash like "a" followed
    // by "bc".
    hash.update(part).update(std::uint8_t{0});
  }
  for (const auto& [path, content] : layer.files) hash.update(path).update(std::uint8_t{0}).update(content).update(std::uint8_t{0});
  // 16 hex digits stand for the first 8 bytes of the hash.
  return util::to_hex(hash.finish()).substr(0, 16);
}

// Needs layer.etag to be set unless the style is kNone; add_layer() makes sure of that before it
// stores a layer.
std::optional<std::string> etag_header(const LayerFixture& layer) {
  switch (layer.etag_style) {
    case EtagStyle::kNone: return std::nullopt;
    case EtagStyle::kQuoted: return "\"" + *layer.etag + "\"";
    case EtagStyle::kUnquoted: return *layer.etag;
  }
  return std::nullopt;
}

// The method is compared exactly, and the pattern has to match the whole path, not a part of it.
struct Route {
  std::string method;
  std::regex pattern;
  // Shared, so that taking it out of the list copies no captured answer.
  std::shared_ptr<const KeelHandler> handler;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto v = headers.find(name);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// When a name is repeated, the first value is returned.
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::bearer_token() const {
  auto auth = header("Authorization");
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  // 7 is the length of "Bearer " with its space. The scheme is compared case-sensitively, so
  // "bearer x" counts as no token.
  return auth->substr(7);
}

ScriptedResponse ScriptedResponse::answer_with(std::string path, KeelResponse response, int times) {
  ScriptedResponse s;
  s.path = std::move(path);
  s.response = std::move(response);
  s.times = times;
  return s;
}

// Sets no response, so answer_for() sleeps and then goes on to the routes for the usual answer.
ScriptedResponse ScriptedResponse::delay_by(std::string path, std::chrono::milliseconds delay, int times) {
  ScriptedResponse s;
  s.path = std::move(path);
  s.delay = delay;
  s.times = times;
  return s;
}

KeelResponse KeelResponse::json(int status, std::string body) {
  KeelResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

KeelResponse KeelResponse::error(int status, std::string_view code, std::string_view message,
                                 std::optional<std::string_view> details) {
  OrderedJson j;
  j["error"] = code;
  j["message"] = message;
  if (details) j["details"] = *details;
  return json(status, to_text(j));
}

// Returns pairs of relative path, with forward slashes on each platform, and unaltered bytes.
// Directory order is unspecified, so the sort is what keeps derived_etag() and the served file
// list stable. A folder that does not exist throws.
std::vector<std::pair<std::string, std::string>> read_fixture_folder(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    files.emplace_back(std::filesystem::relative(entry.path(), folder).generic_string(), content.str());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Held by unique_ptr so that its address stays fixed: the handlers and the listener thread use it
// as a raw pointer. The mutex is not recursive, so a method that locks it must not be called with
// it held, while find_layer() expects the caller to hold it.
struct KeelServer::State {
  httplib::Server server;
  std::thread listener;
  int port = 0;

  mutable std::mutex mutex;
  std::vector<Route> routes;  // tried last to first
  std::vector<LayerFixture> layers;
  std::map<std::string, CallerAccess> callers;
  CallerAccess default_access;
  bool require_known_token = false;
  std::map<std::pair<std::string, std::string>, TarnTarget> tarn_targets;
  std::deque<ScriptedResponse> scripts;
  std::vector<RecordedRequest> recorded;
  // Atomic because dispatch() updates both counters outside the mutex.
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};

  // --- request handling ---

  void dispatch(const httplib::Request& req, httplib::Response& res) {
    int now = ++in_flight;
    int peak = max_in_flight.load();
    // Raises the maximum without a lock. A failed exchange reloads peak, so the loop ends once
    // this thread has stored its count or another has stored one as high. With peak 3 and now 5, a
    // thread that stores 4 first makes the exchange fail, and the next round replaces 4 with 5.
    while (now > peak && !max_in_flight.compare_exchange_weak(peak, now)) {
    }
    // Recording comes before answering, so a request held up by a script's delay already shows in
    // requests().
    RecordedRequest request = record(req);
    KeelResponse answer = answer_for(request);
    write(answer, res);
    --in_flight;
  }

  RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.params) r.query.emplace_back(k, v);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.add(k, v);
    }
    r.body = req.body;
    r.remote_port = req.remote_port;
    std::lock_guard lock(mutex);
    // The list gets a copy and the caller keeps r, so the handler can read its request without the
    // lock.
    recorded.push_back(r);
    return r;
  }

  KeelResponse answer_for(const RecordedRequest& request) {
    std::optional<ScriptedResponse> scripted;
    std::vector<std::pair<const Route*, std::vector<std::string>>> matched;
    {
      std::lock_guard lock(mutex);
      for (auto it = scripts.begin(); it != scripts.end(); ++it) {
        // A script with an empty method or path fits any request in that respect.
        if ((!it->method.empty() && it->method != request.method) || (!it->path.empty() && it->path != request.path)) {
          continue;
        }
        // Copied, because the next line may erase the entry.
        scripted = *it;
        // times counts down with each use: with 2, the first use leaves 1 and the second erases
        // the script. One queued with 0 or less is never used up.
        if (it->times > 0 && --it->times == 0) scripts.erase(it);
        break;
      }
    }
    if (scripted) {
      // Sleeps with the mutex released, so other requests are answered meanwhile.
      if (scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
      if (scripted->response) return *scripted->response;
    }
    std::shared_ptr<const KeelHandler> handler;
    std::vector<std::string> captures;
    {
      std::lock_guard lock(mutex);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        std::smatch m;
        if (it->method != request.method || !std::regex_match(request.path, m, it->pattern)) continue;
        handler = it->handler;
        // Group 0 is the whole path, so captures begin at group 1: "/metadata/layers/shop" yields
        // just "shop".
        for (std::size_t i = 1; i < m.size(); ++i) captures.push_back(m[i].str());
        break;
      }
    }
    if (!handler) return KeelResponse::error(404, "not_found", "no route for " + request.method + " " + request.path);
    // Called without the mutex, which the built-in handlers lock themselves. The copied shared_ptr
    // keeps the handler valid even if route() makes the vector reallocate meanwhile.
    return (*handler)(request, captures);
  }

  static void write(const KeelResponse& answer, httplib::Response& res) {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers.fields()) res.set_header(name, value);
    // When set, shared_body takes the place of body in all the branches below.
    std::shared_ptr<const std::string> body = answer.shared_body;
    if (!answer.stall_mid_body) {
      // httplib calls the provider after this function has returned, so the lambda holds its own
      // reference to the bytes.
      if (body && !body->empty()) {
        // Written from the prepared bytes themselves; httplib announces
        // the same Content-Length as for a body it holds.
        res.set_content_provider(body->size(), answer.content_type,
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   sink.write(body->data() + offset, length);
                                   return true;
                                 });
        return;
      }
      const std::string& held = body ? *body : answer.body;
      // A 304 without a body gets no content type either; other empty answers still get theirs.
      if (!held.empty() || answer.status != 304) res.set_content(held, answer.content_type);
      return;
    }
    // The plain body is copied into shared storage, since answer is gone by the time the provider
    // runs.
    if (!body) body = std::make_shared<const std::string>(answer.body);
    auto stall = *answer.stall_mid_body;
    res.set_chunked_content_provider(answer.content_type, [body, stall](std::size_t offset, httplib::DataSink& sink) {
      // The first call sends half, and the next arrives with offset moved past it. Of 11 bytes, 5
      // go out at once and the other 6 after the stall. A body of 0 or 1 byte has a half of 0, so
      // all of it waits.
      std::size_t half = body->size() / 2;
      if (offset == 0 && half > 0) {
        sink.write(body->data(), half);
        return true;
      }
      std::this_thread::sleep_for(stall);
      sink.write(body->data() + offset, body->size() - offset);
      // Ends the chunked stream; without it httplib would keep calling the provider.
      sink.done();
      return true;
    });
  }

  // --- access ---

  // The caller's access, or an error answer (401 or 403).
  std::variant<CallerAccess, KeelResponse> access_for(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    auto token = request.bearer_token();
    // A missing and an unknown token are treated alike: both get the default access, or a 401 when
    // known tokens are required.
    auto it = token ? callers.find(*token) : callers.end();
    if (it == callers.end() && require_known_token) {
      return KeelResponse::error(401, "unauthorized", "missing or unknown bearer token");
    }
    return it == callers.end() ? default_access : it->second;
  }

  // Adds tenant and domain headers; an error answer for a refused tenant.
  static std::optional<KeelResponse> apply_access(const CallerAccess& access, const RecordedRequest& request,
                                                  http::Headers& headers) {
    // A request that names no tenant passes the check and gets no tenant headers.
    if (auto tenant = request.header("X-Tenant")) {
      auto binding = access.tenants.find(*tenant);
      if (binding == access.tenants.end()) {
        return KeelResponse::error(403, "tenant_not_authorized", "tenant '" + *tenant + "' is not granted to this caller");
      }
      headers.add("X-Tenant-Name", binding->second.name);
      headers.add("X-Tenant-Key", binding->second.key);
    }
    // Added with or without a tenant in the request.
    if (access.granted_domains) headers.add("X-Granted-Domains", *access.granted_domains);
    return std::nullopt;
  }

  // --- built-in endpoints ---

  std::optional<LayerFixture> find_layer(const std::string& project, const std::optional<std::string>& layer_name,
                                         const std::optional<std::string>& version) const {
    // Layers are tried in the order they were added, and the first fit is returned as a copy that
    // stays usable after the caller unlocks.
    for (const auto& layer : layers) {
      // An absent layer name equals only another absent one, so a request without "layer_name"
      // does not find a named layer.
      if (layer.project != project || layer.layer_name != layer_name) continue;
      // The version rules a layer out only when both sides have one; a layer stored without a
      // version fits any requested version.
      if (version && layer.project_version && *version != *layer.project_version) continue;
      return layer;
    }
    return std::nullopt;
  }

  KeelResponse layer_info(const RecordedRequest& request, const std::vector<std::string>& captures) {
    auto access = access_for(request);
    if (auto* refusal = std::get_if<KeelResponse>(&access)) return *refusal;
    std::optional<LayerFixture> layer;
    {
      std::lock_guard lock(mutex);
      layer = find_layer(captures[0], request.query_param("layer_name"), request.query_param("project_version"));
    }
    // Precedes the tenant check, so an unknown layer is a 404 even for a tenant that would be
    // refused.
    if (!layer) return KeelResponse::error(404, "layer_not_found", "no layer for project '" + captures[0] + "'");
    KeelResponse answer;
    if (auto refusal = apply_access(std::get<CallerAccess>(access), request, answer.headers)) return *refusal;
    auto etag = etag_header(*layer);
    if (etag) answer.headers.add("ETag", *etag);
    // A client must send back what it received; one pair of quotes is
    // taken off either side, so a tag quoted twice never matches.
    auto if_none_match = request.header("If-None-Match");
    // Compares with the bare tag, not the header's form, so for a stored abc both abc and "abc"
    // give a 304. Style kNone leaves etag empty, and the full body is sent each time. The ETag
    // header is already set and goes out with the 304 too.
    if (etag && if_none_match && unquote(*if_none_match) == *layer->etag) {
      answer.status = 304;
      return answer;
    }
    OrderedJson body;
    body["name"] = layer->name;
    body["label"] = layer->label;
    body["version"] = layer->version;
    body["environment"] = {{"name", layer->environment}, {"platform", layer->platform}};
    body["files"] = OrderedJson::array();
    for (const auto& [path, content] : layer->files) body["files"].push_back({{"name", path}, {"content", content}});
    answer.body = to_text(body);
    return answer;
  }

  KeelResponse project_layers(const RecordedRequest& request, const std::vector<std::string>& captures) {
    auto access = access_for(request);
    if (auto* refusal = std::get_if<KeelResponse>(&access)) return *refusal;
    // This answer carries no tenant headers; apply_access() is called only for its possible
    // refusal.
    http::Headers ignored;
    if (auto refusal = apply_access(std::get<CallerAccess>(access), request, ignored)) return *refusal;
    auto version = request.query_param("project_version");
    OrderedJson list = OrderedJson::array();
    bool any = false;
    {
      std::lock_guard lock(mutex);
      // These point into layers, so they are used up before the lock is released.
      std::vector<const LayerFixture*> matching;
      for (const auto& layer : layers) {
        // Layers without a layer name have no id to list, and they do not make the project count
        // as known.
        if (layer.project != captures[0] || !layer.layer_name) continue;
        // Set ahead of the version filter, so a known project with no layer of the requested
        // version gets a 200 with an empty list instead of a 404.
        any = true;
        if (version && layer.project_version && *version != *layer.project_version) continue;
        matching.push_back(&layer);
      }
      // Brings default layers to the front and otherwise keeps the order of adding: a, b
      // (default), c is listed as b, a, c.
      std::stable_partition(matching.begin(), matching.end(), [](const LayerFixture* l) { return l->is_default; });
      for (const auto* layer : matching) {
        list.push_back({{"id", *layer->layer_name}, {"label", layer->label}, {"default", layer->is_default}});
      }
    }
    if (!any) return KeelResponse::error(404, "project_not_found", "no project '" + captures[0] + "'");
    OrderedJson body;
    body["layers"] = std::move(list);
    return KeelResponse::json(200, to_text(body));
  }

  KeelResponse tarn_target(const RecordedRequest& request) {
    auto access = access_for(request);
    if (auto* refusal = std::get_if<KeelResponse>(&access)) return *refusal;
    auto parsed = util::parse_json(request.body);
    if (!parsed) return KeelResponse::error(400, "invalid_request", parsed.error().to_string());
    const auto& j = *parsed;
    // "layer_reference" must be an object but takes no part in the lookup, which uses package and
    // block name alone.
    if (!j.is_object() || !j.contains("package") || !j["package"].is_string() || !j.contains("block_name") ||
        !j["block_name"].is_string() || !j.contains("layer_reference") || !j["layer_reference"].is_object()) {
      return KeelResponse::error(400, "invalid_request", "expected layer_reference, package and block_name");
    }
    std::string package = j["package"].get<std::string>();
    std::string block = j["block_name"].get<std::string>();
    std::lock_guard lock(mutex);
    auto it = tarn_targets.find({package, block});
    if (it == tarn_targets.end()) {
      // The map is keyed by the pair, so a miss does not tell which half was wrong. This scan over
      // the package halves picks between the two 404 codes.
      bool package_known = std::any_of(tarn_targets.begin(), tarn_targets.end(),
                                       [&](const auto& entry) { return entry.first.first == package; });
      if (!package_known) return KeelResponse::error(404, "package_not_found", "package '" + package + "' not found");
      return KeelResponse::error(404, "block_not_found", "block '" + block + "' not found in package '" + package + "'");
    }
    OrderedJson body;
    body["table_name"] = it->second.table_name;
    // Without a schema name the member is still present, as a JSON null.
    body["schema_name"] = it->second.schema_name ? OrderedJson(*it->second.schema_name) : OrderedJson(nullptr);
    body["object_type"] = it->second.object_type;
    return KeelResponse::json(200, to_text(body));
  }
};

KeelServer::KeelServer() : state_(std::make_unique<State>()) {
  bypass_proxy_for_loopback();
  State* s = state_.get();
  // More workers than any client's concurrency limit, so the limit shows.
  s->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  auto dispatch = [s](const httplib::Request& req, httplib::Response& res) { s->dispatch(req, res); };
  // The catch-all patterns leave the choice of route to answer_for(), so routes can be added under
  // the mutex while the server is running.
  s->server.Get(".*", dispatch);
  s->server.Post(".*", dispatch);
  s->server.Put(".*", dispatch);
  s->server.Patch(".*", dispatch);
  s->server.Delete(".*", dispatch);
  s->server.Options(".*", dispatch);

  route("GET", "/metadata/layers/(.+)", [s](const RecordedRequest& r, const std::vector<std::string>& c) {
    return s->layer_info(r, c);
  });
  // The group also takes slashes, so "/metadata/projects/a/b/layers" captures "a/b".
  route("GET", "/metadata/projects/(.+)/layers", [s](const RecordedRequest& r, const std::vector<std::string>& c) {
    return s->project_layers(r, c);
  });
  route("POST", "/tarn-block/target",
        [s](const RecordedRequest& r, const std::vector<std::string>&) { return s->tarn_target(r); });

  // Binding here and not on the listener thread makes the port known before the constructor ends
  // and lets a failure be thrown to the caller.
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("test keel server: cannot bind a loopback port");
  // listen_after_bind() blocks until stop(), hence the separate thread.
  s->listener = std::thread([s] { s->server.listen_after_bind(); });
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

KeelServer::~KeelServer() {
  // stop() is what makes the listener return, so it must come before the join. The thread uses
  // State and has to end before State is destroyed.
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

int KeelServer::port() const { return state_->port; }

std::string KeelServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void KeelServer::add_layer(LayerFixture layer) {
  // The name is filled in first because derived_etag() hashes it.
  if (layer.name.empty()) layer.name = layer.layer_name.value_or(layer.project);
  if (!layer.etag) layer.etag = derived_etag(layer);
  std::lock_guard lock(state_->mutex);
  auto& layers = state_->layers;
  // A layer with the same project, layer name and version is replaced in place and so keeps its
  // position in the lookup order.
  auto same = std::find_if(layers.begin(), layers.end(), [&](const LayerFixture& l) {
    return l.project == layer.project && l.layer_name == layer.layer_name && l.project_version == layer.project_version;
  });
  if (same != layers.end()) {
    *same = std::move(layer);
  } else {
    layers.push_back(std::move(layer));
  }
}

void KeelServer::add_layer_from_folder(LayerFixture layer, const std::filesystem::path& folder) {
  // Replaces any files already set in layer, and does so before add_layer() derives the tag from
  // them.
  layer.files = read_fixture_folder(folder);
  add_layer(std::move(layer));
}

std::optional<std::string> KeelServer::etag_header_of(const std::string& project,
                                                      const std::optional<std::string>& layer_name,
                                                      const std::optional<std::string>& project_version) const {
  std::lock_guard lock(state_->mutex);
  auto layer = state_->find_layer(project, layer_name, project_version);
  // nullopt means either that no layer was found or that the layer sends no ETag.
  return layer ? etag_header(*layer) : std::nullopt;
}

void KeelServer::set_caller(std::string token, CallerAccess access) {
  std::lock_guard lock(state_->mutex);
  state_->callers[std::move(token)] = std::move(access);
}

void KeelServer::set_default_access(CallerAccess access) {
  std::lock_guard lock(state_->mutex);
  state_->default_access = std::move(access);
}

void KeelServer::require_known_token(bool required) {
  std::lock_guard lock(state_->mutex);
  state_->require_known_token = required;
}

void KeelServer::add_tarn_target(std::string package, std::string block, TarnTarget target) {
  std::lock_guard lock(state_->mutex);
  state_->tarn_targets[{std::move(package), std::move(block)}] = std::move(target);
}

void KeelServer::script(ScriptedResponse scripted) {
  std::lock_guard lock(state_->mutex);
  // Scripts for the same path are used in the order queued: the second gets its turn once the
  // first has used up its times.
  state_->scripts.push_back(std::move(scripted));
}

void KeelServer::route(std::string method, std::string path_pattern, KeelHandler handler) {
  std::lock_guard lock(state_->mutex);
  // An invalid pattern makes std::regex throw before the list is changed.
  state_->routes.push_back(Route{std::move(method), std::regex(path_pattern),
                                 std::make_shared<const KeelHandler>(std::move(handler))});
}

std::vector<RecordedRequest> KeelServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::vector<RecordedRequest> KeelServer::requests_to(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->recorded) {
    // The path is compared exactly and without the query string, which is kept separately.
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void KeelServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  // Leaves the highest in-flight count as it is.
  state_->recorded.clear();
}

int KeelServer::max_in_flight() const { return state_->max_in_flight.load(); }

}  // namespace quayside::testing
