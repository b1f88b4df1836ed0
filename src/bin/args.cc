#include "bin/args.h"

#include <charconv>
#include <functional>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace quayside::bin {

namespace {

constexpr std::string_view kCommandName = "quayside-server";
constexpr std::string_view kDescription = "Quayside SQL FlightSQL Server";

struct OptionSpec {
  std::string_view long_name;   // without the leading "--"
  char short_name;              // 0 when none
  std::string_view value_name;  // empty for a flag
  std::string_view help;
  std::string_view default_text;  // empty when none is shown
};

std::string default_of(std::uint64_t value) { return std::to_string(value); }

// The option table, in help order; help itself comes last.
const std::vector<OptionSpec>& option_table() {
  // Numeric defaults are declared as numbers and turned into text once.
  static const std::string port_default = default_of(Args{}.port);
  static const std::string grace_default = default_of(Args{}.shutdown_grace_period_secs);
  static const std::string cache_default = default_of(Args{}.metadata_cache_max_entries);
  static const std::string interval_default = default_of(Args{}.metadata_cache_stats_interval);
  static const std::vector<OptionSpec> table = {
      {"version", 'V', "", "Print version information and exit", ""},
      {"host", 0, "HOST", "Host address to bind to", "[::]"},
      {"port", 'p', "PORT", "Port to listen on", port_default},
      {"log-level", 'l', "LOG_LEVEL", "Log level (trace, debug, info, warn, error)", "info"},
      {"log-file", 0, "LOG_FILE", "Write logs to file instead of stderr", ""},
      {"clear-log", 0, "", "Clear existing log file content on startup (default: append)", ""},
      {"keel-server-address", 0, "KEEL_SERVER_ADDRESS", "URL to the keel server", ""},
      {"shutdown-grace-period-secs", 0, "SHUTDOWN_GRACE_PERIOD_SECS",
       "Seconds to keep serving after health flips to NOT_SERVING, so readiness probes can drain traffic "
       "away before the listener closes",
       grace_default},
      {"metadata-cache-max-entries", 0, "METADATA_CACHE_MAX_ENTRIES",
       "Maximum number of semantic layers kept in the metadata cache. Use 0 to disable metadata caching",
       cache_default},
      {"metadata-cache-stats-interval", 0, "METADATA_CACHE_STATS_INTERVAL",
       "How often to log metadata cache statistics, in seconds. Use 0 to disable the reports", interval_default},
      {"help", 'h', "", "Print help", ""},
  };
  return table;
}

const OptionSpec* find_long(std::string_view name) {
  for (const auto& spec : option_table()) {
    if (spec.long_name == name) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_short(char letter) {
  for (const auto& spec : option_table()) {
    if (spec.short_name != 0 && spec.short_name == letter) return &spec;
  }
  return nullptr;
}

// "--port <PORT>", as errors name an option.
std::string display_name(const OptionSpec& spec) {
  std::string name = fmt::format("--{}", spec.long_name);
  if (!spec.value_name.empty()) name += fmt::format(" <{}>", spec.value_name);
  return name;
}

struct UsageError {
  std::string message;
};

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::string& problem) {
  if (text.empty()) {
    problem = "cannot parse a number from an empty text";
    return std::nullopt;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      problem = "not a whole number (digits 0 to 9 only)";
      return std::nullopt;
    }
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range || end != text.data() + text.size()) {
    problem = fmt::format("{} is not in 0..={}", text, std::numeric_limits<std::uint64_t>::max());
    return std::nullopt;
  }
  return value;
}

std::optional<UsageError> invalid_value(const OptionSpec& spec, std::string_view value, std::string_view problem) {
  return UsageError{fmt::format("invalid value '{}' for '{}': {}", value, display_name(spec), problem)};
}

std::optional<UsageError> store_number(const OptionSpec& spec, std::string_view value, std::uint64_t max,
                                       bool is_duration, std::uint64_t& out) {
  std::string problem;
  auto number = parse_decimal(value, problem);
  if (!number) return invalid_value(spec, value, problem);
  if (*number > max) return invalid_value(spec, value, fmt::format("{} is not in 0..={}", value, max));
  if (is_duration && *number > kMaxDurationSecs) {
    return invalid_value(spec, value,
                         fmt::format("{} seconds is longer than the longest supported duration ({} seconds)", value,
                                     kMaxDurationSecs));
  }
  out = *number;
  return std::nullopt;
}

std::optional<UsageError> store_value(const OptionSpec& spec, std::string value, Args& args) {
  const std::string_view name = spec.long_name;
  std::uint64_t number = 0;
  if (name == "host") {
    args.host = std::move(value);
  } else if (name == "port") {
    if (auto e = store_number(spec, value, std::numeric_limits<std::uint16_t>::max(), false, number)) return e;
    args.port = static_cast<std::uint16_t>(number);
  } else if (name == "log-level") {
    args.log_level = std::move(value);
  } else if (name == "log-file") {
    args.log_file = std::move(value);
  } else if (name == "keel-server-address") {
    args.keel_server_address = std::move(value);
  } else if (name == "shutdown-grace-period-secs") {
    return store_number(spec, value, std::numeric_limits<std::uint64_t>::max(), true,
                        args.shutdown_grace_period_secs);
  } else if (name == "metadata-cache-max-entries") {
    return store_number(spec, value, std::numeric_limits<std::uint64_t>::max(), false,
                        args.metadata_cache_max_entries);
  } else if (name == "metadata-cache-stats-interval") {
    return store_number(spec, value, std::numeric_limits<std::uint64_t>::max(), true,
                        args.metadata_cache_stats_interval);
  }
  return std::nullopt;
}

std::string usage_error_report(const std::string& message) {
  return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage_line());
}

}  // namespace

bool version_requested(const std::vector<std::string>& argv) {
  for (const auto& argument : argv) {
    if (argument == "--version" || argument == "-V") return true;
  }
  return false;
}

std::string usage_line() {
  return fmt::format("Usage: {} [OPTIONS] --keel-server-address <KEEL_SERVER_ADDRESS>", kCommandName);
}

std::string help_page() {
  std::string page = fmt::format("{}\n\n{}\n\nOptions:\n", kDescription, usage_line());
  for (const auto& spec : option_table()) {
    std::string forms = spec.short_name != 0 ? fmt::format("  -{}, --{}", spec.short_name, spec.long_name)
                                             : fmt::format("      --{}", spec.long_name);
    if (!spec.value_name.empty()) forms += fmt::format(" <{}>", spec.value_name);
    std::string help(spec.help);
    if (!spec.default_text.empty()) help += fmt::format(" [default: {}]", spec.default_text);
    page += fmt::format("{}\n          {}\n", forms, help);
  }
  return page;
}

ParsedCommandLine parse_args(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  Args& args = parsed.args;
  std::set<std::string_view> seen;
  auto fail = [&](std::string message) {
    parsed.action = ParsedCommandLine::Action::kUsageError;
    parsed.text = usage_error_report(message);
    return parsed;
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const OptionSpec* spec = nullptr;
    std::optional<std::string> inline_value;
    if (argument.starts_with("--") && argument.size() > 2) {
      std::string_view body = std::string_view(argument).substr(2);
      auto eq = body.find('=');
      spec = find_long(body.substr(0, eq));
      if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
    } else if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-') {
      spec = find_short(argument[1]);
      if (argument.size() > 2) {
        std::string_view rest = std::string_view(argument).substr(2);
        if (rest.starts_with("=")) rest.remove_prefix(1);
        inline_value = std::string(rest);
      }
    }
    if (spec == nullptr) {
      return fail(fmt::format("unexpected argument '{}' found", argument));
    }
    if (spec->long_name == "help") {
      if (inline_value) return fail(fmt::format("unexpected value '{}' for '--help' found", *inline_value));
      parsed.action = ParsedCommandLine::Action::kPrintHelp;
      parsed.text = help_page();
      return parsed;
    }
    if (!seen.insert(spec->long_name).second) {
      return fail(fmt::format("the argument '{}' cannot be used multiple times", display_name(*spec)));
    }
    if (spec->value_name.empty()) {
      if (inline_value) {
        return fail(fmt::format("unexpected value '{}' for '--{}' found; the option takes no value", *inline_value,
                                spec->long_name));
      }
      if (spec->long_name == "version") args.version = true;
      if (spec->long_name == "clear-log") args.clear_log = true;
      continue;
    }
    std::string value;
    if (inline_value) {
      value = std::move(*inline_value);
    } else if (i + 1 < arguments.size() && !(arguments[i + 1].size() > 1 && arguments[i + 1][0] == '-')) {
      value = arguments[++i];
    } else {
      return fail(fmt::format("a value is required for '{}' but none was supplied", display_name(*spec)));
    }
    if (auto error = store_value(*spec, std::move(value), args)) return fail(error->message);
  }

  if (!seen.contains("keel-server-address")) {
    return fail("the following required arguments were not provided:\n  --keel-server-address <KEEL_SERVER_ADDRESS>");
  }
  return parsed;
}

}  // namespace quayside::bin
