#pragma once

// How a refused document is reported to the caller of an import: the
// one-line failure message and the diagnostics that explain it, one per
// kept violation. Kept beside the schema so the whole vocabulary of a
// refusal stands in one place.

#include <string>
#include <vector>

#include "metadata/ossie/diagnostics.h"
#include "metadata/ossie/schema.h"

namespace quayside::metadata::ossie {

struct SchemaErrorReport {
  std::string message;
  std::vector<Diagnostic> diagnostics;  // all Error, at most 200
};

SchemaErrorReport report_schema_error(const SchemaError& error);

// The first `limit` violations as "<path>: <message>" joined with "; ", or
// the failure message for the other variants (export's self-check detail).
std::string summarize_schema_error(const SchemaError& error, std::size_t limit);

}  // namespace quayside::metadata::ossie
