#include "metadata/provider/conversion/entity_conversion.h"

#include <fmt/format.h>

#include <unordered_set>

#include "metadata/smdl/keywords.h"
#include "util/utf8.h"
#include "util/ascii.h"

namespace quayside::metadata {

namespace {

using E = MetadataProviderError;
using smdl::SpannedText;

E invalid(const std::string& file, std::string message, Span span) {
  return E::InvalidEntity{file, std::move(message), span, std::nullopt};
}

// A tarn attribute must be non-blank and carry no surrounding white space.
Result<Unit, E> check_tarn_text(const std::string& entity, const char* attribute, const SpannedText& value,
                                const std::string& file) {
  std::string_view trimmed = util::utf8::trim_white_space(value.value);
  if (trimmed.empty()) {
    return Err(invalid(file, fmt::format("entity '{}': {} must not be empty", entity, attribute), value.span));
  }
  if (trimmed.size() != value.value.size()) {
    return Err(invalid(file, fmt::format("entity '{}': {} must not have leading or trailing whitespace", entity, attribute),
                       value.span));
  }
  return Unit{};
}

Result<Unit, E> check_source_attributes(const std::string& entity, const smdl::SmdlEntity& block,
                                        const std::string& file) {
  if (block.tarn_package) {
    QUAYSIDE_TRY(check_tarn_text(entity, "tarn_package", *block.tarn_package, file));
    if (!block.tarn_block) {
      return Err(invalid(file, fmt::format("entity '{}': tarn_package requires tarn_block", entity),
                         block.tarn_package->span));
    }
  }
  if (block.tarn_block) {
    QUAYSIDE_TRY(check_tarn_text(entity, "tarn_block", *block.tarn_block, file));
    if (!block.tarn_package) {
      return Err(invalid(file, fmt::format("entity '{}': tarn_block requires tarn_package", entity),
                         block.tarn_block->span));
    }
    if (block.table_name || block.query) {
      return Err(invalid(file,
                         fmt::format("entity '{}': tarn_block is mutually exclusive with table_name and query", entity),
                         block.tarn_block->span));
    }
  }
  if (block.schema_name) {
    if (block.query) {
      return Err(invalid(file, fmt::format("entity '{}': schema_name is only valid with table_name, not query", entity),
                         block.schema_name->span));
    }
    if (!block.table_name) {
      return Err(invalid(file, fmt::format("entity '{}': schema_name requires table_name", entity),
                         block.schema_name->span));
    }
  }
  return Unit{};
}

std::optional<EntitySource> source_of(const smdl::SmdlEntity& block) {
  if (block.table_name) {
    return EntitySource{EntitySource::Table{value_of(block.schema_name), block.table_name->value}};
  }
  if (block.query) return EntitySource{EntitySource::Query{block.query->value}};
  if (block.tarn_package && block.tarn_block) {
    return EntitySource{EntitySource::TarnBlock{block.tarn_package->value, block.tarn_block->value, std::nullopt}};
  }
  return std::nullopt;
}

}  // namespace

Result<Unit, MetadataProviderError> validate_synonyms(const std::vector<SpannedText>& synonyms,
                                                      const std::string& owner, const std::string& file) {
  for (std::size_t i = 0; i < synonyms.size(); ++i) {
    const SpannedText& synonym = synonyms[i];
    if (util::utf8::trim_white_space(synonym.value).empty()) {
      return Err(invalid(file, fmt::format("{}: synonym must not be empty", owner), synonym.span));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (util::equals_ignoring_ascii_case(synonym.value, synonyms[j].value)) {
        return Err(invalid(file,
                           fmt::format("{}: duplicate synonym '{}' conflicts with '{}' (case-insensitive)", owner,
                                       synonym.value, synonyms[j].value),
                           synonym.span));
      }
    }
  }
  return Unit{};
}

Result<Entity, MetadataProviderError> convert_smdl_entity(const std::string& name, const smdl::SmdlEntity& block,
                                                          const std::string& file) {
  // The owner's description is only formatted when there are synonyms to
  // check (most fields have none, and a layer has tens of thousands).
  if (!block.synonyms.empty()) {
    QUAYSIDE_TRY(validate_synonyms(block.synonyms, fmt::format("entity '{}'", name), file));
  }
  QUAYSIDE_TRY(check_source_attributes(name, block, file));

  Entity entity;
  entity.name = name;
  entity.label = value_of(block.label);
  entity.description = value_of(block.description);
  entity.synonyms = values_of(block.synonyms);
  entity.primary_key = values_of(block.primary_key);
  entity.spans = EntitySpans{block.span,
                             span_of(block.schema_name),
                             span_of(block.table_name),
                             span_of(block.query),
                             span_of(block.tarn_package),
                             span_of(block.tarn_block),
                             span_of(block.label),
                             span_of(block.description),
                             spans_of(block.synonyms),
                             spans_of(block.primary_key)};

  entity.dimensions.reserve(block.dimensions.size());
  entity.measures.reserve(block.measures.size());
  entity.relationships.reserve(block.relationships.size());
  for (const auto& [dimension_name, d] : block.dimensions) {
    if (!d.synonyms.empty()) {
      QUAYSIDE_TRY(validate_synonyms(d.synonyms, fmt::format("dimension '{}.{}'", name, dimension_name), file));
    }
    auto data_type = smdl::parse_data_type(d.data_type.value);
    if (!data_type) {
      return Err(invalid(file, fmt::format("Invalid dimension '{}' data type: {}", dimension_name, data_type.error()),
                         d.data_type.span));
    }
    Dimension dimension;
    dimension.name = dimension_name;
    dimension.label = value_of(d.label);
    dimension.description = value_of(d.description);
    dimension.synonyms = values_of(d.synonyms);
    dimension.data_type = *data_type;
    dimension.hidden = d.hidden && d.hidden->value;
    dimension.expr = d.expr.value;
    dimension.spans = DimensionSpans{d.span,         span_of(d.label),  d.data_type.span, d.expr.span,
                                     span_of(d.description), spans_of(d.synonyms), span_of(d.hidden)};
    entity.dimensions.push_back(std::move(dimension));
  }

  for (const auto& [measure_name, m] : block.measures) {
    if (!m.synonyms.empty()) {
      QUAYSIDE_TRY(validate_synonyms(m.synonyms, fmt::format("measure '{}.{}'", name, measure_name), file));
    }
    auto data_type = smdl::parse_data_type(m.data_type.value);
    if (!data_type) {
      return Err(invalid(file, fmt::format("Invalid measure '{}' data type: {}", measure_name, data_type.error()),
                         m.data_type.span));
    }
    std::optional<AggregationType> aggregation;
    if (!m.aggregation_type && m.filter) {
      return Err(invalid(file,
                         fmt::format("Derived measure '{}' cannot have a filter. Apply filters to the referenced "
                                     "measures instead.",
                                     measure_name),
                         m.filter->span));
    }
    if (m.aggregation_type) {
      auto parsed = smdl::parse_aggregation_type(m.aggregation_type->value);
      if (!parsed) {
        return Err(invalid(file, fmt::format("Invalid measure '{}' aggregation type: {}", measure_name, parsed.error()),
                           m.aggregation_type->span));
      }
      aggregation = *parsed;
    }
    Measure measure;
    measure.name = measure_name;
    measure.label = value_of(m.label);
    measure.description = value_of(m.description);
    measure.synonyms = values_of(m.synonyms);
    measure.data_type = *data_type;
    measure.hidden = m.hidden && m.hidden->value;
    measure.expr = m.expr.value;
    measure.aggregation_type = aggregation;
    measure.filter = value_of(m.filter);
    measure.spans = MeasureSpans{m.span,
                                 span_of(m.label),
                                 m.data_type.span,
                                 m.expr.span,
                                 span_of(m.aggregation_type),
                                 span_of(m.description),
                                 spans_of(m.synonyms),
                                 span_of(m.hidden),
                                 span_of(m.filter)};
    entity.measures.push_back(std::move(measure));
  }

  // The block's dimensions are the entity's, by name.
  for (const auto& [measure_name, m] : block.measures) {
    if (block.dimensions.contains(measure_name)) {
      return Err(invalid(file, fmt::format("Field '{}' is defined as both a dimension and a measure", measure_name),
                         m.span));
    }
  }
  for (const auto& key : block.primary_key) {
    if (!block.dimensions.contains(key.value)) {
      return Err(invalid(file,
                         fmt::format("Primary key field '{}' in entity '{}' must reference a dimension", key.value,
                                     name),
                         key.span));
    }
  }

  for (const auto& [relationship_name, r] : block.relationships) {
    auto join_type = smdl::parse_join_type(r.join_type.value);
    if (!join_type) {
      return Err(invalid(file,
                         fmt::format("Invalid relationship '{}' join type: {}", relationship_name, join_type.error()),
                         r.join_type.span));
    }
    auto target = smdl::extract_target_entity(r.expr.value, name);
    if (!target) {
      return Err(invalid(file,
                         fmt::format("Invalid relationship '{}' join expression: {}", relationship_name, target.error()),
                         r.expr.span));
    }
    Relationship relationship;
    relationship.name = relationship_name;
    relationship.label = value_of(r.label);
    relationship.join_type = *join_type;
    relationship.expr = r.expr.value;
    relationship.from_entity = name;
    relationship.to_entity = std::move(target).value();
    relationship.spans =
        RelationshipSpans{r.span, span_of(r.label), r.join_type.span, r.expr.span, span_of(r.description)};
    entity.relationships.push_back(std::move(relationship));
  }

  entity.source = source_of(block);
  return entity;
}

Result<Unit, MetadataProviderError> validate_relationships(const std::vector<Entity>& entities) {
  std::unordered_set<std::string> names;
  for (const auto& entity : entities) names.insert(entity.name);
  for (const auto& entity : entities) {
    for (const auto& relationship : entity.relationships) {
      if (names.count(relationship.to_entity) == 0) {
        return Err(E::UnknownEntityReference{relationship.to_entity});
      }
    }
  }
  return Unit{};
}

}  // namespace quayside::metadata
