#pragma once

// For every aggregate of a semantic query: may its measures be computed by
// the plain measure rewrite, or would a one-to-many join among the entities
// under it multiply some of them? In the second case the aggregate is
// rebuilt by FanoutAggregateRewriter, and where that cannot be done
// correctly the query is refused: an inflated value is never returned.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql/semantic_compiler/fanout_analysis.h"
#include "sql/semantic_compiler/fanout_rewrite.h"
#include "sql/semantic_compiler/join_tree.h"
#include "sql/semantic_compiler/measure_call.h"
#include "sql/semantic_compiler/measure_formula.h"
#include "sql/semantic_compiler/plan_inspector.h"

namespace quayside::sql::semantic_compiler {

// Whether a join's written condition is exactly one declared relationship's,
// kept across a rule's compilations: the answer follows from the join node
// (its keys), the entities its key columns read and the rule's graph. Join
// chains come from the chain cache, so warm queries meet the same nodes;
// each entry holds its node, so the address stays its own. Shared by
// sessions, hence the mutex; a full store starts over.
class DeclaredJoins {
 public:
  using Entities = std::vector<std::string_view>;
  std::optional<bool> find(const hearth::LogicalPlan* join, const Entities& entities) const;
  void insert(hearth::LogicalPlanPtr join, const Entities& entities, bool declared) const;

 private:
  struct Key {
    const hearth::LogicalPlan* join;
    std::vector<std::string> entities;
  };
  struct View {
    const hearth::LogicalPlan* join;
    const Entities* entities;
  };
  struct Less {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      if (join_of(a) != join_of(b)) return std::less<>()(join_of(a), join_of(b));
      const auto& x = entities_of(a);
      const auto& y = entities_of(b);
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                          [](std::string_view l, std::string_view r) { return l < r; });
    }
    static const hearth::LogicalPlan* join_of(const Key& k) { return k.join; }
    static const hearth::LogicalPlan* join_of(const View& v) { return v.join; }
    static const std::vector<std::string>& entities_of(const Key& k) { return k.entities; }
    static const Entities& entities_of(const View& v) { return *v.entities; }
  };
  static constexpr size_t kMaxEntries = 512;
  mutable std::mutex mutex_;
  mutable std::map<Key, std::pair<hearth::LogicalPlanPtr, bool>, Less> answers_;
};

class FanoutAggregatePlanner {
 public:
  FanoutAggregatePlanner(const QueryUsage& usage, const MeasureCallResolver& calls,
                         const MeasureFormulaResolver& formulas, const FanoutAnalyzer& analyzer,
                         const FanoutAggregateRewriter& rewriter, const JoinTreePredictor& trees,
                         const metadata::SemanticGraph* graph = nullptr, const DeclaredJoins* declared = nullptr)
      : usage_(usage),
        calls_(calls),
        formulas_(formulas),
        analyzer_(analyzer),
        rewriter_(rewriter),
        trees_(trees),
        graph_(graph),
        declared_(declared) {
    // A compilation asks about a few join sides (two per implicit join).
    undeclared_.reserve(8);
  }

  // Whether the input holds a join written in the query whose condition is
  // not one declared relationship's condition: such a join may repeat rows
  // of any entity, whatever the relationship graph says.
  bool has_undeclared_join(const hearth::LogicalPlanPtr& input, ScopeId scope) const;

  hearth::Result<std::map<EntityRef, std::set<std::string>>> required_primary_key_fields(
      const hearth::LogicalPlanPtr& plan) const;
  // None: leave the aggregate to the plain measure rewrite.
  hearth::Result<std::optional<hearth::LogicalPlanPtr>> plan(const hearth::LogicalPlan& aggregate,
                                                             hearth::LogicalPlanPtr rewritten_input,
                                                             ScopeId scope) const;
  hearth::Result<hearth::ExprPtr> rewrite_having_predicate(const hearth::ExprPtr& predicate, ScopeId scope) const;
  hearth::Result<hearth::ExprPtr> bind_entity_field(const hearth::LogicalPlanPtr& rewritten_input,
                                                    const hearth::LogicalPlanPtr& original_input, ScopeId scope,
                                                    const std::string& entity, const std::string& field) const;

 private:
  // Refuses an aggregate that is left to the plain rewrite although one of
  // its MEASURE() calls has a leaf that a join multiplies.
  hearth::Status refuse_unprotected(const hearth::Aggregate& aggregate, const JoinTree& tree, ScopeId scope,
                                    const std::string& reason) const;

  bool has_undeclared_join_uncached(const hearth::LogicalPlanPtr& input, ScopeId scope) const;
  // The entities under an aggregate's input; the key pre-pass and the
  // planner ask for the same aggregates.
  const std::optional<std::set<std::string>>& visible_entities(const hearth::LogicalPlanPtr& input,
                                                               ScopeId scope) const;

  const QueryUsage& usage_;
  const MeasureCallResolver& calls_;
  const MeasureFormulaResolver& formulas_;
  const FanoutAnalyzer& analyzer_;
  const FanoutAggregateRewriter& rewriter_;
  const JoinTreePredictor& trees_;
  const metadata::SemanticGraph* graph_;
  const DeclaredJoins* declared_;
  // Answers for the plans asked about in one compilation (a planner lives
  // for one); each entry holds its plan, so its address stays its own.
  struct Undeclared {
    hearth::LogicalPlanPtr input;
    ScopeId scope;
    bool undeclared;
  };
  struct Visible {
    hearth::LogicalPlanPtr input;
    ScopeId scope;
    std::optional<std::set<std::string>> entities;
  };
  mutable std::vector<Undeclared> undeclared_;
  mutable std::deque<Visible> visible_;
};

bool is_dedup_aggregation(metadata::AggregationType aggregation);

}  // namespace quayside::sql::semantic_compiler
