#include "hcl/lexer.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <string>

#include "util/unicode.h"

namespace quayside::hcl {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_identifier_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ascii_identifier_continue(char c) { return is_ascii_identifier_start(c) || is_digit(c) || c == '-'; }

std::string describe_character(std::string_view text, std::size_t pos) {
  const auto [c, length] = util::decode_utf8(text, pos);
  // Invisible characters (controls, byte order marks, bidirectional
  // overrides) are named by code point.
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && !u_isgraph(static_cast<UChar32>(c)))) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
  }
  return "'" + std::string(text.substr(pos, length)) + "'";
}

}  // namespace

const char* token_description(TokenType type) {
  switch (type) {
    case TokenType::Eof: return "end of input";
    case TokenType::Newline: return "newline";
    case TokenType::Ident: return "identifier";
    case TokenType::Number: return "number";
    case TokenType::OQuote: return "quoted string";
    case TokenType::OHeredoc: return "heredoc";
    case TokenType::LBrace: return "'{'";
    case TokenType::RBrace: return "'}'";
    case TokenType::LBracket: return "'['";
    case TokenType::RBracket: return "']'";
    case TokenType::LParen: return "'('";
    case TokenType::RParen: return "')'";
    case TokenType::Comma: return "','";
    case TokenType::Dot: return "'.'";
    case TokenType::Ellipsis: return "'...'";
    case TokenType::Equal: return "'='";
    case TokenType::Colon: return "':'";
    case TokenType::DoubleColon: return "'::'";
    case TokenType::Question: return "'?'";
    case TokenType::FatArrow: return "'=>'";
    case TokenType::Plus: return "'+'";
    case TokenType::Minus: return "'-'";
    case TokenType::Star: return "'*'";
    case TokenType::Slash: return "'/'";
    case TokenType::Percent: return "'%'";
    case TokenType::And: return "'&&'";
    case TokenType::Or: return "'||'";
    case TokenType::Bang: return "'!'";
    case TokenType::EqualEqual: return "'=='";
    case TokenType::NotEqual: return "'!='";
    case TokenType::Less: return "'<'";
    case TokenType::LessEqual: return "'<='";
    case TokenType::Greater: return "'>'";
    case TokenType::GreaterEqual: return "'>='";
    case TokenType::Tilde: return "'~'";
  }
  return "token";
}

bool is_identifier_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}

bool is_identifier_continue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

Token Lexer::make(TokenType type, std::size_t begin, std::size_t end) const {
  // Positions come from scanning the source, so they are within it.
  return Token{type, begin, end, std::string_view(source_.data() + begin, end - begin)};
}

std::size_t Lexer::identifier_end(std::size_t pos) const {
  while (pos < source_.size()) {
    // Names are nearly always ASCII: no decoding for those bytes.
    if (const char b = source_[pos]; static_cast<unsigned char>(b) < 0x80) {
      if (!is_ascii_identifier_continue(b)) break;
      ++pos;
      continue;
    }
    const auto [c, length] = util::decode_utf8(source_, pos);
    if (!is_identifier_continue(c)) break;
    pos += length;
  }
  return pos;
}

Result<Token, SyntaxError> Lexer::lex_heredoc_opener(std::size_t begin) {
  std::size_t pos = begin + 2;
  if (pos < source_.size() && source_[pos] == '-') ++pos;
  std::size_t marker_begin = pos;
  if (pos >= source_.size() || !is_identifier_start(util::decode_utf8(source_, pos).code_point)) {
    return Err(SyntaxError{"Invalid heredoc: '<<' must be followed by a marker word, as in <<EOT", pos});
  }
  pos = identifier_end(marker_begin);
  if (pos < source_.size() && source_[pos] == '\r' && pos + 1 < source_.size() && source_[pos + 1] == '\n') {
    ++pos;
  }
  if (pos >= source_.size() || source_[pos] != '\n') {
    return Err(SyntaxError{"Invalid heredoc: the marker word must be followed directly by a line break", pos});
  }
  ++pos;
  pos_ = pos;
  return make(TokenType::OHeredoc, begin, pos);
}

Result<Token, SyntaxError> Lexer::next(bool integer_only) {
  const std::string_view s = source_;
  std::size_t& p = pos_;
  // Blanks and comments.
  for (;;) {
    if (p >= s.size()) return make(TokenType::Eof, s.size(), s.size());
    char c = s[p];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p;
    } else if (c == '#' || (c == '/' && p + 1 < s.size() && s[p + 1] == '/')) {
      while (p < s.size() && s[p] != '\n') ++p;
    } else if (c == '/' && p + 1 < s.size() && s[p + 1] == '*') {
      std::size_t close = s.find("*/", p + 2);
      if (close == std::string_view::npos) {
        return Err(SyntaxError{"Unterminated comment: '/*' has no matching '*/'", p});
      }
      p = close + 2;
    } else {
      break;
    }
  }

  const std::size_t begin = p;
  const char c = s[p];
  auto at = [&](std::size_t i) -> char { return p + i < s.size() ? s[p + i] : '\0'; };
  auto single = [&](TokenType type, std::size_t length) {
    p += length;
    return make(type, begin, p);
  };

  switch (c) {
    case '\n': return single(TokenType::Newline, 1);
    case '"': return single(TokenType::OQuote, 1);
    case '{': return single(TokenType::LBrace, 1);
    case '}': return single(TokenType::RBrace, 1);
    case '[': return single(TokenType::LBracket, 1);
    case ']': return single(TokenType::RBracket, 1);
    case '(': return single(TokenType::LParen, 1);
    case ')': return single(TokenType::RParen, 1);
    case ',': return single(TokenType::Comma, 1);
    case '?': return single(TokenType::Question, 1);
    case '+': return single(TokenType::Plus, 1);
    case '-': return single(TokenType::Minus, 1);
    case '*': return single(TokenType::Star, 1);
    case '/': return single(TokenType::Slash, 1);
    case '%': return single(TokenType::Percent, 1);
    case '~': return single(TokenType::Tilde, 1);
    case '.':
      if (at(1) == '.' && at(2) == '.') return single(TokenType::Ellipsis, 3);
      return single(TokenType::Dot, 1);
    case ':':
      if (at(1) == ':') return single(TokenType::DoubleColon, 2);
      return single(TokenType::Colon, 1);
    case '=':
      if (at(1) == '=') return single(TokenType::EqualEqual, 2);
      if (at(1) == '>') return single(TokenType::FatArrow, 2);
      return single(TokenType::Equal, 1);
    case '!':
      if (at(1) == '=') return single(TokenType::NotEqual, 2);
      return single(TokenType::Bang, 1);
    case '<':
      if (at(1) == '<') return lex_heredoc_opener(begin);
      if (at(1) == '=') return single(TokenType::LessEqual, 2);
      return single(TokenType::Less, 1);
    case '>':
      if (at(1) == '=') return single(TokenType::GreaterEqual, 2);
      return single(TokenType::Greater, 1);
    case '&':
      if (at(1) == '&') return single(TokenType::And, 2);
      break;
    case '|':
      if (at(1) == '|') return single(TokenType::Or, 2);
      break;
    default:
      break;
  }

  if (is_digit(c)) {
    while (p < s.size() && is_digit(s[p])) ++p;
    if (!integer_only) {
      if (at(0) == '.' && is_digit(at(1))) {
        p += 1;
        while (p < s.size() && is_digit(s[p])) ++p;
      }
      if (at(0) == 'e' || at(0) == 'E') {
        std::size_t q = 1;
        if (at(q) == '+' || at(q) == '-') ++q;
        if (is_digit(at(q))) {
          p += q;
          while (p < s.size() && is_digit(s[p])) ++p;
        }
      }
    }
    return make(TokenType::Number, begin, p);
  }

  if (is_ascii_identifier_start(c)) {
    p = identifier_end(p + 1);
    return make(TokenType::Ident, begin, p);
  }
  const auto [cp, length] = util::decode_utf8(s, p);
  if (is_identifier_start(cp)) {
    p = identifier_end(p + length);
    return make(TokenType::Ident, begin, p);
  }
  if (c == '&' || c == '|') {
    return Err(SyntaxError{std::string("Invalid character '") + c + "': did you mean '" + c + c + "'?", begin});
  }
  return Err(SyntaxError{"Invalid character " + describe_character(s, begin), begin});
}

}  // namespace quayside::hcl
