#pragma once

// CancellationToken: a flag one side raises (the caller went away) and any
// number of workers poll (a keel request in flight ends at its next poll).
// Shared by std::shared_ptr; raising it is permanent.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace quayside::util {

class CancellationToken {
 public:
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  static std::shared_ptr<CancellationToken> make() { return std::make_shared<CancellationToken>(); }

 private:
  std::atomic<bool> cancelled_{false};
};

using CancellationTokenPtr = std::shared_ptr<const CancellationToken>;

// True when the token is present and raised.
inline bool is_cancelled(const CancellationTokenPtr& token) { return token != nullptr && token->cancelled(); }

// The smaller of a limit and what is left until a deadline (zero when the
// deadline has passed).
inline std::chrono::milliseconds bounded_by_deadline(
    std::chrono::milliseconds limit, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return limit;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) left = std::chrono::milliseconds(0);
  return left < limit ? left : limit;
}

}  // namespace quayside::util
