#include "sqlparser/visitor.h"

#include <gtest/gtest.h>

#include "sqlparser/parser.h"
#include "sqlparser/printer.h"

namespace quayside::sqlparser {
namespace {

Statement parse_one(const std::string& sql) {
  auto r = Parser::parse_sql(postgres_dialect(), sql);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? (*r)[0] : Statement{};
}

// Records the hooks in the order they fire.
class Recorder : public Visitor {
 public:
  std::vector<std::string> events;
  VisitAction pre_visit_query(const Query&) override { return log("query"); }
  VisitAction post_visit_query(const Query&) override { return log("/query"); }
  VisitAction pre_visit_relation(const ObjectName& n) override { return log("rel " + to_sql(n)); }
  VisitAction pre_visit_table_factor(const TableFactor&) override { return log("factor"); }
  VisitAction post_visit_table_factor(const TableFactor&) override { return log("/factor"); }
  VisitAction pre_visit_expr(const Expr& e) override { return log("expr " + to_sql(e)); }

 private:
  VisitAction log(std::string s) {
    events.push_back(std::move(s));
    return VisitAction::Continue;
  }
};

// The large forms are held behind a Box inside `Expr::node`; `as`, `is`,
// `visit_expr_node` and the walkers must still see the form itself, or
// code that switches on the form silently skips calls, casts and LIKEs.
TEST(Visitor, BoxedFormsLookLikeEveryOtherForm) {
  struct Case {
    std::string sql;
    std::string kind;  // the form visit_expr_node hands over
  };
  const std::vector<Case> cases = {
      {"f(a, 1)", "Function"},
      {"CAST(a AS INT)", "Cast"},
      {"a::TEXT", "Cast"},
      {"a LIKE 'x%'", "Like"},
      {"INTERVAL '1' DAY", "Interval"},
      {"DATE '2024-01-01'", "TypedString"},
      {"a + 1", "BinaryOp"},
      {"a", "Identifier"},
  };
  for (const Case& c : cases) {
    auto parsed = Parser::parse_expr_text(postgres_dialect(), c.sql);
    ASSERT_TRUE(parsed.ok()) << c.sql;
    const Expr& e = *parsed;
    const std::string seen = visit_expr_node(
        [](const auto& n) -> std::string {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, Function>) return "Function";
          else if constexpr (std::is_same_v<T, Cast>) return "Cast";
          else if constexpr (std::is_same_v<T, Like>) return "Like";
          else if constexpr (std::is_same_v<T, Interval>) return "Interval";
          else if constexpr (std::is_same_v<T, TypedString>) return "TypedString";
          else if constexpr (std::is_same_v<T, BinaryOp>) return "BinaryOp";
          else if constexpr (std::is_same_v<T, Identifier>) return "Identifier";
          else return "other";
        },
        e);
    EXPECT_EQ(seen, c.kind) << c.sql;
    EXPECT_EQ(e.is<Function>(), c.kind == "Function") << c.sql;
    EXPECT_EQ(e.as<Cast>() != nullptr, c.kind == "Cast") << c.sql;
    EXPECT_EQ(e.as<Like>() != nullptr, c.kind == "Like") << c.sql;
    // Copies are deep, compare equal and print the same.
    const Expr copy = e;
    EXPECT_EQ(copy, e) << c.sql;
    EXPECT_EQ(to_sql(copy), to_sql(e)) << c.sql;
  }
  // Built forms convert into their boxes, and the walker reaches inside.
  Expr call = Expr::function("upper", {Expr::cast(Expr::identifier("a"), DataType(DataTypeKind::Text))});
  ASSERT_NE(call.as<Function>(), nullptr);
  std::vector<std::string> seen;
  for_each_expr(call, [&](const Expr& x) {
    seen.emplace_back(expr_kind_name(x));
    return VisitAction::Continue;
  });
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(to_sql(call), "upper(CAST(a AS TEXT))");
}

TEST(Visitor, VisitsEveryClauseInFieldOrder) {
  Statement stmt = parse_one(
      "WITH c AS (SELECT k FROM base) "
      "SELECT a FROM t JOIN (SELECT b FROM u) AS d ON t.x = d.b "
      "WHERE EXISTS (SELECT 1 FROM v) GROUP BY a HAVING a > 0 ORDER BY a LIMIT 3");
  Recorder rec;
  ASSERT_EQ(walk(stmt, rec), VisitAction::Continue);
  std::vector<std::string> expected = {
      "query",
      "query", "expr k", "factor", "rel base", "/factor", "/query",
      "expr a",
      "factor", "rel t", "/factor",
      "factor", "query", "expr b", "factor", "rel u", "/factor", "/query", "/factor",
      "expr t.x = d.b", "expr t.x", "expr d.b",
      "expr EXISTS (SELECT 1 FROM v)", "query", "expr 1", "factor", "rel v", "/factor", "/query",
      "expr a",
      "expr a > 0", "expr a", "expr 0",
      "expr a", "expr 3",
      "/query",
  };
  EXPECT_EQ(rec.events, expected);
}

TEST(Visitor, BreakStopsTheWalk) {
  Statement stmt = parse_one("SELECT a, b, c FROM t");
  struct StopAtB : Visitor {
    int seen = 0;
    VisitAction pre_visit_expr(const Expr& e) override {
      ++seen;
      auto* id = e.as<Identifier>();
      return id && id->ident.value == "b" ? VisitAction::Break : VisitAction::Continue;
    }
  } v;
  EXPECT_EQ(walk(stmt, v), VisitAction::Break);
  EXPECT_EQ(v.seen, 2);
}

TEST(Visitor, PostOrderRewriteReachesNestedLiterals) {
  Statement stmt = parse_one(
      "SELECT 'a' FROM (SELECT 'b' AS x) AS s WHERE x IN (SELECT 'c') AND f('d') OVER "
      "(PARTITION BY 'e') = 'f'");
  std::vector<std::string> seen;
  rewrite_exprs_post_order(stmt, [&](Expr& e) {
    if (auto* lit = e.as<Literal>(); lit && lit->value.is_single_quoted_string()) {
      seen.push_back(lit->value.text);
      lit->value.text += "'";  // printed escaped: the printer owns escaping
    }
    return VisitAction::Continue;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(to_sql(stmt),
            "SELECT 'a''' FROM (SELECT 'b''' AS x) AS s WHERE x IN (SELECT 'c''') AND f('d''') "
            "OVER (PARTITION BY 'e''') = 'f'''");
}

TEST(Visitor, PostHookMayReplaceTheNode) {
  Statement stmt = parse_one("SELECT LAG(x, 1, 0) OVER (ORDER BY d) FROM t");
  struct WrapLag : VisitorMut {
    VisitAction post_visit_expr(Expr& e) override {
      auto* f = e.as<Function>();
      if (!f || f->name.parts.back().value != "LAG" || f->args.list.args.size() != 3) {
        return VisitAction::Continue;
      }
      Expr fallback = *f->args.list.args.back().value.expr();
      f->args.list.args.pop_back();
      std::vector<Expr> args;
      args.push_back(std::move(e));
      args.push_back(std::move(fallback));
      e = Expr::function("COALESCE", std::move(args));
      return VisitAction::Continue;
    }
  } v;
  walk(stmt, v);
  EXPECT_EQ(to_sql(stmt), "SELECT COALESCE(LAG(x, 1) OVER (ORDER BY d), 0) FROM t");
}

TEST(Visitor, TableFactorHooksSeeAliases) {
  Statement stmt = parse_one("SELECT * FROM t AS a (x, y) JOIN LATERAL (SELECT 1) AS b ON true");
  struct Renamer : VisitorMut {
    VisitAction pre_visit_table_factor(TableFactor& f) override {
      if (auto* alias = f.alias(); alias && *alias) (*alias)->name.value += "_renamed";
      return VisitAction::Continue;
    }
  } v;
  walk(stmt, v);
  EXPECT_EQ(to_sql(stmt),
            "SELECT * FROM t AS a_renamed (x, y) JOIN LATERAL (SELECT 1) AS b_renamed ON true");
}

TEST(Visitor, ForEachExprIsPreOrder) {
  auto e = Parser::parse_expr_text(postgres_dialect(), "f(a + 1, CASE WHEN b THEN c END)");
  ASSERT_TRUE(e.ok());
  std::vector<std::string> seen;
  for_each_expr(*e, [&](const Expr& x) {
    seen.push_back(to_sql(x));
    return VisitAction::Continue;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"f(a + 1, CASE WHEN b THEN c END)", "a + 1", "a", "1",
                                            "CASE WHEN b THEN c END", "b", "c"}));
}

}  // namespace
}  // namespace quayside::sqlparser

namespace quayside::sqlparser {
namespace {

// Every clause that can hold an expression is reached: each 'L' literal below
// sits in a different place, and the walk must see all of them.
TEST(Visitor, ReachesEveryClause) {
  const std::string sql =
      "WITH c AS (SELECT 'L' AS x) "
      "SELECT DISTINCT ON ('L') 'L', f('L') FILTER (WHERE 'L') OVER (PARTITION BY 'L' ORDER BY 'L' "
      "ROWS BETWEEN 'L' PRECEDING AND 'L' FOLLOWING), percentile_cont('L') WITHIN GROUP (ORDER BY "
      "'L'), CASE 'L' WHEN 'L' THEN 'L' ELSE 'L' END, CAST('L' AS TEXT), 'L' IN ('L', 'L'), "
      "EXISTS (SELECT 'L'), (SELECT 'L'), ARRAY['L'], 'L' BETWEEN 'L' AND 'L', 'L' LIKE 'L', "
      "SUBSTRING('L' FROM 'L' FOR 'L'), TRIM('L' FROM 'L'), POSITION('L' IN 'L'), "
      "EXTRACT(YEAR FROM 'L'), INTERVAL 'L', 'L' AT TIME ZONE 'L', ('L', 'L'), x['L'] "
      "FROM t JOIN (SELECT 'L') AS d ON 'L' JOIN LATERAL g('L') AS l ON true "
      "CROSS JOIN UNNEST(ARRAY['L']) AS u "
      "WHERE 'L' GROUP BY 'L' HAVING 'L' WINDOW w AS (ORDER BY 'L') "
      "UNION SELECT 'L' FROM (VALUES ('L')) AS v "
      "ORDER BY 'L' LIMIT 'L' OFFSET 'L' FETCH FIRST 'L' ROWS ONLY";
  size_t written = 0;
  for (size_t at = sql.find("'L'"); at != std::string::npos; at = sql.find("'L'", at + 1)) {
    ++written;
  }
  auto stmts = Parser::parse_sql(postgres_dialect(), sql);
  ASSERT_TRUE(stmts.ok()) << stmts.error().to_string();
  size_t reached = 0;
  rewrite_exprs_post_order((*stmts)[0], [&](Expr& e) {
    if (auto* lit = e.as<Literal>(); lit && lit->value.text == "L") ++reached;
    return VisitAction::Continue;
  });
  EXPECT_EQ(reached, written);

  // TOP and table-function arguments (MS SQL shapes).
  auto ms = Parser::parse_sql(mssql_dialect(), "SELECT TOP ('L') a FROM f('L') AS x");
  ASSERT_TRUE(ms.ok());
  reached = 0;
  for_each_expr((*ms)[0], [&](const Expr& e) {
    if (auto* lit = e.as<Literal>(); lit && lit->value.text == "L") ++reached;
    return VisitAction::Continue;
  });
  EXPECT_EQ(reached, 2u);
}

}  // namespace
}  // namespace quayside::sqlparser
