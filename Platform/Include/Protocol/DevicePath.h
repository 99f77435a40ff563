// The device-path protocol: a packed sequence of variable-length nodes, each
// starting with this header, closed by an end node.
#pragma once
#include <Uefi/UefiBaseType.h>

#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // little-endian length of the whole node, header included
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "node header is 4 bytes");

#define HARDWARE_DEVICE_PATH 0x01
#define HW_PCI_DP 0x01
#define HW_PCCARD_DP 0x02
#define HW_MEMMAP_DP 0x03
#define HW_VENDOR_DP 0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP 0x06

#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP 0x03

#define MESSAGING_DEVICE_PATH 0x03
#define MSG_ATAPI_DP 0x01
#define MSG_SCSI_DP 0x02
#define MSG_USB_DP 0x05
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_UART_DP 0x0E
#define MSG_USB_CLASS_DP 0x0F
#define MSG_USB_WWID_DP 0x10
#define MSG_SATA_DP 0x12
#define MSG_NVME_NAMESPACE_DP 0x17

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_FILEPATH_DP 0x04

#define BBS_DEVICE_PATH 0x05

#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

#pragma pack(push, 1)
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
#pragma pack(pop)
static_assert(sizeof(PCI_DEVICE_PATH) == 6, "Pci node is 6 bytes");
static_assert(sizeof(USB_DEVICE_PATH) == 6, "USB node is 6 bytes");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "Acpi node is 12 bytes");

#define EISA_PNP_ID(PnpId) ((UINT32)(((PnpId) << 16) | 0x41D0))
extern "C" EFI_GUID gEfiDevicePathProtocolGuid;
