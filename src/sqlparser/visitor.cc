/*
 * Walks a parsed SQL tree depth first and calls a visitor's hooks before and after the children of
 * statements, queries, table factors and expressions. The same template serves the read-only and
 * the mutating visitor, and its methods call each other recursively, so subqueries inside
 * expressions lead back to the query step. Each step returns an action, and a Break travels
 * straight up through the callers, skipping the remaining siblings and the post hooks of the
 * enclosing nodes. The functions at the end start a walk at a given node or wrap a plain callback
 * in a small visitor.
 */
#include "sqlparser/visitor.h"

#include <type_traits>

namespace quayside::sqlparser {

namespace {

constexpr VisitAction kContinue = VisitAction::Continue;
constexpr VisitAction kBreak = VisitAction::Break;

// Returns from the enclosing method on Break, so it only fits inside functions that return
// VisitAction. The do/while shell makes it a single statement, which lets it stand unbraced after
// an if or a for.
#define WALK(call)                          \
  do {                                      \
    if ((call) == kBreak) return kBreak;    \
  } while (false)

// One walker for both visitor kinds: node references are `auto&`, so they
// are const exactly when the walked tree is.
template <typename V>
class Walker {
 public:
  explicit Walker(V& visitor) : v_(visitor) {}

  // A statement without a query still gets both hooks. On Break the post hook does not run, so a
  // visitor that pushes state in a pre hook and pops it in the post hook is left with that state
  // still pushed.
  template <typename S>
  VisitAction statement(S& s) {
    WALK(v_.pre_visit_statement(s));
    if (s.query) WALK(query(*s.query));
    return v_.post_visit_statement(s);
  }

  template <typename Q>
  VisitAction query(Q& q) {
    WALK(v_.pre_visit_query(q));
    if (q.with) {
      // CTE queries come before the body that can refer to them, in the order they are stored.
      for (auto& cte : q.with->ctes) WALK(query(*cte.query));
    }
    WALK(set_expr(*q.body));
    for (auto& ob : q.order_by) WALK(expr(ob.expr));
    if (q.limit) WALK(expr(*q.limit));
    if (q.offset) WALK(expr(q.offset->value));
    if (q.fetch && q.fetch->quantity) WALK(expr(*q.fetch->quantity));
    return v_.post_visit_query(q);
  }

  template <typename B>
  VisitAction set_expr(B& body) {
    return std::visit([&](auto& n) { return set_expr_node(n); }, body.node);
  }

  template <typename N>
  VisitAction set_expr_node(N& n) {
    using T = std::remove_cv_t<N>;
    // Neither a select nor a set operation has a hook of its own here; visitors see them through
    // the enclosing query. The last branch takes the remaining alternative, which must have
    // `rows`.
    if constexpr (std::is_same_v<T, Select>) {
      return select(n);
    } else if constexpr (std::is_same_v<T, Box<Query>>) {
      return query(*n);
    } else if constexpr (std::is_same_v<T, SetOperation>) {
      // Left before right: a tree shaped (a UNION b) UNION c visits a, b, c.
      WALK(set_expr(*n.left));
      return set_expr(*n.right);
    } else {
      for (auto& row : n.rows) WALK(exprs(row));
      return kContinue;
    }
  }

  // The projection is walked before FROM, so a visitor that collects relations has not yet seen
  // this select's tables when it meets the projected expressions.
  template <typename S>
  VisitAction select(S& s) {
    if (s.distinct) WALK(exprs(s.distinct->on));
    if (s.top && s.top->quantity) WALK(expr(**s.top->quantity));
    for (auto& item : s.projection) {
      // Items without an expression are passed over.
      if (item.expr) WALK(expr(*item.expr));
    }
    for (auto& t : s.from) WALK(table_with_joins(t));
    if (s.selection) WALK(expr(*s.selection));
    WALK(exprs(s.group_by.exprs));
    if (s.having) WALK(expr(*s.having));
    for (auto& w : s.named_windows) WALK(window_spec(w.spec));
    if (s.qualify) WALK(expr(*s.qualify));
    return kContinue;
  }

  template <typename T>
  VisitAction table_with_joins(T& t) {
    WALK(table_factor(t.relation));
    for (auto& j : t.joins) {
      WALK(table_factor(j.relation));
      // Only an ON condition holds an expression to walk, and it follows the relation it joins.
      if (j.constraint.on) WALK(expr(*j.constraint.on));
    }
    return kContinue;
  }

  template <typename F>
  VisitAction table_factor(F& f) {
    WALK(v_.pre_visit_table_factor(f));
    WALK(std::visit([&](auto& n) { return table_factor_node(n); }, f.node));
    return v_.post_visit_table_factor(f);
  }

  template <typename N>
  VisitAction table_factor_node(N& n) {
    using T = std::remove_cv_t<N>;
    if constexpr (std::is_same_v<T, TableFactorTable>) {
      // Nothing below the name is walked, so the two relation hooks run back to back, ahead of the
      // arguments and hints.
      WALK(v_.pre_visit_relation(n.name));
      WALK(v_.post_visit_relation(n.name));
      if (n.args) {
        for (auto& a : *n.args) WALK(function_arg(a));
      }
      return exprs(n.with_hints);
    } else if constexpr (std::is_same_v<T, TableFactorDerived>) {
      return query(*n.subquery);
    } else if constexpr (std::is_same_v<T, TableFactorFunction>) {
      return expr(*n.expr);
    } else if constexpr (std::is_same_v<T, TableFactorUnnest>) {
      return exprs(n.arrays);
    } else {
      // What remains is a parenthesized join, which re-enters the join walk; each factor inside it
      // gets its own hooks.
      return table_with_joins(*n.table_with_joins);
    }
  }

  template <typename A>
  VisitAction function_arg(A& a) {
    // An argument holding something other than an expression is skipped without a hook.
    if (auto* e = std::get_if<Box<Expr>>(&a.value.node)) return expr(**e);
    return kContinue;
  }

  template <typename W>
  VisitAction window_spec(W& w) {
    WALK(exprs(w.partition_by));
    for (auto& ob : w.order_by) WALK(expr(ob.expr));
    if (w.frame) {
      if (w.frame->start.offset) WALK(expr(**w.frame->start.offset));
      if (w.frame->end && w.frame->end->offset) WALK(expr(**w.frame->end->offset));
    }
    return kContinue;
  }

  template <typename L>
  VisitAction exprs(L& list) {
    for (auto& e : list) WALK(expr(e));
    return kContinue;
  }

  // For optional boxed children: the first dereference opens the optional, the second the box. An
  // absent child counts as Continue.
  template <typename O>
  VisitAction opt(O& boxed) {
    if (boxed) return expr(**boxed);
    return kContinue;
  }

  template <typename E>
  VisitAction expr(E& e) {
    WALK(v_.pre_visit_expr(e));
    // The node is read after the pre hook returns, so if a mutating hook replaces it, the children
    // of the replacement are walked. What a post hook puts in place is not walked again.
    WALK(std::visit([&](auto& n) { return expr_node(n); }, e.node));
    return v_.post_visit_expr(e);
  }

  template <typename N>
  VisitAction expr_node(N& n) {
    using T = std::remove_cv_t<N>;
    // Large alternatives are stored boxed. This test has to come first: a Box type matches none of
    // the later branches and would end up among the leaves, its children unvisited. Unwrapping
    // calls no hook, so the expression is still reported once.
    if constexpr (kIsBox<T>) {
      return expr_node(*n);
    } else if constexpr (std::is_same_v<T, BinaryOp> || std::is_same_v<T, IsDistinctFrom>) {
      WALK(expr(*n.left));
      return expr(*n.right);
    } else if constexpr (std::is_same_v<T, UnaryOp> || std::is_same_v<T, Nested> ||
                         std::is_same_v<T, IsCheck> || std::is_same_v<T, Cast> ||
                         std::is_same_v<T, Extract> || std::is_same_v<T, Collate> ||
                         std::is_same_v<T, OuterJoinMarker> || std::is_same_v<T, Named> ||
                         std::is_same_v<T, FieldAccess>) {
      return expr(*n.expr);
    } else if constexpr (std::is_same_v<T, InList>) {
      WALK(expr(*n.expr));
      return exprs(n.list);
    } else if constexpr (std::is_same_v<T, InSubquery>) {
      WALK(expr(*n.expr));
      return query(*n.subquery);
    } else if constexpr (std::is_same_v<T, InUnnest>) {
      WALK(expr(*n.expr));
      return expr(*n.array);
    } else if constexpr (std::is_same_v<T, Between>) {
      WALK(expr(*n.expr));
      WALK(expr(*n.low));
      return expr(*n.high);
    } else if constexpr (std::is_same_v<T, Like>) {
      WALK(expr(*n.expr));
      return expr(*n.pattern);
    } else if constexpr (std::is_same_v<T, Convert>) {
      WALK(expr(*n.expr));
      return exprs(n.styles);
    } else if constexpr (std::is_same_v<T, Substring>) {
      WALK(expr(*n.expr));
      WALK(opt(n.from));
      return opt(n.length);
    } else if constexpr (std::is_same_v<T, Trim>) {
      // `what` precedes the operand, as in TRIM(what FROM expr).
      WALK(opt(n.what));
      WALK(expr(*n.expr));
      return exprs(n.characters);
    } else if constexpr (std::is_same_v<T, Position>) {
      WALK(expr(*n.expr));
      return expr(*n.in);
    } else if constexpr (std::is_same_v<T, Overlay>) {
      WALK(expr(*n.expr));
      WALK(expr(*n.placing));
      WALK(expr(*n.from));
      return opt(n.length);
    } else if constexpr (std::is_same_v<T, AtTimeZone>) {
      WALK(expr(*n.timestamp));
      return expr(*n.time_zone);
    } else if constexpr (std::is_same_v<T, Function>) {
      if (n.args.subquery) WALK(query(**n.args.subquery));
      for (auto& a : n.args.list.args) WALK(function_arg(a));
      for (auto& ob : n.args.list.order_by) WALK(expr(ob.expr));
      WALK(opt(n.args.list.limit));
      for (auto& ob : n.within_group) WALK(expr(ob.expr));
      WALK(opt(n.filter));
      if (n.over) {
        // Only an inline window specification is descended into; specifications in a WINDOW clause
        // are reached through the select's named windows.
        if (auto* spec = std::get_if<WindowSpec>(&n.over->node)) WALK(window_spec(*spec));
      }
      return kContinue;
    } else if constexpr (std::is_same_v<T, Case>) {
      WALK(opt(n.operand));
      // CASE x WHEN 1 THEN a ELSE b END visits x, 1, a, b.
      for (auto& w : n.whens) {
        WALK(expr(*w.condition));
        WALK(expr(*w.result));
      }
      return opt(n.else_result);
    } else if constexpr (std::is_same_v<T, Exists>) {
      return query(*n.subquery);
    } else if constexpr (std::is_same_v<T, Subquery>) {
      return query(*n.query);
    } else if constexpr (std::is_same_v<T, AnyAll>) {
      WALK(expr(*n.left));
      return expr(*n.right);
    } else if constexpr (std::is_same_v<T, Tuple> || std::is_same_v<T, Array>) {
      return exprs(n.items);
    } else if constexpr (std::is_same_v<T, Interval>) {
      return expr(*n.value);
    } else if constexpr (std::is_same_v<T, StructLiteral>) {
      return exprs(n.values);
    } else if constexpr (std::is_same_v<T, Subscript>) {
      WALK(expr(*n.expr));
      WALK(opt(n.index));
      return opt(n.upper);
    } else if constexpr (std::is_same_v<T, Lambda>) {
      return expr(*n.body);
    } else if constexpr (std::is_same_v<T, GroupingSets> || std::is_same_v<T, Cube> ||
                         std::is_same_v<T, Rollup>) {
      for (auto& set : n.sets) WALK(exprs(set));
      return kContinue;
    } else {
      // A new node type with children needs its own branch above, since it would otherwise compile
      // and be treated as a leaf.
      return kContinue;  // leaves: identifiers, literals, typed strings
    }
  }

 private:
  V& v_;
};

#undef WALK

// Runs the callback in the pre hook, so a parent is seen before its operands: for a + b the order
// is the sum, a, b.
class FnVisitor : public Visitor {
 public:
  explicit FnVisitor(const std::function<VisitAction(const Expr&)>& fn) : fn_(fn) {}
  VisitAction pre_visit_expr(const Expr& e) override { return fn_(e); }

 private:
  // Held by reference, so the callback must outlive the visitor; the wrappers below keep the
  // visitor local to one call.
  const std::function<VisitAction(const Expr&)>& fn_;
};

// Runs the callback in the post hook, so operands are rewritten before their parent: for a + b the
// order is a, b, then the sum with its new operands. The callback may replace the expression it
// receives, because the walker does not read that node afterwards.
class FnVisitorMut : public VisitorMut {
 public:
  explicit FnVisitorMut(const std::function<VisitAction(Expr&)>& fn) : fn_(fn) {}
  VisitAction post_visit_expr(Expr& e) override { return fn_(e); }

 private:
  const std::function<VisitAction(Expr&)>& fn_;
};

}  // namespace

// The walker is instantiated on the visitor base class, so hooks are dispatched virtually and
// derived visitors need no template code of their own. The starting node gets its own hooks too.
VisitAction walk(Statement& s, VisitorMut& v) { return Walker<VisitorMut>(v).statement(s); }
VisitAction walk(Query& q, VisitorMut& v) { return Walker<VisitorMut>(v).query(q); }
VisitAction walk(Expr& e, VisitorMut& v) { return Walker<VisitorMut>(v).expr(e); }
VisitAction walk(TableFactor& f, VisitorMut& v) { return Walker<VisitorMut>(v).table_factor(f); }

VisitAction walk(const Statement& s, Visitor& v) { return Walker<Visitor>(v).statement(s); }
VisitAction walk(const Query& q, Visitor& v) { return Walker<Visitor>(v).query(q); }
VisitAction walk(const Expr& e, Visitor& v) { return Walker<Visitor>(v).expr(e); }
VisitAction walk(const TableFactor& f, Visitor& v) { return Walker<Visitor>(v).table_factor(f); }

// Returning Break from the callback ends the search at once, and the caller receives Break, which
// tells a hit from a full walk. Expressions in subqueries are included.
VisitAction for_each_expr(const Statement& stmt, const std::function<VisitAction(const Expr&)>& fn) {
  FnVisitor v(fn);
  return walk(stmt, v);
}
VisitAction for_each_expr(const Expr& expr, const std::function<VisitAction(const Expr&)>& fn) {
  FnVisitor v(fn);
  return walk(expr, v);
}
// Break stops the rewriting but undoes nothing: expressions already changed stay changed.
VisitAction rewrite_exprs_post_order(Statement& stmt, const std::function<VisitAction(Expr&)>& fn) {
  FnVisitorMut v(fn);
  return walk(stmt, v);
}
// The root expression is passed to the callback last and can itself be replaced in place.
VisitAction rewrite_exprs_post_order(Expr& expr, const std::function<VisitAction(Expr&)>& fn) {
  FnVisitorMut v(fn);
  return walk(expr, v);
}

}  // namespace quayside::sqlparser
