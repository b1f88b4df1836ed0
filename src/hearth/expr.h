#pragma once

// Engine expressions: immutable trees of shared nodes. An `Expr` holds one
// node kind from `Expr::Node`; rewrites build new nodes with
// `with_new_children` and share every unchanged subtree.
//
// Three texts exist per expression:
// - `to_string()`: the display, e.g. "orders.revenue > Int64(10)";
// - `schema_name()`: the output column name it gets in a projection, e.g.
//   "measure(orders.revenue)" (no relation of its own is kept);
// - `qualified_name()` of `to_field`: qualifier and name of its output.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "arrow/type.h"
#include "hearth/error.h"
#include "hearth/function.h"
#include "hearth/scalar.h"
#include "hearth/schema.h"
#include "hearth/table_reference.h"
#include "util/block_pool.h"

namespace quayside::hearth {

class Expr;
using ExprPtr = std::shared_ptr<const Expr>;
class LogicalPlan;
using LogicalPlanPtr = std::shared_ptr<const LogicalPlan>;

}  // namespace quayside::hearth

// Argument, expression and input lists are built and dropped by the hundred
// per query: their arrays come from the per-thread block lists.
QUAYSIDE_POOLED_ARRAYS(quayside::hearth::ExprPtr)
QUAYSIDE_POOLED_ARRAYS(quayside::hearth::LogicalPlanPtr)

namespace quayside::hearth {

// Deepest expression or plan nesting the engine accepts; deeper input is a
// planning error, never a stack overflow.
inline constexpr size_t kMaxTreeDepth = 1000;

enum class Operator {
  Eq,
  NotEq,
  Lt,
  LtEq,
  Gt,
  GtEq,
  Plus,
  Minus,
  Multiply,
  Divide,
  Modulo,
  And,
  Or,
  IsDistinctFrom,
  IsNotDistinctFrom,
  RegexMatch,       // ~
  RegexIMatch,      // ~*
  RegexNotMatch,    // !~
  RegexNotIMatch,   // !~*
  LikeMatch,        // ~~
  ILikeMatch,       // ~~*
  NotLikeMatch,     // !~~
  NotILikeMatch,    // !~~*
  BitwiseAnd,
  BitwiseOr,
  BitwiseXor,
  BitwiseShiftLeft,
  BitwiseShiftRight,
  StringConcat,     // ||
};

const char* operator_text(Operator op);  // "=", "!=", "||", "~~*", ...
bool is_comparison_operator(Operator op);
bool is_logical_operator(Operator op);
bool is_arithmetic_operator(Operator op);
// a op b == b swap(op) a, where one exists (Eq, Lt, ...).
std::optional<Operator> swap_operator(Operator op);
// NOT (a op b) == a negate(op) b, where one exists.
std::optional<Operator> negate_operator(Operator op);
// Binding strength for display with parentheses (higher binds tighter).
int operator_precedence(Operator op);

enum class UnaryOp { Not, Negative, IsNull, IsNotNull, IsTrue, IsFalse, IsUnknown, IsNotTrue, IsNotFalse, IsNotUnknown };

struct OuterReferenceColumn {
  arrow::DataTypePtr type;
  Column column;
};

struct Literal {
  ScalarValue value;
  std::optional<arrow::Metadata> metadata;
};

struct Alias {
  ExprPtr expr;
  std::optional<TableReference> relation;
  std::string name;
  std::optional<arrow::Metadata> metadata;
};

struct BinaryExpr {
  ExprPtr left;
  Operator op;
  ExprPtr right;
};

struct Like {
  bool negated = false;
  ExprPtr expr;
  ExprPtr pattern;
  std::optional<char> escape_char;
  bool case_insensitive = false;  // ILIKE
};

struct SimilarTo {
  bool negated = false;
  ExprPtr expr;
  ExprPtr pattern;
  std::optional<char> escape_char;
};

struct Unary {
  UnaryOp op;
  ExprPtr expr;
};

struct Between {
  ExprPtr expr;
  bool negated = false;
  ExprPtr low;
  ExprPtr high;
};

struct InList {
  ExprPtr expr;
  std::vector<ExprPtr> list;
  bool negated = false;
};

struct Case {
  ExprPtr expr;  // CASE expr WHEN ...; null for CASE WHEN ...
  std::vector<std::pair<ExprPtr, ExprPtr>> when_then;
  ExprPtr else_expr;  // may be null
};

struct Cast {
  ExprPtr expr;
  arrow::DataTypePtr type;
  // The value's type where the plan runs may differ from the one the
  // engine infers (a warehouse aggregate over a column the engine types
  // otherwise), so the cast is kept even where it looks like a no-op.
  bool keep = false;
};

struct TryCast {
  ExprPtr expr;
  arrow::DataTypePtr type;
};

struct SortExpr {
  ExprPtr expr;
  bool asc = true;
  bool nulls_first = false;

  std::string to_string() const;
  bool operator==(const SortExpr& other) const;
};

enum class NullTreatment { RespectNulls, IgnoreNulls };

struct ScalarFunction {
  ScalarUDFPtr func;
  std::vector<ExprPtr> args;
};

struct AggregateFunction {
  AggregateUDFPtr func;
  std::vector<ExprPtr> args;
  bool distinct = false;
  ExprPtr filter;  // may be null
  std::vector<SortExpr> order_by;
  std::optional<NullTreatment> null_treatment;
};

struct WindowFrameBound {
  enum class Kind { Preceding, CurrentRow, Following };
  Kind kind = Kind::CurrentRow;
  std::optional<ScalarValue> offset;  // none = UNBOUNDED

  std::string to_string() const;
  bool operator==(const WindowFrameBound& other) const;
};

struct WindowFrame {
  enum class Units { Rows, Range, Groups };
  Units units = Units::Range;
  WindowFrameBound start{WindowFrameBound::Kind::Preceding, std::nullopt};
  WindowFrameBound end{WindowFrameBound::Kind::CurrentRow, std::nullopt};

  std::string to_string() const;
  bool operator==(const WindowFrame& other) const;
};

struct WindowFunction {
  // A window function proper or an aggregate used over a window.
  std::variant<AggregateUDFPtr, WindowUDFPtr> func;
  std::vector<ExprPtr> args;
  std::vector<ExprPtr> partition_by;
  std::vector<SortExpr> order_by;
  WindowFrame frame;
  std::optional<NullTreatment> null_treatment;

  const std::string& name() const;
};

struct Subquery {
  LogicalPlanPtr plan;
  std::vector<ExprPtr> outer_ref_columns;
};

struct ScalarSubquery {
  Subquery subquery;
};

struct Exists {
  Subquery subquery;
  bool negated = false;
};

struct InSubquery {
  ExprPtr expr;
  Subquery subquery;
  bool negated = false;
};

struct Placeholder {
  std::string id;            // "$1", "$name" or "?" numbered by the planner
  arrow::DataTypePtr type;  // null until inferred
};

struct GroupingSet {
  enum class Kind { Rollup, Cube, GroupingSets };
  Kind kind = Kind::GroupingSets;
  std::vector<std::vector<ExprPtr>> sets;  // Rollup/Cube: one list

  // Every distinct expression of the sets, in first-seen order.
  std::vector<ExprPtr> distinct_exprs() const;
};

struct Wildcard {
  std::optional<TableReference> qualifier;
};

class Expr {
 public:
  using Node = std::variant<Column, OuterReferenceColumn, Literal, Alias, BinaryExpr, Like, SimilarTo, Unary, Between,
                            InList, Case, Cast, TryCast, ScalarFunction, AggregateFunction, WindowFunction,
                            ScalarSubquery, Exists, InSubquery, Placeholder, GroupingSet, Wildcard>;

  explicit Expr(Node node);
  ~Expr();
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  const Node& node() const { return node_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node_);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(node_);
  }
  // Name of the node kind, e.g. "Column", "BinaryExpr".
  const char* variant_name() const;

  // Direct children in a fixed order; `with_new_children` takes them back
  // in the same order and count. Subquery plans are not children.
  std::vector<ExprPtr> children() const;
  Result<ExprPtr> with_new_children(std::vector<ExprPtr> children) const;
  // Calls `f` on the same children in the same order without building the
  // vector (walks visit every node of every expression); stops at, and
  // answers true for, the first child for which `f` answers true.
  template <typename F>
  bool any_child(F&& f) const;

  std::string to_string() const;
  const std::string& schema_name() const;

  // Whether a subquery (scalar, EXISTS, IN) sits anywhere in this tree.
  // Worked out when the node is built from its children's answers: the
  // subquery-aware walks ask it of every expression of every plan node.
  bool holds_subquery() const { return holds_subquery_; }

  // Typing against the schema the expression is evaluated over.
  Result<arrow::DataTypePtr> get_type(const QualifiedSchema& schema) const;
  // The same, taking each child's type from `child_type` instead of typing
  // the child's subtree again: a bottom-up walk that already typed the
  // children types the node in constant work.
  class ChildTypes {
   public:
    template <typename F>
    explicit ChildTypes(const F& f)
        : fn_(&f), call_([](const void* fn, const ExprPtr& c) { return (*static_cast<const F*>(fn))(c); }) {}
    Result<arrow::DataTypePtr> operator()(const ExprPtr& child) const { return call_(fn_, child); }

   private:
    const void* fn_;
    Result<arrow::DataTypePtr> (*call_)(const void*, const ExprPtr&);
  };
  Result<arrow::DataTypePtr> get_type(const QualifiedSchema& schema, const ChildTypes& child_type) const;
  Result<bool> nullable(const QualifiedSchema& schema) const;
  // The output field: name from schema_name (or the alias), metadata kept
  // from columns, literals and aliases.
  Result<QualifiedField> to_field(const QualifiedSchema& schema) const;
  // The column this expression produces when projected.
  Column output_column() const;

  // Structural equality and a matching hash (functions compare by name,
  // subquery plans by identity of the plan object or structural equality).
  bool equals(const Expr& other) const;
  size_t hash() const;

 private:
  Node node_;
  // The schema name, rendered on first use and kept: plans derive output
  // fields from it every time a node is built or rebuilt.
  mutable std::atomic<const std::string*> schema_name_{nullptr};
  bool holds_subquery_ = false;
};

template <typename F>
bool Expr::any_child(F&& f) const {
  auto any_of = [&f](const std::vector<ExprPtr>& exprs) {
    for (const auto& e : exprs) {
      if (f(e)) return true;
    }
    return false;
  };
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Alias> || std::is_same_v<T, Unary> || std::is_same_v<T, Cast> ||
                      std::is_same_v<T, TryCast> || std::is_same_v<T, InSubquery>) {
          return f(n.expr);
        } else if constexpr (std::is_same_v<T, BinaryExpr>) {
          return f(n.left) || f(n.right);
        } else if constexpr (std::is_same_v<T, Like> || std::is_same_v<T, SimilarTo>) {
          return f(n.expr) || f(n.pattern);
        } else if constexpr (std::is_same_v<T, Between>) {
          return f(n.expr) || f(n.low) || f(n.high);
        } else if constexpr (std::is_same_v<T, InList>) {
          return f(n.expr) || any_of(n.list);
        } else if constexpr (std::is_same_v<T, Case>) {
          if (n.expr && f(n.expr)) return true;
          for (const auto& [w, t] : n.when_then) {
            if (f(w) || f(t)) return true;
          }
          return n.else_expr && f(n.else_expr);
        } else if constexpr (std::is_same_v<T, ScalarFunction>) {
          return any_of(n.args);
        } else if constexpr (std::is_same_v<T, AggregateFunction>) {
          if (any_of(n.args) || (n.filter && f(n.filter))) return true;
          for (const auto& s : n.order_by) {
            if (f(s.expr)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, WindowFunction>) {
          if (any_of(n.args) || any_of(n.partition_by)) return true;
          for (const auto& s : n.order_by) {
            if (f(s.expr)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, GroupingSet>) {
          for (const auto& set : n.sets) {
            if (any_of(set)) return true;
          }
          return false;
        } else {
          return false;
        }
      },
      node_);
}

inline bool operator==(const Expr& a, const Expr& b) { return a.equals(b); }
bool expr_ptr_equal(const ExprPtr& a, const ExprPtr& b);  // null-safe
struct ExprPtrHash {
  size_t operator()(const ExprPtr& e) const { return e ? e->hash() : 0; }
};
struct ExprPtrEqual {
  bool operator()(const ExprPtr& a, const ExprPtr& b) const { return expr_ptr_equal(a, b); }
};

// Builders, named for readability in rules and tests.
ExprPtr make_expr(Expr::Node node);
ExprPtr col(std::string_view qualified_name);  // "t.a" qualified, "a" bare
ExprPtr col(Column column);
ExprPtr ident(std::string name);  // unqualified, dots kept in the name
ExprPtr outer_col(arrow::DataTypePtr type, Column column);
ExprPtr lit(ScalarValue value);
ExprPtr lit(int64_t value);
ExprPtr lit(int value);
ExprPtr lit(double value);
ExprPtr lit(bool value);
ExprPtr lit(const char* value);
ExprPtr lit(std::string value);
ExprPtr lit_with_metadata(ScalarValue value, std::optional<arrow::Metadata> metadata);
ExprPtr null_lit();
ExprPtr alias(ExprPtr expr, std::string name);
ExprPtr alias_qualified(ExprPtr expr, std::optional<TableReference> relation, std::string name);
ExprPtr binary(ExprPtr left, Operator op, ExprPtr right);
ExprPtr eq(ExprPtr l, ExprPtr r);
ExprPtr and_(ExprPtr l, ExprPtr r);
ExprPtr or_(ExprPtr l, ExprPtr r);
ExprPtr not_(ExprPtr e);
ExprPtr negative(ExprPtr e);
ExprPtr unary(UnaryOp op, ExprPtr e);
ExprPtr cast(ExprPtr e, arrow::DataTypePtr type);
// A cast that simplification never drops (Cast::keep).
ExprPtr kept_cast(ExprPtr e, arrow::DataTypePtr type);
ExprPtr try_cast(ExprPtr e, arrow::DataTypePtr type);
ExprPtr in_list(ExprPtr e, std::vector<ExprPtr> list, bool negated = false);
ExprPtr between(ExprPtr e, ExprPtr low, ExprPtr high, bool negated = false);
ExprPtr scalar_fn(ScalarUDFPtr func, std::vector<ExprPtr> args);
ExprPtr aggregate_fn(AggregateUDFPtr func, std::vector<ExprPtr> args, bool distinct = false);
ExprPtr placeholder(std::string id, arrow::DataTypePtr type = nullptr);

// Conjunctions: `conjunction({a, b, c})` is a AND b AND c (null for none);
// `split_conjunction` undoes it.
ExprPtr conjunction(const std::vector<ExprPtr>& exprs);
std::vector<ExprPtr> split_conjunction(const ExprPtr& expr);

// Removes outer aliases.
const ExprPtr& unalias(const ExprPtr& expr);

// Columns referenced anywhere in the expression (not inside subqueries).
std::vector<Column> expr_columns(const ExprPtr& expr);

}  // namespace quayside::hearth
