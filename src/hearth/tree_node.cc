#include "hearth/tree_node.h"

#include <fmt/format.h>

#include <charconv>

namespace quayside::hearth {

HearthError too_deep_error() {
  return HearthError::plan(fmt::format("Query is nested too deeply: the limit is {} levels", kMaxTreeDepth));
}

namespace {

// ---- expressions ----

Result<Transformed<ExprPtr>> expr_down(const ExprPtr& expr, const ExprRewrite& f, size_t depth) {
  if (depth > kMaxTreeDepth) return Err(too_deep_error());
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, f(expr));
  if (r.tnr == TreeNodeRecursion::Stop) return r;
  if (r.tnr == TreeNodeRecursion::Jump) {
    r.tnr = TreeNodeRecursion::Continue;
    return r;
  }
  auto children = r.data->children();
  bool changed = false;
  for (size_t i = 0; i < children.size(); ++i) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto c, expr_down(children[i], f, depth + 1));
    changed |= c.transformed;
    children[i] = std::move(c.data);
    if (c.tnr == TreeNodeRecursion::Stop) {
      r.tnr = TreeNodeRecursion::Stop;
      break;
    }
  }
  if (changed) {
    QUAYSIDE_ASSIGN_OR_RETURN(r.data, r.data->with_new_children(std::move(children)));
    r.transformed = true;
  }
  return r;
}

Result<TreeNodeRecursion> expr_visit(const ExprPtr& expr, const ExprVisit& f, size_t depth) {
  if (depth > kMaxTreeDepth) return Err(too_deep_error());
  QUAYSIDE_ASSIGN_OR_RETURN(auto tnr, f(expr));
  if (tnr == TreeNodeRecursion::Stop) return tnr;
  if (tnr == TreeNodeRecursion::Jump) return TreeNodeRecursion::Continue;
  std::optional<Result<TreeNodeRecursion>> ended;
  expr->any_child([&](const ExprPtr& c) {
    auto r = expr_visit(c, f, depth + 1);
    if (r.ok() && *r != TreeNodeRecursion::Stop) return false;
    ended = std::move(r);
    return true;
  });
  if (ended) return std::move(*ended);
  return TreeNodeRecursion::Continue;
}

// ---- plans ----

Result<Transformed<LogicalPlanPtr>> rebuild_inputs(const LogicalPlanPtr& plan, std::vector<LogicalPlanPtr> inputs,
                                                   bool changed) {
  if (!changed) return Transformed<LogicalPlanPtr>::no(plan);
  QUAYSIDE_ASSIGN_OR_RETURN(auto node, plan->with_new_inputs(std::move(inputs)));
  return Transformed<LogicalPlanPtr>::yes(std::move(node));
}

Result<Transformed<LogicalPlanPtr>> plan_up(const LogicalPlanPtr& plan, const PlanRewrite& f, size_t depth,
                                            bool subqueries);

// Rewrites the subquery plans inside one node's expressions with `g`.
Result<Transformed<LogicalPlanPtr>> subqueries_of(const LogicalPlanPtr& plan,
                                                  const std::function<Result<Transformed<LogicalPlanPtr>>(
                                                      const LogicalPlanPtr&)>& g) {
  bool any_subquery = plan->holds_subquery_expressions();
  if (!any_subquery) return Transformed<LogicalPlanPtr>::no(plan);
  return map_expressions(plan, [&](const ExprPtr& e) -> Result<Transformed<ExprPtr>> {
    return transform_down(e, [&](const ExprPtr& x) -> Result<Transformed<ExprPtr>> {
      const Subquery* sq = nullptr;
      if (auto* s = x->as<ScalarSubquery>()) sq = &s->subquery;
      if (auto* s = x->as<Exists>()) sq = &s->subquery;
      if (auto* s = x->as<InSubquery>()) sq = &s->subquery;
      if (!sq) return Transformed<ExprPtr>::no(x);
      QUAYSIDE_ASSIGN_OR_RETURN(auto r, g(sq->plan));
      if (!r.transformed) return Transformed<ExprPtr>::no(x);
      Expr::Node node = x->node();
      std::visit(
          [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, ScalarSubquery> || std::is_same_v<T, Exists> ||
                          std::is_same_v<T, InSubquery>) {
              n.subquery.plan = r.data;
            }
          },
          node);
      return Transformed<ExprPtr>::yes(make_expr(std::move(node)));
    });
  });
}

Result<Transformed<LogicalPlanPtr>> plan_up(const LogicalPlanPtr& plan, const PlanRewrite& f, size_t depth,
                                            bool subqueries) {
  if (depth > kMaxTreeDepth) return Err(too_deep_error());
  // The node being worked on: `plan` itself until a subquery or an input
  // changes, then the rebuilt node (an untouched node is not copied).
  const LogicalPlanPtr* node = &plan;
  LogicalPlanPtr rebuilt;
  bool changed = false;
  const bool has_subqueries = subqueries && plan->holds_subquery_expressions();
  if (has_subqueries) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto s, subqueries_of(plan, [&](const LogicalPlanPtr& sub) {
      return plan_up(sub, f, depth + 1, true);
    }));
    changed |= s.transformed;
    rebuilt = std::move(s.data);
    node = &rebuilt;
  }
  // The inputs' vector is only built (and freed) once one of them changed.
  std::optional<std::vector<LogicalPlanPtr>> inputs;
  bool stopped = false;
  size_t i = 0;
  std::optional<HearthError> error;
  (*node)->any_input([&](const LogicalPlanPtr& input) {
    auto r = plan_up(input, f, depth + 1, subqueries);
    if (!r.ok()) {
      error = std::move(r).error();
      return true;
    }
    if (r->transformed) {
      if (!inputs) inputs = (*node)->inputs();
      (*inputs)[i] = std::move(r->data);
    }
    ++i;
    stopped = r->tnr == TreeNodeRecursion::Stop;
    return stopped;
  });
  if (error) return Err(std::move(*error));
  const bool inputs_changed = inputs.has_value();
  if (stopped) {
    if (!inputs_changed) return Transformed<LogicalPlanPtr>{*node, changed, TreeNodeRecursion::Stop};
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, rebuild_inputs(*node, std::move(*inputs), true));
    return Transformed<LogicalPlanPtr>{std::move(r.data), true, TreeNodeRecursion::Stop};
  }
  if (inputs_changed) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto with_inputs, (*node)->with_new_inputs(std::move(*inputs)));
    rebuilt = std::move(with_inputs);
    node = &rebuilt;
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, f(*node));
  r.transformed |= changed || inputs_changed;
  if (r.tnr == TreeNodeRecursion::Jump) r.tnr = TreeNodeRecursion::Continue;
  return r;
}

Result<Transformed<LogicalPlanPtr>> plan_down(const LogicalPlanPtr& plan, const PlanRewrite& f, size_t depth) {
  if (depth > kMaxTreeDepth) return Err(too_deep_error());
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, f(plan));
  if (r.tnr == TreeNodeRecursion::Stop) return r;
  if (r.tnr == TreeNodeRecursion::Jump) {
    r.tnr = TreeNodeRecursion::Continue;
    return r;
  }
  auto inputs = r.data->inputs();
  bool changed = false;
  for (auto& input : inputs) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto c, plan_down(input, f, depth + 1));
    changed |= c.transformed;
    input = std::move(c.data);
    if (c.tnr == TreeNodeRecursion::Stop) {
      r.tnr = TreeNodeRecursion::Stop;
      break;
    }
  }
  if (changed) {
    QUAYSIDE_ASSIGN_OR_RETURN(r.data, r.data->with_new_inputs(std::move(inputs)));
    r.transformed = true;
  }
  return r;
}

Result<TreeNodeRecursion> plan_visit(const LogicalPlanPtr& plan, const PlanVisit& f, size_t depth, bool subqueries) {
  if (depth > kMaxTreeDepth) return Err(too_deep_error());
  QUAYSIDE_ASSIGN_OR_RETURN(auto tnr, f(plan));
  if (tnr == TreeNodeRecursion::Stop) return tnr;
  if (tnr == TreeNodeRecursion::Jump) return TreeNodeRecursion::Continue;
  const bool has_subqueries = subqueries && plan->holds_subquery_expressions();
  if (has_subqueries) {
    std::vector<LogicalPlanPtr> subs;
    for (const auto& e : plan->expressions()) {
      QUAYSIDE_TRY(visit_expr(e, [&](const ExprPtr& x) -> Result<TreeNodeRecursion> {
        if (auto* s = x->as<ScalarSubquery>()) subs.push_back(s->subquery.plan);
        if (auto* s = x->as<Exists>()) subs.push_back(s->subquery.plan);
        if (auto* s = x->as<InSubquery>()) subs.push_back(s->subquery.plan);
        return TreeNodeRecursion::Continue;
      }));
    }
    for (const auto& s : subs) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto r, plan_visit(s, f, depth + 1, true));
      if (r == TreeNodeRecursion::Stop) return r;
    }
  }
  std::optional<Result<TreeNodeRecursion>> ended;
  plan->any_input([&](const LogicalPlanPtr& input) {
    auto r = plan_visit(input, f, depth + 1, subqueries);
    if (r.ok() && *r != TreeNodeRecursion::Stop) return false;
    ended = std::move(r);
    return true;
  });
  if (ended) return std::move(*ended);
  return TreeNodeRecursion::Continue;
}

}  // namespace

Result<Transformed<ExprPtr>> transform_up(const ExprPtr& expr, const ExprRewrite& f) { return rewrite_up(expr, f); }
Result<Transformed<ExprPtr>> transform_down(const ExprPtr& expr, const ExprRewrite& f) { return expr_down(expr, f, 0); }
Result<TreeNodeRecursion> visit_expr(const ExprPtr& expr, const ExprVisit& f) { return expr_visit(expr, f, 0); }

Result<bool> expr_exists(const ExprPtr& expr, const std::function<Result<bool>(const ExprPtr&)>& pred) {
  bool found = false;
  QUAYSIDE_TRY(visit_expr(expr, [&](const ExprPtr& e) -> Result<TreeNodeRecursion> {
    QUAYSIDE_ASSIGN_OR_RETURN(bool hit, pred(e));
    if (hit) {
      found = true;
      return TreeNodeRecursion::Stop;
    }
    return TreeNodeRecursion::Continue;
  }));
  return found;
}

Result<Transformed<LogicalPlanPtr>> transform_up(const LogicalPlanPtr& plan, const PlanRewrite& f) {
  return plan_up(plan, f, 0, false);
}
Result<Transformed<LogicalPlanPtr>> transform_down(const LogicalPlanPtr& plan, const PlanRewrite& f) {
  return plan_down(plan, f, 0);
}
Result<TreeNodeRecursion> visit_plan(const LogicalPlanPtr& plan, const PlanVisit& f) {
  return plan_visit(plan, f, 0, false);
}
Result<Transformed<LogicalPlanPtr>> transform_up_with_subqueries(const LogicalPlanPtr& plan, const PlanRewrite& f) {
  return plan_up(plan, f, 0, true);
}
Result<TreeNodeRecursion> visit_plan_with_subqueries(const LogicalPlanPtr& plan, const PlanVisit& f) {
  return plan_visit(plan, f, 0, true);
}

Result<Transformed<LogicalPlanPtr>> map_expressions(
    const LogicalPlanPtr& plan, const std::function<Result<Transformed<ExprPtr>>(const ExprPtr&)>& f) {
  // Projections, filters and aggregates (most nodes with expressions) are
  // walked in place: their list is copied only once an expression changed.
  const std::vector<ExprPtr>* lists[2] = {nullptr, nullptr};
  const ExprPtr* single = nullptr;
  if (auto* p = plan->as<Projection>()) {
    lists[0] = &p->exprs;
  } else if (auto* a = plan->as<Aggregate>()) {
    lists[0] = &a->group_expr;
    lists[1] = &a->aggr_expr;
  } else if (auto* fl = plan->as<Filter>()) {
    single = &fl->predicate;
  }
  if (lists[0] || single) {
    std::vector<ExprPtr> out;
    bool any = false;  // `out` holds the list from the first differing answer on
    bool changed = false;
    size_t seen = 0;
    auto step = [&](const ExprPtr& e) -> Status {
      QUAYSIDE_ASSIGN_OR_RETURN(auto r, f(e));
      changed |= r.transformed;
      if ((r.transformed || r.data != e) && !any) {
        any = true;
        out.reserve(plan->expression_count());
        // The expressions before this one stay as they were.
        for (const auto* list : lists) {
          if (!list) continue;
          for (size_t i = 0; i < list->size() && out.size() < seen; ++i) out.push_back((*list)[i]);
        }
      }
      if (any) out.push_back(std::move(r.data));
      ++seen;
      return Unit{};
    };
    if (single) {
      QUAYSIDE_TRY(step(*single));
    } else {
      for (const auto* list : lists) {
        if (!list) continue;
        for (const auto& e : *list) QUAYSIDE_TRY(step(e));
      }
    }
    if (!changed) return Transformed<LogicalPlanPtr>::no(plan);
    QUAYSIDE_ASSIGN_OR_RETURN(auto node, plan->with_new_exprs(std::move(out), plan->inputs()));
    return Transformed<LogicalPlanPtr>::yes(std::move(node));
  }
  auto exprs = plan->expressions();
  bool changed = false;
  for (auto& e : exprs) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, f(e));
    changed |= r.transformed;
    e = std::move(r.data);
  }
  if (!changed) return Transformed<LogicalPlanPtr>::no(plan);
  QUAYSIDE_ASSIGN_OR_RETURN(auto node, plan->with_new_exprs(std::move(exprs), plan->inputs()));
  return Transformed<LogicalPlanPtr>::yes(std::move(node));
}

Result<Transformed<LogicalPlanPtr>> map_subqueries(const LogicalPlanPtr& plan, const PlanRewrite& f) {
  return subqueries_of(plan, f);
}

std::pair<std::optional<TableReference>, std::string> qualified_name(const ExprPtr& expr) {
  if (auto* c = expr->as<Column>()) return {c->relation(), c->name()};
  if (auto* a = expr->as<Alias>()) return {a->relation, a->name};
  return {std::nullopt, expr->schema_name()};
}

NamePreserver::NamePreserver(const LogicalPlan& plan)
    : use_alias_(!(plan.is<Filter>() || plan.is<Join>() || plan.is<TableScan>() || plan.is<Limit>() ||
                   plan.is<CrossJoin>())) {}

NamePreserver::SavedName NamePreserver::save(const ExprPtr& expr) const {
  SavedName saved;
  if (use_alias_ && !expr->is<GroupingSet>() && !expr->is<Wildcard>()) saved.original_ = expr;
  return saved;
}

ExprPtr NamePreserver::SavedName::restore(ExprPtr expr) const {
  if (!original_ || expr == original_) return expr;
  auto was = qualified_name(original_);
  auto now = qualified_name(expr);
  if (now == was) return expr;
  // Aliasing an alias would nest names; re-alias its inner expression.
  const ExprPtr& inner = unalias(expr);
  return alias_qualified(inner, std::move(was.first), std::move(was.second));
}

Result<Transformed<LogicalPlanPtr>> map_expressions_preserving_names(
    const LogicalPlanPtr& plan, const std::function<Result<Transformed<ExprPtr>>(const ExprPtr&)>& f) {
  NamePreserver preserver(*plan);
  return map_expressions(plan, [&](const ExprPtr& e) -> Result<Transformed<ExprPtr>> {
    auto saved = preserver.save(e);
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, f(e));
    if (r.transformed) r.data = saved.restore(std::move(r.data));
    return r;
  });
}

Result<std::vector<std::pair<std::string, arrow::DataTypePtr>>> placeholder_types(const LogicalPlanPtr& plan) {
  std::vector<std::pair<std::string, arrow::DataTypePtr>> out;
  std::optional<HearthError> conflict;
  QUAYSIDE_TRY(visit_plan_with_subqueries(plan, [&](const LogicalPlanPtr& node) -> Result<TreeNodeRecursion> {
    for (const auto& e : node->expressions()) {
      QUAYSIDE_TRY(visit_expr(e, [&](const ExprPtr& x) -> Result<TreeNodeRecursion> {
        auto* p = x->as<Placeholder>();
        if (!p) return TreeNodeRecursion::Continue;
        for (auto& [id, type] : out) {
          if (id != p->id) continue;
          if (!type) {
            type = p->type;
          } else if (p->type && !type->equals(*p->type)) {
            return Err(HearthError::plan(fmt::format("Conflicting types for placeholder {}: {} and {}", id,
                                                     type->to_string(), p->type->to_string())));
          }
          return TreeNodeRecursion::Continue;
        }
        out.emplace_back(p->id, p->type);
        return TreeNodeRecursion::Continue;
      }));
    }
    return TreeNodeRecursion::Continue;
  }));
  return out;
}

namespace {

Result<ScalarValue> placeholder_value(const Placeholder& p, const ParamValues& values) {
  const ScalarValue* found = nullptr;
  if (p.id.size() > 1 && p.id[0] == '$') {
    size_t index = 0;
    auto [ptr, ec] = std::from_chars(p.id.data() + 1, p.id.data() + p.id.size(), index);
    if (ec == std::errc() && ptr == p.id.data() + p.id.size()) {
      if (index >= 1 && index <= values.positional.size()) found = &values.positional[index - 1];
    } else {
      for (const auto& [name, v] : values.named) {
        if (name == p.id.substr(1)) found = &v;
      }
    }
  }
  if (!found) return Err(HearthError::plan(fmt::format("No value found for placeholder with id {}", p.id)));
  if (p.type && !found->type()->equals(*p.type)) return found->cast_to(p.type);
  return *found;
}

}  // namespace

Result<LogicalPlanPtr> replace_placeholders(const LogicalPlanPtr& plan, const ParamValues& values) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, transform_up_with_subqueries(plan, [&](const LogicalPlanPtr& node) {
    return map_expressions_preserving_names(node, [&](const ExprPtr& e) {
      return transform_up(e, [&](const ExprPtr& x) -> Result<Transformed<ExprPtr>> {
        auto* p = x->as<Placeholder>();
        if (!p) return Transformed<ExprPtr>::no(x);
        QUAYSIDE_ASSIGN_OR_RETURN(auto v, placeholder_value(*p, values));
        return Transformed<ExprPtr>::yes(lit(std::move(v)));
      });
    });
  }));
  return r.data;
}

}  // namespace quayside::hearth
