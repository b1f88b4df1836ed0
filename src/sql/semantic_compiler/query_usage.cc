/*
 * Analyses a logical plan in two walks that share one vector of scopes, where a ScopeId is an
 * index into that vector. The first walk binds relation names and opens a new scope for a derived
 * relation; the second finds its way back into those scopes through the bindings and records the
 * fields that expressions read. The order is fixed: without the bindings, no column could be
 * traced to an entity. finish() then moves the collected state into a QueryUsage, whose lookups
 * answer from it, and the plan's entity set is computed last from that finished object.
 */
#include "sql/semantic_compiler/query_usage.h"

#include <algorithm>
#include <cctype>

#include "hearth/tree_node.h"
#include "sql/semantic_compiler/plan_walk.h"

namespace quayside::sql::semantic_compiler {

using hearth::LogicalPlanPtr;
using hearth::Result;
using hearth::Status;

namespace {

// The plans of the subqueries inside a node's expressions.
std::vector<hearth::LogicalPlanPtr> subquery_plans(const hearth::LogicalPlan& node) {
  std::vector<hearth::LogicalPlanPtr> out;
  // Most nodes hold none, and each node keeps that answer.
  if (auto has = node.has_subquery_expressions(); has.ok() && !*has) return out;
  // Also reached when has_subquery_expressions failed: an error counts as "perhaps", and the
  // expressions are searched.
  for (const auto& expr : node.expressions()) {
    (void)walk_expr(expr, [&](const hearth::ExprPtr& e) -> hearth::Result<hearth::TreeNodeRecursion> {
      if (const auto* s = e->as<hearth::ScalarSubquery>()) out.push_back(s->subquery.plan);
      if (const auto* s = e->as<hearth::Exists>()) out.push_back(s->subquery.plan);
      if (const auto* s = e->as<hearth::InSubquery>()) out.push_back(s->subquery.plan);
      // Subqueries nested in a collected plan are found by the callers, which recurse into each
      // plan returned here and call this function again for its nodes.
      return hearth::TreeNodeRecursion::Continue;
    });
  }
  return out;
}

// Folds A-Z only and ignores the locale; other bytes, such as those of UTF-8 sequences, pass
// through unchanged.
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without building lower-cased copies: these checks run on every
// column and call of every walk.
bool iequals_ascii(std::string_view text, std::string_view lower) {
  // Only `text` is folded, so `lower` must already be in lower case: "Measure" matches "measure",
  // but nothing matches "MEASURE" as the second argument.
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower_char(text[i]) != lower[i]) return false;
  }
  return true;
}

// Answers a view into the caller's text, which must outlive it. Blank text gives an empty view,
// because the second loop stops where the first one ended.
std::string_view trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// A column that names the output of a MEASURE() call is no field.
bool names_measure_output(const std::string& name) {
  std::string_view t = trim(name);
  // The length test comes first so that the eight-character prefix and back() exist. "
  // MEASURE(total) " matches once trimmed; "measure" is too short, and "measure(" fails on its
  // last character.
  return t.size() > 7 && iequals_ascii(t.substr(0, 8), "measure(") && t.back() == ')';
}

}  // namespace

// A null expression, another kind of node or a call without a function gives false, so callers
// need no checks of their own.
bool is_measure_udf_expr(const hearth::ExprPtr& expr) {
  const auto* call = expr ? expr->as<hearth::AggregateFunction>() : nullptr;
  return call && call->func && iequals_ascii(call->func->name(), "measure");
}

// Holds the state of one analysis. Call collect_relation_bindings, then record_expression_usage,
// then finish once, since finish moves the members out.
class QueryUsageAnalyzer {
 public:
  QueryUsageAnalyzer(const metadata::Metadata& metadata, std::string default_schema)
      : metadata_(metadata), default_schema_(std::move(default_schema)) {
    // The root scope must exist before the walks index scopes_; as the first element it gets id 0,
    // the value root_scope() answers.
    scopes_.push_back(QueryScopeUsage{});
    measure_nodes_.reserve(32);
  }

  // Binds the relations below `node` into `scope`. Joins and other plain nodes pass their scope on
  // to their inputs, so both sides of a join land in the same scope.
  Status collect_relation_bindings(const LogicalPlanPtr& node, ScopeId scope, size_t depth) {
    if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
    if (const auto* scan = node->as<hearth::TableScan>()) {
      record_scan(*scan, scope, scan->table_name.table());
      return Unit{};
    }
    if (const auto* alias = node->as<hearth::SubqueryAlias>()) {
      const std::string& name = alias->alias.table();
      const auto* inner = alias->input->as<hearth::TableScan>();
      // An alias directly over an entity's scan binds the alias alone: for `orders AS o`, `o` is
      // bound and `orders` is not. Returning here keeps record_scan from adding the table name, so
      // the qualifier is recorded by hand.
      if (const auto* model = inner ? metadata_.find_entity(inner->table_name.table()) : nullptr) {
        record_scope_of(*inner);
        scopes_[scope].bind(name, RelationBinding{RelationBinding::Entity{inner->table_name.table(), model}});
        return Unit{};
      }
      // The id is the index the new scope is about to take, so it is read before the push_back:
      // with only the root present, the first derived relation gets 1.
      ScopeId derived = scopes_.size();
      QueryScopeUsage usage;
      usage.parent = scope;
      usage.alias = name;
      usage.id = derived;
      scopes_.push_back(std::move(usage));
      // Indexes scopes_ afresh because the push_back may have moved its elements; a reference
      // taken earlier could dangle.
      scopes_[scope].bind(name, RelationBinding{RelationBinding::Derived{derived}});
      return collect_relation_bindings(alias->input, derived, depth + 1);
    }
    QUAYSIDE_TRY(for_each_input(*node, [&](const LogicalPlanPtr& input) {
      return collect_relation_bindings(input, scope, depth + 1);
    }));
    // Entities read inside subquery expressions are bound and checked like
    // the others, so their fields are validated against the scope.
    for (const auto& sub : subquery_plans(*node)) QUAYSIDE_TRY(collect_relation_bindings(sub, scope, depth + 1));
    return Unit{};
  }

  // Repeats the descent of the first walk, so every node's expressions are read in the scope where
  // its relations were bound.
  Status record_expression_usage(const LogicalPlanPtr& node, ScopeId scope, size_t depth) {
    if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
    if (const auto* alias = node->as<hearth::SubqueryAlias>()) {
      const auto* b = scopes_[scope].find_binding(alias->alias.table());
      // Only a derived relation changes the scope, for this node and everything below it. An alias
      // of an entity was bound in the current scope and stays there.
      if (b && b->derived()) scope = *b->derived();
    }
    QUAYSIDE_TRY(for_each_input(*node, [&](const LogicalPlanPtr& input) {
      return record_expression_usage(input, scope, depth + 1);
    }));
    for (const auto& sub : subquery_plans(*node)) QUAYSIDE_TRY(record_expression_usage(sub, scope, depth + 1));
    // Covers this node's own expressions only; nodes of inputs and subqueries get entries of their
    // own.
    bool measure_calls = false;
    for (const auto& expr : node->expressions()) {
      QUAYSIDE_TRY(walk_expr(expr, [&](const hearth::ExprPtr& e) -> Result<hearth::TreeNodeRecursion> {
        // Tested before the column case, and answered with Jump, so that the argument goes through
        // record_measure_reference alone. That method keeps names the model does not know, whereas
        // record_column drops them.
        if (is_measure_udf_expr(e)) {
          measure_calls = true;
          record_measure_reference(scope, *e->as<hearth::AggregateFunction>());
          return hearth::TreeNodeRecursion::Jump;
        }
        if (const auto* column = e->as<hearth::Column>()) record_column(scope, *column);
        return hearth::TreeNodeRecursion::Continue;
      }));
    }
    // Nodes without a call are entered too, which lets holds_measure_calls tell "no call" from
    // "node not seen".
    measure_nodes_.emplace_back(node.get(), measure_calls);
    return Unit{};
  }

  QueryUsage finish() {
    QueryUsage usage;
    usage.scopes_ = std::move(scopes_);
    usage.metadata_ = &metadata_;
    usage.semantic_scopes_ = std::move(semantic_scopes_);
    // Sorted by address for the binary search in holds_measure_calls. A node reached twice has two
    // equal entries, since the flag depends on its expressions alone.
    std::sort(measure_nodes_.begin(), measure_nodes_.end());
    usage.measure_nodes_ = std::move(measure_nodes_);
    return usage;
  }

 private:
  void record_scope_of(const hearth::TableScan& scan) {
    const auto& schema = scan.table_name.schema();
    semantic_scopes_.insert(schema ? *schema : default_schema_);
  }

  // A table the model does not know is left unbound, and its schema is not counted among the
  // semantic scopes.
  void record_scan(const hearth::TableScan& scan, ScopeId scope, const std::string& table) {
    const auto* model = metadata_.find_entity(table);
    if (!model) return;
    record_scope_of(scan);
    scopes_[scope].bind(table, RelationBinding{RelationBinding::Entity{table, model}});
  }

  // The entity an unqualified column reads is the scope's only bound
  // entity (under any number of aliases); no name is copied to find it.
  // (The binding also holds the model's entity, looked up when bound.)
  const RelationBinding::Entity* entity_of(ScopeId scope, const hearth::Column& column) const {
    const auto& bindings = scopes_[scope].bindings;
    if (!column.relation()) {
      const RelationBinding::Entity* only = nullptr;
      for (const auto& [name, binding] : bindings) {
        const auto* e = binding.bound_entity();
        // Derived relations do not make an unqualified column ambiguous here; record_column later
        // drops the name if the entity has no such field.
        if (!e) continue;
        // Two aliases of `orders` still give `orders`, but `orders` beside `customers` gives no
        // entity, and the column goes unrecorded.
        if (only && only->entity != e->entity) return nullptr;
        only = e;
      }
      return only;
    }
    // Looks in this scope only, not in its parent. A qualifier that names a derived relation gives
    // null, as its columns are no entity's fields.
    const auto* b = scopes_[scope].find_binding(column.relation()->table());
    return b ? b->bound_entity() : nullptr;
  }

  void record_column(ScopeId scope, const hearth::Column& column) {
    if (names_measure_output(column.name())) return;
    const auto* bound = entity_of(scope, column);
    if (!bound || !bound->model) return;
    const auto& entity = *bound->model;
    // A name that is neither dimension nor measure is skipped without an error.
    if (!find_dimension(entity, column.name()) && !find_measure(entity, column.name())) return;
    add_reference(scope, bound->entity, column.name());
  }

  // Records the call only when its one argument is a plain column; other shapes are passed over
  // without an error.
  void record_measure_reference(ScopeId scope, const hearth::AggregateFunction& call) {
    if (call.args.size() != 1) return;
    const auto* column = call.args[0]->as<hearth::Column>();
    if (!column) return;
    const auto* bound = entity_of(scope, *column);
    if (!bound) return;
    add_reference(scope, bound->entity, column->name());
  }

  // A field read again (the same column in several clauses) costs no copy.
  void add_reference(ScopeId scope, const EntityRef& entity, const std::string& field) {
    auto& fields = scopes_[scope].referenced_fields;
    auto it = fields.find(entity);
    if (it == fields.end()) it = fields.emplace(entity, std::set<std::string>{}).first;
    it->second.insert(field);  // copies the name only when it is new
  }

  const metadata::Metadata& metadata_;
  std::string default_schema_;
  std::vector<QueryScopeUsage> scopes_;
  std::set<std::string> semantic_scopes_;
  std::vector<std::pair<const hearth::LogicalPlan*, bool>> measure_nodes_;
};

Result<QueryUsage> QueryUsage::analyze(const LogicalPlanPtr& plan, const metadata::Metadata& metadata,
                                       const std::string& default_schema) {
  QueryUsageAnalyzer analyzer(metadata, default_schema);
  QUAYSIDE_TRY(analyzer.collect_relation_bindings(plan, 0, 0));
  QUAYSIDE_TRY(analyzer.record_expression_usage(plan, 0, 0));
  QueryUsage usage = analyzer.finish();
  // Needs the finished usage, because entities_for_plan reads the scopes and the metadata pointer
  // that finish() sets.
  usage.plan_entities_ = usage.entities_for_plan(plan, usage.root_scope());
  return usage;
}

std::optional<bool> QueryUsage::holds_measure_calls(const hearth::LogicalPlan& node) const {
  auto it = std::lower_bound(measure_nodes_.begin(), measure_nodes_.end(), &node,
                             [](const auto& entry, const hearth::LogicalPlan* key) { return entry.first < key; });
  // lower_bound answers the first address not below the key, which may belong to another node, so
  // the match is confirmed.
  if (it == measure_nodes_.end() || it->first != &node) return std::nullopt;
  return it->second;
}

// An unknown alias gives null, but a scope id out of range throws from at().
const RelationBinding* QueryUsage::binding(ScopeId scope, const std::string& alias) const {
  return scopes_.at(scope).find_binding(alias);
}

std::optional<EntityRef> QueryUsage::resolve_entity_alias(ScopeId scope, const std::string& alias) const {
  if (const auto* e = bound_entity(scope, alias)) return *e;
  return std::nullopt;
}

// Gives nothing both for an unbound alias and for one bound to an entity.
std::optional<ScopeId> QueryUsage::derived_scope(ScopeId scope, const std::string& alias) const {
  const auto* b = binding(scope, alias);
  if (!b) return std::nullopt;
  return b->derived();
}

std::map<EntityRef, std::set<std::string>> QueryUsage::all_referenced_fields() const {
  std::map<EntityRef, std::set<std::string>> out;
  for (const auto& scope : scopes_) {
    for (const auto& [entity, fields] : scope.referenced_fields) out[entity].insert(fields.begin(), fields.end());
  }
  return out;
}

// Unlike all_referenced_fields, this also lists entities that are bound but never read, each with
// an empty set.
std::unordered_map<std::string, std::unordered_set<std::string>> QueryUsage::visible_entity_fields() const {
  std::unordered_map<std::string, std::unordered_set<std::string>> out;
  out.reserve(scopes_.front().bindings.size());
  for (const auto& scope : scopes_) {
    for (const auto& [alias, binding] : scope.bindings) {
      if (const auto* e = binding.entity()) out[*e];
    }
  }
  for (const auto& scope : scopes_) {
    for (const auto& [entity, fields] : scope.referenced_fields) out[entity].insert(fields.begin(), fields.end());
  }
  return out;
}

std::set<FieldRef> QueryUsage::referenced_semantic_fields() const {
  std::set<FieldRef> out;
  for (const auto& scope : scopes_) {
    for (const auto& [entity, fields] : scope.referenced_fields) {
      for (const auto& f : fields) out.insert(FieldRef{entity, f});
    }
  }
  return out;
}

// The scope stays fixed for the whole walk, so the walk cannot look inside a derived relation and
// has to give up there.
std::optional<std::set<EntityRef>> QueryUsage::entities_for_plan(const LogicalPlanPtr& plan, ScopeId scope) const {
  std::set<EntityRef> found;
  bool opaque = false;
  auto visit = [&](const LogicalPlanPtr& node) -> Result<hearth::TreeNodeRecursion> {
    if (const auto* scan = node->as<hearth::TableScan>()) {
      if (is_entity_name(scan->table_name.table())) found.insert(scan->table_name.table());
      return hearth::TreeNodeRecursion::Continue;
    }
    if (const auto* alias = node->as<hearth::SubqueryAlias>()) {
      const std::string& name = alias->alias.table();
      if (const auto* b = scopes_.at(scope).find_binding(name)) {
        if (const auto* e = b->entity()) {
          found.insert(*e);
          return hearth::TreeNodeRecursion::Jump;
        }
        // The set found so far is discarded: for `orders` joined to a derived `d`, the answer is
        // nothing rather than {orders}, which would be incomplete.
        opaque = true;
        return hearth::TreeNodeRecursion::Stop;
      }
      // For an alias not bound in this scope, its own name may still be an entity's; the subtree
      // is then skipped so that the scan below adds nothing.
      if (is_entity_name(name)) {
        found.insert(name);
        return hearth::TreeNodeRecursion::Jump;
      }
    }
    return hearth::TreeNodeRecursion::Continue;
  };
  auto walked = walk_plan(plan, visit);
  if (!walked.ok() || opaque || found.empty()) return std::nullopt;
  return found;
}

}  // namespace quayside::sql::semantic_compiler
