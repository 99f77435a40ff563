// Building the HOB list the earlier boot phase hands over.
#include "Devices/HobList.h"

#include <cstring>

#include <Guid/DebugLevelHob.h>

namespace sbsim {

// Lays out HOBs as bytes and publishes them to the boot. The builder appends in call order and
// returns itself so that calls chain; it adds no end HOB unless End is called. HobList then copies
// the finished bytes into a pool block and lists that block's address in the configuration table.
const EFI_GUID kDebugLevelHobGuid = DEBUG_LEVEL_HOB_GUID;

namespace {
// A GUID no consumer here looks for, standing for the other HOBs of a real list.
const EFI_GUID kForeignHobGuid = {0x1A2B3C4D, 0x5E6F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

// Appends size bytes of value, little-endian; bytes past its eighth are zero.
void Put(std::vector<uint8_t> &bytes, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; i++) {
    // The bound also keeps the shift below 64 bits, so Put can write long runs of zeros, such as
    // the 40 in Handoff.
    bytes.push_back(i < sizeof value ? static_cast<uint8_t>(value >> (8 * i)) : 0);
  }
}
}  // namespace

void HobListBuilder::Header(uint16_t type, uint16_t length) {
  Put(bytes_, type, 2);
  Put(bytes_, length, 2);
  Put(bytes_, 0, 4);
}

HobListBuilder &HobListBuilder::Handoff() {
  // 56 is the 8-byte header, two 4-byte fields and 40 zero bytes; the length must match what is
  // appended.
  Header(EFI_HOB_TYPE_HANDOFF, 56);
  Put(bytes_, 9, 4);  // version
  Put(bytes_, 0, 4);  // boot mode: full configuration
  Put(bytes_, 0, 40);
  return *this;
}

HobListBuilder &HobListBuilder::Generic(uint16_t type, uint16_t length) {
  Header(type, length);
  // A length of 8 or less adds no body, yet the header still carries it as given; the check keeps
  // the subtraction from wrapping.
  if (length > 8) {
    bytes_.insert(bytes_.end(), length - 8u, 0);
  }
  return *this;
}

HobListBuilder &HobListBuilder::Guid(const EFI_GUID &name, const std::vector<uint8_t> &data, uint16_t type) {
  // With the 24-byte GUID header, 4 data bytes give (24 + 4 + 7) & ~7 = 32, so 4 zero bytes of
  // padding follow the data.
  size_t length = (sizeof(EFI_HOB_GUID_TYPE) + data.size() + 7) & ~size_t{7};
  Header(type, static_cast<uint16_t>(length));
  const auto *guid = reinterpret_cast<const uint8_t *>(&name);
  bytes_.insert(bytes_.end(), guid, guid + sizeof name);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  bytes_.insert(bytes_.end(), length - sizeof(EFI_HOB_GUID_TYPE) - data.size(), 0);
  return *this;
}

HobListBuilder &HobListBuilder::DebugLevel(uint32_t level) {
  std::vector<uint8_t> data;
  Put(data, level, 4);
  return Guid(kDebugLevelHobGuid, data);
}

HobListBuilder &HobListBuilder::End() {
  Header(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  return *this;
}

HobListBuilder &HobListBuilder::Raw(const std::vector<uint8_t> &bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> HobListBuilder::BoardList(std::optional<uint32_t> debugLevel) {
  HobListBuilder list;
  list.Handoff().Generic(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48).Guid(kForeignHobGuid, {1, 2, 3, 4, 5, 6});
  if (debugLevel) {
    list.DebugLevel(*debugLevel);
  }
  return list.End().Bytes();
}

HobList::HobList(Pool &pool, ConfigurationTable &configuration, const std::vector<uint8_t> &bytes)
    : pool_(pool), configuration_(configuration) {
  SetBytes(bytes);
}

void HobList::SetBytes(const std::vector<uint8_t> &bytes) {
  void *memory = nullptr;
  // On failure the previous list, if there is one, stays allocated and listed.
  if (pool_.Allocate(EfiBootServicesData, bytes.size(), &memory) != EFI_SUCCESS) {
    return;  // the machine has no pool memory: its boot says so
  }
  std::memcpy(memory, bytes.data(), bytes.size());
  // The old block is taken out of the table before it is freed, so the table does not point at
  // freed memory. On the first call there is none.
  if (memory_ != nullptr) {
    Withdraw();
    pool_.Free(memory_);
  }
  memory_ = static_cast<uint8_t *>(memory);
  configuration_.Add(gEfiHobListGuid, memory_);
}

// memory_ keeps its value, so Address still works and a later SetBytes can free the block.
void HobList::Withdraw() { configuration_.Remove(gEfiHobListGuid); }

}  // namespace sbsim
