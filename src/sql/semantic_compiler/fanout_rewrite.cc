#include "sql/semantic_compiler/fanout_rewrite.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "hearth/plan_builder.h"
#include "hearth/tree_node.h"
#include "sql/semantic_compiler/fanout_analysis.h"
#include "sql/semantic_compiler/log.h"
#include "sql/semantic_compiler/field_expr_builder.h"
#include "sql/semantic_compiler/measure_aggregate.h"
#include "sql/semantic_compiler/plan_walk.h"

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
  // The relations the input joins once its unread joins are dropped; none
  // when some node other than a filter, a join or a relation is met.
  std::optional<std::set<std::string>> relations;
  std::vector<ExprPtr> groups;
  std::vector<ExprPtr> primary_keys;
  std::vector<ExprPtr> rows;
};

// The relations whose columns an expression reads.
void read_relations(const ExprPtr& expr, std::set<std::string>& out) {
  (void)walk_expr(expr, [&](const ExprPtr& e) -> Result<hearth::TreeNodeRecursion> {
    if (const auto* c = e->as<Column>(); c && c->relation()) out.insert(c->relation()->table());
    return hearth::TreeNodeRecursion::Continue;
  });
}

// The input without the left-joined relations that nothing of one group
// reads. A left join never drops a row of its left side, it only repeats
// rows, so a group whose leaves are direct loses nothing (they are not
// repeated, or their aggregate ignores repeats) and a de-duplicated group
// reduces to one row per key anyway; each group then reads only the joins
// it needs. Walks filters and left joins from the top; any other node ends
// the walk.
Result<LogicalPlanPtr> without_unread_joins(const LogicalPlanPtr& input, std::set<std::string> needed, size_t depth) {
  if (depth > hearth::kMaxTreeDepth) return input;
  if (const auto* filter = input->as<hearth::Filter>()) {
    read_relations(filter->predicate, needed);
    QUAYSIDE_ASSIGN_OR_RETURN(auto below, without_unread_joins(filter->input, std::move(needed), depth + 1));
    if (below == filter->input) return input;
    return input->with_new_inputs({std::move(below)});
  }
  const auto* join = input->as<hearth::Join>();
  if (!join || join->join_type != hearth::JoinType::Left) return input;
  const auto* right = join->right->as<hearth::SubqueryAlias>();
  if (right && !needed.count(right->alias.table())) return without_unread_joins(join->left, std::move(needed), depth + 1);
  for (const auto& [l, r] : join->on) {
    read_relations(l, needed);
    read_relations(r, needed);
  }
  if (join->filter) read_relations(join->filter, needed);
  QUAYSIDE_ASSIGN_OR_RETURN(auto left, without_unread_joins(join->left, std::move(needed), depth + 1));
  if (left == join->left) return input;
  return input->with_new_inputs({std::move(left), join->right});
}

bool joined_relations(const LogicalPlanPtr& node, std::set<std::string>& out, size_t depth) {
  if (depth > hearth::kMaxTreeDepth) return false;
  if (const auto* alias = node->as<hearth::SubqueryAlias>()) return out.insert(alias->alias.table()).second;
  if (const auto* filter = node->as<hearth::Filter>()) return joined_relations(filter->input, out, depth + 1);
  const auto* join = node->as<hearth::Join>();
  if (!join) return false;
  return joined_relations(join->left, out, depth + 1) && joined_relations(join->right, out, depth + 1);
}

// The input of one execution group: the group keys, the primary keys of its
// grain (when de-duplicating; a key that is also a group key is not
// repeated) and each leaf's input value.
Result<PreparedInput> prepare_measure_input(LogicalPlanPtr input, const std::vector<GroupExprSpec>& groups,
                                            const std::vector<const LeafAggregateSpec*>& leaves, size_t g,
                                            bool dedup) {
  std::string relation = fmt::format("__fanout_input_{}", g);
  std::set<std::string> needed;
  for (const auto& group : groups) read_relations(group.expr, needed);
  for (const auto* leaf : leaves) read_relations(leaf->input, needed);
  if (dedup) {
    for (const auto& key : std::get<LeafExecution::Deduplicated>(leaves.front()->execution.value).primary_keys) {
      read_relations(key.expr, needed);
    }
  }
  QUAYSIDE_ASSIGN_OR_RETURN(input, without_unread_joins(input, std::move(needed), 0));
  std::vector<ExprPtr> projection;
  PreparedInput out;
  if (std::set<std::string> relations; joined_relations(input, relations, 0)) out.relations = std::move(relations);
  for (size_t i = 0; i < groups.size(); ++i) {
    projection.push_back(hearth::alias(groups[i].expr, group_name(i)));
    out.groups.push_back(rel_col(relation, group_name(i)));
  }
  if (dedup) {
    const auto& keys = std::get<LeafExecution::Deduplicated>(leaves.front()->execution.value).primary_keys;
    for (size_t j = 0; j < keys.size(); ++j) {
      bool grouped = false;
      for (const auto& group : groups) grouped = grouped || hearth::expr_ptr_equal(group.expr, keys[j].expr);
      if (grouped) continue;
      auto output = keys[j].output_for_group(g, j);
      projection.push_back(hearth::alias(keys[j].expr, output.name));
      out.primary_keys.push_back(rel_col(relation, output.name));
    }
  }
  for (size_t k = 0; k < leaves.size(); ++k) {
    auto row = leaves[k]->output.row_value(g, k);
    projection.push_back(hearth::alias(leaves[k]->input, row.name));
    out.rows.push_back(rel_col(relation, row.name));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(out.plan, hearth::PlanBuilder::from(std::move(input))
                                          .project(std::move(projection))
                                          .alias(hearth::TableReference::bare(relation))
                                          .build());
  return out;
}

// Equalities that every row of the input holds or leaves NULL on the
// fixed side: `from` fixes `to`. An inner join fixes either column by the
// other; a left join without other conditions fixes the right column by the
// left one (an unmatched left row reads NULL on the right, the same for all
// rows of one left value). Walks filters and joins from the top; any other
// node ends the walk.
struct Fixing {
  ExprPtr from;
  ExprPtr to;
};

void collect_fixings(const LogicalPlanPtr& node, std::vector<Fixing>& out, size_t depth) {
  if (depth > hearth::kMaxTreeDepth) return;
  if (const auto* filter = node->as<hearth::Filter>()) return collect_fixings(filter->input, out, depth + 1);
  const auto* join = node->as<hearth::Join>();
  if (!join || join->null_equals_null) return;
  if (join->join_type == hearth::JoinType::Inner) {
    for (const auto& [l, r] : join->on) {
      out.push_back(Fixing{l, r});
      out.push_back(Fixing{r, l});
    }
  } else if (join->join_type == hearth::JoinType::Left) {
    if (!join->filter) {
      for (const auto& [l, r] : join->on) {
        const auto* column = r->as<Column>();
        if (column && join->right->schema()->has_column(*column)) out.push_back(Fixing{l, r});
      }
    }
  } else {
    return;
  }
  collect_fixings(join->left, out, depth + 1);
  collect_fixings(join->right, out, depth + 1);
}

// Whether the group keys fix every primary-key column of a de-duplicated
// leaf: each group then holds copies of at most one row of its entity, and
// the leaf is that row's value, computed in the same pass as the direct
// leaves instead of a reduction per group and key.
bool keys_fixed_by_groups(const LogicalPlanPtr& input, const std::vector<GroupExprSpec>& groups,
                          const LeafExecution::Deduplicated& dedup) {
  std::vector<Fixing> fixings;
  bool collected = false;
  auto is_group = [&](const ExprPtr& e) {
    return std::any_of(groups.begin(), groups.end(), [&](const GroupExprSpec& g) { return hearth::expr_ptr_equal(g.expr, e); });
  };
  for (const auto& key : dedup.primary_keys) {
    if (is_group(key.expr)) continue;
    if (!collected) {
      collect_fixings(input, fixings, 0);
      collected = true;
    }
    bool fixed = std::any_of(fixings.begin(), fixings.end(), [&](const Fixing& f) {
      return hearth::expr_ptr_equal(f.to, key.expr) && is_group(f.from);
    });
    if (!fixed) return false;
  }
  return true;
}

// Aggregations whose value over one row is that row's value.
bool single_row_is_value(AggregationType aggregation) {
  return aggregation == AggregationType::Sum || aggregation == AggregationType::Avg ||
         aggregation == AggregationType::Median;
}

bool same_grain(const LeafExecution::Deduplicated& a, const LeafExecution::Deduplicated& b) {
  if (a.primary_keys.size() != b.primary_keys.size()) return false;
  for (size_t j = 0; j < a.primary_keys.size(); ++j) {
    if (!hearth::expr_ptr_equal(a.primary_keys[j].expr, b.primary_keys[j].expr)) return false;
  }
  return true;
}

// Leaves computed by one sub-plan: every direct leaf in one, and the
// de-duplicated leaves of one grain (primary key) in one, so each grain's
// rows are reduced once; groups in the order of their first leaf.
// `reduced` holds the de-duplicated leaves that need their reduction (the
// others are computed with the direct leaves).
std::vector<std::vector<const LeafAggregateSpec*>> execution_groups(const std::vector<LeafAggregateSpec>& leaves,
                                                                    const std::set<const LeafAggregateSpec*>& reduced) {
  std::vector<std::vector<const LeafAggregateSpec*>> out;
  for (const auto& leaf : leaves) {
    auto joins = [&](const std::vector<const LeafAggregateSpec*>& group) {
      const auto* first = group.front();
      if (reduced.count(first) != reduced.count(&leaf)) return false;
      if (!reduced.count(&leaf)) return true;
      return same_grain(std::get<LeafExecution::Deduplicated>(first->execution.value),
                        std::get<LeafExecution::Deduplicated>(leaf.execution.value));
    };
    auto it = std::find_if(out.begin(), out.end(), joins);
    if (it == out.end()) {
      out.push_back({&leaf});
    } else {
      it->push_back(&leaf);
    }
  }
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
                                                        std::vector<MeasureOutputSpec> outputs,
                                                        const RepeatsRows* repeats) const {
  const auto* aggregate = aggregate_node.as<hearth::Aggregate>();
  if (!aggregate || aggregate->group_expr.size() != groups.size()) {
    return hearth::plan_err("Fanout aggregate rewrite group expression count does not match the aggregate");
  }
  if (leaves.empty()) return hearth::plan_err("Fanout aggregate rewrite requires at least one measure");
  std::set<const LeafAggregateSpec*> reduced, single_row;
  for (const auto& leaf : leaves) {
    if (!leaf.execution.deduplicated()) continue;
    const auto& dedup = std::get<LeafExecution::Deduplicated>(leaf.execution.value);
    if (single_row_is_value(leaf.aggregation) && !dedup.primary_keys.empty() &&
        keys_fixed_by_groups(input, groups, dedup)) {
      single_row.insert(&leaf);
    } else {
      reduced.insert(&leaf);
    }
  }
  auto execution = execution_groups(leaves, reduced);
  if (fanout_rewrite_optimizer_log().should_log(spdlog::level::debug)) {
    fanout_rewrite_optimizer_log().debug("FanoutRewriteOptimization\n  mode: {}\n  input_leaves: {}\n  output_groups: {}",
                                         debug_name(FanoutOptimization::SharedGrains), leaves.size(),
                                         execution.size());
  }
  struct GroupPlan {
    std::string relation;
    LogicalPlanPtr plan;
    std::vector<const LeafAggregateSpec*> leaves;
  };
  std::vector<GroupPlan> group_plans;
  for (size_t g = 0; g < execution.size(); ++g) {
    const auto& members = execution[g];
    std::string relation = fmt::format("__fanout_measure_{}", g);
    LogicalPlanPtr plan;
    if (reduced.count(members.front())) {
      for (const auto* leaf : members) {
        const auto& keys = std::get<LeafExecution::Deduplicated>(leaf->execution.value).primary_keys;
        if (keys.empty()) {
          return hearth::plan_err(
              fmt::format("Fanout-protected measure '{}' requires primary key expressions", label_of(leaf->output)));
        }
        switch (leaf->aggregation) {
          case AggregationType::Sum:
          case AggregationType::Count:
          case AggregationType::Avg:
          case AggregationType::Median: break;
          default:
            return hearth::plan_err(fmt::format("Fanout protection for {} aggregation is not supported",
                                                metadata::debug_name(leaf->aggregation)));
        }
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto prepared, prepare_measure_input(input, groups, members, g, true));
      // The joins this grain's input keeps may repeat none of its rows (the
      // join that repeats them was dropped as unread): aggregate directly.
      const auto* entity = std::get_if<FanoutOutputKind::LeafMeasure>(&members.front()->output.kind.value);
      if (repeats && entity && prepared.relations && !(*repeats)(entity->entity, *prepared.relations)) {
        std::vector<ExprPtr> values;
        for (size_t k = 0; k < members.size(); ++k) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto agg, build_fanout_aggregate_expr(members[k]->aggregation, prepared.rows[k]));
          values.push_back(hearth::alias(std::move(agg), members[k]->output.name));
        }
        QUAYSIDE_ASSIGN_OR_RETURN(plan, hearth::PlanBuilder::from(prepared.plan)
                                            .aggregate(prepared.groups, std::move(values))
                                            .build());
        QUAYSIDE_ASSIGN_OR_RETURN(plan, alias_aggregate_boundary(std::move(plan), relation));
        group_plans.push_back(GroupPlan{relation, std::move(plan), members});
        continue;
      }
      std::vector<ExprPtr> inner_group = prepared.groups;
      inner_group.insert(inner_group.end(), prepared.primary_keys.begin(), prepared.primary_keys.end());
      std::string dedup = fmt::format("__fanout_dedup_{}", g);
      std::vector<ExprPtr> inner_values, outer_values;
      for (size_t k = 0; k < members.size(); ++k) {
        auto value = members[k]->output.dedup_value(g, k);
        // One row per group and primary key: every copy holds the same value.
        inner_values.push_back(
            hearth::alias(hearth::aggregate_fn(builtin_aggregate("max"), {prepared.rows[k]}), value.name));
        QUAYSIDE_ASSIGN_OR_RETURN(auto outer, build_fanout_aggregate_expr(members[k]->aggregation, rel_col(dedup, value.name)));
        outer_values.push_back(hearth::alias(std::move(outer), members[k]->output.name));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto inner, hearth::PlanBuilder::from(prepared.plan)
                                                .aggregate(std::move(inner_group), std::move(inner_values))
                                                .build());
      QUAYSIDE_ASSIGN_OR_RETURN(inner, alias_aggregate_boundary(std::move(inner), dedup));
      QUAYSIDE_ASSIGN_OR_RETURN(plan, hearth::PlanBuilder::from(std::move(inner))
                                          .aggregate(group_columns(dedup, groups.size()), std::move(outer_values))
                                          .build());
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(auto prepared, prepare_measure_input(input, groups, members, g, false));
      std::vector<ExprPtr> values;
      for (size_t k = 0; k < members.size(); ++k) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto agg, build_fanout_aggregate_expr(members[k]->aggregation, prepared.rows[k]));
        if (single_row.count(members[k])) {
          // Every row of a group carries the same entity row: its value,
          // typed as the aggregate over it would be.
          QUAYSIDE_ASSIGN_OR_RETURN(auto type, agg->get_type(*prepared.plan->schema()));
          agg = hearth::cast(hearth::aggregate_fn(builtin_aggregate("max"), {prepared.rows[k]}), std::move(type));
        }
        values.push_back(hearth::alias(std::move(agg), members[k]->output.name));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(plan, hearth::PlanBuilder::from(prepared.plan)
                                          .aggregate(prepared.groups, std::move(values))
                                          .build());
    }
    QUAYSIDE_ASSIGN_OR_RETURN(plan, alias_aggregate_boundary(std::move(plan), relation));
    group_plans.push_back(GroupPlan{relation, std::move(plan), members});
  }
  auto measure_output_expr = [](const std::string& relation, const std::string& name) {
    return hearth::alias(rel_col(relation, name), name);
  };
  // The leaves' results side by side, one row per group key. Several groups
  // are stacked (UNION ALL, each group's own columns filled, the others'
  // NULL) and grouped by the group keys: the warehouse hashes that like any
  // aggregate, and a NULL group key is one group as in every leaf.
  std::string combined_relation = group_plans[0].relation;
  LogicalPlanPtr combined = group_plans[0].plan;
  if (group_plans.size() > 1) {
    const std::string stacked = "__fanout_leaves";
    std::vector<std::pair<std::string, arrow::DataTypePtr>> columns;
    for (const auto& group : group_plans) {
      for (const auto* leaf : group.leaves) {
        const auto& schema = *group.plan->schema();
        arrow::DataTypePtr type;
        for (size_t i = 0; i < schema.size(); ++i) {
          if (schema.field(i)->name() == leaf->output.name) type = schema.field(i)->type();
        }
        columns.emplace_back(leaf->output.name, type);
      }
    }
    std::vector<LogicalPlanPtr> branches;
    for (const auto& group : group_plans) {
      std::vector<ExprPtr> projection;
      for (size_t i = 0; i < groups.size(); ++i) projection.push_back(measure_output_expr(group.relation, group_name(i)));
      for (const auto& [name, type] : columns) {
        bool own = std::any_of(group.leaves.begin(), group.leaves.end(),
                               [&](const LeafAggregateSpec* leaf) { return leaf->output.name == name; });
        projection.push_back(own ? measure_output_expr(group.relation, name)
                                 : hearth::alias(hearth::cast(hearth::null_lit(), type), name));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto branch, hearth::PlanBuilder::from(group.plan).project(std::move(projection)).build());
      branches.push_back(std::move(branch));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto stack, hearth::LogicalPlan::make(hearth::Union{std::move(branches)}));
    QUAYSIDE_ASSIGN_OR_RETURN(stack, hearth::PlanBuilder::from(std::move(stack)).alias(hearth::TableReference::bare(stacked)).build());
    std::vector<ExprPtr> values;
    for (const auto& [name, type] : columns) {
      values.push_back(hearth::alias(hearth::aggregate_fn(builtin_aggregate("max"), {rel_col(stacked, name)}), name));
    }
    combined_relation = "__fanout_measures";
    QUAYSIDE_ASSIGN_OR_RETURN(combined, hearth::PlanBuilder::from(std::move(stack))
                                            .aggregate(group_columns(stacked, groups.size()), std::move(values))
                                            .build());
    QUAYSIDE_ASSIGN_OR_RETURN(combined, alias_aggregate_boundary(std::move(combined), combined_relation));
  }
  std::vector<ExprPtr> projection;
  for (size_t i = 0; i < groups.size(); ++i) {
    projection.push_back(
        hearth::alias_qualified(rel_col(combined_relation, group_name(i)), groups[i].qualifier, groups[i].name));
  }
  for (const auto& group : group_plans) {
    for (const auto* leaf : group.leaves) projection.push_back(measure_output_expr(combined_relation, leaf->output.name));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(combined, hearth::PlanBuilder::from(std::move(combined)).project(std::move(projection)).build());
  QUAYSIDE_ASSIGN_OR_RETURN(combined, anchor_grouped_output(std::move(combined), groups));
  if (outputs.empty()) return hearth::plan_err("Fanout aggregate rewrite requires at least one public output");
  std::vector<ExprPtr> final_projection;
  for (size_t i = 0; i < groups.size(); ++i) final_projection.push_back(hearth::col(combined->schema()->at(i).column()));
  for (auto& output : outputs) {
    // The measure's declared result type, as the plain rewrite gives it.
    ExprPtr value = output.type ? hearth::cast(std::move(output.expr), output.type) : std::move(output.expr);
    final_projection.push_back(hearth::alias(std::move(value), output.name));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(combined,
                            hearth::PlanBuilder::from(std::move(combined)).project(std::move(final_projection)).build());
  return anchor_grouped_output(std::move(combined), groups);
}

}  // namespace quayside::sql::semantic_compiler
