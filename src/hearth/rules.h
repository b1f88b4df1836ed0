#pragma once

// Analyzer and optimizer: ordered lists of rules, addressed by name, run
// over a logical plan. The analyzer checks and completes a plan (type
// coercion, validation); the optimizer rewrites it into an equivalent one.
// A failing rule ends the run and its error is returned unchanged.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hearth/config.h"
#include "hearth/error.h"
#include "hearth/logical_plan.h"
#include "hearth/tree_node.h"

namespace quayside::hearth {

class AnalyzerRule {
 public:
  virtual ~AnalyzerRule() = default;
  virtual std::string name() const = 0;
  virtual Result<LogicalPlanPtr> analyze(LogicalPlanPtr plan, const ConfigOptions& options) const = 0;
};
using AnalyzerRulePtr = std::shared_ptr<const AnalyzerRule>;

enum class ApplyOrder { TopDown, BottomUp };

class OptimizerRule {
 public:
  virtual ~OptimizerRule() = default;
  virtual std::string name() const = 0;
  // With an order, the optimizer calls `rewrite` once per node (subquery
  // plans included); without, once with the whole plan. A per-node rewrite
  // answers from the node alone (and the config): within one `optimize`
  // run, a node the rule left unchanged is not offered to it again.
  virtual std::optional<ApplyOrder> apply_order() const { return std::nullopt; }
  virtual Result<Transformed<LogicalPlanPtr>> rewrite(LogicalPlanPtr plan, const OptimizerConfig& config) const = 0;
};
using OptimizerRulePtr = std::shared_ptr<const OptimizerRule>;

class Analyzer {
 public:
  Analyzer() : rules_(default_rules()) {}
  explicit Analyzer(std::vector<AnalyzerRulePtr> rules) : rules_(std::move(rules)) {}
  // "resolve_grouping_function", then "type_coercion".
  static std::vector<AnalyzerRulePtr> default_rules();

  std::vector<AnalyzerRulePtr>& rules() { return rules_; }
  const std::vector<AnalyzerRulePtr>& rules() const { return rules_; }

  Result<LogicalPlanPtr> execute(LogicalPlanPtr plan, const ConfigOptions& options) const;
  // execute, then check_plan on the result.
  Result<LogicalPlanPtr> execute_and_check(LogicalPlanPtr plan, const ConfigOptions& options) const;

 private:
  std::vector<AnalyzerRulePtr> rules_;
};

class Optimizer {
 public:
  Optimizer() : rules_(default_rules()) {}
  explicit Optimizer(std::vector<OptimizerRulePtr> rules) : rules_(std::move(rules)) {}
  // "replace_distinct_aggregate", "decorrelate_predicate_subquery",
  // "scalar_subquery_to_join", "decorrelate_lateral_join",
  // "simplify_expressions".
  static std::vector<OptimizerRulePtr> default_rules();

  std::vector<OptimizerRulePtr>& rules() { return rules_; }
  const std::vector<OptimizerRulePtr>& rules() const { return rules_; }

  // Runs every rule in order, up to `max_passes` times or until a pass
  // changes nothing. A rule that changes the plan's output schema is an
  // internal error.
  Result<LogicalPlanPtr> optimize(LogicalPlanPtr plan, const OptimizerConfig& config) const;

 private:
  std::vector<OptimizerRulePtr> rules_;
};

// Position of the rule with this name, if any.
template <typename RulePtr>
std::optional<size_t> find_rule(const std::vector<RulePtr>& rules, const std::string& name) {
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i]->name() == name) return i;
  }
  return std::nullopt;
}

// The standard rules, one by one.
AnalyzerRulePtr resolve_grouping_function_rule();
AnalyzerRulePtr type_coercion_rule();
OptimizerRulePtr replace_distinct_aggregate_rule();
OptimizerRulePtr decorrelate_predicate_subquery_rule();
OptimizerRulePtr scalar_subquery_to_join_rule();
OptimizerRulePtr decorrelate_lateral_join_rule();
OptimizerRulePtr simplify_expressions_rule();

// Checks what an analyzed plan must satisfy: every expression of every node
// (subqueries included) types against the node's input schema, filter
// predicates are Boolean, and extension nodes pass their own check.
Status check_plan(const LogicalPlanPtr& plan);

// The schema a node's expressions are evaluated against: the merged schemas
// of its inputs; for a table scan, the source schema under the scan's name;
// for other leaves, the node's own schema.
Result<QualifiedSchemaPtr> node_input_schema(const LogicalPlan& plan);

}  // namespace quayside::hearth
