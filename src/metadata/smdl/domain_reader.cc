// Domain, domain template and connection parameter blocks.

#include <fmt/format.h>

#include "metadata/smdl/block_readers.h"
#include "util/utf8.h"

namespace quayside::metadata::smdl {

namespace {

// Entity and filter blocks shared by domains and templates; `kind` names
// the container in duplicate messages ("domain" or "domain_template").
Status<SmdlSyntaxError> read_rule_block(const hcl::Block& block, const FilePositions& pos,
                                        std::string_view kind,
                                        OrderedMap<SmdlDomainEntity>& entities,
                                        OrderedMap<SmdlDomainFilter>& filters) {
  if (block.type == "entity") {
    QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name, single_string_label(block, pos, "entity"));
    if (entities.contains(name.value)) {
      return syntax_error(fmt::format("Duplicate {} entity '{}'", kind, name.value), name.span);
    }
    QUAYSIDE_ASSIGN_OR_RETURN(SmdlDomainEntity entity, parse_domain_entity_block(block, pos));
    entities.insert(name.value, std::move(entity));
    return ok_unit();
  }
  QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name, single_string_label(block, pos, "filter"));
  if (filters.contains(name.value)) {
    return syntax_error(fmt::format("Duplicate {} filter '{}'", kind, name.value), name.span);
  }
  QUAYSIDE_ASSIGN_OR_RETURN(SmdlDomainFilter filter, parse_domain_filter_block(block, pos));
  filters.insert(name.value, std::move(filter));
  return ok_unit();
}

// The filter text: literal parts decoded, interpolations and directives
// copied from the file exactly, so connection references reach the filter
// parser as written and nothing is evaluated.
std::optional<std::string> filter_expression_text(const hcl::Expression& expr,
                                                  std::string_view text) {
  if (const auto* literal = expr.as<hcl::StringLiteral>()) return literal->value;
  const auto* tmpl = expr.as<hcl::TemplateExpr>();
  if (tmpl == nullptr) return std::nullopt;
  std::string out;
  for (const auto& element : tmpl->elements) {
    if (element.kind == hcl::TemplateElement::Kind::Literal) {
      out += element.text;
      continue;
    }
    const auto [begin, end] = element.range;
    if (end < begin || end > text.size() || !util::utf8::is_boundary(text, begin) ||
        !util::utf8::is_boundary(text, end)) {
      return std::nullopt;
    }
    out += text.substr(begin, end - begin);
  }
  return out;
}

// One entry of a domain's `values` object.
SmdlResult<SmdlTemplateValueLiteral> template_value_literal(const std::string& key,
                                                            const hcl::Expression& value,
                                                            const FilePositions& pos) {
  if (auto text = string_value(value)) return SmdlTemplateValueLiteral{{SmdlTemplateValueLiteral::Text{std::move(*text)}}};
  if (const auto* number = value.as<hcl::NumberLiteral>()) {
    return SmdlTemplateValueLiteral{{SmdlTemplateValueLiteral::Number{number_text(*number)}}};
  }
  if (const auto* unary = value.as<hcl::UnaryOp>()) {
    if (unary->op == hcl::UnaryOperator::Negate && unary->operand) {
      if (const auto* number = unary->operand->as<hcl::NumberLiteral>()) {
        return SmdlTemplateValueLiteral{
            {SmdlTemplateValueLiteral::Number{"-" + number_text(*number)}}};
      }
    }
  }
  if (const auto* flag = value.as<hcl::BoolLiteral>()) {
    return SmdlTemplateValueLiteral{{SmdlTemplateValueLiteral::Bool{flag->value}}};
  }
  return syntax_error(
      fmt::format("Template value '{}' must be a string, number, or boolean", key),
      pos.span(value.range));
}

SmdlResult<OrderedMap<SmdlDomainTemplateValue>> template_values(const hcl::Attribute& attr,
                                                                const FilePositions& pos) {
  const auto* object = attr.value->as<hcl::ObjectExpr>();
  if (object == nullptr) {
    return syntax_error(fmt::format("Attribute '{}' must be an object", attr.name),
                        pos.span(attr.value->range));
  }
  OrderedMap<SmdlDomainTemplateValue> values;
  for (const auto& item : object->items) {
    const Span key_span = pos.span(item.key->range);
    std::optional<std::string> key;
    if (const auto* variable = item.key->as<hcl::Variable>()) {
      key = variable->name;
    } else {
      key = string_value(*item.key);
    }
    if (!key) {
      return syntax_error(
          fmt::format("Attribute '{}' values must use string or identifier keys", attr.name),
          key_span);
    }
    if (values.contains(*key)) {
      return syntax_error(fmt::format("Duplicate template value '{}'", *key), key_span);
    }
    QUAYSIDE_TRY(guard_connection_reference(*item.value, pos));
    QUAYSIDE_ASSIGN_OR_RETURN(SmdlTemplateValueLiteral literal,
                              template_value_literal(*key, *item.value, pos));
    values.insert(*key, SmdlDomainTemplateValue{SpannedText{*key, key_span}, std::move(literal),
                                                pos.span(item.value->range)});
  }
  return values;
}

// The body of a block that holds at most the one attribute `type`.
SmdlResult<std::optional<SpannedText>> type_only_body(const hcl::Block& block, const FilePositions& pos) {
  std::optional<SpannedText> type;
  for (const auto& item : block.body.items) {
    if (const hcl::Block* nested = hcl::as_block(item)) return Err(unknown_block(*nested, pos));
    const hcl::Attribute& attr = *hcl::as_attribute(item);
    if (attr.name != "type") return Err(unknown_attribute(attr, pos));
    QUAYSIDE_ASSIGN_OR_RETURN(type, expect_string_attr(attr, pos));
  }
  return type;
}

}  // namespace

SmdlSyntaxError nested_connection_parameter_error(const hcl::Block& block,
                                                  const FilePositions& pos,
                                                  std::string_view container) {
  return SmdlSyntaxError{
      fmt::format("connection_parameter blocks are declared once per layer at the top level of "
                  "a file, not inside a {}",
                  container),
      pos.span(block.range)};
}

SmdlResult<SmdlDomainEntity> parse_domain_entity_block(const hcl::Block& block,
                                                       const FilePositions& pos) {
  QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name, single_string_label(block, pos, "entity"));
  std::optional<SmdlFieldSelection::Include> include;
  std::optional<SmdlFieldSelection::Exclude> exclude;
  for (const auto& item : block.body.items) {
    if (const hcl::Block* nested = hcl::as_block(item)) return Err(unknown_block(*nested, pos));
    const hcl::Attribute& attr = *hcl::as_attribute(item);
    if (attr.name == "include") {
      QUAYSIDE_ASSIGN_OR_RETURN(auto fields, expect_string_array_attr(attr, pos));
      include = SmdlFieldSelection::Include{std::move(fields), pos.span(attr.value->range)};
    } else if (attr.name == "exclude") {
      QUAYSIDE_ASSIGN_OR_RETURN(auto fields, expect_string_array_attr(attr, pos));
      exclude = SmdlFieldSelection::Exclude{std::move(fields), pos.span(attr.value->range)};
    } else {
      return Err(unknown_attribute(attr, pos));
    }
  }
  if (include && exclude) {
    return syntax_error("Domain entity cannot define both 'include' and 'exclude'", exclude->span);
  }
  SmdlFieldSelection selection{SmdlFieldSelection::All{}};
  if (include) selection.value = std::move(*include);
  if (exclude) selection.value = std::move(*exclude);
  return SmdlDomainEntity{std::move(name), std::move(selection), pos.span(block.range)};
}

SmdlResult<SmdlDomainFilter> parse_domain_filter_block(const hcl::Block& block,
                                                       const FilePositions& pos) {
  QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name, single_string_label(block, pos, "filter"));
  std::optional<SpannedText> expr;
  std::vector<SpannedText> unfiltered;
  for (const auto& item : block.body.items) {
    if (const hcl::Block* nested = hcl::as_block(item)) return Err(unknown_block(*nested, pos));
    const hcl::Attribute& attr = *hcl::as_attribute(item);
    if (attr.name == "expr") {
      const Span span = pos.span(attr.value->range);
      auto text = filter_expression_text(*attr.value, pos.text());
      if (!text) return syntax_error(fmt::format("Attribute '{}' must be a string", attr.name), span);
      expr = SpannedText{std::move(*text), span};
    } else if (attr.name == "unfiltered") {
      QUAYSIDE_ASSIGN_OR_RETURN(unfiltered, expect_string_array_attr(attr, pos));
    } else {
      return Err(unknown_attribute(attr, pos));
    }
  }
  if (!expr) return syntax_error("Missing required attribute 'expr'", pos.span(block.range));
  return SmdlDomainFilter{std::move(name), std::move(*expr), std::move(unfiltered),
                          pos.span(block.range)};
}

SmdlResult<SmdlDomain> parse_domain_block(const hcl::Block& block, const FilePositions& pos,
                                          SpannedText name) {
  SmdlDomain domain;
  domain.name = std::move(name);
  domain.span = pos.span(block.range);
  for (const auto& item : block.body.items) {
    if (const hcl::Block* nested = hcl::as_block(item)) {
      if (nested->type == "entity" || nested->type == "filter") {
        QUAYSIDE_TRY(read_rule_block(*nested, pos, "domain", domain.entities, domain.filters));
      } else if (nested->type == "connection_parameter") {
        return Err(nested_connection_parameter_error(*nested, pos, "domain"));
      } else {
        return Err(unknown_block(*nested, pos));
      }
      continue;
    }
    const hcl::Attribute& attr = *hcl::as_attribute(item);
    if (attr.name == "label") {
      QUAYSIDE_ASSIGN_OR_RETURN(domain.label, expect_string_attr(attr, pos));
    } else if (attr.name == "description") {
      QUAYSIDE_ASSIGN_OR_RETURN(domain.description, expect_string_attr(attr, pos));
    } else if (attr.name == "template") {
      QUAYSIDE_ASSIGN_OR_RETURN(domain.template_name, expect_string_attr(attr, pos));
    } else if (attr.name == "values") {
      QUAYSIDE_ASSIGN_OR_RETURN(domain.values, template_values(attr, pos));
      domain.values_span = pos.span(attr.value->range);
    } else {
      return Err(unknown_attribute(attr, pos));
    }
  }
  return domain;
}

SmdlResult<SmdlDomainTemplate> parse_domain_template_block(const hcl::Block& block,
                                                           const FilePositions& pos,
                                                           SpannedText name) {
  SmdlDomainTemplate result;
  result.name = std::move(name);
  result.span = pos.span(block.range);
  for (const auto& item : block.body.items) {
    if (const hcl::Attribute* attr = hcl::as_attribute(item)) return Err(unknown_attribute(*attr, pos));
    const hcl::Block& nested = *hcl::as_block(item);
    if (nested.type == "entity" || nested.type == "filter") {
      QUAYSIDE_TRY(read_rule_block(nested, pos, "domain_template", result.entities, result.filters));
    } else if (nested.type == "parameter") {
      QUAYSIDE_ASSIGN_OR_RETURN(SpannedText parameter, single_string_label(nested, pos, "parameter"));
      if (result.parameters.contains(parameter.value)) {
        return syntax_error(
            fmt::format("Duplicate domain_template parameter '{}'", parameter.value),
            parameter.span);
      }
      QUAYSIDE_ASSIGN_OR_RETURN(std::optional<SpannedText> type, type_only_body(nested, pos));
      if (!type) return syntax_error("Missing required attribute 'type'", pos.span(nested.range));
      const std::string key = parameter.value;
      result.parameters.insert(key, SmdlDomainTemplateParameter{std::move(parameter),
                                                                std::move(*type),
                                                                pos.span(nested.range)});
    } else if (nested.type == "connection_parameter") {
      return Err(nested_connection_parameter_error(nested, pos, "domain_template"));
    } else {
      return Err(unknown_block(nested, pos));
    }
  }
  return result;
}

SmdlResult<SmdlConnectionParameter> parse_connection_parameter_block(const hcl::Block& block,
                                                                     const FilePositions& pos,
                                                                     SpannedText name) {
  SmdlConnectionParameter parameter{std::move(name), std::nullopt, pos.span(block.range)};
  QUAYSIDE_ASSIGN_OR_RETURN(parameter.type, type_only_body(block, pos));
  return parameter;
}

}  // namespace quayside::metadata::smdl
