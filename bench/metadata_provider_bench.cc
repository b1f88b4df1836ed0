// The provider's hot paths: building a layer model from its files (done on
// every full answer) and the cache lookup of a revalidated call.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "metadata/domain/registry.h"
#include "metadata/provider/builder/layer_builder.h"
#include "metadata/provider/conversion/platform_filter_dialect.h"

namespace quayside::metadata {
namespace {

// Reads nothing: the generated layers have no tarn blocks.
class NoReader final : public MetadataReader {
 public:
  Result<std::vector<MetadataLayerSummary>, MetadataProviderError> read_project_layers(
      const context::Context&, const std::string&, const std::optional<std::string>&) override {
    return Err(MetadataProviderError::Internal{"unused"});
  }
  Result<LayerInfoOutcome, MetadataProviderError> read_layer_info(const context::Context&,
                                                                  const context::LayerReference&,
                                                                  const std::optional<std::string>&) override {
    return Err(MetadataProviderError::Internal{"unused"});
  }
  Result<TarnBlockTarget, MetadataProviderError> resolve_tarn_block(const context::Context&,
                                                                    const context::LayerReference&,
                                                                    const std::string&, const std::string&) override {
    return Err(MetadataProviderError::Internal{"unused"});
  }
};

// `entities` entities of 10 dimensions and 4 measures, each joined to the
// next, spread over files of 20 entities, plus one template-based domain.
LayerInfo generated_layer(int entities) {
  LayerInfo info;
  info.name = "bench";
  info.label = "Bench";
  info.version = "1";
  info.platform = "postgres";
  std::string content;
  for (int i = 0; i < entities; ++i) {
    const std::string name = "e" + std::to_string(i);
    content += "entity \"" + name + "\" {\n  table_name = \"t" + std::to_string(i) + "\"\n  primary_key = [\"d0\"]\n";
    for (int d = 0; d < 10; ++d) {
      content += "  dimension \"d" + std::to_string(d) + "\" {\n    type = \"text\"\n    expr = \"c" +
                 std::to_string(d) + "\"\n  }\n";
    }
    for (int m = 0; m < 4; ++m) {
      content += "  measure \"m" + std::to_string(m) + "\" {\n    type = \"decimal\"\n    expr = \"a" +
                 std::to_string(m) + "\"\n    aggregation_type = \"sum\"\n  }\n";
    }
    const std::string next = "e" + std::to_string((i + 1) % entities);
    content += "  relationship \"next\" {\n    type = \"many_to_one\"\n    expr = \"" + name + ".d1 = " + next +
               ".d0\"\n  }\n}\n";
    if (i % 20 == 19 || i + 1 == entities) {
      info.files.push_back(LayerFile{"models/part" + std::to_string(i / 20) + ".smdl", std::move(content)});
      content.clear();
    }
  }
  info.files.push_back(LayerFile{
      "domains.smdl",
      "domain_template \"by_code\" {\n  parameter \"code\" {\n    type = \"text\"\n  }\n  entity \"e0\" {}\n"
      "  filter \"f\" {\n    expr = \"e0.d2 = ${code} AND e0.d3 = ${connection.params.region}\"\n  }\n}\n"
      "domain \"emea\" {\n  template = \"by_code\"\n  values = {\n    code = \"EMEA\"\n  }\n}\n"});
  return info;
}

void BM_BuildLayer(benchmark::State& state) {
  const LayerInfo info = generated_layer(static_cast<int>(state.range(0)));
  SmdlLayerBuilder builder([](std::string_view text, BytePos base) { return smdl::SmdlFile::parse(text, base); },
                           platform_filter_dialects());
  NoReader reader;
  const auto context = context::Context::create();
  const context::LayerReference layer{"bench", "bench", std::nullopt};
  for (auto _ : state) {
    auto loaded = builder.build(context, layer, info, reader);
    if (!loaded) state.SkipWithError(loaded.error().to_string().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildLayer)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// `entities` entities of 20 fields (14 dimensions, one of them reading a
// related entity, and 6 measures) with two relationships each, in files of
// 20 entities, plus a domain with a row filter: the shape of a large layer.
LayerInfo wide_layer(int entities) {
  LayerInfo info;
  info.name = "wide";
  info.label = "Wide";
  info.version = "1";
  info.platform = "postgres";
  auto name_of = [entities](int i) { return "e" + std::to_string(i % entities); };
  std::string content;
  for (int i = 0; i < entities; ++i) {
    const std::string name = name_of(i);
    content += "entity \"" + name + "\" {\n  table_name = \"t" + std::to_string(i) + "\"\n  primary_key = [\"d0\"]\n";
    for (int d = 0; d < 13; ++d) {
      content += "  dimension \"d" + std::to_string(d) + "\" {\n    type = \"" + (d % 3 == 0 ? "integer" : "text") +
                 "\"\n    expr = \"c" + std::to_string(d) + "\"\n  }\n";
    }
    content += "  dimension \"related_d2\" {\n    type = \"text\"\n    expr = \"" + name_of(i + 7) + ".d2\"\n  }\n";
    for (int m = 0; m < 6; ++m) {
      content += "  measure \"m" + std::to_string(m) + "\" {\n    type = \"decimal\"\n    expr = \"a" +
                 std::to_string(m) + "\"\n    aggregation_type = \"sum\"\n  }\n";
    }
    for (int r = 1; r <= 2; ++r) {
      const std::string target = name_of(i + r * 7);
      content += "  relationship \"r" + std::to_string(r) + "\" {\n    type = \"many_to_one\"\n    expr = \"" + name +
                 ".d" + std::to_string(r) + " = " + target + ".d0\"\n  }\n";
    }
    content += "}\n";
    if (i % 20 == 19 || i + 1 == entities) {
      info.files.push_back(LayerFile{"models/part" + std::to_string(i / 20) + ".smdl", std::move(content)});
      content.clear();
    }
  }
  info.files.push_back(LayerFile{"domains.smdl",
                                 "domain \"emea\" {\n  entity \"e0\" {}\n  entity \"e7\" {}\n"
                                 "  filter \"f\" {\n    expr = \"e7.d2 = 'EMEA'\"\n  }\n}\n"});
  return info;
}

// One full answer's model work: the layer built from its files, then the
// scope registry resolved over it.
void BM_BuildLayerAndScopeRegistry(benchmark::State& state) {
  const LayerInfo info = wide_layer(static_cast<int>(state.range(0)));
  SmdlLayerBuilder builder([](std::string_view text, BytePos base) { return smdl::SmdlFile::parse(text, base); },
                           platform_filter_dialects());
  NoReader reader;
  const auto context = context::Context::create();
  const context::LayerReference layer{"wide", "wide", std::nullopt};
  for (auto _ : state) {
    auto loaded = builder.build(context, layer, info, reader);
    if (!loaded) {
      state.SkipWithError(loaded.error().to_string().c_str());
      break;
    }
    auto registry = domain::ScopeRegistry::build(loaded->metadata);
    if (!registry.ok()) {
      state.SkipWithError(registry.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(registry->scopes().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildLayerAndScopeRegistry)->Arg(1000)->Unit(benchmark::kMillisecond);

// A 304 answer's cache work: build the caller's key (a token digest) and
// look the entry up.
void BM_CacheLookupByToken(benchmark::State& state) {
  auto cache = MetadataCache::with_max_entries(1000);
  auto model = std::make_shared<const Metadata>("1", "l", "L", "main", "postgres", std::vector<Entity>{},
                                                std::vector<DomainDefinition>{}, std::vector<DomainTemplateDefinition>{},
                                                std::make_shared<SourceMap>());
  auto context = context::Context::create();
  context.auth_token = std::string(900, 't');
  const context::LayerReference layer{"bench", "bench", std::nullopt};
  cache.insert(context, layer, CachedMetadata{"\"etag\"", model});
  for (auto _ : state) {
    auto found = cache.get(context, layer);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CacheLookupByToken);

}  // namespace
}  // namespace quayside::metadata
