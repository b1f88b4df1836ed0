// The strict request reader: faults named with their field, and fuzzed
// messages that it passes are messages the protobuf library reads.

#include "flightsql/wire_check.h"

#include <random>

#include <gtest/gtest.h>

#include "Flight.pb.h"

namespace quayside::flightsql {
namespace {

namespace fp = ::arrow::flight::protocol;

TEST(WireCheck, FaultsNameTheirField) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"", ""},
      {std::string("\x0A\x02\xC3\x28", 4), "Action.type: invalid string value: data is not UTF-8 encoded"},
      {std::string("\x12\x09" "ab", 4), "Action.body: buffer underflow"},
      {std::string("\x08\x01", 2), "Action.type: invalid wire type: Varint (expected LengthDelimited)"},
      {std::string("\x00", 1), "invalid tag value: 0"},
      {std::string("\x1F", 1), "invalid wire type value: 7"},
      {std::string("\x98\x01\x01", 3), ""},  // unknown field 19: skipped
  };
  for (const auto& c : cases) {
    std::string got = describe_decode_failure(*fp::Action::descriptor(), c.bytes);
    EXPECT_EQ(got, c.expected.empty() ? "" : "failed to decode Protobuf message: " + c.expected) << c.expected;
  }
  // Nested messages carry the path of every level.
  std::string nested("\x0A\x04\x1A\x02\xFF\xFE", 6);  // FlightData.flight_descriptor.path[0]
  EXPECT_EQ(describe_decode_failure(*fp::FlightData::descriptor(), nested),
            "failed to decode Protobuf message: FlightData.flight_descriptor: FlightDescriptor.path: invalid string "
            "value: data is not UTF-8 encoded");
}

TEST(WireCheckFuzz, PassedBytesParse) {
  fp::FlightData seed;
  seed.mutable_flight_descriptor()->set_type(fp::FlightDescriptor::CMD);
  seed.mutable_flight_descriptor()->set_cmd("command");
  seed.mutable_flight_descriptor()->add_path("a/b");
  seed.set_data_header("header");
  seed.set_app_metadata("meta");
  seed.set_data_body(std::string(100, 'x'));
  const std::string base = seed.SerializeAsString();
  std::mt19937 rng(99);
  int rounds = 20000;
  if (const char* env = std::getenv("QUAYSIDE_FUZZ_ROUNDS")) rounds = std::atoi(env);
  for (int i = 0; i < rounds; ++i) {
    std::string bytes = base;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      if (rng() % 4 == 0) {
        bytes.resize(rng() % bytes.size());
      } else {
        bytes[rng() % bytes.size()] = static_cast<char>(rng());
      }
    }
    std::string fault = describe_decode_failure(*fp::FlightData::descriptor(), bytes);
    if (fault.empty()) {
      fp::FlightData parsed;
      ASSERT_TRUE(parsed.ParseFromString(bytes)) << i;
    } else {
      ASSERT_TRUE(fault.starts_with("failed to decode Protobuf message: "));
    }
  }
}

}  // namespace
}  // namespace quayside::flightsql
