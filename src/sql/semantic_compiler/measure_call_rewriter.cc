/*
 * Turns MEASURE() calls in a plan's expressions into the aggregates they stand for and gathers
 * what the scans must supply for them. The rewriter walks an expression bottom up, resolves each
 * call and hands it to the builder. That casts a concrete measure's aggregate directly; for a
 * derived one it takes the resolved formula, compiles an operand per placeholder and substitutes
 * them. Requirements travel back beside the expression and are merged into the caller's set.
 * Results are kept per expression and scope, so a requirements pass and a later rewrite share the
 * work, while the aggregate check only resolves formulas and compares their dimensions with the
 * group keys.
 */
#include "sql/semantic_compiler/measure_call_rewriter.h"

#include <fmt/format.h>

#include "hearth/tree_node.h"
#include "sql/semantic_compiler/measure_aggregate.h"
#include "sql/semantic_compiler/plan_walk.h"

namespace quayside::sql::semantic_compiler {

using hearth::Column;
using hearth::ExprPtr;
using hearth::Result;

Result<ExprPtr> compile_resolved_formula(const ExprPtr& formula, const std::map<std::string, ExprPtr>& leaves,
                                         const std::map<std::string, ExprPtr>& residuals) {
  return rewrite_columns(formula, [&](const Column& c) -> Result<ExprPtr> {
    // Only the name is compared, not the qualifier. Leaf and residual placeholders start with
    // different prefixes, so the order of the two lookups does not matter.
    if (auto it = leaves.find(c.name()); it != leaves.end()) return it->second;
    if (auto it = residuals.find(c.name()); it != residuals.end()) return it->second;
    // A column that is no placeholder passes through unchanged, so an operand absent from both
    // maps raises no error here.
    return hearth::col(c);
  });
}

// One measure can be called through several columns, as in o.revenue and p.revenue, so its entries
// are scanned for the column as well. The pointer is copied while the lock is held, so the result
// outlives a later clearing of the store. Null means not compiled yet.
hearth::ExprPtr CompiledMeasureAggregates::find(const metadata::Measure* measure, const Column& column) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(measure);
  if (it == entries_.end()) return nullptr;
  for (const auto& [known, expr] : it->second) {
    if (known == column) return expr;
  }
  return nullptr;
}

// Does not look for an existing pair: two sessions that both missed may both insert, and find
// returns the earlier entry.
void CompiledMeasureAggregates::insert(const metadata::Measure* measure, const Column& column, ExprPtr expr) const {
  std::lock_guard lock(mutex_);
  // The limit counts pairs of measure and column, not measures, hence the separate counter. With
  // 1024 pairs kept, the next insert drops them all and leaves a store of one.
  if (size_ >= kMaxEntries) {
    entries_.clear();
    size_ = 0;
  }
  entries_[measure].emplace_back(column, std::move(expr));
  ++size_;
}

Result<CompiledFieldExpr> MeasureExprBuilder::build_query_measure_expr(const ResolvedMeasureCall& call) const {
  const std::string& platform = metadata_.platform();
  if (call.measure->aggregation_type) {
    if (compiled_) {
      // A kept aggregate can be returned with empty requirements because the path that compiles a
      // concrete measure below records none either.
      if (auto kept = compiled_->find(call.measure, call.column)) return CompiledFieldExpr{std::move(kept), {}};
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto expr, build_casted_measure_aggregate_expr(session_, platform, *call.measure,
                                                                             hearth::col(call.column)));
    if (compiled_) compiled_->insert(call.measure, call.column, expr);
    return CompiledFieldExpr{std::move(expr), {}};
  }
  // Works on a copy, since the call is const and only the label differs. A measure margin of
  // orders is labelled measure(orders.margin), whatever display name the call had.
  ResolvedMeasureCall labelled = call;
  labelled.display_name = fmt::format("measure({}.{})", call.entity_name, call.measure->name);
  QUAYSIDE_ASSIGN_OR_RETURN(auto formula, formulas_.resolve(labelled));
  ResolutionState state;
  std::map<std::string, ExprPtr> leaves, residuals;
  auto table = physical_table_of(*call.entity);
  // The qualifier handed on for leaves of other entities: the physical table's name where there is
  // one, but the entity's name when the source is a query or no table is known.
  std::string scan_qualifier = table && !std::holds_alternative<metadata::EntitySource::Query>(call.entity->source->value)
                                   ? table->table
                                   : call.entity_name;
  // Operands of the call's own entity are read under the qualifier the query used. For
  // MEASURE(o.margin) with a leaf revenue, the aggregate reads o.revenue.
  const auto& argument_relation = call.column.relation();
  for (const auto& [id, leaf] : formula.leaves) {
    ExprPtr expr;
    if (leaf.entity_name != call.entity_name) {
      // A leaf of another entity is resolved as a field seen from the calling entity. The one
      // state is passed for each such leaf, so what they require adds up and leaves with the
      // result.
      QUAYSIDE_ASSIGN_OR_RETURN(
          expr, field_expr_builder_.resolve(Column(hearth::TableReference::bare(leaf.entity_name), leaf.measure_name),
                                            *call.entity, scan_qualifier, metadata_, graph_, true, state));
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(expr, build_casted_measure_aggregate_expr(
                                          session_, platform, *leaf.measure,
                                          hearth::col(Column(argument_relation, leaf.measure_name))));
    }
    leaves.emplace(leaf.placeholder, std::move(expr));
  }
  for (const auto& [id, residual] : formula.residuals) {
    const auto* entity = metadata_.find_entity(residual.entity_name);
    // An unknown entity and a field that is no dimension both end as null here, and both are
    // refused by the error below.
    const auto* dimension = entity ? find_dimension(*entity, residual.field_name) : nullptr;
    if (!dimension) {
      return hearth::plan_err(fmt::format(
          "Derived measure '{}.{}' references physical column '{}.{}'; physical columns are not supported in derived "
          "measure expressions",
          call.entity_name, call.measure->name, residual.entity_name, residual.field_name));
    }
    ExprPtr expr;
    if (residual.entity_name != call.entity_name) {
      FieldRef ref{residual.entity_name, residual.field_name};
      // Visibility is checked before the pass-through is recorded, so a refused field leaves no
      // requirement behind.
      QUAYSIDE_TRY(field_expr_builder_.validate_dependency_visibility(ref));
      PassThroughKey key{call.entity_name, residual.entity_name, residual.field_name};
      auto it = state.requirements.pass_throughs.find(key);
      // A pass-through is recorded once per calling entity, target entity and field; a later use
      // of the same key reads the alias already chosen. The column carries the call's qualifier,
      // not the other entity's.
      if (it == state.requirements.pass_throughs.end()) {
        it = state.requirements.pass_throughs.emplace(key, PassThroughSpec{call.entity_name, ref, aliases::pass_through(ref)})
                 .first;
      }
      expr = hearth::col(Column(argument_relation, it->second.alias));
    } else {
      // A hidden dimension is recorded as a field this entity has to supply; a visible one is read
      // without being recorded.
      if (dimension->hidden) state.requirements.entity_fields[call.entity_name].insert(dimension->name);
      expr = hearth::col(Column(argument_relation, dimension->name));
    }
    residuals.emplace(residual.placeholder, std::move(expr));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto compiled, compile_resolved_formula(formula.expr, leaves, residuals));
  return CompiledFieldExpr{std::move(compiled), std::move(state.requirements)};
}

// A concrete measure passes at once. For a derived one, the first dimension that is not grouped by
// ends the check with an error naming it.
hearth::Status MeasureExprBuilder::check_residual_dimensions(const ResolvedMeasureCall& call,
                                                             const std::vector<ExprPtr>& group_expr) const {
  if (call.measure->aggregation_type) return Unit{};
  ResolvedMeasureCall labelled = call;
  labelled.display_name = fmt::format("measure({}.{})", call.entity_name, call.measure->name);
  QUAYSIDE_ASSIGN_OR_RETURN(auto formula, formulas_.resolve(labelled));
  const auto& qualifier = call.column.relation();
  auto grouped = [&](const std::string& dimension) {
    for (const auto& expr : group_expr) {
      // Only a bare column counts as a group key: grouping by upper(o.region) does not cover a
      // formula that reads region. Both the key and the call need a qualifier, and their table
      // names must agree.
      const auto* column = expr->as<Column>();
      if (column && column->name() == dimension && column->relation() && qualifier &&
          column->relation()->table() == qualifier->table()) {
        return true;
      }
    }
    return false;
  };
  for (const auto& [id, residual] : formula.residuals) {
    // Physical columns are refused when the formula is compiled.
    if (residual.physical_column) continue;
    // A dimension of another entity is refused even if the query groups by it.
    if (residual.entity_name == call.entity_name && grouped(residual.field_name)) continue;
    return hearth::plan_err(fmt::format(
        "Derived measure '{}.{}' reads dimension '{}.{}', which the query does not group by, so its formula is no "
        "aggregate; a derived measure may combine measures, and dimensions of its own entity only where the query "
        "groups by them",
        call.entity_name, call.measure->name, residual.entity_name, residual.field_name));
  }
  return Unit{};
}

hearth::Status MeasureCallRewriter::check_aggregate(const hearth::Aggregate& aggregate, const QueryUsage& usage,
                                                    ScopeId scope) const {
  // The walk's callback returns how to go on, so the outcome of the check is carried out of it
  // through this variable.
  hearth::Status failure = Unit{};
  for (const auto& expr : aggregate.aggr_expr) {
    QUAYSIDE_TRY(walk_expr(expr, [&](const ExprPtr& e) -> Result<hearth::TreeNodeRecursion> {
      // The light lookup comes first because it runs on every visited node; the full record is
      // built only for derived measures.
      QUAYSIDE_ASSIGN_OR_RETURN(auto target, resolver_.resolve_target(e, usage, scope));
      if (!target) return hearth::TreeNodeRecursion::Continue;
      // A concrete measure reads no dimension: nothing to check.
      if (target->measure->aggregation_type) return hearth::TreeNodeRecursion::Jump;
      QUAYSIDE_ASSIGN_OR_RETURN(auto call, resolver_.resolve_expr(e, usage, scope));
      failure = builder_.check_residual_dimensions(*call, aggregate.group_expr);
      // Stop ends the walk without an error of its own, so the failure has to be raised after the
      // walk, before the next expression is looked at.
      return failure ? hearth::TreeNodeRecursion::Jump : hearth::TreeNodeRecursion::Stop;
    }));
    QUAYSIDE_TRY(std::move(failure));
  }
  return Unit{};
}

Result<ExprPtr> MeasureCallRewriter::rewrite_expr(const ExprPtr& expr, const QueryUsage& usage, ScopeId scope,
                                                  Requirements& requirements) const {
  // The scope belongs to the key because a qualifier can be bound differently in another scope.
  auto key = std::make_pair(expr.get(), scope);
  if (auto it = rewritten_.find(key); it != rewritten_.end()) {
    // A hit must still hand over its requirements, or a caller with a fresh set would miss them.
    requirements.merge(it->second.requirements);
    return it->second.rewritten;
  }
  // Collected apart from the caller's set, which may already hold other expressions' needs;
  // otherwise the kept entry would repeat those on each hit. A failed rewrite returns before
  // anything is kept.
  Requirements local;
  QUAYSIDE_ASSIGN_OR_RETURN(auto rewritten, rewrite_expr_uncached(expr, usage, scope, local));
  requirements.merge(local);
  rewritten_.emplace(key, Rewritten{expr, rewritten, std::move(local)});
  return rewritten;
}

Result<ExprPtr> MeasureCallRewriter::rewrite_expr_uncached(const ExprPtr& expr, const QueryUsage& usage,
                                                           ScopeId scope, Requirements& requirements) const {
  QUAYSIDE_ASSIGN_OR_RETURN(
      auto rewritten, hearth::transform_up(expr, [&](const ExprPtr& e) -> Result<hearth::Transformed<ExprPtr>> {
        QUAYSIDE_ASSIGN_OR_RETURN(auto call, resolver_.resolve_expr(e, usage, scope));
        if (!call) return hearth::Transformed<ExprPtr>::no(e);
        QUAYSIDE_ASSIGN_OR_RETURN(auto compiled, builder_.build_query_measure_expr(*call));
        // An expression with several calls, such as MEASURE(o.a) / MEASURE(o.b), gathers the needs
        // of both here.
        requirements.merge(std::move(compiled.requirements));
        return hearth::Transformed<ExprPtr>::yes(std::move(compiled.expr));
      }));
  // A call standing alone keeps the output name the query's plan gave it.
  if (rewritten.transformed && is_measure_udf_expr(expr)) return hearth::alias(std::move(rewritten.data), expr->schema_name());
  return std::move(rewritten.data);
}

// Runs the real rewrite and discards the expressions. They stay in the rewriter's cache, so this
// and the later rewrite must use the same rewriter to share them.
Result<Requirements> MeasureCallRewriter::collect_plan_requirements(const hearth::LogicalPlanPtr& plan,
                                                                    const QueryUsage& usage) const {
  Requirements out;
  QUAYSIDE_TRY(usage.walk_scoped_from(plan, usage.root_scope(),
                                      [&](const hearth::LogicalPlanPtr& node, ScopeId scope) -> hearth::Status {
                                        // Expressions without MEASURE() need nothing.
                                        if (usage.holds_measure_calls(*node) == false) return Unit{};
                                        for (const auto& expr : node->expressions()) {
                                          Requirements local;
                                          QUAYSIDE_TRY(rewrite_expr(expr, usage, scope, local));
                                          out.merge(std::move(local));
                                        }
                                        return Unit{};
                                      }));
  return out;
}

}  // namespace quayside::sql::semantic_compiler
