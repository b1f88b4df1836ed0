#pragma once

// The per-call request record: who calls, what tenant and domain they asked
// for, their connection parameters and free-form properties.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "context/layer_reference.h"
#include "util/cancellation.h"

namespace quayside::context {

struct Context {
  static constexpr std::chrono::seconds kDefaultTimeout{30};

  std::string request_id;
  std::optional<std::string> auth_token;
  std::optional<std::string> subject_id;
  // Safe without the factory too: a record built field by field still
  // waits the default 30 seconds (not zero, which a reader would clamp to
  // nothing), counted from its construction.
  std::chrono::steady_clock::duration timeout = kDefaultTimeout;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::optional<std::string> requested_tenant;
  std::optional<std::string> requested_domain;
  std::map<std::string, std::string> connection_params;
  std::unordered_map<std::string, std::string> properties;
  // The client's own deadline for the whole call, when it set one. Every
  // keel request the call starts ends by then.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Raised when the client goes away; keel requests of the call poll it.
  // Copies of a context share the token.
  util::CancellationTokenPtr cancellation;

  // A fresh context: new v4 request id, 30-second timeout, started now.
  static Context create();

  // Stores `value` under `key`, replacing an earlier value.
  Context with_property(std::string key, std::string value) &&;

  // Never shows the token itself, only whether there is one.
  std::string debug_string() const;
};

// A layer reference together with the call's context; travels with a
// compiled plan to the remote executor.
struct SqlRequestContext {
  LayerReference layer_reference;
  Context global_context;

  std::string debug_string() const;
};

// A random version 4 UUID in its 36-character lower-case form.
std::string new_request_id();

}  // namespace quayside::context
