// The ACPI power-management timer's count, from the virtual clock.
#include "Devices/PmTimer.h"

namespace sbsim {

uint32_t PmTimer::Read(uint16_t offset, unsigned width) {
  return ValueAt(clock_.Now(), static_cast<uint16_t>(kPort + offset), width);
}

uint32_t PmTimer::ValueAt(TimeNs now, uint16_t port, unsigned width) {
  // ticks = now * f / 1e9; past about 85 minutes split so the product cannot overflow
  constexpr TimeNs kUnsplit = ~0ull / kFrequencyHz;
  uint64_t ticks = now <= kUnsplit ? now * kFrequencyHz / kNsPerSecond
                                   : (now / kNsPerSecond) * kFrequencyHz +
                                         (now % kNsPerSecond) * kFrequencyHz / kNsPerSecond;
  uint32_t count = static_cast<uint32_t>(ticks % (uint64_t{1} << kCounterBits));
  return (count >> (8 * (port - kPort))) & AllOnes(width);
}

}  // namespace sbsim
