#pragma once

// LineageService: the gRPC service "com.quorvane.semanticlayer.lineage.
// LineageService" with one unary method, GetLineage. It checks the caller's
// bearer token with the keel server (no cache), loads the layer through the
// shared provider, builds the semantic and lineage graphs anew and answers
// the whole layer or what is reachable from the requested roots.
//
// Like MetadataService it takes the raw request bytes (size limit and
// decoding answer before any token check) and runs the blocking work on
// the server's runner, never on a gRPC thread.

#include <memory>

#include <grpcpp/grpcpp.h>

#include "lineage_service.grpc.pb.h"
#include "metadata/lineage/lineage_response.h"
#include "metadata/lineage/selector.h"
#include "metadata/metadata_service/metadata_service.h"
#include "metadata/provider/metadata_provider.h"
#include "util/result.h"

namespace quayside::metadata::lineage {

using metadata_service::BlockingRunner;
using metadata_service::TokenValidator;

class LineageService final
    : public wire::LineageService::WithRawCallbackMethod_GetLineage<wire::LineageService::Service> {
 public:
  LineageService(std::shared_ptr<const MetadataProvider> provider, TokenValidator validate_token,
                 BlockingRunner runner);

  grpc::ServerUnaryReactor* GetLineage(grpc::CallbackServerContext* call, const grpc::ByteBuffer* request,
                                       grpc::ByteBuffer* response) override;

  // The whole call after decoding, on the calling thread.
  Result<wire::GetLineageResponse, grpc::Status> get_lineage(const grpc::ServerContextBase& call,
                                                             const wire::GetLineageRequest& request) const;

 private:
  std::shared_ptr<const MetadataProvider> provider_;
  TokenValidator validate_token_;
  BlockingRunner runner_;
};

// Maps each selector, in order, to a node of the graph; the first failure
// is returned.
Result<std::vector<NodeId>, LineageSelectorError> lineage_roots(
    const google::protobuf::RepeatedPtrField<std::string>& selectors, const LineageGraph& graph);

}  // namespace quayside::metadata::lineage
