// The executing processor's state that the image can see: CPUID leaf 1, the
// interrupt-enable flag, and breakpoints taken.
#pragma once
#include <cstdint>

#include "Core/Clock.h"
#include "Core/Recorder.h"

namespace sbsim {

class Cpu {
 public:
  // APIC ID in bits 31:24 of CPUID leaf 1 EBX: bit 30 the socket, bits 29:28 the die.
  void SetApicId(uint8_t apicId) { leaf1Ebx_ = (leaf1Ebx_ & 0x00FFFFFFu) | (uint32_t{apicId} << 24); }
  uint32_t Leaf1Ebx() const { return leaf1Ebx_; }

  // Changes of the interrupt flag are recorded once a recorder is attached.
  void AttachRecorder(Recorder *recorder, const Clock *clock) {
    recorder_ = recorder;
    clock_ = clock;
  }

  bool InterruptsEnabled() const { return interruptsEnabled_; }
  void SetInterrupts(bool enabled) {
    if (enabled != interruptsEnabled_ && recorder_ != nullptr) {
      recorder_->interruptFlag.push_back({clock_->Now(), enabled});
    }
    interruptsEnabled_ = enabled;
  }

 private:
  uint32_t leaf1Ebx_ = 0x00000800;  // CLFLUSH line size 8 (64 bytes), APIC ID 0
  bool interruptsEnabled_ = true;
  Recorder *recorder_ = nullptr;
  const Clock *clock_ = nullptr;
};

}  // namespace sbsim
