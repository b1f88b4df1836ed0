#pragma once

// Result streams of DoGet: Arrow record batches as Flight data messages of
// about 2 MiB, the schema message first. A batch message's body stays in
// pieces that borrow the batch's buffers, so the transport sends the
// batch's memory itself instead of a copy of it.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include "arrow/ipc/flight_data.h"
#include "arrow/ipc/writer.h"
#include "arrow/record_batch.h"
#include "hearth/execution/execution_plan.h"
#include "util/result.h"

namespace quayside::flightsql {

// One FlightData message: `metadata` is its data_header, the pieces its
// data_body; no descriptor and no app metadata.
using FlightDataMessage = arrow::ipc::PiecewiseMessage;

// `message` as the bytes of a FlightData protobuf message (data_header,
// then data_body), the body's larger pieces handed to gRPC without a copy.
grpc::ByteBuffer flight_data_buffer(FlightDataMessage message);

class FlightDataStream {
 public:
  virtual ~FlightDataStream() = default;
  // The next message, none at the end, or the status that ends the stream.
  // May block (a remote result arrives batch by batch).
  virtual Result<std::optional<FlightDataMessage>, grpc::Status> next() = 0;
  // Whether the next message is already encoded, so that `next` returns it
  // without waiting for the source (the rest of a batch split in pieces).
  virtual bool next_is_ready() const { return false; }
};
using FlightDataStreamPtr = std::unique_ptr<FlightDataStream>;

// A stream with no message at all.
FlightDataStreamPtr empty_flight_stream();

// The schema message, then each batch of `source` as it is pulled. A
// failing batch ends the stream with INTERNAL and the error's text.
// `keep_alive` lives as long as the stream (a session the source needs).
FlightDataStreamPtr record_batch_flight_stream(arrow::SchemaPtr schema, hearth::RecordBatchStreamPtr source,
                                               std::shared_ptr<void> keep_alive = nullptr);

// The schema message, then one batch (or, when building it failed, the
// status that ends the stream after the schema).
FlightDataStreamPtr single_batch_flight_stream(arrow::SchemaPtr schema,
                                               Result<arrow::RecordBatchPtr, grpc::Status> batch);

// Field metadata that clients never see ("ARROW:FLIGHT:SQL:REMARKS",
// "comment") removed from the top-level fields.
arrow::SchemaPtr strip_query_result_metadata(const arrow::SchemaPtr& schema);

// The schema as the encoder announces it: dictionary columns as their value
// types. Our IPC reader already hydrates them, so this is the identity on
// schemas that came from it.
arrow::SchemaPtr hydrate_through_encoder(const arrow::SchemaPtr& schema);

}  // namespace quayside::flightsql
