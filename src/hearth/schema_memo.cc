#include "hearth/schema_memo.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace quayside::hearth::schema_memo {

namespace {

// The last kEntries answers, replaced in turn. A lookup compares keys in
// place (a pointer or two, and for tables the qualifier), which costs a
// fraction of deriving even a narrow schema.
template <typename Key>
class Recent {
 public:
  static constexpr size_t kEntries = 8;

  template <typename Matches>
  QualifiedSchemaPtr find(const Matches& matches) const {
    for (const auto& e : entries_) {
      if (e.schema && matches(e.key)) return e.schema;
    }
    return nullptr;
  }

  void keep(Key key, QualifiedSchemaPtr schema) {
    entries_[next_] = Entry{std::move(key), std::move(schema)};
    next_ = (next_ + 1) % kEntries;
  }

 private:
  struct Entry {
    Key key;
    QualifiedSchemaPtr schema;
  };
  std::array<Entry, kEntries> entries_{};
  size_t next_ = 0;
};

struct TableKey {
  arrow::SchemaPtr source;
  std::optional<TableReference> table;
};

struct JoinKey {
  QualifiedSchemaPtr left;
  QualifiedSchemaPtr right;
};

}  // namespace

Result<QualifiedSchemaPtr> table_schema(const arrow::SchemaPtr& source, const TableReference& table) {
  thread_local Recent<TableKey> recent;
  if (auto found = recent.find([&](const TableKey& k) { return k.source == source && *k.table == table; })) {
    return found;
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto schema, QualifiedSchema::from_arrow(source, table));
  recent.keep(TableKey{source, table}, schema);
  return schema;
}

Result<QualifiedSchemaPtr> joined(const QualifiedSchemaPtr& left, const QualifiedSchemaPtr& right) {
  thread_local Recent<JoinKey> recent;
  if (auto found = recent.find([&](const JoinKey& k) { return k.left == left && k.right == right; })) return found;
  QUAYSIDE_ASSIGN_OR_RETURN(auto schema, left->join(*right));
  recent.keep(JoinKey{left, right}, schema);
  return schema;
}

}  // namespace quayside::hearth::schema_memo
