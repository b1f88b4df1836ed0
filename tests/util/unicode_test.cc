#include "util/unicode.h"

#include <gtest/gtest.h>

namespace quayside::util {
namespace {

TEST(Unicode, FullCaseMapping) {
  EXPECT_EQ(to_upper("straße"), "STRASSE");           // one character to two
  EXPECT_EQ(to_upper("ﬁx"), "FIX");                   // ligature expands
  EXPECT_EQ(to_lower("İstanbul"), "i̇stanbul");        // dotted capital I keeps its dot, root locale
  EXPECT_EQ(to_upper("ǆemal"), "ǄEMAL");
  EXPECT_EQ(to_lower("ΣΊΣΥΦΟΣ"), "σίσυφος");          // final sigma in context
  EXPECT_EQ(to_upper("mixed 123 ç"), "MIXED 123 Ç");
  EXPECT_EQ(to_upper(""), "");
  EXPECT_EQ(to_upper("a\xFF" "b"), "A\xEF\xBF\xBD" "B");  // ill-formed byte reads as U+FFFD
}

// ASCII text takes a shorter road than the full mapping; each ASCII
// character must map exactly as the full mapping maps it (which a
// non-ASCII neighbour forces).
TEST(Unicode, AsciiCaseMappingAgreesWithTheFullMapping) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string ch(1, static_cast<char>(c));
    const std::string full_upper = to_upper(ch + "\u00e9");
    const std::string full_lower = to_lower(ch + "\u00c9");
    EXPECT_EQ(to_upper(ch), full_upper.substr(0, full_upper.size() - 2)) << c;
    EXPECT_EQ(to_lower(ch), full_lower.substr(0, full_lower.size() - 2)) << c;
  }
  EXPECT_EQ(to_lower("Order_Items.ID 42"), "order_items.id 42");
  EXPECT_EQ(to_upper("order_items.id@[x]"), "ORDER_ITEMS.ID@[X]");
}

TEST(Unicode, CharacterClasses) {
  EXPECT_TRUE(is_alphabetic(U'a'));
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_alphabetic(U'中'));
  EXPECT_TRUE(is_alphabetic(U'Ⅻ'));  // letter number counts as alphabetic
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'_'));
  EXPECT_FALSE(is_alphabetic(U'😀'));

  EXPECT_TRUE(is_white_space(U' '));
  EXPECT_TRUE(is_white_space(U'\t'));
  EXPECT_TRUE(is_white_space(U'\n'));
  EXPECT_TRUE(is_white_space(0x00A0));  // no-break space
  EXPECT_TRUE(is_white_space(0x3000));  // ideographic space
  EXPECT_TRUE(is_white_space(0x2028));
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not white space
  EXPECT_FALSE(is_white_space(U'x'));
}

TEST(Unicode, DisplayWidth) {
  const std::pair<char32_t, int> cases[] = {
      {U'a', 1},     {U'é', 1},     {U'中', 2},    {0xFF21, 2} /* fullwidth A */, {U'😀', 2},
      {0x0301, 0} /* combining acute */, {0x20DD, 0} /* enclosing circle */, {0x200B, 0},
      {0x200D, 0} /* zero width joiner */, {0x1160, 0} /* Hangul medial vowel */, {0xAC00, 2},
      {0x00AD, 1} /* soft hyphen */, {U'\t', 0}, {0x7F, 0}, {0x85, 0} /* C1 control */,
      {0x00B1, 1} /* ambiguous counts narrow */, {0xFF61, 1} /* halfwidth */,
  };
  for (const auto& [c, width] : cases) {
    EXPECT_EQ(display_width(c), width) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(display_width(std::string_view("ab中文e\xCC\x81")), 7u);
}

TEST(Unicode, Utf32RoundTrip) {
  EXPECT_EQ(utf8_to_utf32("a中😀"), U"a中😀");
  EXPECT_EQ(utf32_to_utf8(U"a中😀"), "a中😀");
  EXPECT_EQ(utf8_to_utf32("\xE4\xB8"), U"\xFFFD");  // truncated sequence
  EXPECT_EQ(utf32_to_utf8(std::u32string(1, char32_t{0xD800})), "\xEF\xBF\xBD");
}

TEST(Unicode, DecodeUtf8) {
  struct Case {
    std::string_view text;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'é', 2},
      {"\xE4\xB8\xAD", U'中', 3},
      {"\xF0\x9F\x98\x80", U'😀', 4},
      {"\xEF\xBF\xBD", 0xFFFD, 3},  // a real replacement character is three bytes long
      {"\x80", 0xFFFD, 1},            // stray continuation byte
      {"\xC3", 0xFFFD, 1},            // truncated at the end of the text
      {"\xE4\xB8x", 0xFFFD, 1},      // truncated before an ASCII byte
      {"\xC0\xAF", 0xFFFD, 1},       // overlong
      {"\xE0\x80\xAF", 0xFFFD, 1},  // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},  // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xFF", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const Utf8Char decoded = decode_utf8(c.text, 0);
    EXPECT_EQ(decoded.code_point, c.code_point) << testing::PrintToString(c.text);
    EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(c.text);
  }
  // Decoding in the middle of a text never reads past its end.
  const std::string_view cut = std::string_view("ab\xF0\x9F\x98\x80", 5);
  EXPECT_EQ(decode_utf8(cut, 2).length, 1u);
}

TEST(Unicode, FindInvalidUtf8) {
  EXPECT_EQ(find_invalid_utf8(""), std::string_view::npos);
  EXPECT_EQ(find_invalid_utf8("plain a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), std::string_view::npos);
  EXPECT_EQ(find_invalid_utf8("ab\x80"), 2u);
  EXPECT_EQ(find_invalid_utf8("a\xC3\xA9\xED\xA0\x80"), 3u);
  EXPECT_EQ(find_invalid_utf8("\xE4\xB8"), 0u);
}

// Long ASCII runs are skipped several bytes at a time: a bad byte or a
// character cut short is found at every position, across those steps.
TEST(Unicode, FindInvalidUtf8InLongText) {
  const std::string ascii(80, 'x');
  for (size_t at = 0; at <= ascii.size(); ++at) {
    for (std::string_view bad : {"\x80", "\xC3", "\xE4\xB8", "\xFF"}) {
      std::string text = ascii;
      text.insert(at, bad);
      EXPECT_EQ(find_invalid_utf8(text), at) << "at " << at << " " << testing::PrintToString(bad);
    }
    // A valid character anywhere, then a bad byte further on.
    std::string text = ascii;
    text.insert(at, "\xE4\xB8\xAD");
    EXPECT_EQ(find_invalid_utf8(text), std::string_view::npos) << "at " << at;
    text += "\x80";
    EXPECT_EQ(find_invalid_utf8(text), text.size() - 1) << "at " << at;
  }
}

TEST(Unicode, AppendUtf8) {
  std::string out;
  for (char32_t c : {U'a', U'é', U'中', U'😀'}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  out.clear();
  append_utf8(out, 0xDC00);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");  // never writes ill-formed UTF-8
}

TEST(Unicode, TrimWhiteSpace) {
  const std::string text = "\u3000 \t x \u00A0y\u2028\n";
  EXPECT_EQ(trim_white_space(text), "x \u00A0y");
  EXPECT_EQ(trim_leading_white_space(text), "x \u00A0y\u2028\n");
  EXPECT_EQ(trim_trailing_white_space(text), "\u3000 \t x \u00A0y");
  EXPECT_EQ(trim_white_space(" \t\n"), "");
  EXPECT_EQ(trim_white_space("\u200B"), "\u200B");  // zero width space is not white space
  // Stray bytes are not white space and stay.
  EXPECT_EQ(trim_white_space(" \x80 "), "\x80");
  EXPECT_EQ(trim_white_space(std::string_view("\xC2", 1)), "\xC2");
}

}  // namespace
}  // namespace quayside::util

#include "util/utf8.h"

namespace quayside::util {
namespace {

// The position helpers the readers of every layer share: a stray byte is
// one replacement character, boundaries fall between whole characters.
TEST(Utf8PositionsTest, BoundariesDecodingAndTrimming) {
  const std::string_view text = "a\xC3\xA9\xFFz";  // a, é, a stray byte, z
  EXPECT_TRUE(utf8::is_boundary(text, 1));
  EXPECT_FALSE(utf8::is_boundary(text, 2));
  EXPECT_TRUE(utf8::is_boundary(text, text.size()));
  EXPECT_FALSE(utf8::is_boundary(text, text.size() + 1));
  EXPECT_EQ(utf8::decode(text, 1), (std::pair<char32_t, size_t>{U'\u00E9', 2}));
  EXPECT_EQ(utf8::decode(text, 3), (std::pair<char32_t, size_t>{utf8::kReplacement, 1}));
  EXPECT_EQ(utf8::char_length(text, 4), 1u);
  EXPECT_EQ(utf8::trim_white_space("\u3000 x \u00A0"), "x");
}

}  // namespace
}  // namespace quayside::util
