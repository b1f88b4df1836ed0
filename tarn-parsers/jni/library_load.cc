// Runs while libtarn is being loaded, before the host can call any native:
// the runtime's allocator must be chosen before its first block and never
// change after.
#include "runtime_allocator.h"

namespace {

[[gnu::constructor]] void InstallAllocatorAtLoad() { tarn::jni::InstallRuntimeAllocator(); }

}  // namespace
