#pragma once

// Result<T, E>: a value or an error, the return type of every fallible
// operation (we are on C++20, without std::expected). Errors are values;
// exceptions are kept for programming faults.
//
//   Result<int, ParseError> parse(...);
//   auto r = parse(text);
//   if (!r) return Err(std::move(r).error());
//
// QUAYSIDE_TRY and QUAYSIDE_ASSIGN_OR_RETURN propagate errors; the caller's
// error type must be constructible from the callee's.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quayside {

template <typename E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <typename E>
Err(E) -> Err<E>;

// Tag type for Result<void, E>-like use: Result<Unit, E>.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Implicit from a value, so `return value;` works.
  template <typename U = T, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                        !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}

  // The value made in place from `args`, so a large value is not moved in.
  template <typename... Args>
  explicit Result(std::in_place_t, Args&&... args)
      : data_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  // From an error of any type E is constructible from.
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F>&& err) : data_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }

  E& error() & {
    assert(!ok());
    return std::get<1>(data_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

template <typename E>
using Status = Result<Unit, E>;

inline Unit ok_unit() { return Unit{}; }

}  // namespace quayside

#define QUAYSIDE_CONCAT_INNER(a, b) a##b
#define QUAYSIDE_CONCAT(a, b) QUAYSIDE_CONCAT_INNER(a, b)

// Evaluates a Result-returning expression and returns its error, if any.
#define QUAYSIDE_TRY(expr)                                                  \
  do {                                                                      \
    auto&& _quayside_result = (expr);                                       \
    if (!_quayside_result.ok()) {                                           \
      return ::quayside::Err(std::move(_quayside_result).error());          \
    }                                                                       \
  } while (false)

// `QUAYSIDE_ASSIGN_OR_RETURN(auto x, compute());` declares x from the value
// or returns the error.
#define QUAYSIDE_ASSIGN_OR_RETURN(lhs, expr) \
  QUAYSIDE_ASSIGN_OR_RETURN_IMPL(QUAYSIDE_CONCAT(_quayside_r_, __LINE__), lhs, expr)
#define QUAYSIDE_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)       \
  auto tmp = (expr);                                         \
  if (!tmp.ok()) {                                           \
    return ::quayside::Err(std::move(tmp).error());          \
  }                                                          \
  lhs = std::move(tmp).value()
