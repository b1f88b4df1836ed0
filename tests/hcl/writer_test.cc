#include <gtest/gtest.h>

#include <string>

#include "dump.h"
#include "hcl/parser.h"
#include "hcl/writer.h"

namespace quayside::hcl {
namespace {

std::string rewrite(const std::string& text) {
  auto expr = parse_expression(text);
  if (!expr) return "syntax error: " + expr.error().message;
  return to_hcl(*expr);
}

struct WriteCase {
  const char* text;
  const char* written;
};

class Writing : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writing, CanonicalTextThatReadsBackTheSame) {
  const auto& c = GetParam();
  std::string written = rewrite(c.text);
  EXPECT_EQ(written, c.written) << c.text;
  auto original = parse_expression(c.text);
  auto reread = parse_expression(written);
  ASSERT_TRUE(reread.ok()) << written << ": " << reread.error().message;
  EXPECT_EQ(to_hcl(*reread), written);
  // Heredocs may come back as quoted templates; otherwise the tree is the same.
  if (original->kind() != ExprKind::Template) {
    EXPECT_EQ(testing::dump(*reread), testing::dump(*original));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Writing,
    ::testing::Values(
        WriteCase{R"("${region}")", R"("${region}")"}, WriteCase{R"("${ connection.params.region }")", R"("${connection.params.region}")"},
        WriteCase{R"("a\"b\\c\n\t\u0001")", R"("a\"b\\c\n\t\u0001")"}, WriteCase{R"("$${x} %%{y}")", R"("$${x} %%{y}")"},
        WriteCase{R"("x$${a}${b}")", R"("x$${a}${b}")"}, WriteCase{R"("cost: $${x}$")", R"("cost: $${x}$")"},
        WriteCase{R"("a\u0024${b}")", R"("a\u0024${b}")"},
        WriteCase{"<<EOT\nSELECT ${x}\nFROM t\nEOT", "<<EOT\nSELECT ${x}\nFROM t\nEOT"},
        WriteCase{"<<-SQL\n    SELECT ${x}\n    FROM t\n  SQL", "<<SQL\nSELECT ${x}\nFROM t\nSQL"},
        WriteCase{"<<EOT\n${x~}\nEOT", R"("${x~}")"}, WriteCase{"<<EOT\nEOT", "<<EOT\nEOT"},
        WriteCase{R"("%{if a ~}x%{~ else}y%{endif}")", R"("%{if a~}x%{~else}y%{endif}")"},
        WriteCase{R"("%{for k, v in m}${k}%{endfor}")", R"("%{for k, v in m}${k}%{endfor}")"},
        WriteCase{"a+b*c", "a + b * c"}, WriteCase{"(a+b)*c", "(a + b) * c"}, WriteCase{"a - (b - c)", "a - (b - c)"}, WriteCase{"a-(b-c)", "a-(b-c)"},
        WriteCase{"- 1", "-1"}, WriteCase{"!a", "!a"}, WriteCase{"x?y:z", "x ? y : z"},
        WriteCase{"f( 1 ,\n 2 ... )", "f(1, 2...)"}, WriteCase{"ns::f()", "ns::f()"},
        WriteCase{"{ a = 1 , \"b\" : 2 }", "{a = 1, \"b\" = 2}"}, WriteCase{"{\n}", "{}"},
        WriteCase{"[ 1 , [ ] ]", "[1, []]"},
        WriteCase{"[for k, v in m : v if k != \"x\"]", "[for k, v in m : v if k != \"x\"]"},
        WriteCase{"{for k, v in m : k => v...}", "{for k, v in m : k => v...}"},
        WriteCase{"a.b[0].*.c[*].d.0", "a.b[0].*.c[*].d.0"}, WriteCase{"null", "null"}, WriteCase{"1.50", "1.50"},
        WriteCase{"true", "true"}, WriteCase{"f(<<EOT\nx\nEOT\n, 1)", "f(<<EOT\nx\nEOT\n, 1)"},
        WriteCase{"{a = <<EOT\nx\nEOT\nb = 1}", "{a = <<EOT\nx\nEOT\nb = 1}"}));

TEST(Writing, HandBuiltTreesGetParenthesesWhereNeeded) {
  auto leaf = [](const char* name) {
    auto e = std::make_unique<Expression>();
    e->node = Variable{name};
    return e;
  };
  // (a + b) * c without a Parens node.
  auto sum = std::make_unique<Expression>();
  sum->node = BinaryOp{BinaryOperator::Add, leaf("a"), leaf("b")};
  Expression product;
  product.node = BinaryOp{BinaryOperator::Multiply, std::move(sum), leaf("c")};
  EXPECT_EQ(to_hcl(product), "(a + b) * c");

  auto cond = std::make_unique<Expression>();
  cond->node = Conditional{leaf("x"), leaf("y"), leaf("z")};
  Expression negated;
  negated.node = UnaryOp{UnaryOperator::Not, std::move(cond)};
  EXPECT_EQ(to_hcl(negated), "!(x ? y : z)");
}

// Written and read again, each of these is the tree it was (or, for
// heredocs, the same text): nothing the writer adds changes the meaning.
TEST(Writing, ReadsBackAsTheSameTree) {
  const char* cases[] = {
      "0. 1",          // a legacy index on the number 0, not 0.1
      "[0. 4,]",
      "1 .a",          // an attribute of a number
      "1.5 .a",
      "0. 1 .2",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto original = parse_expression(text);
    ASSERT_TRUE(original.ok()) << original.error().message;
    std::string written = to_hcl(*original);
    auto reread = parse_expression(written);
    ASSERT_TRUE(reread.ok()) << written << ": " << reread.error().message;
    EXPECT_EQ(testing::dump(*reread), testing::dump(*original)) << written;
    EXPECT_EQ(to_hcl(*reread), written);
  }
}

TEST(Writing, IndentedHeredocContentReadsBackUnchanged) {
  for (const char* text : {"<<-EOT\n    a\n    b\n  EOT", "<<-EOT\n      a\n        b\n    EOT", "<<-EOT\n    ${x}\n      y\n  EOT",
                           "<<-EOT\n  \ta\n  \t  b\n  EOT"}) {
    SCOPED_TRACE(text);
    auto original = parse_expression(text);
    ASSERT_TRUE(original.ok()) << original.error().message;
    std::string once = to_hcl(*original);
    auto reread = parse_expression(once);
    ASSERT_TRUE(reread.ok()) << once << ": " << reread.error().message;
    // The decoded text is the same, so every later write is too.
    EXPECT_EQ(testing::dump(*reread), testing::dump(*original)) << once;
    EXPECT_EQ(to_hcl(*reread), once);
  }
}

TEST(Writing, AddedParenthesesStayWithinTheNestingLimit) {
  // Object keys nested as deep as the parser allows: the writer must not
  // push the text past the limit with parentheses of its own.
  std::string deepest;
  for (int levels = 1; levels < 200; ++levels) {
    std::string keyed = "1";
    for (int i = 0; i < levels; ++i) keyed = "{-" + keyed + " = 2}";
    if (!parse_expression(keyed).ok()) break;
    deepest = keyed;
  }
  ASSERT_FALSE(deepest.empty());
  auto original = parse_expression(deepest);
  std::string written = to_hcl(*original);
  auto reread = parse_expression(written);
  ASSERT_TRUE(reread.ok()) << written.substr(0, 80) << ": " << reread.error().message;
  EXPECT_EQ(testing::dump(*reread), testing::dump(*original));
}

TEST(Writing, QuoteString) {
  EXPECT_EQ(quote_string("plain"), "\"plain\"");
  EXPECT_EQ(quote_string("say \"hi\"\n${x}"), "\"say \\\"hi\\\"\\n$${x}\"");
  EXPECT_EQ(quote_string("ends with $"), "\"ends with $\"");
}

}  // namespace
}  // namespace quayside::hcl

#include <random>

namespace quayside::hcl {
namespace {

// Generated expressions: whatever parses is written as text that reads
// back to the same tree (heredocs: the same decoded text) and is written
// the same again.
class HclText {
 public:
  explicit HclText(uint32_t seed) : rng_(seed) {}

  std::string expr(int depth) {
    if (depth <= 0) return leaf();
    switch (pick(13)) {
      case 0: return expr(depth - 1) + " " + op() + " " + expr(depth - 1);
      case 1: return "(" + expr(depth - 1) + ")";
      case 2: return "-" + expr(depth - 1);
      case 3: return "!" + expr(depth - 1);
      case 4: return expr(depth - 1) + " ? " + expr(depth - 1) + " : " + expr(depth - 1);
      case 5: return "[" + expr(depth - 1) + ", " + leaf() + ",]";
      case 6: return "{" + key(depth - 1) + " = " + expr(depth - 1) + ", b = " + leaf() + "}";
      case 7: return "f(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 8: return number() + " " + access();  // an accessor on a number
      case 9: return "a" + access() + access();
      case 10: return heredoc();
      case 11: return "\"x${" + expr(depth - 1) + "}y\"";
      default: return leaf();
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string key(int depth) {
    switch (pick(4)) {
      case 0: return "k";
      case 1: return "\"s\"";
      case 2: return "-" + expr(depth);
      default: return "(" + expr(depth) + ")";
    }
  }
  std::string number() {
    static const char* kNumbers[] = {"0.", "0", "1.5", "2", "10."};
    return kNumbers[pick(std::size(kNumbers))];
  }
  std::string access() {
    static const char* kAccess[] = {".1", ". 4", ".x", "[0]", ".*", "[*]", ".e1"};
    return kAccess[pick(std::size(kAccess))];
  }
  std::string heredoc() {
    static const char* kDocs[] = {"<<-EOT\n    a\n      b\n  EOT\n", "<<-EOT\n      a\n      b\n    EOT\n",
                                  "<<EOT\n  x ${y}\nEOT\n", "<<-EOT\n  ${x}\n    y\n  EOT\n",
                                  "<<-EOT\n\t\ta\n\t\t\tb\n\tEOT\n"};
    return kDocs[pick(std::size(kDocs))];
  }
  std::string leaf() {
    static const char* kLeaves[] = {"a", "1", "1.50", "\"s\"", "\"q\\\"\\\\\"", "null", "true", "x.y", "-1"};
    return kLeaves[pick(std::size(kLeaves))];
  }
  std::string op() {
    static const char* kOps[] = {"+", "-", "*", "/", "%", "==", "!=", "<", ">=", "&&", "||"};
    return kOps[pick(std::size(kOps))];
  }

  std::mt19937 rng_;
};

TEST(Writing, GeneratedExpressionsReadBackTheSame) {
  HclText gen(20261218);
  int parsed_count = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = gen.expr(1 + i % 4);
    auto original = parse_expression(text);
    if (!original.ok()) continue;
    ++parsed_count;
    std::string written = to_hcl(*original);
    auto reread = parse_expression(written);
    ASSERT_TRUE(reread.ok()) << text << "\nwritten: " << written << "\n" << reread.error().message;
    EXPECT_EQ(to_hcl(*reread), written) << text;
    if (original->kind() != ExprKind::Template) {
      EXPECT_EQ(testing::dump(*reread), testing::dump(*original)) << text << "\nwritten: " << written;
    }
  }
  EXPECT_GT(parsed_count, 1000);
}

}  // namespace
}  // namespace quayside::hcl
