#pragma once

// Internal: how plan columns map to SQL while a plan is written.

#include <string>
#include <vector>

#include "hearth/schema.h"
#include "sqlparser/ast.h"

namespace quayside::hearth::unparser {

// One output column of a plan node as it stands in the SELECT being built:
// the SQL that computes it there, the plan's name for it, and whether that
// name must be written as an alias when the column is selected. The SQL is
// boxed: a scan's columns are moved through every join above it, and a box
// moves as a pointer where the expression itself is a large variant.
struct OutputColumn {
  OutputColumn(sqlparser::Box<sqlparser::Expr> sql, const std::string& plan_name, bool named)
      : expr(std::move(sql)), name(&plan_name), named(named) {}
  // The name is kept by reference: it must be a field name of the plan
  // being written, never a temporary.
  OutputColumn(sqlparser::Box<sqlparser::Expr> sql, std::string&& plan_name, bool named) = delete;

  sqlparser::Box<sqlparser::Expr> expr;
  // A field name of the plan being written (which outlives the writer):
  // columns are moved through every join, so the name is not copied along.
  const std::string* name;
  bool named = false;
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
