#pragma once

// The keyword table behind lookup_keyword, shared with the tokenizer so the
// lookup of a short word (nearly every word of a query) is made inline in
// its word loop, with no call.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "sqlparser/keywords.h"

namespace quayside::sqlparser::keyword_table_detail {

// Open addressing over a power-of-two table a few times the keyword count,
// so a plain name usually costs one hash and one empty slot.
inline constexpr size_t kSlots = 2048;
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

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Upper-cases the ASCII letters of eight bytes at once; other bytes
// (digits, '_', '$', UTF-8 sequences) are left alone.
inline constexpr uint64_t upper_ascii8(uint64_t x) {
  const uint64_t low7 = x & ~kHighs;
  const uint64_t at_least_a = low7 + (0x80 - 'a') * kOnes;
  const uint64_t above_z = low7 + (0x80 - 'z' - 1) * kOnes;
  const uint64_t lower = at_least_a & ~above_z & ~x & kHighs;
  return x - (lower >> 2);
}

// sizeof(U) bytes as memcpy reads them, also while the table is built at
// compile time.
template <typename U>
constexpr U load_bytes(const char* p) {
  if (std::is_constant_evaluated()) {
    std::array<char, sizeof(U)> b{};
    for (size_t i = 0; i < sizeof(U); ++i) b[i] = p[i];
    return std::bit_cast<U>(b);
  }
  U x;
  std::memcpy(&x, p, sizeof(U));
  return x;
}

// `k` (0 to 8) bytes into the low end of a word, with no read past them.
constexpr uint64_t load_upto8(const char* p, size_t k) {
  uint64_t v = 0;
  if (k == 8) return load_bytes<uint64_t>(p);
  size_t off = 0;
  if (k & 4) {
    v = load_bytes<uint32_t>(p);
    off = 4;
  }
  if (k & 2) {
    v |= static_cast<uint64_t>(load_bytes<uint16_t>(p + off)) << (8 * off);
    off += 2;
  }
  if (k & 1) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[off])) << (8 * off);
  return v;
}

// The same function packs the table and the words looked up, so the byte
// order of the machine does not matter. `w` is 1 to 24 bytes long.
constexpr Packed pack(std::string_view w) {
  const char* s = w.data();
  const size_t n = w.size();
  Packed p;
  p.length = n;
  if (n <= 8) {
    p.w0 = load_upto8(s, n);
  } else {
    p.w0 = load_bytes<uint64_t>(s);
    if (n <= 16) {
      p.w1 = load_upto8(s + 8, n - 8);
    } else {
      p.w1 = load_bytes<uint64_t>(s + 8);
      p.w2 = load_upto8(s + 16, n - 16);
    }
  }
  p.w0 = upper_ascii8(p.w0);
  p.w1 = upper_ascii8(p.w1);
  p.w2 = upper_ascii8(p.w2);
  return p;
}

constexpr uint32_t slot_of(const Packed& p) {
  const uint64_t h =
      (p.w0 ^ (p.w1 * 0x9E3779B97F4A7C15ULL) ^ p.w2 ^ p.length) * 0xC2B2AE3D27D4EB4FULL;
  return static_cast<uint32_t>(h >> 40) & (kSlots - 1);
}

struct KeywordTable {
  std::array<KeywordId, kSlots> slots{};
  std::array<Packed, std::size(kKeywords)> packed{};

  constexpr KeywordTable() {
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
      packed[i] = pack(kKeywords[i]);
      size_t slot = slot_of(packed[i]);
      while (slots[slot] != kNotKeyword) slot = (slot + 1) & (kSlots - 1);
      slots[slot] = static_cast<KeywordId>(i + 1);
    }
  }
};

// Built by the compiler: no guard to test on each lookup, and ready
// during any other file's static setup.
inline constexpr KeywordTable kKeywordTable{};

inline const KeywordTable& keyword_table() { return kKeywordTable; }

// Words of nine or more bytes, kept out of line so the common short case
// needs few registers.
[[gnu::noinline]] KeywordId lookup_long(std::string_view word);

// A word of one to eight bytes, already loaded (zero-filled past its end):
// the same packing and slot as pack() and slot_of() give, with the other
// words zero.
inline KeywordId lookup_short_folded(uint64_t folded, size_t n) {
  const KeywordTable& table = keyword_table();
  Packed key;
  key.w0 = folded;
  key.length = n;
  for (size_t slot = slot_of(key);; slot = (slot + 1) & (kSlots - 1)) {
    const KeywordId id = table.slots[slot];
    if (id == kNotKeyword) return kNotKeyword;
    const Packed& k = table.packed[id - 1];
    if (k.w0 == key.w0 && k.length == n) return id;
  }
}

inline KeywordId lookup_short(uint64_t loaded, size_t n) {
  return lookup_short_folded(upper_ascii8(loaded), n);
}

// upper_ascii8 for bytes that are all below 0x80: no byte can carry into
// the next, so the high bits need no masking.
inline constexpr uint64_t upper_ascii8_below_0x80(uint64_t x) {
  const uint64_t at_least_a = x + (0x80 - 'a') * kOnes;
  const uint64_t above_z = x + (0x80 - 'z' - 1) * kOnes;
  return x - ((at_least_a & ~above_z & kHighs) >> 2);
}

// The first `n` (1 to 8) bytes of a machine word read from memory.
inline constexpr std::array<uint64_t, 9> kLowBytes = [] {
  std::array<uint64_t, 9> m{};
  for (size_t n = 1; n <= 8; ++n) m[n] = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
  return m;
}();

// lookup_in_text for a word whose bytes are all ASCII (the tokenizer's
// plain names), which folds with fewer steps.
__attribute__((always_inline)) inline KeywordId lookup_ascii_in_text(std::string_view word,
                                                                    size_t readable) {
  const size_t n = word.size();
  if constexpr (std::endian::native == std::endian::little) {
    if (n - 1 < 8 && readable >= 8) {
      uint64_t v;
      std::memcpy(&v, word.data(), 8);
      return lookup_short_folded(upper_ascii8_below_0x80(v & kLowBytes[n]), n);
    }
  }
  if (n == 0 || n > kMaxKeywordLength) return kNotKeyword;
  if constexpr (std::endian::native == std::endian::little) {
    // Nine to sixteen bytes: two loads, the same packing as pack().
    if (n <= 16 && readable >= 16) {
      Packed key;
      key.w0 = upper_ascii8_below_0x80(load_bytes<uint64_t>(word.data()));
      key.w1 = upper_ascii8_below_0x80(load_bytes<uint64_t>(word.data() + 8) & kLowBytes[n - 8]);
      key.length = n;
      const KeywordTable& table = keyword_table();
      for (size_t slot = slot_of(key);; slot = (slot + 1) & (kSlots - 1)) {
        const KeywordId id = table.slots[slot];
        if (id == kNotKeyword) return kNotKeyword;
        const Packed& k = table.packed[id - 1];
        if (k.w0 == key.w0 && k.w1 == key.w1 && k.length == n) return id;
      }
    }
  }
  if (n > 8) return lookup_long(word);
  return lookup_short(load_upto8(word.data(), n), n);
}

// lookup_keyword(word, readable), inline for the tokenizer's word loop.
__attribute__((always_inline)) inline KeywordId lookup_in_text(std::string_view word,
                                                              size_t readable) {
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

}  // namespace quayside::sqlparser::keyword_table_detail
