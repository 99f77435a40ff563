// The USB information record's refresh: device paths and PFA values of the
// selected port-table entries, the onboard host controllers' paths and the fixed
// path, rebuilt from the port table and the "InternalUsb" setup attribute.
#define DEBUG_SOURCE_PATH SB_SERVICE_SOURCE_PATH
#include "SbServiceProtocolDxe.h"
#include "SetupAttributes.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
constexpr UINTN kMaxPortDevicePaths = sizeof(SbUsbInfo::PortDevicePath) / sizeof(SbUsbInfo::PortDevicePath[0]);
// The record has eleven PortPfa slots; ten values at most are stored, so that a
// 0 slot always ends the list, as it does for the ten device paths.
constexpr UINTN kMaxPortPfaValues = 10;
static_assert(kMaxPortPfaValues < sizeof(SbUsbInfo::PortPfa) / sizeof(SbUsbInfo::PortPfa[0]),
              "a 0 slot always ends PortPfa");

const CHAR16 kOff[] = u"Off";
const CHAR16 kFixedDevicePathText[] = u"PciRoot(0x0)/Pci(0x14,0x3)";

// True only when the "InternalUsb" setup attribute reads exactly "Off".
BOOLEAN InternalUsbIsOff() {
  AttributeReadProtocol *Attributes = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gAttributeReadProtocolGuid, NULL, reinterpret_cast<VOID **>(&Attributes)))) {
    return FALSE;
  }
  AttributeValue Value;
  return AttributeIs(Attributes, gInternalUsbAttributeName, &Value, kOff);
}

// The Vatro and Tolm controllers always count; the internal USB port only while
// setup has not switched it off.
BOOLEAN IsSelected(const UsbPortEntry *Entry, BOOLEAN InternalUsbOff) {
  switch (Entry->Type) {
    case UsbPortTypeVatro:
    case UsbPortTypeTolm:
      return TRUE;
    case UsbPortTypeInternalUsb:
      return !InternalUsbOff;
    default:
      return FALSE;
  }
}

// Drops the previous refresh's copy: nothing refers to it once a refresh begins.
void DropPortTableCopy() {
  if (gUsbPortTableCopy != NULL) {
    FreePool(gUsbPortTableCopy);
    gUsbPortTableCopy = NULL;
  }
}
}  // namespace

void OrvaUsbSetupUsbDevicePathForUefiMode(const UsbPortEntry *Table, SbUsbInfo *Info) {
  BOOLEAN InternalUsbOff = InternalUsbIsOff();
  UINTN Stored = 0;
  DEBUG((DEBUG_ERROR, "OrvaUsbSetupUsbDevicePathForUefiMode Count = %d\n", Info->PortCount));
  for (UINTN Index = 0; Index < Info->PortCount; Index++) {
    const UsbPortEntry *Entry = &Table[Index];
    DEBUG((DEBUG_ERROR, " USB Type = %d\n", Entry->Type));
    if (IsSelected(Entry, InternalUsbOff) && Entry->DevicePathText != NULL) {
      // A text that does not convert still takes its slot, as a null path.
      Info->PortDevicePath[Stored++] = ConvertTextToDevicePath(Entry->DevicePathText);
    }
    if (Stored == kMaxPortDevicePaths) {
      break;
    }
  }
}

void SetupHostControllerDevicePaths(SbUsbInfo *Info) {
  UsbPortTableProtocol *PortTable = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gUsbPortTableProtocolGuid, NULL, reinterpret_cast<VOID **>(&PortTable));
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  HostControllerEntry *List = NULL;
  UINT8 Count = 0;
  PortTable->GetHostControllerList(PortTable, &List, &Count);

  Info->FixedDevicePath = ConvertTextToDevicePath(kFixedDevicePathText);
  Info->Reserved2 = NULL;
  // The list always has a first element; a second one only when the count says so.
  Info->HcDevicePath[0] = ConvertTextToDevicePath(List[0].DevicePathText);
  if (Count > 1) {
    Info->HcDevicePath[1] = ConvertTextToDevicePath(List[1].DevicePathText);
  }
}

void SetupUsbPortPfaValues(const UsbPortEntry *Table, SbUsbInfo *Info) {
  BOOLEAN InternalUsbOff = InternalUsbIsOff();
  UINTN Stored = 0;
  // The walk goes on past a full PortPfa list: VatroPortPfa and TolmPortPfa
  // belong to the last such entry of the whole table.
  for (UINTN Index = 0; Index < Info->PortCount; Index++) {
    const UsbPortEntry *Entry = &Table[Index];
    if ((Entry->Flags & USB_PORT_ENTRY_NO_PFA) != 0 || !IsSelected(Entry, InternalUsbOff)) {
      continue;
    }
    UINT32 Pfa = (static_cast<UINT32>(Entry->ControllerPfa) << 16) + Entry->PortNumber + 1;
    if (Stored < kMaxPortPfaValues) {
      Info->PortPfa[Stored++] = Pfa;
    }
    if (Entry->Type == UsbPortTypeVatro) {
      Info->VatroPortPfa = Pfa;
    } else if (Entry->Type == UsbPortTypeTolm) {
      Info->TolmPortPfa = Pfa;
    }
  }
}

void RefreshSbUsbInfo(SbUsbInfo *Info) {
  ZeroMem(Info, sizeof(*Info));
  DropPortTableCopy();

  UsbPortTableProtocol *PortTable = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gUsbPortTableProtocolGuid, NULL, reinterpret_cast<VOID **>(&PortTable));
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;  // without the table there is nothing to build: the record stays zero
  }

  Info->PortCount = 0;
  Status = PortTable->GetPortCount(PortTable, &Info->PortCount);
  ASSERT_EFI_ERROR(Status);

  UsbPortEntry *Table = NULL;
  PortTable->GetPortTable(PortTable, &Table);
  if (Table == NULL) {
    return;
  }

  gUsbPortTableCopy =
      static_cast<UsbPortEntry *>(AllocateCopyPool(Info->PortCount * sizeof(UsbPortEntry), Table));
  if (gUsbPortTableCopy == NULL && Info->PortCount != 0) {
    return;  // no copy to read the entries from: as if there were no table
  }

  OrvaUsbSetupUsbDevicePathForUefiMode(gUsbPortTableCopy, Info);
  SetupHostControllerDevicePaths(Info);
  SetupUsbPortPfaValues(gUsbPortTableCopy, Info);
}
