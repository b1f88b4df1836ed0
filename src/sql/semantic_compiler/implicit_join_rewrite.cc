/*
 * Turns an implicit join plan into a left-deep chain of left joins, starting at the plan's root
 * entity and following its edges in order. `build_join_chain` first asks `chain_key` for the
 * subtrees and aliases the chain would use, looks that key up in the shared cache, and on a miss
 * runs `build_join_chain_uncached` and stores the result. The key must predict the choices of the
 * uncached build (which subtree stands for an entity, which edges are skipped, which aliases
 * conditions are rewritten to), so the two functions have to change together. Where no key can be
 * formed, the chain is built without the cache, and errors surface from that build.
 */
#include "sql/semantic_compiler/implicit_join_rewrite.h"

#include <fmt/format.h>

#include <algorithm>

#include "hearth/tree_node.h"
#include "sql/semantic_compiler/plan_walk.h"
#include "sql/semantic_compiler/logical_plan_emitter.h"

namespace quayside::sql::semantic_compiler {

using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::Result;

// A subtree already present in the query wins over a new scan, and the left side wins over the
// right. An entity found on neither side gets an intermediate scan built from its model, and one
// the metadata doesn't know is a plan error.
Result<LogicalPlanPtr> ImplicitJoinRewriter::resolve_entity_plan(const LogicalPlanPtr& left, const LogicalPlanPtr& right,
                                                                 const std::string& entity) const {
  if (auto found = SemanticPlanInspector::entity_plan_in_subtree(usage_, scope_, entity, left)) return *found;
  if (auto found = SemanticPlanInspector::entity_plan_in_subtree(usage_, scope_, entity, right)) return *found;
  if (const auto* model = metadata_.find_entity(entity)) return scans_.build_intermediate_entity_scan_plan(*model);
  return hearth::plan_err(fmt::format("Entity '{}' not found", entity));
}

// With relation `orders` and alias `o`, `orders.id` becomes `o.id`, while columns of other tables
// and unqualified columns stay as they are. If the rewrite itself fails, the original expression
// is returned rather than an error.
ExprPtr ImplicitJoinRewriter::rewrite_relation_to_alias(const ExprPtr& expr, const std::string& relation,
                                                        const hearth::TableReference& alias) {
  auto out = rewrite_columns(expr, [&](const hearth::Column& c) -> Result<ExprPtr> {
    const std::string* table = column_table(c);
    if (table && *table == relation) return hearth::col(hearth::Column(alias, c.name()));
    return hearth::col(c);
  });
  return out.ok() ? *out : expr;
}

// Null means a miss. The result is copied out while the lock is held, because an insert on another
// thread may clear the map.
LogicalPlanPtr JoinChainCache::find(const Key& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void JoinChainCache::insert(Key key, LogicalPlanPtr chain) const {
  std::lock_guard lock(mutex_);
  // A full cache is emptied as a whole instead of evicting single entries, which bounds its size
  // without tracking use.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  // If two threads missed on the same key and both built the chain, the first one stored stays and
  // the second is dropped.
  entries_.emplace(std::move(key), std::move(chain));
}

namespace {
// The entity subtrees of one join side in walk order, found in one walk:
// what `entity_plan_in_subtree` finds for an entity is the first of them
// read as that entity. None where the walk fails (the caller then searches
// entity by entity, as the chain build does). The subtrees are named by
// the plan's own pointers to them, valid while `plan` lives.
std::optional<std::vector<std::pair<const std::string*, const LogicalPlanPtr*>>> entity_subtrees(
    const QueryUsage& usage, ScopeId scope, const LogicalPlanPtr& plan) {
  std::vector<std::pair<const std::string*, const LogicalPlanPtr*>> out;
  auto visit = [&](const LogicalPlanPtr& node) -> Result<hearth::TreeNodeRecursion> {
    const auto* alias = node->as<hearth::SubqueryAlias>();
    if (!alias) return hearth::TreeNodeRecursion::Continue;
    const std::string& name = alias->alias.table();
    const auto* binding = usage.binding(scope, name);
    // A derived binding may carry the name of an entity without being one, so the walk goes on
    // into its input instead of recording it.
    if (binding && binding->derived()) return hearth::TreeNodeRecursion::Continue;
    // The subtree is recorded under the bound entity, not the alias: `orders AS o` is listed as
    // `orders`. Jump keeps the walk out of its children, so nothing nested inside is listed again.
    if (const auto* bound = binding ? binding->entity() : nullptr) {
      out.emplace_back(bound, &node);
      return hearth::TreeNodeRecursion::Jump;
    }
    if (usage.is_entity_name(name)) {
      out.emplace_back(&name, &node);
      return hearth::TreeNodeRecursion::Jump;
    }
    return hearth::TreeNodeRecursion::Continue;
  };
  auto walked = walk_plan(plan, visit);
  if (!walked.ok()) return std::nullopt;
  return out;
}
}  // namespace

std::optional<JoinChainCache::Key> ImplicitJoinRewriter::chain_key(const std::shared_ptr<const ImplicitJoinPlan>& shared,
                                                                   const LogicalPlanPtr& left,
                                                                   const LogicalPlanPtr& right) const {
  const ImplicitJoinPlan& plan = *shared;
  // Each side is walked once for all the entities the chain takes. A
  // subtree found there is an entity's aliased subtree: it reads that one
  // entity under its own alias, so no walk of it is needed to tell.
  auto left_subtrees = entity_subtrees(usage_, scope_, left);
  // The right side is walked only if the left walk succeeded, so a value here implies that both
  // lists exist. `resolve` relies on this when it tests `right_subtrees` alone.
  auto right_subtrees = left_subtrees ? entity_subtrees(usage_, scope_, right) : std::nullopt;
  struct Member {
    LogicalPlanPtr plan;
    const std::string* entity = nullptr;  // set for a subtree found on a side
  };
  // Mirrors `resolve_entity_plan`: left, then right, then a built scan. Members from the fallback
  // search or a built scan leave `entity` null, which makes `alias_in` search their plan.
  auto resolve = [&](const std::string& entity) -> Result<Member> {
    if (!right_subtrees) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto found, resolve_entity_plan(left, right, entity));
      return Member{std::move(found)};
    }
    for (const auto* side : {&*left_subtrees, &*right_subtrees}) {
      for (const auto& [name, subtree] : *side) {
        if (*name == entity) return Member{*subtree, name};
      }
    }
    const auto* model = metadata_.find_entity(entity);
    if (!model) return hearth::plan_err(fmt::format("Entity '{}' not found", entity));
    QUAYSIDE_ASSIGN_OR_RETURN(auto built, scans_.build_intermediate_entity_scan_plan(*model));
    return Member{std::move(built)};
  };
  auto alias_in = [&](const std::string& entity, const Member& member) -> Result<std::optional<hearth::TableReference>> {
    if (!member.entity) return SemanticPlanInspector::alias_for_entity_in_plan(usage_, scope_, entity, member.plan);
    if (*member.entity != entity) return std::optional<hearth::TableReference>();
    // The cast needs no check, since `entity` is set only for nodes that `entity_subtrees` matched
    // as a SubqueryAlias.
    return std::optional<hearth::TableReference>(member.plan->as<hearth::SubqueryAlias>()->alias);
  };
  auto root = resolve(plan.root);
  if (!root.ok()) return std::nullopt;
  // Steps name their edges by index, which means something only together with the plan they index,
  // so the shared plan is part of the key.
  JoinChainCache::Key key{root->plan, shared, {}};
  key.steps.reserve(plan.edges.size());
  // The entities joined so far (a few), compared in place.
  std::optional<std::set<std::string>> bound;
  // These are pointers to strings held elsewhere, which is why `bound` is declared outside the
  // branch that fills it.
  std::vector<const std::string*> joined;
  if (root->entity) {
    joined.push_back(root->entity);
  } else if ((bound = SemanticPlanInspector::entities_for_join_side(usage_, scope_, key.root))) {
    for (const auto& entity : *bound) joined.push_back(&entity);
  }
  if (joined.empty()) joined.push_back(&plan.root);
  auto is_joined = [&](const std::string& entity) {
    return std::any_of(joined.begin(), joined.end(), [&](const std::string* e) { return *e == entity; });
  };
  // The chain joins its members left to right, so an alias search over the
  // chain built so far is one over its members in order, and two finds are
  // the same ambiguity.
  std::vector<Member> members;
  members.reserve(plan.edges.size() + 1);
  members.push_back(std::move(*root));
  for (size_t index = 0; index < plan.edges.size(); ++index) {
    const auto& edge = plan.edges[index];
    // With root `a` and edges a-b, a-c, b-c, the third edge is skipped because `c` is already
    // joined, leaving steps for indexes 0 and 1.
    if (is_joined(edge.to_entity)) continue;
    auto target = resolve(edge.to_entity);
    if (!target.ok()) return std::nullopt;
    std::optional<hearth::TableReference> from_alias;
    for (const auto& member : members) {
      auto found = alias_in(edge.from_entity, member);
      if (!found.ok()) return std::nullopt;
      if (*found) {
        if (from_alias) return std::nullopt;
        from_alias = std::move(*found);
      }
    }
    auto to_alias = alias_in(edge.to_entity, *target);
    if (!to_alias.ok()) return std::nullopt;
    // The step copies the target's plan, so it must be made before the target is moved into
    // `members`.
    key.steps.push_back(JoinChainCache::Step{index, target->plan, std::move(from_alias), std::move(*to_alias)});
    members.push_back(std::move(*target));
    joined.push_back(&edge.to_entity);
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
  // Reached only after a successful build, so failures are not cached and are worked out again on
  // the next call.
  if (key) cache_->insert(std::move(*key), chain);
  return chain;
}

Result<LogicalPlanPtr> ImplicitJoinRewriter::build_join_chain_uncached(const ImplicitJoinPlan& plan,
                                                                       const LogicalPlanPtr& left,
                                                                       const LogicalPlanPtr& right) const {
  QUAYSIDE_ASSIGN_OR_RETURN(auto current, resolve_entity_plan(left, right, plan.root));
  std::set<std::string> joined;
  // The root's subtree may already cover several entities; these count as joined, so edges leading
  // to them add no second join.
  if (auto bound = SemanticPlanInspector::entities_for_join_side(usage_, scope_, current)) joined = *bound;
  if (joined.empty()) joined.insert(plan.root);
  for (const auto& edge : plan.edges) {
    if (joined.count(edge.to_entity)) continue;
    QUAYSIDE_ASSIGN_OR_RETURN(auto target, resolve_entity_plan(left, right, edge.to_entity));
    QUAYSIDE_ASSIGN_OR_RETURN(auto condition, scans_.parse_relationship_expr(edge.relationship_name, edge.from_entity,
                                                                             edge.to_entity, edge.join_expression));
    // The from entity may have come in at any earlier step, so its alias is searched in the whole
    // chain so far, while the target's is searched in its own plan. For aliases `o` and `c`,
    // `orders.customer_id = customers.id` becomes `o.customer_id = c.id`.
    QUAYSIDE_ASSIGN_OR_RETURN(auto from_alias,
                              SemanticPlanInspector::alias_for_entity_in_plan(usage_, scope_, edge.from_entity, current));
    if (from_alias) condition = rewrite_relation_to_alias(condition, edge.from_entity, *from_alias);
    QUAYSIDE_ASSIGN_OR_RETURN(auto to_alias,
                              SemanticPlanInspector::alias_for_entity_in_plan(usage_, scope_, edge.to_entity, target));
    if (to_alias) condition = rewrite_relation_to_alias(condition, edge.to_entity, *to_alias);
    // Must follow both rewrites, so that the join keys and filter refer to the aliases the inputs
    // expose.
    QUAYSIDE_ASSIGN_OR_RETURN(auto keys, extract_join_keys_and_filter(condition));
    // The chain so far becomes the left input, so its rows survive when the target has no match,
    // and the result is the left input of the next edge.
    QUAYSIDE_ASSIGN_OR_RETURN(current, emitter::emit_join(std::move(current), std::move(target), hearth::JoinType::Left,
                                                          std::move(keys)));
    joined.insert(edge.to_entity);
  }
  return current;
}

}  // namespace quayside::sql::semantic_compiler
