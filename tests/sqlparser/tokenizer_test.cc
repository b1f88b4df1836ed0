#include "sqlparser/tokenizer.h"

#include <gtest/gtest.h>

namespace quayside::sqlparser {
namespace {

std::vector<Token> lex(const Dialect& d, std::string_view sql) {
  auto r = Tokenizer(d, sql).tokenize();
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : std::vector<Token>{};
}

TEST(Tokenizer, WordsNumbersAndPositions) {
  auto toks = lex(generic_dialect(), "SELECT a1,\n  1.5e3");
  ASSERT_EQ(toks.size(), 5u);
  EXPECT_TRUE(toks[0].is_keyword("SELECT"));
  EXPECT_EQ(toks[1].value, "a1");
  EXPECT_EQ(toks[2].kind, TokenKind::Comma);
  EXPECT_EQ(toks[3].kind, TokenKind::Number);
  EXPECT_EQ(toks[3].value, "1.5e3");
  EXPECT_EQ(toks[3].span.start.line, 2u);
  EXPECT_EQ(toks[3].span.start.column, 3u);
  EXPECT_EQ(toks[3].span.start.offset, 13u);
  EXPECT_EQ(toks[4].kind, TokenKind::Eof);
}

// A number ends where its digits, fraction or exponent end; what follows
// is the next token, also at the end of the text.
TEST(Tokenizer, NumbersEndWhereTheirFormEnds) {
  struct Case {
    std::string_view sql;
    std::string_view number;
    std::string_view rest;  // the next token's value, or "" for none
  };
  const Case cases[] = {
      {"12", "12", ""},       {"12,", "12", ""},     {"007)", "007", ""},
      {"1.5", "1.5", ""},     {"1.", "1.", ""},      {".5x", ".5", "x"},
      {"1e5", "1e5", ""},     {"1E+5 x", "1E+5", "x"}, {"1e", "1", "e"},
      {"1ex", "1", "ex"},     {"12a", "12", "a"},    {"1.5.6", "1.5", ".6"},
      {"3-2", "3", ""},       {"42 ", "42", ""},
  };
  for (const Case& c : cases) {
    const auto toks = lex(postgres_dialect(), c.sql);
    ASSERT_GE(toks.size(), 2u) << c.sql;
    EXPECT_EQ(toks[0].kind, TokenKind::Number) << c.sql;
    EXPECT_EQ(toks[0].value, c.number) << c.sql;
    EXPECT_EQ(toks[0].span.end.offset, c.number.size()) << c.sql;
    EXPECT_EQ(toks[0].span.end.column, 1 + c.number.size()) << c.sql;
    if (!c.rest.empty()) EXPECT_EQ(toks[1].value, c.rest) << c.sql;
  }
}

// Every grammar word is found in any letter case, and words that differ
// from one only in length or in a middle, first or last character are
// plain names.
TEST(Tokenizer, KeywordIdsOfEveryGrammarWord) {
  for (size_t i = 0; i < std::size(kKeywords); ++i) {
    const std::string upper(kKeywords[i]);
    const auto id = static_cast<KeywordId>(i + 1);
    std::string lower = upper;
    std::string mixed = upper;
    for (size_t k = 0; k < upper.size(); ++k) {
      if (upper[k] >= 'A' && upper[k] <= 'Z') {
        lower[k] = static_cast<char>(upper[k] - 'A' + 'a');
        if (k % 2 == 1) mixed[k] = lower[k];
      }
    }
    EXPECT_EQ(lookup_keyword(upper), id) << upper;
    EXPECT_EQ(lookup_keyword(lower), id) << lower;
    EXPECT_EQ(lookup_keyword(mixed), id) << mixed;
    // Inside a longer text, which may be read past the word's end.
    const std::string in_text = mixed + " FROM t";
    EXPECT_EQ(lookup_keyword(std::string_view(in_text).substr(0, mixed.size()), in_text.size()), id)
        << mixed;
    // The tokenizer's own lookup of a plain name: followed by more text,
    // and ending the text.
    for (const std::string& text : {mixed + "(x) FROM t", lower}) {
      EXPECT_EQ(lex(generic_dialect(), text)[0].keyword, id) << text;
    }
    std::vector<std::string> near = {upper + "S", upper + "_", "X" + upper,
                                     upper.substr(0, upper.size() - 1)};
    for (size_t k : {size_t{0}, upper.size() / 2, upper.size() - 1}) {
      std::string changed = upper;
      changed[k] = changed[k] == 'Q' ? 'J' : 'Q';
      near.push_back(changed);
    }
    for (const std::string& word : near) {
      const KeywordId found = lookup_keyword(word);
      // The bytes after the word never count: the keyword's own last
      // letter right after its prefix does not complete it.
      const std::string followed = word + upper.back() + "_________";
      EXPECT_EQ(lookup_keyword(std::string_view(followed).substr(0, word.size()), followed.size()),
                found)
          << word;
      if (!word.empty()) {
        EXPECT_EQ(lex(generic_dialect(), word + upper.back() + ", y FROM t")[0].keyword,
                  lookup_keyword(word + upper.back()))
            << word;
        EXPECT_EQ(lex(generic_dialect(), word + " " + upper)[0].keyword, found) << word;
      }
      // A near word may itself be a grammar word (DAY + S is DAYS).
      if (found != kNotKeyword) {
        EXPECT_EQ(kKeywords[found - 1], word) << upper;
      }
    }
  }
  for (std::string_view plain : {"", "a", "order_id", "customer_name", "SELECTS", "élan",
                                 "TIMESTAMP_XTZ", "abcdefghijklmnopqrstuvwxyz0123"}) {
    EXPECT_EQ(lookup_keyword(plain), kNotKeyword) << plain;
  }
  const Token tok = lex(generic_dialect(), "sElEcT")[0];
  EXPECT_EQ(tok.keyword, keyword("SELECT"));
  std::string scratch;
  EXPECT_EQ(tok.upper_value(scratch), "SELECT");
  const Token plain = lex(generic_dialect(), "naMez")[0];
  EXPECT_EQ(plain.upper_value(scratch), "NAMEZ");
}

// Only the letters a-z are folded: a byte just past 'z' or a UTF-8 byte
// whose low bits spell a letter stays as it is, so none of these words is
// taken for the keyword it resembles.
TEST(Tokenizer, KeywordFoldingTouchesOnlyAsciiLetters) {
  const std::string_view resembling[] = {
      "timestamp\x7Ftz",     // DEL folded would be '_' (TIMESTAMP_TZ)
      "current\x7Fdate",     // CURRENT_DATE, crossing the first eight bytes
      "{",                    // '{' folded would be '['
      "s\xC5lect",           // 0xC5 is 'E' with the high bit set
      "\xF3\xC5\xCC\xC5\xC3\xD4",  // SELECT, every byte with the high bit set
      "current_timestamp\x7F",        // a byte past the end of a 17-letter keyword
  };
  for (std::string_view word : resembling) {
    EXPECT_EQ(lookup_keyword(word), kNotKeyword) << word;
  }
}

TEST(Tokenizer, ColumnsCountCharactersNotBytes) {
  auto toks = lex(postgres_dialect(), "\xC3\xA9\xC3\xA9 x");
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[0].value, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(toks[1].span.start.column, 4u);
  EXPECT_EQ(toks[1].span.start.offset, 5u);
}

// Names that begin in ASCII and go on past it, after line breaks and
// comments: each name is whole, and the position of what follows counts
// its characters on the right line.
TEST(Tokenizer, NamesGoingPastAsciiKeepTheirPositions) {
  struct Case {
    std::string_view sql;
    std::string_view name;
    uint64_t name_end;  // offset just past the name
    uint32_t next_line;
    uint32_t next_column;
    uint64_t next_offset;
  };
  for (const Case& c : {
           Case{"ab\xC3\xA9" "cd x", "ab\xC3\xA9" "cd", 6, 1, 7, 7},
           Case{"a\xC3\xA9 x", "a\xC3\xA9", 3, 1, 4, 4},
           Case{"x,\n  b\xC3\xA9\xC3\xA9 y", "b\xC3\xA9\xC3\xA9", 10, 2, 7, 11},
           Case{"x -- note\n/* \xC3\xA9 */ n\xC3\xA9\n\tz", "n\xC3\xA9", 22, 3, 2, 24},
       }) {
    auto toks = lex(postgres_dialect(), c.sql);
    ASSERT_GE(toks.size(), 3u) << c.sql;
    const Token& name = toks[toks.size() - 3];
    const Token& next = toks[toks.size() - 2];
    EXPECT_EQ(name.value, c.name) << c.sql;
    EXPECT_EQ(name.span.end.offset, c.name_end) << c.sql;
    EXPECT_EQ(next.span.start.line, c.next_line) << c.sql;
    EXPECT_EQ(next.span.start.column, c.next_column) << c.sql;
    EXPECT_EQ(next.span.start.offset, c.next_offset) << c.sql;
  }
}

TEST(Tokenizer, StringEscapesFollowTheDialect) {
  auto pg = lex(postgres_dialect(), R"('it''s a \n')");
  EXPECT_EQ(pg[0].value, "it's a \\n");
  auto rs = lex(redshift_dialect(), R"('it\'s a \n')");
  EXPECT_EQ(rs[0].value, "it's a \n");
  auto hex = lex(redshift_dialect(), R"('\x41\xe9')");
  EXPECT_EQ(hex[0].value, "A\xC3\xA9");
  auto dbx = lex(databricks_dialect(), R"('50\% off')");
  EXPECT_EQ(dbx[0].value, "50\\% off");
  // BigQuery's own literal writer emits \a and \v; elsewhere they are the letters.
  auto bq = lex(bigquery_dialect(), R"('\a\v')");
  EXPECT_EQ(bq[0].value, "\a\v");
  auto sf = lex(snowflake_dialect(), R"('\a\v')");
  EXPECT_EQ(sf[0].value, "av");
}

TEST(Tokenizer, DelimitedIdentifiers) {
  auto ms = lex(mssql_dialect(), "[a]]b] \"c\"\"d\"");
  EXPECT_EQ(ms[0].value, "a]b");
  EXPECT_EQ(ms[0].quote_style, '[');
  EXPECT_EQ(ms[1].value, "c\"d");
  EXPECT_EQ(ms[1].quote_style, '"');
  auto bq = lex(bigquery_dialect(), "`p.d.t` \"str\"");
  EXPECT_EQ(bq[0].quote_style, '`');
  EXPECT_EQ(bq[1].kind, TokenKind::String);
  EXPECT_EQ(bq[1].string_kind, ValueKind::DoubleQuotedString);
  auto rs = lex(redshift_dialect(), "[\"x y\"] #tmp");
  EXPECT_EQ(rs[0].value, "x y");
  EXPECT_EQ(rs[0].quote_style, '"');
  EXPECT_EQ(rs[1].value, "#tmp");
  // Blanks may surround the inner quoted name; a bracket before anything
  // but a name or a quote is an ordinary bracket.
  auto nested = lex(redshift_dialect(), "[ \"x y\" ] [z] [ w ] [1]");
  ASSERT_EQ(nested.size(), 7u);
  EXPECT_EQ(nested[0].value, "x y");
  EXPECT_EQ(nested[0].quote_style, '"');
  EXPECT_EQ(nested[1].value, "z");
  EXPECT_EQ(nested[1].quote_style, '[');
  EXPECT_EQ(nested[2].value, " w ");
  EXPECT_EQ(nested[2].quote_style, '[');
  EXPECT_EQ(nested[3].kind, TokenKind::LBracket);
  EXPECT_EQ(nested[4].kind, TokenKind::Number);
}

TEST(Tokenizer, IdentifierClasses) {
  // MS SQL: Unicode alphabetic start (ICU), "#" and "@".
  auto ms = lex(mssql_dialect(), "#t @v \xD0\x96x");
  EXPECT_EQ(ms[0].value, "#t");
  EXPECT_EQ(ms[1].value, "@v");
  EXPECT_EQ(ms[2].value, "\xD0\x96x");
  // Snowflake: "$" continues an identifier but does not start one.
  auto sf = lex(snowflake_dialect(), "a$b");
  EXPECT_EQ(sf[0].value, "a$b");
  // Postgres-family: any non-ASCII character, even a non-letter (U+2603).
  auto pg = lex(postgres_dialect(), "\xE2\x98\x83");
  EXPECT_EQ(pg[0].kind, TokenKind::Word);
  auto ms_snow = Tokenizer(mssql_dialect(), "\xE2\x98\x83").tokenize();
  EXPECT_FALSE(ms_snow.ok());
  // A character beyond ASCII inside a word: the fast ASCII scan stops at
  // it, and the dialect decides whether it continues the word.
  auto pg_mid = lex(postgres_dialect(), "a\xE2\x98\x83" "b c");
  ASSERT_GE(pg_mid.size(), 2u);
  EXPECT_EQ(pg_mid[0].value, "a\xE2\x98\x83" "b");
  EXPECT_EQ(pg_mid[1].value, "c");
  auto ms_mid = lex(mssql_dialect(), "x\xD0\x96y z");
  ASSERT_GE(ms_mid.size(), 2u);
  EXPECT_EQ(ms_mid[0].value, "x\xD0\x96y");
  EXPECT_FALSE(Tokenizer(mssql_dialect(), "x\xE2\x98\x83").tokenize().ok());
}

TEST(Tokenizer, StringPrefixes) {
  auto bq = lex(bigquery_dialect(), "b'x' r'a\\d' '''t'q'''");
  EXPECT_EQ(bq[0].string_kind, ValueKind::SingleQuotedByteString);
  EXPECT_EQ(bq[1].string_kind, ValueKind::SingleQuotedRawString);
  EXPECT_EQ(bq[1].value, "a\\d");
  EXPECT_EQ(bq[2].string_kind, ValueKind::TripleSingleQuotedString);
  EXPECT_EQ(bq[2].value, "t'q");
  auto pg = lex(postgres_dialect(), "U&'d\\0061t' $tag$a$b$tag$ $$x$$ $1");
  EXPECT_EQ(pg[0].string_kind, ValueKind::UnicodeString);
  EXPECT_EQ(pg[1].string_kind, ValueKind::DollarQuotedString);
  EXPECT_EQ(pg[1].value, "a$b");
  EXPECT_EQ(pg[1].dollar_tag, "tag");
  EXPECT_EQ(pg[2].value, "x");
  EXPECT_EQ(pg[3].kind, TokenKind::Placeholder);
  EXPECT_EQ(pg[3].value, "$1");
  auto g = lex(generic_dialect(), "E'a\\'b' N'n' X'0F'");
  EXPECT_EQ(g[0].string_kind, ValueKind::EscapedString);
  EXPECT_EQ(g[0].value, "a'b");
  EXPECT_EQ(g[1].string_kind, ValueKind::NationalString);
  EXPECT_EQ(g[2].string_kind, ValueKind::HexString);
}

// Quoted contents read straight from the text and through the escape path
// give the same values, and the token after them starts where it should
// (lines and characters inside the quotes counted).
// A prefix letter in either case starts its string form when the quote
// follows at once; any other letter, or a longer word, stays a name and
// the quoted text is a token of its own.
TEST(Tokenizer, StringPrefixLettersInEitherCase) {
  struct Case {
    const Dialect& dialect;
    std::string_view sql;
    ValueKind kind;           // of the first token when it is a string
    std::string_view word;    // the first token when it is a name instead
  };
  const Case cases[] = {
      {generic_dialect(), "e'a'", ValueKind::EscapedString, ""},
      {generic_dialect(), "n'a'", ValueKind::NationalString, ""},
      {generic_dialect(), "x'0f'", ValueKind::HexString, ""},
      {postgres_dialect(), "u&'a'", ValueKind::UnicodeString, ""},
      {bigquery_dialect(), "B'x'", ValueKind::SingleQuotedByteString, ""},
      {bigquery_dialect(), "R\"x\"", ValueKind::DoubleQuotedRawString, ""},
      {postgres_dialect(), "t'x'", ValueKind::SingleQuotedString, "t"},
      {postgres_dialect(), "nt'x'", ValueKind::SingleQuotedString, "nt"},
      {postgres_dialect(), "en 'x'", ValueKind::SingleQuotedString, "en"},
  };
  for (const Case& c : cases) {
    const auto toks = lex(c.dialect, c.sql);
    ASSERT_GE(toks.size(), 2u) << c.sql;
    size_t at = 0;
    if (!c.word.empty()) {
      EXPECT_EQ(toks[0].kind, TokenKind::Word) << c.sql;
      EXPECT_EQ(toks[0].value, c.word) << c.sql;
      at = 1;
    }
    EXPECT_EQ(toks[at].kind, TokenKind::String) << c.sql;
    EXPECT_EQ(toks[at].string_kind, c.kind) << c.sql;
    EXPECT_EQ(toks[at + 1].kind, TokenKind::Eof) << c.sql;
  }
}

TEST(Tokenizer, QuotedContentsAndThePositionAfterThem) {
  struct Case {
    const Dialect& dialect;
    std::string_view sql;
    std::string_view value;
    uint32_t next_line;
    uint32_t next_column;
  };
  const Case cases[] = {
      {postgres_dialect(), "'a\nb\xC3\xA9' x", "a\nb\xC3\xA9", 2, 5},
      {postgres_dialect(), "'' x", "", 1, 4},
      {postgres_dialect(), "'it''s' x", "it's", 1, 9},
      {postgres_dialect(), "\"q\"\"r\" x", "q\"r", 1, 8},
      {postgres_dialect(), "\"a\nb\" x", "a\nb", 2, 4},
      {redshift_dialect(), "'a\\'b' x", "a'b", 1, 8},
      {redshift_dialect(), "'a\nb' x", "a\nb", 2, 4},
      {bigquery_dialect(), "r'a\\'b' x", "a\\'b", 1, 9},
      {bigquery_dialect(), "`p.d` x", "p.d", 1, 7},
      {mssql_dialect(), "[a\nb] x", "a\nb", 2, 4},
      {mssql_dialect(), "[a]]b] x", "a]b", 1, 8},
      // Contents longer than eight bytes are passed over several at a
      // time: a line break or a character past ASCII in a later block, or
      // after a doubled quote, still counts.
      {postgres_dialect(), "'abcdefghijklmnopqrst' x", "abcdefghijklmnopqrst", 1, 24},
      {postgres_dialect(), "'abcdefghij\nklmnopqrstu' x", "abcdefghij\nklmnopqrstu", 2, 14},
      {postgres_dialect(), "'abcdefghijklmnop\xC3\xA9qrstuvwxyz0123' x",
       "abcdefghijklmnop\xC3\xA9qrstuvwxyz0123", 1, 35},
      {postgres_dialect(), "'abcdefghijkl''mnopqrstuvwx\nyz' x", "abcdefghijkl'mnopqrstuvwx\nyz", 2,
       5},
      {postgres_dialect(), "\"abcdefghijklmnopqrstuvw\xE4\xB8\xAD\" x",
       "abcdefghijklmnopqrstuvw\xE4\xB8\xAD", 1, 28},
  };
  for (const Case& c : cases) {
    auto toks = lex(c.dialect, c.sql);
    ASSERT_EQ(toks.size(), 3u) << c.sql;
    EXPECT_EQ(toks[0].value, c.value) << c.sql;
    EXPECT_EQ(toks[1].value, "x") << c.sql;
    EXPECT_EQ(toks[1].span.start.line, c.next_line) << c.sql;
    EXPECT_EQ(toks[1].span.start.column, c.next_column) << c.sql;
  }
}

// Every operator is read in its longest form, between names and at the
// end of the text, whatever path reads it.
TEST(Tokenizer, OperatorsTakeTheirLongestForm) {
  const std::pair<std::string_view, TokenKind> cases[] = {
      {"=", TokenKind::Eq},         {"=>", TokenKind::RArrow},     {"==", TokenKind::DoubleEq},
      {"<", TokenKind::Lt},         {"<=", TokenKind::LtEq},       {"<>", TokenKind::Neq},
      {"<<", TokenKind::ShiftLeft}, {"<@", TokenKind::ArrowAt},    {"<=>", TokenKind::Spaceship},
      {">", TokenKind::Gt},         {">=", TokenKind::GtEq},       {">>", TokenKind::ShiftRight},
      {"-", TokenKind::Minus},      {"->", TokenKind::Arrow},      {"->>", TokenKind::LongArrow},
      {"|", TokenKind::Pipe},       {"||", TokenKind::StringConcat}, {"/", TokenKind::Div},
      {"%", TokenKind::Mod},        {"^", TokenKind::Caret},       {"+", TokenKind::Plus},
      {"*", TokenKind::Mul},        {",", TokenKind::Comma},       {".", TokenKind::Period},
      {";", TokenKind::SemiColon},  {"(", TokenKind::LParen},      {")", TokenKind::RParen},
      {"!=", TokenKind::Neq},       {"::", TokenKind::DoubleColon}, {"#>>", TokenKind::HashLongArrow},
  };
  for (const auto& [op, kind] : cases) {
    const std::string between = "a" + std::string(op) + "b";
    const auto toks = lex(postgres_dialect(), between);
    ASSERT_EQ(toks.size(), 4u) << between;
    EXPECT_EQ(toks[1].kind, kind) << between;
    EXPECT_EQ(toks[1].span.start.column, 2u) << between;
    EXPECT_EQ(toks[1].span.end.column, 2u + op.size()) << between;
    EXPECT_EQ(toks[2].value, "b") << between;
    const std::string last = "a " + std::string(op);
    const auto end_toks = lex(postgres_dialect(), last);
    ASSERT_EQ(end_toks.size(), 3u) << last;
    EXPECT_EQ(end_toks[1].kind, kind) << last;
    EXPECT_EQ(end_toks[1].span.end.offset, last.size()) << last;
  }
}

TEST(Tokenizer, CommentsAreSkipped) {
  auto toks = lex(generic_dialect(), "a -- c\n/* x /* nested */ y */ b");
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[1].value, "b");
}

TEST(Tokenizer, ErrorsCarryLineAndColumn) {
  struct Case {
    std::string sql;
    std::string message;
  };
  std::vector<Case> cases = {
      {"SELECT 'abc", "Unterminated string literal at Line: 1, Column: 8"},
      {"a\n  /* open", "Unexpected EOF while in a multi-line comment at Line: 2, Column: 3"},
      {"\"abc", "Expected close delimiter '\"' before EOF. at Line: 1, Column: 1"},
      {"a \x01", "Unexpected character '\x01' at Line: 1, Column: 3"},
      {"a \xFF", "Invalid UTF-8 character at Line: 1, Column: 3"},
      {"'ok'\n'\xC3\xA9 \xC3'", "Invalid UTF-8 character at Line: 2, Column: 4"},
      {"\"\xED\xA0\x80\"", "Invalid UTF-8 character at Line: 1, Column: 2"},
  };
  for (const auto& c : cases) {
    auto r = Tokenizer(postgres_dialect(), c.sql).tokenize();
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.error().message, c.message) << c.sql;
  }
}

}  // namespace
}  // namespace quayside::sqlparser
