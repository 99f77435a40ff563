// The device-path protocol: a packed sequence of variable-length nodes, each
// starting with this header, closed by an end node.
#pragma once
#include <Uefi/UefiBaseType.h>

// Describes the binary form of device paths, so that code can lay a struct over the bytes of a
// node. A reader looks at the common header first: Type and SubType together choose the struct,
// and Length leads to the next node, until an end node closes the path. The structs are packed and
// hold only the fixed part of a node, so a variable tail is found from Length and never from
// sizeof. The assertions after them stop the build when an edit changes a size or one of the
// checked offsets.
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes instead of a UINT16 keep the header's alignment at 1, so a node may start at an odd
  // address, as after a 5-byte PC Card node. The value is Length[0] | Length[1] << 8: bytes 0x2C,
  // 0x01 give 0x012C, or 300.
  UINT8 Length[2];  // little-endian length of the whole node, header included
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "node header is 4 bytes");

// Subtype numbers start again under each type: 0x01 is HW_PCI_DP under type 0x01 but ACPI_DP under
// 0x02, so a node is known only by both bytes.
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
#define MSG_FIBRECHANNEL_DP 0x03
#define MSG_1394_DP 0x04
#define MSG_USB_DP 0x05
#define MSG_I2O_DP 0x06
#define MSG_INFINIBAND_DP 0x09
#define MSG_VENDOR_DP 0x0A
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_IPv6_DP 0x0D
#define MSG_UART_DP 0x0E
#define MSG_USB_CLASS_DP 0x0F
#define MSG_USB_WWID_DP 0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP 0x12
#define MSG_ISCSI_DP 0x13
#define MSG_VLAN_DP 0x14
#define MSG_FIBRECHANNELEX_DP 0x15
#define MSG_SASEX_DP 0x16
#define MSG_NVME_NAMESPACE_DP 0x17
#define MSG_URI_DP 0x18
#define MSG_UFS_DP 0x19
#define MSG_SD_DP 0x1A
#define MSG_BLUETOOTH_DP 0x1B
#define MSG_WIFI_DP 0x1C
#define MSG_EMMC_DP 0x1D
#define MSG_BLUETOOTH_LE_DP 0x1E
#define MSG_DNS_DP 0x1F
#define MSG_NVDIMM_NAMESPACE_DP 0x20

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_PROTOCOL_DP 0x05
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define MEDIA_PIWG_FW_VOL_DP 0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP 0x09

#define BBS_DEVICE_PATH 0x05
#define BBS_BBS_DP 0x01

// Subtype 0x01 ends one instance and another follows, while 0xFF ends the whole path. A walk that
// stops on the type alone would lose the later instances.
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

// The nodes of fixed layout (a node with a variable tail ends with the fixed part;
// its tail follows). Packed: the fields sit where the node format puts them.
#pragma pack(push, 1)
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Function is stored before Device, the reverse of the text form: Pci(0x14,0x3) has the bytes 03
  // 14 after its header.
  UINT8 Function;
  UINT8 Device;
};
struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};
struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  UINT64 StartingAddress;
  UINT64 EndingAddress;
};
// The layout serves the vendor subtypes of the hardware, messaging and media types. A node Length
// of 28 means 8 bytes of vendor data after these 20.
struct VENDOR_DEVICE_PATH {  // then vendor data to the node's end
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  UINT8 BaseAddress[8];
};
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A PNP id is held in compressed EISA form, as EISA_PNP_ID builds it.
  UINT32 HID;
  UINT32 UID;
};
// Both the numbers and the strings run HID, UID, CID, whereas the AcpiEx text puts CID before UID.
// An empty string still takes its null byte, so the smallest complete node is 16 + 3 = 19 bytes.
struct ACPI_EXTENDED_HID_DEVICE_PATH {  // then the HID, UID and CID strings, each null-terminated
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};
// The number of values comes from the length, (Length - 4) / 4: a 16-byte node holds three.
struct ACPI_ADR_DEVICE_PATH {  // then further _ADR values to the node's end
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};
struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};
struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Kept as bytes because the text form writes them as one number, first byte most significant.
  // 0x0102030405060708 is stored 01 02 ... 08 here, but 08 07 ... 01 in the UINT64 of
  // FIBRECHANNEL_DEVICE_PATH.
  UINT8 WWN[8];
  UINT8 Lun[8];
};
struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};
struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
// This node and SAS_DEVICE_PATH are messaging vendor nodes with a fixed tail. Their GUID sits at
// offset 4 as in VENDOR_DEVICE_PATH, so a reader can compare it there before choosing the struct.
struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};
struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The field has 32 bytes whatever the address length: a 6-byte Ethernet address is followed by
  // 26 zeros, which keeps IfType at offset 36.
  UINT8 MacAddress[32];
  UINT8 IfType;
};
struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Local comes before remote here, for addresses and ports alike, while the IPv4 and IPv6 texts
  // name the remote end first.
  UINT8 LocalIpAddress[4];
  UINT8 RemoteIpAddress[4];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // This single byte at offset 18 puts the gateway at the odd offset 19.
  BOOLEAN StaticIpAddress;
  UINT8 GatewayIpAddress[4];
  UINT8 SubnetMask[4];
};
struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[16];
  UINT8 RemoteIpAddress[16];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  UINT8 GatewayIpAddress[16];
};
struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  // A code, not a count: 1 means one stop bit, 2 means 1.5 and 3 means two; 0 leaves the choice to
  // the device's default.
  UINT8 StopBits;
};
struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
// The serial's length comes from the node, (Length - 10) / 2 characters: a 22-byte node holds six.
struct USB_WWID_DEVICE_PATH {  // then the serial number, CHAR16, to the node's end
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  // 0xFFFF, the default of the text form, means the device is attached to the HBA port without a
  // port multiplier.
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
struct ISCSI_DEVICE_PATH {  // then the target name, ASCII, to the node's end
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  // The header digest, data digest and authentication choices of the text form share this field as
  // groups of bits.
  UINT16 LoginOption;
  UINT8 Lun[8];
  UINT16 TargetPortalGroupTag;
};
struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT8 NamespaceUuid[8];
};
struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};
struct SD_DEVICE_PATH {  // also the eMMC node
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BDAddr[6];
};
struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SSId[32];
};
struct BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BDAddr[6];
  UINT8 Type;
};
// Each address takes 16 bytes even when IsIPv6 is 0 and only four of them matter, so the count is
// (Length - 5) / 16: a Length of 37 means two servers.
struct DNS_DEVICE_PATH {  // then the 16-byte server addresses to the node's end
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIPv6;
};
struct NVDIMM_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Uuid;
};
struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // SignatureType says how to read these bytes: an MBR disk uses only the first four, for its
  // 32-bit signature, and a GPT partition fills all 16 with its GUID.
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
struct MEDIA_PROTOCOL_DEVICE_PATH {  // also the Fv and FvFile nodes
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};
struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};
struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Packing puts this at offset 4, where natural alignment would move it to 8. Access it through
  // the struct or a byte copy, since a plain UINT64 pointer to it would be misaligned.
  UINT64 StartingAddr;
  UINT64 EndingAddr;
  EFI_GUID TypeGuid;
  UINT16 Instance;
};
struct BBS_BBS_DEVICE_PATH {  // then the description, ASCII, null-terminated
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
};
#pragma pack(pop)

// Each expected size is the sum of the fields, so lost packing shows up here:
// HARDDRIVE_DEVICE_PATH is 4 + 4 + 8 + 8 + 16 + 1 + 1 = 42 and would be padded to 48.
#define DEVICE_PATH_NODE_SIZE(Struct, Size) static_assert(sizeof(Struct) == (Size), #Struct " size")
DEVICE_PATH_NODE_SIZE(PCI_DEVICE_PATH, 6);
DEVICE_PATH_NODE_SIZE(PCCARD_DEVICE_PATH, 5);
DEVICE_PATH_NODE_SIZE(MEMMAP_DEVICE_PATH, 24);
DEVICE_PATH_NODE_SIZE(VENDOR_DEVICE_PATH, 20);
DEVICE_PATH_NODE_SIZE(CONTROLLER_DEVICE_PATH, 8);
DEVICE_PATH_NODE_SIZE(BMC_DEVICE_PATH, 13);
DEVICE_PATH_NODE_SIZE(ACPI_HID_DEVICE_PATH, 12);
DEVICE_PATH_NODE_SIZE(ACPI_EXTENDED_HID_DEVICE_PATH, 16);
DEVICE_PATH_NODE_SIZE(ACPI_ADR_DEVICE_PATH, 8);
DEVICE_PATH_NODE_SIZE(ATAPI_DEVICE_PATH, 8);
DEVICE_PATH_NODE_SIZE(SCSI_DEVICE_PATH, 8);
DEVICE_PATH_NODE_SIZE(FIBRECHANNEL_DEVICE_PATH, 24);
DEVICE_PATH_NODE_SIZE(FIBRECHANNELEX_DEVICE_PATH, 24);
DEVICE_PATH_NODE_SIZE(F1394_DEVICE_PATH, 16);
DEVICE_PATH_NODE_SIZE(USB_DEVICE_PATH, 6);
DEVICE_PATH_NODE_SIZE(I2O_DEVICE_PATH, 8);
DEVICE_PATH_NODE_SIZE(INFINIBAND_DEVICE_PATH, 48);
DEVICE_PATH_NODE_SIZE(UART_FLOW_CONTROL_DEVICE_PATH, 24);
DEVICE_PATH_NODE_SIZE(SAS_DEVICE_PATH, 44);
DEVICE_PATH_NODE_SIZE(MAC_ADDR_DEVICE_PATH, 37);
DEVICE_PATH_NODE_SIZE(IPv4_DEVICE_PATH, 27);
DEVICE_PATH_NODE_SIZE(IPv6_DEVICE_PATH, 60);
DEVICE_PATH_NODE_SIZE(UART_DEVICE_PATH, 19);
DEVICE_PATH_NODE_SIZE(USB_CLASS_DEVICE_PATH, 11);
DEVICE_PATH_NODE_SIZE(USB_WWID_DEVICE_PATH, 10);
DEVICE_PATH_NODE_SIZE(DEVICE_LOGICAL_UNIT_DEVICE_PATH, 5);
DEVICE_PATH_NODE_SIZE(SATA_DEVICE_PATH, 10);
DEVICE_PATH_NODE_SIZE(ISCSI_DEVICE_PATH, 18);
DEVICE_PATH_NODE_SIZE(VLAN_DEVICE_PATH, 6);
DEVICE_PATH_NODE_SIZE(SASEX_DEVICE_PATH, 24);
DEVICE_PATH_NODE_SIZE(NVME_NAMESPACE_DEVICE_PATH, 16);
DEVICE_PATH_NODE_SIZE(UFS_DEVICE_PATH, 6);
DEVICE_PATH_NODE_SIZE(SD_DEVICE_PATH, 5);
DEVICE_PATH_NODE_SIZE(BLUETOOTH_DEVICE_PATH, 10);
DEVICE_PATH_NODE_SIZE(WIFI_DEVICE_PATH, 36);
DEVICE_PATH_NODE_SIZE(BLUETOOTH_LE_DEVICE_PATH, 11);
DEVICE_PATH_NODE_SIZE(DNS_DEVICE_PATH, 5);
DEVICE_PATH_NODE_SIZE(NVDIMM_NAMESPACE_DEVICE_PATH, 20);
DEVICE_PATH_NODE_SIZE(HARDDRIVE_DEVICE_PATH, 42);
DEVICE_PATH_NODE_SIZE(CDROM_DEVICE_PATH, 24);
DEVICE_PATH_NODE_SIZE(MEDIA_PROTOCOL_DEVICE_PATH, 20);
DEVICE_PATH_NODE_SIZE(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, 24);
DEVICE_PATH_NODE_SIZE(MEDIA_RAM_DISK_DEVICE_PATH, 38);
DEVICE_PATH_NODE_SIZE(BBS_BBS_DEVICE_PATH, 8);
#undef DEVICE_PATH_NODE_SIZE

// Fields whose place a size alone does not prove.
static_assert(__builtin_offsetof(IPv4_DEVICE_PATH, Protocol) == 16, "IPv4 protocol");
// Swapping fields can leave the total unchanged, so the offset is checked too: 4 + 16 + 16 + 2 + 2
// + 2 + 1 + 1 = 44.
static_assert(__builtin_offsetof(IPv6_DEVICE_PATH, GatewayIpAddress) == 44, "IPv6 gateway");
static_assert(__builtin_offsetof(SAS_DEVICE_PATH, SasAddress) == 24, "SAS address");
static_assert(__builtin_offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24, "HD signature");
static_assert(__builtin_offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20, "RAM disk type");
static_assert(__builtin_offsetof(INFINIBAND_DEVICE_PATH, ServiceId) == 24, "InfiniBand service id");

// The product number goes in the upper half and 0x41D0, the compressed letters PNP, in the lower:
// EISA_PNP_ID(0x0A03) is 0x0A0341D0.
#define EISA_PNP_ID(PnpId) ((UINT32)(((PnpId) << 16) | 0x41D0))
extern "C" EFI_GUID gEfiDevicePathProtocolGuid;
