// Containment of the host image. While a call into the image is armed, a
// SIGSEGV, SIGBUS, SIGILL or SIGFPE raised by the image's code (its program
// counter in the image, or a wild call out of it, or a boot-service memory
// routine working on memory the image named) leaves the call through its
// boundary instead of ending the process. So does a call that spends its host
// budget of processor time without progress (a port access, a pause, a stall):
// a pure spin. Any other signal goes on to whoever handled it before.
//
// The handlers run on an alternate signal stack, so that an overflow of the
// image's stack is contained too. A jump out of the handler skips the frames in
// between without running them to their end (see Machine::Call). The budget is
// checked by a timer of the thread's processor time, one tick a budget: a call
// that made no progress over a whole tick is stopped.
#pragma once
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace sbsim {

// What stopped an armed call; the values are what the boundary's sigsetjmp returns.
enum class GuestStop : int { GuestFault = 2, SpinLoop = 3 };

// The signal as the handler saw it.
struct CaughtSignal {
  int signal = 0;
  int code = 0;
  uintptr_t address = 0;  // the faulting address (the instruction, for SIGILL and SIGFPE)
  uintptr_t pc = 0;       // where the image was: the faulting instruction, or a wild call's return address
  bool write = false;     // a page fault on a write
  bool fetch = false;     // a page fault on an instruction fetch (a call or jump to a bad address)
  bool inMemoryRoutine = false;  // raised in a boot-service memory routine
};

struct SpinTimer;

class GuestFaultGuard {
 public:
  // spinBudgetNs: host processor time a call may spend without progress.
  explicit GuestFaultGuard(uint64_t spinBudgetNs);
  ~GuestFaultGuard();
  GuestFaultGuard(const GuestFaultGuard &) = delete;
  GuestFaultGuard &operator=(const GuestFaultGuard &) = delete;

  // The image's code, [begin, end); begin == end: no image, nothing contained.
  void SetCode(uintptr_t begin, uintptr_t end);
  bool HasCode() const { return codeBegin_ != codeEnd_; }

  // Arms the guard for one outermost call on this thread: a contained signal
  // leaves through siglongjmp(*jump, GuestStop), with the jump buffer saved
  // without the signal mask; AfterStop then unblocks what the handler blocked.
  // Disarm ends it.
  void Arm(sigjmp_buf *jump);
  void Disarm();
  static void AfterStop();

  // The call made progress: the spin budget starts again.
  void Progress(uint64_t steps = 1) {
    progress_ = progress_ + steps;
    hostSpin_ = 0;
  }
  // Whether the call spent its budget without progress while in host code (a
  // loop of service calls), where it cannot be left at once: the machine ends
  // it at the next service call.
  bool SpentInHost() const { return hostSpin_ != 0; }
  const CaughtSignal &Caught() const { return caught_; }

  // memmove and memset for the boot services' CopyMem and SetMem, on memory the
  // image named: a fault in them is the image's.
  static void CopyMemory(void *destination, const void *source, size_t length);
  static void SetMemory(void *buffer, uint8_t value, size_t length);

 private:
  static void OnFault(int signal, siginfo_t *info, void *context);
  static void OnSpinTimer(int signal, siginfo_t *info, void *context);
  bool InCode(uintptr_t pc) const { return pc >= codeBegin_ && pc < codeEnd_; }
  [[noreturn]] void Leave(GuestStop stop);

  uint64_t spinBudgetNs_;
  uintptr_t codeBegin_ = 0;
  uintptr_t codeEnd_ = 0;
  sigjmp_buf *jump_ = nullptr;
  GuestFaultGuard *previousArmed_ = nullptr;
  volatile uint64_t progress_ = 0;
  volatile sig_atomic_t hostSpin_ = 0;
  uint64_t progressAtTick_ = 0;
  int quietTicks_ = 0;
  // The thread's timer this guard holds, null without one, and the serial
  // number of that thread's timers (a new thread may reuse an old one's
  // thread-local storage, so its address does not name the thread).
  SpinTimer *spinTimer_ = nullptr;
  uint64_t timerThread_ = 0;
  CaughtSignal caught_;
};

}  // namespace sbsim
