#pragma once

// An ImplicitJoinPlan as engine plan nodes: the root entity's subtree, then
// one left outer join per planned edge along the relationship's condition,
// re-qualified with the aliases the entities carry on each side.

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sql/semantic_compiler/plan_inspector.h"
#include "sql/semantic_compiler/semantic_join_planner.h"
#include "sql/semantic_compiler/semantic_scan_builder.h"

namespace quayside::sql::semantic_compiler {

// Join chains of one rule's earlier compilations. A chain is a function of
// the root's plan, and per step of the relationship, the target's plan and
// the aliases its condition is re-qualified with; the key holds the plans, so
// they stay alive while the entry does. Entity scans come from the scan
// cache, so the same query finds the same plans again.
class JoinChainCache {
 public:
  // A step is one edge of the join plan (its relationship, entities and
  // condition), named by its place in the plan; the plan is shared and
  // immutable, so the key compares it by identity and holds it.
  struct Step {
    size_t edge = 0;
    hearth::LogicalPlanPtr target;
    std::optional<hearth::TableReference> from_alias;
    std::optional<hearth::TableReference> to_alias;
    auto operator<=>(const Step&) const = default;
  };
  struct Key {
    hearth::LogicalPlanPtr root;
    std::shared_ptr<const ImplicitJoinPlan> plan;
    std::vector<Step> steps;
    auto operator<=>(const Key&) const = default;
  };

  hearth::LogicalPlanPtr find(const Key& key) const;
  void insert(Key key, hearth::LogicalPlanPtr chain) const;

 private:
  static constexpr size_t kMaxEntries = 128;
  mutable std::mutex mutex_;
  mutable std::map<Key, hearth::LogicalPlanPtr> entries_;
};

class ImplicitJoinRewriter {
 public:
  ImplicitJoinRewriter(const metadata::Metadata& metadata, const SemanticScanBuilder& scans, const QueryUsage& usage,
                       ScopeId scope, const JoinChainCache* cache = nullptr)
      : metadata_(metadata), scans_(scans), usage_(usage), scope_(scope), cache_(cache) {}

  hearth::Result<hearth::LogicalPlanPtr> resolve_entity_plan(const hearth::LogicalPlanPtr& left,
                                                             const hearth::LogicalPlanPtr& right,
                                                             const std::string& entity) const;
  static hearth::ExprPtr rewrite_relation_to_alias(const hearth::ExprPtr& expr, const std::string& relation,
                                                   const hearth::TableReference& alias);
  hearth::Result<hearth::LogicalPlanPtr> build_join_chain(const std::shared_ptr<const ImplicitJoinPlan>& plan,
                                                          const hearth::LogicalPlanPtr& left,
                                                          const hearth::LogicalPlanPtr& right) const;

 private:
  hearth::Result<hearth::LogicalPlanPtr> build_join_chain_uncached(const ImplicitJoinPlan& plan,
                                                                   const hearth::LogicalPlanPtr& left,
                                                                   const hearth::LogicalPlanPtr& right) const;
  // The cache key of a chain, or nothing where finding it fails (the
  // uncached build then reports the error in its own order).
  std::optional<JoinChainCache::Key> chain_key(const std::shared_ptr<const ImplicitJoinPlan>& plan,
                                               const hearth::LogicalPlanPtr& left,
                                               const hearth::LogicalPlanPtr& right) const;

  const metadata::Metadata& metadata_;
  const SemanticScanBuilder& scans_;
  const QueryUsage& usage_;
  ScopeId scope_;
  const JoinChainCache* cache_;
};

}  // namespace quayside::sql::semantic_compiler
