#pragma once

// One entity of a semantic query as the plan that reads it from the
// warehouse: its physical table (or its own SQL query), restricted to the
// caller's tenant and the domain's row filters, joined to the entities its
// fields reach, and ending in a projection of its semantic fields under the
// entity's name, together with what that projection needs from elsewhere.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "hearth/logical_plan.h"
#include "metadata/connection/connection_params.h"
#include "metadata/domain/scope.h"
#include "metadata/graph/semantic_graph.h"
#include "metadata/model.h"
#include "sql/semantic_compiler/field_expr_builder.h"
#include "sql/semantic_compiler/records.h"
#include "sql/semantic_compiler/semantic_join_planner.h"

namespace quayside::sql::semantic_compiler {

struct EntityFieldUsage {
  struct AllFields {};
  struct KeysOnly {};
  struct Fields {
    std::unordered_set<std::string> names;
  };
  std::variant<AllFields, KeysOnly, Fields> value;
  bool is_all() const { return std::holds_alternative<AllFields>(value); }
};

class EntityFieldUsages {
 public:
  static EntityFieldUsages from_query_and_fanout(
      const std::unordered_map<std::string, std::unordered_set<std::string>>& visible,
      const std::map<EntityRef, std::set<std::string>>& primary_keys);
  // The same taking the visible fields' sets over instead of copying them.
  static EntityFieldUsages from_query_and_fanout(
      std::unordered_map<std::string, std::unordered_set<std::string>>&& visible,
      const std::map<EntityRef, std::set<std::string>>& primary_keys);
  const EntityFieldUsage* find(const std::string& entity) const {
    auto it = usages_.find(entity);
    return it == usages_.end() ? nullptr : &it->second;
  }
  bool empty() const { return usages_.empty(); }

 private:
  void add_primary_keys(const std::map<EntityRef, std::set<std::string>>& primary_keys);
  std::unordered_map<std::string, EntityFieldUsage> usages_;
};

struct ScanPlanContract {
  hearth::LogicalPlanPtr plan;
  Requirements requirements;
};

struct ScanQualifier {
  bool root = false;
  std::string text;
  static ScanQualifier for_join_side(const std::string& side_entity, const std::string& scanned_entity,
                                     const std::string& root_qualifier);
};

using FieldSet = std::unordered_set<std::string>;

// Entity scans already built by one rule. A scan's plan and contract follow
// from the rule's fixed inputs (model, graph, functions, tenant binding,
// connection parameters) and from the key alone, as long as no carried
// column takes part: then the query's field usages of other entities would
// matter too, so such scans are never stored. Plans are immutable, so one
// plan serves every query that scans the entity with the same fields.
class ScanPlanCache {
 public:
  struct Key {
    const metadata::domain::ResolvedScope* scope = nullptr;
    std::string entity;
    bool usage_known = false;
    std::vector<std::string> fields;     // sorted
    std::vector<std::string> inherited;  // the requirements' fields of the entity, sorted
    // A request names the fields the query asks for (before they are
    // expanded with their dependencies and the relationship keys, which
    // follow from the model), so a warm scan is found without expanding.
    bool request = false;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };

  std::shared_ptr<const ScanPlanContract> find(const Key& key) const;
  void insert(Key key, std::shared_ptr<const ScanPlanContract> contract) const;
  size_t size() const;
  // The fields of an entity that its relationships' conditions read; one
  // entry per entity of the model at most.
  std::optional<std::set<std::string>> find_relationship_keys(const std::string& entity) const;
  void insert_relationship_keys(const std::string& entity, const std::set<std::string>& keys) const;
  // The execution sources of the rule's model, built once.
  std::shared_ptr<const SourceRegistry> sources(const metadata::Metadata& metadata) const;

 private:
  // Distinct field sets are few in practice; a layer that sees more starts over.
  static constexpr size_t kMaxEntries = 256;
  mutable std::mutex mutex_;
  mutable std::unordered_map<Key, std::shared_ptr<const ScanPlanContract>, KeyHash> entries_;
  mutable std::unordered_map<std::string, std::set<std::string>> relationship_keys_;
  mutable std::shared_ptr<const SourceRegistry> sources_;
};

// Adds the "semantic:smdl_type" entry to an alias's field metadata.
hearth::ExprPtr with_smdl_type(const hearth::ExprPtr& expr, metadata::DataType type);
hearth::ExprPtr and_predicates(const std::vector<hearth::ExprPtr>& predicates);

class SemanticScanBuilder {
 public:
  static SemanticScanBuilder for_scope(SessionContext session, const metadata::Metadata& metadata,
                                       const metadata::SemanticGraph& graph,
                                       const metadata::domain::ResolvedScope& scope, EntityFieldUsages usages,
                                       Requirements requirements,
                                       std::optional<metadata::TenantBinding> tenant_binding,
                                       const metadata::ConnectionParams& connection_params,
                                       std::shared_ptr<const ConvertedExprCache> cache = nullptr,
                                       std::shared_ptr<const ScanPlanCache> scans = nullptr);

  // Contracts are shared and immutable: a warm scan is handed out, not copied.
  hearth::Result<std::shared_ptr<const ScanPlanContract>> build_entity_scan_plan_contract(
      const metadata::Entity& entity) const;
  hearth::Result<hearth::LogicalPlanPtr> build_intermediate_entity_scan_plan(const metadata::Entity& entity) const;
  hearth::Result<std::shared_ptr<const ScanPlanContract>> build_entity_scan_plan_with_usage(
      const metadata::Entity& entity, const FieldSet& fields, bool usage_known) const;
  hearth::Result<ScanPlanContract> build_table_entity_scan_plan_contract(const metadata::Entity& entity,
                                                                         const PhysicalTable& table,
                                                                         const FieldSet& fields,
                                                                         bool usage_known) const;
  hearth::Result<hearth::LogicalPlanPtr> build_physical_table_scan(const metadata::Entity& entity,
                                                                   const PhysicalTable& table) const;
  hearth::Result<std::vector<arrow::FieldPtr>> build_physical_fields(const metadata::Entity& entity) const;

  // Tenant filter and domain predicates.
  hearth::Result<hearth::LogicalPlanPtr> apply_tenant_filter(const metadata::Entity& entity,
                                                             const std::string& qualifier,
                                                             hearth::LogicalPlanPtr plan) const;
  hearth::Result<hearth::LogicalPlanPtr> apply_domain_predicates(const metadata::Entity& entity,
                                                                 const std::string& qualifier,
                                                                 hearth::LogicalPlanPtr plan,
                                                                 std::unordered_set<std::string>& joined) const;
  hearth::Result<hearth::LogicalPlanPtr> join_domain_predicate_path(const metadata::Entity& entity,
                                                                    const std::string& qualifier,
                                                                    hearth::LogicalPlanPtr plan,
                                                                    const metadata::domain::PredicatePath& path,
                                                                    std::unordered_set<std::string>& joined) const;

  // Projection contracts and relationship helpers.
  hearth::Result<std::pair<std::vector<hearth::ExprPtr>, Requirements>> build_semantic_projection_contracts(
      const metadata::Entity& entity, const std::string& qualifier, const FieldSet& fields) const;
  hearth::Result<std::set<std::string>> relationship_key_fields(const std::string& entity) const;
  std::set<std::string> detect_cross_entity_refs(const metadata::Entity& entity, const FieldSet& fields) const;
  hearth::Result<hearth::ExprPtr> parse_relationship_expr(const std::string& relationship, const std::string& from,
                                                          const std::string& to, const std::string& text) const;
  hearth::Result<hearth::ExprPtr> translate_relationship_to_physical(const std::string& relationship,
                                                                     const std::string& text,
                                                                     const metadata::Entity& from,
                                                                     const ScanQualifier& from_qualifier,
                                                                     const metadata::Entity& to,
                                                                     const ScanQualifier& to_qualifier) const;
  hearth::Result<hearth::ExprPtr> resolve_column_via_entity(const std::string& field, const metadata::Entity& entity,
                                                            const std::string& qualifier) const;
  hearth::Result<hearth::ExprPtr> resolve_measure_filter(const metadata::Entity& entity, const std::string& measure,
                                                         const std::string& qualifier, ResolutionState& state) const;

  const FieldExprBuilder& field_expr_builder() const { return field_expr_builder_; }
  const metadata::RelationshipGraph& relationship_graph() const { return scope_->relationship_graph; }

 private:
  SemanticScanBuilder(SessionContext session, const metadata::Metadata& metadata,
                      const metadata::SemanticGraph& graph, const metadata::domain::ResolvedScope& scope,
                      EntityFieldUsages usages, Requirements requirements,
                      std::optional<metadata::TenantBinding> tenant_binding,
                      const metadata::ConnectionParams& connection_params,
                      std::shared_ptr<const ConvertedExprCache> cache, std::shared_ptr<const ScanPlanCache> scans);
  const SourceRegistry& sources() const;
  // Whether the query's requirements carry another entity's column into
  // this entity's scan (then the scan depends on more than its key).
  bool carries_pass_through(const std::string& entity) const;
  hearth::Result<ScanPlanContract> build_entity_scan_plan_uncached(const metadata::Entity& entity,
                                                                   const FieldSet& fields, bool usage_known) const;

  hearth::Result<hearth::ExprPtr> compile_measure_input(const metadata::Entity& entity,
                                                        const metadata::Measure& measure,
                                                        const std::string& qualifier, const LocalDimensions& local,
                                                        ResolutionState& state, Requirements& contract) const;
  // Joins `to` onto `plan` along one planned edge of this scan.
  hearth::Result<hearth::LogicalPlanPtr> join_edge(const metadata::Entity& scanned, const std::string& qualifier,
                                                   hearth::LogicalPlanPtr plan, const PlannedJoinEdge& edge,
                                                   hearth::JoinType join_type, const std::string& not_physical_message,
                                                   bool with_domain_predicates) const;

  SessionContext session_;
  std::string platform_;
  FieldExprBuilder field_expr_builder_;
  const metadata::Metadata* metadata_;
  const metadata::SemanticGraph* graph_;
  EntityFieldUsages field_usages_;
  const metadata::ConnectionParams* connection_params_;
  // Built on first use: scans served from the cache never need it.
  mutable std::shared_ptr<const SourceRegistry> source_registry_;
  const metadata::domain::ResolvedScope* scope_;
  Requirements requirements_;
  std::optional<metadata::TenantBinding> tenant_binding_;
  std::shared_ptr<const ScanPlanCache> scan_cache_;
};

}  // namespace quayside::sql::semantic_compiler
