#pragma once

// The pre-order walks of `hearth::visit_plan` (inputs only, not the plans of
// subquery expressions; Jump skips a node's inputs, Stop ends the walk) and
// of `hearth::visit_expr` (children; subquery plans are not entered) with the
// visitor inlined. The compiler's inspections of join sides and chains walk
// small plans many times per compilation, and its analyses visit every
// expression of every node, where a type-erased visitor call per node costs
// more than the visit itself.

#include <optional>
#include <utility>

#include "hearth/logical_plan.h"
#include "hearth/tree_node.h"

namespace quayside::sql::semantic_compiler {

template <typename Visitor>
hearth::Result<hearth::TreeNodeRecursion> walk_plan(const hearth::LogicalPlanPtr& node, Visitor& visitor,
                                                    size_t depth = 0) {
  using hearth::TreeNodeRecursion;
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  QUAYSIDE_ASSIGN_OR_RETURN(TreeNodeRecursion next, visitor(node));
  if (next == TreeNodeRecursion::Stop) return next;
  if (next == TreeNodeRecursion::Jump) return TreeNodeRecursion::Continue;
  std::optional<hearth::Result<TreeNodeRecursion>> ended;
  node->any_input([&](const hearth::LogicalPlanPtr& input) {
    auto r = walk_plan(input, visitor, depth + 1);
    if (r.ok() && *r != TreeNodeRecursion::Stop) return false;
    ended = std::move(r);
    return true;
  });
  if (ended) return std::move(*ended);
  return TreeNodeRecursion::Continue;
}

template <typename Visitor>
hearth::Result<hearth::TreeNodeRecursion> walk_expr(const hearth::ExprPtr& expr, Visitor& visitor, size_t depth = 0) {
  using hearth::TreeNodeRecursion;
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  QUAYSIDE_ASSIGN_OR_RETURN(TreeNodeRecursion next, visitor(expr));
  if (next == TreeNodeRecursion::Stop) return next;
  if (next == TreeNodeRecursion::Jump) return TreeNodeRecursion::Continue;
  std::optional<hearth::Result<TreeNodeRecursion>> ended;
  expr->any_child([&](const hearth::ExprPtr& child) {
    auto r = walk_expr(child, visitor, depth + 1);
    if (r.ok() && *r != TreeNodeRecursion::Stop) return false;
    ended = std::move(r);
    return true;
  });
  if (ended) return std::move(*ended);
  return TreeNodeRecursion::Continue;
}

// An rvalue visitor (a lambda written at the call).
template <typename Visitor>
hearth::Result<hearth::TreeNodeRecursion> walk_expr(const hearth::ExprPtr& expr, Visitor&& visitor) {
  return walk_expr(expr, visitor, 0);
}

}  // namespace quayside::sql::semantic_compiler
