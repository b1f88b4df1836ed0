#pragma once

// What a planned semantic query touches, found in one pass before anything
// is rewritten: the relations bound in each query scope (the top level and
// every derived relation), the entity fields that expressions reference,
// and the schema qualifiers (semantic scopes) under which entities are read.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "hearth/logical_plan.h"
#include "hearth/tree_node.h"
#include "metadata/model.h"
#include "sql/semantic_compiler/records.h"

namespace quayside::sql::semantic_compiler {

using ScopeId = size_t;

struct RelationBinding {
  struct Entity {
    EntityRef entity;
    const metadata::Entity* model = nullptr;  // the model's entity of that name
  };
  struct Derived {
    ScopeId scope;
  };
  std::variant<Entity, Derived> value;
  const EntityRef* entity() const {
    const auto* e = std::get_if<Entity>(&value);
    return e ? &e->entity : nullptr;
  }
  const Entity* bound_entity() const { return std::get_if<Entity>(&value); }
  std::optional<ScopeId> derived() const {
    const auto* d = std::get_if<Derived>(&value);
    return d ? std::optional<ScopeId>(d->scope) : std::nullopt;
  }
};

struct QueryScopeUsage {
  QueryScopeUsage() = default;
  // The index points into `bindings`' nodes, which a move keeps and a copy
  // would not.
  QueryScopeUsage(QueryScopeUsage&&) = default;
  QueryScopeUsage& operator=(QueryScopeUsage&&) = default;
  QueryScopeUsage(const QueryScopeUsage&) = delete;
  QueryScopeUsage& operator=(const QueryScopeUsage&) = delete;

  void bind(const std::string& name, RelationBinding binding) {
    auto [it, inserted] = bindings.insert_or_assign(name, std::move(binding));
    if (inserted) binding_index.emplace(it->first, &it->second);
  }
  const RelationBinding* find_binding(std::string_view name) const {
    auto it = binding_index.find(name);
    return it == binding_index.end() ? nullptr : it->second;
  }

  std::optional<ScopeId> parent;
  std::optional<std::string> alias;
  ScopeId id = 0;
  // In name order (what the field listings follow); looked up through the
  // index, since every alias and column of every walk asks.
  std::map<std::string, RelationBinding> bindings;
  std::unordered_map<std::string_view, const RelationBinding*> binding_index;
  std::map<EntityRef, std::set<std::string>> referenced_fields;
};


class QueryUsage {
 public:
  static hearth::Result<QueryUsage> analyze(const hearth::LogicalPlanPtr& plan, const metadata::Metadata& metadata,
                                            const std::string& default_schema);

  const std::optional<std::set<EntityRef>>& plan_entities() const { return plan_entities_; }
  const std::vector<QueryScopeUsage>& scopes() const { return scopes_; }
  const std::set<std::string>& semantic_scopes() const { return semantic_scopes_; }
  ScopeId root_scope() const { return 0; }

  std::optional<EntityRef> resolve_entity_alias(ScopeId scope, const std::string& alias) const;
  // What `alias` is bound to in `scope`, if anything (one lookup, no copy).
  const RelationBinding* binding(ScopeId scope, const std::string& alias) const;
  // The entity `alias` is bound to in `scope`, without copying its name.
  const EntityRef* bound_entity(ScopeId scope, const std::string& alias) const {
    const auto* b = binding(scope, alias);
    return b ? b->entity() : nullptr;
  }
  // The derived relation's scope when `alias` is bound to one in `scope`.
  std::optional<ScopeId> derived_scope(ScopeId scope, const std::string& alias) const;
  bool is_entity_name(std::string_view name) const { return metadata_->find_entity(name) != nullptr; }

  std::map<EntityRef, std::set<std::string>> all_referenced_fields() const;
  std::unordered_map<std::string, std::unordered_set<std::string>> visible_entity_fields() const;
  std::set<FieldRef> referenced_semantic_fields() const;

  // Whether a node of the analysed plan (or of its subqueries) has a
  // MEASURE() call in its expressions; nothing for a node it did not hold.
  // The later walks skip the others' expressions: nothing there is compiled.
  std::optional<bool> holds_measure_calls(const hearth::LogicalPlan& node) const;

  // Pre-order walk that tracks the scope of every node: `visitor(node,
  // scope)` answers a status, and the first failure ends the walk. The
  // visitor is inlined (the rule's passes walk every node several times).
  template <typename Visitor>
  hearth::Status walk_scoped_from(const hearth::LogicalPlanPtr& node, ScopeId scope, Visitor&& visitor) const {
    return walk_at(node, scope, visitor, 0);
  }

  // The entities a plan reads in `scope`, stopping at derived relations
  // (none when one is met or nothing is found).
  std::optional<std::set<EntityRef>> entities_for_plan(const hearth::LogicalPlanPtr& plan, ScopeId scope) const;

 private:
  friend class QueryUsageAnalyzer;
  template <typename Visitor>
  hearth::Status walk_at(const hearth::LogicalPlanPtr& node, ScopeId scope, Visitor& visitor, size_t depth) const;

  std::optional<std::set<EntityRef>> plan_entities_;
  std::vector<QueryScopeUsage> scopes_;
  // The model outlives every compilation; its entities are looked up in
  // place rather than copied into a set per query.
  const metadata::Metadata* metadata_ = nullptr;
  std::set<std::string> semantic_scopes_;
  // Every node the field walk met, sorted by address; the walk's plan
  // outlives the usage, so the addresses stay its nodes'.
  std::vector<std::pair<const hearth::LogicalPlan*, bool>> measure_nodes_;
};

// A call of the aggregate "measure" (any letter case).
bool is_measure_udf_expr(const hearth::ExprPtr& expr);

// `f` on each input of `node` in order, up to the first failure, which it
// answers. The walks of a compilation visit every node several times, so no
// vector of inputs is built for them.
template <typename F>
hearth::Status for_each_input(const hearth::LogicalPlan& node, F&& f) {
  hearth::Status failed = Unit{};
  node.any_input([&](const hearth::LogicalPlanPtr& input) {
    auto status = f(input);
    if (status.ok()) return false;
    failed = std::move(status);
    return true;
  });
  return failed;
}

template <typename Visitor>
hearth::Status QueryUsage::walk_at(const hearth::LogicalPlanPtr& node, ScopeId scope, Visitor& visitor,
                                   size_t depth) const {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  if (const auto* alias = node->as<hearth::SubqueryAlias>()) {
    if (auto derived = derived_scope(scope, alias->alias.table())) scope = *derived;
  }
  QUAYSIDE_TRY(visitor(node, scope));
  return for_each_input(
      *node, [&](const hearth::LogicalPlanPtr& input) { return walk_at(input, scope, visitor, depth + 1); });
}

}  // namespace quayside::sql::semantic_compiler
