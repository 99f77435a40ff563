// Definitions of the CPU primitives for the host image, forwarding to the
// attached HostCpu. These symbols are exported by the loading program, which is
// how the host image, whose only undefined symbols they are, reaches them.
#include "HostCpu.h"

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

void Attach(HostCpu *cpu) { gAttached = cpu; }
HostCpu *Attached() { return gAttached; }
}  // namespace hostcpu

using hostcpu::Cpu;
using U8 = unsigned char;
using U16 = unsigned short;
using U32 = unsigned int;
using UN = unsigned long long;

#define HOSTCPU_EXPORT extern "C" __attribute__((visibility("default")))

HOSTCPU_EXPORT U8 IoRead8(UN port) { return static_cast<U8>(Cpu().PortRead(static_cast<U16>(port), 8)); }
HOSTCPU_EXPORT U16 CpuIoRead16(UN port) { return static_cast<U16>(Cpu().PortRead(static_cast<U16>(port), 16)); }
HOSTCPU_EXPORT U32 CpuIoRead32(UN port) { return Cpu().PortRead(static_cast<U16>(port), 32); }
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
