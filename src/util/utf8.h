#pragma once

// Just enough UTF-8 for positions and display: boundaries and decoding that
// never fails (a stray byte decodes as U+FFFD of length 1), over the shared
// helpers of unicode.h, for the readers of every layer above util.

#include <cstddef>
#include <string_view>
#include <utility>

#include "util/unicode.h"

namespace quayside::util::utf8 {

inline constexpr char32_t kReplacement = kReplacementCharacter;

inline bool is_continuation(unsigned char c) { return is_utf8_continuation(c); }

// True at the end of the text and before any byte that does not continue a
// multi-byte character.
inline bool is_boundary(std::string_view text, size_t offset) {
  if (offset >= text.size()) return offset == text.size();
  return !is_continuation(static_cast<unsigned char>(text[offset]));
}

// The code point starting at `i` and its encoded length.
inline std::pair<char32_t, size_t> decode(std::string_view text, size_t i) {
  const Utf8Char c = decode_utf8(text, i);
  return {c.code_point, c.length};
}

// Length of the character starting at `i` (1 for a stray byte).
inline size_t char_length(std::string_view text, size_t i) { return decode_utf8(text, i).length; }

// Removes characters of the Unicode White_Space class from both ends.
inline std::string_view trim_white_space(std::string_view text) { return util::trim_white_space(text); }

}  // namespace quayside::util::utf8
