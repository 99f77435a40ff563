// The host backend of the CPU primitives: the host image leaves IoRead8 and the
// other primitives undefined, and the program that loads it defines them here,
// forwarding each to the HostCpu of the calling thread (the simulated machine).
#pragma once
#include <cstdint>

namespace hostcpu {

class HostCpu {
 public:
  virtual ~HostCpu() = default;
  virtual uint32_t PortRead(uint16_t port, unsigned width) = 0;
  virtual void PortWrite(uint16_t port, unsigned width, uint32_t value) = 0;
  virtual uint8_t MmioRead8(uint64_t address) = 0;
  virtual void MmioWrite8(uint64_t address, uint8_t value) = 0;
  virtual void Cpuid(uint32_t leaf, uint32_t regs[4]) = 0;
  virtual bool InterruptsEnabled() = 0;
  virtual void SetInterrupts(bool enabled) = 0;
  virtual void Breakpoint() = 0;
  virtual void Pause() = 0;
  // Where a halted processor's release variable lives; a CPU without a
  // debugger attached has no use for it.
  virtual void DeadLoopVariable(volatile uint64_t *variable) { (void)variable; }
};

// The CPU the primitives act on for this thread; null means none is attached,
// and a primitive called then aborts the program with a message. Forgets the
// reads served (ServePortReads) of the CPU attached before.
void Attach(HostCpu *cpu);
HostCpu *Attached();

// What the caller of a port-read primitive keeps across the call: the return
// address, the stack pointer (at the return address) and the callee-saved
// registers of the host's calling convention (rbx, rbp, r12-r15), taken by the
// primitive's entry before anything else runs, and the floating-point control
// words (MXCSR, x87 control), which the simulator's code leaves as they were. After the call the caller can rely on nothing else of
// the processor but the value returned.
struct PortReadCaller {
  uint64_t returnAddress;
  uint64_t stackPointer;
  uint64_t rbx, rbp, r12, r13, r14, r15;
  uint32_t mxcsr;
  uint16_t x87Control;
  uint16_t padding;
};

// The caller of the port read in progress on this thread, or null when the read
// did not come through a primitive (a host program calling HostCpu directly).
const PortReadCaller *CurrentPortReadCaller();
// Forgets the read in progress: the image's call was abandoned by a jump out of it.
void EndPortRead();

// A read the attached CPU may answer before the primitive's entry notes its
// caller: serve(context) gives its value, or kNotServed, and the read then
// takes the entry and HostCpu::PortRead as any other. For a busy wait on a
// counter (the PM timer), whose value moves at every read, so that no proof
// can ask for its caller.
using ServedPortRead = uint64_t (*)(void *context);
constexpr uint64_t kNotServed = ~uint64_t{0};
// Has the primitive of width try serve first for every read of port, until
// the next call or Attach. serve must neither throw nor jump out.
void ServePortReads(uint16_t port, unsigned width, ServedPortRead serve, void *context);

}  // namespace hostcpu
