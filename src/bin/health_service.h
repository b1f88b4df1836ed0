#pragma once

// The standard gRPC health service ("grpc.health.v1.Health"), Check and
// Watch, over a status map. The server registers only the empty name (the
// server as a whole); any other name is answered NOT_FOUND "service not
// registered". Watch calls receive every status set for their name until
// shutdown() ends them, so open watches never hold up the drain.
//
// Requests are read as raw bytes so that the service keeps the gRPC
// default limit of 4 MiB per request with its own OUT_OF_RANGE answer,
// whatever the server's transport limit.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <grpcpp/grpcpp.h>

#include "grpc/health/v1/health.grpc.pb.h"

namespace quayside::bin {

namespace health = ::grpc::health::v1;
using ServingStatus = health::HealthCheckResponse::ServingStatus;

inline constexpr std::size_t kHealthMaxRequestBytes = 4 * 1024 * 1024;

class HealthService final
    : public health::Health::WithRawCallbackMethod_Check<
          health::Health::WithRawCallbackMethod_Watch<health::Health::Service>> {
 public:
  HealthService() = default;
  ~HealthService() override;

  // The status reporter: replaces a name's status (open watches of that
  // name receive it) or adds the name.
  void set_status(const std::string& service, ServingStatus status);

  // Ends every open Watch call; later ones are ended at once.
  void shutdown();

  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* call, const grpc::ByteBuffer* request,
                                  grpc::ByteBuffer* response) override;
  grpc::ServerWriteReactor<grpc::ByteBuffer>* Watch(grpc::CallbackServerContext* call,
                                                    const grpc::ByteBuffer* request) override;

 private:
  class Watcher;
  friend class Watcher;

  void forget(Watcher* watcher);

  // Recursive and iterated over copies: should gRPC ever complete a watch
  // inline from a write started under this lock, its OnDone may re-enter.
  std::recursive_mutex mutex_;
  std::map<std::string, ServingStatus> statuses_;
  std::set<Watcher*> watchers_;
  bool shut_down_ = false;
};

}  // namespace quayside::bin
