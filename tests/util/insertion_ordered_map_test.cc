#include "util/insertion_ordered_map.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quayside::util {
namespace {

std::vector<std::string> keys_of(const InsertionOrderedMap<int>& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// Sizes on both sides of the point where the map starts hashing, and past
// several growths of its table: every key is found at its own value, order
// is insertion order, and replacing keeps the first position.
TEST(InsertionOrderedMap, FindsEveryKeyAndKeepsOrderAtEverySize) {
  for (int count : {0, 1, 5, 11, 12, 13, 31, 100, 1000}) {
    SCOPED_TRACE(count);
    InsertionOrderedMap<int> map;
    std::vector<std::string> expected;
    // Names that share prefixes and lengths, as field names do.
    for (int i = count - 1; i >= 0; --i) {
      const std::string key = "f" + std::to_string(i);
      map.insert_or_assign(key, i);
      expected.push_back(key);
    }
    ASSERT_EQ(map.size(), static_cast<size_t>(count));
    EXPECT_EQ(keys_of(map), expected);
    for (int i = 0; i < count; ++i) {
      const std::string key = "f" + std::to_string(i);
      ASSERT_NE(map.find(key), nullptr) << key;
      EXPECT_EQ(*map.find(key), i);
      EXPECT_EQ(map.at(key), i);
      EXPECT_TRUE(map.contains(key));
    }
    for (const char* missing : {"", "f", "f-1", "g0", "f00"}) {
      EXPECT_EQ(map.find(missing), nullptr) << missing;
      EXPECT_FALSE(map.contains(missing)) << missing;
    }
    EXPECT_THROW(map.at("absent"), std::out_of_range);

    // Replacing every other key changes values, never positions or size.
    for (int i = 0; i < count; i += 2) map.insert_or_assign("f" + std::to_string(i), -i);
    EXPECT_EQ(map.size(), static_cast<size_t>(count));
    EXPECT_EQ(keys_of(map), expected);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(*map.find("f" + std::to_string(i)), i % 2 == 0 ? -i : i);
    }

    // A copy answers on its own; changing it leaves the original alone.
    InsertionOrderedMap<int> copy = map;
    EXPECT_EQ(copy, map);
    copy.insert_or_assign("added", 7);
    ASSERT_NE(copy.find("added"), nullptr);
    EXPECT_EQ(map.find("added"), nullptr);
    for (int i = 0; i < count; ++i) EXPECT_NE(copy.find("f" + std::to_string(i)), nullptr);
  }
}

// Appending keys known to be absent indexes them like any insert: every
// key is found, at every size, mixed with ordinary inserts.
TEST(InsertionOrderedMap, AppendedAbsentKeysAreFound) {
  for (int count : {1, 11, 12, 40, 300}) {
    SCOPED_TRACE(count);
    InsertionOrderedMap<int> map;
    for (int i = 0; i < count; ++i) {
      const std::string key = "k" + std::to_string(i);
      ASSERT_FALSE(map.contains(key));
      if (i % 3 == 0) {
        map.insert_or_assign(key, i);
      } else {
        map.insert_absent(key, i);
      }
    }
    ASSERT_EQ(map.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      ASSERT_NE(map.find("k" + std::to_string(i)), nullptr) << i;
      EXPECT_EQ(*map.find("k" + std::to_string(i)), i);
      EXPECT_EQ(map[i].first, "k" + std::to_string(i));
    }
    EXPECT_EQ(map.find("k" + std::to_string(count)), nullptr);
    EXPECT_EQ(map.find("j0"), nullptr);
  }
}

TEST(InsertionOrderedMap, ValuesCanBeChangedThroughFind) {
  InsertionOrderedMap<std::string> map;
  for (int i = 0; i < 40; ++i) map.insert("k" + std::to_string(i), "v");
  *map.find("k37") = "changed";
  EXPECT_EQ(map.at("k37"), "changed");
  EXPECT_EQ(map[37].second, "changed");
}

}  // namespace
}  // namespace quayside::util
