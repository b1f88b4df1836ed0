/*
 * Builds the catalog that SQL names are resolved against, limited to what the caller's granted
 * domains expose. visible_catalog makes one schema per granted scope and one table per entity with
 * an exposed field; each table is an EntityDataSource whose Arrow schema comes from
 * create_schema_with_visibility. The columns carry their remarks, precision and declared type as
 * field metadata. These tables describe columns and hold no rows: scanning one is an error, and
 * entity_source_of recovers the source from a plan's scan so that it can be recognised.
 */
#include "sql/engine/semantic_catalog.h"

#include <fmt/format.h>

#include "error/engine_error.h"
#include "util/ascii.h"

namespace quayside::sql::engine {

namespace {

// Absent, empty and whitespace-only text all count as blank. Callers rely on the absent case: a
// false result means the optional can be dereferenced.
bool is_blank(const std::optional<std::string>& text) {
  if (!text) return true;
  for (char c : *text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// A field without an entry in the visibility map counts as hidden, so exposure has to be stated
// explicitly.
bool is_exposed(const metadata::domain::EntityVisibility& visibility, const std::string& field) {
  const auto* found = visibility.fields.find(field);
  return found != nullptr && *found == metadata::domain::FieldVisibility::Exposed;
}

arrow::FieldPtr make_column(const std::string& name, arrow::DataTypePtr type, std::string_view kind,
                            const std::optional<std::string>& label, const std::optional<std::string>& description,
                            metadata::DataType declared) {
  // Has to happen before `type` is moved into the field below, since the precision is derived from
  // it.
  arrow::Metadata meta = field_metadata(*type, format_remarks(kind, label, description));
  // The declared type is written last and replaces an entry of the same key. It comes from the
  // model, not from the Arrow type, so the two may differ, as for a count over a text column.
  for (auto& [key, value] : smdl_type_metadata(declared)) meta.insert_or_assign(key, value);
  return arrow::field(name, std::move(type), true, std::move(meta));
}

}  // namespace

arrow::DataTypePtr arrow_type_for(metadata::DataType type) {
  using metadata::DataType;
  switch (type) {
    case DataType::Integer:
      return arrow::int64();
    case DataType::Float:
    case DataType::Number:
      return arrow::float64();
    case DataType::Decimal:
      // 38 digits in total with 10 after the point, which leaves 28 before it. The model's type
      // carries no precision of its own here, so every decimal gets this one.
      return arrow::decimal128(38, 10);
    case DataType::Text:
      return arrow::utf8();
    case DataType::Date:
      return arrow::date32();
    case DataType::Datetime:
      return arrow::timestamp(arrow::TimeUnit::Nanosecond);
    case DataType::Boolean:
      return arrow::boolean();
  }
  // The switch has no default, which lets a compiler warn when an enumerator is added without a
  // case. This return covers values that match none.
  return arrow::utf8();
}

// The aggregation decides before the declared type does: counts are int64 and averages float64
// even if the measure is declared as Decimal. Other aggregations, and measures without one, follow
// the declared type.
arrow::DataTypePtr measure_arrow_type(const metadata::Measure& measure) {
  using metadata::AggregationType;
  if (measure.aggregation_type) {
    switch (*measure.aggregation_type) {
      case AggregationType::Count:
      case AggregationType::CountDistinct:
        return arrow::int64();
      case AggregationType::Avg:
        return arrow::float64();
      default:
        break;
    }
  }
  return arrow_type_for(measure.data_type);
}

// An empty result means that no precision entry is written for the column. Decimals report their
// own precision, so a column declared Decimal, mapped to decimal128(38, 10), reports 38.
std::optional<int> flight_sql_precision(const arrow::DataType& type) {
  using arrow::TypeId;
  switch (type.id()) {
    case TypeId::Boolean:
      return 1;
    case TypeId::Int8:
    case TypeId::UInt8:
      return 3;
    case TypeId::Int16:
    case TypeId::UInt16:
      return 5;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Date32:
    case TypeId::Date64:
      return 10;
    case TypeId::Int64:
    case TypeId::UInt64:
      return 19;
    case TypeId::Float16:
    case TypeId::Float32:
      return 7;
    case TypeId::Float64:
      return 15;
    case TypeId::Timestamp:
      return 23;
    case TypeId::Time32:
    case TypeId::Time64:
      return 8;
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return 65535;
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return type.precision();
    default:
      return std::nullopt;
  }
}

arrow::Metadata field_metadata(const arrow::DataType& type, const std::string& remark) {
  arrow::Metadata meta;
  meta.emplace("comment", remark);
  // The same remark goes under two keys: a plain "comment" and the key that Flight SQL clients
  // look up.
  meta.emplace("ARROW:FLIGHT:SQL:REMARKS", remark);
  if (auto precision = flight_sql_precision(type)) meta.emplace("ARROW:FLIGHT:SQL:PRECISION", std::to_string(*precision));
  return meta;
}

// Kind "MEASURE", label "Revenue" and description "Net of tax" give "[MEASURE: Revenue] Net of
// tax". With both blank the result is "[MEASURE]", so the remark is never empty.
std::string format_remarks(std::string_view kind, const std::optional<std::string>& label,
                           const std::optional<std::string>& description) {
  std::string text = is_blank(label) ? fmt::format("[{}]", kind) : fmt::format("[{}: {}]", kind, *label);
  if (!is_blank(description)) text = fmt::format("{} {}", text, *description);
  return text;
}

arrow::Metadata smdl_type_metadata(metadata::DataType type) {
  std::string name(metadata::debug_name(type));
  for (char& c : name) {
    // Lowercases ASCII letters by hand, so the stored name does not depend on the process locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return arrow::Metadata{{std::string(kSmdlTypeKey), name}};
}

arrow::FieldPtr create_dimension_field(const metadata::Dimension& dimension) {
  return make_column(dimension.name, arrow_type_for(dimension.data_type), "DIMENSION", dimension.label,
                     dimension.description, dimension.data_type);
}

arrow::FieldPtr create_measure_field(const metadata::Measure& measure) {
  return make_column(measure.name, measure_arrow_type(measure), "MEASURE", measure.label, measure.description,
                     measure.data_type);
}

// Exposed dimensions come first, then exposed measures, each group in the entity's own order; this
// fixes the column order of the table. Hidden fields are left out entirely, so a query cannot
// resolve them by name.
arrow::SchemaPtr create_schema_with_visibility(const metadata::Entity& entity,
                                               const metadata::domain::EntityVisibility& visibility) {
  std::vector<arrow::FieldPtr> fields;
  for (const auto& dimension : entity.dimensions) {
    if (is_exposed(visibility, dimension.name)) fields.push_back(create_dimension_field(dimension));
  }
  for (const auto& measure : entity.measures) {
    if (is_exposed(visibility, measure.name)) fields.push_back(create_measure_field(measure));
  }
  return arrow::schema(std::move(fields));
}

hearth::Result<std::shared_ptr<const EntityDataSource>> EntityDataSource::with_visibility(
    const metadata::Entity& entity, const metadata::domain::EntityVisibility& visibility) {
  return std::make_shared<const EntityDataSource>(create_schema_with_visibility(entity, visibility));
}

// Fails on purpose: the source exists for name resolution and planning, and a scan that reaches
// this point means it was not replaced in the logical plan.
hearth::Status EntityDataSource::scan() const {
  return hearth::internal_err("EntityDataSource should be replaced before physical planning");
}

std::string EntityDataSource::debug_string() const {
  return fmt::format("EntityDataSource {{ schema: {} }}", schema_->to_string());
}

Result<hearth::CatalogProviderPtr, error::SemanticError> visible_catalog(
    const metadata::domain::ScopeRegistry& registry, const metadata::GrantedDomains& granted) {
  auto catalog = std::make_shared<hearth::MemoryCatalogProvider>();
  const auto& model = *registry.metadata();
  for (const auto& [scope_name, scope] : registry.scopes()) {
    // A scope that is not granted is skipped without an error, so to the caller it looks like a
    // schema that does not exist.
    if (!granted.grants(scope_name)) continue;
    auto schema = std::make_shared<hearth::MemorySchemaProvider>();
    // Registered before any table is added, so a granted scope without visible entities still
    // appears, as an empty schema.
    if (auto registered = catalog->register_schema(scope_name, schema); !registered) {
      return Err(error::from_engine_error(std::move(registered).error()));
    }
    for (const auto& [entity_name, visibility] : scope.visibility.entities) {
      // An entity whose fields are all hidden gets no table, so its name is not revealed through
      // one with no columns.
      bool any_exposed = false;
      for (const auto& [field, field_visibility] : visibility.fields) {
        if (field_visibility == metadata::domain::FieldVisibility::Exposed) any_exposed = true;
      }
      if (!any_exposed) continue;
      const metadata::Entity* entity = model.find_entity(entity_name);
      // A visibility entry naming an entity that the model lacks is passed over; the rest of the
      // scope is still built.
      if (entity == nullptr) continue;
      auto source = EntityDataSource::with_visibility(*entity, visibility);
      if (!source) return Err(error::from_engine_error(std::move(source).error()));
      if (auto registered = schema->register_table(entity->name, std::move(source).value()); !registered) {
        return Err(error::from_engine_error(std::move(registered).error()));
      }
    }
  }
  return hearth::CatalogProviderPtr(std::move(catalog));
}

// Gives null when the scan reads from another kind of source, so callers must test the result. The
// pointer is borrowed from the scan's source and must not outlive it.
const EntityDataSource* entity_source_of(const hearth::TableScan& scan) {
  return dynamic_cast<const EntityDataSource*>(scan.source.get());
}

}  // namespace quayside::sql::engine
