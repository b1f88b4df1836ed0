#pragma once

// The values the compiler stages hand to one another: entity and field
// references, what compiled expressions need from the scans, the alias rule
// for columns carried from one entity's scan to another, and the registry of
// execution sources. Plain values, ordered by their texts as byte strings.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hearth/error.h"
#include "metadata/model.h"

namespace quayside::sql::semantic_compiler {

using EntityRef = std::string;

struct FieldRef {
  EntityRef entity;
  std::string field;

  // FieldRef { entity: "orders", field: "total" }
  std::string debug_string() const;
  auto operator<=>(const FieldRef&) const = default;
  bool operator==(const FieldRef&) const = default;
};

struct JoinRequirement {
  std::string left;
  std::string right;
  uint8_t kind = 0;
  auto operator<=>(const JoinRequirement&) const = default;
  bool operator==(const JoinRequirement&) const = default;
};

struct PassThroughKey {
  std::string entity;         // the consuming entity
  std::string target_entity;  // whose field is carried
  std::string field;
  auto operator<=>(const PassThroughKey&) const = default;
  bool operator==(const PassThroughKey&) const = default;
};

struct PassThroughSpec {
  std::string entity;  // the entity whose plan carries the column
  FieldRef field;
  std::string alias;
  bool operator==(const PassThroughSpec&) const = default;
};

using ExecutionSourceId = std::string;

struct Requirements {
  std::map<EntityRef, std::set<std::string>> physical_columns;
  std::map<EntityRef, std::set<std::string>> entity_fields;
  std::set<JoinRequirement> joins;
  std::map<PassThroughKey, PassThroughSpec> pass_throughs;
  std::set<ExecutionSourceId> sources;

  // Unions `other` into this set; a pass-through key present in both keeps
  // the PassThroughSpec merged last.
  void merge(const Requirements& other);
  void merge(Requirements&& other);
  bool empty() const {
    return physical_columns.empty() && entity_fields.empty() && joins.empty() && pass_throughs.empty() &&
           sources.empty();
  }
  bool operator==(const Requirements&) const = default;
};

struct ExecutionSource {
  ExecutionSourceId id;
  std::string platform;
  bool supports_joins = true;
  bool supports_aggregates = true;
  bool supports_subqueries = true;
  bool supports_windows = true;
};

struct SourceBinding {
  std::string entity;
  ExecutionSourceId source;
  std::optional<metadata::EntitySource> entity_source;
};

struct SourceRegistry {
  std::map<ExecutionSourceId, ExecutionSource> sources;
  std::map<EntityRef, SourceBinding> bindings;

  // One source, "default:{platform}", running every entity of the layer.
  static SourceRegistry single_source(const metadata::Metadata& metadata);
};

// Checks that passed, kept across a rule's compilations so a warm query
// skips them: each check depends only on the rule's fixed inputs (model,
// graph, platform) and on the names it is asked about, which form the key
// (an entity and a measure, or a query's whole list of fields). Only passes
// are kept, so a failing check runs again and gives its own error. Shared by
// sessions, hence the mutex; a full set starts over.
class PassedChecks {
 public:
  using Names = std::vector<std::string_view>;
  bool contains(const Names& names) const;
  void insert(const Names& names) const;

 private:
  // Shorter lists first, then name by name with one three-way comparison
  // each: a lookup meets few lists of its own length.
  struct Less {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      if (a.size() != b.size()) return a.size() < b.size();
      for (size_t i = 0; i < a.size(); ++i) {
        int order = std::string_view(a[i]).compare(std::string_view(b[i]));
        if (order != 0) return order < 0;
      }
      return false;
    }
  };
  static constexpr size_t kMaxEntries = 4096;
  mutable std::mutex mutex_;
  mutable std::set<std::vector<std::string>, Less> passed_;
};

namespace aliases {
// "__ce_{len}_{entity}_{len}_{field}": the lengths keep the alias unique
// when names contain underscores.
std::string pass_through(const FieldRef& field);
}  // namespace aliases

namespace errors {
hearth::HearthError measure_not_found(const std::string& entity, const std::string& measure);
}  // namespace errors

// Model lookups by exact name, first in model order.
const metadata::Dimension* find_dimension(const metadata::Entity& entity, std::string_view name);
const metadata::Measure* find_measure(const metadata::Entity& entity, std::string_view name);

// The physical table of an entity: its own table or a resolved tarn block.
struct PhysicalTable {
  std::optional<std::string> schema;
  std::string table;
};
std::optional<PhysicalTable> physical_table_of(const metadata::Entity& entity);

// Debug forms used in messages: {"a", "b"} and ["a", "b"].
std::string debug_set(const std::set<std::string>& names);
std::string debug_list(const std::vector<std::string>& names);

}  // namespace quayside::sql::semantic_compiler
