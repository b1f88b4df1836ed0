/*
 * Builds the plan that reads one entity: scan its table or query, filter rows by tenant and domain
 * predicates, left-join the entities its fields refer to, then project the requested fields under
 * the entity's name. build_entity_scan_plan_contract works out the field set,
 * build_entity_scan_plan_with_usage caches by that set, and build_entity_scan_plan_uncached
 * chooses between query and table sources. Finished scans can be shared through an optional
 * ScanPlanCache, which locks one mutex in its methods; entities with pass-throughs go around it.
 * Filters and joins have to come before the projection and the final alias, since they address
 * columns by the source's own qualifier.
 */
#include "sql/semantic_compiler/semantic_scan_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "hearth/plan_builder.h"
#include "sql/semantic_compiler/logical_plan_emitter.h"
#include "sql/semantic_compiler/measure_aggregate.h"

namespace quayside::sql::semantic_compiler {

using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::Result;
using metadata::IdentifierRef;

// An entity listed without fields is recorded as KeysOnly instead of being left out, because
// build_entity_scan_plan_contract reads a missing usage as a request for all fields. Primary keys
// are merged last, once each entity has its entry.
EntityFieldUsages EntityFieldUsages::from_query_and_fanout(
    const std::unordered_map<std::string, std::unordered_set<std::string>>& visible,
    const std::map<EntityRef, std::set<std::string>>& primary_keys) {
  EntityFieldUsages out;
  for (const auto& [entity, fields] : visible) {
    if (fields.empty()) {
      out.usages_.emplace(entity, EntityFieldUsage{EntityFieldUsage::KeysOnly{}});
    } else {
      out.usages_.emplace(entity, EntityFieldUsage{EntityFieldUsage::Fields{fields}});
    }
  }
  out.add_primary_keys(primary_keys);
  return out;
}

// Gives the same result as the copying overload but moves each field set out of `visible`, so the
// caller must not read those sets afterwards.
EntityFieldUsages EntityFieldUsages::from_query_and_fanout(
    std::unordered_map<std::string, std::unordered_set<std::string>>&& visible,
    const std::map<EntityRef, std::set<std::string>>& primary_keys) {
  EntityFieldUsages out;
  for (auto& [entity, fields] : visible) {
    if (fields.empty()) {
      out.usages_.emplace(entity, EntityFieldUsage{EntityFieldUsage::KeysOnly{}});
    } else {
      out.usages_.emplace(entity, EntityFieldUsage{EntityFieldUsage::Fields{std::move(fields)}});
    }
  }
  out.add_primary_keys(primary_keys);
  return out;
}

// An entity that is absent or KeysOnly ends up with exactly its primary keys. One with named
// fields gets both: {amount} plus key {id} becomes {amount, id}. AllFields matches neither branch
// and stays as it is, since narrowing it to the keys would lose fields.
void EntityFieldUsages::add_primary_keys(const std::map<EntityRef, std::set<std::string>>& primary_keys) {
  for (const auto& [entity, keys] : primary_keys) {
    auto it = usages_.find(entity);
    if (it == usages_.end() || std::holds_alternative<EntityFieldUsage::KeysOnly>(it->second.value)) {
      // A plain emplace would leave an existing KeysOnly entry in place, so the entry has to be
      // overwritten.
      usages_.insert_or_assign(entity, EntityFieldUsage{EntityFieldUsage::Fields{{keys.begin(), keys.end()}}});
    } else if (auto* fields = std::get_if<EntityFieldUsage::Fields>(&it->second.value)) {
      fields->names.insert(keys.begin(), keys.end());
    }
  }
}

// While joins are being added, the scanned entity is still known by its physical qualifier,
// because its alias comes last; the other sides were aliased to their entity names in join_edge.
// Scanning orders from table t_orders, side orders gives {true, "t_orders"} and side customers
// gives {false, "customers"}.
ScanQualifier ScanQualifier::for_join_side(const std::string& side_entity, const std::string& scanned_entity,
                                           const std::string& root_qualifier) {
  if (side_entity == scanned_entity) return ScanQualifier{true, root_qualifier};
  return ScanQualifier{false, side_entity};
}

// Only an alias gets the type metadata; any other expression comes back unchanged. The change is
// made on a copy, so other holders of the expression do not see it. Existing metadata survives
// except for keys the type metadata also sets.
ExprPtr with_smdl_type(const ExprPtr& expr, metadata::DataType type) {
  const auto* alias = expr->as<hearth::Alias>();
  if (!alias) return expr;
  hearth::Alias copy = *alias;
  arrow::Metadata md = copy.metadata.value_or(arrow::Metadata{});
  for (auto& [k, v] : smdl_type_metadata(type)) md[k] = v;
  copy.metadata = std::move(md);
  return hearth::make_expr(std::move(copy));
}

// Chains from the left: p1, p2, p3 become (p1 and p2) and p3. An empty list gives a null ExprPtr,
// which callers must test before use.
ExprPtr and_predicates(const std::vector<ExprPtr>& predicates) {
  ExprPtr out;
  for (const auto& p : predicates) out = out ? hearth::and_(out, p) : p;
  return out;
}

// Keeps pointers to metadata, graph, scope and connection_params, so these must outlive the
// builder. `session` is copied, not moved, because field_expr_builder_ is initialized from it too.
SemanticScanBuilder::SemanticScanBuilder(SessionContext session, const metadata::Metadata& metadata,
                                         const metadata::SemanticGraph& graph,
                                         const metadata::domain::ResolvedScope& scope, EntityFieldUsages usages,
                                         Requirements requirements,
                                         std::optional<metadata::TenantBinding> tenant_binding,
                                         const metadata::ConnectionParams& connection_params,
                                         std::shared_ptr<const ConvertedExprCache> cache,
                                         std::shared_ptr<const ScanPlanCache> scans)
    : session_(session),
      platform_(metadata.platform()),
      field_expr_builder_(session, metadata.platform(), &scope, std::move(cache)),
      metadata_(&metadata),
      graph_(&graph),
      field_usages_(std::move(usages)),
      connection_params_(&connection_params),
      scope_(&scope),
      requirements_(std::move(requirements)),
      tenant_binding_(std::move(tenant_binding)),
      scan_cache_(std::move(scans)) {}

SemanticScanBuilder SemanticScanBuilder::for_scope(SessionContext session, const metadata::Metadata& metadata,
                                                   const metadata::SemanticGraph& graph,
                                                   const metadata::domain::ResolvedScope& scope,
                                                   EntityFieldUsages usages, Requirements requirements,
                                                   std::optional<metadata::TenantBinding> tenant_binding,
                                                   const metadata::ConnectionParams& connection_params,
                                                   std::shared_ptr<const ConvertedExprCache> cache,
                                                   std::shared_ptr<const ScanPlanCache> scans) {
  return SemanticScanBuilder(std::move(session), metadata, graph, scope, std::move(usages), std::move(requirements),
                             std::move(tenant_binding), connection_params, std::move(cache), std::move(scans));
}

// The order of `fields` affects the hash, so the code that makes a key sorts them first; otherwise
// one field set could land under several hashes.
size_t ScanPlanCache::KeyHash::operator()(const Key& key) const {
  size_t h = std::hash<const void*>()(key.scope);
  auto mix = [&](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>()(key.entity));
  mix(key.usage_known ? 1 : 2);
  for (const auto& f : key.fields) mix(std::hash<std::string>()(f));
  // The count marks where `fields` ends: {a} with inherited {b} mixes a, 1, b, while {a, b} with
  // nothing inherited mixes a, b, 2.
  mix(key.fields.size());
  for (const auto& f : key.inherited) mix(std::hash<std::string>()(f));
  // Separates keys that hold fields as the query asked for them from keys that hold the expanded
  // set. The same names can mean different scans in the two cases.
  mix(key.request ? 3 : 4);
  return h;
}

// Returns nullptr on a miss. A returned contract stays valid after insert clears the map, because
// the caller shares ownership.
std::shared_ptr<const ScanPlanContract> ScanPlanCache::find(const Key& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

// When two builders miss on the same key, emplace keeps the entry that came first. Reaching the
// limit clears the scan entries only; relationship keys and the source registry stay.
void ScanPlanCache::insert(Key key, std::shared_ptr<const ScanPlanContract> contract) const {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.emplace(std::move(key), std::move(contract));
}

// nullopt means the entity was not looked up yet, while an empty set is a stored answer. The set
// is returned by copy, so the caller can read it without the lock.
std::optional<std::set<std::string>> ScanPlanCache::find_relationship_keys(const std::string& entity) const {
  std::lock_guard lock(mutex_);
  auto it = relationship_keys_.find(entity);
  if (it == relationship_keys_.end()) return std::nullopt;
  return it->second;
}

void ScanPlanCache::insert_relationship_keys(const std::string& entity, const std::set<std::string>& keys) const {
  std::lock_guard lock(mutex_);
  relationship_keys_.emplace(entity, keys);
}

// Built once, from the first metadata passed in; later calls ignore their argument, so one cache
// must serve one model. Building under the lock keeps two threads from each making a registry.
std::shared_ptr<const SourceRegistry> ScanPlanCache::sources(const metadata::Metadata& metadata) const {
  std::lock_guard lock(mutex_);
  if (!sources_) sources_ = std::make_shared<const SourceRegistry>(SourceRegistry::single_source(metadata));
  return sources_;
}

// Fetched on first use and then held by the builder, so the returned reference is good for the
// builder's lifetime.
const SourceRegistry& SemanticScanBuilder::sources() const {
  if (!source_registry_) {
    source_registry_ = scan_cache_ ? scan_cache_->sources(*metadata_)
                                   : std::make_shared<const SourceRegistry>(SourceRegistry::single_source(*metadata_));
  }
  return *source_registry_;
}

size_t ScanPlanCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// A pass-through changes what a scan has to deliver, and the cache key has no field for it.
// Callers therefore neither look up nor store scans of such an entity.
bool SemanticScanBuilder::carries_pass_through(const std::string& entity) const {
  for (const auto& [key, spec] : requirements_.pass_throughs) {
    if (key.entity == entity) return true;
  }
  return false;
}

// Widens the request to all the fields the scan must offer: the named fields, what they refer to,
// the inherited fields and the relationship keys. A lookup by the raw request comes first and
// saves this work; build_entity_scan_plan_with_usage looks again by the widened set, so different
// requests that widen to the same fields share one scan.
Result<std::shared_ptr<const ScanPlanContract>> SemanticScanBuilder::build_entity_scan_plan_contract(
    const metadata::Entity& entity) const {
  const EntityFieldUsage* usage = field_usages_.empty() ? nullptr : field_usages_.find(entity.name);
  // `usage` may point at this local, so it has to live as long as the whole call.
  EntityFieldUsage all{EntityFieldUsage::AllFields{}};
  if (!usage) usage = &all;
  const auto inherited = requirements_.entity_fields.find(entity.name);
  // What the query asks of this entity decides the scan: the expansion
  // below depends only on the model, the relationship keys and these.
  std::optional<ScanPlanCache::Key> request;
  if (scan_cache_ && !carries_pass_through(entity.name)) {
    // KeysOnly and AllFields both leave `fields` empty in the key; the !is_all() flag is what
    // keeps them apart.
    request = ScanPlanCache::Key{scope_, entity.name, !usage->is_all(), {}, {}, true};
    if (const auto* named = std::get_if<EntityFieldUsage::Fields>(&usage->value)) {
      request->fields.assign(named->names.begin(), named->names.end());
      // The names come from an unordered set, whose order can differ between equal sets.
      std::sort(request->fields.begin(), request->fields.end());
    }
    if (inherited != requirements_.entity_fields.end()) {
      request->inherited.assign(inherited->second.begin(), inherited->second.end());
    }
    if (auto hit = scan_cache_->find(*request)) return hit;
  }
  FieldSet fields;
  if (usage->is_all()) {
    for (const auto& d : entity.dimensions) fields.insert(d.name);
    for (const auto& m : entity.measures) fields.insert(m.name);
  } else if (const auto* named = std::get_if<EntityFieldUsage::Fields>(&usage->value)) {
    std::vector<std::string> work(named->names.begin(), named->names.end());
    // Follows references until no new name turns up. If margin refers to revenue and cost, asking
    // for margin pushes both, and each is then looked up in turn. A name the graph does not know
    // stays in `fields` but leads nowhere.
    while (!work.empty()) {
      std::string name = std::move(work.back());
      work.pop_back();
      // Skipping names already taken also ends the loop when fields refer to each other in a
      // cycle.
      if (!fields.insert(name).second) continue;
      const auto* node = graph_->field_refs(entity.name, name);
      if (!node) continue;
      auto push_local = [&](const metadata::ExpressionRefs& refs) {
        for (const auto& ref : refs.identifiers) {
          if (const auto* d = std::get_if<IdentifierRef::Dimension>(&ref.value)) work.push_back(d->name);
          if (const auto* m = std::get_if<IdentifierRef::Measure>(&ref.value)) work.push_back(m->name);
        }
      };
      push_local(node->refs);
      // A field's filter can read fields that its expression does not mention, and the scan needs
      // those as well.
      if (node->filter_refs) push_local(*node->filter_refs);
    }
  }
  if (inherited != requirements_.entity_fields.end()) {
    fields.insert(inherited->second.begin(), inherited->second.end());
  }
  // Joins above the scan match on relationship keys even when the query selects none of them. A
  // scan of all fields skips this, as it has already listed the entity's dimensions and measures.
  if (!usage->is_all()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto keys, relationship_key_fields(entity.name));
    fields.insert(keys.begin(), keys.end());
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto contract, build_entity_scan_plan_with_usage(entity, fields, !usage->is_all()));
  // This tests the finished contract, while the earlier check looked at the requirements passed
  // in. A contract with pass-throughs is not stored, because the key could not tell it from one
  // without.
  if (request && contract->requirements.pass_throughs.empty()) scan_cache_->insert(std::move(*request), contract);
  return contract;
}

// Offers nothing beyond the relationship keys and what the projection derives from them.
// usage_known is true so that the short list counts as the complete request; only the plan is
// returned, and the contract's requirements are dropped.
Result<LogicalPlanPtr> SemanticScanBuilder::build_intermediate_entity_scan_plan(const metadata::Entity& entity) const {
  QUAYSIDE_ASSIGN_OR_RETURN(auto keys, relationship_key_fields(entity.name));
  FieldSet fields(keys.begin(), keys.end());
  QUAYSIDE_ASSIGN_OR_RETURN(auto contract, build_entity_scan_plan_with_usage(entity, fields, true));
  return contract->plan;
}

// Caches by the widened field set. Without a cache, or for an entity with pass-throughs, each call
// builds a fresh contract.
Result<std::shared_ptr<const ScanPlanContract>> SemanticScanBuilder::build_entity_scan_plan_with_usage(
    const metadata::Entity& entity, const FieldSet& fields, bool usage_known) const {
  if (!scan_cache_ || carries_pass_through(entity.name)) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto built, build_entity_scan_plan_uncached(entity, fields, usage_known));
    return std::make_shared<const ScanPlanContract>(std::move(built));
  }
  ScanPlanCache::Key key{scope_, entity.name, usage_known, {fields.begin(), fields.end()}, {}};
  std::sort(key.fields.begin(), key.fields.end());
  // Inherited fields need their own place in the key, because build_intermediate_entity_scan_plan
  // does not add them to `fields`.
  if (auto it = requirements_.entity_fields.find(entity.name); it != requirements_.entity_fields.end()) {
    key.inherited.assign(it->second.begin(), it->second.end());
  }
  if (auto hit = scan_cache_->find(key)) return hit;
  QUAYSIDE_ASSIGN_OR_RETURN(auto built, build_entity_scan_plan_uncached(entity, fields, usage_known));
  auto shared = std::make_shared<const ScanPlanContract>(std::move(built));
  if (shared->requirements.pass_throughs.empty()) scan_cache_->insert(std::move(key), shared);
  return shared;
}

// Sources that cannot be read are turned down first: none at all, or a TARN block that is
// unresolved or rejected. A query source is then built here in full, and what remains goes to the
// table path. The order matters because the table path expects a physical table to exist.
Result<ScanPlanContract> SemanticScanBuilder::build_entity_scan_plan_uncached(const metadata::Entity& entity,
                                                                             const FieldSet& fields,
                                                                             bool usage_known) const {
  if (!entity.source) {
    return hearth::plan_err(fmt::format(
        "Entity '{}' has no source: set table_name, query, or tarn_package/tarn_block", entity.name));
  }
  const auto& source = entity.source->value;
  if (const auto* tarn = std::get_if<metadata::EntitySource::TarnBlock>(&source)) {
    if (!tarn->resolution) {
      return hearth::plan_err(fmt::format("Entity '{}': TARN block '{}/{}' was never resolved", entity.name,
                                          tarn->package, tarn->block));
    }
    if (const auto* rejected = std::get_if<metadata::TarnResolution::Rejected>(&tarn->resolution->value)) {
      return hearth::plan_err(fmt::format("Entity '{}': TARN block '{}/{}' failed to resolve ({}): {}", entity.name,
                                          tarn->package, tarn->block, rejected->error.code, rejected->error.message));
    }
  }
  if (const auto* query = std::get_if<metadata::EntitySource::Query>(&source)) {
    // This branch emits no joins, so a field that reads another entity would have no columns to
    // read from. The check needs a known field set and is skipped when all fields are asked for.
    if (usage_known) {
      auto referenced = detect_cross_entity_refs(entity, fields);
      if (!referenced.empty()) {
        return hearth::plan_err(fmt::format(
            "Cross-entity references in query-based entity '{}' are not supported. Referenced entities: {}",
            entity.name, debug_set(referenced)));
      }
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto physical, build_physical_fields(entity));
    auto arrow_schema = std::make_shared<arrow::Schema>(std::move(physical));
    // The query's columns are qualified by the entity name, which is why the filters and the
    // projection below take entity.name where the table path takes the table name.
    QUAYSIDE_ASSIGN_OR_RETURN(auto schema,
                              hearth::QualifiedSchema::from_arrow(arrow_schema, hearth::TableReference::bare(entity.name)));
    QUAYSIDE_ASSIGN_OR_RETURN(auto plan, emitter::emit_query_entity_plan(entity.name, query->sql, schema));
    QUAYSIDE_ASSIGN_OR_RETURN(plan, apply_tenant_filter(entity, entity.name, std::move(plan)));
    std::unordered_set<std::string> joined;
    QUAYSIDE_ASSIGN_OR_RETURN(plan, apply_domain_predicates(entity, entity.name, std::move(plan), joined));
    QUAYSIDE_ASSIGN_OR_RETURN(auto projection, build_semantic_projection_contracts(entity, entity.name, fields));
    QUAYSIDE_ASSIGN_OR_RETURN(plan, emitter::emit_projection(std::move(plan), std::move(projection.first)));
    // Aliasing last lets plans above address the fields by entity name, whatever kind of source
    // they came from.
    QUAYSIDE_ASSIGN_OR_RETURN(plan, emitter::emit_alias(std::move(plan), entity.name));
    return ScanPlanContract{std::move(plan), std::move(projection.second)};
  }
  // The result is dereferenced without a test, so a source kind with no physical table has to
  // return before this point, as queries do.
  auto table = physical_table_of(entity);
  return build_table_entity_scan_plan_contract(entity, *table, fields, usage_known);
}

// Joins edge.to_entity onto `plan`. The joined side is scanned and filtered under its table name
// and aliased only afterwards, so the filters must stay above the alias step. The edge's from side
// must already be in `plan`, hence callers apply the steps in path order. not_physical_message is
// the caller's wording for a target without a physical table.
Result<LogicalPlanPtr> SemanticScanBuilder::join_edge(const metadata::Entity& scanned, const std::string& qualifier,
                                                      LogicalPlanPtr plan, const PlannedJoinEdge& edge,
                                                      hearth::JoinType join_type,
                                                      const std::string& not_physical_message,
                                                      bool with_domain_predicates) const {
  const auto* from = metadata_->find_entity(edge.from_entity);
  if (!from) return hearth::plan_err(fmt::format("Entity '{}' not found", edge.from_entity));
  const auto* to = metadata_->find_entity(edge.to_entity);
  if (!to) return hearth::plan_err(fmt::format("Entity '{}' not found", edge.to_entity));
  auto to_table = physical_table_of(*to);
  if (!to_table) return hearth::plan_err(not_physical_message);
  QUAYSIDE_ASSIGN_OR_RETURN(auto to_scan, build_physical_table_scan(*to, *to_table));
  // The tenant filter applies to every joined entity, whereas the domain predicates depend on the
  // caller's flag. Both sit below the join, so in a left join they blank out the joined columns
  // instead of removing rows of the scanned entity.
  QUAYSIDE_ASSIGN_OR_RETURN(to_scan, apply_tenant_filter(*to, to_table->table, std::move(to_scan)));
  if (with_domain_predicates) {
    // A joined entity's columns are shown through the scanned entity's
    // fields; its own row filters keep rows the scope hides out of them.
    std::unordered_set<std::string> to_joined;
    QUAYSIDE_ASSIGN_OR_RETURN(to_scan, apply_domain_predicates(*to, to_table->table, std::move(to_scan), to_joined));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(to_scan, emitter::emit_alias(std::move(to_scan), to->name));
  // The from side changes along a path. For orders -> customers -> region, the first hop qualifies
  // orders by the scan's own qualifier, and the second qualifies customers by its entity name.
  auto from_q = ScanQualifier::for_join_side(from->name, scanned.name, qualifier);
  ScanQualifier to_q{false, to->name};
  QUAYSIDE_ASSIGN_OR_RETURN(auto condition,
                            translate_relationship_to_physical(edge.relationship_name, edge.join_expression, *from,
                                                               from_q, *to, to_q));
  QUAYSIDE_ASSIGN_OR_RETURN(auto keys, extract_join_keys_and_filter(condition));
  return emitter::emit_join(std::move(plan), std::move(to_scan), join_type, std::move(keys));
}

// Filters go on before the cross-entity joins, so the joins only see rows that the tenant and the
// scope allow. The set of referenced entities is ordered by name, which gives the same fields the
// same join order each time.
Result<ScanPlanContract> SemanticScanBuilder::build_table_entity_scan_plan_contract(const metadata::Entity& entity,
                                                                                   const PhysicalTable& table,
                                                                                   const FieldSet& fields,
                                                                                   bool usage_known) const {
  std::set<std::string> referenced;
  // When all fields are asked for, `referenced` stays empty and the loop below adds no joins.
  if (usage_known) referenced = detect_cross_entity_refs(entity, fields);
  QUAYSIDE_ASSIGN_OR_RETURN(auto plan, build_physical_table_scan(entity, table));
  std::unordered_set<std::string> joined;
  QUAYSIDE_ASSIGN_OR_RETURN(plan, apply_tenant_filter(entity, table.table, std::move(plan)));
  QUAYSIDE_ASSIGN_OR_RETURN(plan, apply_domain_predicates(entity, table.table, std::move(plan), joined));
  // No JoinPlanCache is passed, because expanding a path does not consult it.
  SemanticJoinPlanner planner(relationship_graph());
  for (const auto& target : referenced) {
    // Only forward paths count here. A missing or ambiguous path to a referenced entity fails the
    // whole scan.
    QUAYSIDE_ASSIGN_OR_RETURN(auto steps, planner.expand_path_edges_with_traversal(entity.name, target, false));
    for (const auto& step : steps) {
      // `joined` starts with whatever apply_domain_predicates put into it and grows with each hop.
      // Targets that share a hop reuse its join, since a second one would bring in the same alias
      // twice.
      if (joined.count(step.to_entity)) continue;
      // A one-to-many hop inside a scan repeats the entity's rows, and every
      // measure read from them would be multiplied without any aggregate
      // seeing the join: refuse instead of inflating.
      if (step.join_type == metadata::JoinType::OneToMany) {
        return hearth::plan_err(fmt::format(
            "Entity '{}' reads fields of '{}' through the one-to-many relationship '{}'; that join would repeat "
            "rows of '{}' and inflate its measures, so cross-entity fields may only follow many-to-one or "
            "one-to-one relationships",
            entity.name, target, step.relationship_name, entity.name));
      }
      // A left join keeps rows without a match: an order with no customer still counts in the
      // measures and shows null for the customer's fields.
      QUAYSIDE_ASSIGN_OR_RETURN(
          plan, join_edge(entity, table.table, std::move(plan), step, hearth::JoinType::Left,
                          fmt::format("Cross-entity references to query-based entity '{}' are not supported",
                                      step.to_entity),
                          true));
      joined.insert(step.to_entity);
    }
  }
  // The projection still reads columns by table name; the entity name takes over only with the
  // alias that follows.
  QUAYSIDE_ASSIGN_OR_RETURN(auto projection, build_semantic_projection_contracts(entity, table.table, fields));
  QUAYSIDE_ASSIGN_OR_RETURN(plan, emitter::emit_projection(std::move(plan), std::move(projection.first)));
  QUAYSIDE_ASSIGN_OR_RETURN(plan, emitter::emit_alias(std::move(plan), entity.name));
  return ScanPlanContract{std::move(plan), std::move(projection.second)};
}

Result<LogicalPlanPtr> SemanticScanBuilder::build_physical_table_scan(const metadata::Entity& entity,
                                                                      const PhysicalTable& table) const {
  QUAYSIDE_ASSIGN_OR_RETURN(auto fields, build_physical_fields(entity));
  // With schema sales and table orders the reference is sales.orders; without a schema it is just
  // orders.
  auto reference = table.schema ? hearth::TableReference::partial(*table.schema, table.table)
                                : hearth::TableReference::bare(table.table);
  return emitter::emit_physical_table_scan(std::move(reference), std::move(fields));
}

// Gives each physical column a type from the fields declared on it, in the graph's column order.
// The first matching dimension wins and measures are searched only when no dimension matches, so a
// column declared as both takes the dimension's type.
Result<std::vector<arrow::FieldPtr>> SemanticScanBuilder::build_physical_fields(const metadata::Entity& entity) const {
  const auto* node = graph_->entity(entity.name);
  if (!node || node->physical_columns.empty()) {
    return hearth::plan_err(fmt::format("Entity '{}' has no columns defined", entity.name));
  }
  std::vector<arrow::FieldPtr> out;
  for (const auto& column : node->physical_columns) {
    std::optional<metadata::DataType> type;
    for (const auto& d : entity.dimensions) {
      // The match is on the exact text of the expression: a dimension over amount types the column
      // amount, but one over amount * 2 does not.
      if (d.expr == column) {
        type = d.data_type;
        break;
      }
    }
    if (!type) {
      for (const auto& m : entity.measures) {
        if (m.expr == column) {
          type = m.data_type;
          break;
        }
      }
    }
    if (!type) {
      // One untyped column fails the whole scan, even if the current query does not ask for it,
      // because the schema covers all of the entity's physical columns.
      return hearth::plan_err(fmt::format(
          "Column '{}' in entity '{}' is used in an expression or filter but has no declared type. Define it as a "
          "dimension or measure (use hidden: true if it should not be exposed).",
          column, entity.name));
    }
    // Columns are declared nullable throughout, and the declared type travels along as field
    // metadata beside the Arrow type.
    out.push_back(arrow::field(column, arrow_type_for(*type), true, smdl_type_metadata(*type)));
  }
  return out;
}

}  // namespace quayside::sql::semantic_compiler
