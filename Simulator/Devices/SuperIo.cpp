// The Super I/O's configuration registers and the UART routing they set.
#include "Devices/SuperIo.h"

#include "Devices/ByteLanes.h"

namespace sbsim {

// Splits accesses into bytes for the index and data ports. The index byte persists in index_, and
// a data byte then goes to global_ below 0x30, or otherwise to the logical device selected by
// global register 0x07. Changes to activation or base pass through Poke to Route, which moves the
// attached device on the port bus.
uint32_t SuperIo::Read(uint16_t offset, unsigned width) {
  return ReadLanes(offset, width, kPortCount, [&](uint16_t port) -> uint8_t {
    if (port == 0) {
      return index_;
    }
    return index_ < global_.size() ? global_[index_] : Register(global_[kLogicalDeviceSelect], index_);
  });
}

void SuperIo::Write(uint16_t offset, unsigned width, uint32_t value) {
  writes_++;
  WriteLanes(offset, width, value, kPortCount, [&](uint16_t port, uint8_t byte) {
    if (port == 0) {
      index_ = byte;
    } else if (index_ < global_.size()) {
      global_[index_] = byte;
    } else {
      Poke(global_[kLogicalDeviceSelect], index_, byte);
    }
  });
}

void SuperIo::Attach(uint8_t logicalDevice, PortDevice *device, uint16_t length) {
  attached_[logicalDevice] = Attached{device, length};
  Route(logicalDevice);
}

void SuperIo::Poke(uint8_t logicalDevice, uint8_t index, uint8_t value) {
  devices_[logicalDevice][index] = value;
  // Each base byte takes effect at once: an active device going from 0x3F8 to 0x2E8, high byte
  // first, is routed to 0x2F8 in between.
  if (index == kActivate || index == kBaseHigh || index == kBaseLow) {
    Route(logicalDevice);
  }
}

uint8_t SuperIo::Register(uint8_t logicalDevice, uint8_t index) const {
  auto found = devices_.find(logicalDevice);
  return found == devices_.end() ? 0 : found->second[index];
}

uint16_t SuperIo::Base(uint8_t logicalDevice) const {
  return static_cast<uint16_t>(Register(logicalDevice, kBaseHigh) << 8 | Register(logicalDevice, kBaseLow));
}

void SuperIo::Route(uint8_t logicalDevice) {
  auto found = attached_.find(logicalDevice);
  if (found == attached_.end()) {
    return;
  }
  // Releasing the old ports first means a device that is deactivated or given base 0 simply stays
  // off the bus.
  bus_.Unclaim(found->second.device);
  uint16_t base = Base(logicalDevice);
  if (Active(logicalDevice) && base != 0) {
    bus_.Claim(base, found->second.length, found->second.device);
  }
}

}  // namespace sbsim
