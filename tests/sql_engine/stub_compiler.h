#pragma once

// A stand-in for the semantic compiler, installed through the session's
// compiler slot so these tests can run semantic SQL end to end: every
// entity-table scan becomes a scan of the entity's physical table under
// its tenant filter, projected to the entity's columns (dimension and
// measure expressions must be plain column names). Measures are not
// aggregated. `forget_tenant_filter` makes it "forget" the filter, to show
// the isolation check catching a faulty compiler.

#include "sql/engine/session.h"

namespace quayside::sql::engine::testing {

EntityGenerationRuleFactory stub_compiler(bool forget_tenant_filter = false);

}  // namespace quayside::sql::engine::testing
