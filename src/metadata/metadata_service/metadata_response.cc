#include "metadata/metadata_service/metadata_response.h"

#include <limits>
#include <set>

#include "util/overloaded.h"

namespace quayside::metadata::metadata_service {

namespace {

// The wire numbering differs from the model's own order and is fixed.
wire::DataType data_type_to_proto(DataType type) {
  switch (type) {
    case DataType::Number: return wire::DATA_TYPE_NUMBER;
    case DataType::Text: return wire::DATA_TYPE_TEXT;
    case DataType::Datetime: return wire::DATA_TYPE_DATETIME;
    case DataType::Date: return wire::DATA_TYPE_DATE;
    case DataType::Boolean: return wire::DATA_TYPE_BOOLEAN;
    case DataType::Integer: return wire::DATA_TYPE_INTEGER;
    case DataType::Float: return wire::DATA_TYPE_FLOAT;
    case DataType::Decimal: return wire::DATA_TYPE_DECIMAL;
  }
  return wire::DATA_TYPE_NUMBER;
}

wire::AggregationType aggregation_to_proto(AggregationType type) {
  switch (type) {
    case AggregationType::Sum: return wire::AGGREGATION_TYPE_SUM;
    case AggregationType::Count: return wire::AGGREGATION_TYPE_COUNT;
    case AggregationType::CountDistinct: return wire::AGGREGATION_TYPE_COUNT_DISTINCT;
    case AggregationType::Avg: return wire::AGGREGATION_TYPE_AVG;
    case AggregationType::Min: return wire::AGGREGATION_TYPE_MIN;
    case AggregationType::Max: return wire::AGGREGATION_TYPE_MAX;
    case AggregationType::Median: return wire::AGGREGATION_TYPE_MEDIAN;
    case AggregationType::Custom: return wire::AGGREGATION_TYPE_CUSTOM;
  }
  return wire::AGGREGATION_TYPE_SUM;
}

wire::JoinType join_to_proto(JoinType type) {
  switch (type) {
    case JoinType::OneToOne: return wire::JOIN_TYPE_ONE_TO_ONE;
    case JoinType::OneToMany: return wire::JOIN_TYPE_ONE_TO_MANY;
    case JoinType::ManyToOne: return wire::JOIN_TYPE_MANY_TO_ONE;
  }
  return wire::JOIN_TYPE_ONE_TO_ONE;
}

template <typename Message>
void set_location(Message& message, std::optional<wire::SourceLocation> location) {
  if (location) *message.mutable_location() = std::move(*location);
}

void set_physical_source(wire::Entity& out, const std::optional<EntitySource>& source) {
  if (!source) return;
  std::visit(util::Overloaded{
                 [&](const EntitySource::Table& table) {
                   out.set_table_name(table.table_name);
                   if (table.schema_name) out.set_schema_name(*table.schema_name);
                 },
                 [&](const EntitySource::Query& query) { out.set_query(query.sql); },
                 [&](const EntitySource::TarnBlock& block) {
                   if (block.resolution) {
                     if (const auto* resolved = std::get_if<TarnResolution::Resolved>(&block.resolution->value)) {
                       out.set_table_name(resolved->table_name);
                       if (resolved->schema_name) out.set_schema_name(*resolved->schema_name);
                     }
                   }
                   out.set_tarn_package(block.package);
                   out.set_tarn_block(block.block);
                 },
             },
             source->value);
}

bool has_exposed_field(const domain::EntityVisibility& visibility) {
  for (const auto& [name, field] : visibility.fields) {
    if (field == domain::FieldVisibility::Exposed) return true;
  }
  return false;
}

bool exposed(const domain::EntityVisibility& visibility, const std::string& field) {
  const auto* found = visibility.fields.find(field);
  return found != nullptr && *found == domain::FieldVisibility::Exposed;
}

std::optional<wire::Entity> scope_entity_to_proto(const Entity& entity, const domain::ResolvedScope& scope,
                                                  SourceLocations& locations) {
  const auto* visibility = scope.visibility.entities.find(entity.name);
  if (visibility == nullptr || !has_exposed_field(*visibility)) return std::nullopt;

  std::set<std::string> usable_relationships;
  const auto& edges = scope.relationship_graph.declared_edges();
  if (auto it = edges.find(entity.name); it != edges.end()) {
    for (const auto& edge : it->second) usable_relationships.insert(edge.relationship_name);
  }

  // Every element is converted before the scope restriction, so file
  // numbers follow the model's order whatever the scope drops.
  wire::Entity out;
  out.set_name(entity.name);
  if (entity.label) out.set_label(*entity.label);
  if (entity.description) out.set_description(*entity.description);
  for (const auto& synonym : entity.synonyms) out.add_synonyms(synonym);
  set_physical_source(out, entity.source);
  for (const auto& key : entity.primary_key) {
    if (exposed(*visibility, key)) out.add_primary_key(key);
  }
  for (const auto& dimension : entity.dimensions) {
    auto converted = dimension_to_proto(dimension, locations);
    if (exposed(*visibility, dimension.name)) *out.add_dimensions() = std::move(converted);
  }
  for (const auto& measure : entity.measures) {
    auto converted = measure_to_proto(measure, locations);
    if (exposed(*visibility, measure.name)) *out.add_measures() = std::move(converted);
  }
  for (const auto& relationship : entity.relationships) {
    auto converted = relationship_to_proto(relationship, locations);
    const auto* target = scope.visibility.entities.find(relationship.to_entity);
    if (usable_relationships.contains(relationship.name) && target != nullptr && has_exposed_field(*target)) {
      *out.add_relationships() = std::move(converted);
    }
  }
  set_location(out, locations.resolve(entity.spans.def));
  return out;
}

}  // namespace

std::optional<wire::SourceLocation> SourceLocations::resolve(std::uint32_t start, std::uint32_t end) {
  if (start == 0 || end < start || source_map_ == nullptr) return std::nullopt;
  const auto& files = source_map_->files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    if (file.content().size() >= (std::uint64_t{1} << 32)) continue;
    if (file.base() > start) continue;
    if (static_cast<std::uint64_t>(end) > static_cast<std::uint64_t>(file.base()) + file.content().size()) continue;
    std::uint32_t number = 0;
    if (auto known = index_.find(i); known != index_.end()) {
      number = known->second;
    } else {
      if (files_.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      number = static_cast<std::uint32_t>(files_.size());
      files_.push_back(file.path());
      index_.emplace(i, number);
    }
    wire::SourceLocation location;
    location.set_file(number);
    location.set_start(start - file.base());
    location.set_end(end - file.base());
    return location;
  }
  return std::nullopt;
}

wire::Dimension dimension_to_proto(const Dimension& dimension, SourceLocations& locations) {
  wire::Dimension out;
  out.set_name(dimension.name);
  if (dimension.label) out.set_label(*dimension.label);
  if (dimension.description) out.set_description(*dimension.description);
  out.set_data_type(data_type_to_proto(dimension.data_type));
  out.set_hidden(dimension.hidden);
  out.set_expr(dimension.expr);
  for (const auto& synonym : dimension.synonyms) out.add_synonyms(synonym);
  set_location(out, locations.resolve(dimension.spans.def));
  return out;
}

wire::Measure measure_to_proto(const Measure& measure, SourceLocations& locations) {
  wire::Measure out;
  out.set_name(measure.name);
  if (measure.label) out.set_label(*measure.label);
  if (measure.description) out.set_description(*measure.description);
  out.set_data_type(data_type_to_proto(measure.data_type));
  out.set_hidden(measure.hidden);
  out.set_expr(measure.expr);
  if (measure.aggregation_type) out.set_aggregation_type(aggregation_to_proto(*measure.aggregation_type));
  if (measure.filter) out.set_filter(*measure.filter);
  for (const auto& synonym : measure.synonyms) out.add_synonyms(synonym);
  set_location(out, locations.resolve(measure.spans.def));
  return out;
}

wire::Relationship relationship_to_proto(const Relationship& relationship, SourceLocations& locations) {
  wire::Relationship out;
  out.set_name(relationship.name);
  if (relationship.label) out.set_label(*relationship.label);
  out.set_join_type(join_to_proto(relationship.join_type));
  out.set_expr(relationship.expr);
  out.set_to_entity(relationship.to_entity);
  set_location(out, locations.resolve(relationship.spans.def));
  return out;
}

wire::Domain scope_to_domain_proto(const Metadata& model, const domain::ResolvedScope& scope,
                                   SourceLocations& locations) {
  wire::Domain out;
  out.set_name(scope.name);
  if (scope.domain) {
    for (const auto& definition : model.domains()) {
      if (definition.name != *scope.domain) continue;
      if (definition.label) out.set_label(*definition.label);
      if (definition.description) out.set_description(*definition.description);
      break;
    }
  }
  for (const auto& entity : model.entities()) {
    if (auto converted = scope_entity_to_proto(entity, scope, locations)) *out.add_entities() = std::move(*converted);
  }
  return out;
}

wire::GetMetadataResponse metadata_response(const Metadata& model, const domain::ScopeRegistry& registry,
                                            const GrantedDomains& granted) {
  SourceLocations locations(model.source_map().get());
  wire::Layer layer;
  layer.set_name(model.catalog_name());
  layer.set_label(model.catalog_label());
  layer.mutable_platform()->set_name(model.platform());
  for (const auto& [name, scope] : registry.scopes()) {
    if (!granted.grants(name)) continue;
    *layer.add_domains() = scope_to_domain_proto(model, scope, locations);
  }
  for (const auto& file : locations.files()) layer.add_source_files(file);
  layer.set_tenancy_enabled(model.tenancy().has_value());

  wire::GetMetadataResponse response;
  auto* metadata = response.mutable_metadata();
  metadata->set_version(model.version());
  *metadata->add_layers() = std::move(layer);
  return response;
}

}  // namespace quayside::metadata::metadata_service
