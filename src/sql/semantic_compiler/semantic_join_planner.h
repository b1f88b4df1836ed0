#pragma once

// How entities listed side by side without a join condition are really
// joined: a root entity, the declared relationships from it to every other
// entity, in the order they must be applied. Pure planning over the scope's
// relationship graph; the rewrite into plan nodes is ImplicitJoinRewriter.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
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

// Implicit join plans of one rule's earlier compilations. A plan follows
// from the relationship graph, the entities the two sides read, the query's
// entities and whether the join sits in the query's outer scope. Entries
// are found by a hash of those names and then compared, instead of ordering
// whole name sets against each other at every step of a tree search.
class JoinPlanCache {
 public:
  struct Key {
    const metadata::RelationshipGraph* graph = nullptr;
    std::set<std::string> visible;
    std::optional<std::set<std::string>> global;
    bool root_scope = false;
    auto operator<=>(const Key&) const = default;
  };
  // The same fields by reference: a lookup copies no entity name.
  struct KeyView {
    const metadata::RelationshipGraph* graph = nullptr;
    const std::set<std::string>* visible = nullptr;
    const std::optional<std::set<std::string>>* global = nullptr;
    bool root_scope = false;
  };
  using Value = std::variant<ImplicitJoinPlan, JoinDeferred>;
  // Plans are shared and immutable; a join chain keyed by a plan holds it.
  using ValuePtr = std::shared_ptr<const Value>;

  ValuePtr find(const KeyView& key) const;
  void insert(Key key, ValuePtr value) const;

 private:
  static size_t hash(const KeyView& key);
  static bool same(const Key& stored, const KeyView& key);
  static constexpr size_t kMaxEntries = 512;
  mutable std::mutex mutex_;
  mutable std::unordered_multimap<size_t, std::pair<Key, ValuePtr>> entries_;
};

class SemanticJoinPlanner {
 public:
  explicit SemanticJoinPlanner(const metadata::RelationshipGraph& graph, const JoinPlanCache* cache = nullptr)
      : graph_(graph), cache_(cache) {
    // One compilation plans a few joins (one per join without a condition).
    asked_.reserve(4);
  }

  // A plan, or deferred (an enclosing join sees more entities), or an error.
  hearth::Result<JoinPlanCache::ValuePtr> plan_implicit_join(const QueryUsage& usage, ScopeId scope,
                                                             const std::set<EntityRef>& left,
                                                             const std::set<EntityRef>& right) const;
  hearth::Result<std::vector<PlannedJoinEdge>> expand_path_edges_with_traversal(const std::string& from,
                                                                                const std::string& to,
                                                                                bool allow_reverse) const;
  hearth::Result<std::vector<PlannedJoinEdge>> plan_resolved_entity_path(
      const std::vector<std::string>& entities) const;
  std::optional<std::string> infer_chasm_hub_root(const std::set<std::string>& visible) const;
  // The first entity (in name order) whose unique paths to every other one
  // have no one-to-many hop.
  std::optional<std::string> common_root_without_fanout(const std::set<std::string>& visible,
                                                        bool allow_reverse) const;

 private:
  bool should_defer_until_all_global_entities_are_visible(const QueryUsage& usage, ScopeId scope,
                                                          const std::string& root,
                                                          const std::set<std::string>& visible) const;
  hearth::Result<std::variant<ImplicitJoinPlan, JoinDeferred>> plan_visible(const QueryUsage& usage, ScopeId scope,
                                                                            std::set<std::string> visible) const;
  const metadata::RelationshipGraph& graph_;
  const JoinPlanCache* cache_;
  // Plans asked for during this planner's life (one compilation): the
  // fan-out prediction and the rewrite ask about the same joins, and the
  // few questions are compared in place.
  struct Asked {
    const QueryUsage* usage;
    bool root_scope;
    std::set<std::string> visible;
    JoinPlanCache::ValuePtr plan;
  };
  mutable std::vector<Asked> asked_;
};

}  // namespace quayside::sql::semantic_compiler
