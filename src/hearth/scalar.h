#pragma once

// A single typed value: the engine's literals, constant-folding results and
// placeholder values. A value is immutable and cheap to copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "arrow/type.h"
#include "hearth/error.h"

namespace quayside::hearth {

using arrow::DataType;
using arrow::DataTypePtr;

class ScalarValue {
 public:
  // Storage per type family: integers as int64 (signed) or uint64
  // (unsigned), floats as double, decimals as their unscaled 128-bit value,
  // strings and binaries as bytes, dates/times/timestamps/durations as their
  // integer count. Null is the absence of storage.
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, __int128, std::string>;

  ScalarValue() : type_(arrow::null()) {}  // untyped NULL
  // Constructs the storage in place from one alternative (or a Storage).
  template <typename V, typename = std::enable_if_t<std::is_constructible_v<Storage, V&&>>>
  ScalarValue(DataTypePtr type, V&& value) : type_(std::move(type)), value_(std::forward<V>(value)) {}

  static ScalarValue null_of(DataTypePtr type) { return ScalarValue(std::move(type), std::monostate{}); }
  static ScalarValue boolean(std::optional<bool> v);
  static ScalarValue int8(int8_t v) { return ScalarValue(arrow::int8(), int64_t{v}); }
  static ScalarValue int16(int16_t v) { return ScalarValue(arrow::int16(), int64_t{v}); }
  static ScalarValue int32(int32_t v) { return ScalarValue(arrow::int32(), int64_t{v}); }
  static ScalarValue int64(int64_t v) { return ScalarValue(arrow::int64(), v); }
  static ScalarValue uint64(uint64_t v) { return ScalarValue(arrow::uint64(), v); }
  static ScalarValue float32(float v) { return ScalarValue(arrow::float32(), double{v}); }
  static ScalarValue float64(double v) { return ScalarValue(arrow::float64(), v); }
  static ScalarValue utf8(std::string v) { return ScalarValue(arrow::utf8(), std::move(v)); }
  static ScalarValue decimal128(__int128 unscaled, int32_t precision, int32_t scale) {
    return ScalarValue(arrow::decimal128(precision, scale), unscaled);
  }
  static ScalarValue date32(int32_t days) { return ScalarValue(arrow::date32(), int64_t{days}); }

  const DataTypePtr& type() const { return type_; }
  const Storage& storage() const { return value_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(value_); }

  std::optional<bool> as_bool() const;
  std::optional<int64_t> as_int64() const;    // any integer that fits
  std::optional<double> as_double() const;    // any numeric
  const std::string* as_string() const;       // strings and binaries
  std::optional<__int128> as_decimal() const;  // unscaled decimal value

  // Conversion to another type. A value that does not fit or does not parse
  // is an execution error; `try_cast_to` answers NULL of the target instead.
  Result<ScalarValue> cast_to(const DataTypePtr& target) const;
  ScalarValue try_cast_to(const DataTypePtr& target) const;
  static bool can_cast(const DataTypePtr& from, const DataTypePtr& to);

  // Value display: "1", "abc", "1.50", "2024-01-31", "NULL".
  std::string to_string() const;
  // Typed display used in expression display: "Int64(1)", "Utf8(\"abc\")",
  // "Boolean(true)", "Float64(0.5)", "Decimal128(1.50, 5, 2)", "Int64(NULL)",
  // and "NULL" for the untyped null.
  std::string to_typed_string() const;

  // Same type and same value (NULLs of one type are equal here).
  bool equals(const ScalarValue& other) const;
  // SQL comparison of two non-null values of comparable types: <0, 0, >0,
  // or nullopt when they cannot be compared.
  std::optional<int> compare(const ScalarValue& other) const;

 private:
  DataTypePtr type_;
  Storage value_;
};

inline bool operator==(const ScalarValue& a, const ScalarValue& b) { return a.equals(b); }

// Day-number and text conversions for dates and timestamps (proleptic
// Gregorian calendar, UTC).
std::optional<int32_t> parse_date(const std::string& text);
std::string format_date(int64_t days);
// Nanoseconds since the epoch in 128 bits, so every year 0-9999 fits.
std::optional<__int128> parse_timestamp_nanos(const std::string& text);
// Nanoseconds to a count of `unit`, rounded down; none when 64 bits cannot
// hold it (nanoseconds reach only 1677-09-21 to 2262-04-11).
std::optional<int64_t> nanos_to_unit(__int128 nanos, arrow::TimeUnit unit);
std::string format_timestamp(int64_t value, arrow::TimeUnit unit);

// The decimal type a plain numeric literal with a point is written in:
// precision counts its digits without leading zeros (at least its scale and
// at least 1), scale the digits after the point ("0.06" -> Decimal128(2, 2),
// "100.00" -> Decimal128(5, 2), "-1." -> Decimal128(1, 0)). None when the
// text is not [-]digits.digits or needs more than 38 digits.
std::optional<DataTypePtr> decimal_literal_type(std::string_view text);

// An interval of months, days and nanoseconds, kept apart because a month
// and a day have no fixed length (Interval(MonthDayNano) scalars).
struct IntervalParts {
  int32_t months = 0;
  int32_t days = 0;
  int64_t nanos = 0;
  bool operator==(const IntervalParts&) const = default;
};
ScalarValue interval_scalar(const IntervalParts& parts);
// The parts of any interval scalar (YearMonth, DayTime, MonthDayNano).
std::optional<IntervalParts> interval_parts(const ScalarValue& value);
// "1 year 2 mons", "90 days", "-01:30:00", "1 day 02:03:04.5": the text of
// an INTERVAL literal, as warehouses write it. With a unit (`INTERVAL '90'
// DAY`, or `YEAR TO MONTH` with `last_unit`), the text is a number or the
// unit's standard form ('1-2' for YEAR TO MONTH, '1 02:03:04' for DAY TO
// SECOND). A planning error names what does not read or fit.
Result<IntervalParts> parse_interval(std::string_view text, std::optional<std::string> unit = std::nullopt,
                                     std::optional<std::string> last_unit = std::nullopt);
// "1 years 2 mons 3 days 04:05:06.5" style display; "0" for an empty one.
std::string format_interval(const IntervalParts& parts);

// Timestamp arithmetic on constants: a timestamp (count of `unit`) moved
// by an interval, months first with the day clamped to the month's end, as
// SQL does; none when the result is not exact in the unit, and an error
// when it leaves years 1 to 9999.
Result<std::optional<int64_t>> add_interval_to_timestamp(int64_t value, arrow::TimeUnit unit,
                                                         const IntervalParts& iv);
Result<IntervalParts> negate_interval(const IntervalParts& iv);

// 10^n for 0 <= n <= 38: the scale factors of 128-bit decimals.
__int128 pow10_i128(int32_t n);

// Text of a 128-bit decimal with the given scale, e.g. (150, 2) -> "1.50".
std::string format_decimal(__int128 unscaled, int32_t scale);

// Shortest round-trip text of a double, always with a decimal point or
// exponent ("1.0", "0.1", "1e100", "inf", "NaN").
std::string format_double(double v);

}  // namespace quayside::hearth
