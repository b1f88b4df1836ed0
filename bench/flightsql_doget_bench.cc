// DoGet throughput on loopback: a large result (32 batches of 65536 rows:
// int64, float64, nullable int32, short utf8) that the engine reads from a
// keel answer in memory, streamed by the Flight SQL service as ~2 MiB
// FlightData messages to a gRPC client that receives every byte. The
// baseline reads the same keel stream directly, without the service.

#include <benchmark/benchmark.h>
#include <google/protobuf/any.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Flight.grpc.pb.h"
#include "arrow/builder.h"
#include "arrow/ipc/reader.h"
#include "arrow/ipc/writer.h"
#include "flightsql/flight_server.h"
#include "http/curl_client.h"
#include "sql/engine/http_query_executor.h"
#include "support/keel_server.h"
#include "util/allocator_tuning.h"

namespace quayside::flightsql {
namespace {

// The server tunes its allocator at start-up (src/bin/quayside_server.cc);
// this process plays the server, so it does the same before any thread
// starts. QUAYSIDE_BENCH_MALLOC_DEFAULTS=1 measures the C library defaults.
const bool allocator_tuned =
    std::getenv("QUAYSIDE_BENCH_MALLOC_DEFAULTS") != nullptr || util::keep_large_allocations_mapped();

constexpr int kBatches = 32;
constexpr int64_t kRows = 65536;

arrow::SchemaPtr bench_schema() {
  return arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("amount", arrow::float64()),
                        arrow::field("quantity", arrow::int32()), arrow::field("customer", arrow::utf8())});
}

// The keel server's answer: one IPC stream.
std::shared_ptr<const std::vector<uint8_t>> keel_answer() {
  static const auto bytes = [] {
    std::vector<arrow::RecordBatchPtr> batches;
    for (int b = 0; b < kBatches; ++b) {
      arrow::PrimitiveBuilder ids(arrow::int64()), amounts(arrow::float64()), quantities(arrow::int32());
      arrow::BinaryBuilder customers(arrow::utf8());
      for (int64_t i = 0; i < kRows; ++i) {
        int64_t row = b * kRows + i;
        ids.append(row);
        amounts.append(static_cast<double>(row % 10007) * 1.25);
        if (row % 11 == 0) {
          quantities.append_null();
        } else {
          quantities.append(static_cast<int32_t>(row % 97));
        }
        customers.append("customer-" + std::to_string(row % 50000));
      }
      batches.push_back(*arrow::RecordBatch::make(
          bench_schema(), {ids.finish(), amounts.finish(), quantities.finish(), customers.finish()}));
    }
    return std::make_shared<const std::vector<uint8_t>>(*arrow::ipc::write_stream(bench_schema(), batches));
  }();
  return bytes;
}

// The same answer served by the test keel server over loopback HTTP.
struct KeelOverHttp {
  KeelOverHttp() {
    // Prepared once and sent as it is, so that both sides of a comparison
    // measure the transfer rather than the fixture copying the answer.
    auto bytes = keel_answer();
    auto body = std::make_shared<const std::string>(bytes->begin(), bytes->end());
    keel.route("POST", "/query", [body](const quayside::testing::RecordedRequest&, const std::vector<std::string>&) {
      quayside::testing::KeelResponse answer;
      answer.shared_body = body;
      answer.content_type = "application/vnd.apache.arrow.stream";
      return answer;
    });
    executor = sql::engine::HttpQueryExecutor::create(keel.base_url(), {}).value();
  }
  // The engine's executor: the answer is read batch by batch as it arrives.
  hearth::RecordBatchStreamPtr stream() {
    context::SqlRequestContext request{context::LayerReference{"bench", std::nullopt, std::nullopt},
                                       context::Context::create()};
    auto stream = executor->execute_query(request, "SELECT * FROM big");
    return stream ? std::move(stream).value() : nullptr;
  }
  quayside::testing::KeelServer keel;
  std::shared_ptr<sql::engine::HttpQueryExecutor> executor;
};

KeelOverHttp& keel_over_http() {
  static KeelOverHttp instance;
  return instance;
}

// Where the engine's stream reads from.
enum class Source { kMemory, kKeelOverHttp, kPaced };
std::atomic<Source> source{Source::kMemory};

// The keel answer read batch by batch, as the executor's stream does.
class KeelStream final : public hearth::RecordBatchStream {
 public:
  KeelStream() : reader_(*arrow::ipc::StreamReader::open(keel_answer())) {}
  arrow::SchemaPtr schema() const override { return reader_.schema(); }
  hearth::Result<std::optional<arrow::RecordBatchPtr>> next() override {
    auto batch = reader_.next();
    if (!batch) return Err(hearth::HearthError::arrow(batch.error().message));
    if (!*batch) return std::optional<arrow::RecordBatchPtr>();
    return std::optional<arrow::RecordBatchPtr>(*batch);
  }

 private:
  arrow::ipc::StreamReader reader_;
};

// A source that spends a fixed time on each batch before handing it out,
// as a remote keel server does when the network, not the service, sets the
// pace: the DoGet should then take the source's time plus little more,
// however the sending is arranged behind it.
constexpr auto kPacePerBatch = std::chrono::milliseconds(2);

class PacedStream final : public hearth::RecordBatchStream {
 public:
  arrow::SchemaPtr schema() const override { return inner_.schema(); }
  hearth::Result<std::optional<arrow::RecordBatchPtr>> next() override {
    std::this_thread::sleep_for(kPacePerBatch);
    return inner_.next();
  }

 private:
  KeelStream inner_;
};

class BenchSession final : public FlightSession {
 public:
  const std::string& catalog_name() const override { return catalog_; }
  const std::string& scope_name() const override { return scope_; }
  const std::optional<std::string>& tenant() const override { return tenant_; }
  std::map<std::string, std::string> canonical_connection_params() const override { return {}; }
  hearth::Result<std::vector<hearth::TableReference>> table_references(std::string_view) const override {
    return std::vector<hearth::TableReference>{};
  }
  hearth::Result<std::vector<std::pair<std::string, arrow::DataTypePtr>>> placeholder_types(
      std::string_view) const override {
    return std::vector<std::pair<std::string, arrow::DataTypePtr>>{};
  }
  SemanticResult<ResolvedQuery> resolve_query(std::string_view sql, const std::optional<hearth::ParamValues>&) override {
    return ResolvedQuery{std::string(sql), bench_schema()};
  }
  SemanticResult<std::string> generate_sql_with_params(std::string_view sql,
                                                       const std::optional<hearth::ParamValues>&) override {
    return std::string(sql);
  }
  SemanticResult<hearth::RecordBatchStreamPtr> execute_resolved(const std::string&, const arrow::SchemaPtr&) override {
    switch (source.load()) {
      case Source::kKeelOverHttp: return keel_over_http().stream();
      case Source::kPaced: return hearth::RecordBatchStreamPtr(std::make_unique<PacedStream>());
      case Source::kMemory: break;
    }
    return hearth::RecordBatchStreamPtr(std::make_unique<KeelStream>());
  }

 private:
  std::string catalog_ = "bench", scope_ = "main";
  std::optional<std::string> tenant_;
};

class BenchEngine final : public FlightEngine {
 public:
  SemanticResult<std::unique_ptr<FlightSession>> create_session(context::Context, context::LayerReference) override {
    return std::unique_ptr<FlightSession>(std::make_unique<BenchSession>());
  }
  SemanticResult<std::vector<LayerSummary>> list_project_layers(const context::Context&,
                                                                const context::LayerReference&) override {
    return std::vector<LayerSummary>{};
  }
  SemanticResult<std::vector<BrowsedCatalog>> browse_catalogs(const context::Context&, const context::LayerReference&,
                                                              const std::optional<std::string>&) override {
    return std::vector<BrowsedCatalog>{};
  }
};

class NoAuth final : public AuthenticationClient {
 public:
  Result<std::string, AuthError> login(const std::string&, const std::string&) const override {
    return Err(AuthError::authentication_failed("no"));
  }
  Result<TokenValidation, AuthError> validate_token(const std::string&) const override {
    return TokenValidation::invalid();
  }
};

// Receives a DoGet's messages as raw bytes and counts them.
class CountingCall final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  CountingCall(grpc::GenericStub& stub, const std::string& ticket) {
    context_.AddMetadata("project", "bench");
    context_.AddMetadata("authorization", "Bearer t");
    flight_proto::Ticket t;
    t.set_ticket(ticket);
    request_bytes_ = t.SerializeAsString();
    grpc::Slice slice(request_bytes_);
    request_ = grpc::ByteBuffer(&slice, 1);
    stub.PrepareBidiStreamingCall(&context_, "/arrow.flight.protocol.FlightService/DoGet", {}, this);
    StartWriteLast(&request_, {});
    StartRead(&incoming_);
    StartCall();
  }
  void OnWriteDone(bool) override {}
  void OnReadDone(bool ok) override {
    if (!ok) return;
    bytes += incoming_.Length();
    incoming_.Clear();
    StartRead(&incoming_);
  }
  void OnDone(const grpc::Status& s) override {
    std::lock_guard lock(mutex_);
    status = s;
    done_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
  }
  size_t bytes = 0;
  grpc::Status status;

 private:
  grpc::ClientContext context_;
  std::string request_bytes_;
  grpc::ByteBuffer request_, incoming_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

struct Loopback {
  Loopback() {
    auto service = std::make_shared<FlightSqlService>(std::make_shared<BenchEngine>(), nullptr,
                                                      std::make_shared<NoAuth>());
    frame = std::make_unique<FlightServer>(service);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    FlightServer::configure(builder);
    builder.RegisterCallbackGenericService(frame->generic_service());
    server = builder.BuildAndStart();
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(-1);
    // A bulk client's flow-control window.
    args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 64 * 1024 * 1024);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                             args);
    generic = std::make_unique<grpc::GenericStub>(channel);
    auto stub = flight_proto::FlightService::NewStub(channel);
    ::arrow::flight::protocol::sql::CommandStatementQuery command;
    command.set_query("SELECT * FROM big");
    google::protobuf::Any any;
    any.PackFrom(command);
    flight_proto::FlightDescriptor descriptor;
    descriptor.set_cmd(any.SerializeAsString());
    grpc::ClientContext context;
    context.AddMetadata("project", "bench");
    context.AddMetadata("authorization", "Bearer t");
    flight_proto::FlightInfo info;
    if (stub->GetFlightInfo(&context, descriptor, &info).ok()) ticket = info.endpoint(0).ticket().ticket();
  }
  std::unique_ptr<FlightServer> frame;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<grpc::GenericStub> generic;
  std::string ticket;
};

// CPU time and context switches of the whole process (every thread: the
// keel server, curl, gRPC's threads on both sides, the workers) per
// iteration: steadier than wall time on a loaded machine, and it shows
// whether a slower run did more work or waited more.
class ProcessCost {
 public:
  ProcessCost() { getrusage(RUSAGE_SELF, &start_); }
  void report(benchmark::State& state) const {
    rusage end{};
    getrusage(RUSAGE_SELF, &end);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    const double cpu = seconds(end.ru_utime) - seconds(start_.ru_utime) + seconds(end.ru_stime) - seconds(start_.ru_stime);
    const double switches = static_cast<double>(end.ru_nvcsw - start_.ru_nvcsw + end.ru_nivcsw - start_.ru_nivcsw);
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = cpu * 1e3 / n;
    state.counters["switches"] = switches / n;
  }

 private:
  rusage start_{};
};

Loopback& loopback() {
  static Loopback instance;
  return instance;
}

void BM_ReadKeelStreamDirectly(benchmark::State& state) {
  auto bytes = keel_answer();
  for (auto _ : state) {
    KeelStream stream;
    int64_t rows = 0;
    while (auto batch = stream.next()) {
      if (!*batch) break;
      rows += (**batch)->num_rows();
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}
BENCHMARK(BM_ReadKeelStreamDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The keel answer fetched over loopback HTTP and read: what a client that
// asked the keel server itself would pay.
void BM_ReadKeelOverHttpDirectly(benchmark::State& state) {
  source = Source::kKeelOverHttp;
  auto bytes = keel_answer();
  keel_over_http();
  ProcessCost cost;
  for (auto _ : state) {
    auto stream = keel_over_http().stream();
    int64_t rows = 0;
    while (auto batch = stream->next()) {
      if (!*batch) break;
      rows += (**batch)->num_rows();
    }
    benchmark::DoNotOptimize(rows);
  }
  cost.report(state);
  source = Source::kMemory;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}
BENCHMARK(BM_ReadKeelOverHttpDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The paced source read on its own: the floor for a DoGet from it.
void BM_ReadPacedSourceDirectly(benchmark::State& state) {
  auto bytes = keel_answer();
  ProcessCost cost;
  for (auto _ : state) {
    PacedStream stream;
    int64_t rows = 0;
    while (auto batch = stream.next()) {
      if (!*batch) break;
      rows += (**batch)->num_rows();
    }
    benchmark::DoNotOptimize(rows);
  }
  cost.report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}
BENCHMARK(BM_ReadPacedSourceDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The service's own share: the keel stream read and re-encoded as FlightData
// messages, without the transport.
void BM_EncodeFlightData(benchmark::State& state) {
  auto bytes = keel_answer();
  for (auto _ : state) {
    auto stream = record_batch_flight_stream(bench_schema(), std::make_unique<KeelStream>());
    size_t total = 0;
    while (auto message = stream->next()) {
      if (!*message) break;
      total += static_cast<size_t>((*message)->body_length);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}
BENCHMARK(BM_EncodeFlightData)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DoGetLoopback(benchmark::State& state) {
  auto& lb = loopback();
  auto bytes = keel_answer();
  if (lb.ticket.empty()) {
    state.SkipWithError("GetFlightInfo failed");
    return;
  }
  if (source == Source::kKeelOverHttp) keel_over_http();
  size_t received = 0;
  ProcessCost cost;
  for (auto _ : state) {
    CountingCall call(*lb.generic, lb.ticket);
    call.wait();
    if (!call.status.ok()) {
      state.SkipWithError(call.status.error_message().c_str());
      return;
    }
    received = call.bytes;
  }
  cost.report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
  state.counters["wire_MB"] = static_cast<double>(received) / 1e6;
}
BENCHMARK(BM_DoGetLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same DoGet whose engine reads the answer from the keel server.
void BM_DoGetLoopbackFromKeel(benchmark::State& state) {
  source = Source::kKeelOverHttp;
  BM_DoGetLoopback(state);
  source = Source::kMemory;
}
BENCHMARK(BM_DoGetLoopbackFromKeel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same DoGet whose engine reads the paced source.
void BM_DoGetLoopbackFromPacedSource(benchmark::State& state) {
  source = Source::kPaced;
  BM_DoGetLoopback(state);
  source = Source::kMemory;
}
BENCHMARK(BM_DoGetLoopbackFromPacedSource)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quayside::flightsql
