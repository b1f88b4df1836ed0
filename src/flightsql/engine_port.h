#pragma once

// What the Flight SQL service needs of the engine: sessions over a layer
// and the catalog browsing of a project. The engine layer implements it
// (see engine_adapter.h); tests put small fakes in its place.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow/type.h"
#include "context/context.h"
#include "context/layer_reference.h"
#include "error/semantic_error.h"
#include "hearth/catalog.h"
#include "hearth/error.h"
#include "hearth/execution/execution_plan.h"
#include "hearth/table_reference.h"
#include "hearth/tree_node.h"
#include "util/result.h"

namespace quayside::flightsql {

template <typename T>
using SemanticResult = Result<T, error::SemanticError>;

struct ResolvedQuery {
  std::string sql;  // warehouse SQL
  arrow::SchemaPtr schema;
};

// One query-engine session over a layer and the caller's scope. Calls block
// the calling thread (they may talk to the keel server).
class FlightSession {
 public:
  virtual ~FlightSession() = default;

  // The layer model's catalog name (also the session's default catalog).
  virtual const std::string& catalog_name() const = 0;
  // The scope the session was resolved to (its default schema).
  virtual const std::string& scope_name() const = 0;
  virtual const std::optional<std::string>& tenant() const = 0;
  // Connection parameters as name and canonical text.
  virtual std::map<std::string, std::string> canonical_connection_params() const = 0;

  // The tables one statement names, parsed in the session's dialect.
  virtual hearth::Result<std::vector<hearth::TableReference>> table_references(std::string_view sql) const = 0;
  // Plans and analyzes the statement; the type of each placeholder (absent
  // where none could be inferred), by placeholder name.
  virtual hearth::Result<std::vector<std::pair<std::string, arrow::DataTypePtr>>> placeholder_types(
      std::string_view sql) const = 0;

  // Warehouse SQL and result schema; `params` stand in for placeholders.
  virtual SemanticResult<ResolvedQuery> resolve_query(std::string_view sql,
                                                      const std::optional<hearth::ParamValues>& params) = 0;
  virtual SemanticResult<std::string> generate_sql_with_params(std::string_view sql,
                                                               const std::optional<hearth::ParamValues>& params) = 0;
  virtual SemanticResult<hearth::RecordBatchStreamPtr> execute_resolved(const std::string& sql,
                                                                        const arrow::SchemaPtr& schema) = 0;
};

struct LayerSummary {
  std::string id;
  std::string label;
  bool is_default = false;
};

struct BrowsedCatalog {
  std::string name;
  hearth::CatalogProviderPtr catalog;
};

class FlightEngine {
 public:
  virtual ~FlightEngine() = default;
  virtual SemanticResult<std::unique_ptr<FlightSession>> create_session(context::Context context,
                                                                        context::LayerReference layer) = 0;
  virtual SemanticResult<std::vector<LayerSummary>> list_project_layers(const context::Context& context,
                                                                        const context::LayerReference& layer) = 0;
  // Sorted by catalog name.
  virtual SemanticResult<std::vector<BrowsedCatalog>> browse_catalogs(const context::Context& context,
                                                                      const context::LayerReference& layer,
                                                                      const std::optional<std::string>& catalog) = 0;
};

}  // namespace quayside::flightsql
