#include "sql/semantic_compiler/fanout_rewrite.h"

#include <fmt/format.h>

#include <set>

#include "hearth/plan_builder.h"
#include "sql/semantic_compiler/fanout_analysis.h"
#include "sql/semantic_compiler/log.h"
#include "sql/semantic_compiler/field_expr_builder.h"
#include "sql/semantic_compiler/measure_aggregate.h"

namespace quayside::sql::semantic_compiler {

using hearth::Column;
using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::Result;
using metadata::AggregationType;

namespace {

std::string label_of(const FanoutOutputSpec& spec) {
  if (const auto* leaf = std::get_if<FanoutOutputKind::LeafMeasure>(&spec.kind.value)) {
    return leaf->entity + "." + leaf->measure;
  }
  return spec.name;
}

ExprPtr rel_col(const std::string& relation, const std::string& name) { return qualified_col(relation, name); }

std::string group_name(size_t i) { return fmt::format("__fanout_group_{}", i); }

std::vector<ExprPtr> group_columns(const std::string& relation, size_t n) {
  std::vector<ExprPtr> out;
  for (size_t i = 0; i < n; ++i) out.push_back(rel_col(relation, group_name(i)));
  return out;
}

Result<LogicalPlanPtr> alias_aggregate_boundary(LogicalPlanPtr plan, const std::string& alias) {
  std::vector<ExprPtr> columns;
  for (const auto& field : plan->schema()->fields()) columns.push_back(hearth::col(field.column()));
  return hearth::PlanBuilder::from(std::move(plan))
      .project(std::move(columns))
      .alias(hearth::TableReference::bare(alias))
      .build();
}

Result<LogicalPlanPtr> anchor_grouped_output(LogicalPlanPtr plan, const std::vector<GroupExprSpec>& groups) {
  std::set<hearth::TableReference> qualifiers;
  for (const auto& g : groups) {
    if (g.qualifier) qualifiers.insert(*g.qualifier);
  }
  if (qualifiers.empty()) return plan;
  // Keys of several relations keep their own qualifiers: a common alias
  // would hide them, and refusing would lose a common grouping.
  if (qualifiers.size() > 1) return plan;
  return hearth::PlanBuilder::from(std::move(plan)).alias(*qualifiers.begin()).build();
}

struct PreparedInput {
  LogicalPlanPtr plan;
  std::vector<ExprPtr> groups;
  std::vector<ExprPtr> primary_keys;
  ExprPtr row;
};

Result<PreparedInput> prepare_measure_input(LogicalPlanPtr input, const std::vector<GroupExprSpec>& groups,
                                            const LeafAggregateSpec& leaf, size_t g, bool dedup) {
  std::string relation = fmt::format("__fanout_input_{}", g);
  std::vector<ExprPtr> projection;
  PreparedInput out;
  for (size_t i = 0; i < groups.size(); ++i) {
    projection.push_back(hearth::alias(groups[i].expr, group_name(i)));
    out.groups.push_back(rel_col(relation, group_name(i)));
  }
  if (dedup) {
    const auto& keys = std::get<LeafExecution::Deduplicated>(leaf.execution.value).primary_keys;
    for (size_t j = 0; j < keys.size(); ++j) {
      bool grouped = false;
      for (const auto& group : groups) grouped = grouped || hearth::expr_ptr_equal(group.expr, keys[j].expr);
      if (grouped) continue;
      auto output = keys[j].output_for_group(g, j);
      projection.push_back(hearth::alias(keys[j].expr, output.name));
      out.primary_keys.push_back(rel_col(relation, output.name));
    }
  }
  auto row = leaf.output.row_value(g, 0);
  projection.push_back(hearth::alias(leaf.input, row.name));
  out.row = rel_col(relation, row.name);
  QUAYSIDE_ASSIGN_OR_RETURN(out.plan, hearth::PlanBuilder::from(std::move(input))
                                          .project(std::move(projection))
                                          .alias(hearth::TableReference::bare(relation))
                                          .build());
  return out;
}

}  // namespace

FanoutOutputSpec FanoutOutputSpec::row_value(size_t group, size_t index) const {
  std::string n = index == 0 ? fmt::format("__fanout_row_{}", group) : fmt::format("__fanout_row_{}_{}", group, index);
  return FanoutOutputSpec{
      n, FanoutOutputKind{FanoutOutputKind::RowValue{std::make_shared<FanoutOutputKind>(kind), group, index}}};
}

FanoutOutputSpec FanoutOutputSpec::dedup_value(size_t group, size_t index) const {
  std::string n =
      index == 0 ? fmt::format("__fanout_value_{}", group) : fmt::format("__fanout_value_{}_{}", group, index);
  return FanoutOutputSpec{
      n, FanoutOutputKind{FanoutOutputKind::DedupValue{std::make_shared<FanoutOutputKind>(kind), group, index}}};
}

FanoutOutputSpec PrimaryKeyInputSpec::output_for_group(size_t group, size_t ordinal) const {
  if (const auto* pk = std::get_if<FanoutOutputKind::PrimaryKey>(&kind.value)) {
    return FanoutOutputSpec{fmt::format("__fanout_pk_{}_{}", group, ordinal),
                            FanoutOutputKind{FanoutOutputKind::PrimaryKey{pk->entity, pk->field, group, ordinal}}};
  }
  return FanoutOutputSpec{alias, kind};
}

Result<ExprPtr> build_fanout_aggregate_expr(AggregationType aggregation, ExprPtr argument) {
  const char* name = nullptr;
  bool distinct = false;
  switch (aggregation) {
    case AggregationType::Sum: name = "sum"; break;
    case AggregationType::Count: name = "count"; break;
    case AggregationType::CountDistinct: name = "count"; distinct = true; break;
    case AggregationType::Avg: name = "avg"; break;
    case AggregationType::Min: name = "min"; break;
    case AggregationType::Max: name = "max"; break;
    case AggregationType::Median: name = "median"; break;
    case AggregationType::Custom: return hearth::plan_err("Custom aggregation requires a compiled aggregate expression");
  }
  return hearth::aggregate_fn(builtin_aggregate(name), {std::move(argument)}, distinct);
}

Result<LogicalPlanPtr> FanoutAggregateRewriter::rewrite(const hearth::LogicalPlan& aggregate_node, LogicalPlanPtr input,
                                                        std::vector<GroupExprSpec> groups,
                                                        std::vector<LeafAggregateSpec> leaves,
                                                        std::vector<MeasureOutputSpec> outputs) const {
  const auto* aggregate = aggregate_node.as<hearth::Aggregate>();
  if (!aggregate || aggregate->group_expr.size() != groups.size()) {
    return hearth::plan_err("Fanout aggregate rewrite group expression count does not match the aggregate");
  }
  if (fanout_rewrite_optimizer_log().should_log(spdlog::level::debug)) {
    // Every leaf forms its own group in the only mode there is.
    fanout_rewrite_optimizer_log().debug("FanoutRewriteOptimization\n  mode: {}\n  input_leaves: {}\n  output_groups: {}",
                                         debug_name(FanoutOptimization::Disabled), leaves.size(), leaves.size());
  }
  if (leaves.empty()) return hearth::plan_err("Fanout aggregate rewrite requires at least one measure");
  struct GroupPlan {
    std::string relation;
    LogicalPlanPtr plan;
    std::vector<std::string> outputs;
  };
  std::vector<GroupPlan> group_plans;
  for (size_t g = 0; g < leaves.size(); ++g) {
    const auto& leaf = leaves[g];
    std::string relation = fmt::format("__fanout_measure_{}", g);
    LogicalPlanPtr plan;
    if (leaf.execution.deduplicated()) {
      const auto& keys = std::get<LeafExecution::Deduplicated>(leaf.execution.value).primary_keys;
      if (keys.empty()) {
        return hearth::plan_err(
            fmt::format("Fanout-protected measure '{}' requires primary key expressions", label_of(leaf.output)));
      }
      switch (leaf.aggregation) {
        case AggregationType::Sum:
        case AggregationType::Count:
        case AggregationType::Avg:
        case AggregationType::Median: break;
        default:
          return hearth::plan_err(fmt::format("Fanout protection for {} aggregation is not supported",
                                              metadata::debug_name(leaf.aggregation)));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto prepared, prepare_measure_input(input, groups, leaf, g, true));
      std::vector<ExprPtr> inner_group = prepared.groups;
      inner_group.insert(inner_group.end(), prepared.primary_keys.begin(), prepared.primary_keys.end());
      auto value = leaf.output.dedup_value(g, 0);
      std::string dedup = fmt::format("__fanout_dedup_{}", g);
      QUAYSIDE_ASSIGN_OR_RETURN(
          auto inner, hearth::PlanBuilder::from(prepared.plan)
                          .aggregate(std::move(inner_group),
                                     {hearth::alias(hearth::aggregate_fn(builtin_aggregate("max"), {prepared.row}),
                                                    value.name)})
                          .build());
      QUAYSIDE_ASSIGN_OR_RETURN(inner, alias_aggregate_boundary(std::move(inner), dedup));
      QUAYSIDE_ASSIGN_OR_RETURN(auto outer_agg, build_fanout_aggregate_expr(leaf.aggregation, rel_col(dedup, value.name)));
      QUAYSIDE_ASSIGN_OR_RETURN(plan, hearth::PlanBuilder::from(std::move(inner))
                                          .aggregate(group_columns(dedup, groups.size()),
                                                     {hearth::alias(std::move(outer_agg), leaf.output.name)})
                                          .build());
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(auto prepared, prepare_measure_input(input, groups, leaf, g, false));
      QUAYSIDE_ASSIGN_OR_RETURN(auto agg, build_fanout_aggregate_expr(leaf.aggregation, prepared.row));
      QUAYSIDE_ASSIGN_OR_RETURN(plan, hearth::PlanBuilder::from(prepared.plan)
                                          .aggregate(prepared.groups, {hearth::alias(std::move(agg), leaf.output.name)})
                                          .build());
    }
    QUAYSIDE_ASSIGN_OR_RETURN(plan, alias_aggregate_boundary(std::move(plan), relation));
    group_plans.push_back(GroupPlan{relation, std::move(plan), {leaf.output.name}});
  }
  std::vector<ExprPtr> selected;
  auto measure_output_expr = [](const std::string& relation, const std::string& name) {
    return hearth::alias(rel_col(relation, name), name);
  };
  for (const auto& name : group_plans[0].outputs) selected.push_back(measure_output_expr(group_plans[0].relation, name));
  LogicalPlanPtr combined = group_plans[0].plan;
  for (size_t k = 1; k < group_plans.size(); ++k) {
    for (const auto& name : group_plans[k].outputs) selected.push_back(measure_output_expr(group_plans[k].relation, name));
    if (groups.empty()) {
      QUAYSIDE_ASSIGN_OR_RETURN(combined, hearth::PlanBuilder::from(std::move(combined)).cross_join(group_plans[k].plan).build());
      continue;
    }
    hearth::Join join;
    join.left = std::move(combined);
    join.right = group_plans[k].plan;
    auto left = group_columns(group_plans[0].relation, groups.size());
    auto right = group_columns(group_plans[k].relation, groups.size());
    for (size_t i = 0; i < groups.size(); ++i) join.on.emplace_back(left[i], right[i]);
    join.join_type = hearth::JoinType::Inner;
    // The null group comes out once, with all its measures.
    join.null_equals_null = true;
    QUAYSIDE_ASSIGN_OR_RETURN(combined, hearth::LogicalPlan::make(std::move(join)));
  }
  std::vector<ExprPtr> projection;
  for (size_t i = 0; i < groups.size(); ++i) {
    projection.push_back(
        hearth::alias_qualified(rel_col(group_plans[0].relation, group_name(i)), groups[i].qualifier, groups[i].name));
  }
  projection.insert(projection.end(), selected.begin(), selected.end());
  QUAYSIDE_ASSIGN_OR_RETURN(combined, hearth::PlanBuilder::from(std::move(combined)).project(std::move(projection)).build());
  QUAYSIDE_ASSIGN_OR_RETURN(combined, anchor_grouped_output(std::move(combined), groups));
  if (outputs.empty()) return hearth::plan_err("Fanout aggregate rewrite requires at least one public output");
  std::vector<ExprPtr> final_projection;
  for (size_t i = 0; i < groups.size(); ++i) final_projection.push_back(hearth::col(combined->schema()->at(i).column()));
  for (auto& output : outputs) final_projection.push_back(hearth::alias(std::move(output.expr), output.name));
  QUAYSIDE_ASSIGN_OR_RETURN(combined,
                            hearth::PlanBuilder::from(std::move(combined)).project(std::move(final_projection)).build());
  return anchor_grouped_output(std::move(combined), groups);
}

}  // namespace quayside::sql::semantic_compiler
