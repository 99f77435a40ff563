// The host image's processor at a port read, from what the port-read primitive's entry noted.
#include "Machine/HostPollState.h"

#include "HostCpu.h"

namespace sbsim {

bool HostPollState::Registers(PollRegisters &registers) {
  const hostcpu::PortReadCaller *caller = hostcpu::CurrentPortReadCaller();
  if (caller == nullptr) {
    return false;
  }
  registers.pc = caller->returnAddress;
  registers.count = 0;
  for (uint64_t word : {caller->stackPointer, caller->rbx, caller->rbp, caller->r12, caller->r13, caller->r14,
                        caller->r15, uint64_t{caller->mxcsr} | uint64_t{caller->x87Control} << 32}) {
    registers.Add(word);
  }
  return true;
}

void HostPollState::Stacks(std::vector<MemoryRange> &ranges) {
  const hostcpu::PortReadCaller *caller = hostcpu::CurrentPortReadCaller();
  MemoryRange stack = ThreadStack();
  if (caller != nullptr && caller->stackPointer >= stack.begin && caller->stackPointer < stack.end) {
    ranges.push_back({caller->stackPointer, stack.end});
  }
}

}  // namespace sbsim
