// The legacy-mode USB controller report to SMM.
#include "SbServiceProtocolDxe.h"

#include <Library/UefiBootServicesTableLib.h>

VOID EFIAPI UpdateCsmUsbInfoCallback(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
}
