#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace quayside {
namespace {

struct InnerError {
  std::string message;
};
struct OuterError {
  std::string message;
  OuterError(InnerError inner) : message("outer: " + inner.message) {}  // NOLINT: implicit on purpose
};

Result<int, InnerError> parse_digit(char c) {
  if (c < '0' || c > '9') return Err(InnerError{std::string("not a digit: ") + c});
  return c - '0';
}

Result<int, OuterError> sum_digits(const std::string& text) {
  int total = 0;
  for (char c : text) {
    QUAYSIDE_ASSIGN_OR_RETURN(int digit, parse_digit(c));
    total += digit;
  }
  return total;
}

Status<OuterError> check_digits(const std::string& text) {
  for (char c : text) QUAYSIDE_TRY(parse_digit(c));
  return ok_unit();
}

TEST(Result, PropagatesAndConvertsErrors) {
  auto good = sum_digits("123");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 6);

  auto bad = sum_digits("1x3");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "outer: not a digit: x");

  EXPECT_TRUE(check_digits("42").ok());
  EXPECT_EQ(check_digits("4?").error().message, "outer: not a digit: ?");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(7);
  ASSERT_TRUE(r);
  std::unique_ptr<int> owned = std::move(r).value();
  EXPECT_EQ(*owned, 7);
  Result<std::unique_ptr<int>, std::string> e = Err(std::string("nope"));
  EXPECT_EQ(e.error(), "nope");
}

// Counts live objects, so a copy, move or assignment that destroys a side
// twice or never shows up as a wrong count.
struct Tracked {
  static inline int live = 0;
  std::string text;
  explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
  Tracked(const Tracked& o) : text(o.text) { ++live; }
  Tracked(Tracked&& o) noexcept : text(std::move(o.text)) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { --live; }
};
using TrackedResult = Result<Tracked, Tracked>;

TrackedResult make_tracked(bool ok, const std::string& text) {
  if (ok) return Tracked(text);
  return Err(Tracked(text));
}

void expect_holds(const TrackedResult& r, bool ok, const std::string& text) {
  ASSERT_EQ(r.ok(), ok);
  EXPECT_EQ(ok ? r.value().text : r.error().text, text);
}

TEST(Result, CopiesMovesAndAssignmentsAcrossValueAndError) {
  static_assert(!std::is_copy_constructible_v<Result<std::unique_ptr<int>, std::string>>);
  static_assert(std::is_nothrow_move_constructible_v<TrackedResult>);
  for (bool from_ok : {true, false}) {
    for (bool to_ok : {true, false}) {
      SCOPED_TRACE(std::string(from_ok ? "value" : "error") + " into " + (to_ok ? "value" : "error"));
      {
        TrackedResult src = make_tracked(from_ok, "a long enough text to leave the string's own buffer");
        TrackedResult copy(src);
        expect_holds(copy, from_ok, src.ok() ? src.value().text : src.error().text);
        TrackedResult moved(std::move(copy));
        expect_holds(moved, from_ok, "a long enough text to leave the string's own buffer");

        TrackedResult dst = make_tracked(to_ok, "old");
        dst = src;
        expect_holds(dst, from_ok, "a long enough text to leave the string's own buffer");
        expect_holds(src, from_ok, "a long enough text to leave the string's own buffer");

        TrackedResult dst2 = make_tracked(to_ok, "old");
        dst2 = std::move(moved);
        expect_holds(dst2, from_ok, "a long enough text to leave the string's own buffer");

        auto& self = dst2;
        dst2 = self;
        expect_holds(dst2, from_ok, "a long enough text to leave the string's own buffer");
        EXPECT_EQ(Tracked::live, 5);  // src, copy, moved, dst, dst2
      }
      EXPECT_EQ(Tracked::live, 0);
    }
  }
}

}  // namespace
}  // namespace quayside
