// Finding the variable a halted processor polls, from the guest stack's reads between the halt markers.
#include "FirmwareImage/HaltWatch.h"

#include <algorithm>

#include "HostCpu.h"

namespace sbsim {
namespace {
constexpr uint16_t kHaltMarkerPort = 0xE8;
constexpr uint32_t kHaltEnterMarker = 0x4C6F6F70;
constexpr uint32_t kHaltLeaveMarker = 0x4C456E64;
constexpr size_t kMaxZeroReads = 64;  // a halt polls within a few reads of its marker
}  // namespace

bool HaltWatch::PortWritten(uint16_t port, unsigned width, uint32_t value, hostcpu::HostCpu *cpu) {
  if (port != kHaltMarkerPort || width != 32) {
    return false;
  }
  if (value == kHaltLeaveMarker) {
    return Stop();
  }
  if (value != kHaltEnterMarker || watching_) {
    return false;
  }
  if (uc_hook_add(uc_, &hook_, UC_HOOK_MEM_READ, reinterpret_cast<void *>(&OnRead), this, stackBegin_,
                  stackEnd_ - 1) != UC_ERR_OK) {
    return false;
  }
  cpu_ = cpu;
  watching_ = true;
  found_ = false;
  zeroReads_.clear();
  return true;
}

bool HaltWatch::Stop() {
  if (!watching_) {
    return false;
  }
  uc_hook_del(uc_, hook_);
  watching_ = false;
  return true;
}

void HaltWatch::OnRead(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *self) {
  auto &watch = *static_cast<HaltWatch *>(self);
  if (watch.found_ || size != 8) {
    return;
  }
  // The stack is host memory lent to the guest at its own address.
  auto *location = reinterpret_cast<volatile uint64_t *>(address);
  if (*location != 0) {
    return;
  }
  if (std::find(watch.zeroReads_.begin(), watch.zeroReads_.end(), address) == watch.zeroReads_.end()) {
    if (watch.zeroReads_.size() < kMaxZeroReads) {
      watch.zeroReads_.push_back(address);
    }
    return;
  }
  watch.found_ = true;
  watch.cpu_->DeadLoopVariable(location);
}

}  // namespace sbsim
