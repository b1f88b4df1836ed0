#include <random>
#include <string>

#include <gtest/gtest.h>

#include "metadata/ossie/yaml_reader.h"

namespace quayside::metadata::ossie {
namespace {

using util::Json;

Json read_ok(std::string_view text) {
  auto result = read_yaml(text);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().to_string());
  return result.ok() ? *result : Json();
}

std::string read_error(std::string_view text, const YamlReadOptions& options = {}) {
  auto result = read_yaml(text, options);
  EXPECT_FALSE(result.ok()) << "read: " << (result.ok() ? result->dump() : "");
  return result.ok() ? "" : result.error().to_string();
}

TEST(YamlReader, ResolvesPlainScalarsByTheCoreSchema) {
  struct Case {
    const char* yaml;
    Json expected;
  };
  const Case cases[] = {
      {"~", nullptr},           {"null", nullptr},      {"Null", nullptr},       {"NULL", nullptr},
      {"", nullptr},            {"true", true},         {"False", false},        {"TRUE", true},
      {"12", 12},               {"-7", -7},             {"+3", 3},               {"007", 7},
      {"0o17", 15},             {"0x1F", 31},           {"1.5", 1.5},            {"-.5", -0.5},
      {"1e3", 1000.0},          {"yes", "yes"},         {"no", "no"},            {"on", "on"},
      {"nULL", "nULL"},         {"tRue", "tRue"},       {"0.2.0.dev0", "0.2.0.dev0"},
      {"'12'", "12"},           {"\"true\"", "true"},   {"!!str 12", "12"},      {"!!int '12'", 12},
      {"!!float 1", 1.0},       {"1_000", "1_000"},     {"0b101", "0b101"},      {"12:30", "12:30"},
      {"18446744073709551615", Json(18446744073709551615ull)},
      {"-9223372036854775808", Json(std::int64_t{-9223372036854775807LL - 1})},
  };
  for (const auto& c : cases) {
    const Json value = read_ok(std::string("key: ") + c.yaml)["key"];
    EXPECT_EQ(value, c.expected) << c.yaml;
    EXPECT_EQ(value.is_string(), c.expected.is_string()) << c.yaml;
    EXPECT_EQ(value.is_number_float(), c.expected.is_number_float()) << c.yaml;
  }
  // Beyond 64 bits an integer keeps its magnitude as a double.
  EXPECT_TRUE(read_ok("k: 123456789012345678901234567890")["k"].is_number_float());
  EXPECT_TRUE(std::isinf(read_ok("k: .inf")["k"].get<double>()));
  EXPECT_TRUE(std::isnan(read_ok("k: .NaN")["k"].get<double>()));
}

TEST(YamlReader, KeepsMappingOrderAndRefusesRepeatedKeys) {
  const Json doc = read_ok("b: 1\na: 2\nc: [x, {d: e}]\n");
  EXPECT_EQ(doc.dump(), R"({"b":1,"a":2,"c":["x",{"d":"e"}]})");
  EXPECT_NE(read_error("a: 1\nb: 2\na: 3\n").find("duplicate mapping key \"a\""), std::string::npos);
  // Keys are texts as written, even when the scalar looks like a number.
  EXPECT_EQ(read_ok("1: one\ntrue: yes\n").dump(), R"({"1":"one","true":"yes"})");
  // Merge keys are ordinary keys.
  EXPECT_EQ(read_ok("a: &x {k: 1}\nb: {<<: *x}\n")["b"].dump(), R"({"<<":{"k":1}})");
}

TEST(YamlReader, BlockScalarsAndLineBreaks) {
  EXPECT_EQ(read_ok("d: |\n  a\n  b\n")["d"], "a\nb\n");
  EXPECT_EQ(read_ok("d: |-\n  a\n\n    b\n")["d"], "a\n\n  b");
  EXPECT_EQ(read_ok("d: |+\n  a\n\n\nn: 1\n")["d"], "a\n\n\n");
  EXPECT_EQ(read_ok("d: \"a\\r\\nb\"\n")["d"], "a\r\nb");
  // A document written with CR LF line ends reads like one with LF.
  EXPECT_EQ(read_ok("d: |\r\n  a\r\n  b\r\n")["d"], "a\nb\n");
}

TEST(YamlReader, EmptyStreamIsNullAndOneDocumentOnly) {
  EXPECT_TRUE(read_ok("").is_null());
  EXPECT_TRUE(read_ok("# only a comment\n").is_null());
  EXPECT_EQ(read_ok("---\na: 1\n...\n").dump(), R"({"a":1})");
  EXPECT_NE(read_error("a: 1\n---\nb: 2\n").find("only one YAML document"), std::string::npos);
}

TEST(YamlReader, AliasesExpandWithinTheBudget) {
  EXPECT_EQ(read_ok("a: &x [1, 2]\nb: *x\n").dump(), R"({"a":[1,2],"b":[1,2]})");
  EXPECT_EQ(read_ok("a: &k name\n*k : v\n").dump(), R"({"a":"name","name":"v"})");
}

TEST(YamlReader, BillionLaughsIsRefusedNotExpanded) {
  std::string doc = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 10; ++i) {
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) doc += (j ? ", *a" : "*a") + std::to_string(i - 1);
    doc += "]\n";
  }
  const std::string error = read_error(doc);
  EXPECT_NE(error.find("expands to more than 1000000 values"), std::string::npos) << error;

  // Few values, but each a long text: the text budget stops it.
  std::string wide = "a: &a " + std::string(1 << 20, 'x') + "\nb: [";
  for (int i = 0; i < 100; ++i) wide += i ? ", *a" : "*a";
  wide += "]\n";
  EXPECT_NE(read_error(wide).find("bytes of text"), std::string::npos);
}

TEST(YamlReader, LimitsDepthSizeAndValues) {
  EXPECT_NE(read_error(std::string(65, '[') + std::string(65, ']')).find("deeper than 64 levels"), std::string::npos);
  read_ok(std::string(64, '[') + std::string(64, ']'));
  // Deep enough to overflow a recursive parser's stack if nothing stopped it.
  EXPECT_FALSE(read_yaml(std::string(200000, '[')).ok());
  // An alias may not carry a deep value below the depth limit.
  std::string deep = "a: &d " + std::string(40, '[') + std::string(40, ']') + "\nb: " + std::string(30, '[') + "*d" +
                     std::string(30, ']') + "\n";
  EXPECT_NE(read_error(deep).find("deeper than"), std::string::npos);

  YamlReadOptions small;
  small.max_input_bytes = 10;
  EXPECT_EQ(read_error("key: value\n", small), "the document is larger than 10 bytes");
  small = {};
  small.max_values = 3;
  EXPECT_NE(read_error("[1, 2, 3]", small).find("more than 3 values"), std::string::npos);
}

TEST(YamlReader, RefusesWhatIsNotPlainData) {
  EXPECT_NE(read_error("a: !custom x\n").find("unsupported tag"), std::string::npos);
  EXPECT_NE(read_error("a: !!int abc\n").find("is not a valid !!int"), std::string::npos);
  EXPECT_NE(read_error("? [a, b]\n: c\n").find("mapping key must be a text"), std::string::npos);
  EXPECT_NE(read_error("a: *nowhere\n").size(), 0u);
  EXPECT_EQ(read_error("a: \"\\ud800\"\n"), "invalid unicode: 55296 at line 1, column 11");
  EXPECT_NE(read_error("a: \xff\n").find("not valid UTF-8"), std::string::npos);
  EXPECT_EQ(read_error(std::string("a: b\x01\n")), "control character U+0001 is not allowed in YAML at line 1, column 5");
  const std::string syntax = read_error("a: [1, 2\n");
  EXPECT_NE(syntax.find("at line"), std::string::npos) << syntax;
}

// Random byte soup and mutated documents must only ever give a value or an
// error; the sanitizers catch anything worse.
TEST(YamlReader, SurvivesMalformedInput) {
  const std::string seed =
      "version: 0.2.0.dev0\nname: m\ndatasets:\n- name: a\n  source: s.t\n  fields:\n  - name: f\n"
      "    expression:\n      dialects:\n      - dialect: ANSI_SQL\n        expression: |-\n          x\n"
      "    ai_context: {synonyms: [a, b], k: &q [1, *q2]}\nq: &q2 \"t\\u00e9\"\n";
  const std::string alphabet = "\n :-[]{}&*!|>'\"#%@`?,\\\t\r~0aZ\xc3\xa9";
  std::mt19937 random(20);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1 + random() % 4);
          break;
        default:
          if (at < text.size()) text[at] = alphabet[random() % alphabet.size()];
      }
    }
    (void)read_yaml(text);
  }
  for (int round = 0; round < 500; ++round) {
    std::string soup(random() % 200, '\0');
    for (auto& c : soup) c = static_cast<char>(alphabet[random() % alphabet.size()]);
    (void)read_yaml(soup);
  }
}

}  // namespace
}  // namespace quayside::metadata::ossie

#include "metadata/ossie/yaml_writer.h"

namespace quayside::metadata::ossie {
namespace {

TEST(YamlWriter, RefusesTreesTooDeepToLayOut) {
  Json deep = Json::array({1});
  for (int i = 0; i < 200; ++i) {
    Json next = Json::array();
    next.push_back(std::move(deep));
    deep = std::move(next);
  }
  EXPECT_EQ(write_yaml(deep).error(), "the document nests deeper than 128 levels");
  EXPECT_EQ(*write_yaml(Json::parse(R"({"a": [[1, "x"], {}], "b": []})")), "a:\n- - 1\n  - x\n- {}\nb: []\n");
}

}  // namespace
}  // namespace quayside::metadata::ossie
