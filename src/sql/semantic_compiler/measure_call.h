#pragma once

// MEASURE() calls tied to model measures, and the check that refuses, before
// anything is compiled, measures whose aggregation the platform cannot run.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "hearth/logical_plan.h"
#include "metadata/graph/semantic_graph.h"
#include "metadata/model.h"
#include "sql/platform/sql_platform.h"
#include "sql/semantic_compiler/query_usage.h"

namespace quayside::sql::semantic_compiler {

struct ResolvedMeasureCall {
  hearth::Column column;
  std::string display_name;
  std::string entity_name;
  const metadata::Entity* entity = nullptr;
  const metadata::Measure* measure = nullptr;
};

class MeasureCallResolver {
 public:
  explicit MeasureCallResolver(const metadata::Metadata& metadata) : metadata_(metadata) {}
  // None for an expression that is no MEASURE() call.
  hearth::Result<std::optional<ResolvedMeasureCall>> resolve_expr(const hearth::ExprPtr& expr,
                                                                  const QueryUsage& usage, ScopeId scope) const;
  // The measure a call names, without building the call's record (its
  // display name and copies); the same errors as `resolve_expr`.
  struct Target {
    const std::string* entity_name = nullptr;
    const metadata::Entity* entity = nullptr;
    const metadata::Measure* measure = nullptr;
  };
  hearth::Result<std::optional<Target>> resolve_target(const hearth::ExprPtr& expr, const QueryUsage& usage,
                                                       ScopeId scope) const;

 private:
  const metadata::Metadata& metadata_;
};

class MeasurePlatformValidator {
 public:
  // `passed` (of a rule over this model, graph and platform) skips measures
  // found runnable before.
  MeasurePlatformValidator(const metadata::Metadata& metadata, const metadata::SemanticGraph& graph,
                           const platform::SqlPlatform& platform, const QueryUsage& usage,
                           const PassedChecks* passed = nullptr)
      : metadata_(metadata), graph_(graph), platform_(platform), usage_(usage), resolver_(metadata), passed_(passed) {}
  hearth::Status validate(const hearth::LogicalPlanPtr& plan) const;

 private:
  hearth::Status validate_expr(const MeasureCallResolver::Target& call,
                               std::set<metadata::GraphFieldRef>& checked) const;
  const metadata::Metadata& metadata_;
  const metadata::SemanticGraph& graph_;
  const platform::SqlPlatform& platform_;
  const QueryUsage& usage_;
  MeasureCallResolver resolver_;
  const PassedChecks* passed_;
};

}  // namespace quayside::sql::semantic_compiler
