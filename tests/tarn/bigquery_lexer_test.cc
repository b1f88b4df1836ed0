// The generated BigQuery lexer alone, at parse positions that allow
// different sets of keywords and names: keywords match in any case and only
// where the position takes them, and the longest match decides.
#include <gtest/gtest.h>

#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_bigquery(void);

namespace tarn::testing {
namespace {

enum class Position { kValueStart, kAfterSelectItem, kInsideParentheses, kAfterName, kSampleRate, kTarnValue, kTarnString };

// Hidden tokens are not found by name through the runtime's look-up.
TSSymbol HiddenToken(const TSLanguage* l, std::string_view name) {
  for (TSSymbol s = 0; s < ts_language_symbol_count(l); ++s) {
    if (ts_language_symbol_name(l, s) == name) return s;
  }
  ADD_FAILURE() << "no token " << name;
  return 0;
}

int StateAt(Position p) {
  const TSLanguage* l = tree_sitter_bigquery();
  TSSymbol select = Symbol(l, "kw_select", true), open = Symbol(l, "(", false);
  TSSymbol name = HiddenToken(l, "_unquoted_identifier");
  switch (p) {
    case Position::kValueStart: return StateAfter(l, {select});
    case Position::kAfterSelectItem: return StateAfter(l, {select, name});
    case Position::kInsideParentheses: return StateAfter(l, {select, open, Symbol(l, "integer_literal", true)});
    case Position::kAfterName: return StateAfter(l, {select, name, HiddenToken(l, ".")});
    case Position::kSampleRate:
      return StateAfter(l, {select, name, Symbol(l, "kw_from", true), name, Symbol(l, "kw_tablesampl", true),
                            Symbol(l, "kw_system", true), open});
    case Position::kTarnValue: return StateAfter(l, {Symbol(l, "{{", false)});
    case Position::kTarnString: return StateAfter(l, {Symbol(l, "{{", false), Symbol(l, "\"", false)});
  }
  return -1;
}

// Token names without their ids.
std::vector<std::string> Lex(Position p, std::string_view text) {
  std::vector<std::string> out;
  for (const LexedToken& t : LexAll(tree_sitter_bigquery(), StateAt(p), text)) {
    out.push_back(t.symbol.substr(0, t.symbol.find('#')) + " '" + t.text + "'");
  }
  return out;
}

using Tokens = std::vector<std::string>;

TEST(BigQueryLexer, KeywordsAndNamesByPosition) {
  struct Case {
    Position position;
    std::string_view input;
    Tokens expected;
  };
  const Case cases[] = {
      // Keywords in any case where the position takes them; longer words are names.
      {Position::kAfterSelectItem, "FROM", {"kw_from 'FROM'"}},
      {Position::kAfterSelectItem, "From", {"kw_from 'From'"}},
      {Position::kAfterSelectItem, "fromage", {"_unquoted_identifier 'fromage'"}},
      {Position::kAfterSelectItem, "FROM_1", {"_unquoted_identifier 'FROM_1'"}},
      {Position::kAfterSelectItem, "from-1", {"_unquoted_identifier 'from-1'"}},
      {Position::kAfterSelectItem, "ORDER", {"kw_order 'ORDER'"}},
      // At the start of a value FROM is no keyword: a name.
      {Position::kValueStart, "FROM", {"_unquoted_identifier 'FROM'"}},
      {Position::kValueStart, "NULL", {"kw_null 'NULL'"}},
      {Position::kValueStart, "NULLABLE", {"_unquoted_identifier 'NULLABLE'"}},
      // Inside parentheses after a value: OR and AND are keywords. (Text such
      // a position cannot take, ORDER or AND1, may lex as any token of the
      // lexical context it shares with other positions; it is an error
      // either way.)
      {Position::kInsideParentheses, "OR", {"kw_or 'OR'"}},
      {Position::kInsideParentheses, "and", {"kw_and 'and'"}},
      // Signed numbers, floats and the hyphen inside names.
      {Position::kValueStart, "-1", {"integer_literal '-1'"}},
      {Position::kValueStart, "- 1", {"- '-'", "integer_literal '1'"}},
      {Position::kValueStart, "-1.5", {"float_literal '-1.5'"}},
      {Position::kValueStart, "1.", {"float_literal '1.'"}},
      {Position::kValueStart, ".5", {"float_literal '.5'"}},
      {Position::kValueStart, "1e", {"integer_literal '1'", "_unquoted_identifier 'e'"}},
      {Position::kValueStart, "a--b", {"_unquoted_identifier 'a--b'"}},
      {Position::kValueStart, "`a\\`b`", {"_quoted_identifier '`a\\`b`'"}},
      {Position::kValueStart, "``", {"<none> ''"}},
      // After a dot every word is a name.
      {Position::kAfterName, "select", {"_unquoted_identifier 'select'"}},
      // Comments.
      {Position::kValueStart, "-- x\r\n1", {"comment '-- x\r'", "integer_literal '1'"}},
      {Position::kValueStart, "#\nx\n1", {"comment '#\nx'", "integer_literal '1'"}},
      {Position::kValueStart, "/* a /* b */1", {"comment '/* a /* b */'", "integer_literal '1'"}},
      {Position::kInsideParentheses, "/*", {"/ '/'", "* '*'"}},
      {Position::kInsideParentheses, "/* 2 */ *", {"comment '/* 2 */'", "* '*'"}},
      {Position::kValueStart, "#+x", {"<none> ''"}},
      // Query parameters only where a sample rate stands; @@name is a named
      // parameter there, and @1 no token.
      {Position::kSampleRate, "@p", {"named_query_parameter '@p'"}},
      {Position::kSampleRate, "@@p", {"named_query_parameter '@@p'"}},
      {Position::kSampleRate, "?", {"positional_query_parameter '?'"}},
      {Position::kSampleRate, "@1", {"<none> ''"}},
      {Position::kValueStart, "@p", {"<none> ''"}},
      // tarn values: exact-case literals, identifiers with hyphens, tarn
      // numbers (a point needs a digit after it), parameters with and
      // without a complete format part.
      {Position::kTarnValue, "true", {"true 'true'"}},
      {Position::kTarnValue, "TRUE", {"_unquoted_identifier 'TRUE'"}},
      {Position::kTarnValue, "null", {"tarn_NullLiteral 'null'"}},
      {Position::kTarnValue, "a-b", {"_unquoted_identifier 'a-b'"}},
      {Position::kTarnValue, "1.", {"tarn_NumberLiteral_token2 '1'", "<none> ''"}},
      {Position::kTarnValue, "$name{fmt}", {"tarn_ParameterExpr '$name{fmt}'"}},
      {Position::kTarnValue, "$name{fmt", {"tarn_ParameterExpr '$name'", "{ '{'", "_unquoted_identifier 'fmt'"}},
      {Position::kTarnValue, ":kw", {"tarn_KeywordLiteral ':kw'"}},
      // Inside a tarn string nothing is skipped and no comment begins.
      {Position::kTarnString, " a -- b # c /* d", {"_tarn_StringFragment ' a -- b # c /* d'"}},
      {Position::kTarnString, "x\\n\"", {"_tarn_StringFragment 'x'", "_tarn_EscapeSequence '\\n'", "\" '\"'"}},
      {Position::kTarnString, "\\q", {"<none> ''"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lex(c.position, c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace tarn::testing
