#include "hearth/coercion.h"

#include <fmt/format.h>

#include <optional>

#include "hearth/rules.h"
#include "hearth/type_coercion.h"

namespace quayside::hearth {

using arrow::DataTypePtr;

namespace {

// `e`, whose type is `current`, cast to `type` unless it already has it.
Result<ExprPtr> cast_from(const ExprPtr& e, const DataTypePtr& current, const DataTypePtr& type) {
  if (current->equals(*type)) return e;
  if (!ScalarValue::can_cast(current, type)) {
    return Err(HearthError::plan(fmt::format("Cannot automatically convert {} to {}", current->to_string(),
                                             type->to_string())));
  }
  // A placeholder takes the type it is used with.
  if (auto* p = e->as<Placeholder>(); p && !p->type) return placeholder(p->id, type);
  return cast(e, type);
}

}  // namespace

Result<ExprPtr> cast_if_needed(const ExprPtr& e, const DataTypePtr& type, const QualifiedSchema& schema) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto current, e->get_type(schema));
  return cast_from(e, current, type);
}

namespace {

Result<std::vector<DataTypePtr>> types_of(const std::vector<ExprPtr>& exprs, const Expr::ChildTypes& type_of) {
  std::vector<DataTypePtr> out;
  out.reserve(exprs.size());
  for (const auto& e : exprs) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto t, type_of(e));
    out.push_back(std::move(t));
  }
  return out;
}

// Casts each expression, of the type at its position in `current`, to the
// type at the same position in `types`; reports change.
Result<bool> cast_all(std::vector<ExprPtr>& exprs, const std::vector<DataTypePtr>& current,
                      const std::vector<DataTypePtr>& types) {
  bool changed = false;
  for (size_t i = 0; i < exprs.size(); ++i) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto c, cast_from(exprs[i], current[i], types[i]));
    changed |= c != exprs[i];
    exprs[i] = std::move(c);
  }
  return changed;
}

// Same, every expression to one type.
Result<bool> cast_all_to(std::vector<ExprPtr>& exprs, const std::vector<DataTypePtr>& current,
                         const DataTypePtr& type) {
  return cast_all(exprs, current, std::vector<DataTypePtr>(exprs.size(), type));
}

std::string type_list(const std::vector<DataTypePtr>& types) {
  std::string out;
  for (const auto& t : types) out += (out.empty() ? "" : ", ") + t->to_string();
  return out;
}

// CAST(literal AS to) when the literal's value survives the round trip.
std::optional<ExprPtr> lossless_literal_cast(const ExprPtr& e, const DataTypePtr& to) {
  auto* l = e->as<Literal>();
  if (!l || l->value.is_null() || to->id() == arrow::TypeId::Null) return std::nullopt;
  const auto& from = l->value.type();
  if (!(from->is_numeric() && to->is_numeric())) return std::nullopt;
  auto there = l->value.cast_to(to);
  if (!there) return std::nullopt;
  auto back = there->cast_to(from);
  if (!back || !back->equals(l->value)) return std::nullopt;
  return cast(e, to);
}

Result<bool> coerce_args(const FunctionBase& f, std::vector<ExprPtr>& args, const Expr::ChildTypes& type_of) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(args, type_of));
  QUAYSIDE_ASSIGN_OR_RETURN(auto target, coerce_arguments(f, types));
  return cast_all(args, types, target);
}

Result<DataTypePtr> common_or_error(const std::vector<DataTypePtr>& types, const char* what) {
  auto c = common_type(types);
  if (!c) return Err(HearthError::plan(fmt::format("Cannot find a common type for {}: {}", what, type_list(types))));
  return *c;
}

// Boolean stays; a type that casts to Boolean is cast; else an error.
Result<Transformed<ExprPtr>> predicate_to_boolean(const ExprPtr& e, const DataTypePtr& t) {
  if (t->id() == arrow::TypeId::Boolean) return Transformed<ExprPtr>::no(e);
  // A placeholder standing as a condition is a Boolean parameter.
  if (auto* p = e->as<Placeholder>(); p && !p->type) return Transformed<ExprPtr>::yes(placeholder(p->id, arrow::boolean()));
  if (t->id() == arrow::TypeId::Null || ScalarValue::can_cast(t, arrow::boolean())) {
    if (t->id() != arrow::TypeId::Null && !t->is_string() && !t->is_numeric()) {
      return Err(HearthError::plan(fmt::format("Cannot use an expression of type {} as a condition", t->to_string())));
    }
    return Transformed<ExprPtr>::yes(cast(e, arrow::boolean()));
  }
  return Err(HearthError::plan(fmt::format("Cannot use an expression of type {} as a condition", t->to_string())));
}

Result<Transformed<ExprPtr>> predicate_to_boolean(const ExprPtr& e, const Expr::ChildTypes& type_of) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto t, type_of(e));
  return predicate_to_boolean(e, t);
}

// One node, its children already coerced, typing operands with `type_of`.
Result<Transformed<ExprPtr>> coerce_node_with(const ExprPtr& e, const Expr::ChildTypes& type_of) {
  // Leaves, aliases and casts never change here: skip copying their node.
  if (e->is<Column>() || e->is<Literal>() || e->is<Alias>() || e->is<Cast>() || e->is<TryCast>() ||
      e->is<Placeholder>() || e->is<OuterReferenceColumn>() || e->is<GroupingSet>() || e->is<Wildcard>()) {
    return Transformed<ExprPtr>::no(e);
  }
  // A function or aggregate whose arguments already have the types its
  // signature asks for (the usual case) keeps its node without copying it.
  auto args_fit = [&](const FunctionBase& f, const std::vector<ExprPtr>& args) {
    auto types = types_of(args, type_of);
    if (!types) return false;
    auto target = coerce_arguments(f, *types);
    if (!target || target->size() != types->size()) return false;
    for (size_t i = 0; i < types->size(); ++i) {
      if (!(*types)[i]->equals(*(*target)[i])) return false;
    }
    return true;
  };
  if (auto* f = e->as<ScalarFunction>(); f && args_fit(*f->func, f->args)) return Transformed<ExprPtr>::no(e);
  if (auto* a = e->as<AggregateFunction>(); a && !a->filter && args_fit(*a->func, a->args)) {
    return Transformed<ExprPtr>::no(e);
  }
  Expr::Node node = e->node();
  bool changed = false;
  Status status = std::visit(
      [&](auto& n) -> Status {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ScalarSubquery> || std::is_same_v<T, Exists> ||
                      std::is_same_v<T, InSubquery>) {
          // The subquery's top node is coerced with the node that holds it,
          // even when a walk over the subquery's plan left it as written.
          // Correlated columns carry their types, so the outer schema is
          // not needed to type them.
          QUAYSIDE_ASSIGN_OR_RETURN(auto top, coerce_node(n.subquery.plan));
          if (top.transformed) {
            n.subquery.plan = std::move(top.data);
            changed = true;
          }
        }
        if constexpr (std::is_same_v<T, BinaryExpr>) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto l, type_of(n.left));
          QUAYSIDE_ASSIGN_OR_RETURN(auto r, type_of(n.right));
          QUAYSIDE_ASSIGN_OR_RETURN(auto types, binary_operator_types(l, n.op, r));
          if (is_comparison_operator(n.op) && !l->equals(*r)) {
            // Cast a literal to the other side's type when that loses
            // nothing, so the column keeps its own type.
            if (auto lit_side = lossless_literal_cast(n.right, l)) {
              n.right = *lit_side;
              changed = true;
              return Unit{};
            }
            if (auto lit_side = lossless_literal_cast(n.left, r)) {
              n.left = *lit_side;
              changed = true;
              return Unit{};
            }
          }
          QUAYSIDE_ASSIGN_OR_RETURN(auto nl, cast_from(n.left, l, types.lhs));
          QUAYSIDE_ASSIGN_OR_RETURN(auto nr, cast_from(n.right, r, types.rhs));
          changed = nl != n.left || nr != n.right;
          n.left = nl;
          n.right = nr;
        } else if constexpr (std::is_same_v<T, Like> || std::is_same_v<T, SimilarTo>) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto l, type_of(n.expr));
          QUAYSIDE_ASSIGN_OR_RETURN(auto r, type_of(n.pattern));
          auto t = string_coercion(l, r);
          if (!t) {
            return Err(HearthError::plan(fmt::format("There isn't a common type to coerce {} and {} in LIKE expression",
                                                     l->to_string(), r->to_string())));
          }
          std::vector<ExprPtr> v{n.expr, n.pattern};
          QUAYSIDE_ASSIGN_OR_RETURN(changed, cast_all(v, {l, r}, {*t, *t}));
          n.expr = v[0];
          n.pattern = v[1];
        } else if constexpr (std::is_same_v<T, Unary>) {
          if (n.op == UnaryOp::Negative) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto t, type_of(n.expr));
            if (!t->is_numeric() && t->id() != arrow::TypeId::Null) {
              return Err(HearthError::plan(fmt::format("Negation only supports numeric types, got {}", t->to_string())));
            }
          } else if (n.op != UnaryOp::IsNull && n.op != UnaryOp::IsNotNull) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto c, predicate_to_boolean(n.expr, type_of));
            changed = c.transformed;
            n.expr = c.data;
          }
        } else if constexpr (std::is_same_v<T, Between>) {
          std::vector<ExprPtr> v{n.expr, n.low, n.high};
          QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(v, type_of));
          QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(types, "BETWEEN"));
          QUAYSIDE_ASSIGN_OR_RETURN(changed, cast_all_to(v, types, t));
          n.expr = v[0];
          n.low = v[1];
          n.high = v[2];
        } else if constexpr (std::is_same_v<T, InList>) {
          std::vector<ExprPtr> v{n.expr};
          v.insert(v.end(), n.list.begin(), n.list.end());
          QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(v, type_of));
          QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(types, "the IN list"));
          QUAYSIDE_ASSIGN_OR_RETURN(changed, cast_all_to(v, types, t));
          n.expr = v[0];
          n.list.assign(v.begin() + 1, v.end());
        } else if constexpr (std::is_same_v<T, Case>) {
          if (n.expr) {
            std::vector<ExprPtr> v{n.expr};
            for (const auto& wt : n.when_then) v.push_back(wt.first);
            QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(v, type_of));
            QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(types, "CASE and WHEN values"));
            QUAYSIDE_ASSIGN_OR_RETURN(bool c, cast_all_to(v, types, t));
            changed |= c;
            n.expr = v[0];
            for (size_t i = 0; i < n.when_then.size(); ++i) n.when_then[i].first = v[i + 1];
          } else {
            for (auto& wt : n.when_then) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto c, predicate_to_boolean(wt.first, type_of));
              changed |= c.transformed;
              wt.first = c.data;
            }
          }
          std::vector<ExprPtr> results;
          for (const auto& wt : n.when_then) results.push_back(wt.second);
          if (n.else_expr) results.push_back(n.else_expr);
          QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(results, type_of));
          QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(types, "CASE results"));
          QUAYSIDE_ASSIGN_OR_RETURN(bool c, cast_all_to(results, types, t));
          changed |= c;
          for (size_t i = 0; i < n.when_then.size(); ++i) n.when_then[i].second = results[i];
          if (n.else_expr) n.else_expr = results.back();
        } else if constexpr (std::is_same_v<T, ScalarFunction> || std::is_same_v<T, AggregateFunction>) {
          QUAYSIDE_ASSIGN_OR_RETURN(changed, coerce_args(*n.func, n.args, type_of));
          if constexpr (std::is_same_v<T, AggregateFunction>) {
            if (n.filter) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto c, predicate_to_boolean(n.filter, type_of));
              changed |= c.transformed;
              n.filter = c.data;
            }
          }
        } else if constexpr (std::is_same_v<T, WindowFunction>) {
          if (auto* a = std::get_if<AggregateUDFPtr>(&n.func)) {
            QUAYSIDE_ASSIGN_OR_RETURN(changed, coerce_args(**a, n.args, type_of));
          } else {
            QUAYSIDE_ASSIGN_OR_RETURN(changed, coerce_args(*std::get<WindowUDFPtr>(n.func), n.args, type_of));
          }
        } else if constexpr (std::is_same_v<T, InSubquery>) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto l, type_of(n.expr));
          const auto& sub_schema = n.subquery.plan->schema();
          if (sub_schema->size() != 1) {
            return Err(HearthError::plan(fmt::format("IN subquery should return one column, but found {}",
                                                     sub_schema->size())));
          }
          auto r = sub_schema->field(0)->type();
          auto t = comparison_coercion(l, r);
          if (!t) {
            return Err(HearthError::plan(fmt::format("Cannot compare {} with the IN subquery's {}", l->to_string(),
                                                     r->to_string())));
          }
          QUAYSIDE_ASSIGN_OR_RETURN(auto ne, cast_from(n.expr, l, *t));
          changed |= ne != n.expr;
          n.expr = ne;
          if (!r->equals(**t)) {
            const auto& f = sub_schema->at(0);
            auto out = alias_qualified(cast(col(f.column()), *t), f.qualifier, f.field->name());
            QUAYSIDE_ASSIGN_OR_RETURN(n.subquery.plan, LogicalPlan::make(Projection{{out}, n.subquery.plan}));
            changed = true;
          }
        }
        return Unit{};
      },
      node);
  QUAYSIDE_TRY(status);
  if (!changed) return Transformed<ExprPtr>::no(e);
  return Transformed<ExprPtr>::yes(make_expr(std::move(node)));
}

// One coerced expression and, when its parent asked for it, its type.
struct Typed {
  ExprPtr expr;
  DataTypePtr type;  // null when not asked for
  bool changed = false;
};

// Node kinds whose coercion looks at their operands' types.
bool types_operands(const Expr& e) {
  if (auto* u = e.as<Unary>()) return u->op != UnaryOp::IsNull && u->op != UnaryOp::IsNotNull;
  return e.is<BinaryExpr>() || e.is<Like>() || e.is<SimilarTo>() || e.is<Between>() ||
         e.is<InList>() || e.is<Case>() || e.is<ScalarFunction>() || e.is<AggregateFunction>() ||
         e.is<WindowFunction>() || e.is<InSubquery>();
}

// Bottom-up coercion that hands each node's type up to its parent, so a
// nested expression types every subtree once instead of once per level
// above it. Columns are looked up only where a parent needs their type.
Result<Typed> coerce_typed(const ExprPtr& e, const QualifiedSchema& schema, bool want_type, size_t depth) {
  if (depth > kMaxTreeDepth) return Err(too_deep_error());
  if (auto* c = e->as<Column>()) {
    if (!want_type) return Typed{e, nullptr, false};
    QUAYSIDE_ASSIGN_OR_RETURN(size_t i, schema.index_of_column(*c));
    return Typed{e, schema.field(i)->type(), false};
  }
  if (auto* l = e->as<Literal>()) return Typed{e, want_type ? l->value.type() : nullptr, false};
  const bool child_types = types_operands(*e) || (want_type && (e->is<Alias>() || e->is<Unary>()));
  // Most nodes have at most four children: no list is allocated for them.
  constexpr size_t kInline = 4;
  Typed inline_kids[kInline];
  std::vector<Typed> more;
  size_t count = 0;
  bool changed = false;
  std::optional<HearthError> error;
  e->any_child([&](const ExprPtr& child) {
    auto r = coerce_typed(child, schema, child_types, depth + 1);
    if (!r.ok()) {
      error = std::move(r).error();
      return true;
    }
    changed |= r->changed;
    if (count < kInline) {
      inline_kids[count] = std::move(*r);
    } else {
      more.push_back(std::move(*r));
    }
    ++count;
    return false;
  });
  if (error) return Err(std::move(*error));
  auto kid = [&](size_t i) -> Typed& { return i < kInline ? inline_kids[i] : more[i - kInline]; };
  ExprPtr node = e;
  if (changed) {
    std::vector<ExprPtr> children;
    children.reserve(count);
    for (size_t i = 0; i < count; ++i) children.push_back(kid(i).expr);
    QUAYSIDE_ASSIGN_OR_RETURN(node, e->with_new_children(std::move(children)));
  }
  // A child typed below answers from there; anything else (a cast this
  // node just added) is typed directly, which costs little.
  auto type_of = [&](const ExprPtr& x) -> Result<DataTypePtr> {
    for (size_t i = 0; i < count; ++i) {
      const Typed& k = kid(i);
      if (k.expr == x && k.type) return k.type;
    }
    return x->get_type(schema);
  };
  const Expr::ChildTypes typer(type_of);
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, coerce_node_with(node, typer));
  Typed out{std::move(r.data), nullptr, changed || r.transformed};
  if (want_type) {
    QUAYSIDE_ASSIGN_OR_RETURN(out.type, out.expr->get_type(schema, typer));
  }
  return out;
}

}  // namespace

Result<Transformed<ExprPtr>> coerce_expr_node(const ExprPtr& e, const QualifiedSchema& schema) {
  auto type_of = [&schema](const ExprPtr& x) { return x->get_type(schema); };
  return coerce_node_with(e, Expr::ChildTypes(type_of));
}

Result<Transformed<ExprPtr>> coerce_expr_tree(const ExprPtr& e, const QualifiedSchema& schema) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, coerce_typed(e, schema, false, 0));
  return Transformed<ExprPtr>{std::move(r.expr), r.changed, TreeNodeRecursion::Continue};
}

Result<Transformed<ExprPtr>> cast_predicate_to_boolean(const ExprPtr& e, const QualifiedSchema& schema) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto t, e->get_type(schema));
  return predicate_to_boolean(e, t);
}

namespace {

// Projects `input` so that its columns have `types`, keeping names.
Result<LogicalPlanPtr> project_to_types(const LogicalPlanPtr& input, const std::vector<DataTypePtr>& types) {
  const auto& s = *input->schema();
  std::vector<ExprPtr> exprs;
  bool changed = false;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = col(s.at(i).column());
    if (s.field(i)->type()->equals(*types[i])) {
      exprs.push_back(c);
    } else {
      exprs.push_back(alias_qualified(cast(c, types[i]), s.qualifier(i), s.field(i)->name()));
      changed = true;
    }
  }
  if (!changed) return input;
  return LogicalPlan::make(Projection{std::move(exprs), input});
}

// Join keys cast to one type per pair (`key_types`, when given, holds each
// pair's types as already worked out) and the filter made Boolean.
Result<Transformed<LogicalPlanPtr>> coerce_join(const LogicalPlanPtr& plan, const Join& j,
                                                const std::vector<std::pair<DataTypePtr, DataTypePtr>>* key_types) {
  // The node is copied only once something in it changes: most joins
  // already have keys of equal types.
  std::optional<Join> copy;
  const auto& ls = *j.left->schema();
  const auto& rs = *j.right->schema();
  for (size_t i = 0; i < j.on.size(); ++i) {
    const auto& [l, r] = j.on[i];
    DataTypePtr lt, rt;
    if (key_types) {
      std::tie(lt, rt) = (*key_types)[i];
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(lt, l->get_type(ls));
      QUAYSIDE_ASSIGN_OR_RETURN(rt, r->get_type(rs));
    }
    auto t = comparison_coercion(lt, rt);
    if (!t) {
      return Err(HearthError::plan(fmt::format("Cannot join on {} = {}: types {} and {} cannot be compared",
                                               l->to_string(), r->to_string(), lt->to_string(), rt->to_string())));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto nl, cast_from(l, lt, *t));
    QUAYSIDE_ASSIGN_OR_RETURN(auto nr, cast_from(r, rt, *t));
    if (nl == l && nr == r) continue;
    if (!copy) copy = j;
    copy->on[i] = {std::move(nl), std::move(nr)};
  }
  if (j.filter) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto both, ls.join(rs));
    QUAYSIDE_ASSIGN_OR_RETURN(auto f, cast_predicate_to_boolean(j.filter, *both));
    if (f.transformed) {
      if (!copy) copy = j;
      copy->filter = f.data;
    }
  }
  if (!copy) return Transformed<LogicalPlanPtr>::no(plan);
  QUAYSIDE_ASSIGN_OR_RETURN(auto node, LogicalPlan::make(std::move(*copy)));
  return Transformed<LogicalPlanPtr>::yes(std::move(node));
}

}  // namespace

Result<Transformed<LogicalPlanPtr>> coerce_plan_node(const LogicalPlanPtr& plan) {
  if (auto* u = plan->as<Union>()) {
    const size_t width = u->inputs[0]->schema()->size();
    std::vector<DataTypePtr> types;
    for (size_t i = 0; i < width; ++i) {
      std::vector<DataTypePtr> column;
      for (const auto& in : u->inputs) {
        if (in->schema()->size() != width) {
          return Err(HearthError::plan("UNION queries have different number of columns"));
        }
        column.push_back(in->schema()->field(i)->type());
      }
      auto t = common_type(column);
      if (!t) {
        return Err(HearthError::plan(fmt::format("UNION column {} has incompatible types: {}",
                                                 u->inputs[0]->schema()->field(i)->name(), type_list(column))));
      }
      types.push_back(*t);
    }
    std::vector<LogicalPlanPtr> inputs;
    bool changed = false;
    for (const auto& in : u->inputs) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto p, project_to_types(in, types));
      changed |= p != in;
      inputs.push_back(std::move(p));
    }
    if (!changed) return Transformed<LogicalPlanPtr>::no(plan);
    QUAYSIDE_ASSIGN_OR_RETURN(auto node, LogicalPlan::make(Union{std::move(inputs)}));
    return Transformed<LogicalPlanPtr>::yes(std::move(node));
  }
  if (auto* j = plan->as<Join>()) return coerce_join(plan, *j, nullptr);
  if (auto* v = plan->as<Values>(); v && !v->rows.empty()) {
    const auto& empty = *QualifiedSchema::empty();
    Values copy = *v;
    std::vector<QualifiedField> fields;
    bool changed = false;
    for (size_t c = 0; c < plan->schema()->size(); ++c) {
      std::vector<DataTypePtr> column;
      for (const auto& row : copy.rows) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto t, row[c]->get_type(empty));
        column.push_back(t);
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(column, "a VALUES column"));
      for (auto& row : copy.rows) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto ce, cast_if_needed(row[c], t, empty));
        changed |= ce != row[c];
        row[c] = ce;
      }
      fields.push_back({plan->schema()->qualifier(c), plan->schema()->field(c)->with_type(t)});
    }
    if (!changed) return Transformed<LogicalPlanPtr>::no(plan);
    QUAYSIDE_ASSIGN_OR_RETURN(auto s, QualifiedSchema::make(std::move(fields), plan->schema()->metadata()));
    QUAYSIDE_ASSIGN_OR_RETURN(auto node, LogicalPlan::make_with_schema(std::move(copy), std::move(s)));
    return Transformed<LogicalPlanPtr>::yes(std::move(node));
  }
  return Transformed<LogicalPlanPtr>::no(plan);
}

Result<Transformed<LogicalPlanPtr>> coerce_node(const LogicalPlanPtr& plan) {
  // Scans without filters, aliases, limits and cross joins have nothing to
  // coerce; unions and joins are coerced as plans even so.
  if (!plan->is<Union>() && !plan->is<Join>() && !plan->is<Values>() && !plan->is<Extension>() &&
      plan->expression_count() == 0) {
    return Transformed<LogicalPlanPtr>::no(plan);
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto schema, node_input_schema(*plan));
  LogicalPlanPtr node = plan;
  bool changed = false;
  if (auto* f = node->as<Filter>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto p, cast_predicate_to_boolean(f->predicate, *schema));
    if (p.transformed) {
      QUAYSIDE_ASSIGN_OR_RETURN(node, LogicalPlan::make(Filter{p.data, f->input}));
      changed = true;
    }
  }
  // Join keys are typed against their own side; the plan step handles them.
  if (!node->is<Join>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, map_expressions_preserving_names(node, [&](const ExprPtr& e) {
      return coerce_expr_tree(e, *schema);
    }));
    changed |= r.transformed;
    node = std::move(r.data);
  } else {
    auto* j = node->as<Join>();
    if (j->filter) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto r, coerce_expr_tree(j->filter, *schema));
      if (r.transformed) {
        Join copy = *j;
        copy.filter = r.data;
        QUAYSIDE_ASSIGN_OR_RETURN(node, LogicalPlan::make(std::move(copy)));
        changed = true;
      }
    }
    // Copied only when a key changes. Each key's type comes out of its
    // coercion, so casting the pair to one type does not type it again.
    const Join& current = *node->as<Join>();
    std::optional<Join> copy;
    std::vector<std::pair<DataTypePtr, DataTypePtr>> key_types;
    key_types.reserve(current.on.size());
    for (size_t i = 0; i < current.on.size(); ++i) {
      const auto& [l, r] = current.on[i];
      QUAYSIDE_ASSIGN_OR_RETURN(auto nl, coerce_typed(l, *j->left->schema(), true, 0));
      QUAYSIDE_ASSIGN_OR_RETURN(auto nr, coerce_typed(r, *j->right->schema(), true, 0));
      key_types.emplace_back(std::move(nl.type), std::move(nr.type));
      if (!nl.changed && !nr.changed) continue;
      if (!copy) copy = current;
      copy->on[i] = {std::move(nl.expr), std::move(nr.expr)};
    }
    if (copy) {
      QUAYSIDE_ASSIGN_OR_RETURN(node, LogicalPlan::make(std::move(*copy)));
      changed = true;
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto p, coerce_join(node, *node->as<Join>(), &key_types));
    if (!changed && !p.transformed) return Transformed<LogicalPlanPtr>::no(plan);
    return Transformed<LogicalPlanPtr>::yes(std::move(p.data));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto p, coerce_plan_node(node));
  changed |= p.transformed;
  node = std::move(p.data);
  if (!changed) return Transformed<LogicalPlanPtr>::no(plan);
  return Transformed<LogicalPlanPtr>::yes(std::move(node));
}

}  // namespace quayside::hearth
