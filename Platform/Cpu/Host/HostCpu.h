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
// and a primitive called then aborts the program with a message. Reads served
// for the CPU attached before (ServeCounterReads) are settled with it first.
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

// Reads of one port that the primitive answers on its own, without calling
// into the attached CPU: a busy wait's reads of a free-running counter, each
// a fixed step of virtual time after the one before. The count is kept as
// ticks and billionths of a tick (time * hz = ticks * kTickFractions +
// fraction), so that each read adds its step exactly; a read gives
// (ticks >> shift) & mask of its count, as the device would.
constexpr uint64_t kTickFractions = 1'000'000'000;
struct CounterReads {
  uint16_t port;
  unsigned width;
  uint64_t reads;  // at most this many, then the primitive takes its entry again
  uint64_t ticks, fraction;  // the count at the read before the first
  uint64_t stepTicks, stepFraction;  // what each read adds, fraction < kTickFractions
  unsigned shift;
  uint32_t mask;
};
// Has the primitive of reads' width answer reads of its port so, until
// StopServingReads or Attach; settle(context) is then called, for the
// attached CPU to take the reads served into its own state.
void ServeCounterReads(const CounterReads &reads, void (*settle)(void *), void *context);
// Stops serving reads; how many were served since ServeCounterReads.
uint64_t StopServingReads();
// The reads served and not yet taken: they move with every served read, so
// that a watcher (the spin guard's timer) sees the image making progress.
uint64_t ServedReads();

}  // namespace hostcpu
