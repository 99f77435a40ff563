// The protocols of sibling drivers that this driver consumes. Each is a table of
// pointer-sized entries reached by position; entries this driver never calls are
// declared as Unused so that the positions stay right.
#pragma once
#include <ProtocolEntry.h>
#include <Uefi.h>

// Gives the binary layouts needed to call into other drivers: function tables, the records they
// hand back and the GUIDs that name them. A caller finds a table by its GUID and then calls
// through a numbered entry, usually passing the table itself as the first argument;
// GetPlatformInfo is the exception. Nothing at run time checks a layout, so the static assertions
// do it at build time, for the called entries and for the record fields that matter. The GUID
// objects declared at the end are defined in ModuleGuids.cpp from the macros here.
typedef VOID *UNUSED_PROTOCOL_ENTRY;

// ---- USB port table ----------------------------------------------------------
#define USB_PORT_TABLE_PROTOCOL_GUID \
  { 0x6B052993, 0xA563, 0x41E6, { 0x80, 0x09, 0x3B, 0x50, 0x5E, 0xE4, 0x4D, 0x18 } }

// The underlying type is fixed to UINT32 to match the width of UsbPortEntry::Type. That field is a
// plain integer, so it can also hold codes that have no name here.
enum UsbPortType : UINT32 {
  UsbPortTypeInternalUsb = 2,
  UsbPortTypeTolm = 3,
  UsbPortTypeVatro = 4,
};

// The reserved arrays stand for bytes whose meaning is not used but whose size counts: 12 bytes up
// to and including Flags plus 12 reserved bring DevicePathText to offset 24, aligned for a
// pointer.
struct UsbPortEntry {
  UINT32 Type;  // a UsbPortType code
  UINT8 PortNumber;
  UINT8 Reserved0[3];
  // For example, bus 1, device 2, function 3 gives 0x100 | 0x10 | 0x3 = 0x113.
  UINT16 ControllerPfa;  // bus << 8 | device << 3 | function
  UINT16 Flags;          // bit 3: the entry gets no PFA value
  UINT8 Reserved1[12];
  CHAR16 *DevicePathText;
};
// The size is also the stride of the table: entry n lies at n * 32, so a wrong size would misread
// every entry after the first.
static_assert(sizeof(UsbPortEntry) == 32, "UsbPortEntry is 32 bytes");
static_assert(__builtin_offsetof(UsbPortEntry, PortNumber) == 4, "PortNumber");
static_assert(__builtin_offsetof(UsbPortEntry, ControllerPfa) == 8, "ControllerPfa");
static_assert(__builtin_offsetof(UsbPortEntry, Flags) == 10, "Flags");
static_assert(__builtin_offsetof(UsbPortEntry, DevicePathText) == 24, "DevicePathText");

// Mask for UsbPortEntry::Flags, 1 << 3. Test it with &, not ==, because other bits may be set as
// well.
#define USB_PORT_ENTRY_NO_PFA 0x8

struct HostControllerEntry {
  UINT64 Reserved;
  CHAR16 *DevicePathText;
};
static_assert(sizeof(HostControllerEntry) == 16, "HostControllerEntry is 16 bytes");
static_assert(__builtin_offsetof(HostControllerEntry, DevicePathText) == 8, "DevicePathText");

struct UsbPortTableProtocol;
// Hands back a pointer to the first entry and no length; the bound for walking the table comes
// from GetPortCount.
typedef EFI_STATUS(EFIAPI *USB_PORT_TABLE_GET_PORT_TABLE)(UsbPortTableProtocol *This, UsbPortEntry **Table);
// The count is a UINT8, so at most 255 entries can be reported.
typedef EFI_STATUS(EFIAPI *USB_PORT_TABLE_GET_PORT_COUNT)(UsbPortTableProtocol *This, UINT8 *Count);
// Unlike the port table, the list and its length come from a single call.
typedef EFI_STATUS(EFIAPI *USB_PORT_TABLE_GET_HOST_CONTROLLER_LIST)(UsbPortTableProtocol *This,
                                                                     HostControllerEntry **List, UINT8 *Count);
struct UsbPortTableProtocol {
  UNUSED_PROTOCOL_ENTRY Unused1;
  UNUSED_PROTOCOL_ENTRY Unused2;
  USB_PORT_TABLE_GET_PORT_TABLE GetPortTable;                    // entry 3
  USB_PORT_TABLE_GET_PORT_COUNT GetPortCount;                    // entry 4
  UNUSED_PROTOCOL_ENTRY Unused5;
  USB_PORT_TABLE_GET_HOST_CONTROLLER_LIST GetHostControllerList;  // entry 6
};
// Expands to a static assertion on the offset: entry 3 must lie at (3 - 1) * 8 = 16. The factor 8
// means these tables compile only where pointers are 8 bytes wide.
PROTOCOL_ENTRY(UsbPortTableProtocol, GetPortTable, 3);
PROTOCOL_ENTRY(UsbPortTableProtocol, GetPortCount, 4);
PROTOCOL_ENTRY(UsbPortTableProtocol, GetHostControllerList, 6);

// ---- Setup attributes --------------------------------------------------------
#define ATTRIBUTE_READ_PROTOCOL_GUID \
  { 0x85A3C2A8, 0x0B8A, 0x41D9, { 0x91, 0x53, 0x14, 0x47, 0xAC, 0x37, 0x5E, 0xFF } }
#define SETUP_ATTRIBUTE_GUID \
  { 0xDB4B9AA9, 0x459A, 0x488C, { 0xA3, 0xE6, 0x07, 0xE6, 0x3C, 0xF2, 0x03, 0x08 } }

// Room for 30 characters and the terminating null.
#define ATTRIBUTE_VALUE_BUFFER_SIZE 62

struct AttributeReadProtocol;
// Size points to a 16-bit variable. ATTRIBUTE_VALUE_BUFFER_SIZE is in bytes, not characters: (30 +
// 1) * 2 = 62.
typedef EFI_STATUS(EFIAPI *ATTRIBUTE_READ_GET_ATTRIBUTE)(AttributeReadProtocol *This, EFI_GUID *Namespace,
                                                         CHAR16 *Name, UINTN Reserved, UINT16 *Size,
                                                         VOID *Value);
struct AttributeReadProtocol {
  UNUSED_PROTOCOL_ENTRY Unused1;
  ATTRIBUTE_READ_GET_ATTRIBUTE GetAttribute;  // entry 2
};
PROTOCOL_ENTRY(AttributeReadProtocol, GetAttribute, 2);

// ---- Platform identity -------------------------------------------------------
#define PLATFORM_INFO_PROTOCOL_GUID \
  { 0x87C6B749, 0x63CF, 0x430D, { 0x87, 0xB8, 0xE8, 0xCB, 0xDC, 0x87, 0x39, 0xE2 } }

#pragma pack(push, 1)
// Packed to 1, so the record is 50 + 2 + 12 = 64 bytes and has no alignment requirement of its
// own.
struct PlatformInfoRecord {
  UINT8 Reserved0[50];
  UINT16 SystemId;
  UINT8 Reserved1[12];
};
#pragma pack(pop)
static_assert(__builtin_offsetof(PlatformInfoRecord, SystemId) == 50, "SystemId at offset 50");

// There is no This parameter, so the record pointer is the first argument; adding an instance
// would shift it into the wrong argument register.
typedef EFI_STATUS(EFIAPI *PLATFORM_INFO_GET_PLATFORM_INFO)(PlatformInfoRecord **Record);
struct PlatformInfoProtocol {
  UNUSED_PROTOCOL_ENTRY Unused1;
  PLATFORM_INFO_GET_PLATFORM_INFO GetPlatformInfo;  // entry 2, takes no instance
};
PROTOCOL_ENTRY(PlatformInfoProtocol, GetPlatformInfo, 2);

// ---- Chipset USB port control ------------------------------------------------
#define USB_PORT_CONTROL_PROTOCOL_GUID \
  { 0xDB4A79AC, 0x5BBB, 0x4625, { 0xA6, 0x9E, 0xFE, 0xBF, 0x9D, 0x6D, 0x95, 0xEB } }

struct UsbPortControlProtocol;
// Reserved must stay in the signature although it carries nothing: it holds the second argument
// position, so that the masks arrive as the third and fourth.
typedef EFI_STATUS(EFIAPI *USB_PORT_CONTROL_DISABLE_PORTS)(UsbPortControlProtocol *This, UINTN Reserved,
                                                           UINT32 PortMask, UINT32 PortMaskAgain);
// The six unused entries fill bytes 0 to 47 and put DisablePorts at offset 48.
struct UsbPortControlProtocol {
  UNUSED_PROTOCOL_ENTRY Unused1;
  UNUSED_PROTOCOL_ENTRY Unused2;
  UNUSED_PROTOCOL_ENTRY Unused3;
  UNUSED_PROTOCOL_ENTRY Unused4;
  UNUSED_PROTOCOL_ENTRY Unused5;
  UNUSED_PROTOCOL_ENTRY Unused6;
  USB_PORT_CONTROL_DISABLE_PORTS DisablePorts;  // entry 7
};
PROTOCOL_ENTRY(UsbPortControlProtocol, DisablePorts, 7);

// ---- MC5744 port enables -----------------------------------------------------
#define MC5744_PROTOCOL_GUID \
  { 0xA40A449B, 0xAB60, 0x4307, { 0x83, 0xFD, 0x29, 0x78, 0x22, 0x22, 0xA9, 0x62 } }

struct Mc5744Protocol;
typedef EFI_STATUS(EFIAPI *MC5744_APPLY_CONFIGURATION)(Mc5744Protocol *This, UINTN Apply);
// The enables are passed by address, so the caller needs a UINT32 variable that outlives the call.
typedef EFI_STATUS(EFIAPI *MC5744_SET_PORT_ENABLES)(Mc5744Protocol *This, UINT32 *PortEnables);
struct Mc5744Protocol {
  UNUSED_PROTOCOL_ENTRY Unused1;
  UNUSED_PROTOCOL_ENTRY Unused2;
  UNUSED_PROTOCOL_ENTRY Unused3;
  UNUSED_PROTOCOL_ENTRY Unused4;
  UNUSED_PROTOCOL_ENTRY Unused5;
  UNUSED_PROTOCOL_ENTRY Unused6;
  MC5744_APPLY_CONFIGURATION ApplyConfiguration;  // entry 7
  MC5744_SET_PORT_ENABLES SetPortEnables;         // entry 8
};
PROTOCOL_ENTRY(Mc5744Protocol, ApplyConfiguration, 7);
PROTOCOL_ENTRY(Mc5744Protocol, SetPortEnables, 8);

// ---- Legacy-support trigger --------------------------------------------------
#define CSM_USB_TRIGGER_PROTOCOL_GUID \
  { 0x2C73FFA0, 0xF99C, 0x484C, { 0xA4, 0x97, 0xC7, 0x66, 0xA8, 0xC6, 0xE2, 0x5B } }

// No operation is ever called; only its installation matters.
struct CsmUsbTriggerProtocol {
  UNUSED_PROTOCOL_ENTRY Unused1;
};

// ---- SMM handler of the USB report -------------------------------------------
#define USB_INFO_SMM_HANDLER_GUID \
  { 0xEF24EF99, 0x3B4A, 0x4DA8, { 0xB3, 0xD5, 0x92, 0xC2, 0xA0, 0x57, 0x44, 0xFE } }

// C linkage keeps these names unmangled, matching the definitions. They are not const, so they can
// be passed where an interface takes a plain EFI_GUID pointer.
extern "C" EFI_GUID gUsbPortTableProtocolGuid;
extern "C" EFI_GUID gAttributeReadProtocolGuid;
extern "C" EFI_GUID gSetupAttributeGuid;
extern "C" EFI_GUID gPlatformInfoProtocolGuid;
extern "C" EFI_GUID gUsbPortControlProtocolGuid;
extern "C" EFI_GUID gMc5744ProtocolGuid;
extern "C" EFI_GUID gCsmUsbTriggerProtocolGuid;
extern "C" EFI_GUID gUsbInfoSmmHandlerGuid;
