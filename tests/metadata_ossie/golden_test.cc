// Golden files of interchange import and export, compared byte for byte.
//
// golden/import/<case>.yaml is a document (a leading "# platform: <name>"
// or "# database: <name>" comment sets the import's options, a folder
// <case>.existing/ the target layer's current files); <case>.out
// holds the import's result (counts, diagnostics, every file verbatim) and,
// for a success, the document that exporting the imported layer gives. The
// files of every success are read back by the SMDL reader and loaded as one
// layer, and every dataset, field, relationship and metric of the input
// must reach the exported document or be named by a diagnostic.
//
// golden/export/<case>/ holds a layer's SMDL files (and optionally a
// "platform" file); <case>.out next to it holds the exported document and
// its diagnostics, and what importing that document again gives.
//
// QUAYSIDE_UPDATE_GOLDEN=1 rewrites the .out files from the current output;
// review the difference before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "context/context.h"
#include "metadata/http_reader/http_metadata_reader.h"
#include "metadata/ossie/document.h"
#include "metadata/ossie/export.h"
#include "metadata/ossie/import.h"
#include "metadata/ossie/yaml_reader.h"
#include "metadata/provider/metadata_provider.h"
#include "metadata/smdl/smdl_file.h"
#include "support/keel_server.h"

namespace quayside::metadata::ossie {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path("tests/metadata_ossie/golden");

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool updating() {
  const char* flag = std::getenv("QUAYSIDE_UPDATE_GOLDEN");
  return flag != nullptr && std::string_view(flag) == "1";
}

void compare_with_golden(const fs::path& path, const std::string& actual) {
  if (updating()) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path << " is missing; run with QUAYSIDE_UPDATE_GOLDEN=1";
  EXPECT_EQ(read_file(path), actual) << "golden " << path;
}

const char* severity_word(Severity severity) {
  switch (severity) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Info: return "info";
  }
  return "?";
}

const char* kind_word(FailureKind kind) {
  switch (kind) {
    case FailureKind::Unreadable: return "unreadable";
    case FailureKind::Invalid: return "invalid";
    case FailureKind::Unsupported: return "unsupported";
    case FailureKind::Semantic: return "semantic";
  }
  return "?";
}

void write_diagnostics(std::ostream& out, const std::vector<Diagnostic>& diagnostics) {
  out << "diagnostics:\n";
  for (const auto& d : diagnostics) {
    out << "- " << severity_word(d.severity) << " " << d.code;
    if (d.model) out << " model=" << *d.model;
    if (d.dataset) out << " dataset=" << *d.dataset;
    if (d.item) out << " item=" << *d.item;
    out << ": " << d.message << "\n";
  }
}

// A leading comment line "# key: value" of a golden document.
std::optional<std::string> option_of(const std::string& document, const std::string& key) {
  std::istringstream lines(document);
  std::string line;
  const std::string prefix = "# " + key + ": ";
  while (std::getline(lines, line) && line.starts_with("#")) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

std::vector<SemanticModel> models_of(const std::string& yaml) {
  auto tree = read_yaml(yaml);
  if (!tree) return {};
  if (auto plain = OssieDocument::deserialize(*tree)) return {plain->model};
  if (auto wrapped = WrappedOssieDocument::deserialize(*tree)) return wrapped->semantic_model;
  return {};
}

// Loads files as one layer through the keel server and the provider, the
// way the server reads a layer.
class LayerLoader {
 public:
  Result<std::shared_ptr<const Metadata>, MetadataProviderError> load(
      const std::string& project, const std::vector<std::pair<std::string, std::string>>& files,
      const std::string& platform) {
    testing::LayerFixture layer;
    layer.project = project;
    layer.platform = platform;
    layer.files = files;
    keel_.add_layer(layer);
    auto reader = HttpMetadataReader::create(keel_.base_url());
    EXPECT_TRUE(reader.ok());
    auto provider = MetadataProvider::with_cache_max_entries(std::move(*reader), 0);
    context::Context context = context::Context::create();
    return provider.get_metadata(context, context::LayerReference{layer.project, std::nullopt, std::nullopt});
  }

 private:
  testing::KeelServer keel_;
};

void write_export(std::ostream& out, const Result<ExportSuccess, ExportFailure>& exported) {
  if (!exported) {
    out << "export failure " << kind_word(exported.error().kind) << ": " << exported.error().message << "\n";
    write_diagnostics(out, exported.error().diagnostics);
    return;
  }
  const auto& c = exported->counts;
  out << fmt::format(
      "export counts: datasets={} metrics={} relationships={} entities_excluded={} measures_excluded={} "
      "relationships_excluded={}\n",
      c.datasets, c.metrics, c.relationships, c.entities_excluded, c.measures_excluded, c.relationships_excluded);
  write_diagnostics(out, exported->diagnostics);
  out << "document:\n" << exported->yaml;
}

bool named_by(const std::vector<Diagnostic>& diagnostics, const std::string& dataset, const std::string& item) {
  return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const Diagnostic& d) {
    const bool dataset_matches = d.dataset == dataset || (!d.dataset && dataset.empty());
    return (item.empty() ? d.dataset == dataset : dataset_matches && d.item == item) ||
           (!item.empty() && !dataset.empty() && d.item == item && !d.dataset);
  });
}

// Everything of the input reaches the exported document, or a diagnostic
// of the import names it.
void expect_kept_or_listed(const std::vector<SemanticModel>& input, const std::vector<SemanticModel>& output,
                           const std::vector<Diagnostic>& diagnostics) {
  std::set<std::string> datasets, fields, relationships, metrics;
  for (const auto& model : output) {
    for (const auto& dataset : model.datasets) {
      datasets.insert(dataset.name);
      for (const auto& field : dataset.fields) fields.insert(dataset.name + "." + field.name);
    }
    for (const auto& relationship : model.relationships) relationships.insert(relationship.name);
    for (const auto& metric : model.metrics) metrics.insert(metric.name);
  }
  for (const auto& model : input) {
    for (const auto& dataset : model.datasets) {
      if (!datasets.contains(dataset.name)) {
        EXPECT_TRUE(named_by(diagnostics, dataset.name, "")) << "dataset " << dataset.name << " lost silently";
        continue;
      }
      for (const auto& field : dataset.fields) {
        if (fields.contains(dataset.name + "." + field.name)) continue;
        EXPECT_TRUE(named_by(diagnostics, dataset.name, field.name))
            << "field " << dataset.name << "." << field.name << " lost silently";
      }
    }
    for (const auto& relationship : model.relationships) {
      if (relationships.contains(relationship.name)) continue;
      EXPECT_TRUE(named_by(diagnostics, "", relationship.name) || named_by(diagnostics, relationship.from, relationship.name))
          << "relationship " << relationship.name << " lost silently";
    }
    for (const auto& metric : model.metrics) {
      if (metrics.contains(metric.name)) continue;
      bool listed = false;
      for (const auto& d : diagnostics) listed = listed || d.item == metric.name;
      EXPECT_TRUE(listed) << "metric " << metric.name << " lost silently";
    }
  }
}

std::vector<fs::path> cases_in(const fs::path& folder, bool directories) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (directories ? entry.is_directory() : entry.path().extension() == ".yaml") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Golden, ImportOfEveryDocument) {
  const auto cases = cases_in(kGolden / "import", false);
  ASSERT_FALSE(cases.empty());
  LayerLoader loader;
  for (const auto& input : cases) {
    SCOPED_TRACE(input.string());
    const std::string document = read_file(input);
    ImportOptions options;
    options.platform = option_of(document, "platform").value_or("postgres");
    options.connection_database = option_of(document, "database");
    // The target layer's current files, when the case has them.
    const fs::path existing = fs::path(input).replace_extension(".existing");
    if (fs::is_directory(existing)) {
      for (auto& [path, content] : testing::read_fixture_folder(existing)) {
        options.existing_files.push_back(LayerFile{path, content});
      }
    }

    std::ostringstream out;
    auto result = import_document(document, options);
    if (!result) {
      const auto& failure = result.error();
      out << "failure " << kind_word(failure.kind) << ": " << failure.message << "\n";
      if (failure.detail) out << "detail: " << *failure.detail << "\n";
      write_diagnostics(out, failure.diagnostics);
      compare_with_golden(fs::path(input).replace_extension(".out"), out.str());
      continue;
    }
    const auto& success = *result;
    const auto& c = success.counts;
    out << "source version: " << (success.source_version == SpecVersion::V0_1_1 ? "0.1.1" : "0.2.0.dev0") << "\n";
    out << fmt::format(
        "counts: entities={} dimensions={} measures={} relationships={} fields_skipped={} metrics_skipped={} "
        "relationships_skipped={}\n",
        c.entities, c.dimensions, c.measures, c.relationships, c.fields_skipped, c.metrics_skipped,
        c.relationships_skipped);
    write_diagnostics(out, success.diagnostics);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& file : success.files) {
      out << "=== " << file.path << "\n" << file.content;
      // Our reader takes back every file the writer made.
      auto parsed = smdl::SmdlFile::parse(file.content, 0);
      EXPECT_TRUE(parsed.ok()) << file.path << ":\n" << file.content;
      files.emplace_back(file.path, file.content);
    }
    // The imported layer loads, and exporting it keeps what the input held.
    auto loaded = loader.load(input.stem().string(), files, options.platform);
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    auto exported = export_layer(**loaded);
    out << "--- exported again\n";
    write_export(out, exported);
    if (exported) expect_kept_or_listed(models_of(document), models_of(exported->yaml), success.diagnostics);
    compare_with_golden(fs::path(input).replace_extension(".out"), out.str());
  }
}

TEST(Golden, ExportOfEveryLayer) {
  const auto cases = cases_in(kGolden / "export", true);
  ASSERT_FALSE(cases.empty());
  LayerLoader loader;
  for (const auto& folder : cases) {
    SCOPED_TRACE(folder.string());
    std::vector<std::pair<std::string, std::string>> files;
    std::string platform = "postgres";
    for (const auto& [path, content] : testing::read_fixture_folder(folder)) {
      if (path == "platform") {
        platform = content.substr(0, content.find('\n'));
      } else {
        files.emplace_back(path, content);
      }
    }
    auto loaded = loader.load(folder.filename().string(), files, platform);
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    auto exported = export_layer(**loaded);
    std::ostringstream out;
    write_export(out, exported);
    if (exported) {
      // The exported document imports again, and its files read back.
      ImportOptions options;
      options.platform = platform;
      auto again = import_document(exported->yaml, options);
      if (again) {
        out << "--- imported again: " << again->files.size() << " files\n";
        for (const auto& file : again->files) EXPECT_TRUE(smdl::SmdlFile::parse(file.content, 0).ok()) << file.content;
      } else {
        out << "--- imported again: failure " << kind_word(again.error().kind) << ": " << again.error().message << "\n";
      }
    }
    compare_with_golden(fs::path(folder.string() + ".out"), out.str());
  }
}

}  // namespace
}  // namespace quayside::metadata::ossie
