// The ACPI power-management timer's count, from the virtual clock.
#include "Devices/PmTimer.h"

namespace sbsim {

uint32_t PmTimer::Read(uint16_t offset, unsigned width) {
  return ValueAt(clock_.Now(), static_cast<uint16_t>(kPort + offset), width);
}

}  // namespace sbsim
