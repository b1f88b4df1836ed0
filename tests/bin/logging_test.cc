#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bin/logging.h"
#include "util/log.h"

namespace quayside::bin {
namespace {

namespace log = util::log;
using spdlog::level::level_enum;

std::string format_line(level_enum level, std::string_view target, std::string_view message, bool styled = false) {
  // 2026-11-09T14:34:22Z
  auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1794234862)) + std::chrono::milliseconds(999);
  spdlog::details::log_msg msg(time, spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()), level,
                               spdlog::string_view_t(message.data(), message.size()));
  spdlog::memory_buf_t out;
  log::LineFormatter(styled).format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LogLineTest, LevelsTargetsAndContinuationLines) {
  struct Case {
    level_enum level;
    std::string target;
    std::string message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {spdlog::level::info, "quayside_server", "Server stopped", "[2026-11-09T14:34:22Z INFO  quayside_server] Server stopped\n"},
      {spdlog::level::warn, "a::b", "w", "[2026-11-09T14:34:22Z WARN  a::b] w\n"},
      {spdlog::level::err, "a", "e", "[2026-11-09T14:34:22Z ERROR a] e\n"},
      {spdlog::level::debug, "a", "d", "[2026-11-09T14:34:22Z DEBUG a] d\n"},
      {spdlog::level::trace, "a", "t", "[2026-11-09T14:34:22Z TRACE a] t\n"},
      {spdlog::level::info, "", "no target", "[2026-11-09T14:34:22Z INFO ] no target\n"},
      {spdlog::level::info, "t", "first\nsecond\n", "[2026-11-09T14:34:22Z INFO  t] first\n    second\n    \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(c.level, c.target, c.message), c.line);
}

TEST(LogLineTest, StyledOutputColoursTheLevelAndDimsTheBrackets) {
  EXPECT_EQ(format_line(spdlog::level::warn, "t", "m", true),
            "\x1b[2m[\x1b[0m2026-11-09T14:34:22Z \x1b[33mWARN \x1b[0m t\x1b[2m]\x1b[0m m\n");
}

TEST(LogFilterTest, BareLevelsDirectivesAndLongestPrefix) {
  struct Case {
    std::string spec;
    std::string target;
    level_enum expected;
  };
  const std::vector<Case> cases = {
      {"info", "anything", spdlog::level::info},
      {"DEBUG", "anything", spdlog::level::debug},
      {"warn,semantic::metadata=trace", "semantic::metadata::provider", spdlog::level::trace},
      {"warn,semantic::metadata=trace", "semantic::flightsql", spdlog::level::warn},
      {"semantic=debug,semantic::metadata::http_reader=error,info", "semantic::metadata::http_reader",
       spdlog::level::err},
      {"semantic=debug,semantic::metadata::http_reader=error,info", "semantic::metadata::provider",
       spdlog::level::debug},
      {"semantic::flightsql", "semantic::flightsql::flight_service", spdlog::level::trace},
      {"semantic::flightsql", "quayside_server", spdlog::level::err},
      {"off", "quayside_server", spdlog::level::off},
      {" info , quayside_server = debug ", "quayside_server", spdlog::level::debug},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::LogFilter::parse(c.spec).level_for(c.target), c.expected) << c.spec << " / " << c.target;
  }
}

TEST(LogFilterTest, UnparsableDirectivesAreSkippedAndReported) {
  std::vector<std::string> problems;
  auto filter = log::LogFilter::parse("debug,a=loud,=info,verbose", &problems);
  EXPECT_EQ(filter.level_for("a"), spdlog::level::debug);
  EXPECT_EQ(filter.level_for("verbose::x"), spdlog::level::trace);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], "ignoring log filter directive 'a=loud': expected a level name or target=level");
  EXPECT_EQ(problems[2],
            "log filter 'verbose' is not a level name (trace, debug, info, warn, error, off); it shows every record "
            "of targets beginning with 'verbose'");
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  std::string drain() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
};

std::shared_ptr<log::MultiWriterSink> sink_to(std::vector<int> fds) {
  auto sink = std::make_shared<log::MultiWriterSink>(std::move(fds));
  sink->set_formatter(std::make_unique<log::LineFormatter>(false));
  return sink;
}

TEST(MultiWriterTest, WritesEachRecordToEveryWriterAndStopsAtTheFirstFailure) {
  Pipe first, second;
  spdlog::logger both("t", sink_to({first.write_end, second.write_end}));
  both.info("one");
  EXPECT_TRUE(first.drain().ends_with("INFO  t] one\n"));
  EXPECT_TRUE(second.drain().ends_with("INFO  t] one\n"));

  // A failing first writer keeps the record out of the second.
  spdlog::logger broken("t", sink_to({-1, second.write_end}));
  broken.info("two");
  EXPECT_EQ(second.drain(), "");
}

TEST(LogInstallTest, ReachesLoggersMadeBeforeAndAfter) {
  auto early = log::logger("semantic::early_module");
  Pipe out;
  log::install({sink_to({out.write_end}), log::LogFilter::parse("warn,semantic::early_module=debug")});
  early->debug("early debug");
  auto late = log::logger("semantic::late_module");
  late->info("late info is filtered");
  late->warn("late warn");
  const std::string text = out.drain();
  EXPECT_NE(text.find("DEBUG semantic::early_module] early debug\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("late info"), std::string::npos);
  EXPECT_NE(text.find("WARN  semantic::late_module] late warn\n"), std::string::npos);
}

class InitLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quayside-logging-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    ::unsetenv(log::kFilterVariable);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ::unsetenv(log::kFilterVariable);
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

TEST_F(InitLoggingTest, CreatesParentsAppendsOrClearsAndKeepsTheFilePrivate) {
  Args args;
  args.log_file = (dir_ / "nested" / "deeper" / "server.log").string();
  ASSERT_TRUE(init_logging(args).ok());
  log::logger("quayside_server")->info("first run");
  ASSERT_TRUE(init_logging(args).ok());
  log::logger("quayside_server")->info("second run");
  std::string text = read(*args.log_file);
  EXPECT_NE(text.find("first run"), std::string::npos);
  EXPECT_NE(text.find("second run"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(args.log_file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  args.clear_log = true;
  ASSERT_TRUE(init_logging(args).ok());
  log::logger("quayside_server")->info("third run");
  text = read(*args.log_file);
  EXPECT_EQ(text.find("first run"), std::string::npos);
  EXPECT_NE(text.find("third run"), std::string::npos);
  // No style codes reach a file unless asked for.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(InitLoggingTest, ADirectoryAsLogFileIsAnOperatingSystemError) {
  std::filesystem::create_directories(dir_);
  Args args;
  args.log_file = dir_.string();
  auto result = init_logging(args);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, EISDIR);
  EXPECT_TRUE(result.error().debug_text().starts_with("Os { code: 21, kind: EISDIR, message: \"Is a directory\" }"))
      << result.error().debug_text();
}

TEST_F(InitLoggingTest, TheFilterVariableWinsOverTheConfiguredLevel) {
  Args args;
  args.log_level = "error";
  args.log_file = (dir_ / "server.log").string();
  ::setenv(log::kFilterVariable, "debug", 1);
  ASSERT_TRUE(init_logging(args).ok());
  log::logger("quayside_server")->debug("verbose detail");
  EXPECT_NE(read(*args.log_file).find("DEBUG quayside_server] verbose detail"), std::string::npos);

  ::unsetenv(log::kFilterVariable);
  ASSERT_TRUE(init_logging(args).ok());
  log::logger("quayside_server")->warn("dropped warning");
  EXPECT_EQ(read(*args.log_file).find("dropped warning"), std::string::npos);
}

}  // namespace
}  // namespace quayside::bin
