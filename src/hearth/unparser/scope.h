#pragma once

// Internal: how plan columns map to SQL while a plan is written.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hearth/schema.h"
#include "sqlparser/ast.h"

namespace quayside::hearth::unparser {

// The name parts of the FROM item a table's columns are read through (the
// table's name, or its alias once one is set), shared by all its columns.
using RelationName = std::shared_ptr<const std::vector<sqlparser::Ident>>;

// One output column of a plan node as it stands in the SELECT being built:
// the SQL that computes it there, the plan's name for it, and whether that
// name must be written as an alias when the column is selected.
//
// A table's column (`orders.id`) is kept as its relation and its name and
// becomes SQL only where it is read: a scan's columns are carried through
// every join above it, and a query usually writes a few of them. Other SQL
// is boxed, so moving a column through a join moves pointers.
class OutputColumn {
 public:
  OutputColumn(sqlparser::Box<sqlparser::Expr> sql, const std::string& plan_name, bool named)
      : name(&plan_name), named(named), sql_(std::move(sql)) {}
  // The name is kept by reference: it must be a field name of the plan
  // being written, never a temporary.
  OutputColumn(sqlparser::Box<sqlparser::Expr> sql, std::string&& plan_name, bool named) = delete;
  // `relation.column`; `column` and `plan_name` are field names of the plan.
  static OutputColumn of_relation(RelationName relation, const std::string& column, std::optional<char> quote,
                                  const std::string& plan_name);

  // The column's SQL: a copy, or taken out of the column (then spent).
  sqlparser::Expr sql() const;
  sqlparser::Expr take_sql();
  // The SQL when it is built (null for a relation's column, which is a
  // qualified reference).
  const sqlparser::Expr* built() const { return sql_ ? sql_->get() : nullptr; }
  // A column reference (`a`, `t.a`), as opposed to computed SQL.
  bool is_reference() const;
  // A reference or a literal.
  bool is_simple() const;
  // A reference with a qualifier (`t.a`).
  bool is_qualified_reference() const;
  // The name a column reference ends in; null for computed SQL.
  const std::string* last_ident() const;
  // Reads a qualified reference through `alias` (one name part) instead of
  // the relation it names now.
  void requalify(const RelationName& alias);

  // A field name of the plan being written (which outlives the writer):
  // columns are moved through every join, so the name is not copied along.
  const std::string* name;
  bool named = false;

 private:
  OutputColumn(RelationName relation, const std::string& column, std::optional<char> quote, const std::string& plan_name)
      : name(&plan_name), relation_(std::move(relation)), column_(&column), quote_(quote) {}

  // Built SQL; none for a relation's column.
  std::optional<sqlparser::Box<sqlparser::Expr>> sql_;
  RelationName relation_;
  const std::string* column_ = nullptr;
  std::optional<char> quote_;
};

}  // namespace quayside::hearth::unparser

// A scan's columns travel through every join above it: their arrays come
// from the per-thread block lists.
QUAYSIDE_POOLED_ARRAYS(quayside::hearth::unparser::OutputColumn)

namespace quayside::hearth::unparser {

// The columns an expression may reference: a schema and, per field, its SQL.
struct ColumnScope {
  const QualifiedSchema* schema = nullptr;
  const std::vector<OutputColumn>* columns = nullptr;
};

}  // namespace quayside::hearth::unparser
