#include "flightsql/flight_data_stream.h"

namespace quayside::flightsql {

namespace {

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
      return std::optional<FlightDataMessage>(std::move(encoded).value());
    }
    while (pending_.empty()) {
      if (done_) return std::optional<FlightDataMessage>();
      auto batch = pull();
      if (!batch) return fail(std::move(batch).error());
      if (!*batch) {
        done_ = true;
        continue;
      }
      auto messages = arrow::ipc::encode_for_flight(**batch);
      if (!messages) return fail(internal(messages.error().message));
      for (auto& m : *messages) pending_.push_back(std::move(m));
    }
    FlightDataMessage message = std::move(pending_.front());
    pending_.pop_front();
    return std::optional<FlightDataMessage>(std::move(message));
  }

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
