// Runs the firmware image's privileged instructions on the simulated machine.
// In a user process `in`, `out`, `cli` and `sti` fault (SIGSEGV) and `int3`
// traps (SIGTRAP). A process-wide handler decodes the instruction at the faulting
// address, but only inside code registered here; it performs the instruction on
// the registered machine (port read or write, interrupt flag, breakpoint) and
// resumes after it. A fault anywhere else is passed to the handler that was
// installed before, or ends the process as it would have without this one.
//
// The handler calls into the machine as the instruction's thread would have
// called a function: the fault is synchronous and the faulting code is the
// image's, which holds no host lock. When the watchdog expires during a trapped
// access the handler leaves through Machine::AbandonFirmwareCall, since no
// exception can unwind through the image's frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sbsim {

class Machine;

enum class TrappedOp : uint8_t { PortIn, PortOut, DisableInterrupts, EnableInterrupts };

struct TrappedInstruction {
  TrappedOp op;
  unsigned width = 0;           // 8, 16 or 32 for port I/O
  bool immediatePort = false;   // the port is `port`; otherwise DX
  uint8_t port = 0;
  unsigned length = 0;          // bytes to skip to resume after it
};

// Decodes a faulting instruction: `in`/`out` with DX or an 8-bit immediate port,
// 8-, 16- (0x66 prefix) and 32-bit, `cli`, `sti`. Nothing for anything else.
std::optional<TrappedInstruction> DecodeTrappedInstruction(const uint8_t *code, size_t available);

// Lets the code in [begin, end) trap onto machine until Unregister. Returns a
// slot, or -1 when too many ranges are registered at once.
int RegisterTrappedCode(uintptr_t begin, uintptr_t end, Machine *machine);
void UnregisterTrappedCode(int slot);

}  // namespace sbsim
