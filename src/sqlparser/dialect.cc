/*
 * Supplies the SQL dialects that steer the tokenizer and parser. Each built-in starts as a
 * settings value from one of the helper functions, and the Dialect constructor turns its
 * identifier rules into a table of bit flags for fast ASCII lookups. Oracle, Db2 and Databricks
 * also override parse hooks, which peek at the coming tokens and consume them only once the whole
 * pattern has matched. The accessors near the end own one static object per dialect, and name
 * lookup goes through those accessors.
 */
#include "sqlparser/dialect.h"

#include <unicode/uchar.h>

#include <cctype>

#include "sqlparser/parser.h"

namespace quayside::sqlparser {

std::string ParserError::to_string() const { return "sql parser error: " + message; }

namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_unicode_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
// The bound on c must come before the cast: cutting U+0123 down to a char could give 0x23 and
// wrongly match '#'.
bool in_extra(const std::string& extra, char32_t c) {
  return c < 0x80 && extra.find(static_cast<char>(c)) != std::string::npos;
}

}  // namespace

Dialect::Dialect(DialectSettings settings) : settings_(std::move(settings)) {
  // Bind to the member, since the parameter has already been moved from.
  const IdentifierRules& r = settings_.identifiers;
  for (char32_t c = 0; c < 0x80; ++c) {
    uint8_t cls = 0;
    const bool letter = is_ascii_letter(c);
    // For a letter, start_ascii_letter alone decides; listing a letter in start_extra has no
    // effect.
    const bool start = letter ? r.start_ascii_letter
                              : (c == '_' && r.start_underscore) || in_extra(r.start_extra, c);
    // Letters and '_' can continue a name whatever the rules say, and a digit depends on
    // part_ascii_digit alone, so part_extra matters only for the other ASCII characters.
    const bool part = letter || c == '_' ? true
                      : is_ascii_digit(c) ? r.part_ascii_digit
                                          : in_extra(r.part_extra, c);
    // The three bits are independent. Under the Postgres rules 'a' gets start and part (3), '5'
    // and '$' get part only (2), and '"' gets the opener bit (4).
    if (start) cls |= kIdentifierStart;
    if (part) cls |= kIdentifierPart;
    if (c != 0 && settings_.delimited_identifier_openers.find(static_cast<char>(c)) != std::string::npos) {
      cls |= kDelimiterOpener;
    }
    ascii_class_[c] = cls;
  }
}

// Reached only for characters from U+0080 up. The blanket flag is tested first, so the ICU lookup
// runs only when it is off; with both flags off, as for BigQuery, no such character is accepted.
bool Dialect::non_ascii_identifier_start(char32_t c) const {
  const IdentifierRules& r = settings_.identifiers;
  return r.start_non_ascii || (r.start_unicode_alphabetic && is_unicode_alphabetic(c));
}

bool Dialect::non_ascii_identifier_part(char32_t c) const {
  const IdentifierRules& r = settings_.identifiers;
  return r.part_non_ascii || (r.part_unicode_alphabetic && is_unicode_alphabetic(c));
}

// Both hooks decline by default, so a dialect that differs only in its settings needs no subclass.
std::optional<Result<Expr, ParserError>> Dialect::parse_prefix(Parser&) const {
  return std::nullopt;
}

std::optional<Result<Expr, ParserError>> Dialect::parse_infix(Parser&, Expr&, uint8_t) const {
  return std::nullopt;
}

namespace {

// -- identifier rule sets ----------------------------------------------------

IdentifierRules postgres_identifiers() {
  // ASCII letters, '_' and digits come from the member defaults. '$' is added for continuing only,
  // so a$1 can be one name while $1 cannot.
  IdentifierRules r;
  r.start_non_ascii = true;
  r.part_non_ascii = true;
  r.part_extra = "$";
  return r;
}

// Unicode alphabetic, "_", "#", "@" to start; plus digits, "@", "$", "#" after.
IdentifierRules alphabetic_hash_at_identifiers() {
  IdentifierRules r;
  // This flag matters only beyond ASCII: U+00E9 is alphabetic and accepted, while U+0663, a digit,
  // is not.
  r.start_unicode_alphabetic = true;
  r.start_extra = "#@";
  r.part_unicode_alphabetic = true;
  r.part_extra = "@$#";
  return r;
}

DialectSettings generic_settings() {
  DialectSettings s;
  s.kind = DialectKind::Generic;
  s.name = "generic";
  s.identifiers = alphabetic_hash_at_identifiers();
  s.delimited_identifier_openers = "\"`";
  s.escaped_strings = true;
  s.dollar_quoted_strings = true;
  s.filter_clause = true;
  s.group_by_expressions = true;
  s.select_wildcard_except = true;
  s.top = true;
  s.qualify = true;
  s.limit_comma = true;
  return s;
}

// Shared by Postgres, Yellowbrick and the native dialect, so a switch changed here changes all
// three; kind and name are what the caller sets apart.
DialectSettings postgres_settings(DialectKind kind, std::string name) {
  DialectSettings s;
  s.kind = kind;
  s.name = std::move(name);
  s.identifiers = postgres_identifiers();
  s.delimited_identifier_openers = "\"";
  s.unicode_strings = true;
  s.filter_clause = true;
  s.dollar_quoted_strings = true;
  return s;
}

// The engine's own dialect: Postgres syntax plus ROLLUP, CUBE and GROUPING SETS.
DialectSettings native_settings() {
  DialectSettings s = postgres_settings(DialectKind::Native, "native");
  s.group_by_expressions = true;
  return s;
}

DialectSettings redshift_settings() {
  DialectSettings s;
  s.kind = DialectKind::Redshift;
  s.name = "redshift";
  s.identifiers = postgres_identifiers();
  // These assignments replace the strings from postgres_identifiers rather than add to them, so
  // '$' has to be listed again to stay valid inside a name.
  s.identifiers.start_extra = "#";
  s.identifiers.part_extra = "$#";
  s.delimited_identifier_openers = "\"`[";
  s.backslash_escapes = true;
  s.backslash_hex_escapes = true;
  s.dollar_quoted_strings = true;
  return s;
}

DialectSettings bigquery_settings() {
  DialectSettings s;
  s.kind = DialectKind::BigQuery;
  s.name = "bigquery";
  // '@' may start a name but not continue one: @x is a single identifier, while a@b ends after the
  // a.
  s.identifiers.start_extra = "@";
  s.delimited_identifier_openers = "`";
  s.backslash_escapes = true;
  s.backslash_hex_escapes = true;
  s.backslash_bell_vertical_tab = true;
  s.byte_strings = true;
  s.raw_strings = true;
  s.triple_quoted_strings = true;
  s.struct_literals = true;
  s.select_wildcard_except = true;
  s.group_by_expressions = true;
  s.qualify = true;
  return s;
}

DialectSettings snowflake_settings() {
  DialectSettings s;
  s.kind = DialectKind::Snowflake;
  s.name = "snowflake";
  s.identifiers.part_extra = "$";
  s.delimited_identifier_openers = "\"`";
  s.backslash_escapes = true;
  s.backslash_hex_escapes = true;
  s.dollar_quoted_strings = true;
  s.top = true;
  s.qualify = true;
  return s;
}

DialectSettings mssql_settings() {
  DialectSettings s;
  s.kind = DialectKind::MsSql;
  s.name = "mssql";
  s.identifiers = alphabetic_hash_at_identifiers();
  s.delimited_identifier_openers = "\"[";
  s.convert_type_first = true;
  s.try_convert = true;
  s.top = true;
  s.apply_joins = true;
  // '[' opens a delimited name here, as in [order], so the array reading of brackets is switched
  // off.
  s.array_brackets = false;
  return s;
}

DialectSettings databricks_settings() {
  DialectSettings s;
  s.kind = DialectKind::Databricks;
  s.name = "databricks";
  s.delimited_identifier_openers = "`";
  s.backslash_escapes = true;
  s.backslash_keeps_like_wildcards = true;
  s.filter_clause = true;
  s.group_by_expressions = true;
  s.lambdas = true;
  s.select_wildcard_except = true;
  s.struct_literals = true;
  s.qualify = true;
  return s;
}

// Oracle and Db2 report the generic identity but keep the parser's
// defaults for every optional syntax.
DialectSettings oracle_like_settings(std::string name) {
  DialectSettings s;
  // Because kind() answers Generic, code that must tell these dialects from the generic one has to
  // look at name().
  s.kind = DialectKind::Generic;
  s.name = std::move(name);
  s.identifiers = alphabetic_hash_at_identifiers();
  s.delimited_identifier_openers = "\"`";
  s.escaped_strings = true;
  s.dollar_quoted_strings = true;
  return s;
}

DialectSettings netezza_settings() {
  DialectSettings s;
  s.kind = DialectKind::Netezza;
  s.name = "netezza";
  s.identifiers.start_unicode_alphabetic = true;
  // The two non-ASCII flags already admit every character from U+0080 up, so the alphabetic
  // property is not consulted.
  s.identifiers.start_non_ascii = true;
  s.identifiers.part_unicode_alphabetic = true;
  s.identifiers.part_non_ascii = true;
  s.identifiers.part_extra = "$";
  s.delimited_identifier_openers = "\"";
  s.unicode_strings = true;
  s.filter_clause = true;
  return s;
}

// Folds only the first argument, so the second must already be upper case: "d" matches "D", but
// "D" does not match "d".
bool equals_ignore_case(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative values other than EOF, which a plain char may hold for a
    // non-ASCII byte, hence the cast.
    if (std::toupper(static_cast<unsigned char>(a[i])) != upper[i]) return false;
  }
  return true;
}

// -- dialects with parse hooks ----------------------------------------------

// Oracle: 1.5d and 2F are BINARY_DOUBLE / BINARY_FLOAT literals.
class OracleDialect : public Dialect {
 public:
  OracleDialect() : Dialect(oracle_like_settings("oracle")) {}

  // Rewrites a number directly followed by the word D or F as a cast, so 1.5d becomes a cast of
  // '1.5' to BINARY_DOUBLE.
  std::optional<Result<Expr, ParserError>> parse_prefix(Parser& p) const override {
    const Token& number = p.peek_token();
    const Token& suffix = p.peek_token(1);
    // The word must begin at the offset where the number ends. With a space between them, as in
    // 1.5 d, the word may be something else, such as an alias, and the hook declines.
    if (number.kind != TokenKind::Number || !suffix.is_unquoted_word() ||
        suffix.span.start.offset != number.span.end.offset) {
      return std::nullopt;
    }
    const char* type = nullptr;
    if (equals_ignore_case(suffix.value, "D")) type = "BINARY_DOUBLE";
    if (equals_ignore_case(suffix.value, "F")) type = "BINARY_FLOAT";
    if (!type) return std::nullopt;
    Span span{number.span.start, suffix.span.end};
    // The digits travel as a string literal, so the cast receives them exactly as written.
    Value text = Value::single_quoted(std::string(number.value));
    text.span = number.span;
    // No path declines after this point, so the number and its suffix can be consumed.
    p.next_token();
    p.next_token();
    Expr cast = Expr::cast(Expr(Literal{std::move(text)}, number.span), DataType::custom(type));
    // The literal inside keeps the number's own span and the cast also covers the suffix: for 1.5d
    // at offset 0 they end at 3 and 4.
    cast.span = span;
    return Result<Expr, ParserError>(std::move(cast));
  }
};

// Db2: CURRENT TIMESTAMP and day arithmetic (d + 5 DAYS).
class Db2Dialect : public Dialect {
 public:
  Db2Dialect() : Dialect(oracle_like_settings("db2")) {}

  std::optional<Result<Expr, ParserError>> parse_prefix(Parser& p) const override {
    const Token& current = p.peek_token();
    const Token& timestamp = p.peek_token(1);
    if (!current.is_keyword("CURRENT") || !timestamp.is_keyword("TIMESTAMP")) return std::nullopt;
    Span start = current.span;
    p.next_token();
    p.next_token();
    // The two words become one function name, with a span running from CURRENT to the end of
    // TIMESTAMP.
    ObjectName name({Ident("CURRENT_TIMESTAMP", std::nullopt, Span{start.start, timestamp.span.end})});
    // With a parenthesis next, as in CURRENT TIMESTAMP(6), the parser's normal call parsing takes
    // over, and its result, error included, is returned as it is.
    if (p.peek_token().kind == TokenKind::LParen) {
      return p.parse_function_call(std::move(name), start);
    }
    Function f;
    f.name = std::move(name);
    // Kind None records that the call was written without an argument list.
    f.args.kind = FunctionArguments::Kind::None;
    return Result<Expr, ParserError>(Expr(std::move(f), Span{start.start, timestamp.span.end}));
  }

  // Turns day arithmetic into a call: d + 5 DAYS becomes ADD_DAYS(d, 5) and d - 5 DAYS becomes
  // ADD_DAYS(d, -5). Anything else is declined before a token is consumed or left is touched.
  std::optional<Result<Expr, ParserError>> parse_infix(Parser& p, Expr& left,
                                                       uint8_t) const override {
    const Token& op = p.peek_token();
    if (op.kind != TokenKind::Plus && op.kind != TokenKind::Minus) return std::nullopt;
    // Offset of the number from the operator: 1 normally, 2 when a sign stands between them, as in
    // d + -5 DAYS.
    size_t i = 1;
    bool sign_minus = false;
    if (p.peek_token(i).kind == TokenKind::Plus || p.peek_token(i).kind == TokenKind::Minus) {
      sign_minus = p.peek_token(i).kind == TokenKind::Minus;
      ++i;
    }
    const Token& number = p.peek_token(i);
    const Token& unit = p.peek_token(i + 1);
    if (number.kind != TokenKind::Number || number.value.empty()) return std::nullopt;
    // Only whole numbers qualify, so 1.5 DAYS is declined. An empty text is refused above because
    // this loop would let it through.
    for (char c : number.value) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    if (!unit.is_keyword("DAY") && !unit.is_keyword("DAYS")) return std::nullopt;
    // Two minuses cancel: d - -5 DAYS adds 5, while d + -5 DAYS and d - 5 DAYS both add -5.
    bool negative = (op.kind == TokenKind::Minus) != sign_minus;
    // Read left's span now, because left is moved into the arguments below.
    Span span{left.span.start, unit.span.end};
    Value v = Value::number(std::string(number.value));
    v.span = number.span;
    Expr n(Literal{std::move(v)}, number.span);
    if (negative) n = Expr::unary(UnaryOperator::Minus, std::move(n));
    // Consumes the operator, the optional sign, the number and the unit: three tokens without a
    // sign, four with one.
    for (size_t k = 0; k < i + 2; ++k) p.next_token();
    std::vector<Expr> args;
    args.push_back(std::move(left));
    args.push_back(std::move(n));
    Expr call = Expr::function("ADD_DAYS", std::move(args));
    call.span = span;
    return Result<Expr, ParserError>(std::move(call));
  }
};

// Databricks: r'...' raw strings are refused rather than misread.
class DatabricksDialect : public Dialect {
 public:
  DatabricksDialect() : Dialect(databricks_settings()) {}

  std::optional<Result<Expr, ParserError>> parse_prefix(Parser& p) const override {
    const Token& word = p.peek_token();
    const Token& str = p.peek_token(1);
    if (!word.is_unquoted_word() || !equals_ignore_case(word.value, "R")) return std::nullopt;
    // The quote must touch the r and be a plain single- or double-quoted string; r 'x' with a
    // space is declined.
    if (str.kind != TokenKind::String ||
        (str.string_kind != ValueKind::SingleQuotedString &&
         str.string_kind != ValueKind::DoubleQuotedString) ||
        str.span.start.offset != word.span.end.offset) {
      return std::nullopt;
    }
    // An engaged optional holding an error stops the parse, whereas nullopt would let the parser
    // go on and read r as an ordinary word. The error points at the r.
    return Result<Expr, ParserError>(Err(ParserError{
        ParserErrorKind::Syntax, "Raw string literals are not supported by the Databricks semantic dialect",
        word.span.start}));
  }
};

}  // namespace

// Like the accessors below, this builds its dialect on the first call, which C++ makes thread-safe
// for local statics. Later calls return the same object, so its address can serve as an identity.
const Dialect& generic_dialect() {
  static const Dialect d(generic_settings());
  return d;
}
const Dialect& postgres_dialect() {
  static const Dialect d(postgres_settings(DialectKind::Postgres, "postgres"));
  return d;
}
const Dialect& yellowbrick_dialect() {
  static const Dialect d(postgres_settings(DialectKind::Yellowbrick, "yellowbrick"));
  return d;
}
const Dialect& native_dialect() {
  static const Dialect d(native_settings());
  return d;
}
const Dialect& redshift_dialect() {
  static const Dialect d(redshift_settings());
  return d;
}
const Dialect& bigquery_dialect() {
  static const Dialect d(bigquery_settings());
  return d;
}
const Dialect& snowflake_dialect() {
  static const Dialect d(snowflake_settings());
  return d;
}
const Dialect& mssql_dialect() {
  static const Dialect d(mssql_settings());
  return d;
}
const Dialect& databricks_dialect() {
  // The static has the derived type; declared as a plain Dialect it would lose the parse hook. The
  // same holds for Oracle and Db2.
  static const DatabricksDialect d;
  return d;
}
const Dialect& oracle_dialect() {
  static const OracleDialect d;
  return d;
}
const Dialect& db2_dialect() {
  static const Db2Dialect d;
  return d;
}
const Dialect& netezza_dialect() {
  static const Dialect d(netezza_settings());
  return d;
}

// Builds any dialect not yet used. The pointers refer to the statics, so the caller must not
// delete them.
std::vector<const Dialect*> all_dialects() {
  return {&generic_dialect(),    &postgres_dialect(),  &redshift_dialect(),
          &yellowbrick_dialect(), &native_dialect(),    &bigquery_dialect(),
          &snowflake_dialect(),  &mssql_dialect(),     &databricks_dialect(),
          &oracle_dialect(),     &db2_dialect(),       &netezza_dialect()};
}

// The match is exact and case-sensitive, so "Postgres" or an empty name gives nullptr. Aliases
// lead to one shared object: "ms fabric warehouse" returns the dialect whose name() is "mssql".
const Dialect* dialect_from_name(std::string_view name) {
  struct Entry {
    std::string_view name;
    // Holding the accessor instead of the dialect keeps the table constexpr and means a lookup
    // constructs only the dialect it finds.
    const Dialect& (*get)();
  };
  static constexpr Entry kEntries[] = {
      {"generic", generic_dialect},
      {"postgres", postgres_dialect},
      {"postgresql", postgres_dialect},
      {"redshift", redshift_dialect},
      {"yellowbrick", yellowbrick_dialect},
      {"native", native_dialect},
      {"bigquery", bigquery_dialect},
      {"snowflake", snowflake_dialect},
      {"mssql", mssql_dialect},
      {"ms sql", mssql_dialect},
      {"ms azure sql database", mssql_dialect},
      {"ms azure sql data warehouse", mssql_dialect},
      {"ms fabric sql database", mssql_dialect},
      {"ms fabric warehouse", mssql_dialect},
      {"cloudsql sql server", mssql_dialect},
      {"databricks", databricks_dialect},
      {"oracle", oracle_dialect},
      {"db2", db2_dialect},
      {"db2 warehouse", db2_dialect},
      {"netezza", netezza_dialect},
  };
  for (const auto& e : kEntries) {
    if (e.name == name) return &e.get();
  }
  return nullptr;
}

}  // namespace quayside::sqlparser
