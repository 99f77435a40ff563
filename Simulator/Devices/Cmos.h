// The CMOS RAM of the real-time clock at ports 0x70 (index) and 0x71 (data):
// 128 bytes. Bit 7 of an index write is the NMI mask, not part of the index.
// The index register is write-only: reading port 0x70 floats high. The clock
// itself is not modelled: the time and status registers (0x00-0x0D) are plain
// bytes like the rest.
#pragma once
#include <array>
#include <map>
#include <optional>

#include "Core/PortBus.h"
#include "Devices/Register.h"

namespace sbsim {

class Cmos final : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;
  static constexpr uint16_t kPortCount = 2;  // index and data
  static constexpr size_t kSize = 128;

  // What a write of the index port holds.
  struct IndexWrite {
    uint8_t index : 7;
    uint8_t nmiMask : 1;
  };

  explicit Cmos(const std::map<uint8_t, uint8_t> &initial);
  const char *Name() const override { return "CMOS"; }
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

  // ---- host views ----
  uint8_t Byte(uint8_t index) const { return bytes_[index % kSize]; }
  void SetByte(uint8_t index, uint8_t value) { bytes_[index % kSize] = value; }
  bool NmiMasked() const { return nmiMasked_; }
  // The byte the last read of the data port at this index gave; nothing when none read it.
  std::optional<uint8_t> LastRead(uint8_t index) const { return lastRead_[index % kSize]; }

 private:
  std::array<uint8_t, kSize> bytes_{};
  uint8_t index_ = 0;
  bool nmiMasked_ = false;
  std::array<std::optional<uint8_t>, kSize> lastRead_{};
};

}  // namespace sbsim
