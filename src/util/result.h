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
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>  // users rely on it arriving with Result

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
  Result(U&& value) : ok_(true) {
    std::construct_at(&value_, std::forward<U>(value));
  }

  // The value made in place from `args`, so a large value is not moved in.
  template <typename... Args>
  explicit Result(std::in_place_t, Args&&... args) : ok_(true) {
    std::construct_at(&value_, std::forward<Args>(args)...);
  }
  // From an error of any type E is constructible from.
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F>&& err) : ok_(false) {
    std::construct_at(&error_, std::move(err.error));
  }

  // Assignment destroys the held member before it moves the new one in; a
  // move that threw there would leave no member alive, so it is refused at
  // compile time instead.
  static constexpr bool kNothrowMove =
      std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>;

  // A tagged union rather than std::variant: results are made, tested and
  // dropped at every level of the parsers, and the variant's reset and move
  // are out-of-line calls through a table where these are a test and a call.
  Result(const Result& other)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
      : ok_(other.ok_) {
    if (ok_) {
      std::construct_at(&value_, other.value_);
    } else {
      std::construct_at(&error_, other.error_);
    }
  }
  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                  std::is_nothrow_move_constructible_v<E>)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E>)
      : ok_(other.ok_) {
    if (ok_) {
      std::construct_at(&value_, std::move(other.value_));
    } else {
      std::construct_at(&error_, std::move(other.error_));
    }
  }
  Result& operator=(const Result& other)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
  {
    static_assert(kNothrowMove, "assigning a Result needs values and errors that move without throwing");
    if (this != &other) {
      Result copy(other);  // a throwing copy leaves *this as it was
      destroy();
      construct_from(std::move(copy));
    }
    return *this;
  }
  Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                             std::is_nothrow_move_constructible_v<E>)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E>)
  {
    static_assert(kNothrowMove, "assigning a Result needs values and errors that move without throwing");
    if (this != &other) {
      destroy();
      construct_from(std::move(other));
    }
    return *this;
  }
  ~Result() { destroy(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return value_;
  }
  const T& value() const& {
    assert(ok());
    return value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(value_);
  }

  E& error() & {
    assert(!ok());
    return error_;
  }
  const E& error() const& {
    assert(!ok());
    return error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(error_);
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
  void destroy() {
    if (ok_) {
      std::destroy_at(&value_);
    } else {
      std::destroy_at(&error_);
    }
  }
  void construct_from(Result&& other) {
    ok_ = other.ok_;
    if (ok_) {
      std::construct_at(&value_, std::move(other.value_));
    } else {
      std::construct_at(&error_, std::move(other.error_));
    }
  }

  union {
    T value_;
    E error_;
  };
  bool ok_;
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
