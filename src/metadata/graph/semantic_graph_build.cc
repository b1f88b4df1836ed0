// SemanticGraph::build: parse, resolve, order and walk one layer's fields.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "metadata/graph/semantic_graph.h"
#include "util/utf8.h"
#include "sqlparser/visitor.h"

namespace quayside::metadata {

namespace sp = sqlparser;

namespace {

std::optional<std::string_view> source_table_of(const Entity& entity) {
  if (!entity.source) return std::nullopt;
  if (const auto* table = std::get_if<EntitySource::Table>(&entity.source->value)) {
    return std::string_view(table->table_name);
  }
  if (const auto* block = std::get_if<EntitySource::TarnBlock>(&entity.source->value)) {
    if (block->resolution) {
      if (const auto* resolved = std::get_if<TarnResolution::Resolved>(&block->resolution->value)) {
        return std::string_view(resolved->table_name);
      }
    }
  }
  return std::nullopt;
}

bool is_query_source(const std::optional<EntitySource>& source) {
  return source && std::holds_alternative<EntitySource::Query>(source->value);
}

// Adds the Qualified entities and Column names of `refs` to the entity's sets.
void note_refs(const ExpressionRefs& refs, EntityNode& node) {
  for (const IdentifierRef& ref : refs.identifiers) {
    if (const auto* q = std::get_if<IdentifierRef::Qualified>(&ref.value)) {
      node.referenced_entities.insert(q->entity);
    } else if (const auto* c = std::get_if<IdentifierRef::Column>(&ref.value)) {
      node.physical_columns.insert(c->name);
    }
  }
}

struct GraphFieldRefHash {
  size_t operator()(const GraphFieldRef& ref) const {
    const std::hash<std::string_view> hash;
    const size_t h = hash(ref.entity);
    return h ^ (hash(ref.field) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct ParsedOrIssue {
  std::optional<sp::Expr> expr;
  ExpressionRefs refs;
  std::optional<FieldIssue> issue;
};

}  // namespace

class SemanticGraphBuilder {
 public:
  SemanticGraphBuilder(const Metadata& metadata, const sp::Dialect& dialect)
      : metadata_(metadata), dialect_(dialect) {}

  SemanticGraph build() {
    for (const Entity& entity : metadata_.entities()) entity_names_.insert(entity.name);
    for (const Entity& entity : metadata_.entities()) build_entity(entity);
    walk_refs();
    build_relationship_facts();
    build_join_paths();
    graph_.source_map_ = metadata_.source_map();
    return std::move(graph_);
  }

 private:
  ParsedOrIssue parse(const std::string& text, const OptSpan& span, ExpressionKind kind,
                      const ResolutionContext& context) {
    ParsedOrIssue out;
    const ParsedText& parsed = parsed_text(text);
    if (!parsed.ok()) {
      const auto& error = parsed.error();
      std::optional<Span> narrowed;
      if (metadata_.source_map()) {
        narrowed = expression_error_span(*metadata_.source_map(), span, error);
      } else {
        narrowed = span;
      }
      out.issue = FieldIssue{FieldIssue::InvalidExpression{error.message(), narrowed, kind}};
      return out;
    }
    out.expr = parsed.value();
    collect_identifiers_from_expr(*out.expr, context, out.refs.identifiers);
    return out;
  }

  using ParsedText = Result<sp::Expr, parsing_common::ExpressionParseError>;

  // Layers repeat the same expression texts across entities ("id", "amount",
  // "created_at"): each distinct text is parsed once per build. What a name
  // refers to depends on its entity, so only the tree is shared.
  const ParsedText& parsed_text(const std::string& text) {
    auto it = parsed_texts_.find(std::string_view(text));
    if (it == parsed_texts_.end()) {
      it = parsed_texts_.emplace(std::string_view(text), parsing_common::parse_expression(text, dialect_)).first;
    }
    return it->second;
  }

  void build_entity(const Entity& entity) {
    // Sorted views of the names: no allocation per field.
    auto sorted_names = [](const auto& fields) {
      std::vector<std::string_view> names;
      names.reserve(fields.size());
      for (const auto& field : fields) names.push_back(field.name);
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<std::string_view> dimension_names = sorted_names(entity.dimensions);
    const std::vector<std::string_view> measure_names = sorted_names(entity.measures);

    EntityNode node;
    node.source = entity.source;
    node.name = entity.name;
    node.spans = entity.spans;
    node.label = entity.label.value_or(entity.name);

    ResolutionContext context;
    context.entity_name = entity.name;
    context.dimension_names = NameSet(&dimension_names);
    context.measure_names = NameSet(&measure_names);
    context.entity_names = &entity_names_;
    context.platform_name = metadata_.platform();
    context.source_table = source_table_of(entity);

    for (const Dimension& dimension : entity.dimensions) {
      context.current_field = dimension.name;
      ParsedOrIssue parsed =
          parse(dimension.expr, dimension.spans.expr, ExpressionKind::DimensionExpression, context);
      // Built in place; a later field of the same name replaces it.
      auto [slot, added] = node.fields.try_emplace(dimension.name);
      FieldNode& field = slot->second;
      if (!added) field = FieldNode{};
      field.name = dimension.name;
      field.label = dimension.label.value_or(dimension.name);
      field.spans = dimension.spans;
      field.expression = std::move(parsed.expr);
      field.refs = std::move(parsed.refs);
      if (parsed.issue) field.issues.push_back(std::move(*parsed.issue));
      note_refs(field.refs, node);
    }

    for (const Measure& measure : entity.measures) {
      context.current_field = measure.name;
      ParsedOrIssue parsed =
          parse(measure.expr, measure.spans.expr, ExpressionKind::MeasureExpression, context);
      auto [slot, added] = node.fields.try_emplace(measure.name);
      FieldNode& field = slot->second;
      if (!added) field = FieldNode{};
      field.name = measure.name;
      field.label = measure.label.value_or(measure.name);
      field.spans = measure.spans;
      field.is_measure = true;
      if (parsed.issue) field.issues.push_back(std::move(*parsed.issue));
      if (parsed.expr && !measure.aggregation_type) {
        bool only_columns = true;
        for (const IdentifierRef& ref : parsed.refs.identifiers) {
          if (!std::holds_alternative<IdentifierRef::Column>(ref.value)) only_columns = false;
        }
        if (only_columns) {
          field.issues.push_back(FieldIssue{FieldIssue::InvalidMeasureDefinition{
              "missing aggregation_type and no measure or dimension references",
              measure.spans.expr}});
        }
      }
      field.expression = std::move(parsed.expr);
      field.refs = std::move(parsed.refs);
      note_refs(field.refs, node);
      if (measure.filter) {
        context.current_field.reset();
        ParsedOrIssue filter =
            parse(*measure.filter, measure.spans.filter, ExpressionKind::MeasureFilter, context);
        if (filter.issue) field.issues.push_back(std::move(*filter.issue));
        field.filter = std::move(filter.expr);
        field.filter_refs = std::move(filter.refs);
        note_refs(*field.filter_refs, node);
      }
    }

    toposort_measures(node);

    if (is_query_source(node.source) && !node.referenced_entities.empty()) {
      std::string names;
      for (const std::string& name : node.referenced_entities) {
        if (!names.empty()) names += ", ";
        names += fmt::format("\"{}\"", name);
      }
      node.issues.push_back(fmt::format(
          "Query-based entity '{}' has cross-entity references {{{}}}, which are not supported",
          node.name, names));
    }
    auto [stored, added] = graph_.entities_.insert_or_assign(entity.name, std::move(node));
    // The fields to walk are noted now, while they are still in cache: the
    // walk then visits only these instead of every field of the layer.
    if (!added) std::erase_if(to_walk_, [&](const ToWalk& w) { return w.entity == &stored->second; });
    ToWalk walk{&stored->first, &stored->second, {}};
    for (auto& [field_name, field] : stored->second.fields) {
      if (!reads_no_field(&field)) walk.fields.emplace_back(&field_name, &field);
    }
    if (!walk.fields.empty()) to_walk_.push_back(std::move(walk));
  }

  static void toposort_measures(EntityNode& node) {
    // Usually no measure reads another: then every measure is ready at once
    // and the order is by name, with none of the maps below.
    std::vector<std::string> measures;
    bool reads_measure = false;
    for (const auto& [name, field] : node.fields) {
      if (!field.is_measure) continue;
      measures.push_back(name);
      for (const IdentifierRef& ref : field.refs.identifiers) {
        reads_measure = reads_measure || std::holds_alternative<IdentifierRef::Measure>(ref.value);
      }
    }
    if (!reads_measure) {
      std::sort(measures.begin(), measures.end());
      node.measure_order = std::move(measures);
      return;
    }
    std::map<std::string, std::set<std::string>> dependencies;
    std::map<std::string, size_t> in_degree;
    for (const auto& [name, field] : node.fields) {
      if (!field.is_measure) continue;
      std::set<std::string>& deps = dependencies[name];
      for (const IdentifierRef& ref : field.refs.identifiers) {
        if (const auto* m = std::get_if<IdentifierRef::Measure>(&ref.value)) deps.insert(m->name);
      }
      size_t degree = 0;
      for (const std::string& dep : deps) {
        auto it = node.fields.find(dep);
        if (it != node.fields.end() && it->second.is_measure) {
          ++degree;
          in_degree.try_emplace(dep, 0);
        }
      }
      in_degree[name] = degree;
    }
    // Dependants of each measure, so each step touches only its own edges.
    std::map<std::string, std::vector<std::string>> dependants;
    for (const auto& [name, deps] : dependencies) {
      for (const std::string& dep : deps) {
        if (in_degree.count(dep)) dependants[dep].push_back(name);
      }
    }
    std::deque<std::string> ready;
    for (const auto& [name, degree] : in_degree) {
      if (degree == 0) ready.push_back(name);
    }
    std::set<std::string> output;
    while (!ready.empty()) {
      std::string next = std::move(ready.front());
      ready.pop_front();
      node.measure_order.push_back(next);
      output.insert(next);
      auto it = dependants.find(next);
      if (it == dependants.end()) continue;
      for (const std::string& dependant : it->second) {
        size_t& degree = in_degree[dependant];
        if (degree > 0 && --degree == 0) ready.push_back(dependant);
      }
    }
    for (const auto& [name, degree] : in_degree) {
      if (!output.count(name)) node.cyclic_measures.insert(name);
    }
  }

  // Cycles and reachability, one depth-first walk per field. A field whose
  // walk finished without meeting a cycle reaches no cycle at all, so what
  // it reaches is remembered and reused by every later walk: re-entering it
  // cannot find another first cycle or a new reachable field, and walking
  // it again made chains of fields that each name the previous one twice
  // take exponential time (and plain chains quadratic time).
  void walk_refs() {
    // In the order of the entity map, as before: which cycle a walk meets
    // first depends on what earlier walks left remembered.
    std::sort(to_walk_.begin(), to_walk_.end(),
              [](const ToWalk& a, const ToWalk& b) { return *a.name < *b.name; });
    // Each outcome is stored on its field at once, and the entities a field
    // reaches are noted in the same pass. An entity none of whose fields
    // names another field reaches no entity, as its build already noted.
    for (ToWalk& walk : to_walk_) {
      std::set<std::string> referenced;
      for (auto& [field_name, field] : walk.fields) {
        std::optional<std::vector<GraphFieldRef>> cycle;
        std::set<GraphFieldRef> visited;
        walk_from(GraphFieldRef{*walk.name, *field_name}, cycle, visited);
        field->cycle = std::move(cycle);
        field->reachable_refs = std::move(visited);
        for (const GraphFieldRef& ref : field->reachable_refs) referenced.insert(ref.entity);
      }
      walk.entity->referenced_entities = std::move(referenced);
    }
  }

  const FieldNode* find_field(const GraphFieldRef& ref) const {
    auto e = graph_.entities_.find(ref.entity);
    if (e == graph_.entities_.end()) return nullptr;
    auto f = e->second.fields.find(ref.field);
    return f == e->second.fields.end() ? nullptr : &f->second;
  }

  // A field that names no other field (or an unknown one): its walk
  // finishes at once with nothing reached.
  static bool reads_no_field(const FieldNode* node) {
    if (!node) return true;
    auto names_field = [](const ExpressionRefs& refs) {
      for (const IdentifierRef& ref : refs.identifiers) {
        if (!std::holds_alternative<IdentifierRef::Column>(ref.value)) return true;
      }
      return false;
    };
    return !names_field(node->refs) && !(node->filter_refs && names_field(*node->filter_refs));
  }

  static std::optional<GraphFieldRef> target_of(const std::string& entity, const IdentifierRef& ref,
                                                bool& qualified) {
    qualified = false;
    if (const auto* d = std::get_if<IdentifierRef::Dimension>(&ref.value)) {
      return GraphFieldRef{entity, d->name};
    }
    if (const auto* m = std::get_if<IdentifierRef::Measure>(&ref.value)) {
      return GraphFieldRef{entity, m->name};
    }
    if (const auto* q = std::get_if<IdentifierRef::Qualified>(&ref.value)) {
      qualified = true;
      return GraphFieldRef{q->entity, q->field};
    }
    return std::nullopt;
  }

  // Iterative, so that long chains of fields cannot exhaust the stack.
  void walk_from(const GraphFieldRef& start, std::optional<std::vector<GraphFieldRef>>& cycle,
                 std::set<GraphFieldRef>& visited) {
    if (auto done = acyclic_reach_.find(start); done != acyclic_reach_.end()) {
      visited = done->second;
      return;
    }
    if (reads_no_field(find_field(start))) return;
    struct Frame {
      GraphFieldRef ref;
      const FieldNode* node;
      size_t next_ref = 0;
      std::set<GraphFieldRef> reach;  // qualified fields reachable from here
    };
    std::vector<Frame> stack;
    std::map<GraphFieldRef, size_t> on_stack;  // position on the stack
    auto push = [&](const GraphFieldRef& ref, const FieldNode* node) {
      on_stack.emplace(ref, stack.size());
      stack.push_back(Frame{ref, node, 0, {}});
    };
    push(start, find_field(start));
    while (!stack.empty()) {
      Frame& top = stack.back();
      const FieldNode* node = top.node;
      const size_t own = node ? node->refs.identifiers.size() : 0;
      const size_t filter = node && node->filter_refs ? node->filter_refs->identifiers.size() : 0;
      if (top.next_ref >= own + filter) {
        Frame finished = std::move(top);
        on_stack.erase(finished.ref);
        stack.pop_back();
        if (!stack.empty()) {
          stack.back().reach.insert(finished.reach.begin(), finished.reach.end());
        }
        acyclic_reach_.insert_or_assign(finished.ref, std::move(finished.reach));
        continue;
      }
      const size_t i = top.next_ref++;
      const IdentifierRef& ref =
          i < own ? node->refs.identifiers[i] : node->filter_refs->identifiers[i - own];
      bool qualified = false;
      std::optional<GraphFieldRef> target = target_of(top.ref.entity, ref, qualified);
      if (!target) continue;
      if (auto it = on_stack.find(*target); it != on_stack.end()) {
        std::vector<GraphFieldRef> path;
        for (size_t k = it->second; k < stack.size(); ++k) path.push_back(stack[k].ref);
        path.push_back(*target);
        cycle = std::move(path);
        return;
      }
      if (qualified) {
        top.reach.insert(*target);
        if (!visited.insert(*target).second) {
          // Already followed in this walk, so finished: remembered, or
          // a field that reaches nothing.
          if (auto known = acyclic_reach_.find(*target); known != acyclic_reach_.end()) {
            top.reach.insert(known->second.begin(), known->second.end());
          }
          continue;
        }
      }
      if (auto done = acyclic_reach_.find(*target); done != acyclic_reach_.end()) {
        top.reach.insert(done->second.begin(), done->second.end());
        visited.insert(done->second.begin(), done->second.end());
        continue;
      }
      const FieldNode* target_node = find_field(*target);
      if (reads_no_field(target_node)) continue;
      push(*target, target_node);
    }
  }

  void build_relationship_facts() {
    for (const auto& [entity, edges] : metadata_.relationship_graph().declared_edges()) {
      for (const RelationshipEdge& edge : edges) {
        auto parsed = parsing_common::parse_expression(edge.expression, dialect_);
        if (!parsed.ok()) continue;
        RelationshipKey key{edge.relationship_name, edge.from_entity, edge.to_entity};
        std::set<GraphFieldRef> refs;
        sp::for_each_expr(parsed.value(), [&](const sp::Expr& e) {
          if (const auto* c = e.as<sp::CompoundIdentifier>(); c && c->parts.size() == 2) {
            refs.insert(GraphFieldRef{c->parts[0].value, c->parts[1].value});
          }
          return sp::VisitAction::Continue;
        });
        graph_.relationship_exprs_.insert_or_assign(key, std::move(parsed).value());
        graph_.relationship_refs_.insert_or_assign(std::move(key), std::move(refs));
      }
    }
  }

  void build_join_paths() {
    const RelationshipGraph& relationships = metadata_.relationship_graph();
    for (const auto& [entity_name, entity] : graph_.entities_) {
      for (const std::string& target : entity.referenced_entities) {
        EntityPair key{entity_name, target};
        if (graph_.join_paths_.count(key) || graph_.ambiguous_paths_.count(key)) continue;
        PathResolution resolution = relationships.resolve_path(entity_name, target, false);
        if (const RelationshipPath* path = resolution.unique_path()) {
          std::vector<JoinPathEdge> edges;
          for (const RelationshipTraversalEdge& hop : path->edges) {
            JoinPathEdge edge;
            auto it = graph_.relationship_exprs_.find(
                RelationshipKey{hop.relationship_name, hop.declared_from, hop.declared_to});
            if (it != graph_.relationship_exprs_.end()) edge.parsed_expression = it->second;
            edge.relationship_name = hop.relationship_name;
            edge.from_entity = hop.from_entity;
            edge.to_entity = hop.to_entity;
            edge.expression = hop.expression;
            edge.join_type = hop.join_type;
            edges.push_back(std::move(edge));
          }
          graph_.join_paths_.emplace(std::move(key), std::move(edges));
        } else if (const auto* ambiguous =
                       std::get_if<PathResolution::Ambiguous>(&resolution.value)) {
          std::vector<std::vector<std::string>> paths;
          for (const RelationshipPath& p : ambiguous->paths) paths.push_back(p.entities(entity_name));
          graph_.ambiguous_paths_.emplace(std::move(key), std::move(paths));
        }
      }
    }
  }

  const Metadata& metadata_;
  const sp::Dialect& dialect_;
  std::set<std::string> entity_names_;
  // Fields whose walk finished without a cycle, with the qualified fields
  // they reach.
  // Looked up and filled once per field of the layer: hashed, not ordered,
  // since nothing iterates it.
  std::unordered_map<GraphFieldRef, std::set<GraphFieldRef>, GraphFieldRefHash> acyclic_reach_;
  // Entities with fields that name another field (most fields read only
  // columns and are never walked), with those fields.
  struct ToWalk {
    const std::string* name;
    EntityNode* entity;
    std::vector<std::pair<const std::string*, FieldNode*>> fields;
  };
  std::vector<ToWalk> to_walk_;
  // Keyed by the model's own strings, which outlive the build.
  std::unordered_map<std::string_view, ParsedText> parsed_texts_;
  SemanticGraph graph_;
};

SemanticGraph SemanticGraph::build(const Metadata& metadata, const sp::Dialect& dialect) {
  return SemanticGraphBuilder(metadata, dialect).build();
}

std::optional<Span> expression_error_span(const SourceMap& source_map,
                                          const std::optional<Span>& recorded,
                                          const parsing_common::ExpressionParseError& error) {
  if (!recorded) return std::nullopt;
  const std::optional<uint32_t> offset = error.token_byte_offset();
  if (!offset) return recorded;
  const std::optional<std::string_view> text = source_map.snippet(*recorded);
  if (!text || text->size() < 2 || text->front() != '"' || text->back() != '"') return recorded;
  if (text->find_first_of("\\\n\r") != std::string_view::npos) return recorded;
  const std::string_view inner = text->substr(1, text->size() - 2);
  if (*offset >= inner.size() || !util::utf8::is_boundary(inner, *offset)) return recorded;
  const size_t length = util::utf8::char_length(inner, *offset);
  const uint64_t start = static_cast<uint64_t>(recorded->start) + 1 + *offset;
  const uint64_t end = start + length;
  if (end > recorded->end || end > kMaxBytePos) return recorded;
  return Span{static_cast<BytePos>(start), static_cast<BytePos>(end)};
}

}  // namespace quayside::metadata
