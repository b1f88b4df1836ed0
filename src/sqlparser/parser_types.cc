// Data types: CAST targets, :: casts and typed literals.

#include <array>
#include <cctype>
#include <charconv>

#include "sqlparser/parser.h"

namespace quayside::sqlparser {

namespace {

// Turns the tokens of a type name into a DataType. parse_data_type first settles the kind, from
// special cases for multi-word and angle-bracket types, then from a table indexed by keyword id or
// a list searched by word, and falls back to a custom name. Suffixes follow in a fixed order:
// length or precision, UNSIGNED, time zone, then square brackets that wrap the type in arrays. It
// calls itself for array elements and struct fields, under the parser's depth limit.
struct TypeKeyword {
  std::string_view word;
  DataTypeKind kind;
};

// Single-word type names. Multi-word names (DOUBLE PRECISION, CHARACTER
// VARYING) are handled in parse_data_type.
constexpr TypeKeyword kTypeKeywords[] = {
    {"BOOLEAN", DataTypeKind::Boolean},     {"BOOL", DataTypeKind::Bool},
    {"TINYINT", DataTypeKind::TinyInt},     {"SMALLINT", DataTypeKind::SmallInt},
    {"INT", DataTypeKind::Int},             {"INTEGER", DataTypeKind::Integer},
    {"BIGINT", DataTypeKind::BigInt},       {"INT64", DataTypeKind::Int64},
    {"MEDIUMINT", DataTypeKind::MediumInt}, {"INT2", DataTypeKind::Int2},
    {"INT4", DataTypeKind::Int4},           {"INT8", DataTypeKind::Int8},
    {"REAL", DataTypeKind::Real},           {"FLOAT", DataTypeKind::Float},
    {"FLOAT4", DataTypeKind::Float4},       {"FLOAT8", DataTypeKind::Float8},
    {"FLOAT64", DataTypeKind::Float64},     {"NUMERIC", DataTypeKind::Numeric},
    {"DECIMAL", DataTypeKind::Decimal},     {"DEC", DataTypeKind::Dec},
    {"BIGNUMERIC", DataTypeKind::BigNumeric},
    {"CHAR", DataTypeKind::Char},           {"NCHAR", DataTypeKind::Nchar},
    {"VARCHAR", DataTypeKind::Varchar},     {"NVARCHAR", DataTypeKind::Nvarchar},
    {"TEXT", DataTypeKind::Text},           {"STRING", DataTypeKind::String},
    {"CLOB", DataTypeKind::Clob},           {"BINARY", DataTypeKind::Binary},
    {"VARBINARY", DataTypeKind::Varbinary}, {"BYTEA", DataTypeKind::Bytea},
    {"BYTES", DataTypeKind::Bytes},         {"BLOB", DataTypeKind::Blob},
    {"DATE", DataTypeKind::Date},           {"TIME", DataTypeKind::Time},
    {"TIMESTAMP", DataTypeKind::Timestamp}, {"TIMESTAMP_NTZ", DataTypeKind::TimestampNtz},
    {"TIMESTAMP_LTZ", DataTypeKind::TimestampLtz}, {"TIMESTAMP_TZ", DataTypeKind::TimestampTz},
    {"TIMESTAMPTZ", DataTypeKind::Timestamptz},    {"DATETIME", DataTypeKind::Datetime},
    {"DATETIME2", DataTypeKind::Datetime2}, {"INTERVAL", DataTypeKind::Interval},
    {"JSON", DataTypeKind::Json},           {"JSONB", DataTypeKind::Jsonb},
    {"UUID", DataTypeKind::Uuid},           {"VARIANT", DataTypeKind::Variant},
};

// The same names by keyword id (one load for a keyword token); 0 is none,
// else the kind plus one. Names that are not keywords of the grammar stay
// with the list above.
constexpr auto kTypeByKeyword = [] {
  // Built at compile time, so the nested loops cost nothing when parsing. The keyword at index i
  // has id i + 1, hence the extra slot; the stored kind is also raised by one, so that a kind
  // whose value is 0 is not mistaken for no entry.
  std::array<uint16_t, std::size(kKeywords) + 1> table{};
  for (const TypeKeyword& entry : kTypeKeywords) {
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
      if (kKeywords[i] == entry.word) table[i + 1] = static_cast<uint16_t>(static_cast<int>(entry.kind) + 1);
    }
  }
  return table;
}();

// Kinds that accept a second number: `NUMERIC(10, 2)` reads both, while in `VARCHAR(10, 2)` the
// comma meets the check for a closing parenthesis and fails.
bool takes_scale(DataTypeKind k) {
  switch (k) {
    case DataTypeKind::Numeric:
    case DataTypeKind::Decimal:
    case DataTypeKind::Dec:
    case DataTypeKind::BigNumeric:
      return true;
    default:
      return false;
  }
}

// Kinds that accept MAX in place of a length. For other kinds the word reaches the number parser
// instead.
bool takes_max(DataTypeKind k) {
  switch (k) {
    case DataTypeKind::Varchar:
    case DataTypeKind::Nvarchar:
    case DataTypeKind::Varbinary:
    case DataTypeKind::CharacterVarying:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Consumes the type name and its suffixes and leaves whatever follows. The angle-bracket forms
// return early, so none of the suffix steps apply to them.
ParseResult<DataType> Parser::parse_data_type() {
  DepthGuard guard(*this);
  if (!depth_ok()) return Err(depth_error());
  const Token& tok = next_token();
  if (tok.kind != TokenKind::Word) return Err(expected("a data type name", tok));

  auto parse_number = [&](uint64_t& out) -> Status<ParserError> {
    QUAYSIDE_ASSIGN_OR_RETURN(out, parse_unsigned_number());
    return Unit{};
  };
  // Reads a scale, which may be negative as in `NUMERIC(10, -2)`. The sign is a token of its own
  // and is applied after the digits are converted.
  auto parse_signed = [&](int64_t& out) -> Status<ParserError> {
    bool neg = consume_token(TokenKind::Minus);
    const Token& n = next_token();
    if (n.kind != TokenKind::Number) return Err(expected("a number", n));
    auto [ptr, ec] = std::from_chars(n.value.data(), n.value.data() + n.value.size(), out);
    // Both checks are needed: from_chars reports no error for `2.5`, it just stops at the point,
    // so the end pointer shows that text was left over. Too large a number is caught by the error
    // code.
    if (ec != std::errc() || ptr != n.value.data() + n.value.size()) {
      return Err(expected("an integer", n));
    }
    if (neg) out = -out;
    return Unit{};
  };

  DataType type;
  std::string scratch;
  // A quoted name gets an empty word, which matches no built-in type; `"DATE"` thus ends up as a
  // custom name.
  const std::string_view w = tok.quote_style ? std::string_view() : tok.upper_value(scratch);
  bool known = false;
  if (w == "DOUBLE") {
    type.kind = parse_keyword("PRECISION") ? DataTypeKind::DoublePrecision : DataTypeKind::Double;
    known = true;
  } else if (w == "CHARACTER" || w == "CHAR") {
    if (parse_keyword("VARYING")) {
      type.kind = DataTypeKind::CharacterVarying;
    } else {
      type.kind = w == "CHAR" ? DataTypeKind::Char : DataTypeKind::Character;
    }
    known = true;
  } else if (w == "ARRAY" && peek_token().kind == TokenKind::Lt) {
    next_token();
    QUAYSIDE_ASSIGN_OR_RETURN(DataType element, parse_data_type());
    QUAYSIDE_TRY(expect_token(TokenKind::Gt, ">"));
    type.kind = DataTypeKind::Array;
    type.array_style = ArrayStyle::AngleBrackets;
    type.elements.push_back(std::move(element));
    return type;
  } else if (w == "STRUCT" && peek_token().kind == TokenKind::Lt) {
    next_token();
    type.kind = DataTypeKind::Struct;
    do {
      StructField field;
      // Two words in a row mean a field name and then its type. In `STRUCT<a INT, STRING>` the
      // first field is named a, and the second, with `>` after its word, has no name.
      if (peek_token().kind == TokenKind::Word && peek_token(1).kind == TokenKind::Word) {
        QUAYSIDE_ASSIGN_OR_RETURN(Ident name, parse_identifier());
        field.name = std::move(name);
      }
      QUAYSIDE_ASSIGN_OR_RETURN(field.type, parse_data_type());
      type.fields.push_back(std::move(field));
    } while (consume_token(TokenKind::Comma));
    QUAYSIDE_TRY(expect_token(TokenKind::Gt, ">"));
    return type;
  } else if (tok.keyword != kNotKeyword && !tok.quote_style) {
    // A grammar keyword that is not a type gives 0 and leaves `known` false. The list is not
    // searched for it, since the table already holds each list entry that is a keyword.
    if (const uint16_t k = kTypeByKeyword[tok.keyword]; k != 0) {
      type.kind = static_cast<DataTypeKind>(k - 1);
      known = true;
    }
  } else if (!w.empty()) {
    for (const auto& entry : kTypeKeywords) {
      if (entry.word == w) {
        type.kind = entry.kind;
        known = true;
        break;
      }
    }
  }

  if (!known) {
    // Any other (possibly qualified) name, with free-form modifiers.
    type.kind = DataTypeKind::Custom;
    // Gives the first word back so that parse_object_name can read the name from its start,
    // including qualified ones such as `s.mytype`.
    prev_token();
    QUAYSIDE_ASSIGN_OR_RETURN(type.custom_name, parse_object_name());
    if (consume_token(TokenKind::LParen)) {
      do {
        const Token& m = next_token();
        if (m.kind == TokenKind::Word || m.kind == TokenKind::Number) {
          // Each modifier is a single token kept as text: `geometry(Point, 4326)` stores Point and
          // 4326. Strings go through to_string instead of using the bare value.
          type.custom_modifiers.emplace_back(m.value);
        } else if (m.kind == TokenKind::String) {
          type.custom_modifiers.push_back(m.to_string());
        } else {
          return Err(expected("a type modifier", m));
        }
      } while (consume_token(TokenKind::Comma));
      QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    }
  } else if (type.kind != DataTypeKind::Custom && peek_token().kind == TokenKind::LParen) {
    next_token();
    if (takes_max(type.kind) && parse_keyword("MAX")) {
      type.max_length = true;
    } else {
      uint64_t p = 0;
      QUAYSIDE_TRY(parse_number(p));
      type.precision = p;
      if (takes_scale(type.kind) && consume_token(TokenKind::Comma)) {
        int64_t s = 0;
        QUAYSIDE_TRY(parse_signed(s));
        type.scale = s;
      }
      // CHAR(10 CHAR) / VARCHAR2(10 BYTE): length units are accepted and dropped.
      parse_one_of_keywords({"CHAR", "BYTE", "CHARACTERS", "OCTETS"});
    }
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  }

  // Looked for after the length, so `INT(11) UNSIGNED` gives precision 11 and the flag. For kinds
  // not listed the word is left unread.
  switch (type.kind) {
    case DataTypeKind::TinyInt:
    case DataTypeKind::SmallInt:
    case DataTypeKind::MediumInt:
    case DataTypeKind::Int:
    case DataTypeKind::Integer:
    case DataTypeKind::BigInt:
    case DataTypeKind::Int2:
    case DataTypeKind::Int4:
    case DataTypeKind::Int8:
    case DataTypeKind::Decimal:
      type.is_unsigned = parse_keyword("UNSIGNED");
      break;
    default:
      break;
  }

  // The precision sits before the zone, as in `TIMESTAMP(3) WITH TIME ZONE`. With neither phrase
  // the field keeps its default, so an unstated zone differs from WITHOUT TIME ZONE.
  if (type.kind == DataTypeKind::Time || type.kind == DataTypeKind::Timestamp) {
    if (parse_keywords({"WITH", "TIME", "ZONE"})) {
      type.timezone = TimezoneInfo::WithTimeZone;
    } else if (parse_keywords({"WITHOUT", "TIME", "ZONE"})) {
      type.timezone = TimezoneInfo::WithoutTimeZone;
    }
  }

  // INT[] / INT[3]
  while (settings().array_brackets && peek_token().kind == TokenKind::LBracket &&
         (peek_token(1).kind == TokenKind::RBracket ||
          (peek_token(1).kind == TokenKind::Number && peek_token(2).kind == TokenKind::RBracket))) {
    // The look-ahead has already matched `[]` or `[n]`, so these tokens can be dropped unchecked;
    // the size is not kept. Brackets holding something else, as in `x::INT[i]`, are left for the
    // caller.
    next_token();
    if (peek_token().kind == TokenKind::Number) next_token();
    next_token();
    DataType array(DataTypeKind::Array);
    array.array_style = ArrayStyle::SquareBrackets;
    // The type read so far becomes the element of a new array, once per pair of brackets:
    // `INT[3][]` ends as an array of arrays of INT. Length and other suffixes stay with the
    // innermost type.
    array.elements.push_back(std::move(type));
    type = std::move(array);
  }
  return type;
}

}  // namespace quayside::sqlparser
