#pragma once
// Small syntax-tree builders and readers shared by the warehouse rewriters:
// plain calls, parenthesised operations, literals, types and casts, and the
// number texts the floating-literal rules compare and write.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hearth/expr.h"
#include "sqlparser/ast.h"

namespace quayside::sql::platform::ast {

using sqlparser::Expr;

// NAME(a, b): one unquoted name part, plain positional arguments.
Expr function(std::string name, std::vector<Expr> args);
// (left op right): the operation inside parentheses.
Expr binary(Expr left, sqlparser::BinaryOperator op, Expr right);
// A number literal whose text is given verbatim.
Expr number(std::string text);
// A single-quoted literal; the platform's string writer quotes it later.
Expr string(std::string text);
// A boolean literal printed exactly as `text` (TRUE, false, ...).
Expr boolean(bool value, bool upper_case);
// A type named by one unquoted identifier, no modifiers.
sqlparser::DataType custom_type(std::string name);
// CAST(value AS type).
Expr sql_cast(Expr value, sqlparser::DataType type);
// CASE WHEN a1 IS NULL [OR a2 IS NULL ...] THEN NULL ELSE expr END.
Expr null_guard(const std::vector<Expr>& args, Expr expr);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The last name part of a call when its name has exactly one unquoted part.
std::optional<std::string> single_unquoted_name(const sqlparser::Function& f);
// The plain argument list of a call, or null.
std::vector<sqlparser::FunctionArg>* plain_args(sqlparser::Function& f);
// The expression of an unnamed argument, or null.
Expr* plain_arg_expr(sqlparser::FunctionArg& arg);
// The window specification written inline after OVER, or null.
sqlparser::WindowSpec* inline_window(sqlparser::Function& f);

// Parentheses looked through.
const Expr& strip_nested(const Expr& expr);
Expr& strip_nested(Expr& expr);

// The shortest decimal digits that read back as `value`, and the power of
// ten of the first one: 1.5e40 is {"15", 40}. Finite values only.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros ("0" for zero)
  int exponent = 0;
};
// `single` takes the digits of the 32-bit float nearest `value`.
ShortestDigits shortest_digits(double value, bool single = false);
// 1e40, -2.25e45, 1.5e-39: one digit, the point only when more follow, a
// lower-case e and the exponent without plus sign or leading zeros.
std::string exponent_form(double value, bool single = false);
// Positional text without exponent; an integral value gets ".0" when
// `integral_point` is set, and no point otherwise.
std::string positional_form(double value, bool integral_point, bool single = false);

}  // namespace quayside::sql::platform::ast

namespace quayside::hearth::unparser {
class Unparser;
}

namespace quayside::sql::platform::ast {
// Engine arguments converted to syntax, in order; the first error ends it.
hearth::Result<std::vector<Expr>> convert_args(hearth::unparser::Unparser& unparser,
                                               const std::vector<hearth::ExprPtr>& args);
// The text of a non-null plain UTF-8 string literal.
std::optional<std::string> utf8_literal_text(const hearth::ExprPtr& expr);
}  // namespace quayside::sql::platform::ast

namespace quayside::sql::platform::ast {
// x IS [NOT] TRUE/FALSE as [NOT] COALESCE(x, true/false), in place; other
// expressions are left alone.
void boolean_test_as_coalesce(Expr& expr);
}  // namespace quayside::sql::platform::ast
