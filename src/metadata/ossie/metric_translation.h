#pragma once

// Interchange import of metrics: each metric becomes one measure, a
// restored derived measure, or hidden leaf measures with a derived measure
// over them; or it is skipped with a diagnostic.

#include <optional>
#include <string_view>
#include <vector>

#include "metadata/ossie/diagnostics.h"
#include "metadata/ossie/document.h"
#include "metadata/ossie/import_rules.h"
#include "metadata/ossie/model_translation.h"

namespace quayside::metadata::ossie {

void translate_metric(const Metric& metric, std::optional<std::string_view> model_name, std::string_view platform,
                      const ModelIndex& index, EntityMap& entities, ImportCounts& counts,
                      std::vector<Diagnostic>& diagnostics);

}  // namespace quayside::metadata::ossie
