/*
 * Carries out port and interrupt-flag instructions, and int3, of registered code by calling a
 * Machine from a signal handler. Registration publishes an address range in a fixed table, after
 * installing the handlers on first use. The handler finds the range by instruction pointer without
 * taking a lock, decodes the bytes there, calls the range's machine and edits the saved registers,
 * which take effect when the handler returns. A signal that matches no range or no known
 * instruction goes to the action saved at installation.
 */
#include "InstructionTrap.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Machine.h"

namespace sbsim {
namespace {

constexpr uint8_t kOperandSize = 0x66;
constexpr uint8_t kInt3 = 0xCC;

// One slot of the table. A begin of 0 marks it free, so no range may begin at address 0. The
// fields are atomic because the handler reads them while another thread may be registering.
struct Range {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<Machine *> machine{nullptr};
};

constexpr int kSlots = 64;
Range gRanges[kSlots];
// Keeps two registrations from choosing the same slot. RangeHolding does without it, since a
// handler that waited for a mutex held by the thread it interrupted would hang.
std::mutex gRegistration;
struct sigaction gPreviousSegv;
struct sigaction gPreviousTrap;

// The registered range holding [address, address + 1), or null. Safe in the handler.
Range *RangeHolding(uintptr_t address) {
  for (Range &range : gRanges) {
    // Pairs with the release store in RegisterTrappedCode: whoever sees the new begin also sees
    // the end and machine stored before it, which is why those loads can be relaxed.
    uintptr_t begin = range.begin.load(std::memory_order_acquire);
    if (begin != 0 && address >= begin && address < range.end.load(std::memory_order_relaxed)) {
      return &range;
    }
  }
  return nullptr;
}

// Uses write and abort because both may be called in a signal handler, which stdio may not.
void Fatal(const char *text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
  std::abort();
}

// Not ours: hand it to whoever handled the signal before, or die as without us.
void PassOn(int signal, siginfo_t *info, void *context) {
  const struct sigaction &previous = signal == SIGSEGV ? gPreviousSegv : gPreviousTrap;
  // The flag tells which member of the sigaction union is set, and so how many arguments the
  // previous handler takes.
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // An ignored trap resumes after the instruction. An ignored fault would meet the same
  // instruction again on return, so it goes on to the default action.
  if (signal == SIGTRAP && previous.sa_handler == SIG_IGN) {
    return;
  }
  // A faulting instruction re-executes on return and now meets the default action;
  // a trap or a sent signal has to be raised again.
  ::signal(signal, SIG_DFL);
  // OnTrap is installed without SA_NODEFER, so its signal is blocked while it runs and the raised
  // one arrives once it returns.
  if (signal == SIGTRAP || info->si_code <= 0) {
    raise(signal);
  }
}

// Follows the processor's rules for partial registers: with 0x1122334455667788 in the register and
// a value of 0xFF, width 8 gives 0x11223344556677FF, width 16 gives 0x11223344556600FF and width
// 32 gives 0xFF.
void SetLow(greg_t &reg, unsigned width, uint32_t value) {
  auto bits = static_cast<uint64_t>(reg);
  if (width == 8) {
    bits = (bits & ~uint64_t{0xFF}) | (value & 0xFF);
  } else if (width == 16) {
    bits = (bits & ~uint64_t{0xFFFF}) | (value & 0xFFFF);
  } else {
    bits = value;  // a 32-bit result clears the upper half of the register
  }
  reg = static_cast<greg_t>(bits);
}

// Width 32 has its own case because shifting a 32-bit 1 by 32 is undefined; width 8 gives the mask
// 0xFF.
uint32_t Mask(unsigned width, uint64_t value) {
  return static_cast<uint32_t>(width == 32 ? value & 0xFFFFFFFFu : value & ((1u << width) - 1));
}

void OnTrap(int signal, siginfo_t *info, void *contextPointer) {
  auto *context = static_cast<ucontext_t *>(contextPointer);
  greg_t *regs = context->uc_mcontext.gregs;
  auto rip = static_cast<uintptr_t>(regs[REG_RIP]);
  // Privileged instructions raise a general-protection fault, reported as SI_KERNEL;
  // page faults and signals sent by other processes are not ours.
  if (info->si_code != SI_KERNEL) {
    PassOn(signal, info, contextPointer);
    return;
  }
  if (signal == SIGTRAP) {
    // int3 has executed: the instruction is the byte before RIP.
    Range *range = rip != 0 ? RangeHolding(rip - 1) : nullptr;
    if (range == nullptr || *reinterpret_cast<const uint8_t *>(rip - 1) != kInt3) {
      PassOn(signal, info, contextPointer);
      return;
    }
    // RIP already points past the one-byte int3, so it is left as it is.
    range->machine.load(std::memory_order_relaxed)->Breakpoint();
    return;
  }
  Range *range = RangeHolding(rip);
  if (range == nullptr) {
    PassOn(signal, info, contextPointer);
    return;
  }
  // Above zero, as RangeHolding found rip below end; it keeps the decoder from reading past the
  // registered code.
  size_t available = range->end.load(std::memory_order_relaxed) - rip;
  std::optional<TrappedInstruction> instruction =
      DecodeTrappedInstruction(reinterpret_cast<const uint8_t *>(rip), available);
  if (!instruction) {
    PassOn(signal, info, contextPointer);
    return;
  }
  Machine &machine = *range->machine.load(std::memory_order_relaxed);
  auto port = static_cast<uint16_t>(instruction->immediatePort ? instruction->port : regs[REG_RDX] & 0xFFFF);
  bool expired = false;
  // No exception may leave the handler, as the frames below it belong to the image. An expired
  // watchdog is therefore only noted here and acted on after the try block.
  try {
    switch (instruction->op) {
      case TrappedOp::PortIn:
        SetLow(regs[REG_RAX], instruction->width, machine.PortRead(port, instruction->width));
        break;
      case TrappedOp::PortOut:
        machine.PortWrite(port, instruction->width, Mask(instruction->width, static_cast<uint64_t>(regs[REG_RAX])));
        break;
      case TrappedOp::DisableInterrupts:
        machine.SetInterrupts(false);
        break;
      case TrappedOp::EnableInterrupts:
        machine.SetInterrupts(true);
        break;
    }
  } catch (const WatchdogExpired &) {
    expired = true;
  } catch (...) {
    Fatal("sbsim: an exception escaped the simulator while it ran a trapped instruction of the firmware image\n");
  }
  if (expired) {
    machine.AbandonFirmwareCall();  // outside the catch block: the exception is finished with
  }
  // Without this step the same instruction would fault again on return.
  regs[REG_RIP] = static_cast<greg_t>(rip + instruction->length);
}

// Must run only once, which call_once sees to: a second run would save OnTrap as the previous
// action, and PassOn would then call it without end.
void InstallHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &OnTrap;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &gPreviousSegv) != 0 || sigaction(SIGTRAP, &action, &gPreviousTrap) != 0) {
    Fatal("sbsim: cannot install the firmware image's instruction trap\n");
  }
}

}  // namespace

std::optional<TrappedInstruction> DecodeTrappedInstruction(const uint8_t *code, size_t available) {
  if (available == 0) {
    return std::nullopt;
  }
  size_t at = 0;
  bool operandSize = false;
  if (code[0] == kOperandSize) {
    operandSize = true;
    at = 1;
  }
  if (at >= available) {
    return std::nullopt;
  }
  uint8_t opcode = code[at];
  // A prefixed cli or sti is not taken here and ends in the switch's default, as nothing.
  if (!operandSize) {
    if (opcode == 0xFA) {
      return TrappedInstruction{TrappedOp::DisableInterrupts, 0, false, 0, 1};
    }
    if (opcode == 0xFB) {
      return TrappedInstruction{TrappedOp::EnableInterrupts, 0, false, 0, 1};
    }
  }
  TrappedInstruction instruction{TrappedOp::PortIn, 0, false, 0, static_cast<unsigned>(at + 1)};
  switch (opcode) {
    case 0xE4: case 0xE5: case 0xEC: case 0xED:  // in AL/AX/EAX, imm8 or DX
      instruction.op = TrappedOp::PortIn;
      break;
    case 0xE6: case 0xE7: case 0xEE: case 0xEF:  // out imm8 or DX, AL/AX/EAX
      instruction.op = TrappedOp::PortOut;
      break;
    default:
      return std::nullopt;
  }
  // The low opcode bit tells the byte form from the wide one: EC is 8 bits, ED is 32, and 66 ED is
  // 16.
  bool byteSized = (opcode & 0x01) == 0;
  if (byteSized && operandSize) {
    return std::nullopt;
  }
  instruction.width = byteSized ? 8 : (operandSize ? 16 : 32);
  // The switch has let through only E4 to E7, which carry a port byte, and EC to EF, which use DX.
  instruction.immediatePort = opcode < 0xEC;
  if (instruction.immediatePort) {
    if (at + 1 >= available) {
      return std::nullopt;
    }
    instruction.port = code[at + 1];
    // For 66 E5 60 the length starts at 2, for prefix and opcode, and becomes 3 with the port byte
    // 0x60.
    instruction.length++;
  }
  return instruction;
}

// Only the pointer to machine is kept, so the machine must live until the slot is unregistered.
int RegisterTrappedCode(uintptr_t begin, uintptr_t end, Machine *machine) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  std::lock_guard<std::mutex> lock(gRegistration);
  for (int slot = 0; slot < kSlots; slot++) {
    Range &range = gRanges[slot];
    if (range.begin.load(std::memory_order_relaxed) == 0) {
      range.machine.store(machine, std::memory_order_relaxed);
      range.end.store(end, std::memory_order_relaxed);
      // Stored last, since a nonzero begin is what makes the slot visible to the handler.
      range.begin.store(begin, std::memory_order_release);
      return slot;
    }
  }
  return -1;
}

// Clearing begin is enough to free the slot; end and machine are overwritten at its next use. The
// -1 of a full table may be passed and does nothing.
void UnregisterTrappedCode(int slot) {
  if (slot < 0 || slot >= kSlots) {
    return;
  }
  std::lock_guard<std::mutex> lock(gRegistration);
  gRanges[slot].begin.store(0, std::memory_order_release);
}

}  // namespace sbsim
