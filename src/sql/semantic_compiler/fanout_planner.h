#pragma once

// For every aggregate of a semantic query: may its measures be computed by
// the plain measure rewrite, or would a one-to-many join among the entities
// under it multiply some of them? In the second case the aggregate is
// rebuilt by FanoutAggregateRewriter, and where that cannot be done
// correctly the query is refused: an inflated value is never returned.

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sql/semantic_compiler/fanout_analysis.h"
#include "sql/semantic_compiler/fanout_rewrite.h"
#include "sql/semantic_compiler/measure_call.h"
#include "sql/semantic_compiler/measure_formula.h"
#include "sql/semantic_compiler/plan_inspector.h"

namespace quayside::sql::semantic_compiler {

class FanoutAggregatePlanner {
 public:
  FanoutAggregatePlanner(const QueryUsage& usage, const MeasureCallResolver& calls,
                         const MeasureFormulaResolver& formulas, const FanoutAnalyzer& analyzer,
                         const FanoutAggregateRewriter& rewriter, const metadata::SemanticGraph* graph = nullptr)
      : usage_(usage), calls_(calls), formulas_(formulas), analyzer_(analyzer), rewriter_(rewriter), graph_(graph) {}

  // Whether the input holds a join written in the query whose condition is
  // not one declared relationship's condition: such a join may repeat rows
  // of any entity, whatever the relationship graph says.
  bool has_undeclared_join(const hearth::LogicalPlanPtr& input, ScopeId scope) const;

  hearth::Result<std::map<EntityRef, std::set<std::string>>> required_primary_key_fields(
      const hearth::LogicalPlanPtr& plan) const;
  // None: leave the aggregate to the plain measure rewrite.
  hearth::Result<std::optional<hearth::LogicalPlanPtr>> plan(const hearth::LogicalPlan& aggregate,
                                                             hearth::LogicalPlanPtr rewritten_input,
                                                             ScopeId scope) const;
  hearth::Result<hearth::ExprPtr> rewrite_having_predicate(const hearth::ExprPtr& predicate, ScopeId scope) const;
  hearth::Result<hearth::ExprPtr> bind_entity_field(const hearth::LogicalPlanPtr& rewritten_input,
                                                    const hearth::LogicalPlanPtr& original_input, ScopeId scope,
                                                    const std::string& entity, const std::string& field) const;

 private:
  // Refuses an aggregate that is left to the plain rewrite although one of
  // its MEASURE() calls has a leaf that a join multiplies.
  hearth::Status refuse_unprotected(const hearth::Aggregate& aggregate, const std::set<std::string>& visible,
                                    ScopeId scope, const std::string& reason) const;
  // The analysis of a leaf, counting every leaf as multiplied under an
  // undeclared join.
  hearth::Result<FanoutAnalysis> analyze_leaf(const std::string& entity, const std::set<std::string>& visible,
                                              bool undeclared_join) const;

  bool has_undeclared_join_uncached(const hearth::LogicalPlanPtr& input, ScopeId scope) const;
  // The entities under an aggregate's input; the key pre-pass and the
  // planner ask for the same aggregates.
  const std::optional<std::set<std::string>>& visible_entities(const hearth::LogicalPlanPtr& input,
                                                               ScopeId scope) const;

  const QueryUsage& usage_;
  const MeasureCallResolver& calls_;
  const MeasureFormulaResolver& formulas_;
  const FanoutAnalyzer& analyzer_;
  const FanoutAggregateRewriter& rewriter_;
  const metadata::SemanticGraph* graph_;
  // Answers for the plans asked about in one compilation (a planner lives
  // for one); each entry holds its plan, so its address stays its own.
  struct Undeclared {
    hearth::LogicalPlanPtr input;
    ScopeId scope;
    bool undeclared;
  };
  struct Visible {
    hearth::LogicalPlanPtr input;
    ScopeId scope;
    std::optional<std::set<std::string>> entities;
  };
  mutable std::vector<Undeclared> undeclared_;
  mutable std::deque<Visible> visible_;
};

bool is_dedup_aggregation(metadata::AggregationType aggregation);

}  // namespace quayside::sql::semantic_compiler
