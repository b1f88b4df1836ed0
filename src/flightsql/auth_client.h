#pragma once

// The keel server's authentication API: POST "/auth/login" exchanges a user
// name and password for a token, POST "/auth/validate" names a token's
// owner. JSON bodies both ways; no cache and no credentials are kept here.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <grpcpp/support/status.h>

#include "flightsql/headers.h"
#include "http/http.h"
#include "util/result.h"

namespace quayside::flightsql {

struct AuthClientConfig {
  std::string base_url = "http://127.0.0.1:8080";
  std::string user_agent = "semantic-layer-auth-client/1.0";
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

class AuthError {
 public:
  enum class Kind { AuthenticationFailed, TokenValidationFailed, Http, InvalidResponse, InvalidUrl };

  AuthError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static AuthError authentication_failed(std::string m) { return {Kind::AuthenticationFailed, std::move(m)}; }
  static AuthError token_validation_failed(std::string m) { return {Kind::TokenValidationFailed, std::move(m)}; }
  static AuthError http(std::string m) { return {Kind::Http, std::move(m)}; }
  static AuthError invalid_response(std::string m) { return {Kind::InvalidResponse, std::move(m)}; }
  static AuthError invalid_url(std::string m) { return {Kind::InvalidUrl, std::move(m)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "Authentication failed: {}", "HTTP error: {}", ...
  std::string message() const;

  bool operator==(const AuthError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

// What the keel server said of a token: its owner, or that it refused it.
struct TokenValidation {
  std::optional<std::string> owner_id;  // absent: refused (401)
  bool valid() const { return owner_id.has_value(); }
  static TokenValidation valid_for(std::string owner) { return {std::move(owner)}; }
  static TokenValidation invalid() { return {}; }
};

// The two calls, as an interface so that callers can be tested without HTTP.
// Both block the calling thread for at most the client's time limit; callers
// on the gRPC server run them on worker threads.
class AuthenticationClient {
 public:
  virtual ~AuthenticationClient() = default;
  virtual Result<std::string, AuthError> login(const std::string& user, const std::string& password) const = 0;
  virtual Result<TokenValidation, AuthError> validate_token(const std::string& token) const = 0;
};

class AuthClient final : public AuthenticationClient {
 public:
  static Result<std::shared_ptr<AuthClient>, AuthError> create(std::string base_url);
  static Result<std::shared_ptr<AuthClient>, AuthError> with_config(AuthClientConfig config);
  // Over a given HTTP client (tests script one); the base URL is checked.
  static Result<std::shared_ptr<AuthClient>, AuthError> with_client(AuthClientConfig config,
                                                                   std::shared_ptr<http::Client> client);

  Result<std::string, AuthError> login(const std::string& user, const std::string& password) const override;
  Result<TokenValidation, AuthError> validate_token(const std::string& token) const override;

  const std::string& base_url() const { return config_.base_url; }

 private:
  AuthClient(AuthClientConfig config, std::shared_ptr<http::Client> client)
      : config_(std::move(config)), client_(std::move(client)) {}
  Result<http::Response, AuthError> post(const std::string& path, std::string body) const;

  AuthClientConfig config_;
  std::shared_ptr<http::Client> client_;
};

struct ValidatedCaller {
  std::string token;
  std::string owner_id;
};

// The Bearer check of the services beside Flight SQL: the keel server must
// accept the token on this very request (no cache). UNAUTHENTICATED
// "Missing or invalid authorization header" or "Invalid or expired token".
Result<ValidatedCaller, grpc::Status> extract_and_validate_token(const CallHeaders& headers,
                                                                 const AuthenticationClient& auth);

}  // namespace quayside::flightsql
