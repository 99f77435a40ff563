#include "PciSerialPort.h"

namespace sbsim {

PciSerialPort::PciSerialPort(std::array<Bar, 6> bars, uint16_t powerControl)
    : bars_(bars), powerControl_(powerControl) {
  SetIdentity(0x1B36, 0x0002, 0x07000200);
  SetWritable(kCommand, 16, 0x0007);
  for (unsigned i = 0; i < bars_.size(); i++) {
    uint16_t reg = static_cast<uint16_t>(kBar0 + 4 * i);
    if (bars_[i] == Bar::Io) {
      Set(reg, 32, 0x1);
      SetWritable(reg, 32, 0xFFFFFFF8);
    } else if (bars_[i] == Bar::Memory) {
      SetWritable(reg, 32, 0xFFFFF000);
    }
  }
  if (powerControl != 0) {
    uint16_t capability = static_cast<uint16_t>(powerControl - 4);
    Set(0x06, 16, 0x0010);
    Set(0x34, 8, capability);
    Set(capability, 16, 0x0001);
    Set(capability + 2, 16, 0x0003);
    SetWritable(powerControl, 16, 0x0003);
  }
}

void PciSerialPort::SetBar(unsigned index, uint32_t address) {
  uint16_t reg = static_cast<uint16_t>(kBar0 + 4 * index);
  uint32_t type = bars_[index] == Bar::Io ? 0x1 : 0x0;
  uint32_t mask = bars_[index] == Bar::Io ? 0xFFFFFFF8 : 0xFFFFF000;
  Set(reg, 32, (address & mask) | type);
}

void PciSerialPort::SetPowerState(uint8_t state) {
  if (powerControl_ != 0) {
    Set(powerControl_, 16, (Get(powerControl_, 16) & ~0x3u) | (state & 0x3u));
  }
}

uint8_t PciSerialPort::PowerState() const {
  return powerControl_ == 0 ? 0 : static_cast<uint8_t>(Get(powerControl_, 16) & 0x3);
}

}  // namespace sbsim
