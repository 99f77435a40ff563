// The GUIDs of the protocols the module installs and consumes: part of its
// public definitions, for the driver and for the programs that play its peers.
#include <Protocol/SbServiceProtocol.h>
#include <Protocol/SiblingProtocols.h>

extern "C" {
EFI_GUID gOrvaSbServiceProtocolGuid = ORVA_SB_SERVICE_PROTOCOL_GUID;
EFI_GUID gUsbPortTableProtocolGuid = USB_PORT_TABLE_PROTOCOL_GUID;
EFI_GUID gAttributeReadProtocolGuid = ATTRIBUTE_READ_PROTOCOL_GUID;
EFI_GUID gSetupAttributeGuid = SETUP_ATTRIBUTE_GUID;
EFI_GUID gPlatformInfoProtocolGuid = PLATFORM_INFO_PROTOCOL_GUID;
EFI_GUID gUsbPortControlProtocolGuid = USB_PORT_CONTROL_PROTOCOL_GUID;
EFI_GUID gMc5744ProtocolGuid = MC5744_PROTOCOL_GUID;
EFI_GUID gCsmUsbTriggerProtocolGuid = CSM_USB_TRIGGER_PROTOCOL_GUID;
EFI_GUID gUsbInfoSmmHandlerGuid = USB_INFO_SMM_HANDLER_GUID;
}
