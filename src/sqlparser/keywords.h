#pragma once

// The words the grammar tests for, each with a small id. The tokenizer looks
// every unquoted word up once; the parser then switches on ids and skips
// keyword tests entirely for plain names, instead of upper-casing a word
// and comparing it with literals at every decision.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace quayside::sqlparser {

using KeywordId = uint16_t;  // 0: not a keyword
inline constexpr KeywordId kNotKeyword = 0;

// Upper case; the position (from 1) is the id.
inline constexpr std::string_view kKeywords[] = {
    "ADD_DAYS", "ALL", "ALTER", "ANALYZE", "AND", "ANTI", "ANY", "APPLY", "ARRAY", "AS", "ASC",
    "AT", "BEGIN", "BETWEEN", "BIGDECIMAL", "BIGINT", "BIGNUMERIC", "BINARY", "BINARY_DOUBLE",
    "BINARY_FLOAT", "BLOB", "BOOL", "BOOLEAN", "BOTH", "BY", "BYTE", "BYTEA", "BYTES", "CALL",
    "CASE", "CAST", "CHAR", "CHARACTER", "CHARACTERS", "CLOB", "CLUSTER", "COLLATE", "COMMENT",
    "COMMIT", "CONNECT", "CONVERT", "COPY", "CREATE", "CROSS", "CUBE", "CURRENT", "CURRENT_CATALOG",
    "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "D", "DATE", "DATETIME", "DATETIME2", "DAY", "DAYS", "DEC", "DECIMAL",
    "DECLARE", "DELETE", "DESC", "DESCRIBE", "DISTINCT", "DISTRIBUTE", "DIV", "DOUBLE", "DROP",
    "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUDE", "EXEC", "EXECUTE", "EXISTS", "EXPLAIN", "EXTRACT",
    "F", "FALSE", "FETCH", "FILTER", "FIRST", "FLOAT", "FLOAT4", "FLOAT64", "FLOAT8", "FOLLOWING",
    "FOR", "FORMAT", "FROM", "FULL", "GRANT", "GROUP", "GROUPING", "GROUPS", "HAVING", "HOUR",
    "IGNORE", "ILIKE", "IN", "INNER", "INSERT", "INT", "INT2", "INT4", "INT64", "INT8", "INTEGER",
    "INTERSECT", "INTERVAL", "INTO", "IS", "JOIN", "JSON", "JSONB", "LAST", "LATERAL", "LEADING",
    "LEFT", "LIKE", "LIMIT", "LOCALTIME", "LOCALTIMESTAMP", "MATERIALIZED", "MAX", "MEDIUMINT",
    "MERGE", "MICROSECOND", "MILLISECOND", "MINUS", "MINUTE", "MONTH", "NAME", "NANOSECOND",
    "NATURAL", "NCHAR", "NEXT", "NOT", "NULL", "NULLS", "NUMERIC", "NVARCHAR", "OCTETS", "OFFSET",
    "ON", "ONLY", "OR", "ORDER", "ORDINALITY", "OUTER", "OVER", "OVERLAPS", "OVERLAY", "PARTITION",
    "PERCENT", "PIVOT", "PLACING", "POSITION", "PRECEDING", "PRECISION", "QUALIFY", "QUARTER", "R",
    "RANGE", "REAL", "RECURSIVE", "REGEXP", "REPLACE", "RESPECT", "RETURNING", "REVOKE", "RIGHT",
    "RLIKE", "ROLLBACK", "ROLLUP", "ROW", "ROWS", "SAFE_CAST", "SECOND", "SELECT", "SEMI",
    "SESSION_USER", "SET", "SETS", "SHOW", "SIMILAR", "SMALLINT", "SOME", "SORT", "START", "STRING",
    "STRUCT", "SUBSTRING", "SYSDATE", "SYSTIMESTAMP", "TABLE", "TABLESAMPLE", "TEXT", "THEN",
    "TIES", "TIME", "TIMESTAMP", "TIMESTAMPTZ", "TIMESTAMP_LTZ", "TIMESTAMP_NTZ", "TIMESTAMP_TZ",
    "TINYINT", "TO", "TOP", "TRAILING", "TRIM", "TRUE", "TRUNCATE", "TRY_CAST", "TRY_CONVERT",
    "UNBOUNDED", "UNION", "UNKNOWN", "UNLOAD", "UNNEST", "UNPIVOT", "UNSIGNED", "UPDATE", "UPSERT",
    "USE", "USING", "UUID", "VACUUM", "VALUES", "VARBINARY", "VARCHAR", "VARIANT", "VARYING",
    "WEEK", "WHEN", "WHERE", "WINDOW", "WITH", "WITHIN", "WITHOUT", "XOR", "YEAR", "ZONE",
};
inline constexpr size_t kMaxKeywordLength = 24;

// The id of `upper`, which must be in the table (a compile error otherwise).
consteval KeywordId keyword(std::string_view upper) {
  for (size_t i = 0; i < std::size(kKeywords); ++i) {
    if (kKeywords[i] == upper) return static_cast<KeywordId>(i + 1);
  }
  throw "not a keyword of the grammar";
}

// The id of `word` in any letter case, or kNotKeyword.
KeywordId lookup_keyword(std::string_view word);
// The same, for a word inside a larger text: `readable` bytes may be read
// from the word's start (at least its length), which lets a short word be
// loaded at once.
KeywordId lookup_keyword(std::string_view word, size_t readable);

// The id of `upper` when it is a word of the table, else kNotKeyword.
consteval KeywordId keyword_or_none(std::string_view upper) {
  for (size_t i = 0; i < std::size(kKeywords); ++i) {
    if (kKeywords[i] == upper) return static_cast<KeywordId>(i + 1);
  }
  return kNotKeyword;
}

// A word the parser asks for (upper case). A literal of the table carries
// its id, found at compile time, so testing a token is one comparison of
// ids; any other text is compared letter by letter.
struct KeywordRef {
  std::string_view upper;
  KeywordId id = kNotKeyword;

  template <size_t N>
  consteval KeywordRef(const char (&text)[N])  // NOLINT(google-explicit-constructor)
      : upper(text, N - 1), id(keyword_or_none(std::string_view(text, N - 1))) {}
  KeywordRef(std::string_view text) : upper(text) {}  // NOLINT(google-explicit-constructor)
  KeywordRef(const std::string& text) : upper(text) {}  // NOLINT(google-explicit-constructor)
};

}  // namespace quayside::sqlparser
