#include "metadata/lineage/graph.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "util/overloaded.h"

namespace quayside::metadata::lineage {

std::string_view edge_kind_word(EdgeKind kind) {
  switch (kind) {
    case EdgeKind::FieldDependency: return "field_dependency";
    case EdgeKind::FilterDependency: return "filter_dependency";
    case EdgeKind::PhysicalRead: return "physical_read";
    case EdgeKind::CrossEntityRef: return "cross_entity_ref";
    case EdgeKind::Contains: return "contains";
  }
  return "";
}

std::size_t LineageEdgeHash::operator()(const LineageEdge& edge) const {
  NodeIdHash hash;
  std::size_t h = hash(edge.from);
  h ^= hash(edge.to) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h ^ (static_cast<std::size_t>(edge.kind) << 1);
}

bool edge_view_less(const LineageEdge& a, const LineageEdge& b) {
  if (auto c = a.to <=> b.to; c != 0) return c < 0;
  if (auto c = a.from <=> b.from; c != 0) return c < 0;
  return edge_kind_word(a.kind) < edge_kind_word(b.kind);
}

LineageGraph::LineageGraph() : source_map_(std::make_shared<const SourceMap>()) {}

const NodeInfo* LineageGraph::node(const NodeId& id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

namespace {
const std::vector<std::size_t>& positions_in(const LineageGraph::EdgeIndex& index, const NodeId& id) {
  static const std::vector<std::size_t> kNone;
  auto it = index.find(id);
  return it == index.end() ? kNone : it->second;
}
}  // namespace

const std::vector<std::size_t>& LineageGraph::outgoing(const NodeId& id) const { return positions_in(outgoing_, id); }
const std::vector<std::size_t>& LineageGraph::incoming(const NodeId& id) const { return positions_in(incoming_, id); }

const PhysicalSourceId* LineageGraph::physical_source(std::string_view entity) const {
  auto it = physical_sources_.find(std::string(entity));
  return it == physical_sources_.end() ? nullptr : &it->second;
}

std::vector<NodeId> LineageGraph::entity_fields(std::string_view entity) const {
  std::vector<NodeId> out;
  for (const auto& [id, info] : nodes_) {
    if (id.kind == NodeId::Kind::Field && id.entity == entity) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class LineageGraphBuilder {
 public:
  explicit LineageGraphBuilder(const SemanticGraph& semantic) : semantic_(semantic) {}

  LineageGraph build() {
    if (semantic_.source_map()) graph_.source_map_ = semantic_.source_map();
    // std::map keeps entities and fields in bytewise name order, so the
    // order of edges never depends on hashing.
    for (const auto& [entity_name, entity] : semantic_.entities()) {
      PhysicalSourceId source = physical_source_of(entity);
      graph_.physical_sources_.insert_or_assign(entity_name, source);

      NodeInfo info;
      info.kind = NodeInfo::Kind::Entity;
      info.id = NodeId::entity_node(entity_name);
      info.name = entity.label;
      info.span = entity.spans.def;
      info.diagnostics = entity_diagnostics(entity);
      const NodeId entity_id = info.id;
      add_node(std::move(info));

      for (const auto& [field_name, field] : entity.fields) {
        NodeId field_id = NodeId::field_node(entity_name, field_name);
        add_node(field_node_info(entity_name, field));
        add_edge(entity_id, field_id, EdgeKind::Contains);
        add_refs(entity_name, field_id, field.refs, false);
        if (field.filter_refs) add_refs(entity_name, field_id, *field.filter_refs, true);
      }
    }
    for (std::size_t i = 0; i < graph_.edges_.size(); ++i) {
      graph_.outgoing_[graph_.edges_[i].from].push_back(i);
      graph_.incoming_[graph_.edges_[i].to].push_back(i);
    }
    return std::move(graph_);
  }

 private:
  static PhysicalSourceId physical_source_of(const EntityNode& entity) {
    if (entity.source) {
      if (const auto* table = std::get_if<EntitySource::Table>(&entity.source->value)) {
        return PhysicalSourceId::table_source(table->schema_name, table->table_name);
      }
      if (const auto* block = std::get_if<EntitySource::TarnBlock>(&entity.source->value)) {
        if (block->resolution) {
          if (const auto* resolved = std::get_if<TarnResolution::Resolved>(&block->resolution->value)) {
            return PhysicalSourceId::table_source(resolved->schema_name, resolved->table_name);
          }
        }
      }
    }
    return PhysicalSourceId::query_source(entity.name);
  }

  static std::vector<SemanticDiagnostic> entity_diagnostics(const EntityNode& entity) {
    std::vector<SemanticDiagnostic> out;
    for (const auto& warning : entity.issues) {
      out.push_back({warning, std::string("entity_warning"), std::nullopt, DiagnosticSeverity::Warning});
    }
    if (!entity.source) return out;
    const auto* block = std::get_if<EntitySource::TarnBlock>(&entity.source->value);
    if (block == nullptr || !block->resolution) return out;
    const auto* rejected = std::get_if<TarnResolution::Rejected>(&block->resolution->value);
    if (rejected == nullptr) return out;
    const auto& spans = entity.spans;
    // A package the keel server does not know points at the package
    // attribute; every other refusal at the block name.
    const bool package_fault = rejected->error.code.starts_with("package_");
    std::optional<Span> span = package_fault ? (spans.tarn_package ? spans.tarn_package : spans.tarn_block)
                                             : (spans.tarn_block ? spans.tarn_block : spans.tarn_package);
    if (!span) span = spans.def;
    out.push_back({fmt::format("TARN block source failed to resolve: {}", rejected->error.message),
                   rejected->error.code, span, DiagnosticSeverity::Error});
    return out;
  }

  static SemanticDiagnostic field_issue_diagnostic(const FieldIssue& issue) {
    return std::visit(
        util::Overloaded{
            [](const FieldIssue::InvalidExpression& e) {
              const char* code = "invalid_dimension_expression";
              const char* what = "dimension expression";
              if (e.kind == ExpressionKind::MeasureExpression) {
                code = "invalid_measure_expression";
                what = "measure expression";
              } else if (e.kind == ExpressionKind::MeasureFilter) {
                code = "invalid_measure_filter";
                what = "measure filter";
              }
              return SemanticDiagnostic{fmt::format("invalid {}: {}", what, e.message), std::string(code), e.span,
                                        DiagnosticSeverity::Error};
            },
            [](const FieldIssue::InvalidMeasureDefinition& e) {
              return SemanticDiagnostic{fmt::format("invalid measure definition: {}", e.message),
                                        std::string("invalid_measure_definition"), e.span,
                                        DiagnosticSeverity::Error};
            },
        },
        issue.value);
  }

  static std::string format_cycle_path(const std::vector<GraphFieldRef>& cycle) {
    std::string out;
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      if (i > 0) out += " -> ";
      out += cycle[i].entity + "." + cycle[i].field;
    }
    return out;
  }

  static NodeInfo field_node_info(const std::string& entity, const FieldNode& field) {
    NodeInfo info;
    info.kind = NodeInfo::Kind::Field;
    info.id = NodeId::field_node(entity, field.name);
    info.name = field.label;
    info.is_measure = field.is_measure;
    std::optional<Span> def, expr;
    std::visit([&](const auto& spans) { def = spans.def, expr = spans.expr; }, field.spans);
    info.span = def;
    for (const auto& issue : field.issues) info.diagnostics.push_back(field_issue_diagnostic(issue));
    if (field.cycle) {
      info.diagnostics.push_back({fmt::format("circular reference: {}", format_cycle_path(*field.cycle)),
                                  std::string("circular_reference"), expr ? expr : def, DiagnosticSeverity::Error});
    }
    return info;
  }

  void add_node(NodeInfo info) {
    NodeId id = info.id;
    graph_.nodes_.try_emplace(std::move(id), std::move(info));
  }

  void add_edge(const NodeId& from, const NodeId& to, EdgeKind kind) {
    LineageEdge edge{from, to, kind};
    if (!edge_set_.insert(edge).second) return;
    graph_.edges_.push_back(std::move(edge));
  }

  void ensure_field_node(const std::string& entity, const std::string& field, const NodeId& id) {
    if (graph_.nodes_.count(id)) return;
    if (const FieldNode* node = semantic_.field_refs(entity, field)) {
      add_node(field_node_info(entity, *node));
      return;
    }
    // A reference the model does not define: a placeholder, without its
    // entity's node or containment edge.
    NodeInfo placeholder;
    placeholder.kind = NodeInfo::Kind::Field;
    placeholder.id = id;
    placeholder.name = field;
    add_node(std::move(placeholder));
  }

  void add_refs(const std::string& entity, const NodeId& from, const ExpressionRefs& refs, bool filter) {
    for (const auto& ref : refs.identifiers) {
      std::visit(util::Overloaded{
                     [&](const IdentifierRef::Dimension& d) { add_local_ref(entity, from, d.name, filter); },
                     [&](const IdentifierRef::Measure& m) { add_local_ref(entity, from, m.name, filter); },
                     [&](const IdentifierRef::Qualified& q) {
                       NodeId to = NodeId::field_node(q.entity, q.field);
                       ensure_field_node(q.entity, q.field, to);
                       add_edge(from, to, filter ? EdgeKind::FilterDependency : EdgeKind::CrossEntityRef);
                     },
                     [&](const IdentifierRef::Column& c) {
                       const PhysicalSourceId* known = graph_.physical_source(entity);
                       PhysicalSourceId source = known ? *known : PhysicalSourceId::query_source(entity);
                       NodeInfo info;
                       info.kind = NodeInfo::Kind::Physical;
                       info.id = NodeId::physical_node(std::move(source), c.name);
                       info.name = c.name;
                       NodeId to = info.id;
                       add_node(std::move(info));
                       add_edge(from, to, EdgeKind::PhysicalRead);
                     },
                 },
                 ref.value);
    }
  }

  void add_local_ref(const std::string& entity, const NodeId& from, const std::string& name, bool filter) {
    NodeId to = NodeId::field_node(entity, name);
    ensure_field_node(entity, name, to);
    add_edge(from, to, filter ? EdgeKind::FilterDependency : EdgeKind::FieldDependency);
  }

  const SemanticGraph& semantic_;
  LineageGraph graph_;
  std::unordered_set<LineageEdge, LineageEdgeHash> edge_set_;
};

LineageGraph LineageGraph::build(const SemanticGraph& graph) { return LineageGraphBuilder(graph).build(); }

}  // namespace quayside::metadata::lineage
