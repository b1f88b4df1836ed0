/*
 * Picks a root entity for entities listed without a join condition and lists the relationship hops
 * that attach the others to it. plan_implicit_join looks first at the answers this planner already
 * gave, then in the shared cache, and runs plan_visible only when both miss. plan_visible tries
 * root rules from strict to loose, may answer that the join has to wait for an enclosing one, and
 * otherwise expands one path per entity. The cache locks its own mutex, while asked_ is changed
 * without a lock, so a planner belongs to one thread at a time.
 */
#include "sql/semantic_compiler/semantic_join_planner.h"

#include <fmt/format.h>

#include <map>

namespace quayside::sql::semantic_compiler {

using metadata::JoinType;
using metadata::PathResolution;
using metadata::RelationshipPath;

namespace {
PlannedJoinEdge planned(const metadata::RelationshipTraversalEdge& e) {
  return PlannedJoinEdge{e.relationship_name, e.from_entity, e.to_entity, e.expression, e.join_type};
}
}  // namespace

// A candidate passes when it has a unique path to each other entity, no hop on them is
// many-to-one, at least two paths contain a one-to-many hop, and the paths fork somewhere. With
// customers one-to-many to both orders and tickets, customers counts multiplying = 2 and has two
// successors, so it passes; orders fails on its many-to-one hop back. Two passing candidates give
// nullopt instead of a pick by name.
std::optional<std::string> SemanticJoinPlanner::infer_chasm_hub_root(const std::set<std::string>& visible) const {
  std::vector<std::string> passing;
  for (const auto& candidate : visible) {
    bool ok = true;
    size_t multiplying = 0;
    std::map<std::string, std::set<std::string>> successors;
    for (const auto& other : visible) {
      if (other == candidate) continue;
      auto resolution = graph_.resolve_path(candidate, other, true);
      const RelationshipPath* path = resolution.unique_path();
      if (!path) {
        ok = false;
        break;
      }
      bool multiplies = false;
      for (const auto& edge : path->edges) {
        if (edge.join_type == JoinType::ManyToOne) ok = false;
        if (edge.join_type == JoinType::OneToMany) multiplies = true;
        // Sets drop repeated hops, so only a real fork gives an entity two successors. The fork
        // may lie below the candidate: a -> b -> c and a -> b -> d give a one successor and b two.
        successors[edge.from_entity].insert(edge.to_entity);
      }
      if (!ok) break;
      if (multiplies) ++multiplying;
    }
    if (!ok) continue;
    bool branches = false;
    for (const auto& [from, tos] : successors) branches = branches || tos.size() >= 2;
    // A plain chain a -> b -> c can reach multiplying = 2 without any fork, so the count alone is
    // not enough.
    if (multiplying >= 2 && branches) passing.push_back(candidate);
  }
  if (passing.size() == 1) return passing.front();
  return std::nullopt;
}

// Name order makes the choice repeatable when several entities qualify. A single entity has
// nothing to check and is its own root; an empty set gives nullopt.
std::optional<std::string> SemanticJoinPlanner::common_root_without_fanout(const std::set<std::string>& visible,
                                                                          bool allow_reverse) const {
  for (const auto& candidate : visible) {
    bool ok = true;
    for (const auto& other : visible) {
      if (other == candidate) continue;
      auto resolution = graph_.resolve_path(candidate, other, allow_reverse);
      const RelationshipPath* path = resolution.unique_path();
      if (!path || path->fans_out()) {
        ok = false;
        break;
      }
    }
    if (ok) return candidate;
  }
  return std::nullopt;
}

size_t JoinPlanCache::hash(const KeyView& key) {
  // The graph counts by address, not by content: equal graphs at two addresses have separate
  // entries.
  size_t h = std::hash<const void*>()(key.graph) ^ (key.root_scope ? 0x9e3779b97f4a7c15ULL : 0);
  auto mix = [&h](std::string_view name) { h = (h ^ std::hash<std::string_view>()(name)) * 0x100000001b3ULL; };
  for (const auto& entity : *key.visible) mix(entity);
  // The separator marks where the first set ends, so {a, b} with {c} does not mix the same
  // sequence as {a} with {b, c}. An absent global set and an empty one still hash alike; same()
  // tells them apart.
  mix("|");
  if (*key.global) {
    for (const auto& entity : **key.global) mix(entity);
  }
  return h;
}

bool JoinPlanCache::same(const Key& stored, const KeyView& key) {
  return stored.graph == key.graph && stored.root_scope == key.root_scope && stored.visible == *key.visible &&
         stored.global == *key.global;
}

// Returns nullptr on a miss. The shared pointer keeps a found plan alive even if a later insert
// empties the cache.
JoinPlanCache::ValuePtr JoinPlanCache::find(const KeyView& key) const {
  size_t h = hash(key);
  std::lock_guard lock(mutex_);
  auto [begin, end] = entries_.equal_range(h);
  for (auto it = begin; it != end; ++it) {
    if (same(it->second.first, key)) return it->second.second;
  }
  return nullptr;
}

void JoinPlanCache::insert(Key key, ValuePtr value) const {
  size_t h = hash(KeyView{key.graph, &key.visible, &key.global, key.root_scope});
  std::lock_guard lock(mutex_);
  // A full cache is emptied as a whole instead of evicting single entries.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  auto [begin, end] = entries_.equal_range(h);
  for (auto it = begin; it != end; ++it) {
    // Two planners can miss on the same key and both plan it. The multimap would accept the
    // duplicate, so the later one is dropped here.
    if (same(it->second.first, KeyView{key.graph, &key.visible, &key.global, key.root_scope})) return;
  }
  entries_.emplace(h, std::make_pair(std::move(key), std::move(value)));
}

namespace {
// Whether `visible` holds exactly the names of `a` and `b` (all three in
// order), told without building the union.
bool is_union_of(const std::set<std::string>& visible, const std::set<std::string>& a,
                 const std::set<std::string>& b) {
  // Merges the two sorted sets, comparing the smaller head with the next name of `visible` at each
  // step. {a, c} and {b, c} yield a, b, c: equal heads advance both sides, so c is expected once.
  auto v = visible.begin();
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() || j != b.end()) {
    const std::string* next;
    if (j == b.end() || (i != a.end() && *i < *j)) {
      next = &*i++;
    } else if (i == a.end() || *j < *i) {
      next = &*j++;
    } else {
      next = &*i++;
      ++j;
    }
    if (v == visible.end() || *v != *next) return false;
    ++v;
  }
  return v == visible.end();
}
}  // namespace

// Deferred answers are remembered like finished plans. An error returns before either store is
// filled, so the same question is planned again next time.
hearth::Result<JoinPlanCache::ValuePtr> SemanticJoinPlanner::plan_implicit_join(const QueryUsage& usage,
                                                                                ScopeId scope,
                                                                                const std::set<EntityRef>& left,
                                                                                const std::set<EntityRef>& right) const {
  bool root_scope = scope == usage.root_scope();
  // The rewrite asks again what the fan-out prediction asked: no set is
  // built for that.
  for (const auto& asked : asked_) {
    if (asked.usage == &usage && asked.root_scope == root_scope && is_union_of(asked.visible, left, right)) {
      return asked.plan;
    }
  }
  std::set<std::string> visible = left;
  visible.insert(right.begin(), right.end());
  JoinPlanCache::ValuePtr shared;
  JoinPlanCache::KeyView view{&graph_, &visible, &usage.plan_entities(), root_scope};
  if (cache_) shared = cache_->find(view);
  if (!shared) {
    // The key needs its own copy of the names, because `visible` is moved into asked_ below.
    JoinPlanCache::Key key{&graph_, visible, usage.plan_entities(), root_scope};
    QUAYSIDE_ASSIGN_OR_RETURN(auto planned, plan_visible(usage, scope, visible));
    shared = std::make_shared<const JoinPlanCache::Value>(std::move(planned));
    if (cache_) cache_->insert(std::move(key), shared);
  }
  asked_.push_back(Asked{&usage, root_scope, std::move(visible), shared});
  return shared;
}

hearth::Result<std::variant<ImplicitJoinPlan, JoinDeferred>> SemanticJoinPlanner::plan_visible(
    const QueryUsage& usage, ScopeId scope, std::set<std::string> visible) const {
  const auto& global = usage.plan_entities();
  bool reverse = false;
  // An entity that reaches every other one without a one-to-many hop is the
  // root: joined from it, no row of it repeats. A chasm hub is only for
  // entities that have no such root.
  std::optional<std::string> root = common_root_without_fanout(visible, false);
  if (!root) {
    // These roots may rely on hops travelled backwards, so `reverse` is kept for the expansion
    // below; a forward-only search could miss the paths that qualified them.
    root = common_root_without_fanout(visible, true);
    if (!root) root = infer_chasm_hub_root(visible);
    reverse = root.has_value();
  }
  if (!root) {
    root = graph_.infer_declared_root(visible);
    if (!root) {
      // With {a, b} visible and {a, b, c} in the query, an enclosing join may still supply a root,
      // so this waits. It is an error only when nothing more is to come or the query's entities
      // are unknown.
      if (global && *global != visible) return JoinDeferred{};
      return hearth::plan_err("Cannot determine root entity for implicit join across " + debug_set(visible));
    }
  }
  // `global` must be tested before the call, which dereferences plan_entities() unchecked.
  if (scope == usage.root_scope() && global && *global != visible &&
      should_defer_until_all_global_entities_are_visible(usage, scope, *root, visible)) {
    return JoinDeferred{};
  }
  ImplicitJoinPlan plan{*root, {}, visible};
  std::set<std::string> joined{*root};
  for (const auto& entity : visible) {
    if (joined.count(entity)) continue;
    QUAYSIDE_ASSIGN_OR_RETURN(auto steps, expand_path_edges_with_traversal(*root, entity, reverse));
    for (auto& step : steps) {
      // Paths from one root can share a prefix. If a -> b is already planned, a -> b -> c adds
      // only b -> c. A hop through an entity outside `visible` gets an edge too, though
      // plan.entities does not list it.
      if (joined.count(step.to_entity)) continue;
      joined.insert(step.to_entity);
      plan.edges.push_back(std::move(step));
    }
  }
  return plan;
}

bool SemanticJoinPlanner::should_defer_until_all_global_entities_are_visible(const QueryUsage& usage, ScopeId,
                                                                             const std::string& root,
                                                                             const std::set<std::string>& visible) const {
  std::set<std::string> missing;
  for (const auto& e : *usage.plan_entities()) {
    if (!visible.count(e)) missing.insert(e);
  }
  auto passes_missing = [&](const RelationshipPath& path) {
    auto entities = path.entities(root);
    // Both ends of the path are left out, so a direct path of two entities is no reason to wait.
    for (size_t i = 1; i + 1 < entities.size(); ++i) {
      if (missing.count(entities[i])) return true;
    }
    return false;
  };
  for (const auto& entity : visible) {
    if (entity == root) continue;
    auto resolution = graph_.resolve_path(root, entity, false);
    if (const auto* path = resolution.unique_path()) {
      if (passes_missing(*path)) return true;
    } else if (const auto* ambiguous = std::get_if<PathResolution::Ambiguous>(&resolution.value)) {
      // One candidate path through a missing entity is enough to wait; planning now would end in
      // the ambiguity error.
      for (const auto& path : ambiguous->paths) {
        if (passes_missing(path)) return true;
      }
    }
  }
  return false;
}

hearth::Result<std::vector<PlannedJoinEdge>> SemanticJoinPlanner::expand_path_edges_with_traversal(
    const std::string& from, const std::string& to, bool allow_reverse) const {
  auto resolution = graph_.resolve_path(from, to, allow_reverse);
  // Ambiguity is tested first because unique_path() is null for it as well, and the message should
  // list the competing paths.
  if (const auto* ambiguous = std::get_if<PathResolution::Ambiguous>(&resolution.value)) {
    std::string list = "[";
    for (size_t i = 0; i < ambiguous->paths.size(); ++i) {
      if (i) list += ", ";
      list += debug_list(ambiguous->paths[i].entities(from));
    }
    list += "]";
    return hearth::plan_err(fmt::format("Ambiguous relationship path from '{}' to '{}': {}", from, to, list));
  }
  const RelationshipPath* path = resolution.unique_path();
  if (!path) return hearth::plan_err(fmt::format("No directed relationship path from '{}' to '{}'", from, to));
  std::vector<PlannedJoinEdge> out;
  for (const auto& e : path->edges) out.push_back(planned(e));
  return out;
}

// Each neighbouring pair must be exactly one forward hop: [a, b, c] gives a -> b and b -> c, while
// a pair that needs an entity in between is an error. Lists of zero or one name give no edges.
hearth::Result<std::vector<PlannedJoinEdge>> SemanticJoinPlanner::plan_resolved_entity_path(
    const std::vector<std::string>& entities) const {
  std::vector<PlannedJoinEdge> out;
  for (size_t i = 0; i + 1 < entities.size(); ++i) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto steps, expand_path_edges_with_traversal(entities[i], entities[i + 1], false));
    if (steps.size() != 1) {
      return hearth::plan_err(fmt::format("Resolved predicate path step from '{}' to '{}' expanded to {} relationship hops",
                                          entities[i], entities[i + 1], steps.size()));
    }
    out.push_back(std::move(steps.front()));
  }
  return out;
}

}  // namespace quayside::sql::semantic_compiler
