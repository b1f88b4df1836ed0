#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "dump.h"
#include "hcl/parser.h"
#include "hcl/position.h"

namespace quayside::hcl {
namespace {

using testing::dump;

std::string text_of(std::string_view source, Range range) {
  return std::string(source.substr(range.begin, range.end - range.begin));
}

std::string parse_dump(const std::string& text) {
  auto expr = parse_expression(text);
  if (!expr) return "error: " + expr.error().message + " @" + std::to_string(expr.error().offset);
  return dump(*expr);
}

struct ExprCase {
  const char* text;
  const char* tree;
};

class ExpressionShapes : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ExpressionShapes, ParsesToTree) {
  EXPECT_EQ(parse_dump(GetParam().text), GetParam().tree) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Literals, ExpressionShapes,
    ::testing::Values(ExprCase{"null", "null"}, ExprCase{"true", "true"}, ExprCase{"false", "false"},
                      ExprCase{"42", "42"}, ExprCase{"1.50", "1.50"}, ExprCase{"2e-3", "2e-3"},
                      ExprCase{"-5", "(- 5)"}, ExprCase{R"("a\tb\n\"q\" \\ \u00e9 \U0001F600")", "\"a\\tb\\n\\\"q\\\" \\\\ é 😀\""},
                      ExprCase{R"("$${x} %%{y}")", "\"${x} %{y}\""}, ExprCase{R"("")", "\"\""},
                      ExprCase{"nullable", "nullable"}, ExprCase{"my-name_2", "my-name_2"}, ExprCase{"a-b - c", "(- a-b c)"},
                      ExprCase{"a-(b)", "(call a- b)"},
                      ExprCase{"名前", "名前"}));

INSTANTIATE_TEST_SUITE_P(
    Operators, ExpressionShapes,
    ::testing::Values(
        ExprCase{"1 + 2 * 3", "(+ 1 (* 2 3))"}, ExprCase{"1 - 2 - 3", "(- (- 1 2) 3)"},
        ExprCase{"(1 - 2) * 3", "(* (parens (- 1 2)) 3)"}, ExprCase{"a || b && c", "(|| a (&& b c))"},
        ExprCase{"a == b && c != d", "(&& (== a b) (!= c d))"},
        ExprCase{"a < b == c >= d", "(== (< a b) (>= c d))"}, ExprCase{"x % 2 + y / 3", "(+ (% x 2) (/ y 3))"},
        ExprCase{"!a && -b > 0", "(&& (! a) (> (- b) 0))"}, ExprCase{"- -1", "(- (- 1))"},
        ExprCase{"-a.b", "(- (access a .b))"},
        ExprCase{"a ? b : c ? d : e", "(? a b (? c d e))"}, ExprCase{"a > 1 ? \"x\" : \"y\"", "(? (> a 1) \"x\" \"y\")"},
        ExprCase{"(a\n +\n b)", "(parens (+ a b))"}));

INSTANTIATE_TEST_SUITE_P(
    Traversals, ExpressionShapes,
    ::testing::Values(
        ExprCase{"connection.params.region", "(access connection .params .region)"},
        ExprCase{"a[0][\"k\"].b", "(access a [0] [\"k\"] .b)"}, ExprCase{"a.0", "(access a .0)"},
        ExprCase{"a.0.1.b", "(access a .0 .1 .b)"}, ExprCase{"list.*.id", "(access list .* .id)"},
        ExprCase{"list[*].id[0]", "(access list [*] .id [0])"}, ExprCase{"f(x).y", "(access (call f x) .y)"},
        ExprCase{"[1, 2][0]", "(access (tuple 1 2) [0])"}, ExprCase{"a[b[c]]", "(access a [(access b [c])])"}));

INSTANTIATE_TEST_SUITE_P(
    Collections, ExpressionShapes,
    ::testing::Values(
        ExprCase{"[]", "(tuple)"}, ExprCase{"[1, \"two\", [3],]", "(tuple 1 \"two\" (tuple 3))"},
        ExprCase{"[\n  1,\n  2\n]", "(tuple 1 2)"}, ExprCase{"{}", "(object)"},
        ExprCase{"{a = 1, \"b\" = 2, c: 3}", "(object (a 1) (\"b\" 2) (c 3))"},
        ExprCase{"{\n  a = 1\n  b = [\n    2,\n  ]\n}", "(object (a 1) (b (tuple 2)))"},
        ExprCase{"{(k) = v}", "(object ((parens k) v))"},
        ExprCase{"{for = 1}", "(object (for 1))"}, ExprCase{"[for]", "(tuple for)"}));

INSTANTIATE_TEST_SUITE_P(
    CallsAndFor, ExpressionShapes,
    ::testing::Values(
        ExprCase{"f()", "(call f)"}, ExprCase{"upper(\"a\", b,)", "(call upper \"a\" b)"},
        ExprCase{"max(list...)", "(call max list ...)"}, ExprCase{"concat(a, b...,)", "(call concat a b ...)"},
        ExprCase{"provider::ns::fn(1)", "(call provider::ns::fn 1)"},
        ExprCase{"f(\n  1,\n  2\n)", "(call f 1 2)"},
        ExprCase{"[for x in xs : x * 2]", "(for-tuple x xs (* x 2))"},
        ExprCase{"[for i, x in xs : x if i > 0]", "(for-tuple i,x xs x if (> i 0))"},
        ExprCase{"{for k, v in m : k => v}", "(for-object k,v m k => v)"},
        ExprCase{"{\n  for k, v in m :\n  v => k...\n  if v != null\n}", "(for-object k,v m v => k ... if (!= v null))"}));

INSTANTIATE_TEST_SUITE_P(
    Templates, ExpressionShapes,
    ::testing::Values(
        ExprCase{R"("${region}")", "(template ${region})"},
        ExprCase{R"("a = '${connection.params.region}'")", "(template \"a = '\" ${(access connection .params .region)} \"'\")"},
        ExprCase{R"("x ${ "in ${y}" } z")", "(template \"x \" ${(template \"in \" ${y})} \" z\")"},
        ExprCase{R"("a ${~ b ~} c")", "(template \"a\" ${b} \"c\")"},
        ExprCase{R"("%{if a}yes%{else}no%{endif}")", "(template (if a [\"yes\"] else [\"no\"]))"},
        ExprCase{R"("%{ for k, v in m ~} ${k}=${v} %{~ endfor }")", "(template (for k,v m [${k} \"=\" ${v}]))"},
        ExprCase{R"("${f(1)}")", "(template ${(call f 1)})"},
        ExprCase{"\"${\n  a +\n  b\n}\"", "(template ${(+ a b)})"},
        ExprCase{"<<EOT\nSELECT 1\nFROM t\nEOT", "(heredoc \"SELECT 1\\nFROM t\\n\")"},
        ExprCase{"<<EOT\nEOT", "(heredoc )"},
        ExprCase{"<<EOT\nx = ${a}\n  EOT", "(heredoc \"x = \" ${a} \"\\n\")"},
        ExprCase{"<<EOT\nnot \\n an escape $${x}\nEOT", "(heredoc \"not \\\\n an escape ${x}\\n\")"}));

// Heredoc content, `<<` and `<<-`, including the public specification
// suite's cases.
TEST(Heredoc, ContentAndIndentation) {
  struct Case {
    const char* text;
    const char* literal;
  } cases[] = {
      {"<<EOT\nFoo\nBar\nBaz\nEOT", "Foo\nBar\nBaz\n"},
      {"<<EOT\n    Foo\n    Bar\n    Baz\n  EOT", "    Foo\n    Bar\n    Baz\n"},
      {"<<EOT\n    NOT EOT\n  EOT", "    NOT EOT\n"},
      {"<<EOT\nEOTX\nEOT", "EOTX\n"},
      {"<<-EOT\n    Foo\n    Bar\n    Baz\n  EOT", "Foo\nBar\nBaz\n"},
      {"<<-EOT\n    Foo\n      Bar\n    Baz\n  EOT", "Foo\n  Bar\nBaz\n"},
      {"<<-EOT\n    Foo\n  Bar\n    Baz\n  EOT", "  Foo\nBar\n  Baz\n"},
      {"<<-EOT\n\tFoo\n  Bar\n  Baz\n  EOT", "Foo\n Bar\n Baz\n"},
      {"<<-EOT\n    Foo\n\n    Bar\n\n    Baz\n  EOT", "Foo\n\nBar\n\nBaz\n"},
      {"<<EOT\r\nSELECT 1\r\nEOT\r\n", "SELECT 1\r\n"},
  };
  for (const auto& c : cases) {
    auto expr = parse_expression(c.text);
    ASSERT_TRUE(expr.ok()) << c.text << ": " << expr.error().message;
    const auto* t = expr->as<TemplateExpr>();
    ASSERT_NE(t, nullptr);
    std::string content;
    for (const auto& e : t->elements) content += e.text;
    EXPECT_EQ(content, c.literal) << c.text;
  }
}

TEST(Heredoc, IndentationAroundInterpolations) {
  // An interpolation's own indentation counts; one at the line start has none.
  auto expr = parse_expression("<<-EOT\n    Foo\n  ${bar}\n    Baz\n  EOT");
  ASSERT_TRUE(expr.ok()) << expr.error().message;
  EXPECT_EQ(dump(*expr), "(heredoc \"  Foo\\n\" ${bar} \"\\n  Baz\\n\")");
  expr = parse_expression("<<-EOT\n    Foo\n${bar}\n    Baz\nEOT");
  ASSERT_TRUE(expr.ok());
  EXPECT_EQ(dump(*expr), "(heredoc \"    Foo\\n\" ${bar} \"\\n    Baz\\n\")");
  auto* t = expr->as<TemplateExpr>();
  EXPECT_TRUE(t->heredoc_indented);
  EXPECT_EQ(t->heredoc_marker, "EOT");
}

TEST(Body, AttributesBlocksLabelsAndRanges) {
  const std::string text =
      "# a model file\r\n"
      "entity \"orders\" {\r\n"
      "  label = \"Orders\" // trailing\r\n"
      "  /* inline */ table_name = \"public.orders\"\r\n"
      "  dimension id {\r\n"
      "    expr = \"id\"\r\n"
      "  }\r\n"
      "  measure \"n\" \"x\" { type = \"integer\" }\r\n"
      "  empty {}\r\n"
      "}\r\n"
      "top = 1";
  auto body = parse_body(text);
  ASSERT_TRUE(body.ok()) << body.error().message << " @" << body.error().offset;
  ASSERT_EQ(body->items.size(), 2u);
  const Block* entity = as_block(body->items[0]);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->type, "entity");
  EXPECT_EQ(text_of(text, entity->type_range), "entity");
  ASSERT_EQ(entity->labels.size(), 1u);
  EXPECT_EQ(entity->labels[0].value, "orders");
  EXPECT_TRUE(entity->labels[0].quoted);
  EXPECT_EQ(text_of(text, entity->labels[0].range), "\"orders\"");
  EXPECT_EQ(text_of(text, entity->range).substr(0, 16), "entity \"orders\" ");
  EXPECT_EQ(text_of(text, entity->range).back(), '}');
  EXPECT_EQ(text_of(text, entity->open_brace), "{");
  EXPECT_EQ(entity->close_brace.end, entity->range.end);

  ASSERT_EQ(entity->body.items.size(), 5u);
  const Attribute* label = as_attribute(entity->body.items[0]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->name, "label");
  EXPECT_EQ(text_of(text, label->name_range), "label");
  EXPECT_EQ(text_of(text, label->value->range), "\"Orders\"");
  EXPECT_EQ(text_of(text, label->range), "label = \"Orders\"");
  const Attribute* table = as_attribute(entity->body.items[1]);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(text_of(text, table->range), "table_name = \"public.orders\"");

  const Block* dimension = as_block(entity->body.items[2]);
  ASSERT_NE(dimension, nullptr);
  ASSERT_EQ(dimension->labels.size(), 1u);
  EXPECT_FALSE(dimension->labels[0].quoted);
  EXPECT_EQ(dimension->labels[0].value, "id");
  EXPECT_EQ(text_of(text, dimension->range), "dimension id {\r\n    expr = \"id\"\r\n  }");

  const Block* measure = as_block(entity->body.items[3]);
  ASSERT_NE(measure, nullptr);
  EXPECT_EQ(measure->labels.size(), 2u);
  ASSERT_EQ(measure->body.items.size(), 1u);
  EXPECT_EQ(text_of(text, as_attribute(measure->body.items[0])->range), "type = \"integer\"");

  const Block* empty = as_block(entity->body.items[4]);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->body.items.empty());

  const Attribute* top = as_attribute(body->items[1]);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(text_of(text, top->value->range), "1");
}

TEST(Body, RangesOfNestedValues) {
  const std::string text =
      "values = {\n  region = \"eu\"\n  \"limit\" = -5\n}\n"
      "list = [\"a\", 2, x.y]\n"
      "expr = \"amount > ${connection.params.min} %{if a}b%{endif}\"\n"
      "query = <<-SQL\n    SELECT ${x}\n  SQL\n";
  auto body = parse_body(text);
  ASSERT_TRUE(body.ok()) << body.error().message;
  ASSERT_EQ(body->items.size(), 4u);

  const auto* object = as_attribute(body->items[0])->value->as<ObjectExpr>();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->items.size(), 2u);
  EXPECT_EQ(text_of(text, object->items[0].key->range), "region");
  EXPECT_EQ(object->items[0].key->kind(), ExprKind::Variable);
  EXPECT_EQ(text_of(text, object->items[0].value->range), "\"eu\"");
  EXPECT_EQ(text_of(text, object->items[1].key->range), "\"limit\"");
  EXPECT_EQ(text_of(text, object->items[1].value->range), "-5");
  EXPECT_EQ(text_of(text, object->items[1].range), "\"limit\" = -5");

  const auto* tuple = as_attribute(body->items[1])->value->as<TupleExpr>();
  ASSERT_NE(tuple, nullptr);
  ASSERT_EQ(tuple->elements.size(), 3u);
  EXPECT_EQ(text_of(text, tuple->elements[0]->range), "\"a\"");
  EXPECT_EQ(text_of(text, tuple->elements[1]->range), "2");
  EXPECT_EQ(text_of(text, tuple->elements[2]->range), "x.y");

  const auto* templ = as_attribute(body->items[2])->value->as<TemplateExpr>();
  ASSERT_NE(templ, nullptr);
  ASSERT_EQ(templ->elements.size(), 4u);
  EXPECT_EQ(text_of(text, templ->elements[0].range), "amount > ");
  EXPECT_EQ(text_of(text, templ->elements[1].range), "${connection.params.min}");
  EXPECT_EQ(text_of(text, templ->elements[1].expr->range), "connection.params.min");
  EXPECT_EQ(text_of(text, templ->elements[2].range), " ");
  EXPECT_EQ(text_of(text, templ->elements[3].range), "%{if a}b%{endif}");

  const auto& query = *as_attribute(body->items[3])->value;
  EXPECT_EQ(text_of(text, query.range), "<<-SQL\n    SELECT ${x}\n  SQL");
  const auto* heredoc = query.as<TemplateExpr>();
  ASSERT_EQ(heredoc->elements.size(), 3u);
  EXPECT_EQ(heredoc->elements[0].text, "SELECT ");
  EXPECT_EQ(text_of(text, heredoc->elements[0].range), "    SELECT ");
  EXPECT_EQ(text_of(text, heredoc->elements[1].range), "${x}");
}

// CRLF line ends, tabs, wide and bidirectional characters: ranges stay byte
// ranges, and line/column of a value counts characters.
TEST(Body, RangesInAFileWithCrlfTabsAndWideCharacters) {
  const std::string text =
      "entity \"\xE6\xB3\xA8\xE6\x96\x87\" {\r\n"             // entity "注文" {
      "\tlabel = \"\xE2\x80\xAE\xE6\xB3\xA8\" # \xE2\x80\xAE\r\n"  // label = "<RLO>注"
      "\tquery = <<-SQL\r\n"
      "\t\tSELECT \xE5\x90\x8D\r\n"
      "\t\t  FROM t\r\n"
      "\tSQL\r\n"
      "\tdimension \"x\" { expr = \"${connection.params.r}\" }\r\n"
      "}\r\n";
  auto body = parse_body(text);
  ASSERT_TRUE(body.ok()) << body.error().message << " @" << body.error().offset;
  const Block* entity = as_block(body->items[0]);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->labels[0].value, "\xE6\xB3\xA8\xE6\x96\x87");
  EXPECT_EQ(text_of(text, entity->labels[0].range), "\"\xE6\xB3\xA8\xE6\x96\x87\"");

  const Attribute* label = as_attribute(entity->body.items[0]);
  EXPECT_EQ(label->value->as<StringLiteral>()->value, "\xE2\x80\xAE\xE6\xB3\xA8");
  EXPECT_EQ(line_column(text, label->value->range.begin), (LineColumn{2, 10}));
  EXPECT_EQ(line_column(text, label->value->range.end), (LineColumn{2, 14}));

  const Attribute* query = as_attribute(entity->body.items[1]);
  const auto* heredoc = query->value->as<TemplateExpr>();
  ASSERT_NE(heredoc, nullptr);
  ASSERT_EQ(heredoc->elements.size(), 1u);
  EXPECT_EQ(heredoc->elements[0].text, "SELECT \xE5\x90\x8D\r\n  FROM t\r\n");
  EXPECT_EQ(text_of(text, query->value->range).substr(0, 6), "<<-SQL");
  EXPECT_EQ(text_of(text, query->value->range).substr(text_of(text, query->value->range).size() - 4), "\tSQL");

  const Block* dimension = as_block(entity->body.items[2]);
  ASSERT_NE(dimension, nullptr);
  const auto* templ = as_attribute(dimension->body.items[0])->value->as<TemplateExpr>();
  ASSERT_NE(templ, nullptr);
  EXPECT_EQ(text_of(text, templ->elements[0].range), "${connection.params.r}");
  EXPECT_EQ(line_column(text, templ->elements[0].range.begin), (LineColumn{7, 26}));
}

TEST(Body, EmptyAndCommentOnlyFiles) {
  for (const char* text : {"", "\n\n", "# only\n// comments\n/* here */\n", "  \t\r\n"}) {
    auto body = parse_body(text);
    ASSERT_TRUE(body.ok()) << text;
    EXPECT_TRUE(body->items.empty());
  }
}

TEST(Body, RepeatedAttributesAreKeptInOrder) {
  auto body = parse_body("a = 1\na = 2\n");
  ASSERT_TRUE(body.ok());
  ASSERT_EQ(body->items.size(), 2u);
  EXPECT_EQ(dump(*as_attribute(body->items[1])->value), "2");
}

struct ErrorCase {
  const char* text;
  const char* message;  // substring
  std::size_t offset;
};

class SyntaxErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SyntaxErrors, ReportMessageAndOffset) {
  const auto& c = GetParam();
  auto body = parse_body(c.text);
  ASSERT_FALSE(body.ok()) << c.text;
  EXPECT_THAT(body.error().message, ::testing::HasSubstr(c.message)) << c.text;
  EXPECT_EQ(body.error().offset, c.offset) << c.text << ": " << body.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyntaxErrors,
    ::testing::Values(
        ErrorCase{"entity \"a\" {\n  x = 1\n", "Unclosed block", 21},
        ErrorCase{"a = \"abc\nb = 1\n", "Unterminated quoted string", 8},
        ErrorCase{"a = \"abc", "Unterminated quoted string", 8},
        ErrorCase{"a = 1 b = 2\n", "Missing line break after the attribute 'a'", 6},
        ErrorCase{"a = \n", "Expected an expression, found newline", 4},
        ErrorCase{"a = [1 2]\n", "Expected ',' or ']'", 7}, ErrorCase{"a = {b = 1 c = 2}\n", "after the object item", 11},
        ErrorCase{"}\n", "Unexpected '}'", 0}, ErrorCase{"= 1\n", "Expected an attribute or block definition", 0},
        ErrorCase{"a = \"\\q\"\n", "Invalid escape sequence", 5}, ErrorCase{"a = \"\\u12\"\n", "hexadecimal digits", 5},
        ErrorCase{"a = <<EOT\nabc\n", "Unterminated heredoc", 4}, ErrorCase{"a = <<EOT abc\nEOT\n", "line break", 9},
        ErrorCase{"a = 1 & 2\n", "did you mean '&&'", 6}, ErrorCase{"a = 1 @\n", "Invalid character '@'", 6},
        ErrorCase{"/* open\n", "Unterminated comment", 0},
        ErrorCase{"b \"${x}\" {\n}\n", "Invalid block label", 2},
        ErrorCase{"b { c {} }\n", "single-line block can hold only one attribute", 4},
        ErrorCase{"a = \"%{if x}y\"\n", "Unterminated %{if}", 5}, ErrorCase{"a = \"x%{endfor}\"\n", "Unexpected %{endfor}", 6},
        ErrorCase{"a = \"%{while x}\"\n", "Unknown template directive 'while'", 7},
        ErrorCase{"a = \"${x\"\n", "Expected '}' to close the interpolation", 8},
        ErrorCase{"a = f(x..., y)\n", "only the last argument", 12},
        ErrorCase{"a = [for x in xs x]\n", "Expected ':'", 17}, ErrorCase{"a = x.\n", "after '.'", 6},
        ErrorCase{"a = \xff\n", "Invalid UTF-8", 4}, ErrorCase{"a = x ? y\n", "Expected ':'", 9},
        ErrorCase{"a b = 1\n", "Invalid attribute name", 4},
        ErrorCase{"\xEF\xBB\xBF" "a = 1\n", "Invalid character U+FEFF", 0},
        ErrorCase{"a = x \xE2\x80\xAE\n", "Invalid character U+202E", 6}));

// Quoted labels, plain or not: the decoded value, the source range of the
// whole quoted label, and the nesting limit counting the label as a level.
TEST(Body, QuotedLabelsDecodeAndKeepTheirRanges) {
  struct Case {
    std::string label;  // as written, quotes included
    std::string value;
  };
  const std::vector<Case> cases = {
      {"\"orders\"", "orders"},
      {"\"\"", ""},
      {"\"a\\\"b\"", "a\"b"},
      {"\"tab\\there\"", "tab\there"},
      {"\"$${x}\"", "${x}"},
      {"\"%%{y}\"", "%{y}"},
      {"\"50% off $5\"", "50% off $5"},
      {"\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = "b " + c.label + " plain " + c.label + " {\n  x = 1\n}\n";
    auto body = parse_body(text);
    ASSERT_TRUE(body.ok()) << body.error().message;
    const Block* block = as_block(body->items.at(0));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->labels.size(), 3u);
    for (size_t i : {0u, 2u}) {
      EXPECT_EQ(block->labels[i].value, c.value);
      EXPECT_TRUE(block->labels[i].quoted);
      EXPECT_EQ(text_of(text, block->labels[i].range), c.label);
    }
    EXPECT_EQ(block->labels[1].value, "plain");
    EXPECT_EQ(as_attribute(block->body.items.at(0))->name, "x");
  }
  ParseOptions one_level;
  one_level.max_depth = 1;
  EXPECT_FALSE(parse_body("b \"x\" {\n}\n", one_level).ok());
  EXPECT_TRUE(parse_body("b x {\n}\n", one_level).ok());
  ParseOptions two_levels;
  two_levels.max_depth = 2;
  EXPECT_TRUE(parse_body("b \"x\" {\n}\n", two_levels).ok());
}

TEST(DepthLimit, DeepNestingIsAnErrorNotACrash) {
  const std::size_t n = 100000;
  struct Case {
    std::string text;
  } cases[] = {
      {"a = " + std::string(n, '[') + std::string(n, ']') + "\n"},
      {"a = " + std::string(n, '(') + "1" + std::string(n, ')') + "\n"},
      {"a = " + std::string(n, '-') + "1\n"},
      {"a = 1" + [&] {
         std::string s;
         for (std::size_t i = 0; i < n; ++i) s += " + 1";
         return s;
       }() + "\n"},
      {[&] {
         std::string s;
         for (std::size_t i = 0; i < n; ++i) s += "b {\n";
         return s;
       }()},
      {"a = " + [&] {
         std::string s;
         for (std::size_t i = 0; i < n; ++i) s += "\"${";
         return s;
       }()},
      {"a = \"" + [&] {
         std::string s;
         for (std::size_t i = 0; i < n; ++i) s += "%{if x}";
         return s + "\"\n";
       }()},
      {"a = " + [&] {
         std::string s;
         for (std::size_t i = 0; i < n; ++i) s += "x ? y : ";
         return s + "z\n";
       }()},
  };
  for (const auto& c : cases) {
    auto body = parse_body(c.text);
    ASSERT_FALSE(body.ok()) << c.text.substr(0, 20);
    EXPECT_THAT(body.error().message, ::testing::HasSubstr("Nesting is too deep")) << c.text.substr(0, 20);
  }
}

TEST(DepthLimit, ReasonableNestingIsAccepted) {
  std::string text = "a = " + std::string(40, '[') + std::string(40, ']') + "\n";
  EXPECT_TRUE(parse_body(text).ok());
  std::string sum = "a = 1";
  for (int i = 0; i < 50; ++i) sum += " + 1";
  EXPECT_TRUE(parse_body(sum).ok());
  ParseOptions tight;
  tight.max_depth = 4;
  EXPECT_FALSE(parse_body("a = [[[[[1]]]]]", tight).ok());
}

TEST(Position, LineAndColumnCountCharactersNotBytes) {
  const std::string text = "ab\r\nc\xC3\xA9\xE4\xB8\xADx\n\tz";
  EXPECT_EQ(line_column(text, 0), (LineColumn{1, 1}));
  EXPECT_EQ(line_column(text, 2), (LineColumn{1, 3}));  // the CR
  EXPECT_EQ(line_column(text, 3), (LineColumn{1, 3}));  // LF: CR not counted
  EXPECT_EQ(line_column(text, 4), (LineColumn{2, 1}));
  EXPECT_EQ(line_column(text, 5), (LineColumn{2, 2}));  // é
  EXPECT_EQ(line_column(text, 7), (LineColumn{2, 3}));  // 中
  EXPECT_EQ(line_column(text, 10), (LineColumn{2, 4}));
  EXPECT_EQ(line_column(text, 13), (LineColumn{3, 2}));  // tab is one character
  EXPECT_EQ(line_column(text, text.size()), (LineColumn{3, 3}));
  EXPECT_EQ(line_column(text, 6), std::nullopt);  // inside é
  EXPECT_EQ(line_column(text, text.size() + 1), std::nullopt);
}

}  // namespace
}  // namespace quayside::hcl
