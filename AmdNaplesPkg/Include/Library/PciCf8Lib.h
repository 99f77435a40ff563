// PCI configuration access through the I/O port pair 0xCF8/0xCFC (configuration
// mechanism #1). The 32-bit operations also reach the extended registers
// 0x100-0xFFF through the processor's extended form of the 0xCF8 address,
// enabled around each such access in the executing die's data fabric.
//
// A PciAddress is bus << 20 | device << 15 | function << 12 | register. The 8-
// and 16-bit operations take registers 0x00-0xFF only (16-bit: even), which they
// assert; the 32-bit operations check nothing.
#pragma once
#include <Uefi/UefiBaseType.h>

#define PCI_CF8_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((((UINTN)(Bus)) << 20) | (((UINTN)(Device)) << 15) | (((UINTN)(Function)) << 12) | ((UINTN)(Register)))

UINT8 PciRead8(UINTN Address);
UINT8 PciWrite8(UINTN Address, UINT8 Value);
UINT8 PciOr8(UINTN Address, UINT8 OrData);
UINT16 PciRead16(UINTN Address);
UINT16 PciWrite16(UINTN Address, UINT16 Value);
UINT16 PciOr16(UINTN Address, UINT16 OrData);
UINT16 PciAnd16(UINTN Address, UINT16 AndData);
UINT32 PciRead32(UINTN Address);
UINT32 PciWrite32(UINTN Address, UINT32 Value);
