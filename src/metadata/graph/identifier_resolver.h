#pragma once

// Which model objects does one parsed model expression name? Every name met
// in the expression becomes an IdentifierRef: a field of the owning entity, a
// field of another entity, or a physical column. Nothing here fails: a name
// that matches nothing is a column.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sqlparser/ast.h"

namespace quayside::metadata {

struct IdentifierRef {
  struct Dimension {
    std::string name;
    bool operator==(const Dimension&) const = default;
  };
  struct Measure {
    std::string name;
    bool operator==(const Measure&) const = default;
  };
  struct Qualified {
    std::string entity;
    std::string field;
    bool operator==(const Qualified&) const = default;
  };
  struct Column {
    std::string name;
    bool operator==(const Column&) const = default;
  };
  std::variant<Dimension, Measure, Qualified, Column> value;

  static IdentifierRef dimension(std::string n) { return {Dimension{std::move(n)}}; }
  static IdentifierRef measure(std::string n) { return {Measure{std::move(n)}}; }
  static IdentifierRef qualified(std::string e, std::string f) {
    return {Qualified{std::move(e), std::move(f)}};
  }
  static IdentifierRef column(std::string n) { return {Column{std::move(n)}}; }

  std::string debug_string() const;
  bool operator==(const IdentifierRef&) const = default;
};

// Every reference of one expression in walk order, duplicates kept.
struct ExpressionRefs {
  std::vector<IdentifierRef> identifiers;
  bool operator==(const ExpressionRefs&) const = default;
};

struct ParsedExpression {
  sqlparser::Expr expr;
  ExpressionRefs refs;
};

// Names to look up: a set, or a sorted list of views, which a caller can
// build without allocating per name. Borrowed; none holds no name.
class NameSet {
 public:
  NameSet() = default;
  NameSet(const std::set<std::string>* names) : set_(names) {}  // NOLINT: implicit
  explicit NameSet(const std::vector<std::string_view>* sorted) : sorted_(sorted) {}

  bool contains(std::string_view name) const;

 private:
  const std::set<std::string>* set_ = nullptr;
  const std::vector<std::string_view>* sorted_ = nullptr;
};

// What the walk needs to know about the expression's owner. Borrowed.
struct ResolutionContext {
  std::string_view entity_name;
  NameSet dimension_names;
  NameSet measure_names;
  const std::set<std::string>* entity_names = nullptr;
  std::string_view platform_name;
  std::optional<std::string_view> source_table;
  // The field whose expression is walked; absent for a measure filter.
  std::optional<std::string_view> current_field;
};

IdentifierRef classify_unqualified(std::string_view name, const ResolutionContext& context);

// The 0-based position of the date-part argument of a BigQuery date function.
std::optional<size_t> bq_datepart_arg_index(const sqlparser::Function& call);

// Appends every reference found in `expr` to `out` (not cleared first).
void collect_identifiers_from_expr(const sqlparser::Expr& expr, const ResolutionContext& context,
                                   std::vector<IdentifierRef>& out);

}  // namespace quayside::metadata
