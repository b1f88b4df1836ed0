#pragma once

// The wire form of a lineage view: nodes in id order with their
// diagnostics and source locations, edges in view order (referenced node
// first), and the table of the layer files the locations point into,
// numbered by first use.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lineage_service.pb.h"
#include "metadata/lineage/view.h"

namespace quayside::metadata::lineage {

namespace wire = ::com::quorvane::semanticlayer::lineage;

// Places spans of one view in its layer's files for one response.
class SourceLocationContext {
 public:
  explicit SourceLocationContext(const LineageView& view) : view_(view) {}

  // Byte offsets within the file that holds the whole span, or nothing
  // when the span is absent, empty of position or in no single file.
  std::optional<wire::SourceLocation> resolve(const std::optional<Span>& span);

  std::vector<std::string> take_files() { return std::move(files_); }

 private:
  const LineageView& view_;
  std::vector<std::string> files_;
  std::unordered_map<std::size_t, uint32_t> index_;  // source-map file number -> position in files_
};

wire::LineageDiagnostic lineage_diagnostic_from_info(const SemanticDiagnostic& diagnostic,
                                                     SourceLocationContext& locations);
wire::LineageNode lineage_node_from_info(const NodeInfo& info, SourceLocationContext& locations);

wire::GetLineageResponse lineage_response(const LineageView& view);

}  // namespace quayside::metadata::lineage
