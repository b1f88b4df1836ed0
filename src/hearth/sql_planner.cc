#include "hearth/sql_planner.h"

#include <fmt/format.h>

#include <charconv>
#include <set>

#include "hearth/plan_builder.h"
#include "hearth/tree_node.h"
#include "sqlparser/parser.h"
#include "sqlparser/printer.h"
#include "sqlparser/visitor.h"

namespace quayside::hearth {

namespace sp = sqlparser;
using arrow::DataTypePtr;

// ---------------------------------------------------------------------------
// SimpleContextProvider

TableReference SimpleContextProvider::full_name(const TableReference& name) const {
  return TableReference::full(name.catalog().value_or(options_.default_catalog),
                              name.schema().value_or(options_.default_schema), name.table());
}

void SimpleContextProvider::add_table(const TableReference& name, TableSourcePtr source) {
  tables_[full_name(name).to_string()] = std::move(source);
}

Result<TableSourcePtr> SimpleContextProvider::get_table_source(const TableReference& name) const {
  // The key is the full name's text, built without the full reference.
  const std::string& catalog = name.catalog() ? *name.catalog() : options_.default_catalog;
  const std::string& schema = name.schema() ? *name.schema() : options_.default_schema;
  std::string key;
  key.reserve(catalog.size() + schema.size() + name.table().size() + 2);
  key.append(catalog).append(1, '.').append(schema).append(1, '.').append(name.table());
  auto it = tables_.find(key);
  if (it == tables_.end()) return Err(HearthError::plan(fmt::format("table '{}' not found", full_name(name).to_string())));
  return it->second;
}

// ---------------------------------------------------------------------------
// Types

Result<DataTypePtr> sql_type_to_arrow(const sp::DataType& type) {
  using K = sp::DataTypeKind;
  if (type.is_unsigned) {
    // INT UNSIGNED and friends: the unsigned type of the same width.
    switch (type.kind) {
      case K::TinyInt: return arrow::uint8();
      case K::SmallInt:
      case K::Int2: return arrow::uint16();
      case K::MediumInt:
      case K::Int:
      case K::Int4:
      case K::Integer: return arrow::uint32();
      case K::BigInt:
      case K::Int8:
      case K::Int64: return arrow::uint64();
      default: break;  // DECIMAL UNSIGNED and the like: the signed type's range is a superset
    }
  }
  switch (type.kind) {
    case K::Boolean:
    case K::Bool: return arrow::boolean();
    case K::TinyInt: return arrow::int8();
    case K::SmallInt:
    case K::Int2: return arrow::int16();
    case K::MediumInt:
    case K::Int:
    case K::Int4:
    case K::Integer: return arrow::int32();
    case K::BigInt:
    case K::Int8:
    case K::Int64: return arrow::int64();
    case K::Real:
    case K::Float4: return arrow::float32();
    case K::Float:
      if (type.precision && *type.precision <= 24) return arrow::float32();
      return arrow::float64();
    case K::Float8:
    case K::Float64:
    case K::Double:
    case K::DoublePrecision: return arrow::float64();
    case K::Numeric:
    case K::Decimal:
    case K::Dec:
    case K::BigNumeric: {
      if (!type.precision) return arrow::decimal128(38, 10);
      uint64_t p = *type.precision;
      int64_t s = type.scale.value_or(0);
      if (p < 1 || p > 38 || s < 0 || s > static_cast<int64_t>(p)) {
        return Err(HearthError::plan(fmt::format("Decimal precision {} and scale {} are out of range", p, s)));
      }
      return arrow::decimal128(static_cast<int32_t>(p), static_cast<int32_t>(s));
    }
    case K::Char:
    case K::Character:
    case K::Varchar:
    case K::CharacterVarying:
    case K::Nchar:
    case K::Nvarchar:
    case K::Text:
    case K::String:
    case K::Clob: return arrow::utf8();
    case K::Binary:
    case K::Varbinary:
    case K::Bytea:
    case K::Bytes:
    case K::Blob: return arrow::binary();
    case K::Date: return arrow::date32();
    case K::Time: return arrow::time64(arrow::TimeUnit::Nanosecond);
    case K::Timestamp:
    case K::TimestampNtz:
    case K::Datetime:
    case K::Datetime2:
      // Microseconds, as warehouses keep them: 64 bits hold years 1 to
      // 9999 (nanoseconds end in 2262, before the usual open-end date).
      if (type.timezone == sp::TimezoneInfo::WithTimeZone) return arrow::timestamp(arrow::TimeUnit::Microsecond, "+00:00");
      return arrow::timestamp(arrow::TimeUnit::Microsecond);
    case K::Timestamptz:
    case K::TimestampTz:
    case K::TimestampLtz: return arrow::timestamp(arrow::TimeUnit::Microsecond, "+00:00");
    case K::Interval: return arrow::interval(arrow::IntervalUnit::MonthDayNano);
    default: break;
  }
  std::string name = type.kind == K::Custom && !type.custom_name.parts.empty() ? type.custom_name.parts.back().value
                                                                              : std::string("this");
  return Err(HearthError::not_implemented(fmt::format("Unsupported SQL type {}", name)));
}

// ---------------------------------------------------------------------------
// Planner

namespace {

// Where an ORDER BY item points: an output column of the select list, or an
// expression over the query's input.
struct OrderItem {
  std::optional<size_t> output;
  ExprPtr expr;
  bool asc = true;
  bool nulls_first = false;
};

ExprPtr strip_alias(const ExprPtr& e) { return unalias(e); }

}  // namespace

struct SqlToRel::Impl {
  const ContextProvider& provider;
  bool normalize;
  size_t depth = 0;
  size_t next_placeholder = 0;
  std::vector<std::map<std::string, LogicalPlanPtr>> cte_scopes;
  // Schemas of the enclosing queries, innermost last, for correlated columns.
  std::vector<QualifiedSchemaPtr> outer_schemas;
  // Outer references met while planning the current subquery.
  std::vector<std::vector<ExprPtr>> outer_refs;
  // Select-list aliases visible to HAVING and ORDER BY.
  const std::vector<std::pair<std::string, ExprPtr>>* alias_fallback = nullptr;
  const std::vector<sp::NamedWindow>* named_windows = nullptr;
  // Join columns that USING / NATURAL merged: an unqualified * lists them
  // once, from the side that keeps them.
  std::set<Column> merged_join_columns;

  explicit Impl(const ContextProvider& p) : provider(p), normalize(p.options().enable_ident_normalization) {}

  // Makes select-list aliases resolvable while HAVING and ORDER BY are read.
  struct AliasScope {
    AliasScope(Impl& i, const std::vector<std::pair<std::string, ExprPtr>>* aliases)
        : impl(i), saved(i.alias_fallback) {
      impl.alias_fallback = aliases;
    }
    ~AliasScope() { impl.alias_fallback = saved; }
    Impl& impl;
    const std::vector<std::pair<std::string, ExprPtr>>* saved;
  };

  struct Depth {
    explicit Depth(Impl& i) : impl(i) { ++impl.depth; }
    ~Depth() { --impl.depth; }
    bool too_deep() const { return impl.depth > kMaxTreeDepth; }
    Impl& impl;
  };

  std::string ident(const sp::Ident& id) const {
    if (id.quote_style || !normalize) return id.value;
    return ascii_lower(id.value);
  }

  Result<TableReference> table_ref(const sp::ObjectName& name) const {
    const auto& p = name.parts;
    switch (p.size()) {
      case 1: return TableReference::bare(ident(p[0]));
      case 2: return TableReference::partial(ident(p[0]), ident(p[1]));
      case 3: return TableReference::full(ident(p[0]), ident(p[1]), ident(p[2]));
      default:
        return Err(HearthError::plan(fmt::format("Table name has {} parts; at most three are allowed", p.size())));
    }
  }

  // ---- queries ----

  Result<LogicalPlanPtr> query(const sp::Query& q) {
    Depth guard(*this);
    if (guard.too_deep()) return Err(too_deep_error());
    cte_scopes.emplace_back();
    auto result = query_inner(q);
    cte_scopes.pop_back();
    return result;
  }

  Result<LogicalPlanPtr> query_inner(const sp::Query& q) {
    if (q.with) {
      if (q.with->recursive) return Err(HearthError::not_implemented("Recursive CTEs are not supported"));
      for (const auto& cte : q.with->ctes) {
        std::string name = ident(cte.alias.name);
        if (cte_scopes.back().count(name)) {
          return Err(HearthError::plan(fmt::format("WITH query name \"{}\" specified more than once", name)));
        }
        QUAYSIDE_ASSIGN_OR_RETURN(auto plan, query(*cte.query));
        QUAYSIDE_ASSIGN_OR_RETURN(plan, apply_column_aliases(plan, cte.alias.columns));
        QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(SubqueryAlias{plan, TableReference::bare(name)}));
        cte_scopes.back()[name] = plan;
      }
    }
    LogicalPlanPtr plan;
    if (auto* sel = q.body->as<sp::Select>()) {
      QUAYSIDE_ASSIGN_OR_RETURN(plan, select(*sel, q.order_by));
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(plan, set_expr(*q.body));
      if (!q.order_by.empty()) {
        std::vector<SortExpr> sorts;
        for (const auto& ob : q.order_by) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto item, order_item(ob, nullptr, *plan->schema()));
          ExprPtr e = item.output ? col(plan->schema()->at(*item.output).column()) : item.expr;
          sorts.push_back({e, item.asc, item.nulls_first});
        }
        QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Sort{std::move(sorts), plan, std::nullopt}));
      }
    }
    return limit(plan, q);
  }

  Result<std::optional<size_t>> non_negative(const sp::Expr& e, const char* what) {
    if (auto* l = e.as<sp::Literal>()) {
      if (l->value.kind == sp::ValueKind::Null) return std::optional<size_t>();
      if (l->value.kind == sp::ValueKind::Number) {
        size_t v = 0;
        const auto& t = l->value.text;
        auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec == std::errc() && ptr == t.data() + t.size()) return std::optional<size_t>(v);
      }
    }
    return Err(HearthError::plan(fmt::format("{} must be a non-negative integer", what)));
  }

  Result<LogicalPlanPtr> limit(LogicalPlanPtr plan, const sp::Query& q) {
    if (q.fetch) return Err(HearthError::not_implemented("FETCH FIRST is not supported; use LIMIT"));
    std::optional<size_t> fetch;
    size_t skip = 0;
    if (q.limit) {
      QUAYSIDE_ASSIGN_OR_RETURN(fetch, non_negative(*q.limit, "LIMIT"));
    }
    if (q.offset) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto o, non_negative(q.offset->value, "OFFSET"));
      skip = o.value_or(0);
    }
    if (!fetch && skip == 0) return plan;
    return LogicalPlan::make(Limit{skip, fetch, plan});
  }

  Result<LogicalPlanPtr> apply_column_aliases(const LogicalPlanPtr& plan, const std::vector<sp::Ident>& columns) {
    if (columns.empty()) return plan;
    const auto& s = *plan->schema();
    if (columns.size() > s.size()) {
      return Err(HearthError::plan(fmt::format("Source table contains {} columns but only {} names given", s.size(),
                                               columns.size())));
    }
    std::vector<ExprPtr> exprs;
    for (size_t i = 0; i < s.size(); ++i) {
      auto c = col(s.at(i).column());
      exprs.push_back(i < columns.size() ? alias(c, ident(columns[i])) : c);
    }
    return LogicalPlan::make(Projection{std::move(exprs), plan});
  }

  Result<LogicalPlanPtr> set_expr(const sp::SetExpr& body) {
    Depth guard(*this);
    if (guard.too_deep()) return Err(too_deep_error());
    if (auto* sel = body.as<sp::Select>()) return select(*sel, {});
    if (auto* q = body.as<sp::Box<sp::Query>>()) return query(**q);
    if (auto* v = body.as<sp::Values>()) {
      std::vector<std::vector<ExprPtr>> rows;
      for (const auto& row : v->rows) {
        std::vector<ExprPtr> out;
        for (const auto& e : row) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(e, *QualifiedSchema::empty()));
          out.push_back(std::move(x));
        }
        rows.push_back(std::move(out));
      }
      return PlanBuilder::values(std::move(rows)).build();
    }
    const auto& op = std::get<sp::SetOperation>(body.node);
    if (op.op != sp::SetOperator::Union) {
      return Err(HearthError::not_implemented("EXCEPT and INTERSECT are not supported"));
    }
    if (op.quantifier == sp::SetQuantifier::ByName || op.quantifier == sp::SetQuantifier::AllByName) {
      return Err(HearthError::not_implemented("UNION BY NAME is not supported"));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto left, set_expr(*op.left));
    QUAYSIDE_ASSIGN_OR_RETURN(auto right, set_expr(*op.right));
    if (left->schema()->size() != right->schema()->size()) {
      return Err(HearthError::plan(fmt::format(
          "UNION queries have different number of columns: left has {} columns whereas right has {} columns",
          left->schema()->size(), right->schema()->size())));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto u, LogicalPlan::make(Union{{left, right}}));
    if (op.quantifier == sp::SetQuantifier::All) return u;
    return LogicalPlan::make(Distinct{u});
  }

  // ---- FROM ----

  Result<LogicalPlanPtr> from(const std::vector<sp::TableWithJoins>& items) {
    if (items.empty()) return PlanBuilder::empty(true).build();
    QUAYSIDE_ASSIGN_OR_RETURN(auto plan, table_with_joins(items[0]));
    for (size_t i = 1; i < items.size(); ++i) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto right, table_with_joins(items[i]));
      QUAYSIDE_ASSIGN_OR_RETURN(plan, PlanBuilder::from(plan).cross_join(right).build());
    }
    return plan;
  }

  Result<LogicalPlanPtr> table_with_joins(const sp::TableWithJoins& twj) {
    Depth guard(*this);
    if (guard.too_deep()) return Err(too_deep_error());
    QUAYSIDE_ASSIGN_OR_RETURN(auto left, table_factor(twj.relation));
    for (const auto& j : twj.joins) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto right, table_factor(j.relation));
      QUAYSIDE_ASSIGN_OR_RETURN(left, join(left, right, j));
    }
    return left;
  }

  Result<LogicalPlanPtr> with_alias(LogicalPlanPtr plan, const std::optional<sp::TableAlias>& a) {
    if (!a) return plan;
    QUAYSIDE_ASSIGN_OR_RETURN(plan, apply_column_aliases(plan, a->columns));
    return LogicalPlan::make(SubqueryAlias{plan, TableReference::bare(ident(a->name))});
  }

  Result<LogicalPlanPtr> table_factor(const sp::TableFactor& f) {
    if (auto* t = f.as<sp::TableFactorTable>()) {
      if (t->args) return Err(HearthError::not_implemented("Table functions are not supported"));
      QUAYSIDE_ASSIGN_OR_RETURN(auto ref, table_ref(t->name));
      if (ref.is_bare()) {
        for (auto it = cte_scopes.rbegin(); it != cte_scopes.rend(); ++it) {
          auto found = it->find(ref.table());
          if (found != it->end()) return with_alias(found->second, t->alias);
        }
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto source, provider.get_table_source(ref));
      QUAYSIDE_ASSIGN_OR_RETURN(auto scan, PlanBuilder::scan(ref, source).build());
      return with_alias(scan, t->alias);
    }
    if (auto* d = f.as<sp::TableFactorDerived>()) {
      if (d->lateral) return Err(HearthError::not_implemented("LATERAL subqueries are not supported"));
      QUAYSIDE_ASSIGN_OR_RETURN(auto plan, query(*d->subquery));
      return with_alias(plan, d->alias);
    }
    if (auto* n = f.as<sp::TableFactorNestedJoin>()) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto plan, table_with_joins(*n->table_with_joins));
      return with_alias(plan, n->alias);
    }
    return Err(HearthError::not_implemented("This kind of FROM item is not supported"));
  }

  // The first column of `e` (in `expr_columns` order) that `s` does not
  // resolve, found without collecting the columns; `seen` tells whether `e`
  // has any column. Deeper than the planner's nesting limit it answers
  // nullopt, and callers take the collecting way.
  struct ColumnScan {
    const Column* unresolved = nullptr;
    bool seen = false;
  };
  static std::optional<ColumnScan> scan_columns(const Expr& e, const QualifiedSchema& s) {
    ColumnScan out;
    bool too_deep = false;
    auto walk = [&](auto& self, const Expr& x, size_t depth) -> bool {
      if (depth > kMaxTreeDepth) {
        too_deep = true;
        return true;
      }
      if (auto* c = x.as<Column>()) {
        out.seen = true;
        if (!s.has_column(*c)) {
          out.unresolved = c;
          return true;
        }
        return false;
      }
      return x.any_child([&](const ExprPtr& child) { return self(self, *child, depth + 1); });
    };
    walk(walk, e, 0);
    if (too_deep) return std::nullopt;
    return out;
  }

  static bool all_columns_in(const ExprPtr& e, const QualifiedSchema& s) {
    if (auto scan = scan_columns(*e, s)) return scan->seen && !scan->unresolved;
    auto cols = expr_columns(e);
    if (cols.empty()) return false;
    for (const auto& c : cols) {
      if (!s.has_column(c)) return false;
    }
    return true;
  }

  Result<LogicalPlanPtr> join(const LogicalPlanPtr& left, const LogicalPlanPtr& right, const sp::Join& j) {
    JoinType type = JoinType::Inner;
    switch (j.kind) {
      case sp::JoinKind::Inner:
      case sp::JoinKind::Cross: type = JoinType::Inner; break;
      case sp::JoinKind::LeftOuter: type = JoinType::Left; break;
      case sp::JoinKind::RightOuter: type = JoinType::Right; break;
      case sp::JoinKind::FullOuter: type = JoinType::Full; break;
      case sp::JoinKind::LeftSemi: type = JoinType::LeftSemi; break;
      case sp::JoinKind::RightSemi: type = JoinType::RightSemi; break;
      case sp::JoinKind::LeftAnti: type = JoinType::LeftAnti; break;
      case sp::JoinKind::RightAnti: type = JoinType::RightAnti; break;
      default: return Err(HearthError::not_implemented("APPLY joins are not supported"));
    }
    const auto& c = j.constraint;
    const auto& ls = *left->schema();
    const auto& rs = *right->schema();
    switch (c.kind) {
      case sp::JoinConstraint::Kind::None:
        if (j.kind != sp::JoinKind::Inner && j.kind != sp::JoinKind::Cross) {
          return Err(HearthError::plan("This join needs an ON or USING condition"));
        }
        return PlanBuilder::from(left).cross_join(right).build();
      case sp::JoinConstraint::Kind::On: {
        QUAYSIDE_ASSIGN_OR_RETURN(auto both, ls.join(rs));
        QUAYSIDE_ASSIGN_OR_RETURN(auto cond, expr(*c.on, *both));
        std::vector<std::pair<ExprPtr, ExprPtr>> keys;
        std::vector<ExprPtr> rest;
        for (const auto& part : split_conjunction(cond)) {
          auto* b = part->as<BinaryExpr>();
          if (b && b->op == Operator::Eq) {
            if (all_columns_in(b->left, ls) && all_columns_in(b->right, rs)) {
              keys.emplace_back(b->left, b->right);
              continue;
            }
            if (all_columns_in(b->left, rs) && all_columns_in(b->right, ls)) {
              keys.emplace_back(b->right, b->left);
              continue;
            }
          }
          rest.push_back(part);
        }
        Join node{left, right, std::move(keys), conjunction(rest), type, JoinConstraint::On, false};
        // An inner join's schema is the two sides side by side: the schema
        // the condition was resolved against.
        if (type == JoinType::Inner) return LogicalPlan::make_with_schema(std::move(node), std::move(both));
        return LogicalPlan::make(std::move(node));
      }
      case sp::JoinConstraint::Kind::Using:
      case sp::JoinConstraint::Kind::Natural: {
        std::vector<std::string> names;
        if (c.kind == sp::JoinConstraint::Kind::Using) {
          for (const auto& id : c.using_columns) names.push_back(ident(id));
        } else {
          for (const auto& f : ls.fields()) {
            if (!rs.indices_with_unqualified_name(f.field->name()).empty()) names.push_back(f.field->name());
          }
          if (names.empty()) return PlanBuilder::from(left).cross_join(right).build();
        }
        std::vector<std::pair<ExprPtr, ExprPtr>> keys;
        for (const auto& n : names) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto li, ls.index_of_column(Column(n)));
          QUAYSIDE_ASSIGN_OR_RETURN(auto ri, rs.index_of_column(Column(n)));
          keys.emplace_back(col(ls.at(li).column()), col(rs.at(ri).column()));
          if (type == JoinType::Right) {
            merged_join_columns.insert(ls.at(li).column());
          } else if (type != JoinType::Full) {
            merged_join_columns.insert(rs.at(ri).column());
          }
        }
        return LogicalPlan::make(Join{left, right, std::move(keys), nullptr, type, JoinConstraint::Using, false});
      }
    }
    return Err(HearthError::internal("unknown join constraint"));
  }

  // ---- SELECT ----

  Result<std::vector<ExprPtr>> select_list(const sp::Select& sel, const QualifiedSchema& s, bool has_from) {
    std::vector<ExprPtr> out;
    for (const auto& item : sel.projection) {
      switch (item.kind) {
        case sp::SelectItem::Kind::Expr: {
          QUAYSIDE_ASSIGN_OR_RETURN(auto e, expr(*item.expr, s));
          if (item.alias) e = alias(e, ident(*item.alias));
          out.push_back(std::move(e));
          break;
        }
        case sp::SelectItem::Kind::Wildcard:
        case sp::SelectItem::Kind::QualifiedWildcard: {
          if (!has_from) return Err(HearthError::plan("SELECT * with no tables specified is not valid"));
          std::optional<TableReference> q;
          if (item.kind == sp::SelectItem::Kind::QualifiedWildcard) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto r, table_ref(item.qualifier));
            q = r;
          }
          std::set<std::string> skip;
          for (const auto& id : item.options.except) skip.insert(ident(id));
          for (const auto& id : item.options.exclude) skip.insert(ident(id));
          size_t added = 0;
          for (const auto& f : s.fields()) {
            if (q && !(f.qualifier && q->resolves_to(*f.qualifier))) continue;
            if (skip.count(f.field->name())) continue;
            if (!q && merged_join_columns.count(f.column())) continue;
            out.push_back(col(f.column()));
            ++added;
          }
          if (q && added == 0) return Err(HearthError::plan(fmt::format("Invalid qualifier {}", q->to_string())));
          break;
        }
      }
    }
    return out;
  }

  Result<OrderItem> order_item(const sp::OrderByExpr& ob, const std::vector<ExprPtr>* select_exprs,
                               const QualifiedSchema& s) {
    OrderItem item;
    item.asc = ob.asc.value_or(true);
    item.nulls_first = ob.nulls_first.value_or(!item.asc);
    size_t width = select_exprs ? select_exprs->size() : s.size();
    if (auto* l = ob.expr.as<sp::Literal>(); l && l->value.kind == sp::ValueKind::Number) {
      size_t k = 0;
      const auto& t = l->value.text;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), k);
      if (ec != std::errc() || ptr != t.data() + t.size() || k < 1 || k > width) {
        return Err(HearthError::plan(fmt::format("Order by column number {} is out of range: the select list has {}",
                                                 t, width)));
      }
      item.output = k - 1;
      return item;
    }
    if (select_exprs) {
      if (auto* id = ob.expr.as<sp::Identifier>()) {
        std::string name = ident(id->ident);
        for (size_t i = 0; i < select_exprs->size(); ++i) {
          auto* a = (*select_exprs)[i]->as<Alias>();
          if (a && a->name == name) {
            item.output = i;
            return item;
          }
        }
      }
    }
    QUAYSIDE_ASSIGN_OR_RETURN(item.expr, expr(ob.expr, s));
    return item;
  }

  Result<ExprPtr> group_item(const sp::Expr& g, const std::vector<ExprPtr>& select_exprs, const QualifiedSchema& s) {
    if (auto* l = g.as<sp::Literal>(); l && l->value.kind == sp::ValueKind::Number) {
      size_t k = 0;
      const auto& t = l->value.text;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), k);
      if (ec != std::errc() || ptr != t.data() + t.size() || k < 1 || k > select_exprs.size()) {
        return Err(HearthError::plan(
            fmt::format("GROUP BY position {} is not in select list: the select list has {}", t, select_exprs.size())));
      }
      return strip_alias(select_exprs[k - 1]);
    }
    if (auto* id = g.as<sp::Identifier>()) {
      std::string name = ident(id->ident);
      if (!s.has_column(Column(name))) {
        for (const auto& e : select_exprs) {
          auto* a = e->as<Alias>();
          if (a && a->name == name) return strip_alias(e);
        }
      }
    }
    auto sets_of = [&](const std::vector<std::vector<sp::Expr>>& sets) -> Result<std::vector<std::vector<ExprPtr>>> {
      std::vector<std::vector<ExprPtr>> out;
      for (const auto& set : sets) {
        std::vector<ExprPtr> members;
        for (const auto& m : set) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto e, expr(m, s));
          members.push_back(std::move(e));
        }
        out.push_back(std::move(members));
      }
      return out;
    };
    // Dialects without grouping syntax read ROLLUP (a) and CUBE (a) as calls.
    if (auto* f = g.as<sp::Function>(); f && f->name.parts.size() == 1 && !f->over) {
      std::string fname = ascii_lower(f->name.parts[0].value);
      if (fname == "rollup" || fname == "cube") {
        std::vector<ExprPtr> members;
        for (const auto& a : f->args.list.args) {
          const sp::Expr* m = a.value.expr();
          if (!m) return Err(HearthError::plan(fmt::format("Invalid {} member", fname)));
          QUAYSIDE_ASSIGN_OR_RETURN(auto e, expr(*m, s));
          members.push_back(std::move(e));
        }
        return make_expr(GroupingSet{fname == "rollup" ? GroupingSet::Kind::Rollup : GroupingSet::Kind::Cube,
                                     {std::move(members)}});
      }
    }
    if (auto* gs = g.as<sp::GroupingSets>()) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto sets, sets_of(gs->sets));
      return make_expr(GroupingSet{GroupingSet::Kind::GroupingSets, std::move(sets)});
    }
    if (auto* r = g.as<sp::Rollup>()) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto sets, sets_of(r->sets));
      std::vector<ExprPtr> flat;
      for (auto& set : sets) flat.insert(flat.end(), set.begin(), set.end());
      return make_expr(GroupingSet{GroupingSet::Kind::Rollup, {std::move(flat)}});
    }
    if (auto* c = g.as<sp::Cube>()) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto sets, sets_of(c->sets));
      std::vector<ExprPtr> flat;
      for (auto& set : sets) flat.insert(flat.end(), set.begin(), set.end());
      return make_expr(GroupingSet{GroupingSet::Kind::Cube, {std::move(flat)}});
    }
    return expr(g, s);
  }

  // Every distinct sub-expression of a kind, in first-seen order; does not
  // look inside matches.
  template <typename Node>
  static Result<std::vector<ExprPtr>> collect(const std::vector<ExprPtr>& exprs) {
    std::vector<ExprPtr> out;
    for (const auto& e : exprs) {
      if (!e) continue;
      QUAYSIDE_TRY(visit_expr(e, [&](const ExprPtr& x) -> Result<TreeNodeRecursion> {
        if (!x->is<Node>()) return TreeNodeRecursion::Continue;
        bool seen = false;
        for (const auto& o : out) seen = seen || o->equals(*x);
        if (!seen) out.push_back(x);
        return TreeNodeRecursion::Jump;
      }));
    }
    return out;
  }

  // Replaces each occurrence of one of `targets` by a column of the node
  // that computes it.
  static Result<ExprPtr> rebase(const ExprPtr& e, const std::vector<ExprPtr>& targets) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, transform_down(e, [&](const ExprPtr& x) -> Result<Transformed<ExprPtr>> {
      for (const auto& t : targets) {
        if (x->equals(*t)) {
          if (x->is<Column>()) return Transformed<ExprPtr>{x, false, TreeNodeRecursion::Jump};
          return Transformed<ExprPtr>{col(t->output_column()), true, TreeNodeRecursion::Jump};
        }
      }
      return Transformed<ExprPtr>::no(x);
    }));
    return r.data;
  }

  static Status check_resolvable(const ExprPtr& e, const QualifiedSchema& s, const char* clause) {
    if (auto scan = scan_columns(*e, s); scan && !scan->unresolved) return Unit{};
    for (const auto& c : expr_columns(e)) {
      if (!s.has_column(c)) {
        std::string valid;
        for (const auto& f : s.fields()) valid += (valid.empty() ? "" : ", ") + f.qualified_name();
        return Err(HearthError::plan(fmt::format(
            "{} references non-aggregate values: Expression {} could not be resolved from available columns: {}",
            clause, c.flat_name(), valid)));
      }
    }
    return Unit{};
  }

  Result<LogicalPlanPtr> select(const sp::Select& sel, const std::vector<sp::OrderByExpr>& order_by) {
    Depth guard(*this);
    if (guard.too_deep()) return Err(too_deep_error());
    if (sel.top) return Err(HearthError::not_implemented("TOP is not supported; use LIMIT"));
    if (sel.qualify) return Err(HearthError::not_implemented("QUALIFY is not supported"));
    if (sel.distinct && !sel.distinct->on.empty()) return Err(HearthError::not_implemented("DISTINCT ON is not supported"));
    if (sel.group_by.all || sel.group_by.with_rollup || sel.group_by.with_cube) {
      return Err(HearthError::not_implemented("This GROUP BY form is not supported"));
    }
    const std::vector<sp::NamedWindow>* saved_windows = named_windows;
    std::set<Column> saved_merged = std::move(merged_join_columns);
    merged_join_columns.clear();
    named_windows = &sel.named_windows;
    auto result = select_inner(sel, order_by);
    named_windows = saved_windows;
    merged_join_columns = std::move(saved_merged);
    return result;
  }

  Result<LogicalPlanPtr> select_inner(const sp::Select& sel, const std::vector<sp::OrderByExpr>& order_by) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto plan, from(sel.from));
    QualifiedSchemaPtr input = plan->schema();
    if (sel.selection) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto pred, expr(*sel.selection, *input));
      QUAYSIDE_ASSIGN_OR_RETURN(auto aggs, collect<AggregateFunction>({pred}));
      if (!aggs.empty()) return Err(HearthError::plan("Aggregate functions are not allowed in the WHERE clause"));
      QUAYSIDE_ASSIGN_OR_RETURN(auto windows, collect<WindowFunction>({pred}));
      if (!windows.empty()) return Err(HearthError::plan("Window functions are not allowed in the WHERE clause"));
      QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Filter{pred, plan}));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto select_exprs, select_list(sel, *input, !sel.from.empty()));

    // Aliases of the select list, for HAVING and ORDER BY.
    std::vector<std::pair<std::string, ExprPtr>> aliases;
    for (const auto& e : select_exprs) {
      if (auto* a = e->as<Alias>()) aliases.emplace_back(a->name, a->expr);
    }
    ExprPtr having;
    std::vector<OrderItem> order;
    {
      AliasScope scope(*this, &aliases);
      if (sel.having) {
        QUAYSIDE_ASSIGN_OR_RETURN(having, expr(*sel.having, *input));
      }
      for (const auto& ob : order_by) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto item, order_item(ob, &select_exprs, *input));
        order.push_back(std::move(item));
      }
    }

    std::vector<ExprPtr> group_exprs;
    for (const auto& g : sel.group_by.exprs) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto e, group_item(g, select_exprs, *input));
      group_exprs.push_back(std::move(e));
    }

    std::vector<ExprPtr> scan_for_aggs = select_exprs;
    scan_for_aggs.push_back(having);
    for (const auto& o : order) scan_for_aggs.push_back(o.expr);
    QUAYSIDE_ASSIGN_OR_RETURN(auto aggregates, collect<AggregateFunction>(scan_for_aggs));

    if (!group_exprs.empty() || !aggregates.empty()) {
      QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Aggregate{plan, group_exprs, aggregates}));
      std::vector<ExprPtr> targets;
      for (const auto& g : group_exprs) {
        if (auto* gs = g->as<GroupingSet>()) {
          for (const auto& m : gs->distinct_exprs()) targets.push_back(m);
        } else {
          targets.push_back(g);
        }
      }
      targets.insert(targets.end(), aggregates.begin(), aggregates.end());
      const auto& agg_schema = *plan->schema();
      for (auto& e : select_exprs) {
        QUAYSIDE_ASSIGN_OR_RETURN(e, rebase(e, targets));
        QUAYSIDE_TRY(check_resolvable(e, agg_schema, "Projection"));
      }
      if (having) {
        QUAYSIDE_ASSIGN_OR_RETURN(having, rebase(having, targets));
        QUAYSIDE_TRY(check_resolvable(having, agg_schema, "HAVING clause"));
        QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Filter{having, plan}));
      }
      for (auto& o : order) {
        if (!o.expr) continue;
        QUAYSIDE_ASSIGN_OR_RETURN(o.expr, rebase(o.expr, targets));
        QUAYSIDE_TRY(check_resolvable(o.expr, agg_schema, "ORDER BY clause"));
      }
    } else if (having) {
      return Err(HearthError::plan("HAVING needs GROUP BY or an aggregate function"));
    }

    std::vector<ExprPtr> scan_for_windows = select_exprs;
    for (const auto& o : order) scan_for_windows.push_back(o.expr);
    QUAYSIDE_ASSIGN_OR_RETURN(auto windows, collect<WindowFunction>(scan_for_windows));
    if (!windows.empty()) {
      QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Window{plan, windows}));
      for (auto& e : select_exprs) {
        QUAYSIDE_ASSIGN_OR_RETURN(e, rebase(e, windows));
      }
      for (auto& o : order) {
        if (o.expr) {
          QUAYSIDE_ASSIGN_OR_RETURN(o.expr, rebase(o.expr, windows));
        }
      }
    }

    // ORDER BY items that are select expressions point at their output;
    // others may need input columns carried through the projection.
    const size_t visible = select_exprs.size();
    std::vector<ExprPtr> projected = select_exprs;
    bool distinct = sel.distinct.has_value();
    for (auto& o : order) {
      if (o.output) continue;
      for (size_t i = 0; i < visible; ++i) {
        if (strip_alias(select_exprs[i])->equals(*o.expr)) {
          o.output = i;
          break;
        }
      }
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto proj_schema, projection_schema(projected, *plan->schema()));
    for (auto& o : order) {
      if (o.output) continue;
      for (const auto& c : expr_columns(o.expr)) {
        if (proj_schema->has_column(c)) continue;
        if (distinct) {
          return Err(HearthError::plan("For SELECT DISTINCT, ORDER BY expressions must appear in select list"));
        }
        bool already = false;
        for (const auto& p : projected) already = already || (p->is<Column>() && *p->as<Column>() == c);
        if (!already) projected.push_back(col(c));
      }
    }
    QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Projection{projected, plan}));
    if (distinct) {
      QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Distinct{plan}));
    }
    if (!order.empty()) {
      std::vector<SortExpr> sorts;
      for (const auto& o : order) {
        ExprPtr e = o.output ? col(plan->schema()->at(*o.output).column()) : o.expr;
        sorts.push_back({e, o.asc, o.nulls_first});
      }
      QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Sort{std::move(sorts), plan, std::nullopt}));
    }
    if (projected.size() > visible) {
      std::vector<ExprPtr> keep;
      for (size_t i = 0; i < visible; ++i) keep.push_back(col(plan->schema()->at(i).column()));
      QUAYSIDE_ASSIGN_OR_RETURN(plan, LogicalPlan::make(Projection{std::move(keep), plan}));
    }
    return plan;
  }

  // ---- expressions ----

  Result<ExprPtr> column(Column c, const QualifiedSchema& s) {
    auto idx = s.index_of_column(c);
    // Columns are written fully qualified, as the schema names them.
    if (idx) return col(s.at(*idx).column());
    if (idx.error().schema_kind() == SchemaErrorKind::AmbiguousReference) return Err(std::move(idx).error());
    if (alias_fallback && !c.relation()) {
      for (const auto& [name, e] : *alias_fallback) {
        if (name == c.name()) return e;
      }
    }
    for (auto it = outer_schemas.rbegin(); it != outer_schemas.rend(); ++it) {
      auto outer = (*it)->index_of_column(c);
      if (outer) {
        const auto& f = (*it)->at(*outer);
        auto ref = outer_col(f.field->type(), f.column());
        if (!outer_refs.empty()) outer_refs.back().push_back(ref);
        return ref;
      }
    }
    return Err(std::move(idx).error());
  }

  Result<ScalarValue> number(const std::string& text, bool negative) {
    std::string t = negative ? "-" + text : text;
    bool integral = t.find_first_of(".eE") == std::string::npos;
    if (integral) {
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc() && ptr == t.data() + t.size()) return ScalarValue::int64(v);
      uint64_t u = 0;
      auto [p2, e2] = std::from_chars(t.data(), t.data() + t.size(), u);
      if (e2 == std::errc() && p2 == t.data() + t.size()) return ScalarValue::uint64(u);
      auto d = ScalarValue::utf8(t).cast_to(arrow::decimal128(38, 0));
      if (d) return *d;
    }
    // A number with a point and no exponent is exact, as warehouses read
    // it: 0.06 is Decimal128(2, 2), 100.00 is Decimal128(5, 2).
    if (t.find_first_of("eE") == std::string::npos) {
      if (auto d = decimal_literal_type(t)) {
        auto v = ScalarValue::utf8(t).cast_to(*d);
        if (v) return *v;
      }
    }
    auto f = ScalarValue::utf8(t).cast_to(arrow::float64());
    if (!f) return Err(HearthError::plan(fmt::format("Cannot parse {} as a number", t)));
    return *f;
  }

  Result<ExprPtr> value(const sp::Value& v) {
    using K = sp::ValueKind;
    switch (v.kind) {
      case K::Number: {
        QUAYSIDE_ASSIGN_OR_RETURN(auto n, number(v.text, false));
        return lit(std::move(n));
      }
      case K::Boolean: return lit(v.text == "true");
      case K::Null: return null_lit();
      case K::Placeholder: {
        std::string id = v.text;
        if (id == "?") {
          id = fmt::format("${}", ++next_placeholder);
        } else if (!id.empty() && (id[0] == ':' || id[0] == '@')) {
          id = "$" + id.substr(1);
        }
        return placeholder(id);
      }
      case K::HexString:
      case K::SingleQuotedByteString:
      case K::DoubleQuotedByteString: return lit(ScalarValue(arrow::binary(), v.text));
      default:
        if (v.is_string()) return lit(v.text);
        return Err(HearthError::not_implemented("Unsupported literal"));
    }
  }

  static std::optional<Operator> binary_operator(sp::BinaryOperator op) {
    using B = sp::BinaryOperator;
    switch (op) {
      case B::Plus: return Operator::Plus;
      case B::Minus: return Operator::Minus;
      case B::Multiply: return Operator::Multiply;
      case B::Divide: return Operator::Divide;
      case B::Modulo: return Operator::Modulo;
      case B::StringConcat: return Operator::StringConcat;
      case B::Gt: return Operator::Gt;
      case B::Lt: return Operator::Lt;
      case B::GtEq: return Operator::GtEq;
      case B::LtEq: return Operator::LtEq;
      case B::Eq: return Operator::Eq;
      case B::NotEq: return Operator::NotEq;
      case B::And: return Operator::And;
      case B::Or: return Operator::Or;
      case B::BitwiseOr: return Operator::BitwiseOr;
      case B::BitwiseAnd: return Operator::BitwiseAnd;
      case B::BitwiseXor: return Operator::BitwiseXor;
      case B::ShiftLeft: return Operator::BitwiseShiftLeft;
      case B::ShiftRight: return Operator::BitwiseShiftRight;
      case B::PGRegexMatch: return Operator::RegexMatch;
      case B::PGRegexIMatch: return Operator::RegexIMatch;
      case B::PGRegexNotMatch: return Operator::RegexNotMatch;
      case B::PGRegexNotIMatch: return Operator::RegexNotIMatch;
      case B::PGLikeMatch: return Operator::LikeMatch;
      case B::PGILikeMatch: return Operator::ILikeMatch;
      case B::PGNotLikeMatch: return Operator::NotLikeMatch;
      case B::PGNotILikeMatch: return Operator::NotILikeMatch;
      default: return std::nullopt;
    }
  }

  // A placeholder compared with a typed expression takes its type.
  static ExprPtr typed_placeholder(const ExprPtr& maybe, const ExprPtr& other, const QualifiedSchema& s) {
    auto* p = maybe->as<Placeholder>();
    if (!p || p->type) return maybe;
    auto t = other->get_type(s);
    if (!t || (*t)->id() == arrow::TypeId::Null) return maybe;
    return placeholder(p->id, *t);
  }

  Result<std::vector<ExprPtr>> exprs(const std::vector<sp::Expr>& in, const QualifiedSchema& s) {
    std::vector<ExprPtr> out;
    out.reserve(in.size());
    for (const auto& e : in) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(e, s));
      out.push_back(std::move(x));
    }
    return out;
  }

  Result<Subquery> subquery(const sp::Query& q, const QualifiedSchema& s) {
    outer_schemas.push_back(std::make_shared<QualifiedSchema>(s));
    outer_refs.emplace_back();
    auto plan = query(q);
    auto refs = std::move(outer_refs.back());
    outer_refs.pop_back();
    outer_schemas.pop_back();
    if (!plan) return Err(std::move(plan).error());
    return Subquery{*plan, std::move(refs)};
  }

  Result<std::vector<SortExpr>> sort_exprs(const std::vector<sp::OrderByExpr>& in, const QualifiedSchema& s) {
    std::vector<SortExpr> out;
    for (const auto& ob : in) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto e, expr(ob.expr, s));
      bool asc = ob.asc.value_or(true);
      out.push_back({std::move(e), asc, ob.nulls_first.value_or(!asc)});
    }
    return out;
  }

  Result<WindowFrameBound> frame_bound(const sp::WindowFrameBound& b, const QualifiedSchema& s) {
    WindowFrameBound out;
    switch (b.kind) {
      case sp::WindowFrameBound::Kind::CurrentRow: out.kind = WindowFrameBound::Kind::CurrentRow; return out;
      case sp::WindowFrameBound::Kind::Preceding: out.kind = WindowFrameBound::Kind::Preceding; break;
      case sp::WindowFrameBound::Kind::Following: out.kind = WindowFrameBound::Kind::Following; break;
    }
    if (b.offset) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto e, expr(**b.offset, s));
      auto* l = e->as<Literal>();
      if (!l || l->value.is_null()) return Err(HearthError::plan("A window frame offset must be a literal"));
      out.offset = l->value;
    }
    return out;
  }

  Result<ExprPtr> window_call(const sp::Function& f, const std::string& name, std::vector<ExprPtr> args,
                              const QualifiedSchema& s) {
    const sp::WindowSpec* spec = nullptr;
    sp::WindowSpec merged;
    if (auto* named = std::get_if<sp::Ident>(&f.over->node)) {
      std::string wanted = ident(*named);
      if (named_windows) {
        for (const auto& w : *named_windows) {
          if (ident(w.name) == wanted) spec = &w.spec;
        }
      }
      if (!spec) return Err(HearthError::plan(fmt::format("The window {} is not defined", wanted)));
    } else {
      spec = &std::get<sp::WindowSpec>(f.over->node);
    }
    if (spec->window_name) {
      std::string base = ident(*spec->window_name);
      const sp::WindowSpec* base_spec = nullptr;
      if (named_windows) {
        for (const auto& w : *named_windows) {
          if (ident(w.name) == base) base_spec = &w.spec;
        }
      }
      if (!base_spec) return Err(HearthError::plan(fmt::format("The window {} is not defined", base)));
      merged = *base_spec;
      if (!spec->order_by.empty()) merged.order_by = spec->order_by;
      if (spec->frame) merged.frame = spec->frame;
      spec = &merged;
    }
    WindowFunction w;
    if (auto wf = provider.get_window_meta(name)) {
      w.func = wf;
    } else if (auto af = provider.get_aggregate_meta(name)) {
      w.func = af;
    } else {
      return Err(HearthError::plan(fmt::format("Invalid function '{}'", name)));
    }
    w.args = std::move(args);
    QUAYSIDE_ASSIGN_OR_RETURN(w.partition_by, exprs(spec->partition_by, s));
    QUAYSIDE_ASSIGN_OR_RETURN(w.order_by, sort_exprs(spec->order_by, s));
    if (spec->frame) {
      const auto& fr = *spec->frame;
      w.frame.units = fr.units == sp::WindowFrameUnits::Rows    ? WindowFrame::Units::Rows
                      : fr.units == sp::WindowFrameUnits::Range ? WindowFrame::Units::Range
                                                                : WindowFrame::Units::Groups;
      QUAYSIDE_ASSIGN_OR_RETURN(w.frame.start, frame_bound(fr.start, s));
      if (fr.end) {
        QUAYSIDE_ASSIGN_OR_RETURN(w.frame.end, frame_bound(*fr.end, s));
      } else {
        w.frame.end = {WindowFrameBound::Kind::CurrentRow, std::nullopt};
      }
    } else if (w.order_by.empty()) {
      w.frame = {WindowFrame::Units::Rows,
                 {WindowFrameBound::Kind::Preceding, std::nullopt},
                 {WindowFrameBound::Kind::Following, std::nullopt}};
    }
    if (f.null_treatment) {
      w.null_treatment = *f.null_treatment == sp::NullTreatment::IgnoreNulls ? NullTreatment::IgnoreNulls
                                                                            : NullTreatment::RespectNulls;
    }
    return make_expr(std::move(w));
  }

  Result<ExprPtr> function(const sp::Function& f, const QualifiedSchema& s) {
    if (f.name.parts.size() != 1) {
      return Err(HearthError::not_implemented("Qualified function names are not supported"));
    }
    std::string name = ident(f.name.parts[0]);
    if (f.args.kind == sp::FunctionArguments::Kind::Subquery) {
      return Err(HearthError::not_implemented("A subquery as function argument is not supported"));
    }
    const auto& list = f.args.list;
    std::vector<ExprPtr> args;
    for (const auto& a : list.args) {
      if (!a.is_plain()) return Err(HearthError::not_implemented("Named function arguments are not supported"));
      if (const sp::Expr* e = a.value.expr()) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*e, s));
        args.push_back(std::move(x));
      } else if (std::holds_alternative<sp::Wildcard>(a.value.node) && name == "count") {
        args.push_back(make_expr(Wildcard{}));
      } else {
        return Err(HearthError::plan(fmt::format("A wildcard is not a valid argument of {}", name)));
      }
    }
    if (list.limit) return Err(HearthError::not_implemented("LIMIT inside a function call is not supported"));
    auto null_treatment = f.null_treatment ? f.null_treatment : list.null_treatment;

    if (f.over) {
      if (f.filter) return Err(HearthError::not_implemented("FILTER on a window function is not supported"));
      return window_call(f, name, std::move(args), s);
    }
    if (auto agg = provider.get_aggregate_meta(name)) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto nested, collect<AggregateFunction>(args));
      if (!nested.empty()) return Err(HearthError::plan("Aggregate function calls cannot be nested"));
      AggregateFunction a;
      a.func = agg;
      a.args = std::move(args);
      a.distinct = list.duplicate_treatment == sp::DuplicateTreatment::Distinct;
      if (f.filter) {
        QUAYSIDE_ASSIGN_OR_RETURN(a.filter, expr(**f.filter, s));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(a.order_by, sort_exprs(list.order_by.empty() ? f.within_group : list.order_by, s));
      if (null_treatment) {
        a.null_treatment = *null_treatment == sp::NullTreatment::IgnoreNulls ? NullTreatment::IgnoreNulls
                                                                            : NullTreatment::RespectNulls;
      }
      return make_expr(std::move(a));
    }
    if (auto scalar = provider.get_function_meta(name)) {
      if (list.duplicate_treatment == sp::DuplicateTreatment::Distinct || f.filter || !list.order_by.empty()) {
        return Err(HearthError::plan(fmt::format("DISTINCT, FILTER and ORDER BY only apply to aggregate functions, "
                                                 "not to {}",
                                                 name)));
      }
      return scalar_fn(scalar, std::move(args));
    }
    if (provider.get_window_meta(name)) {
      return Err(HearthError::plan(fmt::format("Window function {} needs an OVER clause", name)));
    }
    return Err(HearthError::plan(fmt::format("Invalid function '{}'", name)));
  }

  Result<ExprPtr> call(const std::string& name, std::vector<ExprPtr> args) {
    auto f = provider.get_function_meta(name);
    if (!f) return Err(HearthError::plan(fmt::format("Invalid function '{}'", name)));
    return scalar_fn(f, std::move(args));
  }

  Result<ExprPtr> expr(const sp::Expr& e, const QualifiedSchema& s) {
    Depth guard(*this);
    if (guard.too_deep()) return Err(too_deep_error());
    return sp::visit_expr_node(
        [&](const auto& n) -> Result<ExprPtr> {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, sp::Identifier>) {
            return column(Column(ident(n.ident)), s);
          } else if constexpr (std::is_same_v<T, sp::CompoundIdentifier>) {
            const auto& p = n.parts;
            std::string name = ident(p.back());
            switch (p.size()) {
              case 2: {
                // The common case, a column of one table in scope, resolves
                // without building the qualifier.
                std::string table = ident(p[0]);
                if (auto i = s.unique_index_in_table(table, name)) return col(s.at(*i).column());
                return column(Column(TableReference::bare(std::move(table)), name), s);
              }
              case 3: return column(Column(TableReference::partial(ident(p[0]), ident(p[1])), name), s);
              case 4:
                return column(Column(TableReference::full(ident(p[0]), ident(p[1]), ident(p[2])), name), s);
              default: return Err(HearthError::not_implemented("Nested field access is not supported"));
            }
          } else if constexpr (std::is_same_v<T, sp::Literal>) {
            return value(n.value);
          } else if constexpr (std::is_same_v<T, sp::TypedString>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto t, sql_type_to_arrow(n.type));
            return cast(lit(n.value.text), t);
          } else if constexpr (std::is_same_v<T, sp::BinaryOp>) {
            auto op = binary_operator(n.op);
            if (!op) {
              return Err(HearthError::not_implemented(
                  fmt::format("Unsupported SQL binary operator: `{}`{}", sp::to_sql(e), e.span.start.to_string())));
            }
            QUAYSIDE_ASSIGN_OR_RETURN(auto l, expr(*n.left, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto r, expr(*n.right, s));
            l = typed_placeholder(l, r, s);
            r = typed_placeholder(r, l, s);
            return binary(l, *op, r);
          } else if constexpr (std::is_same_v<T, sp::UnaryOp>) {
            switch (n.op) {
              case sp::UnaryOperator::Plus: return expr(*n.expr, s);
              case sp::UnaryOperator::Not: {
                QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
                return not_(x);
              }
              case sp::UnaryOperator::Minus: {
                // -1.5 stays the negation of the literal 1.5, as rules that
                // look for numeric literals expect; only a value that fits
                // Int64 just when negative (its minimum) becomes one literal.
                if (auto* l = n.expr->template as<sp::Literal>(); l && l->value.kind == sp::ValueKind::Number) {
                  QUAYSIDE_ASSIGN_OR_RETURN(auto positive, number(l->value.text, false));
                  QUAYSIDE_ASSIGN_OR_RETURN(auto negated, number(l->value.text, true));
                  if (!positive.type()->equals(*negated.type()) && negated.type()->id() == arrow::TypeId::Int64) {
                    return lit(std::move(negated));
                  }
                  return negative(lit(std::move(positive)));
                }
                QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
                return negative(x);
              }
              default:
                return Err(HearthError::not_implemented(
                    fmt::format("Unsupported SQL unary operator: `{}`{}", sp::to_sql(e), e.span.start.to_string())));
            }
          } else if constexpr (std::is_same_v<T, sp::Nested>) {
            return expr(*n.expr, s);
          } else if constexpr (std::is_same_v<T, sp::IsCheck>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            UnaryOp op = UnaryOp::IsNull;
            switch (n.test) {
              case sp::IsTest::Null: op = n.negated ? UnaryOp::IsNotNull : UnaryOp::IsNull; break;
              case sp::IsTest::True: op = n.negated ? UnaryOp::IsNotTrue : UnaryOp::IsTrue; break;
              case sp::IsTest::False: op = n.negated ? UnaryOp::IsNotFalse : UnaryOp::IsFalse; break;
              case sp::IsTest::Unknown: op = n.negated ? UnaryOp::IsNotUnknown : UnaryOp::IsUnknown; break;
            }
            return unary(op, x);
          } else if constexpr (std::is_same_v<T, sp::IsDistinctFrom>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto l, expr(*n.left, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto r, expr(*n.right, s));
            return binary(l, n.negated ? Operator::IsNotDistinctFrom : Operator::IsDistinctFrom, r);
          } else if constexpr (std::is_same_v<T, sp::InList>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto items, exprs(n.list, s));
            for (auto& item : items) item = typed_placeholder(item, x, s);
            return in_list(x, std::move(items), n.negated);
          } else if constexpr (std::is_same_v<T, sp::InSubquery>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto sub, subquery(*n.subquery, s));
            return make_expr(InSubquery{x, std::move(sub), n.negated});
          } else if constexpr (std::is_same_v<T, sp::Between>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto lo, expr(*n.low, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto hi, expr(*n.high, s));
            return between(x, typed_placeholder(lo, x, s), typed_placeholder(hi, x, s), n.negated);
          } else if constexpr (std::is_same_v<T, sp::Like>) {
            if (n.any) return Err(HearthError::not_implemented("LIKE ANY is not supported"));
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto p, expr(*n.pattern, s));
            if (auto* ph = p->template as<Placeholder>(); ph && !ph->type) p = placeholder(ph->id, arrow::utf8());
            std::optional<char> escape;
            if (n.escape) {
              if (n.escape->text.size() != 1) {
                return Err(HearthError::plan(fmt::format("Invalid escape character in LIKE expression: '{}'",
                                                         n.escape->text)));
              }
              escape = n.escape->text[0];
            }
            switch (n.kind) {
              case sp::LikeKind::Like:
              case sp::LikeKind::ILike:
                return make_expr(Like{n.negated, x, p, escape, n.kind == sp::LikeKind::ILike});
              case sp::LikeKind::SimilarTo: return make_expr(SimilarTo{n.negated, x, p, escape});
              default:
                return binary(x, n.negated ? Operator::RegexNotMatch : Operator::RegexMatch, p);
            }
          } else if constexpr (std::is_same_v<T, sp::Cast>) {
            if (n.format) return Err(HearthError::not_implemented("CAST with FORMAT is not supported"));
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto t, sql_type_to_arrow(n.type));
            if (n.kind == sp::CastKind::TryCast || n.kind == sp::CastKind::SafeCast) return try_cast(x, t);
            // An explicit cast of an untyped placeholder gives it its type
            // ($1::int); a TRY_CAST leaves it open.
            if (auto* p = x->template as<Placeholder>(); p && !p->type) x = placeholder(p->id, t);
            return cast(x, t);
          } else if constexpr (std::is_same_v<T, sp::Extract>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            return call("date_part", {lit(ascii_lower(n.field)), x});
          } else if constexpr (std::is_same_v<T, sp::Substring>) {
            std::vector<ExprPtr> args;
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            args.push_back(x);
            if (n.from) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto from, expr(**n.from, s));
              args.push_back(from);
            } else {
              args.push_back(lit(1));
            }
            if (n.length) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto len, expr(**n.length, s));
              args.push_back(len);
            }
            return call("substr", std::move(args));
          } else if constexpr (std::is_same_v<T, sp::Trim>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto x, expr(*n.expr, s));
            std::vector<ExprPtr> args{x};
            if (n.what) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto w, expr(**n.what, s));
              args.push_back(w);
            } else if (!n.characters.empty()) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto w, expr(n.characters[0], s));
              args.push_back(w);
            }
            const char* fn = !n.where || *n.where == sp::TrimWhere::Both ? "btrim"
                             : *n.where == sp::TrimWhere::Leading        ? "ltrim"
                                                                         : "rtrim";
            return call(fn, std::move(args));
          } else if constexpr (std::is_same_v<T, sp::Position>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto needle, expr(*n.expr, s));
            QUAYSIDE_ASSIGN_OR_RETURN(auto hay, expr(*n.in, s));
            return call("strpos", {hay, needle});
          } else if constexpr (std::is_same_v<T, sp::Function>) {
            return function(n, s);
          } else if constexpr (std::is_same_v<T, sp::Case>) {
            Case c;
            if (n.operand) {
              QUAYSIDE_ASSIGN_OR_RETURN(c.expr, expr(**n.operand, s));
            }
            for (const auto& w : n.whens) {
              QUAYSIDE_ASSIGN_OR_RETURN(auto cond, expr(*w.condition, s));
              QUAYSIDE_ASSIGN_OR_RETURN(auto res, expr(*w.result, s));
              c.when_then.emplace_back(std::move(cond), std::move(res));
            }
            if (n.else_result) {
              QUAYSIDE_ASSIGN_OR_RETURN(c.else_expr, expr(**n.else_result, s));
            }
            return make_expr(std::move(c));
          } else if constexpr (std::is_same_v<T, sp::Exists>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto sub, subquery(*n.subquery, s));
            return make_expr(Exists{std::move(sub), n.negated});
          } else if constexpr (std::is_same_v<T, sp::Subquery>) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto sub, subquery(*n.query, s));
            if (sub.plan->schema()->size() != 1) {
              return Err(HearthError::plan(fmt::format("Scalar subquery should only return one column, but found {}",
                                                       sub.plan->schema()->size())));
            }
            return make_expr(ScalarSubquery{std::move(sub)});
          } else if constexpr (std::is_same_v<T, sp::Interval>) {
            return interval(n);
          } else if constexpr (std::is_same_v<T, sp::GroupingSets> || std::is_same_v<T, sp::Rollup> ||
                               std::is_same_v<T, sp::Cube>) {
            return Err(HearthError::plan("GROUPING SETS, ROLLUP and CUBE are only allowed in GROUP BY"));
          } else {
            return Err(HearthError::not_implemented(
                fmt::format("Unsupported SQL expression: {} `{}`{}", expr_kind_name<T>(), sp::to_sql(e),
                            e.span.start.to_string())));
          }
        },
        e);
  }

  // INTERVAL '90' DAY, INTERVAL '1 hour', INTERVAL 3 MONTH: a constant
  // Interval(MonthDayNano).
  Result<ExprPtr> interval(const sp::Interval& n) {
    const sp::Expr* v = n.value.get();
    bool negative = false;
    if (auto* u = v->as<sp::UnaryOp>(); u && u->op == sp::UnaryOperator::Minus) {
      negative = true;
      v = u->expr.get();
    }
    auto* l = v->as<sp::Literal>();
    if (!l || !(l->value.is_string() || l->value.kind == sp::ValueKind::Number)) {
      return Err(HearthError::plan(fmt::format("The value of an INTERVAL must be a text or number constant, not `{}`{}",
                                               sp::to_sql(*n.value), n.value->span.start.to_string())));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto parts, parse_interval(l->value.text, n.leading_field, n.last_field));
    if (negative) {
      QUAYSIDE_ASSIGN_OR_RETURN(parts, negate_interval(parts));
    }
    return lit(interval_scalar(parts));
  }

  // A readable name of a syntax-tree expression kind, for errors.
  template <typename T>
  static const char* expr_kind_name() {
    if constexpr (std::is_same_v<T, sp::InUnnest>) return "IN UNNEST";
    else if constexpr (std::is_same_v<T, sp::Convert>) return "CONVERT";
    else if constexpr (std::is_same_v<T, sp::Overlay>) return "OVERLAY";
    else if constexpr (std::is_same_v<T, sp::Collate>) return "COLLATE";
    else if constexpr (std::is_same_v<T, sp::AtTimeZone>) return "AT TIME ZONE";
    else if constexpr (std::is_same_v<T, sp::AnyAll>) return "ANY/ALL";
    else if constexpr (std::is_same_v<T, sp::Tuple>) return "row constructor";
    else if constexpr (std::is_same_v<T, sp::Array>) return "ARRAY";
    else if constexpr (std::is_same_v<T, sp::StructLiteral>) return "STRUCT";
    else if constexpr (std::is_same_v<T, sp::Named>) return "named expression";
    else if constexpr (std::is_same_v<T, sp::Subscript>) return "subscript";
    else if constexpr (std::is_same_v<T, sp::FieldAccess>) return "field access";
    else if constexpr (std::is_same_v<T, sp::Lambda>) return "lambda";
    else if constexpr (std::is_same_v<T, sp::OuterJoinMarker>) return "outer join marker (+)";
    else return "expression";
  }
};

SqlToRel::SqlToRel(const ContextProvider& provider) : impl_(std::make_unique<Impl>(provider)) {}
SqlToRel::~SqlToRel() = default;

Result<LogicalPlanPtr> SqlToRel::statement_to_plan(const sp::Statement& statement) {
  if (!statement.is_query() || !statement.query) {
    return Err(HearthError::not_implemented(
        fmt::format("Unsupported SQL statement: {}", sp::statement_kind_name(statement.kind))));
  }
  return impl_->query(*statement.query);
}

Result<LogicalPlanPtr> SqlToRel::query_to_plan(const sp::Query& query) { return impl_->query(query); }

Result<ExprPtr> SqlToRel::sql_to_expr(const sp::Expr& expr, const QualifiedSchema& schema) {
  return impl_->expr(expr, schema);
}

Result<LogicalPlanPtr> plan_sql(std::string_view sql, const ContextProvider& provider, const sp::Dialect& dialect) {
  auto parsed = sp::Parser::parse_sql(dialect, sql);
  if (!parsed) return Err(HearthError::sql(parsed.error().message));
  if (parsed->size() != 1) {
    return Err(HearthError::plan(fmt::format("Expected exactly one statement, got {}", parsed->size())));
  }
  SqlToRel planner(provider);
  return planner.statement_to_plan((*parsed)[0]);
}

namespace {

class TableCollector final : public sp::Visitor {
 public:
  explicit TableCollector(bool normalize) : normalize_(normalize) {}
  sp::VisitAction pre_visit_query(const sp::Query& q) override {
    if (q.with) {
      for (const auto& cte : q.with->ctes) ctes_.insert(name(cte.alias.name));
    }
    return sp::VisitAction::Continue;
  }
  sp::VisitAction pre_visit_relation(const sp::ObjectName& n) override {
    const auto& p = n.parts;
    std::optional<TableReference> ref;
    if (p.size() == 1) ref = TableReference::bare(name(p[0]));
    if (p.size() == 2) ref = TableReference::partial(name(p[0]), name(p[1]));
    if (p.size() == 3) ref = TableReference::full(name(p[0]), name(p[1]), name(p[2]));
    if (ref && std::find(refs_.begin(), refs_.end(), *ref) == refs_.end()) refs_.push_back(*ref);
    return sp::VisitAction::Continue;
  }
  std::vector<TableReference> result() const {
    std::vector<TableReference> out;
    for (const auto& r : refs_) {
      if (r.is_bare() && ctes_.count(r.table())) continue;
      out.push_back(r);
    }
    return out;
  }

 private:
  std::string name(const sp::Ident& id) const {
    return id.quote_style || !normalize_ ? id.value : ascii_lower(id.value);
  }
  bool normalize_;
  std::set<std::string> ctes_;
  std::vector<TableReference> refs_;
};

}  // namespace

std::vector<TableReference> collect_table_references(const sp::Statement& statement, bool normalize) {
  TableCollector collector(normalize);
  sp::walk(statement, collector);
  return collector.result();
}

}  // namespace quayside::hearth
