// The runtime's input callback over text that lives elsewhere (the host's
// Java array): each call copies one chunk, starting at the byte the runtime
// asks for, into a buffer the caller owns. A re-parse reads only the chunks
// it lexes, so it no longer copies the whole text first.
#pragma once

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>

namespace tarn::jni {

// Chunk size of the bridge's input callback (see the README, "Speed": a
// full parse costs the same from 4 KiB up, and a re-parse reads a few
// chunks).
inline constexpr uint32_t kInputChunkBytes = 16 * 1024;

// Copy is bool(uint32_t offset, uint32_t count, char* out): it copies
// count bytes from offset and answers false when it could not.
template <typename Copy>
class ChunkedInput {
 public:
  ChunkedInput(uint32_t length, Copy copy, char* buffer, uint32_t chunk_bytes)
      : length_(length), copy_(copy), buffer_(buffer), chunk_bytes_(chunk_bytes) {}

  TSInput Input(TSInputEncoding encoding) { return TSInput{this, &Read, encoding}; }

  // A copy failed: the runtime saw the text end early, so its tree is not
  // the text's.
  bool failed() const { return failed_; }
  uint64_t bytes_copied() const { return bytes_copied_; }

 private:
  static const char* Read(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
    auto* self = static_cast<ChunkedInput*>(payload);
    *bytes_read = 0;
    if (self->failed_ || byte >= self->length_) return "";
    uint32_t count = std::min(self->chunk_bytes_, self->length_ - byte);
    if (!self->copy_(byte, count, self->buffer_)) {
      self->failed_ = true;
      return "";
    }
    self->bytes_copied_ += count;
    *bytes_read = count;
    return self->buffer_;
  }

  uint32_t length_;
  Copy copy_;
  char* buffer_;
  uint32_t chunk_bytes_;
  bool failed_ = false;
  uint64_t bytes_copied_ = 0;
};

}  // namespace tarn::jni
