#include "metadata/smdl/keywords.h"

#include <fmt/format.h>

#include "util/utf8.h"
#include "util/unicode.h"

#include <optional>
#include <utility>
#include <vector>

namespace quayside::metadata::smdl {

namespace {

template <typename T>
Result<T, std::string> lookup(std::string_view text,
                              const std::vector<std::pair<std::string_view, T>>& table,
                              std::string_view miss) {
  const std::string lowered = util::to_lower(text);
  for (const auto& [spelling, value] : table) {
    if (lowered == spelling) return value;
  }
  return Err(fmt::format("{}{}", miss, text));
}

std::string_view trim(std::string_view text) { return util::utf8::trim_white_space(text); }

}  // namespace

Result<DataType, std::string> parse_data_type(std::string_view text) {
  static const std::vector<std::pair<std::string_view, DataType>> kTable = {
      {"integer", DataType::Integer}, {"float", DataType::Float}, {"number", DataType::Number},
      {"decimal", DataType::Decimal}, {"text", DataType::Text},   {"date", DataType::Date},
      {"datetime", DataType::Datetime}, {"bool", DataType::Boolean}};
  return lookup(text, kTable, "Unknown data type: ");
}

Result<JoinType, std::string> parse_join_type(std::string_view text) {
  static const std::vector<std::pair<std::string_view, JoinType>> kTable = {
      {"one_to_one", JoinType::OneToOne},   {"one-to-one", JoinType::OneToOne},
      {"onetoone", JoinType::OneToOne},     {"one_to_many", JoinType::OneToMany},
      {"one-to-many", JoinType::OneToMany}, {"onetomany", JoinType::OneToMany},
      {"many_to_one", JoinType::ManyToOne}, {"many-to-one", JoinType::ManyToOne},
      {"manytoone", JoinType::ManyToOne}};
  return lookup(text, kTable, "Unknown join type: ");
}

Result<AggregationType, std::string> parse_aggregation_type(std::string_view text) {
  static const std::vector<std::pair<std::string_view, AggregationType>> kTable = {
      {"sum", AggregationType::Sum},
      {"count", AggregationType::Count},
      {"count_distinct", AggregationType::CountDistinct},
      {"avg", AggregationType::Avg},
      {"min", AggregationType::Min},
      {"max", AggregationType::Max},
      {"median", AggregationType::Median},
      {"custom", AggregationType::Custom}};
  return lookup(text, kTable, "Unknown aggregation type: ");
}

std::optional<ParameterValueType> parameter_value_type_from_name(std::string_view text) {
  if (text == "text") return ParameterValueType::Text;
  if (text == "number") return ParameterValueType::Number;
  if (text == "bool") return ParameterValueType::Bool;
  return std::nullopt;
}

Result<std::string, std::string> extract_target_entity(std::string_view join_expression,
                                                       std::string_view source_entity) {
  // Only the text before the first "=" and between the first and second
  // count; ">=" and friends split like "=".
  const size_t first_eq = join_expression.find('=');
  if (first_eq == std::string_view::npos) {
    return Err(fmt::format("Invalid join expression format: {}", join_expression));
  }
  const size_t second_eq = join_expression.find('=', first_eq + 1);
  const std::string_view left = trim(join_expression.substr(0, first_eq));
  const std::string_view right =
      trim(join_expression.substr(first_eq + 1, second_eq == std::string_view::npos
                                                     ? std::string_view::npos
                                                     : second_eq - first_eq - 1));
  auto qualifier = [](std::string_view side) -> std::optional<std::string_view> {
    const size_t dot = side.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return trim(side.substr(0, dot));
  };
  const auto left_entity = qualifier(left);
  const auto right_entity = qualifier(right);
  if (!left_entity || !right_entity) {
    return Err(fmt::format("Could not extract target entity from: {}", join_expression));
  }
  if (*left_entity == source_entity) return std::string(*right_entity);
  if (*right_entity == source_entity) return std::string(*left_entity);
  return std::string(*right_entity);
}

}  // namespace quayside::metadata::smdl
