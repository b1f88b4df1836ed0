// Incremental re-parsing of tarn after random edits gives the same tree as a
// fresh parse; random bytes parse (under the sanitizers) without a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/edit_fuzz.h"
#include "tarn/tarn_test_support.h"

extern "C" const TSLanguage* tree_sitter_tarn(void);

namespace tarn::testing {
namespace {

const char* const kScripts[] = {
    "#+meta {:owner \"me\"}\n#+import \"/lib/util/\" as u\n-- header text\n"
    "#+src sql orders(a, b) : table #+meta {:owner 1} #+begin\nselect * from t where id = $id\n"
    "  and x = {{ a + 1 }} -- trailing\n#+if a > 1 then and b #+elseif c then and d #+else {{}} #+end\n#+end\n",
    "#+const a = 1; b = [1, 2, {:k -1, \"s\": `raw`}]; c = f.g(x, n = 2)[0]; #+end\n"
    "#+macro m(x, y) #+begin {{ #+for i, v : x separator \", \" do v #+end }} #+end\n"
    "#+test sql t(a) #+begin #+for r : rows do select $r{1} #+end #+end\n",
    "text /* not a comment */ more\n#+src py #+const k = !a && b || c; #+begin x } y $ z #+end\n",
};

const char* const kFragments[] = {"#+src", "#+begin", "#+end", "#+if", "#+for", "{{", "}}", "{", "}", "$x", "\"",
                                  "`",     "(",       ")",     "[",    ",",     ":",  "=",  ";", "-", "--", "/*",
                                  "*/",    "\n",      " ",     "a",    "1",     "then", "do", ".", "\\"};

TEST(TarnIncremental, ReparseAfterRandomEditsEqualsFreshParse) {
  std::mt19937 rng(20261218);
  RandomEdits plan{.documents = kScripts, .fragments = kFragments, .runs_per_document = 30, .edits_per_run = 8};
  EXPECT_GT(CheckRandomEdits(tree_sitter_tarn(), plan, rng).valid, 100);
}

// A one-character edit inside a long script re-parses to the fresh tree.
TEST(TarnIncremental, EditInsideALongScript) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "#+src sql q" + std::to_string(i) + "(a) #+begin select {{ a + " + std::to_string(i) + " }} from t #+end\n";
  auto parser = MakeParser(tree_sitter_tarn());
  auto tree = Parse(parser.get(), text);
  size_t at = text.find("a + 100");
  EditText(text, tree.get(), at, 1, "b");
  auto reparsed = Parse(parser.get(), text, tree.get());
  auto fresh = Parse(parser.get(), text);
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(fresh.get())));
  EXPECT_EQ(CursorDump(reparsed.get()), CursorDump(fresh.get()));
  uint32_t ranges = 0;
  TSRange* changed = ts_tree_get_changed_ranges(tree.get(), reparsed.get(), &ranges);
  free(changed);
  EXPECT_LE(ranges, 1u);
}

// The top-level list is parsed in groups of elements that a re-parse
// reuses whole; edits that add, remove or merge elements move the group
// boundaries. Long lists of every element kind, random edits of whole
// lines: the re-parse is the fresh parse.
TEST(TarnIncremental, LongTopLevelListAfterRandomEdits) {
  const char* const kElements[] = {
      "plain words here\n",
      "#+src sql q(a) #+begin select {{ a }} from t #+end\n",
      "#+const k = [1, 2][0]; #+end\n",
      "#+meta {:owner \"me\"}\n",
      "#+import \"/lib/x/\" as x\n",
      "#+macro m(x) #+begin {{ x }} #+end\n",
      "-- a comment line\n",
  };
  auto parser = MakeParser(tree_sitter_tarn());
  auto fresh_parser = MakeParser(tree_sitter_tarn());
  std::mt19937 rng(4242);
  int compared = 0;
  for (int run = 0; run < 12; ++run) {
    std::string text;
    for (int i = 0; i < 90; ++i) text += kElements[rng() % std::size(kElements)];
    auto tree = Parse(parser.get(), text);
    for (int step = 0; step < 10; ++step) {
      // Whole lines out, elements in (a text line merges with the text
      // around it), or a word typed into a line of text.
      std::vector<size_t> line_starts{0};
      for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n') line_starts.push_back(i + 1);
      size_t line = rng() % line_starts.size();
      size_t start = line_starts[line];
      size_t end = line_starts[std::min(line_starts.size() - 1, line + rng() % 4)];
      std::string inserted;
      for (size_t k = rng() % 3; k > 0; --k) inserted += kElements[rng() % std::size(kElements)];
      if (rng() % 4 == 0 && text.compare(start, 2, "#+") != 0) {
        start = end = text.find(' ', start);
        if (start == std::string::npos) start = end = text.size();
        inserted = " word";
      }
      EditText(text, tree.get(), start, end - start, inserted);
      auto reparsed = Parse(parser.get(), text, tree.get());
      auto fresh = Parse(fresh_parser.get(), text);
      ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(fresh.get()))) << text;
      ASSERT_EQ(CursorDump(reparsed.get()), CursorDump(fresh.get())) << "after editing to:\n" << text;
      ++compared;
      tree = std::move(reparsed);
    }
  }
  EXPECT_EQ(compared, 120);
}

// A one-character edit in the middle of a long script re-parses without
// shifting the script's elements again: sentences and groups of top-level
// elements are reused whole (the runtime's parse log counts the shifts;
// before, every element and every word of every sentence was shifted).
TEST(TarnIncremental, EditReusesSentencesAndGroupsWhole) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(i);
    text += "-- note " + n + "\nplain text between blocks " + n + "\n#+src sql q" + n +
            "(a) #+begin select {{ a + " + n + " }} from t #+end\n#+const k" + n + " = [1, 2][0]; #+end\n";
  }
  auto parser = MakeParser(tree_sitter_tarn());
  auto tree = Parse(parser.get(), text);
  size_t at = text.find("a + 150");
  EditText(text, tree.get(), at, 1, "b");
  int shifts = 0;
  TSLogger logger{&shifts, [](void* payload, TSLogType type, const char* message) {
                    if (type == TSLogTypeParse && std::string_view(message).substr(0, 5) == "shift")
                      ++*static_cast<int*>(payload);
                  }};
  ts_parser_set_logger(parser.get(), logger);
  auto reparsed = Parse(parser.get(), text, tree.get());
  ts_parser_set_logger(parser.get(), TSLogger{nullptr, nullptr});
  EXPECT_EQ(CursorDump(reparsed.get()), CursorDump(Parse(parser.get(), text).get()));
  // 900 elements in groups of 16: about 60 groups and one group's
  // elements, and the tokens of the edited block.
  EXPECT_LT(shifts, 150);
}

TEST(TarnRandomInput, RandomBytesNeverCrash) {
  auto parser = MakeParser(tree_sitter_tarn());
  std::mt19937 rng(7);
  const std::string alphabet = "#+srcbeginfotmaelsi{}$\"`\\/-*()[],:;=.!<>|&% \n\t\r0123456789abcxyz_";
  for (int round = 0; round < 400; ++round) {
    std::string text(std::uniform_int_distribution<size_t>(0, 300)(rng), ' ');
    for (char& c : text) c = round % 2 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    auto tree = Parse(parser.get(), text);
    ASSERT_NE(tree, nullptr);
    TSNode root = ts_tree_root_node(tree.get());
    EXPECT_STREQ(ts_node_type(root), "source_file");
    EXPECT_LE(ts_node_end_byte(root), text.size());
    CursorDump(tree.get());
  }
}

}  // namespace
}  // namespace tarn::testing
