#pragma once

// VersionInfo: the build record of the server, filled in by the build
// (cmake/QuaysideVersionInfo.cmake), and its two texts: the one-line
// description of "--version" and the start-up log line.

#include <string>

namespace quayside::version {

struct VersionInfo {
  std::string version;
  std::string git_commit;  // first 8 hexadecimal digits
  std::string git_branch;
  std::string build_timestamp;  // RFC 3339 with microseconds and a numeric offset
  std::string compiler_name;    // written before the version in build_info
  std::string compiler_version;
  std::string target_triple;
  std::string build_profile;
  bool git_dirty = false;

  // The record of this build.
  static const VersionInfo& current();

  // "0.1.0 (1a2b3c4d-dirty on main built <time> with gcc 12.2.0 for x86_64-unknown-linux-gnu)"
  std::string build_info() const;
  // "Version: 0.1.0 | Git: 1a2b3c4d (main branch) | Built: <time> | Profile: release"
  std::string startup_info() const;

 private:
  std::string dirty_suffix() const { return git_dirty ? "-dirty" : ""; }
};

}  // namespace quayside::version
