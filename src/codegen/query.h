#pragma once

// The structured query that semantic SQL is generated from: a plain owned
// copy of what the client sent. Names and values are kept exactly as sent;
// the conversion from the wire only refuses shapes that leave a filter or an
// order item without the parts the generator needs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codegen_service.pb.h"
#include "util/result.h"

namespace quayside::codegen {

namespace wire = ::com::quorvane::semanticlayer::codegen;

struct SelectField {
  std::string entity;
  std::string field;
  std::optional<std::string> alias;  // a present empty alias stays present
  bool operator==(const SelectField&) const = default;
};

struct Field {
  std::string entity;
  std::string field;
  bool operator==(const Field&) const = default;
};

struct Limit {
  std::optional<uint64_t> skip;
  std::optional<uint64_t> fetch;
  bool operator==(const Limit&) const = default;
};

// Twenty operators; the order is the model's, which lists IsNotNull before
// IsNull (the wire numbers them the other way round).
enum class OperatorKind : uint8_t {
  Equals,
  NotEquals,
  Contains,
  NotContains,
  StartsWith,
  NotStartsWith,
  EndsWith,
  NotEndsWith,
  GreaterThan,
  GreaterThanOrEqual,
  LessThan,
  LessThanOrEqual,
  InDateRange,
  NotInDateRange,
  BeforeDate,
  AfterDate,
  AfterOrOnDate,
  BeforeOrOnDate,
  IsNotNull,
  IsNull,
};

enum class OperatorPayload : uint8_t { List, Single, None };
OperatorPayload payload_of(OperatorKind kind);

struct FilterOperator {
  OperatorKind kind = OperatorKind::IsNull;
  // For list operators: the values; for single-valued ones: exactly one
  // value; for the null tests: empty.
  std::vector<std::string> values;

  static FilterOperator list(OperatorKind kind, std::vector<std::string> values);
  static FilterOperator single(OperatorKind kind, std::string value);
  static FilterOperator none(OperatorKind kind);
  bool operator==(const FilterOperator&) const = default;
};

struct FilterItem;

struct Condition {
  Field field;
  FilterOperator op;
  bool operator==(const Condition&) const;
};
struct AndGroup {
  std::vector<FilterItem> items;
  bool operator==(const AndGroup&) const;
};
struct OrGroup {
  std::vector<FilterItem> items;
  bool operator==(const OrGroup&) const;
};

struct FilterItem {
  std::variant<Condition, AndGroup, OrGroup> value;
  bool operator==(const FilterItem&) const = default;
};

struct OrderByItem {
  std::string entity;
  std::string field;
  bool descending = false;
  bool operator==(const OrderByItem&) const = default;
};

struct Query {
  std::vector<SelectField> dimensions;
  std::vector<SelectField> measures;
  std::vector<FilterItem> filters;
  std::optional<Limit> limit;
  std::vector<OrderByItem> order_by;

  // The first failure in conversion order is the one reported.
  static Result<Query, std::string> from(const wire::Query& query);
  bool operator==(const Query&) const = default;
};

// Filter groups nest at most this deep. The wire decoder already stops
// far earlier (about 47 groups); the limit guards callers that build
// messages in memory, so no input can exhaust the stack.
inline constexpr std::size_t kMaxFilterDepth = 256;

SelectField convert_select_field(const wire::SelectField& field);
Result<FilterItem, std::string> convert_filter_item(const wire::FilterItem& item);
Result<FilterOperator, std::string> convert_filter_operator(const wire::FilterOperator& op);

}  // namespace quayside::codegen
