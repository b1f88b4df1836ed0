#pragma once

// Record batches as the messages of a Flight data stream: the schema
// message first, then each batch in slices whose bodies stay near a target
// size, so that no FlightData grows far past what gRPC peers accept.

#include <cstdint>
#include <vector>

#include "arrow/error.h"
#include "arrow/ipc/writer.h"
#include "arrow/record_batch.h"

namespace quayside::arrow::ipc {

inline constexpr int64_t kFlightDataTargetSize = 2097152;  // 2 MiB

// The bytes the rows of `batch` occupy in an IPC body, without padding.
int64_t estimated_body_size(const RecordBatch& batch);

// Even slices of `batch`, as many as its size needs to stay near
// `target_size` each (at least one row per slice). A batch without rows
// stays one slice.
std::vector<RecordBatchPtr> split_for_flight(const RecordBatchPtr& batch, int64_t target_size = kFlightDataTargetSize);

// The messages of one batch: its slices, each encoded as one message.
ArrowResult<std::vector<EncodedMessage>> encode_for_flight(const RecordBatchPtr& batch,
                                                           const IpcWriteOptions& options = {},
                                                           int64_t target_size = kFlightDataTargetSize);

// The same messages with their bodies left in pieces that borrow the
// batch's buffers (see `PiecewiseMessage`).
ArrowResult<std::vector<PiecewiseMessage>> encode_for_flight_pieces(const RecordBatchPtr& batch,
                                                                    const IpcWriteOptions& options = {},
                                                                    int64_t target_size = kFlightDataTargetSize);

}  // namespace quayside::arrow::ipc
