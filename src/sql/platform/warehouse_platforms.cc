#include "sql/platform/warehouse_platforms.h"

#include "error/engine_error.h"
#include "hearth/function_registry.h"
#include "sql/platform/dialects.h"
#include "sql/platform/numeric_predicates/numeric_predicates.h"
#include "sql/platform/postgres_like.h"
#include "sql/platform/string_literal_writer.h"

namespace quayside::sql::platform {

namespace np = numeric_predicates;
using postgres_like::run;

namespace {

SemanticResult<hearth::LogicalPlanPtr> to_semantic(hearth::Result<hearth::LogicalPlanPtr> result) {
  if (!result.ok()) return Err(error::from_engine_error(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace

// Netezza. Still to come: its floating rewrite after the TRY_CAST folding,
// the boolean rewrite before the aliases and the alias repair after them.
const PlatformDialect& NetezzaPlatform::dialect() const { return netezza_platform_dialect(); }
SemanticResult<hearth::LogicalPlanPtr> NetezzaPlatform::prepare_plan_for_unparse(
    const hearth::LogicalPlanPtr& plan) const {
  return to_semantic(np::prepare_constant_try_casts(plan));
}
void NetezzaPlatform::unparser_rewrite_ast(sqlparser::Statement& statement) const {
  postgres_like::rewrite_derived_table_aliases(statement);
  write_string_literals(statement, netezza_platform_dialect());
}

}  // namespace quayside::sql::platform
