/*
 * Plans semantic SQL against one layer's catalog, unparses the optimized plan to warehouse SQL and
 * streams the answer through a remote executor. Session::build runs the tenant and parameter
 * checks, gets the scope registry, then has create_ctx_from_scope_registry assemble the ordered
 * rule list and the catalog. A query passes through optimized_plan, the tenant isolation check and
 * the unparser; execute_resolved later takes the finished SQL through a separate execution
 * context. Sessions share state in two places, each behind its own mutex: the process-wide factory
 * slot with its generation, and LayerHomes with the registries and rules kept per model object.
 */
#include "sql/engine/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "error/engine_error.h"
#include "sql/analyzer_rules/explicit_join_predicate_promotion_rule.h"
#include "sql/analyzer_rules/ilike_validation_rule.h"
#include "sql/analyzer_rules/measure_validation_rule.h"
#include "sql/analyzer_rules/subquery_validation_rule.h"
#include "sql/engine/execution_nodes.h"
#include "sql/engine/log.h"
#include "sql/engine/semantic_catalog.h"
#include "sql/engine/tenant_isolation.h"
#include "sql/expression/function_registry.h"
#include "sql/platform/registry.h"
#include "sql/unparser/semantic_unparser.h"

namespace quayside::sql::engine {

using error::SemanticError;

namespace {

// Guards factory_slot and factory_generation together; touch neither without holding it. As
// function-local statics, all three exist from their first use, so a factory can be installed even
// during static initialization.
std::mutex& factory_mutex() {
  static std::mutex mutex;
  return mutex;
}

EntityGenerationRuleFactory& factory_slot() {
  static EntityGenerationRuleFactory factory;
  return factory;
}

// Counts installations, so that rules kept from one installed factory are
// never handed out once another is installed. 0 stands for a session's own
// factory (the same for every session of one engine).
uint64_t& factory_generation() {
  static uint64_t generation = 0;
  return generation;
}

// Holds the compiler's place in the rule list until the compiler is
// installed: plans that read no entity table pass unchanged; any other is
// refused, since its entity scans cannot be turned into warehouse SQL.
class PendingEntityGenerationRule final : public hearth::AnalyzerRule {
 public:
  std::string name() const override { return "entity_generation_rule"; }
  // Walks the plan only to look for an entity scan and returns it unchanged when there is none, so
  // a query such as SELECT 1 still plans while no compiler is installed.
  hearth::Result<hearth::LogicalPlanPtr> analyze(hearth::LogicalPlanPtr plan,
                                                 const hearth::ConfigOptions&) const override {
    bool reads_entity = false;
    // The walk has to enter subqueries: an entity table read only inside WHERE x IN (SELECT ...)
    // would otherwise go unnoticed and the plan would pass.
    QUAYSIDE_TRY(hearth::visit_plan_with_subqueries(
        plan, [&](const hearth::LogicalPlanPtr& node) -> hearth::Result<hearth::TreeNodeRecursion> {
          if (const auto* scan = node->as<hearth::TableScan>(); scan && entity_source_of(*scan)) {
            reads_entity = true;
            // One entity scan is enough to refuse the plan, so the walk ends here.
            return hearth::TreeNodeRecursion::Stop;
          }
          return hearth::TreeNodeRecursion::Continue;
        }));
    if (reads_entity) return hearth::plan_err("semantic compilation is not available in this server build");
    return plan;
  }
};

// Accepts bytes 0x20 to 0x7E inclusive. A tab (0x09), DEL (0x7F) and each byte of a multi-byte
// UTF-8 character (0x80 and up) fail; an empty text passes.
bool is_printable_ascii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The starting optimizer list of a semantic context. The base state's optimizer rules are not
// read, so a rule the engine adds to its defaults has no effect here unless it is listed too.
std::vector<hearth::OptimizerRulePtr> semantic_optimizer_rules() {
  return {hearth::replace_distinct_aggregate_rule(), hearth::decorrelate_predicate_subquery_rule(),
          hearth::scalar_subquery_to_join_rule(), hearth::decorrelate_lateral_join_rule(),
          hearth::simplify_expressions_rule()};
}

}  // namespace

// Decides from three facts: whether the model has tenancy, whether a tenant is bound, and whether
// the caller asked for one. Session::build calls it first, so a refused call builds no scopes or
// contexts.
SemanticResult<Unit> check_tenant_access(const metadata::Metadata& metadata,
                                         const std::optional<metadata::TenantBinding>& tenant_binding,
                                         const std::optional<std::string>& requested) {
  if (!metadata.tenancy()) {
    // With both a binding and a request present, the error names the bound tenant.
    if (tenant_binding) return Err(SemanticError(SemanticError::TenantNotSupported{tenant_binding->name}));
    if (requested) return Err(SemanticError(SemanticError::TenantNotSupported{*requested}));
    return Unit{};
  }
  // Asking for a tenant does not grant it. With tenancy and no binding, a request for "acme" gives
  // TenantNotAuthorized with that name, while no request at all gives TenantRequired.
  if (!tenant_binding) {
    if (!requested) return Err(SemanticError(SemanticError::TenantRequired{}));
    return Err(SemanticError(SemanticError::TenantNotAuthorized{*requested}));
  }
  // The bound name becomes requested_tenant in the request context handed to the executor, so a
  // name that cannot be sent is refused before any planning.
  if (!is_printable_ascii(tenant_binding->name)) {
    return Err(SemanticError(SemanticError::TenantNameNotSendable{tenant_binding->name}));
  }
  return Unit{};
}

void install_entity_generation_rule(EntityGenerationRuleFactory factory) {
  std::lock_guard lock(factory_mutex());
  factory_slot() = std::move(factory);
  // Moves in the same locked step as the slot. The first installation gives 1, so an installed
  // factory does not share the number 0 with a session's own factory.
  ++factory_generation();
}

namespace {
// The installed factory and its generation, read together.
std::pair<EntityGenerationRuleFactory, uint64_t> installed_factory_and_generation() {
  std::lock_guard lock(factory_mutex());
  // Both are copied under one lock. Read separately, an installation in between could pair the old
  // factory with the new number, and LayerHomes would then keep an old rule under the new
  // factory's key.
  return {factory_slot(), factory_generation()};
}
}  // namespace

// The returned reference is good only while the caller holds mutex_, since another thread's call
// may evict the home. It also creates an empty home for an unknown model, so a lookup that must
// not do so goes through find_registry.
LayerHomes::Home& LayerHomes::home_for(const std::shared_ptr<const metadata::Metadata>& metadata) {
  // The home holds its model, so the address stays the model's own.
  auto it = homes_.find(metadata.get());
  if (it == homes_.end()) {
    // Makes room before inserting, so the map stays at 16 homes: a 17th model evicts the one with
    // the smallest last_used.
    if (homes_.size() >= kMaxLayers) {
      auto oldest = std::min_element(homes_.begin(), homes_.end(), [](const auto& a, const auto& b) {
        return a.second.last_used < b.second.last_used;
      });
      // Drops only this map's references. Sessions that already hold the registry or a rule by
      // shared pointer go on using them.
      homes_.erase(oldest);
    }
    Home home;
    home.metadata = metadata;
    it = homes_.emplace(metadata.get(), std::move(home)).first;
  }
  // Each lookup takes a fresh number, so no two homes tie for the oldest.
  it->second.last_used = ++clock_;
  return it->second;
}

Result<std::shared_ptr<const metadata::domain::ScopeRegistry>, metadata::domain::DomainError> LayerHomes::registry(
    const std::shared_ptr<const metadata::Metadata>& metadata) {
  {
    std::lock_guard lock(mutex_);
    // A home can exist without a registry, either because a build is under way or because an
    // earlier one failed; both cases fall through to a build.
    if (auto& kept = home_for(metadata).registry) return kept;
  }
  // Built outside the lock: the scopes of a large model take a while, and
  // other layers' sessions need not wait. Two sessions racing keep the first.
  auto built = metadata::domain::ScopeRegistry::build(metadata);
  // A failure is not stored, so the next session tries the build again.
  if (!built) return Err(std::move(built).error());
  auto registry = std::make_shared<const metadata::domain::ScopeRegistry>(std::move(built).value());
  std::lock_guard lock(mutex_);
  // The home is looked up afresh because it may have been evicted or filled while the lock was
  // released.
  auto& kept = home_for(metadata).registry;
  // The later of two racing builds is dropped and its caller gets the first. Both sessions then
  // hold the same pointer, which the sharing test in create_ctx_from_scope_registry compares.
  if (!kept) kept = std::move(registry);
  return kept;
}

// Searches, builds without the lock, then searches again before keeping the result. The caller
// must have checked that its registry is the one kept for this model, because the registry is not
// part of the key.
SemanticResult<hearth::AnalyzerRulePtr> LayerHomes::rule(
    const std::shared_ptr<const metadata::Metadata>& metadata,
    const std::optional<metadata::TenantBinding>& tenant_binding, const metadata::ConnectionParams& params,
    const std::string& scope_name, uint64_t factory,
    const std::function<SemanticResult<hearth::AnalyzerRulePtr>()>& make) {
  auto matches = [&](const KeptRule& kept) {
    // All four must agree. A rule is built with its tenant binding and connection parameters
    // inside it, so a looser match would compile one tenant's query with another tenant's binding.
    return kept.factory == factory && kept.tenant_binding == tenant_binding && kept.params == params &&
           kept.scope_name == scope_name;
  };
  {
    std::lock_guard lock(mutex_);
    for (const auto& kept : home_for(metadata).rules) {
      if (matches(kept)) return kept.rule;
    }
  }
  // Runs with mutex_ released, so a slow build does not hold up other sessions. The price is that
  // two sessions may build the same rule at once.
  auto made = make();
  // A failed build is handed back and not kept.
  if (!made) return made;
  std::lock_guard lock(mutex_);
  auto& rules = home_for(metadata).rules;
  for (const auto& kept : rules) {
    // Another session kept an equal rule in the meantime; use that one, so that later sessions and
    // this one share what it has built up.
    if (matches(kept)) return kept.rule;
  }
  // With 16 rules kept, a 17th distinct key clears the list and leaves only the new rule. Sessions
  // that hold a cleared rule keep it alive themselves.
  if (rules.size() >= kMaxRulesPerLayer) rules.clear();
  rules.push_back(KeptRule{tenant_binding, params, scope_name, factory, made.value()});
  return made;
}

// A pure lookup: it makes no home and does not renew last_used. Null means either that the model
// has no home or that its registry is not built yet.
std::shared_ptr<const metadata::domain::ScopeRegistry> LayerHomes::find_registry(
    const std::shared_ptr<const metadata::Metadata>& metadata) const {
  std::lock_guard lock(mutex_);
  auto it = homes_.find(metadata.get());
  if (it == homes_.end()) return nullptr;
  return it->second.registry;
}

size_t LayerHomes::layer_count() const {
  std::lock_guard lock(mutex_);
  return homes_.size();
}

// Returns a copy, so a later installation does not change what the caller holds.
EntityGenerationRuleFactory installed_entity_generation_rule() {
  std::lock_guard lock(factory_mutex());
  return factory_slot();
}

hearth::AnalyzerRulePtr pending_entity_generation_rule() {
  // One instance serves the whole process; it has no state, so sessions can share it.
  static const auto rule = std::make_shared<const PendingEntityGenerationRule>();
  return rule;
}

// Builds the planning context in numbered steps whose order matters: analyzer rules are appended
// in the order listed in the header, and base_state stays free of the own rules so that the
// compiler's auxiliary context can be copied from it. A failing step returns its error and no
// context.
SemanticResult<std::shared_ptr<hearth::SessionContext>> create_ctx_from_scope_registry(
    const hearth::SessionContext& base, const std::shared_ptr<const metadata::domain::ScopeRegistry>& registry,
    const std::optional<metadata::TenantBinding>& tenant_binding, const metadata::ConnectionParams& params,
    const std::string& scope_name, const metadata::GrantedDomains& granted, RuleSwitches switches,
    const SessionOptions& options) {
  const auto& metadata = registry->metadata();
  // 1. Configuration.
  hearth::SessionState base_state = base.state();
  hearth::SessionConfig config = base_state.config();
  // Unqualified table names resolve in this catalog and scope. The auxiliary context below
  // inherits the setting, which is why a kept rule is tied to its scope name.
  config.with_create_default_catalog_and_schema(false).with_default_catalog_and_schema(metadata->catalog_name(),
                                                                                      scope_name);
  // 2. Base state.
  base_state.with_config(config);
  // 3. Platform.
  QUAYSIDE_ASSIGN_OR_RETURN(auto platform, platform::platform_for(metadata->platform()));
  // 4. Rule lists, as the platform adjusts them.
  std::vector<hearth::OptimizerRulePtr> optimizer_rules = semantic_optimizer_rules();
  std::vector<hearth::AnalyzerRulePtr> analyzer_rules = base_state.analyzer_rules();
  // Called before the own rules are appended, so the platform adjusts only the engine's rules and
  // the list above, not the order of the rules below.
  platform->configure_composition_rules(analyzer_rules, optimizer_rules);
  // 5. Validation ahead of the compiler.
  if (switches.ilike_validation) analyzer_rules.push_back(std::make_shared<analyzer_rules::ILikeValidationRule>());
  if (switches.measure_validation) {
    // The model is immutable, so the rules share it rather than copy it.
    analyzer_rules.push_back(std::make_shared<analyzer_rules::MeasureValidationRule>(metadata));
  }
  // 6. The compiler.
  if (switches.semantic_compilation) {
    // The registry built the layer's graph with the platform's parser
    // dialect already; it is shared rather than built a second time.
    std::shared_ptr<const metadata::SemanticGraph> graph = registry->semantic_graph();
    // Fallback for a registry that carries no graph; it is built with the platform's parser
    // dialect.
    if (!graph) {
      graph = std::make_shared<const metadata::SemanticGraph>(
          metadata::SemanticGraph::build(*metadata, platform->dialect().parser_dialect()));
    }
    analyzer_rules.push_back(std::make_shared<analyzer_rules::ExplicitJoinPredicatePromotionRule>());
    EntityGenerationRuleFactory factory = options.entity_generation_rule;
    uint64_t generation = 0;
    // A factory from the options wins and keeps generation 0. Only without one is the installed
    // factory read, together with its number.
    if (!factory) std::tie(factory, generation) = installed_factory_and_generation();
    if (factory) {
      // Deferred so that a rule found in the layer's home costs no auxiliary context. It may run
      // only once per call, because it moves the graph away; both paths below call it at most
      // once.
      auto make = [&]() -> SemanticResult<hearth::AnalyzerRulePtr> {
        hearth::SessionState aux_state = base_state;
        // The auxiliary context needs its own registration of the semantic functions: it is copied
        // from base_state, and the registration in step 9 reaches only the final context.
        QUAYSIDE_TRY(configure_semantic_functions_for_context(aux_state.functions(), *platform));
        auto aux_context = std::make_shared<const hearth::SessionContext>(std::move(aux_state));
        EntityGenerationRuleInputs inputs{tenant_binding, metadata, std::move(aux_context), std::move(graph),
                                          registry,       params};
        auto rule = factory(std::move(inputs));
        if (!rule) return Err(error::from_engine_error(std::move(rule).error()));
        return std::move(rule).value();
      };
      // A rule is kept with the scopes it was built on; sessions on other
      // scopes build their own.
      bool shared = options.layer_homes && options.layer_homes->find_registry(metadata) == registry;
      auto rule = shared ? options.layer_homes->rule(metadata, tenant_binding, params, scope_name, generation, make)
                         : make();
      if (!rule) return Err(std::move(rule).error());
      analyzer_rules.push_back(std::move(rule).value());
    } else {
      analyzer_rules.push_back(pending_entity_generation_rule());
    }
  }
  // 7. Validation after the compiler.
  if (switches.subquery_validation) {
    analyzer_rules.push_back(std::make_shared<analyzer_rules::SubqueryValidationRule>());
  }
  // 8. The final state with a catalog list of its own.
  hearth::SessionState final_state = base_state;
  // The new catalog list receives the register_catalog call at the end, so the granted scopes are
  // registered for this context alone.
  final_state.with_optimizer_rules(std::move(optimizer_rules))
      .with_analyzer_rules(std::move(analyzer_rules))
      .with_config(config)
      .with_catalog_list(std::make_shared<hearth::MemoryCatalogList>());
  auto context = std::make_shared<hearth::SessionContext>(std::move(final_state));
  // 9. Semantic functions.
  QUAYSIDE_TRY(configure_semantic_functions_for_context(context->state_mut().functions(), *platform));
  // 10. The catalog.
  QUAYSIDE_ASSIGN_OR_RETURN(auto catalog, visible_catalog(*registry, granted));
  context->register_catalog(metadata->catalog_name(), std::move(catalog));
  return context;
}

SemanticResult<std::shared_ptr<Session>> Session::with_access(
    const context::LayerReference& layer, const context::Context& context,
    const std::optional<metadata::TenantBinding>& tenant_binding, const metadata::GrantedDomains& granted,
    std::shared_ptr<const metadata::Metadata> metadata, QueryExecutorPtr executor, const SessionOptions& options) {
  return build(layer, context, tenant_binding, granted, std::move(metadata), std::move(executor), options);
}

// Checks come before costly work where possible, and the first failure returns without a session.
// The arguments that are moved from are moved only in the last step, as the earlier steps still
// read them.
SemanticResult<std::shared_ptr<Session>> Session::build(const context::LayerReference& layer,
                                                        const context::Context& context,
                                                        const std::optional<metadata::TenantBinding>& tenant_binding,
                                                        const metadata::GrantedDomains& granted,
                                                        std::shared_ptr<const metadata::Metadata> metadata,
                                                        QueryExecutorPtr executor, const SessionOptions& options) {
  QUAYSIDE_TRY(check_tenant_access(*metadata, tenant_binding, context.requested_tenant));
  context::Context session_context = context;
  // Overwrites what the caller asked for: later requests carry the bound tenant's name, or none
  // where no tenant is bound.
  session_context.requested_tenant =
      tenant_binding ? std::optional<std::string>(tenant_binding->name) : std::optional<std::string>();

  // 1. Connection parameters.
  auto params = metadata::ConnectionParams::check(session_context.connection_params, metadata->connection_parameters());
  if (!params) return Err(SemanticError(std::move(params).error()));
  // 2. Platform.
  QUAYSIDE_ASSIGN_OR_RETURN(auto platform, platform::platform_for(metadata->platform()));
  // 3. Scopes, shared by the layer's sessions where the options give them a home.
  std::shared_ptr<const metadata::domain::ScopeRegistry> registry;
  if (options.layer_homes) {
    auto kept = options.layer_homes->registry(metadata);
    if (!kept) {
      return Err(SemanticError(
          SemanticError::PlanningError{fmt::format("Failed to build scope registry: {}", kept.error().message())}));
    }
    registry = std::move(kept).value();
  } else {
    auto built = metadata::domain::ScopeRegistry::build(metadata);
    if (!built) {
      return Err(SemanticError(
          SemanticError::PlanningError{fmt::format("Failed to build scope registry: {}", built.error().message())}));
    }
    registry = std::make_shared<const metadata::domain::ScopeRegistry>(std::move(built).value());
  }
  // 4. The execution context.
  hearth::SessionState execution_state;
  // This context gets no semantic rules or catalog, only the planner for the node that
  // execute_resolved makes.
  execution_state.with_query_planner(std::make_shared<const CustomQueryPlanner>());
  auto execution_context = std::make_shared<hearth::SessionContext>(std::move(execution_state));
  // 5. The scope.
  std::string scope_name = metadata->schema();
  if (const auto& domain = session_context.requested_domain) {
    const auto* scope = registry->scope(*domain);
    // An unknown domain and one not granted give the same error, so the caller cannot tell from it
    // whether the domain exists.
    if (scope == nullptr || !granted.grants(*domain)) {
      return Err(SemanticError(SemanticError::DomainNotAuthorized{*domain}));
    }
    std::set<std::string> needed = scope->connection_params();
    // Parameters a scope needs are demanded only when that scope is requested. The check in step 1
    // covers the parameters supplied, this one those still missing.
    if (auto required = params.value().require(*domain, needed); !required) {
      return Err(SemanticError(std::move(required).error()));
    }
    scope_name = *domain;
  }
  // 6. The semantic context.
  auto semantic = create_ctx_from_scope_registry(hearth::SessionContext{}, registry, tenant_binding, params.value(),
                                                 scope_name, granted, RuleSwitches{}, options);
  if (!semantic) {
    // Whatever kind of error comes back is turned into a PlanningError; the original survives only
    // as message text.
    return Err(SemanticError(SemanticError::PlanningError{
        fmt::format("Failed to create logical context: {}", semantic.error().message())}));
  }
  // 7. Assembly.
  std::shared_ptr<Session> session(new Session());
  session->semantic_context_ = std::move(semantic).value();
  session->execution_context_ = std::move(execution_context);
  session->request_ = context::SqlRequestContext{layer, std::move(session_context)};
  session->scope_name_ = std::move(scope_name);
  session->tenant_binding_ = tenant_binding;
  session->executor_ = std::move(executor);
  session->metadata_ = std::move(metadata);
  session->scope_registry_ = std::move(registry);
  session->platform_ = std::move(platform);
  session->connection_params_ = std::move(params).value();
  return session;
}

// Separates two stages for the caller: a failure to take in the SQL text is InvalidSql, a failure
// in the rules is a PlanningError.
SemanticResult<hearth::LogicalPlanPtr> Session::optimized_plan(std::string_view sql) const {
  auto frame = semantic_context_->sql(sql);
  if (!frame) {
    return Err(SemanticError(SemanticError::InvalidSql{fmt::format("SQL parsing failed: {}", frame.error().to_string())}));
  }
  auto optimized = frame.value().into_optimized_plan();
  if (!optimized) {
    // A rule can only report through the engine's error type. A connection parameter error wrapped
    // in it is dug out, so the caller sees that error and not a general planning failure.
    if (auto parameter_error = error::find_connection_parameter_error(optimized.error())) {
      return Err(SemanticError(std::move(*parameter_error)));
    }
    return Err(SemanticError(
        SemanticError::PlanningError{fmt::format("Plan optimization failed: {}", optimized.error().to_string())}));
  }
  return std::move(optimized).value();
}

SemanticResult<std::string> Session::generate_sql_with_params(std::string_view sql,
                                                              const std::optional<hearth::ParamValues>& params) const {
  QUAYSIDE_ASSIGN_OR_RETURN(auto plan, optimized_plan(sql));
  session_log().debug("OPTIMIZED plan:\n===============\n{}\n", plan->display_indent());
  // Must stay between optimization and unparsing: it judges the plan the unparser will write out,
  // after the last rule has changed it, and a refused plan yields no SQL.
  if (auto isolated = check_tenant_isolation(plan, *metadata_, tenant_binding_); !isolated) {
    // The log states the real reason with the request id, while the caller gets the wording of an
    // ordinary optimization failure plus the detail.
    session_log().error("refused a plan that would bypass tenant isolation: {} (request_id: {})",
                        isolated.error().to_string(), request_.global_context.request_id);
    return Err(SemanticError(
        SemanticError::PlanningError{fmt::format("Plan optimization failed: {}", isolated.error().to_string())}));
  }
  return unparser::SemanticUnparser::plan_to_sql_with_params(platform_, plan, params);
}

SemanticResult<ResolvedQuery> Session::resolve_query(std::string_view sql,
                                                     const std::optional<hearth::ParamValues>& params) const {
  QUAYSIDE_ASSIGN_OR_RETURN(std::string generated, generate_sql_with_params(sql, params));
  // Asks the executor for the schema of the generated SQL, not of the semantic SQL, under the same
  // request context that execute_resolved copies later.
  auto schema = executor_->get_query_schema(request_, generated);
  if (!schema) {
    return Err(SemanticError(SemanticError::ExecutionError{
        fmt::format("Failed to resolve schema for query: {}", schema.error().to_string())}));
  }
  return ResolvedQuery{std::move(generated), std::move(schema).value()};
}

// Wraps the SQL in an extension node and plans that node in the execution context, so no semantic
// rule sees the text again. The schema given here becomes the node's schema and should be the one
// resolved for this SQL.
SemanticResult<hearth::RecordBatchStreamPtr> Session::execute_resolved(std::string sql, arrow::SchemaPtr schema) const {
  // The node gets its own copy of the request and a shared executor, so that the stream can
  // outlive the session.
  context::SqlRequestContext request = request_;
  auto node = QueryExecutorLogicalPlan::make(std::move(sql), schema, executor_, std::move(request));
  if (!node) {
    return Err(SemanticError(SemanticError::ExecutionError{
        fmt::format("Failed to build logical plan for resolved query: {}", node.error().to_string())}));
  }
  auto root = hearth::LogicalPlan::make(hearth::Extension{std::move(node).value()});
  if (!root) {
    return Err(SemanticError(SemanticError::ExecutionError{
        fmt::format("Failed to build logical plan for resolved query: {}", root.error().to_string())}));
  }
  // The frame owns a copy of the state for the same reason.
  hearth::SessionState state = execution_context_->state();
  hearth::DataFrame frame(std::make_shared<const hearth::SessionState>(std::move(state)), std::move(root).value());
  auto stream = frame.execute_stream();
  if (!stream) {
    return Err(SemanticError(
        SemanticError::ExecutionError{fmt::format("Stream execution failed: {}", stream.error().to_string())}));
  }
  return std::move(stream).value();
}

}  // namespace quayside::sql::engine
