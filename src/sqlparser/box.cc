#include "sqlparser/box.h"

namespace quayside::sqlparser::box_pool {

namespace {

// Empties the thread's lists when the thread ends; from then on nothing is
// cached (a box freed later by another thread-local's destructor goes
// straight back to the general allocator).
struct ThreadCleanup {
  ThreadCleanup() {
    ThreadCache& cache = tls_cache;
    for (size_t cls = 0; cls < kClasses; ++cls) {
      cache.limit[cls] = static_cast<uint32_t>(kCachedBytesPerClass / class_bytes(cls));
    }
  }
  ~ThreadCleanup() {
    ThreadCache& cache = tls_cache;
    cache.ended = true;
    for (size_t cls = 0; cls < kClasses; ++cls) {
      cache.limit[cls] = 0;
      FreeBlock* block = cache.head[cls];
      while (block != nullptr) {
#ifdef QUAYSIDE_BOX_POOL_ASAN
        ASAN_UNPOISON_MEMORY_REGION(block, class_bytes(cls));
#endif
        FreeBlock* next = block->next;
        ::operator delete(block);
        block = next;
      }
      cache.head[cls] = nullptr;
      cache.count[cls] = 0;
    }
  }
};

}  // namespace

void* allocate_fresh(size_t cls) {
  if (!tls_cache.ended) {
    // First use on this thread registers the clean-up (and opens the
    // lists); later calls find it constructed.
    thread_local ThreadCleanup cleanup;
    (void)cleanup;
  }
  return ::operator new(class_bytes(cls));
}

size_t cached_blocks() {
  size_t n = 0;
  for (size_t cls = 0; cls < kClasses; ++cls) n += tls_cache.count[cls];
  return n;
}

}  // namespace quayside::sqlparser::box_pool
