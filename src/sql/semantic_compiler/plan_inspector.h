#pragma once

// Read-only questions about a semantic plan subtree: which entities it
// reads, under which alias an entity is read, and where an entity's subtree
// is. Shared by the plan rewrite, the implicit joins and the fan-out planner.

#include <optional>
#include <set>
#include <string>

#include "hearth/logical_plan.h"
#include "sql/semantic_compiler/query_usage.h"

namespace quayside::sql::semantic_compiler {

class SemanticPlanInspector {
 public:
  static std::optional<std::set<std::string>> entities_for_join_side(const QueryUsage& usage, ScopeId scope,
                                                                    const hearth::LogicalPlanPtr& plan);
  static hearth::Result<std::optional<hearth::TableReference>> alias_for_entity_in_plan(
      const QueryUsage& usage, ScopeId scope, const std::string& entity, const hearth::LogicalPlanPtr& plan);
  static std::optional<hearth::LogicalPlanPtr> entity_plan_in_subtree(const QueryUsage& usage, ScopeId scope,
                                                                     const std::string& entity,
                                                                     const hearth::LogicalPlanPtr& plan);
  static bool alias_matches_entity(const QueryUsage& usage, ScopeId scope, const std::string& alias,
                                   const std::string& entity);
  static bool is_entity_boundary_alias(const QueryUsage& usage, ScopeId scope, const std::string& alias);
};

}  // namespace quayside::sql::semantic_compiler
