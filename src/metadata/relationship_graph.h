#pragma once

// By which chain of declared relationships does one entity reach another?
// The graph turns relationships into directed edges and answers unique,
// ambiguous or no path, with the cardinality of every hop in the direction
// of travel so callers can see where a join fans out.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "metadata/model_types.h"

namespace quayside::metadata {

struct Entity;

struct RelationshipEdge {
  std::string relationship_name;
  std::string from_entity;  // always the declaring entity
  std::string to_entity;
  JoinType join_type = JoinType::ManyToOne;
  std::string expression;

  std::string debug_string() const;
  bool operator==(const RelationshipEdge&) const = default;
};

// One edge in the direction it is walked. A reversed edge swaps the
// endpoints and mirrors the join type; the expression stays as declared.
struct RelationshipTraversalEdge {
  std::string relationship_name;
  std::string declared_from;
  std::string declared_to;
  std::string from_entity;
  std::string to_entity;
  std::string expression;
  JoinType join_type = JoinType::ManyToOne;

  bool is_forward() const { return from_entity == declared_from && to_entity == declared_to; }
  // Equality of the hop itself; the join expression is not compared.
  bool same_hop(const RelationshipTraversalEdge& other) const;
  std::string debug_string() const;
  bool operator==(const RelationshipTraversalEdge&) const = default;
};

struct RelationshipPath {
  std::vector<RelationshipTraversalEdge> edges;

  // The start name, then the to_entity of every hop.
  std::vector<std::string> entities(std::string_view start) const;
  bool fans_out() const;  // some hop travels one-to-many
  std::string debug_string() const;
  bool operator==(const RelationshipPath&) const = default;
};

struct PathResolution {
  struct NoPath {
    bool operator==(const NoPath&) const = default;
  };
  struct Unique {
    RelationshipPath path;
    bool operator==(const Unique&) const = default;
  };
  struct Ambiguous {
    // Two or more shortest paths in search order. Capped at
    // RelationshipGraph::kMaxAlternatives.
    std::vector<RelationshipPath> paths;
    bool operator==(const Ambiguous&) const = default;
  };
  std::variant<NoPath, Unique, Ambiguous> value;

  bool is_no_path() const { return std::holds_alternative<NoPath>(value); }
  bool is_unique() const { return std::holds_alternative<Unique>(value); }
  bool is_ambiguous() const { return std::holds_alternative<Ambiguous>(value); }
  const RelationshipPath* unique_path() const;
  std::string debug_string() const;
  bool operator==(const PathResolution&) const = default;
};

using Adjacency = std::map<std::string, std::vector<RelationshipTraversalEdge>>;

class RelationshipGraph {
 public:
  // Ambiguous answers list at most this many alternatives: on a dense model
  // the number of shortest paths grows exponentially with their length.
  static constexpr size_t kMaxAlternatives = 16;

  RelationshipGraph();
  // Copies share the built graph; a move copies too, so that no graph is
  // ever left without one.
  RelationshipGraph(const RelationshipGraph&) = default;
  RelationshipGraph& operator=(const RelationshipGraph&) = default;
  static RelationshipGraph build(const std::vector<Entity>& entities);

  const std::set<std::string>& entities() const { return data_->entities; }
  const std::map<std::string, std::vector<RelationshipEdge>>& declared_edges() const {
    return data_->declared_edges;
  }

  // Outgoing traversal edges of every entity, sorted by target, join rank
  // and relationship name; with reverse travel, mirror declarations of one
  // connection are merged.
  const Adjacency& adjacency(bool allow_reverse) const;

  // Answers are remembered: the graph never changes after `build`, and every
  // compilation asks again for the same few pairs.
  PathResolution resolve_path(std::string_view from, std::string_view to,
                              bool allow_reverse) const;

  // The entity from which all others are reached best: all paths unique and
  // none fanning out; else the first candidate that reaches every other.
  std::optional<std::string> infer_declared_root(const std::set<std::string>& names) const;

  std::string debug_string() const;

 private:
  // Adjacency in index form for the search. The edges point into the
  // adjacency of the same direction.
  struct Index {
    std::unordered_map<std::string, size_t> ids;
    std::vector<std::vector<const RelationshipTraversalEdge*>> out_edges;
    std::vector<std::vector<size_t>> out_targets;  // parallel to out_edges
    std::vector<std::vector<size_t>> in_sources;
  };

  // One direction of travel, built when first asked for: most layers are
  // only ever searched along declared directions.
  struct Direction {
    std::once_flag built;
    Adjacency adjacency;
    Index index;
  };

  // Resolved paths by (from, to, direction); bounded so a huge model cannot
  // grow it without end.
  struct PathCache {
    static constexpr size_t kMaxEntries = 4096;
    std::mutex mutex;
    std::unordered_map<std::string, PathResolution> entries;
  };

  // The graph never changes after `build`, so copies share it (and the
  // path cache) instead of duplicating every edge.
  struct Data {
    std::set<std::string> entities;
    std::map<std::string, std::vector<RelationshipEdge>> declared_edges;
    Direction forward;
    Direction both_ways;
    PathCache path_cache;
  };

  PathResolution search_path(std::string_view from, std::string_view to, bool allow_reverse) const;
  static Adjacency compute_adjacency(const std::map<std::string, std::vector<RelationshipEdge>>&,
                                     const std::set<std::string>& entities, bool allow_reverse);
  static Index index_of(const Adjacency& adjacency);
  const Direction& direction(bool allow_reverse) const;

  std::shared_ptr<Data> data_;
};

}  // namespace quayside::metadata
