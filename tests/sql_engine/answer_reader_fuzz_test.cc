// The IPC framing of keel answers against hostile bytes: valid streams cut
// into random chunk sizes decode the same, and truncated or mutated streams
// end in a clear error or a shorter result, never a crash.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "arrow/builder.h"
#include "arrow/ipc/writer.h"
#include "sql/engine/keel_answer_reader.h"

namespace quayside::sql::engine::testing {
namespace {

// A body served in chunks of random size, as a network delivers it.
class ChunkedBody final : public http::ResponseStream {
 public:
  ChunkedBody(std::vector<std::uint8_t> bytes, std::uint32_t seed) : bytes_(std::move(bytes)), random_(seed) {}
  Result<std::size_t, http::Error> read(std::span<std::uint8_t> out) override {
    std::size_t left = bytes_.size() - position_;
    std::size_t n = std::min({out.size(), left, static_cast<std::size_t>(1 + random_() % 700)});
    std::copy_n(bytes_.data() + position_, n, out.data());
    position_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::mt19937 random_;
};

std::vector<std::uint8_t> sample_stream() {
  auto schema = arrow::schema({arrow::field("id", arrow::int64()), arrow::field("name", arrow::utf8())});
  std::vector<arrow::RecordBatchPtr> batches;
  for (int b = 0; b < 4; ++b) {
    auto ids = arrow::make_builder(arrow::int64());
    auto names = arrow::make_builder(arrow::utf8());
    for (int r = 0; r < 100; ++r) {
      static_cast<arrow::PrimitiveBuilder&>(*ids).append<int64_t>(b * 100 + r);
      if (r % 5 == 0) {
        names->append_null();
      } else {
        static_cast<arrow::BinaryBuilder&>(*names).append("n" + std::to_string(r));
      }
    }
    batches.push_back(arrow::RecordBatch::make(schema, {ids->finish(), names->finish()}).value());
  }
  return arrow::ipc::write_stream(schema, batches).value();
}

// Batches read, or -1 when reading ended in an error.
int read_all(std::vector<std::uint8_t> bytes, std::uint32_t seed, std::size_t max_message = 1 << 20) {
  KeelAnswerReader reader(std::make_unique<ChunkedBody>(std::move(bytes), seed), max_message);
  auto schema = reader.read_schema();
  if (!schema) return -1;
  int batches = 0;
  for (;;) {
    auto batch = reader.next_batch();
    if (!batch) return -1;
    if (!batch.value()) return batches;
    EXPECT_TRUE(batch.value()->schema()->equals(*schema.value()));
    ++batches;
  }
}

TEST(KeelAnswerReaderFuzz, ChunkBoundariesDoNotMatter) {
  const auto bytes = sample_stream();
  for (std::uint32_t seed = 0; seed < 50; ++seed) EXPECT_EQ(read_all(bytes, seed), 4) << seed;
}

TEST(KeelAnswerReaderFuzz, TruncationsAndMutationsFailCleanly) {
  const auto bytes = sample_stream();
  int rounds = 2000;
  if (const char* env = std::getenv("QUAYSIDE_FUZZ_ROUNDS")) rounds = std::atoi(env);
  std::mt19937 random(99);
  for (int round = 0; round < rounds; ++round) {
    auto mutated = bytes;
    if (round % 2 == 0) {
      mutated.resize(random() % mutated.size());
    } else {
      for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips) {
        mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
      }
    }
    int read = read_all(std::move(mutated), random());
    EXPECT_LE(read, 4);
  }
}

TEST(KeelAnswerReaderFuzz, OversizedMessagesAreRefused) {
  const auto bytes = sample_stream();
  KeelAnswerReader reader(std::make_unique<ChunkedBody>(bytes, 1), 64);
  auto schema = reader.read_schema();
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error().kind, AnswerReadError::Kind::Format);
  EXPECT_NE(schema.error().message.find("exceeds the limit of 64 bytes"), std::string::npos) << schema.error().message;
}

}  // namespace
}  // namespace quayside::sql::engine::testing
