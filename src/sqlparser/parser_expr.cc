// Expressions: a Pratt parser. parse_prefix reads an operand, the loop in
// parse_subexpr folds infix and postfix operators while they bind tighter
// than the caller's precedence.

#include <array>
#include <cctype>
#include <charconv>

#include "sqlparser/parser.h"
#include "sqlparser/parser_internal.h"

namespace quayside::sqlparser {

using detail::fill_ident;
using detail::ident_from;

namespace {

// The cast to unsigned char is needed because toupper has undefined behaviour for a negative char,
// which a byte of non-ASCII text can be where char is signed.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Covers everything from where the first span begins to where the second one ends. Callers mostly
// pass current_token().span as the end, so it must be called after the last token of the construct
// is consumed and before anything further is read.
Span span_from(const Span& start, const Span& end) { return Span{start.start, end.end}; }

// An exact, case-sensitive match, so the word must already be upper case; the interval code passes
// its words through upper_ascii first.
bool is_one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  for (auto s : set) {
    if (s == w) return true;
  }
  return false;
}

// A set of grammar words, tested by id.
struct KeywordSet {
  // One flag per keyword id. Ids start at 1, since the text of id kw is kKeywords[kw - 1], which
  // is why the array has one slot more than there are keywords.
  std::array<bool, std::size(kKeywords) + 1> ids{};
  // Being consteval, the set is built entirely at compile time and a lookup costs a single array
  // load.
  consteval KeywordSet(std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) ids[keyword(w)] = true;
  }
  bool has(KeywordId id) const { return ids[id]; }
};

// Words that can never begin an operand.
constexpr KeywordSet kReservedInExpression{{
    "SELECT", "FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION", "EXCEPT",
    "INTERSECT", "JOIN", "ON", "USING", "AS", "WHEN", "THEN", "ELSE", "END", "AND", "OR", "IS",
    "IN", "BETWEEN", "LIKE", "ILIKE", "INTO", "WINDOW", "INNER", "FULL", "CROSS", "NATURAL",
    "FETCH", "OFFSET", "WITH", "BY"
}};

// Expects upper case. A word outside this list ends the interval, so it stays unread and can serve
// as something else, such as an alias.
bool is_interval_field(std::string_view w) {
  return is_one_of(w, {"YEAR", "MONTH", "WEEK", "DAY", "HOUR", "MINUTE", "SECOND", "QUARTER",
                       "MILLISECOND", "MICROSECOND", "NANOSECOND"});
}

// Functions that may be written without parentheses.
constexpr KeywordSet kNiladicFunctions{{
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP",
    "CURRENT_USER", "SESSION_USER", "CURRENT_ROLE", "CURRENT_CATALOG", "CURRENT_SCHEMA",
    "SYSDATE", "SYSTIMESTAMP"
}};

// Type names that form a typed literal when a string follows: DATE '2024-01-01'.
constexpr KeywordSet kTypedLiteralTypes{{
    "DATE", "TIME", "TIMESTAMP", "TIMESTAMPTZ", "DATETIME", "TIMESTAMP_NTZ", "TIMESTAMP_LTZ",
    "TIMESTAMP_TZ", "JSON", "JSONB", "NUMERIC", "DECIMAL", "BIGNUMERIC", "BIGDECIMAL", "UUID",
    "BYTEA", "BOOLEAN", "REAL", "DOUBLE", "FLOAT", "INTEGER", "INT", "BIGINT", "SMALLINT",
    "VARCHAR", "CHAR", "TEXT"
}};

// Covers the operators that need nothing but a right operand. An empty result sends parse_infix on
// to its switch for casts, subscripts and field access, and then to the keyword operators. A token
// added here also needs a binding power in next_precedence, or the loop in parse_subexpr stops in
// front of it and this mapping is not reached. Both = and == become Eq, so the tree does not
// record which was written.
std::optional<BinaryOperator> binary_operator_for(TokenKind kind) {
  switch (kind) {
    case TokenKind::Plus: return BinaryOperator::Plus;
    case TokenKind::Minus: return BinaryOperator::Minus;
    case TokenKind::Mul: return BinaryOperator::Multiply;
    case TokenKind::Div: return BinaryOperator::Divide;
    case TokenKind::Mod: return BinaryOperator::Modulo;
    case TokenKind::StringConcat: return BinaryOperator::StringConcat;
    case TokenKind::Eq: return BinaryOperator::Eq;
    case TokenKind::DoubleEq: return BinaryOperator::Eq;
    case TokenKind::Neq: return BinaryOperator::NotEq;
    case TokenKind::Lt: return BinaryOperator::Lt;
    case TokenKind::Gt: return BinaryOperator::Gt;
    case TokenKind::LtEq: return BinaryOperator::LtEq;
    case TokenKind::GtEq: return BinaryOperator::GtEq;
    case TokenKind::Spaceship: return BinaryOperator::Spaceship;
    case TokenKind::Pipe: return BinaryOperator::BitwiseOr;
    case TokenKind::Ampersand: return BinaryOperator::BitwiseAnd;
    case TokenKind::Caret: return BinaryOperator::BitwiseXor;
    case TokenKind::ShiftLeft: return BinaryOperator::ShiftLeft;
    case TokenKind::ShiftRight: return BinaryOperator::ShiftRight;
    case TokenKind::Tilde: return BinaryOperator::PGRegexMatch;
    case TokenKind::TildeStar: return BinaryOperator::PGRegexIMatch;
    case TokenKind::ExclamationMarkTilde: return BinaryOperator::PGRegexNotMatch;
    case TokenKind::ExclamationMarkTildeStar: return BinaryOperator::PGRegexNotIMatch;
    case TokenKind::DoubleTilde: return BinaryOperator::PGLikeMatch;
    case TokenKind::DoubleTildeStar: return BinaryOperator::PGILikeMatch;
    case TokenKind::ExclamationMarkDoubleTilde: return BinaryOperator::PGNotLikeMatch;
    case TokenKind::ExclamationMarkDoubleTildeStar: return BinaryOperator::PGNotILikeMatch;
    case TokenKind::Arrow: return BinaryOperator::Arrow;
    case TokenKind::LongArrow: return BinaryOperator::LongArrow;
    case TokenKind::HashArrow: return BinaryOperator::HashArrow;
    case TokenKind::HashLongArrow: return BinaryOperator::HashLongArrow;
    case TokenKind::AtArrow: return BinaryOperator::AtArrow;
    case TokenKind::ArrowAt: return BinaryOperator::ArrowAt;
    default: return std::nullopt;
  }
}

// Decides whether ANY, ALL or SOME may follow the operator. Spaceship and the regex and LIKE
// symbols are left out, so after those the word is read as the start of an ordinary operand.
bool is_comparison(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Eq:
    case BinaryOperator::NotEq:
    case BinaryOperator::Lt:
    case BinaryOperator::Gt:
    case BinaryOperator::LtEq:
    case BinaryOperator::GtEq:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Zero is below the power of every infix operator, so this reads the longest expression possible
// and stops at the first token that cannot continue one, such as a comma, a closing parenthesis,
// FROM or AS. Many callers rely on that stop to find their own keyword next.
ParseResult<Expr> Parser::parse_expr() { return parse_subexpr(0); }

// Reads one operand and then folds operators into it for as long as they bind tighter than prec.
// An operator equal to prec is left to the caller, which makes chains associate to the left: in a
// - b - c the right side of the first minus is read with prec 30, meets the second minus at 30 and
// returns just b, so the result is (a - b) - c.
ParseResult<Expr> Parser::parse_subexpr(uint8_t prec) {
  // The guard counts this level before depth_ok looks at it. With recursion_limit 50 the fiftieth
  // nested level still parses and the fifty-first fails.
  DepthGuard guard(*this);
  // Every path returns `result` (the depth error included: one other
  // returned object would cost the copy elision), so it is built in the
  // caller's slot and an operand without operators is never moved on its
  // way out.
  ParseResult<Expr> result =
      depth_ok() ? parse_prefix() : ParseResult<Expr>(Err(depth_error()));
  if (!result.ok()) return result;
  // Operator chains (a + b + c ...) are built iteratively but make deep
  // trees, which printers, visitors and destructors walk recursively; their
  // length counts towards a bound on the depth of the tree.
  const uint32_t chain_base = chain_depth_;
  // Puts the chain count back on every exit, errors included. Operands nested inside a chain start
  // from the count reached so far, while siblings do not add up: in f(a + b, c + d) both arguments
  // start from the same base.
  struct Restore {
    uint32_t& depth;
    uint32_t base;
    ~Restore() { depth = base; }
  } restore{chain_depth_, chain_base};
  while (true) {
    // A power of 0 ends the loop for every caller. The dialect hook below is therefore offered
    // only tokens to which next_precedence gives a power above prec.
    uint8_t next = next_precedence();
    if (prec >= next) break;
    // Adds the operators folded so far to the nesting depth. With depth_ at 1 and the default
    // limit of 1000, the 999th operator of a chain gives 1000 and passes, and the next one gives
    // 1001 and fails.
    if (++chain_depth_ + depth_ > options_.max_expression_depth) {
      result = Err(ParserError{ParserErrorKind::RecursionLimit,
                               "recursion limit exceeded: expression deeper than " +
                                   std::to_string(options_.max_expression_depth) + " levels" +
                                   peek_token().span.start.to_string(),
                               peek_token().span.start});
      return result;
    }
    // Refers to the value inside result, so each fold rewrites the tree where it will be returned.
    // The error paths assign to result, after which expr must not be used.
    Expr& expr = result.value();
    size_t before = index_;
    // The dialect gets the first chance at each operator. An empty return means it declined; expr
    // must then still be intact, because parse_infix takes it as the left operand.
    auto hooked = dialect_.parse_infix(*this, expr, next);
    if (hooked) {
      if (!hooked->ok()) {
        result = Err(std::move(*hooked).error());
        return result;
      }
      expr = std::move(*hooked).value();
      continue;
    }
    // A declining hook may have read ahead, so the position goes back to the operator, which
    // parse_infix expects to consume itself.
    index_ = before;
    if (auto folded = parse_infix(expr, next); !folded.ok()) {
      result = Err(std::move(folded).error());
      return result;
    }
  }
  return result;
}

// The binding power of each keyword that continues an expression, by id
// (one load instead of a chain of comparisons); NOT and AT depend on the
// words after them.
constexpr uint8_t kDependsOnNext = 0xFF;
// Indexed by keyword id. Entries not set below stay 0, meaning the word does not continue an
// expression; that is how WHEN, THEN, ESCAPE or PRECEDING end the operand in front of them.
constexpr auto kInfixKeywordPrecedence = [] {
  using namespace precedence;
  std::array<uint8_t, std::size(kKeywords) + 1> table{};
  table[keyword("OR")] = kOr;
  table[keyword("AND")] = kAnd;
  table[keyword("XOR")] = kXor;
  // The marker stands for no real power. next_precedence must resolve it by looking ahead and must
  // not return it, since 255 would bind tighter than everything else.
  table[keyword("NOT")] = kDependsOnNext;
  table[keyword("IS")] = kIs;
  table[keyword("IN")] = kBetween;
  table[keyword("BETWEEN")] = kBetween;
  table[keyword("OVERLAPS")] = kBetween;
  table[keyword("LIKE")] = kLike;
  table[keyword("ILIKE")] = kLike;
  table[keyword("SIMILAR")] = kLike;
  table[keyword("RLIKE")] = kLike;
  table[keyword("REGEXP")] = kLike;
  table[keyword("AT")] = kDependsOnNext;
  table[keyword("COLLATE")] = kCollate;
  table[keyword("DIV")] = kMulDivMod;
  return table;
}();

// Gives the power of the operator at the current token without consuming anything, or 0 when the
// expression ends here. parse_infix trusts the lookahead done here: for AT TIME ZONE and the (+)
// marker it steps over the remaining tokens without testing them again.
uint8_t Parser::next_precedence() const {
  const Token& tok = peek_token();
  using namespace precedence;
  switch (tok.kind) {
    case TokenKind::Word: {
      // A quoted word is a name even when it spells an operator, so in a "and" the quoted word
      // does not continue the expression.
      if (tok.quote_style) return 0;
      if (const uint8_t p = kInfixKeywordPrecedence[tok.keyword]; p != kDependsOnNext) return p;
      switch (tok.keyword) {
        // An infix NOT takes the power of the operator it negates, so a NOT IN (1) groups just
        // like a IN (1). Any other word after it, or a quoted one, gives 0, because the NOT then
        // does not belong to the expression on its left.
        case keyword("NOT"): {
          const Token& n = peek_token(1);
          switch (n.quote_style ? kNotKeyword : n.keyword) {
            case keyword("IN"):
            case keyword("BETWEEN"): return kBetween;
            case keyword("LIKE"):
            case keyword("ILIKE"):
            case keyword("SIMILAR"):
            case keyword("RLIKE"):
            case keyword("REGEXP"): return kLike;
            default: return 0;
          }
        }
        case keyword("AT"):
          // All three words must be present. Otherwise AT ends the expression and is left for
          // whoever called.
          return peek_keyword("TIME", 1) && peek_keyword("ZONE", 2) ? kAtTimeZone : 0;
        default: return 0;
      }
    }
    case TokenKind::Eq:
    case TokenKind::DoubleEq:
    case TokenKind::Neq:
    case TokenKind::Lt:
    case TokenKind::Gt:
    case TokenKind::LtEq:
    case TokenKind::GtEq:
    case TokenKind::Spaceship:
    case TokenKind::Tilde:
    case TokenKind::TildeStar:
    case TokenKind::ExclamationMarkTilde:
    case TokenKind::ExclamationMarkTildeStar:
    case TokenKind::DoubleTilde:
    case TokenKind::DoubleTildeStar:
    case TokenKind::ExclamationMarkDoubleTilde:
    case TokenKind::ExclamationMarkDoubleTildeStar:
      return kCompare;
    case TokenKind::Pipe: return kPipe;
    case TokenKind::Caret: return kCaret;
    case TokenKind::Ampersand: return kAmpersand;
    case TokenKind::ShiftLeft:
    case TokenKind::ShiftRight: return kShift;
    case TokenKind::Plus:
    case TokenKind::Minus:
    case TokenKind::StringConcat: return kPlusMinus;
    case TokenKind::Mul:
    case TokenKind::Div:
    case TokenKind::Mod: return kMulDivMod;
    case TokenKind::DoubleColon: return kDoubleColon;
    case TokenKind::Arrow:
    case TokenKind::LongArrow:
    case TokenKind::HashArrow:
    case TokenKind::HashLongArrow:
    case TokenKind::AtArrow:
    case TokenKind::ArrowAt: return kPlusMinus;
    // In a dialect without bracket subscripts the expression ends at the bracket and leaves it to
    // the caller. The colon below works the same way with its own setting.
    case TokenKind::LBracket: return settings().array_brackets ? kPostfix : 0;
    case TokenKind::Colon: return settings().colon_field_access ? kPostfix : 0;
    case TokenKind::Period: return kPostfix;
    case TokenKind::LParen:
      // Oracle outer-join marker a(+)
      if (settings().outer_join_marker && peek_token(1).kind == TokenKind::Plus &&
          peek_token(2).kind == TokenKind::RParen) {
        return kPostfix;
      }
      return 0;
    default:
      return 0;
  }
}

// Consumes the operator at the current token, reads what it needs on the right and replaces left
// with the combined expression. It must be called only when next_precedence gave a nonzero power,
// and prec must be that power. On an error left may already have been moved from, so the caller
// has to drop it.
Status<ParserError> Parser::parse_infix(Expr& left, uint8_t prec) {
  const Token& tok = next_token();
  // An expression with no position of its own starts at the operator instead, which keeps the
  // combined span from beginning at an empty one.
  Span start = left.span.empty() ? tok.span : left.span;
  // The folded expression replaces `left` (whose value it took over).
  auto done = [&](Expr&& e) -> Status<ParserError> {
    e.span = span_from(start, current_token().span);
    // The compound identifier case passes left itself after extending it, and moving an object
    // onto itself has to be avoided.
    if (&e != &left) left = std::move(e);
    return Unit{};
  };

  // Where lambdas are enabled, an arrow after a single plain name starts a lambda. The body is
  // read with parse_expr, not with the arrow's own power, so x -> x + 1 becomes x -> (x + 1). With
  // anything else on the left the arrow stays a binary operator.
  if (tok.kind == TokenKind::Arrow && settings().lambdas) {
    if (auto* id = left.as<Identifier>()) {
      Lambda lambda;
      lambda.params.push_back(id->ident);
      QUAYSIDE_ASSIGN_OR_RETURN(Expr body, parse_expr());
      lambda.body = std::move(body);
      return done(Expr(std::move(lambda)));
    }
  }

  if (auto op = binary_operator_for(tok.kind)) {
    // a = ANY (...) / a > ALL (...)
    if (is_comparison(*op)) {
      // After a comparison these words commit to the quantified form, so a missing parenthesis is
      // an error here rather than a reason to go back. The content may be a subquery or any single
      // expression, for instance an array.
      std::string_view q = parse_one_of_keywords({"ANY", "ALL", "SOME"});
      if (!q.empty()) {
        if (!consume_token(TokenKind::LParen)) return Err(expected("(", peek_token()));
        Span inner_start = current_token().span;
        Expr right;
        if (peek_keyword("SELECT") || peek_keyword("WITH")) {
          QUAYSIDE_ASSIGN_OR_RETURN(Box<Query> sub, parse_boxed_query());
          right = Expr(Subquery{std::move(sub)}, inner_start);
        } else {
          QUAYSIDE_ASSIGN_OR_RETURN(right, parse_expr());
        }
        QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
        AnyAll any;
        any.left = std::move(left);
        any.op = *op;
        any.quantifier = q == "ANY" ? Quantifier::Any : q == "ALL" ? Quantifier::All : Quantifier::Some;
        any.right = std::move(right);
        return done(Expr(std::move(any)));
      }
    }
    // Passing the operator's own power stops the right operand at the next operator of equal
    // strength, which the loop in parse_subexpr then folds on top of this one.
    auto right = parse_subexpr(prec);
    if (!right.ok()) return Err(std::move(right).error());
    // Built in `left`'s own node once both operands are in their boxes (no
    // temporary expression to move in and destroy).
    Box<Expr> lhs(std::move(left));
    Box<Expr> rhs(std::move(right).value());
    const Span span = span_from(start, current_token().span);
    left.node.emplace<BinaryOp>(std::move(lhs), *op, std::move(rhs));
    left.span = span;
    return Unit{};
  }

  switch (tok.kind) {
    case TokenKind::DoubleColon: {
      QUAYSIDE_ASSIGN_OR_RETURN(DataType type, parse_data_type());
      Cast cast;
      cast.kind = CastKind::DoubleColon;
      cast.expr = std::move(left);
      cast.type = std::move(type);
      return done(Expr(std::move(cast)));
    }
    // Accepts [i], [i:j], [i:], [:j] and [:]. A missing bound stays unset, and the slice flag is
    // what tells [i:] from [i].
    case TokenKind::LBracket: {
      Subscript sub;
      sub.expr = std::move(left);
      // The tokenizer reads ":2" / ":n" as a placeholder; inside brackets it
      // is a slice bound.
      auto slice_placeholder = [&]() -> std::optional<Expr> {
        const Token& t = peek_token();
        // Beyond the kind, the text needs at least one character after the colon, because the
        // first of them is inspected below to choose between a number and a name.
        if (t.kind != TokenKind::Placeholder || t.value.size() < 2 || t.value[0] != ':') {
          return std::nullopt;
        }
        std::string rest(t.value.substr(1));
        Span span = t.span;
        next_token();
        // The colon has been cut off, so ":2" gives the number 2 and ":n" the identifier n. Both
        // keep the span of the whole placeholder token.
        if (std::isdigit(static_cast<unsigned char>(rest[0]))) {
          Value v = Value::number(rest);
          v.span = span;
          return Expr(Literal{std::move(v)}, span);
        }
        return Expr(Identifier{Ident(rest, std::nullopt, span)}, span);
      };
      // The bracket opened directly with a placeholder, as in [:2], so there is no lower bound and
      // index stays unset.
      if (auto upper = slice_placeholder()) {
        sub.slice = true;
        sub.upper = std::move(*upper);
        QUAYSIDE_TRY(expect_token(TokenKind::RBracket, "]"));
        return done(Expr(std::move(sub)));
      }
      // The lower bound ends by itself in [1:2]: parse_expr reads 1, the placeholder ":2" has no
      // binding power, and the check below takes it as the upper bound.
      if (peek_token().kind != TokenKind::Colon) {
        QUAYSIDE_ASSIGN_OR_RETURN(Expr index, parse_expr());
        sub.index = std::move(index);
      }
      if (auto upper = slice_placeholder()) {
        sub.slice = true;
        sub.upper = std::move(*upper);
      } else if (consume_token(TokenKind::Colon)) {
        sub.slice = true;
        if (peek_token().kind != TokenKind::RBracket) {
          QUAYSIDE_ASSIGN_OR_RETURN(Expr upper, parse_expr());
          sub.upper = std::move(upper);
        }
      }
      QUAYSIDE_TRY(expect_token(TokenKind::RBracket, "]"));
      return done(Expr(std::move(sub)));
    }
    case TokenKind::Colon:
    case TokenKind::Period: {
      bool colon = tok.kind == TokenKind::Colon;
      // Any word will do as a field name, keywords included, since no reserved list is consulted
      // after a dot or colon.
      if (peek_token().kind != TokenKind::Word) return Err(expected("a field name", peek_token()));
      const Token& name = next_token();
      // t.a.b stays a compound identifier when written on a plain name.
      if (!colon) {
        // The parts list grows in place, so a long dotted name stays one flat node instead of a
        // chain of field accesses. An operand of another shape, such as a call in f(x).a, becomes
        // a FieldAccess below, and so does every colon access.
        if (auto* compound = left.as<CompoundIdentifier>()) {
          fill_ident(compound->parts.emplace_back(), name);
          return done(std::move(left));
        }
        if (auto* id = left.as<Identifier>()) {
          CompoundIdentifier c;
          c.parts.push_back(id->ident);
          fill_ident(c.parts.emplace_back(), name);
          return done(Expr(std::move(c)));
        }
      }
      FieldAccess access;
      access.expr = std::move(left);
      access.field = ident_from(name);
      access.colon = colon;
      return done(Expr(std::move(access)));
    }
    case TokenKind::LParen: {  // (+)
      // Steps over the plus and the closing parenthesis. next_precedence gave this parenthesis a
      // power only after seeing both, so they need no test here.
      next_token();
      next_token();
      return done(Expr(OuterJoinMarker{std::move(left)}));
    }
    default:
      break;
  }

  if (tok.kind != TokenKind::Word) return Err(expected("an operator", tok));
  std::string scratch;
  // The text may live in scratch, so scratch has to outlive w. The NOT branch below reuses
  // scratch, and from there on only kw is read.
  const std::string_view w = tok.upper_value(scratch);
  if (w == "AND" || w == "OR" || w == "XOR" || w == "DIV" || w == "OVERLAPS") {
    BinaryOperator op = w == "AND"   ? BinaryOperator::And
                        : w == "OR"  ? BinaryOperator::Or
                        : w == "XOR" ? BinaryOperator::Xor
                        : w == "DIV" ? BinaryOperator::IntegerDivide
                                     : BinaryOperator::Overlaps;
    QUAYSIDE_ASSIGN_OR_RETURN(Expr right, parse_subexpr(prec));
    return done(Expr(BinaryOp{std::move(left), op, std::move(right)}));
  }
  // An optional NOT applies to every test that follows, so IS NOT DISTINCT FROM ends up as an
  // IsDistinctFrom with negated set. The right side of DISTINCT FROM is read with the power of IS,
  // 17, which leaves a following AND (10) outside.
  if (w == "IS") {
    bool negated = parse_keyword("NOT");
    if (parse_keyword("NULL")) return done(Expr(IsCheck{std::move(left), IsTest::Null, negated}));
    if (parse_keyword("TRUE")) return done(Expr(IsCheck{std::move(left), IsTest::True, negated}));
    if (parse_keyword("FALSE")) return done(Expr(IsCheck{std::move(left), IsTest::False, negated}));
    if (parse_keyword("UNKNOWN")) {
      return done(Expr(IsCheck{std::move(left), IsTest::Unknown, negated}));
    }
    if (parse_keywords({"DISTINCT", "FROM"})) {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr right, parse_subexpr(prec));
      return done(Expr(IsDistinctFrom{std::move(left), std::move(right), negated}));
    }
    return Err(expected("[NOT] NULL, TRUE, FALSE, UNKNOWN or DISTINCT FROM after IS", peek_token()));
  }
  if (w == "AT") {
    // next_precedence returned a power for AT only because TIME and ZONE follow, so both can be
    // skipped unchecked.
    next_token();  // TIME
    next_token();  // ZONE
    QUAYSIDE_ASSIGN_OR_RETURN(Expr tz, parse_subexpr(prec));
    return done(Expr(AtTimeZone{std::move(left), std::move(tz)}));
  }
  if (w == "COLLATE") {
    QUAYSIDE_ASSIGN_OR_RETURN(ObjectName collation, parse_object_name());
    return done(Expr(Collate{std::move(left), std::move(collation)}));
  }

  bool negated = false;
  std::string_view kw = w;
  if (w == "NOT") {
    // next_precedence let an infix NOT through only with one of the IN, BETWEEN or LIKE family
    // behind it. That word is consumed here, and the branches below then serve the plain and the
    // negated form alike.
    negated = true;
    kw = next_token().upper_value(scratch);
  }
  if (kw == "IN") {
    if (parse_keyword("UNNEST")) {
      QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
      QUAYSIDE_ASSIGN_OR_RETURN(Expr array, parse_expr());
      QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
      return done(Expr(InUnnest{std::move(left), std::move(array), negated}));
    }
    QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
    // One word of lookahead separates a subquery from a list of values.
    if (peek_keyword("SELECT") || peek_keyword("WITH")) {
      QUAYSIDE_ASSIGN_OR_RETURN(Box<Query> sub, parse_boxed_query());
      QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
      return done(Expr(InSubquery{std::move(left), std::move(sub), negated}));
    }
    InList in;
    in.expr = std::move(left);
    in.negated = negated;
    // An empty list, IN (), is accepted and leaves in.list empty. The test is needed because
    // parse_comma_separated_exprs requires at least one item.
    if (peek_token().kind != TokenKind::RParen) {
      QUAYSIDE_ASSIGN_OR_RETURN(in.list, parse_comma_separated_exprs());
    }
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    return done(Expr(std::move(in)));
  }
  if (kw == "BETWEEN") {
    // Both bounds are read with power 20 so that they stop in front of AND (10). In a BETWEEN 1
    // AND 2 AND b, low is 1, high is 2, and the second AND is folded later by parse_subexpr around
    // the finished Between. Arithmetic binds tighter, so 1 + 2 still works as a bound.
    QUAYSIDE_ASSIGN_OR_RETURN(Expr low, parse_subexpr(precedence::kBetween));
    QUAYSIDE_TRY(expect_keyword("AND"));
    QUAYSIDE_ASSIGN_OR_RETURN(Expr high, parse_subexpr(precedence::kBetween));
    return done(Expr(Between{std::move(left), negated, std::move(low), std::move(high)}));
  }
  if (kw == "LIKE" || kw == "ILIKE" || kw == "SIMILAR" || kw == "RLIKE" || kw == "REGEXP") {
    Like like;
    like.kind = kw == "LIKE"      ? LikeKind::Like
                : kw == "ILIKE"   ? LikeKind::ILike
                : kw == "SIMILAR" ? LikeKind::SimilarTo
                : kw == "RLIKE"   ? LikeKind::RLike
                                  : LikeKind::Regexp;
    // SIMILAR is only half of the operator, so the missing TO is reported rather than taken as
    // part of the pattern.
    if (kw == "SIMILAR") QUAYSIDE_TRY(expect_keyword("TO"));
    like.negated = negated;
    like.expr = std::move(left);
    if (like.kind == LikeKind::Like || like.kind == LikeKind::ILike) {
      // Only LIKE and ILIKE take the ANY flag. After the other kinds the word is left to the
      // pattern expression.
      like.any = parse_keyword("ANY");
    }
    QUAYSIDE_ASSIGN_OR_RETURN(Expr pattern, parse_subexpr(precedence::kLike));
    like.pattern = std::move(pattern);
    // ESCAPE has no binding power, so the pattern stops before it. Its argument must be a string
    // literal, not a general expression.
    if (parse_keyword("ESCAPE")) {
      QUAYSIDE_ASSIGN_OR_RETURN(Value esc, parse_string_value());
      like.escape = std::move(esc);
    }
    return done(Expr(std::move(like)));
  }
  return Err(expected("an operator", tok));
}

// Reads one operand together with any unary operators in front of it. Infix and postfix operators
// behind it are left to parse_subexpr, which calls this first at every level.
ParseResult<Expr> Parser::parse_prefix() {
  {
    size_t before = index_;
    // As with infix operators, the dialect goes first and an empty return means it declined. The
    // position is restored afterwards in case it had read ahead.
    auto hooked = dialect_.parse_prefix(*this);
    if (hooked) {
      if (!hooked->ok()) return Err(std::move(*hooked).error());
      return std::move(*hooked).value();
    }
    index_ = before;
  }
  // The first token is consumed before the choice is made, so the helpers below start behind it
  // and get its span as their start.
  const Token& tok = next_token();
  Span start = tok.span;
  switch (tok.kind) {
    case TokenKind::Number:
      return detail::literal_expr(ValueKind::Number, tok);
    case TokenKind::String: {
      ParseResult<Expr> out(std::in_place, Literal{}, tok.span);
      fill_string_value(std::get<Literal>(out.value().node).value, tok);
      return out;
    }
    case TokenKind::Placeholder:
      return detail::literal_expr(ValueKind::Placeholder, tok);
    case TokenKind::Minus:
    case TokenKind::Plus: {
      // Power 50 lets only the postfix forms (60) join the operand first. So -a[1] negates the
      // element a[1], while -a * b is (-a) * b because multiplication has only 40.
      QUAYSIDE_ASSIGN_OR_RETURN(Expr operand, parse_subexpr(precedence::kUnaryPlusMinus));
      Span s = span_from(start, operand.span.empty() ? start : operand.span);
      return Expr(UnaryOp{tok.kind == TokenKind::Minus ? UnaryOperator::Minus : UnaryOperator::Plus,
                          std::move(operand)},
                  s);
    }
    case TokenKind::Tilde: {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr operand, parse_subexpr(precedence::kUnaryPlusMinus));
      Span s = span_from(start, operand.span);
      return Expr(UnaryOp{UnaryOperator::BitwiseNot, std::move(operand)}, s);
    }
    case TokenKind::LParen:
      return parse_parenthesized_prefix(start);
    case TokenKind::LBracket:
      // Without the setting the bracket falls through to the error below, since nothing else can
      // begin with it.
      if (settings().array_brackets) return parse_array_expr(false, start);
      break;
    case TokenKind::Word:
      return parse_word_prefix(tok);
    default:
      break;
  }
  return Err(expected("an expression", tok));
}

Value Parser::value_from_string_token(const Token& tok) const {
  Value v;
  fill_string_value(v, tok);
  return v;
}

// Overwrites a Value in place, so it has to cope with one that already holds data. The dollar tag
// is assigned when either side has one, which also clears a stale tag. For the quoted kinds the
// dialect's backslash rule is stored with the value, so later decoding does not need the dialect.
void Parser::fill_string_value(Value& v, const Token& tok) const {
  v.kind = tok.string_kind;
  detail::set_text(v.text, tok.value);
  if (!tok.dollar_tag.empty() || !v.dollar_tag.empty()) v.dollar_tag = tok.dollar_tag;
  v.span = tok.span;
  switch (tok.string_kind) {
    case ValueKind::SingleQuotedString:
    case ValueKind::DoubleQuotedString:
    case ValueKind::NationalString:
    case ValueKind::SingleQuotedByteString:
    case ValueKind::DoubleQuotedByteString:
    case ValueKind::HexString:  // decoded like any quoted text of the dialect
      v.backslash_escapes = settings().backslash_escapes;
      break;
    default:
      break;
  }
}

ParseResult<Value> Parser::parse_string_value() {
  const Token& tok = next_token();
  if (tok.kind != TokenKind::String) return Err(expected("a string literal", tok));
  return value_from_string_token(tok);
}

// The opening parenthesis is already consumed. The order of the attempts matters: a query is
// recognised by its first word, then a lambda's parameter list is tried, and only then is the
// content read as expressions.
ParseResult<Expr> Parser::parse_parenthesized_prefix(Span start) {
  if (peek_keyword("SELECT") || peek_keyword("WITH") || peek_keyword("VALUES")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Box<Query> sub, parse_boxed_query());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    return Expr(Subquery{std::move(sub)}, span_from(start, current_token().span));
  }
  // (a, b) -> body
  if (settings().lambdas) {
    // The lambda attempt is speculative, since (a, b) may as well be a tuple. It reads only words
    // and commas and builds no expressions, so going back to save is cheap and leaves nothing to
    // undo.
    size_t save = index_;
    std::vector<Ident> params;
    bool ok = true;
    while (true) {
      if (peek_token().kind != TokenKind::Word) {
        ok = false;
        break;
      }
      const Token& p = next_token();
      fill_ident(params.emplace_back(), p);
      if (consume_token(TokenKind::Comma)) continue;
      break;
    }
    // Only the arrow after the closing parenthesis settles that this is a lambda. For (a, b) = c
    // the parenthesis is consumed, the arrow is missing, and the reset below makes the list be
    // read again as a tuple.
    if (ok && consume_token(TokenKind::RParen) && consume_token(TokenKind::Arrow)) {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr body, parse_expr());
      Lambda lambda;
      lambda.params = std::move(params);
      lambda.parenthesized = true;
      lambda.body = std::move(body);
      return Expr(std::move(lambda), span_from(start, current_token().span));
    }
    index_ = save;
  }
  QUAYSIDE_ASSIGN_OR_RETURN(std::vector<Expr> items, parse_comma_separated_exprs());
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  Span s = span_from(start, current_token().span);
  // One item keeps its parentheses as Nested, so (a) differs from a in the tree; two or more form
  // a Tuple. An empty pair of parentheses fails earlier, as the list needs an item.
  if (items.size() == 1) return Expr(Nested{std::move(items[0])}, s);
  return Expr(Tuple{std::move(items)}, s);
}

// Reads one or more items. An empty list is an error, so callers that allow one must test for the
// closing token first, and a comma must be followed by another expression.
ParseResult<std::vector<Expr>> Parser::parse_comma_separated_exprs() {
  std::vector<Expr> out;
  // Most lists (GROUP BY, IN, a parenthesised pair) have up to four items:
  // one array, and no moves of the items made so far.
  out.reserve(4);
  do {
    auto e = parse_expr();
    if (!e.ok()) return Err(std::move(e).error());
    out.push_back(std::move(e).value());
  } while (consume_token(TokenKind::Comma));
  return out;
}

// Handles an operand that starts with a word, which is already consumed and passed as tok.
// Keywords are tried against their special syntax first; one whose syntax does not follow falls
// through and is read as a name or call, unless it is reserved.
ParseResult<Expr> Parser::parse_word_prefix(const Token& tok) {
  Span start = tok.span;
  auto finish = [&](Expr e) {
    e.span = span_from(start, current_token().span);
    return e;
  };
  // A plain name (no keyword of the grammar) goes straight to the
  // identifier and function-call forms below.
  if (!tok.quote_style && tok.keyword != kNotKeyword) {
    const KeywordId kw = tok.keyword;
    const std::string_view w = kKeywords[kw - 1];
    // Taken once for all the tests below. It stays valid because every branch that consumes a
    // token also returns.
    bool lparen = peek_token().kind == TokenKind::LParen;
    if (kw == keyword("TRUE") || kw == keyword("FALSE")) {
      Value v = Value::boolean(kw == keyword("TRUE"));
      v.span = tok.span;
      return Expr(Literal{std::move(v)}, tok.span);
    }
    if (kw == keyword("NULL")) {
      Value v = Value::null();
      v.span = tok.span;
      return Expr(Literal{std::move(v)}, tok.span);
    }
    if (kw == keyword("CASE")) return parse_case(start);
    if (kw == keyword("NOT")) {
      // NOT EXISTS (...) becomes a single negated Exists node instead of a NOT wrapped around one.
      // The parenthesis is checked first because parse_exists insists on it.
      if (peek_keyword("EXISTS") && peek_token(1).kind == TokenKind::LParen) {
        next_token();
        return parse_exists(true, start);
      }
      // Power 15 lies between AND (10) and the comparisons (20). So NOT a = b negates the whole
      // comparison, while NOT a AND b is (NOT a) AND b.
      QUAYSIDE_ASSIGN_OR_RETURN(Expr operand, parse_subexpr(precedence::kUnaryNot));
      return finish(Expr(UnaryOp{UnaryOperator::Not, std::move(operand)}));
    }
    if (kw == keyword("EXISTS")) {
      if (!lparen) return Err(expected("(", peek_token()));
      return parse_exists(false, start);
    }
    if (kw == keyword("INTERVAL")) return parse_interval(start);
    // These words are special only directly before a parenthesis. Most of them otherwise remain
    // usable as plain names, so a column called position or extract still parses.
    if (lparen) {
      if (kw == keyword("CAST")) return parse_cast(CastKind::Cast, start);
      if (kw == keyword("TRY_CAST")) return parse_cast(CastKind::TryCast, start);
      if (kw == keyword("SAFE_CAST")) return parse_cast(CastKind::SafeCast, start);
      if (kw == keyword("CONVERT")) return parse_convert(false, start);
      if (kw == keyword("TRY_CONVERT") && settings().try_convert) return parse_convert(true, start);
      if (kw == keyword("EXTRACT")) return parse_extract(start);
      if (kw == keyword("SUBSTRING")) return parse_substring(start);
      if (kw == keyword("TRIM")) return parse_trim(start);
      if (kw == keyword("POSITION")) return parse_position(start);
      if (kw == keyword("OVERLAY")) return parse_overlay(start);
      if (settings().group_by_expressions) {
        if (kw == keyword("CUBE") || kw == keyword("ROLLUP")) return parse_grouping_element(start, std::string(w));
      }
      // ARRAY over a subquery is handled as a call, because parse_function_call already knows how
      // to read a query as its only argument.
      if (kw == keyword("ARRAY") && (peek_keyword("SELECT", 1) || peek_keyword("WITH", 1))) {
        ObjectName name({Ident(std::string(tok.value), std::nullopt, tok.span)});
        return parse_function_call(std::move(name), start);
      }
    }
    // Needs SETS right behind it; GROUPING(a) on its own goes on to the ordinary function-call
    // path.
    if (kw == keyword("GROUPING") && settings().group_by_expressions && peek_keyword("SETS")) {
      next_token();
      return parse_grouping_element(start, "GROUPING SETS");
    }
    if (kw == keyword("STRUCT") && settings().struct_literals &&
        (lparen || peek_token().kind == TokenKind::Lt)) {
      return parse_struct_literal(start);
    }
    if (kw == keyword("ARRAY") && peek_token().kind == TokenKind::LBracket) {
      next_token();
      return parse_array_expr(true, start);
    }
    // Kind None records that no parentheses were written. With them, as in CURRENT_TIMESTAMP(3),
    // the word is read as a normal call further down.
    if (kNiladicFunctions.has(kw) && !lparen) {
      Function f;
      f.name = ObjectName({Ident(std::string(tok.value), std::nullopt, tok.span)});
      f.args.kind = FunctionArguments::Kind::None;
      return Expr(std::move(f), tok.span);
    }
    if (kTypedLiteralTypes.has(kw) && peek_token().kind == TokenKind::String) {
      // Steps back onto the type word, because parse_data_type has to read the type name from its
      // beginning. Without a string behind it, a word like DATE does not get here and stays an
      // ordinary identifier.
      prev_token();
      QUAYSIDE_ASSIGN_OR_RETURN(DataType type, parse_data_type());
      if (peek_token().kind == TokenKind::String) {
        Value v = value_from_string_token(next_token());
        return finish(Expr(TypedString{std::move(type), std::move(v)}));
      }
      return Err(expected("a string literal", peek_token()));
    }
    // Reserved as identifiers in every dialect; reaching here means their
    // own syntax did not follow.
    // OFFSET(n) is BigQuery's array subscript function: arr[OFFSET(1)].
    bool offset_call = kw == keyword("OFFSET") && lparen;
    // Without this test a + FROM t would take FROM as a column name, and the error would surface
    // later at a less helpful place. QUALIFY is refused only where the dialect has that clause.
    if ((kReservedInExpression.has(kw) && !offset_call) || kw == keyword("TRIM") || kw == keyword("STRUCT") ||
        (kw == keyword("QUALIFY") && settings().qualify)) {
      return Err(expected("an expression", tok));
    }
  }

  // Identifier, compound identifier or function call. A lone name (the
  // most common operand) needs no list of parts.
  const bool dotted =
      peek_token().kind == TokenKind::Period && peek_token(1).kind == TokenKind::Word;
  // A following (+) is excluded so that a(+) is not read as a call of a. The name is returned
  // alone and parse_subexpr folds the marker as a postfix operator.
  const bool call = peek_token().kind == TokenKind::LParen &&
                    !(settings().outer_join_marker && peek_token(1).kind == TokenKind::Plus &&
                      peek_token(2).kind == TokenKind::RParen);
  if (!dotted && !call) return detail::identifier_expr(tok);
  std::vector<Ident> parts;
  parts.reserve(2);
  fill_ident(parts.emplace_back(), tok);
  // A dot is consumed only with a word behind it, so the loop leaves the position on the dot in a
  // case like t.*.
  while (peek_token().kind == TokenKind::Period && peek_token(1).kind == TokenKind::Word) {
    next_token();
    const Token& part = next_token();
    fill_ident(parts.emplace_back(), part);
  }
  if (peek_token().kind == TokenKind::LParen &&
      !(settings().outer_join_marker && peek_token(1).kind == TokenKind::Plus &&
        peek_token(2).kind == TokenKind::RParen)) {
    return parse_function_call(ObjectName(std::move(parts)), start);
  }
  if (parts.size() == 1) return Expr(Identifier{std::move(parts[0])}, tok.span);
  // Made in the result's own slot: the parts move once.
  ParseResult<Expr> out(std::in_place, CompoundIdentifier{std::move(parts)},
                        span_from(start, current_token().span));
  return out;
}

// Shared by ordinary names and by ARRAY over a subquery. The clauses after the arguments are
// accepted in one fixed order: WITHIN GROUP, FILTER, null treatment, OVER. A clause out of order
// is not consumed and is left to the caller.
ParseResult<Expr> Parser::parse_function_call(ObjectName name, Span start) {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  // The call is filled where it ends up, in its box inside the result (a
  // Function is a few hundred bytes).
  ParseResult<Expr> out(std::in_place, Box<Function>(), Span{});
  // Refers into the box owned by out, so the node of out must not be replaced while f is in use.
  Function& f = *std::get<Box<Function>>(out.value().node);
  f.name = std::move(name);
  // A query as argument stands alone: after it only the closing parenthesis is accepted, with no
  // further arguments or clauses inside.
  if (peek_keyword("SELECT") || peek_keyword("WITH")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Box<Query> sub, parse_boxed_query());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    f.args.kind = FunctionArguments::Kind::Subquery;
    f.args.subquery = std::move(sub);
  } else {
    f.args.kind = FunctionArguments::Kind::List;
    FunctionArgumentList& list = f.args.list;
    if (parse_keyword("DISTINCT")) {
      list.duplicate_treatment = DuplicateTreatment::Distinct;
    } else if (parse_keyword("ALL")) {
      list.duplicate_treatment = DuplicateTreatment::All;
    }
    if (peek_token().kind != TokenKind::RParen) {
      // Most calls take up to four arguments: one array, no regrowth.
      list.args.reserve(4);
      do {
        // Allows f(a, ) where the dialect permits a trailing comma. It cannot trigger on the first
        // round, because an empty argument list was ruled out just before the loop.
        if (peek_token().kind == TokenKind::RParen && settings().trailing_commas) break;
        QUAYSIDE_TRY(parse_function_arg_into(list.args.emplace_back()));
      } while (consume_token(TokenKind::Comma));
    }
    // The clauses after the arguments all begin with a word; most calls
    // end right after their arguments.
    if (peek_token().kind != TokenKind::RParen) {
      // Inside the parentheses the null treatment goes into the argument list, and after them into
      // the function itself. The two fields keep f(x IGNORE NULLS) and f(x) IGNORE NULLS apart.
      if (parse_keywords({"IGNORE", "NULLS"})) {
        list.null_treatment = NullTreatment::IgnoreNulls;
      } else if (parse_keywords({"RESPECT", "NULLS"})) {
        list.null_treatment = NullTreatment::RespectNulls;
      }
      if (parse_keywords({"ORDER", "BY"})) {
        QUAYSIDE_ASSIGN_OR_RETURN(list.order_by, parse_order_by_list());
      }
      if (parse_keyword("LIMIT")) {
        QUAYSIDE_ASSIGN_OR_RETURN(Expr limit, parse_expr());
        list.limit = std::move(limit);
      }
    }
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  }
  // Likewise after the call: WITHIN GROUP, FILTER, IGNORE/RESPECT NULLS and
  // OVER each begin with an unquoted word.
  if (!peek_token().is_unquoted_word()) {
    // Nothing that could continue the call follows, so the span is closed here. Both exits must
    // set it, since out was created with an empty one.
    out.value().span = span_from(start, current_token().span);
    return out;
  }
  if (parse_keywords({"WITHIN", "GROUP"})) {
    QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
    QUAYSIDE_TRY(expect_keyword("ORDER"));
    QUAYSIDE_TRY(expect_keyword("BY"));
    QUAYSIDE_ASSIGN_OR_RETURN(f.within_group, parse_order_by_list());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  }
  // Looks three tokens ahead because filter may also be an alias, as in SELECT count(*) filter.
  // Only FILTER, an opening parenthesis and WHERE together start the clause, and the three calls
  // below consume exactly those.
  if (settings().filter_clause && peek_keyword("FILTER") &&
      peek_token(1).kind == TokenKind::LParen && peek_keyword("WHERE", 2)) {
    next_token();
    next_token();
    next_token();
    QUAYSIDE_ASSIGN_OR_RETURN(Expr filter, parse_expr());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    f.filter = std::move(filter);
  }
  if (parse_keywords({"IGNORE", "NULLS"})) {
    f.null_treatment = NullTreatment::IgnoreNulls;
  } else if (parse_keywords({"RESPECT", "NULLS"})) {
    f.null_treatment = NullTreatment::RespectNulls;
  }
  if (parse_keyword("OVER")) {
    WindowType over;
    // OVER takes either a specification in parentheses or the bare name of a window.
    // parse_window_spec consumes the closing parenthesis itself.
    if (consume_token(TokenKind::LParen)) {
      QUAYSIDE_ASSIGN_OR_RETURN(WindowSpec spec, parse_window_spec());
      over.node = std::move(spec);
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(Ident name, parse_identifier());
      over.node = std::move(name);
    }
    f.over = std::move(over);
  }
  out.value().span = span_from(start, current_token().span);
  return out;
}

// Fills an argument that was just default-constructed. The last step does std::get on the boxed
// expression in arg.value, which would throw if the argument already held a wildcard.
Status<ParserError> Parser::parse_function_arg_into(FunctionArg& arg) {
  const Token& first = peek_token();
  if (first.kind == TokenKind::Word && settings().named_arg_arrow &&
      peek_token(1).kind == TokenKind::RArrow) {
    // Only one token past the name is needed to recognise name => value. Once the name is set the
    // wildcard forms below are skipped, which also matters because first then still refers to the
    // name and not to the value.
    arg.name = ident_from(first);
    arg.op = FunctionArgOperator::RightArrow;
    next_token();
    next_token();
  }
  if (!arg.name && peek_token().kind == TokenKind::Mul) {
    next_token();
    arg.value.node = Wildcard{};
    return Unit{};
  }
  // t.* / s.t.*
  if (!arg.name && first.kind == TokenKind::Word) {
    // A wildcard has to be found before parse_expr runs: reading t.* as an expression would fail
    // at the star with a missing field name. The scan only peeks, so when no star turns up nothing
    // has to be undone.
    size_t i = 0;
    while (peek_token(i).kind == TokenKind::Word && peek_token(i + 1).kind == TokenKind::Period) {
      i += 2;
      if (peek_token(i).kind == TokenKind::Mul) {
        QualifiedWildcard qw;
        for (size_t k = 0; k < i; k += 2) {
          const Token& t = peek_token(k);
          fill_ident(qw.qualifier.parts.emplace_back(), t);
        }
        // For s.t.* the star is found at i = 4, the parts come from offsets 0 and 2, and 5 tokens
        // are consumed in total.
        index_ += i + 1;
        arg.value.node = std::move(qw);
        return Unit{};
      }
    }
  }
  // The argument's default value already holds an expression to fill.
  QUAYSIDE_ASSIGN_OR_RETURN(*std::get<Box<Expr>>(arg.value.node), parse_expr());
  return Unit{};
}

// Starts behind the opening parenthesis and consumes the closing one. Every part is optional, so
// OVER () gives an empty specification, but those present must come in the order name, PARTITION
// BY, ORDER BY, frame.
ParseResult<WindowSpec> Parser::parse_window_spec() {
  WindowSpec spec;
  const Token& first = peek_token();
  // A first word that starts none of the clauses must be the name of a window to build on.
  if (first.kind == TokenKind::Word && !first.is_keyword("PARTITION") &&
      !first.is_keyword("ORDER") && !first.is_keyword("ROWS") && !first.is_keyword("RANGE") &&
      !first.is_keyword("GROUPS") && first.kind != TokenKind::RParen) {
    QUAYSIDE_ASSIGN_OR_RETURN(Ident name, parse_identifier());
    spec.window_name = std::move(name);
  }
  if (parse_keywords({"PARTITION", "BY"})) {
    QUAYSIDE_ASSIGN_OR_RETURN(spec.partition_by, parse_comma_separated_exprs());
  }
  if (parse_keywords({"ORDER", "BY"})) {
    QUAYSIDE_ASSIGN_OR_RETURN(spec.order_by, parse_order_by_list());
  }
  if (peek_keyword("ROWS") || peek_keyword("RANGE") || peek_keyword("GROUPS")) {
    QUAYSIDE_ASSIGN_OR_RETURN(WindowFrame frame, parse_window_frame());
    spec.frame = std::move(frame);
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return spec;
}

// The caller has already seen one of the three unit words, so the last branch can only mean
// GROUPS. Without BETWEEN there is a single bound and frame.end stays unset.
ParseResult<WindowFrame> Parser::parse_window_frame() {
  WindowFrame frame;
  std::string_view units = parse_one_of_keywords({"ROWS", "RANGE", "GROUPS"});
  frame.units = units == "ROWS"    ? WindowFrameUnits::Rows
                : units == "RANGE" ? WindowFrameUnits::Range
                                   : WindowFrameUnits::Groups;
  if (parse_keyword("BETWEEN")) {
    QUAYSIDE_ASSIGN_OR_RETURN(frame.start, parse_window_frame_bound());
    QUAYSIDE_TRY(expect_keyword("AND"));
    QUAYSIDE_ASSIGN_OR_RETURN(WindowFrameBound end, parse_window_frame_bound());
    frame.end = std::move(end);
  } else {
    QUAYSIDE_ASSIGN_OR_RETURN(frame.start, parse_window_frame_bound());
  }
  return frame;
}

ParseResult<WindowFrameBound> Parser::parse_window_frame_bound() {
  WindowFrameBound bound;
  if (parse_keywords({"CURRENT", "ROW"})) {
    bound.kind = WindowFrameBound::Kind::CurrentRow;
    return bound;
  }
  // For UNBOUNDED the offset stays unset, which is how the tree tells UNBOUNDED PRECEDING from 1
  // PRECEDING.
  if (!parse_keyword("UNBOUNDED")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr offset, parse_subexpr(precedence::kBetween));
    bound.offset = std::move(offset);
  }
  if (parse_keyword("PRECEDING")) {
    bound.kind = WindowFrameBound::Kind::Preceding;
  } else if (parse_keyword("FOLLOWING")) {
    bound.kind = WindowFrameBound::Kind::Following;
  } else {
    return Err(expected("PRECEDING or FOLLOWING", peek_token()));
  }
  return bound;
}

ParseResult<Expr> Parser::parse_case(Span start) {
  Case c;
  // An expression before the first WHEN makes this the form that compares one operand; without it
  // each WHEN holds its own condition. At least one WHEN is required in both.
  if (!peek_keyword("WHEN")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr operand, parse_expr());
    c.operand = std::move(operand);
  }
  QUAYSIDE_TRY(expect_keyword("WHEN"));
  do {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr cond, parse_expr());
    QUAYSIDE_TRY(expect_keyword("THEN"));
    QUAYSIDE_ASSIGN_OR_RETURN(Expr result, parse_expr());
    c.whens.push_back(CaseWhen{std::move(cond), std::move(result)});
  } while (parse_keyword("WHEN"));
  if (parse_keyword("ELSE")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr e, parse_expr());
    c.else_result = std::move(e);
  }
  QUAYSIDE_TRY(expect_keyword("END"));
  return Expr(std::move(c), span_from(start, current_token().span));
}

// Serves CAST, TRY_CAST and SAFE_CAST, which differ only in kind. The value ends at AS because
// that word has no binding power.
ParseResult<Expr> Parser::parse_cast(CastKind kind, Span start) {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
  QUAYSIDE_TRY(expect_keyword("AS"));
  QUAYSIDE_ASSIGN_OR_RETURN(DataType type, parse_data_type());
  Cast cast;
  cast.kind = kind;
  cast.expr = std::move(value);
  cast.type = std::move(type);
  if (parse_keyword("FORMAT")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Value fmt, parse_string_value());
    cast.format = std::move(fmt);
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(std::move(cast), span_from(start, current_token().span));
}

ParseResult<Expr> Parser::parse_convert(bool is_try, Span start) {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  Convert conv;
  conv.is_try = is_try;
  // The argument order depends on the dialect: either CONVERT(type, value, style ...) with any
  // number of styles, or CONVERT(value, type) and CONVERT(value USING charset). In the USING form
  // no type is set.
  if (settings().convert_type_first) {
    conv.type_first = true;
    QUAYSIDE_ASSIGN_OR_RETURN(DataType type, parse_data_type());
    conv.type = std::move(type);
    QUAYSIDE_TRY(expect_token(TokenKind::Comma, ","));
    QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
    conv.expr = std::move(value);
    while (consume_token(TokenKind::Comma)) {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr style, parse_expr());
      conv.styles.push_back(std::move(style));
    }
  } else {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
    conv.expr = std::move(value);
    if (parse_keyword("USING")) {
      QUAYSIDE_ASSIGN_OR_RETURN(ObjectName cs, parse_object_name());
      conv.charset = std::move(cs);
    } else {
      QUAYSIDE_TRY(expect_token(TokenKind::Comma, ","));
      QUAYSIDE_ASSIGN_OR_RETURN(DataType type, parse_data_type());
      conv.type = std::move(type);
    }
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(std::move(conv), span_from(start, current_token().span));
}

ParseResult<std::string> Parser::parse_date_time_field() {
  const Token& tok = next_token();
  // Any word is accepted and upper-cased, with no check against a list of fields. A string keeps
  // its quotes in the result, so 'year' gives a text different from YEAR.
  if (tok.kind == TokenKind::Word) return upper_ascii(tok.value);
  if (tok.kind == TokenKind::String) return "'" + std::string(tok.value) + "'";
  return Err(expected("a date/time field", tok));
}

ParseResult<Expr> Parser::parse_extract(Span start) {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  QUAYSIDE_ASSIGN_OR_RETURN(std::string field, parse_date_time_field());
  Extract ex;
  ex.field = std::move(field);
  if (consume_token(TokenKind::Comma)) {
    // The separator is recorded so that EXTRACT(YEAR, d) and EXTRACT(YEAR FROM d) can be told
    // apart later.
    ex.syntax = ExtractSyntax::Comma;
  } else {
    QUAYSIDE_TRY(expect_keyword("FROM"));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
  ex.expr = std::move(value);
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(std::move(ex), span_from(start, current_token().span));
}

ParseResult<Expr> Parser::parse_substring(Span start) {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  Substring sub;
  QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
  sub.expr = std::move(value);
  // The first separator selects the comma or the FROM/FOR form, and they cannot be mixed. In the
  // keyword form both parts are optional, so FOR may appear without FROM, leaving sub.from unset.
  if (consume_token(TokenKind::Comma)) {
    sub.comma_syntax = true;
    QUAYSIDE_ASSIGN_OR_RETURN(Expr from, parse_expr());
    sub.from = std::move(from);
    if (consume_token(TokenKind::Comma)) {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr len, parse_expr());
      sub.length = std::move(len);
    }
  } else {
    if (parse_keyword("FROM")) {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr from, parse_expr());
      sub.from = std::move(from);
    }
    if (parse_keyword("FOR")) {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr len, parse_expr());
      sub.length = std::move(len);
    }
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(std::move(sub), span_from(start, current_token().span));
}

ParseResult<Expr> Parser::parse_trim(Span start) {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  Trim trim;
  std::string_view where = parse_one_of_keywords({"BOTH", "LEADING", "TRAILING"});
  if (!where.empty()) {
    trim.where = where == "BOTH" ? TrimWhere::Both
                 : where == "LEADING" ? TrimWhere::Leading
                                      : TrimWhere::Trailing;
    // With a side word the characters to strip may be missing, as in TRIM(BOTH FROM x). In that
    // case trim.what stays unset.
    if (!parse_keyword("FROM")) {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr what, parse_expr());
      trim.what = std::move(what);
      QUAYSIDE_TRY(expect_keyword("FROM"));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
    trim.expr = std::move(value);
  } else {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr first, parse_expr());
    // What the first expression means is known only now. Before FROM it is the text to strip, as
    // in TRIM('x' FROM y); otherwise it is the value itself, optionally followed by a comma and
    // the characters.
    if (parse_keyword("FROM")) {
      trim.what = std::move(first);
      QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
      trim.expr = std::move(value);
    } else {
      trim.expr = std::move(first);
      if (consume_token(TokenKind::Comma)) {
        QUAYSIDE_ASSIGN_OR_RETURN(trim.characters, parse_comma_separated_exprs());
      }
    }
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(std::move(trim), span_from(start, current_token().span));
}

ParseResult<Expr> Parser::parse_position(Span start) {
  // Must be read before the parenthesis is consumed, because current_token is the last consumed
  // token and at this point still the function's name. The call form below needs it to keep the
  // name as written.
  const Token& name_tok = current_token();
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  // Power 20 equals that of IN, so the operand stops before IN instead of folding position('a' IN
  // b) into a membership test.
  QUAYSIDE_ASSIGN_OR_RETURN(Expr first, parse_subexpr(precedence::kBetween));
  if (parse_keyword("IN")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr haystack, parse_expr());
    QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    return Expr(Position{std::move(first), std::move(haystack)},
                span_from(start, current_token().span));
  }
  // position(a, b): an ordinary call. Finish the first argument without
  // re-parsing it, so nested calls stay linear.
  while (uint8_t next = next_precedence()) {
    // The first argument was cut short at power 20, so operators of that strength or weaker are
    // folded here. For position(a = b, c) the first step read just a, and this loop adds = b
    // before the comma is looked for.
    QUAYSIDE_TRY(parse_infix(first, next));
  }
  Function f;
  f.name = ObjectName({ident_from(name_tok)});
  f.args.kind = FunctionArguments::Kind::List;
  FunctionArg arg;
  arg.value.node = Box<Expr>(std::move(first));
  f.args.list.args.push_back(std::move(arg));
  while (consume_token(TokenKind::Comma)) {
    QUAYSIDE_TRY(parse_function_arg_into(f.args.list.args.emplace_back()));
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(std::move(f), span_from(start, current_token().span));
}

// PLACING and FROM are mandatory and only FOR is optional; without it ov.length stays unset.
ParseResult<Expr> Parser::parse_overlay(Span start) {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  Overlay ov;
  QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
  ov.expr = std::move(value);
  QUAYSIDE_TRY(expect_keyword("PLACING"));
  QUAYSIDE_ASSIGN_OR_RETURN(Expr placing, parse_expr());
  ov.placing = std::move(placing);
  QUAYSIDE_TRY(expect_keyword("FROM"));
  QUAYSIDE_ASSIGN_OR_RETURN(Expr from, parse_expr());
  ov.from = std::move(from);
  if (parse_keyword("FOR")) {
    QUAYSIDE_ASSIGN_OR_RETURN(Expr len, parse_expr());
    ov.length = std::move(len);
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(std::move(ov), span_from(start, current_token().span));
}

ParseResult<Expr> Parser::parse_interval(Span start) {
  Interval iv;
  // The value binds tighter than any operator: INTERVAL '1' DAY + x.
  QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_subexpr(precedence::kMulDivMod));
  iv.value = std::move(value);
  const Token& field = peek_token();
  // The field is optional, since the value may carry its unit in the string, as in INTERVAL '1
  // day'. An unquoted word that is no field name is not consumed.
  if (field.is_unquoted_word() && is_interval_field(upper_ascii(field.value))) {
    iv.leading_field = upper_ascii(next_token().value);
    if (consume_token(TokenKind::LParen)) {
      QUAYSIDE_ASSIGN_OR_RETURN(iv.leading_precision, parse_unsigned_number());
      QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
    }
    // Once TO is consumed a field must follow. DAY(3) TO SECOND(6) gives leading_precision 3,
    // last_field SECOND and fractional_seconds_precision 6.
    if (parse_keyword("TO")) {
      const Token& last = next_token();
      if (!last.is_unquoted_word() || !is_interval_field(upper_ascii(last.value))) {
        return Err(expected("a date/time field", last));
      }
      iv.last_field = upper_ascii(last.value);
      // Only SECOND takes a precision as the last field. After another field the parenthesis is
      // left unread.
      if (*iv.last_field == "SECOND" && consume_token(TokenKind::LParen)) {
        QUAYSIDE_ASSIGN_OR_RETURN(iv.fractional_seconds_precision, parse_unsigned_number());
        QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
      }
    }
  }
  return Expr(std::move(iv), span_from(start, current_token().span));
}

// EXISTS itself is already consumed. For the negated form start is the position of NOT, so the
// span covers both words.
ParseResult<Expr> Parser::parse_exists(bool negated, Span start) {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  QUAYSIDE_ASSIGN_OR_RETURN(Box<Query> sub, parse_boxed_query());
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(Exists{std::move(sub), negated}, span_from(start, current_token().span));
}

// The opening bracket is already consumed. An empty array is allowed, and named records whether
// the word ARRAY was written in front of the bracket.
ParseResult<Expr> Parser::parse_array_expr(bool named, Span start) {
  Array arr;
  arr.named = named;
  if (peek_token().kind != TokenKind::RBracket) {
    QUAYSIDE_ASSIGN_OR_RETURN(arr.items, parse_comma_separated_exprs());
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RBracket, "]"));
  return Expr(std::move(arr), span_from(start, current_token().span));
}

ParseResult<Expr> Parser::parse_struct_literal(Span start) {
  StructLiteral st;
  if (consume_token(TokenKind::Lt)) {
    do {
      StructField field;
      // Two words in a row mean a field name followed by its type; one word followed by anything
      // else is a type without a name.
      if (peek_token().kind == TokenKind::Word && peek_token(1).kind == TokenKind::Word) {
        QUAYSIDE_ASSIGN_OR_RETURN(Ident name, parse_identifier());
        field.name = std::move(name);
      }
      QUAYSIDE_ASSIGN_OR_RETURN(field.type, parse_data_type());
      st.fields.push_back(std::move(field));
    } while (consume_token(TokenKind::Comma));
    QUAYSIDE_TRY(expect_token(TokenKind::Gt, ">"));
  }
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  if (peek_token().kind != TokenKind::RParen) {
    do {
      QUAYSIDE_ASSIGN_OR_RETURN(Expr value, parse_expr());
      if (parse_keyword("AS")) {
        QUAYSIDE_ASSIGN_OR_RETURN(Ident name, parse_identifier());
        // The span must be copied before value is moved into the Named node, because the new node
        // needs it as its start.
        Span s = value.span;
        value = Expr(Named{std::move(value), std::move(name)}, span_from(s, current_token().span));
      }
      st.values.push_back(std::move(value));
    } while (consume_token(TokenKind::Comma));
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return Expr(std::move(st), span_from(start, current_token().span));
}

// Each inner vector is one grouping set. An item in parentheses gives a set with its expressions,
// possibly none, and a bare expression gives a set of one: ((a, b), c, ()) becomes {a, b}, {c} and
// {}. The outer list may be empty as well.
ParseResult<std::vector<std::vector<Expr>>> Parser::parse_grouping_tuples() {
  QUAYSIDE_TRY(expect_token(TokenKind::LParen, "("));
  std::vector<std::vector<Expr>> sets;
  if (peek_token().kind != TokenKind::RParen) {
    do {
      if (peek_token().kind == TokenKind::LParen) {
        next_token();
        std::vector<Expr> set;
        if (peek_token().kind != TokenKind::RParen) {
          QUAYSIDE_ASSIGN_OR_RETURN(set, parse_comma_separated_exprs());
        }
        QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
        sets.push_back(std::move(set));
      } else {
        QUAYSIDE_ASSIGN_OR_RETURN(Expr e, parse_expr());
        std::vector<Expr> set;
        set.push_back(std::move(e));
        sets.push_back(std::move(set));
      }
    } while (consume_token(TokenKind::Comma));
  }
  QUAYSIDE_TRY(expect_token(TokenKind::RParen, ")"));
  return sets;
}

// The kind must be upper case to match. Anything other than CUBE or ROLLUP is taken as GROUPING
// SETS.
ParseResult<Expr> Parser::parse_grouping_element(Span start, const std::string& kind) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto sets, parse_grouping_tuples());
  Span s = span_from(start, current_token().span);
  if (kind == "CUBE") return Expr(Cube{std::move(sets)}, s);
  if (kind == "ROLLUP") return Expr(Rollup{std::move(sets)}, s);
  return Expr(GroupingSets{std::move(sets)}, s);
}

ParseResult<OrderByExpr> Parser::parse_order_by_expr() {
  OrderByExpr ob;
  QUAYSIDE_TRY(parse_order_by_expr_into(ob));
  return ob;
}

// Fields are set only for words that were written, so ob has to be fresh. An unset asc or
// nulls_first means the query left the choice open, which is not the same as an explicit ASC or
// NULLS LAST.
Status<ParserError> Parser::parse_order_by_expr_into(OrderByExpr& ob) {
  auto e = parse_expr();
  if (!e.ok()) return Err(std::move(e).error());
  ob.expr = std::move(e).value();
  if (parse_keyword("ASC")) {
    ob.asc = true;
  } else if (parse_keyword("DESC")) {
    ob.asc = false;
  }
  if (parse_keywords({"NULLS", "FIRST"})) {
    ob.nulls_first = true;
  } else if (parse_keywords({"NULLS", "LAST"})) {
    ob.nulls_first = false;
  }
  return Unit{};
}

ParseResult<std::vector<OrderByExpr>> Parser::parse_order_by_list() {
  std::vector<OrderByExpr> out;
  do {
    // The item is created in the vector and filled there. The reference lives only for this call,
    // so a later regrowth of the vector does no harm.
    QUAYSIDE_TRY(parse_order_by_expr_into(out.emplace_back()));
  } while (consume_token(TokenKind::Comma));
  return out;
}

ParseResult<uint64_t> Parser::parse_unsigned_number() {
  const Token& n = next_token();
  uint64_t out = 0;
  if (n.kind == TokenKind::Number) {
    auto [ptr, ec] = std::from_chars(n.value.data(), n.value.data() + n.value.size(), out);
    // The whole token must have been used: "1.5" stops at the dot and is refused, and
    // 18446744073709551616, one above the largest 64-bit value, fails with a range error instead
    // of wrapping.
    if (ec == std::errc() && ptr == n.value.data() + n.value.size()) return out;
  }
  return Err(expected("an unsigned integer", n));
}

ParseResult<Ident> Parser::parse_identifier() {
  const Token& tok = next_token();
  // Any word passes, quoted or not, reserved or not. A caller that must not swallow a clause
  // keyword has to check for it beforehand.
  if (tok.kind != TokenKind::Word) return Err(expected("identifier", tok));
  return ident_from(tok);
}

ParseResult<ObjectName> Parser::parse_object_name() {
  ObjectName name;
  name.parts.reserve(2);  // schema.table without a second allocation
  // The dot is consumed last in the loop condition, after the word behind it has been seen. A name
  // followed by .* therefore ends before the dot, and the caller can still recognise the wildcard.
  do {
    const Token& tok = next_token();
    if (tok.kind != TokenKind::Word) return Err(expected("identifier", tok));
    fill_ident(name.parts.emplace_back(), tok);
  } while (peek_token().kind == TokenKind::Period && peek_token(1).kind == TokenKind::Word &&
           consume_token(TokenKind::Period));
  return name;
}

}  // namespace quayside::sqlparser
