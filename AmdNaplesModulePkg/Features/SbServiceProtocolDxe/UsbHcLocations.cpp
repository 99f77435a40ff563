// The onboard USB host controllers' PCI locations: each of the first two
// controllers of the port table's list is resolved, through its device path, to
// the PCI controller that owns it.
#define DEBUG_SOURCE_PATH SB_SERVICE_SOURCE_PATH
#include "SbServiceProtocolDxe.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_PCI_IO_PROTOCOL *PciIoOfPath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  // LocateDevicePath advances the pointer it is given; the caller's stays as it was.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Controller = NULL;
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &Controller)) ||
      EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo)))) {
    return NULL;
  }
  return PciIo;
}

namespace {
constexpr UINTN kLocations = sizeof(gUsbHcLocation) / sizeof(gUsbHcLocation[0]);

// Segment, bus, device and function of the PCI controller the text's path runs
// through; all four stay 0 when no controller owns it.
void LocateController(const CHAR16 *DevicePathText, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(DevicePathText);
  EFI_PCI_IO_PROTOCOL *PciIo = PciIoOfPath(Path);
  if (PciIo != NULL) {
    PciIo->GetLocation(PciIo, Segment, Bus, Device, Function);
  }
  if (Path != NULL) {
    FreePool(Path);
  }
}
}  // namespace

UsbHcLocation *EFIAPI GetUsbHcLocations(void) {
  UsbPortTableProtocol *PortTable = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gUsbPortTableProtocolGuid, NULL, reinterpret_cast<VOID **>(&PortTable));
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return gUsbHcLocation;  // no list to read: the array keeps what it held
  }

  HostControllerEntry *List = NULL;
  UINT8 Count = 0;
  PortTable->GetHostControllerList(PortTable, &List, &Count);
  DEBUG((DEBUG_INFO, "%d onboard USB Host Controller(s)\n", Count));

  for (UINTN Index = 0; Index < Count && Index < kLocations; Index++) {
    UINTN Segment = 0;
    UINTN Bus = 0;
    UINTN Device = 0;
    UINTN Function = 0;
    if (List[Index].DevicePathText != NULL) {
      LocateController(List[Index].DevicePathText, &Segment, &Bus, &Device, &Function);
    }
    UsbHcLocation *Location = &gUsbHcLocation[Index];
    Location->SegmentNumber = Segment;
    Location->BusNumber = Bus;
    Location->DeviceNumber = Device;
    Location->FunctionNumber = Function;
    Location->Present = 1;
    DEBUG((DEBUG_INFO, "%d USB Host Controller, B:D:F = 0x%x:0x%x:0x%x\n", static_cast<UINT32>(Index),
           static_cast<UINT32>(Bus), static_cast<UINT32>(Device), static_cast<UINT32>(Function)));
  }
  return gUsbHcLocation;
}
