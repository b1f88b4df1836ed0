/*
 * Works out whether an aggregate's measures survive the joins beneath it.
 * required_primary_key_fields walks the plan first and names the key columns de-duplication will
 * need; plan() later resolves each MEASURE() call into a formula and leaves, judges each leaf's
 * entity against the predicted join tree, and then answers with a rebuilt plan, with nothing, or
 * with an error. Both must use the same test for a leaf that needs de-duplication, or keys go
 * missing at binding time. has_undeclared_join separately compares written joins with the
 * relationship graph. The planner's own memos are mutable and unlocked, unlike DeclaredJoins, so
 * threads must not share a planner.
 */
#include "sql/semantic_compiler/fanout_planner.h"

#include <fmt/format.h>

#include "hearth/tree_node.h"
#include "sql/semantic_compiler/plan_walk.h"
#include "sql/semantic_compiler/log.h"
#include "sql/semantic_compiler/measure_aggregate.h"

namespace quayside::sql::semantic_compiler {

using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::Result;
using metadata::AggregationType;

// Aggregations that repeated rows distort. With amounts 10 and 20 and the first row doubled, Sum
// gives 40 instead of 30 and Avg about 13.3 instead of 15. Min, Max and CountDistinct ignore
// copies, and Custom is left out because callers treat it separately.
bool is_dedup_aggregation(AggregationType aggregation) {
  return aggregation == AggregationType::Sum || aggregation == AggregationType::Count ||
         aggregation == AggregationType::Avg || aggregation == AggregationType::Median;
}

namespace {
// Strips one alias level at most. The result is a reference into the alias node or to the argument
// itself, so it lasts only as long as the expression passed in.
const ExprPtr& look_through_alias(const ExprPtr& expr) {
  if (const auto* alias = expr->as<hearth::Alias>()) return alias->expr;
  return expr;
}
}  // namespace


// An empty result means the question has not been answered yet, which callers must keep apart from
// a stored false.
std::optional<bool> DeclaredJoins::find(const hearth::LogicalPlan* join, const Entities& entities) const {
  std::lock_guard lock(mutex_);
  // The transparent comparator lets a View of borrowed names search the map, so a lookup copies no
  // strings.
  auto it = answers_.find(View{join, &entities});
  if (it == answers_.end()) return std::nullopt;
  return it->second.second;
}

// Negative answers are stored as well as positive ones. If two sessions work out the same join at
// once, emplace keeps the first entry, and both answers follow from the same inputs.
void DeclaredJoins::insert(hearth::LogicalPlanPtr join, const Entities& entities, bool declared) const {
  std::lock_guard lock(mutex_);
  if (answers_.size() >= kMaxEntries) answers_.clear();
  // Taken before the emplace call because that call also moves `join`, and argument evaluation
  // order is unspecified: reading join.get() there could yield null.
  const hearth::LogicalPlan* address = join.get();
  answers_.emplace(Key{address, {entities.begin(), entities.end()}}, std::make_pair(std::move(join), declared));
}

// Memoised by plan address and scope. The same plan under another scope is asked again, since
// table names may be bound to other entities there.
bool FanoutAggregatePlanner::has_undeclared_join(const LogicalPlanPtr& input, ScopeId scope) const {
  for (const auto& known : undeclared_) {
    if (known.input == input && known.scope == scope) return known.undeclared;
  }
  bool undeclared = has_undeclared_join_uncached(input, scope);
  undeclared_.push_back(Undeclared{input, scope, undeclared});
  return undeclared;
}

// The returned reference stays valid while later calls add entries, because push_back on a deque
// does not move existing elements; plan() holds such a reference to its end. An empty answer is
// remembered too.
const std::optional<std::set<std::string>>& FanoutAggregatePlanner::visible_entities(const LogicalPlanPtr& input,
                                                                                     ScopeId scope) const {
  for (const auto& known : visible_) {
    if (known.input == input && known.scope == scope) return known.entities;
  }
  visible_.push_back(Visible{input, scope, SemanticPlanInspector::entities_for_join_side(usage_, scope, input)});
  return visible_.back().entities;
}

// Leans towards true: a condition that cannot be traced to entity columns counts as undeclared.
// One such join settles the answer for the whole input, so the walk stops there.
bool FanoutAggregatePlanner::has_undeclared_join_uncached(const LogicalPlanPtr& input, ScopeId scope) const {
  bool undeclared = false;
  // The entity a qualified column reads, without copying its name.
  auto entity_of = [&](const hearth::Column& c) -> const std::string* {
    // Without a qualifier the column cannot be assigned to an entity, and the null makes the join
    // undeclared below.
    if (!c.relation()) return nullptr;
    const std::string& table = c.relation()->table();
    // A binding in this scope takes precedence over an entity that happens to carry the same name
    // as the table. The returned pointers refer to storage outside this lambda, so the string
    // views built from them do not dangle during the visit.
    if (const auto* bound = usage_.bound_entity(scope, table)) return bound;
    if (usage_.is_entity_name(table)) return &table;
    return nullptr;
  };
  auto visit = [&](const LogicalPlanPtr& node) -> Result<hearth::TreeNodeRecursion> {
    // Joins inside an entity's compiled scan are the compiler's own.
    if (const auto* alias = node->as<hearth::SubqueryAlias>();
        alias && SemanticPlanInspector::is_entity_boundary_alias(usage_, scope, alias->alias.table())) {
      return hearth::TreeNodeRecursion::Jump;
    }
    const auto* join = node->as<hearth::Join>();
    // A join with neither keys nor filter has no condition to compare, so only the nodes below it
    // are examined.
    if (!join || (join->on.empty() && !join->filter)) return hearth::TreeNodeRecursion::Continue;
    // An additional filter means the condition is more than a relationship's key equalities, even
    // if the keys match one. Without a graph there is nothing to match against.
    if (join->filter || !graph_) {
      undeclared = true;
      return hearth::TreeNodeRecursion::Stop;
    }
    // The entities of the key columns, left and right of each key.
    DeclaredJoins::Entities entities;
    // Key i occupies slots 2*i (left) and 2*i+1 (right); the comparison loop below reads them back
    // by that layout.
    entities.reserve(join->on.size() * 2);
    for (const auto& [left, right] : join->on) {
      const auto* l = left->as<hearth::Column>();
      const auto* r = right->as<hearth::Column>();
      const auto* le = l ? entity_of(*l) : nullptr;
      const auto* re = r ? entity_of(*r) : nullptr;
      // Reached when a side is a computed expression rather than a plain column, or when its table
      // is no known entity.
      if (!le || !re) {
        undeclared = true;
        return hearth::TreeNodeRecursion::Stop;
      }
      entities.push_back(*le);
      entities.push_back(*re);
    }
    // The entities belong to the lookup key because one join node can be read under different
    // bindings, and the verdict depends on them.
    std::optional<bool> declared = declared_ ? declared_->find(node.get(), entities) : std::nullopt;
    if (!declared) {
      // The fields the condition compares, by entity pair.
      std::map<std::pair<std::string, std::string>, std::set<metadata::GraphFieldRef>> compared;
      // Sides are normalised: orders.customer_id = customers.id and its mirror image both file the
      // two fields under (customers, orders). Several keys between the same two entities collect
      // in one set, so a composite relationship is compared as a whole.
      for (size_t i = 0; i < join->on.size(); ++i) {
        const auto* l = join->on[i].first->as<hearth::Column>();
        const auto* r = join->on[i].second->as<hearth::Column>();
        // Named copies are needed: std::minmax returns references to its arguments, which have to
        // outlive `key`.
        std::string le(entities[2 * i]), re(entities[2 * i + 1]);
        auto key = std::minmax(le, re);
        compared[{key.first, key.second}].insert({metadata::GraphFieldRef{le, l->name()}, metadata::GraphFieldRef{re, r->name()}});
      }
      declared = true;
      // Each entity pair in the condition needs a relationship of its own; one pair without a
      // match makes the whole join undeclared.
      for (const auto& [pair, fields] : compared) {
        bool found = false;
        for (const auto& [key, refs] : graph_->relationship_refs()) {
          const auto& [name, from, to] = key;
          auto ends = std::minmax(from, to);
          // The sets must be equal. Joining on one field of a two-field relationship fails, since
          // the partial key may match several rows, and an extra compared field fails as well.
          if (ends.first == pair.first && ends.second == pair.second && refs == fields) {
            found = true;
            break;
          }
        }
        if (!found) {
          declared = false;
          break;
        }
      }
      if (declared_) declared_->insert(node, entities, *declared);
    }
    if (!*declared) {
      undeclared = true;
      return hearth::TreeNodeRecursion::Stop;
    }
    // A declared join does not end the walk, as a join deeper in the input may still be
    // undeclared.
    return hearth::TreeNodeRecursion::Continue;
  };
  (void)walk_plan(input, visit);
  return undeclared;
}

// For an entity `orders` with key `id` whose Sum is repeated by a join to its items, the result
// holds orders -> {id}. Entities whose measures are not repeated, or ignore repeats, are absent
// unless another leaf needs them.
Result<std::map<EntityRef, std::set<std::string>>> FanoutAggregatePlanner::required_primary_key_fields(
    const LogicalPlanPtr& plan) const {
  std::map<EntityRef, std::set<std::string>> out;
  QUAYSIDE_TRY(usage_.walk_scoped_from(plan, usage_.root_scope(), [&](const LogicalPlanPtr& node, ScopeId scope) -> hearth::Status {
    const auto* aggregate = node->as<hearth::Aggregate>();
    if (!aggregate) return Unit{};
    // The joins the compiled input will have decide which leaves repeat.
    const auto& tree = trees_.tree(aggregate->input, scope);
    // Skipped quietly here; plan() reports an error for the same aggregate if its entities are
    // visible.
    if (!tree) return Unit{};
    for (const auto& expr : aggregate->aggr_expr) {
      // Calls nested inside other expressions are analysed too, so that the
      // refusal in `plan` sees them with their keys available.
      std::vector<ExprPtr> calls;
      QUAYSIDE_TRY(walk_expr(look_through_alias(expr), [&](const ExprPtr& e) -> Result<hearth::TreeNodeRecursion> {
        if (is_measure_udf_expr(e)) {
          calls.push_back(e);
          // The call is taken whole, so its arguments are not searched for further calls.
          return hearth::TreeNodeRecursion::Jump;
        }
        return hearth::TreeNodeRecursion::Continue;
      }));
      for (const auto& call_expr : calls) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto call, calls_.resolve_expr(call_expr, usage_, scope));
        if (!call) continue;
        QUAYSIDE_ASSIGN_OR_RETURN(auto formula, formulas_.resolve_shared(*call));
        // Only logged. The leaves still contribute their keys below, and whether the query must be
        // refused is left to plan().
        if (formula->unsupported) {
          fanout_planner_log().debug("Fanout primary-key pre-pass skipped formula: {}", formula->unsupported->message());
        }
        for (const auto& [id, leaf] : formula->leaves) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto analysis, analyzer_.analyze_kept_tree(leaf.entity_name, *tree));
          if (analysis->multiplied && is_dedup_aggregation(*leaf.measure->aggregation_type)) {
            // Creates the entry even if the entity declares no key, leaving an empty set; plan()
            // turns that case into an error.
            auto& keys = out[leaf.entity_name];
            keys.insert(leaf.entity->primary_key.begin(), leaf.entity->primary_key.end());
          }
        }
      }
    }
    return Unit{};
  }));
  return out;
}

// Succeeds when the plain rewrite gives correct values despite the joins, and otherwise fails at
// the first leaf it would inflate. `reason` completes the message by telling why de-duplication
// was not possible.
hearth::Status FanoutAggregatePlanner::refuse_unprotected(const hearth::Aggregate& aggregate, const JoinTree& tree,
                                                          ScopeId scope, const std::string& reason) const {
  for (const auto& expr : aggregate.aggr_expr) {
    std::vector<ExprPtr> calls;
    QUAYSIDE_TRY(walk_expr(expr, [&](const ExprPtr& e) -> Result<hearth::TreeNodeRecursion> {
      if (is_measure_udf_expr(e)) {
        calls.push_back(e);
        return hearth::TreeNodeRecursion::Jump;
      }
      return hearth::TreeNodeRecursion::Continue;
    }));
    for (const auto& call_expr : calls) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto call, calls_.resolve_expr(call_expr, usage_, scope));
      if (!call) continue;
      QUAYSIDE_ASSIGN_OR_RETURN(auto formula, formulas_.resolve_shared(*call));
      for (const auto& [id, leaf] : formula->leaves) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto analysis, analyzer_.analyze_kept_tree(leaf.entity_name, tree));
        if (!analysis->multiplied) continue;
        // Min, Max and CountDistinct leaves may go on although repeated. Custom may not, because
        // nothing here tells how its expression reacts to copies.
        if (!is_dedup_aggregation(*leaf.measure->aggregation_type) &&
            *leaf.measure->aggregation_type != AggregationType::Custom) {
          continue;
        }
        // An empty path means that no particular relationship is to blame. Otherwise its last step
        // names the culprit, as in "the join to 'items' repeats rows of 'orders'".
        std::string cause = analysis->multiplying_path->empty()
                                ? "a join condition that is no declared relationship may repeat rows of '" +
                                      leaf.entity_name + "'"
                                : "the join to '" + analysis->multiplying_path->back().to_entity + "' repeats rows of '" +
                                      leaf.entity_name + "'";
        return hearth::plan_err(fmt::format("Cannot calculate measure '{}.{}' safely: {}, and {}", call->entity_name,
                                            call->measure->name, cause, reason));
      }
    }
  }
  return Unit{};
}

// Three outcomes: an empty answer hands the aggregate to the plain rewrite, an error refuses the
// query, and a plan replaces the aggregate. `node` must be an Aggregate. All expressions are
// resolved before anything is built, because one that cannot be de-duplicated decides for the
// whole aggregate.
Result<std::optional<LogicalPlanPtr>> FanoutAggregatePlanner::plan(const hearth::LogicalPlan& node,
                                                                   LogicalPlanPtr rewritten_input,
                                                                   ScopeId scope) const {
  using Answer = std::optional<LogicalPlanPtr>;
  const auto& aggregate = *node.as<hearth::Aggregate>();
  const auto& visible = visible_entities(aggregate.input, scope);
  if (!visible) return Answer();
  const auto& tree = trees_.tree(aggregate.input, scope);
  if (!tree) return hearth::internal_err("the joins under an aggregate could not be planned for fan-out analysis");
  // The analysis must judge the joins the rewrite built, nothing else.
  if (auto compiled = SemanticPlanInspector::entities_for_join_side(usage_, scope, rewritten_input);
      !compiled || *compiled != tree->entities) {
    // If the predicted tree and the compiled input disagree on their entities, verdicts drawn from
    // the tree would describe other joins, so planning ends here.
    return hearth::internal_err(fmt::format("fan-out analysis expected the entities {} under an aggregate",
                                            debug_set(tree->entities)));
  }

  // One requested measure: its shared formula, the resolved call, and the original aggregate
  // expression, whose schema name becomes the output column's name.
  struct AnalyzedFormula {
    std::shared_ptr<const ResolvedMeasureFormula> formula;
    ResolvedMeasureCall call;
    ExprPtr expr;
  };
  std::vector<AnalyzedFormula> formulas;
  // Each leaf is read in its formula, which `formulas` keeps alive.
  std::map<LeafMeasureId, std::pair<const ResolvedLeafMeasure*, std::shared_ptr<const FanoutAnalysis>>> leaves;
  for (const auto& expr : aggregate.aggr_expr) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto call, calls_.resolve_expr(look_through_alias(expr), usage_, scope));
    if (!call) {
      // Checks all of the aggregate's expressions, not just this one: the empty answer sends every
      // MEASURE() in it to the plain rewrite, including those already resolved.
      QUAYSIDE_TRY(refuse_unprotected(aggregate, *tree, scope,
                                      "the aggregate combines MEASURE() with other expressions, which the "
                                      "de-duplicating rewrite cannot compute; select each MEASURE() on its own"));
      return Answer();
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto formula, formulas_.resolve_shared(*call));
    if (formula->unsupported) {
      fanout_planner_log().debug("Fanout formula planning skipped: {}", formula->unsupported->message());
      QUAYSIDE_TRY(refuse_unprotected(aggregate, *tree, scope,
                                      "its formula cannot be de-duplicated: " + formula->unsupported->message()));
      return Answer();
    }
    if (fanout_planner_log().should_log(spdlog::level::debug)) {
      std::string text = "MeasureFormula\n  output: " + formula->name + "\n  expression: " + formula->expr->to_string() +
                         "\n  leaves:";
      for (const auto& [id, leaf] : formula->leaves) {
        text += fmt::format("\n    {} -> {}.{} [{}]", leaf.placeholder, leaf.entity_name, leaf.measure_name,
                            metadata::debug_name(*leaf.measure->aggregation_type));
      }
      fanout_planner_log().debug("{}", text);
    }
    for (const auto& [id, leaf] : formula->leaves) {
      // Formulas can share leaves. If a revenue measure and a ratio both use the same sum, it is
      // analysed and computed once.
      if (leaves.count(id)) continue;
      QUAYSIDE_ASSIGN_OR_RETURN(auto analysis, analyzer_.analyze_kept_tree(leaf.entity_name, *tree));
      // The pointer into the formula survives the move below, which transfers the shared_ptr but
      // not the formula it owns.
      leaves.emplace(id, std::make_pair(&leaf, std::move(analysis)));
    }
    formulas.push_back(AnalyzedFormula{std::move(formula), std::move(*call), expr});
  }
  for (const auto& [id, entry] : leaves) {
    const auto& [leaf_in_formula, analysis] = entry;
    const ResolvedLeafMeasure& leaf = *leaf_in_formula;
    if (!analysis->multiplied || *leaf.measure->aggregation_type != AggregationType::Custom) continue;
    // Looks for a formula using this leaf only to word the error. A requested measure with an
    // aggregation of its own gets the short message; one without is named together with the leaf
    // that blocks it.
    for (const auto& f : formulas) {
      if (!f.formula->leaves.count(id)) continue;
      if (f.call.measure->aggregation_type) {
        return hearth::plan_err(fmt::format("Fanout protection for {} measure '{}.{}' is not supported", "Custom",
                                            leaf.entity_name, leaf.measure_name));
      }
      return hearth::plan_err(fmt::format(
          "Cannot calculate measure '{}.{}' under fanout: leaf measure '{}.{}' uses unsupported Custom aggregation",
          f.call.entity_name, f.call.measure->name, leaf.entity_name, leaf.measure_name));
    }
  }
  // One repeated, sensitive leaf is enough to rebuild the whole aggregate; a repeated Max alone is
  // not.
  bool needed = false;
  for (const auto& [id, entry] : leaves) {
    needed = needed || (entry.second->multiplied && is_dedup_aggregation(*entry.first->measure->aggregation_type));
  }
  if (fanout_planner_log().should_log(spdlog::level::debug)) {
    std::string text = fmt::format(
        "FanoutAggregatePlanning\n  scope: #{}\n  visible_entities: [{}]\n  group_by_count: {}\n  decision: {}\n  formulas:",
        scope, fmt::join(*visible, ", "), aggregate.group_expr.size(), needed ? "fanout rewrite" : "normal measure rewrite");
    for (const auto& f : formulas) {
      text += fmt::format("\n    {}\n      requested_measure: {}.{}\n      expression: {}", f.expr->schema_name(),
                          f.call.entity_name, f.call.measure->name, f.formula->expr->to_string());
    }
    text += "\n  leaves:";
    for (const auto& [id, entry] : leaves) {
      const auto& [leaf_in_formula, analysis] = entry;
      const ResolvedLeafMeasure& leaf = *leaf_in_formula;
      bool dedup = analysis->multiplied && is_dedup_aggregation(*leaf.measure->aggregation_type);
      text += fmt::format(
          "\n    {}.{}\n      aggregation: {}\n      multiplied: {}\n      requires_dedup: {}\n      primary_key: [{}]",
          leaf.entity_name, leaf.measure_name, metadata::debug_name(*leaf.measure->aggregation_type),
          analysis->multiplied ? "true" : "false", dedup ? "true" : "false", fmt::join(leaf.entity->primary_key, ", "));
    }
    fanout_planner_log().debug("{}", text);
  }
  if (!needed) return Answer();

  std::vector<LeafAggregateSpec> leaf_specs;
  // Covers the unaffected leaves too, since the rebuilt aggregate must supply each placeholder
  // that the formulas read.
  for (const auto& [id, entry] : leaves) {
    const auto& [leaf_in_formula, analysis] = entry;
    const ResolvedLeafMeasure& leaf = *leaf_in_formula;
    LeafExecution execution{LeafExecution::Direct{}};
    if (analysis->multiplied && is_dedup_aggregation(*leaf.measure->aggregation_type)) {
      // Without a key, copies of one row cannot be told from distinct rows with equal values.
      if (leaf.entity->primary_key.empty()) {
        return hearth::plan_err(fmt::format("Fanout-protected entity '{}' must declare a primary key", leaf.entity_name));
      }
      LeafExecution::Deduplicated dedup;
      for (size_t j = 0; j < leaf.entity->primary_key.size(); ++j) {
        const auto& field = leaf.entity->primary_key[j];
        QUAYSIDE_ASSIGN_OR_RETURN(auto bound,
                                  bind_entity_field(rewritten_input, aggregate.input, scope, leaf.entity_name, field));
        // Group 0 is provisional, as execution groups are formed later in the rewriter.
        // output_for_group then renames the column: the second key column in group 2 becomes
        // __fanout_pk_2_1.
        dedup.primary_keys.push_back(PrimaryKeyInputSpec{
            bound, fmt::format("__fanout_pk_0_{}", j),
            FanoutOutputKind{FanoutOutputKind::PrimaryKey{leaf.entity_name, field, 0, j}}});
      }
      execution.value = std::move(dedup);
    } else if (*leaf.measure->aggregation_type == AggregationType::Custom) {
      // Reached by a Custom leaf that is not repeated itself: the rewriter builds aggregates from
      // built-in functions and has no expression for Custom.
      return hearth::plan_err(fmt::format("Custom measure '{}.{}' cannot be combined with a fanout-protected aggregate yet",
                                          leaf.entity_name, leaf.measure_name));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto input, bind_entity_field(rewritten_input, aggregate.input, scope, leaf.entity_name,
                                                            leaf.measure_name));
    // The placeholder serves as the column name because the formula's expression refers to its
    // leaves by it in the final projection.
    leaf_specs.push_back(LeafAggregateSpec{
        input, FanoutOutputSpec{leaf.placeholder, FanoutOutputKind{FanoutOutputKind::LeafMeasure{leaf.entity_name, leaf.measure_name}}},
        std::move(execution), *leaf.measure->aggregation_type});
  }
  std::vector<GroupExprSpec> groups;
  // Group keys come first in an aggregate's schema, in order, so index i fits both lists. Keeping
  // qualifier and name lets outer references still resolve.
  for (size_t i = 0; i < aggregate.group_expr.size(); ++i) {
    const auto& field = node.schema()->at(i);
    groups.push_back(GroupExprSpec{aggregate.group_expr[i], field.qualifier, field.field->name()});
  }
  std::vector<MeasureOutputSpec> outputs;
  for (auto& f : formulas) {
    outputs.push_back(MeasureOutputSpec{f.formula->expr, f.expr->schema_name(), measure_result_type(*f.call.measure)});
  }
  // A sub-plan reads only the joins its columns need; the same tree without
  // the others tells whether those still repeat an entity's rows.
  RepeatsRows repeats = [&](const std::string& entity, const std::set<std::string>& relations) {
    // In this callback true is the cautious answer: it costs a de-duplication step, whereas a
    // wrong false would inflate values. An opaque tree therefore always counts as repeating.
    if (tree->opaque) return true;
    JoinTree kept;
    for (const auto& relation : relations) {
      const std::string* name = usage_.bound_entity(scope, relation);
      if (!name && usage_.is_entity_name(relation)) name = &relation;
      if (!name) return true;
      kept.entities.insert(*name);
    }
    if (!kept.entities.count(entity)) return true;
    // An edge counts only if both ends are kept. When a sub-plan for `orders` has dropped its join
    // to the items, that edge disappears, and orders may then be aggregated directly.
    for (const auto& edge : tree->edges) {
      if (kept.entities.count(edge.from_entity) && kept.entities.count(edge.to_entity)) kept.edges.push_back(edge);
    }
    auto analysis = analyzer_.analyze_tree(entity, kept);
    // A failed analysis also counts as repeating, so its error never reaches the user.
    return !analysis.ok() || analysis->multiplied;
  };
  // Gives `rewritten_input` away, so the field bindings above must already be done. `repeats`
  // refers to locals of this function and is usable only during this call.
  QUAYSIDE_ASSIGN_OR_RETURN(auto replaced, rewriter_.rewrite(node, std::move(rewritten_input), std::move(groups),
                                                             std::move(leaf_specs), std::move(outputs), &repeats));
  return Answer(std::move(replaced));
}

// Replaces each MEASURE() call with an unqualified column reference by display name, so the
// predicate reads the computed value instead of aggregating again. Other nodes stay as they are.
Result<ExprPtr> FanoutAggregatePlanner::rewrite_having_predicate(const ExprPtr& predicate, ScopeId scope) const {
  QUAYSIDE_ASSIGN_OR_RETURN(
      auto rewritten, hearth::transform_up(predicate, [&](const ExprPtr& e) -> Result<hearth::Transformed<ExprPtr>> {
        QUAYSIDE_ASSIGN_OR_RETURN(auto call, calls_.resolve_expr(e, usage_, scope));
        if (!call) return hearth::Transformed<ExprPtr>::no(e);
        return hearth::Transformed<ExprPtr>::yes(hearth::ident(call->display_name));
      }));
  return std::move(rewritten.data);
}

// Finds the column of the rewritten input that carries an entity's field. A pass-through column
// wins; failing that, the field is sought under the entity's qualifier. A field found neither way
// is an error, not an empty result.
Result<ExprPtr> FanoutAggregatePlanner::bind_entity_field(const LogicalPlanPtr& rewritten_input,
                                                          const LogicalPlanPtr& original_input, ScopeId scope,
                                                          const std::string& entity, const std::string& field) const {
  std::string pass_through = aliases::pass_through(FieldRef{entity, field});
  const auto& schema = *rewritten_input->schema();
  std::vector<size_t> matches;
  for (size_t i = 0; i < schema.size(); ++i) {
    if (schema.field(i)->name() == pass_through) matches.push_back(i);
  }
  // Choosing one of several candidates could read the wrong join side, so ambiguity is an error.
  if (matches.size() > 1) {
    return hearth::plan_err(fmt::format(
        "Semantic field '{}.{}' has multiple pass-through bindings in the rewritten aggregate input", entity, field));
  }
  if (matches.size() == 1) return hearth::col(schema.at(matches[0]).column());
  // The alias is looked up in the original input, while the column it qualifies is then sought in
  // the rewritten schema.
  QUAYSIDE_ASSIGN_OR_RETURN(auto alias, SemanticPlanInspector::alias_for_entity_in_plan(usage_, scope, entity, original_input));
  auto qualifier = alias ? *alias : hearth::TableReference::bare(entity);
  for (size_t i = 0; i < schema.size(); ++i) {
    const auto& q = schema.qualifier(i);
    // Name and qualifier must both match, since another entity may have a field of the same name;
    // unqualified columns are passed over.
    if (q && *q == qualifier && schema.field(i)->name() == field) return hearth::col(schema.at(i).column());
  }
  return hearth::plan_err(fmt::format("Cannot bind semantic field '{}.{}' to the rewritten aggregate input", entity, field));
}

}  // namespace quayside::sql::semantic_compiler
