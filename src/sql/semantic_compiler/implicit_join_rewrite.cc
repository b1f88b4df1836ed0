#include "sql/semantic_compiler/implicit_join_rewrite.h"

#include <fmt/format.h>

#include "sql/semantic_compiler/logical_plan_emitter.h"

namespace quayside::sql::semantic_compiler {

using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::Result;

Result<LogicalPlanPtr> ImplicitJoinRewriter::resolve_entity_plan(const LogicalPlanPtr& left, const LogicalPlanPtr& right,
                                                                 const std::string& entity) const {
  if (auto found = SemanticPlanInspector::entity_plan_in_subtree(usage_, scope_, entity, left)) return *found;
  if (auto found = SemanticPlanInspector::entity_plan_in_subtree(usage_, scope_, entity, right)) return *found;
  if (const auto* model = metadata_.find_entity(entity)) return scans_.build_intermediate_entity_scan_plan(*model);
  return hearth::plan_err(fmt::format("Entity '{}' not found", entity));
}

ExprPtr ImplicitJoinRewriter::rewrite_relation_to_alias(const ExprPtr& expr, const std::string& relation,
                                                        const hearth::TableReference& alias) {
  auto out = rewrite_columns(expr, [&](const hearth::Column& c) -> Result<ExprPtr> {
    const std::string* table = column_table(c);
    if (table && *table == relation) return hearth::col(hearth::Column(alias, c.name()));
    return hearth::col(c);
  });
  return out.ok() ? *out : expr;
}

LogicalPlanPtr JoinChainCache::find(const Key& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void JoinChainCache::insert(Key key, LogicalPlanPtr chain) const {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.emplace(std::move(key), std::move(chain));
}

std::optional<JoinChainCache::Key> ImplicitJoinRewriter::chain_key(const std::shared_ptr<const ImplicitJoinPlan>& shared,
                                                                   const LogicalPlanPtr& left,
                                                                   const LogicalPlanPtr& right) const {
  const ImplicitJoinPlan& plan = *shared;
  auto root = resolve_entity_plan(left, right, plan.root);
  if (!root.ok()) return std::nullopt;
  JoinChainCache::Key key{*root, shared, {}};
  std::set<std::string> joined;
  if (auto bound = SemanticPlanInspector::entities_for_join_side(usage_, scope_, key.root)) joined = *bound;
  if (joined.empty()) joined.insert(plan.root);
  // The chain joins its members left to right, so an alias search over the
  // chain built so far is one over its members in order, and two finds are
  // the same ambiguity.
  std::vector<LogicalPlanPtr> members{key.root};
  for (size_t index = 0; index < plan.edges.size(); ++index) {
    const auto& edge = plan.edges[index];
    if (joined.count(edge.to_entity)) continue;
    auto target = resolve_entity_plan(left, right, edge.to_entity);
    if (!target.ok()) return std::nullopt;
    std::optional<hearth::TableReference> from_alias;
    for (const auto& member : members) {
      auto found = SemanticPlanInspector::alias_for_entity_in_plan(usage_, scope_, edge.from_entity, member);
      if (!found.ok()) return std::nullopt;
      if (*found) {
        if (from_alias) return std::nullopt;
        from_alias = std::move(*found);
      }
    }
    auto to_alias = SemanticPlanInspector::alias_for_entity_in_plan(usage_, scope_, edge.to_entity, *target);
    if (!to_alias.ok()) return std::nullopt;
    members.push_back(*target);
    key.steps.push_back(JoinChainCache::Step{index, std::move(*target), std::move(from_alias), std::move(*to_alias)});
    joined.insert(edge.to_entity);
  }
  return key;
}

Result<LogicalPlanPtr> ImplicitJoinRewriter::build_join_chain(const std::shared_ptr<const ImplicitJoinPlan>& plan,
                                                              const LogicalPlanPtr& left,
                                                              const LogicalPlanPtr& right) const {
  if (!cache_) return build_join_chain_uncached(*plan, left, right);
  auto key = chain_key(plan, left, right);
  if (key) {
    if (auto hit = cache_->find(*key)) return hit;
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto chain, build_join_chain_uncached(*plan, left, right));
  if (key) cache_->insert(std::move(*key), chain);
  return chain;
}

Result<LogicalPlanPtr> ImplicitJoinRewriter::build_join_chain_uncached(const ImplicitJoinPlan& plan,
                                                                       const LogicalPlanPtr& left,
                                                                       const LogicalPlanPtr& right) const {
  QUAYSIDE_ASSIGN_OR_RETURN(auto current, resolve_entity_plan(left, right, plan.root));
  std::set<std::string> joined;
  if (auto bound = SemanticPlanInspector::entities_for_join_side(usage_, scope_, current)) joined = *bound;
  if (joined.empty()) joined.insert(plan.root);
  for (const auto& edge : plan.edges) {
    if (joined.count(edge.to_entity)) continue;
    QUAYSIDE_ASSIGN_OR_RETURN(auto target, resolve_entity_plan(left, right, edge.to_entity));
    QUAYSIDE_ASSIGN_OR_RETURN(auto condition, scans_.parse_relationship_expr(edge.relationship_name, edge.from_entity,
                                                                             edge.to_entity, edge.join_expression));
    QUAYSIDE_ASSIGN_OR_RETURN(auto from_alias,
                              SemanticPlanInspector::alias_for_entity_in_plan(usage_, scope_, edge.from_entity, current));
    if (from_alias) condition = rewrite_relation_to_alias(condition, edge.from_entity, *from_alias);
    QUAYSIDE_ASSIGN_OR_RETURN(auto to_alias,
                              SemanticPlanInspector::alias_for_entity_in_plan(usage_, scope_, edge.to_entity, target));
    if (to_alias) condition = rewrite_relation_to_alias(condition, edge.to_entity, *to_alias);
    QUAYSIDE_ASSIGN_OR_RETURN(auto keys, extract_join_keys_and_filter(condition));
    QUAYSIDE_ASSIGN_OR_RETURN(current, emitter::emit_join(std::move(current), std::move(target), hearth::JoinType::Left,
                                                          std::move(keys)));
    joined.insert(edge.to_entity);
  }
  return current;
}

}  // namespace quayside::sql::semantic_compiler
