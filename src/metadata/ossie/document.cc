#include "metadata/ossie/document.h"

#include <array>

namespace quayside::metadata::ossie {

namespace {

constexpr std::array<std::string_view, 10> kDataTypeNames = {
    "String", "Integer", "Decimal", "Float", "Boolean", "Date", "Time", "DateTime", "DateTimeTz", "Opaque"};

constexpr std::array<std::string_view, 12> kDialectNames = {
    "ANSI_SQL", "SNOWFLAKE", "MDX",         "TABLEAU", "DATABRICKS",    "MAQL",
    "BIGQUERY", "SIGMA",     "THOUGHTSPOT", "DAX",     "HOLISTICS_AQL", "OSSIE_SQL_2026"};

}  // namespace

std::string_view to_string(OssieDataType type) { return kDataTypeNames[static_cast<std::size_t>(type)]; }

std::string_view to_string(OssieDialect dialect) { return kDialectNames[static_cast<std::size_t>(dialect)]; }

std::optional<OssieDataType> parse_data_type(std::string_view text) {
  for (std::size_t i = 0; i < kDataTypeNames.size(); ++i) {
    if (kDataTypeNames[i] == text) return static_cast<OssieDataType>(i);
  }
  return std::nullopt;
}

std::optional<OssieDialect> parse_dialect(std::string_view text) {
  for (std::size_t i = 0; i < kDialectNames.size(); ++i) {
    if (kDialectNames[i] == text) return static_cast<OssieDialect>(i);
  }
  return std::nullopt;
}

const std::vector<OssieDataType>& all_data_types() {
  static const std::vector<OssieDataType> kAll = [] {
    std::vector<OssieDataType> all;
    for (std::size_t i = 0; i < kDataTypeNames.size(); ++i) all.push_back(static_cast<OssieDataType>(i));
    return all;
  }();
  return kAll;
}

const std::vector<OssieDialect>& all_dialects() {
  static const std::vector<OssieDialect> kAll = [] {
    std::vector<OssieDialect> all;
    for (std::size_t i = 0; i < kDialectNames.size(); ++i) all.push_back(static_cast<OssieDialect>(i));
    return all;
  }();
  return kAll;
}

}  // namespace quayside::metadata::ossie
