#include "metadata/http_reader/http_metadata_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "http/curl_client.h"
#include "http/url.h"
#include "metadata/http_reader/keel_records.h"
#include "metadata/provider/log.h"
#include "util/utf8.h"
#include "util/json.h"

namespace quayside::metadata {

namespace {

using E = MetadataProviderError;

constexpr std::size_t kErrorBodyExcerptChars = 500;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Tabs and visible ASCII, the space included.
bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// A header counts only when its value is header text.
std::optional<std::string> present_header(const http::Headers& headers, std::string_view name) {
  auto value = headers.find(name);
  if (!value || !is_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

// The first `limit` characters of a body read as UTF-8, invalid bytes
// replaced, so the excerpt is safe to show.
std::string text_excerpt(std::string_view body, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t count = 0; i < body.size() && count < limit; ++count) {
    auto [code_point, length] = util::utf8::decode(body, i);
    if (code_point == 0xFFFD && length == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(body.substr(i, length));
    }
    i += length;
  }
  return out;
}

keel::ErrorResponse read_error_response(const http::Response& response) {
  const std::string_view body = response.body_error ? std::string_view() : std::string_view(response.body);
  auto parsed = keel::parse_error_response(body);
  if (parsed && !(parsed->error.empty() && parsed->message.empty())) return std::move(parsed).value();
  return keel::ErrorResponse{"", text_excerpt(body, kErrorBodyExcerptChars), std::nullopt};
}

Result<std::optional<TenantBinding>, E> tenant_binding_from_headers(const context::Context& context,
                                                                     const http::Response& response) {
  if (!context.requested_tenant) return std::optional<TenantBinding>();
  auto absent = [&](std::string_view header) {
    return E::InvalidResponse{fmt::format("{} is absent in {} response for tenant '{}'", header, response.status,
                                          *context.requested_tenant)};
  };
  auto key = present_header(response.headers, "X-Tenant-Key");
  if (!key) return Err(absent("X-Tenant-Key"));
  auto name = present_header(response.headers, "X-Tenant-Name");
  if (!name) return Err(absent("X-Tenant-Name"));
  return std::optional<TenantBinding>(TenantBinding{std::move(*name), std::move(*key)});
}

GrantedDomains granted_domains_from(const http::Headers& headers) {
  GrantedDomains granted;
  auto value = present_header(headers, "X-Granted-Domains");
  if (!value) return granted;
  std::string_view rest = trim_ascii(*value);
  while (true) {
    auto comma = rest.find(',');
    std::string_view piece = trim_ascii(rest.substr(0, comma));
    if (!piece.empty()) granted.names.emplace(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return granted;
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// The project name as URL path segments: "/" separates segments
// ("org/proj" -> "org/proj"), each percent-encoded, so a "?" or "#" stays
// inside the path. An empty, "." or ".." segment would name another
// resource once the URL is normalised, so such a name is refused.
Result<std::string, MetadataProviderError> project_path(std::string_view project) {
  using E = MetadataProviderError;
  while (!project.empty() && project.front() == '/') project.remove_prefix(1);
  std::string out;
  std::string_view rest = project;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") {
      return Err(E::InvalidPath{fmt::format("Invalid project name '{}': a path segment is empty, '.' or '..'",
                                            project)});
    }
    if (!out.empty()) out += '/';
    out += http::encode_path_segment(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& parameters) {
  if (parameters.empty()) return url;
  return url + "?" + http::encode_query(parameters);
}

void add_authorization(const context::Context& context, http::Request& request) {
  if (context.auth_token) request.headers.add("Authorization", "Bearer " + *context.auth_token);
}

// A tenant name travels in a header; anything but printable ASCII could
// end or split the header line, so it is refused before sending.
Result<Unit, E> add_tenant(const context::Context& context, http::Request& request) {
  if (!context.requested_tenant) return Unit{};
  const std::string& tenant = *context.requested_tenant;
  bool printable = std::all_of(tenant.begin(), tenant.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c <= 0x7E;
  });
  if (!printable) {
    return Err(E::HttpRequest{"the requested tenant name is not printable ASCII and cannot be sent in a header"});
  }
  request.headers.add("X-Tenant", tenant);
  return Unit{};
}

Result<http::Response, E> send(http::Client& client, const http::Request& request) {
  auto response = client.send(request);
  if (!response) return Err(E::HttpRequest{response.error().to_string()});
  return std::move(response).value();
}

bool is_success(int status) { return status >= 200 && status <= 299; }

Result<Unit, E> check_base_url(const std::string& base_url) {
  if (!starts_with(base_url, "http://") && !starts_with(base_url, "https://")) {
    return Err(E::InvalidPath{fmt::format("Invalid URL: {}", base_url)});
  }
  return Unit{};
}

}  // namespace

std::string if_none_match_value(const std::string& etag) {
  const bool quoted = etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
  const bool weak = etag.size() >= 4 && starts_with(etag, "W/\"") && etag.back() == '"';
  if (quoted || weak) return etag;
  return "\"" + etag + "\"";
}

Result<std::unique_ptr<HttpMetadataReader>, MetadataProviderError> HttpMetadataReader::create(
    std::string base_url) {
  HttpMetadataReaderConfig config;
  config.base_url = std::move(base_url);
  return with_config(std::move(config));
}

Result<std::unique_ptr<HttpMetadataReader>, MetadataProviderError> HttpMetadataReader::with_config(
    HttpMetadataReaderConfig config) {
  // A bad address is reported as such, before any client is built.
  QUAYSIDE_TRY(check_base_url(config.base_url));
  http::CurlClientOptions options;
  options.user_agent = config.user_agent;
  options.default_timeout = config.timeout;
  options.max_response_bytes = config.max_response_bytes;
  auto client = http::make_curl_client(std::move(options));
  if (!client) return Err(E::HttpRequest{client.error().to_string()});
  return with_client(std::move(config), std::move(client).value());
}

Result<std::unique_ptr<HttpMetadataReader>, MetadataProviderError> HttpMetadataReader::with_client(
    HttpMetadataReaderConfig config, std::shared_ptr<http::Client> client) {
  QUAYSIDE_TRY(check_base_url(config.base_url));
  return std::unique_ptr<HttpMetadataReader>(new HttpMetadataReader(std::move(config), std::move(client)));
}

std::chrono::milliseconds HttpMetadataReader::time_limit(const context::Context& context) const {
  auto from_context = std::chrono::duration_cast<std::chrono::milliseconds>(context.timeout);
  // The call's own deadline, when the client set one, bounds every request
  // it starts.
  auto bounded = util::bounded_by_deadline(std::min(config_.timeout, from_context), context.deadline);
  return std::max(bounded, std::chrono::milliseconds(1));
}

Result<LayerInfoOutcome, MetadataProviderError> HttpMetadataReader::read_layer_info(
    const context::Context& context, const context::LayerReference& layer, const std::optional<std::string>& etag) {
  auto& log = http_reader_log();
  QUAYSIDE_ASSIGN_OR_RETURN(auto project, project_path(layer.project_fqn));
  std::string url = fmt::format("{}/metadata/layers/{}", without_trailing_slashes(config_.base_url), project);
  log.info("Getting SMDL files from HTTP reader: {} (request_id: {})", url, context.request_id);
  log.debug("Context debug - request_id: {}, timeout: {}ms", context.request_id,
            std::chrono::duration_cast<std::chrono::milliseconds>(context.timeout).count());

  std::vector<std::pair<std::string, std::string>> query;
  if (layer.layer_name) query.emplace_back("layer_name", *layer.layer_name);
  if (layer.project_version) query.emplace_back("project_version", *layer.project_version);

  http::Request request;
  request.method = "GET";
  request.url = with_query(std::move(url), query);
  request.timeout = time_limit(context);
  request.cancellation = context.cancellation;
  if (context.auth_token) {
    add_authorization(context, request);
    log.debug("Added authorization header to metadata HTTP request (request_id: {})", context.request_id);
  } else {
    log.warn("No auth token found in context for metadata HTTP request (request_id: {})", context.request_id);
  }
  if (etag) {
    request.headers.add("If-None-Match", if_none_match_value(*etag));
    log.debug("Added If-None-Match header with ETag: {} (request_id: {})", *etag, context.request_id);
  }
  QUAYSIDE_TRY(add_tenant(context, request));

  QUAYSIDE_ASSIGN_OR_RETURN(http::Response response, send(*client_, request));
  const int status = response.status;

  if (is_success(status)) {
    LayerInfo info;
    info.etag = present_header(response.headers, "ETag");
    QUAYSIDE_ASSIGN_OR_RETURN(info.tenant_binding, tenant_binding_from_headers(context, response));
    info.granted_domains = granted_domains_from(response.headers);
    if (response.body_error) {
      return Err(E::InvalidResponse{fmt::format("JSON parse error: {}", response.body_error->to_string())});
    }
    auto body = keel::parse_layer_response(response.body);
    if (!body) return Err(E::InvalidResponse{fmt::format("JSON parse error: {}", body.error())});
    info.name = std::move(body->name);
    info.label = std::move(body->label);
    info.version = std::move(body->version);
    info.platform = std::move(body->platform);
    info.files = std::move(body->files);
    return LayerInfoOutcome(LayerModified{std::move(info)});
  }
  if (status == 404) return Err(E::NotFound{layer.to_string()});
  if (status == 304) {
    if (!present_header(response.headers, "ETag")) {
      return Err(E::InvalidResponse{"ETag is absent in 304 response"});
    }
    LayerNotModified not_modified;
    QUAYSIDE_ASSIGN_OR_RETURN(not_modified.tenant_binding, tenant_binding_from_headers(context, response));
    not_modified.granted_domains = granted_domains_from(response.headers);
    return LayerInfoOutcome(std::move(not_modified));
  }

  keel::ErrorResponse error = read_error_response(response);
  if (status == 403) {
    if (error.error == "layer_not_valid") return Err(E::LayerNotValid{error.message});
    if (context.requested_tenant) {
      log.warn("Keel refused tenant '{}' for layer '{}': {}", *context.requested_tenant, layer.to_string(),
               error.text());
      return Err(E::TenantNotAuthorized{*context.requested_tenant});
    }
    return Err(E::HttpServer{403, error.text()});
  }
  if (error.error == "layer_not_valid") return Err(E::LayerNotValid{error.text()});
  return Err(E::HttpServer{static_cast<std::uint16_t>(status), error.text()});
}

Result<std::vector<MetadataLayerSummary>, MetadataProviderError> HttpMetadataReader::read_project_layers(
    const context::Context& context, const std::string& project, const std::optional<std::string>& version) {
  std::vector<std::pair<std::string, std::string>> query;
  if (version) query.emplace_back("project_version", *version);

  http::Request request;
  request.method = "GET";
  QUAYSIDE_ASSIGN_OR_RETURN(auto path, project_path(project));
  request.url = with_query(fmt::format("{}/metadata/projects/{}/layers", without_trailing_slashes(config_.base_url),
                                       path),
                           query);
  request.timeout = time_limit(context);
  request.cancellation = context.cancellation;
  add_authorization(context, request);
  QUAYSIDE_TRY(add_tenant(context, request));

  QUAYSIDE_ASSIGN_OR_RETURN(http::Response response, send(*client_, request));
  if (!is_success(response.status)) {
    return Err(E::HttpServer{static_cast<std::uint16_t>(response.status), read_error_response(response).text()});
  }
  if (response.body_error) {
    return Err(E::InvalidResponse{fmt::format("JSON parse error: {}", response.body_error->to_string())});
  }
  auto layers = keel::parse_project_layers_response(response.body);
  if (!layers) return Err(E::InvalidResponse{fmt::format("JSON parse error: {}", layers.error())});
  return std::move(layers).value();
}

Result<TarnBlockTarget, MetadataProviderError> HttpMetadataReader::resolve_tarn_block(
    const context::Context& context, const context::LayerReference& layer, const std::string& package,
    const std::string& block_name) {
  std::string url = fmt::format("{}/tarn-block/target", config_.base_url);
  http_reader_log().info("Resolving TARN block '{}/{}' via HTTP reader: {} (request_id: {})", package, block_name,
                         url, context.request_id);

  util::Json body = util::Json::object();
  body["layer_reference"] = layer.to_json();
  body["package"] = package;
  body["block_name"] = block_name;

  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.add("Content-Type", "application/json");
  add_authorization(context, request);
  // The layer reference comes from the caller's connection and need not be
  // UTF-8; the strict writer would throw on it.
  request.body = body.dump(-1, ' ', false, util::Json::error_handler_t::replace);
  request.timeout = time_limit(context);
  request.cancellation = context.cancellation;

  QUAYSIDE_ASSIGN_OR_RETURN(http::Response response, send(*client_, request));
  const int status = response.status;
  if (is_success(status)) {
    if (response.body_error) {
      return Err(E::InvalidResponse{fmt::format("JSON parse error: {}", response.body_error->to_string())});
    }
    auto target = keel::parse_tarn_block_target_response(response.body);
    if (!target) return Err(E::InvalidResponse{fmt::format("JSON parse error: {}", target.error())});
    return std::move(target).value();
  }
  if (status == 400 || status == 404 || status == 422) {
    if (response.body_error) {
      return Err(E::InvalidResponse{
          fmt::format("Error response parse error: {}", response.body_error->to_string())});
    }
    auto error = keel::parse_error_response(response.body);
    if (!error) return Err(E::InvalidResponse{fmt::format("Error response parse error: {}", error.error())});
    if (starts_with(error->error, "package_") || starts_with(error->error, "block_")) {
      return Err(E::TarnBlockResolution{error->error, error->message});
    }
    return Err(E::HttpServer{static_cast<std::uint16_t>(status), fmt::format("{}: {}", error->error, error->message)});
  }
  if (response.body_error) {
    return Err(E::HttpServer{static_cast<std::uint16_t>(status),
                             fmt::format("failed to read response body: {}", response.body_error->to_string())});
  }
  return Err(E::HttpServer{static_cast<std::uint16_t>(status), std::move(response.body)});
}

}  // namespace quayside::metadata
