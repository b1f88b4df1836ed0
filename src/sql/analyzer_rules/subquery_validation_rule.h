#pragma once

// Refuses subqueries (the subquery plan node, EXISTS, IN and scalar
// subqueries); derived tables in FROM are plan inputs and pass. Runs after
// the semantic compiler. The plan is never changed.

#include <string>

#include "hearth/rules.h"

namespace quayside::sql::analyzer_rules {

class SubqueryValidationRule final : public hearth::AnalyzerRule {
 public:
  std::string name() const override { return "subquery_validation"; }
  hearth::Result<hearth::LogicalPlanPtr> analyze(hearth::LogicalPlanPtr plan,
                                                 const hearth::ConfigOptions& options) const override;
  std::string debug_string() const { return "SubqueryValidationRule"; }

  static hearth::Status validate_plan(const hearth::LogicalPlanPtr& plan);
  static hearth::Status validate_expr(const hearth::ExprPtr& expr);
};

}  // namespace quayside::sql::analyzer_rules
