// Corpus of the HCL language: input, expected tree and a cursor dump of
// types, field names and byte ranges. Invalid inputs are checked by the
// error flag only; the shape of an error tree is the runtime's business.
#include <gtest/gtest.h>

#include "tarn/tarn_test_support.h"

// Checks the HCL grammar by parsing short inputs and comparing the resulting syntax trees with
// trees written out by hand. Each row of kCases becomes its own test: it reaches the fixture
// through GetParam, is parsed by a new parser, and its tree is judged by the error flag, then by
// the S-expression, then by the cursor dump where the row has one. Two further tests build their
// input in code and look at object fields, one through the node API and one by counting lines in a
// dump of a long file. No test hands a parser or tree to another, so they can run in any order.
// The language function is declared with C linkage so that the linker finds it under its plain
// name.
extern "C" const TSLanguage* tree_sitter_hcl(void);

namespace tarn::testing {
namespace {

// One row of the table, filled by position, so the order of the fields here is the order of values
// in kCases. A row has to give all five: a trailing dump left out would become a null pointer, and
// the test reads its first character without a null check. The members are pointers and a view
// into string literals, which live as long as the program, so the copies that gtest makes of a row
// stay valid.
struct CorpusCase {
  // Free text for a reader, but also the source of the test's name. CaseName turns everything
  // except letters and digits into "_", so two names have to differ in more than punctuation: "a,
  // b" and "a; b" would both become "a__b", and gtest refuses duplicate names within one suite.
  const char* name;
  // Written with the sv suffix, so the length comes from the literal itself and not from a search
  // for a terminator. Empty input is therefore an ordinary value, used by the first row. Every
  // offset in the dump counts bytes of this text after C++ escapes are resolved: "\n" is one byte,
  // and so is the "\"" that opens a quoted string.
  std::string_view input;
  // S-expression of the named nodes, on one line with single spaces, as it is compared character
  // for character. Nesting is what proves precedence and grouping. In "1 + 2 * 3" the inner
  // operation holds 2 and 3, so multiplication binds first. In "a ? b : c ? d : e" the first
  // conditional is the first child of the second, so the text groups as (a ? b : c) ? d : e.
  // Operators are anonymous tokens and do not appear here, so this string cannot tell "1 + 2" from
  // "1 - 2".
  const char* tree;  // empty for invalid inputs
  // Expected answer of ts_node_has_error for the root, which is true if an error lies anywhere in
  // the tree. Several rows come in near pairs that mark a border of the grammar: "{ a = 1 b = 2 }"
  // is accepted but "[1 2]" is not, and "f(a, b...)" is accepted but "f(a, ...)" is not. In "{ a =
  // 1 -2 = 3 }" the minus is taken as subtraction, so the value is "1 -2" and the second "=" has
  // no place to go.
  bool has_error;
  // One line per node, two spaces of indent per level, with anonymous tokens in quotes and a field
  // name before the type. Ranges are half-open byte offsets. They show what the S-expression
  // cannot: in the row for "a ${b} c" the literal is 5-6 and the interpolation starts at 7, so the
  // blank at 6 belongs to neither. Use the empty string, not a null pointer, to leave the check
  // out.
  const char* dump;  // empty when only the tree is checked
};

using namespace std::string_view_literals;

// Rows are independent, and their order decides no more than the order of the tests. Offsets are
// in UTF-8 bytes, not characters: "école" is 0-6 because "é" takes two bytes, and "中文" is 9-15 at
// three bytes each. The root covers the whole input while the body ends with its last statement,
// so the heredoc row has config_file 0-28 but body 0-27, the last byte being the newline. In the
// comments row "# a" is 0-4, as the carriage return counts as part of the comment. Any change to
// the grammar that moves a token shows up here as a changed range.
const CorpusCase kCases[] = {
    {"empty input",
     ""sv,
     "(config_file)",
     false,
     "config_file 0-0\n"},
    {"only comments and whitespace",
     "# a\r\n// b\n/* c\n */ \t\n"sv,
     "(config_file (comment) (comment) (comment))",
     false,
     "config_file 0-21\n"
         "  comment 0-4\n"
         "  comment 5-9\n"
         "  comment 10-18\n"},
    {"bare word",
     "a"sv,
     "(config_file (body (bareword_stmt (identifier))))",
     false,
     "config_file 0-1\n"
         "  body 0-1\n"
         "    bareword_stmt 0-1\n"
         "      identifier 0-1\n"},
    {"bare word then attribute",
     "a b = 1"sv,
     "(config_file (body (bareword_stmt (identifier)) (attribute (identifier) (expression (literal_value (numeric_lit))))))",
     false,
     "config_file 0-7\n"
         "  body 0-7\n"
         "    bareword_stmt 0-1\n"
         "      identifier 0-1\n"
         "    attribute 2-7\n"
         "      identifier 2-3\n"
         "      \"=\" 4-5\n"
         "      expression 6-7\n"
         "        literal_value 6-7\n"
         "          numeric_lit 6-7\n"},
    {"two bare words",
     "a b"sv,
     "(config_file (body (bareword_stmt (identifier)) (bareword_stmt (identifier))))",
     false,
     ""},
    {"block with labels and a bare word before its end",
     "resource \"aws_instance\" web {\n  ami = \"x\"\n  flag\n}\n"sv,
     "(config_file (body (block (identifier) (string_lit (quoted_template_start) (template_literal) (quoted_template_end)) (identifier) (block_start) (body (attribute (identifier) (expression (literal_value (string_lit (quoted_template_start) (template_literal) (quoted_template_end))))) (bareword_stmt (identifier))) (block_end))))",
     false,
     "config_file 0-51\n"
         "  body 0-50\n"
         "    block 0-50\n"
         "      identifier 0-8\n"
         "      string_lit 9-23\n"
         "        quoted_template_start 9-10\n"
         "        template_literal 10-22\n"
         "        quoted_template_end 22-23\n"
         "      identifier 24-27\n"
         "      block_start 28-29\n"
         "        \"{\" 28-29\n"
         "      body 32-48\n"
         "        attribute 32-41\n"
         "          identifier 32-35\n"
         "          \"=\" 36-37\n"
         "          expression 38-41\n"
         "            literal_value 38-41\n"
         "              string_lit 38-41\n"
         "                quoted_template_start 38-39\n"
         "                template_literal 39-40\n"
         "                quoted_template_end 40-41\n"
         "        bareword_stmt 44-48\n"
         "          identifier 44-48\n"
         "      block_end 49-50\n"
         "        \"}\" 49-50\n"},
    {"block with a label and empty body",
     "a b {}"sv,
     "(config_file (body (block (identifier) (identifier) (block_start) (block_end))))",
     false,
     ""},
    {"nested blocks",
     "a {\n  b {\n    c = 1\n  }\n}\n"sv,
     "(config_file (body (block (identifier) (block_start) (body (block (identifier) (block_start) (body (attribute (identifier) (expression (literal_value (numeric_lit))))) (block_end))) (block_end))))",
     false,
     ""},
    {"file that is an object",
     "{ a = 1 }"sv,
     "(config_file (object (object_start) (object_elem key: (expression (variable_expr (identifier))) val: (expression (literal_value (numeric_lit)))) (object_end)))",
     false,
     "config_file 0-9\n"
         "  object 0-9\n"
         "    object_start 0-1\n"
         "      \"{\" 0-1\n"
         "    object_elem 2-7\n"
         "      key: expression 2-3\n"
         "        variable_expr 2-3\n"
         "          identifier 2-3\n"
         "      \"=\" 4-5\n"
         "      val: expression 6-7\n"
         "        literal_value 6-7\n"
         "          numeric_lit 6-7\n"
         "    object_end 8-9\n"
         "      \"}\" 8-9\n"},
    {"multiplication before addition",
     "x = 1 + 2 * 3"sv,
     "(config_file (body (attribute (identifier) (expression (operation (binary_operation (literal_value (numeric_lit)) (operation (binary_operation (literal_value (numeric_lit)) (literal_value (numeric_lit))))))))))",
     false,
     "config_file 0-13\n"
         "  body 0-13\n"
         "    attribute 0-13\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-13\n"
         "        operation 4-13\n"
         "          binary_operation 4-13\n"
         "            literal_value 4-5\n"
         "              numeric_lit 4-5\n"
         "            \"+\" 6-7\n"
         "            operation 8-13\n"
         "              binary_operation 8-13\n"
         "                literal_value 8-9\n"
         "                  numeric_lit 8-9\n"
         "                \"*\" 10-11\n"
         "                literal_value 12-13\n"
         "                  numeric_lit 12-13\n"},
    {"subtraction is left-associative",
     "x = 1 - 2 - 3"sv,
     "(config_file (body (attribute (identifier) (expression (operation (binary_operation (operation (binary_operation (literal_value (numeric_lit)) (literal_value (numeric_lit)))) (literal_value (numeric_lit))))))))",
     false,
     ""},
    {"equality is left-associative",
     "x = a == b == c"sv,
     "(config_file (body (attribute (identifier) (expression (operation (binary_operation (operation (binary_operation (variable_expr (identifier)) (variable_expr (identifier)))) (variable_expr (identifier))))))))",
     false,
     ""},
    {"and before or",
     "x = a || b && c"sv,
     "(config_file (body (attribute (identifier) (expression (operation (binary_operation (variable_expr (identifier)) (operation (binary_operation (variable_expr (identifier)) (variable_expr (identifier))))))))))",
     false,
     ""},
    {"unary binds tighter than binary",
     "x = !a == b"sv,
     "(config_file (body (attribute (identifier) (expression (operation (binary_operation (operation (unary_operation (variable_expr (identifier)))) (variable_expr (identifier))))))))",
     false,
     ""},
    {"unary takes the postfixes",
     "x = -a.b[0] * c"sv,
     "(config_file (body (attribute (identifier) (expression (operation (binary_operation (operation (unary_operation (variable_expr (identifier)) (get_attr (identifier)) (index (new_index (expression (literal_value (numeric_lit))))))) (variable_expr (identifier))))))))",
     false,
     ""},
    {"nested unary",
     "x = - -a"sv,
     "(config_file (body (attribute (identifier) (expression (operation (unary_operation (operation (unary_operation (variable_expr (identifier))))))))))",
     false,
     ""},
    {"comparison levels",
     "x = a < b == c >= d"sv,
     "(config_file (body (attribute (identifier) (expression (operation (binary_operation (operation (binary_operation (variable_expr (identifier)) (variable_expr (identifier)))) (operation (binary_operation (variable_expr (identifier)) (variable_expr (identifier))))))))))",
     false,
     ""},
    {"conditional after a conditional",
     "x = a ? b : c ? d : e"sv,
     "(config_file (body (attribute (identifier) (expression (conditional (expression (conditional (expression (variable_expr (identifier))) (expression (variable_expr (identifier))) (expression (variable_expr (identifier))))) (expression (variable_expr (identifier))) (expression (variable_expr (identifier))))))))",
     false,
     ""},
    {"conditional in the middle operand",
     "x = a ? b ? c : d : e"sv,
     "(config_file (body (attribute (identifier) (expression (conditional (expression (variable_expr (identifier))) (expression (conditional (expression (variable_expr (identifier))) (expression (variable_expr (identifier))) (expression (variable_expr (identifier))))) (expression (variable_expr (identifier))))))))",
     false,
     ""},
    {"conditional third operand takes binaries",
     "x = a || b ? c : c + d"sv,
     "(config_file (body (attribute (identifier) (expression (conditional (expression (operation (binary_operation (variable_expr (identifier)) (variable_expr (identifier))))) (expression (variable_expr (identifier))) (expression (operation (binary_operation (variable_expr (identifier)) (variable_expr (identifier))))))))))",
     false,
     ""},
    {"parenthesised expression",
     "x = (a)"sv,
     "(config_file (body (attribute (identifier) (expression (expression (variable_expr (identifier)))))))",
     false,
     "config_file 0-7\n"
         "  body 0-7\n"
         "    attribute 0-7\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-7\n"
         "        \"(\" 4-5\n"
         "        expression 5-6\n"
         "          variable_expr 5-6\n"
         "            identifier 5-6\n"
         "        \")\" 6-7\n"},
    {"numbers",
     "x = [1, 1.5, 1.5e+10, 1.5E-3, 0x1F, 007]"sv,
     "(config_file (body (attribute (identifier) (expression (collection_value (tuple (tuple_start) (expression (literal_value (numeric_lit))) (expression (literal_value (numeric_lit))) (expression (literal_value (numeric_lit))) (expression (literal_value (numeric_lit))) (expression (literal_value (numeric_lit))) (expression (literal_value (numeric_lit))) (tuple_end)))))))",
     false,
     ""},
    {"bools and null",
     "x = [true, false, null, trueish, nullable]"sv,
     "(config_file (body (attribute (identifier) (expression (collection_value (tuple (tuple_start) (expression (literal_value (bool_lit))) (expression (literal_value (bool_lit))) (expression (literal_value (null_lit))) (expression (variable_expr (identifier))) (expression (variable_expr (identifier))) (tuple_end)))))))",
     false,
     ""},
    {"legacy index, new index, attribute",
     "x = a.0[1].b"sv,
     "(config_file (body (attribute (identifier) (expression (variable_expr (identifier)) (index (legacy_index)) (index (new_index (expression (literal_value (numeric_lit))))) (get_attr (identifier))))))",
     false,
     "config_file 0-12\n"
         "  body 0-12\n"
         "    attribute 0-12\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-12\n"
         "        variable_expr 4-5\n"
         "          identifier 4-5\n"
         "        index 5-7\n"
         "          legacy_index 5-7\n"
         "            \".\" 5-6\n"
         "        index 7-10\n"
         "          new_index 7-10\n"
         "            \"[\" 7-8\n"
         "            expression 8-9\n"
         "              literal_value 8-9\n"
         "                numeric_lit 8-9\n"
         "            \"]\" 9-10\n"
         "        get_attr 10-12\n"
         "          \".\" 10-11\n"
         "          identifier 11-12\n"},
    {"legacy index digits",
     "x = a.10.2"sv,
     "(config_file (body (attribute (identifier) (expression (variable_expr (identifier)) (index (legacy_index)) (index (legacy_index))))))",
     false,
     ""},
    {"attribute splat takes its accessors",
     "x = a.*.b[0].c"sv,
     "(config_file (body (attribute (identifier) (expression (variable_expr (identifier)) (splat (attr_splat (get_attr (identifier)) (index (new_index (expression (literal_value (numeric_lit))))) (get_attr (identifier))))))))",
     false,
     "config_file 0-14\n"
         "  body 0-14\n"
         "    attribute 0-14\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-14\n"
         "        variable_expr 4-5\n"
         "          identifier 4-5\n"
         "        splat 5-14\n"
         "          attr_splat 5-14\n"
         "            \".*\" 5-7\n"
         "            get_attr 7-9\n"
         "              \".\" 7-8\n"
         "              identifier 8-9\n"
         "            index 9-12\n"
         "              new_index 9-12\n"
         "                \"[\" 9-10\n"
         "                expression 10-11\n"
         "                  literal_value 10-11\n"
         "                    numeric_lit 10-11\n"
         "                \"]\" 11-12\n"
         "            get_attr 12-14\n"
         "              \".\" 12-13\n"
         "              identifier 13-14\n"},
    {"full splat then a new splat",
     "x = a[*].b.*.c"sv,
     "(config_file (body (attribute (identifier) (expression (variable_expr (identifier)) (splat (full_splat (get_attr (identifier)))) (splat (attr_splat (get_attr (identifier))))))))",
     false,
     ""},
    {"function call across a line end",
     "x = f\n(1)"sv,
     "(config_file (body (attribute (identifier) (expression (function_call (identifier) (function_arguments (expression (literal_value (numeric_lit)))))))))",
     false,
     "config_file 0-9\n"
         "  body 0-9\n"
         "    attribute 0-9\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-9\n"
         "        function_call 4-9\n"
         "          identifier 4-5\n"
         "          \"(\" 6-7\n"
         "          function_arguments 7-8\n"
         "            expression 7-8\n"
         "              literal_value 7-8\n"
         "                numeric_lit 7-8\n"
         "          \")\" 8-9\n"},
    {"function call with ellipsis",
     "x = f(a, b...)"sv,
     "(config_file (body (attribute (identifier) (expression (function_call (identifier) (function_arguments (expression (variable_expr (identifier))) (expression (variable_expr (identifier))) (ellipsis)))))))",
     false,
     ""},
    {"function call with trailing comma",
     "x = f(1, 2,)"sv,
     "(config_file (body (attribute (identifier) (expression (function_call (identifier) (function_arguments (expression (literal_value (numeric_lit))) (expression (literal_value (numeric_lit)))))))))",
     false,
     ""},
    {"empty call",
     "x = f()"sv,
     "(config_file (body (attribute (identifier) (expression (function_call (identifier))))))",
     false,
     ""},
    {"tuple with trailing comma",
     "x = [1, 2,]"sv,
     "(config_file (body (attribute (identifier) (expression (collection_value (tuple (tuple_start) (expression (literal_value (numeric_lit))) (expression (literal_value (numeric_lit))) (tuple_end)))))))",
     false,
     ""},
    {"object with commas and without",
     "x = { a = 1, b = 2, }\ny = { a = 1 b = 2 }\nz = { \"k\": v }"sv,
     "(config_file (body (attribute (identifier) (expression (collection_value (object (object_start) (object_elem key: (expression (variable_expr (identifier))) val: (expression (literal_value (numeric_lit)))) (object_elem key: (expression (variable_expr (identifier))) val: (expression (literal_value (numeric_lit)))) (object_end))))) (attribute (identifier) (expression (collection_value (object (object_start) (object_elem key: (expression (variable_expr (identifier))) val: (expression (literal_value (numeric_lit)))) (object_elem key: (expression (variable_expr (identifier))) val: (expression (literal_value (numeric_lit)))) (object_end))))) (attribute (identifier) (expression (collection_value (object (object_start) (object_elem key: (expression (literal_value (string_lit (quoted_template_start) (template_literal) (quoted_template_end)))) val: (expression (variable_expr (identifier)))) (object_end)))))))",
     false,
     "config_file 0-56\n"
         "  body 0-56\n"
         "    attribute 0-21\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-21\n"
         "        collection_value 4-21\n"
         "          object 4-21\n"
         "            object_start 4-5\n"
         "              \"{\" 4-5\n"
         "            object_elem 6-11\n"
         "              key: expression 6-7\n"
         "                variable_expr 6-7\n"
         "                  identifier 6-7\n"
         "              \"=\" 8-9\n"
         "              val: expression 10-11\n"
         "                literal_value 10-11\n"
         "                  numeric_lit 10-11\n"
         "            \",\" 11-12\n"
         "            object_elem 13-18\n"
         "              key: expression 13-14\n"
         "                variable_expr 13-14\n"
         "                  identifier 13-14\n"
         "              \"=\" 15-16\n"
         "              val: expression 17-18\n"
         "                literal_value 17-18\n"
         "                  numeric_lit 17-18\n"
         "            \",\" 18-19\n"
         "            object_end 20-21\n"
         "              \"}\" 20-21\n"
         "    attribute 22-41\n"
         "      identifier 22-23\n"
         "      \"=\" 24-25\n"
         "      expression 26-41\n"
         "        collection_value 26-41\n"
         "          object 26-41\n"
         "            object_start 26-27\n"
         "              \"{\" 26-27\n"
         "            object_elem 28-33\n"
         "              key: expression 28-29\n"
         "                variable_expr 28-29\n"
         "                  identifier 28-29\n"
         "              \"=\" 30-31\n"
         "              val: expression 32-33\n"
         "                literal_value 32-33\n"
         "                  numeric_lit 32-33\n"
         "            object_elem 34-39\n"
         "              key: expression 34-35\n"
         "                variable_expr 34-35\n"
         "                  identifier 34-35\n"
         "              \"=\" 36-37\n"
         "              val: expression 38-39\n"
         "                literal_value 38-39\n"
         "                  numeric_lit 38-39\n"
         "            object_end 40-41\n"
         "              \"}\" 40-41\n"
         "    attribute 42-56\n"
         "      identifier 42-43\n"
         "      \"=\" 44-45\n"
         "      expression 46-56\n"
         "        collection_value 46-56\n"
         "          object 46-56\n"
         "            object_start 46-47\n"
         "              \"{\" 46-47\n"
         "            object_elem 48-54\n"
         "              key: expression 48-51\n"
         "                literal_value 48-51\n"
         "                  string_lit 48-51\n"
         "                    quoted_template_start 48-49\n"
         "                    template_literal 49-50\n"
         "                    quoted_template_end 50-51\n"
         "              \":\" 51-52\n"
         "              val: expression 53-54\n"
         "                variable_expr 53-54\n"
         "                  identifier 53-54\n"
         "            object_end 55-56\n"
         "              \"}\" 55-56\n"},
    {"for tuple expression",
     "x = [for x in xs : x if x]"sv,
     "(config_file (body (attribute (identifier) (expression (for_expr (for_tuple_expr (tuple_start) (for_intro (identifier) (expression (variable_expr (identifier)))) (expression (variable_expr (identifier))) (for_cond (expression (variable_expr (identifier)))) (tuple_end)))))))",
     false,
     "config_file 0-26\n"
         "  body 0-26\n"
         "    attribute 0-26\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-26\n"
         "        for_expr 4-26\n"
         "          for_tuple_expr 4-26\n"
         "            tuple_start 4-5\n"
         "              \"[\" 4-5\n"
         "            for_intro 5-18\n"
         "              \"for\" 5-8\n"
         "              identifier 9-10\n"
         "              \"in\" 11-13\n"
         "              expression 14-16\n"
         "                variable_expr 14-16\n"
         "                  identifier 14-16\n"
         "              \":\" 17-18\n"
         "            expression 19-20\n"
         "              variable_expr 19-20\n"
         "                identifier 19-20\n"
         "            for_cond 21-25\n"
         "              \"if\" 21-23\n"
         "              expression 24-25\n"
         "                variable_expr 24-25\n"
         "                  identifier 24-25\n"
         "            tuple_end 25-26\n"
         "              \"]\" 25-26\n"},
    {"for object expression",
     "x = {for k, v in m : k => v... if v}"sv,
     "(config_file (body (attribute (identifier) (expression (for_expr (for_object_expr (object_start) (for_intro (identifier) (identifier) (expression (variable_expr (identifier)))) (expression (variable_expr (identifier))) (expression (variable_expr (identifier))) (ellipsis) (for_cond (expression (variable_expr (identifier)))) (object_end)))))))",
     false,
     "config_file 0-36\n"
         "  body 0-36\n"
         "    attribute 0-36\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-36\n"
         "        for_expr 4-36\n"
         "          for_object_expr 4-36\n"
         "            object_start 4-5\n"
         "              \"{\" 4-5\n"
         "            for_intro 5-20\n"
         "              \"for\" 5-8\n"
         "              identifier 9-10\n"
         "              \",\" 10-11\n"
         "              identifier 12-13\n"
         "              \"in\" 14-16\n"
         "              expression 17-18\n"
         "                variable_expr 17-18\n"
         "                  identifier 17-18\n"
         "              \":\" 19-20\n"
         "            expression 21-22\n"
         "              variable_expr 21-22\n"
         "                identifier 21-22\n"
         "            \"=>\" 23-25\n"
         "            expression 26-27\n"
         "              variable_expr 26-27\n"
         "                identifier 26-27\n"
         "            ellipsis 27-30\n"
         "            for_cond 31-35\n"
         "              \"if\" 31-33\n"
         "              expression 34-35\n"
         "                variable_expr 34-35\n"
         "                  identifier 34-35\n"
         "            object_end 35-36\n"
         "              \"}\" 35-36\n"},
    {"plain string",
     "x = \"hello\""sv,
     "(config_file (body (attribute (identifier) (expression (literal_value (string_lit (quoted_template_start) (template_literal) (quoted_template_end)))))))",
     false,
     "config_file 0-11\n"
         "  body 0-11\n"
         "    attribute 0-11\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-11\n"
         "        literal_value 4-11\n"
         "          string_lit 4-11\n"
         "            quoted_template_start 4-5\n"
         "            template_literal 5-10\n"
         "            quoted_template_end 10-11\n"},
    {"empty string",
     "x = \"\""sv,
     "(config_file (body (attribute (identifier) (expression (literal_value (string_lit (quoted_template_start) (quoted_template_end)))))))",
     false,
     "config_file 0-6\n"
         "  body 0-6\n"
         "    attribute 0-6\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-6\n"
         "        literal_value 4-6\n"
         "          string_lit 4-6\n"
         "            quoted_template_start 4-5\n"
         "            quoted_template_end 5-6\n"},
    {"string with blanks only",
     "x = \"   \""sv,
     "(config_file (body (attribute (identifier) (expression (literal_value (string_lit (quoted_template_start) (quoted_template_end)))))))",
     false,
     ""},
    {"interpolation",
     "x = \"a ${b} c\""sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (quoted_template (quoted_template_start) (template_literal) (template_interpolation (template_interpolation_start) (expression (variable_expr (identifier))) (template_interpolation_end)) (template_literal) (quoted_template_end)))))))",
     false,
     "config_file 0-14\n"
         "  body 0-14\n"
         "    attribute 0-14\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-14\n"
         "        template_expr 4-14\n"
         "          quoted_template 4-14\n"
         "            quoted_template_start 4-5\n"
         "            template_literal 5-6\n"
         "            template_interpolation 7-11\n"
         "              template_interpolation_start 7-9\n"
         "              expression 9-10\n"
         "                variable_expr 9-10\n"
         "                  identifier 9-10\n"
         "              template_interpolation_end 10-11\n"
         "            template_literal 12-13\n"
         "            quoted_template_end 13-14\n"},
    {"nested templates",
     "x = \"a ${f(\"b ${c}\")}\""sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (quoted_template (quoted_template_start) (template_literal) (template_interpolation (template_interpolation_start) (expression (function_call (identifier) (function_arguments (expression (template_expr (quoted_template (quoted_template_start) (template_literal) (template_interpolation (template_interpolation_start) (expression (variable_expr (identifier))) (template_interpolation_end)) (quoted_template_end))))))) (template_interpolation_end)) (quoted_template_end)))))))",
     false,
     "config_file 0-22\n"
         "  body 0-22\n"
         "    attribute 0-22\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-22\n"
         "        template_expr 4-22\n"
         "          quoted_template 4-22\n"
         "            quoted_template_start 4-5\n"
         "            template_literal 5-6\n"
         "            template_interpolation 7-21\n"
         "              template_interpolation_start 7-9\n"
         "              expression 9-20\n"
         "                function_call 9-20\n"
         "                  identifier 9-10\n"
         "                  \"(\" 10-11\n"
         "                  function_arguments 11-19\n"
         "                    expression 11-19\n"
         "                      template_expr 11-19\n"
         "                        quoted_template 11-19\n"
         "                          quoted_template_start 11-12\n"
         "                          template_literal 12-13\n"
         "                          template_interpolation 14-18\n"
         "                            template_interpolation_start 14-16\n"
         "                            expression 16-17\n"
         "                              variable_expr 16-17\n"
         "                                identifier 16-17\n"
         "                            template_interpolation_end 17-18\n"
         "                          quoted_template_end 18-19\n"
         "                  \")\" 19-20\n"
         "              template_interpolation_end 20-21\n"
         "            quoted_template_end 21-22\n"},
    {"empty interpolation and strip markers",
     "x = \"${}${~}${~ a ~}\""sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (quoted_template (quoted_template_start) (template_interpolation (template_interpolation_start) (template_interpolation_end)) (template_interpolation (template_interpolation_start) (strip_marker) (template_interpolation_end)) (template_interpolation (template_interpolation_start) (strip_marker) (expression (variable_expr (identifier))) (strip_marker) (template_interpolation_end)) (quoted_template_end)))))))",
     false,
     "config_file 0-21\n"
         "  body 0-21\n"
         "    attribute 0-21\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-21\n"
         "        template_expr 4-21\n"
         "          quoted_template 4-21\n"
         "            quoted_template_start 4-5\n"
         "            template_interpolation 5-8\n"
         "              template_interpolation_start 5-7\n"
         "              template_interpolation_end 7-8\n"
         "            template_interpolation 8-12\n"
         "              template_interpolation_start 8-10\n"
         "              strip_marker 10-11\n"
         "              template_interpolation_end 11-12\n"
         "            template_interpolation 12-20\n"
         "              template_interpolation_start 12-14\n"
         "              strip_marker 14-15\n"
         "              expression 16-17\n"
         "                variable_expr 16-17\n"
         "                  identifier 16-17\n"
         "              strip_marker 18-19\n"
         "              template_interpolation_end 19-20\n"
         "            quoted_template_end 20-21\n"},
    {"escapes and dollar signs",
     "x = \"\\\"q\\\" \\u00e9 $${not} %%{not} $ 100%\""sv,
     "(config_file (body (attribute (identifier) (expression (literal_value (string_lit (quoted_template_start) (template_literal) (quoted_template_end)))))))",
     false,
     "config_file 0-41\n"
         "  body 0-41\n"
         "    attribute 0-41\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-41\n"
         "        literal_value 4-41\n"
         "          string_lit 4-41\n"
         "            quoted_template_start 4-5\n"
         "            template_literal 5-40\n"
         "            quoted_template_end 40-41\n"},
    {"if directive with else",
     "x = \"%{ if a ~}yes%{~ else }no%{ endif }\""sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (quoted_template (quoted_template_start) (template_directive (template_if (template_if_intro (template_directive_start) (expression (variable_expr (identifier))) (strip_marker) (template_directive_end)) (template_literal) (template_else_intro (template_directive_start) (strip_marker) (template_directive_end)) (template_literal) (template_if_end (template_directive_start) (template_directive_end)))) (quoted_template_end)))))))",
     false,
     "config_file 0-41\n"
         "  body 0-41\n"
         "    attribute 0-41\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-41\n"
         "        template_expr 4-41\n"
         "          quoted_template 4-41\n"
         "            quoted_template_start 4-5\n"
         "            template_directive 5-40\n"
         "              template_if 5-40\n"
         "                template_if_intro 5-15\n"
         "                  template_directive_start 5-7\n"
         "                  \"if\" 8-10\n"
         "                  expression 11-12\n"
         "                    variable_expr 11-12\n"
         "                      identifier 11-12\n"
         "                  strip_marker 13-14\n"
         "                  template_directive_end 14-15\n"
         "                template_literal 15-18\n"
         "                template_else_intro 18-28\n"
         "                  template_directive_start 18-20\n"
         "                  strip_marker 20-21\n"
         "                  \"else\" 22-26\n"
         "                  template_directive_end 27-28\n"
         "                template_literal 28-30\n"
         "                template_if_end 30-40\n"
         "                  template_directive_start 30-32\n"
         "                  \"endif\" 33-38\n"
         "                  template_directive_end 39-40\n"
         "            quoted_template_end 40-41\n"},
    {"for directive",
     "x = \"%{ for k, v in m }${k}%{ endfor }\""sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (quoted_template (quoted_template_start) (template_directive (template_for (template_for_start (template_directive_start) (identifier) (identifier) (expression (variable_expr (identifier))) (template_directive_end)) (template_interpolation (template_interpolation_start) (expression (variable_expr (identifier))) (template_interpolation_end)) (template_for_end (template_directive_start) (template_directive_end)))) (quoted_template_end)))))))",
     false,
     "config_file 0-39\n"
         "  body 0-39\n"
         "    attribute 0-39\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-39\n"
         "        template_expr 4-39\n"
         "          quoted_template 4-39\n"
         "            quoted_template_start 4-5\n"
         "            template_directive 5-38\n"
         "              template_for 5-38\n"
         "                template_for_start 5-23\n"
         "                  template_directive_start 5-7\n"
         "                  \"for\" 8-11\n"
         "                  identifier 12-13\n"
         "                  \",\" 13-14\n"
         "                  identifier 15-16\n"
         "                  \"in\" 17-19\n"
         "                  expression 20-21\n"
         "                    variable_expr 20-21\n"
         "                      identifier 20-21\n"
         "                  template_directive_end 22-23\n"
         "                template_interpolation 23-27\n"
         "                  template_interpolation_start 23-25\n"
         "                  expression 25-26\n"
         "                    variable_expr 25-26\n"
         "                      identifier 25-26\n"
         "                  template_interpolation_end 26-27\n"
         "                template_for_end 27-38\n"
         "                  template_directive_start 27-29\n"
         "                  \"endfor\" 30-36\n"
         "                  template_directive_end 37-38\n"
         "            quoted_template_end 38-39\n"},
    {"heredoc",
     "x = <<EOT\nhello ${name}\nEOT\n"sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (heredoc_template (heredoc_start) (heredoc_identifier) (template_literal) (template_interpolation (template_interpolation_start) (expression (variable_expr (identifier))) (template_interpolation_end)) (heredoc_identifier)))))))",
     false,
     "config_file 0-28\n"
         "  body 0-27\n"
         "    attribute 0-27\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-27\n"
         "        template_expr 4-27\n"
         "          heredoc_template 4-27\n"
         "            heredoc_start 4-6\n"
         "              \"<<\" 4-6\n"
         "            heredoc_identifier 6-9\n"
         "            template_literal 10-15\n"
         "            template_interpolation 16-23\n"
         "              template_interpolation_start 16-18\n"
         "              expression 18-22\n"
         "                variable_expr 18-22\n"
         "                  identifier 18-22\n"
         "              template_interpolation_end 22-23\n"
         "            heredoc_identifier 24-27\n"},
    {"indented heredoc",
     "x = <<-EOT\n    a\n    b\n  EOT\ny = 1\n"sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (heredoc_template (heredoc_start) (heredoc_identifier) (template_literal) (heredoc_identifier))))) (attribute (identifier) (expression (literal_value (numeric_lit))))))",
     false,
     "config_file 0-35\n"
         "  body 0-34\n"
         "    attribute 0-28\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-28\n"
         "        template_expr 4-28\n"
         "          heredoc_template 4-28\n"
         "            heredoc_start 4-7\n"
         "              \"<<-\" 4-7\n"
         "            heredoc_identifier 7-10\n"
         "            template_literal 15-22\n"
         "            heredoc_identifier 25-28\n"
         "    attribute 29-34\n"
         "      identifier 29-30\n"
         "      \"=\" 31-32\n"
         "      expression 33-34\n"
         "        literal_value 33-34\n"
         "          numeric_lit 33-34\n"},
    {"heredoc of plain text",
     "x = <<EOT\nhi\nEOT\n"sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (heredoc_template (heredoc_start) (heredoc_identifier) (template_literal) (heredoc_identifier)))))))",
     false,
     ""},
    {"heredoc with a directive",
     "x = <<EOT\n%{ for a in b }${a}\n%{ endfor }\nEOT\n"sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (heredoc_template (heredoc_start) (heredoc_identifier) (template_directive (template_for (template_for_start (template_directive_start) (identifier) (expression (variable_expr (identifier))) (template_directive_end)) (template_interpolation (template_interpolation_start) (expression (variable_expr (identifier))) (template_interpolation_end)) (template_for_end (template_directive_start) (template_directive_end)))) (heredoc_identifier)))))))",
     false,
     ""},
    {"nested heredoc in an interpolation",
     "x = <<A\n${<<B\ninner\nB\n}\nA\n"sv,
     "(config_file (body (attribute (identifier) (expression (template_expr (heredoc_template (heredoc_start) (heredoc_identifier) (template_interpolation (template_interpolation_start) (expression (template_expr (heredoc_template (heredoc_start) (heredoc_identifier) (template_literal) (heredoc_identifier)))) (template_interpolation_end)) (heredoc_identifier)))))))",
     false,
     ""},
    {"comments of all three kinds",
     "a = 1 # one\nb = 2 // two\nc = /* three */ 3\nd = 4 /* four */ / 2\n"sv,
     "(config_file (body (attribute (identifier) (expression (literal_value (numeric_lit)))) (comment) (attribute (identifier) (expression (literal_value (numeric_lit)))) (comment) (attribute (identifier) (comment) (expression (literal_value (numeric_lit)))) (attribute (identifier) (expression (operation (binary_operation (literal_value (numeric_lit)) (comment) (literal_value (numeric_lit))))))))",
     false,
     "config_file 0-64\n"
         "  body 0-63\n"
         "    attribute 0-5\n"
         "      identifier 0-1\n"
         "      \"=\" 2-3\n"
         "      expression 4-5\n"
         "        literal_value 4-5\n"
         "          numeric_lit 4-5\n"
         "    comment 6-11\n"
         "    attribute 12-17\n"
         "      identifier 12-13\n"
         "      \"=\" 14-15\n"
         "      expression 16-17\n"
         "        literal_value 16-17\n"
         "          numeric_lit 16-17\n"
         "    comment 18-24\n"
         "    attribute 25-42\n"
         "      identifier 25-26\n"
         "      \"=\" 27-28\n"
         "      comment 29-40\n"
         "      expression 41-42\n"
         "        literal_value 41-42\n"
         "          numeric_lit 41-42\n"
         "    attribute 43-63\n"
         "      identifier 43-44\n"
         "      \"=\" 45-46\n"
         "      expression 47-63\n"
         "        operation 47-63\n"
         "          binary_operation 47-63\n"
         "            literal_value 47-48\n"
         "              numeric_lit 47-48\n"
         "            comment 49-59\n"
         "            \"/\" 60-61\n"
         "            literal_value 62-63\n"
         "              numeric_lit 62-63\n"},
    {"unicode identifiers",
     "école = 中文\nx = a٠ + Ω"sv,
     "(config_file (body (attribute (identifier) (expression (variable_expr (identifier)))) (attribute (identifier) (expression (operation (binary_operation (variable_expr (identifier)) (variable_expr (identifier))))))))",
     false,
     "config_file 0-28\n"
         "  body 0-28\n"
         "    attribute 0-15\n"
         "      identifier 0-6\n"
         "      \"=\" 7-8\n"
         "      expression 9-15\n"
         "        variable_expr 9-15\n"
         "          identifier 9-15\n"
         "    attribute 16-28\n"
         "      identifier 16-17\n"
         "      \"=\" 18-19\n"
         "      expression 20-28\n"
         "        operation 20-28\n"
         "          binary_operation 20-28\n"
         "            variable_expr 20-23\n"
         "              identifier 20-23\n"
         "            \"+\" 24-25\n"
         "            variable_expr 26-28\n"
         "              identifier 26-28\n"},
    {"identifiers with dashes and colons",
     "x = foo-bar + a::b::c"sv,
     "(config_file (body (attribute (identifier) (expression (operation (binary_operation (variable_expr (identifier)) (variable_expr (identifier))))))))",
     false,
     ""},
    {"keywords as statement names",
     "true = 1\nfor = 2\nif {}\n"sv,
     "(config_file (body (attribute (identifier) (expression (literal_value (numeric_lit)))) (attribute (identifier) (expression (literal_value (numeric_lit)))) (block (identifier) (block_start) (block_end))))",
     false,
     ""},
    {"attribute named for",
     "x = a.for"sv,
     "(config_file (body (attribute (identifier) (expression (variable_expr (identifier)) (get_attr (identifier))))))",
     false,
     ""},
    {"tuple without commas",
     "x = [1 2]"sv,
     "",
     true,
     ""},
    {"object with two commas",
     "x = { a = 1,, }"sv,
     "",
     true,
     ""},
    {"ellipsis after a comma",
     "x = f(a, ...)"sv,
     "",
     true,
     ""},
    // Only text and the closing quote are valid in a label, so "${" is text.
    {"dollar brace in a block label is text",
     "a \"${b}\" {}"sv,
     "(config_file (body (block (identifier) (string_lit (quoted_template_start) (template_literal) (quoted_template_end)) (block_start) (block_end))))",
     false,
     ""},
    {"for expression as the file",
     "{ for k in m : k => 1 }"sv,
     "",
     true,
     ""},
    {"unclosed quoted template",
     "x = \"abc"sv,
     "",
     true,
     ""},
    {"unclosed heredoc",
     "x = <<EOT\nabc\n"sv,
     "",
     true,
     ""},
    {"binary operator continues the object value",
     "x = { a = 1 -2 = 3 }"sv,
     "",
     true,
     ""},
};

// Holds nothing of its own; it exists to tie the row type to the test body, so that GetParam
// returns a CorpusCase. gtest builds a new fixture object for each row, and anything added here as
// a plain member would start afresh every time.
class HclCorpus : public ::testing::TestWithParam<CorpusCase> {};

// Runs once per row. The checks go from coarse to fine: error flag, root type, named tree, byte
// ranges. All of them are EXPECT checks, so a failure in one does not hide the others, and a
// broken row reports its tree and its dump in the same run.
TEST_P(HclCorpus, ParsesToExpectedTree) {
  // Bound by reference to the row that gtest keeps for this test, which outlives the body, so
  // nothing is copied.
  const CorpusCase& c = GetParam();
  // A new parser for each row keeps whatever a parser or its scanner remembers from reaching the
  // next row. That matters most after the inputs that end inside a string or heredoc, such as "x =
  // <<EOT\nabc\n", where parsing stops with a template still open.
  auto parser = MakeParser(tree_sitter_hcl());
  // The result owns the tree and has to stay in scope until the end of the body, because the root
  // node below and both printers work from it. A tree-sitter tree stores positions and not the
  // text, so the offsets mean something only together with c.input.
  auto tree = Parse(parser.get(), c.input);
  // A TSNode is a small value that points into the tree and does not keep it alive. It is usable
  // here because tree is a local that is destroyed when the body ends.
  TSNode root = ts_tree_root_node(tree.get());
  // Covers both directions: a valid row must parse cleanly, and an invalid row must not be
  // accepted by accident. The S-expression after the check is built and printed only when the
  // check fails, where it shows at which node the parser went wrong.
  EXPECT_EQ(ts_node_has_error(root), c.has_error) << SExpr(tree.get());
  // Tests the expected flag, not the flag found in the tree. If a valid input unexpectedly yields
  // an error, the comparisons below still run and show how the tree differs. For a row that
  // expects an error they are skipped, so its empty tree string is never compared with anything.
  if (!c.has_error) {
    // Both sides are C strings, so EXPECT_STREQ is needed to compare the characters; EXPECT_EQ
    // would compare the two addresses. The root can be a node of type ERROR when the parser finds
    // no way to build the start rule, and this check names that case more clearly than a long tree
    // difference would.
    EXPECT_STREQ(ts_node_type(root), "config_file");
    // An exact match of the whole string, so an extra, missing or differently nested named node
    // fails the row. For example "x = -a.b[0] * c" passes only while get_attr and index stay
    // inside unary_operation, beside the variable and not above it.
    EXPECT_EQ(SExpr(tree.get()), c.tree);
  }
  // Reads the first character, which is the terminator for an empty string, so rows with "" skip
  // the dump. The test does not depend on has_error: a dump given for an invalid row would be
  // compared too.
  if (*c.dump) {
    // Here the anonymous tokens, the field names and all positions are compared as well. The text
    // has to match to the last byte, including the newline after the final line, which is why each
    // piece of a dump in the table ends in "\n".
    EXPECT_EQ(CursorDump(tree.get()), c.dump);
  }
}

// Name generator handed to gtest, which calls it for each row and appends the result to the test's
// name. It works from the text of the row and not from its index, so adding a row in the middle of
// the table does not rename the tests after it.
std::string CaseName(const ::testing::TestParamInfo<CorpusCase>& info) {
  std::string name;
  // gtest accepts only ASCII letters, digits and "_" in such a name, so every other character
  // becomes one "_". Runs are not merged: "legacy index, new index, attribute" gives
  // "legacy_index__new_index__attribute", with two underscores for each comma and blank. The cast
  // to unsigned char is needed because isalnum is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  // An empty row name would come out empty here, and gtest rejects an empty test name, so each row
  // needs some text in its name.
  return name;
}

// Turns the table into tests; without it the TEST_P body would never run. ValuesIn takes its
// length from the array, so a new row needs no change here. The first argument is the prefix of
// the full name, as in "Hcl/HclCorpus.ParsesToExpectedTree/empty_string", which is the form to use
// in a test filter for running a single row.
INSTANTIATE_TEST_SUITE_P(Hcl, HclCorpus, ::testing::ValuesIn(kCases), CaseName);

// Fields are named only on object elements, through the node API as well.
TEST(HclFields, KeyAndValOfObjectElements) {
  // Covers both separators, "=" and ":", a quoted and a bare key, and a value of several tokens.
  // The byte offsets matter below: "{" is at 4, the key "k" with its quotes is 6-9, "1 + 2" is
  // 12-17, m is 19-20 and n is 22-23. Changing the text before the brace means changing the offset
  // used to find the object.
  std::string text = "x = { \"k\" = 1 + 2, m: n }";
  // Kept in a local for the length of the test; the corpus fixture is not used here, since this
  // test takes no parameter.
  auto parser = MakeParser(tree_sitter_hcl());
  // The string must not be changed after this call, because the node offsets read in the loop are
  // used to cut pieces out of the same text.
  auto tree = Parse(parser.get(), text);
  // Asks for the smallest node that covers byte 4, which is where the brace starts. That is the
  // "{" token itself, not the object, so the loop after it climbs through the parents: "{", then
  // object_start, then object. The type is wrapped in std::string there so that the comparison is
  // by characters and not by address.
  TSNode object = ts_node_descendant_for_byte_range(ts_tree_root_node(tree.get()), 4, 4);
  while (!ts_node_is_null(object) && std::string(ts_node_type(object)) != "object") object = ts_node_parent(object);
  // The climb ends either at an object or at the null node above the root. In the second case
  // there is nothing to list, and ASSERT leaves the test at once instead of going on to ask a null
  // node for its children.
  ASSERT_FALSE(ts_node_is_null(object));
  // Collects the source text of key and value for each element in file order. Comparing the whole
  // list at the end checks the number of elements and their order along with their contents.
  std::vector<std::pair<std::string, std::string>> seen;
  // Named children leave out the commas but still include the nodes for the braces. For this text
  // there are four: object_start, two of object_elem, and object_end.
  for (uint32_t i = 0; i < ts_node_named_child_count(object); ++i) {
    TSNode elem = ts_node_named_child(object, i);
    // Skips object_start and object_end, which have neither field. Filtering by type and not by
    // position keeps the loop right if a comment node, which is named too, stands between
    // elements.
    if (std::string(ts_node_type(elem)) != "object_elem") continue;
    // The last argument is the length of the field name in bytes, without the terminator; both
    // names happen to have three. The lookup goes by name and not by child index, so the separator
    // between key and value does not matter.
    TSNode key = ts_node_child_by_field_name(elem, "key", 3), val = ts_node_child_by_field_name(elem, "val", 3);
    // substr takes a start and a length, while a node gives a start and an end, hence the
    // subtraction. For the first element the key is 9 - 6 = 3 bytes, the letter with both quotes,
    // and the value is 17 - 12 = 5 bytes, "1 + 2". The value field thus has to cover the whole
    // operation and not just its first operand.
    seen.emplace_back(text.substr(ts_node_start_byte(key), ts_node_end_byte(key) - ts_node_start_byte(key)),
                      text.substr(ts_node_start_byte(val), ts_node_end_byte(val) - ts_node_start_byte(val)));
  }
  // The parentheses around the expected vector are needed: the preprocessor does not treat braces
  // as grouping, so the commas inside them would otherwise split the macro's arguments.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"\"k\"", "1 + 2"}, {"m", "n"}}));
}

// A long body and a long object keep every element's structure and fields
// through the runtime's rebalancing of repetitions.
TEST(HclFields, LongRepetitionsKeepTheirElements) {
  // Builds one file with two long repetitions: a single object of 60 elements, then 100 attributes
  // at the top level. Such lengths are there to make the runtime regroup the hidden nodes behind a
  // repetition, and that regrouping must not be visible in the tree.
  std::string text = "x = {";
  // Elements are joined by a blank and no comma, as in "k0 = 0 k1 = 1", so the parser has to see
  // from the next identifier that a value has ended. Names and values count up from 0 to 59, which
  // gives 60 elements.
  for (int i = 0; i < 60; ++i) text += " k" + std::to_string(i) + " = " + std::to_string(i);
  // Closes the object and ends the first attribute, x. That attribute is part of the total counted
  // at the end.
  text += " }\n";
  // Each line is an attribute whose value is a template, for example a0 = "v${i}". The "${i}" is
  // plain text to C++, so every line holds the same reference to a variable i and only the
  // attribute name changes. Going in and out of a template on each line also makes the scanner
  // open and close its context 100 times in one parse.
  for (int i = 0; i < 100; ++i) text += "a" + std::to_string(i) + " = \"v${i}\"\n";
  auto parser = MakeParser(tree_sitter_hcl());
  auto tree = Parse(parser.get(), text);
  // Stops the test on a parse error, since the counts below would say little about a tree that was
  // built by error recovery.
  ASSERT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
  // Taken through the cursor, while the test above uses the node API, so the two tests between
  // them check field names by both ways of reading a tree.
  std::string dump = CursorDump(tree.get());
  // One counter for each kind of line in the dump. They are kept apart so that a failure tells
  // whether keys, values or whole attributes were lost.
  size_t keys = 0, vals = 0, attributes = 0;
  // Counts hits by searching again from one byte after the last one, until find returns npos. The
  // dump writes the field name right before the node type, as in "key: expression 6-7", so an
  // element whose key lost its field name would print as a bare "expression" and not be counted.
  for (size_t p = dump.find("key: expression"); p != std::string::npos; p = dump.find("key: expression", p + 1)) ++keys;
  // The same count for values. The expressions inside the templates and the direct values of
  // attributes carry no field name, so they add nothing here.
  for (size_t p = dump.find("val: expression"); p != std::string::npos; p = dump.find("val: expression", p + 1)) ++vals;
  // The blanks on both sides make this match the type as a whole word: the one before comes from
  // the indent, the one after stands before the byte range. A longer type name that merely
  // contains the word would not match. Attributes are never at the left margin, because they sit
  // below config_file and body, so the leading blank is always there.
  for (size_t p = dump.find(" attribute "); p != std::string::npos; p = dump.find(" attribute ", p + 1)) ++attributes;
  // Exactly one key per object element. Fewer would mean lost elements or lost field names, more
  // would mean that a field name had spread to a node it does not belong to.
  EXPECT_EQ(keys, 60u);
  // Checked apart from the keys because the two fields are attached to different children of the
  // element, and one could go wrong without the other.
  EXPECT_EQ(vals, 60u);
  // The 100 generated lines plus the attribute x that holds the object. The elements inside the
  // object are of type object_elem and do not count, so 100 + 1 = 101. When changing either loop
  // bound above, change the matching number here.
  EXPECT_EQ(attributes, 101u);
}

}  // namespace
}  // namespace tarn::testing
