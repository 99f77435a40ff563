// The board register file: 8-bit registers behind the index port 0xE0 and the
// data port 0xE4. Write a register's number to the index port, then read or
// write its content at the data port. The library holds no state and takes no
// lock: each operation is a short sequence of port accesses that must not be
// interleaved with another user of the ports. The index port is left at the
// last register selected.
#pragma once
#include <Uefi/UefiBaseType.h>

// Replaces bits Shift .. Shift + Width - 1 of register Index with Value, leaving
// the other bits as they were: a read-modify-write of three port accesses (index
// write, data read, data write).
//   EFI_SUCCESS            the field was written.
//   EFI_INVALID_PARAMETER  Width is 0 or Shift + Width exceeds 8; no port is touched.
// Value is cut to the field's Width: bits of Value above the field are dropped
// and never reach the neighbouring bits of the register.
EFI_STATUS BoardRegisterWriteField(UINT8 Index, UINT8 Shift, UINT8 Width, UINT8 Value);

// Reads the three header nibbles: register 0 bits 7:4 into *First, register 0
// bits 3:0 into *Second and register 1 bits 3:0 into *Third (each 0-15). The
// pointers are not checked. Leaves the index port at register 1.
void BoardRegisterReadHeader(UINT8 *First, UINT8 *Second, UINT8 *Third);
