// The tarn language record: the symbols by kind, the field names in id
// order and the one alias, exactly as the host relies on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tarn/tarn_test_support.h"

// Pins the generated parser's static tables to hand-written lists, so a regenerated grammar that
// renames, adds, drops or reorders something fails here. The name lists serve the symbol test,
// which walks every id except 0, sorts each symbol by its metadata and its place before or after
// `token_count`, and then compares whole sets. The other tests check the fixed figures, the field
// ids in both directions and the alias tables. The tests only read the one shared record, so they
// can run in any order.
extern "C" const TSLanguage* tree_sitter_tarn(void);

namespace tarn::testing {
namespace {

using Names = std::multiset<std::string>;

// Names are kept in a multiset so that two symbols with the same name count twice; a plain set
// would hide the duplicate and still compare equal.
const Names kNamedRuleTypes = {
    "source_file", "notTarnSentence", "tarn_ScriptMeta", "tarn_Import", "tarn_ImportAlias",
    "tarn_ImportPathString", "tarn_ImportPathComponent", "tarn_SrcBlock", "tarn_SrcBlock_header", "tarn_Decl_meta",
    "tarn_SrcBlock_const", "tarn_MacroBlock", "tarn_MacroBlock_header", "tarn_ConstBlock", "tarn_AssignStmt",
    "tarn_TestBlock", "tarn_TestBlock_header", "tarn_CodeBlockBody", "tarn_ParameterStatement",
    "tarn_inject_SimpleExpr", "tarn_inject_EmptyExpr", "tarn_Expr", "tarn_BlockIf_Statement",
    "tarn_BlockIf_Statement_IfBranch", "tarn_BlockIf_Statement_ElseIfBranch", "tarn_BlockIf_Statement_ElseBranch",
    "tarn_BlockForLoop_Statement", "tarn_BlockIf_Expr", "tarn_BlockIf_Expr_IfBranch", "tarn_BlockIf_Expr_ElseIfBranch",
    "tarn_BlockIf_Expr_ElseBranch", "tarn_BlockForLoop_Expr", "tarn_StringLiteral", "tarn_RawStringLiteral",
    "tarn_NumberLiteral", "tarn_BooleanLiteral", "tarn_ListLiteral", "tarn_MapLiteral", "tarn_MapLiteralKeyValue",
    "tarn_Identifier", "tarn_Qualident", "tarn_BinaryExpr", "tarn_UnaryExpr", "tarn_IndexExpr", "tarn_EnclosedExpr",
    "tarn_CallExpr", "tarn_Argument", "tarn_ArgumentsList"};

// A rule made of a single token is itself a token in the record, so `tarn_NullLiteral` and
// `tarn_ParameterExpr` belong here, not among the rule types.
const Names kNamedTokens = {
    "tarnSrcMarker", "tarnForMarker", "tarnBeginMarker", "tarnEndMarker", "tarnIfMarker", "tarnElseIfMarker",
    "tarnElseMarker", "tarnMetaMarker", "tarnMacroMarker", "tarnConstMarker", "tarnTestMarker", "tarnImportMarker",
    "tarnThenMarker", "tarn_NullLiteral", "tarn_KeywordLiteral", "tarn_ParameterExpr", "comment"};

// `true` and `false` are plain literals here, whereas null has a named token of its own.
const Names kAnonymousTokens = {"\"", "`", "true", "false", "[", ",", "]", ".", "||", "&&", "==",
                                "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "%", "!",
                                "(", ")", ":", "{", "}", "=", "{{", "}}", "separator", "do", ";"};

// What counts as hidden is the visible flag, not a leading underscore: the two
// `tarn_NumberLiteral_token` entries are hidden although the rule `tarn_NumberLiteral` is visible.
const Names kHiddenTokens = {"_tarn_Identifier", "_tarn_StringFragment", "_tarn_EscapeSequence",
                             "_tarn_RawStringFragment", "_tarn_ImportPathEscape", "_tarn_ImportPathUnescaped",
                             "_tarn_ImportAliasAs", "_notTarnId", "_notTarnBodyId", "_tarnBodyPunctuation",
                             "tarn_NumberLiteral_token1", "tarn_NumberLiteral_token2"};

const Names kHiddenRules = {"_topLevelSentence", "_tarn_Decl", "_tarnStatement", "_tarn_Expr", "_tarn_Primitive",
                            "_tarn_SimpleExpr", "_tarn_Qualident", "_tarn_MapLiteralKeyKeyword",
                            "_tarn_MapLiteralKeyExpr", "_tarn_MapLiteralKeyValues", "_tarn_BlockExprBody",
                            "_tarn_BlockForLoop_header", "_tarn_Decl_name", "_tarn_Decl_parameters",
                            "_tarn_FormalParameter", "_tarnBodyText"};

// Order matters here, unlike in the sets above: the entry at index i must have field id i + 1.
const char* const kFields[] = {"alias", "argument", "arguments", "body", "collection", "condition", "end", "expr",
                               "index", "item", "key", "left", "name", "operator", "package", "parameter", "path",
                               "returnType", "right", "srcType", "start", "value"};

TEST(TarnRecord, Figures) {
  const TSLanguage* l = tree_sitter_tarn();
  EXPECT_EQ(tree_sitter_tarn(), l);
  EXPECT_EQ(ts_language_version(l), 14u);
  EXPECT_EQ(l->symbol_count, 142u);
  EXPECT_EQ(l->token_count, 63u);
  EXPECT_EQ(l->external_token_count, 0u);
  // Counts only aliases that need a symbol of their own. The body text alias reuses the existing
  // `notTarnSentence`, so the count stays 0 although an alias exists.
  EXPECT_EQ(l->alias_count, 0u);
  EXPECT_EQ(l->field_count, 22u);
  // Without a keyword lexer, words such as `true` are told from identifiers by the main lexer, and
  // the capture token stays 0.
  EXPECT_EQ(l->keyword_lex_fn, nullptr);
  EXPECT_EQ(l->keyword_capture_token, 0u);
  EXPECT_EQ(l->external_scanner.scan, nullptr);
}

// Every symbol falls in exactly one of the kinds the host knows, and each
// kind holds exactly the listed names; the rest are repetition helpers.
TEST(TarnRecord, SymbolsByKind) {
  const TSLanguage* l = tree_sitter_tarn();
  Names named_rules, named_tokens, anonymous, hidden_tokens, hidden_rules, repeats;
  // Starts at 1 because symbol 0 is the end of input, which none of the lists holds.
  for (TSSymbol s = 1; s < l->symbol_count; ++s) {
    std::string name = ts_language_symbol_name(l, s);
    TSSymbolMetadata meta = l->symbol_metadata[s];
    EXPECT_FALSE(meta.supertype) << name;
    // Tokens take the lowest ids, so comparing with `token_count` separates them from rules.
    bool token = s < l->token_count;
    // Tested before visibility, since these helpers are hidden too and would otherwise land in
    // `hidden_rules`.
    if (name.size() > 8 && name.find("_repeat") != std::string::npos) {
      EXPECT_FALSE(token) << name;
      EXPECT_FALSE(meta.visible) << name;
      repeats.insert(name);
    } else if (!meta.visible) {
      (token ? hidden_tokens : hidden_rules).insert(name);
    } else if (!meta.named) {
      EXPECT_TRUE(token) << name;
      anonymous.insert(name);
    } else {
      (token ? named_tokens : named_rules).insert(name);
    }
  }
  EXPECT_EQ(named_rules, kNamedRuleTypes);
  EXPECT_EQ(named_tokens, kNamedTokens);
  EXPECT_EQ(anonymous, kAnonymousTokens);
  EXPECT_EQ(hidden_tokens, kHiddenTokens);
  EXPECT_EQ(hidden_rules, kHiddenRules);
  // Helpers are checked by number, not by name: 142 symbols less 63 tokens, 48 visible rules and
  // 16 hidden rules leaves 15.
  EXPECT_EQ(repeats.size(), 142u - 63u - kNamedRuleTypes.size() - kHiddenRules.size());
  EXPECT_EQ(kNamedRuleTypes.size(), 48u);
  EXPECT_EQ(kAnonymousTokens.size(), 33u);
  // The end symbol, then every kind of token.
  EXPECT_EQ(1 + kNamedTokens.size() + kAnonymousTokens.size() + kHiddenTokens.size(), 63u);
  // Each visible name is one public symbol.
  for (TSSymbol s = 0; s < l->symbol_count; ++s) EXPECT_EQ(l->public_symbol_map[s], s) << ts_language_symbol_name(l, s);
}

TEST(TarnRecord, FieldNamesInIdOrder) {
  const TSLanguage* l = tree_sitter_tarn();
  // Must stop the test on a mismatch, because the loop indexes `kFields` up to the record's own
  // count.
  ASSERT_EQ(std::size(kFields), l->field_count);
  for (uint32_t i = 0; i < l->field_count; ++i) {
    // Field ids start at 1, as 0 means no field.
    EXPECT_STREQ(ts_language_field_name_for_id(l, static_cast<TSFieldId>(i + 1)), kFields[i]);
    EXPECT_EQ(ts_language_field_id_for_name(l, kFields[i], static_cast<uint32_t>(strlen(kFields[i]))), i + 1);
  }
}

// The only alias: body text, the hidden `_tarnBodyText`, is shown as a
// `notTarnSentence`, the same public symbol as the top-level text.
TEST(TarnRecord, BodyTextIsTheOnlyAlias) {
  const TSLanguage* l = tree_sitter_tarn();
  TSSymbol sentence = Symbol(l, "notTarnSentence", true);
  // 0 can stand for "not found" because it is the id of the end symbol.
  TSSymbol body_text = 0;
  for (TSSymbol s = 0; s < l->symbol_count; ++s)
    if (std::string(ts_language_symbol_name(l, s)) == "_tarnBodyText") body_text = s;
  ASSERT_NE(body_text, 0);
  std::vector<std::pair<TSSymbol, TSSymbol>> aliases;
  // The map is a flat run of records, each a symbol, a count and that many symbols, closed by a 0.
  // An entry with count 2 takes four slots, so the step below moves on by 2 + 2.
  for (const uint16_t* entry = l->alias_map; *entry != 0;) {
    TSSymbol original = entry[0];
    uint16_t count = entry[1];
    // The list names the symbol itself first, then the names it is shown as.
    for (uint16_t i = 0; i < count; ++i)
      if (entry[2 + i] != original) aliases.emplace_back(original, entry[2 + i]);
    entry += 2 + count;
  }
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0].first, body_text);
  EXPECT_EQ(aliases[0].second, sentence);
  // Every alias sequence entry names that one alias.
  for (uint32_t p = 0; p < l->production_id_count; ++p)
    for (uint32_t i = 0; i < l->max_alias_sequence_length; ++i) {
      // The table is flat, with one row of `max_alias_sequence_length` slots per production; slot
      // i is for child i, and 0 means that the child keeps its own symbol.
      TSSymbol a = l->alias_sequences[p * l->max_alias_sequence_length + i];
      EXPECT_TRUE(a == 0 || a == sentence) << p << " " << i;
    }
}

}  // namespace
}  // namespace tarn::testing
