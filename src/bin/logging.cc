#include "bin/logging.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "error/debug_text.h"
#include "util/log.h"

namespace quayside::bin {

namespace {

void write_stderr(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool styled_output(bool has_log_file) {
  const std::string style = environment(util::log::kStyleVariable);
  if (style == "always") return true;
  if (style == "never") return false;
  return !has_log_file && ::isatty(STDERR_FILENO) == 1;
}

}  // namespace

std::string OsError::debug_text() const {
  const char* kind = ::strerrorname_np(code);
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }} (path {})", code, kind != nullptr ? kind : "Other",
                     error::debug_quote(::strerror(code)), error::debug_quote(path));
}

Result<Unit, OsError> init_logging(const Args& args) {
  std::string spec = environment(util::log::kFilterVariable);
  if (spec.empty()) spec = args.log_level;
  std::vector<std::string> problems;
  util::log::LogFilter filter = util::log::LogFilter::parse(spec, &problems);

  std::vector<int> descriptors = {STDERR_FILENO};
  if (args.log_file) {
    const std::filesystem::path path(*args.log_file);
    if (path.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) return Err(OsError{ec.value(), path.parent_path().string()});
    }
    // The file holds request details: new files are for the owner only.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (args.clear_log ? O_TRUNC : O_APPEND);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return Err(OsError{errno, *args.log_file});
    descriptors.push_back(fd);  // open until the process ends
  }

  auto sink = std::make_shared<util::log::MultiWriterSink>(descriptors);
  sink->set_formatter(std::make_unique<util::log::LineFormatter>(styled_output(args.log_file.has_value())));
  if (args.log_file) {
    write_stderr(fmt::format("Logging to both console and file: {} ({})\n", *args.log_file,
                             args.clear_log ? "cleared" : "appended"));
  }
  for (const auto& problem : problems) write_stderr(fmt::format("warning: {}\n", problem));
  util::log::install(util::log::LogSetup{std::move(sink), std::move(filter)});
  return ok_unit();
}

}  // namespace quayside::bin
