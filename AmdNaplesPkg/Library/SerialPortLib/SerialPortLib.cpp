// The two-UART serial debug port.
#include <Library/SerialPortLib.h>

EFI_STATUS SerialPortInitialize(void) { return EFI_SUCCESS; }

UINTN SerialPortWrite(const UINT8 *Buffer, UINTN NumberOfBytes) {
  return Buffer == NULL ? 0 : NumberOfBytes;
}

EFI_STATUS EFIAPI SerialPortLibConstructor(void) { return SerialPortInitialize(); }
