#include "sql/platform/platform_unparser_dialect.h"

#include "sql/platform/dialects.h"
#include "sqlparser/parser.h"

namespace quayside::sql::platform {

namespace {

// Type names in the settings are SQL text; they are read once here.
sqlparser::DataType type_from_text(const std::string& text) {
  sqlparser::Parser parser(sqlparser::generic_dialect());
  if (parser.tokenize(text).ok()) {
    auto type = parser.parse_data_type();
    if (type.ok() && parser.at_eof()) return *type;
  }
  return sqlparser::DataType::custom(text);
}

}  // namespace

PlatformUnparserDialect::PlatformUnparserDialect(const PlatformDialect& dialect)
    : dialect_(dialect),
      float64_(type_from_text(dialect.unparser_settings().float64_cast)),
      utf8_(type_from_text(dialect.unparser_settings().utf8_cast)),
      large_utf8_(type_from_text(dialect.unparser_settings().large_utf8_cast)),
      int64_(type_from_text(dialect.unparser_settings().int64_cast)),
      int32_(type_from_text(dialect.unparser_settings().int32_cast)),
      date32_(type_from_text(dialect.unparser_settings().date32_cast)),
      timestamp_(type_from_text(dialect.unparser_settings().timestamp_cast)),
      timestamp_tz_(type_from_text(dialect.unparser_settings().timestamp_tz_cast)) {}

std::optional<char> PlatformUnparserDialect::identifier_quote_style(std::string_view identifier) const {
  if (settings().identifier_quoting == UnparserSettings::IdentifierQuoting::WhenNeeded &&
      settings().identifier_needs_quotes && !settings().identifier_needs_quotes(identifier)) {
    return std::nullopt;
  }
  return settings().identifier_quote;
}

hearth::unparser::IntervalStyle PlatformUnparserDialect::interval_style() const {
  switch (settings().interval_style) {
    case UnparserSettings::IntervalStyle::SqlStandard:
      return hearth::unparser::IntervalStyle::SqlStandard;
    case UnparserSettings::IntervalStyle::MySql:
      return hearth::unparser::IntervalStyle::MySql;
    case UnparserSettings::IntervalStyle::PostgresVerbose:
      break;
  }
  return hearth::unparser::IntervalStyle::PostgresVerbose;
}

sqlparser::DataType PlatformUnparserDialect::timestamp_cast_dtype(arrow::TimeUnit,
                                                                  const std::optional<std::string>& time_zone) const {
  return time_zone ? timestamp_tz_ : timestamp_;
}

hearth::Result<std::optional<sqlparser::Expr>> PlatformUnparserDialect::scalar_function_to_sql_overrides(
    hearth::unparser::Unparser& unparser, std::string_view func_name, const std::vector<hearth::ExprPtr>& args) const {
  if (settings().postgres_function_forms) {
    return hearth::unparser::postgres_unparser_dialect().scalar_function_to_sql_overrides(unparser, func_name, args);
  }
  if (settings().function_overrides) return settings().function_overrides(unparser, func_name, args);
  return std::optional<sqlparser::Expr>{};
}

bool PlatformUnparserDialect::window_func_support_window_frame(std::string_view func_name,
                                                               const hearth::WindowFrameBound& start,
                                                               const hearth::WindowFrameBound& end) const {
  if (settings().frameless_ranking_functions) {
    static constexpr std::string_view kFrameless[] = {"lag", "lead", "rank", "ntile", "cume_dist",
                                                       "row_number", "dense_rank", "percent_rank"};
    for (auto name : kFrameless) {
      if (name == func_name) return false;
    }
    return true;
  }
  return hearth::unparser::UnparserDialect::window_func_support_window_frame(func_name, start, end);
}

std::optional<std::string> PlatformUnparserDialect::timestamp_with_tz_to_string(int64_t value, arrow::TimeUnit unit,
                                                                                const std::string& time_zone) const {
  if (settings().postgres_function_forms) {
    return hearth::unparser::postgres_unparser_dialect().timestamp_with_tz_to_string(value, unit, time_zone);
  }
  if (settings().zoned_timestamp_text) return settings().zoned_timestamp_text(value, unit, time_zone);
  return std::nullopt;
}

}  // namespace quayside::sql::platform
