// LR(1) parse tables: item sets merged while they are built, conflict
// resolution, and a final state merge; neither merge changes a state's set
// of valid tokens in a way its lexer could notice.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "syntax_grammar.h"
#include "token_conflicts.h"

namespace tarn::gen {

struct ParseAction {
  enum Kind { kShift, kShiftExtra, kReduce, kAccept, kRecover } kind = kShift;
  int state = 0;          // kShift
  bool repetition = false;  // kShift of a repetition rule, taken only when recovering
  int production = 0;     // kReduce
  auto operator<=>(const ParseAction&) const = default;
};

struct ParseState {
  std::map<int, std::vector<ParseAction>> actions;  // by terminal; reduces before the shift
  std::map<int, int> gotos;                         // by non-terminal
  int core_id = 0;
};

struct ParseTable {
  std::vector<ParseState> states;  // 0 is the error-recovery state, 1 the start state
  size_t lr1_state_count = 0;     // item sets built (merged while building), for the report
  size_t lr1_visits = 0;          // item sets processed, counting re-visits after growth
  int lr1_rounds = 0;             // constructions run (see the README: merging)
  size_t large_state_count = 2;      // states [0, large) have full rows
  // By symbol: the visible rule a hidden rule is reduced as (it is shown
  // as that rule at every use), or -1.
  std::vector<int> reduce_as;
};

// Builds the table; throws GrammarError carrying every undeclared,
// unresolved conflict. With full_rows every state gets a full row of the
// parse table, not only the error-recovery, start and crowded states.
ParseTable BuildParseTable(const SyntaxGrammar& grammar, const TokenConflicts& conflicts, bool full_rows = false);

// A printable form of a production with a dot: `expr -> expr • "+" expr`.
std::string DescribeItem(const SyntaxGrammar& grammar, int production, int dot);

}  // namespace tarn::gen
