#pragma once

// A per-thread cache of freed small blocks, one list per size class.
//
// The parser's tree and the planner's nodes are built and dropped by the
// hundred per query, in a handful of sizes; the C library's per-thread
// cache keeps only a few blocks of each size, so most of them took its slow
// paths. Here a freed block goes on its class's list and the next block of
// that class takes it back: a couple of loads and stores.
//
// Bounded: a thread keeps at most kCachedBytesPerClass bytes of each class
// (the rest go back to the C library), and its lists are emptied when it
// ends. Any thread may free any block: blocks are plain allocations of their
// class size, so one freed away from the thread that made it simply joins
// the freeing thread's list. Under AddressSanitizer a cached block stays
// poisoned past its list link, so a use after free is still reported; the
// link itself stays readable, so LeakSanitizer follows the list (a cached
// block is no leak) but not the stale contents behind it (a real leak whose
// last pointer sat in a freed block still shows).

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define QUAYSIDE_BLOCK_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUAYSIDE_BLOCK_POOL_ASAN 1
#endif
#endif
#ifdef QUAYSIDE_BLOCK_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quayside::util::block_pool {

// Blocks of 16 ... 1024 bytes in steps of 16, then up to 8192 in steps of
// 256 (the arrays of a parse tree's longer lists, and the field and column
// lists of a plan's wide joins, land there).
inline constexpr size_t kGranule = 16;
inline constexpr size_t kSmallClasses = 64;
inline constexpr size_t kSmallMax = kGranule * kSmallClasses;
inline constexpr size_t kLargeGranule = 256;
inline constexpr size_t kMaxPooled = 8192;
inline constexpr size_t kClasses = kSmallClasses + (kMaxPooled - kSmallMax) / kLargeGranule;
inline constexpr size_t kCachedBytesPerClass = 128 * 1024;

struct FreeBlock {
  FreeBlock* next;
};
static_assert(sizeof(FreeBlock) < kGranule && sizeof(FreeBlock) % 8 == 0);

// Trivially destructible and constant-initialised, so reaching it costs no
// guard; `limit` stays 0 (nothing is cached) until the thread has
// registered the clean-up that empties the lists when it ends, and returns
// to 0 once that has run.
struct ThreadCache {
  FreeBlock* head[kClasses];
  uint32_t count[kClasses];
  uint32_t limit[kClasses];
  bool ended;
};

inline constinit thread_local ThreadCache tls_cache{};

constexpr size_t class_of(size_t size) {
  if (size <= kSmallMax) return (size + kGranule - 1) / kGranule - 1;
  return kSmallClasses + (size - kSmallMax + kLargeGranule - 1) / kLargeGranule - 1;
}
constexpr size_t class_bytes(size_t cls) {
  if (cls < kSmallClasses) return (cls + 1) * kGranule;
  return kSmallMax + (cls - kSmallClasses + 1) * kLargeGranule;
}
static_assert(class_of(1) == 0 && class_bytes(class_of(1024)) == 1024);
static_assert(class_bytes(class_of(1025)) == 1280 && class_bytes(class_of(1281)) == 1536);
static_assert(class_of(kMaxPooled) == kClasses - 1 && class_bytes(kClasses - 1) == kMaxPooled);

// Slow path (block_pool.cc): a fresh block when the list is empty,
// registering the thread's clean-up first.
void* allocate_fresh(size_t cls);
// Blocks cached on this thread, over all classes (for tests).
size_t cached_blocks();

inline void* allocate(size_t cls) {
  ThreadCache& cache = tls_cache;
  if (FreeBlock* block = cache.head[cls]) {
#ifdef QUAYSIDE_BLOCK_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, class_bytes(cls));
#endif
    cache.head[cls] = block->next;
    --cache.count[cls];
    return block;
  }
  return allocate_fresh(cls);
}

inline void deallocate(void* p, size_t cls) {
  ThreadCache& cache = tls_cache;
  if (cache.count[cls] < cache.limit[cls]) {
    auto* block = static_cast<FreeBlock*>(p);
    block->next = cache.head[cls];
    cache.head[cls] = block;
    ++cache.count[cls];
#ifdef QUAYSIDE_BLOCK_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + sizeof(FreeBlock), class_bytes(cls) - sizeof(FreeBlock));
#endif
    return;
  }
  ::operator delete(p);
}

// Objects of `Size` bytes and `Align` alignment come from the lists; larger
// or over-aligned ones from the C library.
template <size_t Size, size_t Align>
inline constexpr bool kPooledSize = Size <= kMaxPooled && Align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
template <typename T>
inline constexpr bool kPooled = kPooledSize<sizeof(T), alignof(T)>;

template <typename T>
void* allocate_for() {
  if constexpr (kPooled<T>) {
    return allocate(class_of(sizeof(T)));
  } else {
    return ::operator new(sizeof(T), std::align_val_t(alignof(T)));
  }
}

template <typename T>
void deallocate_for(void* p) {
  if constexpr (kPooled<T>) {
    deallocate(p, class_of(sizeof(T)));
  } else {
    ::operator delete(p, std::align_val_t(alignof(T)));
  }
}

// Constructs a T in a fresh block; the block is returned if construction throws.
template <typename T, typename... Args>
T* make(Args&&... args) {
  void* p = allocate_for<T>();
  try {
    return ::new (p) T(std::forward<Args>(args)...);
  } catch (...) {
    deallocate_for<T>(p);
    throw;
  }
}

template <typename T>
void destroy(T* p) {
  p->~T();
  deallocate_for<T>(p);
}

// Allocator for `std::allocate_shared` and containers: an object or an
// array of up to kMaxPooled bytes comes from the lists (the parse tree's
// list arrays are a dozen such per statement), anything larger or
// over-aligned from the C library.
template <typename T>
struct PoolAllocator {
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) {}  // NOLINT(google-explicit-constructor)

  static constexpr bool pooled(size_t n) {
    return n != 0 && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && n <= kMaxPooled / sizeof(T);
  }
  [[nodiscard]] T* allocate(size_t n) {
    if (pooled(n)) return static_cast<T*>(block_pool::allocate(class_of(n * sizeof(T))));
    if (n > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
  }
  void deallocate(T* p, size_t n) {
    if (pooled(n)) return block_pool::deallocate(p, class_of(n * sizeof(T)));
    ::operator delete(p, std::align_val_t(alignof(T)));
  }

  template <typename U>
  bool operator==(const PoolAllocator<U>&) const {
    return true;
  }
};

}  // namespace quayside::util::block_pool

// Makes every std::vector (and other container) of the program-defined type
// T take its arrays from the lists above: a full specialization of
// std::allocator<T>, so it must follow T's declaration before any container
// of T is named (put it in the header that declares T). For element types
// that planning and unparsing build and drop in lists by the hundred per
// query (parse tree lists, expression and input lists, schema fields).
#define QUAYSIDE_POOLED_ARRAYS(T)                                                        \
  template <>                                                                            \
  struct std::allocator<T> : quayside::util::block_pool::PoolAllocator<T> {              \
    allocator() noexcept = default;                                                      \
    allocator(const allocator&) noexcept = default;                                      \
    template <typename U>                                                                \
    allocator(const std::allocator<U>&) noexcept {} /* NOLINT: rebinding */              \
    allocator& operator=(const allocator&) noexcept = default;                           \
    friend bool operator==(const allocator&, const allocator&) noexcept { return true; } \
  };
