#include "flightsql/status.h"

#include <fmt/format.h>

#include "error/engine_error.h"
#include "util/overloaded.h"

namespace quayside::flightsql {

namespace {

grpc::Status status(grpc::StatusCode code, std::string message) { return grpc::Status(code, std::move(message)); }

}  // namespace

grpc::Status semantic_error_to_status(const error::SemanticError& error) {
  using E = error::SemanticError;
  using grpc::StatusCode;
  auto internal_own = [&] { return status(StatusCode::INTERNAL, "Internal error: " + error.message()); };
  return std::visit(
      util::Overloaded{
          [&](const E::InternalError& e) { return status(StatusCode::INTERNAL, "Internal error: " + e.value); },
          [&](const E::UnsupportedPlatform& e) {
            return status(StatusCode::INTERNAL, fmt::format("Unsupported platform '{}'. Supported: {}", e.platform,
                                                            fmt::join(e.supported, ", ")));
          },
          [&](const E::InvalidSql& e) { return status(StatusCode::INVALID_ARGUMENT, "Invalid SQL: " + e.value); },
          [&](const E::LayerNotFound& e) {
            return status(StatusCode::NOT_FOUND, fmt::format("Semantic layer '{}' not found", e.layer));
          },
          [&](const E::MetadataError& e) { return status(StatusCode::INTERNAL, "Metadata error: " + e.value); },
          [&](const E::PlanningError& e) { return status(StatusCode::INTERNAL, "Planning error: " + e.value); },
          [&](const E::ExecutionError& e) { return status(StatusCode::INTERNAL, "Execution error: " + e.value); },
          [&](const E::TenantNotAuthorized&) { return status(StatusCode::PERMISSION_DENIED, error.message()); },
          [&](const E::DomainNotAuthorized&) { return status(StatusCode::PERMISSION_DENIED, error.message()); },
          [&](const E::TenantRequired&) { return status(StatusCode::INVALID_ARGUMENT, error.message()); },
          [&](const E::TenantNotSupported&) { return status(StatusCode::INVALID_ARGUMENT, error.message()); },
          [&](const E::TenantNameNotSendable&) { return status(StatusCode::INVALID_ARGUMENT, error.message()); },
          [&](const E::ConnectionParameter&) { return status(StatusCode::INVALID_ARGUMENT, error.message()); },
          [&](const auto&) { return internal_own(); },
      },
      error.payload());
}

grpc::Status df_error_to_status(const hearth::HearthError& error) {
  if (auto parameter = error::find_connection_parameter_error(error)) {
    return semantic_error_to_status(error::SemanticError(std::move(*parameter)));
  }
  return status(grpc::StatusCode::INTERNAL, error.to_string());
}

hearth::HearthError external_error(const error::SemanticError& error) {
  return hearth::HearthError::external(hearth::ExternalError::of(error, error.message()));
}

}  // namespace quayside::flightsql
