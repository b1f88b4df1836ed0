// Logical plans to SELECT statements. See unparser.h for the scope model.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "hearth/function_registry.h"
#include "hearth/rules.h"
#include "hearth/tree_node.h"
#include "hearth/unparser/fresh_stack.h"
#include "hearth/unparser/scope.h"
#include "hearth/unparser/unparser.h"
#include "sqlparser/visitor.h"

namespace quayside::hearth::unparser {

namespace sql = quayside::sqlparser;

void RelationBuilder::table(sql::ObjectName name, std::optional<sql::TableAlias> alias) {
  sql::TableFactorTable t;
  t.name = std::move(name);
  t.alias = std::move(alias);
  factor_ = sql::TableFactor(std::move(t));
}

void RelationBuilder::derived(sql::Query query, bool lateral, std::optional<sql::TableAlias> alias) {
  factor_ = sql::TableFactor(sql::TableFactorDerived{lateral, sql::Box<sql::Query>(std::move(query)), std::move(alias)});
}

namespace {

// The clauses of one SELECT in the order SQL evaluates them.
enum class Stage { From, Where, GroupBy, Having, Window, Distinct, OrderBy, Limit };

// One SELECT under construction, bottom-up: what the plan below the current
// node has placed, and how each output column of the current node reads.
struct SelectScope {
  std::vector<sql::TableWithJoins> from;
  std::optional<sql::Expr> where;
  std::vector<sql::Expr> group_by;
  std::optional<sql::Expr> having;
  bool has_aggregate = false;
  bool distinct = false;
  std::vector<sql::OrderByExpr> order_by;
  std::optional<uint64_t> limit;
  uint64_t offset = 0;
  std::optional<sql::With> with;
  // A set operation or VALUES in place of the SELECT.
  std::optional<sql::SetExpr> body;
  Stage stage = Stage::From;

  QualifiedSchemaPtr schema;          // output schema of the current node
  std::vector<OutputColumn> columns;  // one per schema field
};

sql::Expr and_exprs(std::optional<sql::Expr> a, sql::Expr b, bool pretty) {
  if (!a) return b;
  sql::Expr e = sql::Expr::binary(std::move(*a), sql::BinaryOperator::And, std::move(b));
  return pretty ? e : sql::Expr::nested(std::move(e));
}

std::string lower(std::string_view s) { return ascii_lower(s); }

// A literal as an ORDER BY or GROUP BY item: SQL reads an integer there as
// a select-list position, and many engines refuse other constants.
bool is_constant_key(const sql::Expr& e) {
  if (auto* n = e.as<sql::Nested>()) return is_constant_key(*n->expr);
  auto* lit = e.as<sql::Literal>();
  return lit && lit->value.kind != sql::ValueKind::Placeholder;
}

sql::Expr number(uint64_t n) { return sql::Expr::literal(sql::Value::number(std::to_string(n))); }

}  // namespace

class PlanWriter {
 public:
  static constexpr size_t kPlanLevelsPerStack = 64;

  explicit PlanWriter(Unparser& u) : u_(u) {}

  Result<sql::Query> query_of(const LogicalPlanPtr& plan) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto scope, write(plan));
    return finalize(std::move(scope), /*for_derived=*/false);
  }

 private:
  // Makes the scope's columns visible to expression conversion while alive.
  class ScopeGuard {
   public:
    ScopeGuard(Unparser& u, const QualifiedSchema& schema, const std::vector<OutputColumn>& columns) : u_(u) {
      scope_.schema = &schema;
      scope_.columns = &columns;
      u_.scopes_.push_back(&scope_);
    }
    ~ScopeGuard() { u_.scopes_.pop_back(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

   private:
    Unparser& u_;
    ColumnScope scope_;
  };

  class DepthGuard {
   public:
    explicit DepthGuard(Unparser& u) : u_(u) { ++u_.plan_depth_; }
    ~DepthGuard() { --u_.plan_depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Unparser& u_;
  };

  Result<SelectScope> write(const LogicalPlanPtr& plan) {
    DepthGuard guard(u_);
    if (u_.plan_depth_ > kMaxTreeDepth) return Err(too_deep_error());
    auto write_node = [&]() -> Result<SelectScope> {
      auto visit = [&] { return std::visit([&](const auto& n) { return node(*plan, n); }, plan->node()); };
      if (u_.isolate_nodes_ && u_.plan_depth_ > 1 && !keeps_scope_open(*plan)) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto s, visit());
        return derive(std::move(s), std::nullopt, true);
      }
      // The node's answer is passed on as it is, without a move of the scope.
      return visit();
    };
    if (u_.plan_depth_ % kPlanLevelsPerStack == 0) return with_fresh_stack(write_node);
    return write_node();
  }

  // In isolated mode, the nodes whose SELECT stays open for their parent:
  // leaves and aliases (already FROM items) and sorts (a limit above must
  // see the order).
  static bool keeps_scope_open(const LogicalPlan& plan) {
    return plan.is<TableScan>() || plan.is<SubqueryAlias>() || plan.is<Sort>() || plan.is<EmptyRelation>() ||
           plan.is<Values>() || plan.is<Extension>();
  }

  // Expressions of `plan` converted against the columns of `in`.
  Result<sql::Expr> convert(const LogicalPlan& plan, const SelectScope& in, const ExprPtr& e) {
    (void)plan;
    ScopeGuard g(u_, *in.schema, in.columns);
    return u_.expr_to_sql(*e);
  }

  // --- finishing a SELECT ---------------------------------------------------

  // Distinct names for the columns of a derived table ("a", "a__2", ...).
  static std::vector<std::string> unique_names(const std::vector<OutputColumn>& columns) {
    std::set<std::string> taken;
    std::vector<std::string> out;
    for (const auto& c : columns) {
      std::string name = *c.name;
      if (taken.count(lower(name))) {
        for (size_t n = 2;; ++n) {
          std::string candidate = fmt::format("{}__{}", *c.name, n);
          if (!taken.count(lower(candidate))) {
            name = candidate;
            break;
          }
        }
      }
      taken.insert(lower(name));
      out.push_back(std::move(name));
    }
    return out;
  }

  Result<sql::Query> finalize(SelectScope s, bool for_derived) {
    std::vector<std::string> names;
    if (for_derived) names = unique_names(s.columns);
    sql::Query q;
    q.with = std::move(s.with);
    if (s.body) {
      bool renames = false;
      for (size_t i = 0; i < s.columns.size(); ++i) {
        const std::string* id = s.columns[i].last_ident();
        const std::string& want = for_derived ? names[i] : *s.columns[i].name;
        if (!id || *id != want) renames = true;
      }
      if (renames) {
        // VALUES names its columns column1, ...; select them under the plan's names.
        QUAYSIDE_ASSIGN_OR_RETURN(auto derived, derive(std::move(s), std::nullopt, false));
        return finalize(std::move(derived), for_derived);
      }
      q.body = std::move(*s.body);
    } else {
      sql::Select sel;
      if (s.distinct) sel.distinct = sql::Distinct{};
      // Always the plan's columns by name: a table, an entity's SQL or a
      // derived table may yield more columns, or another order, than the
      // plan's schema, and a * would pass them all on.
      sel.projection.reserve(s.columns.size());
      for (size_t i = 0; i < s.columns.size(); ++i) {
        auto& c = s.columns[i];
        sql::SelectItem item;
        item.kind = sql::SelectItem::Kind::Expr;
        const std::string* id = c.last_ident();
        const std::string& name = for_derived ? names[i] : *c.name;
        bool needs_alias = for_derived ? (!id || *id != name) : (c.named && (!id || *id != name));
        if (needs_alias) {
          auto over = u_.dialect().col_alias_overrides(name);
          item.alias = u_.new_ident(over ? std::move(*over) : name);
        }
        item.expr = c.take_sql();
        sel.projection.push_back(std::move(item));
      }
      sel.from = std::move(s.from);
      sel.selection = std::move(s.where);
      sel.group_by.exprs = std::move(s.group_by);
      sel.having = std::move(s.having);
      q.body = sql::SetExpr(std::move(sel));
    }
    q.order_by = std::move(s.order_by);
    if (s.limit) q.limit = number(*s.limit);
    if (s.offset > 0) q.offset = sql::Offset{number(s.offset), sql::OffsetRows::None};
    return q;
  }

  std::optional<sql::Ident> alias_ident(std::optional<std::string> alias, bool force) {
    if (!alias && (force || u_.dialect().requires_derived_table_alias())) {
      alias = fmt::format("derived_{}", ++generated_aliases_);
    }
    if (!alias) return std::nullopt;
    return u_.new_ident(*alias);
  }

  // Wraps everything placed so far into a derived table and starts a new
  // SELECT over it.
  Result<SelectScope> derive(SelectScope in, std::optional<std::string> alias, bool force_alias) {
    std::vector<std::string> names;
    // Only the plan's names and flags are read back once `in` is consumed.
    std::vector<std::pair<const std::string*, bool>> old;
    old.reserve(in.columns.size());
    for (const auto& c : in.columns) old.emplace_back(c.name, c.named);
    QualifiedSchemaPtr schema = in.schema;
    sql::Query query;
    if (in.body) {
      // A set operation or VALUES goes in as it is; its columns keep the
      // names it gives them (the first branch's, or column1, ...).
      for (const auto& c : in.columns) {
        const std::string* id = c.last_ident();
        names.push_back(id ? *id : *c.name);
      }
      query.with = std::move(in.with);
      query.body = std::move(*in.body);
      query.order_by = std::move(in.order_by);
      if (in.limit) query.limit = number(*in.limit);
      if (in.offset > 0) query.offset = sql::Offset{number(in.offset), sql::OffsetRows::None};
    } else {
      names = unique_names(in.columns);
      QUAYSIDE_ASSIGN_OR_RETURN(query, finalize(std::move(in), /*for_derived=*/true));
    }
    auto ident = alias_ident(std::move(alias), force_alias || u_.alias_all_derived_);
    SelectScope out;
    out.schema = schema;
    std::optional<sql::TableAlias> table_alias;
    if (ident) table_alias = sql::TableAlias{*ident, {}};
    sql::TableWithJoins twj;
    twj.relation = sql::TableFactor(sql::TableFactorDerived{false, sql::Box<sql::Query>(std::move(query)), table_alias});
    out.from.push_back(std::move(twj));
    out.columns.reserve(old.size());
    for (size_t i = 0; i < old.size(); ++i) {
      bool named = old[i].second || names[i] != *old[i].first;
      sql::Expr e = ident ? sql::Expr::compound({*ident, u_.new_ident(names[i])})
                          : sql::Expr(sql::Identifier{u_.new_ident(names[i])});
      out.columns.push_back(OutputColumn{std::move(e), *old[i].first, named});
    }
    return out;
  }

  // --- nodes ------------------------------------------------------------------

  Result<SelectScope> node(const LogicalPlan& plan, const TableScan& n) {
    SelectScope s;
    auto qualifier = std::make_shared<const std::vector<sql::Ident>>(table_parts(n.table_name));
    sql::TableWithJoins twj;
    sql::TableFactorTable table;
    table.name = sql::ObjectName(*qualifier);
    twj.relation = sql::TableFactor(std::move(table));
    s.from.push_back(std::move(twj));
    // Columns keep their names by reference, so the scan's own are named
    // after the plan's fields: the source may hand out a new schema each
    // time (its fields serve only while the filters are written).
    const auto& output = plan.schema()->fields();
    auto column = [&](const arrow::FieldPtr& f, const std::string& name) {
      return OutputColumn::of_relation(qualifier, f->name(), u_.dialect().identifier_quote_style(f->name()), name);
    };
    // Without filters only the projected columns are ever read; a wide
    // table need not name all its columns.
    if (n.filters.empty()) {
      s.columns.reserve(output.size());
      for (const auto& f : output) s.columns.push_back(column(f.field, f.field->name()));
      if (n.fetch) {
        s.limit = *n.fetch;
        s.stage = Stage::Limit;
      }
      s.schema = plan.schema();
      return s;
    }
    auto source_schema = n.source->schema();
    std::vector<OutputColumn> all;
    all.reserve(source_schema->fields().size());
    for (const auto& f : source_schema->fields()) all.push_back(column(f, f->name()));
    {
      QUAYSIDE_ASSIGN_OR_RETURN(auto source, QualifiedSchema::from_arrow(source_schema, n.table_name));
      ScopeGuard g(u_, *source, all);
      for (const auto& f : n.filters) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto e, u_.expr_to_sql(*f));
        s.where = and_exprs(std::move(s.where), std::move(e), u_.pretty());
      }
      s.stage = Stage::Where;
    }
    s.columns.reserve(output.size());
    for (const auto& f : output) s.columns.push_back(column(f.field, f.field->name()));
    if (n.fetch) {
      s.limit = *n.fetch;
      s.stage = Stage::Limit;
    }
    s.schema = plan.schema();
    return s;
  }

  std::vector<sql::Ident> table_parts(const TableReference& ref) {
    std::vector<sql::Ident> out;
    auto parts = ref.parts();
    out.reserve(parts.size());
    for (auto& p : parts) out.push_back(u_.new_ident(std::move(p)));
    return out;
  }

  // The input column each expression reads when every expression is a
  // column of `schema` or an alias of one; nothing otherwise.
  static std::optional<std::vector<size_t>> picked_columns(const std::vector<ExprPtr>& exprs,
                                                           const QualifiedSchema& schema) {
    std::vector<size_t> out;
    out.reserve(exprs.size());
    for (const auto& e : exprs) {
      const Expr* x = e.get();
      if (auto* a = x->as<Alias>()) x = a->expr.get();
      auto* c = x->as<Column>();
      if (!c) return std::nullopt;
      auto idx = schema.maybe_index_of_column(*c);
      if (!idx) return std::nullopt;
      out.push_back(*idx);
    }
    return out;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Projection& n) {
    // The input's answer is updated in place and passed up (no move of the scope).
    Result<SelectScope> r = write(n.input);
    if (!r.ok()) return r;
    SelectScope& in = *r;
    bool must_derive = in.distinct || in.body.has_value();
    // Only computed input columns can be repeated; columns of a table never are.
    bool computed_input = std::any_of(in.columns.begin(), in.columns.end(),
                                      [](const OutputColumn& c) { return !c.is_simple(); });
    if (!must_derive && computed_input) {
      // Folding the projection repeats each input expression once per
      // reference; derive instead of repeating a computed one.
      std::map<size_t, int> uses;
      for (const auto& e : n.exprs) {
        for (const auto& c : expr_columns(e)) {
          if (auto idx = in.schema->maybe_index_of_column(c); idx && !in.columns[*idx].is_simple()) {
            if (++uses[*idx] > 1) must_derive = true;
          }
        }
      }
    }
    if (must_derive) {
      QUAYSIDE_ASSIGN_OR_RETURN(in, derive(std::move(in), std::nullopt, false));
    }
    std::vector<OutputColumn> columns;
    columns.reserve(n.exprs.size());
    if (auto picked = picked_columns(n.exprs, *in.schema)) {
      // Only picks and renames: each input column's SQL is taken over,
      // copied while a later expression still reads it.
      std::vector<size_t> last_use(in.columns.size(), 0);
      for (size_t i = 0; i < picked->size(); ++i) last_use[(*picked)[i]] = i;
      for (size_t i = 0; i < picked->size(); ++i) {
        auto& source = in.columns[(*picked)[i]];
        bool named = n.exprs[i]->is<Alias>() || source.named;
        OutputColumn column = last_use[(*picked)[i]] == i ? std::move(source) : source;
        column.name = &plan.schema()->field(i)->name();
        column.named = named;
        columns.push_back(std::move(column));
      }
      in.columns = std::move(columns);
      in.schema = plan.schema();
      return r;
    }
    {
      ScopeGuard g(u_, *in.schema, in.columns);
      for (size_t i = 0; i < n.exprs.size(); ++i) {
        const auto& e = n.exprs[i];
        QUAYSIDE_ASSIGN_OR_RETURN(auto sql_e, u_.expr_to_sql(*e));
        bool named = e->is<Alias>();
        if (auto* c = e->as<Column>()) {
          auto idx = in.schema->maybe_index_of_column(*c);
          if (idx) named = in.columns[*idx].named;
        }
        columns.push_back(OutputColumn{std::move(sql_e), plan.schema()->field(i)->name(), named});
      }
    }
    in.columns = std::move(columns);
    in.schema = plan.schema();
    return r;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Filter& n) {
    Result<SelectScope> r = write(n.input);
    if (!r.ok()) return r;
    SelectScope& in = *r;
    bool having = in.has_aggregate && (in.stage == Stage::GroupBy || in.stage == Stage::Having);
    bool where = !in.has_aggregate && in.stage <= Stage::Where;
    if (in.body || (!having && !where)) {
      QUAYSIDE_ASSIGN_OR_RETURN(in, derive(std::move(in), std::nullopt, false));
      having = false;
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto pred, convert(plan, in, n.predicate));
    if (having) {
      in.having = and_exprs(std::move(in.having), std::move(pred), u_.pretty());
      in.stage = Stage::Having;
    } else {
      in.where = and_exprs(std::move(in.where), std::move(pred), u_.pretty());
      in.stage = Stage::Where;
    }
    in.schema = plan.schema();
    return r;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Aggregate& n) {
    Result<SelectScope> r = write(n.input);
    if (!r.ok()) return r;
    SelectScope& in = *r;
    if (in.body || in.stage > Stage::Where || in.has_aggregate) {
      QUAYSIDE_ASSIGN_OR_RETURN(in, derive(std::move(in), std::nullopt, false));
    }
    std::vector<OutputColumn> columns;
    std::vector<sql::Expr> group_by;
    {
      ScopeGuard g(u_, *in.schema, in.columns);
      std::vector<ExprPtr> outputs;
      // A plain group key's SQL is its output column's too.
      std::vector<std::optional<sql::Expr>> converted;
      group_by.reserve(n.group_expr.size());
      for (const auto& e : n.group_expr) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto sql_e, u_.expr_to_sql(*e));
        if (auto* gs = e->as<GroupingSet>()) {
          for (auto& x : gs->distinct_exprs()) {
            outputs.push_back(x);
            converted.emplace_back();
          }
        } else {
          outputs.push_back(e);
          converted.emplace_back(sql_e);
        }
        group_by.push_back(std::move(sql_e));
      }
      outputs.insert(outputs.end(), n.aggr_expr.begin(), n.aggr_expr.end());
      if (outputs.size() != plan.schema()->size()) {
        return not_impl_err("Unsupported aggregate: its output columns do not match its expressions");
      }
      columns.reserve(outputs.size());
      for (size_t i = 0; i < outputs.size(); ++i) {
        std::optional<sql::Expr> sql_e;
        if (i < converted.size() && converted[i]) {
          sql_e = std::move(converted[i]);
        } else {
          QUAYSIDE_ASSIGN_OR_RETURN(sql_e, u_.expr_to_sql(*outputs[i]));
        }
        columns.push_back(OutputColumn{std::move(*sql_e), plan.schema()->field(i)->name(), outputs[i]->is<Alias>()});
      }
    }
    // Constant keys do not split groups: leave them out. When every key is
    // a constant the query still has one group per non-empty input, which
    // is an ungrouped aggregate that keeps no row for an empty input.
    bool grouped = !group_by.empty();
    std::erase_if(group_by, [](const sql::Expr& e) { return is_constant_key(e); });
    if (grouped && group_by.empty()) {
      sql::Function count_all;
      count_all.name = sql::ObjectName({sql::Ident("count")});
      count_all.args.list.args.push_back(sql::FunctionArg{std::nullopt, sql::FunctionArgOperator::RightArrow,
                                                          sql::FunctionArgExpr{sql::Wildcard{}}});
      in.having = u_.binary_to_sql(sql::Expr(std::move(count_all)), sql::BinaryOperator::Gt,
                                   sql::Expr::literal(sql::Value::number("0")));
    }
    in.group_by = std::move(group_by);
    in.columns = std::move(columns);
    in.has_aggregate = true;
    in.stage = Stage::GroupBy;
    in.schema = plan.schema();
    return r;
  }

  // Whether the SQL calls a window function (outside subqueries too).
  static bool calls_window(const sql::Expr& e) {
    bool found = false;
    sql::for_each_expr(e, [&](const sql::Expr& x) {
      if (auto* f = x.as<sql::Function>(); f && f->over) found = true;
      return found ? sql::VisitAction::Break : sql::VisitAction::Continue;
    });
    return found;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Window& n) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto in, write(n.input));
    // Window calls of one SELECT cannot read each other.
    bool reads_window = false;
    if (in.stage == Stage::Window) {
      for (const auto& e : n.window_expr) {
        for (const auto& c : expr_columns(e)) {
          auto idx = in.schema->maybe_index_of_column(c);
          reads_window = reads_window || (idx && in.columns[*idx].built() && calls_window(*in.columns[*idx].built()));
        }
      }
    }
    if (in.body || in.stage > Stage::Window || reads_window) {
      QUAYSIDE_ASSIGN_OR_RETURN(in, derive(std::move(in), std::nullopt, false));
    }
    std::vector<OutputColumn> added;
    {
      ScopeGuard g(u_, *in.schema, in.columns);
      size_t base = in.columns.size();
      for (size_t i = 0; i < n.window_expr.size(); ++i) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto sql_e, u_.expr_to_sql(*n.window_expr[i]));
        added.push_back(
            OutputColumn{std::move(sql_e), plan.schema()->field(base + i)->name(), n.window_expr[i]->is<Alias>()});
      }
    }
    for (auto& c : added) in.columns.push_back(std::move(c));
    in.stage = Stage::Window;
    in.schema = plan.schema();
    return in;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Sort& n) {
    Result<SelectScope> r = write(n.input);
    if (!r.ok()) return r;
    SelectScope& in = *r;
    if (in.stage >= Stage::OrderBy) {
      QUAYSIDE_ASSIGN_OR_RETURN(in, derive(std::move(in), std::nullopt, false));
    }
    {
      ScopeGuard g(u_, *in.schema, in.columns);
      for (const auto& s : n.exprs) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto o, u_.sort_to_sql(s));
        // A constant key orders nothing (and SQL would read it as a position).
        if (!is_constant_key(o.expr)) in.order_by.push_back(std::move(o));
      }
    }
    in.stage = Stage::OrderBy;
    if (n.fetch) {
      in.limit = *n.fetch;
      in.stage = Stage::Limit;
    }
    in.schema = plan.schema();
    return r;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Limit& n) {
    Result<SelectScope> r = write(n.input);
    if (!r.ok()) return r;
    SelectScope& in = *r;
    if (in.stage == Stage::Limit) {
      // OFFSET o1 LIMIT l1, then OFFSET s LIMIT f: one window over the same rows.
      std::optional<uint64_t> limit = n.fetch;
      if (in.limit) {
        uint64_t left = *in.limit > n.skip ? *in.limit - n.skip : 0;
        limit = limit ? std::min<uint64_t>(*limit, left) : left;
      }
      in.offset += n.skip;
      in.limit = limit;
    } else {
      in.offset = n.skip;
      if (n.fetch) in.limit = *n.fetch;
    }
    in.stage = Stage::Limit;
    in.schema = plan.schema();
    return r;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Distinct& n) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto in, write(n.input));
    if (in.body) {
      auto* op = in.body->as<sql::SetOperation>();
      if (op && op->quantifier == sql::SetQuantifier::All && in.order_by.empty() && !in.limit && in.offset == 0) {
        op->quantifier = sql::SetQuantifier::None;  // UNION ALL made distinct is UNION
        in.schema = plan.schema();
        return in;
      }
    }
    if (in.distinct) return in;
    if (in.body || in.stage > Stage::Window) {
      QUAYSIDE_ASSIGN_OR_RETURN(in, derive(std::move(in), std::nullopt, false));
    }
    in.distinct = true;
    in.stage = Stage::Distinct;
    in.schema = plan.schema();
    return in;
  }

  // A join input as one FROM item with joins. A side may keep its WHERE
  // when the join type lets the condition move above the join.
  // A derived table without alias is read through unqualified names, which
  // a join could make ambiguous.
  static bool has_unaliased_derived(const sql::TableWithJoins& twj) {
    auto unaliased = [](const sql::TableFactor& f) {
      auto* d = f.as<sql::TableFactorDerived>();
      return d && !d->alias;
    };
    if (unaliased(twj.relation)) return true;
    for (const auto& j : twj.joins) {
      if (unaliased(j.relation)) return true;
    }
    return false;
  }

  // `null_supplying`: the join pads this side with NULLs, so a computed
  // column (a literal, `x IS NULL`) must be computed below the join, where
  // the padding turns it into NULL too.
  // The side is turned into a derived table in place when it must be.
  Status join_side(SelectScope& side, bool keep_where, bool null_supplying = false) {
    bool plain = !side.body && side.from.size() == 1 && !has_unaliased_derived(side.from[0]) &&
                 (side.stage == Stage::From || (side.stage == Stage::Where && keep_where));
    if (plain && null_supplying) {
      for (const auto& c : side.columns) {
        if (!c.is_reference()) plain = false;
      }
    }
    if (!plain) {
      QUAYSIDE_ASSIGN_OR_RETURN(side, derive(std::move(side), std::nullopt, true));
    }
    return Unit{};
  }

  static sql::TableFactor as_factor(sql::TableWithJoins twj) {
    if (twj.joins.empty()) return std::move(twj.relation);
    return sql::TableFactor(sql::TableFactorNestedJoin{sql::Box<sql::TableWithJoins>(std::move(twj)), std::nullopt});
  }

  Result<std::optional<sql::Expr>> join_condition(const LogicalPlan& plan, const QualifiedSchema& schema,
                                                  const std::vector<OutputColumn>& columns, const Join& n) {
    (void)plan;
    ScopeGuard g(u_, schema, columns);
    std::optional<sql::Expr> cond;
    for (const auto& [l, r] : n.on) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto le, u_.expr_to_sql(*l));
      QUAYSIDE_ASSIGN_OR_RETURN(auto re, u_.expr_to_sql(*r));
      sql::Expr eq = n.null_equals_null
                         ? (u_.pretty() ? sql::Expr(sql::IsDistinctFrom{std::move(le), std::move(re), true})
                                        : sql::Expr::nested(sql::Expr(sql::IsDistinctFrom{std::move(le), std::move(re), true})))
                         : u_.binary_to_sql(std::move(le), sql::BinaryOperator::Eq, std::move(re));
      cond = and_exprs(std::move(cond), std::move(eq), u_.pretty());
    }
    if (n.filter) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto f, u_.expr_to_sql(*n.filter));
      cond = and_exprs(std::move(cond), std::move(f), u_.pretty());
    }
    return cond;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Join& n) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto left, write(n.left));
    QUAYSIDE_ASSIGN_OR_RETURN(auto right, write(n.right));
    switch (n.join_type) {
      case JoinType::LeftSemi:
      case JoinType::LeftAnti: return semi_join(plan, n, std::move(left), std::move(right), true);
      case JoinType::RightSemi:
      case JoinType::RightAnti: return semi_join(plan, n, std::move(right), std::move(left), false);
      default: break;
    }
    bool inner = n.join_type == JoinType::Inner;
    bool left_padded = n.join_type == JoinType::Right || n.join_type == JoinType::Full;
    bool right_padded = n.join_type == JoinType::Left || n.join_type == JoinType::Full;
    QUAYSIDE_TRY(join_side(left, inner || n.join_type == JoinType::Left, left_padded));
    QUAYSIDE_TRY(join_side(right, inner || n.join_type == JoinType::Right, right_padded));
    // The left side's columns stay where they are when its array has room.
    std::vector<OutputColumn> columns = std::move(left.columns);
    columns.insert(columns.end(), std::make_move_iterator(right.columns.begin()),
                   std::make_move_iterator(right.columns.end()));
    // The join's own schema lists both inputs' fields in this order.
    QualifiedSchemaPtr input_schema = plan.schema();
    if (input_schema->size() != left.schema->size() + right.schema->size()) {
      QUAYSIDE_ASSIGN_OR_RETURN(input_schema, left.schema->join(*right.schema));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto cond, join_condition(plan, *input_schema, columns, n));

    sql::Join join;
    join.relation = as_factor(std::move(right.from[0]));
    switch (n.join_type) {
      case JoinType::Left: join.kind = sql::JoinKind::LeftOuter; break;
      case JoinType::Right: join.kind = sql::JoinKind::RightOuter; break;
      case JoinType::Full: join.kind = sql::JoinKind::FullOuter; break;
      default: join.kind = sql::JoinKind::Inner; break;
    }
    if (cond) {
      join.constraint.kind = sql::JoinConstraint::Kind::On;
      join.constraint.on = std::move(cond);
    } else if (inner) {
      join.kind = sql::JoinKind::Cross;
    } else {
      join.constraint.kind = sql::JoinConstraint::Kind::On;
      join.constraint.on = sql::Expr::literal(sql::Value::boolean(true));
    }
    SelectScope out = std::move(left);
    out.from[0].joins.push_back(std::move(join));
    if (right.where) {
      out.where = and_exprs(std::move(out.where), std::move(*right.where), u_.pretty());
      out.stage = Stage::Where;
    }
    out.columns = std::move(columns);
    out.schema = plan.schema();
    return out;
  }

  // kept [NOT] EXISTS (SELECT 1 FROM other WHERE condition)
  Result<SelectScope> semi_join(const LogicalPlan& plan, const Join& n, SelectScope kept, SelectScope other,
                                bool kept_is_left) {
    if (kept.body || kept.stage > Stage::Where || kept.from.size() != 1 || has_unaliased_derived(kept.from[0])) {
      QUAYSIDE_ASSIGN_OR_RETURN(kept, derive(std::move(kept), std::nullopt, true));
    }
    QUAYSIDE_TRY(join_side(other, true));
    const SelectScope& l = kept_is_left ? kept : other;
    const SelectScope& r = kept_is_left ? other : kept;
    std::vector<OutputColumn> columns = l.columns;
    columns.insert(columns.end(), r.columns.begin(), r.columns.end());
    QUAYSIDE_ASSIGN_OR_RETURN(auto input_schema, l.schema->join(*r.schema));
    QUAYSIDE_ASSIGN_OR_RETURN(auto cond, join_condition(plan, *input_schema, columns, n));
    if (other.where) cond = and_exprs(std::move(cond), std::move(*other.where), u_.pretty());

    sql::Select sel;
    sql::SelectItem one;
    one.kind = sql::SelectItem::Kind::Expr;
    one.expr = sql::Expr::literal(sql::Value::number("1"));
    sel.projection.push_back(std::move(one));
    sel.from = std::move(other.from);
    sel.selection = std::move(cond);
    sql::Query q;
    q.body = sql::SetExpr(std::move(sel));
    bool anti = n.join_type == JoinType::LeftAnti || n.join_type == JoinType::RightAnti;
    kept.where = and_exprs(std::move(kept.where), sql::Expr(sql::Exists{std::move(q), anti}), u_.pretty());
    kept.stage = Stage::Where;
    kept.schema = plan.schema();
    return kept;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const CrossJoin& n) {
    Join j{n.left, n.right, {}, nullptr, JoinType::Inner, JoinConstraint::On, false};
    return node(plan, j);
  }

  Result<SelectScope> node(const LogicalPlan& plan, const SubqueryAlias& n) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto in, write(n.input));
    const std::string& alias = n.alias.table();
    // A plain table whose columns are its own: alias the table itself.
    if (!in.body && in.stage == Stage::From && in.from.size() == 1 && in.from[0].joins.empty()) {
      if (auto* table = in.from[0].relation.as<sql::TableFactorTable>(); table && !table->args) {
        bool plain_columns = std::all_of(in.columns.begin(), in.columns.end(),
                                         [](const OutputColumn& c) { return c.is_qualified_reference(); });
        if (plain_columns) {
          auto ident = std::make_shared<const std::vector<sql::Ident>>(1, u_.new_ident(alias));
          // alias.column in place of table.column.
          for (size_t i = 0; i < in.columns.size(); ++i) {
            auto& c = in.columns[i];
            c.requalify(ident);
            c.name = &plan.schema()->field(i)->name();
          }
          table->alias = sql::TableAlias{ident->front(), {}};
          in.schema = plan.schema();
          return in;
        }
      }
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto out, derive(std::move(in), alias, true));
    out.schema = plan.schema();
    return out;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Subquery& n) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto in, write(n.plan));
    in.schema = plan.schema();
    return in;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Union& n) {
    if (n.inputs.empty()) return internal_err("a union without inputs");
    std::optional<sql::SetExpr> body;
    std::vector<OutputColumn> columns;
    for (size_t i = 0; i < n.inputs.size(); ++i) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto branch, write(n.inputs[i]));
      if (i == 0) {
        auto names = unique_names(branch.columns);
        for (size_t k = 0; k < names.size(); ++k) {
          columns.push_back(OutputColumn{sql::Expr(sql::Identifier{u_.new_ident(names[k])}),
                                         plan.schema()->field(k)->name(), names[k] != plan.schema()->field(k)->name()});
        }
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto q, finalize(std::move(branch), /*for_derived=*/true));
      sql::SetExpr operand;
      bool plain = !q.with && q.order_by.empty() && !q.limit && !q.offset && q.body->as<sql::Select>();
      if (plain) {
        operand = std::move(*q.body);
      } else {
        operand = sql::SetExpr(sql::Box<sql::Query>(std::move(q)));
      }
      if (!body) {
        body = std::move(operand);
      } else {
        body = sql::SetExpr(sql::SetOperation{sql::SetOperator::Union, sql::SetQuantifier::All,
                                              sql::Box<sql::SetExpr>(std::move(*body)),
                                              sql::Box<sql::SetExpr>(std::move(operand))});
      }
    }
    SelectScope s;
    s.body = std::move(body);
    s.stage = Stage::Distinct;
    s.columns = std::move(columns);
    s.schema = plan.schema();
    return s;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const EmptyRelation& n) {
    SelectScope s;
    s.schema = plan.schema();
    for (const auto& f : plan.schema()->fields()) {
      sql::Expr null = sql::Expr::literal(sql::Value::null());
      if (f.field->type()->id() != arrow::TypeId::Null) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto t, u_.arrow_type_to_sql(*f.field->type()));
        null = sql::Expr::cast(std::move(null), std::move(t));
      }
      s.columns.push_back(OutputColumn{std::move(null), f.field->name(), true});
    }
    if (!n.produce_one_row) {
      s.where = sql::Expr::literal(sql::Value::boolean(false));
      s.stage = Stage::Where;
    }
    return s;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Values& n) {
    sql::Values values;
    for (const auto& row : n.rows) {
      std::vector<sql::Expr> items;
      for (const auto& e : row) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto x, u_.expr_to_sql(*e));
        items.push_back(std::move(x));
      }
      values.rows.push_back(std::move(items));
    }
    SelectScope s;
    s.body = sql::SetExpr(std::move(values));
    s.stage = Stage::Distinct;
    s.schema = plan.schema();
    for (size_t i = 0; i < plan.schema()->size(); ++i) {
      s.columns.push_back(OutputColumn{sql::Expr(sql::Identifier{u_.new_ident(fmt::format("column{}", i + 1))}),
                                       plan.schema()->field(i)->name(), true});
    }
    return s;
  }

  Result<SelectScope> node(const LogicalPlan& plan, const Extension& n) {
    QueryBuilder query;
    SelectBuilder select;
    RelationBuilder relation;
    bool handled = false;
    for (const auto& ext : u_.extensions_) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto answer, ext->unparse(*n.node, u_, &query, &select, &relation));
      if (answer == UnparseWithinStatement::Handled) {
        handled = true;
        break;
      }
    }
    if (!handled) return not_impl_err(fmt::format("Unsupported extension node: {}", n.node->name()));

    SelectScope s;
    s.schema = plan.schema();
    std::optional<sql::Ident> qualifier;
    std::vector<sql::Ident> table;
    if (relation.is_set()) {
      sql::TableFactor factor = *relation.take();
      if (auto* alias = factor.alias(); alias && *alias) {
        qualifier = (*alias)->name;
      } else if (auto* t = factor.as<sql::TableFactorTable>()) {
        table = t->name.parts;
      }
      sql::TableWithJoins twj;
      twj.relation = std::move(factor);
      s.from.push_back(std::move(twj));
    }
    for (const auto& f : plan.schema()->fields()) {
      sql::Ident col = u_.new_ident(f.field->name());
      sql::Expr e = qualifier        ? sql::Expr::compound({*qualifier, col})
                    : !table.empty() ? [&] {
                        auto parts = table;
                        parts.push_back(col);
                        return sql::Expr::compound(std::move(parts));
                      }()
                                     : sql::Expr(sql::Identifier{col});
      s.columns.push_back(OutputColumn{std::move(e), f.field->name(), false});
    }
    s.with = std::move(query.with());
    s.order_by = std::move(query.order_by());
    s.where = std::move(select.selection());
    s.group_by = std::move(select.group_by());
    s.having = std::move(select.having());
    s.distinct = select.distinct;
    if (s.where) s.stage = Stage::Where;
    if (!s.group_by.empty()) s.stage = Stage::GroupBy, s.has_aggregate = true;
    if (s.having) s.stage = Stage::Having;
    if (s.distinct) s.stage = Stage::Distinct;
    if (!s.order_by.empty()) s.stage = Stage::OrderBy;
    if (query.limit() || query.offset()) {
      // Limits set by an extension travel as expressions; keep them in a
      // derived table so later nodes cannot merge with them.
      sql::Query q;
      QUAYSIDE_ASSIGN_OR_RETURN(q, finalize(std::move(s), true));
      q.limit = std::move(query.limit());
      if (query.offset()) q.offset = sql::Offset{std::move(*query.offset()), sql::OffsetRows::None};
      SelectScope d;
      d.schema = plan.schema();
      // The same alias rule as every other derived table (a dialect may
      // require one; correlated subqueries need the qualifier).
      auto ident = alias_ident(std::nullopt, u_.alias_all_derived_);
      std::optional<sql::TableAlias> table_alias;
      if (ident) table_alias = sql::TableAlias{*ident, {}};
      sql::TableWithJoins twj;
      twj.relation = sql::TableFactor(sql::TableFactorDerived{false, sql::Box<sql::Query>(std::move(q)), table_alias});
      d.from.push_back(std::move(twj));
      for (const auto& f : plan.schema()->fields()) {
        sql::Expr e = ident ? sql::Expr::compound({*ident, u_.new_ident(f.field->name())})
                            : sql::Expr(sql::Identifier{u_.new_ident(f.field->name())});
        d.columns.push_back(OutputColumn{std::move(e), f.field->name(), false});
      }
      return d;
    }
    return s;
  }

  Unparser& u_;
  size_t generated_aliases_ = 0;
};

namespace {

// Whether any node of the plan holds a subquery expression. Nodes keep
// that answer, so this is a walk over the nodes, depth-first in input
// order, on a heap stack.
Result<bool> has_subquery_expr(const LogicalPlanPtr& plan) {
  std::vector<std::pair<const LogicalPlan*, size_t>> pending{{plan.get(), 0}};
  std::vector<const LogicalPlan*> inputs;
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxTreeDepth) return Err(too_deep_error());
    bool has = node->holds_subquery_expressions();
    if (has) return true;
    inputs.clear();
    node->any_input([&](const LogicalPlanPtr& input) {
      inputs.push_back(input.get());
      return false;
    });
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) pending.emplace_back(*it, depth + 1);
  }
  return false;
}

}  // namespace

Result<sql::Statement> Unparser::plan_to_sql(const LogicalPlanPtr& plan) {
  if (scopes_.empty()) {
    // A correlated subquery reads outer columns by their SQL; unqualified
    // names of an unaliased derived table could bind inside the subquery
    // instead, so with subqueries every derived table gets an alias.
    QUAYSIDE_ASSIGN_OR_RETURN(alias_all_derived_, has_subquery_expr(plan));
  }
  if (auto* ext = plan->as<Extension>(); ext && scopes_.empty()) {
    for (const auto& e : extensions_) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto stmt, e->unparse_to_statement(*ext->node, *this));
      if (stmt) return std::move(*stmt);
    }
  }
  PlanWriter writer(*this);
  QUAYSIDE_ASSIGN_OR_RETURN(auto query, writer.query_of(plan));
  sql::Statement stmt;
  stmt.kind = sql::StatementKind::Query;
  stmt.query = std::move(query);
  return stmt;
}

Result<sql::Query> Unparser::subquery_to_sql(const LogicalPlanPtr& plan) {
  PlanWriter writer(*this);
  return writer.query_of(plan);
}

Result<sql::Statement> plan_to_sql(const LogicalPlanPtr& plan, const UnparserDialect& dialect) {
  Unparser u(dialect);
  return u.plan_to_sql(plan);
}

Result<sql::Expr> expr_to_sql(const Expr& expr, const UnparserDialect& dialect) {
  Unparser u(dialect);
  return u.expr_to_sql(expr);
}

}  // namespace quayside::hearth::unparser
