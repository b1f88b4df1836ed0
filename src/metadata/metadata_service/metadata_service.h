#pragma once

// MetadataService: the gRPC service "com.quorvane.semanticlayer.metadata.
// MetadataService" with one unary method, GetMetadata. It checks the
// caller's bearer token, loads the layer through the shared provider,
// resolves its domains into scopes and answers the scopes the caller is
// granted (metadata_response.h).
//
// The method takes the raw request bytes, so the size limit and decoding
// answer with this service's own statuses; the blocking work (token check,
// layer load) runs on a runner of the server's choosing, never on a gRPC
// thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "metadata/provider/metadata_provider.h"
#include "metadata_service.grpc.pb.h"
#include "util/result.h"

namespace quayside::metadata::metadata_service {

namespace wire = ::com::quorvane::semanticlayer::metadata;

struct ValidatedCaller {
  std::string token;
  std::string owner_id;
};

// Checks the call's "authorization" header with the keel server; blocking.
// A status ends the call unchanged.
using TokenValidator = std::function<Result<ValidatedCaller, grpc::Status>(const grpc::ServerContextBase& call)>;

// Runs one piece of blocking work later, on some other thread.
using BlockingRunner = std::function<void(std::function<void()>)>;

// The gRPC server's default request limit, which this service keeps.
inline constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;

// Reads the call's bytes as a GetMetadataRequest: OUT_OF_RANGE over the
// limit, INTERNAL with the decoder's text when they do not decode.
Result<wire::GetMetadataRequest, grpc::Status> decode_request(const grpc::ByteBuffer& bytes,
                                                              std::size_t limit = kMaxRequestBytes);

class MetadataService final : public wire::MetadataService::WithRawCallbackMethod_GetMetadata<wire::MetadataService::Service> {
 public:
  MetadataService(std::shared_ptr<const MetadataProvider> provider, TokenValidator validate_token,
                  BlockingRunner runner);

  grpc::ServerUnaryReactor* GetMetadata(grpc::CallbackServerContext* call, const grpc::ByteBuffer* request,
                                        grpc::ByteBuffer* response) override;

  // The whole call after decoding, on the calling thread.
  Result<wire::GetMetadataResponse, grpc::Status> get_metadata(const grpc::ServerContextBase& call,
                                                               const wire::GetMetadataRequest& request) const;

 private:
  std::shared_ptr<const MetadataProvider> provider_;
  TokenValidator validate_token_;
  BlockingRunner runner_;
};

}  // namespace quayside::metadata::metadata_service
