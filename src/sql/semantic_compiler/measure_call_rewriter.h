#pragma once

// MEASURE() calls compiled into the aggregate expressions the warehouse
// computes (a cast aggregate for a concrete measure, the expanded formula of
// a derived one), and the scan requirements of every call of a plan.

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metadata/domain/scope.h"
#include "sql/semantic_compiler/field_expr_builder.h"
#include "sql/semantic_compiler/measure_call.h"
#include "sql/semantic_compiler/measure_formula.h"

namespace quayside::sql::semantic_compiler {

// Aggregates of concrete measures compiled for a rule's earlier
// compilations: one follows from the measure (of the rule's model, which
// outlives the store) and the column the MEASURE() call names. Shared by
// sessions, hence the mutex; a full store starts over.
class CompiledMeasureAggregates {
 public:
  hearth::ExprPtr find(const metadata::Measure* measure, const hearth::Column& column) const;
  void insert(const metadata::Measure* measure, const hearth::Column& column, hearth::ExprPtr expr) const;

 private:
  static constexpr size_t kMaxEntries = 1024;
  mutable std::mutex mutex_;
  mutable size_t size_ = 0;
  mutable std::unordered_map<const metadata::Measure*, std::vector<std::pair<hearth::Column, hearth::ExprPtr>>>
      entries_;
};

class MeasureExprBuilder {
 public:
  MeasureExprBuilder(SessionContext session, const metadata::Metadata& metadata, const metadata::SemanticGraph& graph,
                     FieldExprBuilder field_expr_builder, const CompiledMeasureAggregates* compiled = nullptr)
      : session_(std::move(session)),
        metadata_(metadata),
        graph_(graph),
        field_expr_builder_(std::move(field_expr_builder)),
        formulas_(session_, metadata, graph),
        compiled_(compiled) {}

  hearth::Result<CompiledFieldExpr> build_query_measure_expr(const ResolvedMeasureCall& call) const;
  // A derived measure's formula compiles to one aggregate expression only
  // where every dimension it reads is a group key (of its own entity, under
  // the call's qualifier); otherwise the warehouse would refuse the SQL.
  hearth::Status check_residual_dimensions(const ResolvedMeasureCall& call,
                                           const std::vector<hearth::ExprPtr>& group_expr) const;

 private:
  SessionContext session_;
  const metadata::Metadata& metadata_;
  const metadata::SemanticGraph& graph_;
  FieldExprBuilder field_expr_builder_;
  MeasureFormulaResolver formulas_;
  const CompiledMeasureAggregates* compiled_;
};

// Replaces every placeholder column of a formula by its compiled operand.
hearth::Result<hearth::ExprPtr> compile_resolved_formula(const hearth::ExprPtr& formula,
                                                         const std::map<std::string, hearth::ExprPtr>& leaves,
                                                         const std::map<std::string, hearth::ExprPtr>& residuals);

class MeasureCallRewriter {
 public:
  MeasureCallRewriter(SessionContext session, const metadata::Metadata& metadata, const metadata::SemanticGraph& graph,
                      const std::string& platform, const metadata::domain::ResolvedScope* scope,
                      std::shared_ptr<const ConvertedExprCache> cache = nullptr,
                      const CompiledMeasureAggregates* compiled = nullptr)
      : resolver_(metadata),
        builder_(session, metadata, graph, FieldExprBuilder(session, platform, scope, std::move(cache)), compiled) {}

  hearth::Result<hearth::ExprPtr> rewrite_expr(const hearth::ExprPtr& expr, const QueryUsage& usage, ScopeId scope,
                                               Requirements& requirements) const;
  hearth::Result<Requirements> collect_plan_requirements(const hearth::LogicalPlanPtr& plan,
                                                         const QueryUsage& usage) const;
  // check_residual_dimensions for every MEASURE() call of an aggregate that
  // the plain rewrite compiles.
  hearth::Status check_aggregate(const hearth::Aggregate& aggregate, const QueryUsage& usage, ScopeId scope) const;

 private:
  hearth::Result<hearth::ExprPtr> rewrite_expr_uncached(const hearth::ExprPtr& expr, const QueryUsage& usage,
                                                        ScopeId scope, Requirements& requirements) const;

  MeasureCallResolver resolver_;
  MeasureExprBuilder builder_;
  // One compilation rewrites the plan's expressions twice (requirements
  // first, then the plan): the second time finds the first's results. The
  // entry holds its expression, so the address stays its own.
  struct Rewritten {
    hearth::ExprPtr expr;
    hearth::ExprPtr rewritten;
    Requirements requirements;
  };
  mutable std::map<std::pair<const hearth::Expr*, ScopeId>, Rewritten> rewritten_;
};

}  // namespace quayside::sql::semantic_compiler
