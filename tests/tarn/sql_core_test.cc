// The Redshift-family SQL language in its three builds: the statement frame,
// queries, expressions with their binding strengths, literals, names, types,
// tarn blocks and injections, the tokens at their edges and the differences
// between the builds.
#include <gtest/gtest.h>

#include "tarn/sql_core_support.h"

namespace tarn::testing::sql {
namespace {

using namespace std::string_view_literals;

const TSLanguage* Redshift() { return tree_sitter_redshift(); }

TEST(SqlFrame, OneSelectIsAStatementInEveryBuild) {
  for (const Build& b : kBuilds) {
    auto parser = MakeParser(b.language());
    auto tree = Parse(parser.get(), "SELECT 1;");
    EXPECT_EQ(SExpr(tree.get()),
              "(source_file (query_statement (select_expr (select_expr_header (kw_select)) select_list: (select_list "
              "(select_list_element (integer_literal))))))")
        << b.name;
  }
}

struct TreeCase {
  const char* name;
  std::string_view input;
  const char* tree;  // S-expression; empty for inputs that must not parse cleanly
};

void RunTrees(const TSLanguage* language, const TreeCase* begin, const TreeCase* end) {
  auto parser = MakeParser(language);
  for (const TreeCase* c = begin; c != end; ++c) {
    auto tree = Parse(parser.get(), c->input);
    bool error = ts_node_has_error(ts_tree_root_node(tree.get()));
    if (*c->tree) {
      EXPECT_FALSE(error) << c->name << "\n" << SExpr(tree.get());
      EXPECT_EQ(SExpr(tree.get()), c->tree) << c->name;
    } else {
      EXPECT_TRUE(error) << c->name << "\n" << SExpr(tree.get());
    }
  }
}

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
     "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_Identifier) "
     "(tarnThenMarker) body: (tarn_CodeBlockBody (query_statement " SEL1 ") (query_statement " SEL1 "))) (tarnEndMarker)))"},
    {"if, else-if and else with empty branches",
     "#+if a then #+elseif b == 1 then SELECT 1; #+else #+end"sv,
     "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_Identifier) "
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
     "(source_file (tarn_BlockIf_Statement (tarn_BlockIf_Statement_IfBranch (tarnIfMarker) condition: (tarn_Identifier) "
     "(tarnThenMarker) body: (tarn_CodeBlockBody (tarn_BlockForLoop_Statement (tarnForMarker) value: (tarn_Identifier) "
     "collection: (tarn_Identifier) body: (tarn_CodeBlockBody (tarn_inject_SimpleExpr (tarn_Expr expr: "
     "(tarn_Identifier)))) (tarnEndMarker)))) (tarnEndMarker)))"},
    {"markers no SQL rule takes", "#+src x #+begin SELECT 1; #+end"sv, ""},
    {"unterminated if block", "#+if a then SELECT 1;"sv, ""},
};

TEST(SqlFrame, StatementsBlocksAndInjections) { RunTrees(Redshift(), std::begin(kFrame), std::end(kFrame)); }

struct ShapeCase {
  const char* name;
  std::string_view input;
  const char* shape;  // FirstItem of the input
};

// Runs the cases; the shape "error" stands for any input that does not
// parse cleanly.
void RunShapes(const TSLanguage* language, const ShapeCase* begin, const ShapeCase* end) {
  for (const ShapeCase* c = begin; c != end; ++c) {
    std::string got = FirstItem(language, c->input);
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

TEST(SqlExpressions, BindingStrengths) { RunShapes(Redshift(), std::begin(kPrecedence), std::end(kPrecedence)); }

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
     "casewhen_expression[CASE expr=a casewhen[WHEN match_condition=1 THEN match_result=queriable_expression['x']] caseelse[ELSE else_result=queriable_expression[b]] END]"},
    {"case result may be a query ending with a terminator", "SELECT CASE WHEN a THEN SELECT 1; END;",
     "casewhen_expression[CASE casewhen[WHEN match_condition=a THEN match_result=queriable_expression[select_expr[select_expr_header[SELECT] select_list=select_list[select_list_element[1]]]]] END]"},
    {"case needs a branch", "SELECT CASE ELSE 1 END;", "error"},
    {"function call with distinct and arguments", "SELECT s.f(DISTINCT a, 1);",
     "function_call_expression[function_call[function=s.f DISTINCT argument=a argument=1]]"},
    {"star is no argument", "SELECT count(*) FROM t;", "error"},
    {"within group and over", "SELECT f(a) WITHIN GROUP (ORDER BY b DESC NULLS LAST) OVER (PARTITION BY c, d ORDER BY e);",
     "function_call_expression[function_call[function=f argument=a] within_group_clause[WITHIN GROUP order_by_clause[ORDER BY order_by_clause_body[order_by_item[b DESC NULLS LAST]]]] over_clause[OVER window_specification[partition_by[PARTITION BY c d] over_order_by_clause[ORDER BY order_by_clause_body[order_by_item[e]]]]]]"},
    {"empty window", "SELECT f() OVER ();", "function_call_expression[function_call[function=f] over_clause[OVER window_specification[]]]"},
    {"extract", "SELECT EXTRACT(epoch(x) FROM t);",
     "date_function_extract[EXTRACT epoch x FROM t]"},
    {"extract takes a bare word only", "SELECT EXTRACT(\"a\" FROM t);", "error"},
    {"interval", "SELECT INTERVAL '1 day';", "interval_literal[INTERVAL '1 day']"},
    {"prior", "SELECT PRIOR a.b;", "unary_prior_expression[PRIOR a.b]"},
    {"cast to a type with arguments", "SELECT a::my.type(1, 2)::decimal(3);",
     "colon_cast_expression[colon_cast_expression[a :: type[custom_type[my.type] 1 2]] :: type[decimal_type[decimal 3]]]"},
    {"if block as a value", "SELECT #+if a then x #+else y #+end;",
     "tarn_BlockIf_Expr[tarn_BlockIf_Expr_IfBranch[#+if condition=a then body=x] tarn_BlockIf_Expr_ElseBranch[#+else body=y] #+end]"},
    {"for block as a value", "SELECT #+for v : xs do v + 1 #+end;",
     "tarn_BlockForLoop_Expr[#+for value=v collection=xs body=(v + 1) #+end]"},
    {"injection as a name", "SELECT {{ a.b }};",
     "object_identifier[tarn_inject_SimpleExpr[tarn_Expr[expr=tarn_Qualident[left=a right=b]]]]"},
};

TEST(SqlExpressions, Primaries) { RunShapes(Redshift(), std::begin(kPrimaries), std::end(kPrimaries)); }

}  // namespace
}  // namespace tarn::testing::sql
