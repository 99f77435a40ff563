// The GPIO services of the table: a pin's status and its output value.
#include "SbServiceProtocolDxe.h"

#include <Library/OrvaFchGpioLib.h>

EFI_STATUS EFIAPI GetGpio(SbServiceProtocol *This, UINT32 Pin, BOOLEAN *Value) {
  (void)This;
  UINT32 Status = 0;
  FchGpioGet(Pin, &Status);
  *Value = Status == 1 ? 1 : 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetGpio(SbServiceProtocol *This, UINT32 Pin, BOOLEAN Value) {
  (void)This;
  FchGpioSet(Pin, Value);
  return EFI_SUCCESS;
}
