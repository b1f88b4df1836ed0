#include "sqlparser/keywords.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quayside::sqlparser {

namespace {

// Open addressing over a power-of-two table a few times the keyword count,
// so a plain name usually costs one hash and one empty slot.
constexpr size_t kSlots = 2048;
constexpr size_t kWords = kMaxKeywordLength / 8;  // 64-bit words of a packed keyword
static_assert(kMaxKeywordLength % 8 == 0);

// A word packed eight bytes to a machine word, ASCII letters upper-cased,
// zero-filled past its end: comparing two words is comparing three
// integers, with no per-character loop or call.
struct Packed {
  uint64_t w[kWords] = {};
  bool operator==(const Packed&) const = default;
};

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Upper-cases the ASCII letters of eight bytes at once; other bytes
// (digits, '_', '$', UTF-8 sequences) are left alone.
constexpr uint64_t upper_ascii8(uint64_t x) {
  const uint64_t low7 = x & ~kHighs;
  const uint64_t at_least_a = low7 + (0x80 - 'a') * kOnes;
  const uint64_t above_z = low7 + (0x80 - 'z' - 1) * kOnes;
  const uint64_t lower = at_least_a & ~above_z & ~x & kHighs;
  return x - (lower >> 2);
}

// Up to eight bytes (k < 8 here) into the low end of a word, no read past
// the end.
inline uint64_t load_short(const char* p, size_t k) {
  uint64_t v = 0;
  size_t off = 0;
  if (k & 4) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    v = x;
    off = 4;
  }
  if (k & 2) {
    uint16_t x;
    std::memcpy(&x, p + off, 2);
    v |= static_cast<uint64_t>(x) << (8 * off);
    off += 2;
  }
  if (k & 1) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[off])) << (8 * off);
  return v;
}

// The same function packs the table and the words looked up, so the byte
// order of the machine does not matter.
inline Packed pack(std::string_view w) {
  Packed p;
  const char* s = w.data();
  size_t left = w.size();
  for (uint64_t& x : p.w) {
    if (left >= 8) {
      std::memcpy(&x, s, 8);
      s += 8;
      left -= 8;
    } else {
      x = load_short(s, left);
      left = 0;
    }
    x = upper_ascii8(x);
    if (left == 0) break;
  }
  return p;
}

inline uint32_t slot_of(const Packed& p, size_t n) {
  uint64_t h = (p.w[0] ^ (p.w[1] * 0x9E3779B97F4A7C15ULL) ^ p.w[2] ^ n) * 0xC2B2AE3D27D4EB4FULL;
  return static_cast<uint32_t>(h >> 40) & (kSlots - 1);
}

struct KeywordTable {
  std::array<KeywordId, kSlots> slots{};
  std::array<Packed, std::size(kKeywords)> packed{};

  KeywordTable() {
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
      packed[i] = pack(kKeywords[i]);
      size_t slot = slot_of(packed[i], kKeywords[i].size());
      while (slots[slot] != kNotKeyword) slot = (slot + 1) & (kSlots - 1);
      slots[slot] = static_cast<KeywordId>(i + 1);
    }
  }
};

}  // namespace

KeywordId lookup_keyword(std::string_view word) {
  const size_t n = word.size();
  if (n == 0 || n > kMaxKeywordLength) return kNotKeyword;
  // Built on first use: parsing may run during another file's static setup.
  static const KeywordTable table;
  const Packed key = pack(word);
  for (size_t slot = slot_of(key, n);; slot = (slot + 1) & (kSlots - 1)) {
    const KeywordId id = table.slots[slot];
    if (id == kNotKeyword) return kNotKeyword;
    // Equal packed forms of different lengths differ only by trailing NULs,
    // which no keyword has.
    if (table.packed[id - 1] == key && kKeywords[id - 1].size() == n) return id;
  }
}

}  // namespace quayside::sqlparser
