// The two-UART serial debug port (0x3F8 and 0x2F8, 8N1).
#pragma once
#include <Uefi/UefiBaseType.h>

// Routes and programs both UARTs. EFI_SUCCESS, EFI_DEVICE_ERROR when no UART
// register base is found, or the Super I/O hook's error.
EFI_STATUS SerialPortInitialize(void);

// Sends NumberOfBytes of Buffer to both UARTs; returns NumberOfBytes, or 0 for a
// null buffer, no UART, a zero count (after draining both) or FIFOs found off.
UINTN SerialPortWrite(const UINT8 *Buffer, UINTN NumberOfBytes);

// Start-up step: returns the status of SerialPortInitialize.
EFI_STATUS EFIAPI SerialPortLibConstructor(void);
