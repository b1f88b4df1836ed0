#include "sql/analyzer_rules/measure_validation_rule.h"

#include <fmt/format.h>

#include "hearth/tree_node.h"
#include "util/ascii.h"

namespace quayside::sql::analyzer_rules {

namespace {

bool is_measure_call(const hearth::AggregateFunction& call) {
  return call.func && util::equals_ignoring_ascii_case(call.func->name(), "measure");
}

}  // namespace

std::vector<ColumnInfo> QueryAnalysis::get_dimensions() const {
  std::vector<ColumnInfo> out;
  for (const auto& column : columns) {
    if (column.kind == ColumnKind::Dimension) out.push_back(column);
  }
  return out;
}

std::vector<ColumnInfo> QueryAnalysis::get_measures() const {
  std::vector<ColumnInfo> out;
  for (const auto& column : columns) {
    if (column.kind == ColumnKind::Measure) out.push_back(column);
  }
  return out;
}

std::string MeasureValidationRule::debug_string() const {
  return fmt::format("MeasureValidationRule {{ metadata: {:?} }}", metadata_->catalog_name());
}

hearth::Result<AliasMap> MeasureValidationRule::collect_alias_map(const hearth::LogicalPlanPtr& plan) const {
  AliasMap aliases;
  QUAYSIDE_TRY(hearth::visit_plan(plan, [&](const hearth::LogicalPlanPtr& node) -> hearth::Result<hearth::TreeNodeRecursion> {
    if (const auto* alias = node->as<hearth::SubqueryAlias>()) {
      if (const auto* scan = alias->input->as<hearth::TableScan>()) {
        const std::string& table = scan->table_name.table();
        if (metadata_->find_entity(table) != nullptr) aliases.insert_or_assign(alias->alias.table(), table);
      }
    }
    return hearth::TreeNodeRecursion::Continue;
  }));
  return aliases;
}

std::string MeasureValidationRule::resolve_entity_name(const std::string& qualifier, const AliasMap& aliases) {
  auto found = aliases.find(qualifier);
  return found != aliases.end() ? found->second : qualifier;
}

ColumnKind MeasureValidationRule::classify_column(const std::string& entity_name, const std::string& column) const {
  const metadata::Entity* entity = metadata_->find_entity(entity_name);
  if (entity == nullptr) return ColumnKind::Unknown;
  for (const auto& dimension : entity->dimensions) {
    if (dimension.name == column) return ColumnKind::Dimension;
  }
  for (const auto& measure : entity->measures) {
    if (measure.name == column) return ColumnKind::Measure;
  }
  return ColumnKind::Unknown;
}

std::string MeasureValidationRule::generate_suggestion(const std::vector<ColumnInfo>& columns) {
  std::vector<std::string> items;
  size_t dimensions = 0;
  for (const auto& column : columns) {
    if (column.kind == ColumnKind::Dimension) {
      items.push_back(column.name);
      ++dimensions;
    }
  }
  for (const auto& column : columns) {
    if (column.kind == ColumnKind::Measure) items.push_back(fmt::format("MEASURE({})", column.name));
  }
  const std::string source = columns.empty() ? "table" : columns.front().entity;
  if (dimensions == 0) return fmt::format("SELECT {} FROM {}", fmt::join(items, ", "), source);
  std::vector<std::string> positions;
  for (size_t i = 1; i <= dimensions; ++i) positions.push_back(std::to_string(i));
  return fmt::format("SELECT {} FROM {} GROUP BY {}", fmt::join(items, ", "), source, fmt::join(positions, ", "));
}

hearth::Status MeasureValidationRule::validate_plan_recursive(const hearth::LogicalPlanPtr& plan,
                                                              const AliasMap& aliases) const {
  return validate_node(plan, aliases, 0);
}

hearth::Status MeasureValidationRule::validate_node(const hearth::LogicalPlanPtr& plan, const AliasMap& aliases,
                                                    size_t depth) const {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  for (const auto& input : plan->inputs()) QUAYSIDE_TRY(validate_node(input, aliases, depth + 1));
  const auto* projection = plan->as<hearth::Projection>();
  if (projection == nullptr) return Unit{};

  QueryAnalysis analysis;
  auto record = [&](const hearth::Column& column, bool inside_measure_call) {
    const std::string entity = resolve_entity_name(column.relation()->table(), aliases);
    analysis.columns.push_back(
        ColumnInfo{entity, column.name(), inside_measure_call, classify_column(entity, column.name())});
  };
  for (const auto& expr : projection->exprs) {
    // Every qualified column of the expression counts, also behind an
    // alias or inside an expression: a measure there is read row by row
    // and would be aggregated wrongly. Arguments of MEASURE() are the one
    // right way to use a measure.
    QUAYSIDE_TRY(hearth::visit_expr(expr, [&](const hearth::ExprPtr& e) -> hearth::Result<hearth::TreeNodeRecursion> {
      if (const auto* column = e->as<hearth::Column>()) {
        if (column->relation()) record(*column, false);
        return hearth::TreeNodeRecursion::Continue;
      }
      if (const auto* call = e->as<hearth::AggregateFunction>(); call && is_measure_call(*call)) {
        if (!call->args.empty()) {
          if (const auto* argument = call->args.front()->as<hearth::Column>(); argument && argument->relation()) {
            record(*argument, true);
          }
        }
        return hearth::TreeNodeRecursion::Jump;
      }
      return hearth::TreeNodeRecursion::Continue;
    }));
  }

  const ColumnInfo* first_bare = nullptr;
  bool any_dimension = false;
  for (const auto& column : analysis.columns) {
    if (column.kind == ColumnKind::Measure && !column.inside_measure_call && first_bare == nullptr) first_bare = &column;
    if (column.kind == ColumnKind::Dimension) any_dimension = true;
  }
  if (first_bare == nullptr) return Unit{};
  const std::string suggestion = generate_suggestion(analysis.columns);
  if (any_dimension) {
    std::vector<std::string> lines;
    for (const auto& column : analysis.get_dimensions()) lines.push_back(fmt::format("  - Dimension: {}", column.name));
    for (const auto& column : analysis.get_measures()) {
      lines.push_back(fmt::format("  - Measure: {} (requires MEASURE() wrapper)", column.name));
    }
    return hearth::plan_err(fmt::format(
        "Cannot mix dimensions and measures without aggregation\n\nFound:\n{}\n\nDid you mean:\n  {}",
        fmt::join(lines, "\n"), suggestion));
  }
  return hearth::plan_err(fmt::format("Measure '{}' must be wrapped with MEASURE() function\n\nDid you mean:\n  {}",
                                      first_bare->name, suggestion));
}

hearth::Result<hearth::LogicalPlanPtr> MeasureValidationRule::analyze(hearth::LogicalPlanPtr plan,
                                                                      const hearth::ConfigOptions&) const {
  QUAYSIDE_ASSIGN_OR_RETURN(AliasMap aliases, collect_alias_map(plan));
  QUAYSIDE_TRY(validate_plan_recursive(plan, aliases));
  return plan;
}

}  // namespace quayside::sql::analyzer_rules
