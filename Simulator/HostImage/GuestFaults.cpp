// The guard that turns the host image's faults and spin loops into recorded guest faults.
#include "HostImage/GuestFaults.h"

#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Core/SignalHandOn.h"
#include "HostCpu.h"
#include "Core/ThreadCpuTimer.h"

namespace sbsim {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kAltStackBytes = 64 * 1024;

// Page-fault error code bits (x86-64).
constexpr greg_t kPageFaultWrite = 1 << 1;
constexpr greg_t kPageFaultFetch = 1 << 4;

struct sigaction gPrevious[NSIG];
std::once_flag gInstalled;

thread_local GuestFaultGuard *gArmed = nullptr;
// Volatile: read by the handlers, so kept around a call the compiler knows writes no other memory.
thread_local volatile int gMemoryRoutineDepth = 0;
thread_local bool gAltStackSet = false;

int SpinSignal() { return SIGRTMIN + 2; }

// Not ours: hand it to whoever handled the signal before, or meet the default
// action as without us (a faulting instruction re-executes on return).
void PassOn(int signal, siginfo_t *info, void *context) {
  if (CallPreviousHandler(gPrevious[signal], signal, info, context)) {
    return;
  }
  if (signal == SpinSignal()) {
    return;  // a stray timer tick of a guard already gone
  }
  MeetDefaultAction(signal, info);
}

void InstallHandlers(void (*onFault)(int, siginfo_t *, void *), void (*onSpin)(int, siginfo_t *, void *)) {
  struct sigaction action {};
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = onFault;
  for (int signal : kFaultSignals) {
    sigaction(signal, &action, &gPrevious[signal]);
  }
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  action.sa_sigaction = onSpin;
  sigaction(SpinSignal(), &action, &gPrevious[SpinSignal()]);
}

// One alternate stack per thread, kept for the thread's life; a stack set up by
// someone else (a sanitizer runtime) is used as it is.
void EnsureAltStack() {
  if (gAltStackSet) {
    return;
  }
  gAltStackSet = true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
    return;
  }
  static thread_local struct AltStack {
    void *memory = std::malloc(kAltStackBytes);
    ~AltStack() {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
      std::free(memory);
    }
  } altStack;
  stack_t stack{};
  stack.ss_sp = altStack.memory;
  stack.ss_size = kAltStackBytes;
  sigaltstack(&stack, nullptr);
}

}  // namespace

// The spin timers of a thread, kept for its life: a guard takes one of its
// budget when it is given code and hands it back when it goes, so that boot
// after boot on a thread makes no system call for its timer. Each keeps
// running; a tick counts only for the armed guard holding its timer.
struct SpinTimer {
  timer_t timer{};
  uint64_t periodNs = 0;
  bool held = false;
};

class ThreadSpinTimers {
 public:
  ThreadSpinTimers() = default;
  ThreadSpinTimers(const ThreadSpinTimers &) = delete;
  ThreadSpinTimers &operator=(const ThreadSpinTimers &) = delete;
  ~ThreadSpinTimers() {
    for (const std::unique_ptr<SpinTimer> &timer : timers_) {
      timer_delete(timer->timer);
    }
  }

  // A running timer of this period for one guard; null when the system refuses one.
  SpinTimer *Take(uint64_t periodNs) {
    for (const std::unique_ptr<SpinTimer> &timer : timers_) {
      if (!timer->held && timer->periodNs == periodNs) {
        timer->held = true;
        return timer.get();
      }
    }
    auto timer = std::make_unique<SpinTimer>();
    if (!MakeThreadCpuTimer(SpinSignal(), timer.get(), &timer->timer)) {
      return nullptr;
    }
    timer->periodNs = periodNs;
    timer->held = true;
    SetTimerPeriod(timer->timer, periodNs);
    timers_.push_back(std::move(timer));
    return timers_.back().get();
  }

  static ThreadSpinTimers &Mine() {
    thread_local ThreadSpinTimers timers;
    return timers;
  }

  const uint64_t serial = NextSerial();

 private:
  static uint64_t NextSerial() {
    static std::atomic<uint64_t> last{0};
    return ++last;
  }
  std::vector<std::unique_ptr<SpinTimer>> timers_;
};

GuestFaultGuard::GuestFaultGuard(uint64_t spinBudgetNs) : spinBudgetNs_(spinBudgetNs) {}

GuestFaultGuard::~GuestFaultGuard() {
  if (gArmed == this) {
    Disarm();
  }
  // A guard gone on another thread than its timer's leaves the timer held:
  // that thread's timers are not this one's to touch.
  if (spinTimer_ != nullptr && timerThread_ == ThreadSpinTimers::Mine().serial) {
    spinTimer_->held = false;
  }
}

void GuestFaultGuard::SetCode(uintptr_t begin, uintptr_t end) {
  codeBegin_ = begin;
  codeEnd_ = end;
  if (!HasCode()) {
    return;
  }
  std::call_once(gInstalled, InstallHandlers, &OnFault, &OnSpinTimer);
  EnsureAltStack();
  if (spinTimer_ == nullptr && spinBudgetNs_ != 0) {
    // Processor time of this thread, so that a loaded host does not make a call
    // look stuck. The timer runs for the guard's life; a tick outside an armed
    // call is passed over, so arming a call costs no system call.
    ThreadSpinTimers &timers = ThreadSpinTimers::Mine();
    timerThread_ = timers.serial;
    spinTimer_ = timers.Take(spinBudgetNs_);
  }
}

void GuestFaultGuard::Arm(sigjmp_buf *jump) {
  progressAtTick_ = progress_;
  hostSpin_ = 0;
  quietTicks_ = 0;
  previousArmed_ = gArmed;
  jump_ = jump;
  gArmed = this;
}

void GuestFaultGuard::Disarm() {
  gArmed = previousArmed_;
  previousArmed_ = nullptr;
  jump_ = nullptr;
}

// The jump left a handler, whose signal stays blocked: unblock the signals the
// guard handles, so that the next one is caught too.
void GuestFaultGuard::AfterStop() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : kFaultSignals) {
    sigaddset(&handled, signal);
  }
  sigaddset(&handled, SpinSignal());
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

void GuestFaultGuard::Leave(GuestStop stop) {
  sigjmp_buf *jump = jump_;
  Disarm();
  siglongjmp(*jump, static_cast<int>(stop));
}

// The pointers are the image's, and a bad one is contained as its fault: the
// undefined-behaviour sanitizer is not asked about them.
__attribute__((no_sanitize("undefined"))) void GuestFaultGuard::CopyMemory(void *destination, const void *source,
                                                                          size_t length) {
  gMemoryRoutineDepth = gMemoryRoutineDepth + 1;
  std::memmove(destination, source, length);
  gMemoryRoutineDepth = gMemoryRoutineDepth - 1;
}

__attribute__((no_sanitize("undefined"))) void GuestFaultGuard::SetMemory(void *buffer, uint8_t value, size_t length) {
  gMemoryRoutineDepth = gMemoryRoutineDepth + 1;
  std::memset(buffer, value, length);
  gMemoryRoutineDepth = gMemoryRoutineDepth - 1;
}

void GuestFaultGuard::OnFault(int signal, siginfo_t *info, void *context) {
  GuestFaultGuard *guard = gArmed;
  const mcontext_t &machine = static_cast<ucontext_t *>(context)->uc_mcontext;
  auto pc = static_cast<uintptr_t>(machine.gregs[REG_RIP]);
  greg_t error = signal == SIGSEGV ? machine.gregs[REG_ERR] : 0;
  bool fetch = signal == SIGSEGV && (error & kPageFaultFetch) != 0;
  if (guard == nullptr || guard->jump_ == nullptr) {
    PassOn(signal, info, context);
    return;
  }
  // A call or jump to a bad address faults at the target: the image is where
  // the call came from, the return address on top of the stack.
  uintptr_t where = pc;
  if (fetch && !guard->InCode(pc)) {
    where = *reinterpret_cast<const uintptr_t *>(machine.gregs[REG_RSP]);
  }
  bool inMemoryRoutine = gMemoryRoutineDepth > 0;
  if (!guard->InCode(where) && !inMemoryRoutine) {
    PassOn(signal, info, context);
    return;
  }
  guard->caught_ = CaughtSignal{signal,
                                info->si_code,
                                reinterpret_cast<uintptr_t>(info->si_addr),
                                where,
                                signal == SIGSEGV && (error & kPageFaultWrite) != 0,
                                fetch,
                                inMemoryRoutine && !guard->InCode(where)};
  gMemoryRoutineDepth = 0;
  guard->Leave(GuestStop::GuestFault);
}

// Each tick of the budget: a call that made no progress for a whole tick (two
// ticks in a row found it where it was) and is running the image's own code
// is spinning. One that finds it in host code only says so (SpentInHost),
// since only the image's frames may be left at any instruction.
void GuestFaultGuard::OnSpinTimer(int signal, siginfo_t *info, void *context) {
  GuestFaultGuard *guard = gArmed;
  if (guard == nullptr || guard->jump_ == nullptr || info->si_value.sival_ptr != guard->spinTimer_) {
    if (info->si_code != SI_TIMER) {
      PassOn(signal, info, context);
    }
    return;
  }
  auto pc = static_cast<uintptr_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
  // The reads the port-read primitive answers on its own are progress too;
  // the machine adds them to progress_ as it takes them in.
  uint64_t progress = guard->progress_ + hostcpu::ServedReads();
  if (progress != guard->progressAtTick_) {
    guard->progressAtTick_ = progress;
    guard->quietTicks_ = 0;
    return;
  }
  if (++guard->quietTicks_ < 2) {
    return;
  }
  if (!guard->InCode(pc) || gMemoryRoutineDepth > 0) {
    guard->hostSpin_ = 1;
    return;
  }
  guard->caught_ = CaughtSignal{signal, 0, pc, pc, false, false, false};
  guard->Leave(GuestStop::SpinLoop);
}

}  // namespace sbsim
