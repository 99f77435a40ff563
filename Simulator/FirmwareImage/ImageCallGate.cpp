// The call gate: host calls to the firmware image's code redirected onto its emulator.
#include "FirmwareImage/ImageCallGate.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Core/SignalHandOn.h"
#include "FirmwareImage/Emulator.h"
#include <Uefi/UefiBaseType.h>

namespace sbsim {
namespace {

struct Range {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<Emulator *> emulator{nullptr};
};

constexpr int kSlots = 64;
Range gRanges[kSlots];
std::mutex gRegistration;
struct sigaction gPrevious;

// Set by the handler for the gate it sends the faulting thread to.
thread_local uint64_t tTarget = 0;
thread_local Emulator *tEmulator = nullptr;

Range *RangeHolding(uintptr_t address) {
  for (Range &range : gRanges) {
    uintptr_t begin = range.begin.load(std::memory_order_acquire);
    if (begin != 0 && address >= begin && address < range.end.load(std::memory_order_relaxed)) {
      return &range;
    }
  }
  return nullptr;
}

// Entered as if the host had called it instead of the image's function: the
// arguments are where the caller put them, those it did not pass read as
// whatever its frame holds, which the callee ignores.
uint64_t EFIAPI Gate(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                     uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11, uint64_t a12, uint64_t a13, uint64_t a14,
                     uint64_t a15, uint64_t a16) {
  uint64_t target = tTarget;
  Emulator *emulator = tEmulator;
  const Emulator::Arguments args = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16};
  return emulator->Call(target, args);
}

void PassOn(int signal, siginfo_t *info, void *context) {
  if (!CallPreviousHandler(gPrevious, signal, info, context)) {
    MeetDefaultAction(signal, info);
  }
}

void OnFault(int signal, siginfo_t *info, void *contextPointer) {
  auto *context = static_cast<ucontext_t *>(contextPointer);
  greg_t *regs = context->uc_mcontext.gregs;
  auto rip = static_cast<uintptr_t>(regs[REG_RIP]);
  Range *range = nullptr;
  // Only an instruction fetch from the image: the faulting address is the instruction's.
  if (info->si_code == SEGV_ACCERR && reinterpret_cast<uintptr_t>(info->si_addr) == rip) {
    range = RangeHolding(rip);
  }
  if (range == nullptr) {
    PassOn(signal, info, contextPointer);
    return;
  }
  tTarget = rip;
  tEmulator = range->emulator.load(std::memory_order_relaxed);
  regs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&Gate));
}

void InstallHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // a host stack overflow after it is still delivered
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &gPrevious) != 0) {
    const char text[] = "sbsim: cannot install the firmware image's call gate\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    std::abort();
  }
}

}  // namespace

int RegisterImageCode(uintptr_t begin, uintptr_t end, Emulator *emulator) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  std::lock_guard<std::mutex> lock(gRegistration);
  for (int slot = 0; slot < kSlots; slot++) {
    Range &range = gRanges[slot];
    if (range.begin.load(std::memory_order_relaxed) == 0) {
      range.emulator.store(emulator, std::memory_order_relaxed);
      range.end.store(end, std::memory_order_relaxed);
      range.begin.store(begin, std::memory_order_release);
      return slot;
    }
  }
  return -1;
}

void UnregisterImageCode(int slot) {
  if (slot < 0 || slot >= kSlots) {
    return;
  }
  std::lock_guard<std::mutex> lock(gRegistration);
  gRanges[slot].begin.store(0, std::memory_order_release);
}

}  // namespace sbsim
