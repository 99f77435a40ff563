// The southbridge service protocol: seven services reached by position, and the
// records two of them hand out. Other drivers read these records through the
// addresses the services return, so their layouts are fixed.
#pragma once
#include <ProtocolEntry.h>
#include <Uefi.h>

// Gives callers a table of function pointers over state the driver keeps in globals. GetUsbInfo
// returns the address of one record that RefreshUsbInfo clears and rebuilds in place, so it is all
// zero before the first refresh, and a pointer obtained earlier sees the new contents.
// GetUsbHcLocations fills its own two-element array on the call itself and needs no refresh.
#define ORVA_SB_SERVICE_PROTOCOL_GUID \
  { 0xE340302E, 0xBE77, 0x4018, { 0x9F, 0x83, 0xF7, 0x86, 0xDE, 0x98, 0x29, 0x9B } }

#define SB_SERVICE_REVISION 0x1000000U

// The USB information record.
struct SbUsbInfo {
  UINT8 Reserved0[80];
  // Filled from slot 0 in port-table order. Ten full slots are still followed by a null, because
  // Reserved1 stays zero.
  EFI_DEVICE_PATH_PROTOCOL *PortDevicePath[10];
  UINT8 Reserved1[40];
  // Each value is the controller's PFA shifted left by 16, plus the port number plus 1: PFA 0xA3
  // with port 2 gives 0x00A30003.
  UINT32 PortPfa[11];
  UINT32 VatroPortPfa;
  // The second path stays null when the host controller list counts fewer than two.
  EFI_DEVICE_PATH_PROTOCOL *HcDevicePath[2];
  EFI_DEVICE_PATH_PROTOCOL *FixedDevicePath;
  VOID *Reserved2;
  UINT8 PortCount;
  UINT8 Reserved3[7];
  UINT32 TolmPortPfa;
  UINT32 Reserved4;
};
static_assert(sizeof(SbUsbInfo) == 296, "SbUsbInfo is 296 bytes");
static_assert(__builtin_offsetof(SbUsbInfo, PortDevicePath) == 80, "PortDevicePath");
static_assert(__builtin_offsetof(SbUsbInfo, PortPfa) == 200, "PortPfa");
static_assert(__builtin_offsetof(SbUsbInfo, VatroPortPfa) == 244, "VatroPortPfa");
static_assert(__builtin_offsetof(SbUsbInfo, HcDevicePath) == 248, "HcDevicePath");
static_assert(__builtin_offsetof(SbUsbInfo, FixedDevicePath) == 264, "FixedDevicePath");
static_assert(__builtin_offsetof(SbUsbInfo, Reserved2) == 272, "null slot");
static_assert(__builtin_offsetof(SbUsbInfo, PortCount) == 280, "PortCount");
static_assert(__builtin_offsetof(SbUsbInfo, TolmPortPfa) == 288, "TolmPortPfa");

// One onboard USB host controller's PCI location.
struct UsbHcLocation {
  UINTN SegmentNumber;
  UINTN BusNumber;
  UINTN DeviceNumber;
  UINTN FunctionNumber;
  // Set to 1 for each listed controller, even one whose path led to no PCI controller and whose
  // four numbers are therefore 0.
  UINT8 Present;
  UINT8 Reserved[15];
};
static_assert(sizeof(UsbHcLocation) == 48, "UsbHcLocation is 48 bytes");
static_assert(__builtin_offsetof(UsbHcLocation, BusNumber) == 8, "BusNumber");
static_assert(__builtin_offsetof(UsbHcLocation, DeviceNumber) == 16, "DeviceNumber");
static_assert(__builtin_offsetof(UsbHcLocation, FunctionNumber) == 24, "FunctionNumber");
static_assert(__builtin_offsetof(UsbHcLocation, Present) == 32, "Present");

struct SbServiceProtocol;
typedef UINT32(EFIAPI *SB_GET_REVISION)(SbServiceProtocol *This);
// The typedefs with a void parameter list take no This pointer, unlike GetRevision and the GPIO
// pair.
typedef SbUsbInfo *(EFIAPI *SB_GET_USB_INFO)(void);
typedef EFI_STATUS(EFIAPI *SB_REFRESH_USB_INFO)(void);
typedef EFI_STATUS(EFIAPI *SB_APPLY_USB_DISABLE_POLICY)(void);
typedef UsbHcLocation *(EFIAPI *SB_GET_USB_HC_LOCATIONS)(void);
typedef EFI_STATUS(EFIAPI *SB_GET_GPIO)(SbServiceProtocol *This, UINT32 Pin, BOOLEAN *Value);
typedef EFI_STATUS(EFIAPI *SB_SET_GPIO)(SbServiceProtocol *This, UINT32 Pin, BOOLEAN Value);

struct SbServiceProtocol {
  SB_GET_REVISION GetRevision;
  SB_GET_USB_INFO GetUsbInfo;
  SB_REFRESH_USB_INFO RefreshUsbInfo;
  SB_APPLY_USB_DISABLE_POLICY ApplyUsbDisablePolicy;
  SB_GET_USB_HC_LOCATIONS GetUsbHcLocations;
  SB_GET_GPIO GetGpio;
  SB_SET_GPIO SetGpio;
};
static_assert(sizeof(SbServiceProtocol) == 7 * sizeof(VOID *), "seven entries");
PROTOCOL_ENTRY(SbServiceProtocol, GetRevision, 1);
PROTOCOL_ENTRY(SbServiceProtocol, GetUsbInfo, 2);
PROTOCOL_ENTRY(SbServiceProtocol, RefreshUsbInfo, 3);
PROTOCOL_ENTRY(SbServiceProtocol, ApplyUsbDisablePolicy, 4);
PROTOCOL_ENTRY(SbServiceProtocol, GetUsbHcLocations, 5);
PROTOCOL_ENTRY(SbServiceProtocol, GetGpio, 6);
PROTOCOL_ENTRY(SbServiceProtocol, SetGpio, 7);

extern "C" EFI_GUID gOrvaSbServiceProtocolGuid;
