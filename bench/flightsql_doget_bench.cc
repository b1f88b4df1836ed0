// DoGet throughput on loopback: a large result (32 batches of 65536 rows:
// int64, float64, nullable int32, short utf8) that the engine reads from a
// keel answer in memory, streamed by the Flight SQL service as ~2 MiB
// FlightData messages to a gRPC client that receives every byte and reads
// each message's framing in place, as a bulk client does. The baseline
// reads the same keel stream directly, without the service.
//
// Processes: as in production, the Flight client runs in a process of its
// own and so does the keel server; this process plays the server. Both are
// forked at the start of main, before gRPC or any thread exists, and driven
// over pipes. The *InProcess variants keep client (and keel fixture) in this
// process, sharing its threads, for comparison.

#include <benchmark/benchmark.h>
#include <google/protobuf/any.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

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
// starts, after forking the helper processes: the client and the keel
// server are other programs and keep the C library defaults.
// QUAYSIDE_BENCH_MALLOC_DEFAULTS=1 measures the server with them too;
// QUAYSIDE_BENCH_TUNE_HELPERS=1 tunes the helper processes like the server.
void tune_allocator() {
  if (std::getenv("QUAYSIDE_BENCH_MALLOC_DEFAULTS") == nullptr) util::keep_large_allocations_mapped();
}

// The server also gives memory back when idle; this process does the same
// while it plays the server (QUAYSIDE_BENCH_NO_IDLE_RELEASE=1 leaves it out).
std::unique_ptr<util::IdleMemoryRelease>& idle_release() {
  static std::unique_ptr<util::IdleMemoryRelease> release;
  return release;
}
void start_idle_release() {
  if (std::getenv("QUAYSIDE_BENCH_NO_IDLE_RELEASE") == nullptr) {
    idle_release() = std::make_unique<util::IdleMemoryRelease>();
  }
}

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

// Serves the answer for POST /query, prepared once and sent as it is, so
// that both sides of a comparison measure the transfer rather than the
// fixture copying the answer.
void serve_answer(quayside::testing::KeelServer& keel) {
  auto bytes = keel_answer();
  auto body = std::make_shared<const std::string>(bytes->begin(), bytes->end());
  keel.route("POST", "/query", [body](const quayside::testing::RecordedRequest&, const std::vector<std::string>&) {
    quayside::testing::KeelResponse answer;
    answer.shared_body = body;
    answer.content_type = "application/vnd.apache.arrow.stream";
    return answer;
  });
}

// The engine's executor reading the answer from a keel server over loopback
// HTTP, batch by batch as it arrives.
struct KeelOverHttp {
  explicit KeelOverHttp(const std::string& base_url)
      : executor(sql::engine::HttpQueryExecutor::create(base_url, {}).value()) {}
  hearth::RecordBatchStreamPtr stream() {
    context::SqlRequestContext request{context::LayerReference{"bench", std::nullopt, std::nullopt},
                                       context::Context::create()};
    auto stream = executor->execute_query(request, "SELECT * FROM big");
    return stream ? std::move(stream).value() : nullptr;
  }
  std::shared_ptr<sql::engine::HttpQueryExecutor> executor;
};

// ---- Helper processes ------------------------------------------------------
//
// Requests and answers are frames: a 32-bit length, then the bytes; the
// first byte of a request says what it asks.

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool send_frame(int fd, const std::string& frame) {
  auto size = static_cast<uint32_t>(frame.size());
  return write_all(fd, &size, sizeof size) && write_all(fd, frame.data(), frame.size());
}

std::optional<std::string> receive_frame(int fd) {
  uint32_t size = 0;
  if (!read_all(fd, &size, sizeof size)) return std::nullopt;
  std::string frame(size, '\0');
  if (!read_all(fd, frame.data(), size)) return std::nullopt;
  return frame;
}

// Fixed-size fields appended to and taken from a frame.
template <class T>
void put(std::string& frame, T value) {
  frame.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <class T>
T take(const std::string& frame, size_t& at) {
  T value{};
  if (at + sizeof value <= frame.size()) std::memcpy(&value, frame.data() + at, sizeof value);
  at += sizeof value;
  return value;
}

int64_t now_ns() {
  // steady_clock is CLOCK_MONOTONIC: one time base for all processes.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time and context switches of this whole process (every thread).
struct Usage {
  double cpu_s = 0;
  double switches = 0;
  double system_s = 0;  // the kernel's share of cpu_s
  double minor_faults = 0;  // pages the kernel had to map in (fresh or given back memory)
};

Usage own_usage() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(r.ru_utime) + seconds(r.ru_stime), static_cast<double>(r.ru_nvcsw + r.ru_nivcsw),
          seconds(r.ru_stime), static_cast<double>(r.ru_minflt)};
}

constexpr char kAskUsage = 'U';
constexpr char kAskDoGet = 'G';

void answer_usage(int out) {
  Usage u = own_usage();
  std::string frame;
  put(frame, u.cpu_s);
  put(frame, u.switches);
  if (!send_frame(out, frame)) _exit(0);
}

// A forked process that runs `body(in, out)` and exits; it dies with this
// process and leaves when its request pipe closes.
class HelperProcess {
 public:
  template <class Body>
  explicit HelperProcess(Body body) {
    int requests[2], answers[2];
    if (pipe(requests) != 0 || pipe(answers) != 0) std::abort();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      ::close(requests[1]);
      ::close(answers[0]);
      body(requests[0], answers[1]);
      _exit(0);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    to_ = requests[1];
    from_ = answers[0];
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  std::optional<std::string> ask(const std::string& request) {
    if (!send_frame(to_, request)) return std::nullopt;
    return receive_frame(from_);
  }
  std::optional<std::string> receive() { return receive_frame(from_); }
  Usage usage() {
    auto answer = ask(std::string(1, kAskUsage));
    if (!answer) return {};
    size_t at = 0;
    Usage u;
    u.cpu_s = take<double>(*answer, at);
    u.switches = take<double>(*answer, at);
    return u;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// The keel server's process: serves the answer and sends its port once.
void keel_process_main(int in, int out) {
  quayside::testing::KeelServer keel;
  serve_answer(keel);
  std::string frame;
  put(frame, static_cast<int32_t>(keel.port()));
  if (!send_frame(out, frame)) return;
  while (auto request = receive_frame(in)) {
    if (!request->empty() && (*request)[0] == kAskUsage) answer_usage(out);
  }
}

std::unique_ptr<HelperProcess> keel_helper, client_helper;
void client_process_main(int in, int out);

// Forked before gRPC, curl or any thread starts in this process.
void start_helper_processes() {
  keel_helper = std::make_unique<HelperProcess>(keel_process_main);
  client_helper = std::make_unique<HelperProcess>(client_process_main);
}

// The answer from the keel server in its own process.
KeelOverHttp& keel_process() {
  static KeelOverHttp instance = [] {
    auto frame = keel_helper->receive();
    size_t at = 0;
    int32_t port = frame ? take<int32_t>(*frame, at) : 0;
    return KeelOverHttp("http://127.0.0.1:" + std::to_string(port));
  }();
  return instance;
}

// The answer from the keel fixture inside this process.
KeelOverHttp& keel_in_process() {
  static quayside::testing::KeelServer keel;
  static KeelOverHttp instance = [] {
    serve_answer(keel);
    return KeelOverHttp(keel.base_url());
  }();
  return instance;
}

// Where the engine's stream reads from.
enum class Source { kMemory, kKeelProcess, kKeelInProcess, kPaced };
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

// CPU time of the calling thread.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When the engine's stream of the current DoGet was opened and ended, and
// the time spent inside its next(), wall and CPU: the source's leg of a
// DoGet. Its CPU is the engine's reading (the keel answer's decoding and
// validation), which the server's CPU includes but the service's own work
// does not.
struct SourceTimes {
  std::atomic<int64_t> opened_ns{0}, ended_ns{0}, reading_ns{0}, reading_cpu_ns{0};
  void reset() {
    opened_ns = now_ns();
    ended_ns = 0;
    reading_ns = 0;
    reading_cpu_ns = 0;
  }
};
SourceTimes source_times;

class TimedStream final : public hearth::RecordBatchStream {
 public:
  explicit TimedStream(hearth::RecordBatchStreamPtr inner) : inner_(std::move(inner)) {}
  arrow::SchemaPtr schema() const override { return inner_->schema(); }
  hearth::Result<std::optional<arrow::RecordBatchPtr>> next() override {
    const int64_t start = now_ns();
    const int64_t cpu_start = thread_cpu_ns();
    auto batch = inner_->next();
    source_times.reading_cpu_ns += thread_cpu_ns() - cpu_start;
    const int64_t end = now_ns();
    source_times.reading_ns += end - start;
    if (!batch || !*batch) source_times.ended_ns = end;
    return batch;
  }

 private:
  hearth::RecordBatchStreamPtr inner_;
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
    hearth::RecordBatchStreamPtr stream;
    switch (source.load()) {
      case Source::kKeelProcess: stream = keel_process().stream(); break;
      case Source::kKeelInProcess: stream = keel_in_process().stream(); break;
      case Source::kPaced: stream = std::make_unique<PacedStream>(); break;
      case Source::kMemory: stream = std::make_unique<KeelStream>(); break;
    }
    if (!stream) return stream;
    return hearth::RecordBatchStreamPtr(std::make_unique<TimedStream>(std::move(stream)));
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

// A DoGet read as a bulk client reads it: one thread drives the call
// through a completion queue (gRPC's ordinary message path, no callback
// threads in between) and reads each FlightData message's framing in place
// over the received slices, without copying or parsing the body.
struct DoGetOutcome {
  size_t bytes = 0;
  int64_t messages = 0;
  int64_t first_byte_ns = 0;
  grpc::Status status;
};

// A cursor over the slices of one received message.
class SliceCursor {
 public:
  explicit SliceCursor(const std::vector<grpc::Slice>& slices) : slices_(slices) {}
  bool at_end() {
    settle();
    return index_ == slices_.size();
  }
  std::optional<uint64_t> varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      settle();
      if (index_ == slices_.size()) return std::nullopt;
      const uint8_t byte = slices_[index_].begin()[offset_++];
      value |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  bool skip(uint64_t size) {
    while (size > 0) {
      settle();
      if (index_ == slices_.size()) return false;
      const uint64_t here = std::min<uint64_t>(size, slices_[index_].size() - offset_);
      offset_ += here;
      size -= here;
    }
    return true;
  }

 private:
  void settle() {
    while (index_ < slices_.size() && offset_ == slices_[index_].size()) {
      ++index_;
      offset_ = 0;
    }
  }
  const std::vector<grpc::Slice>& slices_;
  size_t index_ = 0, offset_ = 0;
};

// Whether `message` is a FlightData of length-delimited fields (descriptor
// 1, data_header 2, app_metadata 3, data_body 1000) that ends where its
// last field does, as Arrow's own readers take it apart.
bool well_framed(const grpc::ByteBuffer& message) {
  std::vector<grpc::Slice> slices;
  if (!message.Dump(&slices).ok()) return false;
  SliceCursor cursor(slices);
  while (!cursor.at_end()) {
    auto tag = cursor.varint();
    if (!tag || (*tag & 7) != 2) return false;
    const uint64_t field = *tag >> 3;
    if (field != 1 && field != 2 && field != 3 && field != 1000) return false;
    auto size = cursor.varint();
    if (!size || !cursor.skip(*size)) return false;
  }
  return true;
}

DoGetOutcome read_doget(grpc::GenericStub& stub, const std::string& ticket) {
  grpc::ClientContext context;
  context.AddMetadata("project", "bench");
  context.AddMetadata("authorization", "Bearer t");
  flight_proto::Ticket t;
  t.set_ticket(ticket);
  grpc::Slice request_slice(t.SerializeAsString());
  grpc::ByteBuffer request(&request_slice, 1);
  grpc::CompletionQueue queue;
  DoGetOutcome outcome;
  auto call = stub.PrepareCall(&context, "/arrow.flight.protocol.FlightService/DoGet", &queue);
  // Each step waits for its own completion: tags are the step's address.
  auto await = [&queue](void* expected) {
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
      if (tag == expected) return ok;
    }
    return false;
  };
  int start_tag, write_tag, read_tag, finish_tag;
  call->StartCall(&start_tag);
  bool ok = await(&start_tag);
  if (ok) {
    call->WriteLast(request, grpc::WriteOptions(), &write_tag);
    ok = await(&write_tag);
  }
  grpc::ByteBuffer incoming;
  while (ok) {
    call->Read(&incoming, &read_tag);
    if (!await(&read_tag)) break;
    if (outcome.bytes == 0) outcome.first_byte_ns = now_ns();
    outcome.bytes += incoming.Length();
    ++outcome.messages;
    if (!well_framed(incoming)) {
      context.TryCancel();
      outcome.status = grpc::Status(grpc::StatusCode::DATA_LOSS, "a message is no FlightData");
    }
    incoming.Clear();
  }
  grpc::Status status;
  call->Finish(&status, &finish_tag);
  await(&finish_tag);
  queue.Shutdown();
  void* tag = nullptr;
  bool drained = false;
  while (queue.Next(&tag, &drained)) {
  }
  if (outcome.status.ok()) outcome.status = status;
  return outcome;
}

// The client's channel: a bulk client's flow-control window, messages of
// any size.
std::shared_ptr<grpc::Channel> client_channel(int port) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 64 * 1024 * 1024);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args);
}

// The client's process: per request, one DoGet whose every byte it receives
// and counts; it answers with the byte count, the status and when the first
// byte came.
void client_process_main(int in, int out) {
  std::unique_ptr<grpc::GenericStub> stub;
  int32_t stub_port = -1;
  while (auto request = receive_frame(in)) {
    if (request->empty()) continue;
    if ((*request)[0] == kAskUsage) {
      answer_usage(out);
      continue;
    }
    size_t at = 1;
    const auto port = take<int32_t>(*request, at);
    const std::string ticket = request->substr(std::min(at, request->size()));
    if (port != stub_port) {
      stub = std::make_unique<grpc::GenericStub>(client_channel(port));
      stub_port = port;
    }
    DoGetOutcome outcome = read_doget(*stub, ticket);
    std::string answer;
    put(answer, static_cast<uint64_t>(outcome.bytes));
    put(answer, outcome.messages);
    put(answer, outcome.first_byte_ns);
    put(answer, static_cast<int32_t>(outcome.status.error_code()));
    answer += outcome.status.error_message();
    if (!send_frame(out, answer)) return;
  }
}

DoGetOutcome doget_in_client_process(int port, const std::string& ticket) {
  std::string request(1, kAskDoGet);
  put(request, static_cast<int32_t>(port));
  request += ticket;
  auto answer = client_helper->ask(request);
  if (!answer) return {0, 0, 0, grpc::Status(grpc::StatusCode::UNAVAILABLE, "the client process is gone")};
  size_t at = 0;
  DoGetOutcome outcome;
  outcome.bytes = take<uint64_t>(*answer, at);
  outcome.messages = take<int64_t>(*answer, at);
  outcome.first_byte_ns = take<int64_t>(*answer, at);
  const auto code = take<int32_t>(*answer, at);
  outcome.status = grpc::Status(static_cast<grpc::StatusCode>(code), answer->substr(std::min(at, answer->size())));
  return outcome;
}

struct Loopback {
  Loopback() {
    auto service = std::make_shared<FlightSqlService>(std::make_shared<BenchEngine>(), nullptr,
                                                      std::make_shared<NoAuth>());
    frame = std::make_unique<FlightServer>(service);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    FlightServer::configure(builder);
    builder.RegisterCallbackGenericService(frame->generic_service());
    server = builder.BuildAndStart();
    auto channel = client_channel(port);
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
  int port = 0;
  std::string ticket;
};

// CPU time and context switches per iteration of this process (every
// thread: gRPC's, the workers', curl's and, in process, the keel fixture's
// and the client's) and of the helper processes taking part: steadier than
// wall time on a loaded machine, and it shows whether a slower run did more
// work or waited more. cpu_ms is the sum over the processes.
class ProcessCost {
 public:
  ProcessCost(bool client, bool keel)
      : client_(client ? client_helper.get() : nullptr), keel_(keel ? keel_helper.get() : nullptr) {
    self_start_ = own_usage();
    if (client_) client_start_ = client_->usage();
    if (keel_) keel_start_ = keel_->usage();
  }
  void report(benchmark::State& state) const {
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    auto since = [n](Usage end, Usage start) { return Usage{(end.cpu_s - start.cpu_s) * 1e3 / n, (end.switches - start.switches) / n}; };
    const Usage self_end = own_usage();
    Usage total = since(self_end, self_start_);
    state.counters["self_cpu_ms"] = total.cpu_s;
    state.counters["self_sys_ms"] = (self_end.system_s - self_start_.system_s) * 1e3 / n;
    state.counters["self_minflt"] = (self_end.minor_faults - self_start_.minor_faults) / n;
    for (auto [helper, start, name] : {std::tuple{client_, client_start_, "client_cpu_ms"},
                                       std::tuple{keel_, keel_start_, "keel_cpu_ms"}}) {
      if (!helper) continue;
      Usage used = since(helper->usage(), start);
      state.counters[name] = used.cpu_s;
      total.cpu_s += used.cpu_s;
      total.switches += used.switches;
    }
    state.counters["cpu_ms"] = total.cpu_s;
    state.counters["switches"] = total.switches;
  }

 private:
  HelperProcess* client_;
  HelperProcess* keel_;
  Usage self_start_, client_start_, keel_start_;
};

Loopback& loopback() {
  static Loopback instance;
  return instance;
}

// The engine reads from `from` while it lives.
struct SourceScope {
  explicit SourceScope(Source from) { source = from; }
  ~SourceScope() { source = Source::kMemory; }
};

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
void read_keel_directly(benchmark::State& state, KeelOverHttp& keel, bool keel_in_own_process) {
  auto bytes = keel_answer();
  ProcessCost cost(false, keel_in_own_process);
  for (auto _ : state) {
    auto stream = keel.stream();
    if (!stream) {
      state.SkipWithError("the keel server did not answer");
      return;
    }
    int64_t rows = 0;
    while (auto batch = stream->next()) {
      if (!*batch) break;
      rows += (**batch)->num_rows();
    }
    benchmark::DoNotOptimize(rows);
  }
  cost.report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}

// The keel server in its own process.
void BM_ReadKeelOverHttpDirectly(benchmark::State& state) { read_keel_directly(state, keel_process(), true); }
BENCHMARK(BM_ReadKeelOverHttpDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The keel fixture in the reader's process.
void BM_ReadKeelOverHttpDirectlyInProcess(benchmark::State& state) {
  read_keel_directly(state, keel_in_process(), false);
}
BENCHMARK(BM_ReadKeelOverHttpDirectlyInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The paced source read on its own: the floor for a DoGet from it.
void BM_ReadPacedSourceDirectly(benchmark::State& state) {
  auto bytes = keel_answer();
  ProcessCost cost(false, false);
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

// One DoGet per iteration from the engine reading `from`, its client in a
// process of its own or in this one. Besides the process costs it reports
// the legs (means per DoGet, from the call's start): when the first byte
// reached the client, when the engine's source ended, and the time spent
// reading it.
void doget(benchmark::State& state, Source from, bool client_in_own_process) {
  SourceScope scope(from);
  auto& lb = loopback();
  auto bytes = keel_answer();
  if (lb.ticket.empty()) {
    state.SkipWithError("GetFlightInfo failed");
    return;
  }
  if (from == Source::kKeelProcess) keel_process();
  if (from == Source::kKeelInProcess) keel_in_process();
  auto one = [&] {
    if (client_in_own_process) return doget_in_client_process(lb.port, lb.ticket);
    return read_doget(*lb.generic, lb.ticket);
  };
  // The connection is set up outside the measurement.
  if (auto warm = one(); !warm.status.ok()) {
    state.SkipWithError(warm.status.error_message().c_str());
    return;
  }
  size_t received = 0;
  int64_t messages = 0;
  double first_byte_ms = 0, source_end_ms = 0, source_reading_ms = 0, source_cpu_ms = 0;
  ProcessCost cost(client_in_own_process, from == Source::kKeelProcess);
  for (auto _ : state) {
    source_times.reset();
    const int64_t start = now_ns();
    DoGetOutcome outcome = one();
    if (!outcome.status.ok()) {
      state.SkipWithError(outcome.status.error_message().c_str());
      return;
    }
    received = outcome.bytes;
    messages = outcome.messages;
    first_byte_ms += static_cast<double>(outcome.first_byte_ns - start) / 1e6;
    source_end_ms += static_cast<double>(source_times.ended_ns - start) / 1e6;
    source_reading_ms += static_cast<double>(source_times.reading_ns) / 1e6;
    source_cpu_ms += static_cast<double>(source_times.reading_cpu_ns) / 1e6;
  }
  cost.report(state);
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["first_byte_ms"] = first_byte_ms / n;
  state.counters["source_end_ms"] = source_end_ms / n;
  state.counters["source_read_ms"] = source_reading_ms / n;
  state.counters["source_cpu_ms"] = source_cpu_ms / n;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
  state.counters["wire_MB"] = static_cast<double>(received) / 1e6;
  state.counters["messages"] = static_cast<double>(messages);
  // With the client (and any keel server) in processes of their own, this
  // process is the server alone: its CPU per DoGet and per MB sent.
  if (client_in_own_process && from != Source::kKeelInProcess) {
    const double server_ms = state.counters["self_cpu_ms"];
    state.counters["server_cpu_ms"] = server_ms;
    // Without the engine's reading of its source: the service and the
    // transport alone, what a Flight server sending a table it already
    // holds spends.
    const double service_ms = server_ms - state.counters["source_cpu_ms"];
    state.counters["service_cpu_ms"] = service_ms;
    if (received > 0) {
      const double mb = static_cast<double>(received) / 1e6;
      state.counters["server_cpu_ms_per_MB"] = server_ms / mb;
      state.counters["service_cpu_ms_per_MB"] = service_ms / mb;
    }
  }
}

// The client in its own process.
void BM_DoGetLoopback(benchmark::State& state) { doget(state, Source::kMemory, true); }
BENCHMARK(BM_DoGetLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client in this process, sharing gRPC's threads with the server.
void BM_DoGetLoopbackInProcess(benchmark::State& state) { doget(state, Source::kMemory, false); }
BENCHMARK(BM_DoGetLoopbackInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine reads the answer from the keel server; three processes: keel
// server, this server, client.
void BM_DoGetLoopbackFromKeel(benchmark::State& state) { doget(state, Source::kKeelProcess, true); }
BENCHMARK(BM_DoGetLoopbackFromKeel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client in its own process, the keel fixture in this one.
void BM_DoGetLoopbackFromKeelInServerProcess(benchmark::State& state) {
  doget(state, Source::kKeelInProcess, true);
}
BENCHMARK(BM_DoGetLoopbackFromKeelInServerProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keel fixture, server and client all in this process.
void BM_DoGetLoopbackFromKeelInProcess(benchmark::State& state) { doget(state, Source::kKeelInProcess, false); }
BENCHMARK(BM_DoGetLoopbackFromKeelInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine reads the paced source; the client in its own process.
void BM_DoGetLoopbackFromPacedSource(benchmark::State& state) { doget(state, Source::kPaced, true); }
BENCHMARK(BM_DoGetLoopbackFromPacedSource)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DoGetLoopbackFromPacedSourceInProcess(benchmark::State& state) { doget(state, Source::kPaced, false); }
BENCHMARK(BM_DoGetLoopbackFromPacedSourceInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memory after load: 16 DoGets at once (clients in this process), then the
// process idles. Reports the resident memory before the burst, at its end
// and after 6 s idle (three looks of the idle release); iteration time
// includes the idle wait.
void BM_DoGetBurstThenIdle(benchmark::State& state) {
  auto& lb = loopback();
  if (lb.ticket.empty()) {
    state.SkipWithError("GetFlightInfo failed");
    return;
  }
  constexpr int kParallel = 16;
  double before_mib = 0, burst_mib = 0, idle_mib = 0;
  for (auto _ : state) {
    before_mib = static_cast<double>(util::IdleMemoryRelease::sample().resident_bytes) / (1024 * 1024);
    std::vector<DoGetOutcome> outcomes(kParallel);
    std::vector<std::thread> clients;
    for (int i = 0; i < kParallel; ++i) {
      clients.emplace_back([&lb, &outcomes, i] { outcomes[static_cast<size_t>(i)] = read_doget(*lb.generic, lb.ticket); });
    }
    for (auto& client : clients) client.join();
    for (const auto& outcome : outcomes) {
      if (!outcome.status.ok()) {
        state.SkipWithError(outcome.status.error_message().c_str());
        return;
      }
    }
    burst_mib = static_cast<double>(util::IdleMemoryRelease::sample().resident_bytes) / (1024 * 1024);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    idle_mib = static_cast<double>(util::IdleMemoryRelease::sample().resident_bytes) / (1024 * 1024);
  }
  state.counters["rss_before_MiB"] = before_mib;
  state.counters["rss_after_burst_MiB"] = burst_mib;
  state.counters["rss_idle_MiB"] = idle_mib;
}
BENCHMARK(BM_DoGetBurstThenIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace quayside::flightsql

int main(int argc, char** argv) {
  // A helper process that is gone must fail its request, not end this one.
  signal(SIGPIPE, SIG_IGN);
  if (std::getenv("QUAYSIDE_BENCH_TUNE_HELPERS")) quayside::flightsql::tune_allocator();
  quayside::flightsql::start_helper_processes();
  quayside::flightsql::tune_allocator();
  quayside::flightsql::start_idle_release();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
