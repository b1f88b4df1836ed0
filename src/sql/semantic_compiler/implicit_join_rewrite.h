#pragma once

// An ImplicitJoinPlan as engine plan nodes: the root entity's subtree, then
// one left outer join per planned edge along the relationship's condition,
// re-qualified with the aliases the entities carry on each side.

#include "sql/semantic_compiler/plan_inspector.h"
#include "sql/semantic_compiler/semantic_join_planner.h"
#include "sql/semantic_compiler/semantic_scan_builder.h"

namespace quayside::sql::semantic_compiler {

class ImplicitJoinRewriter {
 public:
  ImplicitJoinRewriter(const metadata::Metadata& metadata, const SemanticScanBuilder& scans, const QueryUsage& usage,
                       ScopeId scope)
      : metadata_(metadata), scans_(scans), usage_(usage), scope_(scope) {}

  hearth::Result<hearth::LogicalPlanPtr> resolve_entity_plan(const hearth::LogicalPlanPtr& left,
                                                             const hearth::LogicalPlanPtr& right,
                                                             const std::string& entity) const;
  static hearth::ExprPtr rewrite_relation_to_alias(const hearth::ExprPtr& expr, const std::string& relation,
                                                   const hearth::TableReference& alias);
  hearth::Result<hearth::LogicalPlanPtr> build_join_chain(const ImplicitJoinPlan& plan, const hearth::LogicalPlanPtr& left,
                                                          const hearth::LogicalPlanPtr& right) const;

 private:
  const metadata::Metadata& metadata_;
  const SemanticScanBuilder& scans_;
  const QueryUsage& usage_;
  ScopeId scope_;
};

}  // namespace quayside::sql::semantic_compiler
