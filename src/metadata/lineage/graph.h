#pragma once

// LineageGraph: the lineage of one layer, built from its semantic graph. One
// node per entity, per field and per physical column a field reads; typed
// edges from each field to what its expression and filter refer to, and
// from each entity to its fields. Building never fails: model problems
// become diagnostics on the nodes. Built once per call, read only after.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metadata/graph/semantic_graph.h"
#include "metadata/lineage/node_id.h"
#include "metadata/span/source_map.h"
#include "metadata/span/span.h"

namespace quayside::metadata::lineage {

enum class DiagnosticSeverity : uint8_t { Error, Warning };

struct SemanticDiagnostic {
  std::string message;
  std::optional<std::string> code;
  std::optional<Span> span;
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
  bool operator==(const SemanticDiagnostic&) const = default;
};

struct NodeInfo {
  enum class Kind : uint8_t { Entity, Field, Physical };
  Kind kind = Kind::Entity;
  NodeId id;
  std::string name;
  std::vector<SemanticDiagnostic> diagnostics;
  std::optional<Span> span;  // entity and field nodes only
  bool is_measure = false;   // field nodes only
  bool operator==(const NodeInfo&) const = default;
};

enum class EdgeKind : uint8_t { FieldDependency, FilterDependency, PhysicalRead, CrossEntityRef, Contains };

// "field_dependency", "filter_dependency", "physical_read",
// "cross_entity_ref", "contains".
std::string_view edge_kind_word(EdgeKind kind);

// Walking from `from` to `to` goes upstream, towards what a node is made of.
struct LineageEdge {
  NodeId from;
  NodeId to;
  EdgeKind kind = EdgeKind::FieldDependency;
  bool operator==(const LineageEdge&) const = default;
};

struct LineageEdgeHash {
  std::size_t operator()(const LineageEdge& edge) const;
};

// The order of views and of the service: by `to`, then `from`, then the
// kind's word.
bool edge_view_less(const LineageEdge& a, const LineageEdge& b);

class LineageGraph {
 public:
  using NodeMap = std::unordered_map<NodeId, NodeInfo, NodeIdHash>;
  using EdgeIndex = std::unordered_map<NodeId, std::vector<std::size_t>, NodeIdHash>;

  LineageGraph();

  static LineageGraph build(const SemanticGraph& graph);

  const NodeMap& nodes() const { return nodes_; }
  const NodeInfo* node(const NodeId& id) const;
  const std::vector<LineageEdge>& edges() const { return edges_; }
  // Positions in edges(), ascending; empty when the node has none.
  const std::vector<std::size_t>& outgoing(const NodeId& id) const;
  const std::vector<std::size_t>& incoming(const NodeId& id) const;
  const PhysicalSourceId* physical_source(std::string_view entity) const;
  const std::shared_ptr<const SourceMap>& source_map() const { return source_map_; }

  // The field node ids of an entity, in id order.
  std::vector<NodeId> entity_fields(std::string_view entity) const;

 private:
  friend class LineageGraphBuilder;

  NodeMap nodes_;
  std::vector<LineageEdge> edges_;
  EdgeIndex outgoing_;
  EdgeIndex incoming_;
  std::unordered_map<std::string, PhysicalSourceId> physical_sources_;
  std::shared_ptr<const SourceMap> source_map_;
};

}  // namespace quayside::metadata::lineage
