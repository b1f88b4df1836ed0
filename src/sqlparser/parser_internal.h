#pragma once

// Helpers the grammar files share: tree pieces made straight from tokens,
// in place, so the text of a name or literal is copied once and never moved.

#include <utility>

#include "sqlparser/parser.h"

namespace quayside::sqlparser::detail {

inline void fill_ident(Ident& out, const Token& tok) {
  out.value.assign(tok.value.data(), tok.value.size());
  out.quote_style = tok.quote_style;
  out.span = tok.span;
}

inline Ident ident_from(const Token& tok) {
  Ident out;
  fill_ident(out, tok);
  return out;
}

// A lone name as an expression, made in the result's own slot.
inline ParseResult<Expr> identifier_expr(const Token& tok) {
  ParseResult<Expr> out(std::in_place, Identifier{}, tok.span);
  fill_ident(std::get<Identifier>(out.value().node).ident, tok);
  return out;
}

// A number or placeholder literal, likewise.
inline ParseResult<Expr> literal_expr(ValueKind kind, const Token& tok) {
  ParseResult<Expr> out(std::in_place, Literal{}, tok.span);
  Value& v = std::get<Literal>(out.value().node).value;
  v.kind = kind;
  v.text.assign(tok.value.data(), tok.value.size());
  v.span = tok.span;
  return out;
}

}  // namespace quayside::sqlparser::detail
