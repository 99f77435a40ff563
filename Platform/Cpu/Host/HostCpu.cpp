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
struct PortReadEntry {
  uint64_t active;
  hostcpu::PortReadCaller caller;
  uint32_t servedRead;  // port | width << 16 of the reads served; 0: none
  uint32_t shift;
  uint64_t served;  // reads served since ServeCounterReads
  uint64_t limit;   // how many may be; 0: none
  uint64_t ticks;
  uint64_t fraction;
  uint64_t stepTicks;
  uint64_t stepFraction;
  uint32_t mask;
  uint32_t padding;
  void (*settle)(void *);
  void *settleContext;
};
static_assert(offsetof(PortReadEntry, caller) == 8 && offsetof(hostcpu::PortReadCaller, stackPointer) == 8 &&
              offsetof(hostcpu::PortReadCaller, rbx) == 16 && offsetof(hostcpu::PortReadCaller, r15) == 56 &&
              offsetof(hostcpu::PortReadCaller, mxcsr) == 64 && offsetof(hostcpu::PortReadCaller, x87Control) == 68);
static_assert(offsetof(PortReadEntry, servedRead) == 80 && offsetof(PortReadEntry, shift) == 84 &&
              offsetof(PortReadEntry, served) == 88 && offsetof(PortReadEntry, limit) == 96 &&
              offsetof(PortReadEntry, ticks) == 104 && offsetof(PortReadEntry, fraction) == 112 &&
              offsetof(PortReadEntry, stepTicks) == 120 && offsetof(PortReadEntry, stepFraction) == 128 &&
              offsetof(PortReadEntry, mask) == 136);
static_assert(hostcpu::kTickFractions == 1000000000, "the stubs add fractions of a tick in billionths");
extern "C" {
__attribute__((visibility("hidden"), tls_model("initial-exec"))) __thread PortReadEntry SbPortReadEntry;
}

namespace hostcpu {
namespace {
void SettleServed() {
  if (SbPortReadEntry.limit != 0) {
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
  entry.servedRead = reads.port | reads.width << 16;
  entry.shift = reads.shift;
  entry.mask = reads.mask;
  entry.ticks = reads.ticks;
  entry.fraction = reads.fraction;
  entry.stepTicks = reads.stepTicks;
  entry.stepFraction = reads.stepFraction;
  entry.settle = settle;
  entry.settleContext = context;
  entry.served = 0;
  entry.limit = reads.reads;
}

uint64_t StopServingReads() {
  uint64_t served = SbPortReadEntry.served;
  SbPortReadEntry.limit = 0;
  SbPortReadEntry.served = 0;
  return served;
}

uint64_t ServedReads() { return SbPortReadEntry.served; }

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
// (ServeCounterReads) is answered from the entry's state alone: the served
// count, the count plus its step (the fraction carrying into the ticks), and
// its bits, in registers the caller may not rely on across a call. Any other
// read has its stub note what the caller keeps across the call in registers,
// untouched by any compiled code, then jump to the primitive's body, which
// returns to the caller directly. rax and r11 are free at the entry of a
// function that takes no variable arguments.
#define HOSTCPU_PORT_READ_STUB(name, width)                          \
  ".globl " #name "\n"                                               \
  ".type " #name ", @function\n"                                     \
  #name ":\n"                                                        \
  "  .cfi_startproc\n"                                               \
  "  movq SbPortReadEntry@gottpoff(%rip), %r11\n"                    \
  "  movzwl %di, %eax\n"                                             \
  "  orl $(" #width " << 16), %eax\n"                                \
  "  cmpl %eax, %fs:80(%r11)\n"                                      \
  "  jne 1f\n"                                                       \
  "  movq %fs:88(%r11), %rax\n"                                      \
  "  cmpq %fs:96(%r11), %rax\n"                                      \
  "  jae 1f\n"                                                       \
  "  incq %rax\n"                                                    \
  "  movq %rax, %fs:88(%r11)\n"                                      \
  "  movq %fs:112(%r11), %rax\n"                                     \
  "  movq %fs:104(%r11), %rdx\n"                                     \
  "  addq %fs:128(%r11), %rax\n"                                     \
  "  addq %fs:120(%r11), %rdx\n"                                     \
  "  leaq -1000000000(%rax), %rcx\n"                                 \
  "  cmpq $1000000000, %rax\n"                                       \
  "  cmovaeq %rcx, %rax\n"                                           \
  "  sbbq $-1, %rdx\n"                                               \
  "  movq %rax, %fs:112(%r11)\n"                                     \
  "  movq %rdx, %fs:104(%r11)\n"                                     \
  "  movl %fs:84(%r11), %ecx\n"                                      \
  "  shrq %cl, %rdx\n"                                               \
  "  movl %edx, %eax\n"                                              \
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
    HOSTCPU_PORT_READ_STUB(IoRead8, 8)
    HOSTCPU_PORT_READ_STUB(CpuIoRead16, 16)
    HOSTCPU_PORT_READ_STUB(CpuIoRead32, 32));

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
