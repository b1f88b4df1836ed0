/*
 * Supplies the operations behind the compiler's value types: merging requirements, building a
 * one-source registry, caching passed checks and looking things up in the model. Most functions
 * depend on their arguments alone; PassedChecks is the exception, with a set that its const
 * methods change under a mutex.
 */
#include "sql/semantic_compiler/records.h"

#include <fmt/format.h>

namespace quayside::sql::semantic_compiler {

namespace {
// Escapes quotes and backslashes only, so a"b becomes "a\"b"; other characters, line breaks
// included, are kept as they are.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
}  // namespace

std::string FieldRef::debug_string() const {
  return "FieldRef { entity: " + quoted(entity) + ", field: " + quoted(field) + " }";
}

void Requirements::merge(const Requirements& other) {
  // Most expressions of a query need nothing: no copy, no walk.
  if (other.empty()) return;
  for (const auto& [entity, names] : other.physical_columns) physical_columns[entity].insert(names.begin(), names.end());
  for (const auto& [entity, names] : other.entity_fields) entity_fields[entity].insert(names.begin(), names.end());
  joins.insert(other.joins.begin(), other.joins.end());
  for (const auto& [key, spec] : other.pass_throughs) pass_throughs.insert_or_assign(key, spec);
  sources.insert(other.sources.begin(), other.sources.end());
}

void Requirements::merge(Requirements&& other) {
  if (other.empty()) return;
  // With nothing to combine, the whole value is taken over instead of being merged map by map.
  if (empty()) {
    *this = std::move(other);
    return;
  }
  // Set merge moves nodes without copying strings and leaves duplicates behind in `other`, whose
  // contents should not be relied on afterwards.
  for (auto& [entity, names] : other.physical_columns) physical_columns[entity].merge(names);
  for (auto& [entity, names] : other.entity_fields) entity_fields[entity].merge(names);
  joins.merge(other.joins);
  // Not map::merge, which would keep the spec already present and break the rule that the last one
  // wins.
  for (auto& [key, spec] : other.pass_throughs) pass_throughs.insert_or_assign(key, std::move(spec));
  sources.merge(other.sources);
}

SourceRegistry SourceRegistry::single_source(const metadata::Metadata& metadata) {
  SourceRegistry registry;
  ExecutionSourceId id = "default:" + metadata.platform();
  registry.sources.emplace(id, ExecutionSource{id, metadata.platform(), true, true, true, true});
  for (const auto& entity : metadata.entities()) {
    // emplace keeps the first binding if two entities share a name.
    registry.bindings.emplace(entity.name, SourceBinding{entity.name, id, entity.source});
  }
  return registry;
}

bool PassedChecks::contains(const Names& names) const {
  std::lock_guard lock(mutex_);
  // The transparent comparator lets a list of views be looked up without building strings.
  return passed_.find(names) != passed_.end();
}

void PassedChecks::insert(const Names& names) const {
  std::lock_guard lock(mutex_);
  // Clearing before the insertion keeps the set at 4096 entries or fewer.
  if (passed_.size() >= kMaxEntries) passed_.clear();
  // Copies the views into strings, as entries outlive the texts the caller's views point to.
  passed_.emplace(names.begin(), names.end());
}

namespace aliases {
std::string pass_through(const FieldRef& field) {
  // Entity "a_b" with field "c" gives __ce_3_a_b_1_c, while "a" with "b_c" gives __ce_1_a_3_b_c;
  // without the lengths both would read __ce_a_b_c. Lengths count bytes.
  return fmt::format("__ce_{}_{}_{}_{}", field.entity.size(), field.entity, field.field.size(), field.field);
}
}  // namespace aliases

namespace errors {
hearth::HearthError measure_not_found(const std::string& entity, const std::string& measure) {
  return hearth::HearthError::plan(fmt::format("Measure '{}' not found in entity '{}'", measure, entity));
}
}  // namespace errors

const metadata::Dimension* find_dimension(const metadata::Entity& entity, std::string_view name) {
  for (const auto& d : entity.dimensions) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

const metadata::Measure* find_measure(const metadata::Entity& entity, std::string_view name) {
  for (const auto& m : entity.measures) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Gives nothing for an entity without a source, for a tarn block not yet resolved, and for other
// kinds of source.
std::optional<PhysicalTable> physical_table_of(const metadata::Entity& entity) {
  if (!entity.source) return std::nullopt;
  if (const auto* table = std::get_if<metadata::EntitySource::Table>(&entity.source->value)) {
    return PhysicalTable{table->schema_name, table->table_name};
  }
  if (const auto* tarn = std::get_if<metadata::EntitySource::TarnBlock>(&entity.source->value)) {
    if (tarn->resolution) {
      if (const auto* resolved = std::get_if<metadata::TarnResolution::Resolved>(&tarn->resolution->value)) {
        return PhysicalTable{resolved->schema_name, resolved->table_name};
      }
    }
  }
  return std::nullopt;
}

std::string debug_set(const std::set<std::string>& names) {
  std::string out = "{";
  bool first = true;
  for (const auto& n : names) {
    if (!first) out += ", ";
    first = false;
    out += quoted(n);
  }
  return out + "}";
}

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out + "]";
}

}  // namespace quayside::sql::semantic_compiler
