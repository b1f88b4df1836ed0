#include "sql/platform/postgres_family.h"

#include "error/engine_error.h"
#include "sql/platform/dialects.h"
#include "sql/platform/numeric_predicates/numeric_predicates.h"
#include "sql/platform/postgres_like.h"
#include "sql/platform/string_literal_writer.h"

namespace quayside::sql::platform {

namespace np = numeric_predicates;

namespace {

SemanticResult<hearth::LogicalPlanPtr> to_semantic(hearth::Result<hearth::LogicalPlanPtr> result) {
  if (!result.ok()) return Err(error::from_engine_error(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace

const PlatformDialect& PostgresPlatform::dialect() const { return postgres_platform_dialect(); }

SemanticResult<hearth::LogicalPlanPtr> PostgresPlatform::prepare_plan_for_unparse(
    const hearth::LogicalPlanPtr& plan) const {
  // Both passes rewrite floating predicates only: one look for a plan without any.
  if (!np::plan_may_hold_floating_predicate(plan)) return plan;
  auto folded = np::prepare_constant_try_casts(plan);
  if (!folded.ok()) return to_semantic(std::move(folded));
  return to_semantic(np::postgres_like::prepare_numeric_predicates(folded.value()));
}

void PostgresPlatform::unparser_rewrite_ast(sqlparser::Statement& statement) const {
  postgres_like::run<postgres_like::Float32CastRewriter>(statement);
  postgres_like::rewrite_derived_table_aliases(statement);
  write_string_literals(statement, postgres_platform_dialect());
}

const PlatformDialect& RedshiftPlatform::dialect() const { return redshift_platform_dialect(); }

SemanticResult<hearth::LogicalPlanPtr> RedshiftPlatform::prepare_plan_for_unparse(
    const hearth::LogicalPlanPtr& plan) const {
  return to_semantic(np::postgres_like::prepare_numeric_predicates(plan));
}

void RedshiftPlatform::unparser_rewrite_ast(sqlparser::Statement& statement) const {
  postgres_like::run<postgres_like::Float32CastRewriter>(statement);
  postgres_like::run<postgres_like::RoundNumericCastRewriter>(statement);
  // Redshift has only ROWS frames and no default argument for LAG/LEAD, so
  // both rewrites stay although they can change results (ties in a RANGE
  // frame; a NULL value at the offset row).
  postgres_like::run<postgres_like::WindowFrameRewriter>(statement);
  postgres_like::run<postgres_like::LagLeadDefaultRewriter>(statement);
  postgres_like::rewrite_derived_table_aliases(statement);
  write_string_literals(statement, redshift_platform_dialect());
}

const PlatformDialect& YellowbrickPlatform::dialect() const { return yellowbrick_platform_dialect(); }

SemanticResult<hearth::LogicalPlanPtr> YellowbrickPlatform::prepare_plan_for_unparse(
    const hearth::LogicalPlanPtr& plan) const {
  if (!np::plan_may_hold_floating_predicate(plan)) return plan;
  auto folded = np::prepare_constant_try_casts(plan);
  if (!folded.ok()) return to_semantic(std::move(folded));
  return to_semantic(np::yellowbrick::prepare_numeric_predicates(folded.value()));
}

void YellowbrickPlatform::unparser_rewrite_ast(sqlparser::Statement& statement) const {
  postgres_like::run<postgres_like::Float32CastRewriter>(statement);
  postgres_like::run<postgres_like::RoundNumericCastRewriter>(statement);
  postgres_like::rewrite_derived_table_aliases(statement);
  write_string_literals(statement, yellowbrick_platform_dialect());
}

const PlatformDialect& HearthPlatform::dialect() const { return postgres_platform_dialect(); }

SemanticResult<hearth::LogicalPlanPtr> HearthPlatform::prepare_plan_for_unparse(
    const hearth::LogicalPlanPtr& plan) const {
  return to_semantic(np::hearth_platform::prepare_numeric_predicates(plan));
}

void HearthPlatform::unparser_rewrite_ast(sqlparser::Statement& statement) const {
  postgres_like::run<postgres_like::Float32CastRewriter>(statement);
  write_string_literals(statement, postgres_platform_dialect());
}

}  // namespace quayside::sql::platform
