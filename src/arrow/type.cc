#include "arrow/type.h"

#include <array>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quayside::arrow {

const char* time_unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return "Second";
    case TimeUnit::Millisecond: return "Millisecond";
    case TimeUnit::Microsecond: return "Microsecond";
    case TimeUnit::Nanosecond: return "Nanosecond";
  }
  return "?";
}

const char* interval_unit_name(IntervalUnit unit) {
  switch (unit) {
    case IntervalUnit::YearMonth: return "YearMonth";
    case IntervalUnit::DayTime: return "DayTime";
    case IntervalUnit::MonthDayNano: return "MonthDayNano";
  }
  return "?";
}

// The one place that fills in a type's private parameters.
struct TypeFactory {
  static std::shared_ptr<DataType> make(TypeId id) { return std::shared_ptr<DataType>(new DataType(id)); }

  static DataTypePtr decimal(TypeId id, int32_t precision, int32_t scale) {
    auto type = make(id);
    type->precision_ = precision;
    type->scale_ = scale;
    return type;
  }

  static DataTypePtr sized(TypeId id, int32_t width, std::vector<FieldPtr> children = {}) {
    auto type = make(id);
    type->width_ = width;
    type->children_ = std::move(children);
    return type;
  }

  static DataTypePtr with_unit(TypeId id, TimeUnit unit, std::optional<std::string> zone = std::nullopt) {
    auto type = make(id);
    type->time_unit_ = unit;
    type->time_zone_ = std::move(zone);
    return type;
  }

  static DataTypePtr interval(IntervalUnit unit) {
    auto type = make(TypeId::Interval);
    type->interval_unit_ = unit;
    return type;
  }

  static DataTypePtr nested(TypeId id, std::vector<FieldPtr> children, bool keys_sorted = false,
                            std::vector<int8_t> type_codes = {}) {
    auto type = make(id);
    type->children_ = std::move(children);
    type->keys_sorted_ = keys_sorted;
    type->type_codes_ = std::move(type_codes);
    return type;
  }
};

namespace {

DataTypePtr singleton(TypeId id) { return TypeFactory::make(id); }

}  // namespace

#define QUAYSIDE_SIMPLE_TYPE(fn, id)                 \
  DataTypePtr fn() {                                 \
    static const DataTypePtr instance = singleton(id); \
    return instance;                                 \
  }

QUAYSIDE_SIMPLE_TYPE(null, TypeId::Null)
QUAYSIDE_SIMPLE_TYPE(boolean, TypeId::Boolean)
QUAYSIDE_SIMPLE_TYPE(int8, TypeId::Int8)
QUAYSIDE_SIMPLE_TYPE(int16, TypeId::Int16)
QUAYSIDE_SIMPLE_TYPE(int32, TypeId::Int32)
QUAYSIDE_SIMPLE_TYPE(int64, TypeId::Int64)
QUAYSIDE_SIMPLE_TYPE(uint8, TypeId::UInt8)
QUAYSIDE_SIMPLE_TYPE(uint16, TypeId::UInt16)
QUAYSIDE_SIMPLE_TYPE(uint32, TypeId::UInt32)
QUAYSIDE_SIMPLE_TYPE(uint64, TypeId::UInt64)
QUAYSIDE_SIMPLE_TYPE(float16, TypeId::Float16)
QUAYSIDE_SIMPLE_TYPE(float32, TypeId::Float32)
QUAYSIDE_SIMPLE_TYPE(float64, TypeId::Float64)
QUAYSIDE_SIMPLE_TYPE(utf8, TypeId::Utf8)
QUAYSIDE_SIMPLE_TYPE(large_utf8, TypeId::LargeUtf8)
QUAYSIDE_SIMPLE_TYPE(binary, TypeId::Binary)
QUAYSIDE_SIMPLE_TYPE(large_binary, TypeId::LargeBinary)
QUAYSIDE_SIMPLE_TYPE(date32, TypeId::Date32)
QUAYSIDE_SIMPLE_TYPE(date64, TypeId::Date64)

#undef QUAYSIDE_SIMPLE_TYPE

DataTypePtr decimal128(int32_t precision, int32_t scale) {
  // Planning derives decimal types for every arithmetic expression, so the
  // usual ones (scale 0 to precision, at most 38 digits) are shared, each
  // precision's row built once.
  constexpr int32_t kMaxPrecision = 38;
  if (precision < 1 || precision > kMaxPrecision || scale < 0 || scale > precision) {
    return TypeFactory::decimal(TypeId::Decimal128, precision, scale);
  }
  static std::array<std::once_flag, kMaxPrecision + 1> built;
  static std::array<std::vector<DataTypePtr>, kMaxPrecision + 1> shared;
  std::call_once(built[precision], [precision] {
    auto& row = shared[precision];
    row.reserve(precision + 1);
    for (int32_t s = 0; s <= precision; ++s) row.push_back(TypeFactory::decimal(TypeId::Decimal128, precision, s));
  });
  return shared[precision][scale];
}
DataTypePtr decimal256(int32_t precision, int32_t scale) {
  return TypeFactory::decimal(TypeId::Decimal256, precision, scale);
}
DataTypePtr fixed_size_binary(int32_t byte_width) { return TypeFactory::sized(TypeId::FixedSizeBinary, byte_width); }

DataTypePtr time32(TimeUnit unit) { return TypeFactory::with_unit(TypeId::Time32, unit); }
DataTypePtr time64(TimeUnit unit) { return TypeFactory::with_unit(TypeId::Time64, unit); }
DataTypePtr timestamp(TimeUnit unit, std::optional<std::string> time_zone) {
  return TypeFactory::with_unit(TypeId::Timestamp, unit, std::move(time_zone));
}
DataTypePtr duration(TimeUnit unit) { return TypeFactory::with_unit(TypeId::Duration, unit); }
DataTypePtr interval(IntervalUnit unit) {
  static const DataTypePtr year_month = TypeFactory::interval(IntervalUnit::YearMonth);
  static const DataTypePtr day_time = TypeFactory::interval(IntervalUnit::DayTime);
  static const DataTypePtr month_day_nano = TypeFactory::interval(IntervalUnit::MonthDayNano);
  switch (unit) {
    case IntervalUnit::YearMonth: return year_month;
    case IntervalUnit::DayTime: return day_time;
    case IntervalUnit::MonthDayNano: return month_day_nano;
  }
  return TypeFactory::interval(unit);
}

DataTypePtr list(FieldPtr item) { return TypeFactory::nested(TypeId::List, {std::move(item)}); }
DataTypePtr list(DataTypePtr item_type) { return list(field("item", std::move(item_type), true)); }
DataTypePtr large_list(FieldPtr item) { return TypeFactory::nested(TypeId::LargeList, {std::move(item)}); }
DataTypePtr fixed_size_list(FieldPtr item, int32_t size) {
  return TypeFactory::sized(TypeId::FixedSizeList, size, {std::move(item)});
}
DataTypePtr struct_(std::vector<FieldPtr> fields) { return TypeFactory::nested(TypeId::Struct, std::move(fields)); }

DataTypePtr map(DataTypePtr key_type, DataTypePtr item_type, bool keys_sorted) {
  auto entries = field("entries", struct_({field("key", std::move(key_type), false), field("value", std::move(item_type), true)}),
                       false);
  return map(std::move(entries), keys_sorted);
}

DataTypePtr map(FieldPtr entries, bool keys_sorted) {
  return TypeFactory::nested(TypeId::Map, {std::move(entries)}, keys_sorted);
}

namespace {

DataTypePtr union_type(TypeId id, std::vector<FieldPtr> fields, std::vector<int8_t> type_codes) {
  if (type_codes.size() != fields.size()) {
    throw std::invalid_argument("union type: one type code per member is required");
  }
  return TypeFactory::nested(id, std::move(fields), false, std::move(type_codes));
}

}  // namespace

DataTypePtr dense_union(std::vector<FieldPtr> fields, std::vector<int8_t> type_codes) {
  return union_type(TypeId::DenseUnion, std::move(fields), std::move(type_codes));
}
DataTypePtr sparse_union(std::vector<FieldPtr> fields, std::vector<int8_t> type_codes) {
  return union_type(TypeId::SparseUnion, std::move(fields), std::move(type_codes));
}

bool DataType::is_integer() const { return is_signed_integer() || is_unsigned_integer(); }

bool DataType::is_signed_integer() const {
  return id_ == TypeId::Int8 || id_ == TypeId::Int16 || id_ == TypeId::Int32 || id_ == TypeId::Int64;
}

bool DataType::is_unsigned_integer() const {
  return id_ == TypeId::UInt8 || id_ == TypeId::UInt16 || id_ == TypeId::UInt32 || id_ == TypeId::UInt64;
}

bool DataType::is_floating() const {
  return id_ == TypeId::Float16 || id_ == TypeId::Float32 || id_ == TypeId::Float64;
}

bool DataType::is_decimal() const { return id_ == TypeId::Decimal128 || id_ == TypeId::Decimal256; }

bool DataType::is_temporal() const {
  switch (id_) {
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::Interval:
      return true;
    default:
      return false;
  }
}

bool DataType::is_nested() const {
  switch (id_) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::Struct:
    case TypeId::Map:
    case TypeId::DenseUnion:
    case TypeId::SparseUnion:
      return true;
    default:
      return false;
  }
}

int DataType::bit_width() const {
  switch (id_) {
    case TypeId::Boolean: return 1;
    case TypeId::Int8:
    case TypeId::UInt8: return 8;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16: return 16;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
    case TypeId::Date32:
    case TypeId::Time32: return 32;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration: return 64;
    case TypeId::Interval:
      switch (interval_unit_) {
        case IntervalUnit::YearMonth: return 32;
        case IntervalUnit::DayTime: return 64;
        case IntervalUnit::MonthDayNano: return 128;
      }
      return 0;
    case TypeId::Decimal128: return 128;
    case TypeId::Decimal256: return 256;
    case TypeId::FixedSizeBinary: return width_ * 8;
    default: return 0;
  }
}

bool DataType::equals(const DataType& other) const {
  if (this == &other) return true;
  if (id_ != other.id_ || precision_ != other.precision_ || scale_ != other.scale_ || width_ != other.width_ ||
      keys_sorted_ != other.keys_sorted_ || type_codes_ != other.type_codes_ ||
      children_.size() != other.children_.size()) {
    return false;
  }
  switch (id_) {
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration:
      if (time_unit_ != other.time_unit_) return false;
      break;
    case TypeId::Timestamp:
      if (time_unit_ != other.time_unit_ || time_zone_ != other.time_zone_) return false;
      break;
    case TypeId::Interval:
      if (interval_unit_ != other.interval_unit_) return false;
      break;
    default:
      break;
  }
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i]->equals(*other.children_[i])) return false;
  }
  return true;
}

bool same_type(const DataTypePtr& a, const DataTypePtr& b) {
  if (!a || !b) return a == b;
  return a->equals(*b);
}

namespace {

std::string fields_text(const std::vector<FieldPtr>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i]->to_string();
  }
  return out;
}

}  // namespace

std::string DataType::to_string() const {
  switch (id_) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::Int16: return "Int16";
    case TypeId::Int32: return "Int32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt8: return "UInt8";
    case TypeId::UInt16: return "UInt16";
    case TypeId::UInt32: return "UInt32";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Decimal128:
      return "Decimal128(" + std::to_string(precision_) + ", " + std::to_string(scale_) + ")";
    case TypeId::Decimal256:
      return "Decimal256(" + std::to_string(precision_) + ", " + std::to_string(scale_) + ")";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Binary: return "Binary";
    case TypeId::LargeBinary: return "LargeBinary";
    case TypeId::FixedSizeBinary: return "FixedSizeBinary(" + std::to_string(width_) + ")";
    case TypeId::Date32: return "Date32";
    case TypeId::Date64: return "Date64";
    case TypeId::Time32: return std::string("Time32(") + time_unit_name(time_unit_) + ")";
    case TypeId::Time64: return std::string("Time64(") + time_unit_name(time_unit_) + ")";
    case TypeId::Timestamp:
      return std::string("Timestamp(") + time_unit_name(time_unit_) + ", " +
             (time_zone_ ? "Some(\"" + *time_zone_ + "\")" : std::string("None")) + ")";
    case TypeId::Duration: return std::string("Duration(") + time_unit_name(time_unit_) + ")";
    case TypeId::Interval: return std::string("Interval(") + interval_unit_name(interval_unit_) + ")";
    case TypeId::List: return "List(" + fields_text(children_) + ")";
    case TypeId::LargeList: return "LargeList(" + fields_text(children_) + ")";
    case TypeId::FixedSizeList:
      return "FixedSizeList(" + fields_text(children_) + ", " + std::to_string(width_) + ")";
    case TypeId::Struct: return "Struct(" + fields_text(children_) + ")";
    case TypeId::Map:
      return "Map(" + fields_text(children_) + ", " + (keys_sorted_ ? "true" : "false") + ")";
    case TypeId::DenseUnion:
    case TypeId::SparseUnion: {
      std::string out = id_ == TypeId::DenseUnion ? "Union(Dense, [" : "Union(Sparse, [";
      for (size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + std::to_string(type_codes_[i]) + ", " + children_[i]->to_string() + ")";
      }
      return out + "])";
    }
  }
  return "?";
}

FieldPtr field(std::string name, DataTypePtr type, bool nullable, Metadata metadata) {
  return std::make_shared<const Field>(std::move(name), std::move(type), nullable, std::move(metadata));
}

FieldPtr Field::with_name(std::string name) const { return field(std::move(name), type_, nullable_, metadata_); }
FieldPtr Field::with_type(DataTypePtr type) const { return field(name_, std::move(type), nullable_, metadata_); }
FieldPtr Field::with_nullable(bool nullable) const { return field(name_, type_, nullable, metadata_); }
FieldPtr Field::with_metadata(Metadata metadata) const { return field(name_, type_, nullable_, std::move(metadata)); }

bool Field::equals(const Field& other) const {
  return name_ == other.name_ && nullable_ == other.nullable_ && metadata_ == other.metadata_ &&
         same_type(type_, other.type_);
}

std::string Field::to_string() const {
  std::string out = "Field { name: \"" + name_ + "\", data_type: " + (type_ ? type_->to_string() : "?") +
                    ", nullable: " + (nullable_ ? "true" : "false");
  if (!metadata_.empty()) {
    out += ", metadata: {";
    bool first = true;
    for (const auto& [key, value] : metadata_) {
      if (!first) out += ", ";
      first = false;
      out += "\"" + key + "\": \"" + value + "\"";
    }
    out += "}";
  }
  return out + " }";
}

std::optional<size_t> Schema::index_of(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->name() == name) return i;
  }
  return std::nullopt;
}

SchemaPtr Schema::with_metadata(Metadata metadata) const { return schema(fields_, std::move(metadata)); }

bool Schema::equals(const Schema& other) const {
  if (fields_.size() != other.fields_.size() || metadata_ != other.metadata_) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!fields_[i]->equals(*other.fields_[i])) return false;
  }
  return true;
}

std::string Schema::to_string() const { return "Schema { fields: [" + fields_text(fields_) + "] }"; }

SchemaPtr schema(std::vector<FieldPtr> fields, Metadata metadata) {
  return std::make_shared<const Schema>(std::move(fields), std::move(metadata));
}

}  // namespace quayside::arrow
