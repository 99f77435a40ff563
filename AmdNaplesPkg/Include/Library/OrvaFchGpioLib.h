// FCH GPIO pins on any die of the two-socket system, and the layers beneath:
// data-fabric register reads, SMN byte access through each die's root complex,
// and byte-wide PCI configuration helpers. Everything is built on PciCf8Lib.
//
// A pin identifier (GpioPinId) holds the socket in bits 15:14, the die in bits
// 13:10 and the pin in bits 7:0; the other bits are ignored. Callers keep to
// socket 0-1 and die 0-3; only the assertions of FabricRegisterRead check it.
// Nothing here fails at run time, and nothing is cached or locked: use it from
// one thread of control at a time.
#pragma once
#include <Uefi/UefiBaseType.h>

// Register Offset of function Function of the die's data-fabric device (bus 0,
// device 0x18 + Socket * 4 + Die). Instance 0xFF reads the register directly;
// 0x00-0xFE reads that instance through the indirect access registers
// (function 4, 0x5C/0x98). Asserts Socket < 2, Die < 4, Function < 8,
// Offset < 0x400 and aligned to 4, Instance <= 0xFF.
UINT32 FabricRegisterRead(UINTN Socket, UINTN Die, UINTN Function, UINTN Offset, UINTN Instance);

// The die's data-fabric function 0 register 0x84; bits 7:0 are its root bus.
UINT32 GetDieRootBus(UINT16 Socket, UINT16 Die);

// The byte at SMN address Base + Offset of the die, through register 0xB8
// (index) and 0xBC-0xBF (data) of its root complex. The write returns Value.
UINT8 SmnRead8(UINT16 Socket, UINT16 Die, UINT32 Base, UINT32 Offset);
UINT8 SmnWrite8(UINT16 Socket, UINT16 Die, UINT32 Base, UINT32 Offset, UINT8 Value);

// PciRead8, PciWrite8 and PciWrite32 of bus/device/function/register, each
// field kept to its width.
UINT8 PciBdfRead8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register);
UINT8 PciBdfWrite8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT8 Value);
UINT32 PciBdfWrite32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT32 Value);

// Byte 2 (register bits 23:16) of the pin's control register, SMN 0x02D02500 + pin * 4.
UINT8 FchGpioReadControlByte(UINT32 Pin);
void FchGpioWriteControlByte(UINT32 Pin, UINT8 Value);

// *Value = the pin status (register bit 16), 0 or 1. Always EFI_SUCCESS.
EFI_STATUS FchGpioGet(UINT32 Pin, UINT32 *Value);
// Sets the output value (register bit 22) when Value is 1, clears it for any
// other value; the other bits of the byte are written back as read. Always EFI_SUCCESS.
EFI_STATUS FchGpioSet(UINT32 Pin, UINT32 Value);
