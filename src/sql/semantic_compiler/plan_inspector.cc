/*
 * Finds where an entity sits in a plan subtree by looking at its alias nodes. Each alias is judged
 * by its binding in the given scope, or by its own name when it has no binding. Searches go into
 * derived relations but end at an entity's alias, so aliases inside that entity's own plan are not
 * seen. One search wants a unique alias and reports a second as an error; the other takes the
 * first matching node.
 */
#include "sql/semantic_compiler/plan_inspector.h"

#include <fmt/format.h>

#include "hearth/tree_node.h"
#include "sql/semantic_compiler/plan_walk.h"

namespace quayside::sql::semantic_compiler {

using hearth::LogicalPlanPtr;
using hearth::Result;
using hearth::TreeNodeRecursion;

std::optional<std::set<std::string>> SemanticPlanInspector::entities_for_join_side(const QueryUsage& usage,
                                                                                  ScopeId scope,
                                                                                  const LogicalPlanPtr& plan) {
  return usage.entities_for_plan(plan, scope);
}

// A binding outranks the name: an alias orders bound to entity sales matches sales, not orders.
// Only an unbound alias may match by being the entity's name.
bool SemanticPlanInspector::alias_matches_entity(const QueryUsage& usage, ScopeId scope, const std::string& alias,
                                                 const std::string& entity) {
  if (const auto* bound = usage.bound_entity(scope, alias)) return *bound == entity;
  return alias == entity && usage.is_entity_name(entity);
}

namespace {
// One binding lookup per alias node: is it a derived relation (walk into
// it), does it hold `entity`, is it an entity's boundary (do not walk on)?
struct AliasFacts {
  bool derived = false;
  bool matches = false;
  bool boundary = false;
};

AliasFacts alias_facts(const QueryUsage& usage, ScopeId scope, const std::string& alias, const std::string& entity) {
  AliasFacts facts;
  // A derived relation returns with the other two facts false, even if its alias is spelled like
  // an entity.
  const auto* b = usage.binding(scope, alias);
  if (b && b->derived()) {
    facts.derived = true;
    return facts;
  }
  const auto* bound = b ? b->entity() : nullptr;
  facts.matches = bound ? *bound == entity : (alias == entity && usage.is_entity_name(entity));
  // Wider than a match: the alias of some other entity is a boundary as well.
  facts.boundary = bound != nullptr || usage.is_entity_name(alias);
  return facts;
}
}  // namespace

bool SemanticPlanInspector::is_entity_boundary_alias(const QueryUsage& usage, ScopeId scope, const std::string& alias) {
  return usage.bound_entity(scope, alias) != nullptr || usage.is_entity_name(alias);
}

// Gives none when the entity does not occur. A self-join such as orders a joined to orders b holds
// it twice and is an error, since neither alias can be preferred.
Result<std::optional<hearth::TableReference>> SemanticPlanInspector::alias_for_entity_in_plan(
    const QueryUsage& usage, ScopeId scope, const std::string& entity, const LogicalPlanPtr& plan) {
  std::optional<hearth::TableReference> found;
  auto visit = [&](const LogicalPlanPtr& node) -> Result<TreeNodeRecursion> {
    const auto* alias = node->as<hearth::SubqueryAlias>();
    if (!alias) return TreeNodeRecursion::Continue;
    const std::string& name = alias->alias.table();
    auto facts = alias_facts(usage, scope, name, entity);
    if (facts.derived) return TreeNodeRecursion::Continue;
    if (facts.matches) {
      if (found) return hearth::plan_err(fmt::format("Ambiguous alias for entity '{}' in join side", entity));
      found = alias->alias;
    }
    // Jump skips only what lies below this alias; its siblings are still searched, which is how a
    // second match comes to light.
    return facts.boundary ? TreeNodeRecursion::Jump : TreeNodeRecursion::Continue;
  };
  QUAYSIDE_TRY(walk_plan(plan, visit));
  return found;
}

std::optional<LogicalPlanPtr> SemanticPlanInspector::entity_plan_in_subtree(const QueryUsage& usage, ScopeId scope,
                                                                           const std::string& entity,
                                                                           const LogicalPlanPtr& plan) {
  std::optional<LogicalPlanPtr> found;
  auto visit = [&](const LogicalPlanPtr& node) -> Result<TreeNodeRecursion> {
    const auto* alias = node->as<hearth::SubqueryAlias>();
    if (!alias) return TreeNodeRecursion::Continue;
    const std::string& name = alias->alias.table();
    auto facts = alias_facts(usage, scope, name, entity);
    if (facts.derived) return TreeNodeRecursion::Continue;
    if (facts.matches) {
      // Keeps the alias node itself, not its input, so the returned plan still carries the
      // qualifier.
      found = node;
      return TreeNodeRecursion::Stop;
    }
    return facts.boundary ? TreeNodeRecursion::Jump : TreeNodeRecursion::Continue;
  };
  auto walked = walk_plan(plan, visit);
  // The visitor raises no error of its own; should the walk fail, the caller sees the same result
  // as for an absent entity.
  if (!walked.ok()) return std::nullopt;
  return found;
}

}  // namespace quayside::sql::semantic_compiler
