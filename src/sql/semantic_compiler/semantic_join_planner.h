#pragma once

// How entities listed side by side without a join condition are really
// joined: a root entity, the declared relationships from it to every other
// entity, in the order they must be applied. Pure planning over the scope's
// relationship graph; the rewrite into plan nodes is ImplicitJoinRewriter.

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "hearth/error.h"
#include "metadata/relationship_graph.h"
#include "sql/semantic_compiler/query_usage.h"

namespace quayside::sql::semantic_compiler {

struct PlannedJoinEdge {
  std::string relationship_name;
  std::string from_entity;
  std::string to_entity;
  std::string join_expression;
  metadata::JoinType join_type = metadata::JoinType::ManyToOne;  // as travelled
};

struct ImplicitJoinPlan {
  std::string root;
  std::vector<PlannedJoinEdge> edges;
  std::set<std::string> entities;
};

struct JoinDeferred {};

class SemanticJoinPlanner {
 public:
  explicit SemanticJoinPlanner(const metadata::RelationshipGraph& graph) : graph_(graph) {}

  // A plan, or deferred (an enclosing join sees more entities), or an error.
  hearth::Result<std::variant<ImplicitJoinPlan, JoinDeferred>> plan_implicit_join(const QueryUsage& usage,
                                                                                  ScopeId scope,
                                                                                  std::set<EntityRef> left,
                                                                                  std::set<EntityRef> right) const;
  hearth::Result<std::vector<PlannedJoinEdge>> expand_path_edges_with_traversal(const std::string& from,
                                                                                const std::string& to,
                                                                                bool allow_reverse) const;
  hearth::Result<std::vector<PlannedJoinEdge>> plan_resolved_entity_path(
      const std::vector<std::string>& entities) const;
  std::optional<std::string> infer_chasm_hub_root(const std::set<std::string>& visible) const;

 private:
  bool should_defer_until_all_global_entities_are_visible(const QueryUsage& usage, ScopeId scope,
                                                          const std::string& root,
                                                          const std::set<std::string>& visible) const;
  const metadata::RelationshipGraph& graph_;
};

}  // namespace quayside::sql::semantic_compiler
