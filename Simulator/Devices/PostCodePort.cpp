// The diagnostic port: recording the post codes written to it.
#include "Devices/PostCodePort.h"

namespace sbsim {

void PostCodePort::Write(uint16_t offset, unsigned width, uint32_t value) {
  if (offset == 0 && width == 32) {
    recorder_.postCodes.push_back({clock_.Now(), value});
  }
}

}  // namespace sbsim
