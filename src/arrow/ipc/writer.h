#pragma once

// Writing Arrow IPC: encoded messages (flatbuffers metadata plus body), and
// the stream format that frames them with a continuation marker, length and
// padding and ends with an end-of-stream marker.

#include <cstdint>
#include <memory>
#include <vector>

#include "arrow/buffer.h"
#include "arrow/error.h"
#include "arrow/ipc/compression.h"
#include "arrow/record_batch.h"
#include "arrow/type.h"

namespace quayside::arrow::ipc {

struct IpcWriteOptions {
  // Framed metadata and every body buffer are padded to this many bytes
  // (8 or a multiple of 8).
  int32_t alignment = 64;
  Compression compression = Compression::None;
};

// One IPC message: `metadata` is the flatbuffers Message (what a FlightData
// carries as data_header), `body` the buffers it describes (data_body).
struct EncodedMessage {
  std::vector<uint8_t> metadata;
  std::vector<uint8_t> body;
};

ArrowResult<EncodedMessage> encode_schema(const Schema& schema, const IpcWriteOptions& options = {});
ArrowResult<EncodedMessage> encode_record_batch(const RecordBatch& batch, const IpcWriteOptions& options = {});

// One buffer of a message body: `size` bytes at `data`, then `padding` zero
// bytes. The bytes are borrowed from an array, or owned by the piece when
// the encoder had to rewrite them (shifted bitmaps, rebased offsets,
// compression).
struct BodyPiece {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t padding = 0;
  std::shared_ptr<const std::vector<uint8_t>> owned;
};

// A message whose body stays in pieces that point into the batch's own
// buffers, so that a transport can send them as they are instead of copying
// them into one contiguous body first. `source` keeps the borrowed memory
// alive as long as the message lives.
struct PiecewiseMessage {
  std::vector<uint8_t> metadata;
  std::vector<BodyPiece> pieces;
  int64_t body_length = 0;
  std::shared_ptr<const void> source;

  // The body in one piece: the same bytes `EncodedMessage::body` holds.
  std::vector<uint8_t> contiguous_body() const;
};

// `message` as a piecewise message that owns its body.
PiecewiseMessage to_piecewise(EncodedMessage message);
ArrowResult<PiecewiseMessage> encode_record_batch_pieces(const RecordBatchPtr& batch,
                                                         const IpcWriteOptions& options = {});

// Dictionary-encoded streams. The server sends dictionary columns as their
// value types; these are for peers and tests that need the encoded form.
// A top-level column marked here is announced with its field's value type
// and the dictionary `id`; its record batch column holds `index_type`
// indices, written with `encode_columns`.
struct DictionaryColumn {
  size_t column = 0;
  int64_t id = 0;
  DataTypePtr index_type;
};
ArrowResult<EncodedMessage> encode_schema(const Schema& schema, const std::vector<DictionaryColumn>& dictionaries,
                                          const IpcWriteOptions& options = {});
ArrowResult<EncodedMessage> encode_columns(int64_t length, const std::vector<Array>& columns,
                                           const IpcWriteOptions& options = {});
ArrowResult<EncodedMessage> encode_dictionary_batch(int64_t id, const Array& values, bool is_delta,
                                                    const IpcWriteOptions& options = {});

// Appends `message` in the encapsulated form: 0xFFFFFFFF, the padded
// metadata length, the metadata, padding, the body.
void append_encapsulated(ByteBuilder& out, const EncodedMessage& message, int32_t alignment);
void append_end_of_stream(ByteBuilder& out);

// A schema as one encapsulated message, without end-of-stream marker.
ArrowResult<std::vector<uint8_t>> serialize_schema(const Schema& schema, const IpcWriteOptions& options = {});

// Writes a stream into memory: the schema message, then one message per
// batch, then the end-of-stream marker on `finish`.
class StreamWriter {
 public:
  static ArrowResult<StreamWriter> open(SchemaPtr schema, IpcWriteOptions options = {});

  // The batch must have the writer's schema.
  ArrowStatus write(const RecordBatch& batch);
  // Appends the end-of-stream marker and hands over the bytes written.
  std::vector<uint8_t> finish();
  // The bytes written so far (without end-of-stream marker).
  std::vector<uint8_t> take_bytes() { return out_.take(); }
  int64_t bytes_written() const { return static_cast<int64_t>(out_.size()); }

 private:
  StreamWriter(SchemaPtr schema, IpcWriteOptions options) : schema_(std::move(schema)), options_(options) {}
  SchemaPtr schema_;
  IpcWriteOptions options_;
  ByteBuilder out_;
};

// A whole stream holding `batches` under `schema`.
ArrowResult<std::vector<uint8_t>> write_stream(const SchemaPtr& schema, const std::vector<RecordBatchPtr>& batches,
                                               const IpcWriteOptions& options = {});

}  // namespace quayside::arrow::ipc
