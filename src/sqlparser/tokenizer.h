#pragma once

// SQL tokenizer: text to tokens under a dialect's lexical rules. Whitespace
// and comments are dropped; every token keeps its span, so adjacency
// ("1.5d", "r'x'") can be checked by comparing end and start offsets.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlparser/ast.h"
#include "sqlparser/dialect.h"
#include "sqlparser/error.h"
#include "sqlparser/keywords.h"
#include "util/result.h"

namespace quayside::sqlparser {

enum class TokenKind {
  Eof,
  Word,    // keyword or identifier; `quote_style` set when delimited
  Number,  // digits as written
  String,  // any quoted string form; `string_kind` says which
  Placeholder,  // ?, $1, :name, @name
  Comma, SemiColon, Period, LParen, RParen, LBracket, RBracket, LBrace, RBrace,
  Eq, DoubleEq, Neq, Lt, Gt, LtEq, GtEq, Spaceship,
  Plus, Minus, Mul, Div, Mod, StringConcat,
  Colon, DoubleColon, Assignment /* := */, RArrow /* => */,
  Ampersand, Pipe, Caret, Tilde, TildeStar, ExclamationMark, ExclamationMarkTilde,
  ExclamationMarkTildeStar, DoubleTilde, DoubleTildeStar, ExclamationMarkDoubleTilde,
  ExclamationMarkDoubleTildeStar, ShiftLeft, ShiftRight, Sharp, AtSign,
  Arrow /* -> */, LongArrow /* ->> */, HashArrow /* #> */, HashLongArrow /* #>> */,
  AtArrow /* @> */, ArrowAt /* <@ */, Backslash,
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  // Word: the identifier text (unescaped); Number: the digits; String: the
  // decoded contents; Placeholder: as written. A view of the text that was
  // tokenized, or of `decoded` when escapes or doubled quotes changed it,
  // so tokens are valid while that text lives (the parser keeps its own).
  std::string_view value;
  std::optional<char> quote_style;  // Word: delimiter
  ValueKind string_kind = ValueKind::SingleQuotedString;  // String
  std::string_view dollar_tag;      // String: dollar-quoted tag (a view like `value`)
  Span span;
  // Unquoted Word: the grammar keyword it spells, or kNotKeyword.
  KeywordId keyword = kNotKeyword;
  // Holds the contents of a string or quoted name that differ from the
  // text; shared, so copies of the token keep `value` valid.
  std::shared_ptr<const std::string> decoded;

  // User-provided, so that `tokens.emplace_back()` runs the member
  // initializers only instead of first clearing the whole token with a
  // block store (a quarter of the tokenizer's time).
  Token() {}  // NOLINT(modernize-use-equals-default)

  // True for an unquoted word equal to `keyword` (ASCII case-insensitive;
  // `keyword` given in upper case).
  __attribute__((always_inline)) bool is_keyword(KeywordRef ref) const {
    // A word of the grammar asked for by its id: the tokenizer stamped
    // every unquoted word with its id, so equal ids mean equal words (the
    // id test first: it fails for most tokens).
    if (ref.id != kNotKeyword) return keyword == ref.id && kind == TokenKind::Word && !quote_style;
    return is_keyword_spelled(ref.upper);
  }
  bool is_word() const { return kind == TokenKind::Word; }
  bool is_unquoted_word() const { return kind == TokenKind::Word && !quote_style; }
  // is_keyword for a word outside the grammar's table, by its spelling.
  bool is_keyword_spelled(std::string_view upper) const;
  bool is_keyword_slow(std::string_view upper) const;
  // The word in ASCII upper case: a grammar keyword's own spelling (no
  // copy), any other word upper-cased into `scratch`.
  std::string_view upper_value(std::string& scratch) const {
    if (keyword != kNotKeyword) return kKeywords[keyword - 1];
    scratch.assign(value);
    for (char& c : scratch) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return scratch;
  }
  // The token as SQL text: identifiers with their quotes, strings quoted, "EOF" at the end.
  std::string to_string() const;
};

// Hands a finished parse's token array back to the thread, so the next
// tokenize on it reuses the memory (the tokens are dropped).
void recycle_tokens(std::vector<Token>&& tokens);

// The tokens refer to `sql`, which must outlive them.
class Tokenizer {
 public:
  Tokenizer(const Dialect& dialect, std::string_view sql) : dialect_(dialect), sql_(sql) {}
  Result<std::vector<Token>, ParserError> tokenize();

 private:
  const Dialect& dialect_;
  std::string_view sql_;
};

}  // namespace quayside::sqlparser
