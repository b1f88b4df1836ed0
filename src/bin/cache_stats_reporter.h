#pragma once

// The metadata cache statistics reporter: a background task that logs, once
// per interval, how the provider's model cache was used in that window, and
// warns when the cache is thrashing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "metadata/provider/cache/metadata_cache.h"

namespace quayside::bin {

using SnapshotSource = std::function<metadata::MetadataCacheSnapshot()>;

// The report of one window, or none when the window has nothing worth a
// line: no hit, miss or eviction and an empty cache (uncacheable requests
// alone are not reported).
std::optional<metadata::MetadataCacheReport> window_report(const metadata::MetadataCacheSnapshot& previous,
                                                           const metadata::MetadataCacheSnapshot& current,
                                                           std::chrono::seconds window);

// The summary line at info (only built when info passes the filter), then
// the thrashing warning at warn when there is one.
void log_report(spdlog::logger& log, const metadata::MetadataCacheReport& report);

class CacheStatsReporter {
 public:
  // Interval 0: logs "reporting disabled" and returns no reporter.
  // Otherwise starts the task and returns at once; the task ends with the
  // reporter (dropping it stops the task).
  static std::unique_ptr<CacheStatsReporter> spawn(SnapshotSource snapshots, std::uint64_t interval_secs,
                                                   std::shared_ptr<spdlog::logger> log);

  ~CacheStatsReporter();
  CacheStatsReporter(const CacheStatsReporter&) = delete;
  CacheStatsReporter& operator=(const CacheStatsReporter&) = delete;

 private:
  CacheStatsReporter(SnapshotSource snapshots, std::chrono::seconds interval, std::shared_ptr<spdlog::logger> log);
  void run();

  SnapshotSource snapshots_;
  std::chrono::seconds interval_;
  std::shared_ptr<spdlog::logger> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quayside::bin
