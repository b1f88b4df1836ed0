#pragma once

// Refuses case-insensitive pattern matching (ILIKE, NOT ILIKE, "~~*",
// "!~~*"): the semantic layer cannot promise the same case rules on every
// warehouse. The plan is never changed.

#include <string>

#include "hearth/rules.h"

namespace quayside::sql::analyzer_rules {

class ILikeValidationRule final : public hearth::AnalyzerRule {
 public:
  std::string name() const override { return "ilike_validation"; }
  hearth::Result<hearth::LogicalPlanPtr> analyze(hearth::LogicalPlanPtr plan,
                                                 const hearth::ConfigOptions& options) const override;
  std::string debug_string() const { return "ILikeValidationRule"; }

  static hearth::Status validate_plan(const hearth::LogicalPlanPtr& plan);
  static hearth::Status validate_expr(const hearth::ExprPtr& expr);
};

}  // namespace quayside::sql::analyzer_rules
