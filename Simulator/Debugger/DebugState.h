// What the debugger keeps from one replay of a run to the next: the user's
// breakpoints and watchpoints, the protocol's settings, and where the next run
// is to stop. Replays happen in fresh processes, so it travels as text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sbsim {

struct Watchpoint {
  enum class Kind : uint8_t { Write = 2, Read = 3, Access = 4 };  // the Z packet's type
  Kind kind;
  uint64_t address;
  uint64_t length;
};

struct DebugState {
  enum class Goal : uint8_t {
    Run,          // stop at the first instruction, then as the user asks
    StopAt,       // stop before instruction number `position` and send `reply`
    FindLastHit,  // find the last breakpoint or watchpoint hit before `position`
  };
  Goal goal = Goal::Run;
  uint64_t position = 0;
  std::string reply;       // StopAt: the stop reply to send
  bool connected = false;  // gdb is attached: no stop at the first instruction
  bool noAck = false;
  std::vector<uint64_t> softwareBreakpoints;
  std::vector<uint64_t> hardwareBreakpoints;
  std::vector<Watchpoint> watchpoints;
  std::vector<uint16_t> portBreakpoints;
};

std::string SerializeDebugState(const DebugState &state);
std::optional<DebugState> ParseDebugState(const std::string &text);

}  // namespace sbsim
