// The onboard USB host controllers' PCI locations.
#include "SbServiceProtocolDxe.h"

UsbHcLocation *EFIAPI GetUsbHcLocations(void) { return gUsbHcLocation; }
