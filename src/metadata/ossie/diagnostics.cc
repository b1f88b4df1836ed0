#include "metadata/ossie/diagnostics.h"

#include <utility>

#include <fmt/format.h>

namespace quayside::metadata::ossie {

Diagnostic with_model(Diagnostic diagnostic, std::optional<std::string_view> name) {
  if (name) {
    diagnostic.model = std::string(*name);
  } else {
    diagnostic.model.reset();
  }
  return diagnostic;
}

Diagnostic with_dataset(Diagnostic diagnostic, std::string_view name) {
  diagnostic.dataset = std::string(name);
  return diagnostic;
}

Diagnostic with_item(Diagnostic diagnostic, std::string_view name) {
  diagnostic.item = std::string(name);
  return diagnostic;
}

void elide_extra_diagnostics(std::vector<Diagnostic>& diagnostics) {
  if (diagnostics.size() <= kMaxDiagnostics) return;
  const std::size_t elided = diagnostics.size() - (kMaxDiagnostics - 1);
  diagnostics.erase(diagnostics.begin() + (kMaxDiagnostics - 1), diagnostics.end());
  diagnostics.emplace_back("diagnostics_elided",
                           fmt::format("{} further findings were left out of this response", elided),
                           Severity::Warning);
}

}  // namespace quayside::metadata::ossie
