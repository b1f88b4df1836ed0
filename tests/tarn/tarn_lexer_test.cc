// The generated tarn lexer alone, driven at the parse positions that matter:
// the top level, block bodies, strings, raw strings, import paths and
// expressions. Each position lexes its own words, markers and comments.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_tarn(void);

namespace tarn::testing {
namespace {

// Any symbol by its name, hidden tokens included (the runtime's own look-up
// skips hidden symbols).
TSSymbol ByName(std::string_view name) {
  const TSLanguage* l = tree_sitter_tarn();
  for (TSSymbol s = 0; s < l->token_count; ++s)
    if (name == ts_language_symbol_name(l, s)) return s;
  throw std::runtime_error("no token " + std::string(name));
}

enum class Position { kTopLevel, kBody, kString, kRawString, kImportPath, kAfterImportPath, kExpression, kAfterMapKeyword };

int StateAt(Position p) {
  const TSLanguage* l = tree_sitter_tarn();
  TSSymbol ident = ByName("_tarn_Identifier"), dq = ByName("\""), eq = ByName("=");
  TSSymbol constant = ByName("tarnConstMarker"), import = ByName("tarnImportMarker");
  switch (p) {
    case Position::kTopLevel: return StateAfter(l, {});
    case Position::kBody: return StateAfter(l, {ByName("tarnSrcMarker"), ident, ByName("tarnBeginMarker")});
    case Position::kString: return StateAfter(l, {constant, ident, eq, dq});
    case Position::kRawString: return StateAfter(l, {constant, ident, eq, ByName("`")});
    case Position::kImportPath: return StateAfter(l, {import, dq});
    case Position::kAfterImportPath: return StateAfter(l, {import, dq, ByName("_tarn_ImportPathUnescaped"), dq});
    case Position::kExpression: return StateAfter(l, {constant, ident, eq});
    case Position::kAfterMapKeyword: return StateAfter(l, {constant, ident, eq, ByName("{"), ByName("tarn_KeywordLiteral")});
  }
  return -1;
}

struct LexCase {
  Position position;
  std::string_view input;
  std::vector<std::pair<const char*, const char*>> expected;  // token name, text; {nullptr, ""} for no token
};

using namespace std::string_view_literals;

const std::vector<LexCase>& Cases() {
  static const char* const W = "_notTarnId";
  static const char* const BW = "_notTarnBodyId";
  static const char* const P = "_tarnBodyPunctuation";
  static const char* const ID = "_tarn_Identifier";
  static const std::vector<LexCase> cases = {
      // Top-level text words; a comment wins only where a word stops early
      // without being complete.
      {Position::kTopLevel, "select 1 from t", {{W, "select"}, {W, "1"}, {W, "from"}, {W, "t"}}},
      {Position::kTopLevel, "-- note #+src\nx", {{W, "-- note #+src"}, {W, "x"}}},
      {Position::kTopLevel, "a--b c", {{W, "a"}, {W, "--b c"}}},
      {Position::kTopLevel, "x-", {{W, "x"}, {W, "-"}}},
      {Position::kTopLevel, "-x-y", {{W, "-x-y"}}},
      {Position::kTopLevel, "/* x */", {{W, "/*"}, {W, "x"}, {W, "*/"}}},
      {Position::kTopLevel, "/*- x*/", {{"comment", "/*- x*/"}}},
      {Position::kTopLevel, "/*--*/", {{"comment", "/*--*/"}}},
      {Position::kTopLevel, "#+srcx", {{"tarnSrcMarker", "#+src"}, {W, "x"}}},
      {Position::kTopLevel, "#+SRC x", {{W, "#+SRC"}, {W, "x"}}},
      {Position::kTopLevel, "#+begin", {{W, "#+begin"}}},
      {Position::kTopLevel, "a\vb\fc\xc2\xa0" "d", {{W, "a\vb\fc\xc2\xa0" "d"}}},
      {Position::kTopLevel, "a\r\n\tb", {{W, "a"}, {W, "b"}}},
      {Position::kTopLevel, "", {{"end", ""}}},
      // Block bodies: SQL line comments hide markers, parameters and
      // injections; punctuation splits words.
      {Position::kBody, "a--b", {{BW, "a--b"}}},
      {Position::kBody, "-- a #+if $x {{ b\nc", {{BW, "-- a #+if $x {{ b"}, {BW, "c"}}},
      {Position::kBody, "/* a */", {{BW, "/*"}, {BW, "a"}, {BW, "*/"}}},
      {Position::kBody, "x#y", {{BW, "x"}, {P, "#"}, {BW, "y"}}},
      {Position::kBody, "{ {{", {{P, "{"}, {"{{", "{{"}}},
      {Position::kBody, "}}", {{P, "}"}, {P, "}"}}},
      {Position::kBody, "$ $x-y", {{P, "$"}, {"tarn_ParameterExpr", "$x"}, {BW, "-y"}}},
      {Position::kBody, "#+IF", {{P, "#"}, {BW, "+IF"}}},
      {Position::kBody, "#+if #+for #+end", {{"tarnIfMarker", "#+if"}, {"tarnForMarker", "#+for"}, {"tarnEndMarker", "#+end"}}},
      // Strings: no comment inside; escapes are a fixed set.
      {Position::kString, "/* x */ -- y\"", {{"_tarn_StringFragment", "/* x */ -- y"}, {"\"", "\""}}},
      {Position::kString, " \"", {{"_tarn_StringFragment", " "}, {"\"", "\""}}},
      {Position::kString, "a\\nb\\\"", {{"_tarn_StringFragment", "a"}, {"_tarn_EscapeSequence", "\\n"},
                                         {"_tarn_StringFragment", "b"}, {"_tarn_EscapeSequence", "\\\""}}},
      {Position::kString, "a\\q", {{"_tarn_StringFragment", "a"}, {nullptr, ""}}},
      {Position::kRawString, "a\\b -- c`", {{"_tarn_RawStringFragment", "a\\b -- c"}, {"`", "`"}}},
      // Import paths: path text, unless a comment runs further; the comment
      // then takes the whitespace before it too.
      {Position::kImportPath, "--x", {{"_tarn_ImportPathUnescaped", "--x"}}},
      {Position::kImportPath, "-- x/y\n", {{"comment", "-- x/y"}, {"_tarn_ImportPathUnescaped", "\n"}}},
      {Position::kImportPath, " -- x/y", {{"comment", " -- x/y"}}},
      {Position::kImportPath, "a b/c", {{"_tarn_ImportPathUnescaped", "a b"}, {"/", "/"}, {"_tarn_ImportPathUnescaped", "c"}}},
      {Position::kImportPath, "a\\\"\\\\", {{"_tarn_ImportPathUnescaped", "a"}, {"_tarn_ImportPathEscape", "\\\""},
                                           {"_tarn_ImportPathEscape", "\\\\"}}},
      {Position::kAfterImportPath, "ask", {{"_tarn_ImportAliasAs", "as"}, {W, "k"}}},
      // Expressions: literals, keywords and both comment forms.
      {Position::kExpression, "truex", {{ID, "truex"}}},
      {Position::kExpression, "true", {{"true", "true"}}},
      {Position::kExpression, "null", {{"tarn_NullLiteral", "null"}}},
      {Position::kExpression, "1.5e-3", {{"tarn_NumberLiteral_token1", "1.5e-3"}}},
      {Position::kExpression, ".5", {{"tarn_NumberLiteral_token1", ".5"}}},
      {Position::kExpression, "1e5", {{"tarn_NumberLiteral_token2", "1e5"}}},
      {Position::kExpression, "1e", {{"tarn_NumberLiteral_token2", "1"}, {ID, "e"}}},
      {Position::kExpression, "1.", {{"tarn_NumberLiteral_token2", "1"}, {nullptr, ""}}},
      {Position::kExpression, "$x $1 $$x $x{default text}",
       {{"tarn_ParameterExpr", "$x"}, {"tarn_ParameterExpr", "$1"}, {"tarn_ParameterExpr", "$$x"},
        {"tarn_ParameterExpr", "$x{default text}"}}},
      {Position::kExpression, ":kw", {{"tarn_KeywordLiteral", ":kw"}}},
      {Position::kExpression, "/* c */ -- d\nx", {{"comment", "/* c */"}, {"comment", "-- d"}, {ID, "x"}}},
      {Position::kExpression, "|", {{nullptr, ""}}},
      {Position::kExpression, "&", {{nullptr, ""}}},
      {Position::kAfterMapKeyword, ":1", {{":", ":"}, {"tarn_NumberLiteral_token2", "1"}}},
      {Position::kAfterMapKeyword, ":a", {{"tarn_KeywordLiteral", ":a"}}},
  };
  return cases;
}

TEST(TarnLexer, PositionsRecogniseTheirTokens) {
  const TSLanguage* l = tree_sitter_tarn();
  for (const auto& c : Cases()) {
    int state = StateAt(c.position);
    ASSERT_GE(state, 0) << static_cast<int>(c.position);
    std::vector<LexedToken> expected;
    for (const auto& [name, text] : c.expected) {
      if (name == nullptr) {
        expected.push_back({"<none>", ""});
      } else {
        expected.push_back({std::string(name) + "#" + std::to_string(ByName(name)), text});
      }
    }
    auto actual = LexAll(l, state, c.input);
    std::string shown;
    for (const auto& t : actual) shown += "[" + t.symbol + " '" + t.text + "'] ";
    EXPECT_EQ(actual, expected) << "position " << static_cast<int>(c.position) << ", input '" << c.input
                                << "': " << shown;
  }
}

// After the first word of a sentence, the words up to the sentence's end
// are one token (a run): the tree shows neither, and each word would cost
// the runtime a leaf and a shift. A run takes exactly the words that
// lexing word by word would give, ends at the last of them, and ends
// before a word that might turn out to be another token (a marker or a
// comment), which is then lexed alone.
TEST(TarnLexer, WordsAfterTheFirstAreOneRun) {
  const TSLanguage* l = tree_sitter_tarn();
  const TSSymbol word = ByName("_notTarnId"), body_word = ByName("_notTarnBodyId");
  const int top = StateAfter(l, {word});
  const int body = StateAfter(l, {ByName("tarnSrcMarker"), ByName("_tarn_Identifier"), ByName("tarnBeginMarker"), body_word});
  ASSERT_GE(top, 0);
  ASSERT_GE(body, 0);
  static const char* const W = "_notTarnId";
  static const char* const BW = "_notTarnBodyId";
  const std::vector<std::tuple<int, std::string_view, std::vector<std::pair<const char*, const char*>>>> cases = {
      {top, "b c  d\n#+src x", {{W, "b c  d"}, {"tarnSrcMarker", "#+src"}, {W, "x"}}},
      {top, "b\t-- c #+end\r\nd e\n", {{W, "b\t-- c #+end\r\nd e"}, {"end", ""}}},
      {top, "b /* x */ c", {{W, "b"}, {W, "/* x */ c"}}},
      {top, "b /*- x*/ c", {{W, "b"}, {"comment", "/*- x*/"}, {W, "c"}}},
      {top, "b #x c", {{W, "b"}, {W, "#x c"}}},
      {top, "b x-", {{W, "b x"}, {W, "-"}}},
      {top, "b x-y", {{W, "b x-y"}}},
      {body, "a b {{", {{BW, "a b"}, {"{{", "{{"}}},
      {body, "a -- c #+if\nd #+end", {{BW, "a -- c #+if\nd"}, {"tarnEndMarker", "#+end"}}},
      {body, "a /* b */ c$x", {{BW, "a /* b */ c"}, {"tarn_ParameterExpr", "$x"}}},
      {body, "a\n  }", {{BW, "a"}, {"_tarnBodyPunctuation", "}"}}},
  };
  for (const auto& [state, input, tokens] : cases) {
    std::vector<LexedToken> expected;
    for (const auto& [name, text] : tokens) expected.push_back({std::string(name) + "#" + std::to_string(ByName(name)), text});
    auto actual = LexAll(l, state, input);
    std::string shown;
    for (const auto& t : actual) shown += "[" + t.symbol + " '" + t.text + "'] ";
    EXPECT_EQ(actual, expected) << "state " << state << ", input '" << input << "': " << shown;
  }
}

// Runs change only how many hidden word tokens a sentence holds. The same
// record with every run state lexing in the ordinary lexer state of
// another parse state with the same tokens (word by word, as before runs)
// gives the same trees for random scripts, valid or not, of characters
// that some token takes. (Around a character that no token takes, NUL or
// a byte that is no UTF-8, the runtime's error recovery sees fewer words
// on the stack and may put the error node inside the sentence rather than
// after it; see the README.)
TEST(TarnLexer, RunsGiveTheTreesOfWordByWordLexing) {
  const TSLanguage* l = tree_sitter_tarn();
  auto valid_tokens = [&](int state) {
    std::vector<bool> v(l->token_count);
    for (TSSymbol t = 0; t < l->token_count; ++t) v[t] = HasAction(l, state, t);
    return v;
  };
  auto lexes_runs = [&](int state) {
    auto tokens = LexAll(l, state, "a b");
    return !tokens.empty() && tokens[0].text == "a b";
  };
  std::vector<TSLexMode> modes(l->lex_modes, l->lex_modes + l->state_count);
  int replaced = 0;
  for (uint32_t s = 1; s < l->state_count; ++s) {
    if (!lexes_runs(static_cast<int>(s))) continue;
    auto tokens = valid_tokens(static_cast<int>(s));
    for (uint32_t t = 1; t < l->state_count; ++t) {
      if (t == s || lexes_runs(static_cast<int>(t)) || valid_tokens(static_cast<int>(t)) != tokens) continue;
      modes[s] = l->lex_modes[t];
      ++replaced;
      break;
    }
  }
  ASSERT_GE(replaced, 2);
  TSLanguage word_by_word = *l;
  word_by_word.lex_modes = modes.data();
  auto runs = MakeParser(l);
  auto words = MakeParser(&word_by_word);
  std::mt19937 rng(1812);
  const std::vector<std::string> pieces = {"#", "+", "src", "begin", "end", "if", "for", "then", "do", "{", "}", "{{",
                                           "}}", "$", "\"", "`", "\\", "/", "-", "*", "(", ")", "[", "]", ",", ":",
                                           ";", "=", ".", "!", "<", "|", "&", "%", " ", " ", " ", "\n", "\t", "\r",
                                           "0", "7", "a", "xy", "_", "\x01", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  int with_errors = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    for (size_t n = rng() % 80; n > 0; --n) text += pieces[rng() % pieces.size()];
    // Mostly whole markers and words, so that sentences and blocks occur.
    if (round % 2) text = "#+src sql q(a) #+begin " + text + " #+end\nsome words " + text;
    auto a = Parse(runs.get(), text);
    auto b = Parse(words.get(), text);
    ASSERT_EQ(CursorDump(a.get()), CursorDump(b.get())) << text;
    with_errors += ts_node_has_error(ts_tree_root_node(a.get()));
  }
  EXPECT_GT(with_errors, 100);
  EXPECT_LT(with_errors, 1500);
}

}  // namespace
}  // namespace tarn::testing
