#include "metadata/domain/normalizer.h"

#include <fmt/format.h>

#include <map>

#include "util/utf8.h"
#include "sql/platform/registry.h"

namespace quayside::metadata::domain {

namespace {

constexpr std::string_view kConnectionPrefix = "connection.params.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` still holds "${" outside single-quoted strings.
bool has_unquoted_placeholder(std::string_view text) {
  bool in_quotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      if (in_quotes && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      in_quotes = !in_quotes;
    } else if (c == '$' && !in_quotes && i + 1 < text.size() && text[i + 1] == '{') {
      return true;
    }
  }
  return false;
}

class TemplateExpander {
 public:
  TemplateExpander(const Metadata& metadata, const DomainDefinition& domain,
                   const DomainSource::TemplateInstance& instance, NormalizedDomain& out)
      : metadata_(metadata), domain_(domain), instance_(instance), out_(out) {}

  void expand() {
    const DomainTemplateDefinition* definition = nullptr;
    for (const DomainTemplateDefinition& t : metadata_.domain_templates()) {
      if (t.name == instance_.template_name) {
        definition = &t;
        break;
      }
    }
    if (!definition) {
      error(fmt::format("domain '{}' references unknown domain_template '{}'", domain_.name,
                        instance_.template_name));
      return;
    }
    for (const DomainTemplateValue& value : instance_.values) {
      values_.insert_or_assign(value.parameter, &value.value);
    }
    out_.entities = definition->entities;
    for (const DomainFilterDefinition& filter : definition->filters) {
      if (std::optional<DomainFilterDefinition> instantiated = instantiate(*definition, filter)) {
        out_.filters.push_back(std::move(*instantiated));
      }
    }
  }

 private:
  void error(std::string message) { out_.diagnostics.push_back(error_diagnostic(domain_.name, std::move(message))); }

  std::optional<DomainFilterDefinition> instantiate(const DomainTemplateDefinition& definition,
                                                    const DomainFilterDefinition& filter) {
    auto platform = sql::platform::platform_for(metadata_.platform());
    if (!platform.ok()) {
      error(fmt::format(
          "domain '{}' filter '{}' from template '{}': unsupported platform for SQL literal "
          "rendering: {}",
          domain_.name, filter.name, definition.name, platform.error().message()));
      return std::nullopt;
    }
    const sql::platform::PlatformDialect& dialect = platform.value()->dialect();
    const std::string& expr = filter.expr;
    std::string rendered;
    std::string check;
    size_t at = 0;
    while (true) {
      const size_t open = expr.find("${", at);
      if (open == std::string::npos) break;
      rendered.append(expr, at, open - at);
      check.append(expr, at, open - at);
      const size_t close = expr.find('}', open + 2);
      if (close == std::string::npos) {
        error(fmt::format("domain_template '{}' filter '{}': unterminated template placeholder",
                          definition.name, filter.name));
        return std::nullopt;
      }
      const std::string body = expr.substr(open + 2, close - open - 2);
      if (util::utf8::trim_white_space(body).substr(0, kConnectionPrefix.size()) == kConnectionPrefix) {
        rendered.append(expr, open, close + 1 - open);
        at = close + 1;
        continue;
      }
      auto value = values_.find(body);
      if (value == values_.end()) {
        error(fmt::format(
            "domain '{}' uses template '{}' but does not supply required value '{}' referenced by "
            "filter '{}'",
            domain_.name, definition.name, body, filter.name));
        return std::nullopt;
      }
      std::optional<std::string> literal = render(*value->second, dialect);
      if (!literal) {
        error(fmt::format(
            "domain '{}' value for template parameter '{}' is not a number literal (filter '{}')",
            domain_.name, body, filter.name));
        return std::nullopt;
      }
      rendered += *literal;
      check += *literal;
      at = close + 1;
    }
    rendered.append(expr, at, std::string::npos);
    check.append(expr, at, std::string::npos);
    if (has_unquoted_placeholder(check)) {
      error(fmt::format(
          "domain_template '{}' filter '{}': unresolved template placeholder remains after "
          "substitution",
          definition.name, filter.name));
      return std::nullopt;
    }
    return DomainFilterDefinition{filter.name, std::move(rendered), filter.unfiltered,
                                  filter.spans};
  }

  // The value as one SQL literal: text through the platform's own string
  // quoting, numbers only when they are plain number literals.
  static std::optional<std::string> render(const DomainTemplateValueLiteral& value,
                                           const sql::platform::PlatformDialect& dialect) {
    if (const auto* text = std::get_if<DomainTemplateValueLiteral::Text>(&value.value)) {
      return dialect.quote_string_literal(text->value);
    }
    if (const auto* number = std::get_if<DomainTemplateValueLiteral::Number>(&value.value)) {
      if (!is_number_literal_text(number->text)) return std::nullopt;
      // After a minus in the template, "-5" would open a line comment ("10--5")
      // and cut off the rest of the filter.
      if (number->text.front() == '-') return "(" + number->text + ")";
      return number->text;
    }
    return std::get<DomainTemplateValueLiteral::Bool>(value.value).value ? "TRUE" : "FALSE";
  }

  const Metadata& metadata_;
  const DomainDefinition& domain_;
  const DomainSource::TemplateInstance& instance_;
  NormalizedDomain& out_;
  std::map<std::string, const DomainTemplateValueLiteral*> values_;
};

}  // namespace

bool is_number_literal_text(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == digits) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const size_t fraction = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == fraction) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exponent = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exponent) return false;
  }
  return i == text.size();
}

NormalizedDomain DomainNormalizer::normalize(const Metadata& metadata,
                                             const DomainDefinition& domain) {
  NormalizedDomain out;
  out.name = domain.name;
  if (const auto* inline_domain = std::get_if<DomainSource::Inline>(&domain.source.value)) {
    out.entities = inline_domain->entities;
    out.filters = inline_domain->filters;
    return out;
  }
  const auto& instance = std::get<DomainSource::TemplateInstance>(domain.source.value);
  TemplateExpander(metadata, domain, instance, out).expand();
  return out;
}

std::vector<NormalizedDomain> normalize_domains(const Metadata& metadata) {
  std::vector<NormalizedDomain> out;
  for (const DomainDefinition& domain : metadata.domains()) {
    out.push_back(DomainNormalizer::normalize(metadata, domain));
  }
  return out;
}

}  // namespace quayside::metadata::domain
