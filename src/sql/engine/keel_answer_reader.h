#pragma once

// Reads an Arrow IPC stream from an HTTP body as it arrives: one message at
// a time is framed and decoded, so memory holds one batch (plus the HTTP
// read-ahead), whatever the size of the answer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrow/ipc/reader.h"
#include "arrow/record_batch.h"
#include "arrow/type.h"
#include "http/http.h"
#include "util/result.h"

namespace quayside::sql::engine {

struct AnswerReadError {
  enum class Kind {
    Transport,  // the body could not be read (time limit, broken connection, cancellation)
    Format,     // the bytes are not a valid Arrow IPC stream
  };
  Kind kind;
  std::string message;
};

class KeelAnswerReader {
 public:
  KeelAnswerReader(std::unique_ptr<http::ResponseStream> body, std::size_t max_message_bytes)
      : body_(std::move(body)), max_message_bytes_(max_message_bytes) {}

  // Reads up to and including the schema message.
  Result<arrow::SchemaPtr, AnswerReadError> read_schema();
  // The next record batch, or null at the end of the stream.
  Result<arrow::RecordBatchPtr, AnswerReadError> next_batch();

 private:
  struct Message {
    std::vector<std::uint8_t> metadata;
    std::shared_ptr<std::uint8_t[]> body;
    std::size_t body_size = 0;
  };
  // The next message, or none at the end-of-stream marker or the end of
  // the body at a message boundary.
  Result<std::optional<Message>, AnswerReadError> next_message();
  // Fills `out` completely; false when the body ended before any byte
  // (only allowed when `allow_end`).
  Result<bool, AnswerReadError> read_exact(std::uint8_t* out, std::size_t n, bool allow_end);

  std::unique_ptr<http::ResponseStream> body_;
  std::size_t max_message_bytes_;
  arrow::ipc::StreamDecoder decoder_;
  std::vector<std::uint8_t> staging_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t staged_begin_ = 0;
  std::size_t staged_end_ = 0;
  bool ended_ = false;
};

}  // namespace quayside::sql::engine
