/*
 * Compiles a logical plan recursively: rewrite_scoped finishes a node's inputs, then its subquery
 * plans and expressions, and usually hands the result to rewrite_current_node, which replaces
 * scans, condition-less joins and doubled aliases. Aggregates leave this path early when the
 * fan-out planner returns a plan for them. Scans and expressions append their requirements to
 * merges_ during the walk, so accumulated() is complete only once the walk has returned. Nothing
 * here clears merges_, so a second rewrite on the same object adds to the first one's
 * requirements.
 */
#include "sql/semantic_compiler/plan_rewriter.h"

#include <fmt/format.h>

#include "hearth/plan_builder.h"
#include "hearth/tree_node.h"

namespace quayside::sql::semantic_compiler {

using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::Result;

Result<std::pair<LogicalPlanPtr, Requirements>> SemanticPlanRewriter::rewrite(const LogicalPlanPtr& plan) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto out, rewrite_scoped(plan, usage_.root_scope(), 0));
  return std::make_pair(std::move(out), accumulated());
}

Result<LogicalPlanPtr> SemanticPlanRewriter::rewrite_plan(const LogicalPlanPtr& plan) {
  return rewrite_scoped(plan, usage_.root_scope(), 0);
}

// Empty requirements are dropped here, so merges_ holds only entries that can change the result of
// accumulated().
void SemanticPlanRewriter::accumulate(Requirements requirements) {
  if (!requirements.empty()) merges_.emplace_back(std::move(requirements));
}

// Keeps the shared pointer, so the contract stays alive until accumulated() has read it.
void SemanticPlanRewriter::accumulate(std::shared_ptr<const ScanPlanContract> contract) {
  if (!contract->requirements.empty()) merges_.emplace_back(std::move(contract));
}

Requirements SemanticPlanRewriter::accumulated() const {
  Requirements out;
  for (const auto& merge : merges_) {
    if (const auto* own = std::get_if<Requirements>(&merge)) {
      out.merge(*own);
    } else {
      out.merge(std::get<std::shared_ptr<const ScanPlanContract>>(merge)->requirements);
    }
  }
  return out;
}

// Passing scope by value lets a derived table switch it for its own subtree while siblings keep
// the outer one. The depth check ends the recursion with an error instead of exhausting the stack.
Result<LogicalPlanPtr> SemanticPlanRewriter::rewrite_scoped(const LogicalPlanPtr& node, ScopeId scope, size_t depth) {
  if (depth > hearth::kMaxTreeDepth) return Err(hearth::too_deep_error());
  // The switch comes before any other step, so both the alias's inputs and its expressions are
  // read in the derived table's scope.
  if (const auto* alias = node->as<hearth::SubqueryAlias>()) {
    if (auto derived = usage_.derived_scope(scope, alias->alias.table())) scope = *derived;
  }
  // A filter directly over an aggregate is handled as a pair, because its predicate has to be
  // rewritten to fit the re-planned aggregate. If the planner declines, the general path below
  // starts again from the unmodified node.
  if (const auto* filter = node->as<hearth::Filter>()) {
    if (filter->input->is<hearth::Aggregate>()) {
      const auto& aggregate = *filter->input->as<hearth::Aggregate>();
      // The aggregate sits at depth + 1 and is skipped over here, so its input is at depth + 2.
      QUAYSIDE_ASSIGN_OR_RETURN(auto input, rewrite_scoped(aggregate.input, scope, depth + 2));
      QUAYSIDE_ASSIGN_OR_RETURN(auto planned, fanout_.plan(*filter->input, input, scope));
      if (planned) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto predicate, fanout_.rewrite_having_predicate(filter->predicate, scope));
        return hearth::PlanBuilder::from(std::move(*planned)).filter(std::move(predicate)).build();
      }
    }
  }
  std::vector<LogicalPlanPtr> inputs;
  bool changed = false;
  QUAYSIDE_TRY(for_each_input(*node, [&](const LogicalPlanPtr& input) -> hearth::Status {
    QUAYSIDE_ASSIGN_OR_RETURN(auto rewritten, rewrite_scoped(input, scope, depth + 1));
    // Change is detected by pointer identity: a rewrite that has nothing to do must return the
    // very same pointer, or every ancestor is rebuilt.
    changed = changed || rewritten != input;
    inputs.push_back(std::move(rewritten));
    return Unit{};
  }));
  // The planner gets the original aggregate together with its compiled input. A plan it returns is
  // final; only an aggregate it declines is checked and has its expressions rewritten below.
  if (node->is<hearth::Aggregate>() && !inputs.empty()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto planned, fanout_.plan(*node, inputs.front(), scope));
    if (planned) return std::move(*planned);
    QUAYSIDE_TRY(measure_calls_.check_aggregate(*node->as<hearth::Aggregate>(), usage_, scope));
  }
  // Entity scans inside subquery expressions are compiled like any other,
  // so they get their tenant filter and domain predicates too.
  LogicalPlanPtr current = node;
  // The callback reports each subquery as transformed, even one that came back the same, so a node
  // holding subqueries takes the expression path below.
  QUAYSIDE_ASSIGN_OR_RETURN(auto with_subqueries,
                            hearth::map_subqueries(node, [&](const LogicalPlanPtr& sub) -> Result<hearth::Transformed<LogicalPlanPtr>> {
                              QUAYSIDE_ASSIGN_OR_RETURN(auto rewritten, rewrite_scoped(sub, scope, depth + 1));
                              return hearth::Transformed<LogicalPlanPtr>::yes(std::move(rewritten));
                            }));
  current = with_subqueries.data;
  changed = changed || with_subqueries.transformed;
  std::vector<ExprPtr> exprs;
  // No MEASURE() call: every expression stays as it is, and a node whose
  // inputs changed is rebuilt with its own expressions in place.
  const bool same_exprs = current == node && usage_.holds_measure_calls(*node) == false;
  if (!same_exprs) {
    // Outputs keep the names the query's plan gave them, so nodes above
    // still find the columns they read.
    hearth::NamePreserver names(*current);
    for (const auto& expr : current->expressions()) {
      Requirements local;
      // The name is saved before the rewrite, since the rewritten expression may derive a
      // different one.
      auto saved = names.save(expr);
      QUAYSIDE_ASSIGN_OR_RETURN(auto rewritten, measure_calls_.rewrite_expr(expr, usage_, scope, local));
      accumulate(std::move(local));
      if (rewritten != expr) {
        changed = true;
        rewritten = saved.restore(std::move(rewritten));
      }
      exprs.push_back(std::move(rewritten));
    }
  }
  // Rebuilding derives the node's schema again; an untouched node is kept.
  if (!changed) return rewrite_current_node(current, scope);
  // A join without a condition is mostly replaced by a join chain: the cross
  // join of the new inputs is built only where it is kept.
  if (const auto* join = current->as<hearth::Join>();
      join && join->on.empty() && !join->filter && exprs.empty() && inputs.size() == 2) {
    // implicit_join only reads the inputs; they are moved into the rebuilt node after it has
    // declined. That node skips rewrite_current_node, which would just ask for the same chain
    // again.
    QUAYSIDE_ASSIGN_OR_RETURN(auto chained, implicit_join(inputs[0], inputs[1], scope));
    if (chained) return std::move(*chained);
    return same_exprs ? current->with_new_inputs(std::move(inputs))
                      : current->with_new_exprs(std::move(exprs), std::move(inputs));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto rebuilt, same_exprs ? current->with_new_inputs(std::move(inputs))
                                                     : current->with_new_exprs(std::move(exprs), std::move(inputs)));
  return rewrite_current_node(rebuilt, scope);
}

// Expects a node whose inputs are already compiled, and returns the same pointer where nothing
// applies.
Result<LogicalPlanPtr> SemanticPlanRewriter::rewrite_current_node(const LogicalPlanPtr& node, ScopeId scope) {
  if (const auto* scan = node->as<hearth::TableScan>()) {
    const auto* entity = metadata_.find_entity(scan->table_name.table());
    // A table that is not an entity of the model stays an ordinary scan.
    if (!entity) return node;
    QUAYSIDE_ASSIGN_OR_RETURN(auto contract, scans_.build_entity_scan_plan_contract(*entity));
    // The plan is copied out first, because the next line moves the contract away.
    LogicalPlanPtr compiled = contract->plan;
    accumulate(std::move(contract));
    return compiled;
  }
  if (const auto* join = node->as<hearth::Join>()) {
    if (!join->on.empty() || join->filter) return node;
    QUAYSIDE_ASSIGN_OR_RETURN(auto chained, implicit_join(join->left, join->right, scope));
    return chained ? std::move(*chained) : node;
  }
  if (const auto* alias = node->as<hearth::SubqueryAlias>()) {
    // Only the outer name is visible above, so the inner alias can go: b over a over a scan
    // becomes b over the scan.
    if (const auto* inner = alias->input->as<hearth::SubqueryAlias>()) {
      return hearth::PlanBuilder::from(inner->input).alias(alias->alias).build();
    }
  }
  return node;
}

// Has three outcomes: a join chain, nullopt when the join should stay as it is, or an error when a
// chain would change the meaning of the query.
Result<std::optional<LogicalPlanPtr>> SemanticPlanRewriter::implicit_join(const LogicalPlanPtr& left_plan,
                                                                          const LogicalPlanPtr& right_plan,
                                                                          ScopeId scope) {
  auto left = SemanticPlanInspector::entities_for_join_side(usage_, scope, left_plan);
  auto right = SemanticPlanInspector::entities_for_join_side(usage_, scope, right_plan);
  if (!left || !right) return std::nullopt;
  // The chain keeps one subtree per entity; an entity on both sides would
  // lose one of them.
  for (const auto& entity : *left) {
    // For example, {orders, customers} joined with {customers} fails on customers.
    if (right->count(entity)) {
      return hearth::plan_err(fmt::format(
          "Cannot join entity '{}' with itself without a join condition; write the condition with ON", entity));
    }
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto planned,
                            join_planner_.plan_implicit_join(usage_, scope, *left, *right));
  // The planner's answer is a variant; any alternative other than a join plan leaves the join
  // unchanged.
  const auto* plan = std::get_if<ImplicitJoinPlan>(planned.get());
  if (!plan) return std::nullopt;
  // The chain takes each entity's own subtree and joins it along declared
  // relationships, so a condition written between two of them would be
  // dropped: refuse rather than answer another question.
  if (fanout_.has_undeclared_join(left_plan, scope) || fanout_.has_undeclared_join(right_plan, scope)) {
    return hearth::plan_err(fmt::format(
        "Cannot join {} along declared relationships: a join condition written in the query between some of them "
        "is not a declared relationship; write every join of these entities with its condition",
        debug_set(plan->entities)));
  }
  ImplicitJoinRewriter rewriter(metadata_, scans_, usage_, scope, join_chains_);
  // The aliasing constructor shares ownership with planned while pointing at the alternative
  // inside it, so the join plan stays alive without being copied.
  QUAYSIDE_ASSIGN_OR_RETURN(auto chain, rewriter.build_join_chain(std::shared_ptr<const ImplicitJoinPlan>(planned, plan),
                                                                   left_plan, right_plan));
  return std::optional<LogicalPlanPtr>(std::move(chain));
}

}  // namespace quayside::sql::semantic_compiler
