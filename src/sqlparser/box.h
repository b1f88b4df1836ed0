#pragma once

// Box<T>: an owned, heap-allocated T with value semantics (deep copy, deep
// equality). The syntax tree uses it for recursive children so that the
// whole tree can be copied and compared like a plain value.
//
// Boxes draw their memory from the per-thread cache of freed blocks
// (util/block_pool.h): a parse allocates a box per operand and call and the
// previous tree freed the same sizes.

#include <utility>

#include "util/block_pool.h"

namespace quayside::sqlparser {

namespace box_pool = util::block_pool;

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
