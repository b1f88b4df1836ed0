#include "hearth/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "hearth/coercion.h"
#include "hearth/simplify.h"

namespace quayside::hearth {

namespace {

// Structural hash of (qualifier, name): equal fields hash equally.
uint64_t qualified_field_hash(const QualifiedField& f) {
  uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::string_view part, unsigned char tag) {
    h = (h ^ tag) * 0x100000001b3ULL;
    for (unsigned char c : part) h = (h ^ c) * 0x100000001b3ULL;
  };
  if (f.qualifier) {
    if (f.qualifier->catalog()) mix(*f.qualifier->catalog(), 1);
    if (f.qualifier->schema()) mix(*f.qualifier->schema(), 2);
    mix(f.qualifier->table(), 3);
  }
  mix(f.field->name(), 4);
  return h;
}

// An inner or cross join's own schema is its inputs' fields side by side;
// building it already refused any repeated qualified name, so when the
// right side adds no schema metadata it is exactly the merged input
// schema and can be shared instead of rebuilt.
QualifiedSchemaPtr join_schema_as_input(const LogicalPlan& plan) {
  const LogicalPlanPtr* left = nullptr;
  const LogicalPlanPtr* right = nullptr;
  if (auto* j = plan.as<Join>()) {
    if (j->join_type != JoinType::Inner) return nullptr;
    left = &j->left;
    right = &j->right;
  } else if (auto* c = plan.as<CrossJoin>()) {
    left = &c->left;
    right = &c->right;
  } else {
    return nullptr;
  }
  const auto& schema = plan.schema();
  const auto& r = (*right)->schema();
  if (!r->metadata().empty() || schema->size() != (*left)->schema()->size() + r->size()) return nullptr;
  return schema;
}

}  // namespace

Result<QualifiedSchemaPtr> node_input_schema(const LogicalPlan& plan) {
  if (auto* scan = plan.as<TableScan>()) {
    // Without a projection the scan's own schema is exactly its source's
    // schema under its name: reuse it instead of rebuilding it per visit.
    if (!scan->projection) return plan.schema();
    return QualifiedSchema::from_arrow(scan->source->schema(), scan->table_name);
  }
  // Most nodes have one input: take its schema without building the list
  // (an extension's inputs are a temporary list, so it takes the long way).
  if (!plan.is<Extension>()) {
    const LogicalPlan* only = nullptr;
    size_t count = 0;
    plan.any_input([&](const LogicalPlanPtr& in) {
      if (count++ == 0) only = in.get();
      return count > 1;
    });
    if (count == 0) return plan.schema();
    if (count == 1) return only->schema();
  }
  // An inner or cross join usually answers with its own schema: checked
  // before the input list is built.
  if (auto same = join_schema_as_input(plan)) return same;
  // An outer join's own schema was built from its sides, so they hold no
  // name twice: side by side (joined by concatenating their kept hashes)
  // they are the merged input, unless the right side adds metadata. A
  // join that still repeats a name takes the merging way below.
  if (auto* j = plan.as<Join>(); j && (j->join_type == JoinType::Left || j->join_type == JoinType::Right ||
                                       j->join_type == JoinType::Full)) {
    const auto& r = j->right->schema();
    if (r->metadata().empty()) {
      if (auto side_by_side = j->left->schema()->join(*r); side_by_side.ok()) return std::move(*side_by_side);
    }
  }
  auto inputs = plan.inputs();
  if (inputs.empty()) return plan.schema();
  if (inputs.size() == 1) return inputs[0]->schema();
  if (plan.is<Union>()) return inputs[0]->schema();
  std::vector<QualifiedField> fields = inputs[0]->schema()->fields();
  std::unordered_set<uint64_t> seen;
  for (const auto& f : fields) seen.insert(qualified_field_hash(f));
  for (size_t i = 1; i < inputs.size(); ++i) {
    // Columns already present (same qualified name) are not repeated.
    for (const auto& f : inputs[i]->schema()->fields()) {
      uint64_t h = qualified_field_hash(f);
      if (!seen.insert(h).second) {
        bool dup = false;
        for (const auto& g : fields) dup = dup || (g.qualifier == f.qualifier && g.field->name() == f.field->name());
        if (dup) continue;
      }
      fields.push_back(f);
    }
  }
  return QualifiedSchema::make(std::move(fields), inputs[0]->schema()->metadata());
}

namespace {

// ---- analyzer rules ----

class ResolveGroupingFunction final : public AnalyzerRule {
 public:
  std::string name() const override { return "resolve_grouping_function"; }
  Result<LogicalPlanPtr> analyze(LogicalPlanPtr plan, const ConfigOptions&) const override {
    // GROUPING() needs a grouping id column that our aggregates do not
    // produce; refuse it clearly instead of planning a wrong answer.
    // Most plans hold no subquery: check their aggregates directly, and take
    // the subquery-aware walk only when some node holds one.
    QUAYSIDE_ASSIGN_OR_RETURN(bool needs_walk, check_without_subqueries(*plan));
    if (!needs_walk) return plan;
    QUAYSIDE_TRY(visit_plan_with_subqueries(plan, [](const LogicalPlanPtr& node) -> Result<TreeNodeRecursion> {
      auto* agg = node->as<Aggregate>();
      if (!agg) return TreeNodeRecursion::Continue;
      for (const auto& e : agg->aggr_expr) {
        QUAYSIDE_ASSIGN_OR_RETURN(bool has, expr_exists(e, [](const ExprPtr& x) -> Result<bool> {
          auto* f = x->as<AggregateFunction>();
          return f && f->func->name() == "grouping";
        }));
        if (has) return Err(HearthError::not_implemented("The GROUPING function is not supported"));
      }
      return TreeNodeRecursion::Continue;
    }));
    return plan;
  }

 private:
  static Result<bool> refuse_grouping(const Aggregate& agg) {
    for (const auto& e : agg.aggr_expr) {
      QUAYSIDE_ASSIGN_OR_RETURN(bool has, expr_exists(e, [](const ExprPtr& x) -> Result<bool> {
        auto* f = x->as<AggregateFunction>();
        return f && f->func->name() == "grouping";
      }));
      if (has) return Err(HearthError::not_implemented("The GROUPING function is not supported"));
    }
    return false;
  }

  // Answers true when a node holding a subquery was found (the caller then
  // walks the whole plan with subqueries); fails on a GROUPING() call.
  static Result<bool> check_without_subqueries(const LogicalPlan& node) {
    if (auto* agg = node.as<Aggregate>()) QUAYSIDE_TRY(refuse_grouping(*agg));
    bool sub = node.holds_subquery_expressions();
    if (sub || node.is<Extension>()) return true;
    std::optional<HearthError> error;
    bool found = node.any_input([&](const LogicalPlanPtr& in) {
      auto r = check_without_subqueries(*in);
      if (!r.ok()) {
        error = std::move(r).error();
        return true;
      }
      return *r;
    });
    if (error) return Err(std::move(*error));
    return found;
  }
};

class TypeCoercion final : public AnalyzerRule {
 public:
  std::string name() const override { return "type_coercion"; }
  Result<LogicalPlanPtr> analyze(LogicalPlanPtr plan, const ConfigOptions&) const override {
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, transform_up_with_subqueries(plan, [](const LogicalPlanPtr& node) {
      return coerce_node(node);
    }));
    return r.data;
  }
};

// ---- optimizer rules ----

class ReplaceDistinctAggregate final : public OptimizerRule {
 public:
  std::string name() const override { return "replace_distinct_aggregate"; }
  std::optional<ApplyOrder> apply_order() const override { return ApplyOrder::BottomUp; }
  Result<Transformed<LogicalPlanPtr>> rewrite(LogicalPlanPtr plan, const OptimizerConfig&) const override {
    auto* d = plan->as<Distinct>();
    if (!d) return Transformed<LogicalPlanPtr>::no(plan);
    std::vector<ExprPtr> group;
    for (const auto& c : d->input->schema()->columns()) group.push_back(col(c));
    QUAYSIDE_ASSIGN_OR_RETURN(auto agg, LogicalPlan::make(Aggregate{d->input, std::move(group), {}}));
    return Transformed<LogicalPlanPtr>::yes(std::move(agg));
  }
};

// Subqueries are refused by the analyzer before the optimizer runs, so the
// decorrelation rules only keep their place (and name) in the rule list.
class NoSubqueryRewrite final : public OptimizerRule {
 public:
  explicit NoSubqueryRewrite(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  Result<Transformed<LogicalPlanPtr>> rewrite(LogicalPlanPtr plan, const OptimizerConfig&) const override {
    return Transformed<LogicalPlanPtr>::no(plan);
  }

 private:
  std::string name_;
};

class SimplifyExpressions final : public OptimizerRule {
 public:
  std::string name() const override { return "simplify_expressions"; }
  std::optional<ApplyOrder> apply_order() const override { return ApplyOrder::BottomUp; }
  Result<Transformed<LogicalPlanPtr>> rewrite(LogicalPlanPtr plan, const OptimizerConfig& config) const override {
    // Nothing to simplify in a node without expressions (scans without
    // filters, aliases, limits, cross joins).
    if (!plan->is<Extension>() && plan->expression_count() == 0) return Transformed<LogicalPlanPtr>::no(plan);
    QUAYSIDE_ASSIGN_OR_RETURN(auto schema, node_input_schema(*plan));
    ExprSimplifier simplifier(schema, config.query_execution_start_time);
    // Join conditions keep their operand order.
    simplifier.with_canonicalize(!plan->is<Join>()).with_max_cycles(3);
    NamePreserver preserver(*plan);
    return map_expressions(plan, [&](const ExprPtr& e) -> Result<Transformed<ExprPtr>> {
      if (auto* gs = e->as<GroupingSet>()) {
        GroupingSet copy = *gs;
        bool changed = false;
        for (auto& set : copy.sets) {
          for (auto& member : set) {
            auto saved = preserver.save(member);
            QUAYSIDE_ASSIGN_OR_RETURN(auto r, simplifier.simplify(member));
            if (r.transformed) {
              member = saved.restore(r.data);
              changed = true;
            }
          }
        }
        if (!changed) return Transformed<ExprPtr>::no(e);
        return Transformed<ExprPtr>::yes(make_expr(std::move(copy)));
      }
      auto saved = preserver.save(e);
      QUAYSIDE_ASSIGN_OR_RETURN(auto r, simplifier.simplify(e));
      if (r.transformed) r.data = saved.restore(r.data);
      return r;
    });
  }
};

}  // namespace

AnalyzerRulePtr resolve_grouping_function_rule() {
  static const AnalyzerRulePtr r = std::make_shared<ResolveGroupingFunction>();
  return r;
}
AnalyzerRulePtr type_coercion_rule() {
  static const AnalyzerRulePtr r = std::make_shared<TypeCoercion>();
  return r;
}
OptimizerRulePtr replace_distinct_aggregate_rule() {
  static const OptimizerRulePtr r = std::make_shared<ReplaceDistinctAggregate>();
  return r;
}
OptimizerRulePtr decorrelate_predicate_subquery_rule() {
  static const OptimizerRulePtr r = std::make_shared<NoSubqueryRewrite>("decorrelate_predicate_subquery");
  return r;
}
OptimizerRulePtr scalar_subquery_to_join_rule() {
  static const OptimizerRulePtr r = std::make_shared<NoSubqueryRewrite>("scalar_subquery_to_join");
  return r;
}
OptimizerRulePtr decorrelate_lateral_join_rule() {
  static const OptimizerRulePtr r = std::make_shared<NoSubqueryRewrite>("decorrelate_lateral_join");
  return r;
}
OptimizerRulePtr simplify_expressions_rule() {
  static const OptimizerRulePtr r = std::make_shared<SimplifyExpressions>();
  return r;
}

std::vector<AnalyzerRulePtr> Analyzer::default_rules() {
  return {resolve_grouping_function_rule(), type_coercion_rule()};
}

std::vector<OptimizerRulePtr> Optimizer::default_rules() {
  return {replace_distinct_aggregate_rule(), decorrelate_predicate_subquery_rule(), scalar_subquery_to_join_rule(),
          decorrelate_lateral_join_rule(), simplify_expressions_rule()};
}

Result<LogicalPlanPtr> Analyzer::execute(LogicalPlanPtr plan, const ConfigOptions& options) const {
  for (const auto& rule : rules_) {
    QUAYSIDE_ASSIGN_OR_RETURN(plan, rule->analyze(std::move(plan), options));
  }
  return plan;
}

Result<LogicalPlanPtr> Analyzer::execute_and_check(LogicalPlanPtr plan, const ConfigOptions& options) const {
  QUAYSIDE_ASSIGN_OR_RETURN(plan, execute(std::move(plan), options));
  QUAYSIDE_TRY(check_plan(plan));
  return plan;
}

namespace {

// The checks of one node: its extension's invariants, and its expressions
// typed against its input (a filter's predicate must be Boolean).
Status check_node(const LogicalPlan& node) {
  if (auto* ext = node.as<Extension>()) QUAYSIDE_TRY(ext->node->check_invariants());
  if (node.is<Join>()) return Unit{};  // keys are typed against their own sides
  // The input schema is built only for a node with something to type:
  // scans without filters, aliases and limits have nothing.
  auto exprs = node.expressions();
  if (std::all_of(exprs.begin(), exprs.end(), [](const ExprPtr& e) { return e->is<GroupingSet>(); })) return Unit{};
  QUAYSIDE_ASSIGN_OR_RETURN(auto schema, node_input_schema(node));
  if (auto* f = node.as<Filter>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto t, f->predicate->get_type(*schema));
    if (t->id() != arrow::TypeId::Boolean) {
      return Err(HearthError::plan(fmt::format("Cannot create filter with non-boolean predicate '{}' returning {}",
                                               f->predicate->to_string(), t->to_string())));
    }
  }
  for (const auto& e : exprs) {
    if (e->is<GroupingSet>()) continue;
    QUAYSIDE_TRY(e->get_type(*schema));
  }
  return Unit{};
}

// Top-down like `visit_plan_with_subqueries` (the node, the plans of its
// subqueries, then its inputs), so the first failure is the same one, but
// passing over every subtree that passed before.
Status check_subtree(const LogicalPlanPtr& plan, size_t depth) {
  if (depth > kMaxTreeDepth) return Err(too_deep_error());
  if (plan->passed_check()) return Unit{};
  QUAYSIDE_TRY(check_node(*plan));
  bool has_subqueries = plan->holds_subquery_expressions();
  if (has_subqueries) {
    std::vector<LogicalPlanPtr> subqueries;
    for (const auto& e : plan->expressions()) {
      QUAYSIDE_TRY(visit_expr(e, [&](const ExprPtr& x) -> Result<TreeNodeRecursion> {
        if (auto* s = x->as<ScalarSubquery>()) subqueries.push_back(s->subquery.plan);
        if (auto* s = x->as<Exists>()) subqueries.push_back(s->subquery.plan);
        if (auto* s = x->as<InSubquery>()) subqueries.push_back(s->subquery.plan);
        return TreeNodeRecursion::Continue;
      }));
    }
    for (const auto& s : subqueries) QUAYSIDE_TRY(check_subtree(s, depth + 1));
  }
  std::optional<HearthError> error;
  plan->any_input([&](const LogicalPlanPtr& input) {
    auto r = check_subtree(input, depth + 1);
    if (r.ok()) return false;
    error = std::move(r).error();
    return true;
  });
  if (error) return Err(std::move(*error));
  plan->mark_passed_check();
  return Unit{};
}

}  // namespace

Status check_plan(const LogicalPlanPtr& plan) { return check_subtree(plan, 0); }

namespace {
constexpr size_t kMaxRemembered = 256;
}  // namespace

Result<LogicalPlanPtr> Optimizer::optimize(LogicalPlanPtr plan, const OptimizerConfig& config) const {
  // Per rule, the nodes it already left unchanged in this run. A later pass
  // only changes the nodes some rule rewrote (and their ancestors), so the
  // rest is not rewritten again. The list holds the nodes, so no address is
  // reused by a new node while the run lasts.
  std::vector<std::vector<LogicalPlanPtr>> unchanged(rules_.size());
  for (size_t pass = 0; pass < std::max<size_t>(config.max_passes, 1); ++pass) {
    bool changed = false;
    for (size_t k = 0; k < rules_.size(); ++k) {
      const auto& rule = rules_[k];
      auto before = plan->schema();
      Transformed<LogicalPlanPtr> r = Transformed<LogicalPlanPtr>::no(plan);
      if (auto order = rule->apply_order()) {
        auto& seen = unchanged[k];
        // Plans have tens of nodes: one allocation instead of a doubling series.
        if (seen.capacity() == 0) seen.reserve(32);
        // Only nodes remembered by earlier walks are looked for: the first
        // walk of a rule looks for none.
        const size_t known = seen.size();
        auto per_node = [&](const LogicalPlanPtr& node) -> Result<Transformed<LogicalPlanPtr>> {
          // A short list scanned in order costs less than hashing; past its
          // cap, nodes are simply rewritten again.
          const auto end = seen.begin() + static_cast<std::ptrdiff_t>(known);
          if (std::find(seen.begin(), end, node) != end) return Transformed<LogicalPlanPtr>::no(node);
          QUAYSIDE_ASSIGN_OR_RETURN(auto out, rule->rewrite(node, config));
          if (!out.transformed && out.data == node && out.tnr == TreeNodeRecursion::Continue &&
              seen.size() < kMaxRemembered) {
            seen.push_back(node);
          }
          return out;
        };
        if (*order == ApplyOrder::BottomUp) {
          QUAYSIDE_ASSIGN_OR_RETURN(r, transform_up_with_subqueries(plan, per_node));
        } else {
          QUAYSIDE_ASSIGN_OR_RETURN(r, transform_down(plan, per_node));
        }
      } else {
        QUAYSIDE_ASSIGN_OR_RETURN(r, rule->rewrite(plan, config));
      }
      if (!r.transformed) continue;
      if (!r.data->schema()->logically_equivalent_names_and_types(*before)) {
        return Err(HearthError::internal(fmt::format(
            "Optimizer rule '{}' failed: the output schema changed from {} to {}", rule->name(),
            before->to_string(), r.data->schema()->to_string())));
      }
      plan = std::move(r.data);
      changed = true;
    }
    if (!changed) break;
  }
  return plan;
}

}  // namespace quayside::hearth
