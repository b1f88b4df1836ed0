// Incremental re-parsing after random edits must give the same tree as a
// fresh parse; random bytes must parse (under the sanitizers) without a
// crash into a well-formed tree.
#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace std::string_literals;

#include "tarn/edit_fuzz.h"
#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_hcl(void);

namespace tarn::testing {
namespace {

const char* const kDocuments[] = {
    "# settings\nresource \"aws_instance\" \"web\" {\n  ami   = \"ami-${var.region}\"\n  count = var.n * 2 + 1\n"
    "  tags  = { Name = \"web\", env: local.env }\n  lifecycle {\n    create_before_destroy = true\n  }\n}\n",
    "locals {\n  ids   = [for s in var.subnets : s.id if s.public]\n  by_az = {for s in var.subnets : s.az => s.id...}\n"
    "  first = aws_instance.web[0].private_ip\n  all   = aws_instance.web[*].id\n  names = var.list.*.name\n}\n",
    "user_data = <<-EOT\n  #!/bin/sh\n  echo \"${var.greeting}\"\n  %{ for k, v in var.env ~}\n  export ${k}=${v}\n"
    "  %{ endfor ~}\n  EOT\nok = a ? b : c || !d\n/* block\n comment */\nx = f(1, \"two\", [3]...)\n",
    "{\n  \"a\" = 1,\n  b: \"${c} %{ if d }e%{ else }f%{ endif }\"\n  g = <<EOT\nline $${not}\nEOT\n}\n",
};

const char* const kFragments[] = {"=", "\n", "[", "]", "{", "}", "\"", "${", "%{", "}", "~", "<<EOT\n", "\nEOT\n",
                                  "a", "1", " ", "#", "//", "/*", "*/", ",", ".", ".*", "[*]", "\\", "?", ":",
                                  "true", "for x in y :", "if", "endif", "x = 2\n", "-", "\u00e9"};

TEST(HclIncremental, ReparseAfterRandomEditsEqualsFreshParse) {
  std::mt19937 rng(20261217);
  RandomEdits plan{.documents = kDocuments, .fragments = kFragments, .runs_per_document = 25, .edits_per_run = 8};
  plan.errors_identical = true;
  EXPECT_EQ(CheckRandomEdits(tree_sitter_hcl(), plan, rng).edits, 4 * 25 * 8);
}

// Over many more edit sequences: valid results equal a fresh parse exactly,
// and a re-parse finds an error exactly when a fresh parse does.
TEST(HclIncremental, ManyEditSequencesAgreeWithFreshParses) {
  int compared_valid = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    RandomEdits plan{.documents = kDocuments, .fragments = kFragments, .runs_per_document = 20, .edits_per_run = 8};
    compared_valid += CheckRandomEdits(tree_sitter_hcl(), plan, rng).valid;
  }
  EXPECT_GT(compared_valid, 500);
}

// Undoing an edit restores the original tree exactly.
TEST(HclIncremental, UndoRestoresTheTree) {
  auto parser = MakeParser(tree_sitter_hcl());
  std::string text = kDocuments[0];
  auto original = Parse(parser.get(), text);
  std::string expected = CursorDump(original.get());
  auto tree = Parse(parser.get(), text);
  size_t at = text.find("lifecycle");
  EditText(text, tree.get(), at, 0, "x = \"${\n");
  auto edited = Parse(parser.get(), text, tree.get());
  EXPECT_NE(CursorDump(edited.get()), expected);
  EditText(text, edited.get(), at, 8, "");
  auto restored = Parse(parser.get(), text, edited.get());
  EXPECT_EQ(CursorDump(restored.get()), expected);
}

TEST(HclFuzz, RandomBytesParseWithoutCrashing) {
  auto parser = MakeParser(tree_sitter_hcl());
  std::mt19937 rng(7);
  const std::string alphabet = "ab1_-.=[]{}(),\"$%~<*/#\\ \t\r\n\x00\x0c\x7f\xc3\xa9" "EOT:?!&|0x"s;
  for (int i = 0; i < 3000; ++i) {
    std::string text = RandomText(rng, alphabet, 96);
    auto tree = Parse(parser.get(), text);
    TSNode root = ts_tree_root_node(tree.get());
    // Input that nothing recovers leaves the runtime's ERROR at the root.
    std::string type = ts_node_type(root);
    ASSERT_TRUE(type == "config_file" || type == "ERROR") << type;
    CheckWellFormed(root, static_cast<uint32_t>(text.size()));
  }
}

TEST(HclFuzz, MutatedDocumentsParseWithoutCrashing) {
  auto parser = MakeParser(tree_sitter_hcl());
  std::mt19937 rng(11);
  for (const char* doc : kDocuments) {
    for (int i = 0; i < 500; ++i) {
      std::string text = doc;
      for (int flips = 1 + rng() % 4; flips > 0; --flips) text[rng() % text.size()] = static_cast<char>(rng() & 0xFF);
      auto tree = Parse(parser.get(), text);
      CheckWellFormed(ts_tree_root_node(tree.get()), static_cast<uint32_t>(text.size()));
    }
  }
}

std::string Nested(const std::string& open, const std::string& close, int depth) {
  std::string inner;
  for (int i = 0; i < depth; ++i) inner += open;
  inner += "1";
  for (int i = 0; i < depth; ++i) inner += close;
  return "x = " + inner + "\n";
}

// Nesting lives on the runtime's stack (and the scanner's heap), not the C
// stack: tuples, parentheses, objects and operators nest to any depth.
TEST(HclFuzz, DeeplyNestedInputParses) {
  auto parser = MakeParser(tree_sitter_hcl());
  const std::pair<std::string, std::string> nestings[] = {{"[", "]"}, {"(", ")"}, {"{a = ", "}"}, {"-", ""}};
  for (const auto& [open, close] : nestings) {
    SCOPED_TRACE(open);
    std::string text = Nested(open, close, 5000);
    auto tree = Parse(parser.get(), text);
    TSNode root = ts_tree_root_node(tree.get());
    EXPECT_FALSE(ts_node_has_error(root));
    EXPECT_EQ(ts_node_end_byte(root), text.size());
    if (!close.empty()) {
      auto broken = Parse(parser.get(), text.substr(0, text.size() - 1 - close.size()) + "\n");
      EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(broken.get())));
    }
  }
}

// Templates nest as long as the runtime can keep the scanner's stack with
// each token (63 levels of a string and its interpolation); deeper, the
// stack is forgotten and the text comes out with errors, never a crash.
TEST(HclFuzz, DeeplyNestedTemplates) {
  auto parser = MakeParser(tree_sitter_hcl());
  std::string fits = Nested("\"${", "}\"", 63);
  auto tree = Parse(parser.get(), fits);
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
  for (int depth : {64, 500, 5000}) {
    std::string text = Nested("\"${", "}\"", depth);
    auto deep = Parse(parser.get(), text);
    CheckWellFormed(ts_tree_root_node(deep.get()), static_cast<uint32_t>(text.size()));
  }
}

// Heredocs whose state the runtime cannot keep (an identifier too long for
// it) still parse without a crash, and re-parse like a fresh parse.
TEST(HclFuzz, OversizedScannerStateParses) {
  auto parser = MakeParser(tree_sitter_hcl());
  std::string id(200, 'E');
  std::string text = "x = <<" + id + "\nhello ${a}\n" + id + "\ny = 1\n";
  auto tree = Parse(parser.get(), text);
  CheckWellFormed(ts_tree_root_node(tree.get()), static_cast<uint32_t>(text.size()));
  auto fresh_parser = MakeParser(tree_sitter_hcl());
  EditText(text, tree.get(), text.find("hello"), 0, "x");
  auto reparsed = Parse(parser.get(), text, tree.get());
  auto fresh = Parse(fresh_parser.get(), text);
  EXPECT_EQ(ts_node_has_error(ts_tree_root_node(reparsed.get())), ts_node_has_error(ts_tree_root_node(fresh.get())));
}

// The lexer alone, at every parse state's context, over random text.
TEST(HclFuzz, LexerAtEveryStateStopsCleanly) {
  const TSLanguage* l = tree_sitter_hcl();
  std::mt19937 rng(3);
  for (uint32_t state = 0; state < l->state_count; ++state) {
    for (int i = 0; i < 20; ++i) {
      std::string text;
      for (size_t k = rng() % 24; k > 0; --k) text += static_cast<char>(rng() % 128);
      auto tokens = LexAll(l, static_cast<int>(state), text);
      ASSERT_FALSE(tokens.empty());
    }
  }
}

}  // namespace
}  // namespace tarn::testing
