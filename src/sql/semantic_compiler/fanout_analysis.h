#pragma once

// Does a one-to-many join lie between a measure's entity and any entity
// visible under an aggregate? If so, the measure's rows are repeated and a
// plain aggregate over them would be inflated.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hearth/error.h"
#include "metadata/relationship_graph.h"

namespace quayside::sql::semantic_compiler {

enum class FanoutOptimization { Disabled };
const char* debug_name(FanoutOptimization mode);

struct FanoutStep {
  std::string from_entity;
  std::string to_entity;
  bool multiplies = false;
  metadata::JoinType join_type = metadata::JoinType::ManyToOne;
  static FanoutStep from_edge(const metadata::RelationshipTraversalEdge& edge);
};

struct FanoutAnalysis {
  std::string measure_entity;
  std::optional<std::vector<FanoutStep>> multiplying_path;
  std::set<std::string> visible_entities;
  bool multiplied = false;
  std::string debug_summary() const;
};

class FanoutAnalyzer {
 public:
  explicit FanoutAnalyzer(const metadata::RelationshipGraph& graph) : graph_(graph) {}
  hearth::Result<FanoutAnalysis> analyze(const std::string& measure_entity,
                                         const std::set<std::string>& visible_entities) const;

 private:
  hearth::Result<FanoutAnalysis> analyze_uncached(const std::string& measure_entity,
                                                  const std::set<std::string>& visible_entities) const;

  const metadata::RelationshipGraph& graph_;
  // One compilation asks the same question in its pre-pass and again when
  // planning each aggregate; an analyzer lives for one compilation. The
  // questions are few, so they are compared in place (no key is built).
  mutable std::vector<FanoutAnalysis> answers_;
};

}  // namespace quayside::sql::semantic_compiler
