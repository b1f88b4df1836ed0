#pragma once

// The stand-in keel server's settings file (JSON): the layers it serves
// from folders of SMDL files, its users, and the PostgreSQL database that
// runs "/query" and "/schema".
//
//   {
//     "layers": [{"project": "sample", "layer_name": "retail", "label": "Retail sample",
//                 "platform": "postgres", "folder": "layer", "default": true}],
//     "users": [{"user": "analyst", "password": "...", "owner_id": "u-analyst",
//                "granted_domains": "*", "tenants": {"acme": {"name": "Acme", "key": "acme"}}}],
//     "postgres": {"dsn": "host=127.0.0.1 port=5432 dbname=postgres user=postgres"}
//   }
//
// Folders are relative to the settings file. Tokens are not configured: a
// login hands out a fresh random token for the user.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quayside::tools {

struct LayerSettings {
  std::string project;
  std::optional<std::string> layer_name;
  std::string label;
  std::string platform = "postgres";
  std::filesystem::path folder;
  bool is_default = false;
};

struct TenantSettings {
  std::string name;
  std::string key;
};

struct UserSettings {
  std::string user;
  std::string password;
  std::string owner_id;
  std::optional<std::string> granted_domains;  // the raw "X-Granted-Domains" value
  std::map<std::string, TenantSettings> tenants;
};

struct StandinSettings {
  std::vector<LayerSettings> layers;
  std::vector<UserSettings> users;
  std::optional<std::string> postgres_dsn;
};

// Reads and checks the file; the error names the file and what is wrong.
Result<StandinSettings, std::string> read_settings(const std::filesystem::path& path);
Result<StandinSettings, std::string> parse_settings(std::string_view text, const std::filesystem::path& base);

}  // namespace quayside::tools
