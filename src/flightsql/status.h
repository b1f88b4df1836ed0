#pragma once

// The one mapping of errors to gRPC statuses for every Flight SQL handler.

#include <grpcpp/support/status.h>

#include "error/semantic_error.h"
#include "hearth/error.h"

namespace quayside::flightsql {

// By kind: INVALID_ARGUMENT for bad SQL, tenant and connection-parameter
// faults, NOT_FOUND for an unknown layer, PERMISSION_DENIED for tenants and
// domains not granted, INTERNAL for the rest.
grpc::Status semantic_error_to_status(const error::SemanticError& error);

// INVALID_ARGUMENT with the text of a connection-parameter error found
// anywhere inside; otherwise INTERNAL with the engine's display text.
grpc::Status df_error_to_status(const hearth::HearthError& error);

// A SemanticError carried inside an engine error (as handlers pass them on).
hearth::HearthError external_error(const error::SemanticError& error);

}  // namespace quayside::flightsql
