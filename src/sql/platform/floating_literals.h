#pragma once
// The plan rules that write floating literals a warehouse cannot read as
// numbers (too many digits, or outside its range) as casts of their
// exponent text.
#include "hearth/expr.h"
#include "hearth/logical_plan.h"
#include "hearth/tree_node.h"

namespace quayside::sql::platform::floating_literals {

using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::Result;

// MS SQL: a Float64 literal of more than 38 digits inside a floating
// predicate becomes CAST('<exponent form>' AS FLOAT(53)).
Result<LogicalPlanPtr> mssql_prepare_floating_predicates(const LogicalPlanPtr& plan);
// Netezza: the same for a Float64 literal with more than 38 integer digits.
Result<LogicalPlanPtr> netezza_prepare_floating_predicates(const LogicalPlanPtr& plan);
// Db2: any finite floating literal of 32 or more digits, anywhere.
Result<LogicalPlanPtr> db2_prepare_floating_literals(const LogicalPlanPtr& plan);
// Oracle: a Float64 literal outside 1e-130 <= |v| < 1e126 anywhere, and a
// timestamp cast to DATE through TRUNC(x, 'DD').
Result<LogicalPlanPtr> oracle_prepare_plan(const LogicalPlanPtr& plan);

// The single-literal rules, for tests.
std::optional<ExprPtr> mssql_literal(const ExprPtr& expr);
std::optional<ExprPtr> netezza_literal(const ExprPtr& expr);
std::optional<ExprPtr> db2_literal(const ExprPtr& expr);
std::optional<ExprPtr> oracle_literal(const ExprPtr& expr);

}  // namespace quayside::sql::platform::floating_literals
