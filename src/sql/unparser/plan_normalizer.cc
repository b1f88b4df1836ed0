#include "sql/unparser/plan_normalizer.h"

#include "hearth/tree_node.h"

namespace quayside::sql::unparser {

using hearth::Aggregate;
using hearth::Column;
using hearth::HearthError;
using hearth::Limit;
using hearth::LogicalPlan;
using hearth::Projection;
using hearth::Result;
using hearth::Sort;
using hearth::SubqueryAlias;
using hearth::Transformed;

namespace {

SemanticResult<LogicalPlanPtr> as_pass_result(Result<LogicalPlanPtr> result, const char* pass) {
  if (result.ok()) return std::move(result).value();
  return Err(error::SemanticError(
      error::SemanticError::SqlGenerationError{std::string("Failed to ") + pass + ": " + result.error().to_string()}));
}

// Bottom-up over plan inputs (extension inputs included); `rule` answers a
// replacement or nothing.
Result<LogicalPlanPtr> rewrite_bottom_up(
    const LogicalPlanPtr& plan, const std::function<Result<std::optional<LogicalPlanPtr>>(const LogicalPlanPtr&)>& rule) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, hearth::transform_up(plan, [&](const LogicalPlanPtr& node) -> Result<Transformed<LogicalPlanPtr>> {
    QUAYSIDE_ASSIGN_OR_RETURN(auto replacement, rule(node));
    if (!replacement) return Transformed<LogicalPlanPtr>::no(node);
    return Transformed<LogicalPlanPtr>::yes(std::move(*replacement));
  }));
  return r.data;
}

bool is_join(const LogicalPlan& plan) { return plan.is<hearth::Join>() || plan.is<hearth::CrossJoin>(); }

bool is_distinct_aggregate(const LogicalPlan& plan) {
  auto* agg = plan.as<Aggregate>();
  return agg && agg->aggr_expr.empty();
}

// A column reference that names the same column as `field`.
bool same_column(const ExprPtr& expr, const hearth::QualifiedField& field) {
  auto* c = expr->as<Column>();
  return c && c->relation() == field.qualifier && c->name() == field.field->name();
}

std::string qualifiers_debug(const std::vector<TableReference>& qualifiers) {
  std::string out = "[";
  for (size_t i = 0; i < qualifiers.size(); ++i) {
    if (i) out += ", ";
    out += qualifiers[i].to_string();
  }
  return out + "]";
}

const TableReference* mapped(const QualifierMap& map, const TableReference& from) {
  for (const auto& [key, value] : map) {
    if (key == from) return &value;
  }
  return nullptr;
}

Result<std::pair<LogicalPlanPtr, QualifierMap>> anchor_distinct(const LogicalPlanPtr& node) {
  auto* agg = node->as<Aggregate>();
  const LogicalPlan& input = *agg->input;
  if (input.is<SubqueryAlias>() || is_join(input) ||
      (input.is<Projection>() && input.as<Projection>()->input->is<SubqueryAlias>())) {
    return std::pair{node, QualifierMap{}};
  }
  std::vector<TableReference> qualifiers;
  for (const auto& e : agg->group_expr) {
    auto* c = e->as<Column>();
    if (!c || !c->relation()) continue;
    bool seen = false;
    for (const auto& q : qualifiers) seen = seen || q == *c->relation();
    if (!seen) qualifiers.push_back(*c->relation());
  }
  if (qualifiers.empty()) return std::pair{node, QualifierMap{}};
  const TableReference& anchor = qualifiers.front();
  if (qualifiers.size() > 1) {
    std::vector<std::pair<std::string, TableReference>> names;
    for (const auto& f : input.schema()->fields()) {
      if (!f.qualifier) continue;
      bool collected = false;
      for (const auto& q : qualifiers) collected = collected || q == *f.qualifier;
      if (!collected) continue;
      for (const auto& [name, qualifier] : names) {
        if (name == f.field->name() && !(qualifier == *f.qualifier)) {
          return Err(HearthError::plan("Cannot normalize DISTINCT across qualifiers " + qualifiers_debug(qualifiers) +
                                       ": duplicate column names would collide"));
        }
      }
      names.emplace_back(f.field->name(), *f.qualifier);
    }
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto wrapped, LogicalPlan::make(SubqueryAlias{agg->input, anchor}));
  QualifierMap map;
  for (size_t i = 1; i < qualifiers.size(); ++i) map.emplace_back(qualifiers[i], anchor);
  std::vector<ExprPtr> group;
  for (const auto& e : agg->group_expr) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, rewrite_expr_column_qualifiers(e, map));
    group.push_back(std::move(r.first));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto rebuilt, LogicalPlan::make(Aggregate{wrapped, std::move(group), agg->aggr_expr}));
  return std::pair{std::move(rebuilt), std::move(map)};
}

Result<std::pair<LogicalPlanPtr, QualifierMap>> normalize_distinct_aliases_at(const LogicalPlanPtr& plan, size_t depth) {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  std::vector<LogicalPlanPtr> inputs;
  std::vector<QualifierMap> maps;
  bool inputs_changed = false;
  for (const auto& input : plan->inputs()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, normalize_distinct_aliases_at(input, depth + 1));
    inputs_changed = inputs_changed || r.first != input;
    inputs.push_back(std::move(r.first));
    maps.push_back(std::move(r.second));
  }
  bool passes_map = inputs.size() == 1 && (plan->is<Projection>() || plan->is<hearth::Filter>() ||
                                           plan->is<Sort>() || plan->is<Limit>());
  LogicalPlanPtr node;
  QualifierMap result_map;
  if (passes_map && !maps[0].empty()) {
    // The input's columns were re-qualified: the node's own expressions
    // follow before it is rebuilt over that input.
    QUAYSIDE_ASSIGN_OR_RETURN(auto exprs, rewrite_node_column_qualifiers(*plan, maps[0]));
    QUAYSIDE_ASSIGN_OR_RETURN(node, plan->with_new_exprs(std::move(exprs.first), inputs));
    result_map = maps[0];
  } else if (!inputs_changed) {
    // Nothing below changed: rebuilding would only derive the same schema.
    node = plan;
  } else {
    QUAYSIDE_ASSIGN_OR_RETURN(node, plan->with_new_inputs(inputs));
  }
  if (is_distinct_aggregate(*node)) return anchor_distinct(node);
  return std::pair{std::move(node), std::move(result_map)};
}

}  // namespace

bool renders_as_from_relation(const LogicalPlan& plan) {
  const LogicalPlan* p = &plan;
  while (p->is<hearth::Filter>() || p->is<Sort>() || p->is<Limit>()) p = p->inputs()[0].get();
  return is_join(*p) || p->is<hearth::TableScan>() || p->is<SubqueryAlias>() || p->is<hearth::Extension>();
}

Result<LogicalPlanPtr> wrap_in_hoist_barrier(const LogicalPlanPtr& plan, const TableReference& table, bool inside_alias) {
  std::vector<ExprPtr> columns;
  for (const auto& c : plan->schema()->columns()) columns.push_back(hearth::col(c));
  QUAYSIDE_ASSIGN_OR_RETURN(auto projection, LogicalPlan::make(Projection{std::move(columns), plan}));
  if (inside_alias) return projection;
  return LogicalPlan::make(SubqueryAlias{std::move(projection), table});
}

namespace {

Result<std::optional<LogicalPlanPtr>> insert_hoist_barrier_at(const LogicalPlanPtr& plan, bool inside_alias,
                                                              size_t depth);

}  // namespace

Result<std::optional<LogicalPlanPtr>> insert_hoist_barrier(const LogicalPlanPtr& plan, bool inside_alias) {
  return insert_hoist_barrier_at(plan, inside_alias, 0);
}

namespace {

Result<std::optional<LogicalPlanPtr>> insert_hoist_barrier_at(const LogicalPlanPtr& plan, bool inside_alias,
                                                              size_t depth) {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  if (auto* alias = plan->as<SubqueryAlias>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto inner, insert_hoist_barrier_at(alias->input, true, depth + 1));
    if (!inner) return std::optional<LogicalPlanPtr>{};
    QUAYSIDE_ASSIGN_OR_RETURN(auto rebuilt, LogicalPlan::make(SubqueryAlias{*inner, alias->alias}));
    return std::optional<LogicalPlanPtr>{std::move(rebuilt)};
  }
  if (auto* scan = plan->as<hearth::TableScan>()) {
    if (scan->filters.empty()) return std::optional<LogicalPlanPtr>{};
    QUAYSIDE_ASSIGN_OR_RETURN(auto wrapped, wrap_in_hoist_barrier(plan, scan->table_name, inside_alias));
    return std::optional<LogicalPlanPtr>{std::move(wrapped)};
  }
  if (plan->is<hearth::Filter>()) {
    const LogicalPlan* p = plan.get();
    while (auto* f = p->as<hearth::Filter>()) p = f->input.get();
    auto* scan = p->as<hearth::TableScan>();
    if (!scan) return std::optional<LogicalPlanPtr>{};
    QUAYSIDE_ASSIGN_OR_RETURN(auto wrapped, wrap_in_hoist_barrier(plan, scan->table_name, inside_alias));
    return std::optional<LogicalPlanPtr>{std::move(wrapped)};
  }
  return std::optional<LogicalPlanPtr>{};
}

}  // namespace

Result<std::pair<ExprPtr, bool>> rewrite_expr_column_qualifiers(const ExprPtr& expr, const QualifierMap& map) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto r, hearth::transform_up(expr, [&](const ExprPtr& e) -> Result<Transformed<ExprPtr>> {
    auto* c = e->as<Column>();
    if (!c || !c->relation()) return Transformed<ExprPtr>::no(e);
    const TableReference* to = mapped(map, *c->relation());
    if (!to) return Transformed<ExprPtr>::no(e);
    return Transformed<ExprPtr>::yes(hearth::col(c->with_relation(*to)));
  }));
  return std::pair{std::move(r.data), r.transformed};
}

Result<std::pair<std::vector<ExprPtr>, bool>> rewrite_node_column_qualifiers(const LogicalPlan& node,
                                                                             const QualifierMap& map) {
  std::vector<ExprPtr> out;
  bool changed = false;
  for (const auto& e : node.expressions()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, rewrite_expr_column_qualifiers(e, map));
    changed = changed || r.second;
    out.push_back(std::move(r.first));
  }
  return std::pair{std::move(out), changed};
}

Result<std::pair<LogicalPlanPtr, QualifierMap>> normalize_distinct_aliases(const LogicalPlanPtr& plan) {
  return normalize_distinct_aliases_at(plan, 0);
}

SemanticResult<LogicalPlanPtr> split_sort_fetch_in_subqueries(const LogicalPlanPtr& plan) {
  return as_pass_result(rewrite_bottom_up(plan, [](const LogicalPlanPtr& node) -> Result<std::optional<LogicalPlanPtr>> {
                          auto* alias = node->as<SubqueryAlias>();
                          if (!alias) return std::optional<LogicalPlanPtr>{};
                          auto* sort = alias->input->as<Sort>();
                          if (!sort || !sort->fetch) return std::optional<LogicalPlanPtr>{};
                          QUAYSIDE_ASSIGN_OR_RETURN(auto plain, LogicalPlan::make(Sort{sort->exprs, sort->input, std::nullopt}));
                          QUAYSIDE_ASSIGN_OR_RETURN(auto limit, LogicalPlan::make(Limit{0, sort->fetch, plain}));
                          QUAYSIDE_ASSIGN_OR_RETURN(auto rebuilt, LogicalPlan::make(SubqueryAlias{limit, alias->alias}));
                          return std::optional<LogicalPlanPtr>{std::move(rebuilt)};
                        }),
                        "split sort fetch in subqueries");
}

SemanticResult<LogicalPlanPtr> block_join_filter_hoist(const LogicalPlanPtr& plan) {
  return as_pass_result(rewrite_bottom_up(plan, [](const LogicalPlanPtr& node) -> Result<std::optional<LogicalPlanPtr>> {
                          if (!is_join(*node)) return std::optional<LogicalPlanPtr>{};
                          auto inputs = node->inputs();
                          QUAYSIDE_ASSIGN_OR_RETURN(auto left, insert_hoist_barrier(inputs[0], false));
                          QUAYSIDE_ASSIGN_OR_RETURN(auto right, insert_hoist_barrier(inputs[1], false));
                          if (!left && !right) return std::optional<LogicalPlanPtr>{};
                          if (left) inputs[0] = *left;
                          if (right) inputs[1] = *right;
                          QUAYSIDE_ASSIGN_OR_RETURN(auto rebuilt, node->with_new_inputs(std::move(inputs)));
                          return std::optional<LogicalPlanPtr>{std::move(rebuilt)};
                        }),
                        "block join filter hoist");
}

SemanticResult<LogicalPlanPtr> inline_derived_projection_under_distinct(const LogicalPlanPtr& plan) {
  return as_pass_result(
      rewrite_bottom_up(plan, [](const LogicalPlanPtr& node) -> Result<std::optional<LogicalPlanPtr>> {
        if (!is_distinct_aggregate(*node)) return std::optional<LogicalPlanPtr>{};
        auto* agg = node->as<Aggregate>();
        auto* projection = agg->input->as<Projection>();
        if (!projection) return std::optional<LogicalPlanPtr>{};
        const auto& fields = agg->input->schema()->fields();
        if (agg->group_expr.size() != fields.size()) return std::optional<LogicalPlanPtr>{};
        for (size_t i = 0; i < fields.size(); ++i) {
          if (!same_column(agg->group_expr[i], fields[i])) return std::optional<LogicalPlanPtr>{};
        }
        bool computed = false;
        for (const auto& e : projection->exprs) computed = computed || (!e->is<Column>() && !e->is<hearth::Alias>());
        if (!computed || !renders_as_from_relation(*projection->input)) return std::optional<LogicalPlanPtr>{};
        QUAYSIDE_ASSIGN_OR_RETURN(auto rebuilt, LogicalPlan::make(Aggregate{projection->input, projection->exprs, {}}));
        return std::optional<LogicalPlanPtr>{std::move(rebuilt)};
      }),
      "inline derived projection under distinct");
}

SemanticResult<LogicalPlanPtr> anchor_subquery_alias_under_empty_aggregate(const LogicalPlanPtr& plan) {
  auto r = normalize_distinct_aliases(plan);
  if (!r.ok()) return as_pass_result(Err(std::move(r).error()), "anchor subquery alias under empty aggregate");
  return std::move(r).value().first;
}

SemanticResult<LogicalPlanPtr> elide_passthrough_projection_under_aggregate(const LogicalPlanPtr& plan) {
  return as_pass_result(
      rewrite_bottom_up(plan, [](const LogicalPlanPtr& node) -> Result<std::optional<LogicalPlanPtr>> {
        auto* agg = node->as<Aggregate>();
        if (!agg) return std::optional<LogicalPlanPtr>{};
        auto* projection = agg->input->as<Projection>();
        if (!projection || !projection->input->is<SubqueryAlias>()) return std::optional<LogicalPlanPtr>{};
        const auto& alias_fields = projection->input->schema()->fields();
        for (const auto& e : projection->exprs) {
          bool found = false;
          for (const auto& f : alias_fields) found = found || same_column(e, f);
          if (!found) return std::optional<LogicalPlanPtr>{};
        }
        QUAYSIDE_ASSIGN_OR_RETURN(auto rebuilt,
                                  LogicalPlan::make(Aggregate{projection->input, agg->group_expr, agg->aggr_expr}));
        return std::optional<LogicalPlanPtr>{std::move(rebuilt)};
      }),
      "elide passthrough projection under aggregate");
}

namespace {

// The shapes the passes rewrite, one bit per pass.
enum PassShape : unsigned {
  kSortFetchUnderAlias = 1u << 0,
  kFilteredScanBesideJoin = 1u << 1,
  kProjectionUnderDistinct = 1u << 2,
  kDistinctAggregate = 1u << 3,
  kProjectionOverAliasUnderAggregate = 1u << 4,
  kAllShapes = (1u << 5) - 1,
};

// Whether `insert_hoist_barrier` would wrap this join input.
bool takes_hoist_barrier(const LogicalPlan& input) {
  const LogicalPlan* p = &input;
  while (auto* alias = p->as<SubqueryAlias>()) p = alias->input.get();
  if (auto* scan = p->as<hearth::TableScan>()) return !scan->filters.empty();
  if (!p->is<hearth::Filter>()) return false;
  while (auto* f = p->as<hearth::Filter>()) p = f->input.get();
  return p->is<hearth::TableScan>();
}

// The shapes present in the plan, over the nodes the passes visit. Most
// plans hold none, and a pass over a plan without its shape changes nothing.
// A plan too deep to walk claims every shape, so the passes report it.
unsigned shapes_in(const LogicalPlanPtr& plan) {
  unsigned found = 0;
  std::vector<std::pair<const LogicalPlan*, size_t>> pending{{plan.get(), 0}};
  while (!pending.empty() && found != kAllShapes) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > hearth::kMaxTreeDepth) return kAllShapes;
    if (auto* alias = node->as<SubqueryAlias>()) {
      auto* sort = alias->input->as<Sort>();
      if (sort && sort->fetch) found |= kSortFetchUnderAlias;
    } else if (is_join(*node)) {
      bool barrier = false;
      node->any_input([&](const LogicalPlanPtr& input) { return barrier = takes_hoist_barrier(*input); });
      if (barrier) found |= kFilteredScanBesideJoin;
    } else if (auto* agg = node->as<Aggregate>()) {
      auto* projection = agg->input->as<Projection>();
      if (agg->aggr_expr.empty()) found |= kDistinctAggregate | (projection ? kProjectionUnderDistinct : 0u);
      if (projection && projection->input->is<SubqueryAlias>()) found |= kProjectionOverAliasUnderAggregate;
    }
    node->any_input([&](const LogicalPlanPtr& input) {
      pending.emplace_back(input.get(), depth + 1);
      return false;
    });
  }
  return found;
}

}  // namespace

SemanticResult<LogicalPlanPtr> UnparserPlanNormalizer::normalize(const LogicalPlanPtr& plan) {
  LogicalPlanPtr p = plan;
  unsigned shapes = shapes_in(p);
  // Each pass runs where its shape occurs; a pass that rewrote the plan may
  // have made shapes for the later ones.
  auto run = [&](unsigned shape, SemanticResult<LogicalPlanPtr> (*pass)(const LogicalPlanPtr&)) -> SemanticResult<bool> {
    if (!(shapes & shape)) return true;
    QUAYSIDE_ASSIGN_OR_RETURN(auto next, pass(p));
    if (next != p) {
      p = std::move(next);
      shapes = shapes_in(p);
    }
    return true;
  };
  QUAYSIDE_TRY(run(kSortFetchUnderAlias, split_sort_fetch_in_subqueries));
  QUAYSIDE_TRY(run(kFilteredScanBesideJoin, block_join_filter_hoist));
  QUAYSIDE_TRY(run(kProjectionUnderDistinct, inline_derived_projection_under_distinct));
  QUAYSIDE_TRY(run(kDistinctAggregate, anchor_subquery_alias_under_empty_aggregate));
  QUAYSIDE_TRY(run(kProjectionOverAliasUnderAggregate, elide_passthrough_projection_under_aggregate));
  return p;
}

}  // namespace quayside::sql::unparser
