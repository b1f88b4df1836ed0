// The counting allocator hooks and the tracking scope of libtarn's
// NativeAllocationTracker, driven directly (the natives use neither the
// environment nor the class). CTest runs every case in its own process, so
// each starts with the hooks not installed and a count of 0.
#include <gtest/gtest.h>
#include <jni.h>
#include <tree_sitter/api.h>

#include <cstdlib>

#include "../../tarn-parsers/jni/allocation_tracker.h"
#include "tracker_natives.h"

namespace tarn::jni {
namespace {

int64_t Live() { return _tsLiveAllocations.load(); }

TEST(AllocationTracker, ScopeOpensOnceAndClosesOnce) {
  EXPECT_EQ(Stop(), kTrackerSentinel);
  EXPECT_EQ(Start(), 0);
  EXPECT_TRUE(_tsAllocatorInstalled.load());
  EXPECT_EQ(Start(), kTrackerSentinel);
  EXPECT_TRUE(_tsTrackingScopeActive.load());
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Stop(), kTrackerSentinel);
  EXPECT_EQ(kTrackerSentinel, INT64_MIN);
}

TEST(AllocationTracker, LiveRuntimeObjectsAreCounted) {
  ASSERT_EQ(Start(), 0);
  TSParser* parser = ts_parser_new();
  jlong live = Stop();
  EXPECT_GT(live, 0);
  // A start with blocks alive answers their count and leaves no scope open.
  EXPECT_EQ(Start(), live);
  EXPECT_EQ(Stop(), kTrackerSentinel);
  ts_parser_delete(parser);
  EXPECT_EQ(Live(), 0);
  ASSERT_EQ(Start(), 0);
  parser = ts_parser_new();
  ts_parser_delete(parser);
  EXPECT_EQ(Stop(), 0);
}

TEST(AllocationTracker, CountingFunctions) {
  void* a = _tsMalloc(16);
  EXPECT_EQ(Live(), 1);
  void* b = _tsCalloc(4, 4);
  EXPECT_EQ(Live(), 2);
  EXPECT_EQ(static_cast<unsigned char*>(b)[15], 0);
  a = _tsRealloc(a, 4096);  // a plain resize
  EXPECT_EQ(Live(), 2);
  void* c = _tsRealloc(nullptr, 8);  // served by malloc
  EXPECT_EQ(Live(), 3);
  EXPECT_EQ(_tsRealloc(c, 0), nullptr);  // served by free
  EXPECT_EQ(Live(), 2);
  _tsFree(nullptr);
  EXPECT_EQ(Live(), 2);
  _tsFree(a);
  _tsFree(b);
  EXPECT_EQ(Live(), 0);
}

TEST(AllocationTracker, RuntimeMemoryBeforeAnyScopeIsFreedWithoutCounting) {
  void* block = std::malloc(32);
  _freeTreeSitterMemory(block);
  EXPECT_FALSE(_tsAllocatorInstalled.load());
  EXPECT_EQ(Live(), 0);
}

TEST(AllocationTracker, RuntimeMemoryAfterInstallingIsCountedDown) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Stop(), 0);
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, nullptr);
  void* block = _tsMalloc(8);
  int64_t before = Live();
  _freeTreeSitterMemory(block);
  EXPECT_EQ(Live(), before - 1);
  ts_parser_delete(parser);
  EXPECT_EQ(Live(), 0);
}

}  // namespace
}  // namespace tarn::jni
