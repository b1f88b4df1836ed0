#include "metadata/relationship_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>

#include "error/debug_text.h"
#include "metadata/model.h"

namespace quayside::metadata {

namespace {

using error::debug_quote;

int join_rank(JoinType type) {
  switch (type) {
    case JoinType::OneToOne: return 0;
    case JoinType::ManyToOne: return 1;
    case JoinType::OneToMany: return 2;
  }
  return 0;
}

RelationshipTraversalEdge forward_edge(const RelationshipEdge& edge) {
  return {edge.relationship_name, edge.from_entity, edge.to_entity, edge.from_entity,
          edge.to_entity,         edge.expression,  edge.join_type};
}

RelationshipTraversalEdge reversed_edge(const RelationshipEdge& edge) {
  return {edge.relationship_name, edge.from_entity, edge.to_entity,
          edge.to_entity,         edge.from_entity, edge.expression,
          mirrored(edge.join_type)};
}

constexpr size_t kUnreached = std::numeric_limits<size_t>::max();

// Distances of one search. The arrays are kept per thread and only the
// entries a search touched count (by its stamp): a search in a large layer
// usually reaches a handful of entities, and clearing a layer-sized array
// for each search cost more than the search.
class Distances {
 public:
  void start(size_t size) {
    if (stamps_.size() < size) {
      stamps_.resize(size, 0);
      values_.resize(size);
    }
    if (++stamp_ == 0) {  // wrapped: forget every older stamp
      std::fill(stamps_.begin(), stamps_.end(), 0);
      stamp_ = 1;
    }
  }
  size_t operator[](size_t node) const { return stamps_[node] == stamp_ ? values_[node] : kUnreached; }
  void set(size_t node, size_t value) {
    stamps_[node] = stamp_;
    values_[node] = value;
  }

 private:
  std::vector<uint32_t> stamps_;
  std::vector<size_t> values_;
  uint32_t stamp_ = 0;
};

// Breadth-first distances from `source`, exact up to `max_depth` (or, with
// `stop_at`, up to that entity's distance); entities farther away stay
// unreached. A path search only needs the neighbourhood its shortest paths
// run through, not the whole layer.
void bfs_distances(Distances& dist, size_t source, const std::vector<std::vector<size_t>>& next,
                   size_t stop_at = kUnreached, size_t max_depth = kUnreached) {
  dist.start(next.size());
  thread_local std::vector<size_t> queue;
  queue.clear();
  queue.push_back(source);
  dist.set(source, 0);
  size_t limit = max_depth;
  for (size_t head = 0; head < queue.size(); ++head) {
    const size_t node = queue[head];
    const size_t at = dist[node];
    if (at >= limit) break;  // levels are visited in order
    for (size_t target : next[node]) {
      if (dist[target] == kUnreached) {
        dist.set(target, at + 1);
        if (target == stop_at) limit = std::min(limit, at + 1);
        queue.push_back(target);
      }
    }
  }
}

}  // namespace

bool RelationshipTraversalEdge::same_hop(const RelationshipTraversalEdge& other) const {
  return relationship_name == other.relationship_name && declared_from == other.declared_from &&
         declared_to == other.declared_to && from_entity == other.from_entity &&
         to_entity == other.to_entity && join_type == other.join_type;
}

std::string RelationshipEdge::debug_string() const {
  return fmt::format(
      "RelationshipEdge {{ relationship_name: {}, from_entity: {}, to_entity: {}, join_type: {}, "
      "expression: {} }}",
      debug_quote(relationship_name), debug_quote(from_entity), debug_quote(to_entity),
      debug_name(join_type), debug_quote(expression));
}

std::string RelationshipTraversalEdge::debug_string() const {
  return fmt::format(
      "RelationshipTraversalEdge {{ relationship_name: {}, declared_from: {}, declared_to: {}, "
      "from_entity: {}, to_entity: {}, expression: {}, join_type: {} }}",
      debug_quote(relationship_name), debug_quote(declared_from), debug_quote(declared_to),
      debug_quote(from_entity), debug_quote(to_entity), debug_quote(expression),
      debug_name(join_type));
}

std::vector<std::string> RelationshipPath::entities(std::string_view start) const {
  std::vector<std::string> out;
  out.reserve(edges.size() + 1);
  out.emplace_back(start);
  for (const auto& edge : edges) out.push_back(edge.to_entity);
  return out;
}

bool RelationshipPath::fans_out() const {
  return std::any_of(edges.begin(), edges.end(),
                     [](const auto& e) { return e.join_type == JoinType::OneToMany; });
}

std::string RelationshipPath::debug_string() const {
  std::string out = "RelationshipPath { edges: [";
  for (size_t i = 0; i < edges.size(); ++i) {
    if (i > 0) out += ", ";
    out += edges[i].debug_string();
  }
  return out + "] }";
}

const RelationshipPath* PathResolution::unique_path() const {
  const auto* unique = std::get_if<Unique>(&value);
  return unique ? &unique->path : nullptr;
}

std::string PathResolution::debug_string() const {
  if (is_no_path()) return "NoPath";
  if (const auto* path = unique_path()) return fmt::format("Unique({})", path->debug_string());
  std::string out = "Ambiguous([";
  const auto& paths = std::get<Ambiguous>(value).paths;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += paths[i].debug_string();
  }
  return out + "])";
}

RelationshipGraph::RelationshipGraph() {
  // Every empty graph shares one instance: nothing is ever added to it.
  static const std::shared_ptr<Data> empty = std::make_shared<Data>();
  data_ = empty;
}

RelationshipGraph RelationshipGraph::build(const std::vector<Entity>& entities) {
  auto data = std::make_shared<Data>();
  for (const auto& entity : entities) {
    data->entities.insert(entity.name);
    data->declared_edges.try_emplace(entity.name);
  }
  for (const auto& entity : entities) {
    auto& list = data->declared_edges[entity.name];
    list.reserve(list.size() + entity.relationships.size());
    for (const auto& relationship : entity.relationships) {
      // The declaring entity is the source, whatever the record says.
      list.push_back(RelationshipEdge{relationship.name, entity.name, relationship.to_entity,
                                      relationship.join_type, relationship.expr});
    }
  }
  for (auto& [name, list] : data->declared_edges) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::tie(a.to_entity, a.relationship_name) < std::tie(b.to_entity, b.relationship_name);
    });
  }
  RelationshipGraph graph;
  graph.data_ = std::move(data);
  return graph;
}

const RelationshipGraph::Direction& RelationshipGraph::direction(bool allow_reverse) const {
  Direction& direction = allow_reverse ? data_->both_ways : data_->forward;
  std::call_once(direction.built, [&] {
    direction.adjacency = compute_adjacency(data_->declared_edges, data_->entities, allow_reverse);
    direction.index = index_of(direction.adjacency);
  });
  return direction;
}

Adjacency RelationshipGraph::compute_adjacency(
    const std::map<std::string, std::vector<RelationshipEdge>>& declared,
    const std::set<std::string>& entities, bool allow_reverse) {
  Adjacency adjacency;
  for (const auto& name : entities) adjacency.try_emplace(name);
  for (const auto& [name, list] : declared) {
    for (const auto& edge : list) {
      adjacency[edge.from_entity].push_back(forward_edge(edge));
      if (allow_reverse) adjacency[edge.to_entity].push_back(reversed_edge(edge));
    }
  }
  for (auto& [name, list] : adjacency) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      const int rank_a = join_rank(a.join_type);
      const int rank_b = join_rank(b.join_type);
      return std::tie(a.to_entity, rank_a, a.relationship_name) <
             std::tie(b.to_entity, rank_b, b.relationship_name);
    });
  }
  if (!allow_reverse) return adjacency;

  // One connection declared at both ends (A->B many-to-one and B->A
  // one-to-many) must not count as two routes.
  for (auto& [name, list] : adjacency) {
    std::vector<bool> used(list.size(), false);
    std::vector<RelationshipTraversalEdge> kept;
    kept.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      if (used[i]) continue;
      const auto& edge = list[i];
      size_t mirror = list.size();
      for (size_t j = i + 1; j < list.size(); ++j) {
        const auto& other = list[j];
        if (!used[j] && other.from_entity == edge.from_entity &&
            other.to_entity == edge.to_entity && other.join_type == edge.join_type &&
            other.declared_from == edge.declared_to && other.declared_to == edge.declared_from) {
          mirror = j;
          break;
        }
      }
      if (mirror == list.size()) {
        kept.push_back(edge);
        continue;
      }
      used[mirror] = true;
      const bool prefer_later = list[mirror].is_forward() && !edge.is_forward();
      kept.push_back(prefer_later ? list[mirror] : edge);
    }
    list = std::move(kept);
  }
  return adjacency;
}

RelationshipGraph::Index RelationshipGraph::index_of(const Adjacency& adjacency) {
  Index index;
  index.ids.reserve(adjacency.size());
  auto id_of = [&](const std::string& name) {
    auto [it, inserted] = index.ids.try_emplace(name, index.out_edges.size());
    if (inserted) {
      index.out_edges.emplace_back();
      index.out_targets.emplace_back();
      index.in_sources.emplace_back();
    }
    return it->second;
  };
  for (const auto& [name, list] : adjacency) id_of(name);
  for (const auto& [name, list] : adjacency) {
    const size_t from = index.ids.at(name);
    // A hop equal to an earlier one only yields paths equal to ones found
    // through the earlier hop, which the answer lists once.
    std::set<std::tuple<std::string_view, std::string_view, std::string_view, std::string_view,
                        JoinType>>
        seen;
    for (const auto& edge : list) {
      if (!seen.emplace(edge.relationship_name, edge.declared_from, edge.declared_to,
                        edge.to_entity, edge.join_type)
               .second) {
        continue;
      }
      const size_t to = id_of(edge.to_entity);
      index.out_edges[from].push_back(&edge);
      index.out_targets[from].push_back(to);
      index.in_sources[to].push_back(from);
    }
  }
  return index;
}

const Adjacency& RelationshipGraph::adjacency(bool allow_reverse) const {
  return direction(allow_reverse).adjacency;
}

PathResolution RelationshipGraph::resolve_path(std::string_view from, std::string_view to,
                                               bool allow_reverse) const {
  // Length-prefixed, so no pair of names can share a key.
  std::string key = std::to_string(from.size());
  key += ':';
  key += from;
  key += to;
  key += allow_reverse ? '<' : '>';
  PathCache& cache = data_->path_cache;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  PathResolution resolution = search_path(from, to, allow_reverse);
  std::lock_guard lock(cache.mutex);
  if (cache.entries.size() < PathCache::kMaxEntries) cache.entries.emplace(std::move(key), resolution);
  return resolution;
}

PathResolution RelationshipGraph::search_path(std::string_view from, std::string_view to,
                                              bool allow_reverse) const {
  const std::string from_name(from);
  const std::string to_name(to);
  if (!data_->entities.count(from_name) || !data_->entities.count(to_name)) {
    return {PathResolution::NoPath{}};
  }
  if (from_name == to_name) return {PathResolution::Unique{}};

  const Index& graph = direction(allow_reverse).index;
  const size_t source = graph.ids.at(from_name);
  const size_t target = graph.ids.at(to_name);
  thread_local Distances from_source;
  thread_local Distances to_target;
  bfs_distances(from_source, source, graph.out_targets, target);
  if (from_source[target] == kUnreached) return {PathResolution::NoPath{}};
  const size_t length = from_source[target];
  bfs_distances(to_target, target, graph.in_sources, kUnreached, length);

  // Every shortest path, in the order a breadth-first enumeration of all
  // simple paths finds them (lexicographic in adjacency order). Only edges
  // on some shortest path are followed, so each branch ends in a path and
  // the work is bounded by the number of paths collected times their length
  // and the entities' degree.
  // Equal hops were dropped from the index, so every path reached is new.
  std::vector<RelationshipPath> found;
  std::vector<RelationshipTraversalEdge> current;
  current.reserve(length);

  auto on_shortest_path = [&](size_t node, size_t depth) {
    return from_source[node] == depth && to_target[node] != kUnreached &&
           to_target[node] == length - depth;
  };
  auto done = [&] { return found.size() >= kMaxAlternatives; };

  // Iterative depth-first walk: the stack holds the next edge position per depth.
  std::vector<std::pair<size_t, size_t>> stack{{source, 0}};
  while (!stack.empty() && !done()) {
    auto& [node, next] = stack.back();
    const size_t depth = stack.size() - 1;
    if (next >= graph.out_targets[node].size()) {
      stack.pop_back();
      if (!current.empty()) current.pop_back();
      continue;
    }
    const size_t position = next++;
    const size_t neighbour = graph.out_targets[node][position];
    if (!on_shortest_path(neighbour, depth + 1)) continue;
    current.push_back(*graph.out_edges[node][position]);
    if (neighbour == target) {
      found.push_back(RelationshipPath{current});
      current.pop_back();
      continue;
    }
    stack.emplace_back(neighbour, 0);
  }

  if (found.size() == 1) return {PathResolution::Unique{std::move(found.front())}};
  return {PathResolution::Ambiguous{std::move(found)}};
}

std::optional<std::string> RelationshipGraph::infer_declared_root(
    const std::set<std::string>& names) const {
  std::optional<std::string> fallback;
  for (const auto& candidate : names) {
    bool rejected = false;
    bool clean = true;
    for (const auto& other : names) {
      if (other == candidate) continue;
      const PathResolution resolution = resolve_path(candidate, other, false);
      if (resolution.is_no_path()) {
        rejected = true;
        break;
      }
      const RelationshipPath* path = resolution.unique_path();
      if (path == nullptr || path->fans_out()) clean = false;
    }
    if (rejected) continue;
    if (clean) return candidate;
    if (!fallback) fallback = candidate;
  }
  return fallback;
}

std::string RelationshipGraph::debug_string() const {
  std::string entities = "{";
  for (const auto& name : data_->entities) {
    if (entities.size() > 1) entities += ", ";
    entities += debug_quote(name);
  }
  entities += "}";
  std::string edges = "{";
  for (const auto& [name, list] : data_->declared_edges) {
    if (edges.size() > 1) edges += ", ";
    edges += debug_quote(name) + ": [";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) edges += ", ";
      edges += list[i].debug_string();
    }
    edges += "]";
  }
  edges += "}";
  return fmt::format("RelationshipGraph {{ entities: {}, declared_edges: {} }}", entities, edges);
}

}  // namespace quayside::metadata
