// The PCI host bridge: configuration mechanism #1 and the configuration spaces behind it.
#include "Devices/PciHostBridge.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sbsim {
namespace {

// Turns guest port accesses into accesses to the configuration spaces of PCI functions. A 32-bit
// write at offset 0 loads the latch; a later access at offset 4 or above goes through DataRead or
// DataWrite to Target, which joins latch and port offset into a register, applies declared
// failures and finds the function. The latch must therefore be set before the data port is used.
// Each function stores its bytes in blocks made on demand, and its masks limit guest writes but
// not Set.
unsigned Bytes(unsigned width) { return width / 8; }

// CPUID leaf 1 EBX bits 31:24: the executing core's APIC id.
struct ApicId {
  uint8_t core : 4;
  uint8_t die : 2;
  uint8_t socket : 1;
  uint8_t reserved : 1;
};

// Data fabric function 4, register 0x44.
struct FabricEnable {
  uint32_t extendedConfig : 1;
  uint32_t other : 31;
};

char Hex(unsigned digit) { return "0123456789ABCDEF"[digit & 0xF]; }

// Builds the place name for error messages: bus 0, device 0x18, function 4 gives "PCI 00:18.4".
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

// A register inside one block, whose bytes lie in order (little-endian): how
// nearly every access falls, taken whole instead of byte by byte.
bool PciFunction::InOneBlock(uint16_t reg, unsigned width) {
  // Four bytes at 0xFC end at 0xFF and stay in block 0; at 0xFE they end at 0x101 and need the
  // byte path. The width limits keep the copy within a 32-bit value.
  return width >= 8 && width <= 32 && reg + Bytes(width) <= kSpaceSize &&
         reg / kBlockSize == (reg + Bytes(width) - 1) / kBlockSize;
}

uint32_t PciFunction::Get(uint16_t reg, unsigned width) const {
  if (InOneBlock(reg, width)) {
    uint32_t value = 0;
    if (const Block *block = BlockAt(reg)) {
      std::memcpy(&value, block->space + reg % kBlockSize, Bytes(width));
    }
    return value;
  }
  // Bytes past the end of the space, or in a block not yet made, leave their bits 0.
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
  if (InOneBlock(reg, width)) {
    // A block is made only for a byte that is not 0: a fresh one holds 0s.
    if (BlockAt(reg) != nullptr || (value & AllOnes(width)) != 0) {
      std::memcpy(MakeBlockAt(reg).space + reg % kBlockSize, &value, Bytes(width));
    }
    return;
  }
  for (unsigned i = 0; i < Bytes(width) && reg + i < kSpaceSize; i++) {
    uint16_t at = static_cast<uint16_t>(reg + i);
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    // A zero must still be stored when the block exists, as it may replace a non-zero byte.
    if (byte != 0 || BlockAt(at) != nullptr) {
      MakeBlockAt(at).space[at % kBlockSize] = byte;
    }
  }
}

void PciFunction::SetWritable(uint16_t reg, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < Bytes(width) && reg + i < kSpaceSize; i++) {
    uint16_t at = static_cast<uint16_t>(reg + i);
    uint8_t bits = static_cast<uint8_t>(mask >> (8 * i));
    // The mask replaces the old one rather than adding to it, so a zero mask makes existing
    // writable bytes read-only again.
    if (bits != 0 || BlockAt(at) != nullptr) {
      MakeBlockAt(at).writable[at % kBlockSize] = bits;
    }
  }
}

// The header's first block, written whole: whether a block of zeros is made
// shows in no read.
void PciFunction::SetIdentity(uint16_t vendorId, uint16_t deviceId, uint32_t classRevision, uint8_t headerType) {
  // All the fields written below must lie in the first block, because they go through one pointer;
  // the header type has the highest offset of them.
  static_assert(kHeaderType < kBlockSize);
  uint8_t *space = MakeBlockAt(0).space;
  std::memcpy(space + kVendorId, &vendorId, sizeof vendorId);
  std::memcpy(space + kDeviceId, &deviceId, sizeof deviceId);
  std::memcpy(space + kClassCode, &classRevision, sizeof classRevision);
  space[kHeaderType] = headerType;
}

void PciFunction::AddPowerManagement(uint16_t powerControl) {
  // Below 4 the capability's start would wrap around; above kSpaceSize - 2 the 16-bit register
  // would not fit.
  if (powerControl < 4 || powerControl > kSpaceSize - 2) {
    return;  // none (0), or no room for it
  }
  powerControl_ = powerControl;
  // A control register at 0x54 puts the capability at 0x50: ID at 0x50, next pointer at 0x51,
  // version word at 0x52.
  uint16_t capability = static_cast<uint16_t>(powerControl - 4);
  // This replaces the whole status word, so other status bits set earlier are lost.
  Set(kStatus, 16, Raw(PciStatus{.capabilityList = 1}));
  Set(kCapabilityPointer, 8, capability);
  Set(capability, 8, kPowerManagementId);
  Set(capability + 1, 8, 0);  // the last in the list
  Set(capability + 2, 16, kPowerManagementVersion);
  SetWritable(powerControl, 16, Raw(PciPowerControl{.powerState = 3}));
}

void PciFunction::SetPowerState(uint8_t state) {
  if (powerControl_ != 0) {
    // Read, change and store back, so the other 14 bits of the register keep their value.
    auto control = As<PciPowerControl>(static_cast<uint16_t>(Get(powerControl_, 16)));
    control.powerState = state;
    Set(powerControl_, 16, Raw(control));
  }
}

uint8_t PciFunction::PowerState() const {
  return powerControl_ == 0 ? 0 : As<PciPowerControl>(static_cast<uint16_t>(Get(powerControl_, 16))).powerState;
}

uint32_t PciFunction::Read(uint16_t reg, unsigned width) { return Get(reg, width); }

void PciFunction::Write(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < Bytes(width) && reg + i < kSpaceSize; i++) {
    uint16_t at = static_cast<uint16_t>(reg + i);
    if (Block *block = BlockAt(at)) {  // no block: every bit there is read-only
      uint8_t mask = block->writable[at % kBlockSize];
      uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
      uint8_t &stored = block->space[at % kBlockSize];
      // Stored 0x08 with mask 0x03 and a written 0xFF becomes 0x0B: only the masked bits move.
      stored = static_cast<uint8_t>((stored & ~mask) | (byte & mask));
    }
  }
  // The hook runs after the bytes are stored, even when the masks let no bit change.
  Written(reg, width);
}

// ---- PciHostBridge ----


PciFunction &PciHostBridge::AddFunction(uint8_t bus, uint8_t device, uint8_t function,
                                        std::unique_ptr<PciFunction> model) {
  // Larger numbers would spill into the neighbouring key fields: device 32 on bus 0 would have the
  // key of bus 1, device 0.
  if (device > 31 || function > 7) {
    throw std::invalid_argument(Location(bus, device, function) + ": device or function number out of range");
  }
  uint32_t key = Key(bus, device, function);
  auto slot = Slot(key);
  if (slot != functions_.end() && slot->first == key) {
    throw std::invalid_argument(Location(bus, device, function) + " is already taken by " + slot->second->Name());
  }
  // Inserting at the slot found keeps the vector sorted, which the binary search relies on. The
  // reference returned is to the model itself, so it outlives the vector's reallocation.
  return *functions_.insert(slot, {key, std::move(model)})->second;
}

PciFunction *PciHostBridge::Find(uint8_t bus, uint8_t device, uint8_t function) const {
  uint32_t key = Key(bus, device, function);
  auto found = Slot(key);
  // Slot may return the next higher key, so the key has to be compared too.
  return found == functions_.end() || found->first != key ? nullptr : found->second.get();
}

PciHostBridge::Functions::const_iterator PciHostBridge::Slot(uint32_t key) const {
  return std::lower_bound(functions_.begin(), functions_.end(), key,
                          [](const Functions::value_type &entry, uint32_t at) { return entry.first < at; });
}

bool PciHostBridge::ExtendedFormEnabled() const {
  // EBX 0x50000000 gives the byte 0x50: die 1, socket 1, hence device 0x18 + 4 + 1 = 0x1D. It is
  // read afresh on each call, so the answer follows the executing core.
  auto apicId = As<ApicId>(static_cast<uint8_t>(cpu_.Leaf1Ebx() >> 24));
  const PciFunction *fabric =
      Find(0, static_cast<uint8_t>(kFabricDevice + apicId.socket * 4 + apicId.die), kFabricEnableFunction);
  // Get takes the stored register without going through the model's Read; with no fabric device
  // the extended form is off.
  return fabric != nullptr && As<FabricEnable>(fabric->Get(kFabricEnableRegister, 32)).extendedConfig;
}

PciFunction *PciHostBridge::Target(uint16_t dataOffset, uint16_t &reg, Direction direction) const {
  if (!latch_.enable) {
    return nullptr;
  }
  // Latch 0x8000C444 with data offset 2 selects device 0x18, function 4, register 0x46.
  reg = static_cast<uint16_t>(latch_.dword * 4 + dataOffset);
  if (latch_.extendedRegister != 0 && ExtendedFormEnabled()) {
    // Extended bits of 1 turn register 0x46 into 0x146.
    reg = static_cast<uint16_t>(reg | latch_.extendedRegister << 8);
  }
  auto failure = failures_.find(Key(static_cast<uint8_t>(latch_.bus), static_cast<uint8_t>(latch_.device),
                                    static_cast<uint8_t>(latch_.function)));
  // An Absent function refuses both directions; ReadsAbort refuses reads only, so writes go on to
  // the lookup.
  if (failure != failures_.end() &&
      (failure->second == PciFailure::Absent || direction == Direction::Read)) {
    return nullptr;
  }
  return Find(static_cast<uint8_t>(latch_.bus), static_cast<uint8_t>(latch_.device),
              static_cast<uint8_t>(latch_.function));
}

uint32_t PciHostBridge::DataRead(uint16_t dataOffset, unsigned width) {
  // A 16-bit read at data offset 3 takes its low byte from the port and 0xFF for the byte beyond
  // it. Byte accesses are always aligned, so the recursion ends after one level.
  if (dataOffset % Bytes(width) != 0) {
    uint32_t value = 0;
    for (unsigned i = 0; i < Bytes(width); i++) {
      value |= (dataOffset + i < 4 ? DataRead(static_cast<uint16_t>(dataOffset + i), 8) : 0xFFu) << (8 * i);
    }
    return value;
  }
  uint16_t reg = 0;
  PciFunction *target = Target(dataOffset, reg, Direction::Read);
  return target != nullptr ? target->Read(reg, width) & AllOnes(width) : AllOnes(width);
}

void PciHostBridge::DataWrite(uint16_t dataOffset, unsigned width, uint32_t value) {
  if (dataOffset % Bytes(width) != 0) {
    // Bytes beyond the fourth data port are dropped. Each remaining byte is a write of its own, so
    // the target's Write runs once per byte.
    for (unsigned i = 0; i < Bytes(width) && dataOffset + i < 4; i++) {
      DataWrite(static_cast<uint16_t>(dataOffset + i), 8, (value >> (8 * i)) & 0xFF);
    }
    return;
  }
  uint16_t reg = 0;
  if (PciFunction *target = Target(dataOffset, reg, Direction::Write)) {
    target->Write(reg, width, value & AllOnes(width));
  }
}

uint32_t PciHostBridge::Read(uint16_t offset, unsigned width) {
  if (offset >= 4) {
    return DataRead(static_cast<uint16_t>(offset - 4), width);
  }
  // Only a full 32-bit read at offset 0 sees the latch; other accesses below offset 4 read
  // all-ones.
  return offset == 0 && width == 32 ? Raw(latch_) : AllOnes(width);
}

void PciHostBridge::Write(uint16_t offset, unsigned width, uint32_t value) {
  if (offset >= 4) {
    DataWrite(static_cast<uint16_t>(offset - 4), width, value);
  } else if (offset == 0 && width == 32) {
    latch_ = As<PciConfigAddress>(value);
    // Clearing these fields on load means reads need no mask: a written 0xF0000003 is kept as
    // 0x80000000.
    latch_.zero = 0;
    latch_.reserved = 0;
  }
}

}  // namespace sbsim
