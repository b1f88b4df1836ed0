#include "sqlparser/keywords.h"

#include <array>

namespace quayside::sqlparser {

namespace {

// Open addressing over a power-of-two table a few times the keyword count,
// so a plain name usually costs one hash and one empty slot.
constexpr size_t kSlots = 2048;

constexpr uint32_t hash_step(uint32_t h, char upper) {
  return (h ^ static_cast<unsigned char>(upper)) * 16777619u;
}
constexpr uint32_t kHashSeed = 2166136261u;

struct KeywordTable {
  std::array<KeywordId, kSlots> slots{};

  KeywordTable() {
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
      uint32_t h = kHashSeed;
      for (char c : kKeywords[i]) h = hash_step(h, c);
      size_t slot = h & (kSlots - 1);
      while (slots[slot] != kNotKeyword) slot = (slot + 1) & (kSlots - 1);
      slots[slot] = static_cast<KeywordId>(i + 1);
    }
  }
};

}  // namespace

KeywordId lookup_keyword(std::string_view word) {
  if (word.empty() || word.size() > kMaxKeywordLength) return kNotKeyword;
  char buffer[kMaxKeywordLength];
  uint32_t h = kHashSeed;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    h = hash_step(h, buffer[i]);
  }
  const std::string_view upper(buffer, word.size());
  // Built on first use: parsing may run during another file's static setup.
  static const KeywordTable table;
  for (size_t slot = h & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
    const KeywordId id = table.slots[slot];
    if (id == kNotKeyword) return kNotKeyword;
    if (kKeywords[id - 1] == upper) return id;
  }
}

}  // namespace quayside::sqlparser
