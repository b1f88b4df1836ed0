#include "sql/platform/databricks.h"

#include "error/engine_error.h"
#include "hearth/function_registry.h"
#include "sql/platform/ast_builders.h"
#include "sql/platform/dialects.h"
#include "sql/platform/numeric_predicates/numeric_predicates.h"
#include "sql/platform/string_quoting.h"
#include "sql/platform/warehouse_platforms.h"

namespace quayside::sql::platform {
namespace databricks {

using sqlparser::Expr;
using sqlparser::VisitAction;

namespace {

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void LiteralWriter::rewrite(sqlparser::Value& value) {
  using sqlparser::ValueKind;
  if (value.kind == ValueKind::Number) {
    // More than 38 significant digits do not fit Databricks' DECIMAL; the E0
    // marker makes the literal a DOUBLE instead of an error.
    size_t point = value.text.find('.');
    if (point == std::string::npos) return;
    std::string_view integer = std::string_view(value.text).substr(0, point);
    while (!integer.empty() && (integer[0] == '+' || integer[0] == '-')) integer.remove_prefix(1);
    std::string_view fraction = std::string_view(value.text).substr(point + 1);
    if (!all_digits(integer) || !all_digits(fraction)) return;
    size_t leading_zeros = integer.find_first_not_of('0');
    size_t integer_digits = leading_zeros == std::string_view::npos ? 0 : integer.size() - leading_zeros;
    if (fraction.size() + integer_digits > 38) value.text += "E0";
    return;
  }
  if ((value.kind == ValueKind::SingleQuotedString || value.kind == ValueKind::DoubleQuotedString) &&
      !value.text_is_rendered) {
    value = sqlparser::Value::rendered_single_quoted(databricks_escape_string(value.text));
  }
}

VisitAction LiteralWriter::post_visit_expr(Expr& expr) {
  if (auto* literal = expr.as<sqlparser::Literal>()) {
    rewrite(literal->value);
  } else if (auto* typed = expr.as<sqlparser::TypedString>()) {
    rewrite(typed->value);
  } else if (auto* like = expr.as<sqlparser::Like>()) {
    if (like->escape) rewrite(*like->escape);
  }
  return VisitAction::Continue;
}

hearth::Result<std::optional<Expr>> function_overrides(hearth::unparser::Unparser& unparser, std::string_view name,
                                                       const std::vector<hearth::ExprPtr>& args) {
  static constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
      {"strpos", "instr"}, {"ends_with", "endswith"}, {"starts_with", "startswith"}, {"arrow_typeof", "typeof"}};
  for (auto [engine_name, warehouse_name] : kRenamed) {
    if (name == engine_name) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto converted, ast::convert_args(unparser, args));
      return std::optional<Expr>(ast::function(std::string(warehouse_name), std::move(converted)));
    }
  }
  if ((name == "ltrim" || name == "rtrim") && args.size() == 2) {
    // Databricks' two-argument trims take the characters first.
    QUAYSIDE_ASSIGN_OR_RETURN(auto converted, ast::convert_args(unparser, args));
    std::swap(converted[0], converted[1]);
    return std::optional<Expr>(ast::function(std::string(name), std::move(converted)));
  }
  return std::optional<Expr>{};
}

}  // namespace databricks

namespace {

hearth::ScalarUDFPtr builtin_scalar(std::string_view name) {
  for (const auto& f : hearth::builtins::all_scalar()) {
    if (f->name() == name) return f;
  }
  return nullptr;
}

}  // namespace

const PlatformDialect& DatabricksPlatform::dialect() const { return databricks_platform_dialect(); }

// Floating predicates are guarded so that they also hold on a 4-byte FLOAT
// column: there the literal is compared as FLOAT too.
SemanticResult<hearth::LogicalPlanPtr> DatabricksPlatform::prepare_plan_for_unparse(
    const hearth::LogicalPlanPtr& plan) const {
  auto result = numeric_predicates::rewrite_real_predicates(
      plan, [](const hearth::ExprPtr& literal, const hearth::ExprPtr&) { return hearth::cast(literal, arrow::float32()); },
      [](const hearth::ExprPtr& column, const hearth::ExprPtr& rewritten,
         const hearth::ExprPtr& original) -> hearth::Result<hearth::ExprPtr> {
        auto typeof_fn = builtin_scalar("arrow_typeof");
        if (!typeof_fn) return Err(hearth::HearthError::internal("arrow_typeof is not a built-in function"));
        auto when = hearth::eq(hearth::scalar_fn(typeof_fn, {column}), hearth::lit("float"));
        return hearth::make_expr(hearth::Case{nullptr, {{when, rewritten}}, original});
      });
  if (!result.ok()) return Err(error::from_engine_error(std::move(result).error()));
  return std::move(result).value();
}

void DatabricksPlatform::unparser_rewrite_ast(sqlparser::Statement& statement) const {
  databricks::LiteralWriter writer;
  sqlparser::walk(statement, writer);
}

}  // namespace quayside::sql::platform
