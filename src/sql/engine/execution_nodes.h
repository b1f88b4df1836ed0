#pragma once

// The plan nodes that carry a resolved query to the keel server:
// `QueryExecutorLogicalPlan` (the whole logical plan of a resolved query),
// planned by `QueryExecutorPlanner` (inside `CustomQueryPlanner`, the query
// planner of a session's execution context) into `QueryExecutorPlan`, whose
// stream calls the QueryExecutor on its first poll.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrow/type.h"
#include "context/context.h"
#include "hearth/execution/execution_plan.h"
#include "hearth/execution/planner.h"
#include "hearth/logical_plan.h"
#include "sql/engine/query_executor.h"

namespace quayside::sql::engine {

class QueryExecutorLogicalPlan final : public hearth::UserDefinedLogicalNode {
 public:
  // Fails when the plan schema cannot be built from the (de-duplicated)
  // Arrow schema.
  static hearth::Result<std::shared_ptr<const QueryExecutorLogicalPlan>> make(std::string sql,
                                                                              const arrow::SchemaPtr& schema,
                                                                              QueryExecutorPtr executor,
                                                                              context::SqlRequestContext request);
  // Repeated names become "{name}__{n}" with n counting from 2.
  static arrow::SchemaPtr deduplicate_field_names(const arrow::SchemaPtr& schema);

  const std::string& sql() const { return sql_; }
  const QueryExecutorPtr& executor() const { return executor_; }
  const context::SqlRequestContext& request() const { return request_; }

  std::string name() const override { return "QueryExecutorLogicalPlan"; }
  std::vector<hearth::LogicalPlanPtr> inputs() const override { return {}; }
  hearth::QualifiedSchemaPtr schema() const override { return schema_; }
  std::vector<hearth::ExprPtr> expressions() const override { return {}; }
  std::string explain_text() const override;
  hearth::Result<std::shared_ptr<const hearth::UserDefinedLogicalNode>> with_exprs_and_inputs(
      std::vector<hearth::ExprPtr> exprs, std::vector<hearth::LogicalPlanPtr> inputs) const override;
  bool equals(const hearth::UserDefinedLogicalNode& other) const override;
  size_t hash() const override;
  std::optional<int> partial_compare(const hearth::UserDefinedLogicalNode& other) const override;
  std::vector<hearth::Column> prevent_predicate_push_down_columns() const override;
  std::string debug_string() const override;

  QueryExecutorLogicalPlan(std::string sql, hearth::QualifiedSchemaPtr schema, QueryExecutorPtr executor,
                           context::SqlRequestContext request)
      : sql_(std::move(sql)), schema_(std::move(schema)), executor_(std::move(executor)), request_(std::move(request)) {}

 private:
  std::string sql_;
  hearth::QualifiedSchemaPtr schema_;
  QueryExecutorPtr executor_;
  context::SqlRequestContext request_;
};

class QueryExecutorPlan final : public hearth::ExecutionPlan,
                                public std::enable_shared_from_this<QueryExecutorPlan> {
 public:
  QueryExecutorPlan(std::string sql, arrow::SchemaPtr schema, QueryExecutorPtr executor,
                    context::SqlRequestContext request);

  const std::string& sql() const { return sql_; }
  const context::SqlRequestContext& request() const { return request_; }

  std::string name() const override { return "QueryExecutorPlan"; }
  std::string display() const override;
  const hearth::PlanProperties& properties() const override { return properties_; }
  std::vector<hearth::ExecutionPlanPtr> children() const override { return {}; }
  hearth::Result<hearth::ExecutionPlanPtr> with_new_children(
      std::vector<hearth::ExecutionPlanPtr> children) const override;
  // Partition 0 only. Nothing is sent before the stream is first pulled.
  hearth::Result<hearth::RecordBatchStreamPtr> execute(size_t partition,
                                                       hearth::TaskContextPtr context) const override;
  std::string debug_string() const;

 private:
  std::string sql_;
  arrow::SchemaPtr schema_;
  QueryExecutorPtr executor_;
  hearth::PlanProperties properties_;
  context::SqlRequestContext request_;
};

class QueryExecutorPlanner final : public hearth::ExtensionPlanner {
 public:
  hearth::Result<std::optional<hearth::ExecutionPlanPtr>> plan_extension(
      const hearth::PhysicalPlanner& planner, const hearth::UserDefinedLogicalNode& node,
      const std::vector<hearth::LogicalPlanPtr>& logical_inputs,
      const std::vector<hearth::ExecutionPlanPtr>& physical_inputs, const hearth::SessionState& state) const override;
};

class CustomQueryPlanner final : public hearth::QueryPlanner {
 public:
  CustomQueryPlanner();
  hearth::Result<hearth::ExecutionPlanPtr> create_physical_plan(const hearth::LogicalPlanPtr& plan,
                                                                const hearth::SessionState& state) const override;
  size_t extension_planners_count() const { return planner_.extension_planner_count(); }
  std::string debug_string() const;

 private:
  hearth::DefaultQueryPlanner planner_;
};

// Brings a batch to the declared result schema: a batch whose columns have
// the declared types is relabelled (names, nullability and metadata come
// from the declared schema); a different column count or type is an
// execution error.
hearth::Result<arrow::RecordBatchPtr> conform_batch(const arrow::RecordBatchPtr& batch,
                                                    const arrow::SchemaPtr& declared);

}  // namespace quayside::sql::engine
