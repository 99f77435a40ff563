#include "PciHostBridge.h"

#include <stdexcept>
#include <string>

namespace sbsim {
namespace {

unsigned Bytes(unsigned width) { return width / 8; }

char Hex(unsigned digit) { return "0123456789ABCDEF"[digit & 0xF]; }

std::string Location(uint8_t bus, uint8_t device, uint8_t function) {
  std::string text = "PCI ";
  text += {Hex(bus >> 4), Hex(bus), ':', Hex(device >> 4), Hex(device), '.', Hex(function)};
  return text;
}

}  // namespace

// ---- PciFunction ----

PciFunction::Block &PciFunction::MakeBlockAt(uint16_t at) {
  std::unique_ptr<Block> &block = blocks_[at / kBlockSize];
  if (!block) {
    block = std::make_unique<Block>();
  }
  return *block;
}

uint32_t PciFunction::Get(uint16_t reg, unsigned width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < Bytes(width) && reg + i < kSpaceSize; i++) {
    uint16_t at = static_cast<uint16_t>(reg + i);
    if (const Block *block = BlockAt(at)) {
      value |= uint32_t{block->space[at % kBlockSize]} << (8 * i);
    }
  }
  return value;
}

void PciFunction::Set(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < Bytes(width) && reg + i < kSpaceSize; i++) {
    uint16_t at = static_cast<uint16_t>(reg + i);
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    if (byte != 0 || BlockAt(at) != nullptr) {
      MakeBlockAt(at).space[at % kBlockSize] = byte;
    }
  }
}

void PciFunction::SetWritable(uint16_t reg, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < Bytes(width) && reg + i < kSpaceSize; i++) {
    uint16_t at = static_cast<uint16_t>(reg + i);
    uint8_t bits = static_cast<uint8_t>(mask >> (8 * i));
    if (bits != 0 || BlockAt(at) != nullptr) {
      MakeBlockAt(at).writable[at % kBlockSize] = bits;
    }
  }
}

void PciFunction::SetIdentity(uint16_t vendorId, uint16_t deviceId, uint32_t classRevision, uint8_t headerType) {
  Set(kVendorId, 16, vendorId);
  Set(kDeviceId, 16, deviceId);
  Set(kClassCode, 32, classRevision);
  Set(kHeaderType, 8, headerType);
}

uint32_t PciFunction::Read(uint16_t reg, unsigned width) { return Get(reg, width); }

void PciFunction::Write(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < Bytes(width) && reg + i < kSpaceSize; i++) {
    uint16_t at = static_cast<uint16_t>(reg + i);
    if (Block *block = BlockAt(at)) {  // no block: every bit there is read-only
      uint8_t mask = block->writable[at % kBlockSize];
      uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
      uint8_t &stored = block->space[at % kBlockSize];
      stored = static_cast<uint8_t>((stored & ~mask) | (byte & mask));
    }
  }
  Written(reg, width);
}

// ---- PciHostBridge ----


PciFunction &PciHostBridge::AddFunction(uint8_t bus, uint8_t device, uint8_t function,
                                        std::unique_ptr<PciFunction> model) {
  if (device > 31 || function > 7) {
    throw std::invalid_argument(Location(bus, device, function) + ": device or function number out of range");
  }
  auto [slot, added] = functions_.try_emplace(Key(bus, device, function), std::move(model));
  if (!added) {
    throw std::invalid_argument(Location(bus, device, function) + " is already taken by " + slot->second->Name());
  }
  return *slot->second;
}

PciFunction *PciHostBridge::Find(uint8_t bus, uint8_t device, uint8_t function) const {
  auto found = functions_.find(Key(bus, device, function));
  return found == functions_.end() ? nullptr : found->second.get();
}

bool PciHostBridge::ExtendedFormEnabled() const {
  uint32_t apicId = cpu_.Leaf1Ebx() >> 24;
  uint8_t socket = (apicId >> 6) & 1;
  uint8_t die = (apicId >> 4) & 3;
  const PciFunction *fabric = Find(0, static_cast<uint8_t>(kFabricDevice + socket * 4 + die), kFabricEnableFunction);
  return fabric != nullptr && (fabric->Get(kFabricEnableRegister, 32) & 1) != 0;
}

PciFunction *PciHostBridge::Target(uint16_t dataOffset, uint16_t &reg) const {
  if ((latch_ & kEnable) == 0) {
    return nullptr;
  }
  reg = static_cast<uint16_t>((latch_ & 0xFC) | dataOffset);
  if ((latch_ & kExtendedRegisterBits) != 0 && ExtendedFormEnabled()) {
    reg = static_cast<uint16_t>(reg | ((latch_ & kExtendedRegisterBits) >> 16));
  }
  return Find(static_cast<uint8_t>(latch_ >> 16), (latch_ >> 11) & 0x1F, (latch_ >> 8) & 7);
}

uint32_t PciHostBridge::DataRead(uint16_t dataOffset, unsigned width) {
  if (dataOffset % Bytes(width) != 0) {
    uint32_t value = 0;
    for (unsigned i = 0; i < Bytes(width); i++) {
      value |= (dataOffset + i < 4 ? DataRead(static_cast<uint16_t>(dataOffset + i), 8) : 0xFFu) << (8 * i);
    }
    return value;
  }
  uint16_t reg = 0;
  PciFunction *target = Target(dataOffset, reg);
  return target != nullptr ? target->Read(reg, width) & AllOnes(width) : AllOnes(width);
}

void PciHostBridge::DataWrite(uint16_t dataOffset, unsigned width, uint32_t value) {
  if (dataOffset % Bytes(width) != 0) {
    for (unsigned i = 0; i < Bytes(width) && dataOffset + i < 4; i++) {
      DataWrite(static_cast<uint16_t>(dataOffset + i), 8, (value >> (8 * i)) & 0xFF);
    }
    return;
  }
  uint16_t reg = 0;
  if (PciFunction *target = Target(dataOffset, reg)) {
    target->Write(reg, width, value & AllOnes(width));
  }
}

uint32_t PciHostBridge::Read(uint16_t offset, unsigned width) {
  if (offset >= 4) {
    return DataRead(static_cast<uint16_t>(offset - 4), width);
  }
  return offset == 0 && width == 32 ? latch_ : AllOnes(width);
}

void PciHostBridge::Write(uint16_t offset, unsigned width, uint32_t value) {
  if (offset >= 4) {
    DataWrite(static_cast<uint16_t>(offset - 4), width, value);
  } else if (offset == 0 && width == 32) {
    latch_ = value & kLatchMask;
  }
}

}  // namespace sbsim
