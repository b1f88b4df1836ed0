#include "metadata/domain/scope.h"

#include <fmt/format.h>

namespace quayside::metadata::domain {

DomainDiagnostic error_diagnostic(std::string domain, std::string message) {
  return DomainDiagnostic{std::move(domain), std::move(message), DomainDiagnosticSeverity::Error};
}

DomainDiagnostic warning_diagnostic(std::string domain, std::string message) {
  return DomainDiagnostic{std::move(domain), std::move(message), DomainDiagnosticSeverity::Warning};
}

std::string_view debug_name(FieldVisibility visibility) {
  switch (visibility) {
    case FieldVisibility::Exposed: return "Exposed";
    case FieldVisibility::Internal: return "Internal";
    case FieldVisibility::Excluded: return "Excluded";
  }
  return "?";
}

EntityVisibility EntityVisibility::for_entity(const Entity& entity) {
  EntityVisibility out;
  out.fields.reserve(entity.dimensions.size() + entity.measures.size());
  for (const Dimension& d : entity.dimensions) {
    out.fields.insert_or_assign(d.name, d.hidden ? FieldVisibility::Internal : FieldVisibility::Exposed);
  }
  for (const Measure& m : entity.measures) {
    out.fields.insert_or_assign(m.name, m.hidden ? FieldVisibility::Internal : FieldVisibility::Exposed);
  }
  return out;
}

ScopeVisibility ScopeVisibility::for_main_scope(const Metadata& metadata) {
  ScopeVisibility out;
  out.entities.reserve(metadata.entities().size());
  for (const Entity& entity : metadata.entities()) {
    out.entities.insert_or_assign(entity.name, EntityVisibility::for_entity(entity));
  }
  return out;
}

std::string PredicateGap::text() const {
  return std::visit(
      [&](const auto& gap) -> std::string {
        using T = std::decay_t<decltype(gap)>;
        if constexpr (std::is_same_v<T, CoverageGap::NoPath>) {
          return fmt::format("no path to target entity '{}'", target_entity);
        } else if constexpr (std::is_same_v<T, CoverageGap::PathViaRemovedEntity>) {
          return fmt::format("path to target entity '{}' requires removed path entity: {}",
                             target_entity, fmt::join(gap.entities, " -> "));
        } else if constexpr (std::is_same_v<T, CoverageGap::PathRequiresOneToMany>) {
          return fmt::format(
              "path to target entity '{}' is not determined: it requires a one-to-many hop",
              target_entity);
        } else {
          return fmt::format("path to target entity '{}' crosses query-backed entity",
                             target_entity);
        }
      },
      reason.value);
}

std::set<std::string> ResolvedScope::connection_params() const {
  std::set<std::string> out;
  for (const ResolvedDomainPredicate& p : predicates) {
    out.insert(p.connection_params.begin(), p.connection_params.end());
  }
  return out;
}

bool ResolvedScope::has_blocking_diagnostics() const {
  for (const DomainDiagnostic& d : diagnostics) {
    if (d.severity == DomainDiagnosticSeverity::Error) return true;
  }
  return false;
}

}  // namespace quayside::metadata::domain
