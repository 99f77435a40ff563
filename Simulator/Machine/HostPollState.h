// What the host image's processor shows at a port read: what the caller of the
// port-read primitive keeps across the call (hostcpu::PortReadCaller), and its
// stack from the stack pointer at the call to the top of the thread's stack,
// which holds the image's frames and those of the host callers whose
// out-parameters it may write; or only up to the outermost call into the image
// where the host hands it nothing of its frames above. Caller-saved registers
// are not part of the state: after the call the caller cannot rely on them.
#pragma once
#include "Machine/IdlePollProof.h"

namespace sbsim {

class HostPollState final : public PollStateSource {
 public:
  bool Registers(PollRegisters &registers) override;
  void Stacks(std::vector<MemoryRange> &ranges) override;
  // Where the image's part of the stack ends; 0: at the thread's top.
  void SetStackTop(uintptr_t top) { stackTop_ = top; }

 private:
  uintptr_t stackTop_ = 0;
};

}  // namespace sbsim
