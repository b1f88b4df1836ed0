#pragma once

// The schema of a plan node: Arrow fields, each with an optional table
// reference that qualifies it, plus schema metadata. Columns are resolved
// against it by qualified or unqualified name.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow/type.h"
#include "hearth/error.h"
#include "hearth/table_reference.h"
#include "util/block_pool.h"

namespace quayside::hearth {

using arrow::FieldPtr;
using arrow::Metadata;
using arrow::SchemaPtr;

class QualifiedSchema;
using QualifiedSchemaPtr = std::shared_ptr<const QualifiedSchema>;

struct QualifiedField {
  std::optional<TableReference> qualifier;
  FieldPtr field;

  Column column() const { return Column(qualifier, field->name()); }
  std::string qualified_name() const;
  bool operator==(const QualifiedField& other) const;
};

// Per field of a schema: a hash of its name, and of (qualifier, name) for
// the duplicate check.
struct QualifiedFieldHash {
  uint64_t name;
  uint64_t key;
};

}  // namespace quayside::hearth

// Every plan node derives a schema, and joins copy their inputs' fields:
// the field and hash arrays come from the per-thread block lists.
QUAYSIDE_POOLED_ARRAYS(quayside::hearth::QualifiedField)
QUAYSIDE_POOLED_ARRAYS(quayside::hearth::QualifiedFieldHash)

namespace quayside::hearth {

class QualifiedSchema {
 public:
  // Fails with a schema error when a qualified name or an unqualified name
  // occurs twice.
  static Result<QualifiedSchemaPtr> make(std::vector<QualifiedField> fields, Metadata metadata = {});
  // Every field of an Arrow schema under one qualifier (or none).
  static Result<QualifiedSchemaPtr> from_arrow(const SchemaPtr& schema,
                                               const std::optional<TableReference>& qualifier = std::nullopt);
  static QualifiedSchemaPtr empty();

  const std::vector<QualifiedField>& fields() const { return fields_; }
  size_t size() const { return fields_.size(); }
  const QualifiedField& at(size_t i) const { return fields_.at(i); }
  const FieldPtr& field(size_t i) const { return fields_.at(i).field; }
  const std::optional<TableReference>& qualifier(size_t i) const { return fields_.at(i).qualifier; }
  const Metadata& metadata() const { return metadata_; }
  std::vector<Column> columns() const;

  // The Arrow schema of the fields and metadata (qualifiers dropped).
  SchemaPtr arrow_schema() const;

  // Resolution. A qualified column matches fields whose qualifier resolves
  // to its relation; an unqualified one matches by name, preferring the one
  // unqualified field when several fields share the name.
  // Errors: FieldNotFound, AmbiguousReference (schema errors).
  Result<size_t> index_of_column(const Column& column) const;
  std::optional<size_t> maybe_index_of_column(const Column& column) const;
  bool has_column(const Column& column) const { return maybe_index_of_column(column).has_value(); }
  Result<QualifiedField> field_of_column(const Column& column) const;
  // The field a column written "table.name" resolves to when exactly one
  // field has that name under a qualifier whose table part is `table`;
  // none otherwise (then `index_of_column` tells why).
  std::optional<size_t> unique_index_in_table(std::string_view table, std::string_view name) const;
  // Every field with this name, qualified or not.
  std::vector<size_t> indices_with_unqualified_name(const std::string& name) const;

  // Fields of this schema followed by the other's; duplicates are errors.
  Result<QualifiedSchemaPtr> join(const QualifiedSchema& other) const;
  // Same fields under a new qualifier (a table alias).
  Result<QualifiedSchemaPtr> with_qualifier(const TableReference& qualifier) const;
  QualifiedSchemaPtr with_metadata(Metadata metadata) const;

  // Fields, qualifiers and metadata equal.
  bool equals(const QualifiedSchema& other) const;
  // Same column names and types, in order (for union inputs and rewrites).
  bool logically_equivalent_names_and_types(const QualifiedSchema& other) const;

  // "[t.a:Int64;N, b:Utf8]" with ";N" for nullable fields.
  std::string to_string() const;

 private:
  using FieldHash = QualifiedFieldHash;
  // Schemas are built only here; the key lets these build the schema and
  // its reference count in one allocation.
  struct Key {
    explicit Key() = default;
  };
  static QualifiedSchemaPtr create(std::vector<QualifiedField> fields, Metadata metadata,
                                   std::vector<FieldHash> hashes);

 public:
  QualifiedSchema(Key, std::vector<QualifiedField> fields, Metadata metadata, std::vector<FieldHash> hashes)
      : fields_(std::move(fields)),
        metadata_(std::move(metadata)),
        hashes_(std::move(hashes)),
        name_slots_(name_slots_for(hashes_)) {}

 private:
  // Whether two fields share a key hash (then the exact check runs).
  static bool repeats_a_key(const std::vector<FieldHash>& hashes);
  // Checks for duplicate names given each field's hashes, then builds.
  static Result<QualifiedSchemaPtr> make_hashed(std::vector<QualifiedField> fields, Metadata metadata,
                                                std::vector<FieldHash> hashes);
  // The index of the column's field, or a marker past every index for "not
  // found" and "ambiguous".
  size_t find_column(const Column& column) const;
  // Calls `f` with the index of every field whose name hash is `wanted`, in
  // field order.
  template <typename F>
  void each_with_name_hash(uint64_t wanted, F&& f) const;
  // The open-addressing table of a wide schema's field positions by name
  // hash (empty for narrow schemas, which a scan of the hashes serves).
  static std::vector<uint32_t> name_slots_for(const std::vector<FieldHash>& hashes);

  std::vector<QualifiedField> fields_;
  Metadata metadata_;
  // Kept so that joining schemas does not hash every field again, and so
  // that resolving a column compares names only where the hashes match.
  std::vector<FieldHash> hashes_;
  // Wide schemas (joins carry tens of fields) are searched for every column
  // reference typed or written against them: slots hold a field index + 1,
  // 0 when empty, placed by name hash with linear probing.
  std::vector<uint32_t> name_slots_;
};

HearthError field_not_found(const Column& column, const QualifiedSchema& schema);

}  // namespace quayside::hearth
