// The Redshift-family SQL language in its three builds: the statement frame,
// queries, expressions with their binding strengths, literals, names, types,
// tarn blocks and injections, the tokens at their edges and the differences
// between the builds.
#include <gtest/gtest.h>

#include "tarn/sql_core_support.h"

namespace tarn::testing::sql {
namespace {

using namespace std::string_view_literals;

// The tables below, apart from kBuildDifferences, run against this one build. A row added to them
// therefore says nothing about the other two builds. A construct that has to be checked in each
// build belongs in a loop over kBuilds, as in the next test and in SqlBuilds.Differences.
const TSLanguage* Redshift() { return tree_sitter_redshift(); }

// A plain query has to give the same tree whichever build parses it, so one expected string serves
// the whole loop. The semicolon is absent from that string because an S-expression prints named
// nodes only and the terminator is an anonymous token. The cursor dump further down does show it,
// as the last child of query_statement.
TEST(SqlFrame, OneSelectIsAStatementInEveryBuild) {
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    auto tree = Parse(parser.get(), "SELECT 1;");
    // EXPECT rather than ASSERT lets the loop go on to the remaining builds after a mismatch, and
    // the streamed name tells which build disagreed.
    EXPECT_EQ(SExpr(tree.get()),
              "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list "
              "(select_list_element (integer_literal))))))")
        << b.name;
  }
}

// One input and the complete tree expected from it, for cases where nesting and field names
// matter. The members refer to string literals, which live as long as the program, so a table owns
// nothing. An S-expression holds no token text: SELECT 1 and SELECT 2 give the same tree, and a
// row that has to tell them apart belongs in one of the shape or leaf tables.
struct TreeCase {
  const char* name;
  std::string_view input;
  const char* tree;  // S-expression; empty for inputs that must not parse cleanly
};

// Walks the half-open range from begin up to, but not including, end, so both pointers must come
// from the same array. An empty range passes without checking anything. One parser serves all
// rows, while each row gets its own tree, whose handle lives for one round of the loop.
void RunTrees(const TSLanguage* language, const TreeCase* begin, const TreeCase* end) {
  auto parser = MakeParser(language);
  for (const TreeCase* c = begin; c != end; ++c) {
    auto tree = Parse(parser.get(), c->input);
    // Tree-sitter recovers from bad input and still hands back a tree, so having a tree proves
    // nothing. The flag on the root covers all its descendants, and it is set both when the parser
    // skipped text and when it put in a token that the input lacks.
    bool error = ts_node_has_error(ts_tree_root_node(tree.get()));
    // The branch depends on the first character of the expectation, so the pointer must not be
    // null, even for an input that should fail. The shape and leaf tables mark failure with the
    // word error instead; that word used here would be compared as a tree.
    if (*c->tree) {
      // The error flag is checked apart from the text so that a broken parse is reported as such,
      // with its tree printed. Both checks are non-fatal, so one run reports the flag, the
      // differing text and the remaining rows.
      EXPECT_FALSE(error) << c->name << "\n" << SExpr(tree.get());
      EXPECT_EQ(SExpr(tree.get()), c->tree) << c->name;
    } else {
      // Any error satisfies this branch. Neither its position nor the recovered tree is compared,
      // so the row pins that the input is rejected and not the reason. Keep such inputs down to a
      // single fault, or the row may go on passing for a different one.
      EXPECT_TRUE(error) << c->name << "\n" << SExpr(tree.get());
    }
  }
}

// The tree of a query that selects one integer, without the query_statement around it, which each
// row adds itself. It has to be a macro: the rows rely on the compiler joining adjacent string
// literals, which a constant could not do. The number is not part of the text, so it would fit
// SELECT 2 as well.
#define SEL1 "(select_expr (select_expr_header (kw_select)) select_list: (select_list (select_list_element (integer_literal))))"

// The terminator belongs to every statement; nothing else may stand alone.
const TreeCase kFrame[] = {
    {"two statements", "SELECT 1; SELECT 1;"sv, "(source_file (query_statement " SEL1 ") (query_statement " SEL1 "))"},
    {"no terminator at the end", "SELECT 1"sv, ""},
    {"second statement unterminated", "SELECT 1; SELECT 2"sv, ""},
    {"empty document", ""sv, ""},
    {"only a comment", "-- nothing\n"sv, ""},
    {"terminator alone", ";"sv, ""},
    {"comments stay as extras", "/* a */ SELECT 1; -- b"sv,
     "(source_file (comment) (query_statement " SEL1 ") (comment))"},
    {"injection between statements", "SELECT 1; {{ x }} SELECT 1;"sv,
     "(source_file (query_statement " SEL1 ") (tarn_inject_SimpleExpr (tarn_Expr expr: (tarn_Identifier))) "
     "(query_statement " SEL1 "))"},
    {"if block around two statements",
     "#+if a then SELECT 1; SELECT 1; #+end"sv,
         "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: "
         "(tarn_Identifier) "
     "(tarnThenMarker) body: (tarn_CodeBlockBody (query_statement " SEL1 ") (query_statement " SEL1 "))) (tarnEndMarker)))"},
    {"if, else-if and else with empty branches",
     "#+if a then #+elseif b == 1 then SELECT 1; #+else #+end"sv,
         "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: "
         "(tarn_Identifier) "
     "(tarnThenMarker)) (tarn_BlockIf_Statement_ElseIfBranch (tarnElseIfMarker) condition: (tarn_BinaryExpr left: "
     "(tarn_Identifier) right: (tarn_NumberLiteral)) (tarnThenMarker) body: (tarn_CodeBlockBody (query_statement " SEL1
     "))) (tarn_BlockIf_Statement_ElseBranch (tarnElseMarker)) (tarnEndMarker)))"},
    {"for block with index and separator",
     "#+for i, v : xs separator \",\" do SELECT 1; #+end"sv,
     "(source_file (tarn_BlockForLoop_Statement (tarnForMarker) index: (tarn_Identifier) value: (tarn_Identifier) "
     "collection: (tarn_Identifier) (tarn_StringLiteral) body: (tarn_CodeBlockBody (query_statement " SEL1
     ")) (tarnEndMarker)))"},
    {"for block needs a body", "#+for v : xs do #+end"sv, ""},
    {"nested blocks", "#+if a then #+for v : xs do {{ v }} #+end #+end"sv,
         "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: "
         "(tarn_Identifier) "
     "(tarnThenMarker) body: (tarn_CodeBlockBody (tarn_BlockForLoop_Statement (tarnForMarker) value: (tarn_Identifier) "
     "collection: (tarn_Identifier) body: (tarn_CodeBlockBody (tarn_inject_SimpleExpr (tarn_Expr expr: "
     "(tarn_Identifier)))) (tarnEndMarker)))) (tarnEndMarker)))"},
    {"markers no SQL rule takes", "#+src x #+begin SELECT 1; #+end"sv, ""},
    {"unterminated if block", "#+if a then SELECT 1;"sv, ""},
};

// Anonymous tokens, field names and byte ranges as the host's cursor sees
// them: the SQL dot and the star, the alias without AS, the terminator.
TEST(SqlFrame, CursorDumpOfAQualifiedStar) {
  // The dump complements the S-expressions: it also lists the anonymous tokens and gives each node
  // its byte range, start included and end excluded. A field name stands before the node kind, as
  // in table_name: object_identifier, and children without a field are printed bare.
  auto parser = MakeParser(Redshift());
  // The input is 22 bytes long, and each number below is an offset into it: SELECT is 0-6, the
  // space at 6 belongs to no token, t is 7-8, the dot 8-9 and the star 9-10. Changing one
  // character here shifts the ranges after it.
  auto tree = Parse(parser.get(), "SELECT t.* FROM s.t x;");
  // The ranges show who owns what. The dot lies inside dotted_prefix, so the prefix of s.t is
  // 16-18 and the last name follows as its sibling at 18-19. The alias x at 20-21 gets an as_alias
  // node although no AS was written. The select_expr ends at 21 and the statement at 22, because
  // the semicolon is a child of the statement and not of the query.
  EXPECT_EQ(CursorDump(tree.get()),
            "source_file 0-22\n"
            "  query_statement 0-22\n"
            "    select_expr 0-21\n"
            "      select_expr_header 0-6\n"
            "        kw_select 0-6\n"
            "      select_list: select_list 7-10\n"
            "        select_list_element 7-10\n"
            "          asterisk_expression 7-10\n"
            "            dotted_prefix 7-9\n"
            "              simple_identifier 7-8\n"
            "              \".\" 8-9\n"
            "            \"*\" 9-10\n"
            "      from: from_clause 11-21\n"
            "        kw_from 11-15\n"
            "        from_item 16-21\n"
            "          from_item_table 16-21\n"
            "            table_name: object_identifier 16-19\n"
            "              dotted_prefix 16-18\n"
            "                simple_identifier 16-17\n"
            "                \".\" 17-18\n"
            "              simple_identifier 18-19\n"
            "            as_alias 20-21\n"
            "              alias_name: simple_identifier 20-21\n"
            "    \";\" 21-22\n");
}

// The bounds are taken from the array itself, so a new row is run without any count to update. In
// this table the injections and blocks stand where statements stand and carry no semicolon of
// their own, while the queries inside a block keep theirs.
TEST(SqlFrame, StatementsBlocksAndInjections) { RunTrees(Redshift(), std::begin(kFrame), std::end(kFrame)); }

// Shared by RunShapes and RunStatements, which differ in the part of the tree they print. A shape
// is a compact form of the tree: binary operators appear infix in parentheses, other nodes as
// kind[children], and fields as name=value. Names, literals and keywords appear as their source
// text, and punctuation is left out, so the list (1, 2) reads list_expression[expression_list[1
// 2]].
struct ShapeCase {
  const char* name;
  std::string_view input;
  // In the tables given to RunStatements this holds the shape of the whole query instead, starting
  // at select_expr. A shape written for one runner does not fit the other.
  const char* shape;  // FirstItem of the input
};

// Runs the cases; the shape "error" stands for any input that does not
// parse cleanly.
void RunShapes(const TSLanguage* language, const ShapeCase* begin, const ShapeCase* end) {
  // The language is handed on for each row rather than a parser, because FirstItem takes the
  // language and the text and returns a string. No tree or node outlives that call here, and only
  // strings are compared.
  for (const ShapeCase* c = begin; c != end; ++c) {
    // For a clean parse this is the first select item without its select_list_element wrapper when
    // the item has no alias: SELECT (1); gives parenthesized_expression[1]. The rest of the query
    // is not in the string, so a row here pins nothing about its FROM clause or its later items.
    std::string got = FirstItem(language, c->input);
    // The view makes this a comparison of characters; comparing the two pointers would not. Below,
    // rfind with position 0 can match at the very start only, which makes it a prefix test: a
    // result that goes on after the word error still counts, and one with the word further in does
    // not. Keep column names that begin with error out of these inputs, since their shape would
    // look like a failure.
    if (std::string_view(c->shape) == "error")
      EXPECT_EQ(got.rfind("error", 0), 0u) << c->name << ": " << got;
    else
      EXPECT_EQ(got, c->shape) << c->name;
  }
}

// Binding strengths, tightest first: cast; prefix - + |/ ||/; * / ||; %;
// + - (prefix @ between); << >>; &; ^; |; prefix ~; the postfix tests;
// comparisons and BETWEEN; AND; OR; prefix NOT.
const ShapeCase kPrecedence[] = {
    {"product before sum, OR loosest, NOT over the rest", "SELECT a + b * c OR NOT a = b AND c;",
     "((a + (b * c)) OR not_expression[NOT ((a = b) AND c)])"},
    {"cast before prefix minus", "SELECT - a::int;",
     "unary_minus_expression[colon_cast_expression[a :: type[custom_type[int]]]]"},
    {"prefix minus takes one primary", "SELECT - a * b;", "(unary_minus_expression[a] * b)"},
    {"square and cube roots", "SELECT |/ a + ||/ b;", "(square_root_expression[a] + cube_root_expression[b])"},
    {"concatenation at the product level, left to right", "SELECT a || b * c / d;", "(((a || b) * c) / d)"},
    {"modulo between product and sum", "SELECT a * b % c + d;", "(modulo_expression[(a * b) c] + d)"},
    {"absolute value over product and modulo", "SELECT @ a * b % c;", "absolute_value_expression[modulo_expression[(a * b) c]]"},
    {"absolute value under sum", "SELECT @ a + b;", "(absolute_value_expression[a] + b)"},
    {"shift, and, xor, or levels", "SELECT a | b ^ c & d << e + f;", "(a | (b ^ (c & (d << (e + f)))))"},
    {"bitwise not over the bit levels", "SELECT ~ a | b = c;", "(bitwise_not_expression[(a | b)] = c)"},
    {"IS over a sum", "SELECT a + b IS NULL;", "is_expression[left=(a + b) IS right=NULL]"},
    {"comparison over IS", "SELECT a = b IS NOT TRUE;",
     "(a = is_expression[left=b IS not=NOT right=TRUE])"},
    {"IS UNKNOWN", "SELECT a IS unknown;", "is_expression[left=a IS right=unknown]"},
    {"comparisons left to right", "SELECT a = b = c;", "((a = b) = c)"},
    {"IN after a comparison", "SELECT a = b IN (1, 2);", "((a = b) IN list_expression[expression_list[1 2]])"},
    {"NOT IN after a comparison binds tighter", "SELECT a = b NOT IN (1, 2);",
     "(a = (b NOT IN list_expression[expression_list[1 2]]))"},
    {"BETWEEN after a comparison", "SELECT a = b BETWEEN 1 AND 2;",
     "between_expression[exp=(a = b) BETWEEN from=between_from[1] AND to=between_to[2]]"},
    {"AND after BETWEEN is logical", "SELECT x BETWEEN 1 AND 2 AND y;",
     "(between_expression[exp=x BETWEEN from=between_from[1] AND to=between_to[2]] AND y)"},
    {"upper bound takes a sum", "SELECT x BETWEEN 1 AND 2 + 3;",
     "between_expression[exp=x BETWEEN from=between_from[1] AND to=between_to[(2 + 3)]]"},
    {"upper bound takes a postfix test", "SELECT x BETWEEN 1 AND y IS NULL;",
     "between_expression[exp=x BETWEEN from=between_from[1] AND to=between_to[is_expression[left=y IS right=NULL]]]"},
    {"comparison after BETWEEN", "SELECT x NOT BETWEEN 1 AND 2 = z;",
     "(between_expression[exp=x NOT BETWEEN from=between_from[1] AND to=between_to[2]] = z)"},
    {"AND before OR", "SELECT a OR b AND c OR d;", "((a OR (b AND c)) OR d)"},
    {"NOT over AND and OR", "SELECT NOT a AND b OR c;", "not_expression[NOT ((a AND b) OR c)]"},
    {"NOT after AND", "SELECT a AND NOT b OR c;", "(a AND not_expression[NOT (b OR c)])"},
    {"binary LIKE without ESCAPE", "SELECT a LIKE 'x';", "(a LIKE 'x')"},
    {"binary NOT LIKE", "SELECT a NOT LIKE 'x';", "(a NOT LIKE 'x')"},
    {"LIKE with an expression on the right", "SELECT a LIKE b || 'x';", "(a LIKE (b || 'x'))"},
    // Both readings complete here; the kept tree is the one whose first
    // differing node comes earlier in the symbol table: like_expression
    // before object_identifier.
    {"LIKE, a string and more", "SELECT a LIKE 'x' || 'y';",
     "(like_expression[a like_ilike[LIKE] pattern='x'] || 'y')"},
    {"LIKE and a string before a comparison", "SELECT a LIKE 'x' = b;", "((a LIKE 'x') = b)"},
    {"ILIKE is a pattern test", "SELECT a ILIKE 'x';", "like_expression[a like_ilike[ILIKE] pattern='x']"},
    {"LIKE with ESCAPE is a pattern test", "SELECT a LIKE 'x' ESCAPE '!';",
     "like_expression[a like_ilike[LIKE] pattern='x' escape[ESCAPE escape_character='!']]"},
    {"NOT ILIKE", "SELECT a NOT ILIKE $$x$$;", "not_like_expression[a NOT like_ilike[ILIKE] pattern=$$x$$]"},
    {"SIMILAR TO over a sum", "SELECT a + b SIMILAR TO 'x';", "similar_to_expression[(a + b) SIMILAR TO pattern='x']"},
    {"NOT SIMILAR TO with ESCAPE", "SELECT a NOT SIMILAR TO 'x' ESCAPE 'y';",
     "not_similar_to_expression[a NOT SIMILAR TO pattern='x' escape[ESCAPE escape_character='y']]"},
    {"posix match", "SELECT a ~ 'x' = b !~ 'y';",
     "(posix_operators_expression[a pattern='x'] = posix_operators_expression[b pattern='y'])"},
    {"a pattern is a string only", "SELECT a SIMILAR TO b;", "error"},
};

// Parentheses in a shape show the grouping the parser chose, not ones in the input. In a | b ^ c &
// d << e + f each operator binds tighter than the one before it, so the groups nest to the right.
// In x BETWEEN 1 AND 2 AND y the first AND belongs to BETWEEN and the second joins the whole test
// to y. A prefix NOT takes all that follows: a AND NOT b OR c becomes a AND (NOT (b OR c)),
// although AND alone would bind before OR.
TEST(SqlExpressions, BindingStrengths) { RunShapes(Redshift(), std::begin(kPrecedence), std::end(kPrecedence)); }

// Parentheses give three different nodes: one expression makes a parenthesized_expression, none or
// several make a list_expression, and a query makes a subquery_expression. Adding a second value
// to (1) thus changes the node kind and not just the number of children. Repeated parts repeat
// their field, so f(DISTINCT a, 1) prints argument= twice, with DISTINCT before them as a plain
// child.
const ShapeCase kPrimaries[] = {
    {"one expression in parentheses", "SELECT (1);", "parenthesized_expression[1]"},
    {"two expressions in parentheses", "SELECT (1, 'a');", "list_expression[expression_list[1 'a']]"},
    {"empty parentheses", "SELECT ();", "list_expression[expression_list[]]"},
    {"subquery as a value", "SELECT (SELECT 1);",
     "subquery_expression[select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[1]]]]"},
    {"subquery in parentheses is a value in parentheses", "SELECT ((SELECT 1));",
     "parenthesized_expression[subquery_expression[select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[1]]]]]"},
    {"exists", "SELECT EXISTS (SELECT 1);",
     "exists_expression[EXISTS subquery_expression[select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[1]]]]]"},
    {"case with operand and else", "SELECT CASE a WHEN 1 THEN 'x' ELSE b END;",
         "casewhen_expression[CASE expr=a casewhen[WHEN match_condition=1 THEN match_result=queriable_expression['x']] "
         "caseelse[ELSE else_result=queriable_expression[b]] END]"},
    {"case result may be a query ending with a terminator", "SELECT CASE WHEN a THEN SELECT 1; END;",
         "casewhen_expression[CASE casewhen[WHEN match_condition=a THEN match_result=queriable_expression[select_expr[select_expr_header[SELECT] "
         "select_list=select_list[select_list_element[1]]]]] END]"},
    {"case needs a branch", "SELECT CASE ELSE 1 END;", "error"},
    {"function call with distinct and arguments", "SELECT s.f(DISTINCT a, 1);",
     "function_call_expression[function_call[function=s.f DISTINCT argument=a argument=1]]"},
    {"star is no argument", "SELECT count(*) FROM t;", "error"},
    {"within group and over", "SELECT f(a) WITHIN GROUP (ORDER BY b DESC NULLS LAST) OVER (PARTITION BY c, d ORDER BY e);",
         "function_call_expression[function_call[function=f argument=a] within_group_clause[WITHIN GROUP "
         "order_by_clause[ORDER BY order_by_clause_body[order_by_item[b DESC NULLS LAST]]]] over_clause[OVER "
         "window_specification[partition_by[PARTITION BY c d] over_order_by_clause[ORDER BY order_by_clause_body[order_by_item[e]]]]]]"},
    {"empty window", "SELECT f() OVER ();", "function_call_expression[function_call[function=f] over_clause[OVER window_specification[]]]"},
    {"extract", "SELECT EXTRACT(epoch(x) FROM t);",
     "date_function_extract[EXTRACT epoch x FROM t]"},
    {"extract takes a bare word only", "SELECT EXTRACT(\"a\" FROM t);", "error"},
    {"interval", "SELECT INTERVAL '1 day';", "interval_literal[INTERVAL '1 day']"},
    {"prior", "SELECT PRIOR a.b;", "unary_prior_expression[PRIOR a.b]"},
    {"cast to a type with arguments", "SELECT a::my.type(1, 2)::decimal(3);",
         "colon_cast_expression[colon_cast_expression[a :: type[custom_type[my.type] 1 2]] :: type[decimal_type[decimal "
         "3]]]"},
    {"if block as a value", "SELECT #+if a then x #+else y #+end;",
         "tarn_BlockIf_Expr[tarn_BlockIf_Expr_IfBranch[#+if condition=a then body=x] tarn_BlockIf_Expr_ElseBranch[#+else "
         "body=y] #+end]"},
    {"for block as a value", "SELECT #+for v : xs do v + 1 #+end;",
     "tarn_BlockForLoop_Expr[#+for value=v collection=xs body=(v + 1) #+end]"},
    {"injection as a name", "SELECT {{ a.b }};",
     "object_identifier[tarn_inject_SimpleExpr[tarn_Expr[expr=tarn_Qualident[left=a right=b]]]]"},
};

// Type names after a cast: only the custom names, DECIMAL and NUMERIC take
// an argument list; every word no rule takes is a custom name.
const ShapeCase kTypes[] = {
    {"varchar forms", "SELECT a::character varying;", "colon_cast_expression[a :: type[varchar_type[character varying]]]"},
    {"varchar takes no length", "SELECT a::varchar(10);", "error"},
    {"character alone is no type", "SELECT a::character;", "error"},
    {"text", "SELECT a::TEXT;", "colon_cast_expression[a :: type[varchar_type[TEXT]]]"},
    {"varbyte forms", "SELECT a::binary varying;", "colon_cast_expression[a :: type[varbyte_type[binary varying]]]"},
    {"time with time zone", "SELECT a::time with time zone;",
     "colon_cast_expression[a :: type[time_type[time with time zone]]]"},
    {"timestamp without time zone", "SELECT a::timestamp without time zone;",
     "colon_cast_expression[a :: type[timestamp_type[timestamp without time zone]]]"},
    {"timetz", "SELECT a::timetz;", "colon_cast_expression[a :: type[time_type[timetz]]]"},
    {"numeric with precision and scale", "SELECT a::numeric(1, 2);", "colon_cast_expression[a :: type[numeric_type[numeric 1 2]]]"},
    {"integer is a custom name", "SELECT a::integer;", "colon_cast_expression[a :: type[custom_type[integer]]]"},
    {"quoted custom name with arguments", "SELECT a::\"My Type\"(1);",
     "colon_cast_expression[a :: type[custom_type[\"My Type\"] 1]]"},
    {"casts chain to the left", "SELECT a::s.t(1)::int;",
     "colon_cast_expression[colon_cast_expression[a :: type[custom_type[s.t] 1]] :: type[custom_type[int]]]"},
};

// Words that begin a built-in type do not fall back to a custom name after the cast: character
// alone fails because varying has to follow, while integer, which no type rule takes, passes as
// custom_type. The row with varchar(10) fails at the parenthesis, since the type is already
// complete there. Chained casts nest to the left, so in a::s.t(1)::int the inner cast is the
// operand of the outer one.
TEST(SqlExpressions, TypeNames) { RunShapes(Redshift(), std::begin(kTypes), std::end(kTypes)); }

// Several rows cover constructs that need no FROM clause, because the shape stops at the first
// item anyway. The CASE rows show that a branch result is wrapped in queriable_expression whether
// it is a value or a query; the query form brings its own semicolon before END, and that semicolon
// does not end the outer statement. The block rows show the same markers as in kFrame, with one
// expression as the body instead of statements.
TEST(SqlExpressions, Primaries) { RunShapes(Redshift(), std::begin(kPrimaries), std::end(kPrimaries)); }

}  // namespace
}  // namespace tarn::testing::sql

namespace tarn::testing::sql {
namespace {

// Works like RunShapes but prints the whole first statement. The clauses after the select list,
// the WITH clause before it and the set operations lie outside the first item, so RunShapes could
// not see a change in them.
void RunStatements(const TSLanguage* language, const ShapeCase* begin, const ShapeCase* end) {
  for (const ShapeCase* c = begin; c != end; ++c) {
    // The string begins at select_expr, with neither the query_statement around it nor the
    // terminator. The terminator still has to be in the input, because a statement without one
    // does not parse cleanly.
    std::string got = FirstStatement(language, c->input);
    // Failure is again matched as a prefix, so the text that may follow the word error is not
    // pinned and is only printed when the expectation fails.
    if (std::string_view(c->shape) == "error")
      EXPECT_EQ(got.rfind("error", 0), 0u) << c->name << ": " << got;
    else
      EXPECT_EQ(got, c->shape) << c->name;
  }
}

// The first row fixes the order of the clauses, and the next one shows that ORDER BY after LIMIT
// is refused. Whether a word is a keyword depends on its place: in SELECT order FROM t no clause
// can start at order, so it is a column, but in SELECT a order FROM t it opens ORDER BY and fails
// for want of BY. Some clauses may be empty, such as FROM and WITH, and one comma after the last
// item is dropped without a node.
const ShapeCase kSelectClauses[] = {
    {"every clause in order",
     "WITH q AS (SELECT 1) SELECT ALL a b, t.* FROM t WHERE c START WITH d CONNECT BY PRIOR e GROUP BY f HAVING g "
     "QUALIFY h ORDER BY i LIMIT 5 OFFSET 2;",
         "select_expr[with=with_clause[WITH cte_entry[alias_name=q AS select_expr[select_expr_header[SELECT] "
         "select_list=select_list[select_list_element[1]]]]] select_expr_header[SELECT ALL] select_list=select_list[select_list_element[a "
         "as_alias[alias_name=b]] select_list_element[asterisk_expression[dotted_prefix[t]]]] from=from_clause[FROM "
         "from_item[from_item_table[table_name=t]]] where=where_clause[WHERE c] start_with_connect_by=select_start_with_connect_by[select_start_with[START "
         "WITH d] select_connect_by[CONNECT BY unary_prior_expression[PRIOR e]]] group_by=group_by_clause[GROUP "
         "BY group_by_clause_body[group_by_expression[f]]] having=having_clause[HAVING g] qualify=qualify_clause[QUALIFY "
         "h] order_by=order_by_clause[ORDER BY order_by_clause_body[order_by_item[i]]] limit=limit_clause[LIMIT "
         "5] offset=offset_clause[OFFSET 2]]"},
    {"tail clauses only in their order", "SELECT a FROM t LIMIT 1 ORDER BY a;", "error"},
    {"select into a temporary table", "SELECT a INTO TEMP TABLE s.x FROM t;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] select_into[INTO "
        "TEMP TABLE table_name=s.x] from=from_clause[FROM from_item[from_item_table[table_name=t]]]]"},
    {"select into needs TEMP", "SELECT a INTO x FROM t;", "error"},
    {"empty FROM", "SELECT a FROM;", "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM]]"},
    {"empty WITH", "WITH SELECT 1;", "select_expr[with=with_clause[WITH] select_expr_header[SELECT] select_list=select_list[select_list_element[1]]]"},
    {"recursive CTE with columns", "WITH RECURSIVE q (a, b) AS (SELECT 1, 2), r AS (SELECT 3) SELECT a FROM q;",
        "select_expr[with=with_clause[WITH RECURSIVE cte_entry[alias_name=q columns=columns[column=a "
        "column=b] AS select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[1] "
        "select_list_element[2]]]] cte_entry[alias_name=r AS select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[3]]]]] "
        "select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_table[table_name=q]]]]"},
    {"one trailing comma in the select list", "SELECT a, b, FROM t;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a] select_list_element[b]] "
        "from=from_clause[FROM from_item[from_item_table[table_name=t]]]]"},
    {"two trailing commas", "SELECT a,, FROM t;", "error"},
    {"keyword as a column where it cannot be the keyword", "SELECT order FROM t;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[order]] from=from_clause[FROM "
        "from_item[from_item_table[table_name=t]]]]"},
    {"keyword after an item is the keyword", "SELECT a order FROM t;", "error"},
    {"alias with and without AS", "SELECT a AS x, b y, \"c\" \"z\";",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a as_alias[AS "
        "alias_name=x]] select_list_element[b as_alias[alias_name=y]] select_list_element[\"c\" as_alias[alias_name=\"z\"]]]]"},
    {"star with modifiers", "SELECT t.* EXCLUDE (a, b) REPLACE (c + 1 AS c) RENAME d AS e FROM t;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[dotted_prefix[t] "
        "select_all_exclude[EXCLUDE a b] select_all_replace[REPLACE aliased[(c + 1) as_alias[AS alias_name=c]]] "
        "select_all_rename[RENAME aliased[d as_alias[AS alias_name=e]]]]]] from=from_clause[FROM from_item[from_item_table[table_name=t]]]]"},
    {"star modifiers out of order", "SELECT * RENAME d AS e EXCLUDE a FROM t;", "error"},
    {"start with needs connect by", "SELECT a FROM t START WITH b;", "error"},
    {"group by forms", "SELECT a FROM t GROUP BY a, CUBE (b, c), ROLLUP (d), GROUPING SETS ((a), (), e, CUBE (f));",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_table[table_name=t]]] group_by=group_by_clause[GROUP BY group_by_clause_body[group_by_expression[a] "
        "group_by_expression[CUBE b c] group_by_expression[ROLLUP d] group_by_expression[group_by_expression_grouping_sets[GROUPING "
        "SETS group_by_expression[parenthesized_expression[a]] group_by_expression[list_expression[expression_list[]]] "
        "group_by_expression[e] group_by_expression[CUBE f]]]]]]"},
    {"order by items", "SELECT a FROM t ORDER BY a ASC NULLS FIRST, b DESC, c NULLS LAST;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_table[table_name=t]]] order_by=order_by_clause[ORDER BY order_by_clause_body[order_by_item[a "
        "ASC NULLS FIRST] order_by_item[b DESC] order_by_item[c NULLS LAST]]]]"},
    {"limit all", "SELECT a FROM t LIMIT ALL;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_table[table_name=t]]] limit=limit_clause[LIMIT ALL]]"},
    {"limit takes a number only", "SELECT a FROM t LIMIT a;", "error"},
    {"set operations nest to the right, tail clauses on the outer query",
     "SELECT 1 UNION SELECT 2 EXCEPT SELECT 3 ORDER BY 1;",
         "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[1]] set_operation=set_operation[set_operator[UNION] "
         "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[2]] set_operation=set_operation[set_operator[EXCEPT] "
         "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[3]]]]]] "
         "order_by=order_by_clause[ORDER BY order_by_clause_body[order_by_item[1]]]]"},
    {"set operator options", "SELECT 1 UNION ALL BY NAME SELECT 2 INTERSECT DISTINCT SELECT 3 MINUS SELECT 4;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[1]] set_operation=set_operation[set_operator[UNION "
        "ALL BY NAME] select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[2]] "
        "set_operation=set_operation[set_operator[INTERSECT DISTINCT] select_expr[select_expr_header[SELECT] "
        "select_list=select_list[select_list_element[3]] set_operation=set_operation[set_operator[MINUS] "
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[4]]]]]]]]]"},
    {"query in parentheses with a set operation", "(SELECT 1) UNION (SELECT 2) LIMIT 3;",
        "select_expr[subquery_expression[select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[1]]]] "
        "set_operation=set_operation[set_operator[UNION] select_expr[subquery_expression[select_expr[select_expr_header[SELECT] "
        "select_list=select_list[select_list_element[2]]]]]] limit=limit_clause[LIMIT 3]]"},
};

// Set operations nest to the right. For SELECT 1 UNION SELECT 2 EXCEPT SELECT 3 ORDER BY 1 the
// outer query holds 1 and a UNION, whose operand holds 2 and an EXCEPT, whose operand holds 3. The
// ORDER BY is still a field of the outer query, not of the innermost one where it was written.
// Code that walks these trees has to descend through set_operation to reach the later operands.
TEST(SqlQueries, SelectClauses) { RunStatements(Redshift(), std::begin(kSelectClauses), std::end(kSelectClauses)); }

// Joins nest to the left: in a JOIN b ON x JOIN c ON y the finished join of a and b is the left
// side of the second. A comma ends the chain and starts another from_item, so c, d FULL JOIN e
// gives two items. Parentheses around a join add a from_item_join_parens node. The star in s.t * x
// is accepted but leaves nothing in the shape, since it is punctuation there.
const ShapeCase kFromItems[] = {
    {"table with star and alias", "SELECT a FROM s.t * x;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_table[table_name=s.t as_alias[alias_name=x]]]]]"},
    {"joins group to the left", "SELECT a FROM a JOIN b ON x JOIN c ON y;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_join[left=from_item[from_item_join[left=from_item[from_item_table[table_name=a]] "
        "join=join_operator[JOIN] right=from_item[from_item_table[table_name=b]] condition=join_condition[ON "
        "join_condition=x]]] join=join_operator[JOIN] right=from_item[from_item_table[table_name=c]] "
        "condition=join_condition[ON join_condition=y]]]]]"},
    {"join kinds", "SELECT a FROM a NATURAL LEFT OUTER JOIN b USING (k) CROSS JOIN c, d FULL JOIN e ON f;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_join[left=from_item[from_item_join[left=from_item[from_item_table[table_name=a]] "
        "join=join_operator[NATURAL join_type[LEFT] OUTER JOIN] right=from_item[from_item_table[table_name=b]] "
        "condition=join_condition[USING columns[column=k]]]] join=join_operator[join_type[CROSS] JOIN] "
        "right=from_item[from_item_table[table_name=c]]]] from_item[from_item_join[left=from_item[from_item_table[table_name=d]] "
        "join=join_operator[join_type[FULL] JOIN] right=from_item[from_item_table[table_name=e]] condition=join_condition[ON "
        "join_condition=f]]]]]"},
    {"join in parentheses", "SELECT a FROM (a INNER JOIN b ON c) RIGHT JOIN d ON e;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_join[left=from_item[from_item_join_parens[join=from_item_join[left=from_item[from_item_table[table_name=a]] "
        "join=join_operator[join_type[INNER] JOIN] right=from_item[from_item_table[table_name=b]] condition=join_condition[ON "
        "join_condition=c]]]] join=join_operator[join_type[RIGHT] JOIN] right=from_item[from_item_table[table_name=d]] "
        "condition=join_condition[ON join_condition=e]]]]]"},
    {"lateral subquery with alias", "SELECT a FROM t, LATERAL (SELECT 1) AS s;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_table[table_name=t]] from_item[subquery_expression[LATERAL select_expr[select_expr_header[SELECT] "
        "select_list=select_list[select_list_element[1]]]] as_alias[AS alias_name=s]]]]"},
    {"match condition", "SELECT a FROM a JOIN b MATCH_CONDITION (a.t >= b.t) ON a.k = b.k;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[a]] from=from_clause[FROM "
        "from_item[from_item_join[left=from_item[from_item_table[table_name=a]] join=join_operator[JOIN] "
        "right=from_item[from_item_table[table_name=b]] match_condition=join_match_condition[MATCH_CONDITION "
        "(a.t >= b.t)] condition=join_condition[ON join_condition=(a.k = b.k)]]]]]"},
    {"pivot", "SELECT * FROM t PIVOT (sum(a) AS s FOR b IN (1 AS one, 2)) AS p;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[]]] "
        "from=from_clause[FROM from_item[from_item_table[table_name=t] pivot_from_item[PIVOT aggregate_expression=function_call[function=sum "
        "argument=a] as_alias[AS alias_name=s] FOR column=b IN aliasable[1 as_alias[AS alias_name=one]] "
        "aliasable[2] as_alias[AS alias_name=p]]]]]"},
    {"pivot without the keyword", "SELECT * FROM t (max(a) FOR b IN ());",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[]]] "
        "from=from_clause[FROM from_item[from_item_table[table_name=t] pivot_from_item[aggregate_expression=function_call[function=max "
        "argument=a] FOR column=b IN]]]]"},
    {"unpivot including nulls", "SELECT * FROM t UNPIVOT INCLUDE NULLS (v FOR n IN (a AS x, b)) u;",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[]]] "
        "from=from_clause[FROM from_item[from_item_table[table_name=t] unpivot_from_item[UNPIVOT INCLUDE "
        "NULLS value_column=v FOR name_column=n IN column_reference=a as_alias[AS alias_name=x] column_reference=b "
        "as_alias[alias_name=u]]]]]"},
    {"unpivot without the keyword", "SELECT * FROM t (v FOR n IN (a));",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[]]] "
        "from=from_clause[FROM from_item[from_item_table[table_name=t] unpivot_from_item[value_column=v "
        "FOR name_column=n IN column_reference=a]]]]"},
    {"include nulls needs the keyword", "SELECT * FROM t INCLUDE NULLS (v FOR n IN (a));", "error"},
    {"injection as a table", "SELECT * FROM {{ t }};",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[]]] "
        "from=from_clause[FROM from_item[from_item_table[table_name=object_identifier[tarn_inject_SimpleExpr[tarn_Expr[expr=t]]]]]]]"},
};

// Aliases in PIVOT and UNPIVOT are told apart by position. PIVOT wraps each IN value with its
// alias in an aliasable node, so the alias p after the list stands alone. UNPIVOT puts the alias
// right after its column_reference as a sibling: x belongs to a, but u after b names the whole
// item, because the closing parentheses between them are not printed. Without the PIVOT or UNPIVOT
// word the contents of the parentheses decide which node is built.
TEST(SqlQueries, FromItems) { RunStatements(Redshift(), std::begin(kFromItems), std::end(kFromItems)); }

}  // namespace
}  // namespace tarn::testing::sql

namespace tarn::testing::sql {
namespace {

// A flat view of an input: the tokens the lexer cut, in source order and without the nesting. It
// suits questions of where one token ends and the next begins, which a shape can hide by leaving
// out punctuation.
struct LexCase {
  const char* name;
  std::string_view input;
  // Each leaf is written as its kind and then its source text in single quotes, with leaves
  // separated by a space. Anonymous tokens have their kind in double quotes, so a semicolon reads
  // ";" ';'. The text is not escaped, so the SQL string 'b' appears with two quotes on each side,
  // one pair being its own.
  const char* leaves;  // Leaves of the tree; "error" for inputs that must not parse cleanly
};

// Follows RunTrees in using one parser for the range and a fresh tree for each row, but compares
// leaves. The inputs still have to parse as complete statements: a token sequence that no rule
// accepts fails the row even if the lexer cut it as wanted.
void RunLeaves(const TSLanguage* language, const LexCase* begin, const LexCase* end) {
  auto parser = MakeParser(language);
  for (const LexCase* c = begin; c != end; ++c) {
    auto tree = Parse(parser.get(), c->input);
    bool error = ts_node_has_error(ts_tree_root_node(tree.get()));
    // The expected word is matched in full and is never compared with the leaves themselves. The
    // outcome comes from the error flag of the tree, unlike in RunShapes, where it is read from
    // the returned string.
    if (std::string_view(c->leaves) == "error") {
      EXPECT_TRUE(error) << c->name << "\n" << SExpr(tree.get());
    } else {
      EXPECT_FALSE(error) << c->name << "\n" << SExpr(tree.get());
      // The tree stores byte positions and not text, so the leaves are cut from the input. It has
      // to be the same text that was parsed, or the ranges would point at the wrong characters.
      EXPECT_EQ(Leaves(tree.get(), c->input), c->leaves) << c->name;
    }
  }
}

const LexCase kKeywordsAndNames[] = {
    {"keyword in any case", "SeLeCt a FROM t;", "kw_select 'SeLeCt' simple_identifier 'a' kw_from 'FROM' simple_identifier 't' \";\" ';'"},
    {"quoted keyword is a name", "SELECT \"select\";", "kw_select 'SELECT' simple_identifier '\"select\"' \";\" ';'"},
    {"keyword never part of a word", "SELECT selection, select1, nullif, null_count;",
        "kw_select 'SELECT' simple_identifier 'selection' \",\" ',' simple_identifier 'select1' \",\" "
        "',' simple_identifier 'nullif' \",\" ',' simple_identifier 'null_count' \";\" ';'"},
    {"null and true are keywords in an expression", "SELECT NULL, null, TRUE, false;",
        "kw_select 'SELECT' kw_null 'NULL' \",\" ',' kw_null 'null' \",\" ',' kw_true 'TRUE' \",\" ',' "
        "kw_false 'false' \";\" ';'"},
    {"words no rule takes are names", "SELECT year, int, unload FROM date;",
        "kw_select 'SELECT' simple_identifier 'year' \",\" ',' simple_identifier 'int' \",\" ',' simple_identifier "
        "'unload' kw_from 'FROM' simple_identifier 'date' \";\" ';'"},
    {"doubled quote inside a quoted name", "SELECT \"a\"\"b\", \"\"\"\";",
        "kw_select 'SELECT' simple_identifier '\"a\"\"b\"' \",\" ',' simple_identifier '\"\"\"\"' \";\" "
        "';'"},
    {"quoted name over two lines", "SELECT \"a\nb\";", "kw_select 'SELECT' simple_identifier '\"a\nb\"' \";\" ';'"},
    {"empty quoted name is no token", "SELECT \"\";", "error"},
    {"the SQL dot follows the name directly", "SELECT s.t, s. t, s/*c*/.t;",
        "kw_select 'SELECT' simple_identifier 's' \".\" '.' simple_identifier 't' \",\" ',' simple_identifier "
        "'s' \".\" '.' simple_identifier 't' \",\" ',' simple_identifier 's' comment '/*c*/' \".\" '.' "
        "simple_identifier 't' \";\" ';'"},
    {"no separator before the SQL dot", "SELECT s .t;", "error"},
    {"a separator after a comment before the dot", "SELECT s/*c*/ .t;", "error"},
    {"dollar sign in a name", "SELECT a$b;", "error"},
    {"non-ASCII letter", "SELECT \xc3\xa9t\xc3\xa9;", "error"},
};

// The last rows show which characters a bare name refuses: a dollar sign inside it, and letters
// outside ASCII. The accented letters are given as UTF-8 bytes in hex escapes, and the t between
// them ends the first escape because it is not a hex digit.
TEST(SqlLexer, KeywordsAndNames) { RunLeaves(Redshift(), std::begin(kKeywordsAndNames), std::end(kKeywordsAndNames)); }

// A sign joins the number only where an operand may begin and no separator follows it. So 1-2 is
// cut as 1, minus, 2, while a - -1 has the operator and then the literal -1, and - 1 is an
// operator and a number. In 1e the exponent has no digits, so the number ends at 1 and e becomes
// its alias, which is why that row parses cleanly. For 1..2 the cut gives two floats with no
// operator between them.
const LexCase kLiterals[] = {
    {"signed numbers where a literal begins", "SELECT -1, +.5e3, -2.;",
        "kw_select 'SELECT' integer_literal '-1' \",\" ',' float_literal '+.5e3' \",\" ',' float_literal "
        "'-2.' \";\" ';'"},
    {"minus after an operand is the operator", "SELECT 1-2, a-1, a - -1;",
        "kw_select 'SELECT' integer_literal '1' \"-\" '-' integer_literal '2' \",\" ',' simple_identifier "
        "'a' \"-\" '-' integer_literal '1' \",\" ',' simple_identifier 'a' \"-\" '-' integer_literal "
        "'-1' \";\" ';'"},
    {"minus with a separator is the operator", "SELECT - 1;", "kw_select 'SELECT' \"-\" '-' integer_literal '1' \";\" ';'"},
    {"float forms", "SELECT 1., .5, 1.e5, 1e5, 1E-5, 0.5e+3;",
        "kw_select 'SELECT' float_literal '1.' \",\" ',' float_literal '.5' \",\" ',' float_literal '1.e5' "
        "\",\" ',' float_literal '1e5' \",\" ',' float_literal '1E-5' \",\" ',' float_literal '0.5e+3' "
        "\";\" ';'"},
    {"an exponent needs digits", "SELECT 1e;", "kw_select 'SELECT' integer_literal '1' simple_identifier 'e' \";\" ';'"},
    {"two dots make two floats", "SELECT 1..2;", "error"},
    {"strings end at the first quote", "SELECT 'a\\', '', 'x\ny';",
        "kw_select 'SELECT' quoted_string_literal ''a\\'' \",\" ',' quoted_string_literal '''' \",\" "
        "',' quoted_string_literal ''x\ny'' \";\" ';'"},
    {"doubled quote is two strings", "SELECT 'it''s';", "error"},
    {"dollar strings", "SELECT $$a$b$$, $$$$, $$x\n$y$$;",
        "kw_select 'SELECT' dollar_quoted_string_literal '$$a$b$$' \",\" ',' dollar_quoted_string_literal "
        "'$$$$' \",\" ',' dollar_quoted_string_literal '$$x\n$y$$' \";\" ';'"},
    {"tagged dollar quotes are no string", "SELECT $tag$x$tag$;", "error"},
    {"no parameter in SQL positions", "SELECT $1;", "error"},
    {"unterminated string", "SELECT 'abc;", "error"},
    {"unterminated dollar string", "SELECT $$abc;", "error"},
    {"escape characters", "SELECT a LIKE 'b' ESCAPE 'x', c LIKE 'd' ESCAPE ''';",
        "kw_select 'SELECT' simple_identifier 'a' kw_like 'LIKE' quoted_string_literal ''b'' kw_escape "
        "'ESCAPE' escape_character ''x'' \",\" ',' simple_identifier 'c' kw_like 'LIKE' quoted_string_literal "
        "''d'' kw_escape 'ESCAPE' escape_character ''''' \";\" ';'"},
    {"escape takes one character", "SELECT a LIKE 'b' ESCAPE 'xy';", "error"},
    {"escape takes no line feed", "SELECT a LIKE 'b' ESCAPE '\n';", "error"},
    {"cast operator", "SELECT x::int;", "kw_select 'SELECT' simple_identifier 'x' kw_colon_colon '::' simple_identifier 'int' \";\" ';'"},
    {"t and f are names in SQL positions", "SELECT t, f;", "kw_select 'SELECT' simple_identifier 't' \",\" ',' simple_identifier 'f' \";\" ';'"},
};

// A string runs to the next quote with no escape of any kind. In 'a\' the backslash is an ordinary
// character, and 'it''s' is cut into two strings side by side, which no rule accepts. After ESCAPE
// a different token applies: exactly one character between quotes, which may itself be a quote, so
// three quotes in a row are valid there, but two characters or a line feed are not.
TEST(SqlLexer, Literals) { RunLeaves(Redshift(), std::begin(kLiterals), std::end(kLiterals)); }

// In the row about the no-break space, the plain space after \xa0 is needed by C++: b is a hex
// digit, so without the space it would be read as part of the escape. The row still tests the
// no-break space, since an ordinary space between a and b would make b an alias and parse cleanly.
// The form feed and vertical tab rows need no such gap, as their escapes have a fixed length.
const LexCase kCommentsAndSeparators[] = {
    {"block comments do not nest", "SELECT /* a /* b */ c */ 1;", "error"},
    {"block comment then more", "SELECT /* a /* b */ c;", "kw_select 'SELECT' comment '/* a /* b */' simple_identifier 'c' \";\" ';'"},
    {"line comment keeps the carriage return", "SELECT 1; --x\r\n", "kw_select 'SELECT' integer_literal '1' \";\" ';' comment '--x\r'"},
    {"comment beside minus", "SELECT a--b\n- 1;", "kw_select 'SELECT' simple_identifier 'a' comment '--b' \"-\" '-' integer_literal '1' \";\" ';'"},
    {"comment beside slash", "SELECT a/**/ / 2;",
        "kw_select 'SELECT' simple_identifier 'a' comment '/**/' \"/\" '/' integer_literal '2' \";\" "
        "';'"},
    {"unclosed block comment falls back to slash", "SELECT a /* 2;", "error"},
    {"tab, line feed and carriage return separate", "SELECT\t1\r\n,\n2;", "kw_select 'SELECT' integer_literal '1' \",\" ',' integer_literal '2' \";\" ';'"},
    {"form feed separates nothing", "SELECT a\fb;", "error"},
    {"vertical tab separates nothing", "SELECT a\vb;", "error"},
    {"no-break space separates nothing", "SELECT a\xc2\xa0 b;", "error"},
    {"question mark begins no token", "SELECT ?;", "error"},
    {"backslash begins no token", "SELECT \\;", "error"},
    {"brackets exist only in tarn", "SELECT a[1];", "error"},
};

TEST(SqlLexer, CommentsAndSeparators) {
  RunLeaves(Redshift(), std::begin(kCommentsAndSeparators), std::end(kCommentsAndSeparators));
}

// Inside the double braces other token rules hold than in the SQL around them. The words true,
// false and null count in lower case only, so TRUE is a tarn_Identifier there, although SQL takes
// it as a keyword in any case. The dot may follow a space, brackets exist, and $$ begins a
// parameter name instead of opening a string. Strings leave just their two quote tokens as leaves,
// so the text between them is not compared.
const LexCase kTarnTokens[] = {
    {"tarn words in lower case only", "SELECT {{ true }}, {{ TRUE }}, {{ null }}, {{ Null }}, {{ false }};",
        "kw_select 'SELECT' \"{{\" '{{' \"true\" 'true' \"}}\" '}}' \",\" ',' \"{{\" '{{' tarn_Identifier "
        "'TRUE' \"}}\" '}}' \",\" ',' \"{{\" '{{' tarn_NullLiteral 'null' \"}}\" '}}' \",\" ',' \"{{\" "
        "'{{' tarn_Identifier 'Null' \"}}\" '}}' \",\" ',' \"{{\" '{{' \"false\" 'false' \"}}\" '}}' "
        "\";\" ';'"},
    {"then closes a condition in lower case only", "#+if x THEN SELECT 1; #+end", "error"},
    {"a longer word is no then", "#+if x thenx SELECT 1; #+end", "error"},
    {"the tarn dot may follow separators", "SELECT {{ a .b }};",
        "kw_select 'SELECT' \"{{\" '{{' tarn_Identifier 'a' \".\" '.' tarn_Identifier 'b' \"}}\" '}}' "
        "\";\" ';'"},
    {"parameters, keyword literals and strings", "SELECT {{ f($x, $$y{z}, :k, \"a -- \\\"b\", `c /* `) }};",
        "kw_select 'SELECT' \"{{\" '{{' tarn_Identifier 'f' \"(\" '(' tarn_ParameterExpr '$x' \",\" ',' "
        "tarn_ParameterExpr '$$y{z}' \",\" ',' tarn_KeywordLiteral ':k' \",\" ',' \"\"\" '\"' \"\"\" "
        "'\"' \",\" ',' \"`\" '`' \"`\" '`' \")\" ')' \"}}\" '}}' \";\" ';'"},
    {"numbers and lists", "SELECT {{ [1, .5, 2e3][0] }};",
        "kw_select 'SELECT' \"{{\" '{{' \"[\" '[' tarn_NumberLiteral '1' \",\" ',' tarn_NumberLiteral "
        "'.5' \",\" ',' tarn_NumberLiteral '2e3' \"]\" ']' \"[\" '[' tarn_NumberLiteral '0' \"]\" ']' "
        "\"}}\" '}}' \";\" ';'"},
    {"maps", "SELECT {{ {:a 1, b: 2} }};",
        "kw_select 'SELECT' \"{{\" '{{' \"{\" '{' tarn_KeywordLiteral ':a' tarn_NumberLiteral '1' \",\" "
        "',' tarn_Identifier 'b' \":\" ':' tarn_NumberLiteral '2' \"}\" '}' \"}}\" '}}' \";\" ';'"},
    {"marker followed by a word", "#+if a then SELECT 1; #+endif", "error"},
    {"a marker stops before the word after it", "SELECT #+if a then b #+endx;",
        "kw_select 'SELECT' tarnIfMarker '#+if' tarn_Identifier 'a' tarnThenMarker 'then' simple_identifier "
        "'b' tarnEndMarker '#+end' simple_identifier 'x' \";\" ';'"},
    {"else-if is one marker", "#+if a then #+elseif b then #+end",
        "tarnIfMarker '#+if' tarn_Identifier 'a' tarnThenMarker 'then' tarnElseIfMarker '#+elseif' tarn_Identifier "
        "'b' tarnThenMarker 'then' tarnEndMarker '#+end'"},
    {"marker in another case is none", "#+IF a then SELECT 1; #+end", "error"},
    {"space after the marker prefix", "#+ if a then SELECT 1; #+end", "error"},
    {"separator and do words", "#+for v : xs separator \", \" do SELECT 1; #+end",
        "tarnForMarker '#+for' tarn_Identifier 'v' \":\" ':' tarn_Identifier 'xs' \"separator\" 'separator' "
        "\"\"\" '\"' \"\"\" '\"' \"do\" 'do' kw_select 'SELECT' integer_literal '1' \";\" ';' tarnEndMarker "
        "'#+end'"},
    {"comments in a tarn expression", "SELECT {{ a /* x */ + -- y\n b }};",
        "kw_select 'SELECT' \"{{\" '{{' tarn_Identifier 'a' comment '/* x */' \"+\" '+' comment '-- y' "
        "tarn_Identifier 'b' \"}}\" '}}' \";\" ';'"},
    {"an unterminated tarn string", "SELECT {{ \"abc }};", "error"},
};

// A marker ends as soon as its own letters are read, and what follows is a separate token. After
// an expression, #+endx leaves x as an alias and parses cleanly. After a block of statements,
// #+endif leaves the word if where a statement should begin, and fails. The word then is
// different: it has to stand alone, so thenx does not close a condition.
TEST(SqlLexer, TarnTokens) { RunLeaves(Redshift(), std::begin(kTarnTokens), std::end(kTarnTokens)); }

}  // namespace
}  // namespace tarn::testing::sql

namespace tarn::testing::sql {
namespace {

// One text in the three builds: the first select item (or the statement,
// when `statement` is set) in the form of Shape, or "error".
struct BuildCase {
  const char* name;
  std::string_view input;
  // Set it when the difference lies outside the first select item, as for join kinds and table
  // names, or when a row needs several items. When it is false, the select header is not part of
  // the result: a row expecting a shows that TOP 1 was accepted, but not how it is stored in the
  // tree.
  bool statement;
  // The test pairs these three members with kBuilds by position, so the rows and the list of
  // builds have to keep the order postgres, redshift, snowflake.
  const char* postgres;
  const char* redshift;
  const char* snowflake;
};

// A build that lacks a construct need not reject it, because the word may be read as a plain name.
// ASOF is a join type in the Snowflake build and an alias of table a in the other two. In TOP 5
// DISTINCT a, the Redshift build takes DISTINCT as a column with alias a, where Snowflake reads
// the option. TIMESTAMP in Snowflake is a custom name, so the longer form with time zone fails at
// the word with. Give each build its own actual reading, not just error.
const BuildCase kBuildDifferences[] = {
    {"top then distinct", "SELECT TOP 5 DISTINCT a FROM t;", false, "error", "select_list_element[DISTINCT as_alias[alias_name=a]]", "a"},
    {"distinct on", "SELECT DISTINCT ON (a) a FROM t;", false, "a", "select_list_element[function_call_expression[function_call[function=ON argument=a]] as_alias[alias_name=a]]", "a"},
    {"on alone", "SELECT ON (a) a FROM t;", false, "select_list_element[function_call_expression[function_call[function=ON argument=a]] as_alias[alias_name=a]]", "a", "select_list_element[function_call_expression[function_call[function=ON argument=a]] as_alias[alias_name=a]]"},
    {"top alone", "SELECT TOP 1 a;", false, "error", "a", "a"},
    {"star with ilike", "SELECT * ILIKE 'a%' FROM t;", false, "error", "error", "asterisk_expression[ILIKE pattern='a%']"},
    {"asof join", "SELECT * FROM a ASOF JOIN b MATCH_CONDITION (a.t >= b.t) ON a.k = b.k;", true,
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[]]] "
        "from=from_clause[FROM from_item[from_item_join[left=from_item[from_item_table[table_name=a as_alias[alias_name=ASOF]]] "
        "join=join_operator[JOIN] right=from_item[from_item_table[table_name=b]] match_condition=join_match_condition[MATCH_CONDITION "
        "(a.t >= b.t)] condition=join_condition[ON join_condition=(a.k = b.k)]]]]]", "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[]]] from=from_clause[FROM from_item[from_item_join[left=from_item[from_item_table[table_name=a as_alias[alias_name=ASOF]]] join=join_operator[JOIN] right=from_item[from_item_table[table_name=b]] match_condition=join_match_condition[MATCH_CONDITION (a.t >= b.t)] condition=join_condition[ON join_condition=(a.k = b.k)]]]]]", "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[asterisk_expression[]]] from=from_clause[FROM from_item[from_item_join[left=from_item[from_item_table[table_name=a]] join=join_operator[join_type[ASOF] JOIN] right=from_item[from_item_table[table_name=b]] match_condition=join_match_condition[MATCH_CONDITION (a.t >= b.t)] condition=join_condition[ON join_condition=(a.k = b.k)]]]]]"},
    {"timestamp types", "SELECT a::TIMESTAMP;", false, "colon_cast_expression[a :: type[timestamp_type[TIMESTAMP]]]", "colon_cast_expression[a :: type[timestamp_type[TIMESTAMP]]]", "colon_cast_expression[a :: type[custom_type[TIMESTAMP]]]"},
    {"timestamp with time zone", "SELECT a::timestamp with time zone;", false, "colon_cast_expression[a :: type[timestamp_type[timestamp with time zone]]]", "colon_cast_expression[a :: type[timestamp_type[timestamp with time zone]]]", "error"},
    {"timestamptz", "SELECT a::timestamptz;", false, "colon_cast_expression[a :: type[timestamp_type[timestamptz]]]", "colon_cast_expression[a :: type[timestamp_type[timestamptz]]]", "colon_cast_expression[a :: type[custom_type[timestamptz]]]"},
    {"snowflake timestamp words", "SELECT a::timestamp_ltz, b::TIMESTAMP_NTZ, c::timestamp_tz;", true, "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[colon_cast_expression[a :: type[custom_type[timestamp_ltz]]]] select_list_element[colon_cast_expression[b :: type[custom_type[TIMESTAMP_NTZ]]]] select_list_element[colon_cast_expression[c :: type[custom_type[timestamp_tz]]]]]]", "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[colon_cast_expression[a :: type[custom_type[timestamp_ltz]]]] select_list_element[colon_cast_expression[b :: type[custom_type[TIMESTAMP_NTZ]]]] select_list_element[colon_cast_expression[c :: type[custom_type[timestamp_tz]]]]]]",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[colon_cast_expression[a "
        ":: type[timestamp_type[timestamp_ltz]]]] select_list_element[colon_cast_expression[b :: type[timestamp_type[TIMESTAMP_NTZ]]]] "
        "select_list_element[colon_cast_expression[c :: type[timestamp_type[timestamp_tz]]]]]]"},
    {"window frame", "SELECT sum(x) OVER (ORDER BY y ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM t;", false,
     "error",
         "function_call_expression[function_call[function=sum argument=x] over_clause[OVER window_specification[over_order_by_clause[ORDER "
         "BY order_by_clause_body[order_by_item[y]] over_order_by_frame_clause[ROWS BETWEEN over_order_by_item[UNBOUNDED "
         "PRECEDING] AND over_order_by_item[CURRENT ROW]]]]]]", "error"},
    {"window frame forms", "SELECT f() OVER (ORDER BY y ROWS 3 FOLLOWING), g() OVER (ORDER BY z ROWS UNBOUNDED);", true,
     "error",
         "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[function_call_expression[function_call[function=f] "
         "over_clause[OVER window_specification[over_order_by_clause[ORDER BY order_by_clause_body[order_by_item[y]] "
         "over_order_by_frame_clause[ROWS over_order_by_item[3 FOLLOWING]]]]]]] select_list_element[function_call_expression[function_call[function=g] "
         "over_clause[OVER window_specification[over_order_by_clause[ORDER BY order_by_clause_body[order_by_item[z]] "
         "over_order_by_frame_clause[ROWS over_order_by_item[UNBOUNDED]]]]]]]]]", "error"},
    {"frame needs a direction after a number", "SELECT f() OVER (ORDER BY y ROWS 3);", false, "error", "error", "error"},
    {"hash names", "SELECT #stage FROM #t;", true, "error",
        "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[#stage]] "
        "from=from_clause[FROM from_item[from_item_table[table_name=#t]]]]", "error"},
    {"hash before a digit", "SELECT #1;", false, "error", "error", "error"},
    {"a hash name is never a keyword", "SELECT #select FROM #from;", true, "error",
     "select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[#select]] "
     "from=from_clause[FROM from_item[from_item_table[table_name=#from]]]]",
     "error"},
};

// Each row is run in the three builds before the next row starts, and failures are non-fatal, so a
// change in a shared rule shows up for each build it touches. The message carries both the row and
// the build, since the input alone does not tell which expectation was missed.
TEST(SqlBuilds, Differences) {
  for (const BuildCase& c : kBuildDifferences) {
    const char* expected[] = {c.postgres, c.redshift, c.snowflake};
    // The bound comes from kBuilds while the index also selects from expected, so both arrays must
    // have the same length. Adding a build means adding a member to BuildCase, a shape to each row
    // and an entry to expected in the matching place.
    for (size_t i = 0; i < std::size(kBuilds); ++i) {
      const TSLanguage* l = kBuilds[i].language();
      // FirstItem and FirstStatement return the same kind of string and signal failure alike, so
      // one comparison serves both. The flag belongs to the row and not to a build, which means
      // the three shapes of a row describe the same part of the tree.
      std::string got = c.statement ? FirstStatement(l, c.input) : FirstItem(l, c.input);
      if (std::string_view(expected[i]) == "error")
        EXPECT_EQ(got.rfind("error", 0), 0u) << c.name << " in " << kBuilds[i].name << ": " << got;
      else
        EXPECT_EQ(got, expected[i]) << c.name << " in " << kBuilds[i].name;
    }
  }
}

}  // namespace
}  // namespace tarn::testing::sql
