// A PCI serial controller's configuration space and its base-address registers.
#include "Devices/PciSerialPort.h"

namespace sbsim {
namespace {
// Gives each BAR its type bits and a write mask in the constructor; SetBar later stores an address
// through the same two helpers, so both keep one layout.
constexpr uint16_t kRedHat = 0x1B36;
constexpr uint16_t kPciSerial = 0x0002;
constexpr uint32_t kSerial16550 = 0x07000200;  // class 07h, subclass 00h, interface 02h, revision 0
}  // namespace

PciSerialPort::PciSerialPort(std::array<Bar, 6> bars, uint16_t powerControl) : bars_(bars) {
  SetIdentity(kRedHat, kPciSerial, kSerial16550);
  SetWritable(kCommand, 16, Raw(PciCommand{.ioSpace = 1, .memorySpace = 1, .busMaster = 1}));
  for (unsigned i = 0; i < bars_.size(); i++) {
    uint16_t reg = static_cast<uint16_t>(kBar0 + 4 * i);
    Set(reg, 32, TypeOf(i));
    // Software sizes a BAR by writing all ones and reading back: an 8-byte I/O BAR then gives
    // 0xFFFFFFF9, its mask 0xFFFFFFF8 plus type bit 0. An unused BAR has mask 0 and stays 0.
    SetWritable(reg, 32, AddressBitsOf(i));
  }
  AddPowerManagement(powerControl);
}

uint32_t PciSerialPort::AddressBitsOf(unsigned index) const {
  switch (bars_[index]) {
    case Bar::Io: return AddressBits(kIoBarBytes);
    case Bar::Memory: return AddressBits(kMemoryBarBytes);
    default: return 0;
  }
}

void PciSerialPort::SetBar(unsigned index, uint32_t address) {
  Set(static_cast<uint16_t>(kBar0 + 4 * index), 32, (address & AddressBitsOf(index)) | TypeOf(index));
}

}  // namespace sbsim
