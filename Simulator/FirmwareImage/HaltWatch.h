// Finds the variable a halted processor polls (CpuDeadLoop), so that the machine
// can release the halt as a debugger would, by making it non-zero. The image
// names it nowhere: between the halt's two markers on port 0xE8, the first
// 8-byte location of the guest stack that is read twice while it holds 0 is the
// loop's poll (a return address or a saved register is read once).
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <vector>

namespace hostcpu {
class HostCpu;
}

namespace sbsim {

class HaltWatch {
 public:
  HaltWatch(uc_engine *uc, uint64_t stackBegin, uint64_t stackEnd) : uc_(uc), stackBegin_(stackBegin), stackEnd_(stackEnd) {}
  HaltWatch(const HaltWatch &) = delete;
  HaltWatch &operator=(const HaltWatch &) = delete;

  // A port output of the guest. True when the watch of the stack's reads began
  // or ended: code already translated reads memory without asking, so the
  // engine's translations must be dropped before the guest goes on.
  bool PortWritten(uint16_t port, unsigned width, uint32_t value, hostcpu::HostCpu *cpu);
  // Stops watching (a new boot); true when it was watching.
  bool Stop();

 private:
  static void OnRead(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);

  uc_engine *uc_;
  uint64_t stackBegin_;
  uint64_t stackEnd_;
  hostcpu::HostCpu *cpu_ = nullptr;
  bool watching_ = false;
  uc_hook hook_{};
  std::vector<uint64_t> zeroReads_;  // stack locations read once while 0
  bool found_ = false;
};

}  // namespace sbsim
