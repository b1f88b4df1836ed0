#include "emit_c.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>

namespace tarn::gen {
namespace {

constexpr size_t kInlineRanges = 8;   // larger character classes get a lookup function

std::string CString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string CharLiteral(uint32_t c) {
  if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') return std::string("'") + static_cast<char>(c) + "'";
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    default: return std::to_string(c);
  }
}

std::string Condition(const CharSet& chars) {
  std::string out;
  for (const auto& r : chars.ranges()) {
    if (!out.empty()) out += " ||\n          ";
    if (r.lo == r.hi) {
      out += "lookahead == " + CharLiteral(r.lo);
    } else {
      out += "(" + CharLiteral(r.lo) + " <= lookahead && lookahead <= " + CharLiteral(r.hi) + ")";
    }
  }
  return out;
}

// A balanced binary search over `ranges[lo, hi)` written out as nested
// comparisons with constants: no table in memory, at most about two
// comparisons per level. `min` and `max` are bounds on `c` the comparisons
// above have established (a bound is not tested again).
void SearchExpression(const std::vector<CharSet::Range>& ranges, size_t lo, size_t hi, int64_t min, int64_t max,
                      int depth, std::string& out) {
  if (lo == hi) {
    out += "false";
    return;
  }
  if (hi - lo == 1) {
    const CharSet::Range& r = ranges[lo];
    bool test_lo = min < static_cast<int64_t>(r.lo), test_hi = max > static_cast<int64_t>(r.hi);
    if (test_lo && test_hi && r.lo == r.hi) {
      out += "c == " + std::to_string(r.lo);
    } else if (test_lo && test_hi) {
      out += "(" + std::to_string(r.lo) + " <= c && c <= " + std::to_string(r.hi) + ")";
    } else if (test_lo) {
      out += std::to_string(r.lo) + " <= c";
    } else if (test_hi) {
      out += "c <= " + std::to_string(r.hi);
    } else {
      out += "true";
    }
    return;
  }
  size_t mid = lo + (hi - lo) / 2;
  const CharSet::Range& m = ranges[mid];
  std::string indent(2 * static_cast<size_t>(depth) + 4, ' ');
  out += "(c < " + std::to_string(m.lo) + "\n" + indent + "? ";
  SearchExpression(ranges, lo, mid, min, static_cast<int64_t>(m.lo) - 1, depth + 1, out);
  out += "\n" + indent + ": c <= " + std::to_string(m.hi) + " || ";
  SearchExpression(ranges, mid + 1, hi, static_cast<int64_t>(m.hi) + 1, max, depth + 1, out);
  out += ")";
}

class Emitter {
 public:
  Emitter(const SyntaxGrammar& g, const ParseTable& t, const LexTable& l, std::ostream& out)
      : g_(g), t_(t), l_(l), out_(out) {}

  EmitSummary Run() {
    // The record stores states, symbols and lexer states in 16 bits.
    CheckLimit(t_.states.size(), "parse states");
    CheckLimit(g_.symbols.size() + g_.aliases.size(), "symbols");
    CheckLimit(l_.states.size(), "lexer states");
    if (g_.max_production_length > 255) throw GrammarError("a production longer than 255 symbols");
    AssignProductionIds();
    EmitHeader();
    EmitSymbols();
    EmitFields();
    EmitAliases();
    EmitPrimaryStates();
    EmitLexer();
    EmitLexModes();
    EmitParseTables();
    EmitExternalScanner();
    EmitLanguage();
    return {static_cast<int>(t_.states.size()), LargeStateCount(), static_cast<int>(production_keys_.size()),
            static_cast<int>(l_.states.size()), char_set_list_};
  }

 private:
  static void CheckLimit(size_t count, const char* what) {
    if (count > 0xFFFF) throw GrammarError(std::string("too many ") + what + " for the record: " + std::to_string(count));
  }

  int LargeStateCount() const { return static_cast<int>(t_.large_state_count); }
  int MaxAliasLength() const { return std::max(1, g_.max_production_length); }

  void AssignProductionIds() {
    production_keys_.push_back({{}, {}});
    production_id_.assign(g_.productions.size(), 0);
    for (const auto& st : t_.states)
      for (const auto& [_, acts] : st.actions)
        for (const auto& a : acts) {
          if (a.kind != ParseAction::kReduce) continue;
          const auto& p = g_.productions[a.production];
          std::pair<std::vector<int>, std::vector<FieldEntry>> key{p.alias_sequence, p.fields};
          auto it = std::find(production_keys_.begin(), production_keys_.end(), key);
          production_id_[a.production] = static_cast<int>(it - production_keys_.begin());
          if (it == production_keys_.end()) production_keys_.push_back(key);
        }
  }

  void EmitHeader() {
    out_ << "// Generated by tarn-gen from the " << g_.name << " grammar description. Do not edit.\n"
         << "#include <tree_sitter/parser.h>\n\n"
         << "#if defined(__GNUC__) || defined(__clang__)\n"
         << "#pragma GCC diagnostic ignored \"-Wmissing-field-initializers\"\n"
         << "#endif\n\n"
         << "#define LANGUAGE_VERSION 14\n"
         << "#define STATE_COUNT " << t_.states.size() << "\n"
         << "#define LARGE_STATE_COUNT " << LargeStateCount() << "\n"
         << "#define SYMBOL_COUNT " << g_.symbols.size() << "\n"
         << "#define ALIAS_COUNT " << g_.aliases.size() << "\n"
         << "#define TOKEN_COUNT " << g_.token_count << "\n"
         << "#define EXTERNAL_TOKEN_COUNT " << g_.external_count << "\n"
         << "#define FIELD_COUNT " << g_.field_names.size() << "\n"
         << "#define MAX_ALIAS_SEQUENCE_LENGTH " << MaxAliasLength() << "\n"
         << "#define PRODUCTION_ID_COUNT " << production_keys_.size() << "\n\n";
  }

  void EmitSymbols() {
    out_ << "static const char * const ts_symbol_names[] = {\n";
    for (size_t i = 0; i < g_.symbols.size(); ++i) out_ << "  [" << i << "] = " << CString(g_.symbols[i].name) << ",\n";
    for (size_t i = 0; i < g_.aliases.size(); ++i)
      out_ << "  [" << g_.symbols.size() + i << "] = " << CString(g_.aliases[i].name) << ",\n";
    out_ << "};\n\nstatic const TSSymbol ts_symbol_map[] = {\n";
    for (size_t i = 0; i < g_.symbols.size(); ++i) out_ << "  [" << i << "] = " << g_.symbols[i].public_id << ",\n";
    for (size_t i = 0; i < g_.aliases.size(); ++i)
      out_ << "  [" << g_.symbols.size() + i << "] = " << g_.symbols.size() + i << ",\n";
    out_ << "};\n\nstatic const TSSymbolMetadata ts_symbol_metadata[] = {\n";
    auto meta = [&](size_t id, bool visible, bool named) {
      out_ << "  [" << id << "] = {.visible = " << (visible ? "true" : "false")
           << ", .named = " << (named ? "true" : "false") << "},\n";
    };
    for (size_t i = 0; i < g_.symbols.size(); ++i) meta(i, g_.symbols[i].visible, g_.symbols[i].named);
    for (size_t i = 0; i < g_.aliases.size(); ++i) meta(g_.symbols.size() + i, true, g_.aliases[i].named);
    out_ << "};\n\n";
  }

  void EmitFields() {
    out_ << "static const char * const ts_field_names[] = {\n  [0] = NULL,\n";
    for (size_t i = 0; i < g_.field_names.size(); ++i) out_ << "  [" << i + 1 << "] = " << CString(g_.field_names[i]) << ",\n";
    out_ << "};\n\nstatic const TSFieldMapSlice ts_field_map_slices[PRODUCTION_ID_COUNT] = {\n";
    std::ostringstream entries;
    int index = 0;
    for (size_t id = 0; id < production_keys_.size(); ++id) {
      const auto& fields = production_keys_[id].second;
      if (fields.empty()) continue;
      out_ << "  [" << id << "] = {.index = " << index << ", .length = " << fields.size() << "},\n";
      for (const auto& f : fields) {
        entries << "  {" << f.field_id << ", " << f.child_index << (f.inherited ? ", .inherited = true" : "") << "},\n";
        ++index;
      }
    }
    if (index == 0) entries << "  {0, 0, false},\n";
    out_ << "};\n\nstatic const TSFieldMapEntry ts_field_map_entries[] = {\n" << entries.str() << "};\n\n";
  }

  void EmitAliases() {
    out_ << "static const TSSymbol ts_alias_sequences[PRODUCTION_ID_COUNT][MAX_ALIAS_SEQUENCE_LENGTH] = {\n  [0] = {0},\n";
    for (size_t id = 1; id < production_keys_.size(); ++id) {
      const auto& seq = production_keys_[id].first;
      if (seq.empty()) continue;
      out_ << "  [" << id << "] = {";
      for (size_t i = 0; i < seq.size(); ++i)
        if (seq[i]) out_ << "[" << i << "] = " << seq[i] << ", ";
      out_ << "},\n";
    }
    out_ << "};\n\n";
    // Non-terminals that appear under another name: the symbol, then every
    // name it can take, itself first.
    std::map<int, std::set<int>> names;
    for (const auto& p : g_.productions)
      for (const auto& s : p.steps)
        if (s.alias >= 0 && !g_.IsTerminal(s.symbol)) names[s.symbol].insert(s.alias);
    out_ << "static const uint16_t ts_non_terminal_alias_map[] = {\n";
    for (const auto& [sym, aliases] : names) {
      out_ << "  " << sym << ", " << aliases.size() + 1 << ",\n    " << g_.symbols[sym].public_id << ",\n";
      for (int a : aliases) out_ << "    " << a << ",\n";
    }
    out_ << "  0,\n};\n\n";
  }

  void EmitPrimaryStates() {
    out_ << "static const TSStateId ts_primary_state_ids[STATE_COUNT] = {\n";
    for (size_t s = 0; s < t_.states.size(); ++s) out_ << "  [" << s << "] = " << (s == 0 ? 0 : t_.states[s].core_id) << ",\n";
    out_ << "};\n\n";
  }

  // Large classes (Unicode categories) become a balanced binary search over
  // their ranges, unrolled into comparisons with constants, one function per
  // distinct class. Comparisons are signed: negative values are no members.
  std::string CharSetFunction(const CharSet& chars, int token) {
    auto it = char_set_names_.find(chars);
    if (it != char_set_names_.end()) return it->second;
    std::string base = "sym_" + Identifier(token < 0 ? "separator" : g_.symbols[token].name) + "_character_set_";
    std::string name = base + std::to_string(++char_set_counts_[base]);
    char_set_names_.emplace(chars, name);
    char_set_list_.emplace_back(name, chars);
    std::string search;
    SearchExpression(chars.ranges(), 0, chars.ranges().size(), INT32_MIN, INT32_MAX, 0, search);
    char_sets_ << "static inline bool " << name << "(int32_t c) {\n  return " << search << ";\n}\n\n";
    return name;
  }

  static std::string Identifier(const std::string& name) {
    std::string out;
    for (unsigned char c : name) out += std::isalnum(c) || c == '_' ? static_cast<char>(c) : '_';
    return out;
  }

  static std::string LexLabel(size_t state) { return "lex_state_" + std::to_string(state); }

  // Reading on for a run, a state accepts only another word of the run,
  // whose token is set already.
  static bool Accepting(const LexState& st) { return st.run_cont ? st.run_next >= 0 : st.accept >= 0; }

  // A move back into the same state is a loop in place: the body of a word
  // (the state's own entry has nothing to repeat: no test for the end of
  // the input, no mark to move), or the separators a start state skips
  // before a token, looped over ahead of the state's other tests (no mark
  // to move in a state that accepts nothing, and the end of the input is no
  // separator). At most one move of a state loops in place.
  static bool LoopsInPlace(const LexState& st, size_t s, const LexTransition& tr) {
    if (tr.target != static_cast<int>(s)) return false;
    if (!tr.skip) return !st.accept_end;
    if (Accepting(st) || st.run_stop) return false;
    for (const auto& other : st.transitions)
      if (other.target == static_cast<int>(s) && !other.skip) return false;
    return true;
  }

  std::string MoveCondition(const LexTransition& tr) {
    return tr.chars.ranges().size() > kInlineRanges ? CharSetFunction(tr.chars, tr.token) + "(lookahead)"
                                                    : Condition(tr.chars);
  }

  std::string LexFunction(const char* name, const std::vector<LexState>& states) {
    std::ostringstream out;
    // A move jumps straight to the code of its target state: the switch is
    // taken once per token, at the start state. Dispatching every character
    // through the switch was one indirect jump per character, hard to
    // predict, and a few instructions more.
    std::vector<bool> entered(states.size());
    for (size_t s = 0; s < states.size(); ++s) {
      for (const auto& tr : states[s].transitions)
        if (!LoopsInPlace(states[s], s, tr)) entered[tr.target] = true;
      if (states[s].run_next >= 0) entered[states[s].run_next] = true;
    }
    out << "static bool " << name << "(TSLexer *lexer, TSStateId state) {\n  bool result = false;\n"
        << "  int32_t lookahead = lexer->lookahead;\n  switch (state) {\n";
    for (size_t s = 0; s < states.size(); ++s) {
      const LexState& st = states[s];
      out << "    case " << s << ":\n";
      if (entered[s]) out << "    " << LexLabel(s) << ":\n";
      for (const auto& tr : st.transitions)
        if (tr.skip && LoopsInPlace(st, s, tr))
          out << "      while (" << MoveCondition(tr)
              << ") {\n        lexer->advance(lexer, true);\n        lookahead = lexer->lookahead;\n      }\n";
      // Only states that accept the end ask for it: a call less per
      // character elsewhere (the lookahead at the end is 0, which no class
      // holds).
      if (st.accept_end) out << "      if (lexer->eof(lexer)) {\n        ACCEPT_TOKEN(ts_builtin_sym_end);\n        END_STATE();\n      }\n";
      // An accepting state marks the token's end only where the match can
      // stop here: when it ends, or before a move into a state that accepts
      // nothing (the automaton may fail there and fall back to this token).
      // A move into an accepting state leaves the mark to that state: one
      // call less per character of a long token.
      if (st.run_stop) {
        out << "      END_STATE();\n";
        continue;
      }
      const bool accepts = Accepting(st);
      if (accepts && !st.run_cont) out << "      result = true;\n      lexer->result_symbol = " << st.accept << ";\n";
      for (const auto& tr : st.transitions) {
        if (tr.skip || !LoopsInPlace(st, s, tr)) continue;
        out << "      while (" << MoveCondition(tr) << ") {\n        lexer->advance(lexer, false);\n        lookahead = lexer->lookahead;\n      }\n";
      }
      for (const auto& tr : st.transitions) {
        if (LoopsInPlace(st, s, tr)) continue;
        std::string cond = MoveCondition(tr);
        std::string move = std::string("{\n        lexer->advance(lexer, ") + (tr.skip ? "true" : "false") +
                           ");\n        lookahead = lexer->lookahead;\n        goto " + LexLabel(tr.target) + ";\n      }";
        if (accepts && (tr.skip || !Accepting(states[tr.target])))
          move = "{\n        lexer->mark_end(lexer);\n        " + move + "\n      }";
        out << "      if (" << cond << ") " << move << "\n";
      }
      if (accepts) out << "      lexer->mark_end(lexer);\n";
      // The end of a word of a run: read on for the next word from here.
      if (st.run_next >= 0) {
        out << "      goto " << LexLabel(st.run_next) << ";\n";
      } else {
        out << "      END_STATE();\n";
      }
    }
    out << "    default:\n      return false;\n  }\n}\n\n";
    return out.str();
  }

  void EmitLexer() {
    std::string main = LexFunction("ts_lex", l_.states);
    std::string keywords = l_.keywords.empty() ? "" : LexFunction("ts_lex_keywords", l_.keyword_states);
    out_ << char_sets_.str() << main << keywords;
  }

  void EmitLexModes() {
    out_ << "static const TSLexMode ts_lex_modes[STATE_COUNT] = {\n";
    for (size_t s = 0; s < t_.states.size(); ++s) {
      out_ << "  [" << s << "] = {.lex_state = " << l_.start_states[l_.context_of_parse_state[s]];
      if (l_.external_state_of_parse_state[s]) out_ << ", .external_lex_state = " << l_.external_state_of_parse_state[s];
      out_ << "},\n";
    }
    out_ << "};\n\n";
  }

  std::string ActionText(const ParseAction& a) const {
    switch (a.kind) {
      case ParseAction::kShift:
        return (a.repetition ? "SHIFT_REPEAT(" : "SHIFT(") + std::to_string(a.state) + ")";
      case ParseAction::kShiftExtra:
        return "SHIFT_EXTRA()";
      case ParseAction::kAccept:
        return "ACCEPT_INPUT()";
      case ParseAction::kRecover:
        return "RECOVER()";
      case ParseAction::kReduce: {
        const auto& p = g_.productions[a.production];
        const int symbol = t_.reduce_as.empty() || t_.reduce_as[p.lhs] < 0 ? p.lhs : t_.reduce_as[p.lhs];
        std::string out = "REDUCE(" + std::to_string(symbol) + ", " + std::to_string(p.steps.size());
        if (p.dynamic_precedence) out += ", .dynamic_precedence = " + std::to_string(p.dynamic_precedence);
        return out + ", .production_id = " + std::to_string(production_id_[a.production]) + ")";
      }
    }
    return "";
  }

  int ActionIndex(int terminal, const std::vector<ParseAction>& acts) {
    bool reusable = !g_.IsExternal(terminal) && !l_.token_conflicts[terminal];
    std::string key = std::string(reusable ? "r" : "-");
    for (const auto& a : acts) key += ActionText(a) + ";";
    auto it = action_index_.find(key);
    if (it != action_index_.end()) return it->second;
    int index = next_action_index_;
    action_index_[key] = index;
    actions_ << "  [" << index << "] = {.entry = {.count = " << acts.size() << ", .reusable = " << (reusable ? "true" : "false")
             << "}},";
    for (const auto& a : acts) actions_ << " " << ActionText(a) << ",";
    actions_ << "\n";
    next_action_index_ += 1 + static_cast<int>(acts.size());
    return index;
  }

  std::map<int, int> Row(const ParseState& st) {
    std::map<int, int> row;
    for (const auto& [t, acts] : st.actions) row[t] = ActionIndex(t, acts);
    for (const auto& [sym, target] : st.gotos) row[sym] = target;
    return row;
  }

  void EmitParseTables() {
    actions_ << "  [0] = {.entry = {.count = 0, .reusable = false}},\n";
    next_action_index_ = 1;
    out_ << "static const uint16_t ts_parse_table[LARGE_STATE_COUNT][SYMBOL_COUNT] = {\n";
    for (int s = 0; s < LargeStateCount(); ++s) {
      out_ << "  [" << s << "] = {\n";
      for (const auto& [sym, value] : Row(t_.states[s])) out_ << "    [" << sym << "] = " << value << ",\n";
      out_ << "  },\n";
    }
    out_ << "};\n\n";
    std::ostringstream small, map;
    std::map<std::vector<uint16_t>, size_t> rows;
    size_t offset = 0;
    for (size_t s = LargeStateCount(); s < t_.states.size(); ++s) {
      std::map<int, std::vector<int>> groups;  // value -> symbols
      for (const auto& [sym, value] : Row(t_.states[s])) groups[value].push_back(sym);
      std::vector<uint16_t> data{static_cast<uint16_t>(groups.size())};
      // The runtime scans a compressed row group by group until it finds the
      // symbol. Every reduction looks up a goto, so gotos come first; then
      // the larger groups (a reduction on many lookaheads is where most
      // look-ups of a state land).
      std::vector<std::pair<int, std::vector<int>>> ordered(groups.begin(), groups.end());
      std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
        bool a_goto = !g_.IsTerminal(a.second.front()), b_goto = !g_.IsTerminal(b.second.front());
        if (a_goto != b_goto) return a_goto;
        return a.second.size() > b.second.size();
      });
      for (const auto& [value, syms] : ordered) {
        data.push_back(static_cast<uint16_t>(value));
        data.push_back(static_cast<uint16_t>(syms.size()));
        for (int sym : syms) data.push_back(static_cast<uint16_t>(sym));
      }
      auto it = rows.find(data);
      if (it == rows.end()) {
        it = rows.emplace(data, offset).first;
        small << "  [" << offset << "] =";
        for (uint16_t v : data) small << " " << v << ",";
        small << "\n";
        offset += data.size();
      }
      map << "  [" << s - LargeStateCount() << "] = " << it->second << ",\n";
    }
    if (offset == 0) small << "  0,\n";
    if (t_.states.size() <= static_cast<size_t>(LargeStateCount())) map << "  0,\n";
    out_ << "static const uint16_t ts_small_parse_table[] = {\n" << small.str() << "};\n\n";
    out_ << "static const uint32_t ts_small_parse_table_map[] = {\n" << map.str() << "};\n\n";
    CheckLimit(static_cast<size_t>(next_action_index_), "parse action slots");
    out_ << "static const TSParseActionEntry ts_parse_actions[] = {\n" << actions_.str() << "};\n\n";
  }

  void EmitExternalScanner() {
    if (g_.external_count == 0) return;
    out_ << "static const TSSymbol ts_external_scanner_symbol_map[EXTERNAL_TOKEN_COUNT] = {\n";
    for (int i = 0; i < g_.external_count; ++i) out_ << "  [" << i << "] = " << g_.first_external() + i << ",\n";
    out_ << "};\n\nstatic const bool ts_external_scanner_states[" << l_.external_states.size()
         << "][EXTERNAL_TOKEN_COUNT] = {\n";
    for (size_t r = 0; r < l_.external_states.size(); ++r) {
      out_ << "  [" << r << "] = {";
      for (int i = 0; i < g_.external_count; ++i)
        if (l_.external_states[r][i]) out_ << "[" << i << "] = true, ";
      out_ << "},\n";
    }
    out_ << "};\n\n";
    std::string p = "tree_sitter_" + g_.name + "_external_scanner_";
    out_ << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
         << "void *" << p << "create(void);\n"
         << "void " << p << "destroy(void *);\n"
         << "bool " << p << "scan(void *, TSLexer *, const bool *);\n"
         << "unsigned " << p << "serialize(void *, char *);\n"
         << "void " << p << "deserialize(void *, const char *, unsigned);\n"
         << "#ifdef __cplusplus\n}\n#endif\n\n";
  }

  void EmitLanguage() {
    std::string p = "tree_sitter_" + g_.name + "_external_scanner_";
    out_ << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
         << "__attribute__((visibility(\"default\"))) const TSLanguage *tree_sitter_" << g_.name << "(void);\n"
         << "const TSLanguage *tree_sitter_" << g_.name << "(void) {\n"
         << "  static const TSLanguage language = {\n"
         << "    .version = LANGUAGE_VERSION,\n"
         << "    .symbol_count = SYMBOL_COUNT,\n"
         << "    .alias_count = ALIAS_COUNT,\n"
         << "    .token_count = TOKEN_COUNT,\n"
         << "    .external_token_count = EXTERNAL_TOKEN_COUNT,\n"
         << "    .state_count = STATE_COUNT,\n"
         << "    .large_state_count = LARGE_STATE_COUNT,\n"
         << "    .production_id_count = PRODUCTION_ID_COUNT,\n"
         << "    .field_count = FIELD_COUNT,\n"
         << "    .max_alias_sequence_length = MAX_ALIAS_SEQUENCE_LENGTH,\n"
         << "    .parse_table = &ts_parse_table[0][0],\n"
         << "    .small_parse_table = ts_small_parse_table,\n"
         << "    .small_parse_table_map = ts_small_parse_table_map,\n"
         << "    .parse_actions = ts_parse_actions,\n"
         << "    .symbol_names = ts_symbol_names,\n"
         << "    .field_names = ts_field_names,\n"
         << "    .field_map_slices = ts_field_map_slices,\n"
         << "    .field_map_entries = ts_field_map_entries,\n"
         << "    .symbol_metadata = ts_symbol_metadata,\n"
         << "    .public_symbol_map = ts_symbol_map,\n"
         << "    .alias_map = ts_non_terminal_alias_map,\n"
         << "    .alias_sequences = &ts_alias_sequences[0][0],\n"
         << "    .lex_modes = ts_lex_modes,\n"
         << "    .lex_fn = ts_lex,\n"
         << "    .keyword_lex_fn = " << (l_.keywords.empty() ? "NULL" : "ts_lex_keywords") << ",\n"
         << "    .keyword_capture_token = " << (l_.keywords.empty() ? 0 : g_.word_token) << ",\n";
    if (g_.external_count > 0) {
      out_ << "    .external_scanner = {\n"
           << "      &ts_external_scanner_states[0][0],\n"
           << "      ts_external_scanner_symbol_map,\n"
           << "      " << p << "create,\n"
           << "      " << p << "destroy,\n"
           << "      " << p << "scan,\n"
           << "      " << p << "serialize,\n"
           << "      " << p << "deserialize,\n"
           << "    },\n";
    }
    out_ << "    .primary_state_ids = ts_primary_state_ids,\n"
         << "  };\n  return &language;\n}\n"
         << "#ifdef __cplusplus\n}\n#endif\n";
  }

  const SyntaxGrammar& g_;
  const ParseTable& t_;
  const LexTable& l_;
  std::ostream& out_;
  std::vector<std::pair<std::vector<int>, std::vector<FieldEntry>>> production_keys_;
  std::vector<int> production_id_;
  std::map<std::string, int> action_index_;
  std::map<CharSet, std::string> char_set_names_;
  std::map<std::string, int> char_set_counts_;
  std::vector<std::pair<std::string, CharSet>> char_set_list_;
  std::ostringstream char_sets_;
  std::ostringstream actions_;
  int next_action_index_ = 0;
};

}  // namespace

EmitSummary EmitC(const SyntaxGrammar& grammar, const ParseTable& table, const LexTable& lex, std::ostream& out) {
  return Emitter(grammar, table, lex, out).Run();
}

}  // namespace tarn::gen
