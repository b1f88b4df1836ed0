#include "reader.h"

#include "unicode_class.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace tarn::gen {
namespace {

// Grammar files are build inputs, but a runaway nesting should still end
// in a message rather than a stack overflow.
constexpr int kMaxNesting = 200;

struct DepthGuard {
  DepthGuard(int& depth, const char* what) : depth_(depth) {
    if (++depth_ > kMaxNesting) throw GrammarError(std::string(what) + " nested too deeply");
  }
  ~DepthGuard() { --depth_; }
  int& depth_;
};

// Decodes one UTF-8 sequence at `pos`; malformed bytes stand for themselves.
uint32_t DecodeUtf8(std::string_view s, size_t& pos) {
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

// ---------------------------------------------------------------- regex

class RegexParser {
 public:
  // `unicode` is the declared Unicode version of `\p{...}` classes, or null
  // when the grammar declared none (the classes are then refused).
  RegexParser(std::string_view src, const UnicodeVersion* unicode, InputGrammar* record)
      : src_(src), unicode_(unicode), record_(record) {}

  RulePtr Parse() {
    RulePtr r = ParseAlternation();
    if (pos_ < src_.size()) Fail("unexpected ')'");
    return r;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw GrammarError("regex /" + std::string(src_) + "/: " + what);
  }
  bool AtEnd() const { return pos_ >= src_.size(); }
  char Peek() const { return src_[pos_]; }

  RulePtr ParseAlternation() {
    DepthGuard guard(depth_, "regex");
    std::vector<RulePtr> alts{ParseConcat()};
    while (!AtEnd() && Peek() == '|') {
      ++pos_;
      alts.push_back(ParseConcat());
    }
    return alts.size() == 1 ? alts[0] : Rule::Make(RuleKind::kChoice, alts);
  }

  RulePtr ParseConcat() {
    std::vector<RulePtr> items;
    while (!AtEnd() && Peek() != '|' && Peek() != ')') items.push_back(ParsePostfix());
    if (items.empty()) return Rule::Blank();
    return items.size() == 1 ? items[0] : Rule::Make(RuleKind::kSeq, items);
  }

  RulePtr ParsePostfix() {
    RulePtr atom = ParseAtom();
    while (!AtEnd()) {
      char c = Peek();
      if (c == '*') {
        ++pos_;
        atom = Rule::Star(atom);
      } else if (c == '+') {
        ++pos_;
        atom = Rule::Make(RuleKind::kRepeat1, {atom});
      } else if (c == '?') {
        ++pos_;
        atom = Rule::Optional(atom);
      } else if (c == '{' && pos_ + 1 < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_ + 1]))) {
        ++pos_;
        int lo = ReadNumber(), hi = lo;
        bool unbounded = false;
        if (!AtEnd() && Peek() == ',') {
          ++pos_;
          if (!AtEnd() && Peek() == '}') unbounded = true; else hi = ReadNumber();
        }
        if (AtEnd() || Peek() != '}') Fail("unterminated {n,m}");
        ++pos_;
        if (hi < lo || hi > 64) Fail("bad repetition count");
        std::vector<RulePtr> seq;
        for (int i = 0; i < lo; ++i) seq.push_back(atom);
        if (unbounded) seq.push_back(Rule::Star(atom));
        for (int i = lo; i < hi && !unbounded; ++i) seq.push_back(Rule::Optional(atom));
        atom = seq.empty() ? Rule::Blank() : Rule::Make(RuleKind::kSeq, seq);
      } else {
        break;
      }
    }
    return atom;
  }

  int ReadNumber() {
    int n = 0;
    bool any = false;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
      n = n * 10 + (Peek() - '0');
      ++pos_;
      any = true;
      if (n > 1000) Fail("number too large");
    }
    if (!any) Fail("expected a number");
    return n;
  }

  RulePtr ParseAtom() {
    char c = Peek();
    if (c == '(') {
      ++pos_;
      if (src_.substr(pos_, 2) == "?:") pos_ += 2;
      RulePtr inner = ParseAlternation();
      if (AtEnd() || Peek() != ')') Fail("missing ')'");
      ++pos_;
      return inner;
    }
    if (c == '[') return Rule::Class(ParseClass());
    if (c == '.') {
      ++pos_;
      return Rule::Class(CharSet::Single('\n').Negated());
    }
    if (c == '\\') {
      CharSet set;
      ParseEscape(set);
      return Rule::Class(set);
    }
    if (c == '*' || c == '+' || c == '?') Fail("nothing to repeat");
    return Rule::Class(CharSet::Single(DecodeUtf8(src_, pos_)));
  }

  uint32_t ReadHex(size_t min_digits, size_t max_digits) {
    uint32_t v = 0;
    size_t n = 0;
    while (n < max_digits && !AtEnd() && std::isxdigit(static_cast<unsigned char>(Peek()))) {
      char h = Peek();
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
      ++pos_;
      ++n;
    }
    if (n < min_digits) Fail("bad hex escape");
    return v;
  }

  uint32_t ReadBracedOrFixedHex(size_t fixed) {
    if (!AtEnd() && Peek() == '{') {
      ++pos_;
      uint32_t v = ReadHex(1, 6);
      if (AtEnd() || Peek() != '}') Fail("bad \\x{...} escape");
      ++pos_;
      return v;
    }
    return ReadHex(fixed, fixed);
  }

  // Adds the class or character of the escape at pos_ to `set`; returns the
  // single code point when it is one (for ranges), else UINT32_MAX.
  uint32_t ParseEscape(CharSet& set) {
    ++pos_;  // backslash
    if (AtEnd()) Fail("trailing backslash");
    char e = src_[pos_++];
    auto one = [&](uint32_t cp) {
      set.Add(cp, cp);
      return cp;
    };
    CharSet digits = CharSet::Between('0', '9');
    CharSet word = digits;
    word.Add('a', 'z');
    word.Add('A', 'Z');
    word.Add('_', '_');
    CharSet space;
    for (uint32_t s : {' ', '\t', '\n', '\r', '\f', '\v'}) space.Add(s, s);
    switch (e) {
      case 'd': set.Add(digits); return UINT32_MAX;
      case 'D': set.Add(digits.Negated()); return UINT32_MAX;
      case 'w': set.Add(word); return UINT32_MAX;
      case 'W': set.Add(word.Negated()); return UINT32_MAX;
      case 's': set.Add(space); return UINT32_MAX;
      case 'S': set.Add(space.Negated()); return UINT32_MAX;
      case 'n': return one('\n');
      case 'r': return one('\r');
      case 't': return one('\t');
      case 'f': return one('\f');
      case 'v': return one('\v');
      case 'x': return one(ReadBracedOrFixedHex(2));
      case 'u': return one(ReadBracedOrFixedHex(4));
      case 'U': return one(ReadHex(8, 8));
      case 'p':
      case 'P': {
        CharSet property = ReadProperty();
        set.Add(e == 'p' ? property : property.Negated());
        return UINT32_MAX;
      }
      default:
        if (std::isalnum(static_cast<unsigned char>(e))) Fail(std::string("unknown escape \\") + e);
        return one(static_cast<unsigned char>(e));
    }
  }

  // `\p{Name}`: a Unicode binary property as of the grammar's declared
  // version; the classes used are kept for the report.
  CharSet ReadProperty() {
    if (AtEnd() || Peek() != '{') Fail("expected '{' after \\p");
    size_t close = src_.find('}', pos_);
    if (close == std::string_view::npos) Fail("unterminated \\p{...}");
    std::string name(src_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    if (unicode_ == nullptr) Fail("\\p{" + name + "} needs a 'unicode <version>;' declaration before it");
    CharSet chars = UnicodeClass(name, *unicode_);
    if (record_ != nullptr) {
      std::string key = name + "@" + unicode_->ToString();
      bool known = false;
      for (const auto& [k, v] : record_->unicode_classes) known = known || k == key;
      if (!known) record_->unicode_classes.emplace_back(key, chars);
    }
    return chars;
  }

  CharSet ParseClass() {
    ++pos_;  // [
    bool negate = false;
    if (!AtEnd() && Peek() == '^') {
      negate = true;
      ++pos_;
    }
    CharSet set;
    bool first = true;
    while (true) {
      if (AtEnd()) Fail("unterminated character class");
      if (Peek() == ']' && !first) break;
      first = false;
      uint32_t lo;
      if (Peek() == '\\') {
        lo = ParseEscape(set);
        if (lo == UINT32_MAX) continue;
      } else {
        lo = DecodeUtf8(src_, pos_);
        set.Add(lo, lo);
      }
      if (pos_ + 1 < src_.size() && Peek() == '-' && src_[pos_ + 1] != ']') {
        ++pos_;
        uint32_t hi;
        if (Peek() == '\\') {
          CharSet tmp;
          hi = ParseEscape(tmp);
          if (hi == UINT32_MAX) Fail("class escape as range end");
        } else {
          hi = DecodeUtf8(src_, pos_);
        }
        if (hi < lo) Fail("reversed range");
        set.Add(lo, hi);
      }
    }
    ++pos_;  // ]
    return negate ? set.Negated() : set;
  }

  std::string_view src_;
  const UnicodeVersion* unicode_;
  InputGrammar* record_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------- description

enum class Tok { kIdent, kString, kRegex, kRegexFolded, kNumber, kPunct, kEnd };

struct Token {
  Tok kind;
  std::string text;
  int line;
};

class Lexer {
 public:
  Lexer(std::string_view src, std::string origin) : src_(src), origin_(std::move(origin)) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    while (true) {
      SkipSpace();
      if (pos_ >= src_.size()) break;
      char c = src_[pos_];
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t start = pos_;
        while (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '_')) ++pos_;
        out.push_back({Tok::kIdent, std::string(src_.substr(start, pos_ - start)), line_});
      } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && pos_ + 1 < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_ + 1])))) {
        size_t start = pos_++;
        while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
        out.push_back({Tok::kNumber, std::string(src_.substr(start, pos_ - start)), line_});
      } else if (c == '"') {
        out.push_back({Tok::kString, ReadString(), line_});
      } else if (c == '/') {
        std::string body = ReadRegex();
        // A trailing "i" makes the pattern ignore ASCII letter case.
        bool fold = pos_ < src_.size() && src_[pos_] == 'i' &&
                    (pos_ + 1 >= src_.size() || !std::isalnum(static_cast<unsigned char>(src_[pos_ + 1])));
        if (fold) ++pos_;
        out.push_back({fold ? Tok::kRegexFolded : Tok::kRegex, body, line_});
      } else if (std::string_view("=|()*+?:;,").find(c) != std::string_view::npos) {
        out.push_back({Tok::kPunct, std::string(1, c), line_});
        ++pos_;
      } else {
        Fail(std::string("unexpected character '") + c + "'");
      }
    }
    out.push_back({Tok::kEnd, "", line_});
    return out;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw GrammarError(origin_ + ":" + std::to_string(line_) + ": " + what);
  }

  void SkipSpace() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (src_.substr(pos_, 2) == "//") {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string ReadString() {
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= src_.size() || src_[pos_] == '\n') Fail("unterminated string");
      char c = src_[pos_++];
      if (c == '"') break;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= src_.size()) Fail("unterminated string");
      char e = src_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'f': out += '\f'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'u': {
          if (pos_ >= src_.size() || src_[pos_] != '{') Fail("expected \\u{...}");
          size_t close = src_.find('}', pos_);
          if (close == std::string_view::npos) Fail("unterminated \\u{...}");
          uint32_t cp = std::stoul(std::string(src_.substr(pos_ + 1, close - pos_ - 1)), nullptr, 16);
          AppendUtf8(out, cp);
          pos_ = close + 1;
          break;
        }
        default: Fail(std::string("unknown string escape \\") + e);
      }
    }
    if (out.empty()) Fail("empty string token");
    return out;
  }

  std::string ReadRegex() {
    ++pos_;
    std::string out;
    bool in_class = false;
    while (true) {
      if (pos_ >= src_.size() || src_[pos_] == '\n') Fail("unterminated regex");
      char c = src_[pos_++];
      if (c == '\\' && pos_ < src_.size()) {
        if (src_[pos_] == '/') {
          out += '/';
        } else {
          out += c;
          out += src_[pos_];
        }
        ++pos_;
        continue;
      }
      if (c == '[') in_class = true;
      if (c == ']') in_class = false;
      if (c == '/' && !in_class) break;
      out += c;
    }
    return out;
  }

  std::string_view src_;
  std::string origin_;
  size_t pos_ = 0;
  int line_ = 1;
};

class DescriptionParser {
 public:
  DescriptionParser(std::vector<Token> toks, std::string origin) : toks_(std::move(toks)), origin_(std::move(origin)) {}

  InputGrammar Parse() {
    InputGrammar& g = grammar_;
    while (Cur().kind != Tok::kEnd) {
      const Token& head = Expect(Tok::kIdent, "a declaration or rule");
      if (Cur().kind == Tok::kPunct && Cur().text == "=") {
        ++i_;
        if (defines_.count(head.text)) Fail(head, "'" + head.text + "' is a define");
        for (const auto& r : g.rules)
          if (r.name == head.text) Fail(head, "rule '" + head.text + "' defined twice");
        g.rules.push_back({head.text, ParseExpr(), head.line});
      } else if (head.text == "grammar") {
        g.name = Expect(Tok::kIdent, "grammar name").text;
      } else if (head.text == "define") {
        std::string name = Expect(Tok::kIdent, "define name").text;
        ExpectPunct("=");
        defines_[name] = ParseExpr();
      } else if (head.text == "externals") {
        for (const auto& n : NameList()) g.externals.push_back(n);
      } else if (head.text == "extras") {
        do {
          g.extras.push_back(ParsePostfix());
        } while (AcceptPunct(","));
      } else if (head.text == "unicode") {
        // A version like 14.0 reads as the number 14 and the pattern of '.0'
        // would not lex; it is written as a string.
        const Token& v = Expect(Tok::kString, "a Unicode version string such as \"14.0\"");
        try {
          unicode_ = ParseUnicodeVersion(v.text);
        } catch (const GrammarError& e) {
          Fail(v, e.what());
        }
        has_unicode_ = true;
      } else if (head.text == "extras_everywhere") {
        g.extras_everywhere = true;
      } else if (head.text == "word") {
        g.word = Expect(Tok::kIdent, "word token").text;
      } else if (head.text == "inline") {
        for (const auto& n : NameList()) g.inline_rules.push_back(n);
      } else if (head.text == "order") {
        order_at_ = &head;
        for (const auto& n : NameList()) order_.push_back(n);
      } else if (head.text == "conflicts") {
        do {
          ExpectPunct("(");
          g.conflicts.push_back(NameList());
          ExpectPunct(")");
        } while (AcceptPunct(","));
      } else {
        Fail(head, "unknown declaration '" + head.text + "'");
      }
      ExpectPunct(";");
    }
    if (g.name.empty()) throw GrammarError(origin_ + ": missing 'grammar <name>;'");
    if (g.rules.empty()) throw GrammarError(origin_ + ": no rules");
    if (has_unicode_) g.unicode_version = unicode_.ToString();
    ApplyOrder();
    return std::move(g);
  }

 private:
  // `order a, b, c;` numbers the named rules in the listed order: the places
  // the listed rules hold in the file are refilled with them in list order,
  // and every other rule keeps its place. A description spread over several
  // files can so keep its symbol table in one chosen order.
  void ApplyOrder() {
    if (order_.empty()) return;
    std::vector<InputRule>& rules = grammar_.rules;
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < rules.size(); ++i) index[rules[i].name] = i;
    std::vector<size_t> slots;
    std::set<std::string> seen;
    for (const auto& name : order_) {
      auto it = index.find(name);
      if (it == index.end()) Fail(*order_at_, "order names undefined rule '" + name + "'");
      if (!seen.insert(name).second) Fail(*order_at_, "order names '" + name + "' twice");
      slots.push_back(it->second);
    }
    std::sort(slots.begin(), slots.end());
    if (slots.front() == 0 && order_.front() != rules[0].name)
      Fail(*order_at_, "order must keep the start rule '" + rules[0].name + "' first");
    std::vector<InputRule> listed;
    for (const auto& name : order_) listed.push_back(rules[index[name]]);
    for (size_t k = 0; k < slots.size(); ++k) rules[slots[k]] = listed[k];
  }

  [[noreturn]] void Fail(const Token& at, const std::string& what) {
    throw GrammarError(origin_ + ":" + std::to_string(at.line) + ": " + what);
  }
  const Token& Cur() const { return toks_[i_]; }
  bool IsPunct(const char* p) const { return Cur().kind == Tok::kPunct && Cur().text == p; }
  bool AcceptPunct(const char* p) {
    if (!IsPunct(p)) return false;
    ++i_;
    return true;
  }
  void ExpectPunct(const char* p) {
    if (!AcceptPunct(p)) Fail(Cur(), std::string("expected '") + p + "'");
  }
  const Token& Expect(Tok kind, const char* what) {
    if (Cur().kind != kind) Fail(Cur(), std::string("expected ") + what);
    return toks_[i_++];
  }
  std::vector<std::string> NameList() {
    std::vector<std::string> names;
    do {
      names.push_back(Expect(Tok::kIdent, "a name").text);
    } while (AcceptPunct(","));
    return names;
  }

  RulePtr ParseExpr() {
    DepthGuard guard(depth_, (origin_ + ":" + std::to_string(Cur().line) + ": rule").c_str());
    std::vector<RulePtr> alts{ParseSeq()};
    while (AcceptPunct("|")) alts.push_back(ParseSeq());
    return alts.size() == 1 ? alts[0] : Rule::Make(RuleKind::kChoice, alts);
  }

  static RulePtr FoldCase(const RulePtr& r) {
    if (r->kind == RuleKind::kCharClass) {
      CharSet chars = r->chars;
      chars.Add(r->chars.Intersect(CharSet::Between('a', 'z')).Shifted(-32));
      chars.Add(r->chars.Intersect(CharSet::Between('A', 'Z')).Shifted(32));
      return Rule::Class(chars);
    }
    auto copy = std::make_shared<Rule>(*r);
    for (auto& m : copy->members) m = FoldCase(m);
    return copy;
  }

  bool StartsTerm() const {
    const Token& t = Cur();
    if (t.kind == Tok::kString || t.kind == Tok::kRegex || t.kind == Tok::kRegexFolded) return true;
    if (t.kind == Tok::kIdent) return t.text != "as";
    return t.kind == Tok::kPunct && t.text == "(";
  }

  RulePtr ParseSeq() {
    std::vector<RulePtr> items;
    while (StartsTerm()) items.push_back(ParseTerm());
    if (items.empty()) return Rule::Blank();
    return items.size() == 1 ? items[0] : Rule::Make(RuleKind::kSeq, items);
  }

  RulePtr ParseTerm() {
    if (Cur().kind == Tok::kIdent && toks_[i_ + 1].kind == Tok::kPunct && toks_[i_ + 1].text == ":") {
      std::string field = Cur().text;
      i_ += 2;
      return Rule::Make(RuleKind::kField, {ParsePostfix()}, field);
    }
    return ParsePostfix();
  }

  RulePtr ParsePostfix() {
    RulePtr r = ParsePrimary();
    while (true) {
      if (AcceptPunct("*")) {
        r = Rule::Star(r);
      } else if (AcceptPunct("+")) {
        r = Rule::Make(RuleKind::kRepeat1, {r});
      } else if (AcceptPunct("?")) {
        r = Rule::Optional(r);
      } else if (Cur().kind == Tok::kIdent && Cur().text == "as") {
        ++i_;
        auto alias = std::make_shared<Rule>();
        alias->kind = RuleKind::kAlias;
        alias->members = {r};
        if (Cur().kind == Tok::kString) {
          alias->text = Cur().text;
          alias->alias_named = false;
          ++i_;
        } else {
          alias->text = Expect(Tok::kIdent, "alias name").text;
          alias->alias_named = true;
        }
        r = alias;
      } else {
        return r;
      }
    }
  }

  RulePtr ParsePrimary() {
    const Token& t = Cur();
    if (AcceptPunct("(")) {
      RulePtr inner = ParseExpr();
      ExpectPunct(")");
      return inner;
    }
    if (t.kind == Tok::kString) {
      ++i_;
      return Rule::Make(RuleKind::kString, {}, t.text);
    }
    if (t.kind == Tok::kRegex || t.kind == Tok::kRegexFolded) {
      ++i_;
      RulePtr parsed;
      try {
        parsed = RegexParser(t.text, has_unicode_ ? &unicode_ : nullptr, &grammar_).Parse();
      } catch (const GrammarError& e) {
        Fail(t, e.what());
      }
      if (t.kind == Tok::kRegexFolded) return Rule::Make(RuleKind::kPattern, {FoldCase(parsed)}, t.text + "/i");
      return Rule::Make(RuleKind::kPattern, {parsed}, t.text);
    }
    const Token& name = Expect(Tok::kIdent, "a rule element");
    if (name.text == "blank") return Rule::Blank();
    static const std::set<std::string> kFunctions{"token", "immediate", "prec", "left", "right", "dynamic"};
    if (IsPunct("(") && kFunctions.count(name.text)) return ParseCall(name);
    auto def = defines_.find(name.text);
    if (def != defines_.end()) return def->second;
    return Rule::Make(RuleKind::kSymbol, {}, name.text);
  }

  RulePtr ParseCall(const Token& fn) {
    ExpectPunct("(");
    auto r = std::make_shared<Rule>();
    if (fn.text == "token" || fn.text == "immediate") {
      r->kind = fn.text == "token" ? RuleKind::kToken : RuleKind::kImmediate;
      r->members = {ParseExpr()};
    } else if (fn.text == "prec" || fn.text == "left" || fn.text == "right" || fn.text == "dynamic") {
      r->kind = RuleKind::kPrec;
      r->assoc = fn.text == "left" ? Assoc::kLeft : fn.text == "right" ? Assoc::kRight : Assoc::kNone;
      r->dynamic = fn.text == "dynamic";
      bool has_number = Cur().kind == Tok::kNumber;
      if (has_number) {
        r->precedence = std::stoi(Cur().text);
        ++i_;
        ExpectPunct(",");
      } else if (fn.text == "prec" || fn.text == "dynamic") {
        Fail(fn, fn.text + "() needs a number");
      }
      r->members = {ParseExpr()};
    } else {
      Fail(fn, "unknown function '" + fn.text + "'");
    }
    ExpectPunct(")");
    return r;
  }

  std::vector<Token> toks_;
  std::string origin_;
  InputGrammar grammar_;
  UnicodeVersion unicode_;
  bool has_unicode_ = false;
  size_t i_ = 0;
  std::map<std::string, RulePtr> defines_;
  std::vector<std::string> order_;
  const Token* order_at_ = nullptr;
  int depth_ = 0;
};

void AppendKey(const Rule& r, std::string& out) {
  out += std::to_string(static_cast<int>(r.kind));
  out += '{';
  out += std::to_string(r.text.size());
  out += ':';
  out += r.text;
  for (const auto& range : r.chars.ranges()) out += std::to_string(range.lo) + "-" + std::to_string(range.hi) + ",";
  out += "p" + std::to_string(r.precedence) + "a" + std::to_string(static_cast<int>(r.assoc)) + (r.dynamic ? "d" : "") + (r.alias_named ? "n" : "");
  for (const auto& m : r.members) AppendKey(*m, out);
  out += '}';
}

}  // namespace

std::string RuleKey(const Rule& rule) {
  std::string out;
  AppendKey(rule, out);
  return out;
}

RulePtr ParseRegex(std::string_view source) { return RegexParser(source, nullptr, nullptr).Parse(); }

InputGrammar ReadGrammar(std::string_view text, const std::string& origin) {
  return DescriptionParser(Lexer(text, origin).Run(), origin).Parse();
}

}  // namespace tarn::gen
