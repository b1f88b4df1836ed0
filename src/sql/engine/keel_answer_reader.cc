/*
 * Frames an Arrow IPC stream arriving over HTTP into messages and decodes them one at a time.
 * Bytes flow from the body through read_exact, which next_message uses to cut out a metadata block
 * and a body, and the shared decoder turns these into a schema or a batch. read_schema has to come
 * first and only once, since it consumes the opening message; next_batch then carries on from the
 * same position.
 */
#include "sql/engine/keel_answer_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace quayside::sql::engine {

namespace {

AnswerReadError format_error(std::string message) {
  return AnswerReadError{AnswerReadError::Kind::Format, std::move(message)};
}

}  // namespace

Result<bool, AnswerReadError> KeelAnswerReader::read_exact(std::uint8_t* out, std::size_t n, bool allow_end) {
  std::size_t filled = 0;
  while (filled < n) {
    // Direct reads need an empty staging buffer, or bytes would arrive out of order. With 1000
    // bytes staged and 200000 wanted, the first turn copies the 1000; the remaining 199000 exceed
    // the 65536-byte buffer and go straight to `out`. Once less than a buffer is missing, the rest
    // is staged.
    if (staged_begin_ == staged_end_ && n - filled >= staging_.size()) {
      // A large remainder (a message body) is read in place, not through
      // the staging buffer.
      auto got = body_->read(std::span<std::uint8_t>(out + filled, n - filled));
      if (!got) return Err(AnswerReadError{AnswerReadError::Kind::Transport, got.error().message});
      if (got.value() == 0) {
        // An end of body is clean only before the first byte of a request; after a partial fill it
        // is a truncated message.
        if (filled == 0 && allow_end) return false;
        return Err(format_error("the stream ends inside a message"));
      }
      filled += got.value();
      continue;
    }
    if (staged_begin_ == staged_end_) {
      auto got = body_->read(std::span<std::uint8_t>(staging_.data(), staging_.size()));
      if (!got) return Err(AnswerReadError{AnswerReadError::Kind::Transport, got.error().message});
      if (got.value() == 0) {
        if (filled == 0 && allow_end) return false;
        return Err(format_error("the stream ends inside a message"));
      }
      staged_begin_ = 0;
      staged_end_ = got.value();
    }
    std::size_t take = std::min(n - filled, staged_end_ - staged_begin_);
    std::memcpy(out + filled, staging_.data() + staged_begin_, take);
    staged_begin_ += take;
    filled += take;
  }
  return true;
}

Result<std::optional<KeelAnswerReader::Message>, AnswerReadError> KeelAnswerReader::next_message() {
  std::uint32_t word = 0;
  QUAYSIDE_ASSIGN_OR_RETURN(bool more, read_exact(reinterpret_cast<std::uint8_t*>(&word), 4, true));
  if (!more) return std::optional<Message>();
  // 0xFFFFFFFF is the continuation marker that precedes the real length; without it, the first
  // word is itself the length. The bytes FF FF FF FF 00 00 00 00 therefore give length 0, the end
  // of the stream.
  if (word == 0xFFFFFFFFu) QUAYSIDE_TRY(read_exact(reinterpret_cast<std::uint8_t*>(&word), 4, false));
  const auto length = static_cast<std::int32_t>(word);
  if (length == 0) return std::optional<Message>();
  if (length < 0) return Err(format_error(fmt::format("invalid message metadata length {}", length)));
  if (static_cast<std::size_t>(length) > max_message_bytes_) {
    return Err(format_error(fmt::format("message metadata of {} bytes exceeds the limit of {} bytes", length,
                                        max_message_bytes_)));
  }
  Message message;
  message.metadata.resize(static_cast<std::size_t>(length));
  QUAYSIDE_TRY(read_exact(message.metadata.data(), message.metadata.size(), false));
  auto body_length = arrow::ipc::message_body_length(message.metadata);
  if (!body_length) return Err(format_error(body_length.error().message));
  // Tested before allocating, so a huge announced length costs no memory. The unsigned cast also
  // makes a negative length enormous, so that it fails here.
  if (static_cast<std::uint64_t>(body_length.value()) > max_message_bytes_) {
    return Err(format_error(fmt::format("message body of {} bytes exceeds the limit of {} bytes", body_length.value(),
                                        max_message_bytes_)));
  }
  // Left uninitialised: every byte is read over it.
  message.body_size = static_cast<std::size_t>(body_length.value());
  // A message without a body still gets one byte of storage; body_size stays 0 and the read below
  // returns at once.
  message.body = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::max<std::size_t>(message.body_size, 1)]);
  QUAYSIDE_TRY(read_exact(message.body.get(), message.body_size, false));
  return std::optional<Message>(std::move(message));
}

Result<arrow::SchemaPtr, AnswerReadError> KeelAnswerReader::read_schema() {
  QUAYSIDE_ASSIGN_OR_RETURN(auto first, next_message());
  if (!first) return Err(format_error("IPC stream holds no schema message"));
  auto decoded = decoder_.decode(first->metadata, std::span<const std::uint8_t>(first->body.get(), first->body_size));
  if (!decoded) return Err(format_error(decoded.error().message));
  if (decoded.value().kind != arrow::ipc::MessageKind::Schema) {
    return Err(format_error("IPC stream does not start with a schema"));
  }
  return decoder_.schema();
}

Result<arrow::RecordBatchPtr, AnswerReadError> KeelAnswerReader::next_batch() {
  while (!ended_) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto message, next_message());
    if (!message) {
      // Remembered so that later calls return null without touching the body again.
      ended_ = true;
      break;
    }
    std::span<const std::uint8_t> body(message->body.get(), message->body_size);
    // Passing the shared pointer lets the decoder share ownership of the bytes, as `message` is
    // destroyed at the end of this turn. Messages of other kinds yield nothing to the caller and
    // the loop reads on.
    auto decoded = decoder_.decode(message->metadata, body, message->body);
    if (!decoded) return Err(format_error(decoded.error().message));
    if (decoded.value().kind == arrow::ipc::MessageKind::RecordBatch) return decoded.value().batch;
  }
  return arrow::RecordBatchPtr();
}

}  // namespace quayside::sql::engine
