#pragma once

// The last compiler stage: walks the planned semantic query from the leaves
// up and replaces what refers to the model: entity scans become physical
// plans, condition-less joins follow declared relationships, aggregates at
// risk of fan-out are re-planned, and MEASURE() calls become aggregates.

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "sql/semantic_compiler/fanout_planner.h"
#include "sql/semantic_compiler/implicit_join_rewrite.h"
#include "sql/semantic_compiler/measure_call_rewriter.h"
#include "sql/semantic_compiler/semantic_scan_builder.h"

namespace quayside::sql::semantic_compiler {

class SemanticPlanRewriter {
 public:
  // `join_planner` is the one the fan-out prediction used (it keeps the
  // plans it was asked for in this compilation).
  SemanticPlanRewriter(const metadata::Metadata& metadata, const SemanticJoinPlanner& join_planner,
                       const QueryUsage& usage, const SemanticScanBuilder& scans,
                       const MeasureCallRewriter& measure_calls, const FanoutAggregatePlanner& fanout,
                       const JoinChainCache* join_chains = nullptr)
      : metadata_(metadata),
        join_planner_(join_planner),
        usage_(usage),
        scans_(scans),
        measure_calls_(measure_calls),
        fanout_(fanout),
        join_chains_(join_chains) {}

  // The compiled plan and a copy of the accumulated requirements.
  hearth::Result<std::pair<hearth::LogicalPlanPtr, Requirements>> rewrite(const hearth::LogicalPlanPtr& plan);
  // The compiled plan alone, for a caller that discards the requirements
  // (the rule): the scans' shared requirements are then never copied.
  hearth::Result<hearth::LogicalPlanPtr> rewrite_plan(const hearth::LogicalPlanPtr& plan);
  // The requirements accumulated so far, merged in the order they came.
  Requirements accumulated() const;

 private:
  hearth::Result<hearth::LogicalPlanPtr> rewrite_scoped(const hearth::LogicalPlanPtr& node, ScopeId scope, size_t depth);
  hearth::Result<hearth::LogicalPlanPtr> rewrite_current_node(const hearth::LogicalPlanPtr& node, ScopeId scope);
  // The join chain that replaces a join of `left` and `right` without a
  // condition, or nothing where the join stays as it is.
  hearth::Result<std::optional<hearth::LogicalPlanPtr>> implicit_join(const hearth::LogicalPlanPtr& left,
                                                                      const hearth::LogicalPlanPtr& right,
                                                                      ScopeId scope);

  const metadata::Metadata& metadata_;
  const SemanticJoinPlanner& join_planner_;
  const QueryUsage& usage_;
  const SemanticScanBuilder& scans_;
  const MeasureCallRewriter& measure_calls_;
  const FanoutAggregatePlanner& fanout_;
  const JoinChainCache* join_chains_;
  // The accumulator, as the merges came: an expression's own requirements,
  // or a scan contract's (shared with the scan cache, so not copied).
  void accumulate(Requirements requirements);
  void accumulate(std::shared_ptr<const ScanPlanContract> contract);
  std::vector<std::variant<Requirements, std::shared_ptr<const ScanPlanContract>>> merges_;
};

}  // namespace quayside::sql::semantic_compiler
