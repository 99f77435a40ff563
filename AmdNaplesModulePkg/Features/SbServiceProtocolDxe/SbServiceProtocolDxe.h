// Internal declarations shared by the sources of the southbridge service driver.
#pragma once
#include <Protocol/SbServiceProtocol.h>
#include <Protocol/SiblingProtocols.h>

#define SB_SERVICE_SOURCE_PATH "AmdNaplesModulePkg\\Features\\SbServiceProtocolDxe\\SbServiceProtocolDxe"

// Module-global state; all of it is zero when the image is loaded.
extern SbUsbInfo gSbUsbInfo;
extern UsbPortEntry *gUsbPortTableCopy;  // the latest refresh's copy of the port table, or null
extern UsbHcLocation gUsbHcLocation[2];
extern VOID *gUsbInfoCommBuffer;         // the SMM message buffer, until the report frees it

EFI_STATUS EFIAPI SbServiceEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The services of the table.
UINT32 EFIAPI GetRevision(SbServiceProtocol *This);
SbUsbInfo *EFIAPI GetUsbInfo(void);
EFI_STATUS EFIAPI RefreshUsbInfo(void);
EFI_STATUS EFIAPI ApplyUsbDisablePolicy(void);
UsbHcLocation *EFIAPI GetUsbHcLocations(void);
EFI_STATUS EFIAPI GetGpio(SbServiceProtocol *This, UINT32 Pin, BOOLEAN *Value);
EFI_STATUS EFIAPI SetGpio(SbServiceProtocol *This, UINT32 Pin, BOOLEAN Value);

// Sets the MC5744 port enables for the policy's Locations bits: the Mc5744Protocol
// locate status when it fails, else EFI_SUCCESS.
EFI_STATUS OrvaPlatformUsbDisable(UINT8 Locations);

// Rebuilds the USB information record and the port-table copy.
void RefreshSbUsbInfo(SbUsbInfo *Info);

// The notification run on each installation of the legacy-support trigger.
VOID EFIAPI UpdateCsmUsbInfoCallback(EFI_EVENT Event, VOID *Context);
