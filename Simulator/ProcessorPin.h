// Holds the calling thread on one host processor while the firmware image may
// run on it. The image reads the processor itself (CPUID, the interrupt flag),
// so it must see one processor throughout, as a boot-service driver runs on the
// boot processor. The processor is chosen so that its APIC ID matches the one
// the board asks for when the host has such a processor; the machine then makes
// its simulated APIC ID the one the image will read.
#pragma once
#include <sched.h>

#include <cstdint>

namespace sbsim {

class ProcessorPin {
 public:
  // Pins to an allowed processor whose initial APIC ID is apicId, else one with
  // the same socket and die bits (6:4), else the first allowed processor.
  explicit ProcessorPin(uint8_t apicId);
  ~ProcessorPin();  // restores the affinity the thread had before
  ProcessorPin(const ProcessorPin &) = delete;
  ProcessorPin &operator=(const ProcessorPin &) = delete;

  bool Pinned() const { return pinned_; }
  int Processor() const { return processor_; }
  // CPUID leaf 1 EBX read on the pinned processor: what the image reads.
  uint32_t HostLeaf1Ebx() const { return leaf1Ebx_; }

 private:
  cpu_set_t previous_{};
  bool pinned_ = false;
  int processor_ = -1;
  uint32_t leaf1Ebx_ = 0;
};

}  // namespace sbsim
