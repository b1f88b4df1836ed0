#pragma once

// Helpers the grammar files share: tree pieces made straight from tokens,
// in place, so the text of a name or literal is copied once and never moved.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "sqlparser/parser.h"

namespace quayside::sqlparser::detail {

// Texts up to this length live in the string's own buffer.
inline constexpr size_t kShortText = 15;
static_assert(std::string().capacity() >= kShortText);

// Copies `text` into a string of the tree that is still empty. Constructing
// in place is a few inline stores for a short name, where assign() goes
// through the library's general replace.
inline void set_text(std::string& out, std::string_view text) {
  if (!out.empty() || out.capacity() > std::string().capacity()) {
    out.assign(text.data(), text.size());
    return;
  }
  std::destroy_at(&out);  // empty and in its own buffer: nothing to free
  try {
    const size_t n = text.size();
    if (n <= kShortText) {
      // Most names are short: gathered into a fixed buffer with loads of
      // constant size, made at the full short length and cut, so no call
      // to memcpy for a length known only now.
      char buf[kShortText + 1] = {};
      const char* p = text.data();
      if (n >= 8) {
        std::memcpy(buf, p, 8);
        std::memcpy(buf + n - 8, p + n - 8, 8);
      } else if (n >= 4) {
        std::memcpy(buf, p, 4);
        std::memcpy(buf + n - 4, p + n - 4, 4);
      } else if (n > 0) {
        buf[0] = p[0];
        buf[n / 2] = p[n / 2];
        buf[n - 1] = p[n - 1];
      }
      std::construct_at(&out, buf, kShortText);
      out.erase(n);
    } else {
      std::construct_at(&out, text.data(), n);
    }
  } catch (...) {
    std::construct_at(&out);
    throw;
  }
}

inline void fill_ident(Ident& out, const Token& tok) {
  set_text(out.value, tok.value);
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
  set_text(v.text, tok.value);
  v.span = tok.span;
  return out;
}

}  // namespace quayside::sqlparser::detail
