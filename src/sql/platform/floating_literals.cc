#include "sql/platform/floating_literals.h"

#include <cmath>

#include "hearth/function_registry.h"
#include "sql/platform/ast_builders.h"
#include "sql/platform/numeric_predicates/numeric_predicates.h"

namespace quayside::sql::platform::floating_literals {

namespace np = numeric_predicates;
using hearth::QualifiedSchemaPtr;
using hearth::Transformed;

namespace {

// The value of a non-null, finite literal of the given float type.
std::optional<double> finite_float(const ExprPtr& expr, bool allow_single) {
  const auto* literal = expr->as<hearth::Literal>();
  if (!literal || literal->value.is_null()) return std::nullopt;
  auto id = literal->value.type()->id();
  if (id != arrow::TypeId::Float64 && !(allow_single && id == arrow::TypeId::Float32)) return std::nullopt;
  auto value = literal->value.as_double();
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

bool is_single(const ExprPtr& expr) {
  return expr->as<hearth::Literal>()->value.type()->id() == arrow::TypeId::Float32;
}

ExprPtr text_cast(double value, bool single) {
  return hearth::cast(hearth::lit(ast::exponent_form(value, single)), single ? arrow::float32() : arrow::float64());
}

bool ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Rewrites every literal of a floating predicate with `rule`.
Result<LogicalPlanPtr> in_floating_predicates(const LogicalPlanPtr& plan,
                                              std::optional<ExprPtr> (*rule)(const ExprPtr&)) {
  return np::rewrite_floating_predicates(plan, [rule](const ExprPtr& e, const QualifiedSchemaPtr& schema) -> Result<Transformed<ExprPtr>> {
    QUAYSIDE_ASSIGN_OR_RETURN(bool floating, np::floating_predicate(e, *schema));
    if (!floating) return Transformed<ExprPtr>::no(e);
    return hearth::transform_up(e, [rule](const ExprPtr& x) -> Result<Transformed<ExprPtr>> {
      if (auto replaced = rule(x)) return Transformed<ExprPtr>::yes(*replaced);
      return Transformed<ExprPtr>::no(x);
    });
  });
}

}  // namespace

std::optional<ExprPtr> mssql_literal(const ExprPtr& expr) {
  auto value = finite_float(expr, /*allow_single=*/false);
  if (!value) return std::nullopt;
  std::string text = ast::positional_form(*value, /*integral_point=*/true);
  if (!text.empty() && text[0] == '-') text.erase(0, 1);
  size_t point = text.find('.');
  if (point == std::string::npos) return std::nullopt;
  std::string_view integer = std::string_view(text).substr(0, point);
  std::string_view fraction = std::string_view(text).substr(point + 1);
  size_t zeros = integer.find_first_not_of('0');
  if (zeros == std::string_view::npos) zeros = integer.size();
  if (fraction.size() + integer.size() - zeros <= 38) return std::nullopt;
  if (!ascii_digits(integer) || !ascii_digits(fraction) || *value == 0) return std::nullopt;
  return text_cast(*value, false);
}

std::optional<ExprPtr> netezza_literal(const ExprPtr& expr) {
  auto value = finite_float(expr, /*allow_single=*/false);
  if (!value) return std::nullopt;
  std::string text = ast::positional_form(*value, /*integral_point=*/true);
  std::string_view integer = std::string_view(text).substr(0, text.find('.'));
  while (!integer.empty() && (integer[0] == '-' || integer[0] == '+')) integer.remove_prefix(1);
  while (!integer.empty() && integer[0] == '0') integer.remove_prefix(1);
  if (integer.size() <= 38) return std::nullopt;
  return text_cast(*value, false);
}

std::optional<ExprPtr> db2_literal(const ExprPtr& expr) {
  auto value = finite_float(expr, /*allow_single=*/true);
  if (!value) return std::nullopt;
  const bool single = is_single(expr);
  std::string text = ast::positional_form(*value, /*integral_point=*/false, single);
  size_t digits = 0;
  for (char c : text) digits += (c >= '0' && c <= '9') ? 1 : 0;
  if (text.find('.') == std::string::npos) ++digits;
  if (digits < 32) return std::nullopt;
  return text_cast(*value, single);
}

std::optional<ExprPtr> oracle_literal(const ExprPtr& expr) {
  auto value = finite_float(expr, /*allow_single=*/false);
  if (!value || *value == 0) return std::nullopt;
  double magnitude = std::fabs(*value);
  if (magnitude >= 1e-130 && magnitude < 1e126) return std::nullopt;
  return text_cast(*value, false);
}

Result<LogicalPlanPtr> mssql_prepare_floating_predicates(const LogicalPlanPtr& plan) {
  return in_floating_predicates(plan, mssql_literal);
}

Result<LogicalPlanPtr> netezza_prepare_floating_predicates(const LogicalPlanPtr& plan) {
  return in_floating_predicates(plan, netezza_literal);
}

Result<LogicalPlanPtr> db2_prepare_floating_literals(const LogicalPlanPtr& plan) {
  return np::rewrite_predicates(plan, [](const ExprPtr& e, const QualifiedSchemaPtr&) -> Result<Transformed<ExprPtr>> {
    if (auto replaced = db2_literal(e)) return Transformed<ExprPtr>::yes(*replaced);
    return Transformed<ExprPtr>::no(e);
  });
}

namespace {

hearth::ScalarUDFPtr date_trunc_function() {
  for (const auto& f : hearth::builtins::all_scalar()) {
    if (f->name() == "date_trunc") return f;
  }
  return nullptr;
}

bool is_timestamp(const arrow::DataTypePtr& type) { return type->id() == arrow::TypeId::Timestamp; }

}  // namespace

Result<LogicalPlanPtr> oracle_prepare_plan(const LogicalPlanPtr& plan) {
  return np::rewrite_predicates(plan, [](const ExprPtr& e, const QualifiedSchemaPtr& schema) -> Result<Transformed<ExprPtr>> {
    if (auto replaced = oracle_literal(e)) return Transformed<ExprPtr>::yes(*replaced);
    // Oracle's DATE keeps the time of day: a timestamp cast to DATE must
    // drop it explicitly to mean the calendar day.
    const auto* cast = e->as<hearth::Cast>();
    if (cast && cast->type->id() == arrow::TypeId::Date32) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto operand_type, cast->expr->get_type(*schema));
      if (is_timestamp(operand_type)) {
        auto trunc = date_trunc_function();
        if (!trunc) return Err(hearth::HearthError::internal("date_trunc is not a built-in function"));
        return Transformed<ExprPtr>::yes(
            hearth::cast(hearth::scalar_fn(trunc, {hearth::lit("day"), cast->expr}), cast->type));
      }
    }
    return Transformed<ExprPtr>::no(e);
  });
}

}  // namespace quayside::sql::platform::floating_literals
