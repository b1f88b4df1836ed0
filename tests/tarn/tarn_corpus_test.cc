// Corpus of the tarn language: input, expected tree (the runtime's
// S-expression), the error flag, and for the cases where byte ranges or
// anonymous tokens matter a cursor dump of types, field names and ranges.
#include <gtest/gtest.h>

#include "tarn/tarn_test_support.h"

// Checks the parser that tree_sitter_tarn supplies, in two ways. A table of fixed inputs drives
// one parameterized test, which compares the tree's S-expression, its error flag and, where the
// row has one, a dump with byte ranges. Three plain tests use input of their own and look at node
// flags, or count dump lines and walk child nodes to see that repeated elements keep their fields.
// Control runs the same way in each: make a parser, parse, then read the finished tree. The
// grammar function is declared with C linkage so that its unmangled name is found at link time.
extern "C" const TSLanguage* tree_sitter_tarn(void);

namespace tarn::testing {
namespace {

// One row of the table. It is an aggregate filled by position, so the order of the fields must
// match the order of values in every row. The pointers and the view refer to string literals,
// which live for the whole run, so a copied row stays valid.
struct CorpusCase {
  // Becomes the last part of the test's name through CaseName, where each character other than a
  // letter or digit turns into an underscore. Two names that differ just in punctuation or spaces,
  // such as "a-b" and "a b", would end up equal, and gtest refuses duplicate names within a suite.
  const char* name;
  // Byte offsets in the dump count from the start of this view, after C++ escapes are resolved:
  // "\n" is one byte. In "select 1 from t\n" the root spans 0-16 and the sentence 0-15, because
  // the newline at offset 15 belongs to the root alone.
  std::string_view input;
  // Shows named nodes and their fields but no anonymous tokens, so it pins how operators group,
  // not which operator was read. For "!a || b" the unary node is the left operand, while for "!a
  // && b" it encloses the whole binary node. Likewise "a + b[0]" puts the sum inside the index
  // node. A change of precedence in the grammar shows up here first.
  const char* tree;
  // True for a tree with an ERROR node and also for one with just a MISSING node, as in "for
  // statement without body". False does not mean that a marker was recognized: "#+SRC x" gives a
  // plain sentence and no error, since text outside the blocks is accepted as it is.
  bool has_error;
  // One line per node, two spaces of indent per level: field name if there is one, type, then
  // start and end byte with the end excluded. Anonymous tokens appear in quotes, so a double quote
  // token reads as three quotes in a row. Every line ends in a newline, the last one too. Must be
  // "" rather than null when unused, because the test reads its first character.
  const char* dump;  // empty when only the tree is checked
};

using namespace std::string_view_literals;

// Adjacent literals in a row join into one dump, so the commas alone separate the fields. Rows
// with an error pin the shape that recovery gives, which can shift when the grammar changes even
// if valid input still parses alike. Some text has no node in either output: in "a } b" the body
// holds two sentences, 16-17 and 20-21, and nothing for the brace at 18. A case that depends on
// such gaps, on operators or on exact ends needs a dump; the tree text cannot show them.
const CorpusCase kCases[] = {
    {"empty text",
     ""sv,
     "(source_file)",
     false,
     "source_file 0-0\n"},
    {"text without markers",
     "select 1 from t\n"sv,
     "(source_file (notTarnSentence))",
     false,
     "source_file 0-16\n"
         "  notTarnSentence 0-15\n"},
    {"source block with everything",
     "#+src sql orders(a, b) : table #+meta {:owner 1} #+begin select * from t where id = $id #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier) name: (tarn_Identifier) parameter: (tarn_Identifier) parameter: (tarn_Identifier) returnType: (tarn_Identifier)) (tarn_Decl_meta (tarnMetaMarker) (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_NumberLiteral)))) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence) (tarn_ParameterStatement (tarn_ParameterExpr))) (tarnEndMarker)))",
     false,
     "source_file 0-93\n"
         "  tarn_SrcBlock 0-93\n"
         "    tarn_SrcBlock_header 0-30\n"
         "      tarnSrcMarker 0-5\n"
         "      srcType: tarn_Identifier 6-9\n"
         "      name: tarn_Identifier 10-16\n"
         "      \"(\" 16-17\n"
         "      parameter: tarn_Identifier 17-18\n"
         "      \",\" 18-19\n"
         "      parameter: tarn_Identifier 20-21\n"
         "      \")\" 21-22\n"
         "      \":\" 23-24\n"
         "      returnType: tarn_Identifier 25-30\n"
         "    tarn_Decl_meta 31-48\n"
         "      tarnMetaMarker 31-37\n"
         "      tarn_MapLiteral 38-48\n"
         "        start: \"{\" 38-39\n"
         "        tarn_MapLiteralKeyValue 39-47\n"
         "          key: tarn_KeywordLiteral 39-45\n"
         "          value: tarn_NumberLiteral 46-47\n"
         "        end: \"}\" 47-48\n"
         "    tarnBeginMarker 49-56\n"
         "    body: tarn_CodeBlockBody 57-87\n"
         "      notTarnSentence 57-83\n"
         "      tarn_ParameterStatement 84-87\n"
         "        tarn_ParameterExpr 84-87\n"
         "    tarnEndMarker 88-93\n"},
    {"injection and empty injection",
     "#+src sql #+begin select {{ a + 1 }} from t {{}} #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence) (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_NumberLiteral)))) (notTarnSentence) (tarn_inject_SimpleExpr (tarn_inject_EmptyExpr))) (tarnEndMarker)))",
     false,
     "source_file 0-54\n"
         "  tarn_SrcBlock 0-54\n"
         "    tarn_SrcBlock_header 0-9\n"
         "      tarnSrcMarker 0-5\n"
         "      srcType: tarn_Identifier 6-9\n"
         "    tarnBeginMarker 10-17\n"
         "    body: tarn_CodeBlockBody 18-48\n"
         "      notTarnSentence 18-24\n"
         "      tarn_inject_SimpleExpr 25-36\n"
         "        \"{{\" 25-27\n"
         "        tarn_Expr 28-33\n"
         "          expr: tarn_BinaryExpr 28-33\n"
         "            left: tarn_Identifier 28-29\n"
         "            operator: \"+\" 30-31\n"
         "            right: tarn_NumberLiteral 32-33\n"
         "        \"}}\" 34-36\n"
         "      notTarnSentence 37-43\n"
         "      tarn_inject_SimpleExpr 44-48\n"
         "        tarn_inject_EmptyExpr 44-48\n"
         "          \"{{\" 44-46\n"
         "          \"}}\" 46-48\n"
         "    tarnEndMarker 49-54\n"},
    {"if statement with three branches",
     "#+src s #+begin #+if x > 1 then a #+elseif y then b #+else c #+end #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_NumberLiteral)) (tarnThenMarker) body: (tarn_CodeBlockBody (notTarnSentence))) (tarn_BlockIf_Statement_ElseIfBranch (tarnElseIfMarker) condition: (tarn_Identifier) (tarnThenMarker) body: (tarn_CodeBlockBody (notTarnSentence))) (tarn_BlockIf_Statement_ElseBranch (tarnElseMarker) body: (tarn_CodeBlockBody (notTarnSentence))) (tarnEndMarker))) (tarnEndMarker)))",
     false,
     ""},
    {"if branch without body text",
     "#+src s #+begin #+if x then #+end #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_Identifier) (tarnThenMarker)) (tarnEndMarker))) (tarnEndMarker)))",
     false,
     ""},
    {"for statement with index and separator",
     "#+src s #+begin #+for i, row : rows separator s do x #+end #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (tarn_BlockForLoop_Statement (tarnForMarker) index: (tarn_Identifier) value: (tarn_Identifier) collection: (tarn_Identifier) (tarn_Identifier) body: (tarn_CodeBlockBody (notTarnSentence)) (tarnEndMarker))) (tarnEndMarker)))",
     false,
     "source_file 0-64\n"
         "  tarn_SrcBlock 0-64\n"
         "    tarn_SrcBlock_header 0-7\n"
         "      tarnSrcMarker 0-5\n"
         "      srcType: tarn_Identifier 6-7\n"
         "    tarnBeginMarker 8-15\n"
         "    body: tarn_CodeBlockBody 16-58\n"
         "      tarn_BlockForLoop_Statement 16-58\n"
         "        tarnForMarker 16-21\n"
         "        index: tarn_Identifier 22-23\n"
         "        \",\" 23-24\n"
         "        value: tarn_Identifier 25-28\n"
         "        \":\" 29-30\n"
         "        collection: tarn_Identifier 31-35\n"
         "        \"separator\" 36-45\n"
         "        tarn_Identifier 46-47\n"
         "        \"do\" 48-50\n"
         "        body: tarn_CodeBlockBody 51-52\n"
         "          notTarnSentence 51-52\n"
         "        tarnEndMarker 53-58\n"
         "    tarnEndMarker 59-64\n"},
    {"for statement without body",
     "#+src s #+begin #+for x : xs do #+end #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (tarn_BlockForLoop_Statement (tarnForMarker) value: (tarn_Identifier) collection: (tarn_Identifier) body: (tarn_CodeBlockBody (notTarnSentence)) (tarnEndMarker))) (MISSING tarnEndMarker)))",
     true,
     ""},
    {"nested statements",
     "#+src s #+begin a #+for x : xs do #+if x then {{ x }} $p #+end #+end b #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence) (tarn_BlockForLoop_Statement (tarnForMarker) value: (tarn_Identifier) collection: (tarn_Identifier) body: (tarn_CodeBlockBody (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_Identifier) (tarnThenMarker) body: (tarn_CodeBlockBody (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_Identifier))) (tarn_ParameterStatement (tarn_ParameterExpr)))) (tarnEndMarker))) (tarnEndMarker)) (notTarnSentence)) (tarnEndMarker)))",
     false,
     ""},
    {"import with alias",
     "#+import \"/a/b/\" as lib"sv,
     "(source_file (tarn_Import (tarnImportMarker) path: (tarn_ImportPathString package: (tarn_ImportPathComponent) package: (tarn_ImportPathComponent)) (tarn_ImportAlias alias: (tarn_Identifier))))",
     false,
     "source_file 0-23\n"
         "  tarn_Import 0-23\n"
         "    tarnImportMarker 0-8\n"
         "    path: tarn_ImportPathString 9-16\n"
         "      \"\"\" 9-10\n"
         "      \"/\" 10-11\n"
         "      package: tarn_ImportPathComponent 11-12\n"
         "      \"/\" 12-13\n"
         "      package: tarn_ImportPathComponent 13-14\n"
         "      \"/\" 14-15\n"
         "      \"\"\" 15-16\n"
         "    tarn_ImportAlias 17-23\n"
         "      alias: tarn_Identifier 20-23\n"},
    {"import of the empty path",
     "#+import \"\""sv,
     "(source_file (tarn_Import (tarnImportMarker) path: (tarn_ImportPathString)))",
     false,
     ""},
    {"import of a lone slash",
     "#+import \"/\""sv,
     "(source_file (tarn_Import (tarnImportMarker) path: (tarn_ImportPathString (ERROR))))",
     true,
     ""},
    {"import path escapes",
     "#+import \"a\\\"b\\\\c/d e\""sv,
     "(source_file (tarn_Import (tarnImportMarker) path: (tarn_ImportPathString package: (tarn_ImportPathComponent) package: (tarn_ImportPathComponent))))",
     false,
     "source_file 0-22\n"
         "  tarn_Import 0-22\n"
         "    tarnImportMarker 0-8\n"
         "    path: tarn_ImportPathString 9-22\n"
         "      \"\"\" 9-10\n"
         "      package: tarn_ImportPathComponent 10-17\n"
         "      \"/\" 17-18\n"
         "      package: tarn_ImportPathComponent 18-21\n"
         "      \"\"\" 21-22\n"},
    {"constant block",
     "#+const a = 1; b = [1, 2]; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_NumberLiteral)) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_ListLiteral item: (tarn_NumberLiteral) item: (tarn_NumberLiteral))) (tarnEndMarker)))",
     false,
     ""},
    {"header with only the source type",
     "#+src sql #+begin x #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence)) (tarnEndMarker)))",
     false,
     ""},
    {"declaration name without parameters",
     "#+src sql s #+begin x #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (ERROR (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence)) (tarnEndMarker)))",
     true,
     ""},
    {"constants before metadata",
     "#+src sql s() #+const a = 1; #+meta {} #+begin #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier) name: (tarn_Identifier)) (tarn_SrcBlock_const (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_NumberLiteral))) (tarn_Decl_meta (tarnMetaMarker) (tarn_MapLiteral)) (tarnBeginMarker) (tarnEndMarker)))",
     false,
     ""},
    {"metadata before constants",
     "#+src sql s() #+meta {} #+const a = 1; #+begin #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier) name: (tarn_Identifier)) (tarn_Decl_meta (tarnMetaMarker) (tarn_MapLiteral)) (tarn_SrcBlock_const (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_NumberLiteral))) (tarnBeginMarker) (tarnEndMarker)))",
     false,
     ""},
    {"macro and test blocks",
     "#+macro m(x) #+meta {} #+begin {{ x }} #+end\n#+test sql t() #+begin y #+end"sv,
     "(source_file (tarn_MacroBlock (tarn_MacroBlock_header (tarnMacroMarker) name: (tarn_Identifier) parameter: (tarn_Identifier)) (tarn_Decl_meta (tarnMetaMarker) (tarn_MapLiteral)) (tarnBeginMarker) body: (tarn_CodeBlockBody (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_Identifier)))) (tarnEndMarker)) (tarn_TestBlock (tarn_TestBlock_header (tarnTestMarker) srcType: (tarn_Identifier) name: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence)) (tarnEndMarker)))",
     false,
     ""},
    {"script metadata",
     "#+meta { :owner \"me\", \"k\": [1] }\nrest"sv,
     "(source_file (tarn_ScriptMeta (tarnMetaMarker) (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_StringLiteral)) (tarn_MapLiteralKeyValue key: (tarn_StringLiteral) value: (tarn_ListLiteral item: (tarn_NumberLiteral))))) (notTarnSentence))",
     false,
     ""},
    {"punctuation splits body text",
     "#+src s #+begin a } b #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence) (notTarnSentence)) (tarnEndMarker)))",
     false,
     "source_file 0-27\n"
         "  tarn_SrcBlock 0-27\n"
         "    tarn_SrcBlock_header 0-7\n"
         "      tarnSrcMarker 0-5\n"
         "      srcType: tarn_Identifier 6-7\n"
         "    tarnBeginMarker 8-15\n"
         "    body: tarn_CodeBlockBody 16-21\n"
         "      notTarnSentence 16-17\n"
         "      notTarnSentence 20-21\n"
         "    tarnEndMarker 22-27\n"},
    {"call with named argument",
     "#+const v = f.g(x, n = 2); #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_CallExpr name: (tarn_Qualident left: (tarn_Identifier) right: (tarn_Identifier)) arguments: (tarn_ArgumentsList (tarn_Argument value: (tarn_Identifier)) (tarn_Argument name: (tarn_Identifier) value: (tarn_NumberLiteral))))) (tarnEndMarker)))",
     false,
     "source_file 0-32\n"
         "  tarn_ConstBlock 0-32\n"
         "    tarnConstMarker 0-7\n"
         "    tarn_AssignStmt 8-26\n"
         "      name: tarn_Identifier 8-9\n"
         "      \"=\" 10-11\n"
         "      value: tarn_CallExpr 12-25\n"
         "        name: tarn_Qualident 12-15\n"
         "          left: tarn_Identifier 12-13\n"
         "          \".\" 13-14\n"
         "          right: tarn_Identifier 14-15\n"
         "        \"(\" 15-16\n"
         "        arguments: tarn_ArgumentsList 16-24\n"
         "          tarn_Argument 16-17\n"
         "            value: tarn_Identifier 16-17\n"
         "          \",\" 17-18\n"
         "          tarn_Argument 19-24\n"
         "            name: tarn_Identifier 19-20\n"
         "            \"=\" 21-22\n"
         "            value: tarn_NumberLiteral 23-24\n"
         "        \")\" 24-25\n"
         "      \";\" 25-26\n"
         "    tarnEndMarker 27-32\n"},
    {"markers are case-sensitive",
     "#+SRC x"sv,
     "(source_file (notTarnSentence))",
     false,
     ""},
    {"upper-case marker in a body",
     "#+src s #+begin #+IF x #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence)) (tarnEndMarker)))",
     false,
     ""},
    {"marker without word boundary",
     "#+src s #+begin #+if a then #+elsex #+end #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_Identifier) (tarnThenMarker)) (tarn_BlockIf_Statement_ElseBranch (tarnElseMarker) body: (tarn_CodeBlockBody (notTarnSentence))) (tarnEndMarker))) (tarnEndMarker)))",
     false,
     ""},
    {"top-level marker without word boundary",
     "#+srcx #+begin y #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence)) (tarnEndMarker)))",
     false,
     ""},
    {"alias marker without word boundary",
     "#+import \"p\" ask"sv,
     "(source_file (tarn_Import (tarnImportMarker) path: (tarn_ImportPathString package: (tarn_ImportPathComponent)) (tarn_ImportAlias alias: (tarn_Identifier))))",
     false,
     "source_file 0-16\n"
         "  tarn_Import 0-16\n"
         "    tarnImportMarker 0-8\n"
         "    path: tarn_ImportPathString 9-12\n"
         "      \"\"\" 9-10\n"
         "      package: tarn_ImportPathComponent 10-11\n"
         "      \"\"\" 11-12\n"
         "    tarn_ImportAlias 13-16\n"
         "      alias: tarn_Identifier 15-16\n"},
    {"prefix operator before or",
     "#+const v = !a || b; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_BinaryExpr left: (tarn_UnaryExpr argument: (tarn_Identifier)) right: (tarn_Identifier))) (tarnEndMarker)))",
     false,
     ""},
    {"prefix operator before and",
     "#+const v = !a && b; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_UnaryExpr argument: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier)))) (tarnEndMarker)))",
     false,
     ""},
    {"prefix operator takes the sum",
     "#+const v = -a * b + c; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_UnaryExpr argument: (tarn_BinaryExpr left: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier)) right: (tarn_Identifier)))) (tarnEndMarker)))",
     false,
     ""},
    {"index after a sum",
     "#+const v = a + b[0]; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_IndexExpr expr: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier)) index: (tarn_NumberLiteral))) (tarnEndMarker)))",
     false,
     ""},
    {"index after a prefix operator",
     "#+const v = -a[0]; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_IndexExpr expr: (tarn_UnaryExpr argument: (tarn_Identifier)) index: (tarn_NumberLiteral))) (tarnEndMarker)))",
     false,
     ""},
    {"index after an index",
     "#+const v = a[0][1]; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_IndexExpr expr: (tarn_IndexExpr expr: (tarn_Identifier) index: (tarn_NumberLiteral)) index: (tarn_NumberLiteral))) (tarnEndMarker)))",
     false,
     ""},
    {"six levels",
     "#+const v = a || b && c == d < e + f * g; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier)))))))) (tarnEndMarker)))",
     false,
     ""},
    {"left associative",
     "#+const v = a - b - c / d % e; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_BinaryExpr left: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier)) right: (tarn_BinaryExpr left: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier)) right: (tarn_Identifier)))) (tarnEndMarker)))",
     false,
     "source_file 0-36\n"
         "  tarn_ConstBlock 0-36\n"
         "    tarnConstMarker 0-7\n"
         "    tarn_AssignStmt 8-30\n"
         "      name: tarn_Identifier 8-9\n"
         "      \"=\" 10-11\n"
         "      value: tarn_BinaryExpr 12-29\n"
         "        left: tarn_BinaryExpr 12-17\n"
         "          left: tarn_Identifier 12-13\n"
         "          operator: \"-\" 14-15\n"
         "          right: tarn_Identifier 16-17\n"
         "        operator: \"-\" 18-19\n"
         "        right: tarn_BinaryExpr 20-29\n"
         "          left: tarn_BinaryExpr 20-25\n"
         "            left: tarn_Identifier 20-21\n"
         "            operator: \"/\" 22-23\n"
         "            right: tarn_Identifier 24-25\n"
         "          operator: \"%\" 26-27\n"
         "          right: tarn_Identifier 28-29\n"
         "      \";\" 29-30\n"
         "    tarnEndMarker 31-36\n"},
    {"keyword key before a prefix minus",
     "#+const v = { :a -1 }; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_UnaryExpr argument: (tarn_NumberLiteral))))) (tarnEndMarker)))",
     false,
     ""},
    {"keyword key before a list",
     "#+const v = { :a [1] }; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_ListLiteral item: (tarn_NumberLiteral))))) (tarnEndMarker)))",
     false,
     ""},
    {"keyword expression before a colon",
     "#+const v = { :a : 1 }; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_KeywordLiteral) value: (tarn_NumberLiteral)))) (tarnEndMarker)))",
     false,
     ""},
    {"keyword expression before an operator",
     "#+const v = { :a * 2 : 3 }; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_BinaryExpr left: (tarn_KeywordLiteral) right: (tarn_NumberLiteral)) value: (tarn_NumberLiteral)))) (tarnEndMarker)))",
     false,
     ""},
    {"expression keys",
     "#+const v = { a: 1, 2: 3 }; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_MapLiteral (tarn_MapLiteralKeyValue key: (tarn_Identifier) value: (tarn_NumberLiteral)) (tarn_MapLiteralKeyValue key: (tarn_NumberLiteral) value: (tarn_NumberLiteral)))) (tarnEndMarker)))",
     false,
     "source_file 0-33\n"
         "  tarn_ConstBlock 0-33\n"
         "    tarnConstMarker 0-7\n"
         "    tarn_AssignStmt 8-27\n"
         "      name: tarn_Identifier 8-9\n"
         "      \"=\" 10-11\n"
         "      value: tarn_MapLiteral 12-26\n"
         "        start: \"{\" 12-13\n"
         "        tarn_MapLiteralKeyValue 14-18\n"
         "          key: tarn_Identifier 14-15\n"
         "          \":\" 15-16\n"
         "          value: tarn_NumberLiteral 17-18\n"
         "        \",\" 18-19\n"
         "        tarn_MapLiteralKeyValue 20-24\n"
         "          key: tarn_NumberLiteral 20-21\n"
         "          \":\" 21-22\n"
         "          value: tarn_NumberLiteral 23-24\n"
         "        end: \"}\" 25-26\n"
         "      \";\" 26-27\n"
         "    tarnEndMarker 28-33\n"},
    {"three-part name",
     "#+const v = a.b.c; #+end"sv,
     "(source_file (ERROR (tarnConstMarker) (tarn_Identifier) (tarn_Qualident left: (tarn_Identifier) right: (tarn_Identifier))) (notTarnSentence))",
     true,
     ""},
    {"number with a bare point",
     "#+const v = 1.; #+end"sv,
     "(source_file (ERROR (tarnConstMarker) (tarn_Identifier) (tarn_NumberLiteral)) (notTarnSentence))",
     true,
     ""},
    {"number with a bare exponent",
     "#+const v = 1e; #+end"sv,
     "(source_file (ERROR (tarnConstMarker) (tarn_Identifier) (tarn_NumberLiteral)) (notTarnSentence))",
     true,
     ""},
    {"lone bar",
     "#+const v = a | b; #+end"sv,
     "(source_file (ERROR (tarnConstMarker) (tarn_Identifier) (tarn_Identifier)) (notTarnSentence))",
     true,
     ""},
    {"lone ampersand",
     "#+const v = a & b; #+end"sv,
     "(source_file (ERROR (tarnConstMarker) (tarn_Identifier) (tarn_Identifier)) (notTarnSentence))",
     true,
     ""},
    {"unknown escape",
     "#+const v = \"a\\q\"; #+end"sv,
     "(source_file (ERROR (tarnConstMarker) (tarn_Identifier)) (notTarnSentence))",
     true,
     ""},
    {"trailing comma in a list",
     "#+const v = [1, ]; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_ListLiteral item: (tarn_NumberLiteral) (ERROR))) (tarnEndMarker)))",
     true,
     ""},
    {"trailing comma in arguments",
     "#+const v = f(1, ); #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_CallExpr name: (tarn_Identifier) arguments: (tarn_ArgumentsList (tarn_Argument value: (tarn_NumberLiteral))) (ERROR))) (tarnEndMarker)))",
     true,
     ""},
    {"literals",
     "#+const v = [null, true, false, truex, :kw, $x, $1, $$x, $x{default text}, 1.5e-3, .5, 1e5, \"a\\n\\\"b\", `r\\aw`]; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_ListLiteral item: (tarn_NullLiteral) item: (tarn_BooleanLiteral) item: (tarn_BooleanLiteral) item: (tarn_Identifier) item: (tarn_KeywordLiteral) item: (tarn_ParameterExpr) item: (tarn_ParameterExpr) item: (tarn_ParameterExpr) item: (tarn_ParameterExpr) item: (tarn_NumberLiteral) item: (tarn_NumberLiteral) item: (tarn_NumberLiteral) item: (tarn_StringLiteral) item: (tarn_RawStringLiteral))) (tarnEndMarker)))",
     false,
     "source_file 0-116\n"
         "  tarn_ConstBlock 0-116\n"
         "    tarnConstMarker 0-7\n"
         "    tarn_AssignStmt 8-110\n"
         "      name: tarn_Identifier 8-9\n"
         "      \"=\" 10-11\n"
         "      value: tarn_ListLiteral 12-109\n"
         "        \"[\" 12-13\n"
         "        item: tarn_NullLiteral 13-17\n"
         "        \",\" 17-18\n"
         "        item: tarn_BooleanLiteral 19-23\n"
         "          \"true\" 19-23\n"
         "        \",\" 23-24\n"
         "        item: tarn_BooleanLiteral 25-30\n"
         "          \"false\" 25-30\n"
         "        \",\" 30-31\n"
         "        item: tarn_Identifier 32-37\n"
         "        \",\" 37-38\n"
         "        item: tarn_KeywordLiteral 39-42\n"
         "        \",\" 42-43\n"
         "        item: tarn_ParameterExpr 44-46\n"
         "        \",\" 46-47\n"
         "        item: tarn_ParameterExpr 48-50\n"
         "        \",\" 50-51\n"
         "        item: tarn_ParameterExpr 52-55\n"
         "        \",\" 55-56\n"
         "        item: tarn_ParameterExpr 57-73\n"
         "        \",\" 73-74\n"
         "        item: tarn_NumberLiteral 75-81\n"
         "        \",\" 81-82\n"
         "        item: tarn_NumberLiteral 83-85\n"
         "        \",\" 85-86\n"
         "        item: tarn_NumberLiteral 87-90\n"
         "        \",\" 90-91\n"
         "        item: tarn_StringLiteral 92-100\n"
         "          start: \"\"\" 92-93\n"
         "          end: \"\"\" 99-100\n"
         "        \",\" 100-101\n"
         "        item: tarn_RawStringLiteral 102-108\n"
         "          start: \"`\" 102-103\n"
         "          end: \"`\" 107-108\n"
         "        \"]\" 108-109\n"
         "      \";\" 109-110\n"
         "    tarnEndMarker 111-116\n"},
    {"comments are string text",
     "#+const v = \"/* x */ -- y\"; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_StringLiteral)) (tarnEndMarker)))",
     false,
     "source_file 0-33\n"
         "  tarn_ConstBlock 0-33\n"
         "    tarnConstMarker 0-7\n"
         "    tarn_AssignStmt 8-27\n"
         "      name: tarn_Identifier 8-9\n"
         "      \"=\" 10-11\n"
         "      value: tarn_StringLiteral 12-26\n"
         "        start: \"\"\" 12-13\n"
         "        end: \"\"\" 25-26\n"
         "      \";\" 26-27\n"
         "    tarnEndMarker 28-33\n"},
    {"comments between expression tokens",
     "#+const v = /* c */ 1 -- d\n + 2; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) (comment) value: (tarn_BinaryExpr left: (tarn_NumberLiteral) (comment) right: (tarn_NumberLiteral))) (tarnEndMarker)))",
     false,
     "source_file 0-38\n"
         "  tarn_ConstBlock 0-38\n"
         "    tarnConstMarker 0-7\n"
         "    tarn_AssignStmt 8-32\n"
         "      name: tarn_Identifier 8-9\n"
         "      \"=\" 10-11\n"
         "      comment 12-19\n"
         "      value: tarn_BinaryExpr 20-31\n"
         "        left: tarn_NumberLiteral 20-21\n"
         "        comment 22-26\n"
         "        operator: \"+\" 28-29\n"
         "        right: tarn_NumberLiteral 30-31\n"
         "      \";\" 31-32\n"
         "    tarnEndMarker 33-38\n"},
    {"if and for expressions",
     "#+const v = #+if a then 1 #+elseif b then {{ 2 }} #+else #+end + #+for i, x : xs separator \", \" do x #+end; #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_BinaryExpr left: (tarn_BlockIf_Expr (tarn_BlockIf_Expr_IfBranch (tarnIfMarker) condition: (tarn_Identifier) (tarnThenMarker) body: (tarn_NumberLiteral)) (tarn_BlockIf_Expr_ElseIfBranch (tarnElseIfMarker) condition: (tarn_Identifier) (tarnThenMarker) body: (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_NumberLiteral)))) (tarn_BlockIf_Expr_ElseBranch (tarnElseMarker)) (tarnEndMarker)) right: (tarn_BlockForLoop_Expr (tarnForMarker) index: (tarn_Identifier) value: (tarn_Identifier) collection: (tarn_Identifier) (tarn_StringLiteral) body: (tarn_Identifier) (tarnEndMarker)))) (tarnEndMarker)))",
     false,
     "source_file 0-113\n"
         "  tarn_ConstBlock 0-113\n"
         "    tarnConstMarker 0-7\n"
         "    tarn_AssignStmt 8-107\n"
         "      name: tarn_Identifier 8-9\n"
         "      \"=\" 10-11\n"
         "      value: tarn_BinaryExpr 12-106\n"
         "        left: tarn_BlockIf_Expr 12-62\n"
         "          tarn_BlockIf_Expr_IfBranch 12-25\n"
         "            tarnIfMarker 12-16\n"
         "            condition: tarn_Identifier 17-18\n"
         "            tarnThenMarker 19-23\n"
         "            body: tarn_NumberLiteral 24-25\n"
         "          tarn_BlockIf_Expr_ElseIfBranch 26-49\n"
         "            tarnElseIfMarker 26-34\n"
         "            condition: tarn_Identifier 35-36\n"
         "            tarnThenMarker 37-41\n"
         "            body: tarn_inject_SimpleExpr 42-49\n"
         "              \"{{\" 42-44\n"
         "              tarn_Expr 45-46\n"
         "                expr: tarn_NumberLiteral 45-46\n"
         "              \"}}\" 47-49\n"
         "          tarn_BlockIf_Expr_ElseBranch 50-56\n"
         "            tarnElseMarker 50-56\n"
         "          tarnEndMarker 57-62\n"
         "        operator: \"+\" 63-64\n"
         "        right: tarn_BlockForLoop_Expr 65-106\n"
         "          tarnForMarker 65-70\n"
         "          index: tarn_Identifier 71-72\n"
         "          \",\" 72-73\n"
         "          value: tarn_Identifier 74-75\n"
         "          \":\" 76-77\n"
         "          collection: tarn_Identifier 78-80\n"
         "          \"separator\" 81-90\n"
         "          tarn_StringLiteral 91-95\n"
         "            start: \"\"\" 91-92\n"
         "            end: \"\"\" 94-95\n"
         "          \"do\" 96-98\n"
         "          body: tarn_Identifier 99-100\n"
         "          tarnEndMarker 101-106\n"
         "      \";\" 106-107\n"
         "    tarnEndMarker 108-113\n"},
    {"enclosed expression and call without arguments",
     "#+const v = (a + b) * f(); #+end"sv,
     "(source_file (tarn_ConstBlock (tarnConstMarker) (tarn_AssignStmt name: (tarn_Identifier) value: (tarn_BinaryExpr left: (tarn_EnclosedExpr expr: (tarn_BinaryExpr left: (tarn_Identifier) right: (tarn_Identifier))) right: (tarn_CallExpr name: (tarn_Identifier)))) (tarnEndMarker)))",
     false,
     ""},
    {"top-level comment after an incomplete word",
     "/*- x*/ a"sv,
     "(source_file (comment) (notTarnSentence))",
     false,
     "source_file 0-9\n"
         "  comment 0-7\n"
         "  notTarnSentence 8-9\n"},
    {"top-level words",
     "a--b c x- /* x */"sv,
     "(source_file (notTarnSentence))",
     false,
     "source_file 0-17\n"
         "  notTarnSentence 0-17\n"},
    {"line comment in a body is text",
     "#+src s #+begin a--b\n-- a #+if $x {{ b\n/* a */ x#y $x-y { }} $ #+end"sv,
     "(source_file (tarn_SrcBlock (tarn_SrcBlock_header (tarnSrcMarker) srcType: (tarn_Identifier)) (tarnBeginMarker) body: (tarn_CodeBlockBody (notTarnSentence) (notTarnSentence) (tarn_ParameterStatement (tarn_ParameterExpr)) (notTarnSentence)) (tarnEndMarker)))",
     false,
     "source_file 0-68\n"
         "  tarn_SrcBlock 0-68\n"
         "    tarn_SrcBlock_header 0-7\n"
         "      tarnSrcMarker 0-5\n"
         "      srcType: tarn_Identifier 6-7\n"
         "    tarnBeginMarker 8-15\n"
         "    body: tarn_CodeBlockBody 16-62\n"
         "      notTarnSentence 16-48\n"
         "      notTarnSentence 49-50\n"
         "      tarn_ParameterStatement 51-53\n"
         "        tarn_ParameterExpr 51-53\n"
         "      notTarnSentence 53-55\n"
         "    tarnEndMarker 63-68\n"},
    {"comment ending an import path",
     "#+import \" -- x/y\n\""sv,
     "(source_file (tarn_Import (tarnImportMarker) path: (tarn_ImportPathString (comment) package: (tarn_ImportPathComponent))))",
     false,
     "source_file 0-19\n"
         "  tarn_Import 0-19\n"
         "    tarnImportMarker 0-8\n"
         "    path: tarn_ImportPathString 9-19\n"
         "      \"\"\" 9-10\n"
         "      comment 10-17\n"
         "      package: tarn_ImportPathComponent 17-18\n"
         "      \"\"\" 18-19\n"},
    {"line ends and odd spaces",
     "a\r\nb\vc\fd"sv,
     "(source_file (notTarnSentence))",
     false,
     "source_file 0-8\n"
         "  notTarnSentence 0-8\n"},
};

// Carries no state of its own. gtest builds a new instance for every row, and the row reaches the
// body through GetParam.
class TarnCorpus : public ::testing::TestWithParam<CorpusCase> {};

// Runs once per row. The null check is fatal and the comparisons are not, so one run reports a
// wrong tree, a wrong flag and wrong ranges together, which helps to tell a changed shape from
// ranges that merely moved.
TEST_P(TarnCorpus, TreeAndRanges) {
  const CorpusCase& c = GetParam();
  // Asked for anew in each case, and held in a local that owns it until the body ends; the calls
  // below borrow it through get().
  auto parser = MakeParser(tree_sitter_tarn());
  // The input goes in as a view with its own length, so the empty case is passed as zero bytes and
  // still has to give a tree, with a root of 0-0.
  auto tree = Parse(parser.get(), c.input);
  // Has to stop the test, since each line below hands the tree to code that reads its root.
  ASSERT_NE(tree, nullptr);
  // An exact comparison of the whole text: a renamed node, a lost field or one more level of
  // nesting makes the row fail.
  EXPECT_EQ(SExpr(tree.get()), c.tree);
  // Asked of the root, which answers for all its descendants, so an error deep inside a list is
  // seen as well. Checking it apart from the tree text also catches a row whose tree was updated
  // while its flag was not.
  EXPECT_EQ(ts_node_has_error(ts_tree_root_node(tree.get())), c.has_error);
  // Tests the first character instead of calling for a length: '\0' means that the row gives no
  // dump.
  if (*c.dump) {
    // CursorDump gets the tree but not the input, so it can print types, fields and offsets, never
    // the source text. The "+" in a line such as operator: "+" 30-31 is the type of the token.
    EXPECT_EQ(CursorDump(tree.get()), c.dump);
  }
}

// Turns a row's name into one that gtest accepts, which means letters, digits and underscores.
// "top-level words" becomes "top_level_words". An empty name would give an empty suffix, which
// gtest rejects, so each row needs some text there.
std::string CaseName(const ::testing::TestParamInfo<CorpusCase>& info) {
  std::string name;
  // The cast matters because isalnum is defined only for EOF and values that fit an unsigned char;
  // a plain char may be negative. Each character maps to exactly one, so the length stays the same
  // and runs of punctuation give runs of underscores.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// Yields full names such as Cases/TarnCorpus.TreeAndRanges/empty_text, which can be given to
// --gtest_filter to run a single row. Without CaseName the suffix would be the row's index and
// would change whenever a row is inserted above.
INSTANTIATE_TEST_SUITE_P(Cases, TarnCorpus, ::testing::ValuesIn(kCases), CaseName);

// Nodes of the tree the host reads through node flags: a comment is a
// named extra, and error recovery's missing nodes are marked.
TEST(TarnNodes, CommentIsANamedExtra) {
  // These checks need node handles, as neither of the text forms used above shows whether a node
  // is an extra.
  auto parser = MakeParser(tree_sitter_tarn());
  // The comment stands between "=" and the value, inside the assignment, so it must become a child
  // of that statement and not of the block or the root.
  auto tree = Parse(parser.get(), "#+const v = /* c */ 1; #+end");
  // Named child 0 of the root is the constant block. Its named child 0 is the tarnConstMarker, so
  // the assignment is at index 1. Putting anything before the block or before the assignment in
  // the input would shift these indices.
  TSNode assign = ts_node_named_child(ts_node_named_child(ts_tree_root_node(tree.get()), 0), 1);
  // Counts all children here, anonymous ones included: the name is 0, "=" is 1, the comment 2, the
  // value 3 and ";" 4. With ts_node_named_child the same comment would be at index 1, because "="
  // would not count.
  TSNode comment = ts_node_child(assign, 2);
  // Fatal, so that a wrong index stops the test here and the two flags are not read from some
  // other node.
  ASSERT_STREQ(ts_node_type(comment), "comment");
  // Named nodes are the ones that appear in the S-expression, so this flag is why (comment) shows
  // up in the expected trees of the table.
  EXPECT_TRUE(ts_node_is_named(comment));
  // An extra may turn up between the tokens of a rule without being part of that rule. Code that
  // walks children by position has to expect it, as the index 2 above shows.
  EXPECT_TRUE(ts_node_is_extra(comment));
}

// Long repetitions keep every element's fields after the runtime's
// rebalancing: parameters, list items, import packages and map entries.
TEST(TarnFields, LongRepetitionsKeepTheirFields) {
  // Each string collects one kind of repeated element, in the syntax of the place where it is
  // inserted further down.
  std::string params, items, packages, entries;
  // Sixty elements per repetition; the same number is written out in the five counts at the end,
  // so both must change together.
  for (int i = 0; i < 60; ++i) {
    // The leading letter makes the word an identifier. A bare number would be read as a number
    // literal and could not serve as a parameter name.
    std::string n = "p" + std::to_string(i);
    // The separator goes before every element but the first, so no comma trails; the table shows
    // that a trailing comma in a list or in arguments is an error. Three rounds give "p0, p1, p2".
    params += (i ? ", " : "") + n;
    items += (i ? ", " : "") + std::to_string(i);
    // Here the slash leads every component, the first included, so the path starts as "/p0/p1". No
    // slash follows the last component, and the closing quote comes directly after "p59".
    packages += "/" + n;
    // Each entry is a keyword key, a space and a number, such as ":p1 1". A keyword key needs no
    // colon between it and its value, so the colon in ", :" belongs to the next key.
    entries += (i ? ", :" : ":") + n + " " + std::to_string(i);
  }
  // All four repetitions go into one input, so a single parse covers them. They can be told apart
  // in the dump because each yields its own pair of field and type; the numbers in the map are
  // values and those in the list are items.
  std::string text = "#+import \"" + packages + "\"\n#+src sql q(" + params + ") #+meta {" + entries +
                     "} #+begin x #+end\n#+const l = [" + items + "]; #+end\n";
  auto parser = MakeParser(tree_sitter_tarn());
  auto tree = Parse(parser.get(), text);
  // Must hold before anything is counted. With an error in the tree, recovery may have skipped
  // elements, and a low count would then say nothing about fields.
  ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
  std::string dump = CursorDump(tree.get());
  // Counts the places where the needle occurs in the dump. Every node has a line of its own, so a
  // needle made of a field and a type gives the number of nodes that carry that field. An element
  // that lost its field is still in the dump but no longer matches.
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    // The search resumes one byte after the last match, which is what makes the loop advance;
    // starting again at the match itself would find it forever.
    for (size_t at = dump.find(needle); at != std::string::npos; at = dump.find(needle, at + 1)) ++n;
    return n;
  };
  // Components of the import path. The slashes between them are anonymous tokens with lines of
  // their own and do not match.
  EXPECT_EQ(count("package: tarn_ImportPathComponent"), 60u);
  // The declaration's own name q is an identifier too, but it stands under the field name: and so
  // is not counted.
  EXPECT_EQ(count("parameter: tarn_Identifier"), 60u);
  // The dump holds 120 number literals in all, 60 from the list and 60 from the map. The field in
  // the needle is what separates them.
  EXPECT_EQ(count("item: tarn_NumberLiteral"), 60u);
  EXPECT_EQ(count("key: tarn_KeywordLiteral"), 60u);
  // Only map values match. The constant l also has a value: field, but its type is
  // tarn_ListLiteral, so the count stays at 60 and not 61.
  EXPECT_EQ(count("value: tarn_NumberLiteral"), 60u);
}

// Short lists, parameter lists, map entries, sentences and block bodies
// are written out element by element, longer ones end in a repetition:
// every length on both sides of that boundary gives one node per element
// with its field, and one sentence or body around all of them.
TEST(TarnFields, EveryLengthKeepsItsElements) {
  // One parser serves all fourteen rounds, while the tree is made anew in each. The rounds
  // therefore also show that an earlier parse leaves nothing behind that changes a later one.
  auto parser = MakeParser(tree_sitter_tarn());
  // Starts at 1 because the checks below need at least one element: with none there would be no
  // "w0" to find and no sentence as the root's second named child.
  for (int n = 1; n <= 14; ++n) {
    // Rebuilt in every round. For n = 3 they hold "p0, p1, p2", "0, 1, 2", ":k0 0, :k1 1, :k2 2",
    // "w0 w1 w2" and " t0 u {{ x }} t2 u". Each piece of body text has two words, so a sentence
    // that broke at the space would raise the counts.
    std::string params, items, entries, words, body;
    for (int i = 0; i < n; ++i) {
      // The index is the whole element in the list and the value in the map; elsewhere a letter in
      // front keeps the word from being read as a number.
      std::string k = std::to_string(i);
      params += (i ? ", p" : "p") + k;
      items += (i ? ", " : "") + k;
      // The letter k is used for keys, p for parameters and w for words, so a failing text is easy
      // to read and "w0" occurs nowhere before the top-level words.
      entries += (i ? ", :k" : ":k") + k + " " + k;
      // Separated by single spaces and without punctuation, as punctuation could split the text
      // into several sentences.
      words += (i ? " w" : "w") + k;
      // Text and injections alternate, so each is a statement of its own.
      body += i % 2 ? " {{ x }}" : " t" + k + " u";
    }
    // The order fixes the root's named children, which are fetched by index below: the source
    // block is 0, the sentence 1 and the constant block 2. No space is needed after #+begin,
    // because every piece of the body begins with one.
    std::string text = "#+src sql q(" + params + ") #+meta {" + entries + "} #+begin" + body + " #+end\n" + words +
                       "\n#+const l = [" + items + "]; #+end\n";
    // Adds the whole input to each failure message of this round. The expectations compare plain
    // numbers, so without it a failure would not show the text that caused it.
    SCOPED_TRACE(text);
    auto tree = Parse(parser.get(), text);
    // A failure here leaves the whole test, not just the round, so longer lengths go unchecked
    // until it is mended. The counts below are not fatal and let the loop run on.
    ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
    std::string dump = CursorDump(tree.get());
    // Works on this round's dump, which it captures by reference, so it has to be defined inside
    // the loop. A needle without a field, as used for injections and sentences, matches nodes at
    // any depth and under any parent.
    auto count = [&](const std::string& needle) {
      size_t found = 0;
      for (size_t at = dump.find(needle); at != std::string::npos; at = dump.find(needle, at + 1)) ++found;
      return found;
    };
    // The counts are unsigned, so n is converted once to keep signed and unsigned values from
    // being compared. n is at least 1, so nothing is lost.
    const size_t size = static_cast<size_t>(n);
    // Together with the next two lines this covers one element per index for the header, the list
    // and the map. An element dropped or doubled at a single length, say where the written-out
    // form ends, fails in that round alone.
    EXPECT_EQ(count("parameter: tarn_Identifier"), size);
    EXPECT_EQ(count("item: tarn_NumberLiteral"), size);
    EXPECT_EQ(count("key: tarn_KeywordLiteral"), size);
    // Injections come from the odd indices, text from the even ones. For n = 5 that is 1 and 3, so
    // 5 / 2 = 2 injections, and 0, 2 and 4, so (5 + 1) / 2 = 3 texts, plus the top-level sentence
    // for 4 in all. For n = 1 there are 0 injections and 2 sentences.
    EXPECT_EQ(count("tarn_inject_SimpleExpr"), size / 2);
    // The body's text statements, and the top-level words as one sentence.
    EXPECT_EQ(count("notTarnSentence"), (size + 1) / 2 + 1);
    TSNode root = ts_tree_root_node(tree.get());
    // The words after the source block must form one node. Were they split, this would be just the
    // first part, and the end offset checked below would fall short for it.
    TSNode sentence = ts_node_named_child(root, 1);
    // Fatal, since the two offsets that follow mean something only for the sentence.
    ASSERT_STREQ(ts_node_type(sentence), "notTarnSentence");
    // For n = 1 the source block and the newline after it take up 50 bytes, so "w0" starts at 50.
    // Taking the offset from the text avoids a table of numbers for fourteen lengths.
    EXPECT_EQ(ts_node_start_byte(sentence), text.find("w0"));
    // The end offset is exclusive, so it equals the position of the newline after the last word,
    // and that newline is not part of the sentence. For n = 2 the words "w0 w1" span 69-74, with
    // the newline at 74.
    EXPECT_EQ(ts_node_end_byte(sentence), text.find("\n#+const"));
    // The field is looked up by name, so markers and metadata before it do not matter. The
    // function takes the length of the name as well, hence the 4 for "body".
    TSNode block_body = ts_node_child_by_field_name(ts_node_named_child(root, 0), "body", 4);
    // A lookup that finds no such field gives a null node. A block with nothing between its
    // markers has no body in the tree, as the table's "constants before metadata" shows, so this
    // is checked before the children are counted.
    ASSERT_FALSE(ts_node_is_null(block_body));
    // Every index adds one statement, text or injection, and neighbours differ in kind, so none
    // can merge: n = 5 gives 5 children. If long bodies were nested in one another, the outer one
    // would have fewer direct children and fail here, even with the counts above correct.
    EXPECT_EQ(ts_node_named_child_count(block_body), size);
  }
}

}  // namespace
}  // namespace tarn::testing
