// The generated HCL lexer alone, driven at parse positions of its lexical
// contexts: keywords against identifiers, the "::" pairs, numbers, legacy
// index digits, operators, comments, whitespace and the Unicode identifier
// classes.
#include <gtest/gtest.h>

#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_hcl(void);

namespace tarn::testing {
namespace {

enum class Position {
  kStatementStart,   // identifiers, no keywords
  kAfterStatementName,
  kExpressionStart,  // true/false/null are keywords, "for" is not
  kAfterBracket,     // "for" is a keyword too
  kAfterTerm,        // operators, postfixes
  kAfterDot,         // attribute names and legacy index digits
  kAfterForBody,     // "if" may follow
  kErrorRecovery,
};

int StateAt(Position p) {
  const TSLanguage* l = tree_sitter_hcl();
  TSSymbol id = Symbol(l, "identifier", true), eq = Symbol(l, "=", false), bracket = Symbol(l, "[", false);
  switch (p) {
    case Position::kStatementStart: return StateAfter(l, {});
    case Position::kAfterStatementName: return StateAfter(l, {id});
    case Position::kExpressionStart: return StateAfter(l, {id, eq});
    case Position::kAfterBracket: return StateAfter(l, {id, eq, bracket});
    case Position::kAfterTerm: return StateAfter(l, {id, eq, id});
    case Position::kAfterDot: return StateAfter(l, {id, eq, id, Symbol(l, ".", false)});
    case Position::kAfterForBody:
      return StateAfter(l, {id, eq, bracket, Symbol(l, "for", false), id, Symbol(l, "in", false), id,
                            Symbol(l, ":", false), id});
    case Position::kErrorRecovery: return 0;
  }
  return -1;
}

// The tokens without their symbol ids.
struct Lexed {
  std::string symbol, text;
  bool operator==(const Lexed&) const = default;
  friend void PrintTo(const Lexed& t, std::ostream* os) { *os << "[" << t.symbol << " '" << t.text << "']"; }
};

std::vector<Lexed> Lex(Position p, std::string_view text) {
  std::vector<Lexed> out;
  for (const auto& t : LexAll(tree_sitter_hcl(), StateAt(p), text))
    out.push_back({t.symbol.substr(0, t.symbol.rfind('#')), t.text});
  return out;
}

struct LexCase {
  Position position;
  std::string_view input;
  Lexed first;  // the first token
};

const Lexed kNone{"<none>", ""};
const char* kId = "identifier";

TEST(HclLexer, FirstTokenAtEachPosition) {
  using P = Position;
  const LexCase cases[] = {
      // Keywords win only when nothing can extend the word.
      {P::kExpressionStart, "true", {"true", "true"}},
      {P::kExpressionStart, "false ", {"false", "false"}},
      {P::kExpressionStart, "null", {"null_lit", "null"}},
      {P::kExpressionStart, "trueish", {kId, "trueish"}},
      {P::kExpressionStart, "true-x", {kId, "true-x"}},
      {P::kExpressionStart, "true_1", {kId, "true_1"}},
      {P::kExpressionStart, "true::x", {kId, "true::x"}},
      {P::kExpressionStart, "true:", {"true", "true"}},
      {P::kExpressionStart, "nullable", {kId, "nullable"}},
      {P::kExpressionStart, "falsey", {kId, "falsey"}},
      {P::kExpressionStart, "tru", {kId, "tru"}},
      {P::kExpressionStart, "Null", {kId, "Null"}},
      {P::kExpressionStart, "TRUE", {kId, "TRUE"}},
      {P::kExpressionStart, "for", {kId, "for"}},
      {P::kExpressionStart, "iffy", {kId, "iffy"}},
      {P::kAfterBracket, "for x", {"for", "for"}},
      {P::kAfterBracket, "format", {kId, "format"}},
      {P::kAfterBracket, "for_each", {kId, "for_each"}},
      {P::kAfterBracket, "For", {kId, "For"}},
      // Statement names know no keywords.
      {P::kStatementStart, "true", {kId, "true"}},
      {P::kStatementStart, "for", {kId, "for"}},
      {P::kStatementStart, "if", {kId, "if"}},
      {P::kAfterDot, "for", {kId, "for"}},
      // After a for expression's body "if" is taken as soon as it is read.
      {P::kAfterForBody, "iffy", {"if", "if"}},
      // "::" pairs inside identifiers.
      {P::kExpressionStart, "a::b::c", {kId, "a::b::c"}},
      {P::kExpressionStart, "a:b", {kId, "a"}},
      {P::kExpressionStart, "a::", {kId, "a::"}},
      {P::kExpressionStart, "a:::b", {kId, "a::"}},
      {P::kExpressionStart, "foo-bar", {kId, "foo-bar"}},
      {P::kExpressionStart, "count-1", {kId, "count-1"}},
      {P::kExpressionStart, "a-", {kId, "a-"}},
      // Numbers.
      {P::kExpressionStart, "1e5", {"numeric_lit_token1", "1"}},
      {P::kExpressionStart, "1.5e+10", {"numeric_lit_token1", "1.5e+10"}},
      {P::kExpressionStart, "1.5E-3", {"numeric_lit_token1", "1.5E-3"}},
      {P::kExpressionStart, "1. ", {"numeric_lit_token1", "1"}},
      {P::kExpressionStart, "007", {"numeric_lit_token1", "007"}},
      {P::kExpressionStart, "0x1F", {"numeric_lit_token2", "0x1F"}},
      {P::kExpressionStart, "0xZZ", {"numeric_lit_token2", "0xZZ"}},
      {P::kExpressionStart, "0X1F", {"numeric_lit_token1", "0"}},
      {P::kAfterDot, "0", {"legacy_index_token1", "0"}},
      {P::kAfterDot, "10.2", {"legacy_index_token1", "10"}},
      {P::kAfterDot, "1.5", {"legacy_index_token1", "1"}},
      // Operators: longest match among the position's tokens.
      {P::kExpressionStart, "<<-EOT", {"<<-", "<<-"}},
      {P::kExpressionStart, "<<EOT", {"<<", "<<"}},
      {P::kAfterTerm, "[*]", {"[*]", "[*]"}},
      {P::kAfterTerm, "[ * ]", {"[", "["}},
      {P::kAfterTerm, "[*x", {"[", "["}},
      {P::kAfterTerm, ".*", {".*", ".*"}},
      {P::kAfterTerm, "..x", {".", "."}},
      {P::kAfterTerm, "<=", {"<=", "<="}},
      {P::kAfterTerm, "==", {"==", "=="}},
      {P::kAfterTerm, "&&", {"&&", "&&"}},
      {P::kAfterTerm, "&", kNone},
      {P::kAfterTerm, "|", kNone},
      // Comments of all three kinds.
      {P::kAfterTerm, "# c\r\nx", {"comment", "# c\r"}},
      {P::kAfterTerm, "// c\nx", {"comment", "// c"}},
      {P::kAfterTerm, "/* a /* b */ c */", {"comment", "/* a /* b */"}},
      {P::kAfterTerm, "/**/", {"comment", "/**/"}},
      {P::kAfterTerm, "/***/", {"comment", "/***/"}},
      {P::kAfterTerm, "/* open", {"/", "/"}},
      {P::kAfterTerm, "/ 2", {"/", "/"}},
      {P::kStatementStart, "# c", {"comment", "# c"}},
      // Whitespace: one character per token, only TAB, LF, CR and SPACE.
      {P::kAfterTerm, "\v", kNone},
      {P::kAfterTerm, "\f", kNone},
      {P::kAfterTerm, "\xC2\xA0", kNone},
      {P::kErrorRecovery, "\"", kNone},
      {P::kErrorRecovery, "$", kNone},
      {P::kErrorRecovery, "[*]", {"[*]", "[*]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    SCOPED_TRACE(static_cast<int>(c.position));
    std::vector<Lexed> got = Lex(c.position, c.input);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], c.first);
  }
}

TEST(HclLexer, Sequences) {
  EXPECT_EQ(Lex(Position::kAfterTerm, "  \t\n"),
            (std::vector<Lexed>{{"_whitespace", " "}, {"_whitespace", " "}, {"_whitespace", "\t"}, {"_whitespace", "\n"}}));
  EXPECT_EQ(Lex(Position::kAfterForBody, "iffy"), (std::vector<Lexed>{{"if", "if"}, kNone}));
  // At the end of the input the statement positions give the end token.
  EXPECT_EQ(Lex(Position::kStatementStart, ""), (std::vector<Lexed>{{"end", ""}}));
  EXPECT_EQ(Lex(Position::kAfterStatementName, ""), (std::vector<Lexed>{{"end", ""}}));
}

// The identifier classes are Unicode 14.0's ID_Start (plus "_") and
// ID_Continue (plus "-"), whatever the position's keywords.
TEST(HclLexer, UnicodeIdentifiers) {
  struct Case {
    std::string_view input;
    std::string_view identifier;  // empty: no identifier starts here
  };
  const Case cases[] = {
      {"\u00e9cole", "\u00e9cole"},
      {"\u4e2d\u6587", "\u4e2d\u6587"},
      {"\u03a9", "\u03a9"},
      {"_x", "_x"},
      {"\U00010000x", "\U00010000x"},
      {"\U0001D400", "\U0001D400"},
      {"\U00020000", "\U00020000"},
      {"\u2118", "\u2118"},
      {"\u212e", "\u212e"},
      {"\u309b", "\u309b"},
      {"\u1885", "\u1885"},
      {"\u037a", "\u037a"},
      {"\ufe70", "\ufe70"},
      // Added in 14.0.
      {"\U00010570", "\U00010570"},
      {"\U0001E290", "\U0001E290"},
      {"\u9ffd", "\u9ffd"},
      {"\U0002B738", "\U0002B738"},
      // Continue but do not start.
      {"a\u0660", "a\u0660"},
      {"a\u00b7\u0387", "a\u00b7\u0387"},
      {"a\u203f\u2040", "a\u203f\u2040"},
      {"a\u0301", "a\u0301"},
      {"a\U000E0100", "a\U000E0100"},
      {"\u0660", ""},
      {"\uff10", ""},
      {"\u203f", ""},
      {"\u0300", ""},
      {"-a", ""},
      // In neither class.
      {"a\u200c", "a"},
      {"a\u200d", "a"},
      {"a\u30fb", "a"},
      {"a\uff65", "a"},
      {"a\u2e2f", "a"},
      {"a\ufffd", "a"},
      {"a\U0001F600", "a"},
      {"\U0001F600", ""},
      // Later versions than 14.0.
      {"\U00011F04", ""},
      {"\U0001E4D0", ""},
      {"\U0002B739", ""},
      {"\U0002EBF0", ""},
      {"\U00031350", ""},
      {"\u0cf3", ""},
      {"\U000105C0", ""},
      {"a\u0897", "a"},
  };
  for (Position p : {Position::kStatementStart, Position::kExpressionStart, Position::kAfterBracket, Position::kAfterDot}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.input));
      SCOPED_TRACE(static_cast<int>(p));
      std::vector<Lexed> got = Lex(p, c.input);
      ASSERT_FALSE(got.empty());
      if (c.identifier.empty()) {
        EXPECT_NE(got[0].symbol, "identifier");
      } else {
        EXPECT_EQ(got[0], (Lexed{"identifier", std::string(c.identifier)}));
      }
    }
  }
}

}  // namespace
}  // namespace tarn::testing
