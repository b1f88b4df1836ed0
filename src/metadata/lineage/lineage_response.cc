#include "metadata/lineage/lineage_response.h"

#include <algorithm>

namespace quayside::metadata::lineage {

std::optional<wire::SourceLocation> SourceLocationContext::resolve(const std::optional<Span>& span) {
  if (!span || span->start == 0 || span->end < span->start || !view_.source_map) return std::nullopt;
  const auto& files = view_.source_map->files();
  for (std::size_t number = 0; number < files.size(); ++number) {
    const SourceFile& file = files[number];
    if (file.content().size() > UINT32_MAX) continue;
    const uint64_t file_end = uint64_t{file.base()} + file.content().size();
    if (file_end > UINT32_MAX) continue;
    if (file.base() > span->start || span->end > file_end) continue;
    auto [entry, added] = index_.try_emplace(number, static_cast<uint32_t>(files_.size()));
    if (added) files_.push_back(file.path());
    wire::SourceLocation location;
    location.set_file(entry->second);
    location.set_start(span->start - file.base());
    location.set_end(span->end - file.base());
    return location;
  }
  return std::nullopt;
}

wire::LineageDiagnostic lineage_diagnostic_from_info(const SemanticDiagnostic& diagnostic,
                                                     SourceLocationContext& locations) {
  wire::LineageDiagnostic out;
  out.set_severity(diagnostic.severity == DiagnosticSeverity::Warning ? "warning" : "error");
  out.set_code(diagnostic.code.value_or(""));
  out.set_message(diagnostic.message);
  if (auto location = locations.resolve(diagnostic.span)) *out.mutable_location() = std::move(*location);
  return out;
}

wire::LineageNode lineage_node_from_info(const NodeInfo& info, SourceLocationContext& locations) {
  wire::LineageNode out;
  out.set_id(info.id.to_string());
  switch (info.kind) {
    case NodeInfo::Kind::Entity: out.set_kind("entity"); break;
    case NodeInfo::Kind::Field: out.set_kind(info.is_measure ? "measure" : "dimension"); break;
    case NodeInfo::Kind::Physical: out.set_kind("physical_column"); break;
  }
  out.set_name(info.name);
  // Diagnostics first: the file table numbers files in this order.
  for (const auto& diagnostic : info.diagnostics) {
    *out.add_diagnostics() = lineage_diagnostic_from_info(diagnostic, locations);
  }
  if (info.kind != NodeInfo::Kind::Physical) {
    if (auto location = locations.resolve(info.span)) *out.mutable_location() = std::move(*location);
  }
  return out;
}

wire::GetLineageResponse lineage_response(const LineageView& view) {
  wire::GetLineageResponse response;
  SourceLocationContext locations(view);
  for (const auto& [id, info] : view.nodes) *response.add_nodes() = lineage_node_from_info(info, locations);
  for (const auto& root : view.roots) response.add_roots(root.to_string());
  std::vector<const LineageEdge*> edges;
  edges.reserve(view.edges.size());
  for (const auto& edge : view.edges) edges.push_back(&edge);
  std::stable_sort(edges.begin(), edges.end(),
                   [](const LineageEdge* a, const LineageEdge* b) { return edge_view_less(*a, *b); });
  for (const LineageEdge* edge : edges) {
    auto* out = response.add_edges();
    out->set_source_id(edge->to.to_string());
    out->set_target_id(edge->from.to_string());
    out->set_kind(std::string(edge_kind_word(edge->kind)));
  }
  if (view.direction) {
    switch (*view.direction) {
      case TraversalDirection::Upstream: response.set_direction(wire::LINEAGE_DIRECTION_UPSTREAM); break;
      case TraversalDirection::Downstream: response.set_direction(wire::LINEAGE_DIRECTION_DOWNSTREAM); break;
      case TraversalDirection::Both: response.set_direction(wire::LINEAGE_DIRECTION_BOTH); break;
    }
  }
  for (auto& file : locations.take_files()) response.add_files(std::move(file));
  return response;
}

}  // namespace quayside::metadata::lineage
