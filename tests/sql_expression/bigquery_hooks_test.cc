// BigQuery model expressions: bare date parts are made bindable and
// BigQuery's own date functions type-check through the typing shims.
#include <gtest/gtest.h>

#include "hearth/schema.h"
#include "sql/expression/expr_parser.h"
#include "sql/expression/function_registry.h"
#include "sql/platform/registry.h"

namespace quayside::sql {
namespace {

hearth::QualifiedSchemaPtr dates_schema() {
  return *hearth::QualifiedSchema::from_arrow(arrow::schema({
      arrow::field("a", arrow::date32()), arrow::field("b", arrow::date32()),
      arrow::field("ts", arrow::timestamp(arrow::TimeUnit::Nanosecond)),
      arrow::field("te", arrow::timestamp(arrow::TimeUnit::Nanosecond)), arrow::field("d", arrow::date32()),
      arrow::field("t", arrow::time64(arrow::TimeUnit::Nanosecond)),
      arrow::field("u", arrow::time64(arrow::TimeUnit::Nanosecond))}));
}

TEST(BigQueryModelExpressions, DateFunctionsBindAndType) {
  auto platform = *platform::platform_for("bigquery");
  auto registry = SemanticFunctionRegistry::for_platform(*platform);
  ASSERT_TRUE(registry.ok());
  auto schema = dates_schema();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DATE_DIFF(a, b, DAY)", "Int64"},
      {"date_diff(a, b, week)", "Int64"},
      {"TIMESTAMP_DIFF(ts, te, hour)", "Int64"},
      {"DATETIME_DIFF(ts, te, MINUTE)", "Int64"},
      {"TIME_DIFF(t, u, SECOND)", "Int64"},
      {"LAST_DAY(d, QUARTER)", "Date64"},
      {"LAST_DAY(ts)", "Date64"},
      {"DATE_TRUNC(d, MONTH)", ""},
      {"DATE_TRUNC(ts, Microsecond)", ""},
  };
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text);
    auto expr = parse_sql_expr_with_platform(registry->functions(), text, "bigquery");
    ASSERT_TRUE(expr.ok()) << expr.error().to_string();
    auto typed = (*expr)->get_type(*schema);
    ASSERT_TRUE(typed.ok()) << typed.error().to_string();
    if (!type.empty()) {
      EXPECT_EQ((*typed)->to_string(), type);
    }
  }
  // MONTH is a date part, not a column: the truncation binds without one.
  auto trunc = parse_sql_expr_with_platform(registry->functions(), "DATE_TRUNC(d, MONTH)", "bigquery");
  ASSERT_TRUE(trunc.ok());
  EXPECT_EQ((*trunc)->to_string().find("MONTH"), std::string::npos) << (*trunc)->to_string();
  EXPECT_NE((*trunc)->to_string().find("month"), std::string::npos) << (*trunc)->to_string();
}

TEST(BigQueryModelExpressions, ShimsAreNotExecutable) {
  auto platform = *platform::platform_for("bigquery");
  std::vector<platform::TypingShim> shims;
  ASSERT_TRUE(platform->register_expression_typing_shims(shims).ok());
  std::vector<std::string> names;
  for (const auto& shim : shims) {
    ASSERT_EQ(shim.kind(), platform::TypingShim::Kind::Scalar);
    const auto& f = std::get<hearth::ScalarUDFPtr>(shim.function);
    names.push_back(f->name());
    EXPECT_EQ(f->volatility(), hearth::Volatility::Volatile);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"date_diff", "datetime_diff", "timestamp_diff", "time_diff", "last_day"}));
  auto result = std::get<hearth::ScalarUDFPtr>(shims[0].function)
                    ->invoke({hearth::ScalarValue::date32(1), hearth::ScalarValue::date32(2), hearth::ScalarValue::utf8("day")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "BigQuery typing shim 'date_diff' is not executable");
  // Other platforms add none.
  std::vector<platform::TypingShim> none;
  ASSERT_TRUE((*platform::platform_for("snowflake"))->register_expression_typing_shims(none).ok());
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quayside::sql
