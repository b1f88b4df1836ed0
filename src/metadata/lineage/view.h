#pragma once

// Views of a built LineageGraph: the whole layer, or what is reachable from
// chosen roots upstream, downstream or both ways, each also as one domain
// scope sees it. A view is a self-contained copy (nodes in id order, edges
// in view order) that holds the layer's source map and outlives the graph.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "metadata/domain/scope.h"
#include "metadata/lineage/graph.h"

namespace quayside::metadata::lineage {

enum class TraversalDirection : uint8_t { Upstream, Downstream, Both };

struct LineageViewRequest {
  struct Layer {};
  struct DomainLayer {
    domain::ResolvedScope scope;
  };
  struct DomainRoots {
    domain::ResolvedScope scope;
    std::vector<NodeId> roots;
    TraversalDirection direction = TraversalDirection::Upstream;
  };
  struct Roots {
    std::vector<NodeId> roots;
    TraversalDirection direction = TraversalDirection::Upstream;
  };
  std::variant<Layer, DomainLayer, DomainRoots, Roots> value;
};

struct LineageView {
  std::vector<NodeId> roots;
  std::map<NodeId, NodeInfo> nodes;
  std::vector<LineageEdge> edges;
  std::optional<TraversalDirection> direction;
  std::shared_ptr<const SourceMap> source_map;
};

LineageView view(const LineageGraph& graph, LineageViewRequest request);
LineageView full_view(const LineageGraph& graph);
LineageView roots_view(const LineageGraph& graph, const std::vector<NodeId>& roots, TraversalDirection direction);
LineageView domain_roots_view(const LineageGraph& graph, const domain::ResolvedScope& scope,
                              const std::vector<NodeId>& roots, TraversalDirection direction);
LineageView domain_layer_view(const LineageGraph& graph, const domain::ResolvedScope& scope);

// Breadth first from one node, Upstream or Downstream (Both is two walks):
// every non-containment edge leaving a reached node in that direction,
// once, in the order found. Each node is expanded once, so cycles end.
std::vector<const LineageEdge*> bfs_walk(const LineageGraph& graph, const NodeId& start,
                                         TraversalDirection direction);

// An entity stands for its fields; any other node for itself.
std::vector<NodeId> expand_traversal_root(const LineageGraph& graph, const NodeId& node);

bool domain_allows_node(const domain::ResolvedScope& scope, const NodeId& node);

}  // namespace quayside::metadata::lineage
