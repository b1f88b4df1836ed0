#pragma once

// A Session: one call's query-engine session over one layer, one tenant and
// one semantic scope. It is built per call (never cached) and answers three
// operations for the Flight SQL service:
//
//   auto session = engine->create_session(context, layer);   // engine.h
//   auto sql = session->generate_sql_with_params("SELECT ...", std::nullopt);
//   auto resolved = session->resolve_query("SELECT ...", std::nullopt);   // SQL + schema via "/schema"
//   auto stream = session->execute_resolved(resolved->sql, resolved->schema);  // "/query" on first pull
//
// The semantic context plans semantic SQL against the semantic catalog with
// these analyzer rules, in order: the engine's defaults as the platform
// adjusts them, "ilike_validation", "measure_validation",
// "explicit_join_predicate_promotion_rule", "entity_generation_rule" (the
// semantic compiler, installed through `EntityGenerationRuleFactory`),
// "subquery_validation". The execution context only plans and runs the
// remote-execution node.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/type.h"
#include "context/context.h"
#include "error/semantic_error.h"
#include "hearth/execution/execution_plan.h"
#include "hearth/rules.h"
#include "hearth/session/session.h"
#include "hearth/tree_node.h"
#include "metadata/connection/connection_params.h"
#include "metadata/domain/registry.h"
#include "metadata/graph/semantic_graph.h"
#include "metadata/model.h"
#include "sql/engine/query_executor.h"
#include "sql/platform/sql_platform.h"
#include "util/result.h"

namespace quayside::sql::engine {

template <typename T>
using SemanticResult = quayside::Result<T, error::SemanticError>;

// What the semantic compiler's rule is built from, once per session.
struct EntityGenerationRuleInputs {
  std::optional<metadata::TenantBinding> tenant_binding;
  std::shared_ptr<const metadata::Metadata> metadata;
  // An auxiliary engine context from the semantic context's base state
  // (before the own rules and the catalog), with the semantic functions.
  std::shared_ptr<const hearth::SessionContext> session_context;
  std::shared_ptr<const metadata::SemanticGraph> semantic_graph;
  std::shared_ptr<const metadata::domain::ScopeRegistry> scope_registry;
  metadata::ConnectionParams connection_params;
};

// Builds the "entity_generation_rule" analyzer rule of one session. The
// semantic compiler installs its factory; until one is installed, the slot
// holds a rule that passes plans reading no entity table and refuses the
// others.
using EntityGenerationRuleFactory = std::function<hearth::Result<hearth::AnalyzerRulePtr>(EntityGenerationRuleInputs)>;

// The process-wide factory (set once at start-up, before sessions exist).
void install_entity_generation_rule(EntityGenerationRuleFactory factory);
EntityGenerationRuleFactory installed_entity_generation_rule();
// The stand-in rule used while no factory is installed.
hearth::AnalyzerRulePtr pending_entity_generation_rule();

// The tenant checks of session set-up: a layer without tenancy takes no
// tenant; a layer with tenancy needs the tenant the keel server bound, and
// that name must be printable ASCII.
SemanticResult<Unit> check_tenant_access(const metadata::Metadata& metadata,
                                         const std::optional<metadata::TenantBinding>& tenant_binding,
                                         const std::optional<std::string>& requested);

// The own rule groups of a semantic context; session set-up turns all on.
struct RuleSwitches {
  bool ilike_validation = true;
  bool measure_validation = true;
  bool semantic_compilation = true;
  bool subquery_validation = true;
};

// What the sessions of one loaded model share, per model object: its scopes
// and the compiler rules built for each tenant binding and set of connection
// parameters. A rule keeps what earlier queries built (entity scans, join
// plans and chains, converted model expressions), so the sessions of a warm
// layer compile without building them again. The kept scopes and rules hold
// their model, so a home lasts until it is the least recently used of more
// than kMaxLayers (a layer's earlier model objects go the same way); a layer
// keeps at most kMaxRulesPerLayer rules (a full list starts over).
class LayerHomes {
 public:
  // The model's scopes, built by the first session that asks.
  Result<std::shared_ptr<const metadata::domain::ScopeRegistry>, metadata::domain::DomainError> registry(
      const std::shared_ptr<const metadata::Metadata>& metadata);
  // The scopes kept for the model, if any.
  std::shared_ptr<const metadata::domain::ScopeRegistry> find_registry(
      const std::shared_ptr<const metadata::Metadata>& metadata) const;
  // The rule kept for these inputs, or the one `make` builds (then kept).
  // `factory` tells apart the factories rules come from. The scope is part
  // of the key because a rule's context resolves unqualified names in it.
  SemanticResult<hearth::AnalyzerRulePtr> rule(const std::shared_ptr<const metadata::Metadata>& metadata,
                                               const std::optional<metadata::TenantBinding>& tenant_binding,
                                               const metadata::ConnectionParams& params,
                                               const std::string& scope_name, uint64_t factory,
                                               const std::function<SemanticResult<hearth::AnalyzerRulePtr>()>& make);
  size_t layer_count() const;

 private:
  static constexpr size_t kMaxLayers = 16;
  static constexpr size_t kMaxRulesPerLayer = 16;
  struct KeptRule {
    std::optional<metadata::TenantBinding> tenant_binding;
    metadata::ConnectionParams params;
    std::string scope_name;
    uint64_t factory = 0;
    hearth::AnalyzerRulePtr rule;
  };
  struct Home {
    std::shared_ptr<const metadata::Metadata> metadata;
    std::shared_ptr<const metadata::domain::ScopeRegistry> registry;
    std::vector<KeptRule> rules;
    uint64_t last_used = 0;
  };
  // Under the lock: the home of a live model, made if missing.
  Home& home_for(const std::shared_ptr<const metadata::Metadata>& metadata);

  mutable std::mutex mutex_;
  std::map<const metadata::Metadata*, Home> homes_;
  uint64_t clock_ = 0;
};

struct SessionOptions {
  // Empty: the installed factory (or the pending rule).
  EntityGenerationRuleFactory entity_generation_rule;
  // Sessions built with the same homes share per-layer objects; an engine
  // makes one for all its sessions. Null: every session builds its own.
  std::shared_ptr<LayerHomes> layer_homes = nullptr;
};

// The semantic context: configuration, rules, functions and the semantic
// catalog of the granted scopes.
SemanticResult<std::shared_ptr<hearth::SessionContext>> create_ctx_from_scope_registry(
    const hearth::SessionContext& base, const std::shared_ptr<const metadata::domain::ScopeRegistry>& registry,
    const std::optional<metadata::TenantBinding>& tenant_binding, const metadata::ConnectionParams& params,
    const std::string& scope_name, const metadata::GrantedDomains& granted, RuleSwitches switches,
    const SessionOptions& options = {});

struct ResolvedQuery {
  std::string sql;
  arrow::SchemaPtr schema;
};

class Session {
 public:
  // Tenant checks, parameter checks, platform, scope registry, the two
  // contexts and the scope choice.
  static SemanticResult<std::shared_ptr<Session>> build(const context::LayerReference& layer,
                                                        const context::Context& context,
                                                        const std::optional<metadata::TenantBinding>& tenant_binding,
                                                        const metadata::GrantedDomains& granted,
                                                        std::shared_ptr<const metadata::Metadata> metadata,
                                                        QueryExecutorPtr executor, const SessionOptions& options = {});
  // Forwards to build.
  static SemanticResult<std::shared_ptr<Session>> with_access(
      const context::LayerReference& layer, const context::Context& context,
      const std::optional<metadata::TenantBinding>& tenant_binding, const metadata::GrantedDomains& granted,
      std::shared_ptr<const metadata::Metadata> metadata, QueryExecutorPtr executor,
      const SessionOptions& options = {});

  // Semantic SQL to warehouse SQL; parameter values are written in place of
  // the placeholders by the unparser.
  SemanticResult<std::string> generate_sql_with_params(std::string_view sql,
                                                       const std::optional<hearth::ParamValues>& params) const;
  // generate_sql_with_params, then the result schema from "/schema".
  SemanticResult<ResolvedQuery> resolve_query(std::string_view sql,
                                              const std::optional<hearth::ParamValues>& params) const;
  // Streams the answer of "/query" for SQL resolved earlier. Nothing is sent
  // before the stream is first pulled; failures while reading arrive as
  // stream errors. The stream does not need the session to stay alive.
  SemanticResult<hearth::RecordBatchStreamPtr> execute_resolved(std::string sql, arrow::SchemaPtr schema) const;

  // The optimized plan (analyzer and optimizer rules run), before unparsing.
  SemanticResult<hearth::LogicalPlanPtr> optimized_plan(std::string_view sql) const;

  const context::SqlRequestContext& request() const { return request_; }
  const std::string& scope_name() const { return scope_name_; }
  const std::optional<metadata::TenantBinding>& tenant_binding() const { return tenant_binding_; }
  const std::shared_ptr<const metadata::Metadata>& metadata() const { return metadata_; }
  const std::shared_ptr<const metadata::domain::ScopeRegistry>& scope_registry() const { return scope_registry_; }
  const platform::SqlPlatformPtr& platform() const { return platform_; }
  const metadata::ConnectionParams& connection_params() const { return connection_params_; }
  const QueryExecutorPtr& executor() const { return executor_; }
  const hearth::SessionContext& semantic_context() const { return *semantic_context_; }
  const hearth::SessionContext& execution_context() const { return *execution_context_; }

 private:
  Session() = default;

  std::shared_ptr<hearth::SessionContext> semantic_context_;
  std::shared_ptr<hearth::SessionContext> execution_context_;
  context::SqlRequestContext request_;
  std::string scope_name_;
  std::optional<metadata::TenantBinding> tenant_binding_;
  QueryExecutorPtr executor_;
  std::shared_ptr<const metadata::Metadata> metadata_;
  std::shared_ptr<const metadata::domain::ScopeRegistry> scope_registry_;
  platform::SqlPlatformPtr platform_;
  metadata::ConnectionParams connection_params_;
};

using SessionPtr = std::shared_ptr<const Session>;

}  // namespace quayside::sql::engine
