#include "sql/platform/postgres_like.h"

#include <charconv>
#include <limits>

#include "sqlparser/printer.h"
#include "util/unicode.h"

namespace quayside::sql::platform::postgres_like {

using sqlparser::Expr;
using sqlparser::VisitAction;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The last part of a function's name, ASCII lower-cased; empty when none.
std::string last_name_part(const sqlparser::Function& f) {
  if (f.name.parts.empty()) return {};
  return ascii_lower(f.name.parts.back().value);
}

// The plain argument list of a call, or null.
std::vector<sqlparser::FunctionArg>* plain_args(sqlparser::Function& f) {
  if (f.args.kind != sqlparser::FunctionArguments::Kind::List) return nullptr;
  return &f.args.list.args;
}

// CURRENT ROW or UNBOUNDED PRECEDING/FOLLOWING.
bool has_no_offset(const sqlparser::WindowFrameBound& bound) { return !bound.offset; }

Expr* plain_arg_expr(sqlparser::FunctionArg& arg) {
  if (!arg.is_plain()) return nullptr;
  return arg.value.expr();
}

}  // namespace

void rewrite_derived_table_aliases(sqlparser::Statement& statement) {
  DerivedTableAliasRewriter rewriter(statement);
  sqlparser::walk(statement, rewriter);
}

VisitAction DerivedTableAliasRewriter::post_visit_table_factor(sqlparser::TableFactor& factor) {
  auto* derived = factor.as<sqlparser::TableFactorDerived>();
  if (!derived || derived->alias) return VisitAction::Continue;
  if (!used_text_) used_text_ = util::to_lower(sqlparser::to_sql(statement_));
  std::string candidate;
  do {
    candidate = "__subquery_" + std::to_string(counter_++);
  } while (used_text_->find(candidate) != std::string::npos);
  derived->alias = sqlparser::TableAlias{sqlparser::Ident(candidate), {}};
  return VisitAction::Continue;
}

VisitAction Float32CastRewriter::post_visit_expr(Expr& expr) {
  auto* cast = expr.as<sqlparser::Cast>();
  if (cast && cast->type.kind == sqlparser::DataTypeKind::Float && !cast->type.precision && !cast->type.scale) {
    cast->type = sqlparser::DataType(sqlparser::DataTypeKind::Real);
  }
  return VisitAction::Continue;
}

std::optional<int64_t> extract_signed_number(const Expr& expr) {
  // Iterative over parentheses and signs, so deep nesting costs no stack.
  const Expr* e = &expr;
  bool negate = false;
  while (true) {
    if (auto* lit = e->as<sqlparser::Literal>()) {
      if (lit->value.kind != sqlparser::ValueKind::Number) return std::nullopt;
      const std::string& text = lit->value.text;
      int64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
      if (!negate) return value;
      if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;  // -value overflows
      return -value;
    }
    if (auto* nested = e->as<sqlparser::Nested>()) {
      e = &*nested->expr;
      continue;
    }
    if (auto* unary = e->as<sqlparser::UnaryOp>()) {
      if (unary->op == sqlparser::UnaryOperator::Minus) {
        negate = !negate;
      } else if (unary->op != sqlparser::UnaryOperator::Plus) {
        return std::nullopt;
      }
      e = &*unary->expr;
      continue;
    }
    return std::nullopt;
  }
}

VisitAction RoundNumericCastRewriter::post_visit_expr(Expr& expr) {
  auto* f = expr.as<sqlparser::Function>();
  if (!f || last_name_part(*f) != "round") return VisitAction::Continue;
  auto* args = plain_args(*f);
  if (!args || args->empty()) return VisitAction::Continue;
  int64_t scale = 0;
  if (args->size() >= 2) {
    scale = 10;
    if (Expr* second = plain_arg_expr((*args)[1])) {
      if (auto n = extract_signed_number(*second)) scale = *n < 0 ? 0 : *n;
    }
  }
  Expr* first = plain_arg_expr((*args)[0]);
  if (!first) return VisitAction::Continue;
  auto* cast = first->as<sqlparser::Cast>();
  if (cast && cast->type.kind == sqlparser::DataTypeKind::Numeric && !cast->type.precision && !cast->type.scale) {
    cast->type = sqlparser::DataType::with_precision_scale(sqlparser::DataTypeKind::Numeric, 38, scale);
  }
  return VisitAction::Continue;
}

VisitAction LagLeadDefaultRewriter::post_visit_expr(Expr& expr) {
  auto* f = expr.as<sqlparser::Function>();
  if (!f) return VisitAction::Continue;
  std::string name = last_name_part(*f);
  if (name != "lag" && name != "lead") return VisitAction::Continue;
  auto* args = plain_args(*f);
  if (!args || args->size() != 3) return VisitAction::Continue;
  if (!(*args)[2].is_plain() || !(*args)[2].value.expr()) return VisitAction::Continue;
  Expr default_value = std::move(*(*args)[2].value.expr());
  args->pop_back();
  Expr call = std::move(expr);
  std::vector<Expr> coalesce_args;
  coalesce_args.push_back(std::move(call));
  coalesce_args.push_back(std::move(default_value));
  expr = Expr::function("COALESCE", std::move(coalesce_args));
  return VisitAction::Continue;
}

VisitAction WindowFrameRewriter::post_visit_expr(Expr& expr) {
  auto* f = expr.as<sqlparser::Function>();
  if (!f || !f->over) return VisitAction::Continue;
  auto* window = std::get_if<sqlparser::WindowSpec>(&f->over->node);
  if (!window) return VisitAction::Continue;
  static const char* const kFrameless[] = {"lag", "lead", "rank", "ntile", "cume_dist",
                                           "row_number", "dense_rank", "percent_rank"};
  std::string name = last_name_part(*f);
  for (const char* frameless : kFrameless) {
    if (name == frameless) {
      window->frame.reset();
      return VisitAction::Continue;
    }
  }
  if (window->order_by.empty()) {
    window->frame.reset();
  } else if (window->frame && window->frame->units != sqlparser::WindowFrameUnits::Rows) {
    if (keep_unbounded_range_ && window->frame->units == sqlparser::WindowFrameUnits::Range &&
        has_no_offset(window->frame->start) && (!window->frame->end || has_no_offset(*window->frame->end))) {
      return VisitAction::Continue;
    }
    window->frame->units = sqlparser::WindowFrameUnits::Rows;
  }
  return VisitAction::Continue;
}

}  // namespace quayside::sql::platform::postgres_like
