#include "metadata/provider/conversion/domain_conversion.h"

#include <fmt/format.h>

#include <map>
#include <unordered_set>

#include "metadata/connection/connection_reference.h"
#include "metadata/provider/error_location.h"
#include "metadata/smdl/keywords.h"
#include "util/utf8.h"

namespace quayside::metadata {

namespace {

using E = MetadataProviderError;
using smdl::SpannedText;

E invalid(const std::string& file, std::string message, Span span) {
  return E::InvalidDomain{file, std::move(message), span, std::nullopt};
}

// Normalisation finds the file from the position.
E invalid_at(const SourceMap& map, std::string message, Span span) {
  return E::InvalidDomain{file_name_for_span(map, span.start), std::move(message), span, std::nullopt};
}

OptSpan covering(const std::vector<SpannedText>& items) {
  if (items.empty()) return std::nullopt;
  return Span{items.front().span.start, items.back().span.end};
}

// The text between "${" and "}" of a connection-parameter reference.
bool is_connection_reference_inner(std::string_view inner) {
  constexpr std::string_view kPrefix = "connection.params.";
  const std::string_view trimmed = util::utf8::trim_white_space(inner);
  return trimmed.size() >= kPrefix.size() && trimmed.substr(0, kPrefix.size()) == kPrefix;
}

bool is_identifier(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (text.empty() || !letter(text[0])) return false;
  for (char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

const Entity* find_entity(const std::vector<Entity>& entities, const std::string& name) {
  for (const auto& e : entities) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

bool has_field(const Entity& entity, const std::string& name) {
  for (const auto& d : entity.dimensions) {
    if (d.name == name) return true;
  }
  for (const auto& m : entity.measures) {
    if (m.name == name) return true;
  }
  return false;
}

Result<DomainEntityRule, E> convert_entity_rule(const std::string& owner, const smdl::SmdlDomainEntity& rule,
                                                const std::string& file, const std::vector<Entity>& entities) {
  const Entity* entity = find_entity(entities, rule.name.value);
  if (!entity) {
    return Err(invalid(file, fmt::format("{} references unknown entity '{}'", owner, rule.name.value), rule.name.span));
  }
  auto check_fields = [&](const char* kind, const std::vector<SpannedText>& fields) -> Result<Unit, E> {
    for (const auto& field : fields) {
      if (!has_field(*entity, field.value)) {
        return Err(invalid(file,
                           fmt::format("{} entity '{}': {} references unknown field '{}'", owner, entity->name, kind,
                                       field.value),
                           field.span));
      }
    }
    return Unit{};
  };
  DomainEntityRule out;
  out.entity = rule.name.value;
  out.spans.def = rule.span;
  if (const auto* include = std::get_if<smdl::SmdlFieldSelection::Include>(&rule.selection.value)) {
    QUAYSIDE_TRY(check_fields("include", include->fields));
    out.fields = FieldSelection{FieldSelection::Include{values_of(include->fields)}};
    out.spans.field_selection = FieldSelectionSpans{include->span, spans_of(include->fields)};
  } else if (const auto* exclude = std::get_if<smdl::SmdlFieldSelection::Exclude>(&rule.selection.value)) {
    QUAYSIDE_TRY(check_fields("exclude", exclude->fields));
    out.fields = FieldSelection{FieldSelection::Exclude{values_of(exclude->fields)}};
    out.spans.field_selection = FieldSelectionSpans{exclude->span, spans_of(exclude->fields)};
  } else {
    out.fields = FieldSelection{FieldSelection::All{}};
  }
  return out;
}

Result<DomainFilterDefinition, E> convert_filter(const std::string& owner, const smdl::SmdlDomainFilter& filter,
                                                 const std::string& file) {
  std::unordered_set<std::string> seen;
  DomainFilterDefinition out;
  for (const auto& entry : filter.unfiltered) {
    if (!seen.insert(entry.value).second) {
      return Err(invalid(file,
                         fmt::format("{} filter '{}': entity '{}' is listed twice in 'unfiltered'", owner,
                                     filter.name.value, entry.value),
                         entry.span));
    }
    out.unfiltered.push_back(entry.value);
  }
  out.name = filter.name.value;
  out.expr = filter.expr.value;
  out.spans = DomainFilterSpans{filter.span, filter.expr.span, covering(filter.unfiltered)};
  return out;
}

template <typename Block>
Result<std::pair<std::vector<DomainEntityRule>, std::vector<DomainFilterDefinition>>, E> convert_rules_and_filters(
    const std::string& owner, const Block& block, const std::string& file, const std::vector<Entity>& entities) {
  std::vector<DomainEntityRule> rules;
  for (const auto& [key, rule] : block.entities) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto converted, convert_entity_rule(owner, rule, file, entities));
    rules.push_back(std::move(converted));
  }
  std::vector<DomainFilterDefinition> filters;
  for (const auto& [key, filter] : block.filters) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto converted, convert_filter(owner, filter, file));
    filters.push_back(std::move(converted));
  }
  return std::make_pair(std::move(rules), std::move(filters));
}

DomainTemplateValue convert_value(const smdl::SmdlDomainTemplateValue& value) {
  DomainTemplateValue out;
  out.parameter = value.parameter.value;
  std::visit(
      [&](const auto& literal) {
        using T = std::decay_t<decltype(literal)>;
        if constexpr (std::is_same_v<T, smdl::SmdlTemplateValueLiteral::Text>) {
          out.value = DomainTemplateValueLiteral{DomainTemplateValueLiteral::Text{literal.value}};
        } else if constexpr (std::is_same_v<T, smdl::SmdlTemplateValueLiteral::Number>) {
          out.value = DomainTemplateValueLiteral{DomainTemplateValueLiteral::Number{literal.text}};
        } else {
          out.value = DomainTemplateValueLiteral{DomainTemplateValueLiteral::Bool{literal.value}};
        }
      },
      value.value.value);
  out.spans = DomainTemplateValueSpans{value.parameter.span, value.value_span};
  return out;
}

bool literal_matches(const DomainTemplateValueLiteral& literal, ParameterValueType type) {
  switch (type) {
    case ParameterValueType::Text: return std::holds_alternative<DomainTemplateValueLiteral::Text>(literal.value);
    case ParameterValueType::Number: return std::holds_alternative<DomainTemplateValueLiteral::Number>(literal.value);
    case ParameterValueType::Bool: return std::holds_alternative<DomainTemplateValueLiteral::Bool>(literal.value);
  }
  return false;
}

class StandardFilterSqlDialect final : public FilterSqlDialect {
 public:
  std::string quote_string_literal(std::string_view text) const override {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }
  Result<bool, std::string> is_single_scalar_select(std::string_view) const override { return true; }
};

// ---- normalisation ----

const DomainTemplateDefinition* find_template(const std::vector<DomainTemplateDefinition>& templates,
                                              const std::string& name) {
  for (const auto& t : templates) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

Span expr_span(const DomainFilterDefinition& filter) { return filter.spans.expr.value_or(Span{}); }

Result<Unit, E> check_template_placeholders(const DomainTemplateDefinition& tmpl, const SourceMap& map) {
  for (const auto& filter : tmpl.filters) {
    const std::string_view expr = filter.expr;
    std::size_t from = 0;
    while (true) {
      std::size_t open = expr.find("${", from);
      if (open == std::string_view::npos) break;
      std::size_t close = expr.find('}', open + 2);
      if (close == std::string_view::npos) {
        return Err(invalid_at(map, "domain_template filter contains an unterminated placeholder", expr_span(filter)));
      }
      std::string_view inner = expr.substr(open + 2, close - open - 2);
      from = close + 1;
      if (is_connection_reference_inner(inner)) continue;
      if (!is_identifier(inner)) {
        return Err(invalid_at(map,
                              fmt::format("domain_template '{}' filter '{}': invalid placeholder '${{{}}}'", tmpl.name,
                                          filter.name, inner),
                              expr_span(filter)));
      }
      bool known = false;
      for (const auto& p : tmpl.parameters) known = known || p.name == inner;
      if (!known) {
        return Err(invalid_at(map,
                              fmt::format("domain_template '{}' filter '{}': unknown placeholder '{}'", tmpl.name,
                                          filter.name, inner),
                              expr_span(filter)));
      }
    }
  }
  return Unit{};
}

// A "${" outside single-quoted strings.
bool has_placeholder_outside_strings(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          ++i;  // an escaped quote
        } else {
          in_string = false;
        }
      }
    } else if (c == '\'') {
      in_string = true;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      return true;
    }
  }
  return false;
}

Result<DomainFilterDefinition, E> normalize_template_filter(
    const DomainDefinition& domain, const std::string& template_name, const DomainTemplateDefinition& tmpl,
    const DomainFilterDefinition& filter, const std::map<std::string, const DomainTemplateValue*>& values,
    const std::string& platform, const SourceMap& map, const FilterSqlDialectLookup& dialects) {
  const Span at_expr = expr_span(filter);
  std::shared_ptr<const FilterSqlDialect> dialect;
  if (dialects) {
    auto found = dialects(platform);
    if (!found) {
      return Err(invalid_at(map,
                            fmt::format("domain '{}' filter '{}' from template '{}': unsupported platform for SQL "
                                        "parsing: {}",
                                        domain.name, filter.name, template_name, found.error()),
                            at_expr));
    }
    dialect = std::move(found).value();
  } else {
    dialect = standard_filter_sql_dialect();
  }

  auto unresolved = [&] {
    return invalid_at(map,
                      fmt::format("domain_template '{}' filter '{}': unresolved template placeholder remains after "
                                  "substitution",
                                  tmpl.name, filter.name),
                      at_expr);
  };

  const std::string_view expr = filter.expr;
  std::string instance;
  std::string check;
  std::size_t from = 0;
  while (true) {
    std::size_t open = expr.find("${", from);
    if (open == std::string_view::npos) break;
    instance.append(expr.substr(from, open - from));
    check.append(expr.substr(from, open - from));
    std::size_t close = expr.find('}', open + 2);
    if (close == std::string_view::npos) return Err(unresolved());
    std::string_view inner = expr.substr(open + 2, close - open - 2);
    from = close + 1;
    if (is_connection_reference_inner(inner)) {
      instance.append(expr.substr(open, close + 1 - open));
      continue;
    }
    auto value = values.find(std::string(inner));
    if (value == values.end()) {
      Span at = domain.spans.values ? *domain.spans.values
                : domain.spans.template_name ? *domain.spans.template_name
                                             : at_expr;
      return Err(invalid_at(map,
                            fmt::format("domain '{}' uses template '{}' but does not supply required value '{}' "
                                        "referenced by filter '{}'",
                                        domain.name, template_name, inner, filter.name),
                            at));
    }
    std::string sql = std::visit(
        [&](const auto& literal) -> std::string {
          using T = std::decay_t<decltype(literal)>;
          if constexpr (std::is_same_v<T, DomainTemplateValueLiteral::Text>) {
            return dialect->quote_string_literal(literal.value);
          } else if constexpr (std::is_same_v<T, DomainTemplateValueLiteral::Number>) {
            return literal.text;
          } else {
            return literal.value ? "TRUE" : "FALSE";
          }
        },
        value->second->value.value);
    instance += sql;
    check += sql;
  }
  instance.append(expr.substr(from));
  check.append(expr.substr(from));

  if (has_placeholder_outside_strings(check)) return Err(unresolved());

  const std::string statement = fmt::format("SELECT {} FROM dummy", with_neutral_connection_references(instance));
  auto shape = dialect->is_single_scalar_select(statement);
  auto invalid_sql = [&](std::string_view why) {
    return invalid_at(map,
                      fmt::format("domain '{}' filter '{}' from template '{}': invalid SQL after template "
                                  "substitution: {}",
                                  domain.name, filter.name, template_name, why),
                      at_expr);
  };
  if (!shape) return Err(invalid_sql(shape.error()));
  if (!*shape) return Err(invalid_sql("expected a single scalar expression"));

  DomainFilterDefinition out = filter;
  out.expr = std::move(instance);
  return out;
}

Result<NormalizedDomainInput, E> normalize_domain(const DomainDefinition& domain,
                                                  const std::vector<DomainTemplateDefinition>& templates,
                                                  const std::string& platform, const SourceMap& map,
                                                  const FilterSqlDialectLookup& dialects) {
  NormalizedDomainInput out{domain.name, domain.label, domain.description, {}, {}, domain.spans};
  if (const auto* inline_source = std::get_if<DomainSource::Inline>(&domain.source.value)) {
    out.entities = inline_source->entities;
    out.filters = inline_source->filters;
    return out;
  }
  const auto& instance = std::get<DomainSource::TemplateInstance>(domain.source.value);
  const DomainTemplateDefinition* tmpl = find_template(templates, instance.template_name);
  if (!tmpl) {
    return Err(invalid_at(map,
                          fmt::format("domain '{}' references unknown domain_template '{}'", domain.name,
                                      instance.template_name),
                          domain.spans.template_name.value_or(Span{})));
  }
  std::map<std::string, const DomainTemplateValue*> values;
  for (const auto& value : instance.values) values.emplace(value.parameter, &value);
  for (const auto& filter : tmpl->filters) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto normalized, normalize_template_filter(domain, instance.template_name, *tmpl, filter,
                                                                         values, platform, map, dialects));
    out.filters.push_back(std::move(normalized));
  }
  out.entities = tmpl->entities;
  return out;
}

}  // namespace

std::shared_ptr<const FilterSqlDialect> standard_filter_sql_dialect() {
  static const auto dialect = std::make_shared<const StandardFilterSqlDialect>();
  return dialect;
}

Result<DomainTemplateDefinition, MetadataProviderError> convert_smdl_domain_template(
    const std::string& name, const smdl::SmdlDomainTemplate& block, const std::string& file,
    const std::vector<Entity>& entities) {
  if (block.entities.empty()) {
    return Err(invalid(file, fmt::format("domain_template '{}' must list at least one entity", name), block.span));
  }
  const std::string owner = fmt::format("domain_template '{}'", name);
  DomainTemplateDefinition out;
  out.name = name;
  for (const auto& [key, parameter] : block.parameters) {
    auto type = smdl::parameter_value_type_from_name(parameter.type.value);
    if (!type) {
      return Err(invalid(file,
                         fmt::format("{} parameter '{}': unknown type '{}'", owner, parameter.name.value,
                                     parameter.type.value),
                         parameter.type.span));
    }
    out.parameters.push_back(DomainTemplateParameter{
        parameter.name.value, *type, DomainTemplateParameterSpans{parameter.span, parameter.type.span}});
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto converted, convert_rules_and_filters(owner, block, file, entities));
  out.entities = std::move(converted.first);
  out.filters = std::move(converted.second);
  out.spans = DomainTemplateSpans{block.span};
  return out;
}

Result<DomainDefinition, MetadataProviderError> convert_smdl_domain(
    const std::string& name, const smdl::SmdlDomain& block, const std::string& file,
    const std::vector<Entity>& entities, const std::vector<DomainTemplateDefinition>& templates,
    std::string_view reserved_name) {
  if (name == reserved_name) {
    return Err(invalid(file, fmt::format("domain name '{}' is reserved for the unrestricted semantic model", name),
                       block.name.span));
  }
  if (!is_identifier(name)) {
    return Err(invalid(file,
                       fmt::format("domain name '{}' is not a valid name: it becomes a schema in SQL and travels in a "
                                   "comma-separated grant header, so it must start with a letter or underscore and "
                                   "continue with letters, digits, or underscores",
                                   name),
                       block.name.span));
  }

  DomainDefinition out;
  out.name = name;
  out.label = value_of(block.label);
  out.description = value_of(block.description);
  out.spans = DomainSpans{block.span, span_of(block.label), span_of(block.description), span_of(block.template_name),
                          block.values_span};

  if (!block.template_name) {
    if (block.values_span) {
      return Err(invalid(file, fmt::format("domain '{}' defines values but does not reference a template", name),
                         *block.values_span));
    }
    if (block.entities.empty()) {
      return Err(invalid(file, fmt::format("domain '{}' must list at least one entity", name), block.span));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto converted,
                              convert_rules_and_filters(fmt::format("domain '{}'", name), block, file, entities));
    out.source = DomainSource{DomainSource::Inline{std::move(converted.first), std::move(converted.second)}};
    return out;
  }

  const SpannedText& template_name = *block.template_name;
  if (!block.entities.empty() || !block.filters.empty()) {
    const Span at = !block.entities.empty() ? block.entities[0].second.span : block.filters[0].second.span;
    return Err(invalid(file,
                       fmt::format("domain '{}' uses template '{}', so it cannot define entity or filter blocks", name,
                                   template_name.value),
                       at));
  }
  const DomainTemplateDefinition* tmpl = find_template(templates, template_name.value);
  if (!tmpl) {
    return Err(invalid(file,
                       fmt::format("domain '{}' references unknown domain_template '{}'", name, template_name.value),
                       template_name.span));
  }
  std::vector<DomainTemplateValue> values;
  for (const auto& [key, value] : block.values) values.push_back(convert_value(value));

  for (const auto& parameter : tmpl->parameters) {
    bool supplied = false;
    for (const auto& value : values) supplied = supplied || value.parameter == parameter.name;
    if (!supplied) {
      return Err(invalid(file,
                         fmt::format("domain '{}' uses template '{}' but does not supply required value '{}'", name,
                                     template_name.value, parameter.name),
                         block.values_span.value_or(template_name.span)));
    }
  }
  for (const auto& value : values) {
    const DomainTemplateParameter* parameter = nullptr;
    for (const auto& p : tmpl->parameters) {
      if (p.name == value.parameter) parameter = &p;
    }
    if (!parameter) {
      return Err(invalid(file,
                         fmt::format("domain '{}' supplies unknown value '{}' for template '{}'", name, value.parameter,
                                     template_name.value),
                         value.spans.parameter.value_or(Span{})));
    }
    if (!literal_matches(value.value, parameter->value_type)) {
      return Err(invalid(file,
                         fmt::format("domain '{}' value '{}' must match template parameter type '{}'", name,
                                     value.parameter, error::display_name(parameter->value_type)),
                         value.spans.value.value_or(Span{})));
    }
  }
  out.source = DomainSource{DomainSource::TemplateInstance{template_name.value, std::move(values)}};
  return out;
}

Result<std::vector<NormalizedDomainInput>, MetadataProviderError> normalize_domains(
    const std::vector<DomainDefinition>& domains, const std::vector<DomainTemplateDefinition>& templates,
    const std::string& platform, const SourceMap& source_map, const FilterSqlDialectLookup& dialects) {
  for (const auto& tmpl : templates) QUAYSIDE_TRY(check_template_placeholders(tmpl, source_map));
  std::vector<NormalizedDomainInput> out;
  out.reserve(domains.size());
  for (const auto& domain : domains) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto normalized, normalize_domain(domain, templates, platform, source_map, dialects));
    out.push_back(std::move(normalized));
  }
  return out;
}

}  // namespace quayside::metadata
