// Building the scope registry (expression environment, semantic graph,
// domains) for a generated layer of 1,000 entities with 20 fields each
// (12 dimensions, one of them reading a related entity, 6 measures,
// 2 relationships) and 20 domains of 10 entities with one row filter each.
// The layer build from its files and the registry together are timed by
// BM_BuildLayerAndScopeRegistry in metadata_provider_bench.cc.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "metadata/domain/registry.h"

namespace quayside::metadata::domain {
namespace {

constexpr int kEntities = 1000;
constexpr int kDomains = 20;

std::string entity_name(int i) { return "entity_" + std::to_string(i % kEntities); }

Entity generated_entity(int i) {
  Entity e;
  e.name = entity_name(i);
  e.source = EntitySource{EntitySource::Table{"warehouse", "t_" + std::to_string(i)}};
  e.primary_key = {"id"};
  static const DataType kTypes[] = {DataType::Integer, DataType::Text,     DataType::Decimal,
                                    DataType::Date,    DataType::Datetime, DataType::Boolean};
  Dimension id;
  id.name = "id";
  id.expr = "id";
  id.data_type = DataType::Integer;
  e.dimensions.push_back(id);
  for (int d = 1; d < 11; ++d) {
    Dimension dim;
    dim.name = "d" + std::to_string(d);
    dim.expr = "col_" + std::to_string(d);
    dim.data_type = kTypes[d % 6];
    e.dimensions.push_back(dim);
  }
  Dimension related;
  related.name = "related_name";
  related.expr = entity_name(i + 7) + ".d1";
  related.data_type = DataType::Text;
  e.dimensions.push_back(related);
  static const AggregationType kAggregations[] = {AggregationType::Sum, AggregationType::Count,
                                                  AggregationType::Avg, AggregationType::Min,
                                                  AggregationType::Max,
                                                  AggregationType::CountDistinct};
  for (int m = 0; m < 6; ++m) {
    Measure measure;
    measure.name = "m" + std::to_string(m);
    measure.expr = "amount_" + std::to_string(m);
    measure.aggregation_type = kAggregations[m];
    measure.data_type = DataType::Decimal;
    e.measures.push_back(measure);
  }
  for (int r = 1; r <= 2; ++r) {
    Relationship rel;
    rel.name = "r" + std::to_string(r);
    rel.from_entity = e.name;
    rel.to_entity = entity_name(i + r * 7);
    rel.join_type = JoinType::ManyToOne;
    rel.expr = e.name + ".d" + std::to_string(r) + " = " + rel.to_entity + ".id";
    e.relationships.push_back(rel);
  }
  return e;
}

std::shared_ptr<const Metadata> generated_layer() {
  std::vector<Entity> entities;
  for (int i = 0; i < kEntities; ++i) entities.push_back(generated_entity(i));
  std::vector<DomainDefinition> domains;
  for (int d = 0; d < kDomains; ++d) {
    DomainSource::Inline source;
    const int first = d * 50;
    for (int k = 0; k < 10; ++k) {
      source.entities.push_back(
          DomainEntityRule{entity_name(first + k * 7), FieldSelection{FieldSelection::All{}}, {}});
    }
    source.filters.push_back(DomainFilterDefinition{
        "by_region", entity_name(first + 63) + ".d1 = ${connection.params.region}", {}, {}});
    DomainDefinition domain;
    domain.name = "domain_" + std::to_string(d);
    domain.source = DomainSource{std::move(source)};
    domains.push_back(std::move(domain));
  }
  Metadata m("1", "cat", "Cat", "main", "postgres", std::move(entities), std::move(domains), {},
             std::make_shared<SourceMap>());
  return std::make_shared<const Metadata>(std::move(m).with_connection_parameters(
      {ConnectionParameterDefinition{"region", ParameterValueType::Text, {}}}));
}

void BM_BuildScopeRegistry1000Entities(benchmark::State& state) {
  const std::shared_ptr<const Metadata> layer = generated_layer();
  for (auto _ : state) {
    auto registry = ScopeRegistry::build(layer);
    if (!registry.ok()) {
      state.SkipWithError(registry.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(registry->scopes().size());
  }
}
BENCHMARK(BM_BuildScopeRegistry1000Entities)->Unit(benchmark::kMillisecond);

void BM_BuildSemanticGraph1000Entities(benchmark::State& state) {
  const std::shared_ptr<const Metadata> layer = generated_layer();
  for (auto _ : state) {
    SemanticGraph graph = SemanticGraph::build(*layer, sqlparser::postgres_dialect());
    benchmark::DoNotOptimize(graph.entities().size());
  }
}
BENCHMARK(BM_BuildSemanticGraph1000Entities)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quayside::metadata::domain


namespace quayside::metadata::domain {
namespace {

void BM_BuildExpressionEnvironment1000Entities(benchmark::State& state) {
  const std::shared_ptr<const Metadata> layer = generated_layer();
  for (auto _ : state) {
    auto environment = DomainExpressionEnvironment::create(*layer);
    benchmark::DoNotOptimize(environment.ok());
  }
}
BENCHMARK(BM_BuildExpressionEnvironment1000Entities)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quayside::metadata::domain
