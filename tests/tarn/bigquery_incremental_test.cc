// BigQuery: incremental re-parsing after random edits gives the same tree as
// a fresh parse; random bytes, very long literals and deep nesting parse
// (under the sanitizers) into well-formed trees.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tarn/edit_fuzz.h"
#include "tarn/tarn_test_support.h"

using namespace std::string_literals;

// These tests push the BigQuery grammar through the tree-sitter runtime with edited, mutated,
// random and oversized input. The incremental tests parse text, change the text and the old tree
// alike, parse again from that old tree and hold the result against a parse from scratch. The fuzz
// tests ask less: a well-formed tree, or the expected error flag. Each generator has a fixed seed,
// so a failing text comes up again on the next run. The sample documents feed both the random
// edits and the byte mutations, so changing them alters the input of both.
extern "C" const TSLanguage* tree_sitter_bigquery(void);

namespace tarn::testing {
namespace {

// Adjacent literals join into one document and only a comma ends it, so a dropped comma merges two
// entries. Entries must not be empty, because the mutation test takes a remainder by the text's
// size.
const char* const kDocuments[] = {
    "SELECT a, b AS c, 'x' d FROM p-1.ds.t AS t1, `q.r` WHERE a = 1 AND NOT b LIKE r'\\d+';\n"
    "-- second\nSELECT DISTINCT x::y, \"\"\"multi\nline \"quoted\" \"\"\" FROM t;\n",
    "SELECT NUMERIC '1.5', JSON '{\"a\": 1}', b'\\x00', RB'''raw\\'''' /* c */ FROM t WHERE x IS NOT NULL;\n"
    "# hash\nSELECT -1 + .5e3 * (2 - x) || 'y' FROM `p`.d.t;\n",
    "SELECT 'it\\'s', \"a'b\", '''a''b''' FROM t WHERE a BETWEEN 1 AND 2 OR c IN (1) AND d <> 3;\n",
    "WITH q AS (SELECT 1) SELECT a FROM t LEFT JOIN u ON t.x = u.x, (v CROSS JOIN w) LEFT UNION ALL SELECT b FROM q\n"
    "ORDER BY a LIMIT 1;\nSELECT EXISTS (SELECT 1), ARRAY(SELECT 2), CAST_ME(x)::ARRAY<INT64>;\n"
    "UPDATE t SET a = 'x' WHERE b;\nDELETE FROM t WHERE c;\nTRUNCATE TABLE t;\n",
    "IF c THEN SELECT 1; ELSEIF d THEN BEGIN SELECT 2; END; ELSE WHILE x DO SET x = 'y'; END WHILE; END IF;\n"
    "DECLARE v STRING DEFAULT \"\"\"a\nb\"\"\"; LOOP LEAVE; END LOOP;\n",
    "#+if $a && f(x.y) then SELECT {{ t }}, a; #+elseif [1, :k][0] == \"s -- t\" then #+else SELECT 1; #+end\n"
    "#+for i, c : `raw` separator \", \" do SELECT #+if $p then c #+end FROM {{ {:a 1} }}; #+end\n{{ }}\n",
    "SELECT f(x) OVER (w PARTITION BY a ORDER BY b ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM t\n"
    "PIVOT (SUM(x) FOR k IN (1, 'b' AS c)) TABLESAMPLE SYSTEM (5 PERCENT) WINDOW w AS (ORDER BY z);\n"
    "MERGE t USING s ON t.k = s.k WHEN MATCHED AND 'x' THEN UPDATE SET v = 'y' WHEN NOT MATCHED THEN INSERT ROW;\n"
    "EXECUTE IMMEDIATE \"SELECT 'q';\" INTO a USING 1 AS b;\n",
};

// Many pieces are one half of a pair, such as a quote or a comment opener, so a single insertion
// can change how all the text after it is read.
const char* const kFragments[] = {"'", "\"", "'''", "\"\"\"", "r", "b", "\\", ";", ",", " ", "\n", "--", "/*",
                                  "*/", "#", "SELECT ", "FROM", "WHERE", "a", "1", ".", "`", "(", ")", "AND",
                                  "{{", "}}", "#+if ", "#+end", " then ", "$p", "OVER ", ":"};

TEST(BigQueryIncremental, ReparseAfterRandomEditsEqualsFreshParse) {
  std::mt19937 rng(26);
  RandomEdits plan{.documents = kDocuments, .fragments = kFragments, .runs_per_document = 40, .edits_per_run = 8};
  RandomEditTally tally = CheckRandomEdits(tree_sitter_bigquery(), plan, rng);
  // Seven documents times 40 runs times 8 edits makes 2240. The document count follows the table,
  // but 40 and 8 repeat the plan's figures and must change with them.
  EXPECT_EQ(tally.edits, static_cast<int>(std::size(kDocuments)) * 40 * 8);
  EXPECT_GT(tally.valid, 0);
}

// Editing inside a string literal re-lexes the literal from the scanner's
// saved state: opening and closing quotes are followed exactly.
TEST(BigQueryIncremental, EditsInsideStringLiterals) {
  auto parser = MakeParser(tree_sitter_bigquery());
  // A second parser keeps the reference parse apart from any state the incremental one holds.
  auto fresh_parser = MakeParser(tree_sitter_bigquery());
  struct Step {
    size_t at, removed;
    const char* inserted;
  };
  const std::string original = "SELECT '''a\nb''', 'c' FROM t;";
  // Offsets refer to the text as the earlier steps left it. The first six steps insert something
  // and take it out again. The r at 7 then becomes B and stays, which moves the closing quotes
  // from 13 to 14, where the next step removes one of them.
  const Step steps[] = {{9, 0, "'"}, {9, 1, ""}, {12, 0, "'''"}, {12, 3, ""}, {19, 0, "\\"}, {19, 1, ""},
                        {7, 0, "r"}, {7, 1, "B"}, {14, 1, ""}, {13, 0, "'"}};
  std::string text = original;
  auto tree = Parse(parser.get(), text);
  for (const auto& s : steps) {
    // The old tree has to receive the same edit before it is parsed from, because the runtime
    // decides by position which subtrees it can reuse.
    EditText(text, tree.get(), s.at, s.removed, s.inserted);
    auto reparsed = Parse(parser.get(), text, tree.get());
    auto fresh = Parse(fresh_parser.get(), text);
    EXPECT_EQ(ts_node_has_error(ts_tree_root_node(reparsed.get())), ts_node_has_error(ts_tree_root_node(fresh.get())))
        << text;
    // Shapes are compared only when the fresh tree has no error; for broken text the two parses
    // need only agree that it is broken.
    if (!ts_node_has_error(ts_tree_root_node(fresh.get()))) {
      EXPECT_EQ(CursorDump(reparsed.get()), CursorDump(fresh.get())) << text;
    }
    // The next step builds on the re-parsed tree, not a fresh one, so a wrong reuse is carried
    // forward into later comparisons.
    tree = std::move(reparsed);
  }
}

TEST(BigQueryFuzz, RandomBytesParseWithoutCrashing) {
  auto parser = MakeParser(tree_sitter_bigquery());
  std::mt19937 rng(15);
  // The s suffix makes this a std::string of full length; as a plain C string it would end at the
  // zero byte in the middle.
  const std::string alphabet =
      "SELECT FROM WHERE a1_-.,;()'\"`rRbB\\#+-/* \t\r\n\x00\x0c\xc3\xa9<>=|&^~:{}[]$@?%!#+if#+end then "s;
  for (int i = 0; i < 3000; ++i) {
    std::string text = RandomText(rng, alphabet, 96);
    auto tree = Parse(parser.get(), text);
    TSNode root = ts_tree_root_node(tree.get());
    std::string type = ts_node_type(root);
    ASSERT_TRUE(type == "source_file" || type == "ERROR") << type;
    CheckWellFormed(root, static_cast<uint32_t>(text.size()));
  }
}

TEST(BigQueryFuzz, MutatedDocumentsParseWithoutCrashing) {
  auto parser = MakeParser(tree_sitter_bigquery());
  std::mt19937 rng(16);
  for (const char* doc : kDocuments) {
    for (int i = 0; i < 500; ++i) {
      std::string text = doc;
      // One to four bytes are overwritten. The right side of the assignment is evaluated first, so
      // the byte is drawn before its position; swapping them changes every later text.
      for (int flips = 1 + rng() % 4; flips > 0; --flips) text[rng() % text.size()] = static_cast<char>(rng() & 0xFF);
      auto tree = Parse(parser.get(), text);
      CheckWellFormed(ts_tree_root_node(tree.get()), static_cast<uint32_t>(text.size()));
    }
  }
}

TEST(BigQueryFuzz, LongLiteralsAndDeepNesting) {
  auto parser = MakeParser(tree_sitter_bigquery());
  const std::string body(1 << 20, 'x');
  // Only the triple-quoted form gets a newline, since a newline inside single quotes is an error,
  // as checked below.
  for (const std::string& literal : {"'" + body + "'", "'''" + body + "\n" + body + "'''", "rb\"" + body + "\""}) {
    std::string text = "SELECT " + literal + ";";
    auto tree = Parse(parser.get(), text);
    TSNode root = ts_tree_root_node(tree.get());
    EXPECT_FALSE(ts_node_has_error(root));
    EXPECT_EQ(ts_node_end_byte(root), text.size());
  }
  // Left open at the end of the input: an error, not a crash or a hang.
  auto open = Parse(parser.get(), "SELECT '''" + body);
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(open.get())));
  auto broken_line = Parse(parser.get(), "SELECT '" + body + "\nFROM t;");
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(broken_line.get())));

  const int depth = 20000;
  std::string nested = "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";";
  auto tree = Parse(parser.get(), nested);
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
  std::string unclosed = "SELECT " + std::string(depth, '(') + "1;";
  auto broken = Parse(parser.get(), unclosed);
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(broken.get())));

  // Deep nesting of tarn forms: blocks in blocks, brackets in injections,
  // and a long tarn string; closed ones parse, unclosed ones are errors.
  std::string blocks, tarn_string = "{{ \"" + body + "\" }}";
  for (int i = 0; i < 5000; ++i) blocks += "#+if $p then ";
  blocks += "SELECT 1;";
  for (int i = 0; i < 5000; ++i) blocks += " #+end";
  std::string brackets = "{{ " + std::string(depth, '[') + "1" + std::string(depth, ']') + " }}";
  // Scripting blocks and CASE expressions nest to any depth as well.
  std::string begins, cases = "SELECT ";
  // The comma operator puts both appends in the loop body. Only cases starts with "SELECT ";
  // begins starts empty.
  for (int i = 0; i < 5000; ++i) begins += "BEGIN ", cases += "CASE WHEN x THEN ";
  begins += "SELECT 1;";
  cases += "1";
  for (int i = 0; i < 5000; ++i) begins += " END;", cases += " END";
  cases += ";";
  for (const std::string& text : {blocks, brackets, tarn_string, begins, cases}) {
    auto deep = Parse(parser.get(), text);
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(deep.get()))) << text.substr(0, 40);
    // Three bytes are enough to break each text: blocks ends in a bare "#+", the two injections
    // lose " }}", and begins and cases keep just the E of their last END.
    auto cut = Parse(parser.get(), text.substr(0, text.size() - 3));
    EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(cut.get()))) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace tarn::testing
