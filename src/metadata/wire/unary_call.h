#pragma once

// The road every raw unary call of the services beside Flight SQL takes:
// the decoded request (or its decoding error, answered at once) is handed
// to a blocking pool, and whatever the handler makes of it is answered
// from there. Bearer validation stays in each handler, which runs on the
// pool as the first thing it does.

#include <functional>
#include <utility>

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include "util/result.h"

namespace quayside::metadata::wire_decoding {

// Answers OK with `message` serialized into `response`.
void answer(grpc::ServerUnaryReactor* reactor, grpc::ByteBuffer* response, const google::protobuf::Message& message);

// Answers the handler's result: its message, or its status.
template <typename Response>
void answer(grpc::ServerUnaryReactor* reactor, grpc::ByteBuffer* response,
            const Result<Response, grpc::Status>& result) {
  if (!result) {
    reactor->Finish(result.error());
    return;
  }
  answer(reactor, response, *result);
}

// Finishes with the decoding error, or runs
// `handle(call, reactor, response, request)` on `runner`; the handler
// finishes the reactor itself.
template <typename Request, typename Runner, typename Handler>
grpc::ServerUnaryReactor* serve_unary(grpc::CallbackServerContext* call, Result<Request, grpc::Status> decoded,
                                      grpc::ByteBuffer* response, const Runner& runner, Handler handle) {
  auto* reactor = call->DefaultReactor();
  if (!decoded) {
    reactor->Finish(decoded.error());
    return reactor;
  }
  runner([call, reactor, response, handle = std::move(handle), message = std::move(decoded).value()]() mutable {
    handle(call, reactor, response, std::move(message));
  });
  return reactor;
}

}  // namespace quayside::metadata::wire_decoding
