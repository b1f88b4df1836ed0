#include "sqlparser/tokenizer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "sqlparser/keyword_table.h"
#include "sqlparser/printer.h"
#include "util/unicode.h"

namespace quayside::sqlparser {

namespace {

// The token array of the last parse on this thread, kept for the next one:
// a statement's tokens take a few kilobytes, which the general allocator
// serves slowly. Arrays larger than this are not kept.
constexpr size_t kMaxSpareTokens = 4096;

// Set once the thread's spare array is gone (the thread is ending), after
// which nothing is kept; trivially destructible, so it outlives the array.
constinit thread_local bool spare_tokens_gone = false;

struct SpareTokens {
  std::vector<Token> tokens;
  ~SpareTokens() { spare_tokens_gone = true; }
};

std::vector<Token>* spare_tokens() {
  if (spare_tokens_gone) return nullptr;
  thread_local SpareTokens spare;
  return &spare.tokens;
}

// Bytes after which trivia may follow other than a single blank: the other
// white space (\t \n \v \f \r) and the first characters of comments. One
// load per token instead of a chain of comparisons.
constexpr std::array<bool, 256> kMayStartTrivia = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', '-', '/'}) t[c] = true;
  return t;
}();

// Bytes that, right after a letter, may make it a string prefix (N'..',
// b"..", U&'..'): one load instead of three comparisons per word.
constexpr std::array<bool, 256> kMayFollowPrefix = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\'', '"', '&'}) t[c] = true;
  return t;
}();

// The letters that begin a prefixed string form in some dialect; a word
// starting with any other needs no look at the byte after it.
constexpr std::array<bool, 256> kStringPrefixLetter = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'N', 'E', 'X', 'U', 'B', 'R'}) {
    t[c] = true;
    t[c + ('a' - 'A')] = true;
  }
  return t;
}();

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Location make_location(uint64_t line, uint64_t column, uint64_t offset) {
  constexpr uint64_t kMax = UINT32_MAX;
  return Location{static_cast<uint32_t>(std::min(line, kMax)),
                  static_cast<uint32_t>(std::min(column, kMax)), offset};
}

class Lexer {
 public:
  Lexer(const Dialect& dialect, std::string_view sql)
      : dialect_(dialect), settings_(dialect.settings()), sql_(sql) {}

  Result<std::vector<Token>, ParserError> run() {
    // The text must be UTF-8 throughout (string contents included), so
    // every identifier and string value handed on is valid text.
    if (auto err = check_utf8()) return Err(std::move(*err));
    return huge_text_ ? scan<true>() : scan<false>();
  }

 private:
  // The position as a Location; only a text of 4 GiB or more (`kHuge`)
  // needs line and column clamped to 32 bits, so the token loop is made
  // twice and picks its form once.
  template <bool kHuge>
  static Location position(uint64_t line, uint64_t column, size_t pos) {
    if constexpr (kHuge) return make_location(line, column, pos);
    return Location{static_cast<uint32_t>(line), static_cast<uint32_t>(column), pos};
  }

  template <bool kHuge>
  Result<std::vector<Token>, ParserError> scan() {
    std::vector<Token> tokens;
    if (std::vector<Token>* spare = spare_tokens()) tokens.swap(*spare);
    // Typical SQL has a token every three to four bytes.
    tokens.reserve(sql_.size() / 3 + 4);
    // The common tokens (ASCII words, one-character punctuation) and single
    // blanks are read with the position in locals, which stay in registers;
    // the general paths work on the members, written back around them.
    const char* const text = sql_.data();
    const size_t size = sql_.size();
    size_t pos = pos_;
    uint64_t column = column_;
    uint64_t line = line_;
    auto to_members = [&] {
      pos_ = pos;
      column_ = column;
    };
    auto from_members = [&] {
      pos = pos_;
      column = column_;
      line = line_;
    };
    while (true) {
      // Single blanks between tokens are the common case; anything else
      // that may start trivia (other white space, comments) takes the
      // general path.
      if (pos < size && text[pos] == ' ') {
        do {
          ++pos;
          ++column;
        } while (pos < size && text[pos] == ' ');
      }
      if (pos >= size) break;
      if (kMayStartTrivia[static_cast<unsigned char>(text[pos])]) {
        to_members();
        if (auto err = skip_trivia()) return Err(std::move(*err));
        from_members();
        if (pos >= size) break;
      }
      const Location start = position<kHuge>(line, column, pos);
      // Filled in place: a token is large enough that moving it costs.
      Token& tok = tokens.emplace_back();
      // The two commonest kinds skip the general dispatch: plain ASCII
      // words (not a string prefix, which needs a quote or '&' right after
      // its letter) and punctuation of one character that starts no longer
      // token.
      const unsigned char c = static_cast<unsigned char>(text[pos]);
      const bool starts_word = dialect_.is_ascii_identifier_start_byte(c);
      if (starts_word && !(kStringPrefixLetter[c] && pos + 1 < size &&
                           kMayFollowPrefix[static_cast<unsigned char>(text[pos + 1])])) {
        const size_t begin = pos;
        size_t p = pos + 1;
        while (p < size &&
               dialect_.is_ascii_identifier_part_byte(static_cast<unsigned char>(text[p]))) {
          ++p;
        }
        if (p < size && static_cast<unsigned char>(text[p]) >= 0x80) {
          // The name goes on past ASCII: the general reader, from its start.
          to_members();
          word(tok, 1);
          from_members();
        } else {
          // No line break in an ASCII name: the column moves by its length.
          column += p - begin;
          pos = p;
          tok.kind = TokenKind::Word;
          tok.value = std::string_view(text + begin, p - begin);
          tok.keyword = keyword_table_detail::lookup_ascii_in_text(tok.value, size - begin);
        }
      } else if (const TokenKind k =
                     starts_word ? TokenKind::Eof
                                 : single_punctuation(c, pos + 1 < size ? text[pos + 1] : '\0');
                 k != TokenKind::Eof) {
        tok.kind = k;
        ++pos;
        ++column;
      } else if (size_t p = pos; !starts_word && [&] {
                   while (p < size && static_cast<unsigned char>(text[p] - '0') < 10) ++p;
                   // No fraction or exponent may follow.
                   return p > pos && (p >= size || (text[p] != '.' && (text[p] | 0x20) != 'e'));
                 }()) {
        // An integer: ASCII digits on one line.
        tok.kind = TokenKind::Number;
        tok.value = std::string_view(text + pos, p - pos);
        column += p - pos;
        pos = p;
      } else {
        to_members();
        if (auto err = next_token(tok)) return Err(std::move(*err));
        from_members();
      }
      tok.span = Span{start, position<kHuge>(line, column, pos)};
    }
    to_members();
    Token eof;
    eof.kind = TokenKind::Eof;
    eof.span = Span{location(), location()};
    tokens.push_back(std::move(eof));
    return tokens;
  }

  // The kind of a one-character token that no longer token begins with,
  // or Eof. "." only when no digit follows (".5" is a number); "[" has
  // other readings, so it takes the general path.
  static TokenKind single_punctuation(unsigned char c, char next) {
    switch (c) {
      case ',': return TokenKind::Comma;
      case ';': return TokenKind::SemiColon;
      case '(': return TokenKind::LParen;
      case ')': return TokenKind::RParen;
      case ']': return TokenKind::RBracket;
      case '{': return TokenKind::LBrace;
      case '}': return TokenKind::RBrace;
      case '+': return TokenKind::Plus;
      case '*': return TokenKind::Mul;
      case '.': return next >= '0' && next <= '9' ? TokenKind::Eof : TokenKind::Period;
      // Operators whose longer forms are known by the next byte ("--" and
      // "/*" were taken as comments before this is asked).
      case '=': return next == '>' || next == '=' ? TokenKind::Eof : TokenKind::Eq;
      case '<':
        return next == '=' || next == '>' || next == '<' || next == '@' ? TokenKind::Eof
                                                                         : TokenKind::Lt;
      case '>': return next == '=' || next == '>' ? TokenKind::Eof : TokenKind::Gt;
      case '-': return next == '>' ? TokenKind::Eof : TokenKind::Minus;
      case '|': return next == '|' ? TokenKind::Eof : TokenKind::Pipe;
      case '/': return TokenKind::Div;
      case '%': return TokenKind::Mod;
      default: return TokenKind::Eof;
    }
  }

  std::optional<ParserError> check_utf8() const {
    const size_t bad = util::find_invalid_utf8(sql_);
    if (bad == std::string_view::npos) return std::nullopt;
    uint64_t line = 1;
    uint64_t column = 1;
    for (size_t pos = 0; pos < bad;) {
      const util::Utf8Char c = util::decode_utf8(sql_, pos);
      if (c.code_point == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
      pos += c.length;
    }
    return error_at(make_location(line, column, bad), "Invalid UTF-8 character");
  }

  bool at_end() const { return pos_ >= sql_.size(); }

  // The character at pos_ + `ahead` bytes (ASCII look-ahead) or 0.
  char peek_byte(size_t ahead = 0) const {
    return pos_ + ahead < sql_.size() ? sql_[pos_ + ahead] : '\0';
  }

  // The code point at the current position (the text is known to be UTF-8).
  char32_t peek_cp(size_t* len_out = nullptr) const {
    if (at_end()) return 0;
    const unsigned char b = static_cast<unsigned char>(sql_[pos_]);
    if (b < 0x80) {
      if (len_out) *len_out = 1;
      return b;
    }
    const util::Utf8Char c = util::decode_utf8(sql_, pos_);
    if (len_out) *len_out = c.length;
    return c.code_point;
  }

  Location location() const {
    // Line and column never pass the byte count plus one, so only a text
    // of 4 GiB or more needs them clamped to 32 bits.
    if (!huge_text_) {
      return Location{static_cast<uint32_t>(line_), static_cast<uint32_t>(column_), pos_};
    }
    return make_location(line_, column_, pos_);
  }

  // Moves over one character (a whole UTF-8 sequence; an invalid byte moves one byte).
  void advance() {
    if (at_end()) return;
    const unsigned char b = static_cast<unsigned char>(sql_[pos_]);
    if (b == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    pos_ += b < 0x80 ? 1 : util::decode_utf8(sql_, pos_).length;
  }

  // Moves over `n` bytes of whole characters (the text is valid UTF-8, so
  // each character is counted at its lead byte).
  void advance_bytes(size_t n) {
    const size_t end = pos_ + n;
    // Eight bytes at a time while they hold no line break and nothing past
    // ASCII: each is a character of its own on the same line.
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    while (end - pos_ >= 8) {
      uint64_t w;
      std::memcpy(&w, sql_.data() + pos_, 8);
      const uint64_t x = w ^ (kOnes * '\n');  // a zero byte where w has '\n'
      if (((w | ((x - kOnes) & ~x)) & kHighs) != 0) break;
      pos_ += 8;
      column_ += 8;
    }
    for (; pos_ < end; ++pos_) {
      const unsigned char b = static_cast<unsigned char>(sql_[pos_]);
      if (b == '\n') {
        ++line_;
        column_ = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++column_;
      }
    }
  }

  // The offset of the first of `stops` (one or two bytes) at or after
  // `from`, or the text's size. One byte is a memchr; the general
  // find_first_of would search `stops` once per byte of the text.
  size_t find_stop(std::string_view stops, size_t from) const {
    if (stops.size() == 1) {
      const size_t at = sql_.find(stops[0], from);
      return at == std::string_view::npos ? sql_.size() : at;
    }
    if (stops.size() == 2) {
      const char a = stops[0];
      const char b = stops[1];
      size_t p = from;
      while (p < sql_.size() && sql_[p] != a && sql_[p] != b) ++p;
      return p;
    }
    const size_t at = sql_.find_first_of(stops, from);
    return at == std::string_view::npos ? sql_.size() : at;
  }

  // The common quoted string or name: the first of `stops` after the
  // opening quote (at the current position's left) is the closer, and it
  // is not doubled (when `doubled_escapes`), so the contents are exactly
  // the text between the quotes: taken as a view, and the closer passed.
  // Returns false, having moved nothing, for any other case.
  bool plain_quoted(Token& tok, char close, std::string_view stops, bool doubled_escapes) {
    const size_t begin = pos_;
    const size_t at = find_stop(stops, begin);
    if (at >= sql_.size() || sql_[at] != close) return false;
    if (doubled_escapes && at + 1 < sql_.size() && sql_[at + 1] == close) return false;
    advance_bytes(at - begin);
    advance();  // the closer
    tok.value = sql_.substr(begin, at - begin);
    return true;
  }

  // Appends the run of bytes from the current position up to (not
  // including) the first of `stops`, or the end, and moves over it.
  void take_run_until(std::string& out, std::string_view stops) {
    const size_t end = find_stop(stops, pos_);
    out.append(sql_.data() + pos_, end - pos_);
    advance_bytes(end - pos_);
  }

  ParserError error_at(const Location& loc, const std::string& msg) const {
    return ParserError{ParserErrorKind::Tokenizer, msg + loc.to_string(), loc};
  }

  std::optional<ParserError> skip_trivia() {
    while (!at_end()) {
      char c = peek_byte();
      if (c == ' ') {
        ++pos_;
        ++column_;
      } else if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '-' && peek_byte(1) == '-') {
        while (!at_end() && peek_byte() != '\n') advance();
      } else if (c == '/' && peek_byte(1) == '*') {
        Location start = location();
        advance();
        advance();
        int depth = 1;
        while (depth > 0) {
          if (at_end()) return error_at(start, "Unexpected EOF while in a multi-line comment");
          if (peek_byte() == '*' && peek_byte(1) == '/') {
            advance();
            advance();
            --depth;
          } else if (settings_.nested_block_comments && peek_byte() == '/' &&
                     peek_byte(1) == '*') {
            advance();
            advance();
            ++depth;
          } else {
            advance();
          }
        }
      } else {
        break;
      }
    }
    return std::nullopt;
  }

  std::optional<ParserError> next_token(Token& tok) {
    Location start = location();
    char c = peek_byte();
    char next = peek_byte(1);

    // Most tokens are plain words: an ASCII identifier start that is not a
    // string prefix (a prefix letter needs a quote or '&' right after it).
    if (static_cast<unsigned char>(c) < 0x80 && next != '\'' && next != '"' && next != '&' &&
        dialect_.is_identifier_start(static_cast<unsigned char>(c))) {
      word(tok, 1);
      return std::nullopt;
    }

    // Prefixed string forms. Each needs its quote right after the prefix.
    if ((c == 'N' || c == 'n') && next == '\'' && settings_.national_strings) {
      advance();
      return quoted_string(tok, '\'', ValueKind::NationalString, start);
    }
    if ((c == 'E' || c == 'e') && next == '\'' && settings_.escaped_strings) {
      advance();
      return quoted_string(tok, '\'', ValueKind::EscapedString, start, /*backslash=*/true);
    }
    if ((c == 'X' || c == 'x') && next == '\'' && settings_.hex_strings) {
      advance();
      return quoted_string(tok, '\'', ValueKind::HexString, start);
    }
    if ((c == 'U' || c == 'u') && next == '&' && peek_byte(2) == '\'' && settings_.unicode_strings) {
      advance();
      advance();
      return quoted_string(tok, '\'', ValueKind::UnicodeString, start);
    }
    if ((c == 'B' || c == 'b') && (next == '\'' || next == '"') && settings_.byte_strings) {
      advance();
      return quoted_string(tok, next,
                           next == '\'' ? ValueKind::SingleQuotedByteString
                                        : ValueKind::DoubleQuotedByteString,
                           start);
    }
    if ((c == 'R' || c == 'r') && (next == '\'' || next == '"') && settings_.raw_strings) {
      advance();
      return quoted_string(tok, next,
                           next == '\'' ? ValueKind::SingleQuotedRawString
                                        : ValueKind::DoubleQuotedRawString,
                           start, /*backslash=*/false, /*raw=*/true);
    }

    if (c == '\'') {
      if (settings_.triple_quoted_strings && next == '\'' && peek_byte(2) == '\'') {
        return triple_quoted(tok, '\'', ValueKind::TripleSingleQuotedString, start);
      }
      return quoted_string(tok, '\'', ValueKind::SingleQuotedString, start);
    }
    if (c == '"' && !dialect_.is_delimited_identifier_start('"')) {
      if (settings_.triple_quoted_strings && next == '"' && peek_byte(2) == '"') {
        return triple_quoted(tok, '"', ValueKind::TripleDoubleQuotedString, start);
      }
      return quoted_string(tok, '"', ValueKind::DoubleQuotedString, start);
    }
    if (c == '[' && dialect_.kind() == DialectKind::Redshift &&
        dialect_.is_delimited_identifier_start(c)) {
      return redshift_bracket(tok, start);
    }
    if ((c == '"' || c == '`' || c == '[') && dialect_.is_delimited_identifier_start(c)) {
      return delimited_identifier(tok, start);
    }

    if (is_ascii_digit(static_cast<unsigned char>(c)) ||
        (c == '.' && is_ascii_digit(static_cast<unsigned char>(next)))) {
      return number(tok);
    }

    size_t cp_len = 0;
    char32_t cp = peek_cp(&cp_len);
    if (dialect_.is_identifier_start(cp)) {
      word(tok, cp_len);
      return std::nullopt;
    }

    if (c == '$' && settings_.dollar_quoted_strings) return dollar(tok, start);
    if (c == '$' && is_ascii_digit(static_cast<unsigned char>(next))) {
      // $1 placeholders
      tok.kind = TokenKind::Placeholder;
      const size_t begin = pos_;
      advance();
      while (!at_end() && is_ascii_digit(static_cast<unsigned char>(peek_byte()))) advance();
      tok.value = sql_.substr(begin, pos_ - begin);
      return std::nullopt;
    }

    return punctuation(tok, start);
  }

  // The first character (`first_len` bytes) passed is_identifier_start; it
  // need not be a part character ("@" in BigQuery), so it is taken
  // unconditionally (and it is no line break).
  __attribute__((always_inline)) void word(Token& tok, size_t first_len) {
    tok.kind = TokenKind::Word;
    const size_t begin = pos_;
    pos_ += first_len;
    ++column_;
    const char* text = sql_.data();
    const size_t size = sql_.size();
    while (true) {
      // A run of ASCII name characters in a local loop (none is a line
      // break, so the column moves by the run's length).
      size_t p = pos_;
      while (p < size && dialect_.is_ascii_identifier_part_byte(static_cast<unsigned char>(text[p]))) {
        ++p;
      }
      column_ += p - pos_;
      pos_ = p;
      if (p >= size || static_cast<unsigned char>(text[p]) < 0x80) break;
      size_t len = 0;
      char32_t cp = peek_cp(&len);
      if (!dialect_.is_identifier_part(cp)) break;
      advance();
    }
    tok.value = std::string_view(text + begin, pos_ - begin);
    tok.keyword = keyword_table_detail::lookup_in_text(tok.value, size - begin);
  }

  std::optional<ParserError> number(Token& tok) {
    tok.kind = TokenKind::Number;
    // Only ASCII is read here, one byte per character on one line.
    const size_t begin = pos_;
    auto take_digits = [&] {
      while (!at_end() && is_ascii_digit(static_cast<unsigned char>(peek_byte()))) ++pos_;
    };
    take_digits();
    if (peek_byte() == '.' && sql_.substr(begin, pos_ - begin).find('.') == std::string_view::npos) {
      ++pos_;
      take_digits();
    }
    // Exponent only when digits follow: 1e10, 1E-5. "1e" stays a number and a word.
    char e = peek_byte();
    if (e == 'e' || e == 'E') {
      char s = peek_byte(1);
      size_t digit_at = (s == '+' || s == '-') ? 2 : 1;
      if (is_ascii_digit(static_cast<unsigned char>(peek_byte(digit_at)))) {
        pos_ += digit_at;
        take_digits();
      }
    }
    column_ += pos_ - begin;
    tok.value = sql_.substr(begin, pos_ - begin);
    return std::nullopt;
  }

  // Reads a quoted string whose opening quote is at the current position.
  std::optional<ParserError> quoted_string(Token& tok, char quote, ValueKind kind,
                                           const Location& start, bool force_backslash = false,
                                           bool raw = false) {
    tok.kind = TokenKind::String;
    tok.string_kind = kind;
    advance();  // opening quote
    const size_t content_begin = pos_;
    text_.clear();
    bool backslash = !raw && (force_backslash || settings_.backslash_escapes);
    {
      const char stops[] = {quote, '\\'};
      if (plain_quoted(tok, quote, std::string_view(stops, backslash || raw ? 2 : 1), !raw)) {
        return std::nullopt;
      }
    }
    while (true) {
      if (at_end()) return error_at(start, "Unterminated string literal");
      char ch = peek_byte();
      if (ch == quote) {
        advance();
        if (peek_byte() == quote && !raw) {
          text_ += quote;
          advance();
          continue;
        }
        set_text(tok, content_begin);
        return std::nullopt;
      }
      if (ch == '\\' && (backslash || raw)) {
        advance();
        if (at_end()) return error_at(start, "Unterminated string literal");
        char esc = peek_byte();
        if (raw) {
          // Raw strings keep the backslash; it only stops the quote closing.
          text_ += '\\';
          size_t len = 0;
          peek_cp(&len);
          text_.append(sql_.substr(pos_, len == 0 ? 1 : len));
          advance();
          continue;
        }
        switch (esc) {
          case 'n': text_ += '\n'; break;
          case 't': text_ += '\t'; break;
          case 'r': text_ += '\r'; break;
          case 'b': text_ += '\b'; break;
          case 'f': text_ += '\f'; break;
          case '0': text_ += '\0'; break;
          case 'Z': text_ += '\x1a'; break;
          case 'a':
            text_ += settings_.backslash_bell_vertical_tab ? '\a' : 'a';
            break;
          case 'v':
            text_ += settings_.backslash_bell_vertical_tab ? '\v' : 'v';
            break;
          case 'x':
            if (settings_.backslash_hex_escapes &&
                std::isxdigit(static_cast<unsigned char>(peek_byte(1))) &&
                std::isxdigit(static_cast<unsigned char>(peek_byte(2)))) {
              // Kept as a character (U+0000..U+00FF) so the value stays UTF-8.
              util::append_utf8(text_, static_cast<char32_t>(std::stoi(
                                         std::string(sql_.substr(pos_ + 1, 2)), nullptr, 16)));
              advance();
              advance();
            } else {
              text_ += 'x';
            }
            break;
          case '%':
          case '_':
            if (settings_.backslash_keeps_like_wildcards) text_ += '\\';
            text_ += esc;
            break;
          default: {
            size_t len = 0;
            peek_cp(&len);
            text_.append(sql_.substr(pos_, len == 0 ? 1 : len));
            break;
          }
        }
        advance();
        continue;
      }
      // Everything up to the next quote or backslash is taken as written.
      const char stops[] = {quote, '\\'};
      take_run_until(text_, std::string_view(stops, backslash || raw ? 2 : 1));
    }
  }

  std::optional<ParserError> triple_quoted(Token& tok, char quote, ValueKind kind,
                                           const Location& start) {
    tok.kind = TokenKind::String;
    tok.string_kind = kind;
    advance();
    advance();
    advance();
    const size_t body_begin = pos_;
    while (true) {
      if (at_end()) return error_at(start, "Unterminated string literal");
      if (peek_byte() == quote && peek_byte(1) == quote && peek_byte(2) == quote) {
        tok.value = sql_.substr(body_begin, pos_ - body_begin);
        advance();
        advance();
        advance();
        return std::nullopt;
      }
      // The body is kept as written; a backslash only stops the next
      // character from closing the literal.
      if (peek_byte() == '\\' && settings_.backslash_escapes && pos_ + 1 < sql_.size()) {
        advance();
      }
      advance();
    }
  }

  // Redshift: `[ "name" ]` (blanks allowed inside the brackets) is the inner
  // quoted identifier, `[name]` (also after blanks, which stay part of the
  // name) a bracket-quoted one; a bracket before anything else is an
  // ordinary bracket, so `[1, 2]` and `a[0]` read as arrays and subscripts.
  std::optional<ParserError> redshift_bracket(Token& tok, const Location& start) {
    size_t ahead = 1;
    while (is_blank(peek_byte(ahead))) ++ahead;
    char first = peek_byte(ahead);
    if (first == '"') {
      for (size_t i = 0; i < ahead; ++i) advance();
      if (auto err = delimited_identifier(tok, start)) return err;
      while (is_blank(peek_byte())) advance();
      if (peek_byte() != ']') return error_at(start, "Expected close delimiter ']' before EOF.");
      advance();
      return std::nullopt;
    }
    if (pos_ + ahead < sql_.size()) {
      if (dialect_.is_identifier_start(util::decode_utf8(sql_, pos_ + ahead).code_point)) {
        return delimited_identifier(tok, start);
      }
    }
    tok.kind = TokenKind::LBracket;
    advance();
    return std::nullopt;
  }

  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::optional<ParserError> delimited_identifier(Token& tok, const Location& start) {
    char open = peek_byte();
    char close = open == '[' ? ']' : open;
    tok.kind = TokenKind::Word;
    tok.quote_style = open;
    advance();
    const size_t content_begin = pos_;
    if (plain_quoted(tok, close, std::string_view(&close, 1), true)) return std::nullopt;
    text_.clear();
    while (true) {
      if (at_end()) {
        return error_at(start, std::string("Expected close delimiter '") + close +
                                   "' before EOF.");
      }
      char ch = peek_byte();
      if (ch == close) {
        advance();
        if (peek_byte() == close) {  // doubled closer is one literal closer
          text_ += close;
          advance();
          continue;
        }
        set_text(tok, content_begin);
        return std::nullopt;
      }
      take_run_until(text_, std::string_view(&close, 1));
    }
  }

  // $tag$...$tag$, $$...$$, or a $1 placeholder.
  std::optional<ParserError> dollar(Token& tok, const Location& start) {
    const size_t begin = pos_;
    advance();  // $
    if (is_ascii_digit(static_cast<unsigned char>(peek_byte()))) {
      tok.kind = TokenKind::Placeholder;
      while (!at_end() && is_ascii_digit(static_cast<unsigned char>(peek_byte()))) advance();
      tok.value = sql_.substr(begin, pos_ - begin);
      return std::nullopt;
    }
    const size_t tag_begin = pos_;
    while (!at_end() && peek_byte() != '$') {
      char ch = peek_byte();
      if (!(is_ascii_letter(static_cast<unsigned char>(ch)) ||
            is_ascii_digit(static_cast<unsigned char>(ch)) || ch == '_')) {
        // Not a dollar quote: a placeholder such as $name.
        tok.kind = TokenKind::Placeholder;
        tok.value = sql_.substr(begin, pos_ - begin);
        return std::nullopt;
      }
      advance();
    }
    if (at_end()) {
      tok.kind = TokenKind::Placeholder;
      tok.value = sql_.substr(begin, pos_ - begin);
      return std::nullopt;
    }
    const std::string_view tag = sql_.substr(tag_begin, pos_ - tag_begin);
    advance();  // closing $ of the opening tag
    std::string closing = "$" + std::string(tag) + "$";
    size_t end = sql_.find(closing, pos_);
    if (end == std::string_view::npos) {
      return error_at(start, "Unterminated dollar-quoted string");
    }
    tok.kind = TokenKind::String;
    tok.string_kind = ValueKind::DollarQuotedString;
    tok.dollar_tag = tag;
    tok.value = sql_.substr(pos_, end - pos_);
    while (pos_ < end + closing.size()) advance();
    return std::nullopt;
  }

  // `:name` and `@name`: the sigil, then ASCII letters, digits and '_'.
  std::optional<ParserError> named_placeholder(Token& tok, char /*sigil*/) {
    tok.kind = TokenKind::Placeholder;
    const size_t begin = pos_;
    advance();
    while (!at_end()) {
      char ch = peek_byte();
      if (!(is_ascii_letter(static_cast<unsigned char>(ch)) || is_ascii_digit(static_cast<unsigned char>(ch)) ||
            ch == '_')) {
        break;
      }
      advance();
    }
    tok.value = sql_.substr(begin, pos_ - begin);
    return std::nullopt;
  }

  std::optional<ParserError> punctuation(Token& tok, const Location& start) {
    char c = peek_byte();
    char n = peek_byte(1);
    auto one = [&](TokenKind k) {
      tok.kind = k;
      advance();
      return std::nullopt;
    };
    auto two = [&](TokenKind k) {
      tok.kind = k;
      advance();
      advance();
      return std::nullopt;
    };
    auto three = [&](TokenKind k) {
      tok.kind = k;
      advance();
      advance();
      advance();
      return std::nullopt;
    };
    switch (c) {
      case ',': return one(TokenKind::Comma);
      case ';': return one(TokenKind::SemiColon);
      case '.': return one(TokenKind::Period);
      case '(': return one(TokenKind::LParen);
      case ')': return one(TokenKind::RParen);
      case '[': return one(TokenKind::LBracket);
      case ']': return one(TokenKind::RBracket);
      case '{': return one(TokenKind::LBrace);
      case '}': return one(TokenKind::RBrace);
      case '+': return one(TokenKind::Plus);
      case '*': return one(TokenKind::Mul);
      case '%': return one(TokenKind::Mod);
      case '/': return one(TokenKind::Div);
      case '^': return one(TokenKind::Caret);
      case '&': return one(TokenKind::Ampersand);
      case '\\': return one(TokenKind::Backslash);
      case '?': {
        tok.kind = TokenKind::Placeholder;
        const size_t begin = pos_;
        advance();
        while (!at_end() && is_ascii_digit(static_cast<unsigned char>(peek_byte()))) advance();
        tok.value = sql_.substr(begin, pos_ - begin);
        return std::nullopt;
      }
      case '-':
        if (n == '>' && peek_byte(2) == '>') return three(TokenKind::LongArrow);
        if (n == '>') return two(TokenKind::Arrow);
        return one(TokenKind::Minus);
      case '|':
        if (n == '|') return two(TokenKind::StringConcat);
        return one(TokenKind::Pipe);
      case '=':
        if (n == '>') return two(TokenKind::RArrow);
        if (n == '=') return two(TokenKind::DoubleEq);
        return one(TokenKind::Eq);
      case '!':
        if (n == '=') return two(TokenKind::Neq);
        if (n == '~' && peek_byte(2) == '~') {
          if (peek_byte(3) == '*') {
            advance();
            return three(TokenKind::ExclamationMarkDoubleTildeStar);
          }
          return three(TokenKind::ExclamationMarkDoubleTilde);
        }
        if (n == '~' && peek_byte(2) == '*') return three(TokenKind::ExclamationMarkTildeStar);
        if (n == '~') return two(TokenKind::ExclamationMarkTilde);
        return one(TokenKind::ExclamationMark);
      case '<':
        if (n == '=' && peek_byte(2) == '>') return three(TokenKind::Spaceship);
        if (n == '=') return two(TokenKind::LtEq);
        if (n == '>') return two(TokenKind::Neq);
        if (n == '<') return two(TokenKind::ShiftLeft);
        if (n == '@') return two(TokenKind::ArrowAt);
        return one(TokenKind::Lt);
      case '>':
        if (n == '=') return two(TokenKind::GtEq);
        if (n == '>') return two(TokenKind::ShiftRight);
        return one(TokenKind::Gt);
      case ':':
        if (n == ':') return two(TokenKind::DoubleColon);
        if (n == '=') return two(TokenKind::Assignment);
        if (is_ascii_letter(static_cast<unsigned char>(n)) || n == '_' ||
            is_ascii_digit(static_cast<unsigned char>(n))) {
          if (!settings_.colon_field_access) return named_placeholder(tok, ':');
        }
        return one(TokenKind::Colon);
      case '~':
        if (n == '*') return two(TokenKind::TildeStar);
        if (n == '~' && peek_byte(2) == '*') return three(TokenKind::DoubleTildeStar);
        if (n == '~') return two(TokenKind::DoubleTilde);
        return one(TokenKind::Tilde);
      case '#':
        if (n == '>' && peek_byte(2) == '>') return three(TokenKind::HashLongArrow);
        if (n == '>') return two(TokenKind::HashArrow);
        return one(TokenKind::Sharp);
      case '@':
        if (n == '>') return two(TokenKind::AtArrow);
        if (is_ascii_letter(static_cast<unsigned char>(n)) || n == '_') {
          return named_placeholder(tok, '@');
        }
        return one(TokenKind::AtSign);
      default:
        break;
    }
    std::string shown;
    size_t len = 0;
    char32_t cp = peek_cp(&len);
    util::append_utf8(shown, cp);
    return error_at(start, "Unexpected character '" + shown + "'");
  }

  // The contents read into `text_` become the token's value: a view of the
  // text when they are found there unchanged (no escapes or doubled quotes
  // in them), else a decoded copy the token holds.
  void set_text(Token& tok, size_t content_begin) {
    if (sql_.compare(content_begin, text_.size(), text_) == 0) {
      tok.value = sql_.substr(content_begin, text_.size());
    } else {
      tok.decoded = std::make_shared<const std::string>(text_);
      tok.value = *tok.decoded;
    }
  }

  const Dialect& dialect_;
  const DialectSettings& settings_;
  std::string_view sql_;
  std::string text_;  // contents of the string or quoted name being read
  size_t pos_ = 0;
  uint64_t line_ = 1;
  uint64_t column_ = 1;
  bool huge_text_ = sql_.size() >= UINT32_MAX - 1;
};

}  // namespace

bool Token::is_keyword_spelled(std::string_view upper) const {
  if (kind != TokenKind::Word || quote_style) return false;
  if (value.size() != upper.size()) return false;
  if (keyword != kNotKeyword) {
    const std::string_view own = kKeywords[keyword - 1];
    return own[0] == upper[0] && own == upper;
  }
  return is_keyword_slow(upper);
}

bool Token::is_keyword_slow(std::string_view upper) const {
  for (size_t i = 0; i < upper.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(value[i])) != upper[i]) return false;
  }
  return true;
}

std::string Token::to_string() const {
  switch (kind) {
    case TokenKind::Eof: return "EOF";
    case TokenKind::Word: return print_ident(Ident(std::string(value), quote_style));
    case TokenKind::Number: return std::string(value);
    case TokenKind::Placeholder: return std::string(value);
    case TokenKind::String: {
      Value v;
      v.kind = string_kind;
      v.text = value;
      v.dollar_tag = dollar_tag;
      return print_value(v);
    }
    case TokenKind::Comma: return ",";
    case TokenKind::SemiColon: return ";";
    case TokenKind::Period: return ".";
    case TokenKind::LParen: return "(";
    case TokenKind::RParen: return ")";
    case TokenKind::LBracket: return "[";
    case TokenKind::RBracket: return "]";
    case TokenKind::LBrace: return "{";
    case TokenKind::RBrace: return "}";
    case TokenKind::Eq: return "=";
    case TokenKind::DoubleEq: return "==";
    case TokenKind::Neq: return "<>";
    case TokenKind::Lt: return "<";
    case TokenKind::Gt: return ">";
    case TokenKind::LtEq: return "<=";
    case TokenKind::GtEq: return ">=";
    case TokenKind::Spaceship: return "<=>";
    case TokenKind::Plus: return "+";
    case TokenKind::Minus: return "-";
    case TokenKind::Mul: return "*";
    case TokenKind::Div: return "/";
    case TokenKind::Mod: return "%";
    case TokenKind::StringConcat: return "||";
    case TokenKind::Colon: return ":";
    case TokenKind::DoubleColon: return "::";
    case TokenKind::Assignment: return ":=";
    case TokenKind::RArrow: return "=>";
    case TokenKind::Ampersand: return "&";
    case TokenKind::Pipe: return "|";
    case TokenKind::Caret: return "^";
    case TokenKind::Tilde: return "~";
    case TokenKind::TildeStar: return "~*";
    case TokenKind::ExclamationMark: return "!";
    case TokenKind::ExclamationMarkTilde: return "!~";
    case TokenKind::ExclamationMarkTildeStar: return "!~*";
    case TokenKind::DoubleTilde: return "~~";
    case TokenKind::DoubleTildeStar: return "~~*";
    case TokenKind::ExclamationMarkDoubleTilde: return "!~~";
    case TokenKind::ExclamationMarkDoubleTildeStar: return "!~~*";
    case TokenKind::ShiftLeft: return "<<";
    case TokenKind::ShiftRight: return ">>";
    case TokenKind::Sharp: return "#";
    case TokenKind::AtSign: return "@";
    case TokenKind::Arrow: return "->";
    case TokenKind::LongArrow: return "->>";
    case TokenKind::HashArrow: return "#>";
    case TokenKind::HashLongArrow: return "#>>";
    case TokenKind::AtArrow: return "@>";
    case TokenKind::ArrowAt: return "<@";
    case TokenKind::Backslash: return "\\";
  }
  return "?";
}

Result<std::vector<Token>, ParserError> Tokenizer::tokenize() {
  return Lexer(dialect_, sql_).run();
}

void recycle_tokens(std::vector<Token>&& tokens) {
  if (tokens.capacity() == 0 || tokens.capacity() > kMaxSpareTokens) return;
  std::vector<Token>* spare = spare_tokens();
  if (spare == nullptr || spare->capacity() >= tokens.capacity()) return;
  tokens.clear();
  spare->swap(tokens);  // the smaller array is freed with `tokens`
}

}  // namespace quayside::sqlparser
