#include "keel_server/settings.h"

#include <fstream>
#include <sstream>

#include "util/json.h"

namespace quayside::tools {

namespace {

using Json = nlohmann::ordered_json;

Result<std::string, std::string> text_member(const Json& object, const char* name, const std::string& where,
                                             bool required = true) {
  if (!object.contains(name)) {
    if (!required) return std::string();
    return Err(where + ": \"" + name + "\" is missing");
  }
  if (!object[name].is_string()) return Err(where + ": \"" + name + "\" must be a text");
  return object[name].get<std::string>();
}

}  // namespace

Result<StandinSettings, std::string> parse_settings(std::string_view text, const std::filesystem::path& base) {
  auto parsed = util::parse_json(text);
  if (!parsed) return Err("settings are not valid JSON: " + parsed.error().to_string());
  const Json& root = *parsed;
  if (!root.is_object()) return Err(std::string("settings must be one JSON object"));
  StandinSettings settings;

  if (!root.contains("layers") || !root["layers"].is_array() || root["layers"].empty()) {
    return Err(std::string("\"layers\" must list at least one layer"));
  }
  for (std::size_t i = 0; i < root["layers"].size(); ++i) {
    const Json& layer = root["layers"][i];
    const std::string where = "layers[" + std::to_string(i) + "]";
    if (!layer.is_object()) return Err(where + " must be an object");
    LayerSettings out;
    QUAYSIDE_ASSIGN_OR_RETURN(out.project, text_member(layer, "project", where));
    QUAYSIDE_ASSIGN_OR_RETURN(std::string layer_name, text_member(layer, "layer_name", where, false));
    if (!layer_name.empty()) out.layer_name = layer_name;
    QUAYSIDE_ASSIGN_OR_RETURN(out.label, text_member(layer, "label", where, false));
    QUAYSIDE_ASSIGN_OR_RETURN(std::string platform, text_member(layer, "platform", where, false));
    if (!platform.empty()) out.platform = platform;
    QUAYSIDE_ASSIGN_OR_RETURN(std::string folder, text_member(layer, "folder", where));
    out.folder = base / folder;
    if (!std::filesystem::is_directory(out.folder)) return Err(where + ": no folder " + out.folder.string());
    if (layer.contains("default")) {
      if (!layer["default"].is_boolean()) return Err(where + ": \"default\" must be true or false");
      out.is_default = layer["default"].get<bool>();
    }
    settings.layers.push_back(std::move(out));
  }

  if (root.contains("users")) {
    if (!root["users"].is_array()) return Err(std::string("\"users\" must be a list"));
    for (std::size_t i = 0; i < root["users"].size(); ++i) {
      const Json& user = root["users"][i];
      const std::string where = "users[" + std::to_string(i) + "]";
      if (!user.is_object()) return Err(where + " must be an object");
      UserSettings out;
      QUAYSIDE_ASSIGN_OR_RETURN(out.user, text_member(user, "user", where));
      QUAYSIDE_ASSIGN_OR_RETURN(out.password, text_member(user, "password", where));
      if (out.user.empty() || out.password.empty()) return Err(where + ": user and password must not be empty");
      QUAYSIDE_ASSIGN_OR_RETURN(out.owner_id, text_member(user, "owner_id", where));
      if (user.contains("granted_domains")) {
        QUAYSIDE_ASSIGN_OR_RETURN(std::string granted, text_member(user, "granted_domains", where));
        out.granted_domains = granted;
      }
      if (user.contains("tenants")) {
        if (!user["tenants"].is_object()) return Err(where + ": \"tenants\" must be an object");
        for (const auto& [requested, binding] : user["tenants"].items()) {
          const std::string tenant_where = where + ".tenants." + requested;
          if (!binding.is_object()) return Err(tenant_where + " must be an object");
          TenantSettings tenant;
          QUAYSIDE_ASSIGN_OR_RETURN(tenant.name, text_member(binding, "name", tenant_where));
          QUAYSIDE_ASSIGN_OR_RETURN(tenant.key, text_member(binding, "key", tenant_where));
          out.tenants.emplace(requested, std::move(tenant));
        }
      }
      settings.users.push_back(std::move(out));
    }
  }

  if (root.contains("postgres")) {
    const Json& postgres = root["postgres"];
    if (!postgres.is_object()) return Err(std::string("\"postgres\" must be an object"));
    QUAYSIDE_ASSIGN_OR_RETURN(std::string dsn, text_member(postgres, "dsn", "postgres"));
    settings.postgres_dsn = dsn;
  }
  return settings;
}

Result<StandinSettings, std::string> read_settings(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("cannot read settings file " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  auto settings = parse_settings(text.str(), path.parent_path());
  if (!settings) return Err(path.string() + ": " + settings.error());
  return settings;
}

}  // namespace quayside::tools
