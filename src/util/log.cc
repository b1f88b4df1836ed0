#include "util/log.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

namespace quayside::util::log {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

void append(spdlog::memory_buf_t& dest, std::string_view text) { dest.append(text.data(), text.data() + text.size()); }

struct Registry {
  std::mutex mutex;
  std::optional<LogSetup> setup;
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives static destructors that may still log
  return *r;
}

void configure(spdlog::logger& logger, const LogSetup& setup) {
  logger.sinks() = {setup.sink};
  logger.set_level(setup.filter.level_for(logger.name()));
}

}  // namespace

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view spec, std::vector<std::string>* problems) {
  LogFilter filter;
  auto problem = [&](std::string text) {
    if (problems != nullptr) problems->push_back(std::move(text));
  };
  while (true) {
    auto comma = spec.find(',');
    std::string_view part = trim(spec.substr(0, comma));
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = level_from_name(part)) {
          filter.default_level_ = *level;
          filter.has_default_ = true;
        } else {
          // Most likely a mistyped level: say how it is read.
          problem(fmt::format("log filter '{}' is not a level name (trace, debug, info, warn, error, off); it "
                              "shows every record of targets beginning with '{}'",
                              part, part));
          filter.directives_.emplace_back(std::string(part), spdlog::level::trace);
        }
      } else {
        std::string_view target = trim(part.substr(0, eq));
        std::string_view level_name = trim(part.substr(eq + 1));
        auto level = level_from_name(level_name);
        if (target.empty() || !level) {
          problem(fmt::format("ignoring log filter directive '{}': expected a level name or target=level", part));
        } else {
          filter.directives_.emplace_back(std::string(target), *level);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const std::pair<std::string, spdlog::level::level_enum>* best = nullptr;
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.first)) continue;
    if (best == nullptr || directive.first.size() >= best->first.size()) best = &directive;
  }
  return best != nullptr ? best->second : default_level_;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  if (styled_) append(dest, "\x1b[2m[\x1b[0m");
  else append(dest, "[");
  append(dest, std::string_view(stamp, stamp_length));
  append(dest, " ");
  std::string level = fmt::format("{:<5}", level_text(msg.level));
  if (styled_) {
    append(dest, level_colour(msg.level));
    append(dest, level);
    append(dest, "\x1b[0m");
  } else {
    append(dest, level);
  }
  if (msg.logger_name.size() > 0) {
    append(dest, " ");
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
  }
  if (styled_) append(dest, "\x1b[2m]\x1b[0m ");
  else append(dest, "] ");
  std::string_view text(msg.payload.data(), msg.payload.size());
  while (true) {
    auto newline = text.find('\n');
    append(dest, text.substr(0, newline));
    if (newline == std::string_view::npos) break;
    append(dest, "\n    ");
    text.remove_prefix(newline + 1);
  }
  append(dest, "\n");
}

void MultiWriterSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  for (int fd : descriptors_) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t written = ::write(fd, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // this writer failed: the rest miss the record
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
}

void install(LogSetup setup) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& existing) { configure(*existing, setup); });
  auto fallback = std::make_shared<spdlog::logger>("", setup.sink);
  fallback->set_level(setup.filter.level_for(""));
  spdlog::set_default_logger(fallback);
  r.setup = std::move(setup);
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto existing = spdlog::get(target)) return existing;
  std::shared_ptr<spdlog::logger> made;
  if (r.setup) {
    made = std::make_shared<spdlog::logger>(target, r.setup->sink);
    made->set_level(r.setup->filter.level_for(target));
  } else {
    made = spdlog::default_logger()->clone(target);
  }
  spdlog::register_logger(made);
  return made;
}

}  // namespace quayside::util::log
