/*
 * Checks how vendor extension entries are sorted, how their JSON payloads are parsed, and how a
 * payload struct is written back. The scan tests feed vendor and data pairs and look at three
 * results: a parsed payload, counts of other vendors' entries, and problem texts. The reader tests
 * pass raw strings to read_payload, which gives either a value or an error text with its position.
 * The writer test ends by reading its own output again, so a change to the written form must be
 * matched in the reader.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metadata/ossie/extensions.h"

namespace quayside::metadata::ossie {
namespace {

using extensions::quorvane_extension;
using extensions::read_payload;
using extensions::scan;

CustomExtension ext(std::string vendor, std::string data) { return {std::move(vendor), std::move(data)}; }

// An entry is recognised as our own by its vendor name, ignoring case but matching the whole
// string.
TEST(ExtensionScan, SortsEntriesIntoOwnForeignAndProblems) {
  EXPECT_EQ(scan({}), ExtensionScan{});

  for (const char* own : {"quorvane", "Quorvane", "QUORVANE", "qUoRvAnE"}) {
    const auto result = scan({ext(own, R"({"v":1,"label":"L"})")});
    ASSERT_TRUE(result.payload) << own;
    EXPECT_EQ(result.payload->label, "L");
    EXPECT_TRUE(result.foreign.empty());
  }
  // Padding, an extra letter or a missing one makes the entry foreign. Its data is then left
  // unparsed, which is why text that is not JSON adds no problem here.
  for (const char* foreign : {"QUORVANE ", " QUORVANE", "QUORVANEX", "QUORVAN"}) {
    const auto result = scan({ext(foreign, "not even json")});
    EXPECT_FALSE(result.payload);
    EXPECT_TRUE(result.problems.empty());
    ASSERT_EQ(result.foreign.size(), 1u) << foreign;
    EXPECT_EQ(result.foreign[0].first, foreign);
  }

  // Foreign vendors are counted by exact spelling, so two "alpha" entries and one "ALPHA" give
  // separate counts. The expected order is that of first appearance; sorting by bytes would put
  // "ALPHA" first.
  const auto counted = scan({ext("alpha", "{}"), ext("ALPHA", "{}"), ext("alpha", "x")});
  const std::vector<std::pair<std::string, std::size_t>> expected = {{"alpha", 2}, {"ALPHA", 1}};
  EXPECT_EQ(counted.foreign, expected);
}

TEST(ExtensionScan, LastUsablePayloadWinsAndProblemsAreKept) {
  const auto two = scan({ext("QUORVANE", R"({"v":1,"label":"first"})"), ext("QUORVANE", R"({"v":1,"label":"second"})")});
  EXPECT_EQ(two.payload->label, "second");
  EXPECT_TRUE(two.problems.empty());

  // A later entry that fails to parse adds a problem but does not clear the payload already found.
  const auto broken = scan({ext("QUORVANE", R"({"v":1,"label":"first"})"), ext("QUORVANE", "{")});
  EXPECT_EQ(broken.payload->label, "first");
  EXPECT_EQ(broken.problems.size(), 1u);

  // The version limit belongs to scan. read_payload itself accepts other numbers, as the v 0 and v
  // 4294967295 cases further down show.
  const auto future = scan({ext("QUORVANE", R"({"v":2})")});
  EXPECT_FALSE(future.payload);
  EXPECT_EQ(future.problems, std::vector<std::string>{"payload version 2 is not supported (this build reads version 1)"});
}

TEST(PayloadReader, ReadsTheObjectAndArrayForms) {
  const auto minimal = read_payload(R"( {"v":1} )");
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(*minimal, QuorvaneExtension{});
  // Unknown keys are skipped whatever their value holds, including nested arrays and objects. Keys
  // are case-sensitive, so "Label" counts as unknown and the label stays unset.
  const auto skipped = read_payload(R"({"v":1,"other":[1,{"a":[null,true,"x",-1.5e3]}],"Label":"x"})");
  ASSERT_TRUE(skipped.ok()) << skipped.error();
  EXPECT_EQ(*skipped, QuorvaneExtension{});

  const auto full = read_payload(
      R"({"v":1,"hidden":true,"filter":"f","measure_expr":"m","join_type":"one_to_many","join_expr":"j",)"
      R"("derived_expr":"d","entity":"e","tarn":{"package":"p","block":"b","extra":1},"label":"l","original_name":"o"})");
  ASSERT_TRUE(full.ok()) << full.error();
  QuorvaneExtension expected;
  expected.hidden = true;
  expected.filter = "f";
  expected.measure_expr = "m";
  expected.join_type = "one_to_many";
  expected.join_expr = "j";
  expected.derived_expr = "d";
  expected.entity = "e";
  expected.tarn = TarnRef{"p", "b"};
  expected.label = "l";
  expected.original_name = "o";
  EXPECT_EQ(*full, expected);

  // The array form is positional: v comes first, then the fields in the order of the object above,
  // with tarn as a nested pair. Reordering the struct's fields would change what existing arrays
  // mean.
  const auto array = read_payload(R"([1,true,"f","m","one_to_many","j","d","e",["p","b"],"l","o"])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(*array, expected);

  // An explicit null reads the same as an absent key, and v may be 0.
  const auto nulls = read_payload(R"({"v":0,"hidden":null,"tarn":null,"label":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(nulls->v, 0u);
  EXPECT_FALSE(nulls->hidden || nulls->tarn || nulls->label);
  // 4294967295 is the largest value 32 unsigned bits can hold; the error table below rejects the
  // next integer.
  EXPECT_EQ(read_payload(R"({"v":4294967295})")->v, 4294967295u);
  EXPECT_EQ(read_payload(R"({"v":1,"label":"caf\u00e9 \ud83d\ude00"})")->label, "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

TEST(PayloadReader, ErrorsNameTheProblemAndItsPlace) {
  struct Case {
    const char* data;
    const char* error;
  };
  // Columns count from 1. A wrong value or repeated key is reported where it starts: in {"v":"1"}
  // the value opens at column 6. A missing field or a short array is reported one past the closing
  // bracket, so {} gives column 3. In the twelve-element array, column 54 is where the surplus
  // twelfth element begins.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"{}", "missing field `v` at line 1 column 3"},
      {R"({"v":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 6"},
      {R"({"v":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 6"},
      {R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 6"},
      {R"({"v":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 6"},
      {R"({"v":1,"v":1})", "duplicate field `v` at line 1 column 8"},
      {R"({"v":1,"hidden":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
      {R"({"v":1,"label":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"v":1,"tarn":{"package":"p"}})", "missing field `block` at line 1 column 30"},
      {R"({"v":1,"tarn":"p/b"})", "invalid type: string \"p/b\", expected struct TarnRef at line 1 column 15"},
      {R"({"v":1,"tarn":["p"]})", "invalid length 1, expected struct TarnRef with 2 elements at line 1 column 20"},
      {"[]", "invalid length 0, expected struct QuorvaneExtension with 11 elements at line 1 column 3"},
      {"[1,null]", "invalid length 2, expected struct QuorvaneExtension with 11 elements at line 1 column 9"},
      {"[1,null,null,null,null,null,null,null,null,null,null,null]",
       "trailing elements, expected struct QuorvaneExtension with 11 elements at line 1 column 54"},
      {"\"text\"", "invalid type: string \"text\", expected struct QuorvaneExtension at line 1 column 1"},
      {"42", "invalid type: integer `42`, expected struct QuorvaneExtension at line 1 column 1"},
      {R"({"v":1} x)", "trailing characters at line 1 column 9"},
      {R"({"v":1,})", "key must be a string at line 1 column 8"},
      {"{\"v\":1,\"label\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
  };
  for (const auto& c : cases) {
    const auto result = read_payload(c.data);
    // A row that parses by mistake ends the test here, because the next check needs an error to
    // read.
    ASSERT_FALSE(result.ok()) << c.data;
    EXPECT_EQ(result.error(), c.error) << c.data;
  }
  // Nesting inside unknown keys is bounded.
  const std::string deep = R"({"v":1,"x":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  // The brackets are balanced, so depth alone causes the failure. The check looks for part of the
  // text and leaves the reported position open.
  EXPECT_NE(read_payload(deep).error().find("recursion limit exceeded"), std::string::npos);
}

TEST(PayloadWriter, WritesOnlyWhatIsPresentInDeclaredOrder) {
  // A default struct already carries version 1, yet it yields no entry: the version alone is not
  // worth writing.
  EXPECT_TRUE(quorvane_extension(QuorvaneExtension{}).empty());

  QuorvaneExtension hidden;
  hidden.hidden = true;
  const auto one = quorvane_extension(hidden);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].vendor_name, "QUORVANE");
  EXPECT_EQ(one[0].data, R"({"v":1,"hidden":true})");

  // A field is written when it is set, not when it is true, so hidden = false must appear. Quotes
  // and the newline are escaped, while the UTF-8 bytes of the accented letter pass through
  // unchanged.
  QuorvaneExtension labelled;
  labelled.label = "Net \"sales\"\n";
  labelled.hidden = false;
  labelled.tarn = TarnRef{"pkg", "blk"};
  labelled.original_name = "caf\xc3\xa9";
  const std::string data = quorvane_extension(labelled)[0].data;
  EXPECT_EQ(data,
            R"({"v":1,"hidden":false,"tarn":{"package":"pkg","block":"blk"},"label":"Net \"sales\"\n","original_name":"café"})");
  // What we write, we read back unchanged.
  EXPECT_EQ(*read_payload(data), labelled);
}

}  // namespace
}  // namespace quayside::metadata::ossie
