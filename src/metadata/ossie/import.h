#pragma once

// Interchange import: one OSI 0.1.1 or Ossie 0.2.0.dev0 document in YAML
// becomes the SMDL entity files a target layer needs, one per dataset, or a
// failure that says why nothing can be imported. A pure computation: the
// caller stores the files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/ossie/diagnostics.h"
#include "metadata/ossie/import_rules.h"
#include "metadata/ossie/schema.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

struct LayerFile {
  std::string path;  // relative to the layer root, "/" between folder and file
  std::string content;

  bool operator==(const LayerFile&) const = default;
};

struct ImportOptions {
  std::string platform;
  std::vector<LayerFile> existing_files;
  std::optional<std::string> connection_database;
  ConversionDeadline deadline = std::nullopt;
};

struct ImportSuccess {
  std::vector<LayerFile> files;
  ImportCounts counts;
  std::vector<Diagnostic> diagnostics;
  SpecVersion source_version = SpecVersion::V0_2_0Dev0;
};

struct ImportFailure {
  std::string message;
  std::vector<Diagnostic> diagnostics;
  std::optional<std::string> detail;
  FailureKind kind = FailureKind::Invalid;
};

// `import` is a contextual keyword of C++20, hence the longer name.
Result<ImportSuccess, ImportFailure> import_document(std::string_view document, const ImportOptions& options);

ImportFailure semantic_failure(std::string_view code, std::string message, std::optional<std::string> dataset);
ImportFailure self_check_failure(std::string_view code, std::string message, std::optional<std::string> detail);

// The load-time self-check of import: the generated files must load as a
// layer on their own ("generated_smdl_invalid") and together with
// `options.existing_files` ("layer_conflict", "existing_layer_invalid").
std::optional<ImportFailure> check_generated_files(const std::vector<LayerFile>& generated,
                                                   const ImportOptions& options);

}  // namespace quayside::metadata::ossie
