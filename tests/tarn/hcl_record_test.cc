// The HCL language record: symbols, fields, production ids and external
// tokens exactly as the grammar fixes them, the table figures, and the
// identifier classes' figures from the generator's report.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "tarn/tarn_test_support.h"

// Checks the record returned by tree_sitter_hcl() field by field against expected values written
// out here, so a changed grammar or table builder shows up as a precise mismatch. Most tests read
// the TSLanguage tables directly, decoding the dense and the compressed parse tables, the action
// lists and the external token rows. The class figures come instead from the generator's report,
// read through ReportLines, and from the parser source found beside that report. The tests keep no
// state between them and can run in any order, but they share the symbol numbering fixed in
// kSymbols: several use the literal ids 46 to 55.
extern "C" const TSLanguage* tree_sitter_hcl(void);

namespace tarn::testing {
namespace {

// One expected symbol. The id is used as an index into the record's symbol tables, so it has to
// equal the row's position in the numbering and stay below symbol_count.
struct SymbolRow {
  int id;
  const char* name;
  bool visible;
  bool named;
};

// The order is part of the contract. Ids 0 to 55 are the tokens, with the eight external ones last
// at 48 to 55, and ids from 56 on are nonterminals, ending with the repeat helpers. Inserting a
// symbol shifts each later id, and then the literal ids in the tests below have to move too.
const SymbolRow kSymbols[] = {
    {0, "end", false, true},
    {1, "=", true, false},
    {2, "{", true, false},
    {3, "}", true, false},
    {4, "identifier", true, true},
    {5, "(", true, false},
    {6, ")", true, false},
    {7, "numeric_lit_token1", false, false},
    {8, "numeric_lit_token2", false, false},
    {9, "true", true, false},
    {10, "false", true, false},
    {11, "null_lit", true, true},
    {12, ",", true, false},
    {13, "[", true, false},
    {14, "]", true, false},
    {15, ":", true, false},
    {16, ".", true, false},
    {17, "legacy_index_token1", false, false},
    {18, ".*", true, false},
    {19, "[*]", true, false},
    {20, "=>", true, false},
    {21, "for", true, false},
    {22, "in", true, false},
    {23, "if", true, false},
    {24, "ellipsis", true, true},
    {25, "?", true, false},
    {26, "-", true, false},
    {27, "!", true, false},
    {28, "*", true, false},
    {29, "/", true, false},
    {30, "%", true, false},
    {31, "+", true, false},
    {32, ">", true, false},
    {33, ">=", true, false},
    {34, "<", true, false},
    {35, "<=", true, false},
    {36, "==", true, false},
    {37, "!=", true, false},
    {38, "&&", true, false},
    {39, "||", true, false},
    {40, "<<", true, false},
    {41, "<<-", true, false},
    {42, "strip_marker", true, true},
    {43, "endfor", true, false},
    {44, "else", true, false},
    {45, "endif", true, false},
    {46, "comment", true, true},
    {47, "_whitespace", false, true},
    {48, "quoted_template_start", true, true},
    {49, "quoted_template_end", true, true},
    {50, "_template_literal_chunk", false, true},
    {51, "template_interpolation_start", true, true},
    {52, "template_interpolation_end", true, true},
    {53, "template_directive_start", true, true},
    {54, "template_directive_end", true, true},
    {55, "heredoc_identifier", true, true},
    {56, "config_file", true, true},
    {57, "body", true, true},
    {58, "bareword_stmt", true, true},
    {59, "attribute", true, true},
    {60, "block", true, true},
    {61, "block_start", true, true},
    {62, "block_end", true, true},
    {63, "expression", true, true},
    {64, "_expr_term", false, true},
    {65, "literal_value", true, true},
    {66, "numeric_lit", true, true},
    {67, "bool_lit", true, true},
    {68, "string_lit", true, true},
    {69, "collection_value", true, true},
    {70, "_comma", false, true},
    {71, "tuple", true, true},
    {72, "tuple_start", true, true},
    {73, "tuple_end", true, true},
    {74, "_tuple_elems", false, true},
    {75, "object", true, true},
    {76, "object_start", true, true},
    {77, "object_end", true, true},
    {78, "_object_elems", false, true},
    {79, "object_elem", true, true},
    {80, "index", true, true},
    {81, "new_index", true, true},
    {82, "legacy_index", true, true},
    {83, "get_attr", true, true},
    {84, "splat", true, true},
    {85, "attr_splat", true, true},
    {86, "full_splat", true, true},
    {87, "for_expr", true, true},
    {88, "for_tuple_expr", true, true},
    {89, "for_object_expr", true, true},
    {90, "for_intro", true, true},
    {91, "for_cond", true, true},
    {92, "variable_expr", true, true},
    {93, "function_call", true, true},
    {94, "_function_call_start", false, true},
    {95, "_function_call_end", false, true},
    {96, "function_arguments", true, true},
    {97, "conditional", true, true},
    {98, "operation", true, true},
    {99, "unary_operation", true, true},
    {100, "binary_operation", true, true},
    {101, "template_expr", true, true},
    {102, "quoted_template", true, true},
    {103, "heredoc_template", true, true},
    {104, "heredoc_start", true, true},
    {105, "_template", false, false},
    {106, "template_literal", true, true},
    {107, "template_interpolation", true, true},
    {108, "template_directive", true, true},
    {109, "template_for", true, true},
    {110, "template_for_start", true, true},
    {111, "template_for_end", true, true},
    {112, "template_if", true, true},
    {113, "template_if_intro", true, true},
    {114, "template_else_intro", true, true},
    {115, "template_if_end", true, true},
    {116, "body_repeat1", false, false},
    {117, "block_repeat1", false, false},
    {118, "_tuple_elems_repeat1", false, false},
    {119, "_object_elems_repeat1", false, false},
    {120, "attr_splat_repeat1", false, false},
    {121, "template_literal_repeat1", false, false},};

// Returns, in file order, what follows the prefix on each report line that starts with it. Callers
// put the trailing space into the prefix so that a longer keyword does not match. A report that
// cannot be opened gives an empty vector, not an error, so callers have to compare the result with
// something non-empty to notice it.
std::vector<std::string> ReportLines(const std::string& prefix) {
  std::vector<std::string> out;
  std::ifstream report(TARN_HCL_REPORT);
  for (std::string line; std::getline(report, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

// Pins the figures that follow from the grammar itself; the state counts at the end are printed
// without being asserted.
TEST(HclRecord, Figures) {
  const TSLanguage* l = tree_sitter_hcl();
  EXPECT_EQ(ts_language_version(l), 14u);
  EXPECT_EQ(l->symbol_count, 122u);
  EXPECT_EQ(l->token_count, 56u);
  EXPECT_EQ(l->external_token_count, 8u);
  EXPECT_EQ(l->alias_count, 0u);
  EXPECT_EQ(l->field_count, 2u);
  EXPECT_EQ(l->production_id_count, 2u);
  EXPECT_EQ(l->max_alias_sequence_length, 10u);
  // Splits the parse table: states 0 and 1 have dense rows, and the states from 2 on live in the
  // compressed small table.
  EXPECT_EQ(l->large_state_count, 2u);
  // A null function and capture token 0 mean there is no separate keyword pass: the main lexer has
  // to tell "true" from "trueish" by itself.
  EXPECT_EQ(l->keyword_lex_fn, nullptr);
  EXPECT_EQ(l->keyword_capture_token, 0u);
  // Sets, because many states share a lex mode: what counts is how many different external rows
  // and lexer start states are in use.
  std::set<uint16_t> external_rows, contexts;
  for (uint32_t s = 0; s < l->state_count; ++s) {
    external_rows.insert(l->lex_modes[s].external_lex_state);
    contexts.insert(l->lex_modes[s].lex_state);
  }
  EXPECT_EQ(external_rows.size(), 12u);
  // Figures that depend on how the tables are built are shown beside the
  // reference figures.
  auto lexer_states = ReportLines("lex_states ");
  // A report without a "lex_states" line prints "?" here and does not fail the test.
  std::cout << "parse states: " << l->state_count << " (reference 678)\n"
            << "lexer states: " << (lexer_states.empty() ? "?" : lexer_states[0]) << " (reference 116)\n"
            << "lexer start states: " << contexts.size() << " (reference 6)\n";
}

TEST(HclRecord, SymbolsInOrder) {
  const TSLanguage* l = tree_sitter_hcl();
  // Stops the test on a size mismatch, since the loop below indexes the record's arrays with the
  // row ids and could otherwise read past their ends.
  ASSERT_EQ(std::size(kSymbols), l->symbol_count);
  for (const auto& row : kSymbols) {
    SCOPED_TRACE(row.id);
    EXPECT_STREQ(ts_language_symbol_name(l, row.id), row.name);
    EXPECT_EQ(l->symbol_metadata[row.id].visible, row.visible);
    EXPECT_EQ(l->symbol_metadata[row.id].named, row.named);
    EXPECT_FALSE(l->symbol_metadata[row.id].supertype);
    // The map is the identity, so no symbol is reported to users under another symbol's id.
    EXPECT_EQ(l->public_symbol_map[row.id], row.id);
  }
}

// Production id 0 stands for reductions without fields and id 1 for the one shape that has them.
// The test first checks the two field slices, then that no aliases exist, then walks the
// reductions to see which production id they carry.
TEST(HclRecord, FieldsProductionIdsAndAliases) {
  const TSLanguage* l = tree_sitter_hcl();
  EXPECT_STREQ(ts_language_field_name_for_id(l, 1), "key");
  EXPECT_STREQ(ts_language_field_name_for_id(l, 2), "val");
  EXPECT_EQ(l->field_map_slices[0].length, 0);
  const TSFieldMapSlice& elem = l->field_map_slices[1];
  ASSERT_EQ(elem.length, 2);
  // The slice holds an offset and a length into the shared entry array. Its two entries put "key"
  // on child 0 and "val" on child 2; child 1 has no field.
  const TSFieldMapEntry* e = &l->field_map_entries[elem.index];
  EXPECT_EQ(e[0].field_id, 1);
  EXPECT_EQ(e[0].child_index, 0);
  EXPECT_FALSE(e[0].inherited);
  EXPECT_EQ(e[1].field_id, 2);
  EXPECT_EQ(e[1].child_index, 2);
  EXPECT_FALSE(e[1].inherited);
  // The alias table is a flat array with one row per production id, here 2 * 10 = 20 entries, and
  // zero means the child keeps its own symbol.
  for (uint32_t i = 0; i < l->production_id_count * l->max_alias_sequence_length; ++i)
    EXPECT_EQ(l->alias_sequences[i], 0) << i;
  EXPECT_EQ(l->alias_map[0], 0);
  // Only object_elem's reductions carry the fields.
  TSSymbol object_elem = Symbol(l, "object_elem", true);
  for (uint32_t s = 0; s < l->state_count; ++s) {
    // Stops at token_count because nonterminal columns hold goto states, not indexes into
    // parse_actions; reading those as actions would give nonsense.
    for (TSSymbol t = 0; t < l->token_count; ++t) {
      uint32_t index;
      if (s < l->large_state_count) {
        // Dense rows are symbol_count wide, so state 1 and token 4 are found at 1 * 122 + 4 = 126.
        index = l->parse_table[s * l->symbol_count + t];
      } else {
        index = 0;
        // The map is indexed from the first small state, hence the subtraction. A small row is a
        // group count followed by groups, each made of a value, a symbol count and that many
        // symbols that share the value.
        const uint16_t* data = &l->small_parse_table[l->small_parse_table_map[s - l->large_state_count]];
        uint16_t groups = *data++;
        // The inner loop reads a group to its end even without a match, which leaves data at the
        // next group's value. A token listed in no group keeps index 0.
        for (uint16_t g = 0; g < groups && index == 0; ++g) {
          uint16_t value = *data++, count = *data++;
          for (uint16_t k = 0; k < count; ++k)
            if (*data++ == t) index = value;
        }
      }
      // Index 0 means the token has no action in this state.
      if (index == 0) continue;
      const TSParseActionEntry* entry = &l->parse_actions[index];
      // The entry at index is a header with the action count, and the actions follow it, so they
      // are numbered from 1. A token can have several actions, and each one is checked.
      for (uint8_t k = 1; k <= entry->entry.count; ++k) {
        const TSParseAction& a = entry[k].action;
        if (a.type != TSParseActionTypeReduce) continue;
        EXPECT_EQ(a.reduce.production_id, a.reduce.symbol == object_elem ? 1 : 0) << "state " << s;
      }
    }
  }
}

// Positions in a validity row are external token indexes, and index i is symbol 48 + i. So
// valid({1, 2}) stands for symbols 49 and 50, quoted_template_end and _template_literal_chunk.
TEST(HclRecord, ExternalTokensAndTheirValidity) {
  const TSLanguage* l = tree_sitter_hcl();
  for (uint16_t i = 0; i < 8; ++i) EXPECT_EQ(l->external_scanner.symbol_map[i], 48 + i);
  auto sym = [&](const char* name, bool named) { return Symbol(l, name, named); };
  auto valid = [&](std::initializer_list<int> indexes) {
    std::vector<bool> v(8, false);
    for (int i : indexes) v[i] = true;
    return v;
  };
  // External tokens are given by id, the others by name, since a name such as "identifier" needs
  // its named flag to be looked up.
  TSSymbol id = sym("identifier", true), eq = sym("=", false), quote = 48, chunk = 50, interp = 51,
           directive = 53, directive_end = 54, heredoc_id = 55;
  struct Case {
    const char* where;
    std::vector<TSSymbol> tokens;
    std::vector<bool> valid;
  };
  const Case cases[] = {
      {"error recovery", {}, std::vector<bool>(8, true)},
      {"statement start", {}, valid({})},
      {"attribute value", {id, eq}, valid({0})},
      {"block header after its type", {id, id}, valid({0})},
      {"block label string", {id, quote}, valid({1, 2})},
      {"block label string after a chunk", {id, quote, chunk}, valid({1, 2})},
      {"quoted template", {id, eq, quote}, valid({1, 2, 3, 5})},
      {"quoted template after a chunk", {id, eq, quote, chunk}, valid({1, 2, 3, 5})},
      {"interpolation opened", {id, eq, quote, interp}, valid({0, 4})},
      {"interpolation with its expression", {id, eq, quote, interp, id}, valid({4})},
      {"directive opened", {id, eq, quote, directive}, valid({})},
      {"if directive with its condition", {id, eq, quote, directive, sym("if", false), id}, valid({6})},
      {"if directive body", {id, eq, quote, directive, sym("if", false), id, directive_end}, valid({2, 3, 5})},
      {"heredoc introducer", {id, eq, sym("<<", false)}, valid({7})},
      {"heredoc body", {id, eq, sym("<<-", false), heredoc_id}, valid({2, 3, 5, 7})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // Two cases have no tokens. The one expecting index 0 to be valid is error recovery and uses
    // state 0 directly; "statement start" expects nothing valid and goes through StateAfter with
    // an empty sequence.
    int state = c.tokens.empty() && c.valid.size() == 8 && c.valid[0] ? 0 : StateAfter(l, c.tokens);
    ASSERT_GE(state, 0);
    EXPECT_EQ(ValidExternalTokens(l, state), c.valid);
  }
  // The twelve rows are exactly the language's twelve sets (their numbering
  // follows first use in the tables).
  std::set<std::vector<bool>> rows;
  // Comparing whole sets catches a missing combination as well as an unexpected one. It also
  // covers valid({1}), which none of the cases above reaches.
  for (uint32_t s = 0; s < l->state_count; ++s) rows.insert(ValidExternalTokens(l, s));
  const std::set<std::vector<bool>> expected_rows{
      valid({}),        std::vector<bool>(8, true), valid({0}),    valid({0, 4}), valid({6}),  valid({4}),
      valid({2, 3, 5}), valid({2, 3, 5, 7}),        valid({1, 2, 3, 5}), valid({1, 2}), valid({1}), valid({7})};
  EXPECT_EQ(rows, expected_rows);
  // Every set that allows an interpolation or directive start allows text.
  for (uint32_t s = 0; s < l->state_count; ++s) {
    auto v = ValidExternalTokens(l, s);
    // The emptiness test has to come first, because v[3] and v[5] may only be read when the row
    // has entries.
    if (!v.empty() && (v[3] || v[5])) {
      EXPECT_TRUE(v[2]) << s;
    }
  }
}

// Comments and whitespace need an action in each state, or they would be syntax errors there. A
// primary state id never exceeds its own state's number.
TEST(HclRecord, ExtrasEverywhereAndRecoveryInStateZero) {
  const TSLanguage* l = tree_sitter_hcl();
  TSSymbol comment = 46, whitespace = 47;
  for (uint32_t s = 0; s < l->state_count; ++s) {
    EXPECT_TRUE(HasAction(l, s, comment)) << s;
    EXPECT_TRUE(HasAction(l, s, whitespace)) << s;
    EXPECT_LE(l->primary_state_ids[s], s);
  }
  EXPECT_EQ(l->lex_modes[0].external_lex_state, 1);
  // State 0's dense row starts at offset 0, so the symbol id alone is the index into parse_table.
  const TSParseActionEntry* c = &l->parse_actions[l->parse_table[comment]];
  ASSERT_EQ(c->entry.count, 1);
  // An extra shift takes the comment into the tree without changing the parse state.
  EXPECT_TRUE(c[1].action.shift.extra);
  // Samples ordinary tokens, a keyword and an external token; symbol 48 is quoted_template_start.
  for (TSSymbol t : {Symbol(l, "=", false), Symbol(l, "{", false), Symbol(l, "for", false), TSSymbol{48}}) {
    const TSParseActionEntry* e = &l->parse_actions[l->parse_table[t]];
    ASSERT_GE(e->entry.count, 1) << t;
    EXPECT_EQ(e[1].action.type, TSParseActionTypeRecover) << t;
  }
}

// The identifier classes: Unicode 14.0 ID_Start plus "_" and ID_Continue
// plus "-", with the keyword letters taken out where the lexer needs them.
// The published figures (ranges, code points) of the ten class functions
// hold as a whole; their numbering follows the automaton's construction.
TEST(HclRecord, IdentifierClassFigures) {
  // These two source classes explain the figures below. Adding "_" to ID_Start gives 648 + 1 = 649
  // ranges and 131998 code points; taking out "f", "n" and "t" cuts a-z into four pieces, so 652
  // ranges and 131995 code points. Adding "-" to ID_Continue gives 757 ranges and 135073 code
  // points.
  auto classes = ReportLines("unicode_class ");
  EXPECT_EQ(classes, (std::vector<std::string>{"ID_Start@14.0 ranges=648 code_points=131997 max=U+3134A",
                                              "ID_Continue@14.0 ranges=756 code_points=135072 max=U+E01EF"}));
  // A multiset, because five of the ten functions have the same figures and a plain set would hide
  // how many there are.
  std::multiset<std::string> figures;
  for (const auto& line : ReportLines("character_set sym_identifier_character_set_")) {
    size_t space = line.find(' ');
    // Keeps the middle of the line: the function's number before the first space and the last word
    // are dropped, leaving text like "ranges=652 code_points=131995".
    figures.insert(line.substr(space + 1, line.rfind(' ') - space - 1));
  }
  const std::multiset<std::string> expected{
      "ranges=652 code_points=131995", "ranges=649 code_points=131998", "ranges=758 code_points=135071",
      "ranges=758 code_points=135072", "ranges=758 code_points=135072", "ranges=758 code_points=135072",
      "ranges=758 code_points=135072", "ranges=758 code_points=135072", "ranges=757 code_points=135072",
      "ranges=757 code_points=135073"};
  EXPECT_EQ(figures, expected);
  // The shorter prefix counts sets of any name, so a character set outside the identifier family
  // would be noticed.
  EXPECT_EQ(ReportLines("character_set ").size(), 10u);

  // Each class function is a balanced search whose first comparison is
  // with its middle range: U+A960 for the start class without "f", "n" and
  // "t", U+A984 for the start class, U+AA00 for every continuation class.
  std::string source_path = TARN_HCL_REPORT;
  // Relies on parser.c lying in the report's directory. If the path does not contain "report.txt",
  // rfind gives npos and replace throws std::out_of_range.
  source_path.replace(source_path.rfind("report.txt"), std::string::npos, "parser.c");
  std::ifstream source(source_path);
  std::stringstream text;
  text << source.rdbuf();
  std::string code = text.str();
  for (const auto& line : ReportLines("character_set ")) {
    std::string name = line.substr(0, line.find(' '));
    SCOPED_TRACE(name);
    // Matches the generated text literally, including its line break and indentation, so a change
    // in how the generator formats these functions fails here even if the ranges are the same.
    size_t at = code.find("static inline bool " + name + "(int32_t c) {\n  return (c < ");
    ASSERT_NE(at, std::string::npos);
    // Skips the five characters of "(c < " and reads the decimal literal after it; stol stops at
    // the first non-digit, so the eight-character window may run past the number. U+A960, for
    // example, appears as 43360.
    long first = std::stol(code.substr(code.find("(c < ", at) + 5, 8));
    long expected_first = line.find("ranges=652 ") != std::string::npos   ? 0xA960
                          : line.find("ranges=649 ") != std::string::npos ? 0xA984
                                                                          : 0xAA00;
    EXPECT_EQ(first, expected_first);
  }
}

// Compares addresses, not contents: repeated calls have to hand out the same record.
TEST(HclRecord, GetterReturnsOneRecord) { EXPECT_EQ(tree_sitter_hcl(), tree_sitter_hcl()); }

}  // namespace
}  // namespace tarn::testing
