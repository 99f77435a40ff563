// A PCI-to-PCI bridge's configuration space (type 1 header): bus numbers, the
// I/O window (4 KB granularity, 16- or 32-bit addressing), the memory window
// (1 MB granularity), the command register and, when given, a power-management
// capability whose control/status register holds the power state. Guests may
// write what the hardware lets them: command bits 2:0, the bus numbers, the
// window fields, the power state. Forwarding itself is not modelled (the host
// bridge reaches every function by its bus number), so a window only matters
// to the software that checks it.
#pragma once
#include "Devices/PciHostBridge.h"

namespace sbsim {

class PciToPciBridge : public PciFunction {
 public:
  static constexpr uint16_t kPrimaryBus = 0x18, kSecondaryBus = 0x19, kSubordinateBus = 0x1A;
  static constexpr uint16_t kIoBase = 0x1C, kIoLimit = 0x1D, kMemoryBase = 0x20, kMemoryLimit = 0x22;
  static constexpr uint16_t kIoBaseUpper = 0x30, kIoLimitUpper = 0x32;

  // powerControl: offset of the power-management control/status register
  // (the capability starts 4 bytes before it); 0 for none.
  explicit PciToPciBridge(uint16_t powerControl = 0, bool io32 = false);
  const char *Name() const override { return "PCI-to-PCI bridge"; }

  // ---- host side ----
  void SetBuses(uint8_t primary, uint8_t secondary, uint8_t subordinate);
  // Windows in bytes; base and limit are rounded down to the granularity.
  void SetIoWindow(uint32_t base, uint32_t limit);
  void SetMemoryWindow(uint32_t base, uint32_t limit);

 private:
  // The I/O base and limit registers: address bits 15:12 over the addressing capability.
  struct IoWindow {
    uint8_t addressing : 4 = 0;  // 0: 16-bit, 1: 32-bit (upper 16 bits in their own registers)
    uint8_t address15To12 : 4 = 0;
  };
  // The memory base and limit registers: address bits 31:20.
  struct MemoryWindow {
    uint16_t reserved : 4 = 0;
    uint16_t address31To20 : 12 = 0;
  };
  IoWindow IoWindowOf(uint32_t address) const;
  static MemoryWindow MemoryWindowOf(uint32_t address);

  bool io32_;
};

}  // namespace sbsim
