#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "metadata/span/source_map.h"

namespace quayside::metadata {
namespace {

TEST(SourceMapTest, FilesShareOnePositionSpaceWithGaps) {
  SourceMap map;
  EXPECT_EQ(map.add_file("a.smdl", std::string(10, 'a')), 1u);
  EXPECT_EQ(map.add_file("b.smdl", std::string(20, 'b')), 12u);
  EXPECT_EQ(map.next_base(), 33u);
  EXPECT_EQ(map.lookup(1)->path, "a.smdl");
  EXPECT_EQ(map.lookup(10)->offset, 9u);
  EXPECT_FALSE(map.lookup(11));  // end of the first file belongs to no file
  EXPECT_FALSE(map.lookup(0));
  EXPECT_EQ(map.lookup(12)->path, "b.smdl");
  EXPECT_EQ(map.lookup(12)->offset, 0u);
}

TEST(SourceMapTest, LookupCountsLinesAndCharacterColumns) {
  SourceMap map;
  const BytePos base = map.add_file("f", "ab\r\nc\xC3\xA9x\n\ty");
  // 'a'
  EXPECT_EQ(map.lookup(base)->line, 1u);
  EXPECT_EQ(map.lookup(base)->column, 1u);
  // the '\n' of a CR LF line end: the carriage return is not counted
  EXPECT_EQ(map.lookup(base + 3)->column, 3u);
  // after the line feed
  EXPECT_EQ(map.lookup(base + 4)->line, 2u);
  EXPECT_EQ(map.lookup(base + 4)->column, 1u);
  // 'x' after a two-byte character is column 3
  EXPECT_EQ(map.lookup(base + 7)->column, 3u);
  // inside the two-byte character: no answer
  EXPECT_FALSE(map.lookup(base + 6));
  EXPECT_EQ(map.lookup(base + 10)->line, 3u);
  EXPECT_EQ(map.lookup(base + 10)->column, 2u);
}

// Line ends at the first and last byte and next to each other.
TEST(SourceMapTest, LinesAtTheEdgesOfTheFile) {
  struct Case {
    std::string content;
    uint32_t offset;
    uint32_t line;
    uint32_t column;
  };
  const std::vector<Case> cases = {
      {"\nab", 0, 1, 1}, {"\nab", 1, 2, 1}, {"\nab", 2, 2, 2},
      {"a\n\n\nb", 3, 3, 1}, {"a\n\n\nb", 4, 4, 1},
      {"ab\n", 2, 1, 3}, {std::string(40, 'x') + "\n" + std::string(40, 'y'), 60, 2, 20},
  };
  for (const Case& c : cases) {
    SourceMap map;
    const BytePos base = map.add_file("f", c.content);
    auto at = map.lookup(base + c.offset);
    ASSERT_TRUE(at) << testing::PrintToString(c.content) << " " << c.offset;
    EXPECT_EQ(at->line, c.line) << testing::PrintToString(c.content) << " " << c.offset;
    EXPECT_EQ(at->column, c.column) << testing::PrintToString(c.content) << " " << c.offset;
  }
}

TEST(SourceMapTest, SnippetReturnsCoveredTextOnBoundariesOnly) {
  SourceMap map;
  map.add_file("a", "hello");
  const BytePos base = map.add_file("b", "h\xC3\xA9llo");
  EXPECT_EQ(*map.snippet(Span{2, 5}), "ell");
  EXPECT_EQ(*map.snippet(Span{base, base + 3}), "h\xC3\xA9");
  EXPECT_FALSE(map.snippet(Span{base, base + 2}));
  EXPECT_FALSE(map.snippet(Span{5, 2}));
  EXPECT_FALSE(map.snippet(Span{2, base + 1}));  // spans two files
}

struct RenderCase {
  std::string name;
  std::string content;
  uint32_t start;  // byte offsets in the file
  uint32_t end;
  std::string expected;
};

TEST(SourceMapTest, RenderAnnotated) {
  const std::vector<RenderCase> cases = {
      {"spec example", "line one\n  hello world\n", 11, 16,
       "a.smdl:2:3: msg\n    hello world\n    ^^^^^"},
      {"tab shifts caret", "\tname = x", 1, 5, "a.smdl:1:2: msg\n      name = x\n      ^^^^"},
      {"wide character counts two", "\xE5\x90\x8D = 1", 4, 5,
       "a.smdl:1:3: msg\n  \xE5\x90\x8D = 1\n     ^"},
      {"empty span under wide char gets two carets", "x\xE5\x90\x8D", 1, 1,
       "a.smdl:1:2: msg\n  x\xE5\x90\x8D\n   ^^"},
      {"empty span marks one character", "abc", 1, 1, "a.smdl:1:2: msg\n  abc\n   ^"},
      {"span at line end marks after last char", "abc\ndef", 3, 3,
       "a.smdl:1:4: msg\n  abc\n     ^"},
      {"crlf line shows no carriage return", "abc\r\ndef\r\n", 5, 8,
       "a.smdl:2:1: msg\n  def\n  ^^^"},
      {"multi-line span marks first line only", "abc\ndef", 1, 6,
       "a.smdl:1:2: msg\n  abc\n   ^^"},
      {"bidi control is replaced", "a\xE2\x80\xAE" "b = 1", 4, 5,
       "a.smdl:1:3: msg\n  a\xEF\xBF\xBD" "b = 1\n    ^"},
      {"zero width joiner dropped", "a\xE2\x80\x8D" "b", 4, 5,
       "a.smdl:1:3: msg\n  ab\n   ^"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceMap map;
    const BytePos base = map.add_file("a.smdl", c.content);
    EXPECT_EQ(map.render_annotated(Span{base + c.start, base + c.end}, "msg"), c.expected);
  }
}

TEST(SourceMapTest, RenderFallsBackToMessageAlone) {
  SourceMap map;
  const BytePos base = map.add_file("a.smdl", "abc");
  EXPECT_EQ(map.render_annotated(Span{0, 0}, "msg"), "msg");
  EXPECT_EQ(map.render_annotated(Span{base + 3, base + 3}, "msg"), "msg");  // end of file
  EXPECT_EQ(map.render_annotated(Span{base + 2, base + 1}, "msg"), "msg");  // reversed
  EXPECT_EQ(map.render_annotated(Span{base, base + 40}, "msg"), "msg");     // leaves the file
  EXPECT_EQ(map.render_annotated(Span{999, 999}, "msg"), "msg");
}

TEST(NormalizeSourceFragmentTest, ColumnsFollowDisplayWidth) {
  EXPECT_EQ(normalize_source_fragment("a\tb", 0), std::make_pair(std::string("a   b"), 5u));
  EXPECT_EQ(normalize_source_fragment("\t", 3).second, 4u);
  EXPECT_EQ(normalize_source_fragment("\t", 4).second, 8u);
  EXPECT_EQ(normalize_source_fragment("e\xCC\x81", 0).second, 1u);  // combining accent
  EXPECT_EQ(normalize_source_fragment("\xEF\xBC\xA1", 0).second, 2u);  // full-width A
  EXPECT_EQ(normalize_source_fragment("\xC2\x85", 0).second, 0u);      // C1 control
  EXPECT_EQ(normalize_source_fragment("\x01", 0).second, 0u);
  EXPECT_EQ(normalize_source_fragment("\xE2\x81\xA6", 0),
            std::make_pair(std::string("\xEF\xBF\xBD"), 1u));
  // A stray byte is shown as a replacement character and never crashes.
  EXPECT_EQ(normalize_source_fragment("\xFF", 0).second, 1u);
}

// Any span, valid or not, renders without crashing and lookups answer only
// for character starts inside a file.
TEST(SourceMapTest, ArbitrarySpansRenderSafely) {
  SourceMap map;
  map.add_file("a.smdl", "entity \"\xE9\xA1\xA7\" {\r\n\tlabel = \"\xE2\x80\xAEx\"\r\n}\r\n");
  map.add_file("b.smdl", "\xC3\xA9\n\n\xF0\x9F\x98\x80 tail");
  map.add_file("empty.smdl", "");
  std::mt19937 rng(3);
  const BytePos limit = map.next_base() + 3;
  for (int i = 0; i < 20000; ++i) {
    const Span span{static_cast<BytePos>(rng() % limit), static_cast<BytePos>(rng() % limit)};
    const std::string rendered = map.render_annotated(span, "m");
    EXPECT_NE(rendered.find('m'), std::string::npos);
    if (const auto location = map.lookup(span.start)) {
      EXPECT_GE(location->line, 1u);
      EXPECT_GE(location->column, 1u);
    }
    (void)map.snippet(span);
  }
}

}  // namespace
}  // namespace quayside::metadata
