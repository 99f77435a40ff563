// The southbridge service protocol: its table, its installation and the
// services that have no logic of their own.
#define DEBUG_SOURCE_PATH SB_SERVICE_SOURCE_PATH
#include "SbServiceProtocolDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {
constexpr UINT64 kSbServiceSignature = 0x31474953;  // "SIG1", first letter in the lowest byte
constexpr UINTN kUsbInfoCommBufferSize = 32;

struct SbServiceInstance {
  UINT64 Signature;
  UINT32 Revision;
  EFI_HANDLE Handle;
};

SbServiceInstance mInstance;
SbServiceProtocol mSbServiceProtocol;
}  // namespace

SbUsbInfo gSbUsbInfo;
UsbPortEntry *gUsbPortTableCopy;
UsbHcLocation gUsbHcLocation[2];
VOID *gUsbInfoCommBuffer;

UINT32 EFIAPI GetRevision(SbServiceProtocol *This) {
  (void)This;
  return SB_SERVICE_REVISION;
}

SbUsbInfo *EFIAPI GetUsbInfo(void) { return &gSbUsbInfo; }

EFI_STATUS EFIAPI RefreshUsbInfo(void) {
  RefreshSbUsbInfo(&gSbUsbInfo);
  return EFI_SUCCESS;
}

static void FillServiceTable(SbServiceProtocol *Table) {
  Table->GetRevision = GetRevision;
  Table->GetUsbInfo = GetUsbInfo;
  Table->RefreshUsbInfo = RefreshUsbInfo;
  Table->ApplyUsbDisablePolicy = ApplyUsbDisablePolicy;
  Table->GetUsbHcLocations = GetUsbHcLocations;
  Table->GetGpio = GetGpio;
  Table->SetGpio = SetGpio;
}

EFI_STATUS EFIAPI SbServiceEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;

  // Cleared here, so that a field whose controller is never found carries 0,
  // which no PFA value can be.
  gUsbInfoCommBuffer = AllocateRuntimePool(kUsbInfoCommBufferSize);
  if (gUsbInfoCommBuffer != NULL) {
    ZeroMem(gUsbInfoCommBuffer, kUsbInfoCommBufferSize);
  }

  if (DebugAssertEnabled()) {
    VOID *Existing = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gOrvaSbServiceProtocolGuid, NULL, &Existing))) {
      DebugAssert(SB_SERVICE_SOURCE_PATH, __LINE__, "&gOrvaSbServiceProtocolGuid already installed in database");
    }
  }

  mInstance.Signature = kSbServiceSignature;
  mInstance.Revision = SB_SERVICE_REVISION;
  mInstance.Handle = NULL;
  FillServiceTable(&mSbServiceProtocol);

  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&mInstance.Handle, &gOrvaSbServiceProtocolGuid,
                                                             &mSbServiceProtocol, NULL);

  // Registered only once the protocol is in place: a failed installation ends in
  // an unloaded image, and no notification may be left pointing into it. Nothing
  // will send the message then either, and runtime pool outlives the image: the
  // buffer goes too.
  if (EFI_ERROR(Status)) {
    if (gUsbInfoCommBuffer != NULL) {
      FreePool(gUsbInfoCommBuffer);
      gUsbInfoCommBuffer = NULL;
    }
    return Status;
  }
  VOID *Registration = NULL;
  EfiCreateProtocolNotifyEvent(&gCsmUsbTriggerProtocolGuid, TPL_CALLBACK, UpdateCsmUsbInfoCallback, NULL,
                               &Registration);
  return Status;
}
