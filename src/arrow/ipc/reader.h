#pragma once

// Reading Arrow IPC. `StreamDecoder` turns single messages (flatbuffers
// metadata plus body, as FlightData carries them) into a schema and record
// batches; `StreamReader` reads the encapsulated stream format from memory.
//
// Everything read is treated as hostile: lengths, offsets, counts and
// buffer locations are checked before use, decompression and dictionary
// hydration are bounded, and every array is validated before it is handed
// out. Dictionary-encoded columns come out hydrated to their value type.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "arrow/error.h"
#include "arrow/ipc/metadata.h"
#include "arrow/record_batch.h"
#include "arrow/type.h"

namespace quayside::arrow::ipc {

struct IpcReadOptions {
  // Upper bound for the bytes that one message may expand to through
  // decompression or dictionary hydration.
  int64_t max_decoded_bytes = int64_t{1} << 30;
  // Upper bound for the same over all messages of one stream: each message
  // within its own limit could otherwise still expand a small stream (many
  // small batches using one long dictionary value, or many tiny compressed
  // buffers) without bound.
  int64_t max_stream_decoded_bytes = int64_t{4} << 30;
};

enum class MessageKind { Schema, DictionaryBatch, RecordBatch };

struct DecodedMessage {
  MessageKind kind;
  RecordBatchPtr batch;  // for a record batch
};

// The values of one dictionary id, as the chunks its batch and deltas
// brought (so that a delta costs its own size, not the dictionary's), with
// the hydration cost of each row.
class DictionaryValues {
 public:
  void append(const Array& chunk);
  int64_t length() const { return length_; }
  const DataTypePtr& type() const { return type_; }
  // The chunk holding row `index` (0 <= index < length) and the row in it.
  std::pair<const Array*, int64_t> locate(int64_t index) const;
  int64_t weight(int64_t index) const {
    return uniform_weight_ ? *uniform_weight_ : weights_[static_cast<size_t>(index)];
  }

 private:
  DataTypePtr type_;
  std::vector<Array> chunks_;
  std::vector<int64_t> starts_;
  std::vector<int64_t> weights_;              // per row, unless one weight bounds them all
  std::optional<int64_t> uniform_weight_;
  int64_t length_ = 0;
};

class StreamDecoder {
 public:
  explicit StreamDecoder(IpcReadOptions options = {}) : options_(options) {}

  // Decodes one message. The first must be the schema; a second schema is
  // an error. The body is copied once, unless `body_owner` keeps it alive:
  // then the batches share its (aligned) buffers.
  ArrowResult<DecodedMessage> decode(std::span<const uint8_t> metadata, std::span<const uint8_t> body,
                                     std::shared_ptr<const void> body_owner = nullptr);

  const SchemaPtr& schema() const { return schema_.schema; }
  bool has_schema() const { return schema_.schema != nullptr; }

 private:
  ArrowResult<DecodedMessage> decode_verified(const fb::Message& message, std::span<const uint8_t> body,
                                              const std::shared_ptr<const void>& body_owner);

  IpcReadOptions options_;
  int64_t stream_decoded_bytes_ = 0;  // spent by the messages decoded so far
  WireSchema schema_;
  std::map<int64_t, DictionaryValues> dictionaries_;
};

// One encapsulated message located in a buffer.
struct RawMessage {
  std::span<const uint8_t> metadata;
  std::span<const uint8_t> body;
};

// The body length a message's metadata declares (the metadata is verified
// first), for readers that frame messages as bytes arrive.
ArrowResult<int64_t> message_body_length(std::span<const uint8_t> metadata);

// Reads the encapsulated message starting at `*position`, advancing it.
// Returns nothing at the end-of-stream marker or the end of the bytes.
ArrowResult<std::optional<RawMessage>> read_encapsulated(std::span<const uint8_t> bytes, size_t* position);

class StreamReader {
 public:
  // Reads up to and including the schema message. `bytes` must outlive the
  // reader; the batches it returns copy what they need.
  static ArrowResult<StreamReader> open(std::span<const uint8_t> bytes, IpcReadOptions options = {});
  // The batches share the aligned buffers of `bytes` instead of copying.
  static ArrowResult<StreamReader> open(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                        IpcReadOptions options = {});

  const SchemaPtr& schema() const { return decoder_.schema(); }
  // The next record batch, or nullptr at the end of the stream.
  ArrowResult<RecordBatchPtr> next();
  ArrowResult<std::vector<RecordBatchPtr>> read_all();

 private:
  StreamReader(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner, IpcReadOptions options)
      : bytes_(bytes), owner_(std::move(owner)), decoder_(options) {}
  static ArrowResult<StreamReader> start(StreamReader reader);

  std::span<const uint8_t> bytes_;
  std::shared_ptr<const void> owner_;
  size_t position_ = 0;
  bool ended_ = false;
  StreamDecoder decoder_;
};

// The schema at the start of a stream (schema-only bytes read this way).
ArrowResult<SchemaPtr> read_schema(std::span<const uint8_t> bytes);

struct StreamContents {
  SchemaPtr schema;
  std::vector<RecordBatchPtr> batches;
};
ArrowResult<StreamContents> read_stream(std::span<const uint8_t> bytes, IpcReadOptions options = {});
ArrowResult<StreamContents> read_stream(std::shared_ptr<const std::vector<uint8_t>> bytes, IpcReadOptions options = {});

}  // namespace quayside::arrow::ipc
