#pragma once

// A per-thread free list for the blocks of one size that hold expression
// nodes, plan nodes and schemas with their reference counts.
//
// Planning one query builds and drops a few hundred such blocks, all of a
// handful of sizes. The C library's per-thread cache keeps only a few
// blocks of each size, so most of them took its slow paths; here a freed
// block goes on a list of its size and the next node of that size takes
// it back. Each list keeps at most kMaxKept blocks (the rest go back to
// the C library) and is emptied when its thread ends, so memory stays
// bounded. A block freed on another thread simply joins that thread's
// list.

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QUAYSIDE_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QUAYSIDE_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QUAYSIDE_POOL_POISON(p, n) ((void)(p), (void)(n))
#define QUAYSIDE_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace quayside::hearth {

namespace node_pool_detail {

inline constexpr size_t kMaxKept = 1024;

struct FreeBlock {
  FreeBlock* next;
};

// Set once a thread's lists are gone (its thread-local objects are being
// destroyed); blocks freed after that, e.g. by static objects, go straight
// back to the C library. Trivially destructible, so it stays readable.
inline thread_local bool lists_gone = false;

template <size_t Size, size_t Align>
struct FreeList {
  FreeBlock* head = nullptr;
  size_t kept = 0;
  ~FreeList() {
    lists_gone = true;
    while (head) {
      QUAYSIDE_POOL_UNPOISON(head, Size);
      FreeBlock* next = head->next;
      ::operator delete(static_cast<void*>(head), std::align_val_t(Align));
      head = next;
    }
    kept = 0;
  }
};

template <size_t Size, size_t Align>
FreeList<Size, Align>& list() {
  static thread_local FreeList<Size, Align> l;
  return l;
}

}  // namespace node_pool_detail

// Allocator for `std::allocate_shared`: single objects come from the
// thread's list for their size, arrays from the C library.
template <typename T>
struct NodeAllocator {
  using value_type = T;
  static constexpr size_t kSize = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);
  static constexpr size_t kAlign = alignof(T) < alignof(void*) ? alignof(void*) : alignof(T);

  NodeAllocator() = default;
  template <typename U>
  NodeAllocator(const NodeAllocator<U>&) {}

  T* allocate(size_t n) {
    using namespace node_pool_detail;
    if (n == 1 && !lists_gone) {
      auto& l = list<kSize, kAlign>();
      if (FreeBlock* b = l.head) {
        QUAYSIDE_POOL_UNPOISON(b, kSize);
        l.head = b->next;
        --l.kept;
        return reinterpret_cast<T*>(b);
      }
    }
    return static_cast<T*>(::operator new(n * kSize, std::align_val_t(kAlign)));
  }

  void deallocate(T* p, size_t n) {
    using namespace node_pool_detail;
    if (n == 1 && !lists_gone) {
      auto& l = list<kSize, kAlign>();
      if (l.kept < kMaxKept) {
        auto* b = reinterpret_cast<FreeBlock*>(p);
        b->next = l.head;
        l.head = b;
        ++l.kept;
        QUAYSIDE_POOL_POISON(b, kSize);
        return;
      }
    }
    ::operator delete(static_cast<void*>(p), std::align_val_t(kAlign));
  }

  template <typename U>
  bool operator==(const NodeAllocator<U>&) const {
    return true;
  }
};

}  // namespace quayside::hearth
