#include "sql/semantic_compiler/plan_inspector.h"

#include <fmt/format.h>

#include "hearth/tree_node.h"

namespace quayside::sql::semantic_compiler {

using hearth::LogicalPlanPtr;
using hearth::Result;
using hearth::TreeNodeRecursion;

std::optional<std::set<std::string>> SemanticPlanInspector::entities_for_join_side(const QueryUsage& usage,
                                                                                  ScopeId scope,
                                                                                  const LogicalPlanPtr& plan) {
  return usage.entities_for_plan(plan, scope);
}

bool SemanticPlanInspector::alias_matches_entity(const QueryUsage& usage, ScopeId scope, const std::string& alias,
                                                 const std::string& entity) {
  if (auto bound = usage.resolve_entity_alias(scope, alias)) return *bound == entity;
  return alias == entity && usage.is_entity_name(entity);
}

bool SemanticPlanInspector::is_entity_boundary_alias(const QueryUsage& usage, ScopeId scope, const std::string& alias) {
  return usage.resolve_entity_alias(scope, alias).has_value() || usage.is_entity_name(alias);
}

Result<std::optional<hearth::TableReference>> SemanticPlanInspector::alias_for_entity_in_plan(
    const QueryUsage& usage, ScopeId scope, const std::string& entity, const LogicalPlanPtr& plan) {
  std::optional<hearth::TableReference> found;
  QUAYSIDE_TRY(hearth::visit_plan(plan, [&](const LogicalPlanPtr& node) -> Result<TreeNodeRecursion> {
    const auto* alias = node->as<hearth::SubqueryAlias>();
    if (!alias) return TreeNodeRecursion::Continue;
    const std::string& name = alias->alias.table();
    if (usage.derived_scope(scope, name)) return TreeNodeRecursion::Continue;
    if (alias_matches_entity(usage, scope, name, entity)) {
      if (found) return hearth::plan_err(fmt::format("Ambiguous alias for entity '{}' in join side", entity));
      found = alias->alias;
    }
    return is_entity_boundary_alias(usage, scope, name) ? TreeNodeRecursion::Jump : TreeNodeRecursion::Continue;
  }));
  return found;
}

std::optional<LogicalPlanPtr> SemanticPlanInspector::entity_plan_in_subtree(const QueryUsage& usage, ScopeId scope,
                                                                           const std::string& entity,
                                                                           const LogicalPlanPtr& plan) {
  std::optional<LogicalPlanPtr> found;
  auto walked = hearth::visit_plan(plan, [&](const LogicalPlanPtr& node) -> Result<TreeNodeRecursion> {
    const auto* alias = node->as<hearth::SubqueryAlias>();
    if (!alias) return TreeNodeRecursion::Continue;
    const std::string& name = alias->alias.table();
    if (usage.derived_scope(scope, name)) return TreeNodeRecursion::Continue;
    if (alias_matches_entity(usage, scope, name, entity)) {
      found = node;
      return TreeNodeRecursion::Stop;
    }
    return is_entity_boundary_alias(usage, scope, name) ? TreeNodeRecursion::Jump : TreeNodeRecursion::Continue;
  });
  if (!walked.ok()) return std::nullopt;
  return found;
}

}  // namespace quayside::sql::semantic_compiler
