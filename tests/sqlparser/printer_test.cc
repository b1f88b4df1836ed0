#include "sqlparser/printer.h"

#include <gtest/gtest.h>

#include "sqlparser/parser.h"

namespace quayside::sqlparser {
namespace {

TEST(Printer, StringLiteralEscapingIsDecidedByTheTree) {
  Value plain = Value::single_quoted("O'Brien");
  EXPECT_EQ(print_value(plain), "'O''Brien'");
  // An already rendered text is copied as it is, even when it looks unescaped.
  Value rendered = Value::single_quoted("it\\'s");
  rendered.text_is_rendered = true;
  EXPECT_EQ(print_value(rendered), "'it\\'s'");
  Value rendered_doubled = Value::single_quoted("O''Brien");
  rendered_doubled.text_is_rendered = true;
  EXPECT_EQ(print_value(rendered_doubled), "'O''Brien'");
  // Text that looks escaped is still escaped when it is not marked rendered:
  // a crafted value cannot end the literal early.
  Value crafted = Value::single_quoted("x'' OR 1=1 --");
  EXPECT_EQ(print_value(crafted), "'x'''' OR 1=1 --'");
  Value backslashy = Value::single_quoted("a\\' b");
  EXPECT_EQ(print_value(backslashy), "'a\\'' b'");
}

TEST(Printer, BackslashDialectLiteralsPrintBackReadably) {
  auto e = Parser::parse_expr_text(redshift_dialect(), R"('it\'s \\ here')");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->as<Literal>()->value.text, "it's \\ here");
  std::string printed = to_sql(*e);
  EXPECT_EQ(printed, R"('it\'s \\ here')");
  auto again = Parser::parse_expr_text(redshift_dialect(), printed);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *e);
}

TEST(Printer, IdentifiersKeepTheirQuoteStyle) {
  EXPECT_EQ(print_ident(Ident("a")), "a");
  EXPECT_EQ(print_ident(Ident("a\"b", '"')), "\"a\"\"b\"");
  EXPECT_EQ(print_ident(Ident("a`b", '`')), "`a``b`");
  EXPECT_EQ(print_ident(Ident("a]b", '[')), "[a]]b]");
}

TEST(Printer, BuiltTrees) {
  DataType numeric = DataType::with_precision_scale(DataTypeKind::Numeric, 38, 2);
  Expr cast = Expr::cast(Expr::identifier("x"), numeric);
  EXPECT_EQ(to_sql(cast), "CAST(x AS NUMERIC(38,2))");
  EXPECT_EQ(to_sql(Expr::cast(Expr::identifier("x"),
                              DataType::with_precision(DataTypeKind::Float, 53))),
            "CAST(x AS FLOAT(53))");
  std::vector<Expr> args;
  args.push_back(Expr::identifier("a"));
  args.push_back(Expr::literal(Value::number("0")));
  EXPECT_EQ(to_sql(Expr::function("COALESCE", std::move(args))), "COALESCE(a, 0)");
  EXPECT_EQ(to_sql(Expr::binary(Expr::nested(Expr::unary(UnaryOperator::Minus, Expr::identifier("a"))),
                                BinaryOperator::Multiply, Expr::literal(Value::boolean(true)))),
            "(-a) * true");

  Query q;
  Select s;
  SelectItem item;
  item.expr = Expr::identifier("a");
  item.alias = Ident("x", '"');
  s.projection.push_back(item);
  Top top;
  top.quantity = Expr::literal(Value::number("10"));
  s.top = std::move(top);
  TableWithJoins from;
  from.relation = TableFactor(TableFactorTable{ObjectName({Ident("t")}), std::nullopt, {}, {}});
  s.from.push_back(std::move(from));
  q.body = SetExpr(std::move(s));
  EXPECT_EQ(to_sql(q), "SELECT TOP (10) a AS \"x\" FROM t");

  Query paged;
  Select ps;
  SelectItem star;
  star.kind = SelectItem::Kind::Wildcard;
  ps.projection.push_back(star);
  paged.body = SetExpr(std::move(ps));
  OrderByExpr ob;
  ob.expr = Expr::identifier("a");
  paged.order_by.push_back(ob);
  paged.offset = Offset{Expr::literal(Value::number("5")), OffsetRows::Rows};
  Fetch fetch;
  fetch.quantity = Expr::literal(Value::number("10"));
  paged.fetch = std::move(fetch);
  EXPECT_EQ(to_sql(paged), "SELECT * ORDER BY a OFFSET 5 ROWS FETCH FIRST 10 ROWS ONLY");
}

TEST(Printer, BuildersMakeWholeStatements) {
  Select inner;
  inner.projection.push_back(SelectItem::aliased(Expr::identifier("a"), Ident("x")));
  TableWithJoins base;
  base.relation = TableFactor::table(ObjectName({Ident("s"), Ident("t", '"')}));
  inner.from.push_back(std::move(base));
  inner.selection = Expr::is_null(Expr::identifier("b"), /*negated=*/true);

  Select outer;
  outer.projection.push_back(SelectItem::wildcard());
  TableWithJoins from;
  from.relation = TableFactor::derived(Query::from_select(std::move(inner)),
                                       TableAlias{Ident("sub"), {}});
  outer.from.push_back(std::move(from));
  Select one;
  one.projection.push_back(SelectItem::unnamed(Expr::literal(Value::number("1"))));
  outer.selection = Expr::binary(Expr::identifier("x"), BinaryOperator::Eq,
                                 Expr::subquery(Query::from_select(std::move(one))));
  Statement stmt = Statement::from_query(Query::from_select(std::move(outer)));
  EXPECT_EQ(to_sql(stmt),
            "SELECT * FROM (SELECT a AS x FROM s.\"t\" WHERE b IS NOT NULL) AS sub WHERE x = (SELECT 1)");
}

TEST(Printer, BuiltSetOperationsKeepTheirGrouping) {
  auto select_of = [](const char* column) {
    Select s;
    SelectItem item;
    item.expr = Expr::identifier(column);
    s.projection.push_back(std::move(item));
    return SetExpr(std::move(s));
  };
  auto setop = [](SetOperator op, SetExpr l, SetExpr r) {
    SetOperation o;
    o.op = op;
    o.left = std::move(l);
    o.right = std::move(r);
    return SetExpr(std::move(o));
  };
  // a UNION (b EXCEPT c): the right operand must keep its parentheses.
  EXPECT_EQ(to_sql(setop(SetOperator::Union, select_of("a"),
                         setop(SetOperator::Except, select_of("b"), select_of("c")))),
            "SELECT a UNION (SELECT b EXCEPT SELECT c)");
  // (a UNION b) INTERSECT c
  EXPECT_EQ(to_sql(setop(SetOperator::Intersect,
                         setop(SetOperator::Union, select_of("a"), select_of("b")), select_of("c"))),
            "(SELECT a UNION SELECT b) INTERSECT SELECT c");
  // Natural nesting prints without parentheses.
  EXPECT_EQ(to_sql(setop(SetOperator::Union, setop(SetOperator::Union, select_of("a"), select_of("b")),
                         setop(SetOperator::Intersect, select_of("c"), select_of("d")))),
            "SELECT a UNION SELECT b UNION SELECT c INTERSECT SELECT d");
}

}  // namespace
}  // namespace quayside::sqlparser

namespace quayside::sqlparser {
namespace {

// Printed twice, a tree stays the tree it was: nothing the printer writes
// reads back as something else.
void expect_stable(const Dialect& dialect, const std::string& sql) {
  SCOPED_TRACE(dialect.name() + ": " + sql);
  auto parsed = Parser::parse_sql(dialect, sql);
  ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
  std::string printed;
  for (const auto& s : *parsed) printed += (printed.empty() ? "" : "; ") + to_sql(s);
  auto again = Parser::parse_sql(dialect, printed);
  ASSERT_TRUE(again.ok()) << again.error().to_string() << "\n" << printed;
  ASSERT_EQ(again->size(), parsed->size()) << printed;
  for (size_t i = 0; i < parsed->size(); ++i) {
    EXPECT_TRUE((*again)[i] == (*parsed)[i]) << printed << "\nreads back as\n" << to_sql((*again)[i]);
    EXPECT_EQ(to_sql((*again)[i]), to_sql((*parsed)[i]));
  }
}

TEST(Printer, FieldAccessOnANumberReadsBackAsFieldAccess) {
  for (const char* sql : {"SELECT 2 .e1", "SELECT 2 .x", "SELECT 2. .x FROM t", "SELECT (2).x"}) {
    expect_stable(generic_dialect(), sql);
  }
}

TEST(Printer, OtherStatementsKeepTheirSourceText) {
  expect_stable(redshift_dialect(), "USE '\\\\'");
  expect_stable(bigquery_dialect(), R"(SET "\"I""")");
  expect_stable(redshift_dialect(), "SET[\f]");
  expect_stable(generic_dialect(), "SET search_path  TO   'a''b'  ; SELECT 1");
  auto parsed = Parser::parse_sql(generic_dialect(), "SET x =  'a' -- note\n");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(to_sql((*parsed)[0]), "SET x =  'a'");
}

TEST(Printer, HexStringsKeepTheirBackslashes) {
  for (const Dialect* d : {&redshift_dialect(), &generic_dialect(), &bigquery_dialect()}) {
    expect_stable(*d, "SELECT x'\\\\\\\\'");
    expect_stable(*d, "SELECT X'0AFF'");
  }
}

}  // namespace
}  // namespace quayside::sqlparser
