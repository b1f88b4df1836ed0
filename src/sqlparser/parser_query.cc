// Queries: WITH, set operations, SELECT, FROM with joins, and the
// ORDER BY / LIMIT / OFFSET / FETCH tail.

#include <cctype>

#include "sqlparser/parser.h"
#include "sqlparser/parser_internal.h"

namespace quayside::sqlparser {

namespace {

// Reads a query from the token stream into tree nodes by recursive descent. parse_query_into takes
// WITH, a body and the ordering and limiting tail; parse_set_expr_into joins SELECT, VALUES and
// parenthesized operands by precedence, and a FROM list reaches back to parse_query_into through
// derived tables. The `_into` methods fill a node the caller already owns and return only a
// status, so after an error that node may be half filled and should be dropped. The methods share
// the token position index_, the depth counters and failed_query_starts_, which steers
// backtracking over parentheses.
Span span_from(const Span& start, const Span& end) { return Span{start.start, end.end}; }

}  // namespace

// Reads one or more comma-separated CTEs after WITH. RECURSIVE is read once, before the first
// name, and so belongs to the whole clause rather than to a single CTE.
ParseResult<With> Parser::parse_with() {
  QUAYSIDE_TRY(expect_keyword("WITH"));
  With with;
  with.recursive = parse_keyword("RECURSIVE");
  do {
    Cte cte;
    QUAYSIDE_ASSIGN_OR_RETURN(cte.alias.name, parse_identifier());
    // The column list is optional, but once opened it needs at least one name: `c () AS (...)`
    // fails in parse_identifier.
    if (consume_token(TokenKind::LParen)) {
      do {
        QUAYSIDE_ASSIGN_OR_RETURN(Ident col, parse_identifier());
        cte.alias.columns.push_back(std::move(col));
      } while (consume_token(TokenKind::Comma));
      QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    }
    QUAYSIDE_TRY(expect_keyword("AS"));
    // Three states come out of this: MATERIALIZED sets true, NOT MATERIALIZED sets false, and with
    // neither the field keeps its default, so the printer can tell a missing hint from an explicit
    // one.
    if (parse_keyword("MATERIALIZED")) {
      cte.materialized = true;
    } else if (parse_keywords({"NOT", "MATERIALIZED"})) {
      cte.materialized = false;
    }
    QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
    // The CTE body goes through parse_query_into, so it may carry its own WITH and ORDER BY, and
    // its nesting counts towards the depth limit.
    QUAYSIDE_ASSIGN_OR_RETURN(cte.query, parse_boxed_query());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    with.ctes.push_back(std::move(cte));
  } while (consume_token(TokenKind::Comma));
  return with;
}

ParseResult<Query> Parser::parse_query() {
  Query q;
  QUAYSIDE_TRY(parse_query_into(q));
  return q;
}

// The box is made first and filled through the pointer, so the Query itself stays on the heap
// while the recursion runs and only the box is moved to the caller.
ParseResult<Box<Query>> Parser::parse_boxed_query() {
  Box<Query> q;
  QUAYSIDE_TRY(parse_query_into(*q));
  return q;
}

// Queries nest deeply (derived tables, subqueries), so the recursive path
// fills heap-held nodes in place instead of returning large values, which
// keeps each level's stack frame small.
Status<ParserError> Parser::parse_query_into(Query& q) {
  // The guard comes before the check so that this level is counted too, and its destructor undoes
  // the count on each return path, errors included.
  DepthGuard guard(*this);
  if (!depth_ok()) return Err(depth_error());
  Span start = peek_token().span;
  if (peek_keyword("WITH")) {
    QUAYSIDE_ASSIGN_OR_RETURN(With w, parse_with());
    q.with = std::move(w);
  }
  // Starting at precedence 0 lets each set operator in. parse_select_into stops before ORDER BY
  // and LIMIT, so in `SELECT a FROM t UNION SELECT b FROM u ORDER BY 1` the ordering lands here,
  // on the whole union.
  QUAYSIDE_TRY(parse_set_expr_into(*q.body, 0));
  if (parse_keywords({"ORDER", "BY"})) {
    QUAYSIDE_ASSIGN_OR_RETURN(q.order_by, parse_order_by_list());
  }
  // LIMIT and OFFSET in either order, then FETCH.
  bool seen_limit = false;
  // Two rounds are enough for one LIMIT and one OFFSET in whichever order they come. seen_limit
  // and q.offset keep either from being read twice; a repeated clause is left unread for the
  // caller to meet.
  for (int round = 0; round < 2; ++round) {
    if (!seen_limit && parse_keyword("LIMIT")) {
      seen_limit = true;
      if (parse_keyword("ALL")) {
        // LIMIT ALL: no limit.
      } else {
        QUAYSIDE_ASSIGN_OR_RETURN(Expr limit, parse_expr());
        // In the comma form the first number is the offset: `LIMIT 5, 10` stores offset 5 and
        // limit 10, and limit_comma records the spelling. Setting q.offset here also stops the
        // next round from taking an OFFSET clause, and an OFFSET read earlier rules the comma form
        // out.
        if (settings().limit_comma && !q.offset && consume_token(TokenKind::Comma)) {
          QUAYSIDE_ASSIGN_OR_RETURN(Expr count, parse_expr());
          q.offset = Offset{std::move(limit), OffsetRows::None};
          q.limit_comma = true;
          q.limit = std::move(count);
        } else {
          q.limit = std::move(limit);
        }
      }
      continue;
    }
    if (!q.offset && parse_keyword("OFFSET")) {
      Offset off;
      QUAYSIDE_ASSIGN_OR_RETURN(off.value, parse_expr());
      // ROWS and ROW are optional and mean the same; which one was written is kept in off.rows.
      if (parse_keyword("ROWS")) {
        off.rows = OffsetRows::Rows;
      } else if (parse_keyword("ROW")) {
        off.rows = OffsetRows::Row;
      }
      q.offset = std::move(off);
      continue;
    }
    break;
  }
  if (parse_keyword("FETCH")) {
    if (!parse_keyword("FIRST") && !parse_keyword("NEXT")) {
      return Err(expected("FIRST or NEXT", peek_token()));
    }
    Fetch fetch;
    // The quantity may be missing: `FETCH FIRST ROW ONLY` leaves it unset, and PERCENT is looked
    // for only after a quantity. `FETCH NEXT 5 ROWS WITH TIES` stores 5 and with_ties true.
    if (!peek_keyword("ROW") && !peek_keyword("ROWS")) {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr quantity, parse_subexpr(precedence::kPlusMinus - 1));
      fetch.quantity = std::move(quantity);
      fetch.percent = parse_keyword("PERCENT");
    }
    if (!parse_keyword("ROWS") && !parse_keyword("ROW")) {
      return Err(expected("ROW or ROWS", peek_token()));
    }
    if (parse_keyword("ONLY")) {
      fetch.with_ties = false;
    } else if (parse_keywords({"WITH", "TIES"})) {
      fetch.with_ties = true;
    } else {
      return Err(expected("ONLY or WITH TIES", peek_token()));
    }
    q.fetch = std::move(fetch);
  }
  // The span runs from the first token seen on entry to the last one consumed, so it has to be
  // taken after the whole tail is read.
  q.span = span_from(start, current_token().span);
  return Unit{};
}

// Recursion here is bounded (operands nest through parse_query_into, which
// counts depth), so no depth guard of its own. A chain of set operations
// (a UNION b UNION c ...) is read in a loop but builds a tree one level
// deeper per operator, which the printer, visitors and destructors walk
// recursively, so its length counts towards the expression depth bound.
Status<ParserError> Parser::parse_set_expr_into(SetExpr& out, uint8_t prec) {
  QUAYSIDE_TRY(parse_set_operand_into(out));
  // Puts chain_depth_ back to its value on entry when this call ends, by success or by error.
  // Without it the operators of one finished chain would still count against the next, and a long
  // script of small unions would run into the limit.
  struct Restore {
    uint32_t& depth;
    uint32_t base;
    ~Restore() { depth = base; }
  } restore{chain_depth_, chain_depth_};
  while (true) {
    const Token& tok = peek_token();
    uint8_t next = 0;
    SetOperator op = SetOperator::Union;
    if (tok.is_keyword("UNION")) {
      next = 10;
      op = SetOperator::Union;
    } else if (tok.is_keyword("EXCEPT")) {
      next = 10;
      op = SetOperator::Except;
    } else if (tok.is_keyword("MINUS")) {
      next = 10;
      op = SetOperator::Minus;
    } else if (tok.is_keyword("INTERSECT")) {
      next = 20;
      op = SetOperator::Intersect;
    }
    // `>=` makes equal operators group to the left. In `a UNION b UNION c` the right side of the
    // first UNION is read with prec 10, stops at the second (10 >= 10), and the loop builds (a
    // UNION b) UNION c. In `a UNION b INTERSECT c` the right side goes on, as 10 < 20, and gives a
    // UNION (b INTERSECT c).
    if (next == 0 || prec >= next) break;
    // Operators so far and nesting depth are added, since both make the tree deeper. A sum equal
    // to the limit still passes. The test comes before the operator is consumed, so the error
    // points at the operator that went over.
    if (++chain_depth_ + depth_ > options_.max_expression_depth) {
      return Err(ParserError{ParserErrorKind::RecursionLimit,
                             "recursion limit exceeded: set operations nested deeper than " +
                                 std::to_string(options_.max_expression_depth) + " levels" +
                                 tok.span.start.to_string(),
                             tok.span.start});
    }
    next_token();
    SetOperation setop;
    setop.op = op;
    // The longest form goes first. Were ALL tried before ALL BY NAME, it would be taken alone and
    // BY NAME would be left where the right operand should start.
    if (parse_keywords({"ALL", "BY", "NAME"})) {
      setop.quantifier = SetQuantifier::AllByName;
    } else if (parse_keywords({"BY", "NAME"})) {
      setop.quantifier = SetQuantifier::ByName;
    } else if (parse_keyword("ALL")) {
      setop.quantifier = SetQuantifier::All;
    } else if (parse_keyword("DISTINCT")) {
      setop.quantifier = SetQuantifier::Distinct;
    }
    *setop.left = std::move(out);
    // `out` has just been moved into setop.left, so it holds nothing useful until the next line
    // gives it the finished operation. Passing `next` as the bound is what leaves equal operators
    // to this loop.
    QUAYSIDE_TRY(parse_set_expr_into(*setop.right, next));
    out.node = std::move(setop);
  }
  return Unit{};
}

// Reads one operand, choosing by its first token. A parenthesized operand is a full query, so
// `(SELECT a FROM t LIMIT 1) UNION ...` keeps its LIMIT inside the parentheses.
Status<ParserError> Parser::parse_set_operand_into(SetExpr& out) {
  if (peek_keyword("SELECT")) return parse_select_into(out.node.emplace<Select>());
  if (consume_token(TokenKind::LParen)) {
    QUAYSIDE_ASSIGN_OR_RETURN(Box<Query> sub, parse_boxed_query());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    out.node = std::move(sub);
    return Unit{};
  }
  if (parse_keyword("VALUES")) {
    QUAYSIDE_ASSIGN_OR_RETURN(out.node.emplace<Values>(), parse_values());
    return Unit{};
  }
  return Err(expected("SELECT, VALUES, or a subquery in the query body", peek_token()));
}

// Reads the rows after VALUES, which the caller has already consumed. An empty row `()` is
// accepted and stored as a row without expressions; rows of differing length are not compared
// here.
ParseResult<Values> Parser::parse_values() {
  Values values;
  do {
    QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
    std::vector<Expr> row;
    if (peek_token().kind != TokenKind::RParen) {
      QUAYSIDE_ASSIGN_OR_RETURN(row, parse_comma_separated_exprs());
    }
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    values.rows.push_back(std::move(row));
  } while (consume_token(TokenKind::Comma));
  return values;
}

// Reads what follows TOP, the keyword itself being consumed by parse_select_into. Without
// parentheses just one number or placeholder token is taken: in `TOP 10 * FROM t` an expression
// parser would read the star as multiplication.
ParseResult<Top> Parser::parse_top() {
  Top top;
  if (consume_token(TokenKind::LParen)) {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr quantity, parse_expr());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    top.quantity = std::move(quantity);
    top.parenthesized = true;
  } else {
    const Token& n = next_token();
    if (n.kind != TokenKind::Number && n.kind != TokenKind::Placeholder) {
      return Err(expected("a number or (expression) after TOP", n));
    }
    Value v = n.kind == TokenKind::Number ? Value::number(std::string(n.value))
                                            : Value::placeholder(std::string(n.value));
    v.span = n.span;
    top.quantity = Expr(Literal{std::move(v)}, n.span);
    top.parenthesized = false;
  }
  // PERCENT and WITH TIES are read after either form of quantity, in this order.
  top.percent = parse_keyword("PERCENT");
  top.with_ties = parse_keywords({"WITH", "TIES"});
  return top;
}

// Reads the clauses in one fixed order, each tested once. A clause out of its place is not an
// error here: it stays unread, and the caller finds a token it does not expect.
Status<ParserError> Parser::parse_select_into(Select& select) {
  Span start = peek_token().span;
  QUAYSIDE_TRY(expect_keyword("SELECT"));
  // Kept as a lambda because it may run on either side of TOP. An explicit ALL is consumed and not
  // recorded, as it is the default.
  auto parse_distinct = [&]() -> Status<ParserError> {
    if (parse_keyword("DISTINCT")) {
      Distinct d;
      if (parse_keyword("ON")) {
        QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
        QUAYSIDE_ASSIGN_OR_RETURN(d.on, parse_comma_separated_exprs());
        QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
      }
      select.distinct = std::move(d);
    } else {
      parse_keyword("ALL");
    }
    return Unit{};
  };
  QUAYSIDE_TRY(parse_distinct());
  // TOP only when a quantity follows, so a column named top still reads.
  if (settings().top && peek_keyword("TOP") &&
      (peek_token(1).kind == TokenKind::Number || peek_token(1).kind == TokenKind::LParen ||
       peek_token(1).kind == TokenKind::Placeholder)) {
    next_token();
    QUAYSIDE_ASSIGN_OR_RETURN(Top top, parse_top());
    select.top = std::move(top);
    // A second try, so that `SELECT TOP 5 DISTINCT a` reads like `SELECT DISTINCT TOP 5 a`. It is
    // skipped when DISTINCT was already seen, which keeps the first one from being overwritten.
    if (!select.distinct) QUAYSIDE_TRY(parse_distinct());
  }
  do {
    // Runs only after a comma, since the list is empty before the first item; `SELECT` with
    // nothing behind it therefore still fails in the item parser. After a trailing comma the list
    // ends at a reserved word, a closing parenthesis, a semicolon or the end of input.
    if (settings().trailing_commas && !select.projection.empty()) {
      const Token& t = peek_token();
      if (t.is_unquoted_word() && is_reserved_for_column_alias(t.keyword)) break;
      if (t.kind == TokenKind::Eof || t.kind == TokenKind::RParen ||
          t.kind == TokenKind::SemiColon) {
        break;
      }
    }
    // Filled in place: an item is a few hundred bytes.
    if (select.projection.empty()) select.projection.reserve(8);
    // The reference from emplace_back is valid only until the vector grows again, so each item
    // must be complete before the next is added.
    QUAYSIDE_TRY(parse_select_item_into(select.projection.emplace_back()));
  } while (consume_token(TokenKind::Comma));

  if (parse_keyword("FROM")) {
    do {
      // Each comma starts a new entry with its own chain of joins: `FROM a JOIN b, c` gives two
      // entries, the first holding one join.
      QUAYSIDE_TRY(parse_table_and_joins_into(select.from.emplace_back()));
    } while (consume_token(TokenKind::Comma));
  }
  if (parse_keyword("WHERE")) {
    auto where = parse_expr();
    if (!where.ok()) return Err(std::move(where).error());
    select.selection.emplace(std::move(where).value());
  }
  if (parse_keywords({"GROUP", "BY"})) {
    QUAYSIDE_ASSIGN_OR_RETURN(select.group_by, parse_group_by());
  }
  if (parse_keyword("HAVING")) {
    auto having = parse_expr();
    if (!having.ok()) return Err(std::move(having).error());
    select.having.emplace(std::move(having).value());
  }
  if (parse_keyword("WINDOW")) {
    do {
      NamedWindow nw;
      QUAYSIDE_ASSIGN_OR_RETURN(nw.name, parse_identifier());
      QUAYSIDE_TRY(expect_keyword("AS"));
      QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
      // The opening parenthesis is taken just above and no closing one is expected here, so
      // parse_window_spec has to read through it.
      QUAYSIDE_ASSIGN_OR_RETURN(nw.spec, parse_window_spec());
      select.named_windows.push_back(std::move(nw));
    } while (consume_token(TokenKind::Comma));
  }
  if (settings().qualify && parse_keyword("QUALIFY")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr qualify, parse_expr());
    select.qualify = std::move(qualify);
  }
  select.span = span_from(start, current_token().span);
  return Unit{};
}

// Reads what follows GROUP BY. ALL returns at once, so it cannot be combined with expressions or
// with WITH ROLLUP and WITH CUBE, which are read only after an expression list.
ParseResult<GroupBy> Parser::parse_group_by() {
  GroupBy gb;
  if (parse_keyword("ALL")) {
    gb.all = true;
    return gb;
  }
  QUAYSIDE_ASSIGN_OR_RETURN(gb.exprs, parse_comma_separated_exprs());
  if (parse_keywords({"WITH", "ROLLUP"})) {
    gb.with_rollup = true;
  } else if (parse_keywords({"WITH", "CUBE"})) {
    gb.with_cube = true;
  }
  return gb;
}

ParseResult<WildcardOptions> Parser::parse_wildcard_options() {
  WildcardOptions opts;
  // Takes either a parenthesized list or one bare name, as in `* EXCLUDE (a, b)` and `* EXCLUDE
  // a`.
  auto ident_list = [&](std::vector<Ident>& out) -> Status<ParserError> {
    if (consume_token(TokenKind::LParen)) {
      do {
        QUAYSIDE_ASSIGN_OR_RETURN(Ident id, parse_identifier());
        out.push_back(std::move(id));
      } while (consume_token(TokenKind::Comma));
      QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(Ident id, parse_identifier());
      out.push_back(std::move(id));
    }
    return Unit{};
  };
  if (settings().select_wildcard_exclude && parse_keyword("EXCLUDE")) {
    QUAYSIDE_TRY(ident_list(opts.exclude));
  }
  // EXCEPT is also a set operator, so it counts as an option only when a parenthesis follows. In
  // `SELECT * EXCEPT SELECT 1` the word is left for parse_set_expr_into.
  if (settings().select_wildcard_except && peek_keyword("EXCEPT") &&
      peek_token(1).kind == TokenKind::LParen) {
    next_token();
    QUAYSIDE_TRY(ident_list(opts.except));
  }
  return opts;
}

// Tries a bare star, then a qualified star, and only then an expression with an optional alias.
Status<ParserError> Parser::parse_select_item_into(SelectItem& item) {
  Span start = peek_token().span;
  if (consume_token(TokenKind::Mul)) {
    item.kind = SelectItem::Kind::Wildcard;
    QUAYSIDE_ASSIGN_OR_RETURN(item.options, parse_wildcard_options());
    item.span = span_from(start, current_token().span);
    return Unit{};
  }
  if (peek_token().kind == TokenKind::Word) {
    size_t i = 0;
    // Looks ahead over word-and-period pairs without consuming them. For `a.b.*`, i goes 0, 2, 4
    // and finds the star at 4; the parts are tokens 0 and 2, and index_ moves on by 5. For `a.b +
    // 1` no star turns up, nothing has been consumed, and parse_expr starts again from `a`.
    while (peek_token(i).kind == TokenKind::Word && peek_token(i + 1).kind == TokenKind::Period) {
      i += 2;
      if (peek_token(i).kind == TokenKind::Mul) {
        item.kind = SelectItem::Kind::QualifiedWildcard;
        for (size_t k = 0; k < i; k += 2) {
          const Token& t = peek_token(k);
          detail::fill_ident(item.qualifier.parts.emplace_back(), t);
        }
        index_ += i + 1;
        QUAYSIDE_ASSIGN_OR_RETURN(item.options, parse_wildcard_options());
        item.span = span_from(start, current_token().span);
        return Unit{};
      }
    }
  }
  item.kind = SelectItem::Kind::Expr;
  auto expr = parse_expr();
  if (!expr.ok()) return Err(std::move(expr).error());
  item.expr.emplace(std::move(expr).value());
  QUAYSIDE_TRY(parse_optional_select_alias_into(item.alias));
  item.span = span_from(start, current_token().span);
  return Unit{};
}

// `alias` is empty on entry; the name is copied into it in place.
Status<ParserError> Parser::parse_optional_select_alias_into(std::optional<Ident>& alias) {
  bool as = parse_keyword("AS");
  const Token& tok = peek_token();
  if (tok.kind == TokenKind::Word) {
    // After AS, or when quoted, a reserved word may still be an alias. Bare, it may not: otherwise
    // the keyword opening the next clause would be taken as the name of the last item.
    if (as || tok.quote_style || !is_reserved_for_column_alias(tok.keyword)) {
      next_token();
      detail::fill_ident(alias.emplace(), tok);
      return Unit{};
    }
  }
  if (as) return Err(expected("an identifier after AS", tok));
  return Unit{};
}

// Returns an empty optional, with nothing consumed, when no alias follows; after AS a missing name
// is an error. Bare reserved words are refused so that join and clause keywords stay for the
// callers.
ParseResult<std::optional<TableAlias>> Parser::parse_optional_table_alias() {
  bool as = parse_keyword("AS");
  const Token& tok = peek_token();
  if (tok.kind != TokenKind::Word ||
      (!as && !tok.quote_style && is_reserved_for_table_alias(tok.keyword))) {
    if (as) return Err(expected("an identifier after AS", tok));
    return std::optional<TableAlias>();
  }
  next_token();
  TableAlias alias;
  alias.name = detail::ident_from(tok);
  // The second token is checked as well, so a parenthesis that does not open a list of names is
  // left unread: `x (a, b)` takes two columns, while `x (1)` takes just the alias.
  if (peek_token().kind == TokenKind::LParen && peek_token(1).kind == TokenKind::Word) {
    next_token();
    do {
      QUAYSIDE_ASSIGN_OR_RETURN(Ident col, parse_identifier());
      alias.columns.push_back(std::move(col));
    } while (consume_token(TokenKind::Comma));
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  }
  return std::optional<TableAlias>(std::move(alias));
}

// Reads one table and then joins for as long as one follows. Joins are stored flat in source
// order, so `a JOIN b JOIN c` is the relation a with two entries, and only parentheses make a
// nested join.
Status<ParserError> Parser::parse_table_and_joins_into(TableWithJoins& twj) {
  // Nesting is counted by parse_table_factor_into.
  QUAYSIDE_TRY(parse_table_factor_into(twj.relation));
  while (true) {
    Span start = peek_token().span;
    // The join's kind is read first, so that a join is only made (in
    // place) once one follows.
    JoinKind kind = JoinKind::Inner;
    bool inner_keyword = false;
    bool outer_keyword = false;
    bool natural = false;
    if (parse_keywords({"CROSS", "JOIN"})) {
      kind = JoinKind::Cross;
    } else if (settings().apply_joins && parse_keywords({"CROSS", "APPLY"})) {
      kind = JoinKind::CrossApply;
    } else if (settings().apply_joins && parse_keywords({"OUTER", "APPLY"})) {
      kind = JoinKind::OuterApply;
    } else {
      // NATURAL is consumed before the join type is known, so once it is seen the loop can no
      // longer end quietly: without a join type after it, the error branch below is taken.
      natural = parse_keyword("NATURAL");
      if (parse_keyword("JOIN")) {
        kind = JoinKind::Inner;
      } else if (parse_keywords({"INNER", "JOIN"})) {
        kind = JoinKind::Inner;
        inner_keyword = true;
      } else if (peek_keyword("LEFT") || peek_keyword("RIGHT")) {
        // One branch serves both sides. When the word is not LEFT it must be RIGHT, which
        // next_token then consumes.
        bool left = parse_keyword("LEFT");
        if (!left) next_token();
        if (parse_keyword("OUTER")) {
          outer_keyword = true;
          kind = left ? JoinKind::LeftOuter : JoinKind::RightOuter;
        } else if (parse_keyword("SEMI")) {
          kind = left ? JoinKind::LeftSemi : JoinKind::RightSemi;
        } else if (parse_keyword("ANTI")) {
          kind = left ? JoinKind::LeftAnti : JoinKind::RightAnti;
        } else {
          // `LEFT JOIN` and `LEFT OUTER JOIN` get the same kind; only outer_keyword tells them
          // apart.
          kind = left ? JoinKind::LeftOuter : JoinKind::RightOuter;
        }
        QUAYSIDE_TRY(expect_keyword("JOIN"));
      } else if (parse_keyword("FULL")) {
        outer_keyword = parse_keyword("OUTER");
        kind = JoinKind::FullOuter;
        QUAYSIDE_TRY(expect_keyword("JOIN"));
      } else if (natural) {
        return Err(expected("a join type after NATURAL", peek_token()));
      } else {
        break;
      }
    }
    // This reference stays valid while the relation is parsed, because joins nested inside it go
    // into a TableWithJoins of their own and never into twj.joins.
    Join& join = twj.joins.emplace_back();
    join.kind = kind;
    join.inner_keyword = inner_keyword;
    join.outer_keyword = outer_keyword;
    QUAYSIDE_TRY(parse_table_factor_into(join.relation));
    if (join.kind == JoinKind::Cross || join.kind == JoinKind::CrossApply ||
        join.kind == JoinKind::OuterApply) {
      // These kinds take no condition, so a following ON or USING is not consumed.
      join.constraint.kind = JoinConstraint::Kind::None;
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(join.constraint, parse_join_constraint(natural));
    }
    join.span = span_from(start, current_token().span);
  }
  return Unit{};
}

// NATURAL decides the constraint by itself, and ON or USING is then not looked for. With none of
// the three the kind is None and no error is raised, so a plain `a JOIN b` parses.
ParseResult<JoinConstraint> Parser::parse_join_constraint(bool natural) {
  JoinConstraint c;
  if (natural) {
    c.kind = JoinConstraint::Kind::Natural;
  } else if (parse_keyword("ON")) {
    c.kind = JoinConstraint::Kind::On;
    QUAYSIDE_ASSIGN_OR_RETURN(Expr on, parse_expr());
    c.on = std::move(on);
  } else if (parse_keyword("USING")) {
    c.kind = JoinConstraint::Kind::Using;
    QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
    do {
      QUAYSIDE_ASSIGN_OR_RETURN(Ident col, parse_identifier());
      c.using_columns.push_back(std::move(col));
    } while (consume_token(TokenKind::Comma));
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  } else {
    c.kind = JoinConstraint::Kind::None;
  }
  return c;
}

// BigQuery project names may hold hyphens unquoted: my-project.dataset.t.
// Only words written right next to the hyphens are joined.
void Parser::join_hyphenated_name_parts(ObjectName& name) {
  // Only a lone unquoted first part can be continued; a name that is already qualified, or quoted,
  // stays as it was read.
  if (name.parts.size() != 1 || name.parts[0].quote_style) return;
  Ident& first = name.parts[0];
  // Adjacency is tested by offsets. In `my-project`, `my` ends at 2 where the hyphen starts, and
  // the hyphen ends at 3 where `project` starts, so they join; in `my - project` the offsets
  // differ and nothing is taken.
  while (peek_token().kind == TokenKind::Minus && peek_token(1).is_unquoted_word() &&
         peek_token().span.start.offset == first.span.end.offset &&
         peek_token(1).span.start.offset == peek_token().span.end.offset) {
    next_token();
    const Token& part = next_token();
    first.value += "-";
    first.value += part.value;
    first.span.end = part.span.end;
  }
  // The name parser stopped at the hyphen, so the parts after it are read here: `.dataset.t` adds
  // two. Appending may move the vector's storage, so `first` must not be used from here on.
  while (peek_token().kind == TokenKind::Period && peek_token(1).kind == TokenKind::Word) {
    next_token();
    const Token& part = next_token();
    detail::fill_ident(name.parts.emplace_back(), part);
  }
}

// `out` is a default TableFactor (a table with no name yet); a plain table,
// the common case, is filled in place.
Status<ParserError> Parser::parse_table_factor_into(TableFactor& out) {
  DepthGuard guard(*this);
  if (!depth_ok()) return Err(depth_error());
  Span start = peek_token().span;
  // For the forms that replace the whole node. The span is set after the move, which would
  // overwrite it, and after the alias is read, so that it covers the alias.
  auto finish = [&](TableFactor f) -> Status<ParserError> {
    out = std::move(f);
    out.span = span_from(start, current_token().span);
    return Unit{};
  };

  // LATERAL takes either a subquery in parentheses or a function call. A plain table name after it
  // is not accepted as such, since the name goes straight on to parse_function_call.
  if (parse_keyword("LATERAL")) {
    if (consume_token(TokenKind::LParen)) {
      QUAYSIDE_ASSIGN_OR_RETURN(Box<Query> sub, parse_boxed_query());
      QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
      TableFactorDerived d;
      d.lateral = true;
      d.subquery = std::move(sub);
      QUAYSIDE_ASSIGN_OR_RETURN(d.alias, parse_optional_table_alias());
      return finish(TableFactor(std::move(d)));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(ObjectName name, parse_object_name());
    Span call_start = current_token().span;
    QUAYSIDE_ASSIGN_OR_RETURN(Expr call, parse_function_call(std::move(name), call_start));
    TableFactorFunction f;
    f.lateral = true;
    f.expr = std::move(call);
    QUAYSIDE_ASSIGN_OR_RETURN(f.alias, parse_optional_table_alias());
    return finish(TableFactor(std::move(f)));
  }

  if (consume_token(TokenKind::LParen)) {
    auto derived = [&](Box<Query> sub) -> Status<ParserError> {
      TableFactorDerived d;
      d.subquery = std::move(sub);
      QUAYSIDE_ASSIGN_OR_RETURN(d.alias, parse_optional_table_alias());
      return finish(TableFactor(std::move(d)));
    };
    // One of these words right after the parenthesis settles it as a query, so there is no need to
    // backtrack and errors inside are reported directly.
    if (peek_keyword("SELECT") || peek_keyword("WITH") || peek_keyword("VALUES")) {
      QUAYSIDE_ASSIGN_OR_RETURN(Box<Query> sub, parse_boxed_query());
      QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
      return derived(std::move(sub));
    }
    if (peek_token().kind == TokenKind::LParen) {
      // ((SELECT ...)) or ((a JOIN b)): try the query first.
      // Failed attempts are remembered so nested parentheses cannot make
      // the backtracking exponential.
      size_t save = index_;
      if (!failed_query_starts_.count(save)) {
        auto sub = parse_boxed_query();
        // The query must also end at the closing parenthesis. `((SELECT 1) UNION SELECT 2)`
        // succeeds here, while in `((SELECT 1) AS x JOIN t)` a query is read but AS follows, so
        // the parser goes back and reads a join.
        if (sub.ok() && consume_token(TokenKind::RParen)) return derived(std::move(sub).value());
        // The recursion limit is passed on at once; trying the join reading instead would repeat
        // the deep descent and hide the real cause.
        if (!sub.ok() && sub.error().kind == ParserErrorKind::RecursionLimit) {
          return Err(std::move(sub).error());
        }
        // The start is recorded before going back, so a later visit to this token, from an outer
        // attempt that was itself undone, skips straight to the join reading.
        failed_query_starts_.insert(save);
        index_ = save;
      }
    }
    TableFactorNestedJoin nj;
    // Parentheses around a single table arrive here too, giving a nested join with an empty join
    // list.
    QUAYSIDE_TRY(parse_table_and_joins_into(*nj.table_with_joins));
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    QUAYSIDE_ASSIGN_OR_RETURN(nj.alias, parse_optional_table_alias());
    return finish(TableFactor(std::move(nj)));
  }

  // Needs the parenthesis as well as the word, as does UNNEST below; otherwise the word goes on to
  // be read as an ordinary table name.
  if (peek_keyword("TABLE") && peek_token(1).kind == TokenKind::LParen) {
    next_token();
    next_token();
    TableFactorFunction f;
    f.table_keyword = true;
    QUAYSIDE_ASSIGN_OR_RETURN(Expr e, parse_expr());
    f.expr = std::move(e);
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    QUAYSIDE_ASSIGN_OR_RETURN(f.alias, parse_optional_table_alias());
    return finish(TableFactor(std::move(f)));
  }

  if (peek_keyword("UNNEST") && peek_token(1).kind == TokenKind::LParen) {
    next_token();
    next_token();
    TableFactorUnnest u;
    QUAYSIDE_ASSIGN_OR_RETURN(u.arrays, parse_comma_separated_exprs());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    if (parse_keywords({"WITH", "ORDINALITY"})) u.with_ordinality = true;
    QUAYSIDE_ASSIGN_OR_RETURN(u.alias, parse_optional_table_alias());
    // WITH OFFSET comes after the table alias, whereas WITH ORDINALITY comes before it. The offset
    // may have a name of its own, with or without AS: `UNNEST(x) AS e WITH OFFSET AS i` names the
    // offset i.
    if (parse_keywords({"WITH", "OFFSET"})) {
      u.with_offset = true;
      std::string scratch;
      if (parse_keyword("AS")) {
        QUAYSIDE_ASSIGN_OR_RETURN(Ident a, parse_identifier());
        u.offset_alias = std::move(a);
      } else if (peek_token().kind == TokenKind::Word &&
                 !is_reserved_for_table_alias(peek_token().upper_value(scratch))) {
        QUAYSIDE_ASSIGN_OR_RETURN(Ident a, parse_identifier());
        u.offset_alias = std::move(a);
      }
    }
    return finish(TableFactor(std::move(u)));
  }

  // Reuses the table already in the node when there is one. `t` refers into out.node, so this path
  // sets the span on `out` directly instead of calling `finish`, which would replace the node.
  TableFactorTable& t = out.node.index() == 0 ? std::get<TableFactorTable>(out.node)
                                               : out.node.emplace<TableFactorTable>();
  QUAYSIDE_ASSIGN_OR_RETURN(t.name, parse_object_name());
  // Must come before the arguments and the alias are looked for, as both depend on the token after
  // the complete name.
  if (dialect_.kind() == DialectKind::BigQuery) join_hyphenated_name_parts(t.name);
  if (consume_token(TokenKind::LParen)) {
    std::vector<FunctionArg> args;
    if (peek_token().kind != TokenKind::RParen) {
      do {
        QUAYSIDE_TRY(parse_function_arg_into(args.emplace_back()));
      } while (consume_token(TokenKind::Comma));
    }
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    // Assigned even when the list is empty, so the parentheses of `f()` leave their mark on the
    // node.
    t.args = std::move(args);
  }
  QUAYSIDE_ASSIGN_OR_RETURN(t.alias, parse_optional_table_alias());
  // SQL Server table hints, as in `t AS x WITH (NOLOCK)`, come after the alias. The parenthesis is
  // required, so another use of WITH is not consumed.
  if (dialect_.kind() == DialectKind::MsSql && peek_keyword("WITH") &&
      peek_token(1).kind == TokenKind::LParen) {
    next_token();
    next_token();
    QUAYSIDE_ASSIGN_OR_RETURN(t.with_hints, parse_comma_separated_exprs());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  }
  out.span = span_from(start, current_token().span);
  return Unit{};
}

}  // namespace quayside::sqlparser
