// When the idle release trims, and that a trim gives back what the tuned
// allocator keeps mapped after a burst of large buffers.

#include "util/allocator_tuning.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace quayside::util {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMiB = 1024 * 1024;

TEST(ReleasePolicy, TrimsOnlyAnIdleProcessThatGrewSinceTheLastTrim) {
  struct Case {
    const char* label;
    milliseconds cpu_used;
    milliseconds elapsed;
    std::size_t resident_mib;
    std::size_t after_last_release_mib;
    bool release;
  };
  const std::vector<Case> cases = {
      {"idle after a burst", milliseconds(5), milliseconds(2000), 900, 150, true},
      {"busy", milliseconds(1500), milliseconds(2000), 900, 150, false},
      {"just under the idle share", milliseconds(39), milliseconds(2000), 900, 150, true},
      {"at the idle share", milliseconds(40), milliseconds(2000), 900, 150, false},
      {"idle but not grown", milliseconds(0), milliseconds(2000), 160, 150, false},
      {"grown by exactly the minimum", milliseconds(0), milliseconds(2000), 166, 150, true},
      {"no time passed", milliseconds(0), milliseconds(0), 900, 150, false},
  };
  const ReleasePolicy policy;
  for (const auto& c : cases) {
    ProcessSample before{std::chrono::seconds(10), 0};
    ProcessSample now{before.cpu + c.cpu_used, c.resident_mib * kMiB};
    EXPECT_EQ(policy.should_release(before, now, c.elapsed, c.after_last_release_mib * kMiB), c.release) << c.label;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(IdleMemoryRelease, KnowsTheProcessAllocator) {
#if defined(QUAYSIDE_EXPECT_JEMALLOC)
  EXPECT_EQ(process_allocator(), ProcessAllocator::kJemalloc);
#else
  EXPECT_EQ(process_allocator(), ProcessAllocator::kCLibrary);
#endif
}

// The sanitizers bring their own allocator, which neither keeps nor trims
// the C library's heap. jemalloc keeps freed blocks for its decay time
// (seconds), so the release is what gives them back there too.
TEST(IdleMemoryRelease, TrimGivesBackTheFreedHeapTheTuningKeeps) {
  ASSERT_TRUE(keep_large_allocations_mapped());
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 96; ++i) {
    blocks.emplace_back(new char[kMiB]);
    std::memset(blocks.back().get(), 1, kMiB);
  }
  const std::size_t peak = IdleMemoryRelease::sample().resident_bytes;
  // All but the last: the heap's top stays in use, so nothing goes back by
  // itself, and the freed 95 MiB stay under the 128 MiB trim threshold.
  for (int i = 0; i < 95; ++i) blocks[static_cast<std::size_t>(i)].reset();
  const std::size_t kept = IdleMemoryRelease::sample().resident_bytes;
  const std::size_t trimmed = IdleMemoryRelease::release_now();
  if (process_allocator() == ProcessAllocator::kCLibrary) {
    EXPECT_GT(kept + 16 * kMiB, peak) << "the freed blocks went back without a trim";
    EXPECT_LT(trimmed + 64 * kMiB, kept);
  } else {
    // jemalloc starts giving freed pages back by itself within its decay
    // time, so how much is still kept here depends on the clock; after the
    // release, the freed blocks are gone whatever the clock did.
    EXPECT_LT(trimmed + 64 * kMiB, peak);
  }
}
#endif

}  // namespace
}  // namespace quayside::util
