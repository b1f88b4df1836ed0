#pragma once

// The fixture layer of the lineage tests (fixtures/layer), served by the
// test keel server and loaded through the real provider, so that spans,
// tarn resolution and the semantic graph are the production ones.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "context/context.h"
#include "metadata/graph/semantic_graph.h"
#include "metadata/http_reader/http_metadata_reader.h"
#include "metadata/lineage/graph.h"
#include "metadata/lineage/view.h"
#include "metadata/provider/metadata_provider.h"
#include "sql/platform/registry.h"
#include "support/keel_server.h"

namespace quayside::metadata::lineage::testing {

inline constexpr const char* kFixtureLayer = "tests/metadata_lineage/fixtures/layer";

// products resolves to catalog.products_v2; the package of returns is
// unknown to the keel server, which refuses it with "package_not_found".
inline void serve_fixture(quayside::testing::KeelServer& keel) {
  quayside::testing::LayerFixture layer;
  layer.project = "shop";
  layer.layer_name = "main";
  keel.add_layer_from_folder(layer, kFixtureLayer);
  keel.add_tarn_target("catalog", "products_current", quayside::testing::TarnTarget{"products_v2", "catalog"});
}

struct LoadedFixture {
  std::shared_ptr<const Metadata> metadata;
  std::shared_ptr<const SemanticGraph> semantic;
  LineageGraph graph;
};

inline LoadedFixture load_fixture() {
  quayside::testing::KeelServer keel;
  serve_fixture(keel);
  auto reader = HttpMetadataReader::create(keel.base_url());
  if (!reader) throw std::runtime_error(reader.error().to_string());
  auto provider = MetadataProvider::with_cache_max_entries(std::move(*reader), 0);
  context::Context context = context::Context::create();
  context.auth_token = "tok";
  auto metadata = provider.get_metadata(context, context::LayerReference{"shop", "main", std::nullopt});
  if (!metadata) throw std::runtime_error(metadata.error().to_string());
  auto platform = sql::platform::platform_for((*metadata)->platform());
  if (!platform) throw std::runtime_error("no platform");
  auto semantic = std::make_shared<const SemanticGraph>(
      SemanticGraph::build(**metadata, (*platform)->dialect().parser_dialect()));
  LineageGraph graph = LineageGraph::build(*semantic);
  return LoadedFixture{*metadata, semantic, std::move(graph)};
}

// "file:line:col" of a span's start, or "-".
inline std::string where(const SourceMap* map, const std::optional<Span>& span) {
  if (!span || map == nullptr) return "-";
  auto location = map->lookup(span->start);
  if (!location) return "?";
  return fmt::format("{}:{}:{}", location->path, location->line, location->column);
}

inline std::string node_row(const NodeInfo& info, const SourceMap* map) {
  const char* kind = info.kind == NodeInfo::Kind::Entity ? "entity"
                     : info.kind == NodeInfo::Kind::Physical ? "physical"
                     : info.is_measure ? "measure" : "dimension";
  std::string row = fmt::format("{} | {} | {} | {}", info.id.to_string(), kind, info.name, where(map, info.span));
  for (const auto& d : info.diagnostics) {
    row += fmt::format(" | {} {} [{}] {}", d.severity == DiagnosticSeverity::Error ? "error" : "warning",
                       d.code.value_or("-"), where(map, d.span), d.message);
  }
  return row;
}

inline std::string edge_row(const LineageEdge& edge) {
  return fmt::format("{} -> {} {}", edge.from.to_string(), edge.to.to_string(), edge_kind_word(edge.kind));
}

// Nodes in id order, then edges in the given order.
inline std::vector<std::string> view_rows(const LineageView& view) {
  std::vector<std::string> rows;
  for (const auto& [id, info] : view.nodes) rows.push_back(node_row(info, view.source_map.get()));
  for (const auto& edge : view.edges) rows.push_back(edge_row(edge));
  return rows;
}

}  // namespace quayside::metadata::lineage::testing
