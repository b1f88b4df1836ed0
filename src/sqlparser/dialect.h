#pragma once

// SQL dialects: data (identifier character classes, delimiters, string
// forms, feature switches) plus optional prefix/infix parse hooks.
//
// The built-in dialects are immutable statics (`generic_dialect()`,
// `postgres_dialect()`, ...). A platform that needs different rules derives
// from Dialect (overriding the hooks) or builds one from DialectSettings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sqlparser/ast.h"
#include "sqlparser/error.h"
#include "util/result.h"

namespace quayside::sqlparser {

class Parser;

// The identity a dialect reports to the parser. Grammar that belongs to one
// warehouse (e.g. Databricks-only syntax) keys off this; everything else is
// a feature switch.
enum class DialectKind {
  Generic, Postgres, Redshift, Yellowbrick, Native, BigQuery, Snowflake, MsSql,
  Databricks, Oracle, Db2, Netezza,
};

// Which characters may start / continue an unquoted identifier.
struct IdentifierRules {
  bool start_ascii_letter = true;
  bool start_underscore = true;
  bool start_non_ascii = false;        // any character above U+007F
  bool start_unicode_alphabetic = false;  // Unicode Alphabetic property (ICU)
  std::string start_extra;             // further ASCII characters, e.g. "#@"
  bool part_ascii_digit = true;
  bool part_non_ascii = false;
  bool part_unicode_alphabetic = false;
  std::string part_extra;              // e.g. "$#@"
};

struct DialectSettings {
  DialectKind kind = DialectKind::Generic;
  std::string name;
  IdentifierRules identifiers;
  // Characters that open a delimited identifier: any of '"', '`', '['.
  std::string delimited_identifier_openers = "\"`";
  // Strings
  bool backslash_escapes = false;             // 'it\'s'
  bool backslash_keeps_like_wildcards = false;  // '\%' keeps the backslash
  bool backslash_hex_escapes = false;         // '\x41' reads as 'A'
  bool backslash_bell_vertical_tab = false;   // '\a' and '\v' are U+0007 and U+000B
  bool unicode_strings = false;               // U&'...'
  bool escaped_strings = false;               // E'...'
  bool national_strings = true;               // N'...'
  bool hex_strings = true;                    // X'...'
  bool byte_strings = false;                  // b'...'
  bool raw_strings = false;                   // r'...'
  bool triple_quoted_strings = false;         // '''...''' and """..."""
  bool dollar_quoted_strings = false;         // $tag$...$tag$
  bool nested_block_comments = true;          // /* /* */ */
  // Grammar switches
  bool filter_clause = false;          // agg(x) FILTER (WHERE ...)
  bool group_by_expressions = false;   // ROLLUP, CUBE, GROUPING SETS
  bool lambdas = false;                // x -> x + 1
  bool select_wildcard_except = false; // SELECT * EXCEPT (a)
  bool select_wildcard_exclude = false;  // SELECT * EXCLUDE (a)
  bool struct_literals = false;        // STRUCT(1 AS a)
  bool convert_type_first = false;     // CONVERT(type, value)
  bool try_convert = false;            // TRY_CONVERT(...)
  bool top = false;                    // SELECT TOP n
  bool qualify = false;                // QUALIFY clause
  bool colon_field_access = false;     // v:field (semi-structured paths)
  bool named_arg_arrow = true;         // f(a => 1)
  bool limit_comma = false;            // LIMIT offset, count
  bool outer_join_marker = false;      // a = b(+)
  bool array_brackets = true;          // [1, 2] array literals and a[1] subscripts
  bool apply_joins = false;            // CROSS/OUTER APPLY
  bool trailing_commas = false;        // SELECT a, b, FROM t
};

class Dialect {
 public:
  explicit Dialect(DialectSettings settings);
  virtual ~Dialect() = default;

  const DialectSettings& settings() const { return settings_; }
  DialectKind kind() const { return settings_.kind; }
  const std::string& name() const { return settings_.name; }

  // Character classes of unquoted identifiers. They follow the settings
  // alone; ASCII answers come from tables filled once, as the tokenizer
  // asks for every character of every word.
  bool is_identifier_start(char32_t c) const {
    return c < 0x80 ? (ascii_class_[c] & kIdentifierStart) != 0 : non_ascii_identifier_start(c);
  }
  bool is_identifier_part(char32_t c) const {
    return c < 0x80 ? (ascii_class_[c] & kIdentifierPart) != 0 : non_ascii_identifier_part(c);
  }
  // is_identifier_start and is_identifier_part for an ASCII byte; false for
  // every byte of 0x80 and above (a character beyond ASCII, which needs
  // decoding), so a scan of ASCII name characters makes one test per byte.
  bool is_ascii_identifier_start_byte(unsigned char b) const {
    return (ascii_class_[b] & kIdentifierStart) != 0;
  }
  bool is_ascii_identifier_part_byte(unsigned char b) const {
    return (ascii_class_[b] & kIdentifierPart) != 0;
  }
  bool is_delimited_identifier_start(char32_t c) const {
    return c < 0x80 && (ascii_class_[c] & kDelimiterOpener) != 0;
  }

  // Hook tried before the parser's own prefix rules. Returns nullopt (and
  // consumes nothing) to decline.
  virtual std::optional<Result<Expr, ParserError>> parse_prefix(Parser& parser) const;
  // Hook tried before each infix operator at the given binding precedence.
  // Returns nullopt (consuming nothing, leaving `left` intact) to decline;
  // when it handles the operator it may move from `left`.
  virtual std::optional<Result<Expr, ParserError>> parse_infix(Parser& parser, Expr& left,
                                                               uint8_t precedence) const;

 private:
  static constexpr uint8_t kIdentifierStart = 1;
  static constexpr uint8_t kIdentifierPart = 2;
  static constexpr uint8_t kDelimiterOpener = 4;
  bool non_ascii_identifier_start(char32_t c) const;
  bool non_ascii_identifier_part(char32_t c) const;

  DialectSettings settings_;
  // Bytes 0x80 and above stay zero (see is_ascii_identifier_part_byte).
  uint8_t ascii_class_[0x100] = {};
};

// The built-in dialects, each as the syntax it accepts for its warehouse.
const Dialect& generic_dialect();
const Dialect& postgres_dialect();
const Dialect& redshift_dialect();
const Dialect& yellowbrick_dialect();
const Dialect& native_dialect();  // the query engine's own SQL (Postgres rules)
const Dialect& bigquery_dialect();
const Dialect& snowflake_dialect();
const Dialect& mssql_dialect();   // MS SQL, Azure SQL, Fabric, Cloud SQL Server
const Dialect& databricks_dialect();
const Dialect& oracle_dialect();
const Dialect& db2_dialect();
const Dialect& netezza_dialect();

// Looks a dialect up by a lower-case name ("generic", "postgres", "mssql",
// "ms sql", "db2", ...); nullptr when unknown.
const Dialect* dialect_from_name(std::string_view name);

// Every built-in dialect, for tests and tools.
std::vector<const Dialect*> all_dialects();

}  // namespace quayside::sqlparser
