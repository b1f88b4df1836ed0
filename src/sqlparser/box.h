#pragma once

// Box<T>: an owned, heap-allocated T with value semantics (deep copy, deep
// equality). The syntax tree uses it for recursive children so that the
// whole tree can be copied and compared like a plain value.
//
// Boxes draw their memory from a per-thread cache of freed blocks (one list
// per 16-byte size class): a parse allocates a box per operand and call and
// the previous tree freed the same sizes, so taking and returning a block is
// a couple of loads and stores instead of a trip through malloc.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define QUAYSIDE_BOX_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUAYSIDE_BOX_POOL_ASAN 1
#endif
#endif
#ifdef QUAYSIDE_BOX_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quayside::sqlparser {

namespace box_pool {

inline constexpr size_t kGranule = 16;
inline constexpr size_t kClasses = 64;  // blocks of 16 ... 1024 bytes (a Query is about 600)
inline constexpr size_t kMaxPooled = kGranule * kClasses;
// A thread keeps at most this many bytes of free blocks per class; the rest
// go back to the general allocator.
inline constexpr size_t kCachedBytesPerClass = 128 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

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

constexpr size_t class_of(size_t size) { return (size + kGranule - 1) / kGranule - 1; }
constexpr size_t class_bytes(size_t cls) { return (cls + 1) * kGranule; }

// Slow paths (box.cc): a fresh block when the list is empty (registering
// the thread's clean-up first), and the whole cache emptied at thread end.
void* allocate_fresh(size_t cls);
// Blocks cached on this thread, over all classes (for tests).
size_t cached_blocks();

inline void* allocate(size_t cls) {
  ThreadCache& cache = tls_cache;
  if (FreeBlock* block = cache.head[cls]) {
#ifdef QUAYSIDE_BOX_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, class_bytes(cls));
#endif
    cache.head[cls] = block->next;
    --cache.count[cls];
    return block;
  }
  return allocate_fresh(cls);
}

// Any thread may free any block: blocks are plain allocations of their
// class size, so one freed away from the thread that made it simply joins
// the freeing thread's list (or goes back to the general allocator).
inline void deallocate(void* p, size_t cls) {
  ThreadCache& cache = tls_cache;
  if (cache.count[cls] < cache.limit[cls]) {
    auto* block = static_cast<FreeBlock*>(p);
    block->next = cache.head[cls];
    cache.head[cls] = block;
    ++cache.count[cls];
#ifdef QUAYSIDE_BOX_POOL_ASAN
    // A cached block stays poisoned, so a use after free is still reported.
    ASAN_POISON_MEMORY_REGION(block, class_bytes(cls));
#endif
    return;
  }
  ::operator delete(p);
}

template <typename T>
inline constexpr bool kPooled =
    sizeof(T) <= kMaxPooled && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;

template <typename T>
void* allocate_for() {
  if constexpr (kPooled<T>) {
    return allocate(class_of(sizeof(T)));
  } else {
    return ::operator new(sizeof(T));
  }
}

template <typename T>
void deallocate_for(void* p) {
  if constexpr (kPooled<T>) {
    deallocate(p, class_of(sizeof(T)));
  } else {
    ::operator delete(p);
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

}  // namespace box_pool

template <typename T>
class Box {
 public:
  Box() : ptr_(box_pool::make<T>()) {}
  // Implicit by design; a value moved in is moved once, straight into the block.
  Box(const T& value)  // NOLINT(google-explicit-constructor)
      : ptr_(box_pool::make<T>(value)) {}
  Box(T&& value)  // NOLINT(google-explicit-constructor)
      : ptr_(box_pool::make<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? box_pool::make<T>(*other.ptr_) : nullptr) {}
  Box(Box&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Box& operator=(const Box& other) {
    if (this != &other) {
      T* copy = other.ptr_ ? box_pool::make<T>(*other.ptr_) : nullptr;
      reset(copy);
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  // Assigning a value reuses the held allocation (a default Box already
  // holds one). `value` is a separate object by then, so it may come from
  // inside the old contents.
  Box& operator=(T value) {
    if (ptr_) {
      *ptr_ = std::move(value);
    } else {
      ptr_ = box_pool::make<T>(std::move(value));
    }
    return *this;
  }
  ~Box() {
    if (ptr_) box_pool::destroy(ptr_);
  }

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_; }
  const T* operator->() const { return ptr_; }
  T* get() { return ptr_; }
  const T* get() const { return ptr_; }

  bool operator==(const Box& other) const {
    if (!ptr_ || !other.ptr_) return ptr_ == other.ptr_;
    return *ptr_ == *other.ptr_;
  }

 private:
  // The old contents are destroyed after the new pointer is in place, so a
  // value that came from inside them is never read after it is gone.
  void reset(T* p) {
    T* old = std::exchange(ptr_, p);
    if (old) box_pool::destroy(old);
  }

  T* ptr_;
};

template <typename T>
inline constexpr bool kIsBox = false;
template <typename T>
inline constexpr bool kIsBox<Box<T>> = true;

}  // namespace quayside::sqlparser
