#pragma once

// Moves WHERE conditions that relate both sides of a cross join into the
// join's own filter, so the semantic compiler sees an explicit join instead
// of a cross join. Conditions touching one side stay in a filter above.

#include <string>
#include <unordered_set>
#include <vector>

#include "hearth/rules.h"

namespace quayside::sql::analyzer_rules {

class ExplicitJoinPredicatePromotionRule final : public hearth::AnalyzerRule {
 public:
  std::string name() const override { return "explicit_join_predicate_promotion_rule"; }
  hearth::Result<hearth::LogicalPlanPtr> analyze(hearth::LogicalPlanPtr plan,
                                                 const hearth::ConfigOptions& options) const override;
  std::string debug_string() const { return "ExplicitJoinPredicatePromotionRule"; }

  static hearth::Result<hearth::Transformed<hearth::LogicalPlanPtr>> promote_cross_join_filters(
      const hearth::LogicalPlanPtr& plan);
};

// Every column reference of an expression tree, as "qualifier.name" (or
// "name" without qualifier).
hearth::Status collect_expr_columns(const hearth::ExprPtr& expr, std::unordered_set<std::string>& columns);
// Appends the conjuncts of an AND-chain, left to right, whatever its nesting.
void split_conjunction(const hearth::ExprPtr& expr, std::vector<hearth::ExprPtr>& out);
// ((e1 AND e2) AND e3) ...; `exprs` must not be empty.
hearth::ExprPtr conjunct_predicates(const std::vector<hearth::ExprPtr>& exprs);

}  // namespace quayside::sql::analyzer_rules
