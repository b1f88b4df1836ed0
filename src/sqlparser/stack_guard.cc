#include "sqlparser/stack_guard.h"

#include <pthread.h>

namespace quayside::sqlparser::stack_guard_detail {

const StackWindow& look_up_window() {
  StackWindow& w = tls_window;
  w.low = 0;
  w.high = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
      w.low = reinterpret_cast<uintptr_t>(addr);
      w.high = w.low + size;
    }
    pthread_attr_destroy(&attr);
  }
  w.looked_up = true;
  return w;
}

}  // namespace quayside::sqlparser::stack_guard_detail
