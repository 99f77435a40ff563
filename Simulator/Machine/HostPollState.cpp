// The host image's processor at a port read, from what the port-read primitive's entry noted.
#include "Machine/HostPollState.h"

#include "HostCpu.h"
#include "Core/ThreadStack.h"

#include <algorithm>
#include <iterator>

namespace sbsim {

bool HostPollState::Registers(PollRegisters &registers) {
  const hostcpu::PortReadCaller *caller = hostcpu::CurrentPortReadCaller();
  MemoryRange stack = ThreadStack();
  if (stackTop_ != 0) {
    stack.end = stackTop_;
  }
  if (caller == nullptr || caller->stackPointer < stack.begin || caller->stackPointer >= stack.end) {
    return false;  // without its stack, the image's memory is not known
  }
  registers.pc = caller->returnAddress;
  const uint64_t words[] = {caller->stackPointer, caller->rbx, caller->rbp, caller->r12, caller->r13, caller->r14,
                            caller->r15, uint64_t{caller->mxcsr} | uint64_t{caller->x87Control} << 32};
  static_assert(std::size(words) <= PollRegisters::kMaxWords);
  std::copy(std::begin(words), std::end(words), registers.words);
  registers.count = std::size(words);
  return true;
}

void HostPollState::Stacks(std::vector<MemoryRange> &ranges) {
  ranges.push_back({hostcpu::CurrentPortReadCaller()->stackPointer, stackTop_ != 0 ? stackTop_ : ThreadStack().end});
}

}  // namespace sbsim
