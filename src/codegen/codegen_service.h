#pragma once

// CodegenService: the gRPC service "com.quorvane.semanticlayer.codegen.
// CodegenService" with one unary method, GenerateSql. A thin shell: it
// checks the caller's bearer token with the keel server (no cache), converts
// the structured query and returns the generated semantic SQL. It loads no
// layer; the request's layer reference is decoded and never read.
//
// Like MetadataService it takes the raw request bytes (size limit and
// decoding answer before any token check) and runs the token check on the
// server's runner, never on a gRPC thread.

#include <grpcpp/grpcpp.h>

#include "codegen_service.grpc.pb.h"
#include "codegen/query.h"
#include "metadata/metadata_service/metadata_service.h"
#include "util/result.h"

namespace quayside::codegen {

using metadata::metadata_service::BlockingRunner;
using metadata::metadata_service::TokenValidator;

class CodegenService final
    : public wire::CodegenService::WithRawCallbackMethod_GenerateSql<wire::CodegenService::Service> {
 public:
  CodegenService(TokenValidator validate_token, BlockingRunner runner);

  grpc::ServerUnaryReactor* GenerateSql(grpc::CallbackServerContext* call, const grpc::ByteBuffer* request,
                                        grpc::ByteBuffer* response) override;

  // The whole call after decoding, on the calling thread.
  Result<wire::GenerateSqlResponse, grpc::Status> generate_sql(const grpc::ServerContextBase& call,
                                                               const wire::GenerateSqlRequest& request) const;

 private:
  TokenValidator validate_token_;
  BlockingRunner runner_;
};

}  // namespace quayside::codegen
