// The lexer automaton: one start state per set of tokens that may be lexed
// together, built with the runtime's token-preference rules.
#pragma once

#include <vector>

#include "parse_table.h"
#include "syntax_grammar.h"
#include "token_conflicts.h"

namespace tarn::gen {

struct LexTransition {
  CharSet chars;
  int target = 0;
  bool skip = false;  // the character belongs to no token
  int token = -1;     // the first token the character continues, for naming
};

struct LexState {
  int accept = -1;          // token recognised when the automaton stops here
  bool accept_end = false;  // at the end of the input this state yields `end`
  std::vector<LexTransition> transitions;  // disjoint character sets
  // Runs (see the README): where a word of a run ends, the state that
  // reads on for the next word; -1 elsewhere.
  int run_next = -1;
  // Reading on after a word of a run: the token is set and its end marked
  // at the last word; only another word of the run moves the end.
  bool run_cont = false;
  // Reading on reached a text that may be some other token: the run ends
  // before it.
  bool run_stop = false;
};

struct LexTable {
  std::vector<LexState> states;
  // Keyword extraction: keywords are lexed as the word token and then
  // re-lexed by this automaton from its state 0.
  std::vector<LexState> keyword_states;
  std::vector<int> keywords;
  std::vector<int> start_states;            // one per lexical context
  std::vector<std::vector<int>> contexts;   // the tokens of each context
  std::vector<int> context_of_parse_state;  // index into start_states
  std::vector<int> run_token;               // by context: the token lexed as a run, or -1
  std::vector<std::vector<bool>> external_states;  // row 0 allows none
  std::vector<int> external_state_of_parse_state;
  std::vector<bool> token_conflicts;  // by token: could another token take its text?
};

LexTable BuildLexTable(const SyntaxGrammar& grammar, const ParseTable& table, const TokenConflicts& conflicts);

}  // namespace tarn::gen
