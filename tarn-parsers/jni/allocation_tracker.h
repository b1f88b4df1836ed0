// Counting allocator hooks for the tree-sitter runtime, over the block
// functions of RuntimeBlocks(): a process-wide count of live runtime
// blocks, which the host reads through scopes opened and closed by the
// NativeAllocationTracker natives to find native leaks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarn::jni {

extern std::atomic<bool> _tsTrackingScopeActive;
extern std::atomic<bool> _tsAllocatorInstalled;
extern std::atomic<int64_t> _tsLiveAllocations;

// Both natives answer this when the scope is not in the state they need.
inline constexpr int64_t kTrackerSentinel = INT64_MIN;

void* _tsMalloc(std::size_t size);
void* _tsCalloc(std::size_t count, std::size_t size);
void* _tsRealloc(void* block, std::size_t size);
void _tsFree(void* block);

// Releases a block the runtime handed out (ts_node_string's text) through
// the free that matches the allocator that made it.
void _freeTreeSitterMemory(void* block);

}  // namespace tarn::jni
