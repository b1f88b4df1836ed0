#pragma once

// The keel server's authentication API for tests: POST "/auth/login" answers
// a fixture user's token, POST "/auth/validate" the owner of a known token;
// anything else is refused with 401 and a JSON message.
//
//   KeelServer keel;
//   KeelAuthApi auth(keel);
//   auth.add_user({.user = "ana", .password = "pw", .token = "tok-ana", .owner_id = "u-ana"});

#include <memory>
#include <string>

#include "support/keel_server.h"

namespace quayside::testing {

struct KeelUser {
  std::string user;
  std::string password;
  std::string token;     // what a login answers
  std::string owner_id;  // what validating the token answers
};

class KeelAuthApi {
 public:
  // Installs the two routes on `keel`, which must outlive this object's use.
  explicit KeelAuthApi(KeelServer& keel);

  void add_user(KeelUser user);
  // A token that validates without a login (issued elsewhere).
  void add_token(std::string token, std::string owner_id);
  // The token stops validating.
  void revoke(const std::string& token);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quayside::testing
