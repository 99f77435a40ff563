// A PCI-to-PCI bridge's type 1 configuration header.
#include "Devices/PciToPciBridge.h"

namespace sbsim {
namespace {
// Lays out a bridge's type 1 header and lets the host program its bus numbers and windows. The
// constructor marks which bits guests may write, while the setters pack byte addresses into the
// register fields through IoWindowOf and MemoryWindowOf. The io32_ flag links both halves: it sets
// the addressing capability and decides whether the upper I/O registers are used.
constexpr uint16_t kAmd = 0x1022;
constexpr uint16_t kRootPort = 0x1453;
constexpr uint32_t kPciBridgeClass = 0x06040000;  // class 06h, subclass 04h
constexpr uint8_t kType1Header = 0x01;
}  // namespace

PciToPciBridge::PciToPciBridge(uint16_t powerControl, bool io32) : io32_(io32) {
  SetIdentity(kAmd, kRootPort, kPciBridgeClass, kType1Header);
  SetWritable(kCommand, 16, Raw(PciCommand{.ioSpace = 1, .memorySpace = 1, .busMaster = 1}));
  for (uint16_t bus : {kPrimaryBus, kSecondaryBus, kSubordinateBus}) {
    SetWritable(bus, 8, 0xFF);
  }
  for (uint16_t reg : {kIoBase, kIoLimit}) {
    // The low nibble is left out of the mask, so a guest cannot alter the addressing capability
    // stored next.
    SetWritable(reg, 8, Raw(IoWindow{.address15To12 = 0xF}));
    Set(reg, 8, Raw(IoWindowOf(0)));
  }
  for (uint16_t reg : {kMemoryBase, kMemoryLimit}) {
    SetWritable(reg, 16, Raw(MemoryWindow{.address31To20 = 0xFFF}));
  }
  if (io32) {
    SetWritable(kIoBaseUpper, 16, 0xFFFF);
    SetWritable(kIoLimitUpper, 16, 0xFFFF);
  }
  AddPowerManagement(powerControl);
}

PciToPciBridge::IoWindow PciToPciBridge::IoWindowOf(uint32_t address) const {
  IoWindow window{.addressing = io32_ ? uint8_t{1} : uint8_t{0}};
  // The 4-bit field drops higher address bits: with io32_ set, 0x2F000 gives 0xF1 here, and
  // SetIoWindow puts the 0x2 in the upper register.
  window.address15To12 = static_cast<uint8_t>(address >> 12);
  return window;
}

PciToPciBridge::MemoryWindow PciToPciBridge::MemoryWindowOf(uint32_t address) {
  MemoryWindow window;
  // For example, 0xFEB12345 becomes 0xFEB, so the register holds 0xFEB0.
  window.address31To20 = static_cast<uint16_t>(address >> 20);
  return window;
}

void PciToPciBridge::SetBuses(uint8_t primary, uint8_t secondary, uint8_t subordinate) {
  Set(kPrimaryBus, 8, primary);
  Set(kSecondaryBus, 8, secondary);
  Set(kSubordinateBus, 8, subordinate);
}

void PciToPciBridge::SetIoWindow(uint32_t base, uint32_t limit) {
  Set(kIoBase, 8, Raw(IoWindowOf(base)));
  Set(kIoLimit, 8, Raw(IoWindowOf(limit)));
  if (io32_) {
    Set(kIoBaseUpper, 16, base >> 16);
    Set(kIoLimitUpper, 16, limit >> 16);
  }
}

void PciToPciBridge::SetMemoryWindow(uint32_t base, uint32_t limit) {
  Set(kMemoryBase, 16, Raw(MemoryWindowOf(base)));
  Set(kMemoryLimit, 16, Raw(MemoryWindowOf(limit)));
}

}  // namespace sbsim
