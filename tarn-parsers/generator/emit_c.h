// Writes the C source of an ABI-14 TSLanguage record.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lex_table.h"
#include "parse_table.h"
#include "syntax_grammar.h"

namespace tarn::gen {

struct EmitSummary {
  int state_count = 0;
  int large_state_count = 0;
  int production_id_count = 0;
  int lex_state_count = 0;
  // The range-table functions of the lexer, in the order they were written.
  std::vector<std::pair<std::string, CharSet>> char_set_functions;
};

EmitSummary EmitC(const SyntaxGrammar& grammar, const ParseTable& table, const LexTable& lex, std::ostream& out);

}  // namespace tarn::gen
