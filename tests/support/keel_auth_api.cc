/*
 * Serves login and token validation on a KeelServer from accounts held in memory. Both route
 * handlers and the methods that change the accounts work on one shared State and lock its mutex
 * around each access. Login looks a user up by name and enters that user's token in the token map;
 * validation consults only that map, so a token without a user passes as well.
 */
#include "support/keel_auth_api.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace quayside::testing {

struct KeelAuthApi::State {
  std::mutex mutex;
  std::map<std::string, KeelUser> users;            // by user name
  std::map<std::string, std::string> token_owners;  // token to owner id
};

namespace {

KeelResponse message(int status, std::string_view text) {
  return KeelResponse::json(status, nlohmann::json{{"message", text}}.dump());
}

// Gives nullopt for a body that is not an object, a missing member and a non-string value alike,
// so callers answer all three with the same 400.
std::optional<std::string> string_member(const util::Json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

KeelAuthApi::KeelAuthApi(KeelServer& keel) : state_(std::make_shared<State>()) {
  // The handlers capture the shared_ptr by value, so the state stays alive with the routes even
  // after this object is gone.
  auto state = state_;
  keel.route("POST", "/auth/login", [state](const RecordedRequest& request, const std::vector<std::string>&) {
    auto body = util::parse_json(request.body);
    if (!body) return message(400, "request body is not JSON");
    auto user = string_member(*body, "user");
    auto password = string_member(*body, "password");
    if (!user || !password) return message(400, "user and password are required");
    std::lock_guard lock(state->mutex);
    auto it = state->users.find(*user);
    if (it == state->users.end() || it->second.password != *password) return message(401, "invalid credentials");
    // Login writes the entry again, so a token erased by revoke() validates once more after its
    // user logs in.
    state->token_owners[it->second.token] = it->second.owner_id;
    return KeelResponse::json(200, nlohmann::json{{"token", it->second.token}}.dump());
  });
  keel.route("POST", "/auth/validate", [state](const RecordedRequest& request, const std::vector<std::string>&) {
    auto body = util::parse_json(request.body);
    if (!body) return message(400, "request body is not JSON");
    auto token = string_member(*body, "token");
    if (!token) return message(400, "token is required");
    std::lock_guard lock(state->mutex);
    auto it = state->token_owners.find(*token);
    if (it == state->token_owners.end()) return message(401, "invalid token");
    return KeelResponse::json(200, nlohmann::json{{"owner_id", it->second}}.dump());
  });
}

void KeelAuthApi::add_user(KeelUser user) {
  std::lock_guard lock(state_->mutex);
  // The token validates at once, without a login. This reads from user and so has to come before
  // the move below.
  state_->token_owners[user.token] = user.owner_id;
  std::string name = user.user;
  state_->users[name] = std::move(user);
}

void KeelAuthApi::add_token(std::string token, std::string owner_id) {
  std::lock_guard lock(state_->mutex);
  state_->token_owners[std::move(token)] = std::move(owner_id);
}

void KeelAuthApi::revoke(const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->token_owners.erase(token);
}

}  // namespace quayside::testing
