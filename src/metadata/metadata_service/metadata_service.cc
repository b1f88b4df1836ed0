#include "metadata/metadata_service/metadata_service.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "context/context.h"
#include "metadata/domain/registry.h"
#include "metadata/metadata_service/metadata_response.h"
#include "metadata/wire/request_decoding.h"
#include "metadata/wire/unary_call.h"

namespace quayside::metadata::metadata_service {

Result<wire::GetMetadataRequest, grpc::Status> decode_request(const grpc::ByteBuffer& bytes, std::size_t limit) {
  return wire_decoding::decode_request_lenient<wire::GetMetadataRequest>(bytes, limit);
}

MetadataService::MetadataService(std::shared_ptr<const MetadataProvider> provider, TokenValidator validate_token,
                                 BlockingRunner runner)
    : provider_(std::move(provider)), validate_token_(std::move(validate_token)), runner_(std::move(runner)) {}

grpc::ServerUnaryReactor* MetadataService::GetMetadata(grpc::CallbackServerContext* call,
                                                       const grpc::ByteBuffer* request, grpc::ByteBuffer* response) {
  return wire_decoding::serve_unary(
      call, decode_request(*request), response, runner_,
      [this](grpc::CallbackServerContext* call, grpc::ServerUnaryReactor* reactor, grpc::ByteBuffer* response,
             const wire::GetMetadataRequest& message) { wire_decoding::answer(reactor, response, get_metadata(*call, message)); });
}

Result<wire::GetMetadataResponse, grpc::Status> MetadataService::get_metadata(
    const grpc::ServerContextBase& call, const wire::GetMetadataRequest& request) const {
  // Credentials come first: a request without them and without a layer is
  // answered about its credentials.
  auto caller = validate_token_(call);
  if (!caller) return Err(std::move(caller).error());

  context::Context context = context::Context::create();
  context.auth_token = caller->token;
  context.subject_id = caller->owner_id;

  if (!request.has_layer_reference()) {
    return Err(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "Layer reference is required"));
  }
  const auto& reference = request.layer_reference();
  context::LayerReference layer{
      reference.project_fqn(),
      reference.has_layer_name() ? std::optional<std::string>(reference.layer_name()) : std::nullopt,
      reference.has_project_version() ? std::optional<std::string>(reference.project_version()) : std::nullopt,
  };

  // The caller's grants decide which scopes are listed, as on the Flight
  // SQL path: a domain the caller may not query is not shown either.
  auto loaded = provider_->load_layer(context, layer);
  if (!loaded) return Err(grpc::Status(grpc::StatusCode::INTERNAL, loaded.error().to_string()));

  auto registry = domain::ScopeRegistry::build(loaded->metadata);
  if (!registry) {
    return Err(grpc::Status(grpc::StatusCode::INTERNAL,
                            fmt::format("Failed to build scope registry: {}", registry.error().message())));
  }
  return metadata_response(*loaded->metadata, *registry, loaded->granted_domains);
}

}  // namespace quayside::metadata::metadata_service
