#include "util/allocator_tuning.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// jemalloc's control interface; null unless jemalloc is the process's
// allocator (linked in, or preloaded as for the heap-profiled soak).
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace quayside::util {

namespace {

// jemalloc's name for "every arena" in its arena.<i>.* controls.
constexpr const char* kPurgeAllJemallocArenas = "arena.4096.purge";

}  // namespace

ProcessAllocator process_allocator() {
  return mallctl != nullptr ? ProcessAllocator::kJemalloc : ProcessAllocator::kCLibrary;
}

bool keep_large_allocations_mapped() {
  // jemalloc keeps freed extents mapped by itself and gives them back after
  // its decay time; the C library's knobs would only tune an unused heap.
  if (process_allocator() == ProcessAllocator::kJemalloc) return true;
#if defined(__GLIBC__)
  // 32 MiB is the largest threshold the allocator accepts on 64-bit hosts.
  constexpr int kMmapThreshold = 32 * 1024 * 1024;
  constexpr int kTrimThreshold = 128 * 1024 * 1024;
  bool ok = mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1;
  ok = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1 && ok;
  return ok;
#else
  return true;
#endif
}

bool ReleasePolicy::should_release(const ProcessSample& before, const ProcessSample& now,
                                   std::chrono::nanoseconds elapsed, std::size_t resident_after_last_release) const {
  if (elapsed.count() <= 0) return false;
  const double share = static_cast<double>((now.cpu - before.cpu).count()) / static_cast<double>(elapsed.count());
  if (share >= idle_cpu_share) return false;
  return now.resident_bytes >= resident_after_last_release + min_growth;
}

ProcessSample IdleMemoryRelease::sample() {
  ProcessSample out;
  timespec cpu{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
    out.cpu = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
  }
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long size = 0, resident = 0;
    if (std::fscanf(statm, "%lu %lu", &size, &resident) == 2) {
      out.resident_bytes = static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    }
    std::fclose(statm);
  }
  return out;
}

std::size_t IdleMemoryRelease::release_now() {
  if (process_allocator() == ProcessAllocator::kJemalloc) {
    mallctl(kPurgeAllJemallocArenas, nullptr, nullptr, nullptr, 0);
  } else {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }
  return sample().resident_bytes;
}

IdleMemoryRelease::IdleMemoryRelease(std::chrono::milliseconds interval, ReleasePolicy policy)
    : interval_(interval), policy_(policy), thread_([this] { run(); }) {}

IdleMemoryRelease::~IdleMemoryRelease() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void IdleMemoryRelease::run() {
  ProcessSample before = sample();
  auto before_at = std::chrono::steady_clock::now();
  std::size_t after_release = before.resident_bytes;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
    const ProcessSample now = sample();
    const auto now_at = std::chrono::steady_clock::now();
    if (policy_.should_release(before, now, now_at - before_at, after_release)) {
      after_release = release_now();
      before = sample();  // the trim's own CPU time is not load
      before_at = std::chrono::steady_clock::now();
      continue;
    }
    // Resident memory that fell by itself lowers the mark, so the next
    // burst is measured from there.
    if (now.resident_bytes < after_release) after_release = now.resident_bytes;
    before = now;
    before_at = now_at;
  }
}

}  // namespace quayside::util
