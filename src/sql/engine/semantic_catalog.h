#pragma once

// The semantic catalog: what a SQL client sees of a layer. One catalog per
// layer, one schema per scope the caller is granted, one table per entity
// with at least one exposed field, one nullable column per exposed
// dimension (first) and measure. Its tables exist for planning only: the
// semantic compiler replaces every scan of them before anything runs.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "arrow/type.h"
#include "error/semantic_error.h"
#include "hearth/catalog.h"
#include "hearth/logical_plan.h"
#include "metadata/domain/registry.h"
#include "metadata/model.h"
#include "util/result.h"

namespace quayside::sql::engine {

// The metadata key that carries a column's model data type.
inline constexpr std::string_view kSmdlTypeKey = "semantic:smdl_type";

// The engine table source of one entity in one scope.
class EntityDataSource final : public hearth::TableSource {
 public:
  explicit EntityDataSource(arrow::SchemaPtr schema) : schema_(std::move(schema)) {}

  // The entity's columns that the scope's field map exposes.
  static hearth::Result<std::shared_ptr<const EntityDataSource>> with_visibility(
      const metadata::Entity& entity, const metadata::domain::EntityVisibility& visibility);

  arrow::SchemaPtr schema() const override { return schema_; }
  hearth::TableType table_type() const override { return hearth::TableType::Base; }
  // Entity tables never run: the compiler must have replaced the scan.
  hearth::Status scan() const;
  std::string debug_string() const;

 private:
  arrow::SchemaPtr schema_;
};

// The exposed dimensions, then the exposed measures, as columns.
arrow::SchemaPtr create_schema_with_visibility(const metadata::Entity& entity,
                                               const metadata::domain::EntityVisibility& visibility);

// The Arrow type a model data type is read as.
arrow::DataTypePtr arrow_type_for(metadata::DataType type);
// A measure's Arrow type: count and count distinct are Int64, avg Float64,
// any other aggregation follows the declared data type.
arrow::DataTypePtr measure_arrow_type(const metadata::Measure& measure);

arrow::FieldPtr create_dimension_field(const metadata::Dimension& dimension);
arrow::FieldPtr create_measure_field(const metadata::Measure& measure);

// "comment" and "ARROW:FLIGHT:SQL:REMARKS" with the remark, plus the Flight
// SQL precision of the type where it has one.
arrow::Metadata field_metadata(const arrow::DataType& type, const std::string& remark);
// The Flight SQL precision of an Arrow type, if it has one.
std::optional<int> flight_sql_precision(const arrow::DataType& type);
// "[KIND: label] description", with blank parts left out.
std::string format_remarks(std::string_view kind, const std::optional<std::string>& label,
                           const std::optional<std::string>& description);
// {"semantic:smdl_type": "integer" | "float" | ... | "boolean"}.
arrow::Metadata smdl_type_metadata(metadata::DataType type);

// The catalog of the scopes the grants admit, in registry order.
Result<hearth::CatalogProviderPtr, error::SemanticError> visible_catalog(
    const metadata::domain::ScopeRegistry& registry, const metadata::GrantedDomains& granted);

// The entity table a scan reads, when it reads one.
const EntityDataSource* entity_source_of(const hearth::TableScan& scan);

}  // namespace quayside::sql::engine
