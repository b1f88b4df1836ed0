#pragma once
// Floating predicates: comparisons, IN lists and BETWEENs that test a column
// of model type "float" or "number" against numeric literals. Warehouses
// store such columns as REAL or DOUBLE, and a literal like 0.1 has no exact
// binary value, so each platform needs the literal written its own way. The
// recognition, the plan walk that lets a platform rewrite them, the
// platforms' rewrites and the constant TRY_CAST folding live here.
#include <functional>

#include "hearth/expr.h"
#include "hearth/logical_plan.h"
#include "hearth/tree_node.h"

namespace quayside::sql::platform::numeric_predicates {

using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::QualifiedSchema;
using hearth::QualifiedSchemaPtr;
using hearth::Result;
using hearth::Transformed;

// Field-metadata key carrying a column's model data type.
inline constexpr const char* kSmdlTypeKey = "semantic:smdl_type";

// The schema a node's expressions are typed against: its inputs' schemas
// merged, plus a table scan's full source schema under the scan's name.
Result<QualifiedSchemaPtr> input_schema(const hearth::LogicalPlan& node);

// A numeric column of model type float/number, or a numeric cast of one.
Result<bool> smdl_floating_column(const ExprPtr& expr, const QualifiedSchema& schema);

// A numeric literal, possibly negated, or a numeric cast of a literal.
bool numeric_literal(const ExprPtr& expr);

Result<bool> floating_predicate(const ExprPtr& expr, const QualifiedSchema& schema);

// The shape of a floating predicate judged by its literals alone, without
// the schema: false means `floating_predicate` cannot hold.
bool may_be_floating_predicate(const ExprPtr& expr);
// Whether `expr` or anything beneath it has that shape (true past the depth
// limit, so that the full walk reports the depth): false means no
// sub-expression is a floating predicate.
bool may_hold_floating_predicate(const ExprPtr& expr);
// Whether any expression of the node contains such a shape.
bool node_may_hold_floating_predicate(const hearth::LogicalPlan& node);
// Whether a floating-predicate pass may change the plan: a node may hold
// such a shape or holds subquery plans. False for most plans, which every
// such pass then leaves as they are.
bool plan_may_hold_floating_predicate(const LogicalPlanPtr& plan);

// Whether a (possibly negated) literal survives narrowing to a 32-bit float:
// finite, and not turned into zero unless it was zero. NULL fits.
bool fits_real_range(const ExprPtr& expr);

// A platform's rewrite of one sub-expression under its node's input schema.
using PredicateRewrite =
    std::function<Result<Transformed<ExprPtr>>(const ExprPtr& expr, const QualifiedSchemaPtr& schema)>;

// Offers every sub-expression of every node (subquery plans included,
// bottom-up) to `rewrite`, keeping the nodes' output names.
Result<LogicalPlanPtr> rewrite_predicates(const LogicalPlanPtr& plan, const PredicateRewrite& rewrite);
// The same for a rewrite that changes nothing but floating predicates (and
// what lies beneath them): nodes without one are passed over, input schema
// and walk included, which is most nodes of most plans.
Result<LogicalPlanPtr> rewrite_floating_predicates(const LogicalPlanPtr& plan, const PredicateRewrite& rewrite);

// Replaces one numeric literal operand; gets the predicate's column.
using LiteralRewrite = std::function<ExprPtr(const ExprPtr& literal, const ExprPtr& column)>;
// Builds the final expression from the column, the predicate with its
// literals replaced and the original predicate.
using RealPredicateRewrite =
    std::function<Result<ExprPtr>(const ExprPtr& column, const ExprPtr& rewritten, const ExprPtr& original)>;

// `rewrite_predicates` restricted to floating predicates on an uncast column
// whose literals all fit the REAL range.
Result<LogicalPlanPtr> rewrite_real_predicates(const LogicalPlanPtr& plan, const LiteralRewrite& literal_rewrite,
                                               const RealPredicateRewrite& predicate_rewrite);

// Folds each TRY_CAST of a constant inside a floating predicate into a CAST
// of the value it evaluates to (non-finite floats as 'Infinity', '-Infinity',
// 'NaN').
Result<LogicalPlanPtr> prepare_constant_try_casts(const LogicalPlanPtr& plan);

// The platforms' floating-predicate passes.
namespace postgres_like {
// Each fitting literal becomes COALESCE(literal, column).
Result<LogicalPlanPtr> prepare_numeric_predicates(const LogicalPlanPtr& plan);
}  // namespace postgres_like
namespace hearth_platform {
// CASE WHEN arrow_typeof(column) = 'Float32' THEN <literals cast to Float32>
// ELSE <predicate> END.
Result<LogicalPlanPtr> prepare_numeric_predicates(const LogicalPlanPtr& plan);
}  // namespace hearth_platform
namespace yellowbrick {
// A Float64 literal outside the REAL range is cast to Float64 explicitly.
Result<LogicalPlanPtr> prepare_numeric_predicates(const LogicalPlanPtr& plan);
}  // namespace yellowbrick

}  // namespace quayside::sql::platform::numeric_predicates
