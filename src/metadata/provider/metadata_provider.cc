#include "metadata/provider/metadata_provider.h"

#include <fmt/format.h>

#include "metadata/provider/log.h"

namespace quayside::metadata {

namespace {

// The located rendering of a model-file error ("file:line:col: message",
// the source line and a caret line), when the builder made one.
const std::optional<std::string>* annotated_rendering(const MetadataProviderError& error) {
  return std::visit(
      [](const auto& payload) -> const std::optional<std::string>* {
        if constexpr (requires { payload.annotated; }) {
          return &payload.annotated;
        } else {
          return nullptr;
        }
      },
      error.payload());
}

}  // namespace

MetadataProvider::MetadataProvider(std::unique_ptr<MetadataReader> reader, MetadataCache cache,
                                   std::unique_ptr<LayerBuilder> builder)
    : reader_(std::move(reader)), cache_(std::move(cache)), builder_(std::move(builder)) {}

Result<LoadedLayer, MetadataProviderError> MetadataProvider::process_layer_info_to_metadata(
    const context::Context& context, const context::LayerReference& layer, const LayerInfo& info) const {
  return builder_->build(context, layer, info, *reader_);
}

Result<LoadedLayer, MetadataProviderError> MetadataProvider::load_layer(
    const context::Context& context, const context::LayerReference& layer) const {
  auto& log = provider_log();
  const std::string reference = layer.to_string();
  log.info("Loading metadata for layer: {} (request_id: {})", reference, context.request_id);

  std::optional<CachedMetadata> cached = cache_.get(context, layer);
  std::optional<std::string> etag;
  if (cached) etag = cached->etag;

  QUAYSIDE_ASSIGN_OR_RETURN(LayerInfoOutcome outcome, reader_->read_layer_info(context, layer, etag));

  if (auto* not_modified = std::get_if<LayerNotModified>(&outcome)) {
    if (!cached) {
      return Err(MetadataProviderError::Internal{fmt::format(
          "Server returned NotModified but no cached data available for layer: {}", reference)});
    }
    ++cache_.counters()->hits;
    log.info("Using cached metadata (304 Not Modified): {} (request_id: {})", reference, context.request_id);
    return LoadedLayer{cached->metadata, std::move(not_modified->tenant_binding),
                       std::move(not_modified->granted_domains)};
  }

  const LayerInfo& info = std::get<LayerModified>(outcome).info;
  auto built = process_layer_info_to_metadata(context, layer, info);
  if (!built) {
    // An operator needs the broken model line, which the caller's status
    // may not show.
    const auto* annotated = annotated_rendering(built.error());
    if (annotated != nullptr && *annotated) {
      log.error("Layer {} failed to build (request_id: {}):\n{}", reference, context.request_id, **annotated);
    } else {
      log.error("Layer {} failed to build (request_id: {}): {}", reference, context.request_id,
                built.error().to_string());
    }
    return Err(std::move(built).error());
  }
  LoadedLayer loaded = std::move(built).value();
  ++cache_.counters()->misses;

  if (!info.etag) {
    ++cache_.counters()->uncacheable;
    log.info("Returning uncached metadata (no ETag): {} (request_id: {})", reference, context.request_id);
  } else if (!cache_.insert(context, layer, CachedMetadata{*info.etag, loaded.metadata})) {
    log.info("Returning uncached metadata (caching disabled): {} (request_id: {})", reference,
             context.request_id);
  } else {
    log.info("Metadata cached with ETag: {} (request_id: {})", reference, context.request_id);
  }
  return loaded;
}

Result<std::shared_ptr<const Metadata>, MetadataProviderError> MetadataProvider::get_metadata(
    const context::Context& context, const context::LayerReference& layer) const {
  QUAYSIDE_ASSIGN_OR_RETURN(LoadedLayer loaded, load_layer(context, layer));
  return std::move(loaded.metadata);
}

Result<std::vector<MetadataLayerSummary>, MetadataProviderError> MetadataProvider::list_project_layers(
    const context::Context& context, const context::LayerReference& layer) const {
  return reader_->read_project_layers(context, layer.project_fqn, layer.project_version);
}

}  // namespace quayside::metadata
