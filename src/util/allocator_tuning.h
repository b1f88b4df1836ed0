#pragma once

namespace quayside::util {

// Serves large blocks (up to 32 MiB) from the heap rather than from fresh
// mappings, and keeps up to 128 MiB of freed heap mapped. Streaming a
// result allocates and frees megabyte-sized buffers many times a second
// (message bodies, FlightData, socket reads); with the C library's
// defaults each one is a new mapping whose pages the kernel zeroes on first
// touch and unmaps on free, which costs about as much as the transfer
// itself. Memory stays bounded by the peak in use (plus the kept 128 MiB).
// Call once at start-up, before other threads exist; a no-op where the C
// library has no such knobs. False when the library refused a setting.
bool keep_large_allocations_mapped();

}  // namespace quayside::util
