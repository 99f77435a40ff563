// The hand-off block (HOB) list the earlier boot phase leaves behind: a block of
// boot-services pool memory listed in the configuration table under the HOB-list
// GUID. HobListBuilder lays out HOBs as the PI specification does (8-byte generic
// header, GUID-extension HOBs with their name, lengths rounded up to 8, the end
// HOB); tests may also hand in any bytes at all, malformed lists included. The
// handoff HOB carries the version and boot mode only: its memory fields are 0.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "Core/ConfigurationTable.h"
#include "Core/Pool.h"
#include <Pi/Hob.h>

namespace sbsim {

// The name of the GUID-extension HOB that carries the debug message level.
extern const EFI_GUID kDebugLevelHobGuid;

class HobListBuilder {
 public:
  HobListBuilder &Handoff();
  // A HOB of any type: the header with the given length, the rest zero.
  HobListBuilder &Generic(uint16_t type, uint16_t length);
  // A GUID-extension HOB (or another type carrying a GUID in the same place).
  HobListBuilder &Guid(const EFI_GUID &name, const std::vector<uint8_t> &data,
                       uint16_t type = EFI_HOB_TYPE_GUID_EXTENSION);
  HobListBuilder &DebugLevel(uint32_t level);
  HobListBuilder &End();
  // Raw bytes, appended as they are.
  HobListBuilder &Raw(const std::vector<uint8_t> &bytes);
  const std::vector<uint8_t> &Bytes() const { return bytes_; }

  // The list a board gets: handoff, a resource descriptor, a foreign GUID HOB,
  // the debug-level HOB when the board has one, the end.
  static std::vector<uint8_t> BoardList(std::optional<uint32_t> debugLevel);

 private:
  void Header(uint16_t type, uint16_t length);
  std::vector<uint8_t> bytes_;
};

class HobList {
 public:
  // The list lives in pool memory and is listed in the configuration table.
  HobList(Pool &pool, ConfigurationTable &configuration, const std::vector<uint8_t> &bytes);
  HobList(const HobList &) = delete;
  HobList &operator=(const HobList &) = delete;

  // Replaces the list with these bytes, exactly: a new pool block, listed in
  // place of the old one.
  void SetBytes(const std::vector<uint8_t> &bytes);
  // Takes the list out of the configuration table (the memory stays).
  void Withdraw();
  const uint8_t *Address() const { return memory_; }

 private:
  Pool &pool_;
  ConfigurationTable &configuration_;
  uint8_t *memory_ = nullptr;
};

}  // namespace sbsim
