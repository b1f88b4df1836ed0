#include "lex_table.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "nfa.h"

namespace tarn::gen {
namespace {

class Builder {
 public:
  Builder(const SyntaxGrammar& g, const ParseTable& t, const TokenConflicts& conflicts)
      : g_(g), table_(t), conflicts_(conflicts) {
    // Keywords leave the main lexer, so there they conflict with nothing.
    for (int k : conflicts_.keywords) {
      for (size_t u = 0; u < conflicts_.matrix.size(); ++u) conflicts_.matrix[k][u] = conflicts_.matrix[u][k] = false;
      conflicts_.separator[k] = false;
    }
    out_.keywords = conflicts_.keywords;
    // Reuse across lexical contexts is safe only for a token that no other
    // token could take part of (keywords and their word included).
    out_.token_conflicts.assign(g.token_count, true);
    out_.token_conflicts[0] = false;
    for (int a = 1; a < g.first_external(); ++a) {
      const auto& row = conflicts.matrix[a];
      out_.token_conflicts[a] = conflicts.separator[a] || std::find(row.begin(), row.end(), true) != row.end();
    }
  }

  LexTable Run() {
    int internal_end = g_.first_external();
    token_start_.assign(internal_end, -1);
    for (int tok = 1; tok < internal_end; ++tok) token_start_[tok] = nfa_.BuildToken(*g_.symbols[tok].lex_rule, tok);
    if (g_.separator) separator_start_ = nfa_.BuildToken(*g_.separator, kSeparator);
    FindRuns();
    AssignContexts();
    AssignExternalStates();
    out_.states.resize(dfa_[0].size());
    return std::move(out_);
  }

 private:
  bool IsInternalToken(int t) const { return t > 0 && t < g_.first_external(); }

  bool Conflict(int a, int b) const { return conflicts_.Conflict(a, b); }

  // ------------------------------------------------------------ contexts

  bool IsKeyword(int t) const { return std::binary_search(out_.keywords.begin(), out_.keywords.end(), t); }

  std::vector<int> ValidTokens(const ParseState& st) const {
    std::vector<int> tokens;
    bool word = false;
    for (const auto& [t, acts] : st.actions) {
      if ((t == 0 || IsInternalToken(t)) && !g_.symbols[t].is_extra) {
        if (IsKeyword(t)) word = true; else tokens.push_back(t);
      }
    }
    if (word && std::find(tokens.begin(), tokens.end(), g_.word_token) == tokens.end()) tokens.push_back(g_.word_token);
    for (int e : g_.extra_tokens) {
      if (!IsInternalToken(e)) continue;
      bool clash = !g_.extras_everywhere &&
                   std::any_of(tokens.begin(), tokens.end(), [&](int t) { return Conflict(e, t); });
      if (!clash) tokens.push_back(e);
    }
    std::sort(tokens.begin(), tokens.end());
    return tokens;
  }

  // Error recovery lexes as many tokens as it can. In id order, a token is
  // taken unless it conflicts with a token already taken that it never
  // shares a parse state with (tokens that do share one are kept apart by
  // the grammar's own lexing already), or it can start like a separator.
  std::vector<int> ErrorTokens() const {
    int n = g_.first_external();
    std::vector<std::vector<bool>> valid_in(n, std::vector<bool>(table_.states.size(), false));
    for (size_t s = 1; s < table_.states.size(); ++s)
      for (const auto& [t, _] : table_.states[s].actions)
        if (IsInternalToken(t)) valid_in[t][s] = true;
    auto coincident = [&](int a, int b) {
      for (size_t s = 1; s < table_.states.size(); ++s)
        if (valid_in[a][s] && valid_in[b][s]) return true;
      return false;
    };
    std::vector<int> tokens{0};
    for (int t = 1; t < n; ++t) {
      if (IsKeyword(t) || conflicts_.separator[t]) continue;
      bool clash = std::any_of(tokens.begin(), tokens.end(),
                               [&](int u) { return Conflict(t, u) && !coincident(t, u) && !WinsTie(t, u) && !WinsTie(u, t); });
      if (!clash) tokens.push_back(t);
    }
    return tokens;
  }

  // An exact text that a pattern matches in full, and only in full (the
  // pattern matches no proper prefix of it and no longer text that begins
  // with it), can stand beside that pattern in the error context: the two
  // meet only on that one text, where the literal wins the tie as it does
  // wherever both are valid ("true" beside a case-blind TRUE keyword),
  // whichever of the two was taken first.
  bool WinsTie(int t, int u) const {
    if (!g_.symbols[t].is_string || g_.symbols[u].is_string || !Preferred(t, u)) return false;
    auto owned = [&](const std::vector<int>& states, int owner) {
      return std::any_of(states.begin(), states.end(), [&](int x) { return nfa_[x].owner == owner; });
    };
    auto accepts = [&](const StateSet& set, int token) {
      return std::any_of(set.begin(), set.end(), [&](int x) { return nfa_[x].accept == token; });
    };
    StateSet set = nfa_.Closure({token_start_[t], token_start_[u]});
    for (size_t step = 0; step < 4096; ++step) {
      auto moves = nfa_.Moves(set);
      if (accepts(set, t)) {
        if (!accepts(set, u)) return false;
        return std::none_of(moves.begin(), moves.end(), [&](const auto& m) { return owned(m.second, u); });
      }
      if (accepts(set, u)) return false;
      auto next = std::find_if(moves.begin(), moves.end(), [&](const auto& m) { return owned(m.second, t); });
      if (next == moves.end() || !owned(next->second, u)) return false;
      std::vector<int> seeds;
      for (int x : next->second)
        if (nfa_[x].owner == t || nfa_[x].owner == u) seeds.push_back(x);
      set = nfa_.Closure(seeds);
    }
    return false;
  }

  // Two token sets may share a context when no token that one adds to the
  // other conflicts with the other's tokens or starts like a separator:
  // valid input then yields the same tokens in the shared context.
  bool CanMerge(const std::vector<int>& group, const std::vector<int>& set) const {
    auto adds_safely = [&](const std::vector<int>& from, const std::vector<int>& into) {
      for (int a : from) {
        if (std::binary_search(into.begin(), into.end(), a)) continue;
        if (a > 0 && conflicts_.separator[a]) return false;
        for (int b : into)
          if (Conflict(a, b)) return false;
      }
      return true;
    };
    return adds_safely(set, group) && adds_safely(group, set);
  }

  // ------------------------------------------------------------ runs

  // A run: inside a rule made of one hidden token T alone (a sentence of
  // words), the T's after the first are one token of the lexer. Each T
  // costs the runtime a leaf, a shift and its bookkeeping, and the T's are
  // hidden, so one T spanning several words leaves the visible tree as it
  // is. A parse state lexes runs when
  // - it is entered by the first T of such a rule, shifted from a state not
  //   entered by T (which lexes that word alone);
  // - it stays inside rules made of T alone: it shifts T only, reduces and
  //   goes to such rules only (extras aside), and on T it reduces nothing
  //   but repetitions, so the next T continues the same rule;
  // - its action on T is one shift, and every state reached from there over
  //   T and those rules is of the same kind, those entered by a shift of T
  //   (where word by word the next word would be lexed; after a goto the
  //   lookahead is in hand) with the same tokens as the run state.
  // A run state gets a context of its own, whose automaton reads on after a
  // word (see Expand and MarkRuns). The states after the run are not run
  // states: the token after a run is lexed in an ordinary context, which
  // the state after the whole rule shares, so that a re-parse that reuses
  // the rule's node whole can reuse that token too (a token lexed in a run
  // context is reused only in a run state).
  void FindRuns() {
    run_of_state_.assign(table_.states.size(), -1);
    const int n = static_cast<int>(g_.symbols.size());
    for (int t = 1; t < g_.first_external(); ++t) {
      const auto& info = g_.symbols[t];
      if (info.visible || info.is_extra || info.immediate || t == g_.word_token || IsKeyword(t)) continue;
      // Rules whose every production holds only T and such rules.
      std::vector<bool> only(n, false);
      bool any = false;
      for (int r = g_.token_count; r < n; ++r) only[r] = !g_.productions_of[r].empty();
      for (bool changed = true; changed;) {
        changed = false;
        for (int r = g_.token_count; r < n; ++r) {
          if (!only[r]) continue;
          for (int p : g_.productions_of[r])
            for (const auto& step : g_.productions[p].steps)
              if (step.symbol != t && (step.symbol < g_.token_count || !only[step.symbol])) only[r] = false;
          if (!only[r]) changed = true;
        }
      }
      for (int r = g_.token_count; r < n; ++r) any = any || only[r];
      if (!any) continue;
      auto inside = [&](int s) {
        const ParseState& st = table_.states[s];
        for (const auto& [tok, acts] : st.actions)
          for (const auto& a : acts) {
            if (a.kind == ParseAction::kShiftExtra) continue;
            if (a.kind == ParseAction::kShift) {
              if (tok != t) return false;
            } else if (a.kind == ParseAction::kReduce) {
              int lhs = g_.productions[a.production].lhs;
              if (!only[lhs]) return false;
              if (tok == t && g_.symbols[lhs].kind != SymbolKind::kAuxRepeat) return false;
            } else {
              return false;
            }
          }
        for (const auto& [sym, target] : st.gotos)
          if (!only[sym]) return false;
        return true;
      };
      std::vector<bool> entered_by_t(table_.states.size(), false);
      for (const auto& st : table_.states) {
        auto shift = st.actions.find(t);
        if (shift == st.actions.end()) continue;
        for (const auto& a : shift->second)
          if (a.kind == ParseAction::kShift) entered_by_t[a.state] = true;
      }
      // States entered by the first T of such a rule: shifted from a state
      // that was not itself entered by T.
      std::vector<bool> first(table_.states.size(), false);
      for (size_t p = 1; p < table_.states.size(); ++p) {
        auto shift = table_.states[p].actions.find(t);
        if (shift == table_.states[p].actions.end() || entered_by_t[p]) continue;
        for (const auto& a : shift->second)
          if (a.kind == ParseAction::kShift && !a.repetition) first[a.state] = true;
      }
      for (size_t s = 1; s < table_.states.size(); ++s) {
        if (!first[s] || !inside(static_cast<int>(s))) continue;
        auto it = table_.states[s].actions.find(t);
        if (it == table_.states[s].actions.end() || it->second.size() != 1 || it->second[0].kind != ParseAction::kShift ||
            it->second[0].repetition)
          continue;
        const std::vector<int> tokens = ValidTokens(table_.states[s]);
        // Every state reached over T and those rules stays inside them, and
        // those entered by a shift of T (where the next word is lexed; a goto
        // keeps the lookahead in hand) lex the same tokens.
        std::vector<std::pair<int, bool>> pending{{it->second[0].state, true}};
        std::set<std::pair<int, bool>> seen;
        bool ok = true;
        while (ok && !pending.empty()) {
          auto [x, lexes] = pending.back();
          pending.pop_back();
          if (!seen.insert({x, lexes}).second) continue;
          if (!inside(x) || (lexes && ValidTokens(table_.states[x]) != tokens)) ok = false;
          auto shift = table_.states[x].actions.find(t);
          if (shift != table_.states[x].actions.end())
            for (const auto& a : shift->second)
              if (a.kind == ParseAction::kShift && !a.repetition) pending.push_back({a.state, true});
          for (const auto& [sym, target] : table_.states[x].gotos) pending.push_back({target, false});
        }
        if (ok) run_of_state_[s] = t;
      }
    }
  }

  // Context 0 is the broad context of error recovery; it also serves every
  // state whose tokens it holds when its other tokens cannot change what
  // that state lexes. Other states share a context with the first one they
  // can merge with, else get their own.
  void AssignContexts() {
    std::vector<std::vector<int>> groups;
    out_.context_of_parse_state.assign(table_.states.size(), 0);
    for (size_t s = 0; s < table_.states.size(); ++s) {
      if (s == 0) {
        groups.push_back(ErrorTokens());
        run_token_.push_back(-1);
        continue;
      }
      std::vector<int> set = ValidTokens(table_.states[s]);
      if (run_of_state_[s] >= 0) {
        // A run context serves run states of the same token and tokens only.
        int chosen = -1;
        for (size_t gi = 1; gi < groups.size() && chosen < 0; ++gi)
          if (run_token_[gi] == run_of_state_[s] && groups[gi] == set) chosen = static_cast<int>(gi);
        if (chosen < 0) {
          chosen = static_cast<int>(groups.size());
          groups.push_back(set);
          run_token_.push_back(run_of_state_[s]);
        }
        out_.context_of_parse_state[s] = chosen;
        continue;
      }
      const auto& broad = groups[0];
      if (std::includes(broad.begin(), broad.end(), set.begin(), set.end()) && CanMerge(broad, set)) {
        out_.context_of_parse_state[s] = 0;
        continue;
      }
      int chosen = -1;
      for (size_t gi = 1; gi < groups.size() && chosen < 0; ++gi) {
        if (run_token_[gi] >= 0 || !CanMerge(groups[gi], set)) continue;
        std::vector<int> merged;
        std::set_union(groups[gi].begin(), groups[gi].end(), set.begin(), set.end(), std::back_inserter(merged));
        groups[gi] = std::move(merged);
        chosen = static_cast<int>(gi);
      }
      if (chosen < 0) {
        chosen = static_cast<int>(groups.size());
        groups.push_back(set);
        run_token_.push_back(-1);
      }
      out_.context_of_parse_state[s] = chosen;
    }
    out_.contexts = groups;
    out_.run_token = run_token_;
    run_next_of_context_.assign(groups.size(), -1);
    for (size_t gi = 0; gi < groups.size(); ++gi) out_.start_states.push_back(StartState(static_cast<int>(gi)));
    for (size_t gi = 0; gi < groups.size(); ++gi)
      if (run_token_[gi] >= 0)
        run_next_of_context_[gi] = DfaState({nfa_.Closure(Starts(static_cast<int>(gi), false)), false,
                                             static_cast<int>(gi), 0, static_cast<int>(gi), true});
    if (!out_.keywords.empty()) {
      std::vector<int> seeds;
      for (int k : out_.keywords) seeds.push_back(token_start_[k]);
      DfaState({nfa_.Closure(seeds), false, -1, 1});
    }
    while (!dfa_pending_.empty()) {
      auto [table, d] = dfa_pending_.front();
      dfa_pending_.pop_front();
      Expand(table, d);
    }
    MarkRuns();
  }

  // Reading on after a word of a run must never move the end past a text
  // that lexing it alone would take as another token: a word state of the
  // run extends the run only when no path from it leads to another
  // token's acceptance; a state that accepts another token, or a word
  // state with such a path, ends the run before the word.
  void MarkRuns() {
    auto& states = out_.states;
    const auto& keys = dfa_[0];
    std::vector<bool> other(states.size(), false);
    for (size_t d = 0; d < states.size(); ++d)
      if (keys[d].run_context >= 0 && keys[d].cont)
        other[d] = states[d].accept >= 0 && states[d].accept != out_.run_token[keys[d].run_context];
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t d = 0; d < states.size(); ++d) {
        if (other[d] || keys[d].run_context < 0 || !keys[d].cont) continue;
        for (const auto& tr : states[d].transitions)
          if (other[tr.target]) {
            other[d] = changed = true;
            break;
          }
      }
    }
    for (size_t d = 0; d < states.size(); ++d) {
      const DfaKey& key = keys[d];
      if (key.run_context < 0) continue;
      LexState& st = states[d];
      const int token = out_.run_token[key.run_context];
      const int next = run_next_of_context_[key.run_context];
      if (!key.cont) {
        if (st.accept == token) st.run_next = next;
        continue;
      }
      st.run_cont = true;
      if (st.accept == token && !other[d]) {
        st.run_next = next;
      } else if (st.accept >= 0) {
        st.run_stop = true;
        st.transitions.clear();
      }
    }
  }

  // ------------------------------------------------------------ automaton

  struct DfaKey {
    StateSet nfa;
    bool end_ok;
    int context;    // while separators may still be skipped, else -1
    int table = 0;  // 0: ts_lex, 1: the keyword lexer
    int run_context = -1;  // the run context this state lexes for, else -1
    bool cont = false;     // reading on after a word of the run
    auto operator<=>(const DfaKey&) const = default;
  };

  int DfaState(DfaKey key) {
    auto it = dfa_ids_.find(key);
    if (it != dfa_ids_.end()) return it->second;
    auto& states = dfa_[key.table];
    int id = static_cast<int>(states.size());
    dfa_ids_.emplace(key, id);
    dfa_pending_.push_back({key.table, id});
    states.push_back(std::move(key));
    return id;
  }

  std::vector<int> Starts(int context, bool after_separator) const {
    std::vector<int> seeds;
    for (int t : out_.contexts[context]) {
      if (t == 0) continue;
      if (after_separator && g_.symbols[t].immediate) continue;
      seeds.push_back(token_start_[t]);
    }
    if (separator_start_ >= 0) seeds.push_back(separator_start_);
    return seeds;
  }

  int StartState(int context) {
    const auto& tokens = out_.contexts[context];
    bool end_ok = std::binary_search(tokens.begin(), tokens.end(), 0);
    int run_context = out_.run_token[context] >= 0 ? context : -1;
    return DfaState({nfa_.Closure(Starts(context, false)), end_ok, context, 0, run_context, false});
  }

  bool Preferred(int a, int b) const {
    const auto& x = g_.symbols[a];
    const auto& y = g_.symbols[b];
    if (x.lex_precedence != y.lex_precedence) return x.lex_precedence > y.lex_precedence;
    if (x.is_string != y.is_string) return x.is_string;
    return a < b;
  }

  void Expand(int table, int d) {
    DfaKey key = dfa_[table][d];
    LexState st;
    st.accept_end = key.end_ok;
    for (int n : key.nfa) {
      int acc = nfa_[n].accept;
      if (acc > 0 && (st.accept < 0 || Preferred(acc, st.accept))) st.accept = acc;
    }
    // Once a token is complete, a move is pursued only when some token
    // that takes it has at least the complete token's lexical precedence;
    // tokens of lower precedence travel along on such a move (so a comment
    // can still outgrow a text word that stops early without being
    // complete). At equal precedence, where separators could still be
    // skipped, a move that does not continue the complete token is dropped.
    int floor = st.accept > 0 ? g_.symbols[st.accept].lex_precedence : INT32_MIN;
    auto moves = nfa_.Moves(key.nfa);
    bool has_separator_moves = false;
    for (auto& [chars, targets] : moves)
      for (int t : targets)
        if (nfa_[t].owner == kSeparator) has_separator_moves = true;
    for (auto& [chars, targets] : moves) {
      std::vector<int> tok, sep;
      int precedence = INT32_MIN;
      bool continues_accept = false;
      for (int t : targets) {
        int owner = nfa_[t].owner;
        if (owner == kSeparator) {
          sep.push_back(t);
          precedence = std::max(precedence, 0);
        } else {
          tok.push_back(t);
          precedence = std::max(precedence, g_.symbols[owner].lex_precedence);
          if (owner == st.accept) continues_accept = true;
        }
      }
      if (st.accept > 0) {
        if (tok.empty() || precedence < floor) continue;
        if (precedence == floor && has_separator_moves && !continues_accept) continue;
      }
      if (!tok.empty()) {
        // Where a separator character can also begin a token, the move is
        // no skip: the separator's path stays open inside the token's, and
        // a token reached through it spans the separators too.
        std::vector<int> seeds = tok;
        int context = -1;
        if (!sep.empty() && key.context >= 0) {
          context = key.context;
          StateSet after = nfa_.Closure(sep);
          seeds.insert(seeds.end(), after.begin(), after.end());
          if (std::any_of(after.begin(), after.end(), [&](int n) { return nfa_[n].accept == kSeparator; }))
            for (int s : Starts(key.context, true)) seeds.push_back(s);
        }
        int target = DfaState({nfa_.Closure(seeds), false, context, table, key.run_context, key.cont});
        int first = INT32_MAX;
        for (int t : tok) first = std::min(first, nfa_[t].owner);
        st.transitions.push_back({chars, target, false, first});
      } else if (!sep.empty() && key.context >= 0) {
        StateSet next = nfa_.Closure(sep);
        bool done = std::any_of(next.begin(), next.end(), [&](int n) { return nfa_[n].accept == kSeparator; });
        bool end_ok = false;
        if (done) {
          std::vector<int> seeds(next.begin(), next.end());
          for (int s : Starts(key.context, true)) seeds.push_back(s);
          next = nfa_.Closure(seeds);
          const auto& tokens = out_.contexts[key.context];
          end_ok = std::binary_search(tokens.begin(), tokens.end(), 0) && !key.cont;
        }
        // Reading on for a run takes separators into the run's text (they
        // lie between its words): no skip, which would move its start.
        int target = DfaState({next, end_ok, key.context, table, key.run_context, key.cont});
        st.transitions.push_back({chars, target, !key.cont, -1});
      }
    }
    auto& out = table == 0 ? out_.states : out_.keyword_states;
    out.resize(dfa_[table].size());
    out[d] = std::move(st);
  }

  void AssignExternalStates() {
    int ext = g_.external_count;
    out_.external_states.push_back(std::vector<bool>(ext, false));
    out_.external_state_of_parse_state.assign(table_.states.size(), 0);
    if (ext == 0) return;
    for (size_t s = 0; s < table_.states.size(); ++s) {
      std::vector<bool> row(ext, false);
      bool any = false;
      for (const auto& [t, acts] : table_.states[s].actions) {
        if (g_.IsExternal(t)) {
          row[t - g_.first_external()] = true;
          any = true;
        }
      }
      if (!any) continue;
      auto it = std::find(out_.external_states.begin(), out_.external_states.end(), row);
      out_.external_state_of_parse_state[s] = static_cast<int>(it - out_.external_states.begin());
      if (it == out_.external_states.end()) out_.external_states.push_back(row);
    }
  }

  const SyntaxGrammar& g_;
  const ParseTable& table_;
  Nfa nfa_;
  std::vector<int> token_start_;
  int separator_start_ = -1;
  TokenConflicts conflicts_;
  std::map<DfaKey, int> dfa_ids_;
  std::vector<int> run_of_state_;         // by parse state: the run token it lexes, or -1
  std::vector<int> run_token_;            // by context, while contexts are assigned
  std::vector<int> run_next_of_context_;  // by context: where a run reads on
  std::vector<DfaKey> dfa_[2];
  std::deque<std::pair<int, int>> dfa_pending_;
  LexTable out_;
};

}  // namespace

LexTable BuildLexTable(const SyntaxGrammar& grammar, const ParseTable& table, const TokenConflicts& conflicts) {
  return Builder(grammar, table, conflicts).Run();
}

}  // namespace tarn::gen
