// Every reader error message, with the place it is rendered at.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/smdl/keywords.h"
#include "metadata/smdl/smdl_file.h"
#include "metadata/span/source_map.h"

namespace quayside::metadata::smdl {
namespace {

struct ErrorCase {
  std::string text;
  std::string message;
  // Where the carets go: line and column, and the text they underline (up
  // to the end of that line).
  uint32_t line;
  uint32_t column;
  std::string marked;
};

// Builds the rendering the layer builder shows for an error at `c`.
std::string expected_rendering(const ErrorCase& c) {
  size_t line_start = 0;
  for (uint32_t i = 1; i < c.line; ++i) line_start = c.text.find('\n', line_start) + 1;
  const size_t line_end = c.text.find('\n', line_start);
  const std::string line = c.text.substr(line_start, line_end == std::string::npos
                                                          ? std::string::npos
                                                          : line_end - line_start);
  return "bad.smdl:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + c.message +
         "\n  " + line + "\n  " + std::string(c.column - 1, ' ') +
         std::string(c.marked.size(), '^');
}

void expect_error(const ErrorCase& c) {
  SourceMap map;
  map.add_file("first.smdl", "# another file first, so positions are shifted\n");
  const BytePos base = map.add_file("bad.smdl", c.text);
  const auto result = SmdlFile::parse(c.text, base);
  ASSERT_FALSE(result.ok()) << "parsed without error";
  EXPECT_EQ(result.error().message, c.message);
  EXPECT_EQ(map.render_annotated(result.error().span, result.error().message),
            expected_rendering(c));
}

TEST(SmdlErrorsTest, TopLevelAndEntityErrors) {
  const std::vector<ErrorCase> cases = {
      {"version = 2\n", "Unknown attribute 'version'", 1, 1, "version = 2"},
      {"view \"v\" {}\n", "Unknown block type 'view'", 1, 1, "view \"v\" {}"},
      {"Entity \"e\" {}\n", "Unknown block type 'Entity'", 1, 1, "Entity \"e\" {}"},
      {"entity orders {}\n", "entity blocks require exactly one string label", 1, 1,
       "entity orders {}"},
      {"entity {}\n", "entity blocks require exactly one string label", 1, 1, "entity {}"},
      {"entity \"a\" \"b\" {}\n", "entity blocks require exactly one string label", 1, 1,
       "entity \"a\" \"b\" {}"},
      {"entity \"o\" {}\nentity \"o\" {\n  bogus = 1\n}\n", "Duplicate entity 'o'", 2, 8, "\"o\""},
      {"entity \"o\" {\n  table_name = 5\n}\n", "Attribute 'table_name' must be a string", 2, 16,
       "5"},
      {"entity \"o\" {\n  synonyms = \"x\"\n}\n", "Attribute 'synonyms' must be an array of strings",
       2, 14, "\"x\""},
      {"entity \"o\" {\n  primary_key = [\"a\", 7]\n}\n",
       "Attribute 'primary_key' must be an array of strings", 2, 23, "7"},
      {"entity \"o\" {\n  owner = \"x\"\n}\n", "Unknown attribute 'owner'", 2, 3, "owner = \"x\""},
      {"entity \"o\" {\n  connection_parameter \"p\" {}\n}\n",
       "Unknown block type 'connection_parameter'", 2, 3, "connection_parameter \"p\" {}"},
      {"entity \"o\" {\n  query = \"select ${connection.params.r}\"\n}\n",
       "connection parameters are allowed only in domain filters: ${connection.params.<name>} "
       "cannot be used here",
       2, 11, "\"select ${connection.params.r}\""},
      {"entity \"o\" {\n  dimension d {}\n}\n", "dimension blocks require exactly one string label",
       2, 3, "dimension d {}"},
      {"entity \"o\" {\n  measure \"m\" \"n\" {}\n}\n",
       "measure blocks require exactly one string label", 2, 3, "measure \"m\" \"n\" {}"},
      {"entity \"o\" {\n  dimension \"d\" {\n    type = \"text\"\n    expr = \"d\"\n  }\n"
       "  dimension \"d\" {}\n}\n",
       "Duplicate dimension 'd'", 6, 13, "\"d\""},
      {"entity \"o\" {\n  measure \"m\" {\n    type = \"integer\"\n    expr = \"m\"\n  }\n"
       "  measure \"m\" {}\n}\n",
       "Duplicate measure 'm'", 6, 11, "\"m\""},
      {"entity \"o\" {\n  relationship \"r\" {\n    type = \"one_to_one\"\n    expr = \"o.a = p.a\"\n"
       "  }\n  relationship \"r\" {}\n}\n",
       "Duplicate relationship 'r'", 6, 16, "\"r\""},
      {"entity \"o\" {\n  dimension \"d\" {}\n}\n", "Missing required attribute 'type'", 2, 3,
       "dimension \"d\" {}"},
      {"entity \"o\" {\n  measure \"m\" {\n    type = \"integer\"\n  }\n}\n",
       "Missing required attribute 'expr'", 2, 3, "measure \"m\" {"},
      {"entity \"o\" {\n  dimension \"d\" {\n    type = \"text\"\n    expr = \"d\"\n"
       "    aggregation_type = \"sum\"\n  }\n}\n",
       "Unknown attribute 'aggregation_type'", 5, 5, "aggregation_type = \"sum\""},
      {"entity \"o\" {\n  dimension \"d\" {\n    filter = \"x\"\n  }\n}\n",
       "Unknown attribute 'filter'", 3, 5, "filter = \"x\""},
      {"entity \"o\" {\n  relationship \"r\" {\n    hidden = true\n  }\n}\n",
       "Unknown attribute 'hidden'", 3, 5, "hidden = true"},
      // Names one letter off the known ones, or of their length.
      {"entity \"o\" {\n  dimension \"d\" {\n    tipe = \"x\"\n  }\n}\n",
       "Unknown attribute 'tipe'", 3, 5, "tipe = \"x\""},
      {"entity \"o\" {\n  measure \"m\" {\n    expo = \"x\"\n  }\n}\n",
       "Unknown attribute 'expo'", 3, 5, "expo = \"x\""},
      {"entity \"o\" {\n  measure \"m\" {\n    hidder = true\n  }\n}\n",
       "Unknown attribute 'hidder'", 3, 5, "hidder = true"},
      {"entity \"o\" {\n  measure \"m\" {\n    filler = \"x\"\n  }\n}\n",
       "Unknown attribute 'filler'", 3, 5, "filler = \"x\""},
      {"entity \"o\" {\n  measure \"m\" {\n    Label = \"x\"\n  }\n}\n",
       "Unknown attribute 'Label'", 3, 5, "Label = \"x\""},
      {"entity \"o\" {\n  measure \"m\" {\n    aggregation_typo = \"x\"\n  }\n}\n",
       "Unknown attribute 'aggregation_typo'", 3, 5, "aggregation_typo = \"x\""},
      {"entity \"o\" {\n  relationship \"r\" {\n    synonyms = [\"x\"]\n  }\n}\n",
       "Unknown attribute 'synonyms'", 3, 5, "synonyms = [\"x\"]"},
      {"entity \"o\" {\n  dimension \"d\" {\n    descriptions = \"x\"\n  }\n}\n",
       "Unknown attribute 'descriptions'", 3, 5, "descriptions = \"x\""},
      {"entity \"o\" {\n  dimension \"d\" {\n    extra {}\n  }\n}\n", "Unknown block type 'extra'", 3,
       5, "extra {}"},
      {"entity \"o\" {\n  dimension \"d\" {\n    type = \"bool\"\n    expr = \"d\"\n"
       "    hidden = \"true\"\n  }\n}\n",
       "Attribute 'hidden' must be a boolean", 5, 14, "\"true\""},
      {"entity \"o\" {\n  dimension \"d\" {\n    type = \"text\"\n    expr = \"${connection.params.x}\"\n"
       "  }\n}\n",
       "connection parameters are allowed only in domain filters: ${connection.params.<name>} "
       "cannot be used here",
       4, 12, "\"${connection.params.x}\""},
      {"entity \"o\" {\n  measure \"m\" {\n    type = \"integer\"\n    expr = \"m\"\n"
       "    filter = \"x = ${connection[\"params\"].x}\"\n  }\n}\n",
       "connection parameters are allowed only in domain filters: ${connection.params.<name>} "
       "cannot be used here",
       5, 14, "\"x = ${connection[\"params\"].x}\""},
      {"entity \"o\" {\n  label = [\"x\"]\n}\n", "Attribute 'label' must be a string", 2, 11,
       "[\"x\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_error(c);
  }
}

TEST(SmdlErrorsTest, DomainTemplateParameterAndTenancyErrors) {
  const std::vector<ErrorCase> cases = {
      {"domain \"d\" {}\ndomain \"d\" {}\n", "Duplicate domain 'd'", 2, 8, "\"d\""},
      {"domain d {}\n", "domain blocks require exactly one string label", 1, 1, "domain d {}"},
      {"domain_template \"t\" {}\ndomain_template \"t\" {}\n", "Duplicate domain_template 't'", 2,
       17, "\"t\""},
      {"connection_parameter \"p\" {}\nconnection_parameter \"p\" {}\n",
       "Duplicate connection_parameter 'p'", 2, 22, "\"p\""},
      {"connection_parameter p {}\n", "connection_parameter blocks require exactly one string label",
       1, 1, "connection_parameter p {}"},
      {"connection_parameter \"p\" {\n  default = 1\n}\n", "Unknown attribute 'default'", 2, 3,
       "default = 1"},
      {"connection_parameter \"p\" {\n  x {}\n}\n", "Unknown block type 'x'", 2, 3, "x {}"},
      {"domain \"d\" {\n  entity \"e\" {}\n  entity \"e\" {}\n}\n", "Duplicate domain entity 'e'", 3,
       10, "\"e\""},
      {"domain \"d\" {\n  filter \"f\" {\n    expr = \"1 = 1\"\n  }\n  filter \"f\" {}\n}\n",
       "Duplicate domain filter 'f'", 5, 10, "\"f\""},
      {"domain_template \"t\" {\n  entity \"e\" {}\n  entity \"e\" {}\n}\n",
       "Duplicate domain_template entity 'e'", 3, 10, "\"e\""},
      {"domain_template \"t\" {\n  filter \"f\" {\n    expr = \"1 = 1\"\n  }\n  filter \"f\" {}\n}\n",
       "Duplicate domain_template filter 'f'", 5, 10, "\"f\""},
      {"domain_template \"t\" {\n  parameter \"p\" {\n    type = \"text\"\n  }\n"
       "  parameter \"p\" {}\n}\n",
       "Duplicate domain_template parameter 'p'", 5, 13, "\"p\""},
      {"domain_template \"t\" {\n  parameter \"p\" {}\n}\n", "Missing required attribute 'type'", 2,
       3, "parameter \"p\" {}"},
      {"domain_template \"t\" {\n  parameter \"p\" {\n    kind = \"text\"\n  }\n}\n",
       "Unknown attribute 'kind'", 3, 5, "kind = \"text\""},
      {"domain_template \"t\" {\n  parameter p {}\n}\n",
       "parameter blocks require exactly one string label", 2, 3, "parameter p {}"},
      {"domain_template \"t\" {\n  label = \"x\"\n}\n", "Unknown attribute 'label'", 2, 3,
       "label = \"x\""},
      {"domain_template \"t\" {\n  view \"v\" {}\n}\n", "Unknown block type 'view'", 2, 3,
       "view \"v\" {}"},
      {"domain \"d\" {\n  connection_parameter \"p\" {}\n}\n",
       "connection_parameter blocks are declared once per layer at the top level of a file, not "
       "inside a domain",
       2, 3, "connection_parameter \"p\" {}"},
      {"domain_template \"t\" {\n  connection_parameter \"p\" {}\n}\n",
       "connection_parameter blocks are declared once per layer at the top level of a file, not "
       "inside a domain_template",
       2, 3, "connection_parameter \"p\" {}"},
      {"domain \"d\" {\n  owner = \"x\"\n}\n", "Unknown attribute 'owner'", 2, 3, "owner = \"x\""},
      {"domain \"d\" {\n  rule \"x\" {}\n}\n", "Unknown block type 'rule'", 2, 3, "rule \"x\" {}"},
      {"domain \"d\" {\n  values = [\"a\"]\n}\n", "Attribute 'values' must be an object", 2, 12,
       "[\"a\"]"},
      {"domain \"d\" {\n  values = { a = 1, \"a\" = 2 }\n}\n", "Duplicate template value 'a'", 2,
       21, "\"a\""},
      {"domain \"d\" {\n  values = { (1 + 1) = 2 }\n}\n",
       "Attribute 'values' values must use string or identifier keys", 2, 14, "(1 + 1)"},
      {"domain \"d\" {\n  values = { a = null }\n}\n",
       "Template value 'a' must be a string, number, or boolean", 2, 18, "null"},
      {"domain \"d\" {\n  values = { a = [1] }\n}\n",
       "Template value 'a' must be a string, number, or boolean", 2, 18, "[1]"},
      {"domain \"d\" {\n  values = { a = \"${connection.params.r}\" }\n}\n",
       "connection parameters are allowed only in domain filters: ${connection.params.<name>} "
       "cannot be used here",
       2, 18, "\"${connection.params.r}\""},
      {"domain \"d\" {\n  entity \"e\" {\n    exclude = [\"b\"]\n    include = [\"a\"]\n  }\n}\n",
       "Domain entity cannot define both 'include' and 'exclude'", 3, 15, "[\"b\"]"},
      {"domain \"d\" {\n  entity \"e\" {\n    include = [\"a\"]\n    exclude = [\"b\"]\n  }\n}\n",
       "Domain entity cannot define both 'include' and 'exclude'", 4, 15, "[\"b\"]"},
      {"domain \"d\" {\n  entity \"e\" {\n    include = \"a\"\n  }\n}\n",
       "Attribute 'include' must be an array of strings", 3, 15, "\"a\""},
      {"domain \"d\" {\n  entity \"e\" {\n    fields = [\"a\"]\n  }\n}\n", "Unknown attribute 'fields'",
       3, 5, "fields = [\"a\"]"},
      {"domain \"d\" {\n  entity \"e\" {\n    x {}\n  }\n}\n", "Unknown block type 'x'", 3, 5, "x {}"},
      {"domain \"d\" {\n  filter \"f\" {\n    expr = 5\n  }\n}\n", "Attribute 'expr' must be a string",
       3, 12, "5"},
      {"domain \"d\" {\n  filter \"f\" {\n    unfiltered = [\"e\"]\n  }\n}\n",
       "Missing required attribute 'expr'", 2, 3, "filter \"f\" {"},
      {"domain \"d\" {\n  filter \"f\" {\n    expr = \"a\"\n    label = \"x\"\n  }\n}\n",
       "Unknown attribute 'label'", 4, 5, "label = \"x\""},
      {"domain \"d\" {\n  filter f {}\n}\n", "filter blocks require exactly one string label", 2, 3,
       "filter f {}"},
      {"tenancy {\n  routing = \"schema\"\n}\n",
       "tenancy 'routing' is not supported yet: schema and database routing arrive in v2, "
       "connection routing in v3. Use 'row_filter' for now.",
       2, 3, "routing = \"schema\""},
      {"tenancy {\n  required = true\n}\n",
       "tenancy 'required' is not supported: declaring a tenancy block already makes tenancy "
       "required, and omitting the block is the only way to opt out.",
       2, 3, "required = true"},
      {"tenancy {\n  mode = \"x\"\n}\n", "Unknown attribute 'mode' in tenancy", 2, 3, "mode = \"x\""},
      {"tenancy {\n  column_filter {}\n}\n", "Unknown block type 'column_filter' in tenancy", 2, 3,
       "column_filter {}"},
      {"tenancy {\n  row_filter {}\n  row_filter {}\n}\n",
       "Duplicate row_filter block: tenancy declares one row filter", 3, 3, "row_filter {}"},
      {"tenancy {\n  row_filter {\n    column = \"t\"\n  }\n}\n",
       "Unknown attribute 'column' in row_filter", 3, 5, "column = \"t\""},
      {"tenancy {\n  row_filter {\n    domain \"x\" {}\n  }\n}\n",
       "Unknown block type 'domain' in row_filter", 3, 5, "domain \"x\" {}"},
      {"tenancy {\n  row_filter {\n    shared_entities = \"x\"\n  }\n}\n",
       "Attribute 'shared_entities' must be an array of strings", 3, 23, "\"x\""},
      {"tenancy {\n  row_filter {\n    entity \"e\" {}\n    entity \"e\" {}\n  }\n}\n",
       "Duplicate tenancy entity override 'e'", 4, 12, "\"e\""},
      {"tenancy {\n  row_filter {\n    entity \"e\" {\n      expr = \"t = 1\"\n    }\n  }\n}\n",
       "tenancy entity 'expr' is not supported yet: custom tenant filter expressions arrive in v2. "
       "Use 'field' to name this entity's ownership column.",
       4, 7, "expr = \"t = 1\""},
      {"tenancy {\n  row_filter {\n    entity \"e\" {\n      column = \"t\"\n    }\n  }\n}\n",
       "Unknown attribute 'column' in tenancy entity override", 4, 7, "column = \"t\""},
      {"tenancy {\n  row_filter {\n    entity \"e\" {\n      x {}\n    }\n  }\n}\n",
       "Unknown block type 'x' in tenancy entity override", 4, 7, "x {}"},
      {"tenancy {\n  row_filter {\n    entity e {}\n  }\n}\n",
       "entity blocks require exactly one string label", 3, 5, "entity e {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_error(c);
  }
}

// The model-level messages (keyword tables, join targets) carry no position
// of their own; callers render them at the span the reader kept.
TEST(SmdlErrorsTest, ModelMessagesRenderAtTheirValues) {
  const std::string text =
      "entity \"orders\" {\n"
      "  dimension \"flag\" {\n    type = \"boolean\"\n    expr = \"f\"\n  }\n"
      "  measure \"m\" {\n    type = \"integer\"\n    expr = \"x\"\n"
      "    aggregation_type = \"average\"\n  }\n"
      "  relationship \"c\" {\n    type = \"many_to_many\"\n    expr = \"customer_id = customers.id\"\n  }\n"
      "  relationship \"d\" {\n    type = \"one_to_one\"\n    expr = \"orders.id\"\n  }\n"
      "}\n";
  SourceMap map;
  const BytePos base = map.add_file("model.smdl", text);
  const auto file = SmdlFile::parse(text, base);
  ASSERT_TRUE(file.ok()) << file.error().message;
  const SmdlEntity& orders = file->entities.at("orders");

  const auto& type = orders.dimensions.at("flag").data_type;
  EXPECT_EQ(map.render_annotated(type.span, parse_data_type(type.value).error()),
            "model.smdl:3:12: Unknown data type: boolean\n      type = \"boolean\"\n"
            "             ^^^^^^^^^");
  const auto& aggregation = *orders.measures.at("m").aggregation_type;
  EXPECT_EQ(map.render_annotated(aggregation.span, parse_aggregation_type(aggregation.value).error()),
            "model.smdl:9:24: Unknown aggregation type: average\n"
            "      aggregation_type = \"average\"\n                         ^^^^^^^^^");
  const SmdlRelationship& c = orders.relationships.at("c");
  EXPECT_EQ(map.render_annotated(c.join_type.span, parse_join_type(c.join_type.value).error()),
            "model.smdl:12:12: Unknown join type: many_to_many\n"
            "      type = \"many_to_many\"\n             ^^^^^^^^^^^^^^");
  EXPECT_EQ(map.render_annotated(c.expr.span, extract_target_entity(c.expr.value, "orders").error()),
            "model.smdl:13:12: Could not extract target entity from: customer_id = customers.id\n"
            "      expr = \"customer_id = customers.id\"\n             "
            "^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
  const SmdlRelationship& d = orders.relationships.at("d");
  EXPECT_EQ(map.render_annotated(d.expr.span, extract_target_entity(d.expr.value, "orders").error()),
            "model.smdl:17:12: Invalid join expression format: orders.id\n"
            "      expr = \"orders.id\"\n             ^^^^^^^^^^^");
}

TEST(SmdlErrorsTest, HclSyntaxErrorsPointAtOneCharacter) {
  SourceMap map;
  map.add_file("first.smdl", "x");
  // An unclosed brace is reported at the end of the text: the last character.
  const std::string unclosed = "entity \"o\" {\n  label = \"x\"\n";
  BytePos base = map.add_file("bad.smdl", unclosed);
  auto result = SmdlFile::parse(unclosed, base);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().message.empty());
  EXPECT_EQ(result.error().span, (Span{base + 26, base + 27}));
  EXPECT_EQ(map.render_annotated(result.error().span, "m"), "bad.smdl:2:14: m\n    label = \"x\"\n" + std::string(15, ' ') + "^");

  // An error inside a line points at the offending character, a multi-byte one whole.
  const std::string stray = "entity \"o\" {\n  label = é\n}\n";
  base = map.add_file("stray.smdl", stray);
  result = SmdlFile::parse(stray, base);
  ASSERT_FALSE(result.ok());
  const auto location = map.lookup(result.error().span.start);
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->line, 2u);
  EXPECT_EQ(map.snippet(result.error().span), "é");

  // Bytes that are not UTF-8 are a syntax error, not a crash.
  EXPECT_FALSE(SmdlFile::parse("entity \"\xff\" {}", 1).ok());
}

TEST(SmdlErrorsTest, DeepNestingIsAnErrorWithAPosition) {
  std::string deep = "entity \"o\" {\n  label = ";
  for (int i = 0; i < 5000; ++i) deep += "[";
  const auto result = SmdlFile::parse(deep, 1);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().span.has_position());
}

}  // namespace
}  // namespace quayside::metadata::smdl
