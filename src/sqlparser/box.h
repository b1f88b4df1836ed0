#pragma once

// Box<T>: an owned, heap-allocated T with value semantics (deep copy, deep
// equality). The syntax tree uses it for recursive children so that the
// whole tree can be copied and compared like a plain value.

#include <memory>
#include <utility>

namespace quayside::sqlparser {

template <typename T>
class Box {
 public:
  Box() : ptr_(std::make_unique<T>()) {}
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  // Assigning a value reuses the held allocation (a default Box already
  // holds one). `value` is a separate object by then, so it may come from
  // inside the old contents.
  Box& operator=(T value) {
    if (ptr_) {
      *ptr_ = std::move(value);
    } else {
      ptr_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T* get() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }

  bool operator==(const Box& other) const {
    if (!ptr_ || !other.ptr_) return ptr_ == other.ptr_;
    return *ptr_ == *other.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

template <typename T>
inline constexpr bool kIsBox = false;
template <typename T>
inline constexpr bool kIsBox<Box<T>> = true;

}  // namespace quayside::sqlparser
