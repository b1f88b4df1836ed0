// Entity blocks and their dimension, measure and relationship blocks.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "metadata/smdl/block_readers.h"

namespace quayside::metadata::smdl {

namespace {

// The union of every field block's members while it is being read.
struct FieldAttrs {
  std::optional<SpannedText> label;
  std::optional<SpannedText> type;
  std::optional<SpannedText> expr;
  std::optional<SpannedText> aggregation_type;
  std::optional<SpannedText> description;
  std::optional<SpannedText> filter;
  std::vector<SpannedText> synonyms;
  std::optional<Spanned<bool>> hidden;
};

// A field block's attribute, told from its name with one comparison.
enum class FieldAttr : uint8_t { Label, Type, Expr, AggregationType, Description, Filter, Synonyms, Hidden, Unknown };

FieldAttr field_attr(std::string_view name) {
  auto is = [&](std::string_view word, FieldAttr attr) { return name == word ? attr : FieldAttr::Unknown; };
  switch (name.size()) {
    case 4: return name[0] == 't' ? is("type", FieldAttr::Type) : is("expr", FieldAttr::Expr);
    case 5: return is("label", FieldAttr::Label);
    case 6: return name[0] == 'h' ? is("hidden", FieldAttr::Hidden) : is("filter", FieldAttr::Filter);
    case 8: return is("synonyms", FieldAttr::Synonyms);
    case 11: return is("description", FieldAttr::Description);
    case 16: return is("aggregation_type", FieldAttr::AggregationType);
    default: return FieldAttr::Unknown;
  }
}

constexpr unsigned bit(FieldAttr attr) { return 1u << static_cast<unsigned>(attr); }

constexpr unsigned kDimensionAttrs = bit(FieldAttr::Label) | bit(FieldAttr::Type) | bit(FieldAttr::Expr) |
                                     bit(FieldAttr::Description) | bit(FieldAttr::Synonyms) |
                                     bit(FieldAttr::Hidden);
constexpr unsigned kMeasureAttrs = kDimensionAttrs | bit(FieldAttr::AggregationType) | bit(FieldAttr::Filter);
constexpr unsigned kRelationshipAttrs =
    bit(FieldAttr::Label) | bit(FieldAttr::Type) | bit(FieldAttr::Expr) | bit(FieldAttr::Description);

// Fills `attrs` in place: the record is large and is moved only once, into
// its map.
Status<SmdlSyntaxError> parse_field_attrs(const hcl::Block& block, const FilePositions& pos, unsigned allowed,
                                          FieldAttrs& attrs) {
  for (const auto& item : block.body.items) {
    if (const hcl::Block* nested = hcl::as_block(item)) return Err(unknown_block(*nested, pos));
    const hcl::Attribute& attr = *hcl::as_attribute(item);
    const FieldAttr kind = field_attr(attr.name);
    if (kind == FieldAttr::Unknown || (allowed & bit(kind)) == 0) return Err(unknown_attribute(attr, pos));
    if (kind == FieldAttr::Synonyms) {
      QUAYSIDE_ASSIGN_OR_RETURN(attrs.synonyms, expect_string_array_attr(attr, pos));
    } else if (kind == FieldAttr::Hidden) {
      QUAYSIDE_ASSIGN_OR_RETURN(attrs.hidden, expect_bool_attr(attr, pos));
    } else {
      if (kind == FieldAttr::Expr || kind == FieldAttr::Filter) {
        QUAYSIDE_TRY(guard_connection_reference(*attr.value, pos));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(SpannedText text, expect_string_attr(attr, pos));
      switch (kind) {
        case FieldAttr::Label: attrs.label = std::move(text); break;
        case FieldAttr::Type: attrs.type = std::move(text); break;
        case FieldAttr::Expr: attrs.expr = std::move(text); break;
        case FieldAttr::AggregationType: attrs.aggregation_type = std::move(text); break;
        case FieldAttr::Description: attrs.description = std::move(text); break;
        case FieldAttr::Filter: attrs.filter = std::move(text); break;
        default: break;
      }
    }
  }
  const Span span = pos.span(block.range);
  if (!attrs.type) return syntax_error("Missing required attribute 'type'", span);
  if (!attrs.expr) return syntax_error("Missing required attribute 'expr'", span);
  return ok_unit();
}

template <typename Record>
Status<SmdlSyntaxError> add_field_block(OrderedMap<Record>& into, const hcl::Block& block,
                                        const FilePositions& pos, Record (*make)(FieldAttrs&&, Span),
                                        unsigned allowed) {
  QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name, single_string_label(block, pos, block.type));
  if (into.contains(name.value)) {
    return syntax_error(fmt::format("Duplicate {} '{}'", block.type, name.value), name.span);
  }
  FieldAttrs attrs;
  QUAYSIDE_TRY(parse_field_attrs(block, pos, allowed, attrs));
  into.insert_absent(std::move(name.value), make(std::move(attrs), pos.span(block.range)));
  return ok_unit();
}

SmdlDimension make_dimension(FieldAttrs&& a, Span span) {
  return SmdlDimension{std::move(a.label),       std::move(*a.type),     std::move(*a.expr),
                       std::move(a.description), std::move(a.synonyms), a.hidden,
                       span};
}

SmdlMeasure make_measure(FieldAttrs&& a, Span span) {
  return SmdlMeasure{std::move(a.label),    std::move(*a.type),
                     std::move(*a.expr),    std::move(a.description),
                     std::move(a.synonyms), a.hidden,
                     std::move(a.aggregation_type), std::move(a.filter),
                     span};
}

SmdlRelationship make_relationship(FieldAttrs&& a, Span span) {
  return SmdlRelationship{std::move(a.label), std::move(*a.type), std::move(*a.expr),
                          std::move(a.description), span};
}

}  // namespace

SmdlResult<SmdlEntity> parse_entity_block(const hcl::Block& block, const FilePositions& pos) {
  SmdlEntity entity;
  entity.span = pos.span(block.range);
  size_t dimensions = 0, measures = 0, relationships = 0;
  for (const auto& item : block.body.items) {
    if (const hcl::Block* nested = hcl::as_block(item)) {
      dimensions += nested->type == "dimension";
      measures += nested->type == "measure";
      relationships += nested->type == "relationship";
    }
  }
  entity.dimensions.reserve(dimensions);
  entity.measures.reserve(measures);
  entity.relationships.reserve(relationships);
  for (const auto& item : block.body.items) {
    if (const hcl::Block* nested = hcl::as_block(item)) {
      if (nested->type == "dimension") {
        QUAYSIDE_TRY(add_field_block(entity.dimensions, *nested, pos, &make_dimension, kDimensionAttrs));
      } else if (nested->type == "measure") {
        QUAYSIDE_TRY(add_field_block(entity.measures, *nested, pos, &make_measure, kMeasureAttrs));
      } else if (nested->type == "relationship") {
        QUAYSIDE_TRY(add_field_block(entity.relationships, *nested, pos, &make_relationship,
                                     kRelationshipAttrs));
      } else {
        return Err(unknown_block(*nested, pos));
      }
      continue;
    }
    const hcl::Attribute& attr = *hcl::as_attribute(item);
    const std::string& name = attr.name;
    if (name == "synonyms") {
      QUAYSIDE_ASSIGN_OR_RETURN(entity.synonyms, expect_string_array_attr(attr, pos));
      continue;
    }
    if (name == "primary_key") {
      QUAYSIDE_ASSIGN_OR_RETURN(entity.primary_key, expect_string_array_attr(attr, pos));
      continue;
    }
    std::optional<SpannedText>* target = nullptr;
    if (name == "label") target = &entity.label;
    else if (name == "description") target = &entity.description;
    else if (name == "table_name") target = &entity.table_name;
    else if (name == "schema_name") target = &entity.schema_name;
    else if (name == "query") target = &entity.query;
    else if (name == "tarn_package") target = &entity.tarn_package;
    else if (name == "tarn_block") target = &entity.tarn_block;
    if (target == nullptr) return Err(unknown_attribute(attr, pos));
    if (name == "query") QUAYSIDE_TRY(guard_connection_reference(*attr.value, pos));
    QUAYSIDE_ASSIGN_OR_RETURN(*target, expect_string_attr(attr, pos));
  }
  return entity;
}

}  // namespace quayside::metadata::smdl
