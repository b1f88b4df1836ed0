#pragma once

// Recursive-descent SQL parser with a Pratt expression parser.
//
//   auto stmts = Parser::parse_sql(postgres_dialect(), "SELECT 1");
//   auto expr = Parser::parse_expr_text(generic_dialect(), "a + 1");
//
// For finer control (e.g. parse one expression, then look at what follows):
//   Parser p(dialect);
//   QUAYSIDE_TRY(p.tokenize(text));
//   auto e = p.parse_expr();
//   const Token& next = p.peek_token();
//
// The token-level methods are public so that dialect hooks can drive the
// parser. Every method consumes nothing when it fails to match, unless it
// returns an error (after which the parser state is unspecified).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sqlparser/ast.h"
#include "sqlparser/dialect.h"
#include "sqlparser/error.h"
#include "sqlparser/stack_guard.h"
#include "sqlparser/tokenizer.h"
#include "util/result.h"

namespace quayside::sqlparser {

struct ParserOptions {
  // Maximum nesting of expressions, queries and joins; deeper input fails
  // with ParserErrorKind::RecursionLimit instead of exhausting the stack.
  uint32_t recursion_limit = 50;
  // Maximum depth of an expression tree, operator chains included
  // (a OR b OR ... counts one level per operator).
  uint32_t max_expression_depth = 1000;
};

// Binding powers of the infix operators (higher binds tighter).
namespace precedence {
inline constexpr uint8_t kOr = 5;
inline constexpr uint8_t kXor = 7;
inline constexpr uint8_t kAnd = 10;
inline constexpr uint8_t kUnaryNot = 15;
inline constexpr uint8_t kIs = 17;
inline constexpr uint8_t kLike = 19;
inline constexpr uint8_t kBetween = 20;
inline constexpr uint8_t kCompare = 20;
inline constexpr uint8_t kPipe = 21;
inline constexpr uint8_t kCaret = 22;
inline constexpr uint8_t kAmpersand = 23;
inline constexpr uint8_t kShift = 24;
inline constexpr uint8_t kPlusMinus = 30;
inline constexpr uint8_t kMulDivMod = 40;
inline constexpr uint8_t kAtTimeZone = 41;
inline constexpr uint8_t kCollate = 42;
inline constexpr uint8_t kUnaryPlusMinus = 50;
inline constexpr uint8_t kDoubleColon = 50;
inline constexpr uint8_t kPostfix = 60;  // [], ., :field
}  // namespace precedence

template <typename T>
using ParseResult = Result<T, ParserError>;

class Parser {
 public:
  explicit Parser(const Dialect& dialect, ParserOptions options = {});
  // The parser refers to the text it read; it stays where it was made.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser();

  // One-shot helpers.
  static ParseResult<std::vector<Statement>> parse_sql(const Dialect& dialect,
                                                       std::string_view sql,
                                                       ParserOptions options = {});
  // Exactly one expression and nothing after it.
  static ParseResult<Expr> parse_expr_text(const Dialect& dialect, std::string_view sql,
                                           ParserOptions options = {});

  // Tokenizes `sql` and positions the parser at its first token.
  Status<ParserError> tokenize(std::string_view sql);
  // Uses already produced tokens (must end with an Eof token); the text
  // they refer to must outlive the parse.
  void set_tokens(std::vector<Token> tokens);

  // Grammar entry points.
  ParseResult<std::vector<Statement>> parse_statements();
  ParseResult<Statement> parse_statement();
  ParseResult<Query> parse_query();
  ParseResult<Expr> parse_expr();
  ParseResult<Expr> parse_subexpr(uint8_t precedence);
  ParseResult<Expr> parse_prefix();
  ParseResult<DataType> parse_data_type();
  ParseResult<Ident> parse_identifier();
  ParseResult<ObjectName> parse_object_name();
  ParseResult<OrderByExpr> parse_order_by_expr();
  ParseResult<uint64_t> parse_unsigned_number();
  // Parses a call whose name was already consumed; the next token is "(".
  ParseResult<Expr> parse_function_call(ObjectName name, Span start);
  // Parses an OVER window specification body after "(".
  ParseResult<WindowSpec> parse_window_spec();

  // Token access.
  const Token& peek_token(size_t ahead = 0) const;
  const Token& next_token();
  const Token& current_token() const;  // the last consumed token
  void prev_token();
  size_t index() const { return index_; }
  void reset_to(size_t index) { index_ = index; }
  bool at_eof() const { return peek_token().kind == TokenKind::Eof; }

  bool peek_keyword(KeywordRef keyword, size_t ahead = 0) const;
  bool parse_keyword(KeywordRef keyword);
  // All of the keywords in sequence, or nothing consumed.
  bool parse_keywords(std::initializer_list<KeywordRef> keywords);
  // One of the keywords; returns it (upper case) or an empty view.
  std::string_view parse_one_of_keywords(std::initializer_list<KeywordRef> keywords);
  Status<ParserError> expect_keyword(KeywordRef keyword);
  bool consume_token(TokenKind kind);
  Status<ParserError> expect_token(TokenKind kind, std::string_view shown);

  // "Expected: <what>, found: <token> at Line: N, Column: M"
  ParserError expected(std::string_view what, const Token& found) const;
  ParserError error_at(const std::string& message, const Location& at) const;

  const Dialect& dialect() const { return dialect_; }
  const DialectSettings& settings() const { return dialect_.settings(); }

  // Nesting guard: counts depth for the lifetime of the object.
  class DepthGuard {
   public:
    explicit DepthGuard(Parser& p) : parser_(p) { ++parser_.depth_; }
    ~DepthGuard() { --parser_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Parser& parser_;
  };
  Status<ParserError> check_depth() const;
  bool depth_ok() const;

  // Stack kept free for the frames below the check (sanitizer frames are
  // several times larger).
#if defined(__SANITIZE_ADDRESS__)
  static constexpr size_t kStackReserve = 512 * 1024;
#else
  static constexpr size_t kStackReserve = 128 * 1024;
#endif

 private:
  friend class DepthGuard;

  // Takes the tokenizer's own tokens (keyword ids already set).
  void adopt_tokens(std::vector<Token> tokens);

  // Expressions (parser_expr.cc)
  // Folds the operator at the current token into `left`, in place.
  Status<ParserError> parse_infix(Expr& left, uint8_t precedence);
  uint8_t next_precedence() const;
  ParseResult<Expr> parse_word_prefix(const Token& word);
  ParseResult<Expr> parse_case(Span start);
  ParseResult<Expr> parse_cast(CastKind kind, Span start);
  ParseResult<Expr> parse_convert(bool is_try, Span start);
  ParseResult<Expr> parse_extract(Span start);
  ParseResult<Expr> parse_substring(Span start);
  ParseResult<Expr> parse_trim(Span start);
  ParseResult<Expr> parse_position(Span start);
  ParseResult<Expr> parse_overlay(Span start);
  ParseResult<Expr> parse_interval(Span start);
  ParseResult<Expr> parse_exists(bool negated, Span start);
  ParseResult<Expr> parse_array_expr(bool named, Span start);
  ParseResult<Expr> parse_struct_literal(Span start);
  ParseResult<Expr> parse_parenthesized_prefix(Span start);
  ParseResult<Expr> parse_grouping_element(Span start, const std::string& kind);
  ParseResult<std::vector<std::vector<Expr>>> parse_grouping_tuples();
  ParseResult<Expr> parse_postfix(Expr expr);
  // Fills `arg`, a default argument already in its list.
  Status<ParserError> parse_function_arg_into(FunctionArg& arg);
  ParseResult<WindowFrame> parse_window_frame();
  ParseResult<WindowFrameBound> parse_window_frame_bound();
  ParseResult<std::vector<Expr>> parse_comma_separated_exprs();
  ParseResult<std::string> parse_date_time_field();
  ParseResult<Value> parse_string_value();
  Value value_from_string_token(const Token& tok) const;
  void fill_string_value(Value& v, const Token& tok) const;

  // Statements (parser.cc): fills `stmt`, a default Statement.
  Status<ParserError> parse_statement_into(Statement& stmt);

  // Queries (parser_query.cc)
  ParseResult<Box<Query>> parse_boxed_query();
  Status<ParserError> parse_query_into(Query& out);
  ParseResult<With> parse_with();
  Status<ParserError> parse_set_expr_into(SetExpr& out, uint8_t precedence);
  Status<ParserError> parse_set_operand_into(SetExpr& out);
  Status<ParserError> parse_select_into(Select& out);
  Status<ParserError> parse_select_item_into(SelectItem& item);
  ParseResult<WildcardOptions> parse_wildcard_options();
  Status<ParserError> parse_table_and_joins_into(TableWithJoins& twj);
  Status<ParserError> parse_table_factor_into(TableFactor& out);
  ParseResult<std::optional<TableAlias>> parse_optional_table_alias();
  Status<ParserError> parse_optional_select_alias_into(std::optional<Ident>& alias);
  ParseResult<JoinConstraint> parse_join_constraint(bool natural);
  ParseResult<Values> parse_values();
  ParseResult<Top> parse_top();
  ParseResult<std::vector<OrderByExpr>> parse_order_by_list();
  Status<ParserError> parse_order_by_expr_into(OrderByExpr& ob);
  ParseResult<GroupBy> parse_group_by();
  void join_hyphenated_name_parts(ObjectName& name);

  const Dialect& dialect_;
  ParserOptions options_;
  std::vector<Token> tokens_;
  // tokens_.data() and the index of its final Eof token, kept beside the
  // vector so that token access needs no size computation.
  const Token* token_data_;
  size_t last_;
  // The error check_depth reports once a limit is reached.
  ParserError depth_error() const;

  // Tokenizes text that outlives the parse (the one-shot helpers).
  Status<ParserError> tokenize_borrowed(std::string_view sql);

  // The text `tokenize` read (empty after `set_tokens`): statements that
  // are only recognised keep their exact slice of it, and tokens refer to
  // it. `tokenize` keeps its own copy; the one-shot helpers read the
  // caller's text in place.
  std::string_view source_;
  std::string owned_source_;
  size_t index_ = 0;
  uint32_t depth_ = 0;
  uint32_t chain_depth_ = 0;
  std::unordered_set<size_t> failed_query_starts_;
};

// Token access is on every path of the grammar: defined here and forced
// inline, so a keyword test is a load and a comparison with a constant id.
#define QUAYSIDE_PARSER_INLINE inline __attribute__((always_inline))

QUAYSIDE_PARSER_INLINE const Token& Parser::peek_token(size_t ahead) const {
  // Past the end is the final Eof token.
  const size_t i = index_ + ahead;
  return token_data_[i < last_ ? i : last_];
}

QUAYSIDE_PARSER_INLINE const Token& Parser::next_token() {
  const Token& tok = peek_token();
  if (index_ <= last_) ++index_;
  return tok;
}

QUAYSIDE_PARSER_INLINE const Token& Parser::current_token() const {
  if (index_ == 0) return token_data_[0];
  return token_data_[(index_ <= last_ ? index_ : last_ + 1) - 1];
}

QUAYSIDE_PARSER_INLINE bool Parser::peek_keyword(KeywordRef keyword, size_t ahead) const {
  return peek_token(ahead).is_keyword(keyword);
}

QUAYSIDE_PARSER_INLINE bool Parser::parse_keyword(KeywordRef keyword) {
  if (!peek_keyword(keyword)) return false;
  next_token();
  return true;
}

QUAYSIDE_PARSER_INLINE bool Parser::consume_token(TokenKind kind) {
  if (peek_token().kind != kind) return false;
  next_token();
  return true;
}

// Runs at every level of the grammar: the common case is two comparisons
// (and no Status to make and destroy).
inline bool Parser::depth_ok() const {
  return depth_ <= options_.recursion_limit && !stack_nearly_exhausted(kStackReserve);
}

inline Status<ParserError> Parser::check_depth() const {
  if (depth_ok()) return Unit{};
  return Err(depth_error());
}

// Inline so that a constant list is unrolled into a few id comparisons.
QUAYSIDE_PARSER_INLINE bool Parser::parse_keywords(std::initializer_list<KeywordRef> keywords) {
  size_t i = 0;
  for (const KeywordRef& kw : keywords) {
    if (!peek_keyword(kw, i)) return false;
    ++i;
  }
  index_ += i;
  return true;
}

// Expected punctuation and keywords are found far more often than not:
// the found case is a test and a step, with no call.
QUAYSIDE_PARSER_INLINE Status<ParserError> Parser::expect_keyword(KeywordRef keyword) {
  if (parse_keyword(keyword)) [[likely]] return Unit{};
  return Err(expected(keyword.upper, peek_token()));
}

QUAYSIDE_PARSER_INLINE Status<ParserError> Parser::expect_token(TokenKind kind, std::string_view shown) {
  if (consume_token(kind)) [[likely]] return Unit{};
  return Err(expected(shown, peek_token()));
}

#undef QUAYSIDE_PARSER_INLINE

// True when `word` (upper case) may not be used as an implicit column alias.
bool is_reserved_for_column_alias(std::string_view upper_word);
bool is_reserved_for_column_alias(KeywordId keyword);
// True when `word` (upper case) may not be used as an implicit table alias.
bool is_reserved_for_table_alias(std::string_view upper_word);
bool is_reserved_for_table_alias(KeywordId keyword);

}  // namespace quayside::sqlparser
