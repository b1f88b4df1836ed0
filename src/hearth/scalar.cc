/*
 * Reads, converts, prints and orders single typed values: integers, floats, decimals, booleans,
 * strings, dates, timestamps and intervals. Text readers turn strings into 128-bit numbers or
 * 64-bit doubles, `cast_to` picks a path by target type and checks the result against the target's
 * range, and `to_string` goes back to text through the format helpers. Dates are day counts from
 * 1970-01-01 and timestamps are counts of a unit from the same instant, so calendar work passes
 * through one pair of civil-date conversions. Intervals keep months, days and nanoseconds apart,
 * because a month has no fixed length. The helpers hold no shared mutable state and report failure
 * as an empty optional or an error result.
 */
#include "hearth/scalar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quayside::hearth {

using arrow::TypeId;

namespace {

// Builds the digits from the lowest up and reverses them at the end. Zero is answered first
// because the digit loop would otherwise produce an empty string.
std::string i128_to_string(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // Negation is done on the unsigned type because the smallest signed 128-bit value has no
  // positive counterpart.
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (neg) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

// The cast to unsigned char here and in the other character tests is required: the <cctype>
// functions are undefined for negative char values, which bytes above 127 may be.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Inclusive range of an integer type as int128.
std::pair<__int128, __int128> int_range(TypeId id) {
  // Both bounds come back as 128-bit values so that Int64 and UInt64 limits can be compared with
  // the same signed number. The default is an empty stand-by; the caller has already established
  // that the target is an integer.
  switch (id) {
    case TypeId::Int8: return {INT8_MIN, INT8_MAX};
    case TypeId::Int16: return {INT16_MIN, INT16_MAX};
    case TypeId::Int32: return {INT32_MIN, INT32_MAX};
    case TypeId::Int64: return {INT64_MIN, INT64_MAX};
    case TypeId::UInt8: return {0, UINT8_MAX};
    case TypeId::UInt16: return {0, UINT16_MAX};
    case TypeId::UInt32: return {0, UINT32_MAX};
    case TypeId::UInt64: return {0, static_cast<__int128>(UINT64_MAX)};
    default: return {0, 0};
  }
}

HearthError cast_error(const ScalarValue& v, const DataTypePtr& to) {
  return HearthError::arrow(fmt::format("Cast error: Cannot cast value '{}' of type {} to {}", v.to_string(),
                                        v.type()->to_string(), to->to_string()));
}

// A value that reads well but that the target's 64 bits cannot hold (a
// nanosecond timestamp past 2262, say).
HearthError range_error(const ScalarValue& v, const DataTypePtr& to) {
  return HearthError::arrow(fmt::format("Cast error: Cannot cast value '{}' of type {} to {}: the value is outside "
                                        "the range of the type",
                                        v.to_string(), v.type()->to_string(), to->to_string()));
}

// Held in 128 bits so that multiplying it by a day count is also done in 128 bits; in 64 bits the
// product overflows a little past the year 2262.
constexpr __int128 kNanosPerDay = static_cast<__int128>(86400) * 1000000000;

// Trimmed number text split into its sign and the rest.
struct SignedText {
  bool negative = false;
  std::string body;
};

// Removes one sign at most. What follows is not trimmed again, so "- 5" leaves " 5", which the
// digit checks of the integer and decimal readers reject.
SignedText split_sign(const std::string& text) {
  std::string t = trim(text);
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) return {t[0] == '-', t.substr(1)};
  return {false, t};
}

// Accepts an optional sign and plain digits only, so "1.0" and "1e3" give nullopt. The result lies
// between -UINT64_MAX and UINT64_MAX; narrowing to the actual target is left to the caller.
std::optional<__int128> parse_int128(const std::string& text) {
  auto [neg, digits] = split_sign(text);
  if (digits.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
    // Testing after each digit keeps `v` far below the 128-bit limit however long the text is,
    // while leading zeros remain harmless.
    if (v > static_cast<__int128>(UINT64_MAX)) return std::nullopt;
  }
  return neg ? -v : v;
}

std::optional<double> parse_double(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::string l = lower(t);
  // Infinity and NaN spellings are matched before the numeric parse, on a lowercased copy, so
  // their case does not matter.
  if (l == "inf" || l == "infinity" || l == "+inf" || l == "+infinity") return std::numeric_limits<double>::infinity();
  if (l == "-inf" || l == "-infinity") return -std::numeric_limits<double>::infinity();
  if (l == "nan") return std::numeric_limits<double>::quiet_NaN();
  double v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed, so "1.5x" fails. A number too large for a double, such as
  // "1e999", also sets `ec` and fails instead of turning into infinity.
  if (ec != std::errc() || ptr != t.data() + t.size()) {
    // from_chars rejects a leading '+'.
    if (t[0] == '+') return parse_double(t.substr(1));
    return std::nullopt;
  }
  return v;
}

// "12.345" at scale s -> unscaled value, rounding half away from zero.
std::optional<__int128> parse_decimal(const std::string& text, int32_t scale) {
  auto [neg, t] = split_sign(text);
  size_t i = 0;
  __int128 v = 0;
  int frac_digits = 0;
  bool seen_point = false, any_digit = false, round_up = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    any_digit = true;
    // Digits past the scale are checked but not stored, and only the first of them decides the
    // rounding: "12.345" at scale 2 stores 1234, sees '5' and ends as 1235. Counting on past
    // `scale` is what stops later digits from deciding again.
    if (seen_point && frac_digits >= scale) {
      if (frac_digits == scale) round_up = c >= '5';
      ++frac_digits;
      continue;
    }
    // With `v` at most 10^37, the next step gives at most 10^38 + 9, which a signed 128-bit
    // integer still holds.
    if (v > pow10_i128(37)) return std::nullopt;
    v = v * 10 + (c - '0');
    if (seen_point) ++frac_digits;
  }
  // Rejects an empty text, a lone sign and a lone point, which the loop above lets through.
  if (!any_digit) return std::nullopt;
  // Pads a short fraction with zeros: "1.5" at scale 3 goes from 15 to 1500. The min is needed
  // because `frac_digits` stands above `scale` when digits were dropped.
  for (int k = std::min(frac_digits, scale); k < scale; ++k) {
    if (v > pow10_i128(37)) return std::nullopt;
    v *= 10;
  }
  // Rounding acts on the magnitude before the sign is applied, which is what makes it go away from
  // zero for negative numbers too.
  if (round_up) v += 1;
  return neg ? -v : v;
}

// Precision 5 admits unscaled values from -99999 to 99999. The cap at 38 keeps the power of ten
// within 128 bits.
bool fits_precision(__int128 unscaled, int32_t precision) {
  __int128 limit = pow10_i128(std::min(precision, 38));
  return unscaled < limit && unscaled > -limit;
}

// Rescales an unscaled decimal, rounding half away from zero; nullopt when a
// finer scale takes it past 128 bits.
std::optional<__int128> rescale(__int128 v, int32_t from_scale, int32_t to_scale) {
  if (to_scale >= from_scale) {
    // Powers above 10^38 do not fit in 128 bits, so such a step can succeed only for zero.
    if (to_scale - from_scale > 38) return v == 0 ? std::optional<__int128>(0) : std::nullopt;
    __int128 out;
    if (__builtin_mul_overflow(v, pow10_i128(to_scale - from_scale), &out)) return std::nullopt;
    return out;
  }
  __int128 div = pow10_i128(from_scale - to_scale);
  // Division truncates toward zero and the remainder takes the sign of `v`, so at most one of the
  // two corrections applies. From scale 2 to 1, 125 gives q=12, r=5 and becomes 13; -125 gives
  // q=-12, r=-5 and becomes -13.
  __int128 q = v / div, r = v % div;
  if (r * 2 >= div) ++q;
  if (-r * 2 >= div) --q;
  return q;
}

// C++ division truncates toward zero, which would put times just before 1970 on the wrong day: -1
// second / 86400 is 0, while the floor is -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t nanos_per(arrow::TimeUnit unit) {
  switch (unit) {
    case arrow::TimeUnit::Second: return 1000000000LL;
    case arrow::TimeUnit::Millisecond: return 1000000LL;
    case arrow::TimeUnit::Microsecond: return 1000LL;
    case arrow::TimeUnit::Nanosecond: return 1LL;
  }
  return 1;
}

// Looks at the storage alone. Dates and timestamps are held in int64_t as well, so a caller that
// means numbers has to test the type too.
bool is_int_storage(const ScalarValue::Storage& s) {
  return std::holds_alternative<int64_t>(s) || std::holds_alternative<uint64_t>(s);
}

// Widening to 128 bits lets signed and unsigned values be compared or range-checked without
// wraparound. The value must be held as one of the two integer kinds, otherwise std::get throws.
__int128 int_storage(const ScalarValue::Storage& s) {
  if (auto* i = std::get_if<int64_t>(&s)) return *i;
  return static_cast<__int128>(std::get<uint64_t>(s));
}

// Days from civil date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day falls at the end of its year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment for
  // negative years makes the division round down, which keeps `yoe` within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and
  // `doe` is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: it shifts to the March-based count, finds the era, then the
// year, then the day within that year.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Dividing by 365 alone would run ahead because of leap days; the three terms take out the 4-,
  // 100- and 400-year corrections first.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // `mp` counts months from March as 0, so 10 and 11 are January and February; they are mapped
  // back below and the year is moved on by one for them.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// `m` must be within 1 to 12, since it indexes the table. parse_date tests the month first and
// relies on || stopping there.
unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly `count` digits. `pos` moves only on success, while `out` may hold a partial number
// after a failure.
bool read_digits(const std::string& s, size_t& pos, size_t count, int64_t& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

}  // namespace

// Gives the narrowest decimal type that holds the literal as written: "12.345" gives precision 5
// and scale 3. Text without a point, or with an exponent, gives nullopt.
std::optional<DataTypePtr> decimal_literal_type(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  size_t point = text.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  std::string_view int_part = text.substr(0, point), frac_part = text.substr(point + 1);
  auto all_digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (int_part.empty() && frac_part.empty()) return std::nullopt;
  if (!all_digits(int_part) || !all_digits(frac_part)) return std::nullopt;
  while (!int_part.empty() && int_part.front() == '0') int_part.remove_prefix(1);
  size_t scale = frac_part.size();
  // Leading zeros of the integer part are already gone, so "0.05" gets precision 2 and scale 2.
  // The lower bound of 1 covers "0.", where no digits remain.
  size_t precision = std::max<size_t>(int_part.size() + scale, 1);
  if (precision > 38) return std::nullopt;
  return arrow::decimal128(static_cast<int32_t>(precision), static_cast<int32_t>(scale));
}

std::string format_decimal(__int128 unscaled, int32_t scale) {
  std::string digits = i128_to_string(unscaled < 0 ? -unscaled : unscaled);
  std::string sign = unscaled < 0 ? "-" : "";
  // A negative scale means the value counts tens, hundreds and so on, so zeros are appended: 12 at
  // scale -2 prints as 1200.
  if (scale <= 0) return sign + digits + std::string(static_cast<size_t>(-scale), '0');
  // Pads so that at least one digit stands before the point: 5 at scale 2 becomes "005" and then
  // "0.05".
  if (digits.size() <= static_cast<size_t>(scale)) digits = std::string(scale - digits.size() + 1, '0') + digits;
  return sign + digits.substr(0, digits.size() - scale) + "." + digits.substr(digits.size() - scale);
}

std::string format_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  // Whole numbers get ".0" so that they still read as floating point: 3 prints as "3.0". NaN and
  // infinity return earlier, or they would receive the suffix too.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Accepts only four, two and two digits joined by dashes, with surrounding blanks allowed;
// "2024-1-5" fails. Each separator test checks the length before it indexes, and the day is
// checked against the real month, so 2023-02-29 fails.
std::optional<int32_t> parse_date(const std::string& text) {
  std::string t = trim(text);
  size_t pos = 0;
  int64_t y, m, d;
  if (!read_digits(t, pos, 4, y) || pos >= t.size() || t[pos++] != '-') return std::nullopt;
  if (!read_digits(t, pos, 2, m) || pos >= t.size() || t[pos++] != '-') return std::nullopt;
  if (!read_digits(t, pos, 2, d) || pos != t.size()) return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, static_cast<unsigned>(m))) return std::nullopt;
  return static_cast<int32_t>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
}

std::string format_date(int64_t days) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::optional<__int128> parse_timestamp_nanos(const std::string& text) {
  std::string t = trim(text);
  // A date that parses here has used all ten characters, so the text is at least ten long and
  // reading at position 10 below stays within it.
  auto date = parse_date(t.substr(0, std::min<size_t>(10, t.size())));
  if (!date) return std::nullopt;
  __int128 nanos = static_cast<__int128>(*date) * kNanosPerDay;
  size_t pos = 10;
  // A date without a time means midnight.
  if (pos == t.size()) return nanos;
  if (t[pos] != ' ' && t[pos] != 'T') return std::nullopt;
  ++pos;
  int64_t hh, mm, ss = 0;
  if (!read_digits(t, pos, 2, hh) || pos >= t.size() || t[pos++] != ':' || !read_digits(t, pos, 2, mm)) {
    return std::nullopt;
  }
  if (pos < t.size() && t[pos] == ':') {
    ++pos;
    if (!read_digits(t, pos, 2, ss)) return std::nullopt;
  }
  // Hours stop at 23 and seconds at 59, so "24:00" and a leap second written as 60 are both
  // rejected.
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  int64_t frac = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) {
      // Digits past the ninth are read but dropped without rounding, since the result counts whole
      // nanoseconds. Shorter fractions are padded below, so ".5" becomes 500000000.
      if (digits < 9) {
        frac = frac * 10 + (t[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) frac *= 10;
  }
  // The time is taken as written, with or without a trailing Z. A numeric offset such as "+02:00"
  // leaves text over and fails on the next line.
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) ++pos;
  if (pos != t.size()) return std::nullopt;
  return nanos + ((hh * 60 + mm) * 60 + ss) * 1000000000LL + frac;
}

ScalarValue interval_scalar(const IntervalParts& p) {
  // Packs months in the top 32 bits, days in the next 32 and nanoseconds in the low 64. Each part
  // goes through an unsigned type of its own width first; otherwise the sign bits of a negative
  // part would spread over the parts above it.
  unsigned __int128 v = (static_cast<unsigned __int128>(static_cast<uint32_t>(p.months)) << 96) |
                        (static_cast<unsigned __int128>(static_cast<uint32_t>(p.days)) << 64) |
                        static_cast<uint64_t>(p.nanos);
  return ScalarValue(arrow::interval(arrow::IntervalUnit::MonthDayNano), static_cast<__int128>(v));
}

// Unpacks the three storage layouts into one form, leaving parts that a layout lacks at their
// defaults. Nulls and other types give nullopt, so a caller that dereferences the result must have
// excluded both.
std::optional<IntervalParts> interval_parts(const ScalarValue& value) {
  if (value.type()->id() != TypeId::Interval || value.is_null()) return std::nullopt;
  const auto& storage = value.storage();
  IntervalParts p;
  switch (value.type()->interval_unit()) {
    case arrow::IntervalUnit::YearMonth:
      if (auto* v = std::get_if<int64_t>(&storage)) p.months = static_cast<int32_t>(*v);
      return p;
    case arrow::IntervalUnit::DayTime:
      if (auto* v = std::get_if<int64_t>(&storage)) {
        // Days sit in the upper 32 bits and milliseconds in the lower 32. The lower half is
        // narrowed to int32_t before widening so that a negative count keeps its sign.
        p.days = static_cast<int32_t>(*v >> 32);
        p.nanos = static_cast<int64_t>(static_cast<int32_t>(*v & 0xffffffff)) * 1000000;
      }
      return p;
    case arrow::IntervalUnit::MonthDayNano:
      if (auto* v = std::get_if<__int128>(&storage)) {
        auto u = static_cast<unsigned __int128>(*v);
        p.months = static_cast<int32_t>(static_cast<uint32_t>(u >> 96));
        p.days = static_cast<int32_t>(static_cast<uint32_t>(u >> 64));
        p.nanos = static_cast<int64_t>(static_cast<uint64_t>(u));
      }
      return p;
  }
  return std::nullopt;
}

namespace {

HearthError interval_error(std::string_view text, std::string_view why) {
  return HearthError::plan(fmt::format("Invalid INTERVAL '{}': {}", text, why));
}

// Accumulates an interval in 128 bits; `finish` checks each part's range.
struct IntervalSum {
  __int128 months = 0, days = 0, nanos = 0;

  // `amount` (a decimal number text) of `unit`; fractions spill into the
  // next smaller part (1.5 months = 1 month 15 days, 1.5 days = 1 day 12 hours).
  bool add(std::string_view amount, std::string_view unit) {
    // The amount is held as an integer scaled by 10^9. One second is also 10^9 nanoseconds, so a
    // scaled count of seconds is already in nanoseconds, and hours need only a factor of 3600.
    auto value = parse_decimal(std::string(amount), 9);  // nine fraction digits
    if (!value) return false;
    const __int128 scale = 1000000000;
    __int128 v = *value;
    std::string u = lower(std::string(unit));
    // Drops a plural "s", which is why "centurie" is listed below: it is what remains of
    // "centuries". "ms" and "us" are exempt because their "s" stands for seconds, and the length
    // test protects a lone "s".
    if (u.size() > 1 && u.back() == 's' && u != "ms" && u != "us") u.pop_back();
    // Both helpers keep the sign of the amount, so -1.5 days splits into -1 day and -12 hours.
    auto whole = [&](__int128 x) { return x / scale; };
    auto frac = [&](__int128 x) { return x % scale; };
    if (u == "millennium" || u == "millennia") v *= 12000;
    else if (u == "century" || u == "centurie") v *= 1200;
    else if (u == "decade") v *= 120;
    else if (u == "year" || u == "y" || u == "yr") v *= 12;
    else if (u == "quarter") v *= 3;
    else if (u == "week" || u == "w") {
      v *= 7;
      days += whole(v);
      // The fraction is still scaled by 10^9, so multiplying by the seconds of a day gives
      // nanoseconds: half a day is 500000000 * 86400, or 12 hours.
      nanos += frac(v) * 86400;
      return true;
    } else if (u == "day" || u == "d") {
      days += whole(v);
      nanos += frac(v) * 86400;
      return true;
    } else if (u == "hour" || u == "h" || u == "hr") {
      nanos += v * 3600;
      return true;
    } else if (u == "minute" || u == "min" || u == "m") {
      nanos += v * 60;
      return true;
    } else if (u == "second" || u == "sec" || u == "s") {
      nanos += v;
      return true;
    } else if (u == "millisecond" || u == "ms" || u == "msec") {
      nanos += v / 1000;
      return true;
    } else if (u == "microsecond" || u == "us" || u == "usec") {
      nanos += v / 1000000;
      return true;
    } else if (u != "month" && u != "mon") {
      return false;
    }
    // Months: a fraction of a month is 30 days, as in SQL.
    months += whole(v);
    // Years and longer units arrive here already turned into months, so 1.5 years is 18 months
    // exactly. For 1.5 months the fraction 500000000 * 30 is 15 whole days with no remainder.
    __int128 day_frac = frac(v) * 30;
    days += day_frac / scale;
    nanos += (day_frac % scale) * 86400;
    return true;
  }

  // [-]H:M[:S[.f]] as hours, minutes and seconds.
  bool add_clock(std::string_view text) {
    // `neg` records that a sign of either kind is present and must be removed; `minus` tells
    // whether it was a minus.
    bool neg = !text.empty() && (text[0] == '-' || text[0] == '+');
    bool minus = neg && text[0] == '-';
    if (neg) text.remove_prefix(1);
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs one step past the last character so that the final part is stored as well.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ':') {
        parts.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    // The parts are summed separately so that a leading minus covers the whole time: "-1:30" is
    // minus 90 minutes, not minus one hour plus 30 minutes.
    IntervalSum t;
    if (parts[0].find('.') != std::string_view::npos || parts[1].find('.') != std::string_view::npos) return false;
    if (!t.add(parts[0], "hour") || !t.add(parts[1], "minute")) return false;
    if (parts.size() == 3 && !t.add(parts[2], "second")) return false;
    // The total stays in nanoseconds and is not carried into days, so "36:00" adds 36 hours.
    nanos += minus ? -t.nanos : t.nanos;
    return true;
  }

  // The sums are narrowed only here, so parts that cancel out may pass the limits on the way.
  // `text` serves only for the error message.
  Result<IntervalParts> finish(std::string_view text) const {
    if (months < INT32_MIN || months > INT32_MAX || days < INT32_MIN || days > INT32_MAX || nanos < INT64_MIN ||
        nanos > INT64_MAX) {
      return Err(interval_error(text, "the value is out of range"));
    }
    return IntervalParts{static_cast<int32_t>(months), static_cast<int32_t>(days), static_cast<int64_t>(nanos)};
  }
};

// Allows one sign and one point, and needs at least one digit, so "5." and ".5" pass while "." and
// an exponent do not.
bool is_number_text(std::string_view t) {
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  bool digit = false, point = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// The pieces are views into `t` and are valid only as long as its characters are. Runs of blanks
// produce no empty pieces.
std::vector<std::string_view> split_words(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    size_t b = i;
    while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i > b) out.push_back(t.substr(b, i - b));
  }
  return out;
}

}  // namespace

// Takes one of three routes: a single number when only `unit` is given, a compound form when both
// units are, and number-unit pairs otherwise. All of them add into one IntervalSum and leave
// through `finish`, which does the range check.
Result<IntervalParts> parse_interval(std::string_view text, std::optional<std::string> unit,
                                     std::optional<std::string> last_unit) {
  IntervalSum sum;
  auto words = split_words(text);
  if (words.empty()) return Err(interval_error(text, "it is empty"));
  std::string first = unit ? lower(*unit) : "";
  std::string last = last_unit ? lower(*last_unit) : "";
  if (unit && !last_unit) {
    // INTERVAL '90' DAY: one number of the unit.
    if (words.size() != 1 || !is_number_text(words[0])) return Err(interval_error(text, "expected a number of " + first));
    if (!sum.add(words[0], first)) return Err(interval_error(text, "unknown unit " + first));
    return sum.finish(text);
  }
  if (unit && last_unit) {
    if (first == "year" && last == "month") {
      // '1-2' (or '-1-2'): years and months.
      std::string_view t = words.size() == 1 ? words[0] : std::string_view{};
      // The leading sign is removed before the search for the dash, which would otherwise find the
      // sign. It applies to both parts, so "-1-2" is -14 months.
      bool minus = !t.empty() && t[0] == '-';
      if (minus || (!t.empty() && t[0] == '+')) t.remove_prefix(1);
      size_t dash = t.find('-');
      if (dash == std::string_view::npos || !is_number_text(t.substr(0, dash)) || !is_number_text(t.substr(dash + 1)) ||
          t.find('.') != std::string_view::npos) {
        return Err(interval_error(text, "expected years-months"));
      }
      IntervalSum ym;
      ym.add(t.substr(0, dash), "year");
      ym.add(t.substr(dash + 1), "month");
      sum.months = minus ? -ym.months : ym.months;
      return sum.finish(text);
    }
    // DAY TO x: 'D H:M:S'; HOUR TO x: 'H:M[:S]'; MINUTE TO SECOND: 'M:S'.
    size_t i = 0;
    if (first == "day") {
      if (!is_number_text(words[0]) || words[0].find('.') != std::string_view::npos) {
        return Err(interval_error(text, "expected a number of days"));
      }
      sum.add(words[i++], "day");
    }
    if (i < words.size()) {
      std::string clock(words[i++]);
      // add_clock reads two parts as hours and minutes, so a zero hour is put in front: "5:30"
      // becomes "0:5:30", five and a half minutes.
      if (first == "minute") clock = "0:" + clock;
      // A number without a colon is taken in the leading unit, or in hours after a day count: '3
      // 4' with DAY first is 3 days and 4 hours.
      if (std::count(clock.begin(), clock.end(), ':') == 0 && is_number_text(clock)) {
        if (!sum.add(clock, first == "day" ? "hour" : first)) return Err(interval_error(text, "unknown unit"));
      } else if (!sum.add_clock(clock)) {
        return Err(interval_error(text, "expected a time of day"));
      }
    }
    if (i != words.size()) return Err(interval_error(text, "unexpected text after the time"));
    return sum.finish(text);
  }
  // Free form: number-unit pairs and at most one clock time, e.g.
  // "1 year 2 mons 3 days 04:05:06" or "0 YEARS 0 MONS 90 DAYS 0 HOURS 0 MINS 0.0 SECS".
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w.find(':') != std::string_view::npos) {
      if (!sum.add_clock(w)) return Err(interval_error(text, fmt::format("'{}' is not a time", w)));
      continue;
    }
    // A number glued to its unit ("90days", "1h") or followed by it.
    size_t n = 0;
    if (n < w.size() && (w[n] == '-' || w[n] == '+')) ++n;
    while (n < w.size() && (std::isdigit(static_cast<unsigned char>(w[n])) || w[n] == '.')) ++n;
    // Splits "90days" into "90" and "days". When the number stands alone the next word is its
    // unit, and `++i` consumes that word so that the loop does not read it as a number.
    std::string_view amount = w.substr(0, n), unit_word = w.substr(n);
    if (!is_number_text(amount)) return Err(interval_error(text, fmt::format("'{}' is not a number", w)));
    if (unit_word.empty()) {
      if (i + 1 == words.size()) return Err(interval_error(text, fmt::format("'{}' has no unit", w)));
      unit_word = words[++i];
    }
    if (!sum.add(amount, unit_word)) return Err(interval_error(text, fmt::format("unknown unit '{}'", unit_word)));
  }
  return sum.finish(text);
}

// Parts that are zero are left out, and an interval with nothing in it prints as "0". Months split
// into years and months of the same sign, so -14 prints as "-1 years -2 mons".
std::string format_interval(const IntervalParts& p) {
  std::string out;
  auto part = [&](int64_t v, const char* name) {
    if (v == 0) return;
    if (!out.empty()) out += ' ';
    out += fmt::format("{} {}", v, name);
  };
  part(p.months / 12, "years");
  part(p.months % 12, "mons");
  part(p.days, "days");
  if (p.nanos != 0) {
    // Adding 1 before negating keeps INT64_MIN in range; the 1 is put back once the value is
    // unsigned.
    uint64_t n = p.nanos < 0 ? static_cast<uint64_t>(-(p.nanos + 1)) + 1 : static_cast<uint64_t>(p.nanos);
    uint64_t secs = n / 1000000000, frac = n % 1000000000;
    // Hours are not wrapped at 24 because days are a separate part: 36 hours print as "36:00:00".
    std::string clock = fmt::format("{}{:02}:{:02}:{:02}", p.nanos < 0 ? "-" : "", secs / 3600, (secs / 60) % 60,
                                    secs % 60);
    if (frac != 0) {
      // Padding to nine digits keeps leading zeros before the trailing ones are cut: 50000000 ns
      // becomes "050000000" and then "05". The cut ends because `frac` is not zero.
      std::string f = fmt::format("{:09}", frac);
      while (f.back() == '0') f.pop_back();
      clock += "." + f;
    }
    if (!out.empty()) out += ' ';
    out += clock;
  }
  return out.empty() ? "0" : out;
}

Result<IntervalParts> negate_interval(const IntervalParts& iv) {
  // The smallest value of a two's-complement type has no positive counterpart, so any part holding
  // it makes the whole negation fail.
  if (iv.months == INT32_MIN || iv.days == INT32_MIN || iv.nanos == INT64_MIN) {
    return Err(HearthError::arrow("Arithmetic overflow: cannot negate the interval " + format_interval(iv)));
  }
  return IntervalParts{-iv.months, -iv.days, -iv.nanos};
}

namespace {

// Days after adding months to a date, the day clamped to the month's end
// (2024-01-31 + 1 month = 2024-02-29).
int64_t add_months(int64_t days, int64_t months) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // Counts months from January of year 0. For 2024-01-31 plus one month the total is 24289, which
  // gives year 2024 and month index 1, and the day is then cut from 31 to 29.
  int64_t total = y * 12 + (m - 1) + months;
  // Rounds down for negative totals as well, so that the month index stays within 0 to 11: a total
  // of -1 gives year -1 and index 11, December.
  int64_t ny = total >= 0 ? total / 12 : -((-total + 11) / 12);
  unsigned nm = static_cast<unsigned>(total - ny * 12) + 1;
  unsigned nd = std::min(d, days_in_month(ny, nm));
  return days_from_civil(ny, nm, nd);
}

// Day numbers of 0001-01-01 and 9999-12-31: the calendar range SQL dates
// and timestamps hold.
constexpr int64_t kMinDay = -719162;
constexpr int64_t kMaxDay = 2932896;

}  // namespace

// Has three outcomes: a value, an error when the result leaves the calendar range or 64 bits, and
// a successful empty optional when the interval is finer than the unit can express.
Result<std::optional<int64_t>> add_interval_to_timestamp(int64_t value, arrow::TimeUnit unit, const IntervalParts& iv) {
  __int128 per = nanos_per(unit);
  // Adding 500 milliseconds to a timestamp in seconds ends here with an empty optional, so the
  // caller must test for it as well as for an error.
  if (iv.nanos % per != 0) return std::optional<int64_t>{};
  __int128 nanos = static_cast<__int128>(value) * per;
  // Splits the timestamp into a day, rounded down, and a time of day that is never negative, so
  // that months can be added to the calendar date alone.
  __int128 day = nanos / kNanosPerDay;
  if (nanos % kNanosPerDay != 0 && nanos < 0) --day;
  __int128 time_of_day = nanos - day * kNanosPerDay;
  // Months go first, with the day cut to the month's end, then days, then nanoseconds, and the
  // order matters: 2024-01-31T10:00 plus 1 month 1 day goes through 29 February to
  // 2024-03-01T10:00.
  __int128 moved = static_cast<__int128>(add_months(static_cast<int64_t>(day), iv.months) + iv.days) * kNanosPerDay +
                   time_of_day + iv.nanos;
  auto out = nanos_to_unit(moved, unit);
  __int128 moved_day = moved / kNanosPerDay - (moved % kNanosPerDay != 0 && moved < 0 ? 1 : 0);
  if (!out || moved_day < kMinDay || moved_day > kMaxDay) {
    return Err(HearthError::arrow(fmt::format("Timestamp out of range: {} + interval {}", format_timestamp(value, unit),
                                              format_interval(iv))));
  }
  return std::optional<int64_t>(*out);
}

// Gives nullopt when the count does not fit in 64 bits, which nanoseconds reach in the year 2262
// while coarser units go much further.
std::optional<int64_t> nanos_to_unit(__int128 nanos, arrow::TimeUnit unit) {
  __int128 per = nanos_per(unit);
  __int128 q = nanos / per;
  if (nanos % per != 0 && nanos < 0) --q;  // round down, also before 1970
  if (q < INT64_MIN || q > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(q);
}

std::string format_timestamp(int64_t value, arrow::TimeUnit unit) {
  int64_t per = nanos_per(unit);
  int64_t per_second = 1000000000LL / per;
  // Rounding down keeps the fraction and the time of day non-negative before 1970: -1 ms gives
  // second -1 and 999 ms, printed as 1969-12-31T23:59:59.999.
  int64_t secs = floor_div(value, per_second);
  int64_t sub = value - secs * per_second;
  int64_t days = floor_div(secs, 86400);
  int64_t rem = secs - days * 86400;
  std::string out = fmt::format("{}T{:02}:{:02}:{:02}", format_date(days), rem / 3600, (rem / 60) % 60, rem % 60);
  if (sub != 0) {
    // The width follows the unit, so 5 ms prints as ".005". With whole seconds `sub` is always
    // zero, which leaves the 9 for nanoseconds.
    int width = unit == arrow::TimeUnit::Millisecond ? 3 : unit == arrow::TimeUnit::Microsecond ? 6 : 9;
    out += fmt::format(".{:0{}}", sub, width);
  }
  return out;
}

ScalarValue ScalarValue::boolean(std::optional<bool> v) {
  if (!v) return null_of(arrow::boolean());
  return ScalarValue(arrow::boolean(), *v);
}

std::optional<bool> ScalarValue::as_bool() const {
  if (auto* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

std::optional<int64_t> ScalarValue::as_int64() const {
  // The type test matters because dates and timestamps share this storage; they give nullopt here.
  // Unsigned values above INT64_MAX do too, rather than wrapping to negative numbers.
  if (auto* i = std::get_if<int64_t>(&value_); i && type_->is_integer()) return *i;
  if (auto* u = std::get_if<uint64_t>(&value_); u && *u <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(*u);
  }
  return std::nullopt;
}

// Covers floats, integers and decimals; nulls and other types give nullopt. Large integers and
// decimals may lose digits, so `compare` uses this only when a float is involved.
std::optional<double> ScalarValue::as_double() const {
  if (is_null()) return std::nullopt;
  if (type_->is_floating()) return std::get<double>(value_);
  if (type_->is_integer()) return static_cast<double>(int_storage(value_));
  if (type_->is_decimal()) {
    return static_cast<double>(std::get<__int128>(value_)) / std::pow(10.0, type_->scale());
  }
  return std::nullopt;
}

const std::string* ScalarValue::as_string() const { return std::get_if<std::string>(&value_); }

// Returns the unscaled integer, so 1.25 at scale 2 gives 125. Only the storage is tested, and a
// month-day-nano interval is kept in 128 bits too, so check the type first.
std::optional<__int128> ScalarValue::as_decimal() const {
  if (auto* d = std::get_if<__int128>(&value_)) return *d;
  return std::nullopt;
}

// Judges the pair of types, not a value: true for string to integer, though casting "abc" still
// fails. The null type casts to everything, and integers may become timestamps but not dates.
bool ScalarValue::can_cast(const DataTypePtr& from, const DataTypePtr& to) {
  if (from->equals(*to) || from->id() == TypeId::Null) return true;
  auto scalar_family = [](const DataType& t) {
    return t.is_numeric() || t.is_string() || t.id() == TypeId::Boolean || t.is_temporal() || t.is_binary();
  };
  const auto& f = *from;
  const auto& t = *to;
  if (t.is_string()) return scalar_family(f);
  if (t.is_binary()) return f.is_string() || f.is_binary();
  if (t.is_numeric() || t.id() == TypeId::Boolean) return f.is_numeric() || f.is_string() || f.id() == TypeId::Boolean;
  if (t.id() == TypeId::Date32 || t.id() == TypeId::Date64 || t.id() == TypeId::Timestamp) {
    return f.is_string() || f.id() == TypeId::Date32 || f.id() == TypeId::Date64 || f.id() == TypeId::Timestamp ||
           (t.id() == TypeId::Timestamp && f.is_integer());
  }
  return false;
}

// The order of the first checks matters: an unsupported pair is an error even for a null, and the
// null return must come before the branches, which read the storage with std::get and would throw
// without a value.
Result<ScalarValue> ScalarValue::cast_to(const DataTypePtr& target) const {
  if (type_->equals(*target)) return *this;
  if (!can_cast(type_, target)) {
    return Err(HearthError::plan(
        fmt::format("Cannot cast from {} to {}", type_->to_string(), target->to_string())));
  }
  if (is_null()) return null_of(target);
  const DataType& to = *target;
  const DataType& from = *type_;

  if (to.is_string()) return ScalarValue(target, to_string());
  if (to.is_binary()) return ScalarValue(target, *as_string());

  if (to.id() == TypeId::Boolean) {
    if (from.is_string()) {
      std::string l = lower(trim(*as_string()));
      if (l == "true" || l == "t" || l == "yes" || l == "y" || l == "on" || l == "1") return boolean(true);
      if (l == "false" || l == "f" || l == "no" || l == "n" || l == "off" || l == "0") return boolean(false);
      return Err(cast_error(*this, target));
    }
    if (from.is_floating()) return boolean(std::get<double>(value_) != 0.0);
    if (from.is_decimal()) return boolean(std::get<__int128>(value_) != 0);
    return boolean(int_storage(value_) != 0);
  }

  if (to.is_integer()) {
    __int128 v = 0;
    if (from.id() == TypeId::Boolean) {
      v = std::get<bool>(value_) ? 1 : 0;
    } else if (from.is_integer()) {
      v = int_storage(value_);
    } else if (from.is_floating()) {
      double d = std::trunc(std::get<double>(value_));
      // Converting NaN, infinity or an oversized double to an integer is undefined, so these are
      // stopped first. The bounds are deliberately loose, a little wider than 64 bits need; the
      // exact limits are tested by int_range below.
      if (!std::isfinite(d) || d < -1.8e19 || d > 1.9e19) return Err(cast_error(*this, target));
      v = static_cast<__int128>(d);
    } else if (from.is_decimal()) {
      v = std::get<__int128>(value_) / pow10_i128(from.scale());  // truncates toward zero
    } else if (from.is_string()) {
      auto parsed = parse_int128(*as_string());
      if (!parsed) return Err(cast_error(*this, target));
      v = *parsed;
    }
    // One check serves all sources, in 128 bits, so 300 to UInt8 and -1 to UInt64 both fail
    // instead of wrapping.
    auto [lo, hi] = int_range(to.id());
    if (v < lo || v > hi) return Err(cast_error(*this, target));
    if (to.is_unsigned_integer()) return ScalarValue(target, static_cast<uint64_t>(v));
    return ScalarValue(target, static_cast<int64_t>(v));
  }

  if (to.is_floating()) {
    double d = 0;
    if (from.is_string()) {
      auto parsed = parse_double(*as_string());
      if (!parsed) return Err(cast_error(*this, target));
      d = *parsed;
    } else if (from.id() == TypeId::Boolean) {
      d = std::get<bool>(value_) ? 1.0 : 0.0;
    } else {
      d = *as_double();
    }
    // The result is stored as a double but passed through float first, so that it holds only what
    // the narrower type can: 0.1 becomes about 0.100000001.
    if (to.id() != TypeId::Float64) d = static_cast<double>(static_cast<float>(d));
    return ScalarValue(target, d);
  }

  if (to.is_decimal()) {
    std::optional<__int128> v;
    if (from.id() == TypeId::Boolean) {
      v = rescale(std::get<bool>(value_) ? 1 : 0, 0, to.scale());
    } else if (from.is_integer()) {
      v = rescale(int_storage(value_), 0, to.scale());
    } else if (from.is_decimal()) {
      v = rescale(std::get<__int128>(value_), from.scale(), to.scale());
    } else if (from.is_floating()) {
      double d = std::get<double>(value_) * std::pow(10.0, to.scale());
      // `v` stays empty for NaN, infinity and magnitudes that 38 digits cannot hold, and the
      // shared check below turns that into the cast error.
      if (std::isfinite(d) && std::fabs(d) < 1e38) v = static_cast<__int128>(std::round(d));
    } else if (from.is_string()) {
      v = parse_decimal(*as_string(), to.scale());
    }
    // Rounding to the target's scale comes before this test, so a value can fail on digits gained
    // by rounding: 99.995 to precision 4 and scale 2 becomes 10000 and is rejected.
    if (!v || !fits_precision(*v, to.precision())) return Err(cast_error(*this, target));
    return ScalarValue(target, *v);
  }

  if (to.id() == TypeId::Date32 || to.id() == TypeId::Date64) {
    int64_t days = 0;
    if (from.is_string()) {
      auto parsed = parse_date(*as_string());
      if (!parsed) {
        // Text that is not a plain date may still be a timestamp, whose time of day is then
        // dropped by rounding down to the day. The result fits in 32 bits because the year has
        // four digits.
        auto ts = parse_timestamp_nanos(*as_string());
        if (!ts) return Err(cast_error(*this, target));
        __int128 day = *ts / kNanosPerDay;
        if (*ts % kNanosPerDay != 0 && *ts < 0) --day;
        parsed = static_cast<int32_t>(day);
      }
      days = *parsed;
    } else if (from.id() == TypeId::Date32) {
      days = std::get<int64_t>(value_);
    } else if (from.id() == TypeId::Date64) {
      days = floor_div(std::get<int64_t>(value_), 86400000LL);
    } else if (from.id() == TypeId::Timestamp) {
      // The divisor is the number of units in a day. Rounding down puts 1969-12-31T23:00 on day -1
      // rather than day 0.
      days = floor_div(std::get<int64_t>(value_), 86400LL * (1000000000LL / nanos_per(from.time_unit())));
    }
    // Both date types keep an int64_t, but Date64 counts milliseconds, so the day number is scaled
    // up to midnight of that day.
    return ScalarValue(target, static_cast<int64_t>(to.id() == TypeId::Date32 ? days : days * 86400000LL));
  }

  if (to.id() == TypeId::Timestamp) {
    // Every source is brought to nanoseconds in 128 bits, which hold any
    // date; only the target's 64 bits can overflow, and that is an error.
    std::optional<__int128> nanos;
    if (from.is_string()) {
      nanos = parse_timestamp_nanos(*as_string());
      if (!nanos) return Err(cast_error(*this, target));
    } else if (from.id() == TypeId::Date32) {
      nanos = static_cast<__int128>(std::get<int64_t>(value_)) * kNanosPerDay;
    } else if (from.id() == TypeId::Date64) {
      nanos = static_cast<__int128>(std::get<int64_t>(value_)) * 1000000;
    } else if (from.id() == TypeId::Timestamp) {
      nanos = static_cast<__int128>(std::get<int64_t>(value_)) * nanos_per(from.time_unit());
    } else if (from.is_integer()) {
      // An integer is taken as a count in the target's own unit and is not rescaled: 1000 to a
      // millisecond timestamp is one second after the epoch. Only a UInt64 can exceed the limit
      // here.
      auto v = int_storage(value_);
      if (v > INT64_MAX) return Err(range_error(*this, target));
      return ScalarValue(target, static_cast<int64_t>(v));
    }
    if (nanos) {
      // Going to a coarser unit rounds down rather than failing, so 1999 ms becomes 1 second and
      // -1 ms becomes -1 second.
      auto v = nanos_to_unit(*nanos, to.time_unit());
      if (!v) return Err(range_error(*this, target));
      return ScalarValue(target, *v);
    }
  }
  return Err(HearthError::not_implemented(
      fmt::format("Unsupported CAST from {} to {}", from.to_string(), to.to_string())));
}

// Turns every cast error into a null of the target type, including the error for a pair of types
// that cannot be cast at all.
ScalarValue ScalarValue::try_cast_to(const DataTypePtr& target) const {
  auto r = cast_to(target);
  if (!r) return null_of(target);
  return std::move(r).value();
}

std::string ScalarValue::to_string() const {
  // Nulls must leave first: the branches below read the storage directly, and the interval branch
  // dereferences interval_parts, which is empty for a null.
  if (is_null()) return "NULL";
  const DataType& t = *type_;
  switch (t.id()) {
    case TypeId::Boolean: return std::get<bool>(value_) ? "true" : "false";
    case TypeId::Decimal128:
    case TypeId::Decimal256: return format_decimal(std::get<__int128>(value_), t.scale());
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64: return format_double(std::get<double>(value_));
    case TypeId::Date32: return format_date(std::get<int64_t>(value_));
    case TypeId::Date64: return format_date(floor_div(std::get<int64_t>(value_), 86400000LL));
    case TypeId::Timestamp: return format_timestamp(std::get<int64_t>(value_), t.time_unit());
    case TypeId::Interval: return format_interval(*interval_parts(*this));
    default: break;
  }
  if (t.is_integer()) return i128_to_string(int_storage(value_));
  if (auto* s = as_string()) return *s;
  if (auto* i = std::get_if<int64_t>(&value_)) return std::to_string(*i);
  return "?";
}

std::string ScalarValue::to_typed_string() const {
  // A value of the null type prints as a bare NULL, while a null of another type keeps its type
  // name around it. Decimals add precision and scale in both cases.
  if (type_->id() == TypeId::Null) return "NULL";
  std::string name;
  switch (type_->id()) {
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return fmt::format("{}({}, {}, {})", type_->id() == TypeId::Decimal128 ? "Decimal128" : "Decimal256",
                         to_string(), type_->precision(), type_->scale());
    case TypeId::Timestamp:
      name = fmt::format("Timestamp{}", arrow::time_unit_name(type_->time_unit()));
      break;
    default: name = type_->to_string();
  }
  if (is_null()) return name + "(NULL)";
  if (type_->is_string()) return fmt::format("{}(\"{}\")", name, to_string());
  return fmt::format("{}({})", name, to_string());
}

// Strict identity: the types must match exactly, so the number 1 held as Int32 and as Int64
// differs here though `compare` gives 0 for the pair.
bool ScalarValue::equals(const ScalarValue& other) const {
  if (!type_->equals(*other.type_)) return false;
  if (value_.index() != other.value_.index()) return false;
  if (auto* d = std::get_if<double>(&value_)) {
    double o = std::get<double>(other.value_);
    // NaN equals NaN here, unlike with ==, so a value that holds NaN still equals itself.
    return (std::isnan(*d) && std::isnan(o)) || *d == o;
  }
  return value_ == other.value_;
}

// Gives -1, 0 or 1, or nullopt when there is no order: a null on either side, or types that do not
// compare. Callers must not read nullopt as equal.
std::optional<int> ScalarValue::compare(const ScalarValue& other) const {
  if (is_null() || other.is_null()) return std::nullopt;
  const DataType& a = *type_;
  const DataType& b = *other.type_;
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (a.is_numeric() && b.is_numeric()) {
    // Done in 128 bits, so a negative Int64 sorts below a large UInt64 instead of wrapping.
    if (is_int_storage(value_) && is_int_storage(other.value_)) return sign(int_storage(value_), int_storage(other.value_));
    if ((a.is_decimal() || a.is_integer()) && (b.is_decimal() || b.is_integer())) {
      int32_t sa = a.is_decimal() ? a.scale() : 0, sb = b.is_decimal() ? b.scale() : 0;
      __int128 va = a.is_decimal() ? std::get<__int128>(value_) : int_storage(value_);
      __int128 vb = b.is_decimal() ? std::get<__int128>(other.value_) : int_storage(other.value_);
      // Both sides are brought to the finer scale, which loses no digits: 1.5 as 15 at scale 1
      // becomes 150 and compares above 1.25, held as 125 at scale 2.
      int32_t s = std::max(sa, sb);
      // Only the coarser side is scaled up; if that leaves 128 bits its
      // magnitude exceeds every value at the finer scale.
      auto ra = rescale(va, sa, s), rb = rescale(vb, sb, s);
      if (!ra) return va < 0 ? -1 : 1;
      if (!rb) return vb < 0 ? 1 : -1;
      return sign(*ra, *rb);
    }
    // Reached only when at least one side is a float. Both dereferences hold because nulls were
    // excluded and as_double covers the numeric types.
    double x = *as_double(), y = *other.as_double();
    if (std::isnan(x) || std::isnan(y)) {
      // NaN sorts above every other value, as in most engines.
      return std::isnan(x) && std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
    }
    return sign(x, y);
  }
  if (a.id() == TypeId::Boolean && b.id() == TypeId::Boolean) return sign(std::get<bool>(value_), std::get<bool>(other.value_));
  if ((a.is_string() || a.is_binary()) && (b.is_string() || b.is_binary())) {
    int c = as_string()->compare(*other.as_string());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // The types must be equal because the raw counts mean different things in different units: 1
  // second and 1 millisecond are both stored as 1.
  if (a.equals(b) && std::holds_alternative<int64_t>(value_)) return sign(std::get<int64_t>(value_), std::get<int64_t>(other.value_));
  return std::nullopt;
}

// `n` must not exceed 38, since 10^39 is past the signed 128-bit limit of about 1.7 * 10^38. Zero
// and negative values give 1.
__int128 pow10_i128(int32_t n) {
  __int128 r = 1;
  for (int32_t i = 0; i < n; ++i) r *= 10;
  return r;
}

}  // namespace quayside::hearth
