// The Super I/O's configuration registers at ports 0x4E (index) and 0x4F (data),
// always open (no entry or exit key sequence is modelled). Register 0x07 selects
// the logical device; per logical device, 0x30 is the activation register (bit 0
// activates; the register keeps all eight bits written), 0x60/0x61 the high and
// low byte of the I/O base, 0x70 the interrupt line. Logical devices 3 and 2 are
// the two UARTs: each answers on the port bus at the programmed base only while
// it is active and its base is non-zero, and moves when either changes. Other
// logical devices and the global registers are plain bytes with nothing behind.
#pragma once
#include <array>
#include <cstdint>
#include <map>

#include "Core/PortBus.h"
#include "Devices/Register.h"

namespace sbsim {

class SuperIo final : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x4E;
  static constexpr uint16_t kDataPort = 0x4F;
  static constexpr uint16_t kPortCount = 2;  // index and data
  static constexpr uint8_t kLogicalDeviceSelect = 0x07;
  static constexpr uint8_t kActivate = 0x30;
  static constexpr uint8_t kBaseHigh = 0x60;
  static constexpr uint8_t kBaseLow = 0x61;
  static constexpr uint8_t kInterrupt = 0x70;
  static constexpr uint8_t kUartA = 3;  // at 0x3F8, interrupt 4, by default
  static constexpr uint8_t kUartB = 2;  // at 0x2F8, interrupt 3, by default

  // A logical device's activation register; it keeps all eight bits written.
  struct Activation {
    uint8_t active : 1;
    uint8_t other : 7;
  };

  // bus: where the attached devices are mapped at their programmed bases.
  explicit SuperIo(PortBus &bus) : bus_(bus) {}
  const char *Name() const override { return "Super I/O"; }
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

  // Puts a device behind a logical device; it decodes `length` ports at the base.
  void Attach(uint8_t logicalDevice, PortDevice *device, uint16_t length);
  // Sets a logical device's register as at reset, routing its device again.
  void Poke(uint8_t logicalDevice, uint8_t index, uint8_t value);

  // ---- host views ----
  uint8_t Register(uint8_t logicalDevice, uint8_t index) const;
  bool Active(uint8_t logicalDevice) const { return As<Activation>(Register(logicalDevice, kActivate)).active != 0; }
  uint16_t Base(uint8_t logicalDevice) const;
  // How many writes its index and data ports took.
  uint64_t Writes() const { return writes_; }

 private:
  struct Attached {
    PortDevice *device;
    uint16_t length;
  };
  void Route(uint8_t logicalDevice);

  PortBus &bus_;
  uint8_t index_ = 0;
  std::array<uint8_t, 0x30> global_{};
  std::map<uint8_t, std::array<uint8_t, 256>> devices_;
  std::map<uint8_t, Attached> attached_;
  uint64_t writes_ = 0;
};

}  // namespace sbsim
