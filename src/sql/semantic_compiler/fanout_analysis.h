#pragma once

// Does a one-to-many join lie between a measure's entity and any entity
// visible under an aggregate? If so, the measure's rows are repeated and a
// plain aggregate over them would be inflated.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hearth/error.h"
#include "metadata/relationship_graph.h"
#include "sql/semantic_compiler/join_tree.h"

namespace quayside::sql::semantic_compiler {

// `SharedGrains`: the direct leaves share one sub-plan, and the
// de-duplicated leaves of one primary key share one.
enum class FanoutOptimization { Disabled, SharedGrains };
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

// Analyses kept across a rule's compilations: an analysis follows from the
// relationship graph (the rule's) and the question alone. Only answers are
// kept, not errors. Shared by sessions, hence the mutex; a full store
// starts over.
class FanoutAnswers {
 public:
  std::shared_ptr<const FanoutAnalysis> find(const std::string& measure_entity,
                                              const std::set<std::string>& visible_entities) const;
  void insert(std::shared_ptr<const FanoutAnalysis> analysis) const;

 private:
  struct Less {
    using is_transparent = void;
    using View = std::pair<const std::string&, const std::set<std::string>&>;
    static View view(const std::pair<std::string, std::set<std::string>>& key) { return {key.first, key.second}; }
    static View view(const View& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      View x = view(a), y = view(b);
      if (x.first != y.first) return x.first < y.first;
      return x.second < y.second;
    }
  };
  static constexpr size_t kMaxEntries = 1024;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<std::string, std::set<std::string>>, std::shared_ptr<const FanoutAnalysis>, Less> answers_;
};

class FanoutAnalyzer {
 public:
  explicit FanoutAnalyzer(const metadata::RelationshipGraph& graph, const FanoutAnswers* kept = nullptr)
      : graph_(graph), kept_(kept) {}
  hearth::Result<FanoutAnalysis> analyze(const std::string& measure_entity,
                                         const std::set<std::string>& visible_entities) const;
  // The same answer, shared with the analyzer (no copy).
  hearth::Result<std::shared_ptr<const FanoutAnalysis>> analyze_shared(
      const std::string& measure_entity, const std::set<std::string>& visible_entities) const;
  // The same question asked of the joins the compiled input really has: the
  // measure's rows are repeated when, walking the tree from its entity, some
  // join is one-to-many in the walking direction, or when a join of the tree
  // repeats rows in a way no relationship tells.
  hearth::Result<FanoutAnalysis> analyze_tree(const std::string& measure_entity, const JoinTree& tree) const;
  // The same for a tree that lives as long as this analyzer (the join tree
  // predictor's, one per aggregate input): the key pre-pass and the planner
  // ask about the same leaves, and the answer is shared, not copied.
  hearth::Result<std::shared_ptr<const FanoutAnalysis>> analyze_kept_tree(const std::string& measure_entity,
                                                                          const JoinTree& tree) const;

 private:
  hearth::Result<FanoutAnalysis> analyze_uncached(const std::string& measure_entity,
                                                  const std::set<std::string>& visible_entities) const;

  const metadata::RelationshipGraph& graph_;
  const FanoutAnswers* kept_;
  // One compilation asks the same question in its pre-pass and again when
  // planning each aggregate; an analyzer lives for one compilation. The
  // questions are few, so they are compared in place (no key is built).
  mutable std::vector<std::shared_ptr<const FanoutAnalysis>> answers_;
  mutable std::vector<std::pair<const JoinTree*, std::shared_ptr<const FanoutAnalysis>>> tree_answers_;
};

}  // namespace quayside::sql::semantic_compiler
