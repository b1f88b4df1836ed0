#include "metadata/domain/expression.h"

#include <fmt/format.h>

#include <array>

#include "hearth/coercion.h"
#include "hearth/sql_planner.h"
#include "sql/platform/registry.h"
#include "sqlparser/visitor.h"

namespace quayside::metadata::domain {

namespace sp = sqlparser;
using IssueKind = DomainExpressionIssue::Kind;

namespace {

arrow::DataTypePtr column_type(DataType type) {
  switch (type) {
    case DataType::Integer: return arrow::int64();
    case DataType::Float:
    case DataType::Number: return arrow::float64();
    case DataType::Decimal: return arrow::decimal128(38, 10);
    case DataType::Text: return arrow::utf8();
    case DataType::Date: return arrow::date32();
    case DataType::Datetime: return arrow::timestamp(arrow::TimeUnit::Nanosecond);
    case DataType::Boolean: return arrow::boolean();
  }
  return arrow::utf8();
}

DomainExpressionIssue type_check_issue(std::string message) {
  return DomainExpressionIssue{IssueKind::TypeCheck, std::move(message), {}};
}

DomainExpressionIssue binding_issue(hearth::HearthError error) {
  sql::ExpressionBindingError mapped = sql::map_hearth_error(std::move(error));
  if (auto* invalid = std::get_if<sql::ExpressionBindingError::InvalidArguments>(&mapped.value)) {
    return DomainExpressionIssue{IssueKind::InvalidArguments, invalid->function, invalid->message};
  }
  return type_check_issue(std::get<sql::ExpressionBindingError::TypeCheck>(mapped.value).message);
}

}  // namespace

std::string DomainExpressionIssue::message() const {
  switch (kind) {
    case IssueKind::AggregateNotAllowed: return "aggregate expressions are not allowed";
    case IssueKind::WindowNotAllowed: return "window expressions are not allowed";
    case IssueKind::MeasureNotAllowed: return "MEASURE(...) calls are not allowed";
    case IssueKind::SubqueryNotAllowed: return "subqueries are not allowed";
    case IssueKind::FunctionNotAvailable: return fmt::format("function '{}' is not available", first);
    case IssueKind::FunctionNotAvailableForPlatform:
      return fmt::format("function '{}' is not available for platform '{}'", first, second);
    case IssueKind::TypeCheck: return fmt::format("cannot type-check expression: {}", first);
    case IssueKind::InvalidArguments:
      return fmt::format("function '{}' has invalid arguments: {}", first, second);
    case IssueKind::NotBoolean: return fmt::format("expression must be boolean; found {}", first);
  }
  return first;
}

namespace {

// The column type of every model data type and aggregation, made once per
// schema rather than once per field.
class BindingTypes {
 public:
  const arrow::DataTypePtr& of(DataType type) {
    arrow::DataTypePtr& slot = by_type_[static_cast<size_t>(type)];
    if (!slot) slot = column_type(type);
    return slot;
  }
  const arrow::DataTypePtr& of(const Measure& m) {
    if (m.aggregation_type == AggregationType::Count ||
        m.aggregation_type == AggregationType::CountDistinct) {
      if (!int64_) int64_ = arrow::int64();
      return int64_;
    }
    if (m.aggregation_type == AggregationType::Avg) {
      if (!float64_) float64_ = arrow::float64();
      return float64_;
    }
    return of(m.data_type);
  }

 private:
  std::array<arrow::DataTypePtr, 16> by_type_;
  arrow::DataTypePtr int64_;
  arrow::DataTypePtr float64_;
};

template <typename Add>
void for_each_binding_column(const Entity& entity, BindingTypes& types, Add add) {
  for (const Dimension& d : entity.dimensions) add(arrow::field(d.name, types.of(d.data_type)));
  for (const Measure& m : entity.measures) add(arrow::field(m.name, types.of(m)));
}

}  // namespace

std::vector<arrow::FieldPtr> semantic_binding_schema(const Entity& entity) {
  std::vector<arrow::FieldPtr> out;
  out.reserve(entity.dimensions.size() + entity.measures.size());
  BindingTypes types;
  for_each_binding_column(entity, types, [&](arrow::FieldPtr field) { out.push_back(std::move(field)); });
  return out;
}

Result<std::shared_ptr<const DomainExpressionEnvironment>, error::SemanticError>
DomainExpressionEnvironment::create(const Metadata& metadata) {
  QUAYSIDE_ASSIGN_OR_RETURN(sql::platform::SqlPlatformPtr platform,
                            sql::platform::platform_for(metadata.platform()));
  QUAYSIDE_ASSIGN_OR_RETURN(sql::SemanticFunctionRegistry registry,
                            sql::SemanticFunctionRegistry::for_platform(*platform));
  // One schema of every entity's table, built in one step: merging table by
  // table re-checks every earlier field and made large layers quadratic.
  std::vector<hearth::QualifiedField> fields;
  size_t count = 0;
  for (const Entity& entity : metadata.entities()) count += entity.dimensions.size() + entity.measures.size();
  fields.reserve(count);
  BindingTypes types;
  for (const Entity& entity : metadata.entities()) {
    const hearth::TableReference table = hearth::TableReference::bare(entity.name);
    for_each_binding_column(entity, types, [&](arrow::FieldPtr field) {
      fields.push_back(hearth::QualifiedField{table, std::move(field)});
    });
  }
  auto made = hearth::QualifiedSchema::make(std::move(fields));
  if (!made.ok()) return Err(error::SemanticError::from(std::move(made).error()));
  hearth::QualifiedSchemaPtr schema = std::move(made).value();
  return std::make_shared<const DomainExpressionEnvironment>(
      sql::SqlExpressionAnalyzer(std::move(platform), std::move(registry)), std::move(schema));
}

std::vector<DomainExpressionIssue> DomainExpressionEnvironment::row_level_issues(
    const sp::Expr& normalized) const {
  std::vector<DomainExpressionIssue> out;
  using PolicyKind = sql::ExpressionPolicyIssue::Kind;
  for (const sql::ExpressionPolicyIssue& issue : analyzer_.analyze_row_level(normalized)) {
    switch (issue.kind) {
      case PolicyKind::AggregateCall: out.push_back({IssueKind::AggregateNotAllowed, {}, {}}); break;
      case PolicyKind::WindowCall: out.push_back({IssueKind::WindowNotAllowed, {}, {}}); break;
      case PolicyKind::MeasureCall: out.push_back({IssueKind::MeasureNotAllowed, {}, {}}); break;
      case PolicyKind::Subquery: out.push_back({IssueKind::SubqueryNotAllowed, {}, {}}); break;
      case PolicyKind::UnknownFunction:
        out.push_back({IssueKind::FunctionNotAvailable, issue.name, {}});
        break;
      case PolicyKind::DeniedFunction:
        out.push_back({IssueKind::FunctionNotAvailableForPlatform, issue.name,
                       std::string(analyzer_.platform().name())});
        break;
    }
  }
  return out;
}

std::vector<DomainExpressionIssue> DomainExpressionEnvironment::analyze_dependency_row_level(
    const sp::Expr& expr) const {
  sp::Expr copy = expr;
  auto normalized = analyzer_.platform().normalize_expression_for_binding(copy);
  if (!normalized.ok()) return {type_check_issue(normalized.error().message())};
  return row_level_issues(copy);
}

std::optional<DomainExpressionIssue> DomainExpressionEnvironment::type_check(
    const sp::Expr& normalized) const {
  sql::ExpressionContextProvider provider(analyzer_.registry());
  hearth::SqlToRel planner(provider);
  auto bound = planner.sql_to_expr(normalized, *schema_);
  if (!bound.ok()) return binding_issue(std::move(bound).error());
  if (std::optional<std::string> name = sql::find_forbidden_bound_function(bound.value())) {
    return type_check_issue(fmt::format("non-row-level function '{}' remained after binding", *name));
  }
  auto coerced = hearth::coerce_expr_tree(bound.value(), *schema_);
  if (!coerced.ok()) return binding_issue(std::move(coerced).error());
  auto type = coerced.value().data->get_type(*schema_);
  if (!type.ok()) return binding_issue(std::move(type).error());
  if (type.value()->id() != arrow::TypeId::Boolean) {
    return DomainExpressionIssue{IssueKind::NotBoolean, type.value()->to_string(), {}};
  }
  return std::nullopt;
}

DomainFilterExpressionAnalysis DomainExpressionEnvironment::analyze_filter(const sp::Expr& expr) const {
  DomainFilterExpressionAnalysis out;
  sp::Expr copy = expr;
  auto normalized = analyzer_.platform().normalize_expression_for_binding(copy);
  if (!normalized.ok()) {
    out.issues.push_back(type_check_issue(normalized.error().message()));
    return out;
  }
  sp::for_each_expr(copy, [&](const sp::Expr& node) {
    if (const auto* ident = node.as<sp::Identifier>()) {
      out.unqualified_references.insert(ident->ident.value);
    } else if (const auto* compound = node.as<sp::CompoundIdentifier>()) {
      if (compound->parts.size() == 2) {
        out.references.insert(GraphFieldRef{compound->parts[0].value, compound->parts[1].value});
      } else if (!compound->parts.empty()) {
        out.unqualified_references.insert(compound->parts.back().value);
      }
    }
    return sp::VisitAction::Continue;
  });
  out.issues = row_level_issues(copy);
  if (!out.issues.empty()) return out;
  if (std::optional<DomainExpressionIssue> issue = type_check(copy)) out.issues.push_back(std::move(*issue));
  return out;
}

}  // namespace quayside::metadata::domain
