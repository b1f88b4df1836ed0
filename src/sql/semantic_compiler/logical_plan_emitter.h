#pragma once

// The small builders through which the compiler makes its output plan
// nodes, the table source behind every physical table scan, and the split of
// a relationship condition into equality keys and a residual filter.

#include <optional>
#include <string>
#include <vector>

#include "arrow/type.h"
#include "hearth/logical_plan.h"

namespace quayside::sql::semantic_compiler {

// Stands behind a physical table scan; such scans are only written as SQL,
// never run locally.
class PhysicalTableProvider final : public hearth::TableSource {
 public:
  explicit PhysicalTableProvider(arrow::SchemaPtr schema) : schema_(std::move(schema)) {}
  arrow::SchemaPtr schema() const override { return schema_; }
  hearth::TableType table_type() const override { return hearth::TableType::View; }
  // Always the internal error "LogicalPlanEmitter does not scan physical providers".
  hearth::Status scan() const;

 private:
  arrow::SchemaPtr schema_;
};

struct JoinKeys {
  std::vector<hearth::ExprPtr> left;
  std::vector<hearth::ExprPtr> right;
  hearth::ExprPtr filter;  // may be null
};

// Column = column conjuncts become keys in the order written; everything
// else is the residual filter (left-deep AND).
hearth::Result<JoinKeys> extract_join_keys_and_filter(const hearth::ExprPtr& condition);

namespace emitter {
hearth::Result<hearth::LogicalPlanPtr> emit_join(hearth::LogicalPlanPtr left, hearth::LogicalPlanPtr right,
                                                 hearth::JoinType type, JoinKeys keys);
hearth::Result<hearth::LogicalPlanPtr> emit_alias(hearth::LogicalPlanPtr plan, const std::string& alias);
hearth::Result<hearth::LogicalPlanPtr> emit_projection(hearth::LogicalPlanPtr plan, std::vector<hearth::ExprPtr> exprs);
hearth::Result<hearth::LogicalPlanPtr> emit_query_entity_plan(const std::string& entity_name, std::string query_sql,
                                                              hearth::QualifiedSchemaPtr schema);
hearth::Result<hearth::LogicalPlanPtr> emit_physical_table_scan(hearth::TableReference table,
                                                                std::vector<arrow::FieldPtr> fields);
}  // namespace emitter

}  // namespace quayside::sql::semantic_compiler
