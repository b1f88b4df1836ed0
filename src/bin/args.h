#pragma once

// The command line of quayside_server: the parsed options (Args), the
// version pre-scan, the help page and the parser's error texts.
//
// Our own small parser rather than CLI11: the option table, help page,
// error texts and exit statuses are fixed, and number ranges and the
// duration limit are checked here with their own messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quayside::bin {

struct Args {
  bool version = false;
  std::string host = "[::]";
  std::uint16_t port = 50051;
  std::string log_level = "info";
  std::optional<std::string> log_file;
  bool clear_log = false;
  std::string keel_server_address;
  std::uint64_t shutdown_grace_period_secs = 0;
  std::uint64_t metadata_cache_max_entries = 1000;
  std::uint64_t metadata_cache_stats_interval = 300;

  bool operator==(const Args&) const = default;
};

// The longest duration accepted in seconds (about 100 years): longer ones
// would overflow the clock's arithmetic when added to the current time.
inline constexpr std::uint64_t kMaxDurationSecs = 3'153'600'000;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What the command line asks for.
struct ParsedCommandLine {
  enum class Action { kRun, kPrintHelp, kUsageError };
  Action action = Action::kRun;
  Args args;         // kRun
  std::string text;  // kPrintHelp: the help page; kUsageError: the error report

  int exit_status() const { return action == Action::kUsageError ? kExitUsage : kExitOk; }
};

// True when any argument, the program name included, is exactly "--version"
// or "-V": the build description is printed before anything is parsed.
bool version_requested(const std::vector<std::string>& argv);

// Parses the arguments after the program name.
ParsedCommandLine parse_args(const std::vector<std::string>& arguments);

std::string help_page();
std::string usage_line();

}  // namespace quayside::bin
