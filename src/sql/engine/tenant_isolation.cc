/*
 * Walks a logical plan from the root down and returns an error when it meets an entity table that
 * was never compiled, or a read of a tenant-filtered table or entity with no accepted filter over
 * it. The constructor first turns the metadata into lookup collections and the binding into the
 * literal values that count as the tenant key. The walk then carries down the predicates still in
 * force at each node, and a scan is tested against that list. When tenancy is declared but no
 * binding is given, no predicate can pass the test, so reads of filtered entities are refused.
 */
#include "sql/engine/tenant_isolation.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "hearth/tree_node.h"
#include "sql/engine/semantic_catalog.h"
#include "sql/unparser/query_entity_plan.h"
#include "util/overloaded.h"

namespace quayside::sql::engine {

namespace {

// The schema may be absent; is_filtered_table then matches on the table name alone.
struct PhysicalTable {
  std::optional<std::string> schema_name;
  std::string table_name;
};

// Gives nullopt when the entity has no source, when its source is of another kind, or when a
// TarnBlock is not resolved yet. Such an entity adds nothing to filtered_tables_ and is known to
// the checker by name only.
std::optional<PhysicalTable> physical_table_of(const metadata::Entity& entity) {
  if (!entity.source) return std::nullopt;
  if (const auto* table = std::get_if<metadata::EntitySource::Table>(&entity.source->value)) {
    return PhysicalTable{table->schema_name, table->table_name};
  }
  if (const auto* tarn = std::get_if<metadata::EntitySource::TarnBlock>(&entity.source->value)) {
    if (tarn->resolution) {
      if (const auto* resolved = std::get_if<metadata::TarnResolution::Resolved>(&tarn->resolution->value)) {
        return PhysicalTable{resolved->schema_name, resolved->table_name};
      }
    }
  }
  return std::nullopt;
}

class IsolationChecker {
 public:
  // Without tenancy in the metadata the collections stay empty: no scan then needs a guard, but
  // check() still refuses uncompiled entity tables.
  IsolationChecker(const metadata::Metadata& metadata, const std::optional<metadata::TenantBinding>& binding)
      : binding_(binding) {
    if (!metadata.tenancy()) return;
    auto classified = metadata.tenancy()->classify_entities(metadata.entities());
    for (const auto& [entity_name, field] : classified.tenant_filtered) {
      // The name goes in before the table lookup, so an entity without a physical table is still
      // covered when it appears as a QueryEntityLogicalPlan.
      filtered_entities_.insert(entity_name);
      if (const auto* entity = metadata.find_entity(entity_name)) {
        if (auto table = physical_table_of(*entity)) filtered_tables_.push_back(std::move(*table));
      }
    }
    if (binding_) {
      // The key is kept as text and, if the whole of it reads as an int64, as a number too,
      // because a plan may compare against either form. Key "42" gives '42' and 42; key "42a"
      // gives only the text, since from_chars stops before the end.
      key_values_.push_back(hearth::ScalarValue::utf8(binding_->key));
      int64_t number = 0;
      std::string_view key = binding_->key;
      // from_chars accepts a leading minus but no plus, so the plus is dropped first: "+42" is
      // stored as the text "+42" and the number 42.
      if (!key.empty() && key.front() == '+') key.remove_prefix(1);
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
      if (ec == std::errc() && end == key.data() + key.size() && !key.empty()) {
        key_values_.push_back(hearth::ScalarValue::int64(number));
      }
    }
  }

  // `guards` holds the predicates that apply directly to the rows this node produces. The first
  // error ends the walk and is returned unchanged through every level.
  hearth::Status check(const hearth::LogicalPlanPtr& plan, const std::vector<hearth::ExprPtr>& guards,
                       size_t depth) {
    if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
    // This runs before the node's kind is looked at, because the scan branch returns early and
    // would otherwise leave the scan's own expressions unvisited.
    QUAYSIDE_TRY(check_subqueries(*plan, depth));
    if (const auto* scan = plan->as<hearth::TableScan>()) {
      if (entity_source_of(*scan) != nullptr) {
        return hearth::plan_err(fmt::format(
            "entity table '{}' was not compiled into a warehouse scan; refusing to run it", scan->table_name.table()));
      }
      if (is_filtered_table(scan->table_name)) {
        // Filters pushed into the scan guard it as well as those above.
        std::vector<hearth::ExprPtr> all = guards;
        all.insert(all.end(), scan->filters.begin(), scan->filters.end());
        QUAYSIDE_TRY(require_guard(scan->table_name.to_string(), all));
      }
      return Unit{};
    }
    if (const auto* ext = plan->as<hearth::Extension>()) {
      if (const auto* entity = dynamic_cast<const QueryEntityLogicalPlan*>(ext->node.get())) {
        if (filtered_entities_.count(entity->entity_name()) != 0) {
          QUAYSIDE_TRY(require_guard(entity->entity_name(), guards));
        }
      }
    }
    // The list starts empty, so a node other than a filter or alias cuts off the guards from
    // above: a predicate over a join, aggregate or limit speaks of that node's output, not of each
    // input's rows. Filter, SubqueryAlias, TableScan keeps the predicate; Filter, Projection,
    // TableScan loses it, and the scan then needs it among its own filters.
    std::vector<hearth::ExprPtr> passed;
    if (const auto* filter = plan->as<hearth::Filter>()) {
      passed = guards;
      passed.push_back(filter->predicate);
    } else if (plan->is<hearth::SubqueryAlias>()) {
      passed = guards;
    }
    for (const auto& input : plan->inputs()) QUAYSIDE_TRY(check(input, passed, depth + 1));
    return Unit{};
  }

 private:
  hearth::Status check_subqueries(const hearth::LogicalPlan& plan, size_t depth) {
    for (const auto& expr : plan.expressions()) {
      std::vector<hearth::LogicalPlanPtr> subplans;
      QUAYSIDE_TRY(hearth::visit_expr(expr, [&](const hearth::ExprPtr& e) -> hearth::Result<hearth::TreeNodeRecursion> {
        if (const auto* s = e->as<hearth::ScalarSubquery>()) subplans.push_back(s->subquery.plan);
        if (const auto* s = e->as<hearth::Exists>()) subplans.push_back(s->subquery.plan);
        if (const auto* s = e->as<hearth::InSubquery>()) subplans.push_back(s->subquery.plan);
        return hearth::TreeNodeRecursion::Continue;
      }));
      // A subquery starts with no guards, since a filter in the outer plan does not restrict the
      // rows the subquery reads.
      for (const auto& sub : subplans) QUAYSIDE_TRY(check(sub, {}, depth + 1));
    }
    return Unit{};
  }

  bool is_filtered_table(const hearth::TableReference& name) const {
    for (const auto& table : filtered_tables_) {
      if (table.table_name != name.table()) continue;
      const auto& schema = name.schema();
      // Schemas are compared only when both sides have one. With "sales.orders" filtered, a scan
      // of plain "orders" matches and needs a guard, while "hr.orders" does not match.
      if (schema && table.schema_name && *schema != *table.schema_name) continue;
      return true;
    }
    return false;
  }

  // One matching guard is enough, because stacked filters all apply together. Without a binding
  // the loop is skipped and the result is an error.
  hearth::Status require_guard(const std::string& what, const std::vector<hearth::ExprPtr>& guards) const {
    if (binding_) {
      for (const auto& guard : guards) {
        if (holds_tenant_equality(guard)) return Unit{};
      }
    }
    return hearth::plan_err(
        fmt::format("the scan of '{}' has no tenant filter for this session; refusing to run it", what));
  }

  // Walks the AND chain with an explicit stack: its length is the user's.
  bool holds_tenant_equality(const hearth::ExprPtr& predicate) const {
    std::vector<const hearth::Expr*> pending{predicate.get()};
    while (!pending.empty()) {
      const hearth::Expr* current = pending.back();
      pending.pop_back();
      const auto* binary = current->as<hearth::BinaryExpr>();
      // Only AND is taken apart, since both of its sides must hold. An OR is dropped whole: in `t
      // = 'k' OR x = 1` the equality may be false for a row that passes.
      if (binary == nullptr) continue;
      if (binary->op == hearth::Operator::And) {
        pending.push_back(binary->left.get());
        pending.push_back(binary->right.get());
        continue;
      }
      if (binary->op == hearth::Operator::Eq && (is_key_literal(binary->left) || is_key_literal(binary->right))) {
        return true;
      }
    }
    return false;
  }

  bool is_key_literal(const hearth::ExprPtr& expr) const {
    // Casts are peeled off first, however many are nested, so CAST('42' AS BIGINT) is judged by
    // its inner literal '42'.
    const hearth::Expr* e = expr.get();
    while (const auto* cast = e->as<hearth::Cast>()) e = cast->expr.get();
    const auto* literal = e->as<hearth::Literal>();
    if (literal == nullptr) return false;
    for (const auto& value : key_values_) {
      if (literal->value.equals(value)) return true;
      // Compares by content when equals() says no, so that a literal held in another string type,
      // or an integer of another width, can still match the key.
      if (const auto* text = literal->value.as_string(); text && value.as_string() && *text == *value.as_string()) {
        return true;
      }
      if (!value.as_string() && literal->value.as_int64() && literal->value.as_int64() == value.as_int64()) return true;
    }
    return false;
  }

  const std::optional<metadata::TenantBinding>& binding_;
  std::set<std::string> filtered_entities_;
  std::vector<PhysicalTable> filtered_tables_;
  std::vector<hearth::ScalarValue> key_values_;
};

}  // namespace

hearth::Status check_tenant_isolation(const hearth::LogicalPlanPtr& plan, const metadata::Metadata& metadata,
                                      const std::optional<metadata::TenantBinding>& binding) {
  // The checker keeps a reference to `binding`, so it lives only for this call.
  IsolationChecker checker(metadata, binding);
  return checker.check(plan, {}, 0);
}

}  // namespace quayside::sql::engine
