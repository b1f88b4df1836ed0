#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace quayside::util {

// Which allocator serves malloc in this process: the server links jemalloc
// (allocation-heavy compilation runs about a tenth faster on it); sanitizer
// builds and tests run on the C library's.
enum class ProcessAllocator { kCLibrary, kJemalloc };
ProcessAllocator process_allocator();

// Under the C library's allocator, serves large blocks (up to 32 MiB) from the heap rather than from fresh
// mappings, and keeps up to 128 MiB of freed heap mapped. Streaming a
// result allocates and frees megabyte-sized buffers many times a second
// (message bodies, FlightData, socket reads); with the C library's
// defaults each one is a new mapping whose pages the kernel zeroes on first
// touch and unmaps on free, which costs about as much as the transfer
// itself. Memory stays bounded by the peak in use (plus the kept 128 MiB)
// while the process is busy; IdleMemoryRelease gives it back once it is
// idle. Call once at start-up, before other threads exist; a no-op under
// jemalloc (which keeps freed extents mapped for its decay time) and where
// the C library has no such knobs. False when the library refused a
// setting.
bool keep_large_allocations_mapped();

// One look at the process: CPU time used so far and resident memory.
struct ProcessSample {
  std::chrono::nanoseconds cpu{0};
  std::size_t resident_bytes = 0;
};

// When to hand freed heap back to the kernel: the process used less than
// `idle_cpu_share` of one core since the last look, and its resident
// memory is at least `min_growth` above what it was after the last release
// (so an idle process is trimmed once per burst of load, not at every look).
struct ReleasePolicy {
  double idle_cpu_share = 0.02;
  std::size_t min_growth = 16 * 1024 * 1024;

  bool should_release(const ProcessSample& before, const ProcessSample& now, std::chrono::nanoseconds elapsed,
                      std::size_t resident_after_last_release) const;
};

// A thread that looks at the process every `interval` and, by the policy,
// returns the free pages of every heap arena to the kernel (the C library's
// trim over all arenas, or jemalloc's purge of all arenas). Busy processes are never trimmed, so streaming
// keeps its mapped heap; after the load ends, the memory of its peak goes
// back within about two intervals. Stops and joins when destroyed.
class IdleMemoryRelease {
 public:
  explicit IdleMemoryRelease(std::chrono::milliseconds interval = std::chrono::seconds(2),
                             ReleasePolicy policy = {});
  ~IdleMemoryRelease();
  IdleMemoryRelease(const IdleMemoryRelease&) = delete;
  IdleMemoryRelease& operator=(const IdleMemoryRelease&) = delete;

  // Releases at once, whatever the policy says; the resident bytes after.
  static std::size_t release_now();
  static ProcessSample sample();

 private:
  void run();

  std::chrono::milliseconds interval_;
  ReleasePolicy policy_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quayside::util
