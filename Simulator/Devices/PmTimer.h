// The ACPI power-management timer at port 0x408: a free-running 24-bit count at
// 3579545 Hz of virtual time, read as 32 bits with the upper byte 0. Writes are
// ignored, as the register is read-only.
#pragma once
#include "Core/Clock.h"
#include "Core/PortBus.h"

namespace sbsim {

class PmTimer final : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0x408;
  static constexpr uint64_t kFrequencyHz = 3579545;
  static constexpr unsigned kCounterBits = 24;

  explicit PmTimer(const Clock &clock) : clock_(clock) {}
  const char *Name() const override { return "PM timer"; }
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t, unsigned, uint32_t) override {}
  const FreeRunningCounter *CountingReads(uint16_t base) const override { return base == kPort ? &kCounter : nullptr; }

  static constexpr FreeRunningCounter kCounter{kFrequencyHz, kCounterBits, kPort};
  // What a read of port (kPort to kPort + 3) gives at a time.
  static uint32_t ValueAt(TimeNs now, uint16_t port, unsigned width) { return kCounter.ValueAt(now, port, width); }

 private:
  const Clock &clock_;
};

}  // namespace sbsim
