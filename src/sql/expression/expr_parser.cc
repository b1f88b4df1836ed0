/*
 * Turns SQL expressions, given as text or as a parsed tree, into engine expressions. The platform
 * entry points look up the platform, let it normalize the tree in place, and only then hand it to
 * the converter, which walks it recursively and resolves function names in the given registry.
 * Errors travel up as plan errors, so a caller gets a whole expression or none. Constructs that
 * the engine form cannot carry are mostly refused by name, because dropping a clause would change
 * the result without notice.
 */
#include "sql/expression/expr_parser.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "util/utf8.h"
#include "parsing_common/expression_parser.h"
#include "sql/platform/registry.h"
#include "sqlparser/printer.h"
#include "util/unicode.h"

namespace quayside::sql {

namespace sp = sqlparser;
namespace h = hearth;

namespace {

h::Result<h::ExprPtr> unsupported_expr(const sp::Expr& expr) {
  return h::plan_err(fmt::format("Unsupported SQL expression type: {}", sp::expr_kind_name(expr)));
}

// Tries int64 first and falls back to double. "42" becomes the integer 42; "1.5" stops from_chars
// at the point and becomes 1.5; "9223372036854775808" is one past the int64 maximum, so it becomes
// a double and may lose exact digits.
h::Result<h::ExprPtr> convert_number(const std::string& text) {
  int64_t integer = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, integer);
  if (ec == std::errc() && ptr == end) return h::lit(integer);
  // Not an integer in range: read it as a float (decimal point, exponent, or
  // an integer beyond 64 bits).
  bool digits_only = !text.empty();
  // strtod accepts more than SQL numbers, such as "inf", "nan" and hexadecimal "0x1F". This
  // character test keeps those out before it is called.
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      digits_only = false;
    }
  }
  if (digits_only) {
    errno = 0;
    char* parsed_end = nullptr;
    const double value = std::strtod(text.c_str(), &parsed_end);
    // The whole text must be consumed: "1e" and "1-2" pass the character test, but strtod stops
    // after the 1, so they end in the error below.
    if (parsed_end == text.c_str() + text.size()) return h::lit(value);
  }
  return h::plan_err(fmt::format("Invalid number: {}", text));
}

h::Result<h::ExprPtr> convert_literal(const sp::Value& value) {
  switch (value.kind) {
    case sp::ValueKind::Number:
      return convert_number(value.text);
    case sp::ValueKind::SingleQuotedString:
    case sp::ValueKind::DoubleQuotedString:
      return h::lit(h::ScalarValue::utf8(value.text));
    case sp::ValueKind::Boolean:
      return h::lit(value.text == "true");
    case sp::ValueKind::Null:
      return h::null_lit();
    default:
      return h::plan_err(fmt::format("Unsupported literal type: {}", sp::debug_name(value.kind)));
  }
}

// Returns nullopt for an operator without a counterpart here, which leaves the caller to name it
// in the error. A new operator needs a case here or it is refused.
std::optional<h::Operator> binary_operator(sp::BinaryOperator op) {
  using B = sp::BinaryOperator;
  switch (op) {
    case B::Plus: return h::Operator::Plus;
    case B::Minus: return h::Operator::Minus;
    case B::Multiply: return h::Operator::Multiply;
    case B::Divide: return h::Operator::Divide;
    case B::Modulo: return h::Operator::Modulo;
    case B::StringConcat: return h::Operator::StringConcat;
    case B::Gt: return h::Operator::Gt;
    case B::Lt: return h::Operator::Lt;
    case B::GtEq: return h::Operator::GtEq;
    case B::LtEq: return h::Operator::LtEq;
    case B::Eq: return h::Operator::Eq;
    case B::NotEq: return h::Operator::NotEq;
    case B::And: return h::Operator::And;
    case B::Or: return h::Operator::Or;
    default: return std::nullopt;
  }
}

// The methods call each other through convert(), each passing on the depth it was given, so
// nesting is counted along the whole path. The registry is held by reference and must outlive the
// converter.
class Converter {
 public:
  explicit Converter(const h::FunctionRegistry& context) : context_(context) {}

  h::Result<h::ExprPtr> convert(const sp::Expr& expr, size_t depth) {
    // Bounds the recursion so that deeply nested input gives an error instead of exhausting the
    // stack. The root has depth 0, and a node at exactly kMaxConversionDepth is still converted.
    if (depth > kMaxConversionDepth) {
      return h::plan_err(fmt::format("SQL expression is nested more than {} levels deep",
                                     kMaxConversionDepth));
    }
    const size_t next = depth + 1;
    return sp::visit_expr_node(
        [&](const auto& node) -> h::Result<h::ExprPtr> {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, sp::Identifier>) {
            return h::col(h::Column(node.ident.value));
          } else if constexpr (std::is_same_v<T, sp::CompoundIdentifier>) {
            // One part is a column and two are table and column: `o.id` becomes column id of the
            // bare table o. Longer names such as `s.o.id` are refused, because the schema would
            // have to be dropped.
            if (node.parts.size() == 1) return h::col(h::Column(node.parts[0].value));
            if (node.parts.size() == 2) {
              return h::col(h::Column(h::TableReference::bare(node.parts[0].value),
                                      node.parts[1].value));
            }
            return h::plan_err(fmt::format("Invalid identifier: {}", sp::to_sql(expr)));
          } else if constexpr (std::is_same_v<T, sp::Nested>) {
            // Parentheses leave no node behind, since the shape of the tree already holds the
            // grouping, but they do use up a depth level.
            return convert(*node.expr, next);
          } else if constexpr (std::is_same_v<T, sp::IsCheck>) {
            return is_check(node, expr, next);
          } else if constexpr (std::is_same_v<T, sp::InList>) {
            QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr tested, convert(*node.expr, next));
            std::vector<h::ExprPtr> items;
            for (const sp::Expr& item : node.list) {
              QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr converted, convert(item, next));
              items.push_back(std::move(converted));
            }
            return h::in_list(std::move(tested), std::move(items), node.negated);
          } else if constexpr (std::is_same_v<T, sp::Between>) {
            QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr tested, convert(*node.expr, next));
            QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr low, convert(*node.low, next));
            QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr high, convert(*node.high, next));
            return h::between(std::move(tested), std::move(low), std::move(high), node.negated);
          } else if constexpr (std::is_same_v<T, sp::BinaryOp>) {
            QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr left, convert(*node.left, next));
            QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr right, convert(*node.right, next));
            std::optional<h::Operator> op = binary_operator(node.op);
            if (!op) return h::plan_err(fmt::format("Unsupported operator: {}", sp::debug_name(node.op)));
            return h::binary(std::move(left), *op, std::move(right));
          } else if constexpr (std::is_same_v<T, sp::Like>) {
            return like(node, expr, next);
          } else if constexpr (std::is_same_v<T, sp::UnaryOp>) {
            QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr operand, convert(*node.expr, next));
            // The sign stays a separate node and is not folded into the literal: a unary minus
            // over 5 gives negative(5). Code that expects a literal, such as frame_bound,
            // therefore does not accept it.
            if (node.op == sp::UnaryOperator::Minus) return h::negative(std::move(operand));
            if (node.op == sp::UnaryOperator::Not) return h::not_(std::move(operand));
            return h::plan_err(fmt::format("Unsupported unary operator: {}", sp::debug_name(node.op)));
          } else if constexpr (std::is_same_v<T, sp::Cast>) {
            QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr operand, convert(*node.expr, next));
            QUAYSIDE_ASSIGN_OR_RETURN(arrow::DataTypePtr type, cast_target_type(node.type));
            if (node.format) {
              // The engine's cast has no format; dropping it would change the result.
              return h::plan_err(fmt::format(
                  "CAST with FORMAT is not supported in model expressions: {}", sp::to_sql(expr)));
            }
            // TRY_CAST and SAFE_CAST are two spellings of a cast that yields NULL on failure, so
            // both take the same form; the other kinds become an ordinary cast.
            if (node.kind == sp::CastKind::TryCast || node.kind == sp::CastKind::SafeCast) {
              return h::try_cast(std::move(operand), std::move(type));
            }
            return h::cast(std::move(operand), std::move(type));
          } else if constexpr (std::is_same_v<T, sp::Literal>) {
            return convert_literal(node.value);
          } else if constexpr (std::is_same_v<T, sp::Function>) {
            return function(node, next);
          } else if constexpr (std::is_same_v<T, sp::Case>) {
            h::Case out;
            // With an operand, each WHEN is a value to compare with it; without one, `expr` stays
            // unset and each WHEN is a condition of its own.
            if (node.operand) {
              QUAYSIDE_ASSIGN_OR_RETURN(out.expr, convert(**node.operand, next));
            }
            for (const sp::CaseWhen& when : node.whens) {
              QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr condition, convert(*when.condition, next));
              QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr result, convert(*when.result, next));
              out.when_then.emplace_back(std::move(condition), std::move(result));
            }
            // Without ELSE the field stays unset, which in SQL means NULL when no branch matches.
            if (node.else_result) {
              QUAYSIDE_ASSIGN_OR_RETURN(out.else_expr, convert(**node.else_result, next));
            }
            return h::make_expr(std::move(out));
          } else {
            return unsupported_expr(expr);
          }
        },
        expr);
  }

 private:
  // Accepts IS NULL, IS NOT NULL, IS TRUE and IS FALSE. Other tests, IS NOT TRUE among them, leave
  // `op` empty and are refused before the operand is converted; `whole` serves only to name the
  // expression in that error.
  h::Result<h::ExprPtr> is_check(const sp::IsCheck& node, const sp::Expr& whole, size_t next) {
    std::optional<h::UnaryOp> op;
    if (node.test == sp::IsTest::Null) op = node.negated ? h::UnaryOp::IsNotNull : h::UnaryOp::IsNull;
    if (!node.negated && node.test == sp::IsTest::True) op = h::UnaryOp::IsTrue;
    if (!node.negated && node.test == sp::IsTest::False) op = h::UnaryOp::IsFalse;
    if (!op) return unsupported_expr(whole);
    QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr inner, convert(*node.expr, next));
    return h::unary(*op, std::move(inner));
  }

  // Handles LIKE and ILIKE, which differ only in case_insensitive; the other pattern kinds are
  // refused, as their patterns follow different rules.
  h::Result<h::ExprPtr> like(const sp::Like& node, const sp::Expr& whole, size_t next) {
    if (node.kind != sp::LikeKind::Like && node.kind != sp::LikeKind::ILike) {
      return unsupported_expr(whole);
    }
    if (node.any) {
      // LIKE ANY (...) matches a list; a plain LIKE would test something else.
      return h::plan_err(fmt::format("Unsupported SQL expression type: {} ANY",
                                     node.kind == sp::LikeKind::Like ? "LIKE" : "ILIKE"));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr tested, convert(*node.expr, next));
    QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr pattern, convert(*node.pattern, next));
    QUAYSIDE_ASSIGN_OR_RETURN(std::optional<char32_t> escape, sql_escape_char_to_char(node.escape));
    h::Like out;
    out.negated = node.negated;
    out.expr = std::move(tested);
    out.pattern = std::move(pattern);
    out.case_insensitive = node.kind == sp::LikeKind::ILike;
    // Without an ESCAPE clause, escape_char keeps the default of h::Like.
    if (escape) {
      // The engine field is a single char, so a code point above 0x7F would be cut by the cast.
      // 'é' is U+00E9 and passes sql_escape_char_to_char, but is refused here; '!' is accepted.
      if (*escape > 0x7F) {
        return h::plan_err("ESCAPE must be a single ASCII character in model expressions");
      }
      out.escape_char = static_cast<char>(*escape);
    }
    return h::make_expr(std::move(out));
  }

  h::Result<std::vector<h::SortExpr>> sort_exprs(const std::vector<sp::OrderByExpr>& order_by,
                                                 size_t next) {
    std::vector<h::SortExpr> out;
    for (const sp::OrderByExpr& item : order_by) {
      QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr e, convert(item.expr, next));
      // The direction is settled first because the NULLS default depends on it: plain `x DESC`
      // gives asc false and nulls_first true, while `x DESC NULLS LAST` gives false for both.
      const bool asc = item.asc.value_or(true);
      // SQL's default: NULLS LAST ascending, NULLS FIRST descending.
      out.push_back(h::SortExpr{std::move(e), asc, item.nulls_first.value_or(!asc)});
    }
    return out;
  }

  // A missing offset on Preceding or Following means unbounded, the same form that window() uses
  // for its default frames.
  h::Result<h::WindowFrameBound> frame_bound(const sp::WindowFrameBound& bound, size_t next) {
    h::WindowFrameBound out;
    switch (bound.kind) {
      case sp::WindowFrameBound::Kind::CurrentRow: out.kind = h::WindowFrameBound::Kind::CurrentRow; break;
      case sp::WindowFrameBound::Kind::Preceding: out.kind = h::WindowFrameBound::Kind::Preceding; break;
      case sp::WindowFrameBound::Kind::Following: out.kind = h::WindowFrameBound::Kind::Following; break;
    }
    if (bound.offset) {
      QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr offset, convert(**bound.offset, next));
      // The test is made on the converted expression and nothing is evaluated: `2` and `(2)` are
      // accepted, because parentheses vanish, but `1 + 1` is refused.
      const auto* literal = offset->as<h::Literal>();
      if (!literal) {
        return h::plan_err(fmt::format("Window frame offset must be a literal: {}",
                                       sp::to_sql(**bound.offset)));
      }
      out.offset = literal->value;
    }
    return out;
  }

  // Converts the arguments and gathers the modifiers first, then picks the target: a call with
  // OVER goes to window(), otherwise the name is tried as an aggregate and then as a scalar
  // function. The refusals before that choice apply to all three.
  h::Result<h::ExprPtr> function(const sp::Function& call, size_t next) {
    const std::string written = sp::to_sql(call.name);
    // `key` is the lower-case form used for lookups; `written` keeps the user's spelling for
    // messages.
    const std::string key = hearth_lower(written);
    std::vector<h::ExprPtr> args;
    // Stays null when the call has no argument list, so later uses must test it first.
    const sp::FunctionArgumentList* list = nullptr;
    if (call.args.kind == sp::FunctionArguments::Kind::Subquery) {
      // A call without its subquery would compute something else.
      return h::plan_err(fmt::format(
          "A subquery as function argument is not supported in model expressions: {}(SELECT ...)",
          written));
    }
    if (call.args.kind == sp::FunctionArguments::Kind::List) {
      list = &call.args.list;
      for (const sp::FunctionArg& arg : list->args) {
        if (!arg.is_plain()) {
          return h::plan_err(fmt::format("Named argument '{}' is not supported in {}()",
                                         arg.name->value, written));
        }
        if (const sp::Expr* value = arg.value.expr()) {
          QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr converted, convert(*value, next));
          args.push_back(std::move(converted));
        } else if (key == "count") {
          // COUNT(*) becomes COUNT(1): the literal is never NULL, so each row is counted just the
          // same. Other functions have no such equivalent and are refused.
          args.push_back(h::lit(int64_t{1}));
        } else {
          return h::plan_err(
              fmt::format("Wildcard argument is only supported in COUNT; got {}(*)", written));
        }
      }
    }
    const bool distinct =
        list && list->duplicate_treatment == sp::DuplicateTreatment::Distinct;
    std::optional<sp::NullTreatment> nulls = call.null_treatment;
    // IGNORE or RESPECT NULLS may be written inside the parentheses or after them; if both are
    // present, the inner one wins.
    if (list && list->null_treatment) nulls = list->null_treatment;
    // Stays empty when nothing was written, which is kept apart from an explicit RESPECT NULLS:
    // the scalar branch refuses the second but not the first.
    std::optional<h::NullTreatment> null_treatment;
    if (nulls) {
      null_treatment = *nulls == sp::NullTreatment::IgnoreNulls ? h::NullTreatment::IgnoreNulls
                                                                : h::NullTreatment::RespectNulls;
    }
    if (!call.within_group.empty()) {
      return h::plan_err(
          fmt::format("WITHIN GROUP is not supported in model expressions: {}(...)", written));
    }
    if (list && list->limit) {
      return h::plan_err(
          fmt::format("LIMIT inside a function call is not supported in model expressions: {}(...)",
                      written));
    }

    // This comes before the aggregate lookup, so `sum(x) OVER (...)` is resolved among the window
    // functions alone and must be registered there.
    if (call.over) {
      return window(call, written, key, std::move(args), distinct, null_treatment, next);
    }

    // Aggregates are tried before scalars, so a name registered as both becomes an aggregate.
    if (h::AggregateUDFPtr aggregate = context_.aggregate(key)) {
      h::AggregateFunction out;
      out.func = std::move(aggregate);
      out.args = std::move(args);
      out.distinct = distinct;
      out.null_treatment = null_treatment;
      if (call.filter) {
        QUAYSIDE_ASSIGN_OR_RETURN(out.filter, convert(**call.filter, next));
      }
      if (list) {
        QUAYSIDE_ASSIGN_OR_RETURN(out.order_by, sort_exprs(list->order_by, next));
      }
      return h::make_expr(std::move(out));
    }
    if (h::ScalarUDFPtr scalar = context_.scalar(key)) {
      // A scalar function has no place for these modifiers, so an explicit one is an error rather
      // than being lost.
      if (distinct || call.filter || (list && !list->order_by.empty()) || null_treatment) {
        return h::plan_err(fmt::format(
            "DISTINCT, FILTER, ORDER BY and IGNORE/RESPECT NULLS apply only to aggregate "
            "functions; {} is a scalar function",
            written));
      }
      return h::scalar_fn(std::move(scalar), std::move(args));
    }
    return h::plan_err(fmt::format(
        "Function '{}' is not available. It may not be supported, or it may be restricted for "
        "cross-platform compatibility.",
        written));
  }

  // Receives the arguments already converted by function(), along with the modifiers it gathered,
  // and adds the partitioning, ordering and frame from the OVER clause.
  h::Result<h::ExprPtr> window(const sp::Function& call, const std::string& written,
                               const std::string& key, std::vector<h::ExprPtr> args, bool distinct,
                               std::optional<h::NullTreatment> null_treatment, size_t next) {
    h::WindowUDFPtr function = context_.window(key);
    if (!function) {
      return h::plan_err(fmt::format(
          "Unknown window function '{}'. Function must be supported by Hearth.", written));
    }
    if (distinct || call.filter ||
        (call.args.kind == sp::FunctionArguments::Kind::List && !call.args.list.order_by.empty())) {
      return h::plan_err(fmt::format(
          "DISTINCT, FILTER and ORDER BY inside the parentheses are not supported for the window "
          "function {}",
          written));
    }
    // Both `OVER w` and `OVER (w ORDER BY x)` are refused: the first is not a WindowSpec, the
    // second has window_name set, and the definition of w lies outside a single expression.
    const auto* spec = std::get_if<sp::WindowSpec>(&call.over->node);
    if (!spec || spec->window_name) {
      return h::plan_err(fmt::format(
          "Named windows are not supported in model expressions: {}(...) OVER", written));
    }
    h::WindowFunction out;
    out.func = std::move(function);
    out.args = std::move(args);
    out.null_treatment = null_treatment;
    for (const sp::Expr& partition : spec->partition_by) {
      QUAYSIDE_ASSIGN_OR_RETURN(h::ExprPtr converted, convert(partition, next));
      out.partition_by.push_back(std::move(converted));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(out.order_by, sort_exprs(spec->order_by, next));
    if (spec->frame) {
      switch (spec->frame->units) {
        case sp::WindowFrameUnits::Rows: out.frame.units = h::WindowFrame::Units::Rows; break;
        case sp::WindowFrameUnits::Range: out.frame.units = h::WindowFrame::Units::Range; break;
        case sp::WindowFrameUnits::Groups: out.frame.units = h::WindowFrame::Units::Groups; break;
      }
      QUAYSIDE_ASSIGN_OR_RETURN(out.frame.start, frame_bound(spec->frame->start, next));
      if (spec->frame->end) {
        QUAYSIDE_ASSIGN_OR_RETURN(out.frame.end, frame_bound(*spec->frame->end, next));
      } else {
        // The short form has only a start and ends at the current row: `ROWS 3 PRECEDING` covers
        // the three rows before and the current one, four at most.
        out.frame.end = h::WindowFrameBound{h::WindowFrameBound::Kind::CurrentRow, std::nullopt};
      }
    } else if (spec->order_by.empty()) {
      // Without ORDER BY and frame, the window is the whole partition.
      out.frame.units = h::WindowFrame::Units::Rows;
      // No offset means unbounded on both sides, so `sum(x) OVER (PARTITION BY g)` gives each row
      // the total of its group.
      out.frame.start = h::WindowFrameBound{h::WindowFrameBound::Kind::Preceding, std::nullopt};
      out.frame.end = h::WindowFrameBound{h::WindowFrameBound::Kind::Following, std::nullopt};
    } else {
      // SQL's default with ORDER BY: RANGE UNBOUNDED PRECEDING to CURRENT ROW.
      out.frame.units = h::WindowFrame::Units::Range;
      // With RANGE, rows that tie on the ordering key share a frame: for keys 1, 2, 2 a running
      // count gives 1, 3, 3, where ROWS would give 1, 2, 3.
      out.frame.start = h::WindowFrameBound{h::WindowFrameBound::Kind::Preceding, std::nullopt};
      out.frame.end = h::WindowFrameBound{h::WindowFrameBound::Kind::CurrentRow, std::nullopt};
    }
    return h::make_expr(std::move(out));
  }

  static std::string hearth_lower(const std::string& written);

  const h::FunctionRegistry& context_;
};

// Full Unicode lower-casing of a function name for lookup.
std::string Converter::hearth_lower(const std::string& written) {
  return util::to_lower(written);
}

h::Result<arrow::DataTypePtr> unsupported_cast(const sp::DataType& type) {
  return h::plan_err(fmt::format("Unsupported SQL data type in cast: {}", sp::to_sql(type)));
}

}  // namespace

// Maps a SQL type name to the engine's type. Leaving the switch by `break` leads to the shared
// error at the end, which is how UNSIGNED on a type other than an integer is refused instead of
// ignored.
h::Result<arrow::DataTypePtr> cast_target_type(const sp::DataType& type) {
  using K = sp::DataTypeKind;
  const bool u = type.is_unsigned;
  switch (type.kind) {
    case K::Char: case K::Varchar: case K::Text: case K::String:
      if (u) break;
      return arrow::utf8();
    case K::Numeric: case K::Decimal: {
      if (u) break;
      // Without a precision the type is 38 digits in all, 10 of them after the point, which leaves
      // 28 before it.
      if (!type.precision) return arrow::decimal128(38, 10);
      const uint64_t precision = *type.precision;
      // NUMERIC(p) has scale 0, as in SQL.
      const int64_t scale = type.scale.value_or(0);
      // The precision is checked first, so its cast to int64_t and the later narrowing to int32_t
      // cannot change the value. NUMERIC(10,2) and NUMERIC(5,-2) pass; NUMERIC(39) and
      // NUMERIC(4,6) do not.
      if (precision < 1 || precision > 38 || scale < -128 || scale > 127 ||
          scale > static_cast<int64_t>(precision)) {
        return h::plan_err(fmt::format("Invalid decimal type in cast: {}", sp::to_sql(type)));
      }
      return arrow::decimal128(static_cast<int32_t>(precision), static_cast<int32_t>(scale));
    }
    case K::Float: case K::Float4: case K::Real:
      if (u) break;
      return arrow::float32();
    case K::Float8: case K::Double: case K::DoublePrecision:
      if (u) break;
      return arrow::float64();
    case K::TinyInt: return u ? arrow::uint8() : arrow::int8();
    case K::Int2: case K::SmallInt: return u ? arrow::uint16() : arrow::int16();
    case K::Int: case K::Int4: case K::Integer: return u ? arrow::uint32() : arrow::int32();
    // The 8 in the SQL name INT8 counts bytes, so it maps to int64; arrow's int8 counts bits and
    // belongs to TINYINT above.
    case K::Int8: case K::BigInt: return u ? arrow::uint64() : arrow::int64();
    case K::Bool: case K::Boolean:
      if (u) break;
      return arrow::boolean();
    case K::Date:
      if (u) break;
      return arrow::date32();
    case K::Timestamp: case K::Timestamptz:
      if (u) break;
      return arrow::timestamp(arrow::TimeUnit::Nanosecond);
    default:
      break;
  }
  return unsupported_cast(type);
}

// An absent clause is a success holding an empty optional, so callers must tell "no escape given"
// from a failure.
h::Result<std::optional<char32_t>> sql_escape_char_to_char(const std::optional<sp::Value>& escape) {
  if (!escape) return std::optional<char32_t>();
  if (escape->kind != sp::ValueKind::SingleQuotedString) {
    return h::plan_err(fmt::format("Unsupported ESCAPE value: {}", sp::print_value(*escape)));
  }
  const std::string& text = escape->text;
  if (!text.empty()) {
    auto [c, length] = util::utf8::decode(text, 0);
    // The decoded character must span the whole text: 'é' is one character of two bytes and
    // passes, while '!!' decodes one byte of two and fails. The empty string skips this test and
    // reaches the same error.
    if (length == text.size()) return std::optional<char32_t>(c);
  }
  return h::plan_err(fmt::format("ESCAPE must be a single character, got '{}'", text));
}

// Only parses; names and functions are not looked up here. A bare `*` gets its own message because
// it is readable SQL but has no value as a scalar.
h::Result<sp::Expr> parse_expression_string(std::string_view text, const sp::Dialect& dialect) {
  auto parsed = parsing_common::parse_expression(text, dialect);
  if (parsed.ok()) return std::move(parsed).value();
  const auto& error = parsed.error();
  if (error.kind() == parsing_common::ExpressionParseError::Kind::NotScalar) {
    return h::plan_err(fmt::format("Bare `*` is not a valid scalar expression: {}", text));
  }
  return h::plan_err(fmt::format("Failed to parse SQL expression '{}': {}", text, error.message()));
}

// Converts the tree as it stands, with no platform normalization; the two functions that take a
// platform name do that step before they call this one.
h::Result<h::ExprPtr> sql_ast_to_expr(const h::FunctionRegistry& context, const sp::Expr& expr,
                                      const sp::Dialect&) {
  return Converter(context).convert(expr, 0);
}

namespace {

// Rewraps a failed platform lookup as a plan error, so that both entry points below report it in
// the same words.
h::Result<platform::SqlPlatformPtr> platform_named(std::string_view name) {
  auto found = platform::platform_for(name);
  if (!found.ok()) {
    return h::plan_err(fmt::format("Unsupported platform for SQL expression parsing: {}",
                                   found.error().message()));
  }
  return std::move(found).value();
}

}  // namespace

h::Result<h::ExprPtr> parse_sql_expr_with_platform(const h::FunctionRegistry& context,
                                                   std::string_view text,
                                                   std::string_view platform_name) {
  QUAYSIDE_ASSIGN_OR_RETURN(platform::SqlPlatformPtr platform, platform_named(platform_name));
  // The dialect is a reference obtained through `platform`, which is held until the function
  // returns.
  const sp::Dialect& dialect = platform->dialect().parser_dialect();
  QUAYSIDE_ASSIGN_OR_RETURN(sp::Expr parsed, parse_expression_string(text, dialect));
  // Normalization changes `parsed` itself, and its result is looked at only for an error. It must
  // come before the conversion, which reads the changed tree.
  auto normalized = platform->normalize_expression_for_binding(parsed);
  if (!normalized.ok()) {
    return h::plan_err(
        fmt::format("Failed to normalize SQL expression: {}", normalized.error().message()));
  }
  return sql_ast_to_expr(context, parsed, dialect);
}

h::Result<h::ExprPtr> sql_ast_to_expr_with_platform(const h::FunctionRegistry& context,
                                                    const sp::Expr& expr,
                                                    std::string_view platform_name) {
  QUAYSIDE_ASSIGN_OR_RETURN(platform::SqlPlatformPtr platform, platform_named(platform_name));
  // Normalization edits its argument, so it works on a copy and the caller's tree stays as it was.
  sp::Expr copy = expr;
  auto normalized = platform->normalize_expression_for_binding(copy);
  if (!normalized.ok()) {
    return h::plan_err(
        fmt::format("Failed to normalize SQL expression: {}", normalized.error().message()));
  }
  return sql_ast_to_expr(context, copy, platform->dialect().parser_dialect());
}

}  // namespace quayside::sql
