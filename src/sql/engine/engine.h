#pragma once

// The Engine: the process-wide entry of the semantic SQL engine. It turns a
// request Context and a LayerReference into a Session (session.h) and
// serves catalog browsing. It holds only the shared MetadataProvider and
// QueryExecutor and may be used from any number of threads at once.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/context.h"
#include "hearth/catalog.h"
#include "metadata/layer_summary.h"
#include "metadata/provider/metadata_provider.h"
#include "sql/engine/query_executor.h"
#include "sql/engine/session.h"

namespace quayside::sql::engine {

class Engine {
 public:
  Engine(std::shared_ptr<const metadata::MetadataProvider> provider, QueryExecutorPtr executor,
         SessionOptions options = {})
      : provider_(std::move(provider)), executor_(std::move(executor)), options_(std::move(options)) {
    // The engine's sessions share the scopes and compiler rules of each layer.
    if (!options_.layer_homes) options_.layer_homes = std::make_shared<LayerHomes>();
  }

  // Loads the layer and builds the session.
  SemanticResult<std::shared_ptr<Session>> create_session(const context::Context& context,
                                                          const context::LayerReference& layer) const;
  SemanticResult<std::shared_ptr<Session>> create_session_from_loaded(const context::Context& context,
                                                                      const context::LayerReference& layer,
                                                                      const metadata::LoadedLayer& loaded) const;

  // The layers of the reference's project, in the order of the answer.
  SemanticResult<std::vector<metadata::MetadataLayerSummary>> list_project_layers(
      const context::Context& context, const context::LayerReference& layer) const;

  // (catalog name, catalog) for the named layer, or every layer of the
  // project, sorted by name, each with the scopes the caller is granted.
  // Left out: layers not found or refused (403, 404, tenant refused), layers
  // the caller's tenant could not query (the session's tenant checks), and
  // layers that fail to build (logged); the others are still listed.
  SemanticResult<std::vector<std::pair<std::string, hearth::CatalogProviderPtr>>> browse_catalogs(
      const context::Context& context, const context::LayerReference& layer,
      const std::optional<std::string>& catalog) const;

  const std::shared_ptr<const metadata::MetadataProvider>& provider() const { return provider_; }
  const QueryExecutorPtr& executor() const { return executor_; }

 private:
  std::shared_ptr<const metadata::MetadataProvider> provider_;
  QueryExecutorPtr executor_;
  SessionOptions options_;
};

}  // namespace quayside::sql::engine
