// A PCI serial controller's configuration space (class 07h, 16550-compatible):
// six base-address registers, each unused, an 8-byte I/O BAR or a 4 KB memory
// BAR, sized by their writable bits as on the hardware; the command register;
// and, when given, a power-management capability holding the power state. Its
// UART registers are not modelled here: accesses to the base it is given land
// on whatever decodes those ports.
#pragma once
#include <array>

#include "Devices/PciHostBridge.h"

namespace sbsim {

class PciSerialPort : public PciFunction {
 public:
  enum class Bar : uint8_t { Unused, Io, Memory };

  // powerControl: offset of the power-management control/status register; 0 for none.
  PciSerialPort(std::array<Bar, 6> bars, uint16_t powerControl = 0);
  const char *Name() const override { return "PCI serial port"; }

  // ---- host side ----
  // A BAR's address as firmware left it (its type bits are kept).
  void SetBar(unsigned index, uint32_t address);
  uint32_t BarValue(unsigned index) const { return Get(static_cast<uint16_t>(kBar0 + 4 * index), 32); }

 private:
  static constexpr uint32_t kIoBarBytes = 8;
  static constexpr uint32_t kMemoryBarBytes = 0x1000;
  static constexpr uint32_t kIoBarType = 0x1;  // BAR bit 0: I/O space
  // The address bits of a BAR of that many bytes: the ones a guest may write.
  static constexpr uint32_t AddressBits(uint32_t bytes) { return ~(bytes - 1); }
  uint32_t AddressBitsOf(unsigned index) const;
  uint32_t TypeOf(unsigned index) const { return bars_[index] == Bar::Io ? kIoBarType : 0; }

  std::array<Bar, 6> bars_;
};

}  // namespace sbsim
