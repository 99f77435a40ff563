// Reverse execution by replay. A run under the debugger happens in a child
// process forked from a parent that never boots: every child starts from the
// same memory, so a run replayed from its start makes the same allocations at
// the same addresses and executes the same instructions, and stopping it
// before instruction N gives exactly the state the earlier run had there. The
// child that wants to go back ends with the state for the next one.
#pragma once
#include <functional>

#include "Debugger/DebugState.h"

namespace sbsim {

class ReplayLink {
 public:
  explicit ReplayLink(int pipe) : pipe_(pipe) {}
  // Ends this run; the next starts from the beginning with state.
  [[noreturn]] void Replay(const DebugState &state);
  // Ends this run and the whole debugging session (gdb's kill).
  [[noreturn]] void Kill();

 private:
  int pipe_;
};

// Runs body in a child process, again for every replay it asks for, starting
// with a default state. Returns the exit status of the child that ended on its
// own, 1 for a killed one, 2 when no process could be made.
int RunReplaying(const std::function<int(const DebugState &, ReplayLink &)> &body);

}  // namespace sbsim
