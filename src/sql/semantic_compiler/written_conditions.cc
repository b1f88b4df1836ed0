#include "sql/semantic_compiler/written_conditions.h"

#include "hearth/plan_builder.h"
#include "hearth/tree_node.h"
#include "sql/semantic_compiler/plan_walk.h"

namespace quayside::sql::semantic_compiler {

using hearth::LogicalPlanPtr;
using hearth::Result;

namespace {

// Whether relationships (walked either way) connect every entity to the first.
bool connected(const std::set<std::string>& entities, const metadata::RelationshipGraph& graph) {
  const std::string& first = *entities.begin();
  for (const auto& entity : entities) {
    if (entity != first && graph.resolve_path(first, entity, true).is_no_path()) return false;
  }
  return true;
}

// A join the engine's promotion built from a WHERE condition.
bool promoted_from_where(const hearth::Join& join) {
  return join.join_type == hearth::JoinType::Inner && join.on.empty() && join.filter &&
         join.constraint == hearth::JoinConstraint::Where;
}

bool joins_related_entities_on_condition_only(const hearth::Join& join, ScopeId scope, const QueryUsage& usage,
                                              const metadata::RelationshipGraph& graph) {
  if (!promoted_from_where(join)) return false;
  auto left = usage.entities_for_plan(join.left, scope);
  if (!left) return false;
  auto right = usage.entities_for_plan(join.right, scope);
  if (!right) return false;
  std::set<std::string> all = *left;
  for (const auto& entity : *right) {
    if (!all.insert(entity).second) return false;  // a self join keeps its condition
  }
  return connected(all, graph);
}

Result<LogicalPlanPtr> rewrite(const LogicalPlanPtr& node, ScopeId scope, bool under_join, const QueryUsage& usage,
                               const metadata::RelationshipGraph& graph, size_t depth) {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  if (const auto* alias = node->as<hearth::SubqueryAlias>()) {
    if (auto derived = usage.derived_scope(scope, alias->alias.table())) scope = *derived;
  }
  const auto* join = node->as<hearth::Join>();
  std::vector<LogicalPlanPtr> inputs;
  bool changed = false;
  QUAYSIDE_TRY(for_each_input(*node, [&](const LogicalPlanPtr& input) -> hearth::Status {
    QUAYSIDE_ASSIGN_OR_RETURN(auto rewritten, rewrite(input, scope, join != nullptr, usage, graph, depth + 1));
    changed = changed || rewritten != input;
    inputs.push_back(std::move(rewritten));
    return Unit{};
  }));
  LogicalPlanPtr current = node;
  if (changed) {
    QUAYSIDE_ASSIGN_OR_RETURN(current, node->with_new_inputs(std::move(inputs)));
  }
  if (join && !under_join) {
    const auto& written = *current->as<hearth::Join>();
    if (joins_related_entities_on_condition_only(written, scope, usage, graph)) {
      return hearth::PlanBuilder::from(written.left).cross_join(written.right).filter(written.filter).build();
    }
  }
  return current;
}

}  // namespace

Result<LogicalPlanPtr> keep_relationship_joins(const LogicalPlanPtr& plan, const QueryUsage& usage,
                                               const metadata::RelationshipGraph& graph) {
  // Most plans hold no promoted join: one look instead of a rewrite that
  // would rebuild nothing.
  bool promoted = false;
  auto look = [&](const LogicalPlanPtr& node) -> Result<hearth::TreeNodeRecursion> {
    const auto* join = node->as<hearth::Join>();
    if (!join || !promoted_from_where(*join)) return hearth::TreeNodeRecursion::Continue;
    promoted = true;
    return hearth::TreeNodeRecursion::Stop;
  };
  QUAYSIDE_TRY(walk_plan(plan, look));
  if (!promoted) return plan;
  return rewrite(plan, usage.root_scope(), false, usage, graph, 0);
}

}  // namespace quayside::sql::semantic_compiler
