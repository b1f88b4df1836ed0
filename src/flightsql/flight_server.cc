#include "flightsql/flight_server.h"

#include "flightsql/status_text_bound.h"
#include "flightsql/wire_check.h"

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>

namespace quayside::flightsql {

namespace {

constexpr std::string_view kFlightServicePrefix = "/arrow.flight.protocol.FlightService/";

enum class Method {
  kUnknown,
  kHandshake,
  kListFlights,
  kGetFlightInfo,
  kPollFlightInfo,
  kGetSchema,
  kDoGet,
  kDoPut,
  kDoExchange,
  kDoAction,
  kListActions,
};

Method method_of(std::string_view path) {
  if (!path.starts_with(kFlightServicePrefix)) return Method::kUnknown;
  std::string_view name = path.substr(kFlightServicePrefix.size());
  if (name == "Handshake") return Method::kHandshake;
  if (name == "ListFlights") return Method::kListFlights;
  if (name == "GetFlightInfo") return Method::kGetFlightInfo;
  if (name == "PollFlightInfo") return Method::kPollFlightInfo;
  if (name == "GetSchema") return Method::kGetSchema;
  if (name == "DoGet") return Method::kDoGet;
  if (name == "DoPut") return Method::kDoPut;
  if (name == "DoExchange") return Method::kDoExchange;
  if (name == "DoAction") return Method::kDoAction;
  if (name == "ListActions") return Method::kListActions;
  return Method::kUnknown;
}

std::string to_bytes(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  out.reserve(buffer.Length());
  for (const auto& slice : slices) out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return out;
}

grpc::ByteBuffer to_buffer(const google::protobuf::MessageLite& message) {
  std::string bytes = message.SerializeAsString();
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

CallHeaders headers_of(const grpc::GenericCallbackServerContext* context,
                       std::shared_ptr<util::CancellationToken> cancellation) {
  CallHeaders headers;
  for (const auto& [name, value] : context->client_metadata()) {
    headers.add(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  auto deadline = context->deadline();
  if (deadline != std::chrono::system_clock::time_point::max()) {
    auto left = deadline - std::chrono::system_clock::now();
    headers.deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
  }
  headers.cancellation = std::move(cancellation);
  return headers;
}

}  // namespace

// One call of any Flight method, driven by gRPC callbacks; every handler
// runs on the server's workers.
class FlightCall final : public grpc::ServerGenericBidiReactor {
 public:
  FlightCall(FlightServer* server, grpc::GenericCallbackServerContext* context)
      : server_(server),
        context_(context),
        method_(method_of(context->method())),
        cancellation_(util::CancellationToken::make()),
        headers_(headers_of(context, cancellation_)) {
    switch (method_) {
      case Method::kUnknown: Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "")); break;
      case Method::kListFlights:
      case Method::kPollFlightInfo:
      case Method::kGetSchema:
      case Method::kDoExchange:
      case Method::kListActions:
        Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "Not yet implemented"));
        break;
      // The handshake's request messages carry nothing we use.
      case Method::kHandshake: work([this] { handshake(); }); break;
      default: StartRead(&request_); break;
    }
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      if (method_ == Method::kDoPut && !put_messages_.empty()) {
        work([this] { put(); });
      } else {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
      }
      return;
    }
    std::size_t size = request_.Length();
    if (size > server_->options_.max_request_message_bytes) {
      Finish(grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                          fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes",
                                      size, server_->options_.max_request_message_bytes)));
      return;
    }
    std::string bytes = to_bytes(request_);
    request_.Clear();
    switch (method_) {
      case Method::kGetFlightInfo: {
        flight_proto::FlightDescriptor descriptor;
        if (!parse(descriptor, bytes)) return;
        work([this, descriptor = std::move(descriptor)] {
          answer(server_->service_->get_flight_info(headers_, descriptor));
        });
        break;
      }
      case Method::kDoGet: {
        flight_proto::Ticket ticket;
        if (!parse(ticket, bytes)) return;
        work([this, ticket = std::move(ticket)] {
          auto stream = server_->service_->do_get(headers_, ticket);
          if (!stream) return finish(std::move(stream).error());
          stream_ = std::move(stream).value();
          streaming_ = true;
          {
            std::lock_guard lock(flow_mutex_);
            producing_ = true;
          }
          produce();
        });
        break;
      }
      case Method::kDoAction: {
        flight_proto::Action action;
        if (!parse(action, bytes)) return;
        work([this, action = std::move(action)] {
          auto results = server_->service_->do_action(headers_, action);
          if (!results) return finish(std::move(results).error());
          for (const auto& r : *results) pending_.push_back(to_buffer(r));
          write_pending();
        });
        break;
      }
      case Method::kDoPut: {
        flight_proto::FlightData data;
        if (!parse(data, bytes)) return;
        put_bytes_ += size;
        if (put_bytes_ > server_->options_.max_put_bytes) {
          Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                              fmt::format("parameter flight data is too large: at most {} bytes can be bound",
                                          server_->options_.max_put_bytes)));
          return;
        }
        put_messages_.push_back(std::move(data));
        // Only a parameter binding reads the data; other commands are
        // answered from their first message.
        if (put_messages_.size() == 1 && !FlightSqlService::is_parameter_binding(put_messages_.front())) {
          work([this] { put(); });
        } else {
          StartRead(&request_);
        }
        break;
      }
      default: Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "Not yet implemented")); break;
    }
  }

  void OnWriteDone(bool ok) override {
    if (streaming_) {
      if (!ok) cancellation_->cancel();
      std::unique_lock lock(flow_mutex_);
      writing_ = false;
      if (!ok) write_failed_ = true;
      return kick_locked(lock, /*on_writer=*/true);
    }
    if (!ok) {
      work([this] { finish(grpc::Status(grpc::StatusCode::CANCELLED, "the client went away")); });
      return;
    }
    write_pending();
  }

  // The client went away or its deadline passed: keel requests of the call
  // poll this and end; the next write fails and finishes the call.
  void OnCancel() override { cancellation_->cancel(); }

  void OnDone() override { delete this; }

 private:
  template <typename F>
  void work(F&& task) {
    server_->workers_->submit(std::forward<F>(task));
  }

  template <typename M>
  bool parse(M& message, const std::string& bytes) {
    // Our own walk first: the protobuf library keeps a field of the wrong
    // wire type as an unknown field, where a strict reader refuses it.
    std::string description = describe_decode_failure(*M::descriptor(), bytes);
    if (description.empty() && message.ParseFromString(bytes)) return true;
    if (description.empty()) {
      description = fmt::format("failed to decode Protobuf message: invalid {} message", M::descriptor()->name());
    }
    Finish(grpc::Status(grpc::StatusCode::INTERNAL, std::move(description)));
    return false;
  }

  template <typename M>
  void answer(Result<M, grpc::Status> result) {
    if (!result) return finish(std::move(result).error());
    pending_.push_back(to_buffer(*result));
    write_pending();
  }

  // Releases what the call holds (sessions, streams) before the status goes.
  void finish(grpc::Status status) {
    stream_.reset();
    put_messages_.clear();
    Finish(std::move(status));
  }

  void write_pending() {
    if (pending_.empty()) return finish(grpc::Status::OK);
    current_ = std::move(pending_.front());
    pending_.pop_front();
    StartWrite(&current_);
  }

  // DoGet results: a producer on the workers pulls messages ahead of the
  // writer (up to kReadAheadBytes), so reading the keel answer and sending
  // to the client overlap while memory stays bounded.
  static constexpr std::size_t kReadAheadBytes = 8 * 1024 * 1024;
  // A paused producer resumes once the queue has fallen to half the
  // read-ahead, so that one wake-up of a worker encodes a few batches
  // rather than one per message sent.
  static constexpr std::size_t kResumeBelowBytes = kReadAheadBytes / 2;

  void produce() {
    for (;;) {
      if (cancellation_->cancelled()) return end_stream(grpc::Status(grpc::StatusCode::CANCELLED, "the call was cancelled"));
      const auto read_start = std::chrono::steady_clock::now();
      const long waits_before = voluntary_switches();
      auto next = stream_->next();
      note_source_wait(read_start, waits_before);
      if (!next) return end_stream(std::move(next).error());
      if (!*next) return end_stream(grpc::Status::OK);
      grpc::ByteBuffer buffer = flight_data_buffer(std::move(**next));
      const bool followed = stream_->next_is_ready();
      std::unique_lock lock(flow_mutex_);
      ready_bytes_ += buffer.Length();
      ready_.push_back(ReadyMessage{std::move(buffer), followed});
      const bool more = ready_bytes_ < kReadAheadBytes && !write_failed_;
      if (!more) producing_ = false;
      kick_locked(lock, /*on_writer=*/false);
      // Once this producer has stepped down another one may run and finish
      // the call: nothing of the call may be touched after this point.
      if (!more) return;
    }
  }

  // Times this thread gave up its core to wait (not counting preemption).
  static long voluntary_switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  }

  // Whether the producer's last read of the source blocked (a keel answer
  // paced by the network) rather than kept it busy. Messages already
  // encoded come back at once and leave the verdict as it was.
  void note_source_wait(std::chrono::steady_clock::time_point read_start, long waits_before) {
    if (std::chrono::steady_clock::now() - read_start < std::chrono::microseconds(100)) return;
    source_waits_ = voluntary_switches() > waits_before;
  }

  // The producer's last act: the stream (and the session it holds) goes on
  // this worker thread, then the writer finishes after what is queued.
  void end_stream(grpc::Status status) {
    stream_.reset();
    std::unique_lock lock(flow_mutex_);
    produced_all_ = true;
    producing_ = false;
    end_status_ = std::move(status);
    // Decided under the same lock that marks the end: a write finishing on
    // another thread may otherwise finish (and free) the call in between.
    kick_locked(lock, /*on_writer=*/false);
  }

  // Starts the next write, resumes a paused producer, or finishes the call
  // once everything produced is sent. Called by both sides with the flow
  // lock held (`on_writer` from the write-done callback); the caller must
  // not touch the call after it returns, since the call may be finished by
  // then.
  void kick_locked(std::unique_lock<std::mutex>& lock, bool on_writer) {
    if (writing_ || finished_) return;
    if (write_failed_) {
      ready_.clear();
      ready_bytes_ = 0;
    }
    if (!ready_.empty()) {
      current_ = std::move(ready_.front().buffer);
      // A piece whose successor is already encoded may wait in gRPC's write
      // buffer for it: the two go to the socket in one write.
      current_options_ = ready_.front().followed ? grpc::WriteOptions().set_buffer_hint() : grpc::WriteOptions();
      ready_.pop_front();
      ready_bytes_ -= current_.Length();
      writing_ = true;
      bool resume = !producing_ && !produced_all_ && ready_bytes_ <= kResumeBelowBytes;
      if (resume) producing_ = true;
      lock.unlock();
      if (on_writer) {
        StartWrite(&current_, current_options_);
      } else {
        // gRPC sends on the thread that starts a write: the producer hands
        // the write on, so that it goes back to reading the source instead
        // of copying the message into the socket. The call stays alive
        // meanwhile: it cannot finish while a write is outstanding.
        // The woken worker often lands on the producer's core and would
        // send there before the producer gets back to its source. When
        // that source blocks (a keel answer paced by the network), the
        // worker yields first: the producer reaches its wait and the send
        // fills it. When the source keeps the producer busy, the send goes
        // first, as it would otherwise wait for the producer's next pause.
        const int producer_cpu = source_waits_ ? sched_getcpu() : -1;
        work([this, producer_cpu] {
          if (producer_cpu >= 0 && sched_getcpu() == producer_cpu) sched_yield();
          StartWrite(&current_, current_options_);
        });
      }
      if (resume) work([this] { produce(); });
      return;
    }
    if (produced_all_) {
      finished_ = true;
      grpc::Status status =
          write_failed_ ? grpc::Status(grpc::StatusCode::CANCELLED, "the client went away") : end_status_;
      lock.unlock();
      Finish(std::move(status));
      return;
    }
    if (!producing_) {
      producing_ = true;
      lock.unlock();
      work([this] { produce(); });
    }
  }

  void handshake() {
    auto answer = server_->service_->do_handshake(headers_);
    if (!answer) return finish(std::move(answer).error());
    context_->AddInitialMetadata("authorization", answer->authorization_header);
    flight_proto::HandshakeResponse response;
    response.set_protocol_version(0);
    response.set_payload(answer->payload);
    pending_.push_back(to_buffer(response));
    write_pending();
  }

  void put() {
    auto result = server_->service_->do_put(headers_, put_messages_);
    put_messages_.clear();
    answer(std::move(result));
  }

  FlightServer* server_;
  grpc::GenericCallbackServerContext* context_;
  Method method_;
  std::shared_ptr<util::CancellationToken> cancellation_;
  CallHeaders headers_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer current_;
  std::deque<grpc::ByteBuffer> pending_;
  FlightDataStreamPtr stream_;
  bool streaming_ = false;
  std::mutex flow_mutex_;
  struct ReadyMessage {
    grpc::ByteBuffer buffer;
    bool followed = false;  // the next message was encoded with it
  };
  std::deque<ReadyMessage> ready_;
  grpc::WriteOptions current_options_;
  std::size_t ready_bytes_ = 0;
  bool writing_ = false;
  bool producing_ = false;
  bool produced_all_ = false;
  bool write_failed_ = false;
  bool finished_ = false;
  bool source_waits_ = false;  // the producer's own, see note_source_wait
  grpc::Status end_status_;
  std::vector<flight_proto::FlightData> put_messages_;
  std::size_t put_bytes_ = 0;
};

class FlightServer::Generic final : public grpc::CallbackGenericService {
 public:
  explicit Generic(FlightServer* server) : server_(server) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    return new FlightCall(server_, context);
  }

 private:
  FlightServer* server_;
};

FlightServer::FlightServer(std::shared_ptr<FlightSqlService> service, FlightServerOptions options)
    : service_(std::move(service)),
      options_(options),
      workers_(std::make_unique<WorkerPool>(options.workers)),
      generic_(std::make_unique<Generic>(this)) {}

FlightServer::~FlightServer() = default;

void FlightServer::configure(grpc::ServerBuilder& builder) {
  builder.SetMaxReceiveMessageSize(kTransportReceiveLimit);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_WRITE_BUFFER_SIZE, kWriteBufferBytes);
  bound_status_texts(builder);
}

grpc::CallbackGenericService* FlightServer::generic_service() { return generic_.get(); }

}  // namespace quayside::flightsql
