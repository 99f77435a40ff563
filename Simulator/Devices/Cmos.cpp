// The CMOS RAM behind ports 0x70 and 0x71.
#include "Devices/Cmos.h"

#include "Devices/ByteLanes.h"

namespace sbsim {

// Keeps the CMOS bytes and serves both ports one byte lane at a time, the index latched at port 0
// choosing the byte that port 1 reads or writes.
Cmos::Cmos(const std::map<uint8_t, uint8_t> &initial) {
  for (const auto &[index, value] : initial) {
    SetByte(index, value);
  }
}

uint32_t Cmos::Read(uint16_t offset, unsigned width) {
  return ReadLanes(offset, width, kPortCount, [&](uint16_t port) -> uint8_t {
    if (port == 0) {
      return 0xFF;  // the index port is write-only
    }
    lastRead_[index_] = bytes_[index_];
    return bytes_[index_];
  });
}

void Cmos::Write(uint16_t offset, unsigned width, uint32_t value) {
  // Lanes run low to high, so a 16-bit write of 0x5510 at offset 0 first selects index 0x10, then
  // stores 0x55 there.
  WriteLanes(offset, width, value, kPortCount, [&](uint16_t port, uint8_t byte) {
    if (port == 0) {
      auto write = As<IndexWrite>(byte);
      index_ = write.index;
      nmiMasked_ = write.nmiMask != 0;
    } else {
      bytes_[index_] = byte;
    }
  });
}

}  // namespace sbsim
