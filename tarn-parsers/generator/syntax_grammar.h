// The grammar after normalisation: numbered symbols, flat productions and
// the token definitions the lexer is built from.
#pragma once

#include <string>
#include <vector>

#include "grammar.h"

namespace tarn::gen {

enum class SymbolKind { kEnd, kToken, kExternal, kRule, kAuxRepeat };

struct SymbolInfo {
  std::string name;  // the entry of ts_symbol_names
  SymbolKind kind = SymbolKind::kToken;
  bool visible = false;
  bool named = false;
  int public_id = 0;  // the entry of ts_symbol_map

  // Tokens only.
  RulePtr lex_rule;        // kCharClass/kSeq/kChoice/kRepeat1/kBlank
  bool immediate = false;  // only where no separator was skipped
  bool is_string = false;  // a literal: preferred over a pattern on a tie
  int lex_precedence = 0;
  bool is_extra = false;

  // Repetition rules: the rule whose text they were written in.
  int origin_rule = -1;
};

struct Step {
  int symbol = 0;
  int alias = -1;  // symbol id shown in its place, -1 for none
  std::string field;
  int precedence = 0;
  Assoc assoc = Assoc::kNone;
  bool has_precedence = false;
  // Set while normalising, before alias symbols are numbered.
  std::string alias_name;
  bool alias_named = false;

  static Step Of(int symbol) {
    Step s;
    s.symbol = symbol;
    return s;
  }
};

struct FieldEntry {
  int field_id;
  int child_index;
  bool inherited;
  auto operator<=>(const FieldEntry&) const = default;
};

struct Production {
  int lhs = 0;
  std::vector<Step> steps;
  int dynamic_precedence = 0;
  bool is_repeat_join = false;  // R -> R R of a repetition rule
  std::vector<FieldEntry> fields;  // sorted by field id, then child
  std::vector<int> alias_sequence;  // one per step, 0 for none; empty when no alias
  int precedence() const { return steps.empty() ? 0 : steps.back().precedence; }
  Assoc assoc() const { return steps.empty() ? Assoc::kNone : steps.back().assoc; }
};

struct AliasSymbol {
  std::string name;
  bool named;
};

struct SyntaxGrammar {
  std::string name;
  std::vector<SymbolInfo> symbols;  // index = symbol id
  std::vector<AliasSymbol> aliases;  // ids symbols.size() + index
  int token_count = 0;     // end, internal tokens and external tokens
  int external_count = 0;  // the last external_count tokens
  int start_symbol = 0;
  std::vector<Production> productions;
  std::vector<std::vector<int>> productions_of;  // by symbol
  std::vector<int> extra_tokens;
  RulePtr separator;  // characters skipped between tokens, or null
  std::vector<std::string> field_names;  // field id = index + 1
  std::vector<std::vector<int>> declared_conflicts;  // sorted symbol ids
  int max_production_length = 0;
  int word_token = 0;  // the token keywords are captured by, 0 for none
  // Extra tokens are lexed in every parse state, also where they conflict
  // with a valid token (lexical precedence and order then decide).
  bool extras_everywhere = false;
  // The declared Unicode version and the `\p{...}` classes used (report).
  std::string unicode_version;
  std::vector<std::pair<std::string, CharSet>> unicode_classes;

  int first_external() const { return token_count - external_count; }
  bool IsTerminal(int s) const { return s < token_count; }
  bool IsExternal(int s) const { return s >= first_external() && s < token_count; }
};

// Numbers the symbols, extracts tokens, expands repetitions and optional
// parts, and resolves aliases and fields. Throws GrammarError.
SyntaxGrammar Normalise(const InputGrammar& input);

}  // namespace tarn::gen
