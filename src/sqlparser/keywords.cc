#include "sqlparser/keywords.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quayside::sqlparser {

namespace {

// Open addressing over a power-of-two table a few times the keyword count,
// so a plain name usually costs one hash and one empty slot.
constexpr size_t kSlots = 2048;
static_assert(kMaxKeywordLength == 24, "a packed word holds 24 bytes");

// A word packed eight bytes to a machine word, ASCII letters upper-cased,
// zero-filled past its end, with its length: comparing two words is
// comparing four integers, with no per-character loop or call.
struct Packed {
  uint64_t w0 = 0;
  uint64_t w1 = 0;
  uint64_t w2 = 0;
  uint64_t length = 0;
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

// `k` (0 to 8) bytes into the low end of a word, with no read past them.
inline uint64_t load_upto8(const char* p, size_t k) {
  uint64_t v = 0;
  if (k == 8) {
    std::memcpy(&v, p, 8);
    return v;
  }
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
// order of the machine does not matter. `w` is 1 to 24 bytes long.
inline Packed pack(std::string_view w) {
  const char* s = w.data();
  const size_t n = w.size();
  Packed p;
  p.length = n;
  if (n <= 8) {
    p.w0 = load_upto8(s, n);
  } else {
    std::memcpy(&p.w0, s, 8);
    if (n <= 16) {
      p.w1 = load_upto8(s + 8, n - 8);
    } else {
      std::memcpy(&p.w1, s + 8, 8);
      p.w2 = load_upto8(s + 16, n - 16);
    }
  }
  p.w0 = upper_ascii8(p.w0);
  p.w1 = upper_ascii8(p.w1);
  p.w2 = upper_ascii8(p.w2);
  return p;
}

inline uint32_t slot_of(const Packed& p) {
  const uint64_t h =
      (p.w0 ^ (p.w1 * 0x9E3779B97F4A7C15ULL) ^ p.w2 ^ p.length) * 0xC2B2AE3D27D4EB4FULL;
  return static_cast<uint32_t>(h >> 40) & (kSlots - 1);
}

struct KeywordTable {
  std::array<KeywordId, kSlots> slots{};
  std::array<Packed, std::size(kKeywords)> packed{};

  KeywordTable() {
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
      packed[i] = pack(kKeywords[i]);
      size_t slot = slot_of(packed[i]);
      while (slots[slot] != kNotKeyword) slot = (slot + 1) & (kSlots - 1);
      slots[slot] = static_cast<KeywordId>(i + 1);
    }
  }
};

const KeywordTable& keyword_table() {
  // Built on first use: parsing may run during another file's static setup.
  static const KeywordTable table;
  return table;
}

// Words of nine or more bytes, kept out of line so the common short case
// needs few registers.
[[gnu::noinline]] KeywordId lookup_long(std::string_view word) {
  const KeywordTable& table = keyword_table();
  const Packed key = pack(word);
  for (size_t slot = slot_of(key);; slot = (slot + 1) & (kSlots - 1)) {
    const KeywordId id = table.slots[slot];
    if (id == kNotKeyword) return kNotKeyword;
    if (table.packed[id - 1] == key) return id;
  }
}

// A word of one to eight bytes, already loaded (zero-filled past its end):
// the same packing and slot as pack() and slot_of() give, with the other
// words zero.
inline KeywordId lookup_short(uint64_t loaded, size_t n) {
  const KeywordTable& table = keyword_table();
  Packed key;
  key.w0 = upper_ascii8(loaded);
  key.length = n;
  for (size_t slot = slot_of(key);; slot = (slot + 1) & (kSlots - 1)) {
    const KeywordId id = table.slots[slot];
    if (id == kNotKeyword) return kNotKeyword;
    const Packed& k = table.packed[id - 1];
    if (k.w0 == key.w0 && k.length == n) return id;
  }
}

}  // namespace

KeywordId lookup_keyword(std::string_view word) {
  const size_t n = word.size();
  if (n == 0 || n > kMaxKeywordLength) return kNotKeyword;
  if (n > 8) return lookup_long(word);
  return lookup_short(load_upto8(word.data(), n), n);
}

KeywordId lookup_keyword(std::string_view word, size_t readable) {
  const size_t n = word.size();
  if (n == 0 || n > kMaxKeywordLength) return kNotKeyword;
  if (n > 8) return lookup_long(word);
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes in one load, the ones past the word masked off (the same
    // value load_upto8 assembles piece by piece).
    if (readable >= 8) {
      uint64_t v;
      std::memcpy(&v, word.data(), 8);
      if (n < 8) v &= (uint64_t{1} << (8 * n)) - 1;
      return lookup_short(v, n);
    }
  }
  return lookup_short(load_upto8(word.data(), n), n);
}

}  // namespace quayside::sqlparser
