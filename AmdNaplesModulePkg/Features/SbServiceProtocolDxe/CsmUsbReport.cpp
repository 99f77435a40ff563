// The legacy-mode USB controller report to SMM: once the legacy-support trigger
// and the SMM communication protocol are both there, the Vatro and Tolm xHCI
// controllers' PCI function addresses and port numbers go to the SMM handler in
// one message, and the notification closes itself.
#define DEBUG_SOURCE_PATH SB_SERVICE_SOURCE_PATH
#include "SbServiceProtocolDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Guid/UsbInfoSmmMessage.h>
#include <Protocol/SmmCommunication.h>

namespace {
// The last node before the path's end, or the end node of a path that has nothing else.
const EFI_DEVICE_PATH_PROTOCOL *LastNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  if (IsDevicePathEnd(Node)) {
    return Node;
  }
  while (!IsDevicePathEnd(NextDevicePathNode(Node))) {
    Node = NextDevicePathNode(Node);
  }
  return Node;
}

// Resolves one Vatro or Tolm entry and stores its PFA value in the message;
// an entry whose path does not convert or leads to no PCI controller is passed over.
void ReportController(const UsbPortEntry *Entry, UsbInfoSmmMessage *Message) {
  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Entry->DevicePathText);
  if (Path == NULL) {
    return;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = PciIoOfPath(Path);
  if (PciIo == NULL) {
    FreePool(Path);
    return;
  }

  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);
  DEBUG((DEBUG_INFO, "HC PFA: 0x%x, 0x%x, 0x%x\n", static_cast<UINT32>(Bus), static_cast<UINT32>(Device),
         static_cast<UINT32>(Function)));
  UINT16 FunctionAddress = static_cast<UINT16>((Bus << 8) | (Device << 3) | Function);
  UINT32 Pfa = static_cast<UINT32>(FunctionAddress) << 16;

  // A path that ends in a USB device node names the port itself; otherwise the
  // entry's own port number stands.
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastNode(Path);
  UINT32 PortNumber;
  if (DevicePathType(Last) == MESSAGING_DEVICE_PATH && DevicePathSubType(Last) == MSG_USB_DP) {
    DEBUG((DEBUG_INFO, "  Last node is USB device node\n"));
    PortNumber = reinterpret_cast<const USB_DEVICE_PATH *>(Last)->ParentPortNumber;
  } else {
    DEBUG((DEBUG_INFO, "WARNING! Last node is **NOT** an USB device node !!!!!!\n"));
    PortNumber = Entry->PortNumber;
  }
  Pfa += PortNumber + 1;

  if (Entry->Type == UsbPortTypeVatro) {
    Message->VatroXhciPfa = Pfa;
    DEBUG((DEBUG_INFO, "  VatroXhciPfa = 0x%x\n", Pfa));
  } else {
    Message->TolmXhciPfa = Pfa;
    DEBUG((DEBUG_INFO, "  TolmXhciPfa = 0x%x\n", Pfa));
  }
  FreePool(Path);
}
}  // namespace

VOID EFIAPI UpdateCsmUsbInfoCallback(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  DEBUG((DEBUG_INFO, "UpdateCsmUsbInfoCallback\n"));

  VOID *Trigger = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gCsmUsbTriggerProtocolGuid, NULL, &Trigger))) {
    return;
  }
  EFI_SMM_COMMUNICATION_PROTOCOL *SmmCommunication = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, NULL,
                                    reinterpret_cast<VOID **>(&SmmCommunication)))) {
    return;
  }

  // The buffer allocated at installation may be missing; a new one is tried now,
  // and without one the report waits for the next trigger.
  if (gUsbInfoCommBuffer == NULL) {
    gUsbInfoCommBuffer = AllocateRuntimePool(sizeof(UsbInfoSmmMessage));
    if (gUsbInfoCommBuffer == NULL) {
      return;
    }
    ZeroMem(gUsbInfoCommBuffer, sizeof(UsbInfoSmmMessage));
  }
  UsbInfoSmmMessage *Message = static_cast<UsbInfoSmmMessage *>(gUsbInfoCommBuffer);

  if (gUsbPortTableCopy != NULL) {
    for (UINTN Index = 0; Index < gSbUsbInfo.PortCount; Index++) {
      const UsbPortEntry *Entry = &gUsbPortTableCopy[Index];
      if (Entry->Type == UsbPortTypeVatro || Entry->Type == UsbPortTypeTolm) {
        ReportController(Entry, Message);
      }
    }
  }

  CopyGuid(&Message->HeaderGuid, &gUsbInfoSmmHandlerGuid);
  Message->MessageLength = kUsbInfoSmmPayloadLength;
  UINTN Size = sizeof(UsbInfoSmmMessage);
  EFI_STATUS Status = SmmCommunication->Communicate(SmmCommunication, Message, &Size);
  DEBUG((DEBUG_ERROR, "  Communicate Returned %r\n", Status));

  FreePool(gUsbInfoCommBuffer);
  gUsbInfoCommBuffer = NULL;
  gBS->CloseEvent(Event);
}
