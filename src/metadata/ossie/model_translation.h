#pragma once

// Interchange import, translation of one semantic model: datasets become
// entity records, fields dimensions, relationships relationship blocks on
// their host entity. Nothing fails here; what SMDL cannot hold is dropped,
// counted where the counts say so, and reported.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/ossie/diagnostics.h"
#include "metadata/ossie/document.h"
#include "metadata/ossie/import_rules.h"
#include "metadata/ossie/smdl_write.h"
#include "sqlparser/ast.h"
#include "sqlparser/dialect.h"
#include "util/insertion_ordered_map.h"

namespace quayside::metadata::ossie {

using EntityMap = util::InsertionOrderedMap<EntityOut>;

// What metric translation needs to know of the entities of one model.
struct ModelIndex {
  const sqlparser::Dialect* dialect = nullptr;
  // The only entity, when the model produced exactly one.
  std::optional<std::string> index_anchor;
  // Dimension name to the entities that have it, in entity order.
  std::map<std::string, std::vector<std::string>> dimension_owners;
  std::set<std::string> entity_names;
  // Entities linked by a relationship; symmetric, never the entity itself.
  std::map<std::string, std::set<std::string>> adjacency;
};

struct ModelTranslation {
  EntityMap entities;
  ModelIndex index;
};

// Translates datasets, fields and relationships and builds the index that
// metric translation reads. `model_name` goes on diagnostics only when the
// document holds several models.
ModelTranslation translate_model(const SemanticModel& model, std::optional<std::string_view> model_name,
                                 std::string_view platform, const sqlparser::Dialect& dialect, ImportCounts& counts,
                                 std::vector<Diagnostic>& diagnostics);

// "from.c1 = to.d1 AND ..." over the column arrays, as written.
std::string equality_expr(const Relationship& relationship);

using SkippedFields = std::map<std::string, std::set<std::string>>;

// The first problem of a vendor join condition, or none.
std::optional<std::string> validate_join_expr(const sqlparser::Expr& join, const Relationship& relationship,
                                              const EntityMap& entities, const SkippedFields& skipped);

// Entity names that qualify two-part column references of `join`.
std::set<std::string> relationship_adjacency(const sqlparser::Expr& join, const EntityMap& entities);

}  // namespace quayside::metadata::ossie
