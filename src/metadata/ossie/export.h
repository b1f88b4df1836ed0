#pragma once

// Interchange export: the semantic model of one loaded layer becomes one
// Ossie 0.2.0.dev0 document in YAML, with counts and diagnostics that say
// what was left out and what would not survive a re-import. The document
// is read back and validated before it is returned.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "metadata/model.h"
#include "metadata/ossie/diagnostics.h"
#include "metadata/ossie/document.h"
#include "sqlparser/ast.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

struct ExportCounts {
  std::uint32_t datasets = 0;
  std::uint32_t metrics = 0;
  std::uint32_t relationships = 0;
  std::uint32_t entities_excluded = 0;
  std::uint32_t measures_excluded = 0;
  std::uint32_t relationships_excluded = 0;

  bool operator==(const ExportCounts&) const = default;
};

struct ExportSuccess {
  std::string yaml;
  ExportCounts counts;
  std::vector<Diagnostic> diagnostics;
};

struct ExportFailure {
  std::string message;
  std::vector<Diagnostic> diagnostics;
  std::optional<std::string> detail;  // never set by export
  FailureKind kind = FailureKind::Unsupported;
};

struct ExportOptions {
  ConversionDeadline deadline;
};

Result<ExportSuccess, ExportFailure> export_layer(const Metadata& metadata, const ExportOptions& options = {});

// Names given out in one name space, compared exactly.
class NameRegistry {
 public:
  struct Claim {
    std::string name;
    std::optional<std::string> requested;  // present when the name differs
  };
  Claim claim(const std::string& name, const std::string& scope);

 private:
  std::set<std::string> taken_;
};

// Both entries hold the same text: the preferred dialect, then ANSI_SQL.
Expression dialect_expression(const std::string& sql, OssieDialect preferred);
std::optional<AiContext> synonyms_context(const std::vector<std::string>& synonyms);

// Column pairs (from, to) of the equalities in a join condition's
// conjunction; `approximated` is set when anything else was met.
void collect_equalities(const sqlparser::Expr& join, const std::string& from, const std::string& to,
                        std::vector<std::pair<std::string, std::string>>& pairs, bool& approximated);

}  // namespace quayside::metadata::ossie
