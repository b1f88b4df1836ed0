#pragma once

// Turns references to semantic fields, written as the model and the query
// write them, into engine expressions over the physical columns of the
// entities' scans, and records what the scans must provide for them. The one
// place where model expressions are expanded (local dimensions), followed
// across entities, and checked against the scope's visibility.

#include <functional>
#include <memory>
#include <set>
#include <string>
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
// Names of the other entities a field's expression and filter reference.
std::set<std::string> field_cross_entities(const std::string& entity, const metadata::FieldNode& node);

class FieldExprBuilder {
 public:
  FieldExprBuilder(SessionContext session, std::string platform, const metadata::domain::ResolvedScope* scope)
      : session_(std::move(session)), platform_(std::move(platform)), scope_(scope) {}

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
  hearth::Result<hearth::ExprPtr> resolve(const hearth::Column& column, const metadata::Entity& entity,
                                          const std::string& qualifier, const metadata::Metadata& metadata,
                                          const metadata::SemanticGraph& graph, bool allow_pass_through,
                                          ResolutionState& state) const;

  // The parsed model expression (or filter) of a field as an engine expression.
  hearth::Result<hearth::ExprPtr> parsed_field_expr(const metadata::SemanticGraph& graph, const std::string& entity,
                                                    const std::string& field, bool filter) const;
  hearth::Result<hearth::ExprPtr> parse_text(const std::string& text) const;
  hearth::Result<hearth::ExprPtr> convert(const sqlparser::Expr& expr) const;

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
                                             ResolutionState& state, size_t depth) const;

  SessionContext session_;
  std::string platform_;
  const metadata::domain::ResolvedScope* scope_;
};

}  // namespace quayside::sql::semantic_compiler
