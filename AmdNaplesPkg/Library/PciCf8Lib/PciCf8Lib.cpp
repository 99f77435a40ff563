// PCI configuration access through ports 0xCF8/0xCFC, with the extended form of
// the address for registers 0x100-0xFFF.
//
// Every access runs with interrupts masked from the read of the previous 0xCF8
// value until that value is written back, so an access made at interrupt time
// can neither see nor disturb a half-done one. The extended-form enable and its
// restoration lie outside that window: each access puts back the 0xCF8 value it
// found, and the enable register is the same for every access on one processor.
#define DEBUG_SOURCE_PATH "AmdNaplesPkg\\Override\\MdePkg\\Library\\BasePciCf8Lib\\PciCf8Lib"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PciCf8Lib.h>

namespace {

constexpr UINTN kAddressPort = 0xCF8;
constexpr UINTN kDataPort = 0xCFC;
constexpr UINT32 kConfigEnable = 0x80000000u;

// The extended-form enable: data fabric function 4, register 0x44 of the
// executing die (bus 0, device 0x18 + socket * 4 + die).
constexpr UINT32 kFabricEnableAddressPort = 0x8000C444u;  // socket 0, die 0
constexpr UINT32 kFabricDeviceStride = 0x800;             // one device number in the address-port value
constexpr UINT32 kExtendedFormOn = 0x00000001u;

// Address-port value of registers 0x00-0xFF: bus, device, function, register bits 7:2.
UINT32 StandardForm(UINTN Address) {
  return static_cast<UINT32>(((Address >> 4) & 0x00FFFF00) | (Address & 0xFC) | kConfigEnable);
}

// The same, with register bits 11:8 in bits 27:24.
UINT32 ExtendedForm(UINTN Address) {
  return StandardForm(Address) | static_cast<UINT32>((Address & 0xF00) << 16);
}

bool IsExtendedRegister(UINTN Address) { return (Address & 0xF00) != 0; }

// Address-port value of the executing die's enable register, from the APIC ID
// in CPUID leaf 1 EBX bits 31:24 (socket in bit 30, die in bits 29:28).
UINT32 FabricEnableAddressPort(void) {
  UINT32 Ebx = 0;
  AsmCpuid(1, nullptr, &Ebx, nullptr, nullptr);
  UINT32 Socket = (Ebx >> 30) & 1;
  UINT32 Die = (Ebx >> 28) & 3;
  return kFabricEnableAddressPort + (Socket * 4 + Die) * kFabricDeviceStride;
}

// One configuration access: the data access runs with the address latched and
// interrupts masked, and the previous latch and interrupt flag are put back.
template <typename DataAccess>
auto Access(UINT32 AddressPortValue, DataAccess Data) {
  BOOLEAN InterruptsWereEnabled = GetInterruptState();
  DisableInterrupts();
  UINT32 Previous = IoRead32(kAddressPort);
  IoWrite32(kAddressPort, AddressPortValue);
  auto Result = Data();
  IoWrite32(kAddressPort, Previous);
  if (InterruptsWereEnabled) {
    EnableInterrupts();
  }
  return Result;
}

// A 32-bit access to an extended register: switch the executing die's extended
// form on, make the access, and put the enable register back as it was.
template <typename DataAccess>
UINT32 ExtendedAccess(UINTN Address, DataAccess Data) {
  UINT32 Target = ExtendedForm(Address);
  UINT32 Enable = FabricEnableAddressPort();
  IoWrite32(kAddressPort, Enable);
  UINT32 SavedEnable = IoRead32(kDataPort);
  IoWrite32(kDataPort, kExtendedFormOn);
  UINT32 Result = Access(Target, Data);
  IoWrite32(kAddressPort, Enable);
  IoWrite32(kDataPort, SavedEnable);
  return Result;
}

UINTN BytePort(UINTN Address) { return kDataPort + (Address & 3); }
UINTN WordPort(UINTN Address) { return kDataPort + (Address & 2); }

}  // namespace

UINT8 PciRead8(UINTN Address) {
  ASSERT(((Address) & (~0xffff0ff | (0))) == 0);
  return Access(StandardForm(Address), [&] { return IoRead8(BytePort(Address)); });
}

UINT8 PciWrite8(UINTN Address, UINT8 Value) {
  ASSERT(((Address) & (~0xffff0ff | (0))) == 0);
  return Access(StandardForm(Address), [&] { return IoWrite8(BytePort(Address), Value); });
}

UINT8 PciOr8(UINTN Address, UINT8 OrData) {
  ASSERT(((Address) & (~0xffff0ff | (0))) == 0);
  return Access(StandardForm(Address), [&] {
    UINTN Port = BytePort(Address);
    return IoWrite8(Port, static_cast<UINT8>(IoRead8(Port) | OrData));
  });
}

UINT16 PciRead16(UINTN Address) {
  ASSERT(((Address) & (~0xffff0ff | (1))) == 0);
  return Access(StandardForm(Address), [&] { return IoRead16(WordPort(Address)); });
}

UINT16 PciWrite16(UINTN Address, UINT16 Value) {
  ASSERT(((Address) & (~0xffff0ff | (1))) == 0);
  return Access(StandardForm(Address), [&] { return IoWrite16(WordPort(Address), Value); });
}

UINT16 PciOr16(UINTN Address, UINT16 OrData) {
  ASSERT(((Address) & (~0xffff0ff | (1))) == 0);
  return Access(StandardForm(Address), [&] {
    UINTN Port = WordPort(Address);
    return IoWrite16(Port, static_cast<UINT16>(IoRead16(Port) | OrData));
  });
}

UINT16 PciAnd16(UINTN Address, UINT16 AndData) {
  ASSERT(((Address) & (~0xffff0ff | (1))) == 0);
  return Access(StandardForm(Address), [&] {
    UINTN Port = WordPort(Address);
    return IoWrite16(Port, static_cast<UINT16>(IoRead16(Port) & AndData));
  });
}

UINT32 PciRead32(UINTN Address) {
  auto Read = [] { return IoRead32(kDataPort); };
  return IsExtendedRegister(Address) ? ExtendedAccess(Address, Read) : Access(StandardForm(Address), Read);
}

UINT32 PciWrite32(UINTN Address, UINT32 Value) {
  auto Write = [Value] { return IoWrite32(kDataPort, Value); };
  return IsExtendedRegister(Address) ? ExtendedAccess(Address, Write) : Access(StandardForm(Address), Write);
}
