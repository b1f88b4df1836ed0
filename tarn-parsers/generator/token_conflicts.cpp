#include "token_conflicts.h"

#include <algorithm>
#include <deque>
#include <set>

#include "nfa.h"

namespace tarn::gen {
namespace {

class Analyser {
 public:
  explicit Analyser(const SyntaxGrammar& g) : g_(g) {
    int n = g.first_external();
    token_start_.assign(n, -1);
    for (int t = 1; t < n; ++t) token_start_[t] = nfa_.BuildToken(*g.symbols[t].lex_rule, t);
    if (g.separator) separator_start_ = nfa_.BuildToken(*g.separator, kSeparator);
  }

  TokenConflicts Run() {
    int n = g_.first_external();
    TokenConflicts out;
    out.matrix.assign(n, std::vector<bool>(n, false));
    out.same_text.assign(n, std::vector<bool>(n, false));
    out.separator.assign(n, false);
    for (int a = 1; a < n; ++a) {
      out.separator[a] = StartsLikeSeparator(a);
      for (int b = a + 1; b < n; ++b) {
        auto [conflict, same] = Compare(a, b);
        out.matrix[a][b] = out.matrix[b][a] = conflict;
        out.same_text[a][b] = out.same_text[b][a] = same;
      }
    }
    int word = g_.word_token;
    if (word > 0 && word < n) {
      std::vector<int> candidates;
      for (int t = 1; t < n; ++t)
        if (t != word && !g_.symbols[t].is_extra && WordIncludes(word, t)) candidates.push_back(t);
      // The keyword lexer gives one token per word, whatever the parse
      // state: two keywords that share a text (a case-blind "true" and an
      // exact one) would lose the other wherever it is the valid one. Such
      // tokens stay in the main lexer, which lexes each state's own.
      for (int t : candidates) {
        bool shared = std::any_of(candidates.begin(), candidates.end(), [&](int u) { return u != t && out.same_text[t][u]; });
        if (!shared) out.keywords.push_back(t);
      }
    }
    return out;
  }

 private:
  bool Accepts(const StateSet& s) const {
    return std::any_of(s.begin(), s.end(), [&](int n) { return nfa_[n].accept >= 0; });
  }

  // (conflict, same text): whether one token's text is matched by the other
  // or is a prefix of one of its texts, and whether some text is matched by
  // both in full.
  std::pair<bool, bool> Compare(int a, int b) const {
    std::set<std::pair<StateSet, StateSet>> seen;
    std::deque<std::pair<StateSet, StateSet>> work;
    auto push = [&](StateSet x, StateSet y) {
      if (x.empty() || y.empty()) return;
      auto key = std::make_pair(std::move(x), std::move(y));
      if (seen.insert(key).second) work.push_back(key);
    };
    push(nfa_.Closure({token_start_[a]}), nfa_.Closure({token_start_[b]}));
    bool conflict = false;
    while (!work.empty()) {
      auto [x, y] = work.front();
      work.pop_front();
      bool ax = Accepts(x), ay = Accepts(y);
      if (ax && ay) return {true, true};
      conflict |= ax || ay;
      for (const auto& [cx, tx] : nfa_.Moves(x))
        for (const auto& [cy, ty] : nfa_.Moves(y))
          if (!cx.Intersect(cy).Empty()) push(nfa_.Closure(tx), nfa_.Closure(ty));
    }
    return {conflict, false};
  }

  bool StartsLikeSeparator(int t) const {
    if (separator_start_ < 0) return false;
    CharSet first_sep, first_tok;
    for (const auto& [c, _] : nfa_.Moves(nfa_.Closure({separator_start_}))) first_sep.Add(c);
    for (const auto& [c, _] : nfa_.Moves(nfa_.Closure({token_start_[t]}))) first_tok.Add(c);
    return !first_sep.Intersect(first_tok).Empty();
  }

  // Whether every text `token` matches is matched by `word` too.
  bool WordIncludes(int word, int token) const {
    std::set<std::pair<StateSet, StateSet>> seen;
    std::deque<std::pair<StateSet, StateSet>> work;
    auto start = std::make_pair(nfa_.Closure({token_start_[token]}), nfa_.Closure({token_start_[word]}));
    seen.insert(start);
    work.push_back(start);
    while (!work.empty()) {
      auto [x, y] = work.front();
      work.pop_front();
      if (Accepts(x) && !Accepts(y)) return false;
      auto word_moves = y.empty() ? std::vector<std::pair<CharSet, std::vector<int>>>{} : nfa_.Moves(y);
      for (const auto& [cx, tx] : nfa_.Moves(x)) {
        CharSet covered;
        for (const auto& [cy, ty] : word_moves) {
          CharSet both = cx.Intersect(cy);
          if (both.Empty()) continue;
          covered.Add(both);
          auto next = std::make_pair(nfa_.Closure(tx), nfa_.Closure(ty));
          if (seen.insert(next).second) work.push_back(next);
        }
        if (!cx.Minus(covered).Empty()) return false;
      }
    }
    return true;
  }

  const SyntaxGrammar& g_;
  Nfa nfa_;
  std::vector<int> token_start_;
  int separator_start_ = -1;
};

}  // namespace

TokenConflicts ComputeTokenConflicts(const SyntaxGrammar& grammar) { return Analyser(grammar).Run(); }

}  // namespace tarn::gen
