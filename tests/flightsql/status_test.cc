// The error-to-status table.

#include "flightsql/status.h"

#include <gtest/gtest.h>

namespace quayside::flightsql {
namespace {

using error::ConnectionParameterError;
using error::SemanticError;
using grpc::StatusCode;

struct Row {
  SemanticError error;
  StatusCode code;
  std::string message;
};

TEST(StatusMapping, EverySemanticErrorKind) {
  std::vector<Row> rows = {
      {SemanticError::RootInferenceError{}, StatusCode::INTERNAL,
       "Internal error: Could not infer root entity from the requested fields"},
      {SemanticError::EntityNotFound{"orders"}, StatusCode::INTERNAL,
       "Internal error: Entity 'orders' not found in metadata"},
      {SemanticError::FieldNotFound{"orders", "x"}, StatusCode::INTERNAL,
       "Internal error: Field 'x' not found in entity 'orders'"},
      {SemanticError::EmptyEntity{"orders"}, StatusCode::INTERNAL,
       "Internal error: Entity 'orders' has no dimensions or measures defined"},
      {SemanticError::JoinPathNotFound{"a", "b"}, StatusCode::INTERNAL,
       "Internal error: No join path found from 'a' to 'b'"},
      {SemanticError::SqlGenerationError{"x"}, StatusCode::INTERNAL, "Internal error: SQL generation error: x"},
      {SemanticError::InternalError{"x"}, StatusCode::INTERNAL, "Internal error: x"},
      {SemanticError::JoinExpressionParseError{"x"}, StatusCode::INTERNAL,
       "Internal error: JOIN expression parse error: x"},
      {SemanticError::UnsupportedPlatform{"x", {"a", "b"}}, StatusCode::INTERNAL,
       "Unsupported platform 'x'. Supported: a, b"},
      {SemanticError::UnsupportedPlatform{"x", {}}, StatusCode::INTERNAL, "Unsupported platform 'x'. Supported: "},
      {SemanticError::FilterFieldParseError{"x"}, StatusCode::INTERNAL, "Internal error: Filter field parse error: x"},
      {SemanticError::FilterOperatorNotSupported{"x"}, StatusCode::INTERNAL,
       "Internal error: Filter operator not supported: x"},
      {SemanticError::InvalidSql{"SQL parsing failed: y"}, StatusCode::INVALID_ARGUMENT,
       "Invalid SQL: SQL parsing failed: y"},
      {SemanticError::LayerNotFound{"sales"}, StatusCode::NOT_FOUND, "Semantic layer 'sales' not found"},
      {SemanticError::MetadataError{"x"}, StatusCode::INTERNAL, "Metadata error: x"},
      {SemanticError::PlanningError{"x"}, StatusCode::INTERNAL, "Planning error: x"},
      {SemanticError::ExecutionError{"x"}, StatusCode::INTERNAL, "Execution error: x"},
      {SemanticError::TenantNotAuthorized{"acme"}, StatusCode::PERMISSION_DENIED,
       SemanticError(SemanticError::TenantNotAuthorized{"acme"}).message()},
      {SemanticError::DomainNotAuthorized{"emea"}, StatusCode::PERMISSION_DENIED,
       SemanticError(SemanticError::DomainNotAuthorized{"emea"}).message()},
      {SemanticError::TenantRequired{}, StatusCode::INVALID_ARGUMENT,
       "this semantic layer requires a tenant: add 'tenant=<name>' to the connection"},
      {SemanticError::TenantNotSupported{"acme"}, StatusCode::INVALID_ARGUMENT,
       SemanticError(SemanticError::TenantNotSupported{"acme"}).message()},
      {SemanticError::TenantNameNotSendable{"ä"}, StatusCode::INVALID_ARGUMENT,
       SemanticError(SemanticError::TenantNameNotSendable{"ä"}).message()},
      {ConnectionParameterError(ConnectionParameterError::Required{"emea", "region"}), StatusCode::INVALID_ARGUMENT,
       ConnectionParameterError(ConnectionParameterError::Required{"emea", "region"}).message()},
  };
  for (const auto& row : rows) {
    auto status = semantic_error_to_status(row.error);
    EXPECT_EQ(status.error_code(), row.code) << row.message;
    EXPECT_EQ(status.error_message(), row.message);
  }
}

TEST(StatusMapping, EngineErrors) {
  auto plan = df_error_to_status(hearth::HearthError::plan("queries cannot mix semantic catalogs: a, b"));
  EXPECT_EQ(plan.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(plan.error_message(), "Error during planning: queries cannot mix semantic catalogs: a, b");

  auto wrapped = df_error_to_status(external_error(SemanticError::LayerNotFound{"crm"}));
  EXPECT_EQ(wrapped.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(wrapped.error_message(), "External error: Semantic layer 'crm' not found");

  ConnectionParameterError required(ConnectionParameterError::Required{"emea", "region"});
  auto deep = hearth::HearthError::external(hearth::ExternalError::of(SemanticError(required)))
                  .context("optimizing")
                  .context("planning");
  auto found = df_error_to_status(deep);
  EXPECT_EQ(found.error_code(), StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(found.error_message(), required.message());
}

}  // namespace
}  // namespace quayside::flightsql
