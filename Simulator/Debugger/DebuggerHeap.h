// The debugger's own heap. A replay must make the run's allocations at the
// same addresses as the run it replays, yet the debugger allocates as gdb
// asks (packets, replies, breakpoint lists), differently in each run. While a
// Scope is open on a thread, operator new takes memory from a region of its
// own, mapped before the first run and never given back, so the run's heap
// sees none of it. Outside a scope nothing changes.
#pragma once

namespace sbsim {

class DebuggerHeap {
 public:
  // Maps the region; to be called once, before the first run starts.
  static void Reserve();

  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

   private:
    bool outer_;
  };
};

}  // namespace sbsim
