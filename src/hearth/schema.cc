#include "hearth/schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <functional>
#include <string_view>

#include "util/block_pool.h"

namespace quayside::hearth {

using util::block_pool::PoolAllocator;

std::string QualifiedField::qualified_name() const {
  return qualifier ? qualifier->to_string() + "." + field->name() : field->name();
}

bool QualifiedField::operator==(const QualifiedField& other) const {
  return qualifier == other.qualifier && (field == other.field || field->equals(*other.field));
}

namespace {

// Names are short (a column or table name): eight bytes at a time with a
// multiply-and-shift mix costs a fraction of the library's string hash,
// and a rare collision only costs an exact comparison.
uint64_t name_hash(std::string_view name) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  uint64_t h = name.size() * kMul;
  const char* p = name.data();
  const size_t size = name.size();
  size_t n = size;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  // The last bytes by overlapping loads instead of one at a time; together
  // with the length they still tell any two names apart.
  uint64_t tail = 0;
  if (n > 0 && size >= 8) {
    std::memcpy(&tail, name.data() + size - 8, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    tail = (static_cast<uint64_t>(a) << 32) | b;
  } else if (n > 0) {
    auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
    tail = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
  }
  h = (h ^ tail) * 0xff51afd7ed558ccdULL;
  h ^= h >> 32;
  return h;
}

// A field's key for the duplicate check is hashed without building the
// joined qualifier text: the name and the qualifier text's last dot-part
// (equal texts have equal last parts). The exact check runs on a hit.
uint64_t qualifier_hash(const TableReference& qualifier) {
  std::string_view table = qualifier.table();
  if (auto dot = table.rfind('.'); dot != std::string_view::npos) table = table.substr(dot + 1);
  return name_hash(table);
}

uint64_t key_hash(uint64_t name, const uint64_t* qualifier) {
  if (!qualifier) return ~name;
  return name ^ (*qualifier + 0x9e3779b97f4a7c15ULL + (name << 6) + (name >> 2));
}

// The first field whose key repeats an earlier one, by the exact rule:
// qualified fields collide on (qualifier text, name), unqualified ones on
// the name.
Status check_duplicates_exactly(const std::vector<QualifiedField>& fields) {
  std::set<std::pair<std::string, std::string>> qualified;
  std::set<std::string> unqualified;
  for (const auto& f : fields) {
    if (f.qualifier) {
      if (!qualified.emplace(f.qualifier->to_string(), f.field->name()).second) {
        return Err(HearthError::schema(
            SchemaErrorKind::DuplicateQualifiedField,
            fmt::format("Schema contains duplicate qualified field name {}", f.qualified_name())));
      }
    } else if (!unqualified.insert(f.field->name()).second) {
      return Err(HearthError::schema(
          SchemaErrorKind::DuplicateUnqualifiedField,
          fmt::format("Schema contains duplicate unqualified field name {}", f.field->name())));
    }
  }
  return Unit{};
}

}  // namespace

QualifiedSchemaPtr QualifiedSchema::create(std::vector<QualifiedField> fields, Metadata metadata,
                                           std::vector<FieldHash> hashes) {
  return std::allocate_shared<const QualifiedSchema>(PoolAllocator<QualifiedSchema>(), Key{}, std::move(fields),
                                                     std::move(metadata), std::move(hashes));
}

Result<QualifiedSchemaPtr> QualifiedSchema::make(std::vector<QualifiedField> fields, Metadata metadata) {
  std::vector<FieldHash> hashes;
  hashes.reserve(fields.size());
  // Fields come in runs under one qualifier: hash each qualifier once.
  const TableReference* last = nullptr;
  uint64_t last_hash = 0;
  for (const auto& f : fields) {
    uint64_t name = name_hash(f.field->name());
    if (f.qualifier && !(last && *last == *f.qualifier)) {
      last = &*f.qualifier;
      last_hash = qualifier_hash(*last);
    }
    hashes.push_back({name, key_hash(name, f.qualifier ? &last_hash : nullptr)});
  }
  return make_hashed(std::move(fields), std::move(metadata), std::move(hashes));
}

bool QualifiedSchema::repeats_a_key(const std::vector<FieldHash>& hashes) {
  // An open-addressing set on the stack, at most half full: one probe or
  // two per field, where sorting the keys cost several comparisons each.
  // A zero key (which marks an empty slot) and schemas too wide for the
  // table take the sort.
  constexpr size_t kSlots = 256;
  if (hashes.size() <= kSlots / 2) {
    uint64_t slots[kSlots];
    size_t size = 16;
    while (size < 2 * hashes.size()) size *= 2;
    std::fill(slots, slots + size, 0);
    const int shift = 64 - std::countr_zero(size);
    bool zero = false;
    for (const auto& h : hashes) {
      if (h.key == 0) {
        zero = true;
        break;
      }
      size_t i = static_cast<size_t>((h.key * 0x9e3779b97f4a7c15ULL) >> shift);
      while (slots[i] != 0) {
        if (slots[i] == h.key) return true;
        i = (i + 1) & (size - 1);
      }
      slots[i] = h.key;
    }
    if (!zero) return false;
  }
  std::vector<uint64_t> sorted;
  sorted.reserve(hashes.size());
  for (const auto& h : hashes) sorted.push_back(h.key);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

Result<QualifiedSchemaPtr> QualifiedSchema::make_hashed(std::vector<QualifiedField> fields, Metadata metadata,
                                                        std::vector<FieldHash> hashes) {
  // Schemas are built for every plan node, so the common case (no
  // duplicates) avoids allocating strings: sort key hashes and only fall
  // back to the exact check when two hashes meet.
  if (fields.size() > 1 && repeats_a_key(hashes)) QUAYSIDE_TRY(check_duplicates_exactly(fields));
  return create(std::move(fields), std::move(metadata), std::move(hashes));
}

Result<QualifiedSchemaPtr> QualifiedSchema::from_arrow(const SchemaPtr& schema,
                                                       const std::optional<TableReference>& qualifier) {
  std::vector<QualifiedField> fields;
  fields.reserve(schema->num_fields());
  for (const auto& f : schema->fields()) fields.push_back({qualifier, f});
  return make(std::move(fields), schema->metadata());
}

QualifiedSchemaPtr QualifiedSchema::empty() {
  static const QualifiedSchemaPtr kEmpty = create({}, {}, {});
  return kEmpty;
}

std::vector<Column> QualifiedSchema::columns() const {
  std::vector<Column> out;
  out.reserve(fields_.size());
  for (const auto& f : fields_) out.push_back(f.column());
  return out;
}

SchemaPtr QualifiedSchema::arrow_schema() const {
  std::vector<FieldPtr> fields;
  fields.reserve(fields_.size());
  for (const auto& f : fields_) fields.push_back(f.field);
  return arrow::schema(std::move(fields), metadata_);
}

HearthError field_not_found(const Column& column, const QualifiedSchema& schema) {
  std::string valid;
  for (const auto& f : schema.fields()) {
    if (!valid.empty()) valid += ", ";
    valid += f.qualified_name();
  }
  if (valid.empty()) {
    return HearthError::schema(SchemaErrorKind::FieldNotFound,
                               fmt::format("No field named {}.", column.flat_name()));
  }
  return HearthError::schema(SchemaErrorKind::FieldNotFound,
                             fmt::format("No field named {}. Valid fields are {}.", column.flat_name(), valid));
}

namespace {
constexpr size_t kNotFound = static_cast<size_t>(-1);
constexpr size_t kAmbiguous = static_cast<size_t>(-2);
}  // namespace

Result<size_t> QualifiedSchema::index_of_column(const Column& column) const {
  size_t i = find_column(column);
  if (i == kNotFound) return Err(field_not_found(column, *this));
  if (i == kAmbiguous) {
    return Err(HearthError::schema(SchemaErrorKind::AmbiguousReference,
                                   fmt::format("Ambiguous reference to unqualified field {}", column.flat_name())));
  }
  return i;
}

namespace {
// Narrower schemas are scanned: a table would cost more to build than the
// scans it saves.
constexpr size_t kIndexedWidth = 16;

size_t name_slot(uint64_t name_hash, size_t mask) {
  return static_cast<size_t>((name_hash * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
}
}  // namespace

std::vector<uint32_t> QualifiedSchema::name_slots_for(const std::vector<FieldHash>& hashes) {
  if (hashes.size() < kIndexedWidth || hashes.size() >= UINT32_MAX / 4) return {};
  size_t size = 32;
  while (size < 2 * hashes.size()) size *= 2;
  std::vector<uint32_t> slots(size, 0);
  const size_t mask = size - 1;
  // In field order, so the fields of one name hash lie along its probe
  // sequence in field order too.
  for (size_t i = 0; i < hashes.size(); ++i) {
    size_t s = name_slot(hashes[i].name, mask);
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = static_cast<uint32_t>(i + 1);
  }
  return slots;
}

template <typename F>
void QualifiedSchema::each_with_name_hash(uint64_t wanted, F&& f) const {
  if (!name_slots_.empty()) {
    const size_t mask = name_slots_.size() - 1;
    for (size_t s = name_slot(wanted, mask); name_slots_[s] != 0; s = (s + 1) & mask) {
      const size_t i = name_slots_[s] - 1;
      if (hashes_[i].name == wanted) f(i);
    }
    return;
  }
  // Four fields per test: matches are rare.
  const size_t n = hashes_.size();
  size_t i = 0;
  while (i < n) {
    for (; i + 4 <= n; i += 4) {
      if (hashes_[i].name == wanted || hashes_[i + 1].name == wanted || hashes_[i + 2].name == wanted ||
          hashes_[i + 3].name == wanted) {
        break;
      }
    }
    for (; i < n && hashes_[i].name != wanted; ++i) {
    }
    if (i < n) f(i++);
  }
}

size_t QualifiedSchema::find_column(const Column& column) const {
  // Every column reference of every expression resolves here, so matches
  // are counted rather than collected, and names are compared only where
  // their hashes agree.
  size_t count = 0;
  size_t first = 0;
  const uint64_t wanted = name_hash(column.name());
  if (column.relation()) {
    const TableReference& relation = *column.relation();
    each_with_name_hash(wanted, [&](size_t i) {
      const auto& f = fields_[i];
      if (f.qualifier && f.field->name() == column.name() && relation.resolves_to(*f.qualifier)) {
        if (count++ == 0) first = i;
      }
    });
    if (count == 0) {
      // A derived column may carry a dotted name, e.g. "t.a" of an
      // unqualified projection of a qualified expression.
      const std::string flat = column.flat_name();
      size_t found = kNotFound;
      each_with_name_hash(name_hash(flat), [&](size_t i) {
        if (found == kNotFound && !fields_[i].qualifier && fields_[i].field->name() == flat) found = i;
      });
      if (found != kNotFound) return found;
    }
  } else {
    size_t bare_count = 0;
    size_t bare_first = 0;
    each_with_name_hash(wanted, [&](size_t i) {
      if (fields_[i].field->name() != column.name()) return;
      if (count++ == 0) first = i;
      if (!fields_[i].qualifier && bare_count++ == 0) bare_first = i;
    });
    if (count > 1 && bare_count == 1) return bare_first;
  }
  if (count == 0) return kNotFound;
  if (count > 1) return kAmbiguous;
  return first;
}

std::optional<size_t> QualifiedSchema::unique_index_in_table(std::string_view table, std::string_view name) const {
  size_t count = 0;
  size_t first = 0;
  each_with_name_hash(name_hash(name), [&](size_t i) {
    const auto& f = fields_[i];
    if (f.qualifier && f.field->name() == name && f.qualifier->table() == table && count++ == 0) first = i;
  });
  if (count != 1) return std::nullopt;
  return first;
}

std::optional<size_t> QualifiedSchema::maybe_index_of_column(const Column& column) const {
  // Misses are common here (scopes are searched in turn): no error text.
  size_t i = find_column(column);
  if (i == kNotFound || i == kAmbiguous) return std::nullopt;
  return i;
}

Result<QualifiedField> QualifiedSchema::field_of_column(const Column& column) const {
  QUAYSIDE_ASSIGN_OR_RETURN(size_t i, index_of_column(column));
  return fields_[i];
}

std::vector<size_t> QualifiedSchema::indices_with_unqualified_name(const std::string& name) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].field->name() == name) out.push_back(i);
  }
  return out;
}

Result<QualifiedSchemaPtr> QualifiedSchema::join(const QualifiedSchema& other) const {
  std::vector<QualifiedField> fields;
  fields.reserve(fields_.size() + other.fields_.size());
  fields.insert(fields.end(), fields_.begin(), fields_.end());
  fields.insert(fields.end(), other.fields_.begin(), other.fields_.end());
  std::vector<FieldHash> hashes;
  hashes.reserve(fields.size());
  hashes.insert(hashes.end(), hashes_.begin(), hashes_.end());
  hashes.insert(hashes.end(), other.hashes_.begin(), other.hashes_.end());
  Metadata metadata = metadata_;
  metadata.insert(other.metadata_.begin(), other.metadata_.end());
  return make_hashed(std::move(fields), std::move(metadata), std::move(hashes));
}

Result<QualifiedSchemaPtr> QualifiedSchema::with_qualifier(const TableReference& qualifier) const {
  // The names keep their hashes; only the qualifier part of the keys changes.
  const uint64_t q = qualifier_hash(qualifier);
  std::vector<QualifiedField> fields;
  std::vector<FieldHash> hashes;
  fields.reserve(fields_.size());
  hashes.reserve(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    fields.push_back({qualifier, fields_[i].field});
    hashes.push_back({hashes_[i].name, key_hash(hashes_[i].name, &q)});
  }
  return make_hashed(std::move(fields), metadata_, std::move(hashes));
}

QualifiedSchemaPtr QualifiedSchema::with_metadata(Metadata metadata) const {
  return create(fields_, std::move(metadata), hashes_);
}

bool QualifiedSchema::equals(const QualifiedSchema& other) const {
  return this == &other || (fields_ == other.fields_ && metadata_ == other.metadata_);
}

bool QualifiedSchema::logically_equivalent_names_and_types(const QualifiedSchema& other) const {
  if (fields_.size() != other.fields_.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].field->name() != other.fields_[i].field->name() ||
        !fields_[i].field->type()->equals(*other.fields_[i].field->type())) {
      return false;
    }
  }
  return true;
}

std::string QualifiedSchema::to_string() const {
  std::string out = "[";
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += ", ";
    out += fields_[i].qualified_name() + ":" + fields_[i].field->type()->to_string();
    if (fields_[i].field->nullable()) out += ";N";
  }
  return out + "]";
}

}  // namespace quayside::hearth
