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

Result<std::vector<DataTypePtr>> types_of(const std::vector<ExprPtr>& exprs, const QualifiedSchema& schema) {
  std::vector<DataTypePtr> out;
  for (const auto& e : exprs) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto t, e->get_type(schema));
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

Result<bool> coerce_args(const FunctionBase& f, std::vector<ExprPtr>& args, const QualifiedSchema& schema) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(args, schema));
  QUAYSIDE_ASSIGN_OR_RETURN(auto target, coerce_arguments(f, types));
  return cast_all(args, types, target);
}

Result<DataTypePtr> common_or_error(const std::vector<DataTypePtr>& types, const char* what) {
  auto c = common_type(types);
  if (!c) return Err(HearthError::plan(fmt::format("Cannot find a common type for {}: {}", what, type_list(types))));
  return *c;
}

}  // namespace

Result<Transformed<ExprPtr>> coerce_expr_node(const ExprPtr& e, const QualifiedSchema& schema) {
  // Leaves, aliases and casts never change here: skip copying their node.
  if (e->is<Column>() || e->is<Literal>() || e->is<Alias>() || e->is<Cast>() || e->is<TryCast>() ||
      e->is<Placeholder>() || e->is<OuterReferenceColumn>() || e->is<GroupingSet>() || e->is<Wildcard>()) {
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
          QUAYSIDE_ASSIGN_OR_RETURN(auto l, n.left->get_type(schema));
          QUAYSIDE_ASSIGN_OR_RETURN(auto r, n.right->get_type(schema));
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
          QUAYSIDE_ASSIGN_OR_RETURN(auto l, n.expr->get_type(schema));
          QUAYSIDE_ASSIGN_OR_RETURN(auto r, n.pattern->get_type(schema));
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
            QUAYSIDE_ASSIGN_OR_RETURN(auto t, n.expr->get_type(schema));
            if (!t->is_numeric() && t->id() != arrow::TypeId::Null) {
              return Err(HearthError::plan(fmt::format("Negation only supports numeric types, got {}", t->to_string())));
            }
          } else if (n.op != UnaryOp::IsNull && n.op != UnaryOp::IsNotNull) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto c, cast_predicate_to_boolean(n.expr, schema));
            changed = c.transformed;
            n.expr = c.data;
          }
        } else if constexpr (std::is_same_v<T, Between>) {
          std::vector<ExprPtr> v{n.expr, n.low, n.high};
          QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(v, schema));
          QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(types, "BETWEEN"));
          QUAYSIDE_ASSIGN_OR_RETURN(changed, cast_all_to(v, types, t));
          n.expr = v[0];
          n.low = v[1];
          n.high = v[2];
        } else if constexpr (std::is_same_v<T, InList>) {
          std::vector<ExprPtr> v{n.expr};
          v.insert(v.end(), n.list.begin(), n.list.end());
          QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(v, schema));
          QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(types, "the IN list"));
          QUAYSIDE_ASSIGN_OR_RETURN(changed, cast_all_to(v, types, t));
          n.expr = v[0];
          n.list.assign(v.begin() + 1, v.end());
        } else if constexpr (std::is_same_v<T, Case>) {
          if (n.expr) {
            std::vector<ExprPtr> v{n.expr};
            for (const auto& wt : n.when_then) v.push_back(wt.first);
            QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(v, schema));
            QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(types, "CASE and WHEN values"));
            QUAYSIDE_ASSIGN_OR_RETURN(bool c, cast_all_to(v, types, t));
            changed |= c;
            n.expr = v[0];
            for (size_t i = 0; i < n.when_then.size(); ++i) n.when_then[i].first = v[i + 1];
          } else {
            for (auto& wt : n.when_then) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto c, cast_predicate_to_boolean(wt.first, schema));
              changed |= c.transformed;
              wt.first = c.data;
            }
          }
          std::vector<ExprPtr> results;
          for (const auto& wt : n.when_then) results.push_back(wt.second);
          if (n.else_expr) results.push_back(n.else_expr);
          QUAYSIDE_ASSIGN_OR_RETURN(auto types, types_of(results, schema));
          QUAYSIDE_ASSIGN_OR_RETURN(auto t, common_or_error(types, "CASE results"));
          QUAYSIDE_ASSIGN_OR_RETURN(bool c, cast_all_to(results, types, t));
          changed |= c;
          for (size_t i = 0; i < n.when_then.size(); ++i) n.when_then[i].second = results[i];
          if (n.else_expr) n.else_expr = results.back();
        } else if constexpr (std::is_same_v<T, ScalarFunction> || std::is_same_v<T, AggregateFunction>) {
          QUAYSIDE_ASSIGN_OR_RETURN(changed, coerce_args(*n.func, n.args, schema));
          if constexpr (std::is_same_v<T, AggregateFunction>) {
            if (n.filter) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto c, cast_predicate_to_boolean(n.filter, schema));
              changed |= c.transformed;
              n.filter = c.data;
            }
          }
        } else if constexpr (std::is_same_v<T, WindowFunction>) {
          if (auto* a = std::get_if<AggregateUDFPtr>(&n.func)) {
            QUAYSIDE_ASSIGN_OR_RETURN(changed, coerce_args(**a, n.args, schema));
          } else {
            QUAYSIDE_ASSIGN_OR_RETURN(changed, coerce_args(*std::get<WindowUDFPtr>(n.func), n.args, schema));
          }
        } else if constexpr (std::is_same_v<T, InSubquery>) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto l, n.expr->get_type(schema));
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

Result<Transformed<ExprPtr>> coerce_expr_tree(const ExprPtr& e, const QualifiedSchema& schema) {
  // Every expression of every node passes here; columns and literals never
  // need a cast of their own.
  return rewrite_up(e, [&](const ExprPtr& node) -> Result<Transformed<ExprPtr>> {
    if (node->is<Column>() || node->is<Literal>()) return Transformed<ExprPtr>::no(node);
    return coerce_expr_node(node, schema);
  });
}

Result<Transformed<ExprPtr>> cast_predicate_to_boolean(const ExprPtr& e, const QualifiedSchema& schema) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto t, e->get_type(schema));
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
  if (auto* j = plan->as<Join>()) {
    // The node is copied only once something in it changes: most joins
    // already have keys of equal types.
    std::optional<Join> copy;
    const auto& ls = *j->left->schema();
    const auto& rs = *j->right->schema();
    for (size_t i = 0; i < j->on.size(); ++i) {
      const auto& [l, r] = j->on[i];
      QUAYSIDE_ASSIGN_OR_RETURN(auto lt, l->get_type(ls));
      QUAYSIDE_ASSIGN_OR_RETURN(auto rt, r->get_type(rs));
      auto t = comparison_coercion(lt, rt);
      if (!t) {
        return Err(HearthError::plan(fmt::format("Cannot join on {} = {}: types {} and {} cannot be compared",
                                                 l->to_string(), r->to_string(), lt->to_string(), rt->to_string())));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto nl, cast_from(l, lt, *t));
      QUAYSIDE_ASSIGN_OR_RETURN(auto nr, cast_from(r, rt, *t));
      if (nl == l && nr == r) continue;
      if (!copy) copy = *j;
      copy->on[i] = {std::move(nl), std::move(nr)};
    }
    if (j->filter) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto both, ls.join(rs));
      QUAYSIDE_ASSIGN_OR_RETURN(auto f, cast_predicate_to_boolean(j->filter, *both));
      if (f.transformed) {
        if (!copy) copy = *j;
        copy->filter = f.data;
      }
    }
    if (!copy) return Transformed<LogicalPlanPtr>::no(plan);
    QUAYSIDE_ASSIGN_OR_RETURN(auto node, LogicalPlan::make(std::move(*copy)));
    return Transformed<LogicalPlanPtr>::yes(std::move(node));
  }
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
    // Copied only when a key changes.
    const Join& current = *node->as<Join>();
    std::optional<Join> copy;
    for (size_t i = 0; i < current.on.size(); ++i) {
      const auto& [l, r] = current.on[i];
      QUAYSIDE_ASSIGN_OR_RETURN(auto nl, coerce_expr_tree(l, *j->left->schema()));
      QUAYSIDE_ASSIGN_OR_RETURN(auto nr, coerce_expr_tree(r, *j->right->schema()));
      if (!nl.transformed && !nr.transformed) continue;
      if (!copy) copy = current;
      copy->on[i] = {std::move(nl.data), std::move(nr.data)};
    }
    if (copy) {
      QUAYSIDE_ASSIGN_OR_RETURN(node, LogicalPlan::make(std::move(*copy)));
      changed = true;
    }
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto p, coerce_plan_node(node));
  changed |= p.transformed;
  node = std::move(p.data);
  if (!changed) return Transformed<LogicalPlanPtr>::no(plan);
  return Transformed<LogicalPlanPtr>::yes(std::move(node));
}

}  // namespace quayside::hearth
