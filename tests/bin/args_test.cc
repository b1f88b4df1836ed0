#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/args.h"

namespace quayside::bin {
namespace {

using Action = ParsedCommandLine::Action;

const std::string kKeel = "--keel-server-address=http://keel:8080";

ParsedCommandLine parse(std::vector<std::string> arguments) { return parse_args(arguments); }

TEST(ArgsTest, DefaultsWithOnlyTheRequiredAddress) {
  auto parsed = parse({"--keel-server-address", "http://keel:8080"});
  ASSERT_EQ(parsed.action, Action::kRun);
  Args expected;
  expected.keel_server_address = "http://keel:8080";
  EXPECT_EQ(parsed.args, expected);
  EXPECT_EQ(parsed.args.host, "[::]");
  EXPECT_EQ(parsed.args.port, 50051);
  EXPECT_EQ(parsed.args.log_level, "info");
  EXPECT_EQ(parsed.args.shutdown_grace_period_secs, 0u);
  EXPECT_EQ(parsed.args.metadata_cache_max_entries, 1000u);
  EXPECT_EQ(parsed.args.metadata_cache_stats_interval, 300u);
  EXPECT_EQ(parsed.exit_status(), 0);
}

TEST(ArgsTest, EveryOptionInEveryForm) {
  struct Case {
    std::vector<std::string> arguments;
    std::function<bool(const Args&)> check;
  };
  const std::vector<Case> cases = {
      {{"--host", "0.0.0.0"}, [](const Args& a) { return a.host == "0.0.0.0"; }},
      {{"--host=[::1]"}, [](const Args& a) { return a.host == "[::1]"; }},
      {{"--port", "8815"}, [](const Args& a) { return a.port == 8815; }},
      {{"-p", "0"}, [](const Args& a) { return a.port == 0; }},
      {{"-p=65535"}, [](const Args& a) { return a.port == 65535; }},
      {{"-p9000"}, [](const Args& a) { return a.port == 9000; }},
      {{"--log-level", "debug"}, [](const Args& a) { return a.log_level == "debug"; }},
      {{"-l", "warn"}, [](const Args& a) { return a.log_level == "warn"; }},
      {{"--log-file", "logs/server.log"}, [](const Args& a) { return a.log_file == "logs/server.log"; }},
      {{"--clear-log"}, [](const Args& a) { return a.clear_log && !a.log_file; }},
      {{"--shutdown-grace-period-secs", "30"}, [](const Args& a) { return a.shutdown_grace_period_secs == 30; }},
      {{"--metadata-cache-max-entries=0"}, [](const Args& a) { return a.metadata_cache_max_entries == 0; }},
      {{"--metadata-cache-max-entries", "18446744073709551615"},
       [](const Args& a) { return a.metadata_cache_max_entries == 18446744073709551615u; }},
      {{"--metadata-cache-stats-interval", "0"}, [](const Args& a) { return a.metadata_cache_stats_interval == 0; }},
      {{"--shutdown-grace-period-secs", "3153600000"},
       [](const Args& a) { return a.shutdown_grace_period_secs == kMaxDurationSecs; }},
  };
  for (const auto& c : cases) {
    auto arguments = c.arguments;
    arguments.push_back(kKeel);
    auto parsed = parse(arguments);
    ASSERT_EQ(parsed.action, Action::kRun) << c.arguments[0] << "\n" << parsed.text;
    EXPECT_TRUE(c.check(parsed.args)) << c.arguments[0];
  }
}

TEST(ArgsTest, ErrorsNameTheProblemThenUsageThenHint) {
  struct Case {
    std::vector<std::string> arguments;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{}, "error: the following required arguments were not provided:"},
      {{"--port", "70000", kKeel}, "error: invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535"},
      {{"--port", "http", kKeel},
       "error: invalid value 'http' for '--port <PORT>': not a whole number (digits 0 to 9 only)"},
      {{"--port=", kKeel},
       "error: invalid value '' for '--port <PORT>': cannot parse a number from an empty text"},
      {{"--port", "-1", kKeel}, "error: a value is required for '--port <PORT>' but none was supplied"},
      {{kKeel, "--port"}, "error: a value is required for '--port <PORT>' but none was supplied"},
      {{"--metadata-cache-max-entries", "18446744073709551616", kKeel},
       "error: invalid value '18446744073709551616' for '--metadata-cache-max-entries <METADATA_CACHE_MAX_ENTRIES>': "
       "18446744073709551616 is not in 0..=18446744073709551615"},
      {{"--shutdown-grace-period-secs", "18446744073709551615", kKeel},
       "error: invalid value '18446744073709551615' for '--shutdown-grace-period-secs <SHUTDOWN_GRACE_PERIOD_SECS>': "
       "18446744073709551615 seconds is longer than the longest supported duration (3153600000 seconds)"},
      {{"--metadata-cache-stats-interval", "3153600001", kKeel},
       "error: invalid value '3153600001' for '--metadata-cache-stats-interval <METADATA_CACHE_STATS_INTERVAL>': "
       "3153600001 seconds is longer than the longest supported duration (3153600000 seconds)"},
      {{"--bogus", kKeel}, "error: unexpected argument '--bogus' found"},
      {{"-x", kKeel}, "error: unexpected argument '-x' found"},
      {{"serve", kKeel}, "error: unexpected argument 'serve' found"},
      {{"--", kKeel}, "error: unexpected argument '--' found"},
      {{"--clear-log=yes", kKeel},
       "error: unexpected value 'yes' for '--clear-log' found; the option takes no value"},
      {{"-p", "1", "--port", "2", kKeel}, "error: the argument '--port <PORT>' cannot be used multiple times"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.arguments);
    ASSERT_EQ(parsed.action, Action::kUsageError) << c.first_line;
    EXPECT_EQ(parsed.exit_status(), 2);
    EXPECT_EQ(parsed.text.substr(0, parsed.text.find('\n')), c.first_line);
    EXPECT_NE(parsed.text.find("\n\n" + usage_line() + "\n\nFor more information, try '--help'.\n"),
              std::string::npos)
        << parsed.text;
  }
}

TEST(ArgsTest, MissingAddressNamesTheOptionOnTheNextLine) {
  auto parsed = parse({"--port", "1"});
  EXPECT_EQ(parsed.text,
            "error: the following required arguments were not provided:\n"
            "  --keel-server-address <KEEL_SERVER_ADDRESS>\n\n"
            "Usage: quayside-server [OPTIONS] --keel-server-address <KEEL_SERVER_ADDRESS>\n\n"
            "For more information, try '--help'.\n");
}

TEST(ArgsTest, HelpWinsOverTheMissingAddressAndExitsZero) {
  for (const char* flag : {"-h", "--help"}) {
    auto parsed = parse({"--port", "1", flag});
    ASSERT_EQ(parsed.action, Action::kPrintHelp);
    EXPECT_EQ(parsed.exit_status(), 0);
    EXPECT_EQ(parsed.text, help_page());
  }
}

TEST(ArgsTest, HelpPageListsOptionsInTableOrderWithDefaults) {
  const std::string page = help_page();
  EXPECT_TRUE(page.starts_with("Quayside SQL FlightSQL Server\n\n"
                               "Usage: quayside-server [OPTIONS] --keel-server-address <KEEL_SERVER_ADDRESS>\n\n"
                               "Options:\n"));
  const std::vector<std::string> in_order = {
      "  -V, --version\n          Print version information and exit\n",
      "      --host <HOST>\n          Host address to bind to [default: [::]]\n",
      "  -p, --port <PORT>\n          Port to listen on [default: 50051]\n",
      "  -l, --log-level <LOG_LEVEL>\n          Log level (trace, debug, info, warn, error) [default: info]\n",
      "      --log-file <LOG_FILE>\n          Write logs to file instead of stderr\n",
      "      --clear-log\n          Clear existing log file content on startup (default: append)\n",
      "      --keel-server-address <KEEL_SERVER_ADDRESS>\n          URL to the keel server\n",
      "      --shutdown-grace-period-secs <SHUTDOWN_GRACE_PERIOD_SECS>\n          Seconds to keep serving after "
      "health flips to NOT_SERVING, so readiness probes can drain traffic away before the listener closes "
      "[default: 0]\n",
      "      --metadata-cache-max-entries <METADATA_CACHE_MAX_ENTRIES>\n          Maximum number of semantic layers "
      "kept in the metadata cache. Use 0 to disable metadata caching [default: 1000]\n",
      "      --metadata-cache-stats-interval <METADATA_CACHE_STATS_INTERVAL>\n          How often to log metadata "
      "cache statistics, in seconds. Use 0 to disable the reports [default: 300]\n",
      "  -h, --help\n          Print help\n",
  };
  std::size_t at = 0;
  for (const auto& entry : in_order) {
    auto found = page.find(entry, at);
    ASSERT_NE(found, std::string::npos) << entry;
    at = found + entry.size();
  }
  EXPECT_EQ(at, page.size());
}

TEST(ArgsTest, VersionPreScanMatchesWholeArgumentsAnywhere) {
  struct Case {
    std::vector<std::string> argv;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"quayside_server", "--version"}, true},
      {{"quayside_server", "-V"}, true},
      {{"quayside_server", "--log-level", "--version"}, true},
      {{"quayside_server", "--port", "1", "-V", "--bogus"}, true},
      {{"--version"}, true},  // the program name is scanned too
      {{"quayside_server", "--version=1"}, false},
      {{"quayside_server", "-v"}, false},
      {{"quayside_server", "-VV"}, false},
      {{"quayside_server", "--keel-server-address", "x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_requested(c.argv), c.expected) << c.argv.back();
  }
}

TEST(ArgsTest, ParsedVersionFlagIsRecordedButInert) {
  auto parsed = parse({"--version", kKeel});
  ASSERT_EQ(parsed.action, Action::kRun);
  EXPECT_TRUE(parsed.args.version);
}

}  // namespace
}  // namespace quayside::bin
