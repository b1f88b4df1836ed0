#pragma once

// The gRPC frame of the Flight SQL service: "arrow.flight.protocol.FlightService"
// on gRPC's callback API. Requests are read as raw bytes, so that size,
// absence and decoding faults are answered with our own statuses; handlers
// run on a worker pool, so no gRPC thread ever waits on the keel server.
//
//   auto frame = std::make_unique<FlightServer>(service);
//   grpc::ServerBuilder builder;
//   FlightServer::configure(builder);   // lets large messages reach our check
//   builder.RegisterCallbackGenericService(frame->generic_service());
//
// It is registered as gRPC's generic service (one per server): every method
// that no other registered service has arrives here and is answered
// UNIMPLEMENTED unless it is a Flight method.

#include <cstddef>
#include <memory>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server_builder.h>

#include "flightsql/flight_sql_service.h"
#include "flightsql/worker_pool.h"

namespace quayside::flightsql {

struct FlightServerOptions {
  // Request messages above this size are answered OUT_OF_RANGE.
  std::size_t max_request_message_bytes = FlightSqlService::kMaxRequestBytes;
  // A parameter binding's FlightData, all messages together.
  std::size_t max_put_bytes = 8 * 1024 * 1024;
  WorkerPoolOptions workers;
};

class FlightServer {
 public:
  // gRPC's own receive limit, raised so that messages up to this size reach
  // the service's check (and larger ones still cannot exhaust memory).
  static constexpr int kTransportReceiveLimit = 64 * 1024 * 1024;
  // What gRPC may hold of a write marked as followed by another (the first
  // piece of a split batch) before it sends: one FlightData message.
  static constexpr int kWriteBufferBytes = 4 * 1024 * 1024;

  explicit FlightServer(std::shared_ptr<FlightSqlService> service, FlightServerOptions options = {});
  ~FlightServer();
  FlightServer(const FlightServer&) = delete;
  FlightServer& operator=(const FlightServer&) = delete;

  // Raises the receive limit and cuts every status text (status_text_bound.h).
  static void configure(grpc::ServerBuilder& builder);
  grpc::CallbackGenericService* generic_service();

  const std::shared_ptr<FlightSqlService>& service() const { return service_; }

 private:
  class Generic;
  friend class FlightCall;

  std::shared_ptr<FlightSqlService> service_;
  FlightServerOptions options_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<Generic> generic_;
};

}  // namespace quayside::flightsql
