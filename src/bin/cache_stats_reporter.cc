#include "bin/cache_stats_reporter.h"

namespace quayside::bin {

std::optional<metadata::MetadataCacheReport> window_report(const metadata::MetadataCacheSnapshot& previous,
                                                           const metadata::MetadataCacheSnapshot& current,
                                                           std::chrono::seconds window) {
  auto report = metadata::MetadataCacheReport::between(previous, current, window);
  const bool activity = report.hits > 0 || report.misses > 0 || report.evicted_size > 0 ||
                        report.evicted_expired > 0 || report.evicted_other > 0;
  const bool holds_entries = current.entries.value_or(0) > 0;
  if (!activity && !holds_entries) return std::nullopt;
  return report;
}

void log_report(spdlog::logger& log, const metadata::MetadataCacheReport& report) {
  if (log.should_log(spdlog::level::info)) log.info("{}", report.summary_line());
  if (auto warning = report.thrashing()) log.warn("{}", *warning);
}

std::unique_ptr<CacheStatsReporter> CacheStatsReporter::spawn(SnapshotSource snapshots, std::uint64_t interval_secs,
                                                              std::shared_ptr<spdlog::logger> log) {
  if (interval_secs == 0) {
    log->info("Metadata cache stats: reporting disabled");
    return nullptr;
  }
  // The command line refuses intervals that would overflow the clock.
  auto interval = std::chrono::seconds(static_cast<std::int64_t>(interval_secs));
  return std::unique_ptr<CacheStatsReporter>(new CacheStatsReporter(std::move(snapshots), interval, std::move(log)));
}

CacheStatsReporter::CacheStatsReporter(SnapshotSource snapshots, std::chrono::seconds interval,
                                       std::shared_ptr<spdlog::logger> log)
    : snapshots_(std::move(snapshots)), interval_(interval), log_(std::move(log)) {
  thread_ = std::thread([this] { run(); });
}

CacheStatsReporter::~CacheStatsReporter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CacheStatsReporter::run() {
  auto previous = snapshots_();
  if (!previous.capacity) {
    log_->info("Metadata cache stats: nothing to report, caching is disabled");
    return;
  }
  log_->info("Metadata cache stats: reporting every {}s", interval_.count());
  // Ticks on a fixed schedule: a late tick is followed at once by the ones
  // it missed, one after another.
  auto next_tick = std::chrono::steady_clock::now() + interval_;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next_tick, [this] { return stopping_; })) return;
    }
    next_tick += interval_;
    auto current = snapshots_();
    auto report = window_report(previous, current, interval_);
    previous = current;
    if (report) log_report(*log_, *report);
  }
}

}  // namespace quayside::bin
