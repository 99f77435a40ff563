// The calling thread's stack, from the thread library.
#include "Core/ThreadStack.h"

#include <pthread.h>

namespace sbsim {

// Asks pthreads for the stack's lowest address and size on a thread's first call, then answers
// from the thread_local copy.
MemoryRange ThreadStack() {
  thread_local MemoryRange stack = [] {
    MemoryRange range{0, 0};
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void *base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attributes, &base, &size) == 0) {
        range = {reinterpret_cast<uintptr_t>(base), reinterpret_cast<uintptr_t>(base) + size};
      }
      // Needed even when the stack query fails, since the attributes may own memory.
      pthread_attr_destroy(&attributes);
    }
    return range;
  }();
  return stack;
}

}  // namespace sbsim
