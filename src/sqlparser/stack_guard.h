#pragma once

// How much call stack the current thread has left. The parser's depth limit
// keeps ordinary threads safe; this guard also covers threads with small
// stacks (and sanitizer builds, whose frames are several times larger), so
// deep input ends in an error instead of a stack overflow.

#include <cstddef>
#include <cstdint>

namespace quayside::sqlparser {

namespace stack_guard_detail {

// The thread's stack, looked up once per thread (pthread_getattr_np is far
// too slow to call per check). Constant-initialised and trivially
// destructible, so reading it costs no guard; `low` 0 means unknown.
struct StackWindow {
  uintptr_t low;
  uintptr_t high;
  bool looked_up;
};
inline constinit thread_local StackWindow tls_window{};

// Fills the thread's window (stack_guard.cc).
const StackWindow& look_up_window();

}  // namespace stack_guard_detail

// True when fewer than `reserve` bytes of the current thread's stack remain.
// Unknown stack bounds count as plenty.
inline bool stack_nearly_exhausted(size_t reserve) {
  using namespace stack_guard_detail;
  const StackWindow& w = tls_window.looked_up ? tls_window : look_up_window();
  char probe = 0;
  const auto sp = reinterpret_cast<uintptr_t>(&probe);
  // A sanitizer's fake stack puts locals elsewhere (and an unknown window
  // is empty): nothing to judge then.
  if (sp < w.low || sp > w.high) return false;
  return sp - w.low < reserve;
}

}  // namespace quayside::sqlparser
