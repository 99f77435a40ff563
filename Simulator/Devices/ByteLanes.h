// Byte-wide register files seen through wider port accesses: a 16- or 32-bit
// access at an offset covers that register and the next ones, least significant
// byte first, as the bus splits it into byte lanes. Lanes past the device's
// last register float high on read and go nowhere on write.
#pragma once
#include <cstdint>

namespace sbsim {

template <typename ReadByte>
uint32_t ReadLanes(uint16_t offset, unsigned width, uint16_t registers, ReadByte readByte) {
  uint32_t value = 0;
  for (unsigned lane = 0; lane < width / 8; lane++) {
    uint32_t at = offset + lane;
    uint32_t byte = at < registers ? readByte(static_cast<uint16_t>(at)) : 0xFFu;
    value |= (byte & 0xFFu) << (8 * lane);
  }
  return value;
}

template <typename WriteByte>
void WriteLanes(uint16_t offset, unsigned width, uint32_t value, uint16_t registers, WriteByte writeByte) {
  for (unsigned lane = 0; lane < width / 8; lane++) {
    uint32_t at = offset + lane;
    if (at < registers) {
      writeByte(static_cast<uint16_t>(at), static_cast<uint8_t>(value >> (8 * lane)));
    }
  }
}

}  // namespace sbsim
