#pragma once

// Names of tables and columns as a plan refers to them: a table reference
// of one, two or three parts (table; schema.table; catalog.schema.table),
// and a column with an optional table reference as its qualifier.

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hearth/node_pool.h"

namespace quayside::hearth {

class TableReference {
 public:
  static TableReference bare(std::string table) { return TableReference({std::nullopt, std::nullopt, std::move(table)}); }
  static TableReference partial(std::string schema, std::string table) {
    return TableReference({std::nullopt, std::move(schema), std::move(table)});
  }
  static TableReference full(std::string catalog, std::string schema, std::string table) {
    return TableReference({std::move(catalog), std::move(schema), std::move(table)});
  }
  // Splits "a.b.c" on dots outside double quotes. Quoted parts keep their
  // text ("" inside quotes is one quote); unquoted parts are taken as
  // written. More than three parts keep the whole text as a bare name.
  static TableReference parse(std::string_view text);

  const std::string& table() const { return parts_->table; }
  const std::optional<std::string>& schema() const { return parts_->schema; }
  const std::optional<std::string>& catalog() const { return parts_->catalog; }
  bool is_bare() const { return !parts_->schema; }
  bool is_full() const { return parts_->catalog.has_value(); }

  // Parts present, outermost first.
  std::vector<std::string> parts() const;

  // True when every part that both references have is equal: "orders"
  // resolves against "main.orders" and vice versa.
  bool resolves_to(const TableReference& other) const;

  // "catalog.schema.table" with parts as written.
  std::string to_string() const;
  // Same, with every part that is not a plain lower-case identifier quoted.
  std::string to_quoted_string() const;

  bool operator==(const TableReference& other) const {
    return parts_ == other.parts_ || *parts_ == *other.parts_;
  }
  std::strong_ordering operator<=>(const TableReference& other) const {
    if (parts_ == other.parts_) return std::strong_ordering::equal;
    return *parts_ <=> *other.parts_;
  }

 private:
  // Every field of a schema and every column carries its qualifier, and
  // plans copy them constantly: the parts are immutable and shared, so a
  // copy costs a reference count instead of up to three string copies.
  struct Parts {
    std::optional<std::string> catalog;
    std::optional<std::string> schema;
    std::string table;
    bool operator==(const Parts&) const = default;
    std::strong_ordering operator<=>(const Parts&) const = default;
  };
  explicit TableReference(Parts parts)
      : parts_(std::allocate_shared<const Parts>(NodeAllocator<Parts>(), std::move(parts))) {}

  std::shared_ptr<const Parts> parts_;
};

// Quotes an identifier with double quotes unless it is a plain lower-case
// identifier ([a-z_][a-z0-9_]*).
std::string quote_identifier(std::string_view name);

class Column {
 public:
  Column() = default;
  explicit Column(std::string name) : name_(std::move(name)) {}
  Column(std::optional<TableReference> relation, std::string name)
      : relation_(std::move(relation)), name_(std::move(name)) {}

  // "t.a" -> relation t, name a; "a" -> unqualified a. The last dot-part is
  // the name; up to three parts before it form the relation.
  static Column from_qualified_name(std::string_view text);

  const std::optional<TableReference>& relation() const { return relation_; }
  const std::string& name() const { return name_; }
  Column with_relation(std::optional<TableReference> relation) const { return Column(std::move(relation), name_); }

  // "t.a" or "a".
  std::string flat_name() const;
  std::string to_string() const { return flat_name(); }

  bool operator==(const Column&) const = default;
  auto operator<=>(const Column&) const = default;

 private:
  std::optional<TableReference> relation_;
  std::string name_;
};

}  // namespace quayside::hearth
