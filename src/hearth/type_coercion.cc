#include "hearth/type_coercion.h"

#include <fmt/format.h>

#include <algorithm>

#include "hearth/expr.h"

namespace quayside::hearth {

using arrow::DataTypePtr;
using arrow::TypeId;

namespace {

constexpr int32_t kMaxDecimalPrecision = 38;

int int_width(const arrow::DataType& t) { return t.bit_width(); }

DataTypePtr signed_int_of_width(int bits) {
  switch (bits) {
    case 8: return arrow::int8();
    case 16: return arrow::int16();
    case 32: return arrow::int32();
    default: return arrow::int64();
  }
}
DataTypePtr unsigned_int_of_width(int bits) {
  switch (bits) {
    case 8: return arrow::uint8();
    case 16: return arrow::uint16();
    case 32: return arrow::uint32();
    default: return arrow::uint64();
  }
}

// The decimal an integer fits into exactly.
std::optional<DataTypePtr> integer_as_decimal(const arrow::DataType& t) {
  switch (t.id()) {
    case TypeId::Int8:
    case TypeId::UInt8: return arrow::decimal128(3, 0);
    case TypeId::Int16:
    case TypeId::UInt16: return arrow::decimal128(5, 0);
    case TypeId::Int32:
    case TypeId::UInt32: return arrow::decimal128(10, 0);
    case TypeId::Int64: return arrow::decimal128(20, 0);
    case TypeId::UInt64: return arrow::decimal128(20, 0);
    default: return std::nullopt;
  }
}

DataTypePtr decimal_capped(int32_t precision, int32_t scale) {
  if (precision > kMaxDecimalPrecision) {
    // Keep the integer digits and give up fractional ones, but keep at
    // least six fractional digits where the original had them.
    int32_t int_digits = precision - scale;
    int32_t min_scale = std::min(scale, 6);
    scale = std::max(kMaxDecimalPrecision - int_digits, min_scale);
    precision = kMaxDecimalPrecision;
  }
  return arrow::decimal128(precision, std::max(0, std::min(scale, precision)));
}

DataTypePtr widen_decimal(const arrow::DataType& a, const arrow::DataType& b) {
  int32_t s = std::max(a.scale(), b.scale());
  int32_t i = std::max(a.precision() - a.scale(), b.precision() - b.scale());
  return decimal_capped(i + s, s);
}

DataTypePtr as_decimal_or_self(const DataTypePtr& t) {
  if (t->is_integer()) return *integer_as_decimal(*t);
  return t;
}

bool is_null_type(const DataTypePtr& t) { return t->id() == TypeId::Null; }

std::optional<DataTypePtr> temporal_coercion(const DataTypePtr& l, const DataTypePtr& r) {
  auto a = l->id(), b = r->id();
  if (a == TypeId::Timestamp && b == TypeId::Timestamp) {
    // The finer unit keeps every value; a zone on either side wins.
    auto unit = std::max(l->time_unit(), r->time_unit());
    return arrow::timestamp(unit, l->time_zone() ? l->time_zone() : r->time_zone());
  }
  if ((a == TypeId::Date32 || a == TypeId::Date64) && b == TypeId::Timestamp) return r;
  if (a == TypeId::Timestamp && (b == TypeId::Date32 || b == TypeId::Date64)) return l;
  if ((a == TypeId::Date32 && b == TypeId::Date64) || (a == TypeId::Date64 && b == TypeId::Date32)) {
    return arrow::date64();
  }
  return std::nullopt;
}

}  // namespace

std::optional<DataTypePtr> numeric_coercion(const DataTypePtr& l, const DataTypePtr& r) {
  if (is_null_type(l) && is_null_type(r)) return std::nullopt;
  if (is_null_type(l) && r->is_numeric()) return r;
  if (is_null_type(r) && l->is_numeric()) return l;
  if (!l->is_numeric() || !r->is_numeric()) return std::nullopt;
  if (l->equals(*r)) return l;
  if (l->is_floating() || r->is_floating()) {
    bool small = [&](const arrow::DataType& t) {
      return t.id() == TypeId::Float32 || t.id() == TypeId::Float16 ||
             (t.is_integer() && t.bit_width() <= 16);
    }(*l) && [&](const arrow::DataType& t) {
      return t.id() == TypeId::Float32 || t.id() == TypeId::Float16 ||
             (t.is_integer() && t.bit_width() <= 16);
    }(*r);
    return small ? arrow::float32() : arrow::float64();
  }
  if (l->is_decimal() || r->is_decimal()) {
    return widen_decimal(*as_decimal_or_self(l), *as_decimal_or_self(r));
  }
  // Both integers.
  bool ls = l->is_signed_integer(), rs = r->is_signed_integer();
  int lw = int_width(*l), rw = int_width(*r);
  if (ls == rs) return ls ? signed_int_of_width(std::max(lw, rw)) : unsigned_int_of_width(std::max(lw, rw));
  int uw = ls ? rw : lw, sw = ls ? lw : rw;
  if (uw == 64) return arrow::decimal128(20, 0);  // no signed type holds every UInt64
  return signed_int_of_width(std::max(sw, uw * 2));
}

std::optional<DataTypePtr> string_coercion(const DataTypePtr& l, const DataTypePtr& r) {
  bool ls = l->is_string() || is_null_type(l), rs = r->is_string() || is_null_type(r);
  if (!ls || !rs) return std::nullopt;
  if (l->id() == TypeId::LargeUtf8 || r->id() == TypeId::LargeUtf8) return arrow::large_utf8();
  return arrow::utf8();
}

std::optional<DataTypePtr> comparison_coercion(const DataTypePtr& l, const DataTypePtr& r) {
  if (l->equals(*r)) return l;
  if (is_null_type(l)) return r;
  if (is_null_type(r)) return l;
  if (auto n = numeric_coercion(l, r)) return n;
  if (auto s = string_coercion(l, r)) return s;
  // A text compared with a number or a date is read as that type.
  if (l->is_string() && (r->is_numeric() || r->is_temporal() || r->id() == TypeId::Boolean)) return r;
  if (r->is_string() && (l->is_numeric() || l->is_temporal() || l->id() == TypeId::Boolean)) return l;
  if (auto t = temporal_coercion(l, r)) return t;
  if (l->is_binary() && r->is_binary()) return arrow::large_binary();
  return std::nullopt;
}

std::optional<DataTypePtr> common_type(const std::vector<DataTypePtr>& types) {
  if (types.empty()) return std::nullopt;
  DataTypePtr acc = types.front();
  for (size_t i = 1; i < types.size(); ++i) {
    auto next = comparison_coercion(acc, types[i]);
    if (!next) return std::nullopt;
    acc = *next;
  }
  return acc;
}

namespace {

bool is_date(const DataTypePtr& t) { return t->id() == TypeId::Date32 || t->id() == TypeId::Date64; }
bool is_timestamp(const DataTypePtr& t) { return t->id() == TypeId::Timestamp; }
bool is_interval(const DataTypePtr& t) { return t->id() == TypeId::Interval; }

// Date and timestamp arithmetic with the usual SQL typing: date ± interval
// and timestamp ± interval are timestamps (interval + x likewise; the date
// is read as its midnight);
// date ± integer days is a date; date - date counts days (Int32);
// timestamp - timestamp (or a date, read as a timestamp) is an interval;
// interval ± interval is an interval. None when neither side is a date,
// timestamp or interval.
std::optional<BinaryTypes> temporal_arithmetic_types(const DataTypePtr& lhs, Operator op, const DataTypePtr& rhs) {
  bool plus = op == Operator::Plus, minus = op == Operator::Minus;
  if (!plus && !minus) return std::nullopt;
  auto interval = arrow::interval(arrow::IntervalUnit::MonthDayNano);
  auto datetime = [](const DataTypePtr& t) { return is_date(t) || is_timestamp(t); };
  // A date moved by an interval may land within a day: it is a timestamp.
  auto moved = [](const DataTypePtr& t) { return is_date(t) ? arrow::timestamp(arrow::TimeUnit::Microsecond) : t; };
  if (datetime(lhs) && is_interval(rhs)) return BinaryTypes{moved(lhs), interval, moved(lhs)};
  if (plus && is_interval(lhs) && datetime(rhs)) return BinaryTypes{interval, moved(rhs), moved(rhs)};
  if (is_interval(lhs) && is_interval(rhs)) return BinaryTypes{interval, interval, interval};
  if (is_date(lhs) && rhs->is_integer()) return BinaryTypes{lhs, rhs, lhs};
  if (plus && lhs->is_integer() && is_date(rhs)) return BinaryTypes{lhs, rhs, rhs};
  if (minus && is_date(lhs) && is_date(rhs)) {
    auto t = lhs->equals(*rhs) ? lhs : arrow::date32();
    return BinaryTypes{t, t, arrow::int32()};
  }
  if (minus && datetime(lhs) && datetime(rhs)) {
    auto t = *temporal_coercion(lhs, rhs);
    return BinaryTypes{t, t, interval};
  }
  return std::nullopt;
}

Result<BinaryTypes> arithmetic_types(const DataTypePtr& lhs, Operator op, const DataTypePtr& rhs) {
  auto fail = [&]() {
    return Err(HearthError::plan(fmt::format("Cannot coerce arithmetic expression {} {} {} to valid types",
                                             lhs->to_string(), operator_text(op), rhs->to_string())));
  };
  if (is_null_type(lhs) && is_null_type(rhs)) return BinaryTypes{lhs, rhs, lhs};
  if (auto t = temporal_arithmetic_types(lhs, op, rhs)) return *t;
  auto common = numeric_coercion(lhs, rhs);
  if (!common) return fail();
  if (!(*common)->is_decimal()) return BinaryTypes{*common, *common, *common};
  if (lhs->is_floating() || rhs->is_floating()) return BinaryTypes{arrow::float64(), arrow::float64(), arrow::float64()};
  DataTypePtr l = is_null_type(lhs) ? as_decimal_or_self(rhs) : as_decimal_or_self(lhs);
  DataTypePtr r = is_null_type(rhs) ? as_decimal_or_self(lhs) : as_decimal_or_self(rhs);
  int32_t p1 = l->precision(), s1 = l->scale(), p2 = r->precision(), s2 = r->scale();
  DataTypePtr ret;
  switch (op) {
    case Operator::Plus:
    case Operator::Minus: {
      int32_t s = std::max(s1, s2);
      ret = decimal_capped(std::max(p1 - s1, p2 - s2) + s + 1, s);
      break;
    }
    case Operator::Multiply: ret = decimal_capped(p1 + p2 + 1, s1 + s2); break;
    case Operator::Divide: {
      int32_t s = std::max(6, s1 + p2 + 1);
      ret = decimal_capped(p1 - s1 + s2 + s, s);
      break;
    }
    default: {
      int32_t s = std::max(s1, s2);
      ret = decimal_capped(std::min(p1 - s1, p2 - s2) + s, s);
      break;
    }
  }
  return BinaryTypes{l, r, ret};
}

}  // namespace

Result<BinaryTypes> binary_operator_types(const DataTypePtr& lhs, Operator op, const DataTypePtr& rhs) {
  auto fail = [&](const char* what) {
    return Err(HearthError::plan(fmt::format("Cannot infer common argument type for {} operation {} {} {}", what,
                                             lhs->to_string(), operator_text(op), rhs->to_string())));
  };
  if (is_comparison_operator(op)) {
    auto t = comparison_coercion(lhs, rhs);
    if (!t) return fail("comparison");
    return BinaryTypes{*t, *t, arrow::boolean()};
  }
  switch (op) {
    case Operator::And:
    case Operator::Or: {
      auto ok = [](const DataTypePtr& t) { return t->id() == TypeId::Boolean || is_null_type(t); };
      if (!ok(lhs) || !ok(rhs)) return fail("logical");
      return BinaryTypes{arrow::boolean(), arrow::boolean(), arrow::boolean()};
    }
    case Operator::RegexMatch:
    case Operator::RegexIMatch:
    case Operator::RegexNotMatch:
    case Operator::RegexNotIMatch:
    case Operator::LikeMatch:
    case Operator::ILikeMatch:
    case Operator::NotLikeMatch:
    case Operator::NotILikeMatch: {
      auto t = string_coercion(lhs, rhs);
      if (!t) return fail("pattern matching");
      return BinaryTypes{*t, *t, arrow::boolean()};
    }
    case Operator::StringConcat: {
      // Any scalar operand is rendered as text; NULL stays NULL.
      auto to_text = [](const DataTypePtr& t) {
        return t->id() == TypeId::LargeUtf8 ? t : arrow::utf8();
      };
      if (lhs->is_nested() || rhs->is_nested()) return fail("string concatenation");
      DataTypePtr ret = (lhs->id() == TypeId::LargeUtf8 || rhs->id() == TypeId::LargeUtf8) ? arrow::large_utf8()
                                                                                          : arrow::utf8();
      return BinaryTypes{to_text(lhs), to_text(rhs), ret};
    }
    case Operator::BitwiseAnd:
    case Operator::BitwiseOr:
    case Operator::BitwiseXor:
    case Operator::BitwiseShiftLeft:
    case Operator::BitwiseShiftRight: {
      auto t = numeric_coercion(lhs, rhs);
      if (!t || !(*t)->is_integer()) return fail("bitwise");
      return BinaryTypes{*t, *t, *t};
    }
    case Operator::Plus:
    case Operator::Minus:
    case Operator::Multiply:
    case Operator::Divide:
    case Operator::Modulo: return arithmetic_types(lhs, op, rhs);
    default: break;  // comparisons are handled above
  }
  return fail("binary");
}

bool can_coerce_from(const DataTypePtr& to, const DataTypePtr& from) {
  if (to->equals(*from) || is_null_type(from)) return true;
  const auto& t = *to;
  const auto& f = *from;
  if (t.is_integer() && f.is_integer()) {
    if (t.is_signed_integer() == f.is_signed_integer()) return t.bit_width() >= f.bit_width();
    return t.is_signed_integer() && t.bit_width() > f.bit_width();
  }
  if (t.is_floating() && (f.is_integer() || f.is_floating() || f.is_decimal())) {
    return t.id() == TypeId::Float64 || f.bit_width() <= 16 || f.id() == TypeId::Float32 || f.is_integer();
  }
  if (t.is_decimal() && (f.is_integer() || f.is_decimal())) {
    auto fd = as_decimal_or_self(from);
    return t.scale() >= fd->scale() && t.precision() - t.scale() >= fd->precision() - fd->scale();
  }
  if (t.is_string() && f.is_string()) return t.id() == TypeId::LargeUtf8 || f.id() == TypeId::Utf8;
  if (t.is_temporal() && f.is_string()) return true;
  if (t.id() == TypeId::Timestamp && (f.id() == TypeId::Date32 || f.id() == TypeId::Date64)) return true;
  if (t.is_binary() && f.is_binary()) return true;
  return false;
}

namespace {

std::string type_list(const std::vector<DataTypePtr>& types) {
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", ";
    out += types[i]->to_string();
  }
  return out;
}

std::optional<std::vector<DataTypePtr>> try_signature(const FunctionBase& func, const TypeSignature& sig,
                                                      const std::vector<DataTypePtr>& args,
                                                      HearthError* user_error) {
  using K = TypeSignature::Kind;
  switch (sig.kind) {
    case K::Exact: {
      if (args.size() != sig.types.size()) return std::nullopt;
      for (size_t i = 0; i < args.size(); ++i) {
        if (!can_coerce_from(sig.types[i], args[i])) return std::nullopt;
      }
      return sig.types;
    }
    case K::Uniform:
    case K::Variadic: {
      if (sig.kind == K::Uniform ? args.size() != sig.count : args.empty()) return std::nullopt;
      for (const auto& candidate : sig.types) {
        bool all = std::all_of(args.begin(), args.end(), [&](const DataTypePtr& a) { return can_coerce_from(candidate, a); });
        if (all) return std::vector<DataTypePtr>(args.size(), candidate);
      }
      return std::nullopt;
    }
    case K::VariadicAny:
      if (args.empty()) return std::nullopt;
      return args;
    case K::Any:
      if (args.size() != sig.count) return std::nullopt;
      return args;
    case K::Numeric: {
      if (args.size() != sig.count) return std::nullopt;
      DataTypePtr acc = arrow::null();
      for (const auto& a : args) {
        if (is_null_type(a)) continue;
        if (!a->is_numeric()) return std::nullopt;
        if (is_null_type(acc)) {
          acc = a;
          continue;
        }
        auto next = numeric_coercion(acc, a);
        if (!next) return std::nullopt;
        acc = *next;
      }
      if (is_null_type(acc)) acc = arrow::int64();
      return std::vector<DataTypePtr>(args.size(), acc);
    }
    case K::String: {
      if (args.size() != sig.count) return std::nullopt;
      std::vector<DataTypePtr> out;
      for (const auto& a : args) {
        if (!a->is_string() && !is_null_type(a)) return std::nullopt;
        out.push_back(a->id() == TypeId::LargeUtf8 ? a : arrow::utf8());
      }
      return out;
    }
    case K::Nullary:
      if (!args.empty()) return std::nullopt;
      return args;
    case K::OneOf:
      for (const auto& alt : sig.alternatives) {
        if (auto r = try_signature(func, alt, args, user_error)) return r;
      }
      return std::nullopt;
    case K::UserDefined: {
      auto r = func.coerce_types(args);
      if (!r) {
        if (user_error) *user_error = std::move(r).error();
        return std::nullopt;
      }
      return std::move(r).value();
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<DataTypePtr>> coerce_arguments(const FunctionBase& func, const std::vector<DataTypePtr>& arg_types) {
  std::optional<HearthError> user_error;
  HearthError slot = HearthError::internal("");
  auto r = try_signature(func, func.signature(), arg_types, &slot);
  if (r) return std::move(*r);
  if (func.signature().kind == TypeSignature::Kind::UserDefined) return Err(std::move(slot));
  return Err(HearthError::plan(fmt::format("Function '{}' cannot be called with argument types ({}); it accepts {}",
                                           func.name(), type_list(arg_types), func.signature().to_string())));
}

}  // namespace quayside::hearth
