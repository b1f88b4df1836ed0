#pragma once

// Walks and rewrites of expression trees and plan trees.
//
// Rewrites return `Transformed<T>`: the (possibly new) node, whether
// anything changed, and how the walk goes on. Unchanged subtrees are shared,
// not copied. Every walk stops with a planning error past kMaxTreeDepth
// levels instead of exhausting the stack.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hearth/error.h"
#include "hearth/expr.h"
#include "hearth/logical_plan.h"

namespace quayside::hearth {

enum class TreeNodeRecursion {
  Continue,  // go on with children and siblings
  Jump,      // top-down: skip this node's children; bottom-up: skip to the parent's siblings
  Stop,      // end the walk
};

template <typename T>
struct Transformed {
  T data;
  bool transformed = false;
  TreeNodeRecursion tnr = TreeNodeRecursion::Continue;

  static Transformed yes(T data) { return {std::move(data), true, TreeNodeRecursion::Continue}; }
  static Transformed no(T data) { return {std::move(data), false, TreeNodeRecursion::Continue}; }
};

using ExprRewrite = std::function<Result<Transformed<ExprPtr>>(const ExprPtr&)>;
using ExprVisit = std::function<Result<TreeNodeRecursion>(const ExprPtr&)>;
using PlanRewrite = std::function<Result<Transformed<LogicalPlanPtr>>(const LogicalPlanPtr&)>;
using PlanVisit = std::function<Result<TreeNodeRecursion>(const LogicalPlanPtr&)>;

HearthError too_deep_error();

// Expressions. Subquery plans inside expressions are not entered.
Result<Transformed<ExprPtr>> transform_up(const ExprPtr& expr, const ExprRewrite& f);
Result<Transformed<ExprPtr>> transform_down(const ExprPtr& expr, const ExprRewrite& f);
// Top-down visit: parent before children.
Result<TreeNodeRecursion> visit_expr(const ExprPtr& expr, const ExprVisit& f);
// Whether any node (the root included) satisfies the predicate.
Result<bool> expr_exists(const ExprPtr& expr, const std::function<Result<bool>(const ExprPtr&)>& pred);

// Bottom-up rewrite calling `f` directly, for the passes that see every
// expression of every node, where a std::function call per node shows in
// profiles; `transform_up` is this walk over a std::function. A child that
// answers Jump or Stop ends the walk of its siblings and its parent is left
// to `f` unvisited (Stop travels on up).
template <typename Rewrite>
Result<Transformed<ExprPtr>> rewrite_up(const ExprPtr& expr, const Rewrite& f, size_t depth = 0) {
  if (depth > kMaxTreeDepth) return Err(too_deep_error());
  // The children's vector is only built once one of them changed: most
  // walks change nothing in most nodes.
  std::vector<ExprPtr> children;
  bool changed = false;
  size_t i = 0;
  std::optional<HearthError> error;
  TreeNodeRecursion ended = TreeNodeRecursion::Continue;
  expr->any_child([&](const ExprPtr& child) {
    auto r = rewrite_up(child, f, depth + 1);
    if (!r.ok()) {
      error = std::move(r).error();
      return true;
    }
    if (r->transformed) {
      if (!changed) children = expr->children();
      changed = true;
      children[i] = std::move(r->data);
    }
    ++i;
    ended = r->tnr;
    return ended != TreeNodeRecursion::Continue;
  });
  if (error) return Err(std::move(*error));
  ExprPtr node = expr;
  if (changed) {
    QUAYSIDE_ASSIGN_OR_RETURN(node, expr->with_new_children(std::move(children)));
  }
  if (ended != TreeNodeRecursion::Continue) {
    TreeNodeRecursion up = ended == TreeNodeRecursion::Stop ? TreeNodeRecursion::Stop : TreeNodeRecursion::Continue;
    return Transformed<ExprPtr>{std::move(node), changed, up};
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, f(node));
  r.transformed |= changed;
  return r;
}

// Plans: inputs only.
Result<Transformed<LogicalPlanPtr>> transform_up(const LogicalPlanPtr& plan, const PlanRewrite& f);
Result<Transformed<LogicalPlanPtr>> transform_down(const LogicalPlanPtr& plan, const PlanRewrite& f);
Result<TreeNodeRecursion> visit_plan(const LogicalPlanPtr& plan, const PlanVisit& f);

// Plans, subquery-aware: for each node, first the plans of the subqueries
// inside its expressions (EXISTS, IN, scalar), then its inputs, then the
// node itself (bottom-up); top-down visits the node first.
Result<Transformed<LogicalPlanPtr>> transform_up_with_subqueries(const LogicalPlanPtr& plan, const PlanRewrite& f);
Result<TreeNodeRecursion> visit_plan_with_subqueries(const LogicalPlanPtr& plan, const PlanVisit& f);

// Applies `f` to each of the node's own expressions (not recursively) and
// rebuilds the node when one changed.
Result<Transformed<LogicalPlanPtr>> map_expressions(const LogicalPlanPtr& plan,
                                                    const std::function<Result<Transformed<ExprPtr>>(const ExprPtr&)>& f);
// Rewrites the plans of the subquery expressions of one node with `f`.
Result<Transformed<LogicalPlanPtr>> map_subqueries(const LogicalPlanPtr& plan, const PlanRewrite& f);

// Qualifier and name of the column an expression produces.
std::pair<std::optional<TableReference>, std::string> qualified_name(const ExprPtr& expr);

// Keeps output names stable across rewrites: remembers the qualified name of
// each top-level expression and aliases a rewritten expression back to it
// when its name changed. Filters, joins, table scans and limits do not
// output their expressions, so for them nothing is aliased.
class NamePreserver {
 public:
  explicit NamePreserver(const LogicalPlan& plan);
  static NamePreserver for_expressions() { return NamePreserver(true); }

  class SavedName {
   public:
    ExprPtr restore(ExprPtr expr) const;

   private:
    friend class NamePreserver;
    // The expression as it was; its name is only worked out when a
    // rewrite changed it (most expressions come back unchanged).
    ExprPtr original_;
  };
  SavedName save(const ExprPtr& expr) const;

 private:
  explicit NamePreserver(bool use_alias) : use_alias_(use_alias) {}
  bool use_alias_;
};

// Rewrites every top-level expression of one node with `f`, preserving
// names as described above.
Result<Transformed<LogicalPlanPtr>> map_expressions_preserving_names(
    const LogicalPlanPtr& plan, const std::function<Result<Transformed<ExprPtr>>(const ExprPtr&)>& f);

// Placeholders.
// The type of every placeholder of the plan (subqueries included); a
// placeholder seen with two different types is an error.
Result<std::vector<std::pair<std::string, arrow::DataTypePtr>>> placeholder_types(const LogicalPlanPtr& plan);
// Values for placeholders: by position ("$1" is the first) or by name.
struct ParamValues {
  std::vector<ScalarValue> positional;
  std::vector<std::pair<std::string, ScalarValue>> named;
};
// Replaces each placeholder by a literal of its value (cast to the
// placeholder's type when it has one); a placeholder without value fails.
Result<LogicalPlanPtr> replace_placeholders(const LogicalPlanPtr& plan, const ParamValues& values);

}  // namespace quayside::hearth
