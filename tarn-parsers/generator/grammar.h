// The grammar as written in a description file: named rules over a small
// expression language, plus the grammar-wide declarations.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "char_set.h"

namespace tarn::gen {

// Every failure of the generator (bad description, unresolved conflict)
// ends the run with this message; the build then fails.
class GrammarError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RuleKind {
  kBlank,      // matches nothing
  kString,     // literal token text
  kPattern,    // regular-expression token; members[0] is the parsed form
  kCharClass,  // one character out of `chars` (inside token bodies only)
  kSymbol,     // reference to a rule, token rule or external token
  kSeq,
  kChoice,
  kRepeat1,    // one or more
  kToken,      // the body is lexed as one token
  kImmediate,  // a token that may not follow skipped separators
  kPrec,       // precedence / associativity / dynamic precedence
  kField,
  kAlias,
};

enum class Assoc { kNone, kLeft, kRight };

struct Rule;
using RulePtr = std::shared_ptr<const Rule>;

struct Rule {
  RuleKind kind = RuleKind::kBlank;
  std::string text;  // string text, pattern source, symbol/field/alias name
  CharSet chars;
  std::vector<RulePtr> members;
  int precedence = 0;
  Assoc assoc = Assoc::kNone;
  bool dynamic = false;      // kPrec: precedence is the dynamic one
  bool alias_named = false;  // kAlias: named node (identifier) or anonymous (string)

  static RulePtr Blank() { return std::make_shared<Rule>(); }
  static RulePtr Make(RuleKind kind, std::vector<RulePtr> members, std::string text = {}) {
    auto r = std::make_shared<Rule>();
    r->kind = kind;
    r->members = std::move(members);
    r->text = std::move(text);
    return r;
  }
  static RulePtr Class(CharSet chars) {
    auto r = std::make_shared<Rule>();
    r->kind = RuleKind::kCharClass;
    r->chars = std::move(chars);
    return r;
  }
  static RulePtr Optional(RulePtr r) { return Make(RuleKind::kChoice, {std::move(r), Blank()}); }
  static RulePtr Star(RulePtr r) { return Optional(Make(RuleKind::kRepeat1, {std::move(r)})); }
};

// A canonical text of a rule, used to recognise identical tokens and
// identical repetition bodies.
std::string RuleKey(const Rule& rule);

struct InputRule {
  std::string name;
  RulePtr body;
  int line = 0;
};

struct InputGrammar {
  std::string name;
  std::vector<InputRule> rules;  // the first is the start rule
  std::vector<RulePtr> extras;   // symbols and separator patterns
  std::vector<std::string> externals;
  std::vector<std::vector<std::string>> conflicts;
  std::string word;
  bool extras_everywhere = false;  // lex extra tokens in every state
  std::vector<std::string> inline_rules;  // `inline a, b;`
  // `unicode "14.0";`: the version of the `\p{...}` classes, and the classes
  // the patterns used (name@version, members), for the report.
  std::string unicode_version;
  std::vector<std::pair<std::string, CharSet>> unicode_classes;
};

}  // namespace tarn::gen
