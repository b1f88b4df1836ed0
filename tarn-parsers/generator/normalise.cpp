#include "syntax_grammar.h"

#include <algorithm>
#include <map>
#include <set>

namespace tarn::gen {
namespace {

constexpr size_t kMaxAlternatives = 4096;

bool IsLexicalNode(const Rule& r) {
  return r.kind == RuleKind::kString || r.kind == RuleKind::kPattern || r.kind == RuleKind::kToken ||
         r.kind == RuleKind::kImmediate;
}

uint32_t NextCodePoint(const std::string& s, size_t& pos) {
  unsigned char b0 = static_cast<unsigned char>(s[pos]);
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  if (extra == 0 || pos + extra >= s.size()) {
    ++pos;
    return b0;
  }
  uint32_t cp = b0 & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += extra + 1;
  return cp;
}

// Turns a token's rule into the pure character-level form the NFA reads.
RulePtr ToLexRule(const Rule& r, const std::string& where) {
  switch (r.kind) {
    case RuleKind::kString: {
      std::vector<RulePtr> chars;
      for (size_t pos = 0; pos < r.text.size();) chars.push_back(Rule::Class(CharSet::Single(NextCodePoint(r.text, pos))));
      return chars.size() == 1 ? chars[0] : Rule::Make(RuleKind::kSeq, chars);
    }
    case RuleKind::kPattern:
      return r.members[0];
    case RuleKind::kCharClass:
    case RuleKind::kBlank:
      return std::make_shared<Rule>(r);
    case RuleKind::kSeq:
    case RuleKind::kChoice:
    case RuleKind::kRepeat1: {
      std::vector<RulePtr> members;
      for (const auto& m : r.members) members.push_back(ToLexRule(*m, where));
      return Rule::Make(r.kind, members);
    }
    case RuleKind::kToken:
    case RuleKind::kImmediate:
    case RuleKind::kPrec:
      return ToLexRule(*r.members[0], where);
    default:
      throw GrammarError("in " + where + ": a token body may hold only strings, patterns and token operators");
  }
}

bool MatchesEmpty(const Rule& r) {
  switch (r.kind) {
    case RuleKind::kBlank: return true;
    case RuleKind::kCharClass: return false;
    case RuleKind::kSeq: return std::all_of(r.members.begin(), r.members.end(), [](const RulePtr& m) { return MatchesEmpty(*m); });
    case RuleKind::kChoice: return std::any_of(r.members.begin(), r.members.end(), [](const RulePtr& m) { return MatchesEmpty(*m); });
    case RuleKind::kRepeat1: return MatchesEmpty(*r.members[0]);
    default: return false;
  }
}

class Normaliser {
 public:
  explicit Normaliser(const InputGrammar& in) : in_(in) {}

  SyntaxGrammar Run() {
    g_.name = in_.name;
    ExtractTokens();
    NumberSymbols();
    for (size_t i = 0; i < syntactic_.size(); ++i) FlattenRule(syntactic_[i]);
    InlineRules();
    ResolveExtras();
    RenameAlwaysAliasedTokens();
    RenameRulesAliasedAsOtherRules();
    ResolveAliases();
    AssignPublicSymbols();
    ResolveFields();
    ResolveConflicts();
    g_.productions_of.assign(g_.symbols.size(), {});
    for (size_t p = 0; p < g_.productions.size(); ++p) {
      g_.productions_of[g_.productions[p].lhs].push_back(static_cast<int>(p));
      g_.max_production_length = std::max<int>(g_.max_production_length, g_.productions[p].steps.size());
    }
    return std::move(g_);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) { throw GrammarError(in_.name + ": " + what); }

  // ------------------------------------------------------------ tokens

  SymbolInfo MakeToken(const Rule& node, const std::string& where) {
    SymbolInfo t;
    t.kind = SymbolKind::kToken;
    const Rule* inner = &node;
    while (inner->kind == RuleKind::kToken || inner->kind == RuleKind::kImmediate || inner->kind == RuleKind::kPrec) {
      if (inner->kind == RuleKind::kImmediate) t.immediate = true;
      if (inner->kind == RuleKind::kPrec) t.lex_precedence = inner->precedence;
      inner = inner->members[0].get();
    }
    t.is_string = inner->kind == RuleKind::kString;
    t.lex_rule = ToLexRule(*inner, where);
    // A token of zero width would stall the lexer.
    if (MatchesEmpty(*t.lex_rule)) Fail("in " + where + ": a token that matches the empty string");
    return t;
  }

  void WalkForTokens(const Rule& r, const std::string& rule_name) {
    if (IsLexicalNode(r)) {
      std::string key = RuleKey(r);
      if (anon_by_key_.count(key)) return;
      SymbolInfo t = MakeToken(r, rule_name);
      if (r.kind == RuleKind::kString) {
        t.name = r.text;
        t.visible = true;
        t.named = false;
      } else {
        t.name = rule_name + "_token" + std::to_string(++token_counter_[rule_name]);
      }
      anon_by_key_[key] = static_cast<int>(tokens_.size());
      tokens_.push_back(t);
      return;
    }
    for (const auto& m : r.members) WalkForTokens(*m, rule_name);
  }

  void ExtractTokens() {
    for (size_t i = 0; i < in_.rules.size(); ++i) {
      const InputRule& rule = in_.rules[i];
      if (i > 0 && IsLexicalNode(*rule.body)) {
        SymbolInfo t = MakeToken(*rule.body, rule.name);
        t.name = rule.name;
        t.visible = rule.name[0] != '_';
        t.named = true;
        token_rule_[rule.name] = static_cast<int>(tokens_.size());
        tokens_.push_back(t);
      } else {
        syntactic_.push_back(static_cast<int>(i));
        WalkForTokens(*rule.body, rule.name);
      }
    }
  }

  void NumberSymbols() {
    SymbolInfo end;
    end.name = "end";
    end.kind = SymbolKind::kEnd;
    end.named = true;
    g_.symbols.push_back(end);
    for (auto& t : tokens_) g_.symbols.push_back(t);
    for (const auto& name : in_.externals) {
      SymbolInfo e;
      e.name = name;
      e.kind = SymbolKind::kExternal;
      e.visible = name[0] != '_';
      e.named = true;
      Define(name, static_cast<int>(g_.symbols.size()));
      g_.symbols.push_back(e);
    }
    g_.token_count = static_cast<int>(g_.symbols.size());
    g_.external_count = static_cast<int>(in_.externals.size());
    for (const auto& [name, index] : token_rule_) Define(name, index + 1);
    for (int i : syntactic_) {
      const InputRule& rule = in_.rules[i];
      SymbolInfo s;
      s.name = rule.name;
      s.kind = SymbolKind::kRule;
      s.visible = rule.name[0] != '_';
      // A hidden rule that is nothing but a repetition is that repetition
      // itself (no node of its own, not named).
      s.named = !IsBareRepetition(rule);
      Define(rule.name, static_cast<int>(g_.symbols.size()));
      g_.symbols.push_back(s);
    }
    g_.start_symbol = g_.token_count;
  }

  void Define(const std::string& name, int id) {
    if (!by_name_.emplace(name, id).second) Fail("'" + name + "' is both an external token and a rule");
  }

  int Lookup(const std::string& name, const std::string& where) {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) Fail("in " + where + ": undefined symbol '" + name + "'");
    return it->second;
  }

  // ------------------------------------------------------------ productions

  struct Alt {
    std::vector<Step> steps;
    int dynamic = 0;
    bool has_dynamic = false;
  };

  std::vector<Alt> Flatten(const Rule& r, const std::string& where, int rule_id) {
    switch (r.kind) {
      case RuleKind::kBlank:
        return {Alt{}};
      case RuleKind::kSymbol: {
        Alt a;
        a.steps.push_back(Step::Of(Lookup(r.text, where)));
        return {a};
      }
      case RuleKind::kString:
      case RuleKind::kPattern:
      case RuleKind::kToken:
      case RuleKind::kImmediate: {
        Alt a;
        a.steps.push_back(Step::Of(anon_by_key_.at(RuleKey(r)) + 1));
        return {a};
      }
      case RuleKind::kSeq: {
        std::vector<Alt> acc{Alt{}};
        for (const auto& m : r.members) {
          std::vector<Alt> part = Flatten(*m, where, rule_id), next;
          if (acc.size() * part.size() > kMaxAlternatives) Fail("in " + where + ": too many alternatives after expansion");
          for (const auto& a : acc) {
            for (const auto& b : part) {
              Alt c = a;
              c.steps.insert(c.steps.end(), b.steps.begin(), b.steps.end());
              if (b.has_dynamic && !c.has_dynamic) {
                c.dynamic = b.dynamic;
                c.has_dynamic = true;
              }
              next.push_back(std::move(c));
            }
          }
          acc = std::move(next);
        }
        return acc;
      }
      case RuleKind::kChoice: {
        std::vector<Alt> out;
        for (const auto& m : r.members) {
          auto part = Flatten(*m, where, rule_id);
          out.insert(out.end(), part.begin(), part.end());
        }
        if (out.size() > kMaxAlternatives) Fail("in " + where + ": too many alternatives after expansion");
        return out;
      }
      case RuleKind::kRepeat1: {
        Alt a;
        a.steps.push_back(Step::Of(RepeatSymbol(*r.members[0], where, rule_id)));
        return {a};
      }
      case RuleKind::kPrec: {
        auto alts = Flatten(*r.members[0], where, rule_id);
        for (auto& a : alts) {
          if (r.dynamic) {
            if (!a.has_dynamic) {
              a.dynamic = r.precedence;
              a.has_dynamic = true;
            }
            continue;
          }
          for (auto& s : a.steps) {
            if (s.has_precedence) continue;
            s.precedence = r.precedence;
            s.assoc = r.assoc;
            s.has_precedence = true;
          }
        }
        return alts;
      }
      case RuleKind::kField: {
        auto alts = Flatten(*r.members[0], where, rule_id);
        for (auto& a : alts)
          for (auto& s : a.steps)
            if (s.field.empty()) s.field = r.text;
        return alts;
      }
      case RuleKind::kAlias: {
        auto alts = Flatten(*r.members[0], where, rule_id);
        for (auto& a : alts)
          for (auto& s : a.steps)
            if (s.alias_name.empty()) {
              s.alias_name = r.text;
              s.alias_named = r.alias_named;
            }
        return alts;
      }
      case RuleKind::kCharClass:
        break;
    }
    Fail("in " + where + ": unexpected rule element");
  }

  // Repetitions become hidden rules in the binary shape R -> R R | body, one
  // per distinct body, named after the rule that first wrote it.
  int RepeatSymbol(const Rule& body, const std::string& where, int rule_id) {
    std::string key = RuleKey(body);
    auto it = repeat_by_key_.find(key);
    if (it != repeat_by_key_.end()) return it->second;
    int id = static_cast<int>(g_.symbols.size());
    SymbolInfo s;
    s.name = where + "_repeat" + std::to_string(++repeat_counter_[where]);
    s.kind = SymbolKind::kAuxRepeat;
    s.origin_rule = rule_id;
    g_.symbols.push_back(s);
    repeat_by_key_[key] = id;
    Production join;
    join.lhs = id;
    join.steps = {Step::Of(id), Step::Of(id)};
    join.is_repeat_join = true;
    g_.productions.push_back(join);
    auto alts = Distinct(Flatten(body, where, rule_id));
    if (rule_id == g_.start_symbol) AddGroups(id, alts);
    for (auto& a : alts) {
      if (a.steps.empty()) Fail("in " + where + ": a repetition whose body can be empty");
      Production p;
      p.lhs = id;
      p.steps = std::move(a.steps);
      p.dynamic_precedence = a.dynamic;
      g_.productions.push_back(std::move(p));
    }
    return id;
  }

  // The start rule's list of elements grows with the text, and the runtime
  // rebuilds every join R -> R R of a repetition in a re-parse (it marks
  // them fragile), shifting the elements one by one. So that list also
  // takes groups R -> e e ... e of up to kGroupSize elements, built while
  // more elements follow (a group yields to the next element): a group
  // starts and ends with an element, it is not fragile, and a re-parse
  // reuses it whole. Only for a body of one symbol with nothing attached.
  static constexpr int kGroupSize = 16;
  void AddGroups(int repetition, std::vector<Alt>& alts) {
    if (alts.size() != 1 || alts[0].steps.size() != 1 || alts[0].has_dynamic) return;
    Step& element = alts[0].steps[0];
    if (!element.field.empty() || !element.alias_name.empty() || element.has_precedence) return;
    element.precedence = -1;
    element.assoc = Assoc::kRight;
    element.has_precedence = true;
    for (int size = 2; size <= kGroupSize; ++size) {
      Production group;
      group.lhs = repetition;
      for (int i = 0; i < size; ++i) {
        Step step = Step::Of(element.symbol);
        step.precedence = -1;
        step.assoc = Assoc::kRight;
        step.has_precedence = true;
        group.steps.push_back(step);
      }
      g_.productions.push_back(std::move(group));
    }
  }

  // `inline a, b;`: hidden rules whose productions stand in for every use
  // of them, so that the runtime reduces no node of theirs (each reduction
  // costs as much as a node of the tree, and a hidden node shows nothing).
  // The rules keep their symbols, so the symbol table is unchanged; their
  // own productions are then never reached. A use may not carry a field or
  // an alias: the runtime's node look-up by field answers a field on a
  // hidden child with that child's first child, which no field on the
  // substituted steps would reproduce. Precedence on a use passes to the
  // substituted steps that have none.
  void InlineRules() {
    std::set<int> inlined;
    for (const auto& name : in_.inline_rules) {
      int id = Lookup(name, "inline");
      const SymbolInfo& s = g_.symbols[id];
      if (s.kind != SymbolKind::kRule || name[0] != '_' || id == g_.start_symbol)
        Fail("inline '" + name + "' must name a hidden rule other than the start rule");
      inlined.insert(id);
    }
    if (inlined.empty()) return;
    for (size_t round = 0;; ++round) {
      if (round > inlined.size()) Fail("inline rules use each other in a cycle");
      std::map<int, std::vector<Production>> bodies;
      for (const auto& p : g_.productions)
        if (inlined.count(p.lhs)) {
          if (p.dynamic_precedence != 0) Fail("inline rule '" + g_.symbols[p.lhs].name + "' has dynamic precedence");
          bodies[p.lhs].push_back(p);
        }
      bool changed = false;
      std::vector<Production> out;
      for (const auto& p : g_.productions) {
        std::vector<std::vector<Step>> acc{{}};
        bool expands = false;
        for (const auto& use : p.steps) {
          if (!inlined.count(use.symbol)) {
            for (auto& a : acc) a.push_back(use);
            continue;
          }
          if (!use.alias_name.empty()) Fail("inline rule '" + g_.symbols[use.symbol].name + "' is used under an alias");
          if (!use.field.empty()) Fail("inline rule '" + g_.symbols[use.symbol].name + "' is used with a field");
          expands = true;
          std::vector<std::vector<Step>> next;
          for (const auto& a : acc)
            for (const auto& body : bodies[use.symbol]) {
              std::vector<Step> c = a;
              for (Step step : body.steps) {
                if (!step.has_precedence && use.has_precedence) {
                  step.precedence = use.precedence;
                  step.assoc = use.assoc;
                  step.has_precedence = true;
                }
                c.push_back(std::move(step));
              }
              next.push_back(std::move(c));
            }
          acc = std::move(next);
          if (acc.size() > kMaxAlternatives) Fail("in " + g_.symbols[p.lhs].name + ": too many alternatives after inlining");
        }
        if (!expands) {
          out.push_back(p);
          continue;
        }
        changed = true;
        for (auto& a : acc) {
          Production q = p;
          q.steps = std::move(a);
          out.push_back(std::move(q));
        }
      }
      g_.productions = std::move(out);
      if (!changed) break;
    }
  }

  // Optional parts can expand into the same production more than once;
  // keep one of each.
  static std::vector<Alt> Distinct(std::vector<Alt> alts) {
    std::set<std::string> seen;
    std::vector<Alt> out;
    for (auto& a : alts) {
      std::string key = std::to_string(a.dynamic) + ";";
      for (const auto& s : a.steps)
        key += std::to_string(s.symbol) + "," + s.field + "," + s.alias_name + "," + (s.alias_named ? "n" : "a") + "," +
               std::to_string(s.precedence) + "," + std::to_string(static_cast<int>(s.assoc)) + ";";
      if (seen.insert(key).second) out.push_back(std::move(a));
    }
    return out;
  }

  static bool IsBareRepetition(const InputRule& rule) {
    return rule.name[0] == '_' && rule.body->kind == RuleKind::kRepeat1;
  }

  void FlattenRule(int input_index) {
    const InputRule& rule = in_.rules[input_index];
    int id = Lookup(rule.name, rule.name);
    if (IsBareRepetition(rule) && id != g_.start_symbol) {
      // The rule takes the binary shape of a repetition rule: R -> R R | body.
      Production join;
      join.lhs = id;
      join.steps = {Step::Of(id), Step::Of(id)};
      join.is_repeat_join = true;
      g_.productions.push_back(join);
      for (auto& a : Distinct(Flatten(*rule.body->members[0], rule.name, id))) {
        if (a.steps.empty()) Fail("in " + rule.name + ": a repetition whose body can be empty");
        Production p;
        p.lhs = id;
        p.steps = std::move(a.steps);
        p.dynamic_precedence = a.dynamic;
        g_.productions.push_back(std::move(p));
      }
      return;
    }
    for (auto& a : Distinct(Flatten(*rule.body, rule.name, id))) {
      if (a.steps.empty() && id != g_.start_symbol) Fail("rule '" + rule.name + "' matches the empty string");
      Production p;
      p.lhs = id;
      p.steps = std::move(a.steps);
      p.dynamic_precedence = a.dynamic;
      g_.productions.push_back(std::move(p));
    }
  }

  // ------------------------------------------------------------ extras, aliases

  void ResolveExtras() {
    std::vector<RulePtr> separators;
    for (const auto& e : in_.extras) {
      if (e->kind == RuleKind::kSymbol) {
        int id = Lookup(e->text, "extras");
        if (!g_.IsTerminal(id)) Fail("extra '" + e->text + "' must be a token");
        g_.symbols[id].is_extra = true;
        g_.extra_tokens.push_back(id);
      } else if (e->kind == RuleKind::kString || e->kind == RuleKind::kPattern) {
        separators.push_back(ToLexRule(*e, "extras"));
      } else {
        Fail("extras may hold only token names, strings and patterns");
      }
    }
    if (!separators.empty())
      g_.separator = separators.size() == 1 ? separators[0] : Rule::Make(RuleKind::kChoice, separators);
  }

  // A token that is aliased at every use takes the alias as its own name.
  void RenameAlwaysAliasedTokens() {
    std::map<int, std::vector<Step*>> uses;
    for (auto& p : g_.productions)
      for (auto& s : p.steps)
        if (g_.IsTerminal(s.symbol)) uses[s.symbol].push_back(&s);
    for (auto& [token, steps] : uses) {
      const Step& first = *steps[0];
      if (first.alias_name.empty()) continue;
      bool uniform = std::all_of(steps.begin(), steps.end(), [&](const Step* s) {
        return s->alias_name == first.alias_name && s->alias_named == first.alias_named;
      });
      if (!uniform) continue;
      SymbolInfo& info = g_.symbols[token];
      info.name = first.alias_name;
      info.visible = true;
      info.named = first.alias_named;
      for (Step* s : steps) s->alias_name.clear();
    }
  }

  // A visible rule that is shown at every use under the name of another
  // visible rule takes that name as its own: two rules then share one
  // public name (the first one's symbol), as two tokens can. An alias to a
  // new name stays an alias.
  void RenameRulesAliasedAsOtherRules() {
    std::map<int, std::vector<Step*>> uses;
    for (auto& p : g_.productions)
      for (auto& s : p.steps)
        if (!g_.IsTerminal(s.symbol)) uses[s.symbol].push_back(&s);
    for (auto& [rule, steps] : uses) {
      SymbolInfo& info = g_.symbols[rule];
      const Step& first = *steps[0];
      if (rule == g_.start_symbol || !info.visible || !info.named || first.alias_name.empty() || !first.alias_named)
        continue;
      bool uniform = std::all_of(steps.begin(), steps.end(), [&](const Step* s) {
        return s->alias_name == first.alias_name && s->alias_named;
      });
      bool names_a_rule = std::any_of(g_.symbols.begin(), g_.symbols.end(), [&](const SymbolInfo& other) {
        return &other != &info && other.kind == info.kind && other.visible && other.named &&
               other.name == first.alias_name;
      });
      if (!uniform || !names_a_rule) continue;
      info.name = first.alias_name;
      for (Step* s : steps) s->alias_name.clear();
    }
  }

  void ResolveAliases() {
    std::map<std::pair<std::string, bool>, int> alias_ids;
    for (auto& p : g_.productions) {
      bool any = false;
      for (auto& s : p.steps) {
        if (s.alias_name.empty()) continue;
        any = true;
        auto key = std::make_pair(s.alias_name, s.alias_named);
        auto it = alias_ids.find(key);
        if (it == alias_ids.end()) {
          int id = -1;
          for (size_t i = 0; i < g_.symbols.size() && id < 0; ++i) {
            const auto& sym = g_.symbols[i];
            if (sym.name == s.alias_name && sym.named == s.alias_named && sym.visible) id = static_cast<int>(i);
          }
          if (id < 0) {
            id = static_cast<int>(g_.symbols.size() + g_.aliases.size());
            g_.aliases.push_back({s.alias_name, s.alias_named});
          }
          it = alias_ids.emplace(key, id).first;
        }
        s.alias = it->second;
      }
      if (any) {
        for (auto& s : p.steps) p.alias_sequence.push_back(s.alias < 0 ? 0 : s.alias);
        while (!p.alias_sequence.empty() && p.alias_sequence.back() == 0) p.alias_sequence.pop_back();
      }
    }
  }

  void AssignPublicSymbols() {
    for (size_t i = 0; i < g_.symbols.size(); ++i) {
      auto& sym = g_.symbols[i];
      sym.public_id = static_cast<int>(i);
      if (sym.kind == SymbolKind::kEnd) continue;
      for (size_t j = 0; j < i; ++j) {
        const auto& other = g_.symbols[j];
        if (other.kind != SymbolKind::kEnd && other.name == sym.name && other.named == sym.named &&
            other.visible == sym.visible) {
          sym.public_id = static_cast<int>(j);
          break;
        }
      }
    }
  }

  // ------------------------------------------------------------ fields

  void ResolveFields() {
    std::set<std::string> names;
    for (const auto& p : g_.productions)
      for (const auto& s : p.steps)
        if (!s.field.empty()) names.insert(s.field);
    g_.field_names.assign(names.begin(), names.end());
    auto field_id = [&](const std::string& n) {
      return static_cast<int>(std::lower_bound(g_.field_names.begin(), g_.field_names.end(), n) - g_.field_names.begin()) + 1;
    };

    // Fields a hidden rule passes up to its parent: its own and, through
    // its hidden children, theirs. Repetition rules pass nothing up.
    std::vector<std::set<int>> passes(g_.symbols.size());
    auto inherits_from = [&](int symbol) {
      return symbol < static_cast<int>(g_.symbols.size()) && g_.symbols[symbol].kind == SymbolKind::kRule &&
             !g_.symbols[symbol].visible;
    };
    bool changed = true;
    while (changed) {
      changed = false;
      for (const auto& p : g_.productions) {
        if (!inherits_from(p.lhs)) continue;
        auto& out = passes[p.lhs];
        size_t before = out.size();
        for (const auto& s : p.steps) {
          if (!s.field.empty()) out.insert(field_id(s.field));
          else if (inherits_from(s.symbol)) out.insert(passes[s.symbol].begin(), passes[s.symbol].end());
        }
        changed |= out.size() != before;
      }
    }
    for (auto& p : g_.productions) {
      for (size_t i = 0; i < p.steps.size(); ++i) {
        const Step& s = p.steps[i];
        if (!s.field.empty()) {
          p.fields.push_back({field_id(s.field), static_cast<int>(i), false});
        } else if (inherits_from(s.symbol)) {
          for (int f : passes[s.symbol]) p.fields.push_back({f, static_cast<int>(i), true});
        }
      }
      std::sort(p.fields.begin(), p.fields.end());
    }
  }

  void ResolveConflicts() {
    for (const auto& names : in_.conflicts) {
      std::vector<int> ids;
      for (const auto& n : names) ids.push_back(Lookup(n, "conflicts"));
      std::sort(ids.begin(), ids.end());
      g_.declared_conflicts.push_back(ids);
    }
    g_.extras_everywhere = in_.extras_everywhere;
    g_.unicode_version = in_.unicode_version;
    g_.unicode_classes = in_.unicode_classes;
    if (!in_.word.empty()) {
      g_.word_token = Lookup(in_.word, "word");
      if (!g_.IsTerminal(g_.word_token) || g_.IsExternal(g_.word_token)) Fail("the word '" + in_.word + "' must be a token");
    }
  }

  const InputGrammar& in_;
  SyntaxGrammar g_;
  std::vector<SymbolInfo> tokens_;
  std::map<std::string, int> anon_by_key_;   // token body key -> index in tokens_
  std::map<std::string, int> token_rule_;    // named token rule -> index in tokens_
  std::map<std::string, int> token_counter_;
  std::map<std::string, int> repeat_counter_;
  std::map<std::string, int> repeat_by_key_;
  std::map<std::string, int> by_name_;
  std::vector<int> syntactic_;
};

}  // namespace

SyntaxGrammar Normalise(const InputGrammar& input) { return Normaliser(input).Run(); }

}  // namespace tarn::gen
