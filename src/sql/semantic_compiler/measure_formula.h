#pragma once

// A derived measure (no aggregation of its own) expanded, through other
// derived measures, into one formula over placeholder columns that stand for
// its leaf measures and for any non-measure field it reads, so each operand
// can be compiled on its own and substituted.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metadata/graph/semantic_graph.h"
#include "metadata/model.h"
#include "sql/semantic_compiler/field_expr_builder.h"
#include "sql/semantic_compiler/measure_call.h"

namespace quayside::sql::semantic_compiler {

using LeafMeasureId = std::pair<std::string, std::string>;    // entity, measure
using ResidualFieldId = std::pair<std::string, std::string>;  // entity, field

struct ResolvedLeafMeasure {
  std::string placeholder;  // "__fanout_leaf::{entity}.{measure}"
  std::string entity_name;
  std::string measure_name;
  const metadata::Entity* entity = nullptr;
  const metadata::Measure* measure = nullptr;
};

struct ResolvedResidualField {
  std::string placeholder;  // "__fanout_field::{entity}.{field}"
  std::string entity_name;
  std::string field_name;
  bool physical_column = false;
};

struct UnsupportedMeasureFormula {
  std::string entity;
  std::string measure;
  std::string reference;
  std::string message() const;
};

struct ResolvedMeasureFormula {
  hearth::ExprPtr expr;
  std::string name;
  std::map<LeafMeasureId, ResolvedLeafMeasure> leaves;
  std::map<ResidualFieldId, ResolvedResidualField> residuals;
  std::optional<UnsupportedMeasureFormula> unsupported;
};

// Formulas of one rule's earlier compilations: a formula follows from the
// measure (of the rule's model, which outlives the store) and the call's
// display name alone. Only resolved formulas are kept. Shared by sessions,
// hence the mutex; a full store starts over.
class ResolvedFormulas {
 public:
  std::shared_ptr<const ResolvedMeasureFormula> find(const metadata::Measure* measure,
                                                     const std::string& display_name) const;
  void insert(const metadata::Measure* measure, std::shared_ptr<const ResolvedMeasureFormula> formula) const;

 private:
  static constexpr size_t kMaxEntries = 1024;
  mutable std::mutex mutex_;
  mutable size_t size_ = 0;
  mutable std::unordered_map<const metadata::Measure*, std::vector<std::shared_ptr<const ResolvedMeasureFormula>>>
      entries_;
};

class MeasureFormulaResolver {
 public:
  // `kept` (of a rule over this model, graph and registry) serves formulas
  // resolved by earlier compilations.
  MeasureFormulaResolver(SessionContext session, const metadata::Metadata& metadata,
                         const metadata::SemanticGraph& graph, const ResolvedFormulas* kept = nullptr)
      : session_(std::move(session)), metadata_(metadata), graph_(graph), kept_formulas_(kept) {}

  hearth::Result<ResolvedMeasureFormula> resolve(const ResolvedMeasureCall& call) const;
  // The same, kept for the resolver's life: the fan-out key pre-pass and
  // the planner resolve the same calls of one compilation.
  hearth::Result<std::shared_ptr<const ResolvedMeasureFormula>> resolve_shared(const ResolvedMeasureCall& call) const;

 private:
  struct State {
    std::vector<LeafMeasureId> stack;
    std::map<LeafMeasureId, ResolvedLeafMeasure> leaves;
    std::map<ResidualFieldId, ResolvedResidualField> residuals;
  };
  struct Resolution {
    hearth::ExprPtr expr;
    std::optional<UnsupportedMeasureFormula> unsupported;
  };
  hearth::Result<Resolution> resolve_measure(const metadata::Entity& entity, const metadata::Measure& measure,
                                             State& state) const;

  SessionContext session_;
  const metadata::Metadata& metadata_;
  const metadata::SemanticGraph& graph_;
  const ResolvedFormulas* kept_formulas_;
  // A formula follows from the call's measure and its display name.
  struct Kept {
    const metadata::Measure* measure;
    std::string display_name;
    std::shared_ptr<const ResolvedMeasureFormula> formula;
  };
  mutable std::vector<Kept> kept_;
};

}  // namespace quayside::sql::semantic_compiler
