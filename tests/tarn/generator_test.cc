// The generator itself: small grammars end to end through the runtime
// (precedence, associativity, repetitions, declared GLR conflicts) and the
// report it gives for conflicts and malformed descriptions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "tarn/edit_fuzz.h"
#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_arith(void);
extern "C" const TSLanguage* tree_sitter_inlined(void);
extern "C" const TSLanguage* tree_sitter_runs(void);
extern "C" const TSLanguage* tree_sitter_notinlined(void);
extern "C" const TSLanguage* tree_sitter_ambig(void);
extern "C" const TSLanguage* tree_sitter_keywords(void);
extern "C" const TSLanguage* tree_sitter_kwreuse(void);
extern "C" const TSLanguage* tree_sitter_aliases(void);
extern "C" const TSLanguage* tree_sitter_lexprec(void);
extern "C" const TSLanguage* tree_sitter_wide(void);
extern "C" const TSLanguage* tree_sitter_lexcarry(void);
extern "C" const TSLanguage* tree_sitter_vara(void);
extern "C" const TSLanguage* tree_sitter_varb(void);
extern "C" const TSLanguage* tree_sitter_twowords(void);
extern "C" const TSLanguage* tree_sitter_coverlex(void);
extern "C" const TSLanguage* tree_sitter_coverext(void);
extern "C" const TSLanguage* tree_sitter_shiftclose(void);
extern "C" const TSLanguage* tree_sitter_sharedname(void);
extern "C" const TSLanguage* tree_sitter_fold(void);

namespace tarn::testing {
namespace {

std::string ParseToString(const TSLanguage* language, const std::string& text) {
  auto parser = MakeParser(language);
  auto tree = Parse(parser.get(), text);
  return SExpr(tree.get());
}

TEST(GeneratedArith, PrecedenceAndAssociativity) {
  EXPECT_EQ(ParseToString(tree_sitter_arith(), "1 + 2 * 3;"),
            "(program (statement value: (expression (sum left: (expression (number)) right: (expression (product "
            "left: (expression (number)) right: (expression (number))))))))");
  // Left associativity: (1 + 2) + 3.
  EXPECT_EQ(ParseToString(tree_sitter_arith(), "1 + 2 + 3;"),
            "(program (statement value: (expression (sum left: (expression (sum left: (expression (number)) right: "
            "(expression (number)))) right: (expression (number))))))");
  EXPECT_EQ(ParseToString(tree_sitter_arith(), "(a) * b; # done\n"),
            "(program (statement value: (expression (product left: (expression (expression (identifier))) right: "
            "(expression (identifier))))) (comment))");
  EXPECT_EQ(ParseToString(tree_sitter_arith(), ""), "(program)");
}

TEST(GeneratedArith, ErrorsAreRecovered) {
  auto parser = MakeParser(tree_sitter_arith());
  auto tree = Parse(parser.get(), "1 + ; 2;");
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get())));
  EXPECT_STREQ(ts_node_type(ts_tree_root_node(tree.get())), "program");
}

// Repetitions are emitted as R -> R R | body; where the two readings of
// R R R meet, the entry reduces and keeps the shift for error recovery.
TEST(GeneratedArith, RepetitionEntriesReduceThenShiftRepeat) {
  const TSLanguage* l = tree_sitter_arith();
  TSSymbol repeat = 0;
  for (TSSymbol s = 0; s < l->symbol_count; ++s)
    if (std::string(ts_language_symbol_name(l, s)) == "program_repeat1") repeat = s;
  ASSERT_NE(repeat, 0);
  bool found = false;
  for (uint32_t s = 0; s < l->state_count && !found; ++s) {
    for (TSSymbol t = 0; t < l->token_count && !found; ++t) {
      if (!HasAction(l, s, t)) continue;
      // Lookup through the public runtime layout.
      const uint16_t* data = nullptr;
      uint16_t index = 0;
      if (s < l->large_state_count) {
        index = l->parse_table[s * l->symbol_count + t];
      } else {
        data = &l->small_parse_table[l->small_parse_table_map[s - l->large_state_count]];
        uint16_t groups = *data++;
        for (uint16_t g = 0; g < groups && !index; ++g) {
          uint16_t value = *data++, count = *data++;
          for (uint16_t k = 0; k < count; ++k)
            if (*data++ == t) index = value;
        }
      }
      const TSParseActionEntry* e = &l->parse_actions[index];
      if (e->entry.count == 2 && e[1].action.type == TSParseActionTypeReduce && e[1].action.reduce.symbol == repeat &&
          e[1].action.reduce.child_count == 2 && e[2].action.type == TSParseActionTypeShift &&
          e[2].action.shift.repetition) {
        found = true;
      }
    }
  }
  EXPECT_TRUE(found);
  // Many statements: the runtime rebalances the repetition and every
  // statement keeps its field.
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::to_string(i) + ";\n";
  auto parser = MakeParser(l);
  auto tree = Parse(parser.get(), text);
  TSNode root = ts_tree_root_node(tree.get());
  ASSERT_EQ(ts_node_named_child_count(root), 100u);
  for (uint32_t i = 0; i < 100; ++i) {
    TSNode value = ts_node_child_by_field_name(ts_node_named_child(root, i), "value", 5);
    ASSERT_FALSE(ts_node_is_null(value)) << i;
  }
}

// A repetition whose body carries fields: after the runtime has rebalanced
// a long one, the cursor still names every element's field.
TEST(GeneratedArith, FieldsInsideLongRepetitions) {
  std::string text = "[";
  for (int i = 0; i < 300; ++i) text += (i ? "," : "") + std::to_string(i);
  text += "];";
  auto parser = MakeParser(tree_sitter_arith());
  auto tree = Parse(parser.get(), text);
  TSNode statement = ts_node_named_child(ts_tree_root_node(tree.get()), 0);
  ASSERT_FALSE(ts_node_has_error(statement)) << SExpr(tree.get());
  TSTreeCursor cursor = ts_tree_cursor_new(statement);
  ASSERT_TRUE(ts_tree_cursor_goto_first_child(&cursor));
  int items = 0;
  do {
    TSNode child = ts_tree_cursor_current_node(&cursor);
    if (!ts_node_is_named(child)) continue;
    const char* field = ts_tree_cursor_current_field_name(&cursor);
    ASSERT_NE(field, nullptr) << "element " << items;
    EXPECT_STREQ(field, "item");
    ++items;
  } while (ts_tree_cursor_goto_next_sibling(&cursor));
  ts_tree_cursor_delete(&cursor);
  EXPECT_EQ(items, 300);
}

// Declared conflicts become multi-action entries explored by the runtime;
// dynamic precedence picks between the readings.
TEST(GeneratedAmbig, DeclaredConflictsParseThroughGlr) {
  EXPECT_EQ(ParseToString(tree_sitter_ambig(), "f(1)"),
            "(program (expression (call (identifier) (expression (number)))))");
  auto parser = MakeParser(tree_sitter_ambig());
  auto tree = Parse(parser.get(), "1 + 2 + 3 g(h(4))");
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << SExpr(tree.get());
  EXPECT_EQ(ts_node_named_child_count(ts_tree_root_node(tree.get())), 2u);
}

// Keywords are recognised only where the parser can take them; elsewhere
// the same text is the word token.
TEST(GeneratedKeywords, KeywordsAreContextual) {
  const TSLanguage* l = tree_sitter_keywords();
  EXPECT_NE(l->keyword_lex_fn, nullptr);
  EXPECT_STREQ(ts_language_symbol_name(l, l->keyword_capture_token), "identifier");
  EXPECT_EQ(ParseToString(l, "select a, b FROM t;"),
            "(program (statement (identifier) (identifier) (from_keyword) (identifier)))");
  EXPECT_EQ(ParseToString(l, "x = select;"), "(program (statement (identifier) (identifier)))");
  EXPECT_EQ(ParseToString(l, "select a fRoM t;"), "(program (statement (identifier) (from_keyword) (identifier)))");
  EXPECT_EQ(ParseToString(l, "selectx = from;"), "(program (statement (identifier) (identifier)))");
  EXPECT_EQ(ParseToString(l, "select \xc3\xa9t\xc3\xa9 from \xce\xb1\xce\xb2;"),
            "(program (statement (identifier) (from_keyword) (identifier)))");
  // After the keyword only a name can follow, so the same text is one.
  EXPECT_EQ(ParseToString(l, "select select;"), "(program (statement (identifier)))");
  auto parser = MakeParser(l);
  auto tree = Parse(parser.get(), "select;");
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get())));
}

// A keyword that begins a rule is not let in after a name where only more
// names may follow: "schema s ow ner u quota unlimited;" holds six names,
// and a re-parse of the text that had "owner" must not keep the old quota
// node (it ended in an error where a fresh parse has none).
TEST(GeneratedKeywords, ReparseAfterSplittingAKeywordEqualsFreshParse) {
  const TSLanguage* l = tree_sitter_kwreuse();
  EXPECT_EQ(ParseToString(l, "schema s owner u quota unlimited;"),
            "(program (statement (ident (name)) (ident (name)) (quota)))");
  EXPECT_EQ(ParseToString(l, "schema s ow ner u quota unlimited;"),
            "(program (statement (ident (name)) (ident (name)) (ident (name)) (ident (name)) (ident (name)) (ident (name))))");
  const char* const documents[] = {"schema s owner u quota unlimited;", "schema a b quota;\nschema s owner u;"};
  EveryByteTally tally = CheckEveryByteEdit(l, {.documents = documents, .errors_identical = true, .label = "kwreuse"});
  EXPECT_GT(tally.valid, 20);
}

TEST(GeneratedAliases, NodesTakeTheirAliasNames) {
  const TSLanguage* l = tree_sitter_aliases();
  EXPECT_EQ(l->alias_count, 2u);  // "entry" and "name"; "pair" and "plus" are symbols of their own
  auto parser = MakeParser(l);
  std::string text = "a: b = c + ~d !e:";
  auto tree = Parse(parser.get(), text);
  EXPECT_EQ(SExpr(tree.get()),
            "(program (item key: (word)) (entry left: (word) right: (word)) (name) (pair key: (word)))");
  EXPECT_EQ(CursorDump(tree.get()),
            "program 0-17\n"
            "  item 0-2\n"
            "    key: word 0-1\n"
            "    \":\" 1-2\n"
            "  entry 3-8\n"
            "    left: word 3-4\n"
            "    \"=\" 5-6\n"
            "    right: word 7-8\n"
            "  \"plus\" 9-10\n"
            "  \"~\" 11-12\n"
            "  name 12-13\n"
            "  \"!\" 14-15\n"
            "  pair 15-17\n"
            "    key: word 15-16\n"
            "    \":\" 16-17\n");
  // The alias of an existing rule takes that rule's public symbol.
  TSNode last = ts_node_named_child(ts_tree_root_node(tree.get()), 3);
  ASSERT_FALSE(ts_node_is_null(last)) << SExpr(tree.get());
  EXPECT_EQ(ts_node_symbol(last), ts_language_symbol_for_name(l, "pair", 4, true));
  TSNode entry = ts_node_named_child(ts_tree_root_node(tree.get()), 1);
  EXPECT_STREQ(ts_node_type(entry), "entry");
  EXPECT_TRUE(ts_node_is_named(entry));
  EXPECT_FALSE(ts_node_is_named(ts_node_child(ts_tree_root_node(tree.get()), 2)));
}

// A rule shown at every use under another rule's name takes that name: the
// two rules share one public symbol. Shown so at some uses only, or under a
// new name, it keeps its own name and the alias stays.
TEST(GeneratedAliases, RuleAliasedAsAnotherRuleTakesItsName) {
  const TSLanguage* l = tree_sitter_sharedname();
  std::vector<TSSymbol> bound;
  std::set<std::string> names;
  for (TSSymbol s = 0; s < l->symbol_count; ++s) {
    names.insert(ts_language_symbol_name(l, s));
    if (names.count("bound") && std::string(ts_language_symbol_name(l, s)) == "bound") bound.push_back(s);
  }
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(l->public_symbol_map[bound[1]], bound[0]);
  EXPECT_FALSE(names.count("late"));
  EXPECT_TRUE(names.count("early"));
  EXPECT_EQ(l->alias_count, 1u);  // "fresh"
  auto parser = MakeParser(l);
  auto tree = Parse(parser.get(), "a x + b y - c z * c w / d v");
  EXPECT_EQ(SExpr(tree.get()),
            "(program (bound (word)) (bound (word)) (bound (word)) (early (word)) (fresh (word)))");
  TSNode root = ts_tree_root_node(tree.get());
  for (uint32_t i : {0u, 1u, 2u}) EXPECT_EQ(ts_node_symbol(ts_node_named_child(root, i)), bound[0]) << i;
}

// Hidden rules of one child: no node is built for them where the child can
// stand in their place (the reductions the runtime logs show it), while an
// alias or a field inherited from the hidden rule keeps the node, so every
// tree and every field answer is that of the unfolded table.
TEST(GeneratedFold, HiddenUnitRulesBuildNoNodeWhereTheChildStandsIn) {
  const TSLanguage* l = tree_sitter_fold();
  struct Case {
    const char* text;
    const char* tree;
    const char* sign;    // the statement's `sign` field, "" for none
    int hidden_reductions;  // reductions of `_value`, `_operand`, `_sign`, `_statement`, `_line`, `_saying`
  };
  const Case cases[] = {
      {"a = f(b);", "(program (assign target: (name) source: (call (name) (name))))", "", 0},
      {"a = 1;", "(program (assign target: (name) source: (number)))", "", 0},
      {"f(a) < b;", "(program (compare (call (name) (name)) (limit (name))))", "", 1},
      {"1 < 2;", "(program (compare (number) (limit (number))))", "", 1},
      {"show -1;", "(program (show (negation (number))))", "", 1},
      {"show -2 !;", "(program (show (negation (number))))", "", 1},
      {"show ~3;", "(program (show sign: (number)))", "3", 1},
      {"flip -4;", "(program (flip (negation (number))))", "", 1},
      {"flip ^5;", "(program (flip sign: (number)))", "5", 1},
      {"note a;", "(program (note (name)))", "", 0},
      {"{ say a b say };", "(program (block (note (name) (name)) (note)))", "", 0},
      {"{ say a };", "(program (block (note (name))))", "", 0},
  };
  auto parser = MakeParser(l);
  int hidden = 0;
  TSLogger logger{&hidden, [](void* payload, TSLogType type, const char* message) {
                    std::string m(message);
                    if (type == TSLogTypeParse && m.rfind("reduce sym:_", 0) == 0) ++*static_cast<int*>(payload);
                  }};
  for (const Case& c : cases) {
    hidden = 0;
    ts_parser_set_logger(parser.get(), logger);
    auto tree = Parse(parser.get(), c.text);
    ts_parser_set_logger(parser.get(), TSLogger{nullptr, nullptr});
    EXPECT_EQ(SExpr(tree.get()), c.tree) << c.text;
    EXPECT_EQ(hidden, c.hidden_reductions) << c.text;
    TSNode statement = ts_node_named_child(ts_tree_root_node(tree.get()), 0);
    TSNode sign = ts_node_child_by_field_name(statement, "sign", 4);
    std::string text = c.text;
    EXPECT_EQ(ts_node_is_null(sign) ? "" : text.substr(ts_node_start_byte(sign), ts_node_end_byte(sign) - ts_node_start_byte(sign)),
              c.sign)
        << c.text;
  }
}

// A sentence's words after its first are shifted as one token; a pair's
// words are shifted one by one, since a run across pairs would join them.
TEST(GeneratedRuns, OnlyRulesOfOneTokenAloneLexRuns) {
  struct Case {
    const char* text;
    const char* tree;
    int shifts;
  };
  const Case cases[] = {
      {"s: a", "(doc (item (sentence)))", 2},
      {"s: a b  c\nd", "(doc (item (sentence)))", 3},
      {"p: a b c d", "(doc (item (pairs (pair) (pair))))", 5},
      {"s: a b p: c d e f s: g", "(doc (item (sentence)) (item (pairs (pair) (pair))) (item (sentence)))", 10},
      {"p: a b c", "(doc (item (pairs (pair) (pair (MISSING _w)))))", -1},
  };
  auto parser = MakeParser(tree_sitter_runs());
  int shifts = 0;
  TSLogger logger{&shifts, [](void* payload, TSLogType type, const char* message) {
                    if (type == TSLogTypeParse && std::string(message).rfind("shift", 0) == 0) ++*static_cast<int*>(payload);
                  }};
  ts_parser_set_logger(parser.get(), logger);
  for (const Case& c : cases) {
    shifts = 0;
    auto tree = Parse(parser.get(), c.text);
    EXPECT_EQ(SExpr(tree.get()), c.tree) << c.text;
    if (c.shifts >= 0) {
      EXPECT_EQ(shifts, c.shifts) << c.text;
    }
  }
  // The pairs keep their words.
  auto tree = Parse(parser.get(), "p: ab cd ef gh");
  TSNode pairs = ts_node_named_child(ts_node_named_child(ts_tree_root_node(tree.get()), 0), 0);
  ASSERT_EQ(ts_node_named_child_count(pairs), 2u);
  EXPECT_EQ(ts_node_start_byte(ts_node_named_child(pairs, 1)), 9u);
  EXPECT_EQ(ts_node_end_byte(ts_node_named_child(pairs, 1)), 14u);
}

// Inlined hidden rules: the same trees, fields and ranges as with the rules
// kept, and no reduction of a hidden rule (repetitions aside).
TEST(GeneratedInline, InlinedRulesLeaveTheTreeAsItIs) {
  const char* const texts[] = {"f;", "f.g;", "f();", "f.g(a);", "f(a, b, c);", "f.g(a, b); h(c); i;", "f.(a;", "f(a b);"};
  auto inlined = MakeParser(tree_sitter_inlined());
  auto kept = MakeParser(tree_sitter_notinlined());
  int hidden = 0;
  TSLogger logger{&hidden, [](void* payload, TSLogType type, const char* message) {
                    std::string m(message);
                    if (type == TSLogTypeParse && m.rfind("reduce sym:_", 0) == 0 && m.find("_repeat") == std::string::npos)
                      ++*static_cast<int*>(payload);
                  }};
  ts_parser_set_logger(inlined.get(), logger);
  for (const char* text : texts) {
    hidden = 0;
    auto a = Parse(inlined.get(), text);
    auto b = Parse(kept.get(), text);
    EXPECT_EQ(CursorDump(a.get()), CursorDump(b.get())) << text;
    EXPECT_EQ(SExpr(a.get()), SExpr(b.get())) << text;
    EXPECT_EQ(hidden, 0) << text;
    TSNode call_a = ts_node_named_child(ts_tree_root_node(a.get()), 0);
    TSNode call_b = ts_node_named_child(ts_tree_root_node(b.get()), 0);
    for (const char* field : {"name", "member", "arg"}) {
      TSNode x = ts_node_child_by_field_name(call_a, field, static_cast<uint32_t>(strlen(field)));
      TSNode y = ts_node_child_by_field_name(call_b, field, static_cast<uint32_t>(strlen(field)));
      EXPECT_EQ(ts_node_is_null(x), ts_node_is_null(y)) << text << " " << field;
      if (!ts_node_is_null(x) && !ts_node_is_null(y)) {
        EXPECT_EQ(ts_node_start_byte(x), ts_node_start_byte(y)) << text << " " << field;
      }
    }
  }
  // The kept build does reduce them.
  hidden = 0;
  ts_parser_set_logger(kept.get(), logger);
  Parse(kept.get(), "f.g(a);");
  EXPECT_GT(hidden, 0);
}

TEST(GeneratedLexer, TokenPreferenceRules) {
  const TSLanguage* l = tree_sitter_lexprec();
  struct Case {
    const char* input;
    std::vector<LexedToken> tokens;
  };
  const Case cases[] = {
      // A complete higher-precedence token is not outgrown by a lower one.
      {"abc", {{"special#2", "ab"}, {"word#3", "c"}}},
      {"xab", {{"word#3", "xab"}}},
      // Equal length: higher precedence wins, then a string over a pattern.
      {"ab", {{"special#2", "ab"}}},
      {"if", {{"if#1", "if"}}},
      // Longest match among equal precedence; once the number is complete
      // the lower-precedence pattern is not pursued, however long it is.
      {"12", {{"number#4", "12"}}},
      {"12x", {{"number#4", "12"}, {"word#3", "x"}}},
      {"  ifx", {{"word#3", "ifx"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(LexAll(l, 1, c.input), c.tokens) << c.input;
}

TEST(GeneratedLexCarry, OverlappingTokens) {
  const TSLanguage* l = tree_sitter_lexcarry();
  struct Case {
    const char* input;
    std::vector<LexedToken> tokens;
  };
  const Case cases[] = {
      // The comment travels with the word over "/*-" and outgrows it once
      // the word cannot complete; where the word is complete and only the
      // comment could go on, the word ends.
      {"/*- x*/", {{"comment#4", "/*- x*/"}}},
      {"/*x */", {{"word#1", "/*x"}, {"word#1", " */"}}},
      // The comment is lexed beside "-", which is a prefix of it.
      {"--c", {{"comment#4", "--c"}}},
      // A space can begin `dots`, so spaces here are never skipped: every
      // token reached through them spans them, comments included.
      {"  ..", {{"dots#3", "  .."}}},
      {"  -- c", {{"comment#4", "  -- c"}}},
      {"a - b", {{"word#1", "a"}, {"minus#2", " -"}, {"word#1", " b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(LexAll(l, 1, c.input), c.tokens) << c.input;
}

// States with many entries are emitted as full rows, numbered before the
// others; the runtime finds their actions like any other state's.
TEST(GeneratedWide, LargeStatesParse) {
  const TSLanguage* l = tree_sitter_wide();
  EXPECT_GT(l->large_state_count, 2u);
  EXPECT_EQ(ParseToString(l, "; w1 w79 w40 ; w0"),
            "(program (statement (word) (word) (word)) (statement (word)))");
  auto parser = MakeParser(l);
  auto tree = Parse(parser.get(), "; w1 ; ; w2");
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get())));
}

// Random text through every small language: recovery, GLR stacks and the
// keyword lexer must stay within bounds (the tests run under sanitizers).
TEST(GeneratedLanguages, RandomTextParsesWithoutCrashing) {
  const std::string alphabet = "selctfrom ab1+*();,=\n#\t\xc3\xa9\xce\xb1(";
  std::mt19937 rng(5);
  for (const TSLanguage* l : {tree_sitter_arith(), tree_sitter_ambig(), tree_sitter_keywords(), tree_sitter_aliases(), tree_sitter_lexprec(), tree_sitter_wide(), tree_sitter_fold()}) {
    auto parser = MakeParser(l);
    for (int i = 0; i < 1500; ++i) {
      std::string text;
      for (size_t k = rng() % 64; k > 0; --k)
        text += rng() % 8 == 0 ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
      auto tree = Parse(parser.get(), text);
      ASSERT_LE(ts_node_end_byte(ts_tree_root_node(tree.get())), text.size());
    }
  }
}

// Incremental re-parsing through GLR stacks, keyword capture and aliases
// gives the fresh parse's tree.
TEST(GeneratedLanguages, ReparseAfterRandomEditsEqualsFreshParse) {
  struct Language {
    const TSLanguage* language;
    const char* text;
    std::vector<std::string> fragments;
  };
  const Language languages[] = {
      {tree_sitter_ambig(), "f(1) 1 + 2 + 3 g(h(4)) 5", {"(", ")", "+", "1", "f", " ", "x(2)"}},
      {tree_sitter_keywords(), "select a, b from t;\nx = y;\nselect c;", {"select", "from", ";", ",", "=", "a", " "}},
      {tree_sitter_arith(), "1 + 2 * 3;\n[1, 2, 3];\n(a) * b; # c\n", {"+", "*", ";", "[", "]", ",", "(", "9", "\n"}},
      {tree_sitter_aliases(), "a: b = c + ~d !e:", {":", "=", "+", "~", "!", "z", " "}},
      {tree_sitter_fold(), "a = f(g(b)); f(a) < b; show -1; show -2 !; flip -3; show ~4;", {"(", ")", "<", "-", "~", "!", "x", ";"}},
  };
  std::mt19937 rng(99);
  for (const auto& lang : languages) {
    auto parser = MakeParser(lang.language);
    auto fresh_parser = MakeParser(lang.language);
    for (int run = 0; run < 30; ++run) {
      std::string text = lang.text;
      auto tree = Parse(parser.get(), text);
      for (int step = 0; step < 6; ++step) {
        size_t start = std::uniform_int_distribution<size_t>(0, text.size())(rng);
        size_t removed = std::uniform_int_distribution<size_t>(0, std::min<size_t>(3, text.size() - start))(rng);
        std::string inserted = rng() % 3 == 0 ? "" : lang.fragments[rng() % lang.fragments.size()];
        EditText(text, tree.get(), start, removed, inserted);
        auto reparsed = Parse(parser.get(), text, tree.get());
        auto fresh = Parse(fresh_parser.get(), text);
        ASSERT_EQ(CursorDump(reparsed.get()), CursorDump(fresh.get())) << text;
        tree = std::move(reparsed);
      }
    }
  }
}

// ---------------------------------------------------------------- the tool

struct GenRun {
  int status;
  std::string errors;
  std::string c_source;
};

// One folder per process, removed when the process's tests end: test runs
// of other builds on the same host share the temp dir.
std::filesystem::path GenDir() {
  return std::filesystem::path(::testing::TempDir()) / ("tarn_gen_test_" + std::to_string(getpid()));
}

class GenDirCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(GenDir(), ignored);
  }
};
[[maybe_unused]] ::testing::Environment* const gen_dir_cleanup =
    ::testing::AddGlobalTestEnvironment(new GenDirCleanup);

GenRun Generate(const std::string& name, const std::string& description, const std::string& extra_args = "") {
  namespace fs = std::filesystem;
  fs::path dir = GenDir();
  fs::create_directories(dir);
  fs::path in = dir / (name + ".tg"), out = dir / (name + ".c"), err = dir / (name + ".err");
  fs::remove(out);
  std::ofstream(in) << description;
  std::string cmd = std::string(TARN_GEN_PATH) + " '" + in.string() + "' -o '" + out.string() + "' " + extra_args + " 2> '" + err.string() + "'";
  int status = std::system(cmd.c_str());
  auto slurp = [](const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  return {WEXITSTATUS(status), slurp(err), fs::exists(out) ? slurp(out) : ""};
}

TEST(GeneratorReport, ShiftReduceConflictIsReported) {
  GenRun run = Generate("sr", "grammar sr;\nextras /\\s/;\ne = e \"+\" e | /\\d+/;\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.c_source.empty());
  EXPECT_NE(run.errors.find("1 unresolved conflict in grammar 'sr'"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("conflict on lookahead \"+\""), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("shift   e -> e \u2022 \"+\" e"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("reduce  e -> e \"+\" e \u2022   (precedence 0, no associativity)"), std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("conflicts (e);"), std::string::npos) << run.errors;
}

// The error context takes a literal beside a pattern that matches it only
// in full (they meet on that text alone, and the literal wins there), but
// not beside one that also matches longer text beginning with it.
TEST(GeneratorReport, ErrorContextKeepsLiteralsBesideFullMatches) {
  namespace fs = std::filesystem;
  fs::path report = GenDir() / "ties.txt";
  GenRun run = Generate("ties",
                        "grammar ties;\nextras /\\s/;\n"
                        "s = \"a\" kw_true | \"b\" \"true\" | \"c\" run | \"d\" \"on\";\n"
                        "kw_true = /true/i;\nrun = /on+/;\n",
                        "--report '" + report.string() + "'");
  ASSERT_EQ(run.status, 0) << run.errors;
  std::ifstream in(report);
  std::set<std::string> tokens;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("context 0 ", 0) != 0) continue;
    std::istringstream words(line.substr(line.find("tokens:") + 7));
    for (std::string w; words >> w;) tokens.insert(w);
  }
  EXPECT_TRUE(tokens.count("kw_true") && tokens.count("true")) << ::testing::PrintToString(tokens);
  EXPECT_EQ(tokens.count("run") + tokens.count("on"), 1u) << ::testing::PrintToString(tokens);
}

TEST(GeneratorReport, PrecedenceOrDeclarationResolves) {
  EXPECT_EQ(Generate("left", "grammar left;\nextras /\\s/;\ne = left(e \"+\" e) | /\\d+/;\n").status, 0);
  EXPECT_EQ(Generate("right", "grammar right;\nextras /\\s/;\ne = right(e \"+\" e) | /\\d+/;\n").status, 0);
  // Levels order the operators; associativity settles each level.
  EXPECT_EQ(Generate("levels", "grammar levels;\ne = s | p | /\\d+/;\ns = left(1, e \"+\" e);\np = left(2, e \"*\" e);\n")
                .status,
            0);
  // Levels alone leave a + b + c open.
  EXPECT_EQ(Generate("open", "grammar open;\ne = s | /\\d+/;\ns = prec(1, e \"+\" e);\n").status, 1);
  GenRun declared = Generate("glr", "grammar glr;\nextras /\\s/;\ne = e \"+\" e | /\\d+/;\nconflicts (e);\n");
  EXPECT_EQ(declared.status, 0) << declared.errors;
  EXPECT_NE(declared.c_source.find(".count = 2"), std::string::npos);
  EXPECT_NE(declared.c_source.find("REDUCE(3, 3, .production_id = 0), SHIFT("), std::string::npos);
}

// Two optional parts that can both expand to the same production give one
// production, not a reduce/reduce conflict with itself.
TEST(GeneratorReport, IdenticalExpansionsAreOneProduction) {
  GenRun run = Generate("dup", "grammar dup;\ns = \"a\" \"b\"? \"b\"?;\n");
  EXPECT_EQ(run.status, 0) << run.errors;
}

// A conflict that states kept apart repeat under other lookaheads is
// reported once, with the number of states it arises in. ("a" and "ab"
// compete in the lexer, so the two lookahead contexts of `e` never merge.)
TEST(GeneratorReport, RepeatedConflictIsReportedOnce) {
  GenRun run = Generate("rep", "grammar rep;\ns = \"(\" e \"a\" | e \"ab\";\ne = e \"+\" e | /\\d+/;\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("1 unresolved conflict in grammar 'rep'"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("(the same conflict arises in 2 states)"), std::string::npos) << run.errors;
}

// Twenty statements end an expression with twenty different words: item
// sets that differ only in those lookaheads merge while the automaton is
// built (one copy of the expression states instead of twenty), and the
// precedence of the operators still holds in the merged states.
TEST(GeneratorReport, LookaheadContextsMergeWhileBuilding) {
  std::string alternatives;
  for (char c = 'a'; c < 'a' + 20; ++c)
    alternatives += std::string(alternatives.empty() ? "" : " | ") + "\"k" + c + "\" e \"t" + c + "\"";
  GenRun run = Generate("many", "grammar many;\nextras /\\s/;\ns = stmt*;\nstmt = " + alternatives +
                                    ";\ne = left(1, e \"+\" e) | left(2, e \"*\" e) | \"(\" e \")\" | /\\d+/;\n");
  ASSERT_EQ(run.status, 0) << run.errors;
  auto at = run.c_source.find("#define STATE_COUNT ");
  ASSERT_NE(at, std::string::npos);
  int states = std::stoi(run.c_source.substr(at + 20));
  EXPECT_LT(states, 90);  // twenty unmerged copies of the expression states would exceed 200
}

// The same with keywords of a word token that is also valid after the
// expression (an alias): keywords never compete with the word in the lexer,
// so the contexts still merge.
TEST(GeneratorReport, KeywordContextsMergeBesideTheWordToken) {
  std::string alternatives;
  for (char c = 'a'; c < 'a' + 20; ++c)
    alternatives += std::string(alternatives.empty() ? "" : " | ") + "/k" + c + "/i e name? /t" + c + "/i";
  GenRun run = Generate("manykw", "grammar manykw;\nword name;\nextras /\\s/;\ns = stmt*;\nstmt = " + alternatives +
                                      ";\ne = left(1, e \"+\" e) | left(2, e \"*\" e) | \"(\" e \")\" | name;\n"
                                      "name = /[a-zA-Z]+/;\n");
  ASSERT_EQ(run.status, 0) << run.errors;
  auto at = run.c_source.find("#define STATE_COUNT ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::stoi(run.c_source.substr(at + 20)), 150);  // 265 without merging
}

// A run context builds the word and comment automata again for itself;
// states that behave alike are one state of ts_lex.
TEST(GeneratorReport, LexerStatesThatBehaveAlikeAreShared) {
  GenRun run = Generate("sharedlex", "grammar sharedlex;\nextras comment, /\\s/;\nextras_everywhere;\ndoc = item*;\n"
                                     "item = \"a:\" sentence \".\" | \"b:\" sentence \"!\" | \"c:\" sentence \"?\";\n"
                                     "sentence = _w+;\n_w = /[a-z]+/;\n"
                                     "comment = /\\/\\*[^*]*\\*+([^\\/*][^*]*\\*+)*\\//;\n");
  ASSERT_EQ(run.status, 0) << run.errors;
  auto begin = run.c_source.find("static bool ts_lex(");
  ASSERT_NE(begin, std::string::npos);
  auto end = run.c_source.find("    default:", begin);
  int states = 0;
  for (auto at = run.c_source.find("\n    case ", begin); at < end; at = run.c_source.find("\n    case ", at + 1)) ++states;
  EXPECT_GT(states, 10);
  EXPECT_LT(states, 40);  // 50 with a copy per context
}

TEST(GeneratorReport, ReduceReduceConflictIsReported) {
  GenRun run = Generate("rr", "grammar rr;\ns = a | b;\na = x;\nb = x;\nx = \"x\";\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("reduce  a -> x \u2022"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("reduce  b -> x \u2022"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("conflicts (a, b);"), std::string::npos) << run.errors;
}

TEST(GeneratorReport, MalformedDescriptionsNameTheLine) {
  struct Case {
    std::string description;
    const char* message;
  };
  const Case cases[] = {
      {"grammar g;\na = (\"x\";\n", ":2: expected ')'"},
      {"grammar g;\na = b;\n", "undefined symbol 'b'"},
      {"grammar g;\na = \"x\" c;\nc = \"y\"?;\n", "rule 'c' matches the empty string"},
      {"grammar g;\na = /a)/;\n", ":2: regex /a)/: unexpected ')'"},
      {"grammar g;\na = /[b-a]/;\n", "reversed range"},
      {"grammar g;\na = \"x\";\na = \"y\";\n", "rule 'a' defined twice"},
      {"a = \"x\";\n", "missing 'grammar <name>;'"},
      {"grammar g;\nextras a;\na = \"x\" \"y\";\n", "extra 'a' must be a token"},
      {"grammar g;\na = " + std::string(300, '(') + "\"x\"" + std::string(300, ')') + ";\n", "nested too deeply"},
      {"grammar g;\na = \"x\" /y*/;\n", "in a: a token that matches the empty string"},
      {"grammar g;\ns = s | \"a\";\n", "conflict on lookahead <end>"},
      {"grammar g;\nword a;\na = \"x\" \"y\";\n", "the word 'a' must be a token"},
      {"grammar g;\na = /\\p{ID_Start}+/;\n", "needs a 'unicode <version>;' declaration"},
      {"grammar g;\nunicode \"14.0\";\na = /\\p{Letters}+/;\n", "unknown Unicode property 'Letters'"},
      {"grammar g;\nunicode \"14\";\na = \"x\";\n", "unicode version '14' is not <major>.<minor>"},
      {"grammar g;\nunicode \"99.0\";\na = /\\p{ID_Start}/;\n", "is newer than the ICU data"},
      {"grammar g;\ninline a;\ns = a;\na = \"x\" \"y\";\n", "inline 'a' must name a hidden rule"},
      {"grammar g;\ninline _a;\ns = _a as b;\n_a = \"x\" \"y\";\n", "inline rule '_a' is used under an alias"},
      {"grammar g;\ninline _a;\ns = f: _a;\n_a = \"x\" \"y\";\n", "inline rule '_a' is used with a field"},
      {"grammar g;\ninline _a, _b;\ns = _a;\n_a = \"x\" _b | \"y\";\n_b = \"z\" _a;\n", "inline rules use each other in a cycle"},
  };
  int i = 0;
  for (const auto& c : cases) {
    GenRun run = Generate("bad" + std::to_string(i++), c.description);
    EXPECT_EQ(run.status, 1) << c.description;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.description << "\n" << run.errors;
  }
}

// The generator's own output compiles and names what it was given.
TEST(GeneratorOutput, TokensAreSharedAndNamedByFirstUse) {
  GenRun run = Generate("share",
                     "grammar share;\n"
                     "start = (a | b)*;\n"
                     "a = \"k\" /[0-9]+/ x*;\n"
                     "b = \"k\" /[0-9]+/ immediate(/[0-9]+/) x*;\n"
                     "x = \"!\";\n");
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.c_source.find("\"a_token1\""), std::string::npos);
  // b's digits are a's token; only its immediate digits are a token of b's.
  EXPECT_NE(run.c_source.find("\"b_token1\""), std::string::npos);
  EXPECT_EQ(run.c_source.find("\"b_token2\""), std::string::npos);
  EXPECT_NE(run.c_source.find("\"start_repeat1\""), std::string::npos);
}

// Unicode classes are pinned to the declared version: the code points that
// gained a property later stay out (U+200C became ID_Continue in 15.1,
// U+11F04 was assigned in 15.0), and \P{} is the complement.
TEST(GeneratorOutput, UnicodeClassesFollowTheDeclaredVersion) {
  namespace fs = std::filesystem;
  auto report_of = [](const std::string& name, const std::string& description) {
    fs::path dir = GenDir();
    fs::create_directories(dir);
    fs::path in = dir / (name + ".tg"), out = dir / (name + ".c"), rep = dir / (name + ".txt");
    std::ofstream(in) << description;
    std::string cmd = std::string(TARN_GEN_PATH) + " '" + in.string() + "' -o '" + out.string() + "' --report '" +
                      rep.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << description;
    std::ifstream f(rep);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  std::string v14 = report_of("uni14", "grammar u;\nunicode \"14.0\";\na = /\\p{ID_Start}\\p{ID_Continue}*/;\n");
  EXPECT_NE(v14.find("unicode_class ID_Start@14.0 ranges=648 code_points=131997 max=U+3134A"), std::string::npos) << v14;
  EXPECT_NE(v14.find("unicode_class ID_Continue@14.0 ranges=756 code_points=135072 max=U+E01EF"), std::string::npos)
      << v14;
  std::string v13 = report_of("uni13", "grammar u;\nunicode \"13.0\";\na = /\\p{ID_Start}/;\n");
  EXPECT_EQ(v13.find("ID_Start@13.0 ranges=648 code_points=131997"), std::string::npos) << v13;
  GenRun complement = Generate("unineg", "grammar u;\nunicode \"14.0\";\na = /[\\P{White_Space}]+/;\n");
  EXPECT_EQ(complement.status, 0) << complement.errors;
}

// --full-rows gives every state a full row of the parse table (the start
// state and the crowded ones only, without it); the compressed table then
// holds nothing.
TEST(GeneratorOutput, FullRowsGiveEveryStateAFullRow) {
  const std::string description =
      "grammar rows;\nextras /\\s/;\ns = (e \";\")*;\ne = left(1, e \"+\" e) | \"(\" e \")\" | /\\d+/;\n";
  auto define = [](const std::string& c, const std::string& name) {
    size_t at = c.find("#define " + name + " ");
    return at == std::string::npos ? -1 : std::stoi(c.substr(at + name.size() + 9));
  };
  GenRun compressed = Generate("rows", description);
  GenRun full = Generate("rows_full", description, "--full-rows");
  ASSERT_EQ(compressed.status, 0) << compressed.errors;
  ASSERT_EQ(full.status, 0) << full.errors;
  int states = define(full.c_source, "STATE_COUNT");
  EXPECT_GT(states, 2);
  EXPECT_EQ(define(compressed.c_source, "STATE_COUNT"), states);
  EXPECT_EQ(define(compressed.c_source, "LARGE_STATE_COUNT"), 2);
  EXPECT_EQ(define(full.c_source, "LARGE_STATE_COUNT"), states);
  EXPECT_NE(full.c_source.find("ts_small_parse_table[] = {\n  0,\n};"), std::string::npos);
}

// The start rule's list of one plain element also takes groups of up to 16
// elements (productions up to 16 long); a list elsewhere does not, nor one
// whose element carries a field. The trees are the same either way.
TEST(GeneratorOutput, StartListTakesGroups) {
  auto longest = [](const std::string& c) {
    size_t at = c.find("#define MAX_ALIAS_SEQUENCE_LENGTH ");
    return at == std::string::npos ? -1 : std::stoi(c.substr(at + 34));
  };
  struct Case {
    const char* name;
    const char* description;
    int longest;
  };
  const Case cases[] = {
      {"grouped", "grammar g;\nextras /\\s/;\ns = x*;\nx = /[a-z]+/ | \"(\" y* \")\";\ny = /[0-9]+/;\n", 16},
      {"inner", "grammar g;\nextras /\\s/;\ns = \"<\" b \">\";\nb = x+;\nx = /[a-z]+/;\n", 3},
      {"field", "grammar g;\nextras /\\s/;\ns = (item: x)*;\nx = /[a-z]+/;\n", 2},
      {"pair", "grammar g;\nextras /\\s/;\ns = (x \";\")*;\nx = /[a-z]+/;\n", 2},
  };
  for (const Case& c : cases) {
    GenRun run = Generate(c.name, c.description);
    ASSERT_EQ(run.status, 0) << c.name << run.errors;
    EXPECT_EQ(longest(run.c_source), c.longest) << c.name;
  }
}

// A hidden rule that is only a repetition is that repetition: no separate
// repetition rule, and the rule is not named.
TEST(GeneratorOutput, BareHiddenRepetitionIsTheRepetitionRule) {
  GenRun run = Generate("bare", "grammar bare;\ns = \"(\" _items \")\";\n_items = (\"a\" | \"b\")+;\n");
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.c_source.find("_items_repeat1"), std::string::npos);
  // Symbols: end, "(", ")", "a", "b", s, _items.
  EXPECT_NE(run.c_source.find("[6] = {.visible = false, .named = false}"), std::string::npos) << run.c_source;
}

// Two builds of one description: each has its own rules, symbols and
// language name, and a build's keyword is a plain word in the other.
TEST(GeneratedBuilds, EachBuildParsesItsOwnForms) {
  struct Case {
    const TSLanguage* (*language)();
    const char* text;
    const char* tree;
  };
  const Case cases[] = {
      {tree_sitter_vara, "select top 5 a, b", "(query (top count: (number)) (name) (name))"},
      {tree_sitter_varb, "select distinct a", "(query (name))"},
      // In varb "top" is a name, then "5" is no token of the grammar.
      {tree_sitter_varb, "select top, a", "(query (name) (name))"},
      {tree_sitter_vara, "select distinct, a", "(query (name) (name))"},
  };
  for (const auto& c : cases) {
    auto parser = MakeParser(c.language());
    auto tree = Parse(parser.get(), c.text);
    EXPECT_EQ(SExpr(tree.get()), c.tree) << c.text;
  }
  EXPECT_NE(ts_language_symbol_for_name(tree_sitter_vara(), "top", 3, true), 0);
  EXPECT_EQ(ts_language_symbol_for_name(tree_sitter_varb(), "top", 3, true), 0);
  EXPECT_NE(tree_sitter_vara(), tree_sitter_varb());
}

TEST(GeneratorReport, BuildDirectivesAreChecked) {
  const std::string description = "@builds one two\ngrammar b;\ns = \"a\"\n@if two\n \"b\"\n@end\n;\n";
  struct Case {
    std::string description, args, error;
  };
  const Case cases[] = {
      {description, "", "choose one with --build"},
      {description, "--build three", "declares no build 'three'"},
      {"grammar b;\ns = \"a\";\n", "--build one", "declares no builds"},
      {"@builds one\ngrammar b;\n@if uno\ns = \"a\";\n@end\n", "--build one", "the undeclared build 'uno'"},
      {"@builds one\ngrammar b;\n@if one\ns = \"a\";\n", "--build one", "3: '@if' without '@end'"},
      {"@builds one\ngrammar b;\ns = \"a\";\n@end\n", "--build one", "4: '@end' without '@if'"},
      {"@builds one\n@when one\n", "--build one", "unknown directive '@when'"},
  };
  for (const auto& c : cases) {
    GenRun run = Generate("builds", c.description, c.args);
    EXPECT_EQ(run.status, 1) << c.description;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
  }
  GenRun two = Generate("builds", description, "--build two");
  ASSERT_EQ(two.status, 0) << two.errors;
  EXPECT_NE(two.c_source.find("tree_sitter_two(void)"), std::string::npos);
}


// A description spread over files keeps one symbol order: `include` splices
// a file in place, `order` refills the listed rules' places in list order,
// and messages name the file and line the text came from.
TEST(GeneratorOutput, IncludedFilesAndOrderShapeTheSymbolTable) {
  namespace fs = std::filesystem;
  fs::path dir = GenDir();
  fs::create_directories(dir);
  std::ofstream(dir / "part_b.tg") << "// the second file\nbeta = \"b\" gamma;\n";
  std::ofstream(dir / "part_c.tg") << "gamma = \"c\" \"c\";\nalpha = \"a\" beta;\n";
  std::ofstream(dir / "part_bad.tg") << "delta = \"d\"\nepsilon = ;\n";
  std::ofstream(dir / "loop.tg") << "include \"loop.tg\";\n";
  const std::string head = "grammar inc;\nstart = (alpha | beta)+;\n";
  GenRun run = Generate("inc", head + "include \"part_b.tg\";\ninclude \"part_c.tg\";\norder start, alpha, beta, gamma;\n");
  ASSERT_EQ(run.status, 0) << run.errors;
  size_t a = run.c_source.find("= \"alpha\""), b = run.c_source.find("= \"beta\""), c = run.c_source.find("= \"gamma\"");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Without the order line the file order holds.
  GenRun plain = Generate("inc_plain", head + "include \"part_b.tg\";\ninclude \"part_c.tg\";\n");
  ASSERT_EQ(plain.status, 0) << plain.errors;
  EXPECT_LT(plain.c_source.find("= \"beta\""), plain.c_source.find("= \"alpha\""));

  struct Case {
    std::string tail, error;
  };
  const Case cases[] = {
      {"include \"part_b.tg\";\ninclude \"part_c.tg\";\norder alpha, zeta;\n", "order names undefined rule 'zeta'"},
      {"include \"part_b.tg\";\ninclude \"part_c.tg\";\norder alpha, alpha;\n", "order names 'alpha' twice"},
      {"include \"part_b.tg\";\ninclude \"part_c.tg\";\norder alpha, start;\n", "keep the start rule 'start' first"},
      {"include \"part_bad.tg\";\n", "part_bad.tg:2: "},
      {"include \"loop.tg\";\n", "loop.tg: included from itself"},
      {"include \"missing.tg\";\n", "cannot read"},
      {"include part_b.tg;\n", "expected include \"<file>\";"},
  };
  for (const auto& k : cases) {
    GenRun bad = Generate("inc_bad", head + k.tail);
    EXPECT_EQ(bad.status, 1) << k.tail;
    EXPECT_NE(bad.errors.find(k.error), std::string::npos) << k.tail << "\n" << bad.errors;
  }
}

// A case-blind keyword and an exact one with the same text each win where
// they are valid; elsewhere the word is a name.
TEST(GeneratedKeywords, KeywordsSharingATextEachTakeTheirPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"sql true;", "(s (sql (kw_true)))"},
      {"sql TRUE;", "(s (sql (kw_true)))"},
      {"{ true }", "(s (braces))"},
      {"{ TRUE }", "(s (braces (name)))"},
      {"sql truex; { truex }", "(s (sql (name)) (braces (name)))"},
  };
  for (const auto& [text, tree] : cases) EXPECT_EQ(ParseToString(tree_sitter_twowords(), text), tree) << text;
}

// An item set met again from a context whose lookaheads are a subset of
// its own is shared only where the extra lookaheads change neither what the
// lexer nor what the external scanner reads: each context keeps the tokens
// it has in the canonical automaton.
TEST(GeneratedMerging, CoveringItemSetsKeepEachContextsTokens) {
  const std::tuple<const TSLanguage*, const char*, const char*> cases[] = {
      {tree_sitter_coverlex(), "x 1 ab", "(s (e (num)))"},
      {tree_sitter_coverlex(), "x 1 a", "(s (e (num)))"},
      {tree_sitter_coverlex(), "y 1 ab", "(s (e (num)) (name))"},
      {tree_sitter_coverext(), "x a\"", "(s (e (chunk)) (quote))"},
      {tree_sitter_coverext(), "x a b!", "(s (e (chunk)) (e (chunk)))"},
      {tree_sitter_coverext(), "y a\"b!", "(s (e (chunk)) (e (chunk)) (e (chunk)))"},
      // ">>" closes two nested types, and stays the shift after a cast.
      {tree_sitter_shiftclose(), "t a<a<x>>", "(s (type (type (type (name)))))"},
      {tree_sitter_shiftclose(), "c a<a<x>>>>1", "(s (type (type (type (name)))) (num))"},
      {tree_sitter_shiftclose(), "c a<a<x>> > 1", "(s (type (type (type (name)))) (num))"},
  };
  for (const auto& [language, text, tree] : cases) EXPECT_EQ(ParseToString(language, text), tree) << text;
}

}  // namespace
}  // namespace tarn::testing
