#pragma once

// The last line of tenant isolation. Whatever path a plan took through the
// analyzer and optimizer rules, the optimized plan that goes to the
// unparser is checked before any SQL is written:
// - no scan of an entity table of the semantic catalog is left (those are
//   placeholders the semantic compiler must replace);
// - when the layer declares tenancy, every scan of a tenant-filtered
//   entity's physical table (or query) sits under a filter holding an
//   equality with the caller's tenant key, with only filters and aliases
//   between them. Subquery plans are checked like any other.

#include <optional>

#include "hearth/error.h"
#include "hearth/logical_plan.h"
#include "metadata/model.h"

namespace quayside::sql::engine {

hearth::Status check_tenant_isolation(const hearth::LogicalPlanPtr& plan, const metadata::Metadata& metadata,
                                      const std::optional<metadata::TenantBinding>& binding);

}  // namespace quayside::sql::engine
