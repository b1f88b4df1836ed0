// The engine's built-in functions: signatures, return types, constant
// evaluation for the common scalar functions and accumulators for the
// common aggregates.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "hearth/function_registry.h"
#include "hearth/type_coercion.h"

namespace quayside::hearth::builtins {

using arrow::DataTypePtr;
using arrow::TypeId;
using Args = std::vector<DataTypePtr>;
using Values = std::vector<ScalarValue>;

namespace {

// ---- return types ----

Result<DataTypePtr> sum_type(const Args& args) {
  const auto& t = args.at(0);
  if (t->is_signed_integer() || t->id() == TypeId::Null) return arrow::int64();
  if (t->is_unsigned_integer()) return arrow::uint64();
  if (t->is_decimal()) return arrow::decimal128(std::min(38, t->precision() + 10), t->scale());
  return arrow::float64();
}

Result<DataTypePtr> avg_type(const Args& args) {
  const auto& t = args.at(0);
  if (t->is_decimal()) return arrow::decimal128(std::min(38, t->precision() + 4), std::min(38, t->scale() + 4));
  return arrow::float64();
}

Result<DataTypePtr> floor_ceil_type(const Args& args) {
  return args.at(0)->is_floating() ? arrow::float64() : args.at(0);
}

Result<DataTypePtr> date_trunc_type(const Args& args) {
  const auto& t = args.at(1);
  if (t->id() == TypeId::Timestamp) return t;
  return arrow::timestamp(arrow::TimeUnit::Microsecond);
}

// Functions whose arguments are brought to one common type (COALESCE,
// NULLIF, GREATEST, ...).
class CommonTypeScalar final : public ScalarUDF {
 public:
  CommonTypeScalar(std::string name, size_t min_args, size_t max_args, InvokeFn invoke,
                   std::vector<std::string> aliases = {})
      : name_(std::move(name)),
        min_(min_args),
        max_(max_args),
        invoke_(std::move(invoke)),
        aliases_(std::move(aliases)),
        sig_(TypeSignature::user_defined()) {}
  const std::string& name() const override { return name_; }
  std::vector<std::string> aliases() const override { return aliases_; }
  const TypeSignature& signature() const override { return sig_; }
  Result<std::vector<DataTypePtr>> coerce_types(const Args& args) const override {
    if (args.size() < min_ || args.size() > max_) {
      return Err(HearthError::plan(fmt::format("Function '{}' takes {} to {} arguments, got {}", name_, min_,
                                               max_ == SIZE_MAX ? std::string("any number of") : std::to_string(max_),
                                               args.size())));
    }
    auto common = common_type(args);
    if (!common) {
      std::string list;
      for (const auto& a : args) list += (list.empty() ? "" : ", ") + a->to_string();
      return Err(HearthError::plan(fmt::format("Function '{}' needs arguments of one type, got {}", name_, list)));
    }
    return std::vector<DataTypePtr>(args.size(), *common);
  }
  Result<DataTypePtr> return_type(const Args& args) const override { return args.at(0); }
  Result<ScalarValue> invoke(const Values& args) const override { return invoke_(args); }
  bool nullable(const std::vector<bool>& args_nullable) const override {
    if (name_ == "coalesce") {
      return std::all_of(args_nullable.begin(), args_nullable.end(), [](bool b) { return b; });
    }
    return true;
  }

 private:
  std::string name_;
  size_t min_, max_;
  InvokeFn invoke_;
  std::vector<std::string> aliases_;
  TypeSignature sig_;
};

// (unit text, temporal value) functions: the second argument accepts any
// date or timestamp, and a text that is read as a timestamp.
class DateUnitScalar final : public ScalarUDF {
 public:
  DateUnitScalar(std::string name, ReturnTypeFn ret, std::vector<std::string> aliases)
      : name_(std::move(name)), ret_(std::move(ret)), aliases_(std::move(aliases)), sig_(TypeSignature::user_defined()) {}
  const std::string& name() const override { return name_; }
  std::vector<std::string> aliases() const override { return aliases_; }
  const TypeSignature& signature() const override { return sig_; }
  Result<std::vector<DataTypePtr>> coerce_types(const Args& args) const override {
    if (args.size() != 2 || !(args[0]->is_string() || args[0]->id() == TypeId::Null)) {
      return Err(HearthError::plan(fmt::format("Function '{}' expects a unit text and a date or timestamp", name_)));
    }
    const auto& t = args[1];
    if (t->is_temporal()) return Args{arrow::utf8(), t};
    if (t->is_string() || t->id() == TypeId::Null) return Args{arrow::utf8(), arrow::timestamp(arrow::TimeUnit::Microsecond)};
    return Err(HearthError::plan(
        fmt::format("Function '{}' cannot take a value of type {} as its second argument", name_, t->to_string())));
  }
  Result<DataTypePtr> return_type(const Args& args) const override { return ret_(args); }

 private:
  std::string name_;
  ReturnTypeFn ret_;
  std::vector<std::string> aliases_;
  TypeSignature sig_;
};

// ---- constant evaluation helpers ----

bool any_null(const Values& v) {
  return std::any_of(v.begin(), v.end(), [](const ScalarValue& x) { return x.is_null(); });
}

InvokeFn string_map(std::string (*f)(const std::string&)) {
  return [f](const Values& v) -> Result<ScalarValue> {
    if (any_null(v)) return ScalarValue::null_of(arrow::utf8());
    return ScalarValue::utf8(f(*v[0].as_string()));
  };
}

std::string upper_text(const std::string& s) {
  std::string o = s;
  for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return o;
}
std::string lower_text(const std::string& s) { return ascii_lower(s); }
std::string trim_both(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}
std::string trim_left(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b);
}
std::string trim_right(const std::string& s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}

// UTF-8 code points of a text, for length and substrings by character.
std::vector<std::string> code_points(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string join_points(const std::vector<std::string>& cps, int64_t from, int64_t count) {
  std::string out;
  for (int64_t i = std::max<int64_t>(from, 0); i < static_cast<int64_t>(cps.size()) && i < from + count; ++i) {
    out += cps[static_cast<size_t>(i)];
  }
  return out;
}

Result<ScalarValue> numeric_unary(const Values& v, double (*f)(double)) {
  const auto& x = v.at(0);
  if (x.is_null()) return x;
  if (x.type()->is_integer()) return x;
  if (x.type()->is_decimal()) {
    __int128 scale = 1;
    for (int i = 0; i < x.type()->scale(); ++i) scale *= 10;
    double d = f(static_cast<double>(*x.as_decimal()) / static_cast<double>(scale));
    return ScalarValue::float64(d).cast_to(x.type());
  }
  return ScalarValue::float64(f(*x.as_double()));
}

// ---- accumulators ----

class CountAccumulator final : public Accumulator {
 public:
  explicit CountAccumulator(bool distinct) : distinct_(distinct) {}
  Status update(const std::vector<Values>& rows) override {
    for (const auto& row : rows) {
      if (any_null(row)) continue;
      if (distinct_) {
        std::string key;
        for (const auto& v : row) key += v.to_typed_string() + '\x1f';
        seen_.insert(std::move(key));
      } else {
        ++count_;
      }
    }
    return Unit{};
  }
  Status merge(const std::vector<Values>& states) override {
    for (const auto& s : states) count_ += s.at(0).as_int64().value_or(0);
    return Unit{};
  }
  Result<Values> state() const override { return Values{ScalarValue::int64(total())}; }
  Result<ScalarValue> evaluate() const override { return ScalarValue::int64(total()); }
  size_t size() const override { return sizeof(*this) + seen_.size() * 32; }

 private:
  int64_t total() const { return count_ + static_cast<int64_t>(seen_.size()); }
  bool distinct_;
  int64_t count_ = 0;
  std::set<std::string> seen_;
};

// Sum and average over exact (int128) or floating values.
class SumAccumulator final : public Accumulator {
 public:
  SumAccumulator(DataTypePtr input, DataTypePtr ret, bool average)
      : input_(std::move(input)), ret_(std::move(ret)), average_(average) {}
  Status update(const std::vector<Values>& rows) override {
    for (const auto& row : rows) {
      const auto& v = row.at(0);
      if (v.is_null()) continue;
      add(v);
      ++count_;
    }
    return Unit{};
  }
  Status merge(const std::vector<Values>& states) override {
    for (const auto& s : states) {
      if (s.at(0).is_null()) continue;
      add(s.at(0));
      count_ += s.at(1).as_int64().value_or(0);
    }
    return Unit{};
  }
  Result<Values> state() const override {
    return Values{partial(), ScalarValue::int64(count_)};
  }
  Result<ScalarValue> evaluate() const override {
    if (count_ == 0) return ScalarValue::null_of(ret_);
    if (!average_) return partial().cast_to(ret_);
    if (ret_->is_decimal()) {
      // exact / count at the result scale
      __int128 scaled = exact_;
      for (int i = input_->scale(); i < ret_->scale(); ++i) scaled *= 10;
      return ScalarValue(ret_, scaled / count_);
    }
    double total = floating_ ? float_ : static_cast<double>(exact_) / std::pow(10.0, input_->is_decimal() ? input_->scale() : 0);
    return ScalarValue::float64(total / static_cast<double>(count_));
  }
  size_t size() const override { return sizeof(*this); }

 private:
  void add(const ScalarValue& v) {
    if (v.type()->is_floating()) {
      floating_ = true;
      float_ += *v.as_double();
    } else if (auto d = v.as_decimal()) {
      exact_ += *d;
    } else if (auto i = v.as_int64()) {
      exact_ += *i;
    } else if (auto* u = std::get_if<uint64_t>(&v.storage())) {
      exact_ += static_cast<__int128>(*u);
    }
  }
  ScalarValue partial() const {
    if (floating_) return ScalarValue::float64(float_);
    if (input_->is_decimal()) return ScalarValue(arrow::decimal128(38, input_->scale()), exact_);
    if (exact_ > INT64_MAX || exact_ < INT64_MIN) return ScalarValue(arrow::decimal128(38, 0), exact_);
    return ScalarValue::int64(static_cast<int64_t>(exact_));
  }
  DataTypePtr input_, ret_;
  bool average_;
  bool floating_ = false;
  __int128 exact_ = 0;
  double float_ = 0;
  int64_t count_ = 0;
};

class MinMaxAccumulator final : public Accumulator {
 public:
  MinMaxAccumulator(DataTypePtr type, bool is_max) : best_(ScalarValue::null_of(type)), max_(is_max) {}
  Status update(const std::vector<Values>& rows) override {
    for (const auto& row : rows) consider(row.at(0));
    return Unit{};
  }
  Status merge(const std::vector<Values>& states) override { return update(states); }
  Result<Values> state() const override { return Values{best_}; }
  Result<ScalarValue> evaluate() const override { return best_; }
  size_t size() const override { return sizeof(*this); }

 private:
  void consider(const ScalarValue& v) {
    if (v.is_null()) return;
    if (best_.is_null()) {
      best_ = v;
      return;
    }
    auto c = v.compare(best_);
    if (c && ((max_ && *c > 0) || (!max_ && *c < 0))) best_ = v;
  }
  ScalarValue best_;
  bool max_;
};

}  // namespace

AggregateUDFPtr count() {
  static const AggregateUDFPtr f = make_aggregate_udf(
      "count", TypeSignature::variadic_any(), fixed_return(arrow::int64()),
      [](const AccumulatorArgs& a) -> Result<std::unique_ptr<Accumulator>> {
        return std::unique_ptr<Accumulator>(std::make_unique<CountAccumulator>(a.distinct));
      },
      false);
  return f;
}

AggregateUDFPtr sum() {
  static const AggregateUDFPtr f = make_aggregate_udf(
      "sum", TypeSignature::numeric(1), sum_type, [](const AccumulatorArgs& a) -> Result<std::unique_ptr<Accumulator>> {
        return std::unique_ptr<Accumulator>(std::make_unique<SumAccumulator>(a.arg_types.at(0), a.return_type, false));
      });
  return f;
}

AggregateUDFPtr avg() {
  static const AggregateUDFPtr f = make_aggregate_udf(
      "avg", TypeSignature::numeric(1), avg_type,
      [](const AccumulatorArgs& a) -> Result<std::unique_ptr<Accumulator>> {
        return std::unique_ptr<Accumulator>(std::make_unique<SumAccumulator>(a.arg_types.at(0), a.return_type, true));
      },
      true, {"mean"});
  return f;
}

AggregateUDFPtr min() {
  static const AggregateUDFPtr f = make_aggregate_udf(
      "min", TypeSignature::any(1), same_as_first_arg(), [](const AccumulatorArgs& a) -> Result<std::unique_ptr<Accumulator>> {
        return std::unique_ptr<Accumulator>(std::make_unique<MinMaxAccumulator>(a.return_type, false));
      });
  return f;
}

AggregateUDFPtr max() {
  static const AggregateUDFPtr f = make_aggregate_udf(
      "max", TypeSignature::any(1), same_as_first_arg(), [](const AccumulatorArgs& a) -> Result<std::unique_ptr<Accumulator>> {
        return std::unique_ptr<Accumulator>(std::make_unique<MinMaxAccumulator>(a.return_type, true));
      });
  return f;
}

ScalarUDFPtr coalesce() {
  static const ScalarUDFPtr f = std::make_shared<CommonTypeScalar>(
      "coalesce", 1, SIZE_MAX, [](const Values& v) -> Result<ScalarValue> {
        for (const auto& x : v) {
          if (!x.is_null()) return x;
        }
        return v.back();
      });
  return f;
}

ScalarUDFPtr date_trunc() {
  static const ScalarUDFPtr f = std::make_shared<DateUnitScalar>("date_trunc", date_trunc_type,
                                                                 std::vector<std::string>{"datetrunc"});
  return f;
}

ScalarUDFPtr date_part() {
  static const ScalarUDFPtr f = std::make_shared<DateUnitScalar>("date_part", fixed_return(arrow::float64()),
                                                                 std::vector<std::string>{"datepart"});
  return f;
}

std::vector<ScalarUDFPtr> all_scalar() {
  using TS = TypeSignature;
  auto f64 = arrow::float64();
  auto utf8 = arrow::utf8();
  auto i64 = arrow::int64();
  auto s = [](std::string name, TS sig, ReturnTypeFn ret, InvokeFn inv = nullptr, std::vector<std::string> aliases = {}) {
    return make_scalar_udf(std::move(name), std::move(sig), std::move(ret), std::move(inv), Volatility::Immutable,
                           std::move(aliases));
  };
  auto float_fn = [&](const char* name, double (*g)(double)) {
    return s(name, TS::uniform(1, {f64}), fixed_return(f64), [g](const Values& v) -> Result<ScalarValue> {
      if (any_null(v)) return ScalarValue::null_of(arrow::float64());
      return ScalarValue::float64(g(*v[0].as_double()));
    });
  };
  static const std::vector<ScalarUDFPtr> all = [&] {
    std::vector<ScalarUDFPtr> v{
        coalesce(),
        date_trunc(),
        date_part(),
        s("abs", TS::numeric(1), same_as_first_arg(),
          [](const Values& a) { return numeric_unary(a, [](double x) { return std::fabs(x); }); }),
        s("ceil", TS::numeric(1), floor_ceil_type,
          [](const Values& a) { return numeric_unary(a, [](double x) { return std::ceil(x); }); }),
        s("floor", TS::numeric(1), floor_ceil_type,
          [](const Values& a) { return numeric_unary(a, [](double x) { return std::floor(x); }); }),
        s("round", TS::one_of({TS::numeric(1), TS::exact({f64, i64})}), same_as_first_arg(),
          [](const Values& a) -> Result<ScalarValue> {
            if (any_null(a)) return ScalarValue::null_of(a[0].type());
            int64_t digits = a.size() > 1 ? a[1].as_int64().value_or(0) : 0;
            double p = std::pow(10.0, static_cast<double>(digits));
            if (a[0].type()->is_integer()) return a[0];
            double r = std::round(*a[0].as_double() * p) / p;
            return ScalarValue::float64(r).cast_to(a[0].type());
          }),
        s("trunc", TS::one_of({TS::numeric(1), TS::exact({f64, i64})}), same_as_first_arg()),
        s("sign", TS::numeric(1), same_as_first_arg()),
        float_fn("sqrt", [](double x) { return std::sqrt(x); }),
        float_fn("ln", [](double x) { return std::log(x); }),
        float_fn("log10", [](double x) { return std::log10(x); }),
        float_fn("exp", [](double x) { return std::exp(x); }),
        s("log", TS::one_of({TS::uniform(1, {f64}), TS::uniform(2, {f64})}), fixed_return(f64)),
        s("power", TS::uniform(2, {f64}), fixed_return(f64),
          [](const Values& a) -> Result<ScalarValue> {
            if (any_null(a)) return ScalarValue::null_of(arrow::float64());
            return ScalarValue::float64(std::pow(*a[0].as_double(), *a[1].as_double()));
          },
          {"pow"}),
        s("isnan", TS::numeric(1), fixed_return(arrow::boolean())),
        s("upper", TS::string(1), fixed_return(utf8), string_map(upper_text)),
        s("lower", TS::string(1), fixed_return(utf8), string_map(lower_text)),
        s("btrim", TS::one_of({TS::string(1), TS::string(2)}), fixed_return(utf8), string_map(trim_both), {"trim"}),
        s("ltrim", TS::one_of({TS::string(1), TS::string(2)}), fixed_return(utf8), string_map(trim_left)),
        s("rtrim", TS::one_of({TS::string(1), TS::string(2)}), fixed_return(utf8), string_map(trim_right)),
        s("md5", TS::string(1), fixed_return(utf8)),
        s("initcap", TS::string(1), fixed_return(utf8)),
        s("reverse", TS::string(1), fixed_return(utf8)),
        s("character_length", TS::string(1), fixed_return(arrow::int32()),
          [](const Values& a) -> Result<ScalarValue> {
            if (any_null(a)) return ScalarValue::null_of(arrow::int32());
            return ScalarValue::int32(static_cast<int32_t>(code_points(*a[0].as_string()).size()));
          },
          {"length", "char_length", "len"}),
        s("octet_length", TS::string(1), fixed_return(arrow::int32())),
        s("substr", TS::one_of({TS::exact({utf8, i64}), TS::exact({utf8, i64, i64})}), fixed_return(utf8),
          [](const Values& a) -> Result<ScalarValue> {
            if (any_null(a)) return ScalarValue::null_of(arrow::utf8());
            auto cps = code_points(*a[0].as_string());
            int64_t start = *a[1].as_int64() - 1;
            int64_t count = a.size() > 2 ? *a[2].as_int64() : static_cast<int64_t>(cps.size());
            if (count < 0) return Err(HearthError::execution("negative substring length not allowed"));
            // Characters before the first one still count against the length.
            return ScalarValue::utf8(join_points(cps, start, count));
          },
          {"substring"}),
        s("strpos", TS::string(2), fixed_return(arrow::int32()), nullptr, {"instr", "position"}),
        s("left", TS::exact({utf8, i64}), fixed_return(utf8),
          [](const Values& a) -> Result<ScalarValue> {
            if (any_null(a)) return ScalarValue::null_of(arrow::utf8());
            auto cps = code_points(*a[0].as_string());
            int64_t n = *a[1].as_int64();
            if (n < 0) n = std::max<int64_t>(0, static_cast<int64_t>(cps.size()) + n);
            return ScalarValue::utf8(join_points(cps, 0, n));
          }),
        s("right", TS::exact({utf8, i64}), fixed_return(utf8),
          [](const Values& a) -> Result<ScalarValue> {
            if (any_null(a)) return ScalarValue::null_of(arrow::utf8());
            auto cps = code_points(*a[0].as_string());
            int64_t size = static_cast<int64_t>(cps.size());
            int64_t n = *a[1].as_int64();
            int64_t from = n >= 0 ? size - n : -n;
            return ScalarValue::utf8(join_points(cps, std::max<int64_t>(from, 0), size));
          }),
        s("replace", TS::string(3), fixed_return(utf8),
          [](const Values& a) -> Result<ScalarValue> {
            if (any_null(a)) return ScalarValue::null_of(arrow::utf8());
            std::string out = *a[0].as_string();
            const std::string& from = *a[1].as_string();
            const std::string& to = *a[2].as_string();
            if (from.empty()) return ScalarValue::utf8(out);
            for (size_t pos = 0; (pos = out.find(from, pos)) != std::string::npos; pos += to.size()) {
              out.replace(pos, from.size(), to);
            }
            return ScalarValue::utf8(out);
          }),
        s("split_part", TS::exact({utf8, utf8, i64}), fixed_return(utf8)),
        s("concat", TS::variadic_any(), fixed_return(utf8),
          [](const Values& a) -> Result<ScalarValue> {
            std::string out;
            for (const auto& x : a) {
              if (!x.is_null()) out += x.to_string();
            }
            return ScalarValue::utf8(out);
          }),
        s("concat_ws", TS::variadic_any(), fixed_return(utf8)),
        s("starts_with", TS::string(2), fixed_return(arrow::boolean()),
          [](const Values& a) -> Result<ScalarValue> {
            if (any_null(a)) return ScalarValue::boolean(std::nullopt);
            return ScalarValue::boolean(a[0].as_string()->rfind(*a[1].as_string(), 0) == 0);
          }),
        s("ends_with", TS::string(2), fixed_return(arrow::boolean())),
        std::make_shared<CommonTypeScalar>(
            "nullif", 2, 2,
            [](const Values& a) -> Result<ScalarValue> {
              if (!a[0].is_null() && !a[1].is_null() && a[0].compare(a[1]) == 0) return ScalarValue::null_of(a[0].type());
              return a[0];
            }),
        std::make_shared<CommonTypeScalar>(
            "nvl", 2, 2,
            [](const Values& a) -> Result<ScalarValue> { return a[0].is_null() ? a[1] : a[0]; },
            std::vector<std::string>{"ifnull"}),
        std::make_shared<CommonTypeScalar>(
            "greatest", 1, SIZE_MAX,
            [](const Values& a) -> Result<ScalarValue> {
              const ScalarValue* best = nullptr;
              for (const auto& x : a) {
                if (!x.is_null() && (!best || x.compare(*best).value_or(0) > 0)) best = &x;
              }
              return best ? *best : a[0];
            }),
        std::make_shared<CommonTypeScalar>(
            "least", 1, SIZE_MAX,
            [](const Values& a) -> Result<ScalarValue> {
              const ScalarValue* best = nullptr;
              for (const auto& x : a) {
                if (!x.is_null() && (!best || x.compare(*best).value_or(0) < 0)) best = &x;
              }
              return best ? *best : a[0];
            }),
        s("make_date", TS::uniform(3, {arrow::int32()}), fixed_return(arrow::date32())),
        s("to_timestamp", TS::variadic_any(), fixed_return(arrow::timestamp(arrow::TimeUnit::Microsecond))),
        s("to_char", TS::any(2), fixed_return(utf8), nullptr, {"date_format"}),
        make_scalar_udf("now", TS::nullary(), fixed_return(arrow::timestamp(arrow::TimeUnit::Microsecond, "+00:00")),
                        nullptr, Volatility::Stable, {"current_timestamp"}),
        make_scalar_udf("current_date", TS::nullary(), fixed_return(arrow::date32()), nullptr, Volatility::Stable),
        make_scalar_udf("random", TS::nullary(), fixed_return(f64), nullptr, Volatility::Volatile),
        s("arrow_typeof", TS::any(1), fixed_return(utf8)),
        s("arrow_cast", TS::any(2), fixed_return(utf8)),
        s("regexp_match", TS::one_of({TS::string(2), TS::string(3)}), fixed_return(arrow::list(utf8))),
        s("regexp_replace", TS::one_of({TS::string(3), TS::string(4)}), fixed_return(utf8)),
        s("regexp_like", TS::one_of({TS::string(2), TS::string(3)}), fixed_return(arrow::boolean())),
        s("date_bin", TS::variadic_any(), fixed_return(arrow::timestamp(arrow::TimeUnit::Microsecond))),
    };
    return v;
  }();
  return all;
}

std::vector<AggregateUDFPtr> all_aggregate() {
  using TS = TypeSignature;
  auto f64 = arrow::float64();
  auto a = [](std::string name, TS sig, ReturnTypeFn ret, std::vector<std::string> aliases = {}) {
    return make_aggregate_udf(std::move(name), std::move(sig), std::move(ret), nullptr, true, std::move(aliases));
  };
  static const std::vector<AggregateUDFPtr> all = {
      count(),
      sum(),
      avg(),
      min(),
      max(),
      a("stddev", TS::numeric(1), fixed_return(f64), {"stddev_samp"}),
      a("stddev_pop", TS::numeric(1), fixed_return(f64)),
      a("var", TS::numeric(1), fixed_return(f64), {"var_samp", "variance"}),
      a("var_pop", TS::numeric(1), fixed_return(f64)),
      a("median", TS::numeric(1), same_as_first_arg()),
      a("approx_distinct", TS::any(1), fixed_return(arrow::uint64())),
      a("approx_percentile_cont", TS::one_of({TS::exact({f64, f64}), TS::exact({f64, f64, arrow::int64()})}),
        same_as_first_arg()),
      a("string_agg", TS::string(2), fixed_return(arrow::utf8())),
      a("array_agg", TS::any(1),
        [](const Args& args) -> Result<DataTypePtr> { return arrow::list(args.at(0)); }),
      a("bool_and", TS::exact({arrow::boolean()}), fixed_return(arrow::boolean())),
      a("bool_or", TS::exact({arrow::boolean()}), fixed_return(arrow::boolean())),
      a("bit_and", TS::numeric(1), same_as_first_arg()),
      a("bit_or", TS::numeric(1), same_as_first_arg()),
      a("bit_xor", TS::numeric(1), same_as_first_arg()),
      a("first_value", TS::any(1), same_as_first_arg()),
      a("last_value", TS::any(1), same_as_first_arg()),
      make_aggregate_udf("grouping", TS::variadic_any(), fixed_return(arrow::int32()), nullptr, false),
  };
  return all;
}

std::vector<WindowUDFPtr> all_window() {
  using TS = TypeSignature;
  static const std::vector<WindowUDFPtr> all = {
      make_window_udf("row_number", TS::nullary(), fixed_return(arrow::uint64()), false),
      make_window_udf("rank", TS::nullary(), fixed_return(arrow::uint64()), false),
      make_window_udf("dense_rank", TS::nullary(), fixed_return(arrow::uint64()), false),
      make_window_udf("percent_rank", TS::nullary(), fixed_return(arrow::float64()), false),
      make_window_udf("cume_dist", TS::nullary(), fixed_return(arrow::float64()), false),
      make_window_udf("ntile", TS::exact({arrow::int64()}), fixed_return(arrow::uint64())),
      make_window_udf("lag", TS::one_of({TS::any(1), TS::any(2), TS::any(3)}), same_as_first_arg()),
      make_window_udf("lead", TS::one_of({TS::any(1), TS::any(2), TS::any(3)}), same_as_first_arg()),
      make_window_udf("first_value", TS::any(1), same_as_first_arg()),
      make_window_udf("last_value", TS::any(1), same_as_first_arg()),
      make_window_udf("nth_value", TS::any(2), same_as_first_arg()),
  };
  return all;
}

}  // namespace quayside::hearth::builtins
