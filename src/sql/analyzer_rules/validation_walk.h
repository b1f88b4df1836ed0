#pragma once

// The plan walk shared by the validation rules: a node's own expressions
// (top-down, not entering subquery plans), then its inputs in order; the
// first failure ends the walk.

#include <functional>

#include "hearth/error.h"
#include "hearth/logical_plan.h"
#include "hearth/tree_node.h"

namespace quayside::sql::analyzer_rules {

using ExprCheck = std::function<hearth::Status(const hearth::Expr&)>;

inline hearth::Status validate_exprs_top_down(const hearth::ExprPtr& expr, const ExprCheck& check) {
  hearth::Status failure = Unit{};
  auto walked = hearth::visit_expr(expr, [&](const hearth::ExprPtr& e) -> hearth::Result<hearth::TreeNodeRecursion> {
    auto checked = check(*e);
    if (!checked) {
      failure = std::move(checked);
      return hearth::TreeNodeRecursion::Stop;
    }
    return hearth::TreeNodeRecursion::Continue;
  });
  if (!walked) return Err(std::move(walked).error());
  return failure;
}

inline hearth::Status validate_plan_nodes(const hearth::LogicalPlanPtr& plan,
                                          const std::function<hearth::Status(const hearth::LogicalPlan&)>& node_check,
                                          const ExprCheck& expr_check, size_t depth = 0) {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  if (node_check) QUAYSIDE_TRY(node_check(*plan));
  for (const auto& expr : plan->expressions()) QUAYSIDE_TRY(validate_exprs_top_down(expr, expr_check));
  for (const auto& input : plan->inputs()) QUAYSIDE_TRY(validate_plan_nodes(input, node_check, expr_check, depth + 1));
  return Unit{};
}

}  // namespace quayside::sql::analyzer_rules
