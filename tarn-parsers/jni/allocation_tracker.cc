#include "allocation_tracker.h"

#include <jni.h>
#include <tree_sitter/api.h>

#include <cstdlib>

#include "runtime_allocator.h"

namespace tarn::jni {

std::atomic<bool> _tsTrackingScopeActive{false};
std::atomic<bool> _tsAllocatorInstalled{false};
std::atomic<int64_t> _tsLiveAllocations{0};

// The runtime has no error path for exhausted memory, so a failed
// non-empty allocation ends the process as the runtime's own allocator does.
void* _tsMalloc(std::size_t size) {
  void* block = RuntimeBlocks().malloc(size);
  if (block == nullptr) {
    if (size > 0) std::abort();
    return nullptr;
  }
  _tsLiveAllocations.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* _tsCalloc(std::size_t count, std::size_t size) {
  void* block = RuntimeBlocks().calloc(count, size);
  if (block == nullptr) {
    if (count > 0 && size > 0) std::abort();
    return nullptr;
  }
  _tsLiveAllocations.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* _tsRealloc(void* block, std::size_t size) {
  if (block == nullptr) return _tsMalloc(size);
  if (size == 0) {
    _tsFree(block);
    return nullptr;
  }
  void* resized = RuntimeBlocks().realloc(block, size);
  if (resized == nullptr) std::abort();
  return resized;
}

void _tsFree(void* block) {
  if (block == nullptr) return;
  _tsLiveAllocations.fetch_sub(1, std::memory_order_relaxed);
  RuntimeBlocks().free(block);
}

void _freeTreeSitterMemory(void* block) {
  if (_tsAllocatorInstalled.load(std::memory_order_acquire)) {
    _tsFree(block);
  } else {
    RuntimeBlocks().free(block);
  }
}

}  // namespace tarn::jni

using namespace tarn::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_NativeAllocationTracker_startNativeTracking(JNIEnv*, jclass) {
  bool expected = false;
  if (!_tsTrackingScopeActive.compare_exchange_strong(expected, true, std::memory_order_relaxed)) {
    return kTrackerSentinel;
  }
  if (!_tsAllocatorInstalled.load(std::memory_order_relaxed)) {
    ts_set_allocator(_tsMalloc, _tsCalloc, _tsRealloc, _tsFree);
    _tsAllocatorInstalled.store(true, std::memory_order_release);
  }
  // A scope only opens on a clean count, so its answer at the close is the
  // net number of blocks made inside it.
  int64_t live = _tsLiveAllocations.load(std::memory_order_relaxed);
  if (live != 0) {
    _tsTrackingScopeActive.store(false, std::memory_order_relaxed);
    return live;
  }
  return 0;
}

JNIEXPORT jlong JNICALL Java_com_quorvane_treesitter_jni_NativeAllocationTracker_stopNativeTracking(JNIEnv*, jclass) {
  if (!_tsTrackingScopeActive.load(std::memory_order_relaxed)) return kTrackerSentinel;
  int64_t live = _tsLiveAllocations.load(std::memory_order_relaxed);
  _tsTrackingScopeActive.store(false, std::memory_order_relaxed);
  return live;
}

}  // extern "C"
