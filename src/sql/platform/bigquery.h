#pragma once
// BigQuery: plan passes (wide integers and FLOAT casts in floating
// predicates, timestamp literals floored to microseconds), statement
// rewrites (plain aliases, date parts as keywords, NUMERIC, frames, string
// escaping) and the model-expression hooks (date parts made bindable,
// typing shims for BigQuery's date functions).
#include <optional>
#include <string>
#include <vector>

#include "hearth/logical_plan.h"
#include "sqlparser/visitor.h"

namespace quayside::sql::platform {
struct TypingShim;
}

namespace quayside::sql::platform::bigquery {

enum class DatePartFunctionKind { Truncation, Difference, LastDay };

// The kind of DATE_TRUNC, DATE_DIFF, LAST_DAY and their kin (a qualified or
// quoted name is none).
std::optional<DatePartFunctionKind> date_part_function(const sqlparser::ObjectName& name);
// DAY, WEEK, MONTH, QUARTER, YEAR, HOUR, MINUTE, SECOND, MILLISECOND,
// MICROSECOND in any letter case.
bool is_date_part(std::string_view text);
// Letters, digits and "_" only, not starting with a digit ("_" for empty).
std::string sanitize_identifier(std::string_view name);

// DATE_TRUNC(d, MONTH) -> DATE_TRUNC('month', d), DATE_DIFF(a, b, DAY) ->
// DATE_DIFF(a, b, 'day'): the forms the engine binds.
void normalize_date_parts_for_binding(sqlparser::Expr& expr);

// The five typing-only functions; invoking one fails.
void append_typing_shims(std::vector<TypingShim>& shims);

hearth::Result<hearth::LogicalPlanPtr> prepare_floating_predicates(const hearth::LogicalPlanPtr& plan);
hearth::Result<hearth::LogicalPlanPtr> round_timestamp_literals_to_microseconds(const hearth::LogicalPlanPtr& plan);

// The statement rewrites in their order.
void rewrite_statement(sqlparser::Statement& statement);

}  // namespace quayside::sql::platform::bigquery
