#include <gtest/gtest.h>

#include <regex>

#include "version/version_info.h"

namespace quayside::version {
namespace {

VersionInfo fixed(bool dirty) {
  return VersionInfo{
      .version = "0.1.0",
      .git_commit = "1a2b3c4d",
      .git_branch = "main",
      .build_timestamp = "2026-11-09T14:34:22.123456+00:00",
      .compiler_name = "gcc",
      .compiler_version = "12.2.0",
      .target_triple = "x86_64-unknown-linux-gnu",
      .build_profile = "release",
      .git_dirty = dirty,
  };
}

TEST(VersionInfoTest, BuildInfoAndStartupInfoTexts) {
  EXPECT_EQ(fixed(false).build_info(),
            "0.1.0 (1a2b3c4d on main built 2026-11-09T14:34:22.123456+00:00 with gcc 12.2.0 for "
            "x86_64-unknown-linux-gnu)");
  EXPECT_EQ(fixed(true).build_info(),
            "0.1.0 (1a2b3c4d-dirty on main built 2026-11-09T14:34:22.123456+00:00 with gcc 12.2.0 for "
            "x86_64-unknown-linux-gnu)");
  EXPECT_EQ(fixed(false).startup_info(),
            "Version: 0.1.0 | Git: 1a2b3c4d (main branch) | Built: 2026-11-09T14:34:22.123456+00:00 | "
            "Profile: release");
  EXPECT_EQ(fixed(true).startup_info(),
            "Version: 0.1.0 | Git: 1a2b3c4d-dirty (main branch) | Built: 2026-11-09T14:34:22.123456+00:00 | "
            "Profile: release");
}

TEST(VersionInfoTest, TheBuildFillsEveryFieldInItsForm) {
  const auto& info = VersionInfo::current();
  EXPECT_TRUE(std::regex_match(info.version, std::regex(R"(\d+\.\d+\.\d+)"))) << info.version;
  EXPECT_TRUE(std::regex_match(info.git_commit, std::regex(R"([0-9a-f]{8}|unknown)"))) << info.git_commit;
  EXPECT_FALSE(info.git_branch.empty());
  EXPECT_TRUE(std::regex_match(info.build_timestamp,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d)")))
      << info.build_timestamp;
  EXPECT_TRUE(std::regex_match(info.compiler_version, std::regex(R"(\d+(\.\d+)+)"))) << info.compiler_version;
  EXPECT_TRUE(std::regex_match(info.target_triple, std::regex(R"([^-]+-[^-]+-[^-]+(-[^-]+)?)")))
      << info.target_triple;
  EXPECT_FALSE(info.build_profile.empty());
}

}  // namespace
}  // namespace quayside::version
