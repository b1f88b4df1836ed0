#include "util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace quayside::util {

namespace {

// Calls `visit` with each code point of `text`; ICU replaces each maximal
// ill-formed subpart with U+FFFD.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  std::int32_t i = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    visit(c);
  }
}

// UTF-8 to UTF-16 with U+FFFD for ill-formed input; ICU's case mapping
// works on UTF-16.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c) {
    if (c <= 0xFFFF) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    }
  });
  return out;
}

std::string from_utf16(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U16_NEXT_OR_FFFD(text.data(), i, length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view text, CaseMapper mapper) {
  std::u16string source = to_utf16(text);
  // The root locale ("") gives the full default mappings, no Turkish or
  // Lithuanian special cases.
  std::u16string result(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapper(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                       reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "",
                       &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);  // only on allocation failure
    result.resize(static_cast<std::size_t>(n));
    return from_utf16(result);
  }
  return std::string(text);
}

}  // namespace

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ASCII text maps letter by letter under the root locale, so it needs no
// round trip through UTF-16 (names and keywords are mostly ASCII).
std::string map_ascii_case(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) return map_ascii_case(text, 'a', 'A');
  return map_case(text, u_strToUpper);
}
std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return map_ascii_case(text, 'A', 'a');
  return map_case(text, u_strToLower);
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

int display_width(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c == 0x00AD) return 1;  // soft hyphen is shown where a line breaks at it
  auto category = u_charType(cp);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
  if (c == 0x200B) return 0;
  // Hangul medial vowels and final consonants join the preceding syllable.
  auto syllable = u_getIntPropertyValue(cp, UCHAR_HANGUL_SYLLABLE_TYPE);
  if (syllable == U_HST_VOWEL_JAMO || syllable == U_HST_TRAILING_JAMO) return 0;
  auto width = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return 2;
  return 1;
}

std::size_t display_width(std::string_view text) {
  std::size_t total = 0;
  for_each_code_point(text, [&](UChar32 c) {
    total += static_cast<std::size_t>(display_width(static_cast<char32_t>(c)));
  });
  return total;
}

std::u32string utf8_to_utf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c) { out += static_cast<char32_t>(c); });
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

Utf8Char decode_utf8(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(offset);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t c;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return {kReplacementCharacter, 1};
  }
  if (length > text.size() - offset) return {kReplacementCharacter, 1};
  for (std::size_t k = 1; k < length; ++k) {
    if (!is_utf8_continuation(byte(offset + k))) return {kReplacementCharacter, 1};
    c = (c << 6) | (byte(offset + k) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {kReplacementCharacter, 1};
  return {c, length};
}

std::size_t find_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Mostly ASCII text: 32, then eight bytes at a time while none has its
    // top bit set.
    while (text.size() - i >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, text.data() + i, sizeof w);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0) break;
      i += 32;
    }
    while (text.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= text.size()) break;
    // Fewer than eight bytes left: the text's last eight, read at once, are
    // usually all ASCII (a byte in them before `i` was checked already).
    if (text.size() - i < 8 && text.size() >= 8) {
      std::uint64_t last;
      std::memcpy(&last, text.data() + text.size() - 8, sizeof last);
      if ((last & 0x8080808080808080ULL) == 0) break;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Every well-formed non-ASCII character is longer than one byte.
    const Utf8Char c = decode_utf8(text, i);
    if (c.length == 1) return i;
    i += c.length;
  }
  return std::string_view::npos;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text, begin);
    if (!is_white_space(c.code_point)) break;
    begin += c.length;
  }
  return text.substr(begin);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
    const Utf8Char c = decode_utf8(text, start);
    // A stray continuation byte decodes short of `end` and is kept.
    if (start + c.length != end || !is_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_trailing_white_space(trim_leading_white_space(text));
}

}  // namespace quayside::util
