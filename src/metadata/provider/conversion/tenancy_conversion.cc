#include "metadata/provider/conversion/tenancy_conversion.h"

#include <fmt/format.h>

#include <set>
#include <unordered_set>

#include "metadata/connection/connection_reference.h"
#include "metadata/provider/error_location.h"
#include "metadata/smdl/keywords.h"
#include "util/utf8.h"

namespace quayside::metadata {

namespace {

using E = MetadataProviderError;

E invalid_tenancy(const SourceMap& map, std::string message, Span span) {
  return E::InvalidTenancy{file_name_for_span(map, span.start), std::move(message), span, std::nullopt};
}

E invalid_parameter(const SourceMap& map, std::string message, Span span) {
  return E::InvalidConnectionParameter{file_name_for_span(map, span.start), std::move(message), span, std::nullopt};
}

// SMDL spells Boolean "bool".
std::string_view smdl_keyword(DataType type) {
  switch (type) {
    case DataType::Integer: return "integer";
    case DataType::Float: return "float";
    case DataType::Number: return "number";
    case DataType::Decimal: return "decimal";
    case DataType::Text: return "text";
    case DataType::Date: return "date";
    case DataType::Datetime: return "datetime";
    case DataType::Boolean: return "bool";
  }
  return "unknown";
}

const Dimension* find_dimension(const Entity& entity, const std::string& name) {
  for (const auto& d : entity.dimensions) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

const Entity* find_entity(const std::vector<Entity>& entities, const std::string& name) {
  for (const auto& e : entities) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

Result<Unit, E> check_tenant_key_type(const Dimension& dimension, const std::string& entity, const SourceMap& map,
                                      Span span) {
  if (dimension.data_type == DataType::Text || dimension.data_type == DataType::Integer) return Unit{};
  return Err(invalid_tenancy(map,
                             fmt::format("tenancy field '{}' on entity '{}' is declared '{}'. A tenant key is an "
                                         "identifier, so it must be 'text' or 'integer'.",
                                         dimension.name, entity, smdl_keyword(dimension.data_type)),
                             span));
}

}  // namespace

Result<TenancyDefinition, MetadataProviderError> convert_tenancy(const smdl::SmdlTenancy& block,
                                                                 const std::vector<Entity>& entities,
                                                                 const SourceMap& map) {
  if (!block.row_filter) {
    return Err(invalid_tenancy(map,
                               "tenancy policy declares no isolation: add a 'row_filter' block naming the field that "
                               "marks tenant ownership.",
                               block.span));
  }
  const smdl::SmdlTenantRowFilter& row_filter = *block.row_filter;
  if (!row_filter.field) {
    return Err(invalid_tenancy(map,
                               "tenancy row_filter declares no 'field': name the dimension that marks tenant "
                               "ownership.",
                               row_filter.span));
  }
  const smdl::SpannedText& default_field = *row_filter.field;

  std::unordered_set<std::string> shared;
  for (const auto& entry : row_filter.shared_entities) {
    if (!find_entity(entities, entry.value)) {
      return Err(invalid_tenancy(map, fmt::format("tenancy shared_entities names unknown entity '{}'.", entry.value),
                                 entry.span));
    }
    shared.insert(entry.value);
  }

  std::unordered_set<std::string> overridden;
  std::vector<TenantEntityOverride> overrides;
  for (const auto& [key, o] : row_filter.entity_overrides) {
    const Entity* entity = find_entity(entities, o.entity.value);
    if (!entity) {
      return Err(invalid_tenancy(map, fmt::format("tenancy entity override names unknown entity '{}'.", o.entity.value),
                                 o.entity.span));
    }
    if (shared.count(o.entity.value) > 0) {
      return Err(invalid_tenancy(map,
                                 fmt::format("entity '{}' is declared shared and also given a tenant field override. "
                                             "It is either exempt from tenant filtering or filtered on a field, not "
                                             "both.",
                                             o.entity.value),
                                 o.entity.span));
    }
    if (!o.field) {
      return Err(invalid_tenancy(map,
                                 fmt::format("tenancy entity override for '{}' declares no 'field': name the dimension "
                                             "that marks tenant ownership on this entity.",
                                             o.entity.value),
                                 o.span));
    }
    const Dimension* dimension = find_dimension(*entity, o.field->value);
    if (!dimension) {
      return Err(invalid_tenancy(map,
                                 fmt::format("tenancy entity override for '{}' names field '{}', which is not a "
                                             "dimension on that entity. Declare it as a dimension, or name the column "
                                             "that is.",
                                             o.entity.value, o.field->value),
                                 o.field->span));
    }
    QUAYSIDE_TRY(check_tenant_key_type(*dimension, entity->name, map, o.field->span));
    overridden.insert(o.entity.value);
    overrides.push_back(TenantEntityOverride{o.entity.value, o.field->value,
                                             TenantEntityOverrideSpans{o.span, o.entity.span, o.field->span}});
  }

  for (const auto& entity : entities) {
    if (shared.count(entity.name) > 0 || overridden.count(entity.name) > 0) continue;
    const Dimension* dimension = find_dimension(entity, default_field.value);
    if (!dimension) {
      return Err(invalid_tenancy(
          map,
          fmt::format("entity '{}' has no dimension '{}', so tenancy cannot filter it. Declare that dimension on '{}', "
                      "give the entity its own field with a tenancy entity override, or add it to shared_entities if "
                      "it holds reference data common to every tenant.",
                      entity.name, default_field.value, entity.name),
          default_field.span));
    }
    QUAYSIDE_TRY(check_tenant_key_type(*dimension, entity.name, map, default_field.span));
  }

  TenancyDefinition tenancy;
  tenancy.row_filter.default_field = default_field.value;
  for (const auto& entry : row_filter.shared_entities) tenancy.row_filter.shared_entities.push_back(entry.value);
  tenancy.row_filter.entity_overrides = std::move(overrides);
  OptSpan shared_span;
  if (!row_filter.shared_entities.empty()) {
    shared_span = Span{row_filter.shared_entities.front().span.start, row_filter.shared_entities.back().span.end};
  }
  tenancy.row_filter.spans = TenantRowFilterSpans{row_filter.span, default_field.span, shared_span};
  tenancy.spans = TenancySpans{block.span};
  return tenancy;
}

Result<ConnectionParameterDefinition, MetadataProviderError> convert_smdl_connection_parameter(
    const smdl::SmdlConnectionParameter& block, const SourceMap& map,
    const std::vector<ConnectionParameterDefinition>& earlier) {
  const std::string& name = block.name.value;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      ++i;
      continue;
    }
    // Name the whole character, not its first byte.
    const std::size_t length = util::utf8::char_length(name, i);
    return Err(invalid_parameter(map,
                                 fmt::format("connection_parameter '{}': '{}' is not allowed in a name; use lowercase "
                                             "letters, digits and '_'",
                                             name, name.substr(i, length)),
                                 block.name.span));
  }
  if (!is_connection_parameter_name(name)) {
    return Err(invalid_parameter(map, fmt::format("connection_parameter '{}': a name must start with a lowercase letter",
                                                  name),
                                 block.name.span));
  }
  for (const auto& previous : earlier) {
    if (previous.name != name) continue;
    const BytePos first = previous.spans.name ? previous.spans.name->start
                          : previous.spans.def ? previous.spans.def->start
                                               : 0;
    return Err(invalid_parameter(map,
                                 fmt::format("connection_parameter '{}' is declared more than once; the first "
                                             "declaration is in '{}'. A layer declares each connection parameter once.",
                                             name, file_name_for_span(map, first)),
                                 block.name.span));
  }
  if (!block.type) {
    return Err(invalid_parameter(map,
                                 fmt::format("connection_parameter '{}' declares no 'type'; use one of {}", name,
                                             error::allowed_parameter_value_type_names()),
                                 block.span));
  }
  auto value_type = smdl::parameter_value_type_from_name(block.type->value);
  if (!value_type) {
    return Err(invalid_parameter(map,
                                 fmt::format("connection_parameter '{}': unknown type '{}'; use one of {}", name,
                                             block.type->value, error::allowed_parameter_value_type_names()),
                                 block.type->span));
  }
  return ConnectionParameterDefinition{name, *value_type,
                                       ConnectionParameterSpans{block.span, block.name.span, span_of(block.type)}};
}

std::vector<std::string> connection_parameter_warnings(const Metadata& metadata) {
  std::set<std::string> read;
  auto collect = [&](const std::vector<DomainFilterDefinition>& filters) {
    for (const auto& filter : filters) {
      for (auto& name : connection_references(filter.expr)) read.insert(std::move(name));
    }
  };
  for (const auto& domain : metadata.domains()) {
    if (const auto* inline_source = std::get_if<DomainSource::Inline>(&domain.source.value)) {
      collect(inline_source->filters);
    }
  }
  for (const auto& domain_template : metadata.domain_templates()) collect(domain_template.filters);

  return unread_connection_parameter_warnings(metadata.connection_parameters(), read);
}

}  // namespace quayside::metadata
