#include "metadata/provider/log.h"

#include "util/log.h"

namespace quayside::metadata {

spdlog::logger& provider_log() {
  static const std::shared_ptr<spdlog::logger> logger = util::log::logger("semantic::metadata::provider");
  return *logger;
}

spdlog::logger& http_reader_log() {
  static const std::shared_ptr<spdlog::logger> logger = util::log::logger("semantic::metadata::http_reader");
  return *logger;
}

}  // namespace quayside::metadata
