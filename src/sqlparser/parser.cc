// Parser plumbing: token access, errors, entry points.

#include "sqlparser/parser.h"

#include <cctype>

#include "sqlparser/stack_guard.h"

namespace quayside::sqlparser {

namespace {

// What a parser without tokens reads: the end, at no position.
const Token& no_tokens() {
  static const Token eof;
  return eof;
}

}  // namespace

// A parser starts with no tokens of its own (most are made to read a text
// at once, which brings its tokens), reading a shared end token.
Parser::Parser(const Dialect& dialect, ParserOptions options)
    : dialect_(dialect), options_(options), token_data_(&no_tokens()), last_(0) {}

Parser::~Parser() { recycle_tokens(std::move(tokens_)); }

ParseResult<std::vector<Statement>> Parser::parse_sql(const Dialect& dialect, std::string_view sql,
                                                      ParserOptions options) {
  Parser parser(dialect, options);
  // `sql` outlives this call, so the parser reads it in place.
  QUAYSIDE_TRY(parser.tokenize_borrowed(sql));
  return parser.parse_statements();
}

ParseResult<Expr> Parser::parse_expr_text(const Dialect& dialect, std::string_view sql,
                                          ParserOptions options) {
  Parser parser(dialect, options);
  QUAYSIDE_TRY(parser.tokenize_borrowed(sql));
  QUAYSIDE_ASSIGN_OR_RETURN(Expr expr, parser.parse_expr());
  if (!parser.at_eof()) return Err(parser.expected("end of input", parser.peek_token()));
  return expr;
}

Status<ParserError> Parser::tokenize(std::string_view sql) {
  // Tokens refer to the text they were read from: drop the ones that refer
  // to the previous copy, then read the parser's own copy in place.
  adopt_tokens({});
  owned_source_.assign(sql);
  auto tokens = Tokenizer(dialect_, owned_source_).tokenize();
  if (!tokens.ok()) return Err(std::move(tokens).error());
  adopt_tokens(std::move(tokens).value());
  source_ = owned_source_;
  return Unit{};
}

Status<ParserError> Parser::tokenize_borrowed(std::string_view sql) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto tokens, Tokenizer(dialect_, sql).tokenize());
  adopt_tokens(std::move(tokens));
  source_ = sql;
  return Unit{};
}

void Parser::set_tokens(std::vector<Token> tokens) {
  // Tokens made elsewhere may not carry their keyword ids.
  for (Token& tok : tokens) {
    tok.keyword = tok.kind == TokenKind::Word && !tok.quote_style ? lookup_keyword(tok.value) : kNotKeyword;
  }
  adopt_tokens(std::move(tokens));
}

void Parser::adopt_tokens(std::vector<Token> tokens) {
  tokens_ = std::move(tokens);
  source_ = {};
  if (tokens_.empty() || tokens_.back().kind != TokenKind::Eof) {
    Token eof;
    if (!tokens_.empty()) eof.span = Span{tokens_.back().span.end, tokens_.back().span.end};
    tokens_.push_back(eof);
  }
  token_data_ = tokens_.data();
  last_ = tokens_.size() - 1;
  index_ = 0;
  depth_ = 0;
  chain_depth_ = 0;
  failed_query_starts_.clear();
}

void Parser::prev_token() {
  if (index_ > 0) --index_;
}

std::string_view Parser::parse_one_of_keywords(std::initializer_list<KeywordRef> keywords) {
  for (auto kw : keywords) {
    if (parse_keyword(kw)) return kw.upper;
  }
  return {};
}

ParserError Parser::expected(std::string_view what, const Token& found) const {
  return error_at("Expected: " + std::string(what) + ", found: " + found.to_string(),
                  found.span.start);
}

ParserError Parser::error_at(const std::string& message, const Location& at) const {
  return ParserError{ParserErrorKind::Syntax, message + at.to_string(), at};
}

ParserError Parser::depth_error() const {
  std::string why;
  if (depth_ > options_.recursion_limit) {
    why = "nesting deeper than " + std::to_string(options_.recursion_limit) + " levels";
  } else {
    why = "nesting too deep for the thread's stack";
  }
  const Location& at = peek_token().span.start;
  return ParserError{ParserErrorKind::RecursionLimit,
                     "recursion limit exceeded: " + why + at.to_string(), at};
}

// ---------------------------------------------------------------------------
// Statements

namespace {

struct StatementKeyword {
  std::string_view keyword;
  StatementKind kind;
};

constexpr StatementKeyword kStatementKeywords[] = {
    {"INSERT", StatementKind::Insert},     {"UPDATE", StatementKind::Update},
    {"DELETE", StatementKind::Delete},     {"MERGE", StatementKind::Merge},
    {"CREATE", StatementKind::Create},     {"ALTER", StatementKind::Alter},
    {"DROP", StatementKind::Drop},         {"TRUNCATE", StatementKind::Truncate},
    {"GRANT", StatementKind::Grant},       {"REVOKE", StatementKind::Revoke},
    {"SET", StatementKind::Set},           {"SHOW", StatementKind::Show},
    {"USE", StatementKind::Use},           {"EXPLAIN", StatementKind::Explain},
    {"DESCRIBE", StatementKind::Explain},  {"BEGIN", StatementKind::Begin},
    {"START", StatementKind::Begin},       {"COMMIT", StatementKind::Commit},
    {"ROLLBACK", StatementKind::Rollback}, {"COPY", StatementKind::Copy},
    {"CALL", StatementKind::Call},         {"EXEC", StatementKind::Call},
    {"EXECUTE", StatementKind::Call},      {"DECLARE", StatementKind::Other},
    {"ANALYZE", StatementKind::Other},     {"VACUUM", StatementKind::Other},
    {"COMMENT", StatementKind::Other},     {"UNLOAD", StatementKind::Other},
    {"REPLACE", StatementKind::Insert},    {"UPSERT", StatementKind::Insert},
};

}  // namespace

ParseResult<std::vector<Statement>> Parser::parse_statements() {
  std::vector<Statement> statements;
  bool expecting_delimiter = false;
  while (true) {
    while (consume_token(TokenKind::SemiColon)) expecting_delimiter = false;
    if (at_eof()) break;
    if (expecting_delimiter) return Err(expected("end of statement", peek_token()));
    // Filled in place: a statement holds its whole query.
    QUAYSIDE_TRY(parse_statement_into(statements.emplace_back()));
    expecting_delimiter = true;
  }
  return statements;
}

ParseResult<Statement> Parser::parse_statement() {
  Statement stmt;
  QUAYSIDE_TRY(parse_statement_into(stmt));
  return stmt;
}

Status<ParserError> Parser::parse_statement_into(Statement& stmt) {
  const Token& first = peek_token();
  Span start = first.span;
  if (first.is_keyword("SELECT") || first.is_keyword("WITH") || first.is_keyword("VALUES") ||
      first.kind == TokenKind::LParen) {
    stmt.kind = StatementKind::Query;
    Query& q = stmt.query.emplace();
    QUAYSIDE_TRY(parse_query_into(q));
    stmt.span = start.merge(q.span);
    return Unit{};
  }
  if (first.kind == TokenKind::Word && !first.quote_style) {
    std::string scratch;
    const std::string_view upper = first.upper_value(scratch);
    for (const auto& entry : kStatementKeywords) {
      if (entry.keyword != upper) continue;
      // Recognised only: the statement runs to the next top-level semicolon.
      stmt.kind = entry.kind;
      int parens = 0;
      const Token* last = &first;
      while (!at_eof()) {
        const Token& tok = peek_token();
        if (tok.kind == TokenKind::SemiColon && parens == 0) break;
        if (tok.kind == TokenKind::LParen) ++parens;
        if (tok.kind == TokenKind::RParen && parens > 0) --parens;
        if (!stmt.text.empty()) stmt.text += ' ';
        stmt.text += tok.to_string();
        last = &next_token();
      }
      stmt.span = Span{first.span.start, last->span.end};
      // The exact source slice: re-joined tokens lose how strings, quoted
      // names and blanks were written, and may not read back.
      size_t begin = first.span.start.offset, end = last->span.end.offset;
      if (!source_.empty() && !first.span.empty() && begin < end && end <= source_.size()) {
        stmt.text = std::string(source_.substr(begin, end - begin));
      }
      return Unit{};
    }
  }
  return Err(expected("an SQL statement", first));
}

namespace {

// Word lists as keyword-id sets, built once.
template <size_t N>
std::vector<bool> keyword_set(const std::string_view (&words)[N]) {
  std::vector<bool> set(std::size(kKeywords) + 1, false);
  for (std::string_view w : words) set[lookup_keyword(w)] = true;
  set[kNotKeyword] = false;
  return set;
}

// The id of `upper_word` when it is spelled exactly (upper case) as a keyword.
KeywordId exact_keyword(std::string_view upper_word) {
  const KeywordId id = lookup_keyword(upper_word);
  return id != kNotKeyword && kKeywords[id - 1] == upper_word ? id : kNotKeyword;
}

const std::vector<bool>& column_alias_reserved() {
  static constexpr std::string_view kWords[] = {
      "FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "OFFSET", "FETCH", "UNION",
      "EXCEPT", "INTERSECT", "MINUS", "WINDOW", "QUALIFY", "INTO", "ON", "JOIN", "INNER",
      "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "OUTER", "USING", "SELECT", "WITH",
      "AND", "OR", "NOT", "IS", "IN", "BETWEEN", "LIKE", "ILIKE", "THEN", "WHEN", "ELSE",
      "END", "AS", "FOR", "CLUSTER", "DISTRIBUTE", "SORT", "LATERAL", "VALUES",
  };
  static const std::vector<bool> set = keyword_set(kWords);
  return set;
}

const std::vector<bool>& table_alias_reserved() {
  static constexpr std::string_view kWords[] = {
      "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "OFFSET", "FETCH", "UNION", "EXCEPT",
      "INTERSECT", "MINUS", "WINDOW", "QUALIFY", "ON", "JOIN", "INNER", "LEFT", "RIGHT",
      "FULL", "CROSS", "NATURAL", "OUTER", "USING", "SELECT", "WITH", "LATERAL", "SET",
      "FROM", "AS", "FOR", "CLUSTER", "DISTRIBUTE", "SORT", "SEMI", "ANTI", "APPLY",
      "VALUES", "TABLESAMPLE", "PIVOT", "UNPIVOT", "START", "CONNECT", "RETURNING", "AND",
      "OR", "NOT", "THEN", "WHEN", "ELSE", "END",
  };
  static const std::vector<bool> set = keyword_set(kWords);
  return set;
}

}  // namespace

bool is_reserved_for_column_alias(KeywordId keyword) { return column_alias_reserved()[keyword]; }
bool is_reserved_for_table_alias(KeywordId keyword) { return table_alias_reserved()[keyword]; }

bool is_reserved_for_column_alias(std::string_view w) {
  return is_reserved_for_column_alias(exact_keyword(w));
}

bool is_reserved_for_table_alias(std::string_view w) {
  return is_reserved_for_table_alias(exact_keyword(w));
}

}  // namespace quayside::sqlparser
