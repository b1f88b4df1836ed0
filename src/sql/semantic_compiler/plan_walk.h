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

namespace detail {

// Pre-order walk with the visitor inlined: Jump skips a node's children,
// Stop ends the walk; `children(node, f)` calls f on each child until f
// answers true.
template <typename Node, typename Visitor, typename Children>
hearth::Result<hearth::TreeNodeRecursion> walk_pre_order(const Node& node, Visitor& visitor, const Children& children,
                                                         size_t depth) {
  using hearth::TreeNodeRecursion;
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  QUAYSIDE_ASSIGN_OR_RETURN(TreeNodeRecursion next, visitor(node));
  if (next == TreeNodeRecursion::Stop) return next;
  if (next == TreeNodeRecursion::Jump) return TreeNodeRecursion::Continue;
  std::optional<hearth::Result<TreeNodeRecursion>> ended;
  children(node, [&](const Node& child) {
    auto r = walk_pre_order(child, visitor, children, depth + 1);
    if (r.ok() && *r != TreeNodeRecursion::Stop) return false;
    ended = std::move(r);
    return true;
  });
  if (ended) return std::move(*ended);
  return TreeNodeRecursion::Continue;
}

}  // namespace detail

template <typename Visitor>
hearth::Result<hearth::TreeNodeRecursion> walk_plan(const hearth::LogicalPlanPtr& node, Visitor& visitor,
                                                    size_t depth = 0) {
  auto inputs = [](const hearth::LogicalPlanPtr& n, const auto& f) { n->any_input(f); };
  return detail::walk_pre_order(node, visitor, inputs, depth);
}

template <typename Visitor>
hearth::Result<hearth::TreeNodeRecursion> walk_expr(const hearth::ExprPtr& expr, Visitor& visitor, size_t depth = 0) {
  auto children = [](const hearth::ExprPtr& e, const auto& f) { e->any_child(f); };
  return detail::walk_pre_order(expr, visitor, children, depth);
}

// An rvalue visitor (a lambda written at the call).
template <typename Visitor>
hearth::Result<hearth::TreeNodeRecursion> walk_expr(const hearth::ExprPtr& expr, Visitor&& visitor) {
  return walk_expr(expr, visitor, 0);
}

}  // namespace quayside::sql::semantic_compiler
