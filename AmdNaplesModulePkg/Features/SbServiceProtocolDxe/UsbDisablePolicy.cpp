// The platform USB disable policy.
#include "SbServiceProtocolDxe.h"

EFI_STATUS EFIAPI ApplyUsbDisablePolicy(void) { return EFI_SUCCESS; }
