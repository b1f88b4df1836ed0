// quayside_keel_standin: a local stand-in for the keel server, for trying
// the server out on one machine (scripts/run). It serves the layers, users
// and PostgreSQL database named in its settings file on a loopback port:
//
//   quayside_keel_standin --settings settings.json [--postgres DSN]
//
// prints "keel server listening on http://127.0.0.1:<port>" and runs until
// SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "keel_server/settings.h"
#include "support/keel_auth_api.h"
#include "support/keel_query_api.h"
#include "support/keel_server.h"
#include "util/crypto.h"

namespace {

using namespace quayside;

constexpr const char* kUsage = "usage: quayside_keel_standin --settings FILE [--postgres DSN]\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "error: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// A token no one can guess, handed out at each start for a user's logins.
Result<std::string, std::string> fresh_token() {
  auto bytes = util::random_bytes(24);
  if (!bytes) return Err(bytes.error());
  return "standin-" + util::to_hex(bytes->data(), bytes->size());
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only the wait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string settings_path;
  std::optional<std::string> postgres_dsn;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if ((argument == "--settings" || argument == "--postgres") && i + 1 < argc) {
      (argument == "--settings" ? settings_path : postgres_dsn.emplace()) = argv[++i];
    } else if (argument == "-h" || argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return usage_error("unexpected argument '" + argument + "'");
    }
  }
  if (settings_path.empty()) return usage_error("--settings is required");

  auto settings = tools::read_settings(settings_path);
  if (!settings) {
    std::fprintf(stderr, "error: %s\n", settings.error().c_str());
    return 1;
  }
  if (postgres_dsn) settings->postgres_dsn = postgres_dsn;

  testing::KeelServer keel;
  testing::KeelAuthApi auth(keel);
  for (const auto& layer : settings->layers) {
    testing::LayerFixture fixture;
    fixture.project = layer.project;
    fixture.layer_name = layer.layer_name;
    if (!layer.label.empty()) fixture.label = layer.label;
    fixture.platform = layer.platform;
    fixture.is_default = layer.is_default;
    fixture.environment = "standin";
    keel.add_layer_from_folder(std::move(fixture), layer.folder);
  }
  // Only known callers are served: an unknown or missing token gets 401.
  keel.require_known_token(true);
  for (const auto& user : settings->users) {
    auto token = fresh_token();
    if (!token) {
      std::fprintf(stderr, "error: cannot make a token: %s\n", token.error().c_str());
      return 1;
    }
    testing::CallerAccess access;
    access.granted_domains = user.granted_domains;
    for (const auto& [requested, tenant] : user.tenants) {
      access.tenants.emplace(requested, testing::TenantBinding{tenant.name, tenant.key});
    }
    keel.set_caller(*token, access);
    auth.add_user({.user = user.user, .password = user.password, .token = *token, .owner_id = user.owner_id});
  }
  if (settings->postgres_dsn) testing::install_query_api(keel, {.dsn = *settings->postgres_dsn});

  std::printf("keel server listening on %s\n", keel.base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  return 0;
}
