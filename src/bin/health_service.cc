#include "bin/health_service.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/result.h"

namespace quayside::bin {

namespace {

grpc::Status not_registered() { return grpc::Status(grpc::StatusCode::NOT_FOUND, "service not registered"); }

// The request's bytes as a HealthCheckRequest, or the status that answers it.
Result<health::HealthCheckRequest, grpc::Status> decode_request(const grpc::ByteBuffer& bytes) {
  const std::size_t length = bytes.Length();
  if (length > kHealthMaxRequestBytes) {
    return Err(grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                            fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes",
                                        length, kHealthMaxRequestBytes)));
  }
  std::vector<grpc::Slice> slices;
  std::string flat;
  if (bytes.Valid() && bytes.Dump(&slices).ok()) {
    for (const auto& slice : slices) flat.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  health::HealthCheckRequest request;
  if (!request.ParseFromString(flat)) {
    return Err(grpc::Status(grpc::StatusCode::INTERNAL, "failed to decode Protobuf message: invalid HealthCheckRequest"));
  }
  return request;
}

grpc::ByteBuffer encode(ServingStatus status) {
  health::HealthCheckResponse response;
  response.set_status(status);
  std::string bytes = response.SerializeAsString();
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

}  // namespace

// One open Watch call. Writes go out one at a time; a status set while a
// write is in flight replaces any status still waiting, so a slow reader
// sees the latest one next.
class HealthService::Watcher final : public grpc::ServerWriteReactor<grpc::ByteBuffer> {
 public:
  Watcher(HealthService* owner, std::string service) : owner_(owner), service_(std::move(service)) {}

  const std::string& service() const { return service_; }

  void push(ServingStatus status) {
    {
      std::lock_guard lock(mutex_);
      if (finishing_) return;  // statuses set before end() are still sent
      pending_ = status;
      if (writing_) return;
      writing_ = true;
      take_pending();
    }
    StartWrite(&in_flight_);
  }

  void end(grpc::Status status) {
    {
      std::lock_guard lock(mutex_);
      if (finishing_) return;
      finishing_ = true;
      final_status_ = std::move(status);
      if (writing_) return;  // finished when the write completes
    }
    Finish(final_status_);
  }

  void OnWriteDone(bool ok) override {
    enum class Next { kWrite, kFinish, kIdle } next;
    {
      std::lock_guard lock(mutex_);
      if (!ok && !finishing_) {
        finishing_ = true;
        final_status_ = grpc::Status::CANCELLED;
      }
      if (ok && pending_) {
        // A status set while the last one was on its way goes out first,
        // also when the call is about to end.
        take_pending();
        next = Next::kWrite;
      } else if (finishing_) {
        writing_ = false;
        next = Next::kFinish;
      } else {
        writing_ = false;
        next = Next::kIdle;
      }
    }
    if (next == Next::kWrite) StartWrite(&in_flight_);
    if (next == Next::kFinish) Finish(final_status_);
  }

  void OnCancel() override { end(grpc::Status::CANCELLED); }

  void OnDone() override {
    owner_->forget(this);
    delete this;
  }

 private:
  void take_pending() {
    in_flight_ = encode(*pending_);
    pending_.reset();
  }

  HealthService* owner_;
  std::string service_;
  std::mutex mutex_;
  std::optional<ServingStatus> pending_;
  grpc::ByteBuffer in_flight_;
  bool writing_ = false;
  bool finishing_ = false;
  grpc::Status final_status_;
};

HealthService::~HealthService() = default;

void HealthService::set_status(const std::string& service, ServingStatus status) {
  std::lock_guard lock(mutex_);
  statuses_[service] = status;
  const std::vector<Watcher*> open(watchers_.begin(), watchers_.end());
  for (Watcher* watcher : open) {
    if (watcher->service() == service) watcher->push(status);
  }
}

void HealthService::shutdown() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  const std::vector<Watcher*> open(watchers_.begin(), watchers_.end());
  for (Watcher* watcher : open) {
    watcher->end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "server is shutting down"));
  }
}

void HealthService::forget(Watcher* watcher) {
  std::lock_guard lock(mutex_);
  watchers_.erase(watcher);
}

grpc::ServerUnaryReactor* HealthService::Check(grpc::CallbackServerContext* call, const grpc::ByteBuffer* request,
                                               grpc::ByteBuffer* response) {
  auto* reactor = call->DefaultReactor();
  auto decoded = decode_request(*request);
  if (!decoded) {
    reactor->Finish(decoded.error());
    return reactor;
  }
  std::optional<ServingStatus> status;
  {
    std::lock_guard lock(mutex_);
    if (auto it = statuses_.find(decoded->service()); it != statuses_.end()) status = it->second;
  }
  if (!status) {
    reactor->Finish(not_registered());
  } else {
    *response = encode(*status);
    reactor->Finish(grpc::Status::OK);
  }
  return reactor;
}

grpc::ServerWriteReactor<grpc::ByteBuffer>* HealthService::Watch(grpc::CallbackServerContext*,
                                                                 const grpc::ByteBuffer* request) {
  auto decoded = decode_request(*request);
  auto* watcher = new Watcher(this, decoded ? decoded->service() : std::string());
  std::lock_guard lock(mutex_);
  watchers_.insert(watcher);
  auto it = decoded ? statuses_.find(decoded->service()) : statuses_.end();
  if (!decoded) {
    watcher->end(decoded.error());
  } else if (shut_down_) {
    watcher->end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "server is shutting down"));
  } else if (it == statuses_.end()) {
    watcher->end(not_registered());
  } else {
    watcher->push(it->second);
  }
  return watcher;
}

}  // namespace quayside::bin
