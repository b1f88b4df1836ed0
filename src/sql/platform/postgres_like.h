#pragma once
// Statement rewrites shared by the Postgres family (and some of the other
// warehouses): generated aliases for derived tables, FLOAT casts as REAL,
// ROUND's NUMERIC cast with precision and scale. Redshift's LAG/LEAD default
// rewrite and the shared window-frame rewrite live here too.
#include <cstdint>
#include <optional>
#include <string>

#include "sqlparser/ast.h"
#include "sqlparser/visitor.h"

namespace quayside::sql::platform::postgres_like {

// Gives every unaliased subquery in FROM an alias "__subquery_<n>" whose
// text occurs nowhere in the statement.
void rewrite_derived_table_aliases(sqlparser::Statement& statement);

// Walked over `statement` itself: the statement's text, which candidate
// aliases must avoid, is printed once the first unaliased subquery is met
// (before any alias is added), so a statement without one is never printed.
class DerivedTableAliasRewriter final : public sqlparser::VisitorMut {
 public:
  explicit DerivedTableAliasRewriter(const sqlparser::Statement& statement) : statement_(statement) {}
  sqlparser::VisitAction post_visit_table_factor(sqlparser::TableFactor& factor) override;

 private:
  const sqlparser::Statement& statement_;
  std::optional<std::string> used_text_;
  uint64_t counter_ = 0;
};

// CAST(x AS FLOAT) -> CAST(x AS REAL); FLOAT(p) is left alone.
class Float32CastRewriter final : public sqlparser::VisitorMut {
 public:
  sqlparser::VisitAction post_visit_expr(sqlparser::Expr& expr) override;
};

// ROUND(CAST(x AS NUMERIC), n) -> ROUND(CAST(x AS NUMERIC(38,n)), n).
class RoundNumericCastRewriter final : public sqlparser::VisitorMut {
 public:
  sqlparser::VisitAction post_visit_expr(sqlparser::Expr& expr) override;
};

// LAG/LEAD(x, n, d) OVER w -> COALESCE(LAG/LEAD(x, n) OVER w, d).
class LagLeadDefaultRewriter final : public sqlparser::VisitorMut {
 public:
  sqlparser::VisitAction post_visit_expr(sqlparser::Expr& expr) override;
};

// Window frames the warehouse cannot take: dropped for ranking and offset
// functions and for windows without ORDER BY; RANGE/GROUPS become ROWS.
// A warehouse that takes RANGE frames bounded only by UNBOUNDED and CURRENT
// ROW keeps those: as ROWS they would split ties of the ORDER BY and change
// every running total over them.
class WindowFrameRewriter final : public sqlparser::VisitorMut {
 public:
  explicit WindowFrameRewriter(bool keep_unbounded_range = false) : keep_unbounded_range_(keep_unbounded_range) {}
  sqlparser::VisitAction post_visit_expr(sqlparser::Expr& expr) override;

 private:
  bool keep_unbounded_range_;
};

// A signed 64-bit integer from a numeric literal, possibly parenthesised or
// under unary plus/minus.
std::optional<int64_t> extract_signed_number(const sqlparser::Expr& expr);

// Runs one visitor of the given type over the whole statement.
template <typename Rewriter>
void run(sqlparser::Statement& statement) {
  Rewriter rewriter;
  sqlparser::walk(statement, rewriter);
}

}  // namespace quayside::sql::platform::postgres_like
