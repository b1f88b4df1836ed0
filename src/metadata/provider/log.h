#pragma once

// Named loggers of the metadata subsystem, made through util::log so the
// server's logging set-up reaches them whenever they were first used.

#include <memory>

#include <spdlog/spdlog.h>

namespace quayside::metadata {

spdlog::logger& provider_log();     // "semantic::metadata::provider"
spdlog::logger& http_reader_log();  // "semantic::metadata::http_reader"

}  // namespace quayside::metadata
