#pragma once

// Turns references to semantic fields, written as the model and the query
// write them, into engine expressions over the physical columns of the
// entities' scans, and records what the scans must provide for them. The one
// place where model expressions are expanded (local dimensions), followed
// across entities, and checked against the scope's visibility.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "hearth/function_registry.h"
#include "hearth/logical_plan.h"
#include "metadata/domain/scope.h"
#include "metadata/graph/semantic_graph.h"
#include "metadata/model.h"
#include "sql/semantic_compiler/records.h"

namespace quayside::sql::semantic_compiler {

// The engine state that converts parsed model expressions.
using SessionContext = std::shared_ptr<const hearth::FunctionRegistry>;

// Engine expressions converted from one layer's parsed model expressions
// (fields, filters, relationship conditions). The graph is immutable once
// built, so a conversion made for one compilation serves every later one
// against the same graph, registry and platform; the owner keeps the graph
// alive for as long as the cache.
class ConvertedExprCache {
 public:
  ConvertedExprCache(const metadata::SemanticGraph* graph, const hearth::FunctionRegistry* registry,
                     std::string platform)
      : graph_(graph), registry_(registry), platform_(std::move(platform)) {}

  bool serves(const metadata::SemanticGraph& graph, const hearth::FunctionRegistry* registry,
              const std::string& platform) const {
    return &graph == graph_ && registry == registry_ && platform == platform_;
  }
  hearth::ExprPtr find(const sqlparser::Expr* parsed) const;
  void insert(const sqlparser::Expr* parsed, hearth::ExprPtr converted) const;

 private:
  const metadata::SemanticGraph* graph_;
  const hearth::FunctionRegistry* registry_;
  std::string platform_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<const sqlparser::Expr*, hearth::ExprPtr> entries_;
};

struct CompiledFieldExpr {
  hearth::ExprPtr expr;
  Requirements requirements;
};

struct ResolutionState {
  std::set<std::pair<std::string, std::string>> in_progress;
  Requirements requirements;
};

using LocalDimensions = std::set<std::string>;

// Rewrites every column reference bottom-up with `f`; other nodes stay.
hearth::Result<hearth::ExprPtr> rewrite_columns(
    const hearth::ExprPtr& expr, const std::function<hearth::Result<hearth::ExprPtr>(const hearth::Column&)>& f);

// expr AS qualifier.name
hearth::ExprPtr semantic_alias(hearth::ExprPtr expr, const std::string& qualifier, const std::string& name);
hearth::ExprPtr qualify_unqualified_columns(const hearth::ExprPtr& expr, const std::string& qualifier);
hearth::HearthError cached_parse_error(const metadata::SemanticGraph& graph, const std::string& entity,
                                       const std::string& field, const std::string& kind);
// The table part of a column's qualifier, if any.
const std::string* column_table(const hearth::Column& column);
hearth::ExprPtr qualified_col(const std::string& qualifier, const std::string& name);
// Whether `expr` is NULL whenever every column it reads is NULL.
bool null_for_null_columns(const hearth::ExprPtr& expr);
// Names of the other entities a field's expression and filter reference.
std::set<std::string> field_cross_entities(const std::string& entity, const metadata::FieldNode& node);

class FieldExprBuilder {
 public:
  FieldExprBuilder(SessionContext session, std::string platform, const metadata::domain::ResolvedScope* scope,
                   std::shared_ptr<const ConvertedExprCache> cache = nullptr)
      : session_(std::move(session)), platform_(std::move(platform)), scope_(scope), cache_(std::move(cache)) {}

  hearth::Status validate_dependency_visibility(const FieldRef& field) const;
  static bool can_use_local_dimension_compilation(const metadata::SemanticGraph& graph, const std::string& entity,
                                                  const std::string& field);

  hearth::Result<CompiledFieldExpr> compile_local_row_expr_with_local_refs(const metadata::Entity& entity,
                                                                           const std::string& field,
                                                                           const std::string& qualifier,
                                                                           const LocalDimensions& local,
                                                                           const metadata::SemanticGraph& graph) const;
  hearth::Result<CompiledFieldExpr> compile_local_row_expr_from_parsed(const metadata::Entity& entity,
                                                                       const std::string& field,
                                                                       const hearth::ExprPtr& parsed,
                                                                       const std::string& qualifier,
                                                                       const LocalDimensions& local,
                                                                       const metadata::SemanticGraph& graph) const;
  hearth::Result<CompiledFieldExpr> compile_filtered_local_row_expr_with_local_refs(
      const metadata::Entity& entity, const std::string& field, const std::string& qualifier,
      const LocalDimensions& local, const metadata::SemanticGraph& graph) const;
  hearth::Result<CompiledFieldExpr> compile_dimension_expr(const metadata::Entity& entity, const std::string& field,
                                                           const std::string& qualifier, const LocalDimensions& local,
                                                           const metadata::Metadata& metadata,
                                                           const metadata::SemanticGraph& graph,
                                                           ResolutionState& state) const;
  // `column` as written in a model expression of `entity` whose physical
  // columns are under `qualifier`: dimensions (of `entity` or, qualified, of
  // another entity) expand to their expressions down to physical columns.
  // `field` is the field whose expression holds the column: its own name
  // there is the physical column of that name, not the field itself.
  hearth::Result<hearth::ExprPtr> resolve(const hearth::Column& column, const metadata::Entity& entity,
                                          const std::string& qualifier, const metadata::Metadata& metadata,
                                          const metadata::SemanticGraph& graph, bool allow_pass_through,
                                          ResolutionState& state, const std::string* field = nullptr) const;

  // `expr`, read from `target` (under `qualifier`) through a left join, as
  // NULL where the join matched no row of `target`: an expression that gives
  // a value for NULL columns (coalesce, IS NULL, CASE ... ELSE) is guarded by
  // the target's primary key. Without a primary key it stays as it is.
  hearth::Result<hearth::ExprPtr> null_where_unmatched(hearth::ExprPtr expr, const metadata::Entity& target,
                                                       const std::string& qualifier, const metadata::Metadata& metadata,
                                                       const metadata::SemanticGraph& graph,
                                                       ResolutionState& state) const;

  // The parsed model expression (or filter) of a field as an engine expression.
  hearth::Result<hearth::ExprPtr> parsed_field_expr(const metadata::SemanticGraph& graph, const std::string& entity,
                                                    const std::string& field, bool filter) const;
  hearth::Result<hearth::ExprPtr> parse_text(const std::string& text) const;
  hearth::Result<hearth::ExprPtr> convert(const sqlparser::Expr& expr) const;
  // `convert` of an expression owned by `graph`, through the cache when the
  // cache was made for this graph and context.
  hearth::Result<hearth::ExprPtr> convert_graph_expr(const metadata::SemanticGraph& graph,
                                                     const sqlparser::Expr& expr) const;
  const std::shared_ptr<const ConvertedExprCache>& cache() const { return cache_; }

  const SessionContext& session() const { return session_; }
  const std::string& platform() const { return platform_; }
  const metadata::domain::ResolvedScope* scope() const { return scope_; }

 private:
  hearth::Result<hearth::ExprPtr> expand_local(const metadata::Entity& entity, const std::string& root,
                                               const std::string& current, const hearth::ExprPtr& expr,
                                               const std::string& qualifier, const LocalDimensions& local,
                                               const metadata::SemanticGraph& graph,
                                               std::set<std::string>& expanding, size_t depth) const;
  hearth::Result<hearth::ExprPtr> resolve_at(const hearth::Column& column, const metadata::Entity& entity,
                                             const std::string& qualifier, const metadata::Metadata& metadata,
                                             const metadata::SemanticGraph& graph, bool allow_pass_through,
                                             ResolutionState& state, const std::string* field, size_t depth) const;

  SessionContext session_;
  std::string platform_;
  const metadata::domain::ResolvedScope* scope_;
  std::shared_ptr<const ConvertedExprCache> cache_;
};

}  // namespace quayside::sql::semantic_compiler
