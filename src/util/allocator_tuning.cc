#include "util/allocator_tuning.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quayside::util {

bool keep_large_allocations_mapped() {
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

}  // namespace quayside::util
