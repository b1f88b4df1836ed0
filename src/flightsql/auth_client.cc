#include "flightsql/auth_client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/curl_client.h"
#include "util/json.h"

namespace quayside::flightsql {

namespace {

// The string member `name` of a JSON object body; a description of the
// fault otherwise.
Result<std::string, std::string> string_member(const http::Response& response, std::string_view name) {
  if (response.body_error) return Err(response.body_error->to_string());
  auto json = util::parse_json(response.body);
  if (!json) return Err(json.error().to_string());
  if (!json->is_object()) return Err(std::string("expected a JSON object"));
  auto it = json->find(name);
  if (it == json->end()) return Err(fmt::format("missing field `{}`", name));
  if (!it->is_string()) return Err(fmt::format("field `{}` is not a string", name));
  return it->get<std::string>();
}

AuthError error_answer(const http::Response& response) {
  auto message = string_member(response, "message");
  if (!message) return AuthError::invalid_response(fmt::format("Error response parse error: {}", message.error()));
  return AuthError::invalid_response(fmt::format("HTTP {} - {}", response.status, *message));
}

}  // namespace

std::string AuthError::message() const {
  switch (kind_) {
    case Kind::AuthenticationFailed: return fmt::format("Authentication failed: {}", detail_);
    case Kind::TokenValidationFailed: return fmt::format("Token validation failed: {}", detail_);
    case Kind::Http: return fmt::format("HTTP error: {}", detail_);
    case Kind::InvalidResponse: return fmt::format("Invalid response: {}", detail_);
    case Kind::InvalidUrl: return fmt::format("Invalid URL: {}", detail_);
  }
  return detail_;
}

Result<std::shared_ptr<AuthClient>, AuthError> AuthClient::create(std::string base_url) {
  AuthClientConfig config;
  config.base_url = std::move(base_url);
  return with_config(std::move(config));
}

Result<std::shared_ptr<AuthClient>, AuthError> AuthClient::with_config(AuthClientConfig config) {
  if (!config.base_url.starts_with("http://") && !config.base_url.starts_with("https://")) {
    return Err(AuthError::invalid_url(config.base_url));
  }
  http::CurlClientOptions options;
  options.user_agent = config.user_agent;
  options.default_timeout = config.timeout;
  // Auth answers are a few hundred bytes; a larger one is no answer of ours.
  options.max_response_bytes = 1 << 20;
  auto client = http::make_curl_client(std::move(options));
  if (!client) return Err(AuthError::http(client.error().to_string()));
  return with_client(std::move(config), std::move(client).value());
}

Result<std::shared_ptr<AuthClient>, AuthError> AuthClient::with_client(AuthClientConfig config,
                                                                       std::shared_ptr<http::Client> client) {
  if (!config.base_url.starts_with("http://") && !config.base_url.starts_with("https://")) {
    return Err(AuthError::invalid_url(config.base_url));
  }
  return std::shared_ptr<AuthClient>(new AuthClient(std::move(config), std::move(client)));
}

Result<http::Response, AuthError> AuthClient::post(const std::string& path, std::string body) const {
  http::Request request;
  request.method = "POST";
  request.url = config_.base_url + path;
  request.headers.add("content-type", "application/json");
  request.headers.add("user-agent", config_.user_agent);
  request.body = std::move(body);
  request.timeout = config_.timeout;
  auto response = client_->send(request);
  if (!response) return Err(AuthError::http(response.error().to_string()));
  return std::move(response).value();
}

Result<std::string, AuthError> AuthClient::login(const std::string& user, const std::string& password) const {
  nlohmann::ordered_json body = {{"user", user}, {"password", password}};
  QUAYSIDE_ASSIGN_OR_RETURN(auto response, post("/auth/login", body.dump()));
  if (response.status >= 200 && response.status <= 299) {
    auto token = string_member(response, "token");
    if (!token) return Err(AuthError::invalid_response(fmt::format("JSON parse error: {}", token.error())));
    return std::move(token).value();
  }
  if (response.status == 401) {
    auto message = string_member(response, "message");
    if (!message) {
      return Err(AuthError::invalid_response(fmt::format("Error response parse error: {}", message.error())));
    }
    return Err(AuthError::authentication_failed(std::move(message).value()));
  }
  return Err(error_answer(response));
}

Result<TokenValidation, AuthError> AuthClient::validate_token(const std::string& token) const {
  nlohmann::ordered_json body = {{"token", token}};
  QUAYSIDE_ASSIGN_OR_RETURN(auto response, post("/auth/validate", body.dump()));
  if (response.status == 200) {
    auto owner = string_member(response, "owner_id");
    if (!owner) {
      return Err(AuthError::invalid_response(fmt::format("validate response parse error: {}", owner.error())));
    }
    if (owner->empty()) return Err(AuthError::invalid_response("validate response missing owner_id"));
    return TokenValidation::valid_for(std::move(owner).value());
  }
  if (response.status == 401) return TokenValidation::invalid();
  auto message = string_member(response, "message");
  if (!message) {
    return Err(AuthError::invalid_response(fmt::format("Error response parse error: {}", message.error())));
  }
  return Err(AuthError::token_validation_failed(std::move(message).value()));
}

Result<ValidatedCaller, grpc::Status> extract_and_validate_token(const CallHeaders& headers,
                                                                 const AuthenticationClient& auth) {
  auto value = extract_request_param(headers, "authorization");
  if (!value || !value->starts_with("Bearer ")) {
    return Err(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "Missing or invalid authorization header"));
  }
  std::string token(trim_token(std::string_view(*value).substr(7)));
  auto validation = auth.validate_token(token);
  if (!validation || !validation->valid()) {
    return Err(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "Invalid or expired token"));
  }
  return ValidatedCaller{std::move(token), *validation->owner_id};
}

}  // namespace quayside::flightsql
