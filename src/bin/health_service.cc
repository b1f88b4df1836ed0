#include "bin/health_service.h"

#include <optional>
#include <vector>

namespace quayside::bin {

namespace {

grpc::Status not_registered() { return grpc::Status(grpc::StatusCode::NOT_FOUND, "service not registered"); }

}  // namespace

// One open Watch call. Writes go out one at a time; a status set while a
// write is in flight replaces any status still waiting, so a slow reader
// sees the latest one next.
class HealthService::Watcher final : public grpc::ServerWriteReactor<health::HealthCheckResponse> {
 public:
  Watcher(HealthService* owner, std::string service) : owner_(owner), service_(std::move(service)) {}

  const std::string& service() const { return service_; }

  void push(ServingStatus status) {
    {
      std::lock_guard lock(mutex_);
      if (finishing_) return;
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
      if (finishing_) {
        writing_ = false;
        next = Next::kFinish;
      } else if (pending_) {
        take_pending();
        next = Next::kWrite;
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
    in_flight_.set_status(*pending_);
    pending_.reset();
  }

  HealthService* owner_;
  std::string service_;
  std::mutex mutex_;
  std::optional<ServingStatus> pending_;
  health::HealthCheckResponse in_flight_;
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

grpc::ServerUnaryReactor* HealthService::Check(grpc::CallbackServerContext* call,
                                               const health::HealthCheckRequest* request,
                                               health::HealthCheckResponse* response) {
  auto* reactor = call->DefaultReactor();
  std::optional<ServingStatus> status;
  {
    std::lock_guard lock(mutex_);
    if (auto it = statuses_.find(request->service()); it != statuses_.end()) status = it->second;
  }
  if (!status) {
    reactor->Finish(not_registered());
  } else {
    response->set_status(*status);
    reactor->Finish(grpc::Status::OK);
  }
  return reactor;
}

grpc::ServerWriteReactor<health::HealthCheckResponse>* HealthService::Watch(grpc::CallbackServerContext*,
                                                                            const health::HealthCheckRequest* request) {
  auto* watcher = new Watcher(this, request->service());
  std::lock_guard lock(mutex_);
  watchers_.insert(watcher);
  auto it = statuses_.find(request->service());
  if (shut_down_) {
    watcher->end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "server is shutting down"));
  } else if (it == statuses_.end()) {
    watcher->end(not_registered());
  } else {
    watcher->push(it->second);
  }
  return watcher;
}

}  // namespace quayside::bin
