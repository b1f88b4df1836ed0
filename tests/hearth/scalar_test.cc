/*
 * Checks ScalarValue, a typed value that may be NULL: how it prints, casts to other types and
 * compares. Most tests walk a table of cases, and cast results are compared through
 * to_typed_string(), which covers value, type, precision and scale at once. A change in typed
 * printing therefore shows up in the cast tables too.
 */
#include "hearth/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quayside::hearth {
namespace {

TEST(ScalarValueTest, DisplayForms) {
  struct Case {
    ScalarValue value;
    std::string text;
    std::string typed;
  };
  // A decimal is an unscaled integer with a scale: 150 at scale 2 is 1.50. For -5 the whole part
  // is 0 and cannot carry the sign, which still has to appear in -0.05. Date32 counts days from
  // 1970-01-01, so 19753 is 2024-01-31. A default-made value has no type to show, so both forms
  // are NULL.
  const Case cases[] = {
      {ScalarValue::int64(42), "42", "Int64(42)"},
      {ScalarValue::int32(-7), "-7", "Int32(-7)"},
      {ScalarValue::uint64(18446744073709551615ULL), "18446744073709551615", "UInt64(18446744073709551615)"},
      {ScalarValue::float64(0.1), "0.1", "Float64(0.1)"},
      {ScalarValue::float64(1.0), "1.0", "Float64(1.0)"},
      {ScalarValue::float32(1.5f), "1.5", "Float32(1.5)"},
      {ScalarValue::utf8("abc"), "abc", "Utf8(\"abc\")"},
      {ScalarValue::boolean(true), "true", "Boolean(true)"},
      {ScalarValue::decimal128(150, 5, 2), "1.50", "Decimal128(1.50, 5, 2)"},
      {ScalarValue::decimal128(-5, 5, 2), "-0.05", "Decimal128(-0.05, 5, 2)"},
      {ScalarValue::date32(19753), "2024-01-31", "Date32(2024-01-31)"},
      {ScalarValue::null_of(arrow::int64()), "NULL", "Int64(NULL)"},
      {ScalarValue(), "NULL", "NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.to_string(), c.text);
    EXPECT_EQ(c.value.to_typed_string(), c.typed);
  }
}

TEST(ScalarValueTest, CastsConvertOrFail) {
  struct Case {
    ScalarValue from;
    arrow::DataTypePtr to;
    std::optional<std::string> result;  // typed display, none = error
  };
  // Lossy casts differ: float 2.9 to Int64 drops the fraction and gives 2, while text 1.005 at
  // scale 2 rounds to 1.01. Scaling up multiplies the unscaled integer, so -99999 at scale 36
  // would be near -10^41, past the 128-bit limit of about 1.7 * 10^38, while -12.5 at that scale
  // is -1.25 * 10^37 and fits.
  const Case cases[] = {
      {ScalarValue::utf8("1.5"), arrow::float64(), "Float64(1.5)"},
      {ScalarValue::utf8(" 12 "), arrow::int32(), "Int32(12)"},
      {ScalarValue::utf8("abc"), arrow::float64(), std::nullopt},
      {ScalarValue::int64(300), arrow::int8(), std::nullopt},
      {ScalarValue::int64(-1), arrow::uint32(), std::nullopt},
      {ScalarValue::float64(2.9), arrow::int64(), "Int64(2)"},
      {ScalarValue::float64(-2.5), arrow::float32(), "Float32(-2.5)"},
      {ScalarValue::int64(5), arrow::decimal128(10, 2), "Decimal128(5.00, 10, 2)"},
      {ScalarValue::utf8("1.005"), arrow::decimal128(10, 2), "Decimal128(1.01, 10, 2)"},
      {ScalarValue::int64(1000), arrow::decimal128(3, 0), std::nullopt},
      {ScalarValue::decimal128(12345, 10, 3), arrow::decimal128(10, 1), "Decimal128(12.3, 10, 1)"},
      {ScalarValue::int64(1), arrow::utf8(), "Utf8(\"1\")"},
      {ScalarValue::utf8("yes"), arrow::boolean(), "Boolean(true)"},
      {ScalarValue::utf8("2024-02-30"), arrow::date32(), std::nullopt},
      {ScalarValue::utf8("2024-02-29"), arrow::date32(), "Date32(2024-02-29)"},
      {ScalarValue::utf8("2024-01-02 03:04:05.5"), arrow::timestamp(arrow::TimeUnit::Millisecond),
       "TimestampMillisecond(2024-01-02T03:04:05.500)"},
      {ScalarValue::null_of(arrow::utf8()), arrow::int64(), "Int64(NULL)"},
      {ScalarValue::utf8("inf"), arrow::float64(), "Float64(inf)"},
      // Scaling up past 128 bits is a cast error, not a wrapped value.
      {ScalarValue::int64(INT64_MAX), arrow::decimal128(38, 30), std::nullopt},
      {ScalarValue::decimal128(-99999, 38, 0), arrow::decimal128(38, 36), std::nullopt},
      {ScalarValue::utf8("9999999999999999999999999999"), arrow::decimal128(38, 20), std::nullopt},
      {ScalarValue::utf8("-12.5"), arrow::decimal128(38, 36), "Decimal128(-12.500000000000000000000000000000000000, 38, 36)"},
      {ScalarValue::utf8("+7"), arrow::int64(), "Int64(7)"},
      {ScalarValue::utf8("-"), arrow::int64(), std::nullopt},
      {ScalarValue::utf8("-"), arrow::decimal128(10, 2), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = c.from.cast_to(c.to);
    if (c.result) {
      ASSERT_TRUE(r.ok()) << c.from.to_typed_string() << " -> " << c.to->to_string() << ": " << r.error().to_string();
      EXPECT_EQ(r->to_typed_string(), *c.result);
    } else {
      EXPECT_FALSE(r.ok()) << c.from.to_typed_string() << " -> " << c.to->to_string();
      // TRY_CAST semantics: NULL of the target type instead.
      auto t = c.from.try_cast_to(c.to);
      EXPECT_TRUE(t.is_null());
      // The NULL has to carry the target type, so that the expression's type is the same whether
      // or not the conversion worked.
      EXPECT_TRUE(t.type()->equals(*c.to));
    }
  }
}

// Warehouse tables end their validity at 9999-12-31 and hold dates from
// year 1: microsecond timestamps hold every such instant; a conversion to a
// unit whose 64 bits cannot hold one is a clear error, never a wrapped value.
TEST(ScalarValueTest, TimestampsHoldYearsOneToNineThousandNineHundredNinetyNine) {
  const auto us = arrow::timestamp(arrow::TimeUnit::Microsecond);
  const auto ns = arrow::timestamp(arrow::TimeUnit::Nanosecond);
  const auto ms = arrow::timestamp(arrow::TimeUnit::Millisecond);
  struct Case {
    ScalarValue from;
    arrow::DataTypePtr to;
    std::string result;  // typed display, or the start of the error
  };
  auto date = [](const char* text) { return ScalarValue::utf8(text).cast_to(arrow::date32()).value(); };
  // This marks a row as expected to fail; the loop searches the error for a longer message, not
  // for this string.
  const std::string kOutOfRange = "out of range";
  // A 64-bit count of nanoseconds reaches about 292 years either side of 1970, one of microseconds
  // about 292,000. The row with .9999995 lies 500 ns before 1970: dividing -500 by 1000 toward
  // zero would give 0 and print 1970-01-01, while rounding down gives -1 microsecond.
  const Case cases[] = {
      {ScalarValue::utf8("2263-01-01"), us, "TimestampMicrosecond(2263-01-01T00:00:00)"},
      {ScalarValue::utf8("9999-12-31 23:59:59.999999"), us, "TimestampMicrosecond(9999-12-31T23:59:59.999999)"},
      {ScalarValue::utf8("0001-01-01"), us, "TimestampMicrosecond(0001-01-01T00:00:00)"},
      {ScalarValue::utf8("1601-02-28 10:00:00"), us, "TimestampMicrosecond(1601-02-28T10:00:00)"},
      {date("9999-12-31"), us, "TimestampMicrosecond(9999-12-31T00:00:00)"},
      {date("0001-01-01"), ms, "TimestampMillisecond(0001-01-01T00:00:00)"},
      {date("1600-01-01").cast_to(us).value(), arrow::date32(), "Date32(1600-01-01)"},
      // Pre-1970 instants with a fraction round down to the coarser unit.
      {ScalarValue::utf8("1969-12-31 23:59:59.9999995").cast_to(ns).value(), us,
       "TimestampMicrosecond(1969-12-31T23:59:59.999999)"},
      // Nanoseconds hold only 1677-09-21 to 2262-04-11.
      {ScalarValue::utf8("2262-04-11"), ns, "TimestampNanosecond(2262-04-11T00:00:00)"},
      {ScalarValue::utf8("2263-01-01"), ns, kOutOfRange},
      {ScalarValue::utf8("1600-01-01"), ns, kOutOfRange},
      {date("9999-12-31"), ns, kOutOfRange},
      {ScalarValue::utf8("9999-12-31").cast_to(us).value(), ns, kOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.to_typed_string() + " -> " + c.to->to_string());
    auto r = c.from.cast_to(c.to);
    if (c.result == kOutOfRange) {
      // The streamed text is evaluated only when the assertion fails, which is when r holds a
      // value to print.
      ASSERT_FALSE(r.ok()) << r->to_typed_string();
      EXPECT_NE(r.error().to_string().find("the value is outside the range of the type"), std::string::npos)
          << r.error().to_string();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(r->to_typed_string(), c.result);
    }
  }
}

TEST(ScalarValueTest, CompareAcrossNumericTypes) {
  EXPECT_EQ(ScalarValue::int64(1).compare(ScalarValue::decimal128(100, 5, 2)), 0);
  EXPECT_EQ(ScalarValue::int64(2).compare(ScalarValue::float64(1.5)), 1);
  // Converted to UInt64, -1 would become UINT64_MAX and the two would look equal, so the sign has
  // to be taken into account.
  EXPECT_EQ(ScalarValue::uint64(UINT64_MAX).compare(ScalarValue::int64(-1)), 1);
  EXPECT_EQ(ScalarValue::utf8("a").compare(ScalarValue::utf8("b")), -1);
  // No order exists between text and a number, or with a NULL, and nullopt keeps that apart from
  // 0, which means equal.
  EXPECT_EQ(ScalarValue::utf8("a").compare(ScalarValue::int64(1)), std::nullopt);
  EXPECT_EQ(ScalarValue::null_of(arrow::int64()).compare(ScalarValue::int64(1)), std::nullopt);
  // A coarse value too large to bring to the finer scale still orders by sign.
  const auto big = ScalarValue::decimal128(static_cast<__int128>(INT64_MAX) * 1000000, 38, 0);
  // big is about 9.2 * 10^24, and at scale 30 it would need about 9.2 * 10^54, far past 128 bits.
  EXPECT_EQ(big.compare(ScalarValue::decimal128(1, 38, 30)), 1);
  EXPECT_EQ(ScalarValue::decimal128(1, 38, 30).compare(big), -1);
  // Both values are negative, so their signs alone do not differ; the one too large to rescale is
  // farther from zero and so the smaller.
  EXPECT_EQ(ScalarValue::int64(INT64_MIN).compare(ScalarValue::decimal128(-1, 38, 30)), -1);
  // NaN equals itself for value equality (used for matching literals).
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(ScalarValue::float64(nan).equals(ScalarValue::float64(nan)));
  // Unlike compare, which found Int64 1 and decimal 1.00 equal, equals also needs the types to
  // match.
  EXPECT_FALSE(ScalarValue::int64(1).equals(ScalarValue::int32(1)));
}

}  // namespace
}  // namespace quayside::hearth
