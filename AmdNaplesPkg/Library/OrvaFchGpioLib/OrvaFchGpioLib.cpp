// FCH GPIO pins reached through SMN, and SMN through each die's root complex.
#define DEBUG_SOURCE_PATH "AmdNaplesPkg\\Library\\OrvaFchGpioLib\\OrvaFchGpioLib"

#include <Library/DebugLib.h>
#include <Library/OrvaFchGpioLib.h>
#include <Library/PciCf8Lib.h>

namespace {

// Reads and writes one byte of a GPIO control register on a chosen die. A pin number is decoded
// into socket, die and byte offset; the die's root bus is then read from the data fabric, and the
// byte is reached through an index and data register pair on that bus. The root bus is looked up
// again for every SMN access. Both the SMN pair and the indirect fabric pair keep their selection
// in hardware, so selecting and accessing must not be interleaved with another user.
constexpr UINTN kFabricDevice = 0x18;
constexpr UINTN kIndirectFunction = 4;
constexpr UINTN kIndirectAddress = 0x5C;
constexpr UINTN kIndirectData = 0x98;
constexpr UINTN kDirectInstance = 0xFF;
constexpr UINTN kRootBusFunction = 0;
constexpr UINTN kRootBusRegister = 0x84;

constexpr UINT16 kSmnIndex = 0xB8;
constexpr UINT16 kSmnData = 0xBC;

constexpr UINT32 kGpioControlBase = 0x02D02500;
// Masks apply to byte 2 of the register, which starts at bit 16: bit 22 becomes bit 6, or 0x40.
constexpr UINT8 kOutputValue = 0x40;  // control register bit 22
constexpr UINT8 kPinStatus = 0x01;    // control register bit 16

UINTN FabricAddress(UINTN Socket, UINTN Die, UINTN Function, UINTN Offset) {
  // Socket 1, die 2 gives 0x18 + (4 | 2) = device 0x1E. The OR works as an addition only while Die
  // is below 4.
  UINTN Device = (kFabricDevice + ((Socket << 2) | Die)) & 0x1F;
  return PCI_CF8_LIB_ADDRESS(0, Device, Function & 7, Offset & 0xFFF);
}

// Indirect access address: instance access, offset bits 10:2, function, instance.
UINT32 IndirectAccessValue(UINTN Function, UINTN Offset, UINTN Instance) {
  // Function 0, offset 0x84, instance 2 gives 1 | 0x84 | 0x20000 = 0x20085.
  return static_cast<UINT32>(1 | (((Offset >> 2) & 0x1FF) << 2) | ((Function & 7) << 11) | ((Instance & 0xFF) << 16));
}

UINT8 RootBus(UINT16 Socket, UINT16 Die) { return static_cast<UINT8>(GetDieRootBus(Socket, Die)); }

// Selects the SMN dword holding Address and returns the data register of its byte.
UINT16 SelectSmnByte(UINT8 Bus, UINT32 Address) {
  // The index takes a dword address, and the low two bits pick the data byte instead: 0x02D02516
  // selects 0x02D02514 and returns register 0xBE.
  PciBdfWrite32(Bus, 0, 0, kSmnIndex, Address & ~3u);
  return static_cast<UINT16>(kSmnData + (Address & 3));
}

struct GpioPin {
  UINT16 Socket;
  UINT16 Die;
  UINT32 Offset;  // of the control register's byte 2 from the bank's base
};

GpioPin Decode(UINT32 Pin) {
  // Pin 0x4805 decodes to socket 1, die 2, pin 5, with offset 5 * 4 + 2 = 22.
  return {static_cast<UINT16>((Pin & 0xC000) >> 14), static_cast<UINT16>((Pin & 0x3C00) >> 10),
          (Pin & 0xFF) * 4 + 2};
}

}  // namespace

UINT32 FabricRegisterRead(UINTN Socket, UINTN Die, UINTN Function, UINTN Offset, UINTN Instance) {
  ASSERT(Socket < 2);
  ASSERT(Die < 4);
  ASSERT(Function < 8);
  ASSERT(Offset < 0x400);
  ASSERT((Offset & 3) == 0);
  ASSERT(Instance <= (0xFF));
  if (Instance == kDirectInstance) {
    return PciRead32(FabricAddress(Socket, Die, Function, Offset));
  }
  // The address must be written first, since it decides which register and instance the data
  // register then returns.
  PciWrite32(FabricAddress(Socket, Die, kIndirectFunction, kIndirectAddress),
             IndirectAccessValue(Function, Offset, Instance));
  return PciRead32(FabricAddress(Socket, Die, kIndirectFunction, kIndirectData));
}

UINT32 GetDieRootBus(UINT16 Socket, UINT16 Die) {
  return FabricRegisterRead(Socket, Die, kRootBusFunction, kRootBusRegister, kDirectInstance);
}

UINT8 SmnRead8(UINT16 Socket, UINT16 Die, UINT32 Base, UINT32 Offset) {
  UINT8 Bus = RootBus(Socket, Die);
  UINT16 Data = SelectSmnByte(Bus, Base + Offset);
  return PciBdfRead8(Bus, 0, 0, Data);
}

UINT8 SmnWrite8(UINT16 Socket, UINT16 Die, UINT32 Base, UINT32 Offset, UINT8 Value) {
  UINT8 Bus = RootBus(Socket, Die);
  UINT16 Data = SelectSmnByte(Bus, Base + Offset);
  return PciBdfWrite8(Bus, 0, 0, Data, Value);
}

UINT8 PciBdfRead8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  // PciRead8 asserts registers up to 0xFF, a tighter limit than the 12-bit mask here.
  return PciRead8(PCI_CF8_LIB_ADDRESS(Bus & 0xFF, Device & 0x1F, Function & 7, Register & 0xFFF));
}

UINT8 PciBdfWrite8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT8 Value) {
  return PciWrite8(PCI_CF8_LIB_ADDRESS(Bus & 0xFF, Device & 0x1F, Function & 7, Register & 0xFFF), Value);
}

UINT32 PciBdfWrite32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT32 Value) {
  return PciWrite32(PCI_CF8_LIB_ADDRESS(Bus & 0xFF, Device & 0x1F, Function & 7, Register & 0xFFF), Value);
}

UINT8 FchGpioReadControlByte(UINT32 Pin) {
  GpioPin Target = Decode(Pin);
  return SmnRead8(Target.Socket, Target.Die, kGpioControlBase, Target.Offset);
}

void FchGpioWriteControlByte(UINT32 Pin, UINT8 Value) {
  GpioPin Target = Decode(Pin);
  SmnWrite8(Target.Socket, Target.Die, kGpioControlBase, Target.Offset, Value);
}

// Value is written without a null check.
EFI_STATUS FchGpioGet(UINT32 Pin, UINT32 *Value) {
  *Value = FchGpioReadControlByte(Pin) & kPinStatus;
  return EFI_SUCCESS;
}

EFI_STATUS FchGpioSet(UINT32 Pin, UINT32 Value) {
  // A read-modify-write of one byte, so the register's other three bytes are not written. A change
  // made between the read and the write would be lost.
  UINT8 Control = FchGpioReadControlByte(Pin);
  // With Control 0x01, Value 1 gives 0x41; from 0x41, Value 0 gives 0x01.
  Control = Value == 1 ? static_cast<UINT8>(Control | kOutputValue) : static_cast<UINT8>(Control & ~kOutputValue);
  FchGpioWriteControlByte(Pin, Control);
  return EFI_SUCCESS;
}
