// A die's root complex and its window into SMN space.
#include "Devices/RootComplex.h"

namespace sbsim {
namespace {
// Turns configuration accesses at the data registers into SMN accesses and leaves other registers
// to PciFunction. The target comes from the stored index, so the index must be written before the
// data. Decode then picks the mapped device, which sees an offset from its own base.
constexpr uint16_t kAmd = 0x1022;
constexpr uint16_t kRootComplexId = 0x1450;
constexpr uint32_t kHostBridgeClass = 0x06000000;  // class 06h, subclass 00h

bool IsData(uint16_t reg) { return reg >= RootComplex::kSmnData && reg < RootComplex::kSmnData + 4; }
}  // namespace

RootComplex::RootComplex() {
  SetIdentity(kAmd, kRootComplexId, kHostBridgeClass);
  SetWritable(kSmnIndex, 32, 0xFFFFFFFF);
}

RootComplex::Mapping *RootComplex::Decode(uint32_t address) {
  for (Mapping &mapping : smn_) {
    // Comparing the difference avoids base + length, which would wrap to 0 for a range ending at
    // the top of 32-bit space. Where ranges overlap, the one mapped first wins.
    if (address >= mapping.base && address - mapping.base < mapping.length) {
      return &mapping;
    }
  }
  return nullptr;
}

uint32_t RootComplex::SmnRead(uint32_t address, unsigned width) {
  Mapping *mapping = Decode(address);
  return mapping != nullptr ? mapping->device->Read(address - mapping->base, width) & AllOnes(width)
                            : AllOnes(width);
}

void RootComplex::SmnWrite(uint32_t address, unsigned width, uint32_t value) {
  if (Mapping *mapping = Decode(address)) {
    mapping->device->Write(address - mapping->base, width, value & AllOnes(width));
  }
}

uint32_t RootComplex::Read(uint16_t reg, unsigned width) {
  // With index 0x1004, a read at register 0xBE reaches SMN address 0x1006.
  return IsData(reg) ? SmnRead(DataAddress(reg), width) : PciFunction::Read(reg, width);
}

void RootComplex::Write(uint16_t reg, unsigned width, uint32_t value) {
  if (IsData(reg)) {
    SmnWrite(DataAddress(reg), width, value);
  } else {
    PciFunction::Write(reg, width, value);
  }
}

}  // namespace sbsim
