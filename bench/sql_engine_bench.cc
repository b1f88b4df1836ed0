// The engine's two costs on every Flight SQL call: building a session over
// a cached layer, and streaming a large answer from the keel server through
// execute_resolved.
//
// The keel server that serves the large answer runs in a forked child
// process, so the peak resident memory reported for the streaming case is
// the reader's own (the whole answer lives only in the child).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "arrow/builder.h"
#include "arrow/ipc/writer.h"
#include "metadata/http_reader/http_metadata_reader.h"
#include "metadata/provider/metadata_provider.h"
#include "sql/engine/engine.h"
#include "sql/engine/http_query_executor.h"
#include "support/keel_server.h"
#include "util/allocator_tuning.h"

namespace quayside::sql::engine {
namespace {

// The server tunes its allocator at start-up (src/bin/quayside_server.cc);
// this process plays the server, so it does the same before any thread
// starts. QUAYSIDE_BENCH_MALLOC_DEFAULTS=1 measures the C library defaults.
const bool allocator_tuned =
    std::getenv("QUAYSIDE_BENCH_MALLOC_DEFAULTS") != nullptr || util::keep_large_allocations_mapped();

constexpr int kBatches = 64;
constexpr int kRowsPerBatch = 65536;

int g_answer_port = 0;
std::size_t g_answer_bytes = 0;

// 20 entities of 10 dimensions and 4 measures, each joined to the next.
std::vector<std::pair<std::string, std::string>> twenty_entities() {
  std::string text;
  for (int e = 0; e < 20; ++e) {
    text += fmt::format("entity \"e{}\" {{\n  table_name = \"t{}\"\n  primary_key = [\"d0\"]\n", e, e);
    for (int d = 0; d < 10; ++d) {
      text += fmt::format("  dimension \"d{}\" {{\n    type = \"{}\"\n    expr = \"c{}\"\n  }}\n", d,
                          d % 2 ? "text" : "integer", d);
    }
    for (int m = 0; m < 4; ++m) {
      text += fmt::format("  measure \"m{}\" {{\n    type = \"decimal\"\n    expr = \"v{}\"\n    aggregation_type = \"sum\"\n  }}\n", m, m);
    }
    if (e + 1 < 20) {
      text += fmt::format("  relationship \"next\" {{\n    type = \"many_to_one\"\n    expr = \"e{}.d0 = e{}.d0\"\n  }}\n", e, e + 1);
    }
    text += "}\n";
  }
  return {{"model.smdl", text}};
}

std::string large_answer() {
  auto schema = arrow::schema({arrow::field("id", arrow::int64()), arrow::field("price", arrow::float64()),
                               arrow::field("name", arrow::utf8())});
  auto writer = arrow::ipc::StreamWriter::open(schema).value();
  for (int b = 0; b < kBatches; ++b) {
    auto ids = arrow::make_builder(arrow::int64());
    auto prices = arrow::make_builder(arrow::float64());
    auto names = arrow::make_builder(arrow::utf8());
    for (int r = 0; r < kRowsPerBatch; ++r) {
      static_cast<arrow::PrimitiveBuilder&>(*ids).append<int64_t>(int64_t{b} * kRowsPerBatch + r);
      static_cast<arrow::PrimitiveBuilder&>(*prices).append<double>(r * 0.5);
      static_cast<arrow::BinaryBuilder&>(*names).append("product-name-" + std::to_string(r % 1000));
    }
    auto batch = arrow::RecordBatch::make(schema, {ids->finish(), prices->finish(), names->finish()}).value();
    (void)writer.write(*batch);
  }
  auto bytes = writer.finish();
  return std::string(bytes.begin(), bytes.end());
}

// The layer server of the parent process: one layer of 20 entities.
struct LayerServer {
  LayerServer() {
    testing::LayerFixture layer;
    layer.project = "bench";
    layer.layer_name = "twenty";
    layer.name = "twenty";
    layer.files = twenty_entities();
    keel.add_layer(layer);
    testing::CallerAccess access;
    access.granted_domains = "*";
    keel.set_default_access(access);
    auto reader = metadata::HttpMetadataReader::create(keel.base_url()).value();
    provider = std::make_shared<const metadata::MetadataProvider>(
        metadata::MetadataProvider::with_cache_max_entries(std::move(reader), 10));
  }
  testing::KeelServer keel;
  std::shared_ptr<const metadata::MetadataProvider> provider;
  const context::LayerReference reference{"bench", "twenty", std::nullopt};
};

void BM_CreateSessionCachedLayer(benchmark::State& state) {
  LayerServer server;
  Engine engine(server.provider, HttpQueryExecutor::create(server.keel.base_url()).value());
  auto context = context::Context::create();
  auto loaded = server.provider->load_layer(context, server.reference).value();  // fills the cache
  const bool revalidate = state.range(0) == 1;
  // 2: a session of its own, as built without an engine's layer homes.
  const bool own = state.range(0) == 2;
  for (auto _ : state) {
    auto session = revalidate ? engine.create_session(context, server.reference)
                   : own      ? Session::with_access(server.reference, context, loaded.tenant_binding,
                                                     loaded.granted_domains, loaded.metadata, nullptr, SessionOptions{})
                              : engine.create_session_from_loaded(context, server.reference, loaded);
    if (!session) state.SkipWithError(session.error().message().c_str());
    benchmark::DoNotOptimize(session);
  }
  state.SetLabel(revalidate ? "create_session (304 revalidation + build)"
                 : own      ? "a session without layer homes"
                            : "create_session_from_loaded");
}
BENCHMARK(BM_CreateSessionCachedLayer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_StreamLargeResult(benchmark::State& state) {
  LayerServer server;
  auto executor = HttpQueryExecutor::create(fmt::format("http://127.0.0.1:{}", g_answer_port)).value();
  Engine engine(server.provider, executor);
  auto session = engine.create_session(context::Context::create(), server.reference).value();
  auto schema = arrow::schema({arrow::field("id", arrow::int64()), arrow::field("price", arrow::float64()),
                               arrow::field("name", arrow::utf8())});
  int64_t rows = 0;
  for (auto _ : state) {
    auto stream = session->execute_resolved("SELECT big", schema).value();
    for (;;) {
      auto item = stream->next();
      if (!item) {
        state.SkipWithError(item.error().to_string().c_str());
        break;
      }
      if (!item.value()) break;
      rows += (*item.value())->num_rows();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_answer_bytes));
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["answer_MiB"] = static_cast<double>(g_answer_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_StreamLargeResult)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quayside::sql::engine

// The answer server lives in a child, forked before any thread exists.
int main(int argc, char** argv) {
  int to_parent[2];
  if (pipe(to_parent) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    close(to_parent[0]);
    const std::string answer = quayside::sql::engine::large_answer();
    quayside::testing::KeelServer keel;
    keel.route("POST", "/query", [&answer](const auto&, const auto&) {
      quayside::testing::KeelResponse response;
      response.content_type = "application/vnd.apache.arrow.stream";
      response.body = answer;
      return response;
    });
    int header[2] = {keel.port(), static_cast<int>(answer.size())};
    if (write(to_parent[1], header, sizeof header) != sizeof header) _exit(1);
    pause();  // until the parent ends it
    _exit(0);
  }
  close(to_parent[1]);
  int header[2] = {0, 0};
  if (read(to_parent[0], header, sizeof header) != sizeof header) return 1;
  quayside::sql::engine::g_answer_port = header[0];
  quayside::sql::engine::g_answer_bytes = static_cast<std::size_t>(header[1]);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}
