#pragma once

// The SQL syntax tree.
//
// Plain structs with public fields; a node with alternatives holds a
// std::variant of small structs (`Expr::node`, `SetExpr::node`,
// `TableFactor::node`, ...). Recursive children are `Box<T>` (deep copy,
// deep ==). Expressions, identifiers, literals, select items, table
// factors, joins, SELECTs, queries and statements record the source `Span`
// they were parsed from (other nodes are covered by those); nodes built by
// code may leave it empty. Spans never take part in ==.
//
// Printing (printer.h) gives the one-line SQL text of any node; walking
// (visitor.h) reaches every expression, query, relation and table factor.
//
// Reading an expression:
//   if (auto* call = expr.as<Function>()) { ... call->name.parts.back().value ... }
//   if (auto* lit = expr.as<Literal>(); lit && lit->value.is_single_quoted_string()) ...

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sqlparser/box.h"
#include "sqlparser/span.h"

namespace quayside::sqlparser {

struct Expr;
struct Query;
struct DataType;
struct Ident;
struct FunctionArg;
struct OrderByExpr;
struct CaseWhen;
struct StructField;
struct SelectItem;
struct TableWithJoins;
struct Join;
struct NamedWindow;
struct Cte;
struct Statement;

}  // namespace quayside::sqlparser

// The arrays of the tree's lists (arguments, select items, name parts, ...)
// come from the per-thread cache of freed blocks like its boxes do: a parse
// makes a dozen of them and the previous tree freed the same sizes. Every
// std::vector of these node types (the tree's own lists and any other
// code's) takes its array from that cache. A full specialization for
// program-defined types: it is declared before any vector of them is named,
// so no translation unit sees the general allocator for them.
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::Expr)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::Ident)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::FunctionArg)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::OrderByExpr)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::CaseWhen)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::StructField)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::SelectItem)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::TableWithJoins)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::Join)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::NamedWindow)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::Cte)
QUAYSIDE_POOLED_ARRAYS(quayside::sqlparser::Statement)

namespace quayside::sqlparser {

// ---------------------------------------------------------------------------
// Names

// One identifier. `value` is the name without quotes or escapes;
// `quote_style` is the opening delimiter when it was written delimited:
// '"', '`' or '[' (printed back with the matching closer, inner closers
// doubled).
struct Ident {
  std::string value;
  std::optional<char> quote_style;
  Span span;

  Ident() = default;
  explicit Ident(std::string v, std::optional<char> quote = std::nullopt, Span s = {})
      : value(std::move(v)), quote_style(quote), span(s) {}
  bool operator==(const Ident&) const = default;
};

// A possibly qualified name: schema.table, db.schema.function, ...
struct ObjectName {
  std::vector<Ident> parts;

  ObjectName() = default;
  explicit ObjectName(std::vector<Ident> p) : parts(std::move(p)) {}
  bool operator==(const ObjectName&) const = default;
};

// ---------------------------------------------------------------------------
// Literal values

enum class ValueKind {
  Number,                     // 1, 1.5, 1e10, .5 (text as written)
  SingleQuotedString,         // 'text'
  DoubleQuotedString,         // "text" (dialects where " quotes strings)
  TripleSingleQuotedString,   // '''text'''
  TripleDoubleQuotedString,   // """text"""
  DollarQuotedString,         // $tag$text$tag$
  EscapedString,              // E'text' (backslash escapes)
  UnicodeString,              // U&'text'
  NationalString,             // N'text'
  HexString,                  // X'0AFF'
  SingleQuotedByteString,     // b'text'
  DoubleQuotedByteString,     // b"text"
  SingleQuotedRawString,      // r'text'
  DoubleQuotedRawString,      // r"text"
  Boolean,                    // text "true"/"false" (parser), or "TRUE"/"FALSE" when built so
  Null,                       // NULL
  Placeholder,                // ?, $1, :name, @name (text as written)
};

// A literal. For the string kinds `text` holds the decoded characters of the
// literal (quotes and escapes resolved), and the printer escapes them for the
// literal's quoting. When `text_is_rendered` is set, `text` is instead the
// exact SQL text that goes between the quotes (already escaped, for example
// by a platform's string quoting) and the printer copies it unchanged. That
// flag is the only thing that decides whether escaping happens; the printer
// never guesses from the characters.
struct Value {
  // User-provided for the same reason as Select's.
  Value() {}  // NOLINT(modernize-use-equals-default)
  ValueKind kind = ValueKind::Null;
  std::string text;
  std::string dollar_tag;         // DollarQuotedString only
  bool text_is_rendered = false;  // string kinds only, see above
  // Read in a dialect where a backslash escapes inside quotes: printed back
  // with \\ and \' so that the same dialect reads the same characters.
  bool backslash_escapes = false;
  Span span;

  static Value make(ValueKind k, std::string t) {
    Value v;
    v.kind = k;
    v.text = std::move(t);
    return v;
  }
  static Value number(std::string digits) { return make(ValueKind::Number, std::move(digits)); }
  static Value single_quoted(std::string s) {
    return make(ValueKind::SingleQuotedString, std::move(s));
  }
  static Value boolean(bool b) { return make(ValueKind::Boolean, b ? "true" : "false"); }
  static Value null() { return make(ValueKind::Null, {}); }
  static Value placeholder(std::string p) { return make(ValueKind::Placeholder, std::move(p)); }
  // A single-quoted literal whose text is already the SQL between the
  // quotes (e.g. a platform's quoting without its outer quotes).
  static Value rendered_single_quoted(std::string sql_body) {
    Value v = make(ValueKind::SingleQuotedString, std::move(sql_body));
    v.text_is_rendered = true;
    return v;
  }

  bool is_single_quoted_string() const { return kind == ValueKind::SingleQuotedString; }
  bool is_string() const;  // any quoted string kind
  bool operator==(const Value&) const = default;
};

// ---------------------------------------------------------------------------
// Data types (CAST targets, typed literals)

enum class DataTypeKind {
  // Any other name (NUMBER, VARCHAR2, DATETIME2, BINARY_DOUBLE, ...): custom_name,
  // with free-form modifiers printed as NAME(m1, m2).
  Custom,
  Boolean, Bool,
  TinyInt, SmallInt, MediumInt, Int, Integer, BigInt, Int2, Int4, Int8, Int64,
  Real, Float, Float4, Float8, Float64, Double, DoublePrecision,
  Numeric, Decimal, Dec, BigNumeric,
  Char, Character, Varchar, CharacterVarying, Nchar, Nvarchar,
  Text, String, Clob,
  Binary, Varbinary, Bytea, Bytes, Blob,
  Date, Time, Timestamp,
  Timestamptz,  // TIMESTAMPTZ
  TimestampNtz, TimestampLtz, TimestampTz,  // TIMESTAMP_NTZ, TIMESTAMP_LTZ, TIMESTAMP_TZ
  Datetime, Datetime2,
  Interval, Json, Jsonb, Uuid, Variant,
  Array,   // ARRAY<T>, T[] or ARRAY(T): see array_style and elements
  Struct,  // STRUCT<a T, ...>: see fields
};

enum class TimezoneInfo {
  None,              // TIMESTAMP
  WithTimeZone,      // TIMESTAMP WITH TIME ZONE
  WithoutTimeZone,   // TIMESTAMP WITHOUT TIME ZONE
};

enum class ArrayStyle { AngleBrackets, SquareBrackets, Parentheses };

struct StructField;

struct DataType {
  DataTypeKind kind = DataTypeKind::Custom;
  // Length of character/binary types, precision of numeric, float and time types.
  std::optional<uint64_t> precision;
  std::optional<int64_t> scale;       // numeric types: NUMERIC(p,s)
  bool max_length = false;            // VARCHAR(MAX) / NVARCHAR(MAX)
  bool is_unsigned = false;           // INT UNSIGNED, DECIMAL UNSIGNED
  TimezoneInfo timezone = TimezoneInfo::None;
  ArrayStyle array_style = ArrayStyle::AngleBrackets;
  std::vector<DataType> elements;     // Array: the element type (exactly one)
  std::vector<StructField> fields;    // Struct
  ObjectName custom_name;             // Custom
  std::vector<std::string> custom_modifiers;  // Custom: NAME(m1, m2)

  DataType() = default;
  explicit DataType(DataTypeKind k) : kind(k) {}
  static DataType custom(std::string name);
  static DataType with_precision(DataTypeKind k, uint64_t p);
  static DataType with_precision_scale(DataTypeKind k, uint64_t p, int64_t s);

  bool operator==(const DataType&) const;
};

struct StructField {
  std::optional<Ident> name;
  DataType type;
  bool operator==(const StructField&) const = default;
};

// ---------------------------------------------------------------------------
// Operators

enum class BinaryOperator {
  Plus, Minus, Multiply, Divide, Modulo, StringConcat,
  Gt, Lt, GtEq, LtEq, Spaceship, Eq, NotEq,
  And, Or, Xor,
  BitwiseOr, BitwiseAnd, BitwiseXor, ShiftLeft, ShiftRight,
  IntegerDivide,    // DIV
  PGRegexMatch,     // ~
  PGRegexIMatch,    // ~*
  PGRegexNotMatch,  // !~
  PGRegexNotIMatch, // !~*
  PGLikeMatch,      // ~~
  PGILikeMatch,     // ~~*
  PGNotLikeMatch,   // !~~
  PGNotILikeMatch,  // !~~*
  Arrow,            // ->
  LongArrow,        // ->>
  HashArrow,        // #>
  HashLongArrow,    // #>>
  AtArrow,          // @>
  ArrowAt,          // <@
  Overlaps,         // OVERLAPS
};

enum class UnaryOperator { Plus, Minus, Not, BitwiseNot };

// ---------------------------------------------------------------------------
// Ordering and windows

struct OrderByExpr;

enum class WindowFrameUnits { Rows, Range, Groups };

struct WindowFrameBound {
  enum class Kind { CurrentRow, Preceding, Following };
  Kind kind = Kind::CurrentRow;
  std::optional<Box<Expr>> offset;  // Preceding/Following: absent means UNBOUNDED
  bool operator==(const WindowFrameBound&) const = default;
};

struct WindowFrame {
  WindowFrameUnits units = WindowFrameUnits::Rows;
  WindowFrameBound start;
  std::optional<WindowFrameBound> end;  // present: BETWEEN start AND end
  bool operator==(const WindowFrame&) const = default;
};

// OVER (...) contents, or a WINDOW clause definition.
struct WindowSpec {
  std::optional<Ident> window_name;  // OVER (w ORDER BY ...) base window
  std::vector<Expr> partition_by;
  std::vector<OrderByExpr> order_by;
  std::optional<WindowFrame> frame;
  bool operator==(const WindowSpec&) const;
};

// OVER w (a named window) or OVER (spec).
struct WindowType {
  std::variant<WindowSpec, Ident> node;
  bool operator==(const WindowType&) const = default;
};

// ---------------------------------------------------------------------------
// Function calls

enum class NullTreatment { IgnoreNulls, RespectNulls };
enum class DuplicateTreatment { Distinct, All };

// `*` or `t.*` as a function argument: COUNT(*).
struct Wildcard {
  bool operator==(const Wildcard&) const = default;
};
struct QualifiedWildcard {
  ObjectName qualifier;
  bool operator==(const QualifiedWildcard&) const = default;
};

struct FunctionArgExpr {
  std::variant<Box<Expr>, Wildcard, QualifiedWildcard> node;
  bool operator==(const FunctionArgExpr&) const = default;
  const Expr* expr() const;  // the expression, or null for wildcards
  Expr* expr();
};

enum class FunctionArgOperator { RightArrow /* => */, Equals /* = */, Colon /* : */ };

// One argument: plain (`name` absent) or named (name => value).
struct FunctionArg {
  // User-provided for the same reason as Select's; the second form keeps
  // the brace form `FunctionArg{name, op, value}` working.
  FunctionArg() {}  // NOLINT(modernize-use-equals-default)
  FunctionArg(std::optional<Ident> n, FunctionArgOperator o, FunctionArgExpr v)
      : name(std::move(n)), op(o), value(std::move(v)) {}
  std::optional<Ident> name;
  FunctionArgOperator op = FunctionArgOperator::RightArrow;
  FunctionArgExpr value;
  bool is_plain() const { return !name.has_value(); }
  bool operator==(const FunctionArg&) const = default;
};

// The parenthesised argument list: f([DISTINCT|ALL] a, b [IGNORE NULLS]
// [ORDER BY ...] [LIMIT n]).
struct FunctionArgumentList {
  std::optional<DuplicateTreatment> duplicate_treatment;
  std::vector<FunctionArg> args;
  std::optional<NullTreatment> null_treatment;  // inside the parentheses
  std::vector<OrderByExpr> order_by;
  std::optional<Box<Expr>> limit;
  bool operator==(const FunctionArgumentList&) const;
};

struct FunctionArguments {
  enum class Kind {
    None,      // CURRENT_TIMESTAMP (no parentheses)
    Subquery,  // f(SELECT ...)
    List,      // f(a, b)
  };
  Kind kind = Kind::List;
  std::optional<Box<Query>> subquery;
  FunctionArgumentList list;
  bool operator==(const FunctionArguments&) const = default;
};

// ---------------------------------------------------------------------------
// Expressions: one struct per form, held in Expr::node.

struct Identifier {  // a
  Ident ident;
  bool operator==(const Identifier&) const = default;
};
struct CompoundIdentifier {  // a.b.c
  std::vector<Ident> parts;
  bool operator==(const CompoundIdentifier&) const = default;
};
struct Literal {  // 1, 'x', TRUE, NULL, ?
  Value value;
  bool operator==(const Literal&) const = default;
};
struct TypedString {  // DATE '2024-01-01'
  DataType type;
  Value value;
  bool operator==(const TypedString&) const = default;
};
struct BinaryOp {  // a + b
  Box<Expr> left;
  BinaryOperator op = BinaryOperator::Plus;
  Box<Expr> right;
  bool operator==(const BinaryOp&) const = default;
};
struct UnaryOp {  // -a, NOT a
  UnaryOperator op = UnaryOperator::Minus;
  Box<Expr> expr;
  bool operator==(const UnaryOp&) const = default;
};
struct Nested {  // (a)
  Box<Expr> expr;
  bool operator==(const Nested&) const = default;
};
enum class IsTest { Null, True, False, Unknown };
struct IsCheck {  // a IS [NOT] NULL/TRUE/FALSE/UNKNOWN
  Box<Expr> expr;
  IsTest test = IsTest::Null;
  bool negated = false;
  bool operator==(const IsCheck&) const = default;
};
struct IsDistinctFrom {  // a IS [NOT] DISTINCT FROM b
  Box<Expr> left;
  Box<Expr> right;
  bool negated = false;
  bool operator==(const IsDistinctFrom&) const = default;
};
struct InList {  // a [NOT] IN (1, 2)
  Box<Expr> expr;
  std::vector<Expr> list;
  bool negated = false;
  bool operator==(const InList&) const;
};
struct InSubquery {  // a [NOT] IN (SELECT ...)
  Box<Expr> expr;
  Box<Query> subquery;
  bool negated = false;
  bool operator==(const InSubquery&) const = default;
};
struct InUnnest {  // a [NOT] IN UNNEST(arr)
  Box<Expr> expr;
  Box<Expr> array;
  bool negated = false;
  bool operator==(const InUnnest&) const = default;
};
struct Between {  // a [NOT] BETWEEN low AND high
  Box<Expr> expr;
  bool negated = false;
  Box<Expr> low;
  Box<Expr> high;
  bool operator==(const Between&) const = default;
};
enum class LikeKind { Like, ILike, SimilarTo, RLike, Regexp };
struct Like {  // a [NOT] LIKE|ILIKE|SIMILAR TO|RLIKE|REGEXP [ANY] b [ESCAPE c]
  LikeKind kind = LikeKind::Like;
  bool negated = false;
  bool any = false;  // LIKE ANY (...)
  Box<Expr> expr;
  Box<Expr> pattern;
  std::optional<Value> escape;
  bool operator==(const Like&) const = default;
};
enum class CastKind {
  Cast,         // CAST(x AS t)
  TryCast,      // TRY_CAST(x AS t)
  SafeCast,     // SAFE_CAST(x AS t)
  DoubleColon,  // x::t
};
struct Cast {
  CastKind kind = CastKind::Cast;
  Box<Expr> expr;
  DataType type;
  std::optional<Value> format;  // CAST(x AS t FORMAT 'fmt')
  bool operator==(const Cast&) const = default;
};
struct Convert {  // CONVERT(t, x[, style]) / CONVERT(x, t) / CONVERT(x USING cs)
  bool is_try = false;      // TRY_CONVERT
  bool type_first = false;  // CONVERT(type, value, styles...)
  Box<Expr> expr;
  std::optional<DataType> type;
  std::optional<ObjectName> charset;  // CONVERT(x USING cs)
  std::vector<Expr> styles;
  bool operator==(const Convert&) const;
};
enum class ExtractSyntax { From, Comma };
struct Extract {  // EXTRACT(field FROM x)
  std::string field;  // upper-cased date part as written: YEAR, EPOCH, ...
  ExtractSyntax syntax = ExtractSyntax::From;
  Box<Expr> expr;
  bool operator==(const Extract&) const = default;
};
struct Substring {  // SUBSTRING(x FROM a FOR b) / SUBSTRING(x, a, b)
  Box<Expr> expr;
  std::optional<Box<Expr>> from;
  std::optional<Box<Expr>> length;
  bool comma_syntax = false;
  bool operator==(const Substring&) const = default;
};
enum class TrimWhere { Both, Leading, Trailing };
struct Trim {  // TRIM([BOTH|LEADING|TRAILING] [what] FROM x) / TRIM(x, chars)
  Box<Expr> expr;
  std::optional<TrimWhere> where;
  std::optional<Box<Expr>> what;
  std::vector<Expr> characters;  // comma form: TRIM(x, 'ab')
  bool operator==(const Trim&) const;
};
struct Position {  // POSITION(a IN b)
  Box<Expr> expr;
  Box<Expr> in;
  bool operator==(const Position&) const = default;
};
struct Overlay {  // OVERLAY(x PLACING y FROM a [FOR b])
  Box<Expr> expr;
  Box<Expr> placing;
  Box<Expr> from;
  std::optional<Box<Expr>> length;
  bool operator==(const Overlay&) const = default;
};
struct Collate {  // x COLLATE name
  Box<Expr> expr;
  ObjectName collation;
  bool operator==(const Collate&) const = default;
};
struct AtTimeZone {  // x AT TIME ZONE tz
  Box<Expr> timestamp;
  Box<Expr> time_zone;
  bool operator==(const AtTimeZone&) const = default;
};
struct Function {  // name(args) [WITHIN GROUP (...)] [FILTER (WHERE ...)] [IGNORE NULLS] [OVER ...]
  // User-provided for the same reason as Select's.
  Function() {}  // NOLINT(modernize-use-equals-default)
  ObjectName name;
  FunctionArguments args;
  std::vector<OrderByExpr> within_group;
  std::optional<Box<Expr>> filter;
  std::optional<NullTreatment> null_treatment;  // after the parentheses
  std::optional<WindowType> over;
  bool operator==(const Function&) const;
};
struct CaseWhen {
  Box<Expr> condition;
  Box<Expr> result;
  bool operator==(const CaseWhen&) const = default;
};
struct Case {  // CASE [operand] WHEN c THEN r ... [ELSE e] END
  std::optional<Box<Expr>> operand;
  std::vector<CaseWhen> whens;
  std::optional<Box<Expr>> else_result;
  bool operator==(const Case&) const = default;
};
struct Exists {  // [NOT] EXISTS (SELECT ...)
  Box<Query> subquery;
  bool negated = false;
  bool operator==(const Exists&) const = default;
};
struct Subquery {  // (SELECT ...)
  Box<Query> query;
  bool operator==(const Subquery&) const = default;
};
enum class Quantifier { Any, All, Some };
struct AnyAll {  // a = ANY(b), a > ALL (SELECT ...)
  Box<Expr> left;
  BinaryOperator op = BinaryOperator::Eq;
  Quantifier quantifier = Quantifier::Any;
  Box<Expr> right;  // a Subquery expression or an array expression
  bool operator==(const AnyAll&) const = default;
};
struct Tuple {  // (a, b)
  std::vector<Expr> items;
  bool operator==(const Tuple&) const;
};
struct Array {  // ARRAY[a, b] or [a, b]
  std::vector<Expr> items;
  bool named = true;  // written with the ARRAY keyword
  bool operator==(const Array&) const;
};
struct Interval {  // INTERVAL '1' DAY, INTERVAL '1-2' YEAR TO MONTH
  Box<Expr> value;
  std::optional<std::string> leading_field;   // upper-cased: DAY, MONTH, ...
  std::optional<uint64_t> leading_precision;
  std::optional<std::string> last_field;
  std::optional<uint64_t> fractional_seconds_precision;
  bool operator==(const Interval&) const = default;
};
struct StructLiteral {  // STRUCT(1 AS a, 'x' AS b) / STRUCT<a INT64>(1)
  std::vector<Expr> values;
  std::vector<StructField> fields;  // typed form only
  bool operator==(const StructLiteral&) const;
};
struct Named {  // expr AS name inside STRUCT(...)
  Box<Expr> expr;
  Ident name;
  bool operator==(const Named&) const = default;
};
struct Subscript {  // a[1], a[1:2]
  Box<Expr> expr;
  std::optional<Box<Expr>> index;        // single index
  std::optional<Box<Expr>> upper;        // slice upper bound (index is the lower)
  bool slice = false;
  bool operator==(const Subscript&) const = default;
};
struct FieldAccess {  // (expr).field, or the Snowflake path expr:field
  Box<Expr> expr;
  Ident field;
  bool colon = false;  // written expr:field
  bool operator==(const FieldAccess&) const = default;
};
struct Lambda {  // x -> x + 1, (a, b) -> a + b
  std::vector<Ident> params;
  bool parenthesized = false;
  Box<Expr> body;
  bool operator==(const Lambda&) const = default;
};
struct GroupingSets {  // GROUPING SETS ((a), (a, b))
  std::vector<std::vector<Expr>> sets;
  bool operator==(const GroupingSets&) const;
};
struct Cube {  // CUBE (a, (b, c))
  std::vector<std::vector<Expr>> sets;
  bool operator==(const Cube&) const;
};
struct Rollup {  // ROLLUP (a, (b, c))
  std::vector<std::vector<Expr>> sets;
  bool operator==(const Rollup&) const;
};
struct OuterJoinMarker {  // Oracle a(+)
  Box<Expr> expr;
  bool operator==(const OuterJoinMarker&) const = default;
};

// The large forms sit in `Expr::node` behind a Box, so an Expr stays small
// and every move of a parse result copies a few words instead of hundreds
// of bytes. `as<T>()` and `is<T>()` hide the difference; code that visits
// `node` itself sees `Box<T>` for these.
template <typename T>
inline constexpr bool kBoxedInExpr = std::is_same_v<T, Function> || std::is_same_v<T, Cast> ||
                                     std::is_same_v<T, TypedString> ||
                                     std::is_same_v<T, Convert> || std::is_same_v<T, Like> ||
                                     std::is_same_v<T, Interval>;
template <typename T>
using ExprNodeStorage = std::conditional_t<kBoxedInExpr<T>, Box<T>, T>;

struct Expr {
  using Node =
      std::variant<Identifier, CompoundIdentifier, Literal, Box<TypedString>, BinaryOp, UnaryOp,
                   Nested, IsCheck, IsDistinctFrom, InList, InSubquery, InUnnest, Between,
                   Box<Like>, Box<Cast>, Box<Convert>, Extract, Substring, Trim, Position, Overlay,
                   Collate, AtTimeZone, Box<Function>, Case, Exists, Subquery, AnyAll, Tuple,
                   Array, Box<Interval>, StructLiteral, Named, Subscript, FieldAccess, Lambda,
                   GroupingSets, Cube, Rollup, OuterJoinMarker>;
  Node node;
  Span span;

  Expr() : node(std::in_place_type<Literal>) {}  // a NULL literal, made in place
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Expr>>>
  Expr(T&& n, Span s = {}) : node(make_node(std::forward<T>(n))), span(s) {}  // NOLINT: implicit by design

  template <typename T>
  T* as() {
    if constexpr (kBoxedInExpr<T>) {
      auto* boxed = std::get_if<Box<T>>(&node);
      return boxed != nullptr ? boxed->get() : nullptr;
    } else {
      return std::get_if<T>(&node);
    }
  }
  template <typename T>
  const T* as() const {
    return const_cast<Expr*>(this)->as<T>();
  }
  template <typename T>
  bool is() const { return std::holds_alternative<ExprNodeStorage<T>>(node); }

  bool operator==(const Expr& other) const { return node == other.node; }

  template <typename T>
  static Node make_node(T&& n) {
    using D = std::decay_t<T>;
    if constexpr (kBoxedInExpr<D>) {
      return Node(std::in_place_type<Box<D>>, std::forward<T>(n));
    } else {
      return Node(std::forward<T>(n));
    }
  }

  // Builders for code that writes trees.
  static Expr identifier(std::string name, std::optional<char> quote = std::nullopt);
  static Expr compound(std::vector<Ident> parts);
  static Expr literal(Value v);
  static Expr binary(Expr left, BinaryOperator op, Expr right);
  static Expr unary(UnaryOperator op, Expr operand);
  static Expr nested(Expr inner);
  static Expr cast(Expr value, DataType type, CastKind kind = CastKind::Cast);
  // A plain call name(args...) with a plain argument list.
  static Expr function(std::string name, std::vector<Expr> args);
  static Expr subquery(Query query);
  static Expr is_null(Expr operand, bool negated = false);
};

// Calls `f` with the form `e` holds, a boxed form unwrapped, so that a
// visitor over `Expr::node` sees Function, Cast, ... like every other form.
template <typename F>
decltype(auto) visit_expr_node(F&& f, const Expr& e) {
  return std::visit(
      [&](const auto& n) -> decltype(auto) {
        if constexpr (kIsBox<std::decay_t<decltype(n)>>) {
          return f(*n);
        } else {
          return f(n);
        }
      },
      e.node);
}

struct OrderByExpr {
  // User-provided for the same reason as Select's; the second form keeps
  // the brace form `OrderByExpr{expr, asc, nulls_first}` working.
  OrderByExpr() {}  // NOLINT(modernize-use-equals-default)
  explicit OrderByExpr(Expr e, std::optional<bool> a = std::nullopt,
                       std::optional<bool> nf = std::nullopt)
      : expr(std::move(e)), asc(a), nulls_first(nf) {}
  Expr expr;
  std::optional<bool> asc;          // ASC (true) / DESC (false) / unspecified
  std::optional<bool> nulls_first;  // NULLS FIRST (true) / NULLS LAST (false)
  bool operator==(const OrderByExpr&) const = default;
};

// ---------------------------------------------------------------------------
// Queries

struct TableAlias {  // [AS] name [(col, ...)]
  Ident name;
  std::vector<Ident> columns;
  bool operator==(const TableAlias&) const = default;
};

struct TableWithJoins;

struct TableFactorTable {  // schema.table [AS t] / table-valued function name(args)
  // User-provided for the same reason as Select's; the second form keeps
  // the brace form `TableFactorTable{name, alias, args, hints}` working.
  TableFactorTable() {}  // NOLINT(modernize-use-equals-default)
  explicit TableFactorTable(ObjectName n, std::optional<TableAlias> a = std::nullopt,
                            std::optional<std::vector<FunctionArg>> fa = std::nullopt,
                            std::vector<Expr> hints = {})
      : name(std::move(n)), alias(std::move(a)), args(std::move(fa)), with_hints(std::move(hints)) {}
  ObjectName name;
  std::optional<TableAlias> alias;
  std::optional<std::vector<FunctionArg>> args;  // present: name(args) in FROM
  std::vector<Expr> with_hints;                  // WITH (NOLOCK)
  bool operator==(const TableFactorTable&) const;
};
struct TableFactorDerived {  // [LATERAL] (SELECT ...) [AS t]
  bool lateral = false;
  Box<Query> subquery;
  std::optional<TableAlias> alias;
  bool operator==(const TableFactorDerived&) const = default;
};
struct TableFactorFunction {  // [LATERAL] TABLE(expr) / LATERAL name(args)
  bool lateral = false;
  Box<Expr> expr;              // the call
  bool table_keyword = false;  // written TABLE(expr)
  std::optional<TableAlias> alias;
  bool operator==(const TableFactorFunction&) const = default;
};
struct TableFactorUnnest {  // UNNEST(a, b) [AS t] [WITH OFFSET [AS o]]
  std::vector<Expr> arrays;
  std::optional<TableAlias> alias;
  bool with_offset = false;
  std::optional<Ident> offset_alias;
  bool with_ordinality = false;
  bool operator==(const TableFactorUnnest&) const;
};
struct TableFactorNestedJoin {  // (a JOIN b ON ...) [AS t]
  Box<TableWithJoins> table_with_joins;
  std::optional<TableAlias> alias;
  bool operator==(const TableFactorNestedJoin&) const = default;
};

struct TableFactor {
  using Node = std::variant<TableFactorTable, TableFactorDerived, TableFactorFunction,
                            TableFactorUnnest, TableFactorNestedJoin>;
  Node node;
  Span span;

  TableFactor() : node(std::in_place_type<TableFactorTable>) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, TableFactor>>>
  TableFactor(T&& n, Span s = {}) : node(std::forward<T>(n)), span(s) {}  // NOLINT

  template <typename T>
  T* as() { return std::get_if<T>(&node); }
  template <typename T>
  const T* as() const { return std::get_if<T>(&node); }
  static TableFactor table(ObjectName name, std::optional<TableAlias> alias = std::nullopt);
  static TableFactor derived(Query subquery, std::optional<TableAlias> alias = std::nullopt);

  // The alias of any kind of factor (null when it has none).
  std::optional<TableAlias>* alias();
  const std::optional<TableAlias>* alias() const;
  bool operator==(const TableFactor& other) const { return node == other.node; }
};

enum class JoinKind {
  Inner,       // [INNER] JOIN
  LeftOuter,   // LEFT [OUTER] JOIN
  RightOuter,  // RIGHT [OUTER] JOIN
  FullOuter,   // FULL [OUTER] JOIN
  Cross,       // CROSS JOIN
  LeftSemi, RightSemi, LeftAnti, RightAnti,
  CrossApply,  // CROSS APPLY
  OuterApply,  // OUTER APPLY
};

struct JoinConstraint {
  enum class Kind { None, On, Using, Natural };
  Kind kind = Kind::None;
  std::optional<Expr> on;
  std::vector<Ident> using_columns;
  bool operator==(const JoinConstraint&) const = default;
};

struct Join {
  // User-provided for the same reason as Select's.
  Join() {}  // NOLINT(modernize-use-equals-default)
  TableFactor relation;
  JoinKind kind = JoinKind::Inner;
  bool outer_keyword = false;  // LEFT OUTER JOIN written with OUTER
  bool inner_keyword = false;  // INNER JOIN written with INNER
  JoinConstraint constraint;
  Span span;
  bool operator==(const Join&) const;
};

struct TableWithJoins {
  // User-provided for the same reason as Select's.
  TableWithJoins() {}  // NOLINT(modernize-use-equals-default)
  TableFactor relation;
  std::vector<Join> joins;
  bool operator==(const TableWithJoins&) const;
};

// SELECT list items.
struct WildcardOptions {
  std::vector<Ident> except;    // * EXCEPT (a, b)
  std::vector<Ident> exclude;   // * EXCLUDE (a, b)
  bool operator==(const WildcardOptions&) const = default;
};
struct SelectItem {
  // User-provided for the same reason as Select's.
  SelectItem() {}  // NOLINT(modernize-use-equals-default)
  enum class Kind {
    Expr,               // expr [AS alias]
    Wildcard,           // *
    QualifiedWildcard,  // t.*
  };
  Kind kind = Kind::Expr;
  std::optional<Expr> expr;      // Kind::Expr
  std::optional<Ident> alias;    // Kind::Expr, when aliased
  ObjectName qualifier;          // Kind::QualifiedWildcard
  WildcardOptions options;       // wildcards
  Span span;
  bool operator==(const SelectItem&) const;

  static SelectItem unnamed(Expr e);
  static SelectItem aliased(Expr e, Ident alias);
  static SelectItem wildcard();
};

struct Top {  // TOP (n) [PERCENT] [WITH TIES]
  std::optional<Box<Expr>> quantity;
  bool parenthesized = true;
  bool percent = false;
  bool with_ties = false;
  bool operator==(const Top&) const = default;
};

struct Distinct {
  std::vector<Expr> on;  // DISTINCT ON (a, b); empty for plain DISTINCT
  bool operator==(const Distinct&) const;
};

struct GroupBy {
  bool all = false;        // GROUP BY ALL
  std::vector<Expr> exprs;
  bool with_rollup = false;  // GROUP BY a WITH ROLLUP
  bool with_cube = false;
  bool operator==(const GroupBy&) const;
};

struct NamedWindow {  // WINDOW w AS (...)
  Ident name;
  WindowSpec spec;
  bool operator==(const NamedWindow&) const = default;
};

struct Select {
  // User-provided, so a default-made node (an emplace_back(), a box, an
  // optional's emplace()) runs the member initializers only instead of
  // first clearing all its bytes.
  Select() {}  // NOLINT(modernize-use-equals-default)
  std::optional<Distinct> distinct;
  std::optional<Top> top;
  std::vector<SelectItem> projection;
  std::vector<TableWithJoins> from;
  std::optional<Expr> selection;  // WHERE
  GroupBy group_by;
  std::optional<Expr> having;
  std::vector<NamedWindow> named_windows;
  std::optional<Expr> qualify;
  Span span;
  bool operator==(const Select&) const;
};

enum class SetOperator { Union, Except, Intersect, Minus };
enum class SetQuantifier { None, All, Distinct, ByName, AllByName };

struct SetExpr;

struct SetOperation {
  SetOperator op = SetOperator::Union;
  SetQuantifier quantifier = SetQuantifier::None;
  Box<SetExpr> left;
  Box<SetExpr> right;
  bool operator==(const SetOperation&) const = default;
};

struct Values {  // VALUES (1, 2), (3, 4)
  std::vector<std::vector<Expr>> rows;
  bool operator==(const Values&) const;
};

// The body of a query: a SELECT, a parenthesised query, a set operation or VALUES.
struct SetExpr {
  using Node = std::variant<Select, Box<Query>, SetOperation, Values>;
  Node node;

  SetExpr() : node(std::in_place_type<Select>) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, SetExpr>>>
  SetExpr(T&& n) : node(std::forward<T>(n)) {}  // NOLINT

  template <typename T>
  T* as() { return std::get_if<T>(&node); }
  template <typename T>
  const T* as() const { return std::get_if<T>(&node); }
  bool operator==(const SetExpr&) const = default;
};

struct Cte {  // name [(cols)] AS [[NOT] MATERIALIZED] (query)
  TableAlias alias;
  Box<Query> query;
  std::optional<bool> materialized;
  bool operator==(const Cte&) const = default;
};

struct With {
  bool recursive = false;
  std::vector<Cte> ctes;
  bool operator==(const With&) const = default;
};

enum class OffsetRows { None, Row, Rows };

struct Offset {  // OFFSET n [ROW|ROWS]
  Expr value;
  OffsetRows rows = OffsetRows::None;
  bool operator==(const Offset&) const = default;
};

struct Fetch {  // FETCH FIRST [n] [PERCENT] ROWS ONLY|WITH TIES
  std::optional<Expr> quantity;
  bool percent = false;
  bool with_ties = false;
  bool operator==(const Fetch&) const = default;
};

struct Query {
  // User-provided for the same reason as Select's.
  Query() {}  // NOLINT(modernize-use-equals-default)
  std::optional<With> with;
  Box<SetExpr> body;
  std::vector<OrderByExpr> order_by;
  std::optional<Expr> limit;     // LIMIT n (LIMIT ALL is no limit)
  std::optional<Offset> offset;  // OFFSET n, or the offset of LIMIT o, n
  bool limit_comma = false;      // written LIMIT offset, count
  std::optional<Fetch> fetch;
  Span span;
  bool operator==(const Query&) const;

  static Query from_select(Select select);

  // The SELECT of a simple query (body is a SELECT), else null.
  Select* select();
  const Select* select() const;
};

// ---------------------------------------------------------------------------
// Statements

// Statements other than queries are only recognised by their leading
// keywords, so callers can say "not a query" about them.
enum class StatementKind {
  Query, Insert, Update, Delete, Merge, Create, Alter, Drop, Truncate, Grant, Revoke,
  Set, Show, Use, Explain, Begin, Commit, Rollback, Copy, Call, Other,
};

struct Statement {
  // User-provided for the same reason as Select's.
  Statement() {}  // NOLINT(modernize-use-equals-default)
  StatementKind kind = StatementKind::Query;
  std::optional<Query> query;  // kind == Query
  std::string text;            // other kinds: the statement's source text
  Span span;

  static Statement from_query(Query q);
  bool is_query() const { return kind == StatementKind::Query; }
  bool operator==(const Statement&) const;
};

std::string_view statement_kind_name(StatementKind kind);

}  // namespace quayside::sqlparser
