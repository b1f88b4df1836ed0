#include "flightsql/flight_data_stream.h"

#include <string>

namespace quayside::flightsql {

namespace {

// Body pieces at least this large go to gRPC as slices that borrow the
// batch's memory; smaller ones, and the padding, are copied into the slice
// before them, so that a message stays a handful of slices.
constexpr int64_t kBorrowedPieceSize = 16 * 1024;

void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

grpc::Status internal(std::string message) { return grpc::Status(grpc::StatusCode::INTERNAL, std::move(message)); }

class EmptyStream final : public FlightDataStream {
 public:
  Result<std::optional<FlightDataMessage>, grpc::Status> next() override { return std::optional<FlightDataMessage>(); }
};

// Schema first, then the messages of each batch the pull function yields.
class BatchStream : public FlightDataStream {
 public:
  explicit BatchStream(arrow::SchemaPtr schema) : schema_(std::move(schema)) {}

  Result<std::optional<FlightDataMessage>, grpc::Status> next() override {
    if (failed_) return std::optional<FlightDataMessage>();
    if (!schema_sent_) {
      schema_sent_ = true;
      auto encoded = arrow::ipc::encode_schema(*schema_);
      if (!encoded) return fail(internal(encoded.error().message));
      return std::optional<FlightDataMessage>(arrow::ipc::to_piecewise(std::move(encoded).value()));
    }
    while (pending_.empty()) {
      if (done_) return std::optional<FlightDataMessage>();
      auto batch = pull();
      if (!batch) return fail(std::move(batch).error());
      if (!*batch) {
        done_ = true;
        continue;
      }
      auto messages = arrow::ipc::encode_for_flight_pieces(**batch);
      if (!messages) return fail(internal(messages.error().message));
      for (auto& m : *messages) pending_.push_back(std::move(m));
    }
    FlightDataMessage message = std::move(pending_.front());
    pending_.pop_front();
    return std::optional<FlightDataMessage>(std::move(message));
  }

  bool next_is_ready() const override { return !failed_ && !pending_.empty(); }

 protected:
  virtual Result<std::optional<arrow::RecordBatchPtr>, grpc::Status> pull() = 0;
  const arrow::SchemaPtr& schema() const { return schema_; }

 private:
  Result<std::optional<FlightDataMessage>, grpc::Status> fail(grpc::Status status) {
    failed_ = true;
    return Err(std::move(status));
  }

  arrow::SchemaPtr schema_;
  bool schema_sent_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::deque<FlightDataMessage> pending_;
};

// Batches keep their values but take the announced schema, so that the
// stripped field metadata never reappears in a batch message.
// A batch whose columns do not fit the announced schema ends the stream.
Result<arrow::RecordBatchPtr, grpc::Status> relabel(const arrow::RecordBatchPtr& batch,
                                                    const arrow::SchemaPtr& schema) {
  if (batch->schema() == schema) return batch;
  auto made = arrow::RecordBatch::make(schema, batch->columns(), batch->num_rows());
  if (!made) return Err(internal(made.error().message));
  return std::move(made).value();
}

class SourceStream final : public BatchStream {
 public:
  SourceStream(arrow::SchemaPtr schema, hearth::RecordBatchStreamPtr source, std::shared_ptr<void> keep_alive)
      : BatchStream(std::move(schema)), source_(std::move(source)), keep_alive_(std::move(keep_alive)) {}

  ~SourceStream() override {
    source_.reset();  // before the session it may refer to
  }

 protected:
  Result<std::optional<arrow::RecordBatchPtr>, grpc::Status> pull() override {
    auto batch = source_->next();
    if (!batch) return Err(internal(batch.error().to_string()));
    if (!*batch) return std::optional<arrow::RecordBatchPtr>();
    QUAYSIDE_ASSIGN_OR_RETURN(auto relabelled, relabel(**batch, schema()));
    return std::optional<arrow::RecordBatchPtr>(std::move(relabelled));
  }

 private:
  hearth::RecordBatchStreamPtr source_;
  std::shared_ptr<void> keep_alive_;
};

class SingleBatchStream final : public BatchStream {
 public:
  SingleBatchStream(arrow::SchemaPtr schema, Result<arrow::RecordBatchPtr, grpc::Status> batch)
      : BatchStream(std::move(schema)), batch_(std::move(batch)) {}

 protected:
  Result<std::optional<arrow::RecordBatchPtr>, grpc::Status> pull() override {
    if (taken_) return std::optional<arrow::RecordBatchPtr>();
    taken_ = true;
    if (!batch_) return Err(batch_.error());
    return std::optional<arrow::RecordBatchPtr>(*batch_);
  }

 private:
  Result<arrow::RecordBatchPtr, grpc::Status> batch_;
  bool taken_ = false;
};

}  // namespace

// A FlightData message (data_header = field 2, data_body = field 1000),
// its protobuf framing written by hand around the body's pieces: the bytes
// are those the protobuf library would write, without copying the body into
// one contiguous buffer first. Each borrowed slice holds the message (and
// so the batch's buffers) until gRPC has sent it.
grpc::ByteBuffer flight_data_buffer(FlightDataMessage message) {
  std::string run;
  run.reserve(message.metadata.size() + 16);
  if (!message.metadata.empty()) {
    run.push_back(0x12);
    put_varint(run, message.metadata.size());
    run.append(reinterpret_cast<const char*>(message.metadata.data()), message.metadata.size());
  }
  if (message.body_length == 0) {
    grpc::Slice head(run);
    return grpc::ByteBuffer(&head, 1);
  }
  put_varint(run, (uint64_t{1000} << 3) | 2);
  put_varint(run, static_cast<uint64_t>(message.body_length));
  auto held = std::make_shared<const FlightDataMessage>(std::move(message));
  std::vector<grpc::Slice> slices;
  slices.reserve(2 * held->pieces.size() + 1);
  for (const auto& piece : held->pieces) {
    if (piece.size >= kBorrowedPieceSize) {
      if (!run.empty()) slices.emplace_back(run);
      run.clear();
      auto* owner = new std::shared_ptr<const FlightDataMessage>(held);
      slices.emplace_back(
          const_cast<uint8_t*>(piece.data), static_cast<size_t>(piece.size),
          [](void* p) { delete static_cast<std::shared_ptr<const FlightDataMessage>*>(p); }, owner);
    } else if (piece.size > 0) {
      run.append(reinterpret_cast<const char*>(piece.data), static_cast<size_t>(piece.size));
    }
    run.append(static_cast<size_t>(piece.padding), '\0');
  }
  if (!run.empty()) slices.emplace_back(run);
  return grpc::ByteBuffer(slices.data(), slices.size());
}

FlightDataStreamPtr empty_flight_stream() { return std::make_unique<EmptyStream>(); }

FlightDataStreamPtr record_batch_flight_stream(arrow::SchemaPtr schema, hearth::RecordBatchStreamPtr source,
                                               std::shared_ptr<void> keep_alive) {
  return std::make_unique<SourceStream>(std::move(schema), std::move(source), std::move(keep_alive));
}

FlightDataStreamPtr single_batch_flight_stream(arrow::SchemaPtr schema,
                                               Result<arrow::RecordBatchPtr, grpc::Status> batch) {
  return std::make_unique<SingleBatchStream>(std::move(schema), std::move(batch));
}

arrow::SchemaPtr strip_query_result_metadata(const arrow::SchemaPtr& schema) {
  std::vector<arrow::FieldPtr> fields;
  fields.reserve(schema->num_fields());
  for (const auto& f : schema->fields()) {
    arrow::Metadata metadata = f->metadata();
    metadata.erase("ARROW:FLIGHT:SQL:REMARKS");
    metadata.erase("comment");
    fields.push_back(metadata.size() == f->metadata().size() ? f : f->with_metadata(std::move(metadata)));
  }
  return arrow::schema(std::move(fields), schema->metadata());
}

arrow::SchemaPtr hydrate_through_encoder(const arrow::SchemaPtr& schema) { return schema; }

}  // namespace quayside::flightsql
