#include "version/version_info.h"

#include <fmt/format.h>

#include "version/build_record.h"

namespace quayside::version {

const VersionInfo& VersionInfo::current() {
  static const VersionInfo info{
      .version = QUAYSIDE_BUILD_VERSION,
      .git_commit = QUAYSIDE_BUILD_GIT_COMMIT,
      .git_branch = QUAYSIDE_BUILD_GIT_BRANCH,
      .build_timestamp = QUAYSIDE_BUILD_TIMESTAMP,
      .compiler_name = QUAYSIDE_BUILD_COMPILER_ID,
      .compiler_version = QUAYSIDE_BUILD_COMPILER_VERSION,
      .target_triple = QUAYSIDE_BUILD_TARGET,
      .build_profile = QUAYSIDE_BUILD_PROFILE,
      .git_dirty = QUAYSIDE_BUILD_GIT_DIRTY,
  };
  return info;
}

std::string VersionInfo::build_info() const {
  return fmt::format("{} ({}{} on {} built {} with {} {} for {})", version, git_commit, dirty_suffix(),
                     git_branch, build_timestamp, compiler_name, compiler_version, target_triple);
}

std::string VersionInfo::startup_info() const {
  return fmt::format("Version: {} | Git: {}{} ({} branch) | Built: {} | Profile: {}", version, git_commit,
                     dirty_suffix(), git_branch, build_timestamp, build_profile);
}

}  // namespace quayside::version
