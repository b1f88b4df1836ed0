#pragma once

// Logical plans: immutable trees of shared nodes, each with its output
// schema computed when the node is built. Rewrites rebuild a node from new
// expressions and inputs (`with_new_exprs`), which recomputes its schema.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "arrow/type.h"
#include "hearth/error.h"
#include "hearth/expr.h"
#include "hearth/schema.h"
#include "hearth/table_reference.h"

namespace quayside::hearth {

enum class TableType { Base, View, Temporary };

// What a table scan reads; the catalog hands these to the planner.
class TableSource {
 public:
  virtual ~TableSource() = default;
  virtual arrow::SchemaPtr schema() const = 0;
  virtual TableType table_type() const { return TableType::Base; }
};
using TableSourcePtr = std::shared_ptr<const TableSource>;

// A source that is only a schema (planning and tests).
TableSourcePtr schema_table_source(arrow::SchemaPtr schema);

// A plan node defined outside the engine. It is a leaf or has inputs, holds
// expressions like any node and is rebuilt through the same interface.
class UserDefinedLogicalNode {
 public:
  virtual ~UserDefinedLogicalNode() = default;
  virtual std::string name() const = 0;
  virtual std::vector<LogicalPlanPtr> inputs() const = 0;
  virtual QualifiedSchemaPtr schema() const = 0;
  virtual std::vector<ExprPtr> expressions() const = 0;
  // One line for the indented plan display.
  virtual std::string explain_text() const = 0;
  virtual Result<std::shared_ptr<const UserDefinedLogicalNode>> with_exprs_and_inputs(
      std::vector<ExprPtr> exprs, std::vector<LogicalPlanPtr> inputs) const = 0;
  // Equality and hash against another node (of any type).
  virtual bool equals(const UserDefinedLogicalNode& other) const = 0;
  virtual size_t hash() const = 0;
  // Ordering against a node of the same type; none when unordered.
  virtual std::optional<int> partial_compare(const UserDefinedLogicalNode& other) const {
    (void)other;
    return std::nullopt;
  }
  // Columns through which no predicate may be pushed into this node.
  virtual std::vector<Column> prevent_predicate_push_down_columns() const;
  virtual bool supports_limit_pushdown() const { return false; }
  virtual Status check_invariants() const { return Unit{}; }
  virtual std::string debug_string() const { return name(); }
};
using UserDefinedNodePtr = std::shared_ptr<const UserDefinedLogicalNode>;

enum class JoinType { Inner, Left, Right, Full, LeftSemi, RightSemi, LeftAnti, RightAnti };
// `Where`: an ON condition that an analyzer rule moved up from the WHERE
// clause over a cross join; it means what `On` means.
enum class JoinConstraint { On, Using, Where };
const char* join_type_text(JoinType type);  // "Inner", "Left", ...

struct Projection {
  std::vector<ExprPtr> exprs;
  LogicalPlanPtr input;
};

struct Filter {
  ExprPtr predicate;
  LogicalPlanPtr input;
};

struct Aggregate {
  LogicalPlanPtr input;
  std::vector<ExprPtr> group_expr;
  std::vector<ExprPtr> aggr_expr;
};

struct Sort {
  std::vector<SortExpr> exprs;
  LogicalPlanPtr input;
  std::optional<size_t> fetch;
};

struct Limit {
  size_t skip = 0;
  std::optional<size_t> fetch;
  LogicalPlanPtr input;
};

struct Join {
  LogicalPlanPtr left;
  LogicalPlanPtr right;
  std::vector<std::pair<ExprPtr, ExprPtr>> on;  // equi-join keys, left = right
  ExprPtr filter;                               // other conditions; may be null
  JoinType join_type = JoinType::Inner;
  JoinConstraint constraint = JoinConstraint::On;
  bool null_equals_null = false;
};

struct CrossJoin {
  LogicalPlanPtr left;
  LogicalPlanPtr right;
};

struct TableScan {
  TableReference table_name;  // as the query wrote it
  TableSourcePtr source;
  std::optional<std::vector<size_t>> projection;
  std::vector<ExprPtr> filters;
  std::optional<size_t> fetch;
};

struct SubqueryAlias {
  LogicalPlanPtr input;
  TableReference alias;
};

// `Subquery` (expr.h) doubles as the plan node of a subquery.

struct Union {
  std::vector<LogicalPlanPtr> inputs;
};

struct Window {
  LogicalPlanPtr input;
  std::vector<ExprPtr> window_expr;
};

struct Distinct {
  LogicalPlanPtr input;
};

struct EmptyRelation {
  bool produce_one_row = false;
};

struct Values {
  std::vector<std::vector<ExprPtr>> rows;
};

struct Extension {
  UserDefinedNodePtr node;
};

class LogicalPlan {
 public:
  using Node = std::variant<Projection, Filter, Aggregate, Sort, Limit, Join, CrossJoin, TableScan, SubqueryAlias,
                            Subquery, Union, Window, Distinct, EmptyRelation, Values, Extension>;

  // Builds a node and derives its schema; fails when the schema cannot be
  // derived (unknown columns, duplicate names, type errors).
  static Result<LogicalPlanPtr> make(Node node);
  // EmptyRelation and Values carry their schema explicitly.
  static Result<LogicalPlanPtr> make_with_schema(Node node, QualifiedSchemaPtr schema);

  const Node& node() const { return node_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node_);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(node_);
  }
  const QualifiedSchemaPtr& schema() const { return schema_; }
  // "Projection", "TableScan", ...; an extension answers its own name.
  std::string display_name() const;

  std::vector<LogicalPlanPtr> inputs() const;
  // Calls `f` on the same inputs in the same order without building the
  // vector (walks visit every node); stops at, and answers true for, the
  // first input for which `f` answers true.
  template <typename F>
  bool any_input(F&& f) const;
  // The node's own expressions, in a fixed order that `with_new_exprs`
  // takes back: join keys appear as `left = right`, then the join filter.
  std::vector<ExprPtr> expressions() const;
  // How many expressions `expressions()` lists, without building the list.
  size_t expression_count() const;
  Result<LogicalPlanPtr> with_new_exprs(std::vector<ExprPtr> exprs, std::vector<LogicalPlanPtr> inputs) const;
  Result<LogicalPlanPtr> with_new_inputs(std::vector<LogicalPlanPtr> inputs) const;
  // Same node rebuilt from its own expressions and inputs, so its schema
  // follows changes below it.
  Result<LogicalPlanPtr> recompute_schema() const;

  // One line for this node, e.g. "Filter: t.a > Int64(1)".
  std::string node_text() const;
  // The whole tree, two spaces of indent per level, one node per line.
  std::string display_indent() const;
  // Same, each line followed by the node's schema.
  std::string display_indent_schema() const;

  bool equals(const LogicalPlan& other) const;

  // Whether one of the node's own expressions holds a subquery (scalar,
  // EXISTS, IN) anywhere inside. Every subquery-aware walk asks this of
  // every node, so the answer is worked out once and kept (expressions
  // know theirs from when they were built, so it never fails).
  bool holds_subquery_expressions() const {
    int8_t known = has_subquery_.load(std::memory_order_relaxed);
    return known >= 0 ? known == 1 : find_subquery_expressions();
  }
  Result<bool> has_subquery_expressions() const { return holds_subquery_expressions(); }

  // Whether this node and every plan below it (inputs and subqueries)
  // passed `check_plan`. Nodes are immutable, so a subtree that passed once
  // passes again: the check marks it and passes over it from then on (a
  // warm layer hands the same cached subtrees to every query).
  bool passed_check() const { return passed_check_.load(std::memory_order_relaxed); }
  void mark_passed_check() const { passed_check_.store(true, std::memory_order_relaxed); }

 private:
  // Nodes are built only through `make`; the key lets those build the node
  // and its reference count in one allocation.
  struct Key {
    explicit Key() = default;
  };
  static LogicalPlanPtr create(Node node, QualifiedSchemaPtr schema);
  bool find_subquery_expressions() const;

 public:
  LogicalPlan(Key, Node node, QualifiedSchemaPtr schema) : node_(std::move(node)), schema_(std::move(schema)) {}

 private:

  Node node_;
  QualifiedSchemaPtr schema_;
  // -1 until known, then 0 or 1.
  mutable std::atomic<int8_t> has_subquery_{-1};
  mutable std::atomic<bool> passed_check_{false};
};

template <typename F>
bool LogicalPlan::any_input(F&& f) const {
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Join> || std::is_same_v<T, CrossJoin>) {
          return f(n.left) || f(n.right);
        } else if constexpr (std::is_same_v<T, Union>) {
          for (const auto& in : n.inputs) {
            if (f(in)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, Subquery>) {
          return f(n.plan);
        } else if constexpr (std::is_same_v<T, Extension>) {
          for (const auto& in : n.node->inputs()) {
            if (f(in)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, TableScan> || std::is_same_v<T, EmptyRelation> ||
                             std::is_same_v<T, Values>) {
          return false;
        } else {
          return f(n.input);
        }
      },
      node_);
}

// Builds the output schema of a projection of `exprs` over `input`.
Result<QualifiedSchemaPtr> projection_schema(const std::vector<ExprPtr>& exprs, const QualifiedSchema& input);

}  // namespace quayside::hearth
