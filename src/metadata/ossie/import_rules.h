#pragma once

// The small rules that import and export share: whether a name can become
// a file, folder or SMDL identifier, how a dataset's source text reads, when
// a tarn reference is usable, which synonyms an ai_context yields, the name
// an item gets back from its payload, how extension findings are reported,
// and the dialect, data-type and aggregate mappings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "metadata/ossie/diagnostics.h"
#include "metadata/ossie/document.h"
#include "metadata/ossie/extensions.h"
#include "sqlparser/ast.h"

namespace quayside::metadata::ossie {

// What one import produced and skipped, summed over the document's models.
struct ImportCounts {
  std::uint32_t entities = 0;
  std::uint32_t dimensions = 0;
  std::uint32_t measures = 0;
  std::uint32_t relationships = 0;
  std::uint32_t fields_skipped = 0;
  std::uint32_t metrics_skipped = 0;
  std::uint32_t relationships_skipped = 0;

  bool operator==(const ImportCounts&) const = default;
};

struct SourceKind {
  struct Table {
    std::string table;
    std::optional<std::string> schema;
    std::optional<std::string> database;
    bool operator==(const Table&) const = default;
  };
  struct Query {
    std::string text;  // as given, untrimmed
    bool operator==(const Query&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };

  std::variant<Table, Query, Empty> value;

  bool operator==(const SourceKind&) const = default;
};

// The names a diagnostic of these rules carries.
struct DiagnosticNames {
  std::optional<std::string_view> model;
  std::optional<std::string_view> dataset;
  std::optional<std::string_view> item;
};

// Longest model or dataset name that may become a folder or file name.
inline constexpr std::size_t kMaxFileNameBytes = 200;

std::optional<std::string> invalid_name_reason(std::string_view name);
std::optional<std::string> invalid_identifier_reason(std::string_view name);
SourceKind classify_source(std::string_view source);
std::optional<std::string> tarn_ref_reason(const TarnRef& tarn);

void report_extensions(const ExtensionScan& scan, const DiagnosticNames& names, std::vector<Diagnostic>& diagnostics);

std::vector<std::string> take_synonyms(const std::optional<AiContext>& ai_context, const DiagnosticNames& names,
                                       std::vector<Diagnostic>& diagnostics);

// kind: "relationship" or "metric".
std::string restored_name(const std::optional<std::string>& original_name, std::string_view document_name,
                          std::string_view kind, std::optional<std::string_view> model,
                          std::vector<Diagnostic>& diagnostics);

std::optional<OssieDialect> preferred_dialect(std::string_view platform);
std::string_view map_datatype(std::optional<OssieDataType> datatype);

// The SMDL aggregation keyword of a function name ("sum", "count", ...).
std::optional<std::string_view> aggregate_name(const std::vector<sqlparser::Ident>& name_parts);

}  // namespace quayside::metadata::ossie
