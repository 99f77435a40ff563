// The GPIO services of the table.
#include "SbServiceProtocolDxe.h"

EFI_STATUS EFIAPI GetGpio(SbServiceProtocol *This, UINT32 Pin, BOOLEAN *Value) {
  (void)This;
  (void)Pin;
  *Value = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetGpio(SbServiceProtocol *This, UINT32 Pin, BOOLEAN Value) {
  (void)This;
  (void)Pin;
  (void)Value;
  return EFI_SUCCESS;
}
