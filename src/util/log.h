#pragma once

// The process's logging on spdlog: one logger per target (the module path
// of the code that logs), one shared output, one filter.
//
//   util::log::logger("semantic::metadata::provider")->info("...");
//
// Loggers may be made before the server configures logging; install()
// reaches them too (output, format and level), and loggers made later get
// the installed set-up. Records are single lines:
//   [2026-11-09T14:34:22Z INFO  quayside_server] message
// with continuation lines of a message indented by four blanks.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace quayside::util::log {

// The environment variable whose filter specification, when set, replaces
// the configured level, and the one that decides colours.
inline constexpr const char* kFilterVariable = "SPDLOG_LEVEL";
inline constexpr const char* kStyleVariable = "QUAYSIDE_LOG_STYLE";

// Which records pass: a comma-separated list of level names ("info") and
// "target-prefix=level" directives; the longest matching prefix decides.
// A name without "=level" passes every record of that prefix.
class LogFilter {
 public:
  // Parts that do not parse are skipped and described in `problems`.
  static LogFilter parse(std::string_view spec, std::vector<std::string>* problems = nullptr);

  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  // Targets no directive names: the bare level, else errors only.
  spdlog::level::level_enum default_level_ = spdlog::level::err;
  bool has_default_ = false;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> directives_;
};

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name);

// The record line; `styled` colours the level and dims the brackets.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool styled) : styled_(styled) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(styled_); }

 private:
  bool styled_;
};

// Writes every record whole to each descriptor in order, under the sink's
// one lock; at the first descriptor that fails it stops, so the ones after
// it miss that record. Failures are otherwise ignored. Descriptors are not
// owned.
class MultiWriterSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit MultiWriterSink(std::vector<int> descriptors) : descriptors_(std::move(descriptors)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<int> descriptors_;
};

struct LogSetup {
  spdlog::sink_ptr sink;  // carries its formatter
  LogFilter filter;
};

// Makes `setup` the output and filter of every logger, existing and future.
void install(LogSetup setup);

// The logger of one target, made on first use.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace quayside::util::log
