/*
 * Routes each port access to the device claiming the port, passing it the offset from the range's
 * base, and records the access with the device's name. Unclaimed ports read as all ones and
 * swallow writes, yet are recorded too.
 */
#include "PortBus.h"

#include <algorithm>

namespace sbsim {

void PortBus::Claim(uint16_t base, uint16_t length, PortDevice *device) {
  // Goes in front, so on overlap the newest claim wins. Inserting can move the ranges, hence the
  // cached pointer is dropped.
  ranges_.insert(ranges_.begin(), Range{base, length, device, device->Name()});
  lastRange_ = nullptr;
}

void PortBus::Unclaim(const PortDevice *device) {
  std::erase_if(ranges_, [device](const Range &range) { return range.device == device; });
  lastRange_ = nullptr;
}

const PortBus::Range *PortBus::Decode(uint16_t port) const {
  if (lastRange_ != nullptr && port == lastPort_) {
    return lastRange_;
  }
  for (const Range &range : ranges_) {
    // Only the first port of an access is decoded, whatever its width. With base 0xCF8 and length
    // 8, 0xCFF matches at offset 7 and 0xD00 does not.
    if (port >= range.base && port - range.base < range.length) {
      lastPort_ = port;
      lastRange_ = &range;
      return &range;
    }
  }
  return nullptr;
}

uint32_t PortBus::Read(uint16_t port, unsigned width) {
  const Range *range = Decode(port);
  uint32_t value = AllOnes(width);
  const char *name = "unclaimed";
  if (range != nullptr) {
    value = range->device->Read(static_cast<uint16_t>(port - range->base), width) & AllOnes(width);
    name = range->name;
  }
  recorder_.AddPortAccess(clock_.Now(), port, static_cast<uint8_t>(width), Direction::Read, value, name);
  return value;
}

std::optional<TimeNs> PortBus::ReadStableUntil(uint16_t port, unsigned width) const {
  const Range *range = Decode(port);
  if (range == nullptr) {
    return kNever;  // nobody answers: all-ones for ever
  }
  return range->device->ReadStableUntil(static_cast<uint16_t>(port - range->base), width);
}

void PortBus::Write(uint16_t port, unsigned width, uint32_t value) {
  value &= AllOnes(width);
  const Range *range = Decode(port);
  const char *name = "unclaimed";
  if (range != nullptr) {
    name = range->name;
  }
  // Recorded before the device acts, so anything it records in response follows the write that
  // caused it.
  recorder_.AddPortAccess(clock_.Now(), port, static_cast<uint8_t>(width), Direction::Write, value, name);
  if (range != nullptr) {
    range->device->Write(static_cast<uint16_t>(port - range->base), width, value);
  }
}

}  // namespace sbsim
