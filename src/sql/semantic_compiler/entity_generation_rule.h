#pragma once

// The analyzer rule that compiles a planned semantic query (scans of the
// semantic catalog's entity tables) into a plan over the warehouse's
// physical tables and queries. Each call runs the compiler's stages in a
// fixed order: usage, scope, platform, field validation, the measure
// platform check, the fan-out key pre-pass, field usages, MEASURE()
// requirements, scans, and the node-by-node rewrite.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "hearth/rules.h"
#include "metadata/connection/connection_params.h"
#include "metadata/domain/registry.h"
#include "metadata/graph/semantic_graph.h"
#include "metadata/model.h"
#include "sql/semantic_compiler/fanout_analysis.h"
#include "sql/semantic_compiler/fanout_planner.h"
#include "sql/semantic_compiler/field_expr_builder.h"
#include "sql/semantic_compiler/query_usage.h"
#include "sql/semantic_compiler/implicit_join_rewrite.h"
#include "sql/semantic_compiler/measure_call_rewriter.h"
#include "sql/semantic_compiler/semantic_scan_builder.h"

namespace quayside::sql::semantic_compiler {

class EntityGenerationRule final : public hearth::AnalyzerRule {
 public:
  EntityGenerationRule(std::optional<metadata::TenantBinding> tenant_binding,
                       std::shared_ptr<const metadata::Metadata> metadata, SessionContext session_context,
                       std::shared_ptr<const metadata::SemanticGraph> semantic_graph,
                       std::shared_ptr<const metadata::domain::ScopeRegistry> scope_registry,
                       metadata::ConnectionParams connection_params)
      : tenant_binding_(std::move(tenant_binding)),
        metadata_(std::move(metadata)),
        session_context_(std::move(session_context)),
        semantic_graph_(std::move(semantic_graph)),
        scope_registry_(std::move(scope_registry)),
        connection_params_(std::move(connection_params)),
        converted_(std::make_shared<const ConvertedExprCache>(semantic_graph_.get(), session_context_.get(),
                                                              metadata_ ? metadata_->platform() : std::string())),
        scans_(std::make_shared<const ScanPlanCache>()),
        join_plans_(std::make_shared<const JoinPlanCache>()),
        join_chains_(std::make_shared<const JoinChainCache>()),
        graph_checked_(std::make_shared<const PassedChecks>()),
        platform_checked_(std::make_shared<const PassedChecks>()),
        fanout_answers_(std::make_shared<const FanoutAnswers>()),
        declared_joins_(std::make_shared<const DeclaredJoins>()),
        formulas_(std::make_shared<const ResolvedFormulas>()),
        measure_aggregates_(std::make_shared<const CompiledMeasureAggregates>()) {}

  std::string name() const override { return "entity_generation_rule"; }
  hearth::Result<hearth::LogicalPlanPtr> analyze(hearth::LogicalPlanPtr plan,
                                                 const hearth::ConfigOptions& options) const override;
  // EntityGenerationRule { metadata: "catalog" }
  std::string debug_string() const;

  hearth::Result<const metadata::domain::ResolvedScope*> query_scope_context(const QueryUsage& usage,
                                                                            const std::string& default_schema) const;

 private:
  std::optional<metadata::TenantBinding> tenant_binding_;
  std::shared_ptr<const metadata::Metadata> metadata_;
  SessionContext session_context_;
  std::shared_ptr<const metadata::SemanticGraph> semantic_graph_;
  std::shared_ptr<const metadata::domain::ScopeRegistry> scope_registry_;
  metadata::ConnectionParams connection_params_;
  // Conversions of the graph's model expressions, kept across compilations.
  std::shared_ptr<const ConvertedExprCache> converted_;
  // Entity scans built for earlier compilations of this rule.
  std::shared_ptr<const ScanPlanCache> scans_;
  // Implicit join plans and the join chains built from them.
  std::shared_ptr<const JoinPlanCache> join_plans_;
  std::shared_ptr<const JoinChainCache> join_chains_;
  // Fields whose model graph checks passed, and measures whose reachable
  // aggregations the platform was found to run.
  std::shared_ptr<const PassedChecks> graph_checked_;
  std::shared_ptr<const PassedChecks> platform_checked_;
  // Fan-out analyses over the model's relationship graph.
  std::shared_ptr<const FanoutAnswers> fanout_answers_;
  // Join conditions found to be (or not to be) one declared relationship's.
  std::shared_ptr<const DeclaredJoins> declared_joins_;
  // MEASURE() formulas resolved for earlier compilations.
  std::shared_ptr<const ResolvedFormulas> formulas_;
  // Concrete measures' aggregates compiled for earlier compilations.
  std::shared_ptr<const CompiledMeasureAggregates> measure_aggregates_;
};

// Field checks of one query against its scope.
class SemanticQueryValidator {
 public:
  static hearth::Status validate(const QueryUsage& usage, const metadata::domain::ResolvedScope& scope,
                                 const metadata::SemanticGraph& graph);
  // The same with the query's visible entity fields already gathered;
  // `passed` (of a rule over `graph`) skips the graph checks of fields that
  // passed them before.
  static hearth::Status validate(const QueryUsage& usage,
                                 const std::unordered_map<std::string, std::unordered_set<std::string>>& visible,
                                 const metadata::domain::ResolvedScope& scope, const metadata::SemanticGraph& graph,
                                 const PassedChecks* passed = nullptr);
};

}  // namespace quayside::sql::semantic_compiler
