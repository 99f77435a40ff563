// Definitions of the CPU primitives for the host image, forwarding to the
// attached HostCpu. These symbols are exported by the loading program, which is
// how the host image, whose only undefined symbols they are, reaches them.
#include "HostCpu.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace hostcpu {
namespace {
thread_local HostCpu *gAttached = nullptr;

HostCpu &Cpu() {
  if (gAttached == nullptr) {
    std::fputs("host CPU primitive called with no simulated machine attached\n", stderr);
    std::abort();
  }
  return *gAttached;
}
}  // namespace

HostCpu *Attached() { return gAttached; }
}  // namespace hostcpu

// The caller of the port read in progress, written by the entry stubs below,
// and the counter reads they answer on their own (ServeCounterReads).
namespace {
constexpr uint32_t kNoPort = 0x10000;
}  // namespace
struct PortReadEntry {
  uint64_t active = 0;
  hostcpu::PortReadCaller caller{};
  uint32_t servedPort[3] = {kNoPort, kNoPort, kNoPort};  // of the reads served at 8, 16 and 32 bits
  uint32_t shift = 0;
  uint64_t remaining = 0;  // the reads still to serve; all ones once one more was asked
  uint64_t ticks = 0;
  uint64_t fraction = 0;  // less kTickFractions, so that the add's carry goes to ticks
  uint64_t stepTicks = 0;
  uint64_t stepFraction = 0;
  uint32_t mask = 0;
  uint32_t padding = 0;
  uint64_t granted = 0;  // remaining when serving began
  void (*settle)(void *) = nullptr;
  void *settleContext = nullptr;
};
static_assert(offsetof(PortReadEntry, caller) == 8 && offsetof(hostcpu::PortReadCaller, stackPointer) == 8 &&
              offsetof(hostcpu::PortReadCaller, rbx) == 16 && offsetof(hostcpu::PortReadCaller, r15) == 56 &&
              offsetof(hostcpu::PortReadCaller, mxcsr) == 64 && offsetof(hostcpu::PortReadCaller, x87Control) == 68);
static_assert(offsetof(PortReadEntry, servedPort) == 80 && offsetof(PortReadEntry, shift) == 92 &&
              offsetof(PortReadEntry, remaining) == 96 && offsetof(PortReadEntry, ticks) == 104 &&
              offsetof(PortReadEntry, fraction) == 112 && offsetof(PortReadEntry, stepTicks) == 120 &&
              offsetof(PortReadEntry, stepFraction) == 128 && offsetof(PortReadEntry, mask) == 136);
static_assert(hostcpu::kTickFractions == 1000000000, "the stubs add fractions of a tick in billionths");
extern "C" {
__attribute__((visibility("hidden"), tls_model("initial-exec"))) __thread PortReadEntry SbPortReadEntry;
}

namespace hostcpu {
namespace {

uint64_t Served(const PortReadEntry &entry) {
  return entry.remaining > entry.granted ? entry.granted : entry.granted - entry.remaining;
}

void SettleServed() {
  if (SbPortReadEntry.granted != 0) {
    SbPortReadEntry.settle(SbPortReadEntry.settleContext);
  }
}
}  // namespace

void Attach(HostCpu *cpu) {
  SettleServed();
  StopServingReads();
  gAttached = cpu;
}

void ServeCounterReads(const CounterReads &reads, void (*settle)(void *), void *context) {
  PortReadEntry &entry = SbPortReadEntry;
  for (unsigned i = 0; i < 3; i++) {
    entry.servedPort[i] = reads.width == 8u << i ? reads.port : kNoPort;
  }
  entry.shift = reads.shift;
  entry.mask = reads.mask;
  entry.ticks = reads.ticks;
  entry.fraction = reads.fraction - kTickFractions;
  entry.stepTicks = reads.stepTicks;
  entry.stepFraction = reads.stepFraction;
  entry.settle = settle;
  entry.settleContext = context;
  entry.remaining = reads.reads;
  entry.granted = reads.reads;
}

uint64_t StopServingReads() {
  PortReadEntry &entry = SbPortReadEntry;
  uint64_t served = Served(entry);
  entry.servedPort[0] = entry.servedPort[1] = entry.servedPort[2] = kNoPort;
  entry.remaining = 0;
  entry.granted = 0;
  return served;
}

uint64_t ServedReads() { return Served(SbPortReadEntry); }

const PortReadCaller *CurrentPortReadCaller() {
  if (SbPortReadEntry.active == 0) {
    return nullptr;
  }
  // Read when asked rather than at the entry, where storing MXCSR costs more
  // than the rest of a read: no code between the entry and here changes them.
  PortReadCaller &caller = SbPortReadEntry.caller;
  asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(caller.mxcsr), "=m"(caller.x87Control));
  return &caller;
}
void EndPortRead() { SbPortReadEntry.active = 0; }
}  // namespace hostcpu

namespace {
// Marks the read finished however it ends (the watchdog unwinds through it).
struct PortReadScope {
  ~PortReadScope() { hostcpu::EndPortRead(); }
};
}  // namespace

// The port-read primitives enter here. A counter read being served
// (ServeCounterReads) is answered from the entry's state alone: one read
// fewer to serve, the count plus its step (the fraction's carry going into
// the ticks), and its bits, in registers the caller may not rely on across a
// call. Any other read has its stub note what the caller keeps across the
// call in registers, untouched by any compiled code, then jump to the
// primitive's body, which returns to the caller directly. rax and r11 are
// free at the entry of a function that takes no variable arguments.
#define HOSTCPU_PORT_READ_STUB(name, servedPort)                     \
  ".globl " #name "\n"                                               \
  ".type " #name ", @function\n"                                     \
  #name ":\n"                                                        \
  "  .cfi_startproc\n"                                               \
  "  movq SbPortReadEntry@gottpoff(%rip), %r11\n"                    \
  "  movzwl %di, %eax\n"                                             \
  "  cmpl %eax, %fs:" #servedPort "(%r11)\n"                         \
  "  jne 1f\n"                                                       \
  "  subq $1, %fs:96(%r11)\n"                                        \
  "  jc 1f\n"                                                        \
  "  movq %fs:112(%r11), %rdx\n"                                     \
  "  movq %fs:104(%r11), %rax\n"                                     \
  "  addq %fs:128(%r11), %rdx\n"                                     \
  "  leaq -1000000000(%rdx), %rcx\n"                                 \
  "  cmovcq %rcx, %rdx\n"                                            \
  "  adcq %fs:120(%r11), %rax\n"                                     \
  "  movq %rdx, %fs:112(%r11)\n"                                     \
  "  movq %rax, %fs:104(%r11)\n"                                     \
  "  movl %fs:92(%r11), %ecx\n"                                      \
  "  shrq %cl, %rax\n"                                               \
  "  andl %fs:136(%r11), %eax\n"                                     \
  "  ret\n"                                                          \
  "1:\n"                                                             \
  "  movq (%rsp), %rax\n"                                            \
  "  movq %rax, %fs:8(%r11)\n"                                       \
  "  movq %rsp, %fs:16(%r11)\n"                                      \
  "  movq %rbx, %fs:24(%r11)\n"                                      \
  "  movq %rbp, %fs:32(%r11)\n"                                      \
  "  movq %r12, %fs:40(%r11)\n"                                      \
  "  movq %r13, %fs:48(%r11)\n"                                      \
  "  movq %r14, %fs:56(%r11)\n"                                      \
  "  movq %r15, %fs:64(%r11)\n"                                      \
  "  movq $1, %fs:0(%r11)\n"                                         \
  "  jmp " #name "Body\n"                                            \
  "  .cfi_endproc\n"                                                 \
  ".size " #name ", .-" #name "\n"

asm(".text\n"
    HOSTCPU_PORT_READ_STUB(IoRead8, 80)
    HOSTCPU_PORT_READ_STUB(CpuIoRead16, 84)
    HOSTCPU_PORT_READ_STUB(CpuIoRead32, 88));

using hostcpu::Cpu;
using U8 = unsigned char;
using U16 = unsigned short;
using U32 = unsigned int;
using UN = unsigned long long;

#define HOSTCPU_EXPORT extern "C" __attribute__((visibility("default")))

#define HOSTCPU_PORT_READ_BODY extern "C" __attribute__((visibility("hidden"), used))

HOSTCPU_PORT_READ_BODY U8 IoRead8Body(UN port) {
  PortReadScope scope;
  return static_cast<U8>(Cpu().PortRead(static_cast<U16>(port), 8));
}
HOSTCPU_PORT_READ_BODY U16 CpuIoRead16Body(UN port) {
  PortReadScope scope;
  return static_cast<U16>(Cpu().PortRead(static_cast<U16>(port), 16));
}
HOSTCPU_PORT_READ_BODY U32 CpuIoRead32Body(UN port) {
  PortReadScope scope;
  return Cpu().PortRead(static_cast<U16>(port), 32);
}
HOSTCPU_EXPORT U8 IoWrite8(UN port, U8 value) {
  Cpu().PortWrite(static_cast<U16>(port), 8, value);
  return value;
}
HOSTCPU_EXPORT U16 CpuIoWrite16(UN port, U16 value) {
  Cpu().PortWrite(static_cast<U16>(port), 16, value);
  return value;
}
HOSTCPU_EXPORT U32 CpuIoWrite32(UN port, U32 value) {
  Cpu().PortWrite(static_cast<U16>(port), 32, value);
  return value;
}
HOSTCPU_EXPORT U8 MmioRead8(UN address) { return Cpu().MmioRead8(address); }
HOSTCPU_EXPORT U8 MmioWrite8(UN address, U8 value) {
  Cpu().MmioWrite8(address, value);
  return value;
}
HOSTCPU_EXPORT U32 AsmCpuid(U32 leaf, U32 *eax, U32 *ebx, U32 *ecx, U32 *edx) {
  uint32_t regs[4] = {0, 0, 0, 0};
  Cpu().Cpuid(leaf, regs);
  if (eax != nullptr) *eax = regs[0];
  if (ebx != nullptr) *ebx = regs[1];
  if (ecx != nullptr) *ecx = regs[2];
  if (edx != nullptr) *edx = regs[3];
  return leaf;
}
HOSTCPU_EXPORT unsigned char GetInterruptState() { return Cpu().InterruptsEnabled() ? 1 : 0; }
HOSTCPU_EXPORT void DisableInterrupts() { Cpu().SetInterrupts(false); }
HOSTCPU_EXPORT void EnableInterrupts() { Cpu().SetInterrupts(true); }
HOSTCPU_EXPORT void CpuBreakpoint() { Cpu().Breakpoint(); }
HOSTCPU_EXPORT void CpuPause() { Cpu().Pause(); }
HOSTCPU_EXPORT void CpuSpinWhileZero(volatile UN *variable) {
  Cpu().DeadLoopVariable(reinterpret_cast<volatile uint64_t *>(variable));
  while (*variable == 0) {
    Cpu().Pause();
  }
}
