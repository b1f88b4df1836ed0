#pragma once
// The plan-to-SQL side of a platform dialect: the engine unparser's hooks,
// answered from the platform dialect's settings. The Postgres family takes
// the engine's Postgres hooks for ROUND and zoned timestamps.
#include "hearth/unparser/dialect.h"
#include "sql/platform/sql_platform.h"

namespace quayside::sql::platform {

class PlatformUnparserDialect final : public hearth::unparser::UnparserDialect {
 public:
  explicit PlatformUnparserDialect(const PlatformDialect& dialect);

  std::string name() const override { return std::string(dialect_.name()); }
  std::optional<char> identifier_quote_style(std::string_view identifier) const override;
  bool supports_nulls_first_in_sort() const override { return settings().supports_nulls_first_last; }
  bool use_timestamp_for_date64() const override { return settings().date64_cast == "TIMESTAMP"; }
  hearth::unparser::IntervalStyle interval_style() const override;
  sqlparser::DataType float64_ast_dtype() const override { return float64_; }
  sqlparser::DataType utf8_cast_dtype() const override { return utf8_; }
  sqlparser::DataType large_utf8_cast_dtype() const override { return large_utf8_; }
  sqlparser::DataType int64_cast_dtype() const override { return int64_; }
  sqlparser::DataType int32_cast_dtype() const override { return int32_; }
  sqlparser::DataType date32_cast_dtype() const override { return date32_; }
  sqlparser::DataType timestamp_cast_dtype(arrow::TimeUnit unit,
                                           const std::optional<std::string>& time_zone) const override;
  bool supports_column_alias_in_table_alias() const override {
    return settings().supports_column_alias_in_table_alias;
  }
  bool requires_derived_table_alias() const override { return settings().requires_derived_table_alias; }
  hearth::Result<std::optional<sqlparser::Expr>> scalar_function_to_sql_overrides(
      hearth::unparser::Unparser& unparser, std::string_view func_name,
      const std::vector<hearth::ExprPtr>& args) const override;
  bool window_func_support_window_frame(std::string_view func_name, const hearth::WindowFrameBound& start,
                                        const hearth::WindowFrameBound& end) const override;
  hearth::unparser::CharacterLengthStyle character_length_style() const override {
    return settings().character_length_as_length ? hearth::unparser::CharacterLengthStyle::Length
                                                 : hearth::unparser::CharacterLengthStyle::CharacterLength;
  }
  std::optional<std::string> timestamp_with_tz_to_string(int64_t value, arrow::TimeUnit unit,
                                                         const std::string& time_zone) const override;

 private:
  const UnparserSettings& settings() const { return dialect_.unparser_settings(); }

  const PlatformDialect& dialect_;
  sqlparser::DataType float64_, utf8_, large_utf8_, int64_, int32_, date32_, timestamp_, timestamp_tz_;
};

}  // namespace quayside::sql::platform
