/*
 * Checks the function registry, argument coercion, return types, operator type rules and built-in
 * accumulators against fixed expected results. Tests that need named functions build a registry
 * with FunctionRegistry::with_builtins() and look them up there before asking for coerced
 * arguments or return types. Types and values are mostly compared through their printed text, so a
 * change in how a type prints fails these tests as surely as a change in the type itself. The two
 * coercion tests loop over tables in which an unset optional marks a combination that has to be
 * refused.
 */
#include <gtest/gtest.h>

#include "hearth/expr.h"
#include "hearth/function_registry.h"
#include "hearth/type_coercion.h"

namespace quayside::hearth {
namespace {

using arrow::DataTypePtr;

// The separator goes in only once out has text, so Utf8 and Int64 come out as "Utf8, Int64" with
// no leading comma. The expected strings in the coercion table use this same form.
std::string types_text(const std::vector<DataTypePtr>& types) {
  std::string out;
  for (const auto& t : types) out += (out.empty() ? "" : ", ") + t->to_string();
  return out;
}

TEST(FunctionRegistryTest, LookupIsCaseInsensitiveAndKnowsAliases) {
  auto r = FunctionRegistry::with_builtins();
  // This compares pointers, not names: the registry has to hand out the very object that
  // builtins::sum() returns, and that function has to return the same object on every call.
  EXPECT_EQ(r.aggregate("SUM"), builtins::sum());
  EXPECT_EQ(r.aggregate("Mean"), builtins::avg());
  // An alias leads to the function registered under its main name, so name() gives "substr" and
  // not the text that was looked up.
  EXPECT_EQ(r.scalar("SUBSTRING")->name(), "substr");
  EXPECT_EQ(r.window("ROW_NUMBER")->name(), "row_number");
  // An unknown name gives null instead of an error, so a caller has to test the pointer before
  // using it.
  EXPECT_EQ(r.scalar("no_such_function"), nullptr);
  // Names the session set-up removes must exist as built-ins.
  for (const char* name : {"arrow_typeof", "arrow_cast", "regexp_match", "date_bin"}) {
    EXPECT_NE(r.scalar(name), nullptr) << name;
  }
  for (const char* name : {"string_agg", "array_agg", "var", "bool_and", "bool_or", "bit_xor", "bit_and", "bit_or",
                           "median", "approx_percentile_cont"}) {
    EXPECT_NE(r.aggregate(name), nullptr) << name;
  }
}

TEST(FunctionRegistryTest, RegisterReplacesAndRemoveDropsAliases) {
  auto r = FunctionRegistry::with_builtins();
  auto measure = make_aggregate_udf("measure", TypeSignature::any(1), same_as_first_arg());
  // Registering returns the function that was displaced, and null when the name was free.
  EXPECT_EQ(r.register_aggregate(measure), nullptr);
  // The upper-case name has to land on the same entry as "measure". If names were not folded on
  // registration, both functions would stay and the lookup below would still find the first.
  auto measure2 = make_aggregate_udf("MEASURE", TypeSignature::any(1), same_as_first_arg());
  EXPECT_EQ(r.register_aggregate(measure2), measure);
  EXPECT_EQ(r.aggregate("measure"), measure2);

  auto var = r.aggregate("var");
  ASSERT_NE(var, nullptr);
  // Removal goes by any letter case and returns the removed function. Its alias var_samp has to go
  // with it, or a lookup by alias would still reach a function that was dropped.
  EXPECT_EQ(r.remove_aggregate("VAR"), var);
  EXPECT_EQ(r.aggregate("var"), nullptr);
  EXPECT_EQ(r.aggregate("var_samp"), nullptr);
  EXPECT_EQ(r.remove_aggregate("var"), nullptr);
  // var_pop is a function of its own, not an alias of var, so it stays.
  EXPECT_NE(r.aggregate("var_pop"), nullptr);
}

TEST(FunctionSignatureTest, ArgumentCoercion) {
  auto r = FunctionRegistry::with_builtins();
  struct Case {
    const FunctionBase* func;
    std::vector<DataTypePtr> args;
    std::optional<std::string> coerced;  // none = planning error
  };
  // The table holds raw pointers, so the registry r has to outlive it. The rows show three
  // behaviours: a type that already fits is kept (sum keeps Int32), a fixed parameter type widens
  // its argument (sqrt turns Int64 into Float64, substr turns an Int32 position into Int64), and
  // coalesce brings all its arguments to one type, so Int32, Float64 and Null all become Float64.
  // A wrong argument count is refused just like a wrong type.
  const Case cases[] = {
      {r.aggregate("sum").get(), {arrow::int32()}, "Int32"},
      {r.aggregate("sum").get(), {arrow::utf8()}, std::nullopt},
      {r.scalar("sqrt").get(), {arrow::int64()}, "Float64"},
      {r.scalar("upper").get(), {arrow::large_utf8()}, "LargeUtf8"},
      {r.scalar("upper").get(), {arrow::int64()}, std::nullopt},
      {r.scalar("substr").get(), {arrow::utf8(), arrow::int32()}, "Utf8, Int64"},
      {r.scalar("substr").get(), {arrow::utf8(), arrow::int32(), arrow::int8()}, "Utf8, Int64, Int64"},
      {r.scalar("substr").get(), {arrow::utf8()}, std::nullopt},
      {r.scalar("coalesce").get(), {arrow::int32(), arrow::float64(), arrow::null()}, "Float64, Float64, Float64"},
      {r.scalar("coalesce").get(), {arrow::int32(), arrow::boolean()}, std::nullopt},
      {r.scalar("date_trunc").get(), {arrow::utf8(), arrow::utf8()}, "Utf8, Timestamp(Microsecond, None)"},
      {r.scalar("date_trunc").get(), {arrow::utf8(), arrow::date32()}, "Utf8, Date32"},
      {r.scalar("now").get(), {}, ""},
      {r.scalar("now").get(), {arrow::int64()}, std::nullopt},
      {r.aggregate("count").get(), {arrow::utf8(), arrow::int64()}, "Utf8, Int64"},
      {r.scalar("round").get(), {arrow::float32()}, "Float32"},
      {r.scalar("round").get(), {arrow::float64(), arrow::int32()}, "Float64, Int64"},
  };
  for (const auto& c : cases) {
    auto res = coerce_arguments(*c.func, c.args);
    if (c.coerced) {
      // The fatal form is needed because the next line reads the value, which exists only on
      // success. The message carries the function and its argument types, since the loop gives no
      // other hint of the failing row.
      ASSERT_TRUE(res.ok()) << c.func->name() << "(" << types_text(c.args) << "): " << res.error().to_string();
      EXPECT_EQ(types_text(*res), *c.coerced) << c.func->name();
    } else {
      ASSERT_FALSE(res.ok()) << c.func->name() << "(" << types_text(c.args) << ")";
      EXPECT_EQ(res.error().kind(), ErrorKind::Plan);
    }
  }
  // The full text is pinned once: it names the function, the types that were given and the
  // signature that would be accepted.
  auto err = coerce_arguments(*r.aggregate("sum"), {arrow::utf8()});
  EXPECT_EQ(err.error().to_string(),
            "Error during planning: Function 'sum' cannot be called with argument types (Utf8); it accepts (Numeric)");
}

TEST(FunctionSignatureTest, ReturnTypes) {
  auto r = FunctionRegistry::with_builtins();
  EXPECT_EQ(r.aggregate("sum")->return_type({arrow::int32()}).value()->to_string(), "Int64");
  // The sum gets ten more digits of precision and keeps its scale: (10, 2) becomes (20, 2).
  EXPECT_EQ(r.aggregate("sum")->return_type({arrow::decimal128(10, 2)}).value()->to_string(), "Decimal128(20, 2)");
  EXPECT_EQ(r.aggregate("avg")->return_type({arrow::int32()}).value()->to_string(), "Float64");
  // The average gains four digits after the point, and precision grows by the same four so that no
  // integer digits are lost: (10, 2) becomes (14, 6), with eight integer digits in both.
  EXPECT_EQ(r.aggregate("avg")->return_type({arrow::decimal128(10, 2)}).value()->to_string(), "Decimal128(14, 6)");
  EXPECT_EQ(r.aggregate("count")->return_type({arrow::utf8()}).value()->to_string(), "Int64");
  // A count over no rows is 0, not NULL, so the result column can be declared non-null.
  EXPECT_FALSE(r.aggregate("count")->nullable());
  EXPECT_EQ(r.window("row_number")->return_type({}).value()->to_string(), "UInt64");
}

TEST(CoercionTest, ComparisonAndArithmeticTypes) {
  struct Case {
    DataTypePtr l, r;
    std::optional<std::string> common;
  };
  // The common type has to hold the values of both sides. UInt32 with Int32 needs Int64, and
  // UInt64 with a signed type needs 20 decimal digits. For decimals, the larger integer part and
  // the larger scale are combined: (10, 2) and (5, 4) have 8 and 1 integer digits, so the result
  // is 8 + 4 = 12 digits with scale 4. Int64 counts as 20 integer digits, which gives (22, 2).
  // Text gives way to the other side's number or date.
  const Case cases[] = {
      {arrow::int32(), arrow::int64(), "Int64"},
      {arrow::uint32(), arrow::int32(), "Int64"},
      {arrow::uint64(), arrow::int8(), "Decimal128(20, 0)"},
      {arrow::float32(), arrow::float64(), "Float64"},
      {arrow::float32(), arrow::int16(), "Float32"},
      {arrow::int64(), arrow::decimal128(10, 2), "Decimal128(22, 2)"},
      {arrow::decimal128(10, 2), arrow::decimal128(5, 4), "Decimal128(12, 4)"},
      {arrow::utf8(), arrow::int64(), "Int64"},
      {arrow::utf8(), arrow::date32(), "Date32"},
      {arrow::utf8(), arrow::large_utf8(), "LargeUtf8"},
      {arrow::null(), arrow::boolean(), "Boolean"},
      {arrow::date32(), arrow::timestamp(arrow::TimeUnit::Microsecond), "Timestamp(Microsecond, None)"},
      {arrow::boolean(), arrow::int64(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = comparison_coercion(c.l, c.r);
    if (c.common) {
      ASSERT_TRUE(t.has_value()) << c.l->to_string() << " vs " << c.r->to_string();
      EXPECT_EQ((*t)->to_string(), *c.common);
    } else {
      EXPECT_FALSE(t.has_value());
    }
  }
  // The result fits Int32 taken as Decimal128(10, 0): scale 2 + 10 + 1 = 13, and precision 10 - 2
  // + 0 + 13 = 21.
  auto div = binary_operator_types(arrow::decimal128(10, 2), Operator::Divide, arrow::int32());
  ASSERT_TRUE(div.ok());
  EXPECT_EQ(div->ret->to_string(), "Decimal128(21, 13)");
  // Concatenation turns the number into text, the reverse of a comparison, where text gives way to
  // the number.
  auto concat = binary_operator_types(arrow::int64(), Operator::StringConcat, arrow::utf8());
  EXPECT_EQ(concat->lhs->to_string(), "Utf8");
  // AND does not turn a number into a boolean, so this is an error, and its text shows both
  // operand types.
  auto bad = binary_operator_types(arrow::int64(), Operator::And, arrow::boolean());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(),
            "Error during planning: Cannot infer common argument type for logical operation Int64 AND Boolean");
}

TEST(AccumulatorTest, CommonAggregatesCompute) {
  // Accumulators take rows of argument values, so each value becomes a row with one column: 2 and
  // 5 turn into {{2}, {5}}.
  auto rows = [](std::vector<ScalarValue> values) {
    std::vector<std::vector<ScalarValue>> out;
    for (auto& v : values) out.push_back({v});
    return out;
  };
  // Takes a function through its whole life: derive the return type, create the accumulator with
  // it, feed all rows in one update, then evaluate. The update is checked with EXPECT because the
  // fatal form cannot be used in a lambda that returns a value.
  auto run = [&](const AggregateUDFPtr& f, const DataTypePtr& in, std::vector<ScalarValue> values, bool distinct = false) {
    auto ret = f->return_type({in}).value();
    auto acc = f->create_accumulator({ret, {in}, distinct}).value();
    EXPECT_TRUE(acc->update(rows(std::move(values))).ok());
    return acc->evaluate().value().to_typed_string();
  };
  auto null64 = ScalarValue::null_of(arrow::int64());
  EXPECT_EQ(run(builtins::sum(), arrow::int64(), {ScalarValue::int64(2), null64, ScalarValue::int64(5)}), "Int64(7)");
  // With nothing but nulls the sum is NULL, not 0, so the accumulator has to remember whether it
  // has seen a value.
  EXPECT_EQ(run(builtins::sum(), arrow::int64(), {null64}), "Int64(NULL)");
  EXPECT_EQ(run(builtins::avg(), arrow::int64(), {ScalarValue::int64(1), ScalarValue::int64(2)}), "Float64(1.5)");
  // The decimals are given unscaled: 100 with scale 2 is 1.00 and 200 is 2.00. Their average
  // prints with the six decimals of the return type.
  EXPECT_EQ(run(builtins::avg(), arrow::decimal128(10, 2),
                {ScalarValue::decimal128(100, 10, 2), ScalarValue::decimal128(200, 10, 2)}),
            "Decimal128(1.500000, 14, 6)");
  // The null is not counted, while the repeated 1 is. The next check sets the distinct flag, and
  // the two equal values count once.
  EXPECT_EQ(run(builtins::count(), arrow::int64(), {ScalarValue::int64(1), null64, ScalarValue::int64(1)}), "Int64(2)");
  EXPECT_EQ(run(builtins::count(), arrow::int64(), {ScalarValue::int64(1), ScalarValue::int64(1)}, true), "Int64(1)");
  EXPECT_EQ(run(builtins::max(), arrow::utf8(), {ScalarValue::utf8("b"), ScalarValue::utf8("c"), ScalarValue::utf8("a")}),
            "Utf8(\"c\")");
  EXPECT_EQ(run(builtins::min(), arrow::float64(), {ScalarValue::float64(2.5), ScalarValue::float64(-1)}),
            "Float64(-1.0)");

  // Partial states merge into the same answer.
  auto ret = builtins::sum()->return_type({arrow::int64()}).value();
  auto a = builtins::sum()->create_accumulator({ret, {arrow::int64()}, false}).value();
  auto b = builtins::sum()->create_accumulator({ret, {arrow::int64()}, false}).value();
  ASSERT_TRUE(a->update(rows({ScalarValue::int64(1)})).ok());
  ASSERT_TRUE(b->update(rows({ScalarValue::int64(2)})).ok());
  // state() gives one row of partial results and merge() takes a list of such rows, hence the
  // braces. The accumulator a keeps its own 1 and adds the 2 from b.
  ASSERT_TRUE(a->merge({b->state().value()}).ok());
  EXPECT_EQ(a->evaluate().value().to_typed_string(), "Int64(3)");
}

}  // namespace
}  // namespace quayside::hearth
