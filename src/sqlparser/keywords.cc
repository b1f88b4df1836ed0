#include "sqlparser/keywords.h"

#include <array>
#include <cstdint>

namespace quayside::sqlparser {

namespace {

// Open addressing over a power-of-two table a few times the keyword count,
// so a plain name usually costs one hash and one empty slot.
constexpr size_t kSlots = 2048;

constexpr char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Hashes the length and the first two and last two characters (upper
// case) only: every word of the input is looked up, most are plain names,
// and a few characters separate the keywords well enough. The exact
// comparison runs on a hit.
constexpr uint32_t word_hash(std::string_view w) {
  const size_t n = w.size();
  const auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(upper_ascii(w[i]))); };
  uint32_t h = static_cast<uint32_t>(n) * 0x9E3779B1u;
  h ^= at(0) | at(n > 1 ? 1 : 0) << 8 | at(n - 1) << 16 | at(n > 1 ? n - 2 : 0) << 24;
  h *= 0x85EBCA6Bu;
  h ^= h >> 15;
  h *= 0xC2B2AE35u;
  h ^= h >> 13;
  return h;
}

// `word` in any letter case equals `upper` (an upper-case keyword).
bool equals_upper(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (upper_ascii(word[i]) != upper[i]) return false;
  }
  return true;
}

struct KeywordTable {
  std::array<KeywordId, kSlots> slots{};

  KeywordTable() {
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
      size_t slot = word_hash(kKeywords[i]) & (kSlots - 1);
      while (slots[slot] != kNotKeyword) slot = (slot + 1) & (kSlots - 1);
      slots[slot] = static_cast<KeywordId>(i + 1);
    }
  }
};

}  // namespace

KeywordId lookup_keyword(std::string_view word) {
  if (word.empty() || word.size() > kMaxKeywordLength) return kNotKeyword;
  // Built on first use: parsing may run during another file's static setup.
  static const KeywordTable table;
  for (size_t slot = word_hash(word) & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
    const KeywordId id = table.slots[slot];
    if (id == kNotKeyword) return kNotKeyword;
    if (equals_upper(word, kKeywords[id - 1])) return id;
  }
}

}  // namespace quayside::sqlparser
