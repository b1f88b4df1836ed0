#pragma once
#include <cmath>

#include "sql/platform/floating_literals.h"

#include "hearth/expr.h"
#include "hearth/function.h"

namespace quayside::sql::platform::testing {

// An engine call of a function the engine does not ship (log2, signum,
// bit_length, ...), to reach a dialect's form of it.
inline hearth::ExprPtr call(const std::string& name, std::vector<hearth::ExprPtr> args) {
  auto udf = hearth::make_scalar_udf(name, hearth::TypeSignature::variadic_any(), hearth::fixed_return(arrow::float64()));
  return hearth::scalar_fn(udf, std::move(args));
}

}  // namespace quayside::sql::platform::testing
