#include "PciToPciBridge.h"

namespace sbsim {

PciToPciBridge::PciToPciBridge(uint16_t powerControl, bool io32) : powerControl_(powerControl), io32_(io32) {
  SetIdentity(0x1022, 0x1453, 0x06040000, 0x01);
  SetWritable(kCommand, 16, 0x0007);
  SetWritable(kPrimaryBus, 8, 0xFF);
  SetWritable(kSecondaryBus, 8, 0xFF);
  SetWritable(kSubordinateBus, 8, 0xFF);
  SetWritable(kIoBase, 8, 0xF0);
  SetWritable(kIoLimit, 8, 0xF0);
  SetWritable(kMemoryBase, 16, 0xFFF0);
  SetWritable(kMemoryLimit, 16, 0xFFF0);
  Set(kIoBase, 8, io32 ? 0x01 : 0x00);
  Set(kIoLimit, 8, io32 ? 0x01 : 0x00);
  if (io32) {
    SetWritable(kIoBaseUpper, 16, 0xFFFF);
    SetWritable(kIoLimitUpper, 16, 0xFFFF);
  }
  if (powerControl != 0) {
    uint16_t capability = static_cast<uint16_t>(powerControl - 4);
    Set(0x06, 16, 0x0010);  // status: capability list
    Set(kCapabilities, 8, capability);
    Set(capability, 16, 0x0001);  // power management, last in the list
    Set(capability + 2, 16, 0x0003);
    SetWritable(powerControl, 16, 0x0003);
  }
}

void PciToPciBridge::SetBuses(uint8_t primary, uint8_t secondary, uint8_t subordinate) {
  Set(kPrimaryBus, 8, primary);
  Set(kSecondaryBus, 8, secondary);
  Set(kSubordinateBus, 8, subordinate);
}

void PciToPciBridge::SetIoWindow(uint32_t base, uint32_t limit) {
  uint8_t addressing = io32_ ? 0x01 : 0x00;
  Set(kIoBase, 8, ((base >> 8) & 0xF0) | addressing);
  Set(kIoLimit, 8, ((limit >> 8) & 0xF0) | addressing);
  if (io32_) {
    Set(kIoBaseUpper, 16, base >> 16);
    Set(kIoLimitUpper, 16, limit >> 16);
  }
}

void PciToPciBridge::SetMemoryWindow(uint32_t base, uint32_t limit) {
  Set(kMemoryBase, 16, (base >> 16) & 0xFFF0);
  Set(kMemoryLimit, 16, (limit >> 16) & 0xFFF0);
}

void PciToPciBridge::SetPowerState(uint8_t state) {
  if (powerControl_ != 0) {
    Set(powerControl_, 16, (Get(powerControl_, 16) & ~0x3u) | (state & 0x3u));
  }
}

uint8_t PciToPciBridge::PowerState() const {
  return powerControl_ == 0 ? 0 : static_cast<uint8_t>(Get(powerControl_, 16) & 0x3);
}

}  // namespace sbsim
