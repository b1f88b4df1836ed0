#include "sql/analyzer_rules/ilike_validation_rule.h"

#include "sql/analyzer_rules/validation_walk.h"

namespace quayside::sql::analyzer_rules {

namespace {

hearth::Status check_ilike(const hearth::Expr& e) {
  if (const auto* like = e.as<hearth::Like>(); like && like->case_insensitive) {
    return hearth::plan_err("ILIKE is not supported");
  }
  if (const auto* binary = e.as<hearth::BinaryExpr>();
      binary && (binary->op == hearth::Operator::ILikeMatch || binary->op == hearth::Operator::NotILikeMatch)) {
    return hearth::plan_err("ILIKE is not supported");
  }
  return Unit{};
}

}  // namespace

hearth::Status ILikeValidationRule::validate_expr(const hearth::ExprPtr& expr) {
  return validate_exprs_top_down(expr, check_ilike);
}

hearth::Status ILikeValidationRule::validate_plan(const hearth::LogicalPlanPtr& plan) {
  return validate_plan_nodes(plan, nullptr, check_ilike);
}

hearth::Result<hearth::LogicalPlanPtr> ILikeValidationRule::analyze(hearth::LogicalPlanPtr plan,
                                                                    const hearth::ConfigOptions&) const {
  QUAYSIDE_TRY(validate_plan(plan));
  return plan;
}

}  // namespace quayside::sql::analyzer_rules
