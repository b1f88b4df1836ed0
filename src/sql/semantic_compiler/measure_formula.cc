/*
 * Expands a derived measure into one formula over placeholder columns, with a record of what each
 * placeholder stands for. The recursion parses a measure's expression and replaces each column by
 * the expansion of the measure it names, or by a residual placeholder if it names none. One state
 * runs through the whole recursion: its maps give repeated operands a single placeholder, and its
 * stack of open derived measures exposes cycles. In front of this stand two caches, the resolver's
 * own list and an optional store shared between sessions.
 */
#include "sql/semantic_compiler/measure_formula.h"

#include <fmt/format.h>

#include "sql/expression/expr_parser.h"

namespace quayside::sql::semantic_compiler {

using hearth::Column;
using hearth::ExprPtr;
using hearth::Result;

namespace {
// Derived measures may nest; deeper chains are refused, not walked.
constexpr size_t kMaxDerivedDepth = 256;
std::string label(const LeafMeasureId& id) { return id.first + "." + id.second; }
}  // namespace

std::string UnsupportedMeasureFormula::message() const {
  return fmt::format("Derived measure '{}.{}' may reference only measures; '{}' is not a measure", entity, measure,
                     reference);
}

// A formula that reads a non-measure field is still returned, with the first such reference noted
// in `unsupported`; it is up to the caller whether to refuse it. Cycles, excessive depth and
// unknown entities are errors.
Result<ResolvedMeasureFormula> MeasureFormulaResolver::resolve(const ResolvedMeasureCall& call) const {
  State state;
  QUAYSIDE_ASSIGN_OR_RETURN(auto resolution, resolve_measure(*call.entity, *call.measure, state));
  return ResolvedMeasureFormula{std::move(resolution.expr), call.display_name, std::move(state.leaves),
                                std::move(state.residuals), std::move(resolution.unsupported)};
}

// The display name has to match too, because it is stored in the formula as its name.
std::shared_ptr<const ResolvedMeasureFormula> ResolvedFormulas::find(const metadata::Measure* measure,
                                                                     const std::string& display_name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(measure);
  if (it == entries_.end()) return nullptr;
  for (const auto& formula : it->second) {
    if (formula->name == display_name) return formula;
  }
  return nullptr;
}

void ResolvedFormulas::insert(const metadata::Measure* measure,
                              std::shared_ptr<const ResolvedMeasureFormula> formula) const {
  std::lock_guard lock(mutex_);
  // Counts formulas over all measures. Insert does not look for duplicates, so two sessions
  // resolving the same call may each add one, and find returns the earlier.
  if (size_ >= kMaxEntries) {
    entries_.clear();
    size_ = 0;
  }
  entries_[measure].push_back(std::move(formula));
  ++size_;
}

Result<std::shared_ptr<const ResolvedMeasureFormula>> MeasureFormulaResolver::resolve_shared(
    const ResolvedMeasureCall& call) const {
  // The resolver's own list is read first and needs no mutex, so one resolver must not run this
  // from several threads at once.
  for (const auto& kept : kept_) {
    if (kept.measure == call.measure && kept.display_name == call.display_name) return kept.formula;
  }
  std::shared_ptr<const ResolvedMeasureFormula> shared =
      kept_formulas_ ? kept_formulas_->find(call.measure, call.display_name) : nullptr;
  if (!shared) {
    // An error returns from here, so neither cache ever holds a failed resolution.
    QUAYSIDE_ASSIGN_OR_RETURN(auto formula, resolve(call));
    shared = std::make_shared<const ResolvedMeasureFormula>(std::move(formula));
    if (kept_formulas_) kept_formulas_->insert(call.measure, shared);
  }
  // Formulas found in the shared store are kept here as well, which spares the next lookup its
  // lock.
  kept_.push_back(Kept{call.measure, call.display_name, shared});
  return shared;
}

Result<MeasureFormulaResolver::Resolution> MeasureFormulaResolver::resolve_measure(const metadata::Entity& entity,
                                                                                   const metadata::Measure& measure,
                                                                                   State& state) const {
  LeafMeasureId id{entity.name, measure.name};
  if (measure.aggregation_type) {
    // A leaf met twice keeps one placeholder: revenue / (revenue + tax) gives two leaves, and both
    // uses of revenue read "__fanout_leaf::orders.revenue".
    auto it = state.leaves.find(id);
    if (it == state.leaves.end()) {
      ResolvedLeafMeasure leaf{fmt::format("{}_leaf::{}", "__fanout", label(id)), entity.name, measure.name, &entity,
                               &measure};
      it = state.leaves.emplace(id, std::move(leaf)).first;
    }
    return Resolution{hearth::ident(it->second.placeholder), std::nullopt};
  }
  // Only measures still being expanded are on the stack, so using one twice side by side is no
  // cycle. With a, b, c of orders open and b met again, the path reads orders.b -> orders.c ->
  // orders.b, while the message names orders.a, where the expansion began.
  for (size_t i = 0; i < state.stack.size(); ++i) {
    if (state.stack[i] != id) continue;
    std::string path;
    for (size_t j = i; j < state.stack.size(); ++j) path += label(state.stack[j]) + " -> ";
    path += label(id);
    return hearth::plan_err(fmt::format("Cycle detected resolving derived measure '{}': {}", label(state.stack.front()),
                                        path));
  }
  // Bounds the recursion: with 256 derived measures open, one more is refused. Concrete measures
  // have returned above and do not count.
  if (state.stack.size() >= kMaxDerivedDepth) {
    return hearth::plan_err(fmt::format("Derived measure '{}' is nested too deeply", label(id)));
  }
  const auto* node = graph_.field_refs(entity.name, measure.name);
  if (!node) return hearth::plan_err(fmt::format("No analysis data for derived measure '{}'", label(id)));
  state.stack.push_back(id);
  // The lambda confines the early returns of the macros, so that the pop below runs on errors too
  // and the stack stays balanced.
  auto outcome = [&]() -> Result<Resolution> {
    ExprPtr formula;
    // An expression already parsed by the graph's analysis is preferred; the measure's text is
    // parsed only without one.
    if (node->expression) {
      QUAYSIDE_ASSIGN_OR_RETURN(formula, sql::sql_ast_to_expr_with_platform(*session_, *node->expression,
                                                                            metadata_.platform()));
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(formula, sql::parse_sql_expr_with_platform(*session_, measure.expr, metadata_.platform()));
    }
    std::optional<UnsupportedMeasureFormula> slot;
    QUAYSIDE_ASSIGN_OR_RETURN(auto rewritten, rewrite_columns(formula, [&](const Column& c) -> Result<ExprPtr> {
      // An unqualified column belongs to the entity of the measure being expanded, which in a
      // nested expansion may differ from the entity of the call.
      const metadata::Entity* target = &entity;
      if (const std::string* table = column_table(c)) {
        target = metadata_.find_entity(*table);
        if (!target) {
          return hearth::plan_err(fmt::format("Derived measure '{}' references unknown entity '{}'", label(id), *table));
        }
      }
      // Measures are looked up before dimensions, so a name that is both is expanded as a measure.
      if (const auto* operand = find_measure(*target, c.name())) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto inner, resolve_measure(*target, *operand, state));
        if (inner.unsupported && !slot) slot = std::move(inner.unsupported);
        return std::move(inner.expr);
      }
      // The first unsupported reference is the one reported, whether found here or in a nested
      // measure. Expansion goes on regardless, so the residuals are complete.
      if (!slot) slot = UnsupportedMeasureFormula{entity.name, measure.name, target->name + "." + c.name()};
      ResidualFieldId rid{target->name, c.name()};
      auto it = state.residuals.find(rid);
      if (it == state.residuals.end()) {
        ResolvedResidualField residual{fmt::format("{}_field::{}.{}", "__fanout", target->name, c.name()),
                                       target->name, c.name(), find_dimension(*target, c.name()) == nullptr};
        it = state.residuals.emplace(rid, std::move(residual)).first;
      }
      return hearth::ident(it->second.placeholder);
    }));
    return Resolution{std::move(rewritten), std::move(slot)};
  }();
  state.stack.pop_back();
  return outcome;
}

}  // namespace quayside::sql::semantic_compiler
