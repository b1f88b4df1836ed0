#include "sql/platform/numeric_predicates/preserve_rules.h"

#include <algorithm>

#include "hearth/coercion.h"
#include "sql/platform/numeric_predicates/numeric_predicates.h"

namespace quayside::sql::platform::numeric_predicates {

using hearth::ExprPtr;
using hearth::LogicalPlan;
using hearth::LogicalPlanPtr;
using hearth::QualifiedSchema;
using hearth::Result;
using hearth::Transformed;

namespace {

// `may_float` is false where the schema-free look found no floating shape
// in the expression: then no sub-expression needs the schema to tell.
Result<Transformed<ExprPtr>> coerce_expression_at(const ExprPtr& expr, const QualifiedSchema& schema, size_t depth,
                                                  bool may_float) {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  if (may_float) {
    QUAYSIDE_ASSIGN_OR_RETURN(bool floating, floating_predicate(expr, schema));
    if (floating) return Transformed<ExprPtr>::no(expr);
  }
  auto children = expr->children();
  bool changed = false;
  for (auto& child : children) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, coerce_expression_at(child, schema, depth + 1, may_float));
    if (r.transformed) {
      child = std::move(r.data);
      changed = true;
    }
  }
  ExprPtr current = expr;
  if (changed) {
    QUAYSIDE_ASSIGN_OR_RETURN(current, expr->with_new_children(std::move(children)));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto node, hearth::coerce_expr_node(current, schema));
  node.transformed = node.transformed || changed;
  return node;
}

Result<bool> contains_floating_predicate(const ExprPtr& expr, const QualifiedSchema& schema) {
  return hearth::expr_exists(expr, [&](const ExprPtr& e) { return floating_predicate(e, schema); });
}

Result<Transformed<ExprPtr>> simplify_expression_at(const ExprPtr& expr, const QualifiedSchema& schema,
                                                    const hearth::ExprSimplifier& simplifier, size_t depth) {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  // Without a comparison to a numeric literal anywhere inside, nothing in
  // it is a floating predicate: the engine's simplification applies as it
  // is, and no sub-expression's columns are looked up in the schema.
  if (!may_hold_floating_predicate(expr)) return simplifier.simplify(expr);
  QUAYSIDE_ASSIGN_OR_RETURN(bool floating, floating_predicate(expr, schema));
  if (floating) return Transformed<ExprPtr>::no(expr);
  QUAYSIDE_ASSIGN_OR_RETURN(bool inside, contains_floating_predicate(expr, schema));
  if (!inside) return simplifier.simplify(expr);
  // Simplify around the floating predicate, never across it.
  auto children = expr->children();
  bool changed = false;
  for (auto& child : children) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, simplify_expression_at(child, schema, simplifier, depth + 1));
    if (r.transformed) {
      child = std::move(r.data);
      changed = true;
    }
  }
  if (!changed) return Transformed<ExprPtr>::no(expr);
  QUAYSIDE_ASSIGN_OR_RETURN(auto rebuilt, expr->with_new_children(std::move(children)));
  return Transformed<ExprPtr>::yes(std::move(rebuilt));
}

// Columns, literals and aliases of them: the simplifier has nothing to fold,
// swap or drop in them and no floating predicate can hide in them.
bool inert(const ExprPtr& expr) {
  const hearth::Expr* e = expr.get();
  while (const auto* alias = e->as<hearth::Alias>()) e = alias->expr.get();
  return e->is<hearth::Column>() || e->is<hearth::Literal>();
}

// Whether every expression `expressions()` lists for the node is inert,
// read in place: the list (where a join's keys are built as comparisons,
// which are never inert) is not built for every node of every pass.
bool only_inert_expressions(const LogicalPlan& node) {
  auto all = [](const std::vector<ExprPtr>& exprs) { return std::all_of(exprs.begin(), exprs.end(), inert); };
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, hearth::Projection>) {
          return all(n.exprs);
        } else if constexpr (std::is_same_v<T, hearth::Filter>) {
          return inert(n.predicate);
        } else if constexpr (std::is_same_v<T, hearth::Aggregate>) {
          return all(n.group_expr) && all(n.aggr_expr);
        } else if constexpr (std::is_same_v<T, hearth::Sort>) {
          return std::all_of(n.exprs.begin(), n.exprs.end(), [](const hearth::SortExpr& e) { return inert(e.expr); });
        } else if constexpr (std::is_same_v<T, hearth::Join>) {
          return n.on.empty() && (!n.filter || inert(n.filter));
        } else if constexpr (std::is_same_v<T, hearth::TableScan>) {
          return all(n.filters);
        } else if constexpr (std::is_same_v<T, hearth::Window>) {
          return all(n.window_expr);
        } else if constexpr (std::is_same_v<T, hearth::Values>) {
          return std::all_of(n.rows.begin(), n.rows.end(), all);
        } else if constexpr (std::is_same_v<T, hearth::Subquery>) {
          return all(n.outer_ref_columns);
        } else if constexpr (std::is_same_v<T, hearth::Extension>) {
          return all(n.node->expressions());
        } else {
          return true;
        }
      },
      node.node());
}

Result<Transformed<LogicalPlanPtr>> coerce_plan_node_preserving(const LogicalPlanPtr& node) {
  // Columns, literals and their aliases never change under coercion, and
  // scans without filters, cross joins and limits have no expression: then
  // only the node's own coercion applies, and no input schema is built.
  if (!node->is<hearth::Filter>() && only_inert_expressions(*node)) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto planned, hearth::coerce_plan_node(node));
    if (!planned.transformed) return Transformed<LogicalPlanPtr>::no(node);
    QUAYSIDE_ASSIGN_OR_RETURN(auto recomputed, planned.data->recompute_schema());
    return Transformed<LogicalPlanPtr>::yes(std::move(recomputed));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto schema, input_schema(*node));
  LogicalPlanPtr current = node;
  if (auto* filter = current->as<hearth::Filter>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto predicate, hearth::cast_predicate_to_boolean(filter->predicate, *schema));
    if (predicate.transformed) {
      QUAYSIDE_ASSIGN_OR_RETURN(current, LogicalPlan::make(hearth::Filter{predicate.data, filter->input}));
    }
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto coerced, hearth::map_expressions_preserving_names(current, [&](const ExprPtr& e) {
    return coerce_expression_at(e, *schema, 0, may_hold_floating_predicate(e));
  }));
  QUAYSIDE_ASSIGN_OR_RETURN(auto planned, hearth::coerce_plan_node(coerced.data));
  // An untouched node keeps its schema: rebuilding it (and so every parent on
  // the way up) costs a schema derivation per node for no change.
  if (current == node && !coerced.transformed && !planned.transformed) return Transformed<LogicalPlanPtr>::no(node);
  QUAYSIDE_ASSIGN_OR_RETURN(auto recomputed, planned.data->recompute_schema());
  return Transformed<LogicalPlanPtr>::yes(std::move(recomputed));
}

}  // namespace

Result<Transformed<ExprPtr>> coerce_expression(const ExprPtr& expr, const QualifiedSchema& schema) {
  return coerce_expression_at(expr, schema, 0, may_hold_floating_predicate(expr));
}

Result<Transformed<ExprPtr>> simplify_expression(const ExprPtr& expr, const QualifiedSchema& schema,
                                                 const hearth::ExprSimplifier& simplifier) {
  return simplify_expression_at(expr, schema, simplifier, 0);
}

Result<LogicalPlanPtr> PreserveFloatingTypeCoercion::analyze(LogicalPlanPtr plan, const hearth::ConfigOptions&) const {
  // The engine's view-type expansion at the output has nothing to expand:
  // the type system has no view types.
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, hearth::transform_up_with_subqueries(plan, coerce_plan_node_preserving));
  return r.data;
}

Result<Transformed<LogicalPlanPtr>> PreserveFloatingSimplification::rewrite(LogicalPlanPtr plan,
                                                                            const hearth::OptimizerConfig& config) const {
  // Most nodes (scans, aliases, limits, projections of columns) have nothing
  // to simplify; they skip building the input schema and the simplifier.
  if (only_inert_expressions(*plan)) return Transformed<LogicalPlanPtr>::no(plan);
  QUAYSIDE_ASSIGN_OR_RETURN(auto schema, input_schema(*plan));
  hearth::ExprSimplifier simplifier(schema, config.query_execution_start_time);
  simplifier.with_canonicalize(!plan->is<hearth::Join>()).with_max_cycles(3);
  hearth::NamePreserver preserver(*plan);
  return hearth::map_expressions(plan, [&](const ExprPtr& e) -> Result<Transformed<ExprPtr>> {
    if (auto* gs = e->as<hearth::GroupingSet>()) {
      hearth::GroupingSet copy = *gs;
      bool changed = false;
      for (auto& set : copy.sets) {
        for (auto& member : set) {
          auto saved = preserver.save(member);
          QUAYSIDE_ASSIGN_OR_RETURN(auto r, simplify_expression_at(member, *schema, simplifier, 0));
          if (r.transformed) {
            member = saved.restore(r.data);
            changed = true;
          }
        }
      }
      if (!changed) return Transformed<ExprPtr>::no(e);
      return Transformed<ExprPtr>::yes(hearth::make_expr(std::move(copy)));
    }
    auto saved = preserver.save(e);
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, simplify_expression_at(e, *schema, simplifier, 0));
    if (r.transformed) r.data = saved.restore(r.data);
    return r;
  });
}

}  // namespace quayside::sql::platform::numeric_predicates
