#include "PostCodePort.h"

namespace sbsim {

PostCodePort::PostCodePort(Machine &machine) : clock_(machine.clock()), recorder_(machine.recorder()) {
  machine.bus().Claim(kPort, 4, this);
}

void PostCodePort::Write(uint16_t offset, unsigned width, uint32_t value) {
  if (offset == 0 && width == 32) {
    recorder_.postCodes.push_back({clock_.Now(), value});
  }
}

}  // namespace sbsim
